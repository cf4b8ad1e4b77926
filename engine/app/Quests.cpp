// The quest and dialog tables: their files, the current map's default names, the lookups and
// their script rows.
#include "engine/app/Quests.h"

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/app/Application.h"
#include "engine/app/ApplicationRows.h"
#include "engine/app/CurrentMap.h"
#include "engine/core/Log.h"
#include "engine/file/XmlFile.h"

namespace tln {

namespace {

const char kSource[] = ".\\tlnapp\\quests";

void LogInfo(unsigned line, const CStr& text) { KernelLog(kSource, line, text.c_str(), kLogInfo); }

CStr TextAttribute(cmn::XmlNode* node, const char* name) { return CStr(node->GetAttribute(name)); }

// What one kind of map file is: its root, its entries, and the texts of its failure lines.
struct MapFileKind {
  const char* root;
  const char* entry;
  const char* unreadable;
  const char* rootless;
};
constexpr MapFileKind kQuestFile{"Quests", "Quest", "Error can't load quests from file ",
                                 "Error cannot find root Quests in "};
constexpr MapFileKind kDialogFile{"Dialogs", "Dialog", "Error can't load dialogs from file ",
                                  "Error cannot find string Dialogs in "};

// Each entry element of the file's root, in document order, handed to store; 1, or 0 with the
// kind's line when the root is missing.
template <class Store>
int ReadEntries(cmn::XmlFile* xml, const CStr& path, const MapFileKind& kind, Store&& store) {
  ref_ptr<cmn::XmlNode> root(xml ? xml->CreateNode(0, nullptr) : nullptr);
  ref_ptr<cmn::XmlNode> node(xml ? xml->CreateNode(0, nullptr) : nullptr);
  if (!root || !node || !xml->FirstChild(root.get(), kind.root)) {
    LogInfo(__LINE__, CStr(kind.rootless) + path);
    return 0;
  }
  for (bool more = root->FirstChild(node.get(), kind.entry); more; more = node->NextSibling(node.get(), kind.entry)) {
    store(node.get());
  }
  return 1;
}

// The shared course of the two loaders: an empty name is the current map's default file
// (none without a world), read, then handed to read.
template <class Read>
int LoadMapFile(const CStr& fileName, const MapFileKind& kind, CStr (*defaultName)(ICurrentMap&), Read&& read) {
  CStr path(fileName);
  if (path.IsEmpty()) {
    ICurrentMap& map = GetCurrentMap();
    if (!map.HasWorld()) return 0;
    path = map.GetMapFilePath(defaultName(map));
    if (path.IsEmpty()) return 0;
  }
  CStr error;
  ref_ptr<cmn::XmlFile> xml(ReadXmlFile(path, &error, true));
  if (!xml) {
    LogInfo(__LINE__, CStr(kind.unreadable) + error);
    return 0;
  }
  return read(xml.get(), path);
}

CStr DefaultQuestFile(ICurrentMap&) { return CStr("Quests.xml"); }
CStr DefaultDialogFile(ICurrentMap& map) { return map.GetLevelDialogs(); }

}  // namespace

int LoadDialogTexture(const CStr& name) {
  IRenderer* renderer = g_App ? g_App->GetRenderer() : nullptr;
  if (!renderer) return -1;
  int handle = -1;
  renderer->LoadTexture(&handle, name, kDialogTextureFlags);
  return handle;
}

int ReadQuests(cmn::XmlFile* xml, const CStr& path, QuestTable& table) {
  return ReadEntries(xml, path, kQuestFile, [&](cmn::XmlNode* node) {
    table[TextAttribute(node, "id")] = QuestEntry{TextAttribute(node, "text"), TextAttribute(node, "title")};
  });
}

int ReadDialogs(cmn::XmlFile* xml, const CStr& path, DialogTable& table) {
  return ReadEntries(xml, path, kDialogFile, [&](cmn::XmlNode* node) {
    DialogEntry entry;
    entry.text = TextAttribute(node, "text");
    entry.header = TextAttribute(node, "header");
    entry.sound = TextAttribute(node, "sound");
    // Both images are asked for, a missing name as the empty one.
    entry.leftImage = LoadDialogTexture(TextAttribute(node, "imageLeft"));
    entry.rightImage = LoadDialogTexture(TextAttribute(node, "imageRight"));
    table[TextAttribute(node, "id")] = entry;
  });
}

int Application::LoadQuests(const CStr& fileName) {
  return LoadMapFile(fileName, kQuestFile, &DefaultQuestFile,
                     [&](cmn::XmlFile* xml, const CStr& path) { return ReadQuests(xml, path, m_text.quests); });
}

int Application::LoadDialogs(const CStr& fileName) {
  return LoadMapFile(fileName, kDialogFile, &DefaultDialogFile,
                     [&](cmn::XmlFile* xml, const CStr& path) { return ReadDialogs(xml, path, m_text.dialogs); });
}

DialogEntry Application::GetDialog(const CStr& id) const {
  const auto found = m_text.dialogs.find(id);
  return found != m_text.dialogs.end() ? found->second : DialogEntry();
}

// ---- script rows -----------------------------------------------------------------------------

namespace {

void RowLoadMapDialogs(Application& app, const CStr& fileName) { app.LoadDialogs(fileName); }

int RowGetQuest(const Application& app, lua_State* L) {
  const CStr id = bind::Arg<CStr>::Get(L, 2);
  lua_newtable(L);
  const auto found = app.GetTextTables().quests.find(id);
  if (found == app.GetTextTables().quests.end()) return 1;
  const auto set = [L](const char* field, const CStr& value) {
    lua_pushstring(L, field);
    lua_pushstring(L, value.c_str());
    lua_settable(L, -3);
  };
  set("id", id);
  set("title", found->second.title);
  set("text", found->second.text);
  return 1;
}

int RowGetMapQuests(const Application& app, lua_State* L) {
  PushKeyList(L, app.GetTextTables().quests);
  return 1;
}

}  // namespace

int ScriptLoadMapDialogs(lua_State* L) { return bind::Method<&RowLoadMapDialogs, ApplicationSelf>(L); }
int ScriptGetQuest(lua_State* L) { return bind::StackMethod<&RowGetQuest, ApplicationSelf>(L); }
int ScriptGetMapQuests(lua_State* L) { return bind::StackMethod<&RowGetMapQuests, ApplicationSelf>(L); }

}  // namespace tln
