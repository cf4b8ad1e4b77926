// Any bytes as one of the application's text tables, read from memory by its reader: the
// first byte picks the reader (its value modulo 7: INI string table, spreadsheet, simple XML
// string table, key names, actions, quests, dialogs), divided by 7 the application code page
// the texts convert to (windows-1251, UTF-8, windows-1252) and, divided by 21, when odd, that
// the application reads the rest as a file instead: "fuzz.ini" for the INI table, "fuzz.xml"
// for the others, in a data folder of the target's own, through its loaders (string table,
// key names, actions, quests, dialogs), then as its localised-resources list (whose items may
// name either file; key names and actions are read from "fuzz.xml" too), and the actions are
// saved back. None may crash, hang or read outside the bytes, whatever numbers, names and
// nesting they hold; the application's script rows then answer from the tables, which are
// emptied after every input.
//
// The seeds are in tests/data/fuzz/fuzz_text_tables.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/app/Application.h"
#include "engine/app/KeyActionTables.h"
#include "engine/app/Localisation.h"
#include "engine/app/Quests.h"
#include "engine/console/EngineConfig.h"
#include "engine/file/FileServer.h"
#include "engine/file/XmlFile.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"
#include "file/IStream.h"
#include "fuzz/support/temp_input.h"

namespace {

// The bytes as a read-only stream.
class BytesStream final : public tln::fs::IStream {
 public:
  BytesStream(const uint8_t* data, size_t size) : m_data(data), m_size(static_cast<unsigned>(size)) {}
  unsigned GetSize() override { return m_size; }
  int Reserved2() override { return 0; }
  unsigned Read(void* buffer, unsigned count) override {
    const unsigned n = Peek(buffer, count);
    m_pos += n;
    return n;
  }
  unsigned Peek(void* buffer, unsigned count) override {
    const unsigned n = std::min(count, m_size - m_pos);
    if (n) std::memcpy(buffer, m_data + m_pos, n);
    return n;
  }
  unsigned Write(const void*, unsigned) override { return 0; }
  bool IsEof() override { return m_pos >= m_size; }
  int Reserved7() override { return 0; }
  bool Flush() override { return false; }

 private:
  const uint8_t* m_data;
  unsigned m_size;
  unsigned m_pos = 0;
};

// The document the loaders read: editable for the spreadsheet (its element names), read-only
// for the others.
ref_ptr<tln::cmn::XmlFile> Parse(const uint8_t* data, size_t size, bool readOnly) {
  BytesStream stream(data, size);
  ref_ptr<tln::cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  if (!xml || !xml->Load(&stream, readOnly) || xml->GetError()) return nullptr;
  return xml;
}

constexpr unsigned kCodePages[] = {1251, 65001, 1252};

// The application of the run over a data folder of the target's own.
struct Run {
  std::string root = fuzz_support::ScratchPath("fuzz_text_tables", "root");
  tln::Application* app = nullptr;
  Run() {
    std::filesystem::create_directories(root + "/data");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(fuzz_support::ScratchPath("fuzz_text_tables", "root"), ec);
    });
    std::ofstream(root + "/data/FileServer.cfg") << "<FileServer enableMapping=\"false\"/>";
    if (!g_Kernel->GetFileServer()->LoadConfig(CStr("data/FileServer.cfg"), CStr(root.c_str()))) std::abort();
    tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
    cfg.ui_pathToKeyNames.SetFromText("fuzz.xml", true);
    cfg.ui_pathToActions.SetFromText("fuzz.xml", true);
    app = new tln::Application();
    tln::ScriptServer* server = g_Kernel->GetScriptServer();
    if (!server->IsInitialised() && server->Init(false) != 0) std::abort();
  }
};

