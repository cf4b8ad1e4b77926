#pragma once
// The base of the resource servers as a scene node meets them: the node registers with its
// server, takes its model item by name and asks the item's parameters. (Placeholder: least form
// until the resource servers land: no items, so every name is unknown.)
#include <set>
#include <vector>

#include "core/stringtln.h"

namespace tln {

class SgNode;
struct VisibleNodeLists;

// What a node's Render gets: the frame length and start (ms) and the caller's flags.
struct NodeRenderParams {
  float dt = 0.0f;
  double now = 0.0;
  int flags = 0;
  int extra = 0;
};

class DataServer {
 public:
  DataServer() = default;
  DataServer(const DataServer&) = delete;
  DataServer& operator=(const DataServer&) = delete;
  virtual ~DataServer() = default;

  // Servers that keep node sets add or remove the node; empty here.
  virtual void RegisterNode(SgNode* /*node*/) {}
  virtual void UnregisterNode(SgNode* /*node*/) {}
  // The server-local index of the item of that name (an accepted unknown name is loaded), or
  // -1.
  virtual int AcquireItem(const CStr& /*name*/) { return -1; }
  // The item's name; out is left as it is for a handle the server does not know.
  virtual void CopyItemName(CStr& /*out*/, int /*handle*/) {}
  // An item parameter and its query form; 0 when not answered.
  virtual int GetItemParam(int /*handle*/, int /*id*/, void* /*out*/) { return 0; }
  virtual int QueryItemParam(int /*handle*/, int /*id*/, void* /*out*/) { return 0; }
  // Draws one item; handle -2 begins a list and -3 ends it.
  virtual void RenderItem(int /*handle*/, const NodeRenderParams* /*params*/) {}
  // The queued nodes of one kind: RenderItem (-2), each node's Render, RenderItem (-3).
  virtual void RenderList(const VisibleNodeLists& lists, int mode, int kind, float dt, double now);
  // The server's name, as scripts find it.
  virtual const char* GetName() const { return ""; }
  // Inserts the name of every loaded item.
  virtual void CollectLoadedNames(std::set<CStr>& /*out*/) const {}
  // Empties out and appends every item's name in name order.
  virtual void GetItemNames(std::vector<CStr>& out) const { out.clear(); }
  // The file name of the item at handle, without loading it; false for a handle out of range.
  virtual bool GetItemFileName(int /*handle*/, CStr& /*out*/) const { return false; }
};

}  // namespace tln
