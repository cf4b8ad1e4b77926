// The key-binding manager's files and its script class "GameImpulse". A binding file is an
// ordinary script whose lines call the binding methods of the object "IMPULSES"; the manager
// runs them through the script server and writes the bindings back in that form.
#include <cstdio>
#include <cstring>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/app/GameImpulse.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/script/Binder.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"

namespace tln {

namespace {

// Named on every line: a line without a source would carry that of the last line this thread
// wrote.
constexpr const char kLogSource[] = ".\\tlnapp\\key_bindings";

// Passes 0 for the line, so messages here are told apart by their text alone.
void LogInfo(const CStr& text) { KernelLog(kLogSource, 0, text.c_str(), kLogInfo); }

// Both helpers also accept a kernel that does not exist yet, which lets callers test one pointer
// only.
fs::FileServer* Files() { return g_Kernel ? g_Kernel->GetFileServer() : nullptr; }
ScriptServer* Scripts() { return g_Kernel ? g_Kernel->GetScriptServer() : nullptr; }

// A name as a Lua string literal: the quote, the backslash and every control byte escaped,
// so that no name read from a script can end the literal or the line; other bytes as they are.
CStr QuoteLua(const CStr& text) {
  CStr out("\"");
  // The longest escape is a backslash, three digits and the closing zero, 5 bytes. The buffer is
  // declared outside the loop because piece may point into it after the switch has ended.
  char escaped[8];
  for (const char* p = text.c_str(); *p; ++p) {
    // Where char is signed, a byte from 128 up would be negative, pass the test for less than 32
    // and be escaped as a control byte.
    const unsigned char c = static_cast<unsigned char>(*p);
    const char* piece = nullptr;
    switch (c) {
      case '"':
        piece = "\\\"";
        break;
      case '\\':
        piece = "\\\\";
        break;
      case '\n':
        piece = "\\n";
        break;
      case '\r':
        piece = "\\r";
        break;
      default:
        // For example, a tab (9) followed by the character 1 is written as \0091 and read back as
        // those two bytes; the short form \91 would be read as the one byte 91.
        if (c < 32 || c == 127) {
          // Three digits: a digit that follows cannot join the escape.
          std::snprintf(escaped, sizeof escaped, "\\%03u", static_cast<unsigned>(c));
          piece = escaped;
        }
        break;
    }
    if (piece) {
      out = out + CStr(piece);
    } else {
      const char one[2] = {*p, 0};
      out = out + CStr(one);
    }
  }
  return out + CStr("\"");
}

// The file server's name of a path: an absolute one (the profile folder's) taken as it is.
CStr ServerName(const CStr& path) { return path.c_str()[0] == '/' ? CStr(":") + path : path; }

CStr LoadingError(int code) {
  ScriptServer* scripts = Scripts();
  const ScriptError* error = scripts ? scripts->GetLastError() : nullptr;
  CStr function;
  int line = 0;
  CStr message;
  // A file that could not be read leaves the record of an earlier error in place.
  if (error && code != kScriptFileNotFound) {
    function = error->functionName;
    line = error->line;
    message = error->message;
  }
  return CStr("Key bindings: loading error - (") + function + CStr(" @ ") + FormatStr("%d", line) + CStr("): ") +
         CStr(ScriptServer::GetResultText(code)) + CStr(" ") + message;
}

// A short write counts as a failure: true means that the full length was accepted.
bool WriteText(fs::FileStream& stream, const CStr& text) {
  const unsigned size = static_cast<unsigned>(text.Length());
  return stream.Write(text.c_str(), size) == size;
}

}  // namespace

// SaveProfile and LoadProfile both take the path from here, which keeps them on the same file. The
// path is the plain one; the ':' for the file server is added where it is used.
CStr GameImpulse::GetProfileFilePath() {
  CStr folder;
  GetImpulseProfileFolder(folder);
  return folder + CStr("/") + m_fileName;
}

// Only picks the configured path; clearing the old bindings and running the script is
// LoadFromFile's work, and its result is passed on.
int GameImpulse::LoadDefaults() {
  if (!m_inited) {
    LogInfo(CStr("Key bindings: error load from defaults cause impulses were not inited"));
    return 0;
  }
  EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  const int result = LoadFromFile(cfg ? cfg->pathToDefaultKeyBindings.GetText() : CStr());
  if (result == 1) LogInfo(CStr("Key bindings: were bind from defaults"));
  return result;
}

int GameImpulse::SaveDefaults() {
  if (!m_inited) {
    LogInfo(CStr("Key bindings: error save to defaults cause impulses were not inited"));
    return 0;
  }
  EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  // Without a configuration the path is empty, and SaveToFile answers that with 0 and the line for
  // a file it cannot open.
  const int result = SaveToFile(cfg ? cfg->pathToDefaultKeyBindings.GetText() : CStr());
  if (result == 1) LogInfo(CStr("Key bindings: current bindings were saved as defaults"));
  return result;
}

int GameImpulse::SaveProfile() {
  if (!m_inited) {
    LogInfo(CStr("Key bindings: error save to profile cause impulses were not inited"));
    return 0;
  }
  const int result = SaveToFile(GetProfileFilePath());
  if (result == 1) LogInfo(CStr("Key bindings: current settings were saved to profile"));
  return result;
}

// Runs a binding file as a script, whose lines call back into this object. Returns 1 when the
// script ran to its end. After a failure nothing is rolled back: bindings made by the lines before
// the error stay.
int GameImpulse::LoadFromFile(const CStr& path) {
  if (!m_inited) {
    LogInfo(CStr("Key bindings: error loading from file cause is not inited"));
    return 0;
  }
  // The flag spans the unbinding and the whole script run. Both outcomes below reach the line that
  // clears it; a return added in between would leave it set.
  m_loading = true;
  // Files written by SaveToFile start with their own UnbindAll, so this clearing matters for
  // scripts that lack that line.
  if (m_bindingsChanged) UnbindAll();
  ScriptServer* scripts = Scripts();
  // A missing script server is turned into a result code, so it takes the same logged failure path
  // as a bad script.
  const int code = scripts ? scripts->ExecuteFile(ServerName(path).c_str()) : kScriptNotInitialised;
  int result = 0;
  if (code == kScriptSuccess) {
    // Posted once, after the last line of the script has run, and not at all when the script
    // fails.
    PostBindingsChanged(-1);
    LogInfo(CStr("Key bindings: were loaded successfully from file ") + path);
    result = 1;
  } else {
    LogInfo(LoadingError(code));
  }
  m_loading = false;
  return result;
}

// Returns 0 only when the manager is not inited. After that the result is 1 even if one of the
// files fails, and the failure is found in the log.
int GameImpulse::LoadProfile() {
  if (!m_inited) {
    LogInfo(CStr("Key bindings: error load from profile cause impulses were not inited"));
    return 0;
  }
  // The defaults go in first as a base. A saved profile begins with UnbindAll and so replaces
  // them; a user file without that line adds its bindings to them.
  LoadDefaults();
  // The file SaveProfile writes; the configured user file until the player saved one.
  CStr path = GetProfileFilePath();
  fs::FileServer* files = Files();
  if (!files || !files->FileExists(ServerName(path).c_str())) {
    EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
    path = cfg ? cfg->pathToUserKeyBindings.GetText() : CStr();
  }
  ScriptServer* scripts = Scripts();
  const int code = scripts ? scripts->ExecuteFile(ServerName(path).c_str()) : kScriptNotInitialised;
  if (code == kScriptSuccess) {
    PostBindingsChanged(-1);
    LogInfo(CStr("Key bindings: were loaded successfully from file ") + path);
  } else {
    LogInfo(LoadingError(code));
  }
  return 1;
}

// Writes the script to "<name>.tmp" and renames it over the target once it was written, flushed
// and closed without error. Any earlier failure leaves the old file alone. Returns 1 or 0.
int GameImpulse::SaveToFile(const CStr& path) {
  if (!m_inited) {
    LogInfo(CStr("Key bindings: error save to file cause impulses were not inited"));
    return 0;
  }
  fs::FileServer* files = Files();
  const CStr temp = ServerName(path) + CStr(".tmp");
  // An empty path makes no stream and so ends in the same branch as a file that does not open.
  // Deleting the null stream there does nothing.
  fs::FileStream* stream = files && !path.IsEmpty() ? files->CreateStream() : nullptr;
  if (!stream || !stream->Open(temp, 2)) {
    delete stream;
    LogInfo(CStr("Key bindings: fail to save to file ") + path + CStr(" - cannot open the file fo writing"));
    return 0;
  }
  // The UnbindAll line makes a loaded file replace the present bindings; without it, each load
  // would add to them.
  bool ok = WriteText(*stream, CStr("IMPULSES = GET_GLOBAL_OBJECT \"IMPULSES\"\n\nIMPULSES:UnbindAll()\n\n"));
  for (const auto& [mode, bindings] : m_bindings) {
    CStr modeName;
    GetGameModeName(modeName, mode);
    // Going through m_states on the outside groups the lines of a mode by impulse, in the order of
    // that container. The bindings are scanned again for each impulse, and one whose impulse has
    // no state is not written.
    for (const auto& [impulse, state] : m_states) {
      for (const ImpulseBinding& binding : bindings.impulses) {
        if (binding.impulse != impulse) continue;
        CStr impulseName;
        GetImpulseName(impulseName, impulse);
        // One line for each combination, with its key count in the method name: a count of 2 gives
        // IMPULSES:BindKey2("mode","key1","key2","impulse"). The script class has BindKey1 to
        // BindKey3, so a count outside 1 to 3 would give a line that cannot run.
        for (const KeyCombination& c : binding.combinations) {
          CStr line = CStr("IMPULSES:BindKey") + FormatStr("%d", c.count) + CStr("(") + QuoteLua(modeName) + CStr(",");
          for (int i = 0; i < c.count; ++i) {
            CStr keyName;
            // Keys are stored by name because the BindKey methods take names; the numeric codes do
            // not appear in the file.
            GetKeyName(keyName, c.codes[i]);
            line = line + QuoteLua(keyName) + CStr(",");
          }
          line = line + QuoteLua(impulseName) + CStr(")\n");
          // The rest is still written after a short write, as the whole file is attempted.
          ok = WriteText(*stream, line) && ok;
        }
      }
    }
  }
  // The call stands left of the && here and on the next line, so the stream is flushed and closed
  // even after a failed write.
  ok = stream->Flush() && ok;
  ok = stream->Close() && ok;
  delete stream;
  if (ok) {
    // One rename replaces the old file: there is no moment without a whole one.
    CStr tempPath;
    CStr targetPath;
    // std::rename works on disk paths and does not know the file server's names or their ':'
    // prefix, so both ends are translated first.
    files->GetDiskPath(temp, tempPath);
    files->GetDiskPath(ServerName(path), targetPath);
    ok = std::rename(tempPath.c_str(), targetPath.c_str()) == 0;
  }
  if (!ok) {
    // Reached after a failed write as well as after a failed rename; both leave a temporary file
    // that nobody would use. files is not null here, since the stream came from it.
    files->EraseFile(temp);
    LogInfo(CStr("Key bindings: error saving to file ") + path);
    return 0;
  }
  LogInfo(CStr("Key bindings: were saved successfully to file ") + path);
  return 1;
}

// ---- the script class ------------------------------------------------------------------------

struct ImpulseBindings {
  // Names that give no key code are skipped, so a script can ask about fewer than three keys: if
  // only key1 is known, the lookup is for that one key. With no known key the answer is false.
  static bool GetKeysState(GameImpulse& self, int mode, const CStr& key1, const CStr& key2, const CStr& key3) {
    std::vector<int> codes;
    for (const CStr* key : {&key1, &key2, &key3}) {
      const int code = self.GetKeyCode(*key);
      if (code != -1) codes.push_back(code);
    }
    if (codes.empty()) return false;
    // The state is asked for by impulse alone, so it is that of the impulse bound to these keys
    // and not a reading of the keys themselves.
    return self.GetImpulseState(self.GetImpulseByKeys(codes, mode));
  }
  // BindKey is overloaded by the number of keys, and the binder needs one function with a fixed
  // argument list. These wrappers give each key count a name of its own.
  static int BindKey3(GameImpulse& self, const CStr& mode, const CStr& k1, const CStr& k2, const CStr& k3,
                      const CStr& imp) {
    return self.BindKey(mode, k1, k2, k3, imp);
  }
  static int BindKey2(GameImpulse& self, const CStr& mode, const CStr& k1, const CStr& k2, const CStr& imp) {
    return self.BindKey(mode, k1, k2, imp);
  }
  static int BindKey1(GameImpulse& self, const CStr& mode, const CStr& k1, const CStr& imp) {
    return self.BindKey(mode, k1, imp);
  }
  // The same split for UnbindKey; the argument order matches the Bind wrappers, so the two share
  // their argument texts below.
  static int UnbindKey3(GameImpulse& self, const CStr& mode, const CStr& k1, const CStr& k2, const CStr& k3,
                        const CStr& imp) {
    return self.UnbindKey(mode, k1, k2, k3, imp);
  }
  static int UnbindKey2(GameImpulse& self, const CStr& mode, const CStr& k1, const CStr& k2, const CStr& imp) {
    return self.UnbindKey(mode, k1, k2, imp);
  }
  static int UnbindKey1(GameImpulse& self, const CStr& mode, const CStr& k1, const CStr& imp) {
    return self.UnbindKey(mode, k1, imp);
  }
  static void UnbindAll(GameImpulse& self) { self.UnbindAll(); }
  // The four file operations under their script names; a script receives the same 1 or 0 as a C++
  // caller.
  static int LoadFromDefaults(GameImpulse& self) { return self.LoadDefaults(); }
  static int SaveToDefaults(GameImpulse& self) { return self.SaveDefaults(); }
  static int LoadFromProfile(GameImpulse& self) { return self.LoadProfile(); }
  static int SaveToProfile(GameImpulse& self) { return self.SaveProfile(); }