// The application's script rows over what was read, called as a script calls them: the
// application first, then an id, a code or a file name.
void CallRows(tln::Application& app) {
  lua_State* L = tln::ScriptServer::GetState();
  if (!L) return;
  const int top = lua_gettop(L);
  const struct {
    lua_CFunction row;
    const char* text;  // the argument as a string, or null for the number
    double number;
  } calls[] = {
      {&tln::ScriptGetStringByStringId, "a", 0},  {&tln::ScriptGetLocalizedStrings, nullptr, 0},
      {&tln::ScriptGetQuest, "id", 0},            {&tln::ScriptGetMapQuests, nullptr, 0},
      {&tln::ScriptLoadMapDialogs, "fuzz.xml", 0}, {&tln::ScriptLoadMapDialogs, "", 0},
      {&tln::ScriptGetKeyNameByCode, nullptr, 1}, {&tln::ScriptGetKeyTextByCode, nullptr, 1},
      {&tln::ScriptGetActionNameByCode, nullptr, 2}, {&tln::ScriptGetActionImpulseByCode, nullptr, 2},
      {&tln::ScriptGetActionKey, nullptr, 2},     {&tln::ScriptSetActionKey, nullptr, 3},
      {&tln::ScriptGetActionDefKey, nullptr, 2},  {&tln::ScriptSaveActionKeysInfo, nullptr, 0},
  };
  for (const auto& c : calls) {
    lua_pushcfunction(L, c.row);
    app.PushToScript(L);
    if (c.text) {
      lua_pushstring(L, c.text);
    } else {
      lua_pushnumber(L, c.number);
    }
    lua_pushnumber(L, c.number);
    if (lua_pcall(L, 3, 1, 0) != 0) lua_pop(L, 1);
    lua_settop(L, top);
  }
}

// The file through the application's loader of that reader, then as its resources list.
void ReadAsFile(unsigned selector, const uint8_t* file, size_t length) {
  static Run run;
  const std::string ini = run.root + "/fuzz.ini";
  const std::string xml = run.root + "/fuzz.xml";
  std::filesystem::remove(selector == 0 ? xml : ini);
  {
    std::ofstream out(selector == 0 ? ini : xml, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file), static_cast<std::streamsize>(length));
    if (!out) return;
  }
  tln::Application& app = *run.app;
  const CStr name(selector == 0 ? "fuzz.ini" : "fuzz.xml");
  switch (selector) {
    case 0:
    case 1:
    case 2:
      app.LoadStringTable(name);
      break;
    case 3:
      app.LoadKeyNames(name);
      break;
    case 4:
      app.LoadActions(name);
      break;
    case 5:
      app.LoadQuests(name);
      break;
    default:
      app.LoadDialogs(name);
      break;
  }
  app.LoadLocalizedResources(name);
  for (const char* id : {"", "a", "id", "1", "title"}) app.GetLocalizedString(CStr(id));
  for (int code : {0, 1, 2, 28, 57, -1}) {
    app.GetKeyNameByCode(code);
    app.GetKeyTextByCode(code);
    app.GetActionNameByCode(code);
    app.GetActionImpulseByCode(code);
    app.SetActionKey(code, app.GetActionDefKey(code) + app.GetActionKey(code));
  }
  app.SaveActionKeysInfo();
  CallRows(app);
  app.GetLocalisation().clear();
  tln::TextTables& tables = app.GetTextTables();
  tables.keyNames.clear();
  tables.actions.clear();
  tables.quests.clear();
  tables.dialogs.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const unsigned selector = data[0] % 7;
  const unsigned saved = tln::g_AppCodePage;
  tln::g_AppCodePage = kCodePages[(data[0] / 7) % 3];
  const uint8_t* file = data + 1;
  const size_t length = size - 1;
  if ((data[0] / 21) % 2 == 1) {
    ReadAsFile(selector, file, length);
    tln::g_AppCodePage = saved;
    return 0;
  }
  const CStr name("fuzz");
  tln::LocalisationTable strings;
  tln::DialogTable dialogs;
  switch (selector) {
    case 0:
      tln::ReadIniStringTable(reinterpret_cast<const char*>(file), length, name, strings);
      break;
    case 1:
      if (ref_ptr<tln::cmn::XmlFile> xml = Parse(file, length, false)) {
        tln::ReadSpreadsheetTable(xml.get(), name, CStr("text"), strings, dialogs);
      }
      break;
    case 2:
      if (ref_ptr<tln::cmn::XmlFile> xml = Parse(file, length, true)) tln::ReadSimpleXmlTable(xml.get(), name, strings);
      break;
    case 3: {
      BytesStream stream(file, length);
      tln::KeyNameTable keys;
      tln::ReadKeyNames(&stream, name, keys);
      break;
    }
    case 4: {
      BytesStream stream(file, length);
      tln::ActionTable actions;
      tln::ReadActions(&stream, actions);
      break;
    }
    case 5:
      if (ref_ptr<tln::cmn::XmlFile> xml = Parse(file, length, true)) {
        tln::QuestTable quests;
        tln::ReadQuests(xml.get(), name, quests);
      }
      break;
    default:
      if (ref_ptr<tln::cmn::XmlFile> xml = Parse(file, length, true)) tln::ReadDialogs(xml.get(), name, dialogs);
      break;
  }
  tln::g_AppCodePage = saved;
  return 0;
}
