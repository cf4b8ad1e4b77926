/*
 * Reads prefab trees from XML and hands out clones of them. Load turns the "Node" elements under
 * "Prefabs" into items, and ReadItemInfo builds an item's tree but leaves it in the not-loaded
 * state. The first CreateNode goes through GetItem to LoadItem, which resolves model names in the
 * stored tree, so later clones start from a resolved one. The item owns its tree and the scene
 * receives copies.
 */
#include "engine/scene/servers/serverPrefabs.h"

#include <cstring>
#include <utility>
#include <vector>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/servers/ServerCommon.h"
#include "file/Xml.h"

namespace tln {
namespace {

constexpr const char kSource[] = ".\\scene\\servers\\serverPrefabs";

// The deepest "Node" nesting below element (the element itself is 1), stopping once it passes
// limit.
int NodeDepth(cmn::XmlFile* file, cmn::XmlNode* element, int limit) {
  // Walks with its own stack instead of recursion, so deep nesting cannot exhaust the call stack.
  // A sibling keeps the depth and a child adds one: an element holding a "Node" that holds another
  // gives 3. When an XML node cannot be created the answer is limit + 1, which the caller treats
  // as too deep.
  int deepest = 1;
  std::vector<std::pair<ref_ptr<cmn::XmlNode>, int>> todo;
  ref_ptr<cmn::XmlNode> first(file->CreateNode(0, nullptr));
  if (!first) return limit + 1;
  if (element->FirstChild(first.get(), "Node")) todo.emplace_back(first, 2);
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    if (depth > deepest) deepest = depth;
    if (deepest > limit) return deepest;
    ref_ptr<cmn::XmlNode> next(file->CreateNode(0, nullptr));
    ref_ptr<cmn::XmlNode> child(file->CreateNode(0, nullptr));
    if (!next || !child) return limit + 1;
    if (node->NextSibling(next.get(), "Node")) todo.emplace_back(next, depth);
    if (node->FirstChild(child.get(), "Node")) todo.emplace_back(child, depth + 1);
  }
  return deepest;
}

// The nodes one to three levels below root, in tree order.
std::vector<SgNode*> NearNodes(SgNode* root) {
  // An object that is no scene node is left out, but its children are still visited.
  std::vector<SgNode*> out;
  for (Object* a = root->GetFirstChild(); a; a = a->GetNextSibling()) {
    if (SgNode* n = SgNode::FromObject(a)) out.push_back(n);
    for (Object* b = a->GetFirstChild(); b; b = b->GetNextSibling()) {
      if (SgNode* n = SgNode::FromObject(b)) out.push_back(n);
      for (Object* c = b->GetFirstChild(); c; c = c->GetNextSibling()) {
        if (SgNode* n = SgNode::FromObject(c)) out.push_back(n);
      }
    }
  }
  return out;
}

}  // namespace

PrefabModel::~PrefabModel() { PrefabModel::Unload(); }

void PrefabModel::Unload() {
  delete root;
  root = nullptr;
  state = kNotLoaded;
}

// Takes ownership of the payload. It must be an SgNode* before it becomes void*, as the cast back
// adjusts nothing, and it must not be the current root, which Unload deletes first.
void PrefabModel::Attach(void* payload) {
  Unload();
  root = static_cast<SgNode*>(payload);
}

bool PrefabsServer::Load(cmn::XmlFile* file) {
  if (!file) return false;
  ref_ptr<cmn::XmlNode> prefabs(file->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> element(file->CreateNode(0, nullptr));
  if (!prefabs || !element) return false;
  if (!file->FirstChild(prefabs.get(), "Prefabs")) {
    ServerLog(kSource, __LINE__, CStr("Load servers: server PrefabsServer failed to load. Prefabs node not found."));
    return false;
  }
  // A prefab that cannot be read or added is deleted and the loop goes on, so one bad element does
  // not cost the others. After a successful AddItem the item is no longer deleted here.
  for (bool e = prefabs->FirstChild(element.get(), "Node"); e; e = element->NextSibling(element.get(), "Node")) {
    Model* item = CreateItem();
    if (!item) continue;
    if (!ReadItemInfo(item, file, element.get()) || !AddItem(item)) delete item;
  }
  return true;
}

bool PrefabsServer::ReadItemInfo(Model* model, cmn::XmlFile* file, cmn::XmlNode* node) {
  auto* item = static_cast<PrefabModel*>(model);
  if (!item || !file || !node) return false;
  const char* name = node->GetAttribute("name");
  item->name = CStr(name ? name : "");
  // Does not free the tree, so a path that has already attached a root has to unload it first.
  const auto fail = [&](const CStr& why) {
    if (!why.IsEmpty()) ServerLog(kSource, __LINE__, why);
    ServerLog(kSource, __LINE__, CStr("Error: Couldn't load prefab '") + item->name + CStr("'"));
    item->state = Model::kNotLoaded;
    g_PrefabReading = false;
    return false;
  };
  // Checked before the root is made, so a refused prefab builds no nodes.
  if (NodeDepth(file, node, kMaxPrefabDepth) > kMaxPrefabDepth)
    return fail(CStr("Error: prefab '") + item->name + CStr("' nests deeper than ") + CStr(kMaxPrefabDepth) +
                CStr(" levels"));
  const char* className = node->GetAttribute("class");
  IScriptable* made = g_Kernel ? g_Kernel->New(className ? className : "") : nullptr;
  SgNode* root = dynamic_cast<SgNode*>(made);
  // A root of another kind would be used as a scene node: it is refused.
  if (made && !root) {
    delete made;
    return fail(CStr("Error: prefab '") + item->name + CStr("' has class ") + CStr(className) +
                CStr(", which is no scene node"));
  }
  if (!root) return fail(CStr());
  // Attached before reading, so that Unload can free a half-read tree.
  item->Attach(root);
  g_PrefabReading = true;
  const bool ok = root->LoadFromXml(file, node) && root->PostLoadFromXml(file, node);
  g_PrefabReading = false;
  if (!ok) {
    item->Unload();
    return fail(CStr());
  }
  // Still not loaded on success: this is what makes LoadItem do its work on first use.
  item->state = Model::kNotLoaded;
  return true;
}

bool PrefabsServer::LoadItem(Model* model) {
  auto* item = static_cast<PrefabModel*>(model);
  if (item->state != Model::kNotLoaded) return true;
  if (!item->root) {
    item->state = Model::kFailed;
    return false;
  }
  if (!item->root->IsModelResolved()) {
    const std::vector<SgNode*> nodes = NearNodes(item->root);
    // The near nodes and the root have their names read before the first OnLoaded call, so no
    // handler runs while one of them is still waiting.
    for (SgNode* n : nodes) ReadFromXmlNode(n);
    ReadFromXmlNode(item->root);
    for (SgNode* n : nodes) n->OnLoaded();
    item->root->OnLoaded();
  }
  item->state = Model::kLoaded;
  return true;
}

SgNode* PrefabsServer::CreateNode(int handle) {
  auto* item = static_cast<PrefabModel*>(GetItem(handle, false));
  if (!item || !item->root) return nullptr;
  Object* clone = item->root->Clone();
  SgNode* node = SgNode::FromObject(clone);
  // A clone that is no scene node cannot be returned, so it is deleted here to avoid a leak.
  if (!node) {
    delete clone;
    return nullptr;
  }
  node->Slot12();
  return node;
}

bool PrefabsServer::AcceptsItemName(const CStr& name) {
  return !std::strchr(name.c_str(), '.') || NameExtension(name) == "prf";
}

}  // namespace tln