  // (impName, fn, ...): the string and the function must be there.
  static GameImpulse* HandlerArgs(lua_State* L, LuaFunction& function) {
    GameImpulse* self = GetScriptSelf<GameImpulse>(L);
    // The types are tested strictly: a number as the name is refused, although lua_tostring would
    // convert it. Callers treat null as a call to ignore and return nothing to the script.
    if (!self || lua_type(L, 2) != LUA_TSTRING || lua_type(L, 3) != LUA_TFUNCTION) return nullptr;
    if (!function.FromStack(L, 3) || function.IsEmpty()) return nullptr;
    return self;
  }
  // Works on the Lua stack directly, since the number of values after the function varies and a
  // fixed signature cannot express that.
  static int BindScript(lua_State* L) {
    LuaFunction function;
    GameImpulse* self = HandlerArgs(L, function);
    if (!self) return 0;
    const CStr name(lua_tostring(L, 2));
    int impulse = self->GetImpulseId(name);
    // An unknown name creates the impulse, so a script may attach its handler before any key is
    // bound to it.
    if (impulse == -1) impulse = self->AddImpulse(name);
    std::vector<FuncArg> captured;
    const int top = lua_gettop(L);
    // Stack places 1 to 3 hold the object, the name and the function; the values to keep start at
    // 4.
    for (int i = 4; i <= top; ++i) {
      // At the limit, the arguments from i to top are left over. If the limit were 4, a call with
      // top 10 would stop at i = 8 and report 10 - 8 + 1 = 3 ignored values.
      if (static_cast<int>(captured.size()) == GameImpulse::kMaxCapturedValues) {
        LogInfo(CStr("Key bindings: BindScript of ") + name + FormatStr(" keeps %d values; ", GameImpulse::kMaxCapturedValues) +
                FormatStr("%d more are ignored", top - i + 1));
        break;
      }
      // The slot is added before it is filled and the result of FromStack is not tested, so every
      // kept argument has a slot and the positions stay as the script gave them.
      captured.emplace_back();
      captured.back().FromStack(L, i);
    }
    self->SetScriptHandler(impulse, function, std::move(captured));
    return 0;
  }
  // The handler is removed by impulse name alone. A function must still be passed, as HandlerArgs
  // demands one, but it is not compared with the bound one.
  static int UnbindScript(lua_State* L) {
    LuaFunction function;
    GameImpulse* self = HandlerArgs(L, function);
    if (!self) return 0;
    const int impulse = self->GetImpulseId(CStr(lua_tostring(L, 2)));
    // Unlike BindScript, this does not create an impulse for an unknown name.
    if (impulse != -1) self->RemoveScriptHandler(impulse);
    return 0;
  }

