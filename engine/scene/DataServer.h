#pragma once
// The resource-server base: a server owns one kind of named resource (sprites, particle
// systems, light types, cube maps, 3D sounds, prefabs, 2D effects, models), keeps its items in
// creation order, finds them by normalised name, loads them on first use, counts their uses and
// reads its sections of the XML server files. The item index is the server-local handle; with
// the server's position in the application's list it forms the global resource handle
// (position << 24) | index. Main thread only.
#include <cstddef>
#include <map>
#include <set>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/script/Scriptable.h"

namespace tln {

class SgNode;
struct VisibleNodeLists;
namespace cmn {
class XmlFile;
class XmlNode;
}  // namespace cmn

// What a node's Render gets: the frame length and start (ms) and the caller's flags.
struct NodeRenderParams {
  float dt = 0.0f;
  double now = 0.0;
  int flags = 0;
  int extra = 0;
};

// The item record every server's items derive from. Allocated through the kernel's hooks.
class Model {
 public:
  enum : int { kNotLoaded = 0, kLoaded = 1, kFailed = 2 };

  Model() = default;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  virtual ~Model() = default;
  // Releases the payload (each kind its own) and goes back to state 0.
  virtual void Unload() { state = kNotLoaded; }
  // Takes a payload the server hands over; nothing in the base.
  virtual void Attach(void* /*payload*/) {}

  CStr name;
  CStr file;
  int state = kNotLoaded;
  int useCount = 0;
};

// The resource servers' positions in the scene's list, the top byte of a resource handle.
enum ResourceServerPosition : int {
  kSpritesServerPosition = 0,
  kModelsServerPosition = 1,
  kParticlesServerPosition = 2,
  kLightsServerPosition = 3,
  kCubeMapsServerPosition = 4,
  kPrefabsServerPosition = 5,
  kSounds3dServerPosition = 6,
  kParticles2dServerPosition = 7,
  kResourceServerCount = 8
};

// The global resource handle and its parts.
constexpr int MakeResourceHandle(int position, int item) {
  return static_cast<int>((static_cast<unsigned>(position) << 24) | (static_cast<unsigned>(item) & 0xFFFFFFu));
}

class DataServer : public IScriptable {
 public:
  // Commands RenderItem takes in place of an item handle.
  enum : int { kBeginList = -2, kEndList = -3, kEndLoading = -4 };

  DataServer() = default;
  DataServer(const DataServer&) = delete;
  DataServer& operator=(const DataServer&) = delete;
  // Deletes every item.
  ~DataServer() override;

  TLN_DECLARE_CLASS()

