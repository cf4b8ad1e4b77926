// The key-name and action tables: their files, lookups, the action file's save and their
// script rows.
#include "engine/app/KeyActionTables.h"

#include <memory>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/app/Application.h"
#include "engine/app/ApplicationRows.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/file/XmlFile.h"

namespace tln {

namespace {

// Keeps the application's two code-indexed tables in m_text, one for keys and one for actions, and
// moves them between XML files, C++ callers and scripts. A load opens a file-server stream, parses
// the whole document and only then merges it element by element, so a file that fails to parse
// leaves its table as it was. The getters look entries up without adding any, and SetActionKey
// alters memory only. SaveActionKeysInfo has to run for a changed key to reach the action file.
// The script rows at the end forward to these same methods.
const char kSource[] = ".\\tlnapp\\key_action_tables";

// Callers pass their own __LINE__, so a log line points at the check that failed and not at this
// helper.
void LogLine(unsigned line, const CStr& text, unsigned kind) { KernelLog(kSource, line, text.c_str(), kind); }

// A decimal attribute, saturating; fallback when it is missing.
int IntAttribute(cmn::XmlNode* node, const char* name, int fallback) {
  // The test is for a missing attribute, not for its content: one that is present goes to the
  // conversion even when it is empty or not a number, and the fallback is not used.
  const char* text = node->GetAttribute(name);
  return text ? str_detail::StrToInt(text) : fallback;
}

CStr TextAttribute(cmn::XmlNode* node, const char* name) { return CStr(node->GetAttribute(name)); }

// A new document parsed from the stream; null with the parser's error in error.
ref_ptr<cmn::XmlFile> Parse(fs::IStream* stream, CStr& error) {
  ref_ptr<cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  if (!xml) {
    error = CStr("out of memory");
    return nullptr;
  }
  // Both tests are needed: a load that reports success is still refused when the parser has
  // recorded an error.
  if (!xml->Load(stream, true) || xml->GetError()) {
    const char* text = xml->GetError();
    error = CStr(text ? text : "");
    return nullptr;
  }
  return xml;
}

// A file-server stream open for reading; null when the file cannot be opened.
std::unique_ptr<fs::FileStream> OpenForReading(const CStr& fileName) {
  fs::FileServer* server = g_Kernel->GetFileServer();
  std::unique_ptr<fs::FileStream> stream(server ? server->CreateStream() : nullptr);
  // A stream that did not open is destroyed here, so callers have a single null test for no
  // server, no stream and no file.
  if (stream && !stream->Open(fileName, 1)) stream.reset();
  return stream;
}

}  // namespace

int ReadKeyNames(fs::IStream* stream, const CStr& fileName, KeyNameTable& table) {
  CStr error;
  // Parsing ends before the first entry is touched; the return of 0 below therefore means an
  // unchanged table.
  ref_ptr<cmn::XmlFile> xml = Parse(stream, error);
  if (!xml) {
    LogLine(__LINE__, CStr("Error: cannot parse ") + fileName + CStr(" (") + error + CStr(") "), kLogError);
    return 0;
  }
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> keys(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> key(xml->CreateNode(0, nullptr));
  if (!root || !keys || !key) return 1;
  // A file without the elements holds no entries.
  if (!xml->FirstChild(root.get(), "resource") || !root->FirstChild(keys.get(), "Keys")) return 1;
  // One node serves as the cursor of the whole walk: NextSibling is called on it and also moves it
  // on, so nothing may hold on to it from one pass to the next.
  for (bool more = keys->FirstChild(key.get(), "Key"); more; more = key->NextSibling(key.get(), "Key")) {
    // The index operator finds or creates the entry, which is what makes a load a merge. When two
    // elements have code 5, the later one overwrites both texts of entry 5; an element without a
    // code goes to entry 0.
    KeyNameEntry& entry = table[IntAttribute(key.get(), "code", 0)];
    entry.text = TextAttribute(key.get(), "text");
    entry.name = TextAttribute(key.get(), "name");
  }
  return 1;
}

int ReadActions(fs::IStream* stream, ActionTable& table) {
  CStr error;
  ref_ptr<cmn::XmlFile> xml = Parse(stream, error);
  if (!xml) {
    LogLine(__LINE__, CStr("Error: cannot parse action file") + CStr(" (") + error + CStr(") "), kLogError);
    return 0;
  }
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> action(xml->CreateNode(0, nullptr));
  if (!root || !action || !xml->FirstChild(root.get(), "Actions")) return 1;
  for (bool more = root->FirstChild(action.get(), "Action"); more;
       more = action->NextSibling(action.get(), "Action")) {
    // The present entry supplies the fallbacks for its own keys. With key 30 in memory and an
    // element that has only defaultKey 31, key stays 30 and defaultKey becomes 31; for a code seen
    // for the first time, key would be 0.
    ActionEntry& entry = table[IntAttribute(action.get(), "code", 0)];
    entry.text = TextAttribute(action.get(), "text");
    entry.impulse = TextAttribute(action.get(), "impulse");
    // The keys change only where the file names them; the game-pad keys are never read.
    entry.key = IntAttribute(action.get(), "key", entry.key);
    entry.defaultKey = IntAttribute(action.get(), "defaultKey", entry.defaultKey);
  }
  return 1;
}

// Builds the complete document in memory before anything is written, so running out of nodes
// returns false with the target file untouched. error may be null when the caller does not want
// the text.
bool WriteActions(const ActionTable& table, const CStr& fileName, CStr* error) {
  ref_ptr<cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  ref_ptr<cmn::XmlNode> root(xml ? xml->CreateNode(2, "Actions") : nullptr);
  // This covers a failed document as well, since root is null whenever xml is.
  if (!root) {
    if (error) *error = CStr("out of memory");
    return false;
  }
  // The map is ordered by code, so the elements come out in ascending code order whatever order
  // they were loaded in.
  for (const auto& [code, entry] : table) {
    ref_ptr<cmn::XmlNode> action(xml->CreateNode(2, "Action"));
    if (!action) {
      if (error) *error = CStr("out of memory");
      return false;
    }
    action->SetAttribute("code", CStr(code).c_str());
    action->SetAttribute("text", entry.text.c_str());
    action->SetAttribute("impulse", entry.impulse.c_str());
    action->SetAttribute("key", CStr(entry.key).c_str());
    action->SetAttribute("defaultKey", CStr(entry.defaultKey).c_str());
    action->SetAttribute("gpKey", CStr(entry.gamepadKey).c_str());
    action->SetAttribute("gpDefKey", CStr(entry.gamepadDefaultKey).c_str());
    root->LinkEndChild(action.get());
  }
  xml->LinkEndChild(root.get());
  return WriteXmlFile(fileName, xml.get(), error);
}

// ---- the application's operations ------------------------------------------------------------

int Application::LoadKeyNames(const CStr& fileName) {
  std::unique_ptr<fs::FileStream> stream = OpenForReading(fileName);
  if (!stream) {
    LogLine(__LINE__, CStr("Error: cannot open ") + fileName, kLogError);
    return 0;
  }
  const int result = ReadKeyNames(stream.get(), fileName, m_text.keyNames);
  stream->Close();
  return result;
}

int Application::LoadActions(const CStr& fileName) {
  std::unique_ptr<fs::FileStream> stream = OpenForReading(fileName);
  if (!stream) {
    LogLine(__LINE__, CStr("Error: cannot open action file"), kLogError);
    return 0;
  }
  const int result = ReadActions(stream.get(), m_text.actions);
  stream->Close();
  return result;
}

// Has no result for the caller: a failed save shows only as a log line, and the table in memory
// stays as it is.
void Application::SaveActionKeysInfo() {
  CStr error;
  if (!WriteActions(m_text.actions, g_Kernel->GetEngineCfg().ui_pathToActions.GetText(), &error)) {
    LogLine(__LINE__, error, kLogInfo);
  }
}

namespace {

// Gives a pointer into the table, or null for an unknown code. The lookup uses find because the
// index operator would add an empty entry for every code asked about.
template <class Table>
const typename Table::mapped_type* Find(const Table& table, int code) {
  const auto found = table.find(code);
  return found != table.end() ? &found->second : nullptr;
}

}  // namespace

CStr Application::GetKeyNameByCode(int code) const {
  const KeyNameEntry* entry = Find(m_text.keyNames, code);
  return entry ? entry->name : CStr("");
}

CStr Application::GetKeyTextByCode(int code) const {
  const KeyNameEntry* entry = Find(m_text.keyNames, code);
  return entry ? entry->text : CStr("");
}

// The name given here is the action's display text; the impulse name has its own getter below.
CStr Application::GetActionNameByCode(int code) const {
  const ActionEntry* entry = Find(m_text.actions, code);
  return entry ? entry->text : CStr("");
}

CStr Application::GetActionImpulseByCode(int code) const {
  const ActionEntry* entry = Find(m_text.actions, code);
  return entry ? entry->impulse : CStr("");
}

// 0 is the answer for an unknown code and also for an entry whose key was never set, so callers
// cannot tell the two apart.
int Application::GetActionKey(int code) const {
  const ActionEntry* entry = Find(m_text.actions, code);
  return entry ? entry->key : 0;
}

int Application::GetActionDefKey(int code) const {
  const ActionEntry* entry = Find(m_text.actions, code);
  return entry ? entry->defaultKey : 0;
}

// An unknown code is ignored. Adding it would put an action without text or impulse into the
// table, and the next save would write it to the file.
void Application::SetActionKey(int code, int key) {
  const auto found = m_text.actions.find(code);
  if (found != m_text.actions.end()) found->second.key = key;
}

// ---- script rows -----------------------------------------------------------------------------

namespace {

// Adapters between the script binder and the methods: each takes the application first and numbers
// as ScriptInt, whose value member is the int that the methods expect.
struct Rows {
  static void Save(Application& app) { app.SaveActionKeysInfo(); }
  static CStr KeyName(Application& app, ScriptInt code) { return app.GetKeyNameByCode(code.value); }
  static CStr KeyText(Application& app, ScriptInt code) { return app.GetKeyTextByCode(code.value); }
  static CStr ActionName(Application& app, ScriptInt code) { return app.GetActionNameByCode(code.value); }
  static CStr ActionImpulse(Application& app, ScriptInt code) { return app.GetActionImpulseByCode(code.value); }
  static int ActionKey(Application& app, ScriptInt code) { return app.GetActionKey(code.value); }
  static void SetKey(Application& app, ScriptInt code, ScriptInt key) { app.SetActionKey(code.value, key.value); }
  static int ActionDefKey(Application& app, ScriptInt code) { return app.GetActionDefKey(code.value); }
};

}  // namespace

int ScriptSaveActionKeysInfo(lua_State* L) { return bind::Method<&Rows::Save, ApplicationSelf>(L); }
int ScriptGetKeyNameByCode(lua_State* L) { return bind::Method<&Rows::KeyName, ApplicationSelf>(L); }
int ScriptGetKeyTextByCode(lua_State* L) { return bind::Method<&Rows::KeyText, ApplicationSelf>(L); }
int ScriptGetActionNameByCode(lua_State* L) { return bind::Method<&Rows::ActionName, ApplicationSelf>(L); }
int ScriptGetActionImpulseByCode(lua_State* L) { return bind::Method<&Rows::ActionImpulse, ApplicationSelf>(L); }
int ScriptGetActionKey(lua_State* L) { return bind::Method<&Rows::ActionKey, ApplicationSelf>(L); }
int ScriptSetActionKey(lua_State* L) { return bind::Method<&Rows::SetKey, ApplicationSelf>(L); }
int ScriptGetActionDefKey(lua_State* L) { return bind::Method<&Rows::ActionDefKey, ApplicationSelf>(L); }

}  // namespace tln
