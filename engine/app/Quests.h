#pragma once
// The quest and dialog tables of the maps: quest texts and titles for the quest log, and the
// dialog lines (text, speaker header, portraits, voice cue) that cinematics and the dialog
// window show. Both are keyed by identifier, start empty and are never emptied: each file
// loaded adds entries or replaces those of identifiers it defines again, so the entries of
// earlier maps stay. The spreadsheet string tables add dialog entries too.
#include <map>

#include "core/stringtln.h"

struct lua_State;

namespace tln {

namespace cmn {
class XmlFile;
}

struct QuestEntry {
  CStr text;
  CStr title;
};
using QuestTable = std::map<CStr, QuestEntry>;

// The empty entry: empty texts, no images.
struct DialogEntry {
  CStr text;
  CStr header;     // the speaker line
  int leftImage = -1;   // renderer texture handles, -1 none
  int rightImage = -1;
  CStr sound;      // the voice cue
};
using DialogTable = std::map<CStr, DialogEntry>;

// The texture flags dialog portraits load with.
inline constexpr unsigned kDialogTextureFlags = 2;

// The handle the application's renderer gives for the texture file (flags 2); -1 without a
// renderer. An empty name is asked for too: the renderer decides what it gives for it. The
// handles are never given back by the tables (a copy of an entry may still use one); they go
// with the renderer.
int LoadDialogTexture(const CStr& name);

// The entries of a parsed quest file ("Quests" root, "Quest" children) into the table; path
// names the file in the failure line. 1, or 0 with that line.
int ReadQuests(cmn::XmlFile* xml, const CStr& path, QuestTable& table);
// The same for a dialog file ("Dialogs" root, "Dialog" children); both images of every entry
// are loaded through LoadDialogTexture.
int ReadDialogs(cmn::XmlFile* xml, const CStr& path, DialogTable& table);

// Script rows of the application class.
int ScriptLoadMapDialogs(lua_State* L);  // "LoadMapDialogs"(application, fileName)
int ScriptGetQuest(lua_State* L);        // "GetQuest"(application, id) -> {id, title, text} or {}
int ScriptGetMapQuests(lua_State* L);    // "GetMapQuests"(application) -> {id, ...}

}  // namespace tln