  // ---- the server's operations, in their order ----
  // Also the element name of the server's sections in server files.
  virtual const char* GetServerName() const = 0;
  virtual bool Init();
  // Unloads every item (states 0).
  virtual bool Release();
  // Null for a handle out of range; noLoad: the item as it is; otherwise an item in state 0
  // is loaded first and given only when it then is loaded.
  virtual Model* GetItem(int handle, bool noLoad);
  // An item parameter (out pointer-sized where the id says so); 0 when not answered, also
  // for a handle out of range. The base loads an item in state 0 and answers nothing.
  virtual int GetItemParam(int handle, int id, void* out);
  virtual int QueryItemParam(int handle, int id, int value);
  // Draws one node's item (params: the server's render record); kBeginList, kEndList and
  // kEndLoading are the list commands.
  virtual void RenderItem(int handle, void* params) = 0;
  // The queued nodes of list `kind`: RenderItem (-2), each node's Render, RenderItem (-3).
  virtual void RenderList(const VisibleNodeLists& lists, int mode, int kind, float dt, double now);
  virtual bool RenderPass(int /*pass*/) { return false; }
  virtual int GetPassItemCount(int /*pass*/) { return 0; }
  // The frame's set-up before its passes, with its visible lists and light view-projection;
  // 0 in the base (the models server answers it).
  virtual int PrepareFrame(const VisibleNodeLists* /*lists*/, const Matrix44* /*lightViewProj*/) { return 0; }
  virtual void UpdateItem(int /*handle*/, void* /*params*/) {}
  // A node of this server appears, leaves or changes its item.
  virtual void RegisterNode(SgNode* /*node*/) {}
  virtual void UnregisterNode(SgNode* /*node*/) {}
  // Called from the renderer's two notifications; empty in every server.
  virtual void ReservedHookA() {}
  virtual void ReservedHookB() {}
  // "id" and "file" on the element; true.
  virtual bool SaveItemInfo(int handle, cmn::XmlFile* file, cmn::XmlNode* node);
  // Reads the server's sections of one server file.
  virtual bool Load(cmn::XmlFile* file);
  virtual void ResetUseCounts();
  virtual void OnLoadingFinished() {}
  // Unloads every loaded item.
  virtual void UnloadAll();
  // Deletes every item.
  virtual void Clear();
  // A new node showing the item, or one rebuilt from its saved block; null where none.
  virtual SgNode* CreateNode(int item) = 0;
  virtual SgNode* CreateNodeFromState(const void* saved, size_t size) = 0;
  // Whether a name the server does not hold may become a new item (the name is normalised).
  virtual bool AcceptsItemName(const CStr& name) = 0;
  // Inserts the name of every loaded item.
  virtual void CollectLoadedNames(std::set<CStr>& out) const;
  virtual Model* CreateItem();
  // "file" (normalised) and "id" (as written); true.
  virtual bool ReadItemInfo(Model* item, cmn::XmlFile* file, cmn::XmlNode* node);
  // Brings the item to state 1 (true) or 2 (false).
  virtual bool LoadItem(Model* item) = 0;

  // ---- the base's own members ----
  int GetItemCount() const { return static_cast<int>(m_items.size()); }
  bool IsValidHandle(int handle) const { return handle >= 0 && handle < GetItemCount(); }
  bool IsInitialised() const { return m_initialised; }
  // The item's name; "" for a handle out of range.
  CStr CopyItemName(int handle) const;
  // The item's file without loading it; false for a handle out of range.
  bool GetItemFileName(int handle, CStr& out) const;
  // Takes the item (true) unless its normalised name is held already (false, logged: the
  // caller keeps it).
  bool AddItem(Model* item);
  // The item of that name, loaded on demand (a new one when AcceptsItemName allows); -1 when
  // there is none or it fails. Every acquisition of a held name counts a use.
  int AcquireItem(const CStr& name);
  // 1 renamed (or already so named), 0 for an empty name, -1 when the name is another item's
  // or the handle is out of range.
  int RenameItem(int handle, const CStr& name);
  // One "Item" element per item under parent; false at the first that fails.
  bool SaveItems(cmn::XmlFile* file, cmn::XmlNode* parent);
  // Every normalised name in ascending order.
  void GetItemNames(std::vector<CStr>& out) const;
  // Without loading; null out of range.
  Model* PeekItem(int handle) const { return IsValidHandle(handle) ? m_items[static_cast<size_t>(handle)] : nullptr; }

  // ---- over the application's server list ----
  // Loads every server's sections named by a server list file; false when the list cannot
  // be read or has no "Servers".
  static bool LoadServerList(const std::vector<DataServer*>& list, const CStr& listFile);
  static void ResetAllUseCounts(const std::vector<DataServer*>& list);
  // Clear on every server, then Release and Init on every server (built-ins come back).
  static void ClearAll(const std::vector<DataServer*>& list);
  // OnLoadingFinished on every server, then "SplashViewer":"FinishLoading".
  static void FinishLoading(const std::vector<DataServer*>& list);

 protected:
  bool m_initialised = false;

 private:
  std::vector<Model*> m_items;
  std::map<CStr, int> m_names;
};

// The statistics listing of every server of the list: to fileName ("\r\n" lines), or to the
// console when the name is empty or the file cannot be made. Loads nothing.
void DumpResourceServers(const std::vector<DataServer*>& list, const CStr& fileName);
// The listing's text, each line ending in eol.
CStr ResourceServersListing(const std::vector<DataServer*>& list, const char* eol);

}  // namespace tln
