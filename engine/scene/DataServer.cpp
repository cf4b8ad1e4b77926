/*
 * Holds the item bookkeeping shared by the resource servers, the walk that fills it from XML
 * server files, and a text listing of what is held. The item list owns the records, while the name
 * map leads from a normalised name to an index in that list, so both must change together. Single
 * items are never removed, which keeps a handle valid until the whole server is cleared. Items
 * enter through XML loading, which only records them, or through acquisition by name, which also
 * loads them. The static functions at the end run one step over a list of servers and skip null
 * entries.
 */
#include "engine/scene/DataServer.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/console/EngineConfig.h"
#include "engine/console/IConsole.h"
#include "engine/core/Log.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"
#include "engine/script/Binder.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"

namespace tln {
namespace {

constexpr const char kSource[] = ".\\scene\\servers\\DataServer";

void Say(unsigned line, const CStr& text) {
  KernelLog(kSource, line, text.c_str(), kLogInfo);
}

// Works on a copy because NormalizePath changes its argument in place. Every lookup or insertion
// in m_names must go through this, or two spellings of one name would count as different items.
CStr Normalised(const CStr& name) {
  CStr out(name);
  NormalizePath(out);
  return out;
}

// ---- the script class ----

int ScriptGetNumItems(DataServer& s) { return s.GetItemCount(); }
// For scripts this is an acquisition, not a plain lookup: it can load or create the item and
// raises its use count.
int ScriptGetItemByName(DataServer& s, CStr name) { return s.AcquireItem(name); }
CStr ScriptGetNameByItem(DataServer& s, int item) { return s.CopyItemName(item); }
int ScriptSetItemName(DataServer& s, int item, CStr name) { return s.RenameItem(item, name); }

// The row of nulls ends the table and must stay last.
constinit const ScriptEntry kDataServerEntries[] = {
    {"GetNumItems", 0, bind::Method<&ScriptGetNumItems>, nullptr, "int", "", ""},
    {"GetItemByName", 0, bind::Method<&ScriptGetItemByName>, nullptr, "int", "CStr name", ""},
    {"GetNameByItem", 0, bind::Method<&ScriptGetNameByItem>, nullptr, "CStr", "int item", ""},
    {"SetItemName", 0, bind::Method<&ScriptSetItemName>, nullptr, "int", "int item, CStr name", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The parent class is reached through a function rather than an address, so g_classDataServer can
// be constant-initialised without depending on the order of static initialisation.
const Class* ParentIScriptable() { return &IScriptable::StaticClass(); }
constinit Class g_classDataServer =
    MakeClass("DataServer", sizeof(DataServer), nullptr, &ParentIScriptable, kDataServerEntries);

// Text padded with spaces to at least width characters, on the right (left true) or the left.
std::string Padded(const std::string& text, size_t width, bool left) {
  // Longer text is returned whole, so a long name shifts its row's later columns instead of being
  // cut. With width 5 and left false, "12" becomes three spaces and "12".
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return left ? text + fill : fill + text;
}

}  // namespace

Class& DataServer::StaticClass() { return g_classDataServer; }

DataServer::~DataServer() {
  // Model's virtual destructor lets each derived record free its own payload. Clear is virtual,
  // and calling it from here would not reach a derived override anyway.
  for (Model* item : m_items) delete item;
}

// ---- the virtual operations ----

bool DataServer::Init() {
  m_initialised = true;
  return true;
}

bool DataServer::Release() {
  // The records, names and use counts stay, so handles remain valid and an item can load again on
  // its next use.
  for (Model* item : m_items) item->Unload();
  m_initialised = false;
  return true;
}

Model* DataServer::GetItem(int handle, bool noLoad) {
  Model* item = PeekItem(handle);
  if (!item || noLoad) return item;
  // Only kNotLoaded triggers a load. A failed item is not tried again on each request; it gives
  // null until something resets its state.
  if (item->state == Model::kNotLoaded) LoadItem(item);
  return item->state == Model::kLoaded ? item : nullptr;
}

int DataServer::GetItemParam(int handle, int /*id*/, void* /*out*/) {
  Model* item = PeekItem(handle);
  // Loading happens even though the base answers no parameter, so an override can call this first
  // and then read the loaded item.
  if (item && item->state == Model::kNotLoaded) LoadItem(item);
  return 0;
}

// The qualified call bypasses any override of GetItemParam, so the null out pointer never reaches
// a derived version that might write through it.
int DataServer::QueryItemParam(int handle, int id, int /*value*/) { return DataServer::GetItemParam(handle, id, nullptr); }

bool DataServer::SaveItemInfo(int handle, cmn::XmlFile* /*file*/, cmn::XmlNode* node) {
  Model* item = PeekItem(handle);
  if (!item || !node) return false;
  // Writes the name as the item holds it, not the normalised map key.
  node->SetAttribute("id", item->name.c_str());
  node->SetAttribute("file", item->file.c_str());
  return true;
}

bool DataServer::Load(cmn::XmlFile* file) {
  if (!file) return false;
  // These three nodes serve as reusable cursors: FirstChild and NextSibling repoint them, and
  // their result says whether a match was found.
  ref_ptr<cmn::XmlNode> servers(file->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> section(file->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> element(file->CreateNode(0, nullptr));
  if (!servers || !section || !element) return false;
  if (!file->FirstChild(servers.get(), "Servers")) {
    Say(__LINE__, CStr("Load servers: server ") + CStr(GetServerName()) + CStr(" failed to load. Servers node not found."));
    return false;
  }
  const char* name = GetServerName();
  for (bool s = servers->FirstChild(section.get(), name); s; s = section->NextSibling(section.get(), name)) {
    for (bool e = section->FirstChild(element.get(), "Item"); e; e = element->NextSibling(element.get(), "Item")) {
      Model* item = CreateItem();
      if (!item) continue;
      // Ownership passes to the server only when AddItem succeeds. An unreadable or duplicate item
      // is deleted here, and the loop goes on with the next element.
      if (!ReadItemInfo(item, file, element.get()) || !AddItem(item)) delete item;
    }
  }
  return true;
}

void DataServer::ResetUseCounts() {
  for (Model* item : m_items) item->useCount = 0;
}

void DataServer::UnloadAll() {
  for (Model* item : m_items) {
    // Failed items are skipped and keep their state, so unlike Release this does not give them
    // another chance to load.
    if (item->state != Model::kLoaded) continue;
    item->Unload();
    item->state = Model::kNotLoaded;
  }
}

void DataServer::Clear() {
  for (Model* item : m_items) delete item;
  m_items.clear();
  // The map holds indices into m_items, so it has to be emptied along with it.
  m_names.clear();
}

void DataServer::CollectLoadedNames(std::set<CStr>& out) const {
  for (const Model* item : m_items) {
    if (item->state == Model::kLoaded) out.insert(item->name);
  }
}

Model* DataServer::CreateItem() { return new Model(); }

bool DataServer::ReadItemInfo(Model* item, cmn::XmlFile* /*file*/, cmn::XmlNode* node) {
  if (!item || !node) return false;
  const char* file = node->GetAttribute("file");
  // A missing attribute becomes an empty string, because CStr should not be built from the null
  // that stands for absence here.
  item->file = CStr(file ? file : "");
  NormalizePath(item->file);
  const char* id = node->GetAttribute("id");
  item->name = CStr(id ? id : "");
  return true;
}

// ---- the base's own members ----

CStr DataServer::CopyItemName(int handle) const {
  const Model* item = PeekItem(handle);
  return item ? item->name : CStr();
}

bool DataServer::GetItemFileName(int handle, CStr& out) const {
  const Model* item = PeekItem(handle);
  if (!item) return false;
  out = item->file;
  return true;
}

bool DataServer::AddItem(Model* item) {
  if (!item) return false;
  const CStr key = Normalised(item->name);
  if (m_names.count(key)) {
    Say(__LINE__, CStr("Error load servers: model already exists (") + item->name + CStr(")"));
    return false;
  }
  // The push comes first so that the count minus one is the new item's index: with three items
  // held, the fourth is stored under index 3.
  m_items.push_back(item);
  m_names.emplace(key, GetItemCount() - 1);
  return true;
}

int DataServer::AcquireItem(const CStr& name) {
  if (name.IsEmpty()) return -1;
  const CStr key = Normalised(name);
  auto it = m_names.find(key);
  if (it != m_names.end()) {
    Model* item = m_items[static_cast<size_t>(it->second)];
    // The use is counted before the state is looked at, so an acquisition that then fails is
    // counted too.
    ++item->useCount;
    switch (item->state) {
      case Model::kNotLoaded:
        return LoadItem(item) ? it->second : -1;
      case Model::kLoaded:
        return it->second;
      default:
        return -1;
    }
  }
  if (!AcceptsItemName(key)) return -1;
  Model* item = CreateItem();
  if (!item) return -1;
  // The new item takes the normalised key as its name, whereas one read from XML keeps its written
  // spelling.
  item->name = key;
  item->state = Model::kNotLoaded;
  item->useCount = 1;
  // Loading comes before adding, so an item that fails never takes up an index or a name, and a
  // later request for the name starts afresh. AddItem can still refuse if the name came to be held
  // during the load.
  if (!LoadItem(item) || !AddItem(item)) {
    delete item;
    return -1;
  }
  return GetItemCount() - 1;
}

int DataServer::RenameItem(int handle, const CStr& name) {
  Model* item = PeekItem(handle);
  // Scripts pass any number: a handle without item renames nothing.
  if (!item) return -1;
  if (name.IsEmpty()) return 0;
  if (item->name == name) return 1;
  const CStr key = Normalised(name);
  if (m_names.count(key)) return -1;
  auto old = m_names.find(Normalised(item->name));
  // The index is compared so that an entry belonging to another item is not erased. The item keeps
  // its place in m_items, so its handle survives the rename.
  if (old != m_names.end() && old->second == handle) m_names.erase(old);
  m_names.emplace(key, handle);
  item->name = name;
  return 1;
}

bool DataServer::SaveItems(cmn::XmlFile* file, cmn::XmlNode* parent) {
  if (!file || !parent) return false;
  for (int i = 0; i < GetItemCount(); ++i) {
    ref_ptr<cmn::XmlNode> element(file->CreateNode(2, "Item"));
    if (!element || !SaveItemInfo(i, file, element.get())) return false;
    // Elements linked before a later failure stay under parent; the caller gets false with a
    // partly filled node.
    parent->LinkEndChild(element.get());
  }
  return true;
}

void DataServer::GetItemNames(std::vector<CStr>& out) const {
  out.clear();
  for (const auto& [key, index] : m_names) out.push_back(key);
}

// ---- over the server list ----

bool DataServer::LoadServerList(const std::vector<DataServer*>& list, const CStr& listFile) {
  Say(__LINE__, CStr("Loading Servers: ") + listFile);
  CStr error;
  ref_ptr<cmn::XmlFile> xml(ReadXmlFile(listFile, &error, true));
  if (!xml) {
    Say(__LINE__, CStr("Load servers: ") + error);
    return false;
  }
  ref_ptr<cmn::XmlNode> servers(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> entry(xml->CreateNode(0, nullptr));
  if (!servers || !entry || !xml->FirstChild(servers.get(), "Servers")) {
    Say(__LINE__, CStr("Load servers: cannot find Servers"));
    return false;
  }
  // Each distinct file is read at most once; one that cannot be read is kept as none.
  std::map<CStr, ref_ptr<cmn::XmlFile>> cache;
  for (DataServer* server : list) {
    if (!server) continue;
    const char* name = server->GetServerName();
    for (bool e = servers->FirstChild(entry.get(), name); e; e = entry->NextSibling(entry.get(), name)) {
      const char* attribute = entry->GetAttribute("file");
      const CStr file = Normalised(CStr(attribute ? attribute : ""));
      auto it = cache.find(file);
      if (it == cache.end()) {
        CStr readError;
        ref_ptr<cmn::XmlFile> read(ReadXmlFile(file, &readError, true));
        if (!read) Say(__LINE__, CStr("Load servers: can't read file ") + file + CStr(" (") + readError + CStr(")"));
        // A failed read is stored as a null entry, so later references to that file neither retry
        // it nor log it again.
        it = cache.emplace(file, read).first;
      }
      // The parsed file is shared between servers, and each one picks out the sections bearing its
      // own name.
      if (it->second) server->Load(it->second.get());
    }
    // Sent once per server after its last file, even when the list had no entry for it.
    server->RenderItem(kEndLoading, nullptr);
  }
  return true;
}

void DataServer::ResetAllUseCounts(const std::vector<DataServer*>& list) {
  for (DataServer* server : list) {
    if (server) server->ResetUseCounts();
  }
}

void DataServer::ClearAll(const std::vector<DataServer*>& list) {
  for (DataServer* server : list) {
    // All servers are emptied before any is initialised again, so no Init runs while another
    // server still holds old items.
    if (server) server->Clear();
  }
  for (DataServer* server : list) {
    if (!server) continue;
    server->Release();
    server->Init();
  }
}

void DataServer::FinishLoading(const std::vector<DataServer*>& list) {
  for (DataServer* server : list) {
    if (server) server->OnLoadingFinished();
  }
  if (!ScriptServer::GetState()) return;
  FuncArg splash = FuncArg::Global(CStr("SplashViewer"));
  Table table = splash.GetTable();
  if (table.IsEmpty()) return;
  // The table is passed as its own first argument, as a Lua method call would do with self.
  table.Call1(CStr("FinishLoading"), FuncArg(table));
}

// ---- the statistics listing ----

CStr ResourceServersListing(const std::vector<DataServer*>& list, const char* eol) {
  std::string out;
  SceneGraph* sg = GetSceneGraph();
  for (DataServer* server : list) {
    if (!server) continue;
    out += std::string("--- ") + server->GetServerName() + ": " + eol;
    // The server's nodes one to three levels below the root, per item.
    std::map<int, int> nodes;
    if (sg) {
      auto count = [&](Object* o) {
        // Nodes are matched to this server by pointer and tallied under their model handle, which
        // is the item index used for the lookup below.
        if (SgNode* n = SgNode::FromObject(o); n && n->GetDataServer() == server) ++nodes[n->GetModelHandle()];
      };
      for (Object* a = sg->GetRoot().GetFirstChild(); a; a = a->GetNextSibling()) {
        count(a);
        for (Object* b = a->GetFirstChild(); b; b = b->GetNextSibling()) {
          count(b);
          for (Object* c = b->GetFirstChild(); c; c = c->GetNextSibling()) count(c);
        }
      }
    }
    std::map<CStr, int> byName;
    // Going through a map sorts the rows by name while keeping each item's index.
    for (int i = 0; i < server->GetItemCount(); ++i) byName.emplace(server->CopyItemName(i), i);
    for (const auto& [name, index] : byName) {
      // Asking with noLoad true keeps the listing from changing the states it reports.
      const Model* item = server->GetItem(index, true);
      if (!item) continue;
      std::string file = item->file.c_str();
      // The tail is kept because the end of a path tells files apart better: a 40-character path
      // loses its first 15 characters.
      if (file.size() > 25) file = file.substr(file.size() - 25);
      auto it = nodes.find(index);
      const int nodeCount = it == nodes.end() ? 0 : it->second;
      const char* state = item->state == Model::kLoaded ? "LOADED" : item->state == Model::kFailed ? "ERROR" : "NOT_LOADED";
      out += Padded(std::string(" ") + name.c_str(), 30, true) + " ! " + Padded(file, 25, true) + " ! " +
             Padded(std::to_string(item->useCount), 5, false) + " ! " + Padded(std::to_string(nodeCount), 5, false) +
             " ! " + state + eol;
    }
  }
  return CStr(out.c_str());
}

void DumpResourceServers(const std::vector<DataServer*>& list, const CStr& fileName) {
  fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  if (!fileName.IsEmpty() && files) {
    std::unique_ptr<fs::FileStream> stream(files->CreateStream());
    // If the stream cannot be created or opened, control falls through to the console output
    // below.
    if (stream && stream->Open(fileName, fs::IFileStream::kModeWrite)) {
      const CStr text = ResourceServersListing(list, "\r\n");
      stream->Write(text.c_str(), static_cast<unsigned>(std::strlen(text.c_str())));
      stream->Close();
      return;
    }
  }
  EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  IConsole* console = cfg ? cfg->GetConsole() : nullptr;
  if (console) console->Print(ResourceServersListing(list, "\n"));
}

}  // namespace tln
