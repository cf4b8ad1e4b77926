#pragma once
// The key-configuration screens' tables: every key code's display text and key name, and
// every action's display text, impulse name and current and default keys. They only
// describe; the key bindings that act on input are the impulses'. Loading adds entries and
// overwrites the fields a file supplies; nothing removes entries.
#include <map>

#include "core/stringtln.h"

struct lua_State;

namespace tln {

namespace fs {
class IStream;
}

struct KeyNameEntry {
  CStr text;
  CStr name;
};
using KeyNameTable = std::map<int, KeyNameEntry>;

// A new entry has empty texts and all four keys 0.
struct ActionEntry {
  CStr text;
  CStr impulse;
  int key = 0;
  int defaultKey = 0;
  int gamepadKey = 0;
  int gamepadDefaultKey = 0;
};
using ActionTable = std::map<int, ActionEntry>;

// Parses the key-name file from the stream (fileName names it in the failure line) and
// merges its "resource"/"Keys"/"Key" elements into the table; 1, or 0 with the error line.
int ReadKeyNames(fs::IStream* stream, const CStr& fileName, KeyNameTable& table);
// Parses an action file from the stream and merges its "Actions"/"Action" elements.
int ReadActions(fs::IStream* stream, ActionTable& table);
// Writes the table as an action file (through "<name>.tmp"); false with the writer's error.
bool WriteActions(const ActionTable& table, const CStr& fileName, CStr* error);

// Script rows of the application class (numbers saturate to int, NaN gives 0).
int ScriptSaveActionKeysInfo(lua_State* L);
int ScriptGetKeyNameByCode(lua_State* L);
int ScriptGetKeyTextByCode(lua_State* L);
int ScriptGetActionNameByCode(lua_State* L);
int ScriptGetActionImpulseByCode(lua_State* L);
int ScriptGetActionKey(lua_State* L);
int ScriptSetActionKey(lua_State* L);
int ScriptGetActionDefKey(lua_State* L);

}  // namespace tln