  // Turns a wrapper into a plain lua_CFunction constant, which the table below needs for its
  // constant initialisation.
  template <auto F>
  static constexpr lua_CFunction M = &bind::Method<F, GameImpulse>;
};

namespace {

using IB = ImpulseBindings;
// Argument texts for the script help, shared by the Bind and Unbind rows of the same key count.
constexpr char kKeys3[] = "strGameMode,\t\tstrKey1,\t\tstrKey2,\t\tstrKey3,\t\tstrImp";
constexpr char kKeys2[] = "strGameMode,\t\tstrKey1,\t\tstrKey2,\t\tstrImp";
constexpr char kKeys1[] = "strGameMode,\t\tstrKey1,\t\tstrImp";
constexpr char kHandlerArgs[] = "const char* impName, function fn [, params ... ]";

// The names UnbindAll and BindKey1 to BindKey3 are also what SaveToFile writes into binding files,
// so renaming one here stops saved files from loading. The row of nulls closes the table and has
// to stay last.
constinit const ScriptEntry kGameImpulseEntries[] = {
    {"GetKeysState", 0, IB::M<&IB::GetKeysState>, nullptr, "bool",
     "strGameMode,\t\tstrKey1,\t\tstrKey2,\t\tstrKey3", "return state of keys set"},
    {"BindKey3", 0, IB::M<&IB::BindKey3>, nullptr, "int", kKeys3, "Bind set of three keys to impulse"},
    {"BindKey2", 0, IB::M<&IB::BindKey2>, nullptr, "int", kKeys2, "Bind set of two keys to impulse"},
    {"BindKey1", 0, IB::M<&IB::BindKey1>, nullptr, "int", kKeys1, "Bind one key to impulse"},
    {"UnbindKey3", 0, IB::M<&IB::UnbindKey3>, nullptr, "int", kKeys3, "Unbind set of three keys to impulse"},
    {"UnbindKey2", 0, IB::M<&IB::UnbindKey2>, nullptr, "int", kKeys2, "Unbind set of two keys to impulse"},
    {"UnbindKey1", 0, IB::M<&IB::UnbindKey1>, nullptr, "int", kKeys1, "Unbind one key to impulse"},
    {"UnbindAll", 0, IB::M<&IB::UnbindAll>, nullptr, "void", "", "Unbind all keys"},
    {"LoadFromDefaults", 0, IB::M<&IB::LoadFromDefaults>, nullptr, "int", "", "Load key bindings from default file"},
    {"SaveToDefaults", 0, IB::M<&IB::SaveToDefaults>, nullptr, "int", "", "Save key bindings as defaults"},
    {"LoadFromProfile", 0, IB::M<&IB::LoadFromProfile>, nullptr, "int", "", "Load key bindings from profile"},
    {"SaveToProfile", 0, IB::M<&IB::SaveToProfile>, nullptr, "int", "", "Save key bindings to profile"},
    {"BindScript", 0, &IB::BindScript, nullptr, "void", kHandlerArgs, ""},
    {"UnbindScript", 0, &IB::UnbindScript, nullptr, "void", kHandlerArgs, ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A function instead of a pointer, because calling StaticClass is not a constant expression here
// and the class object below is constant-initialised; the parent is fetched when it is asked for.
const Class* ParentObject() { return &Object::StaticClass(); }

// Scripts reach the one manager; they cannot make one.
constinit Class g_classGameImpulse =
    MakeClass("GameImpulse", sizeof(GameImpulse), nullptr, &ParentObject, kGameImpulseEntries);

}  // namespace

Class& GameImpulse::StaticClass() { return g_classGameImpulse; }

}  // namespace tln
