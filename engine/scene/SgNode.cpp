/*
 * Implements the base scene node: its local transform, the world matrix, boxes and sphere derived
 * from it, numbered parameters, timed behaviour, save blocks and model binding. Setters store
 * values and mark the node and its ancestors; UpdateXForms later turns the marks into matrices on
 * the way down the tree and merges bounds on the way back up. Part of the state sits in a pooled
 * block behind m_cold, which the constructors obtain before their bodies run. A restore takes two
 * steps: LoadFromMemory fills the fields and notes relatives by id, then ResolveLinks, called once
 * those nodes can be looked up, joins the tree and enters the grid.
 */
#include "engine/scene/SgNode.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/Kernel.h"
#include "engine/core/BlockFields.h"
#include "engine/core/Log.h"
#include "engine/core/NameRegistry.h"
#include "engine/core/RendererReach.h"
#include "engine/core/Timer.h"
#include "engine/scene/BlockPool.h"
#include "engine/scene/CellGrid.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/RenderHelpers.h"
#include "engine/scene/DecalList.h"
#include "engine/scene/NodeShape.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/scene/nodes/sgNodeSoundSource.h"
#include "engine/scene/nodes/sgNodeSprite.h"
#include "file/Xml.h"
#include "engine/script/ScriptServer.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

constexpr const char* kSource = ".\\scene\\sgNode";

// The transform statistics the root reports; process-wide, main thread only.
int g_xformUpdates = 0;
// Counts children visited by the changed-only walk, while g_xformUpdates counts every entry into
// UpdateXForms, so a full walk raises only the latter.
int g_xformChecks = 0;

// Saved identities come from a counter: unique within a process, never 0.
int g_nextSaveId = 0;
// Increments before returning, so the first id is 1 and 0 stays free to mean "no parent" in a save
// block.
int TakeSaveId() {
  if (++g_nextSaveId <= 0) g_nextSaveId = 1;
  return g_nextSaveId;
}

// The time at which the frame started, not the moment of the call; 0.0 while there is no kernel or
// timer.
double Now() {
  cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  return timer ? timer->GetFrameStartTime() : 0.0;
}

void LogInfo(unsigned line, const CStr& text) {
  KernelLog(kSource, line, text.c_str(), kLogInfo);
}

// A component counts as changed when its difference is not below 0.001 (a NaN is a change).
bool Differs(float a, float b) { return !(std::fabs(a - b) < 0.001f); }
bool Differs(const CVector& a, const CVector& b) { return Differs(a.x, b.x) || Differs(a.y, b.y) || Differs(a.z, b.z); }
// Works on components, so q and -q count as different although they describe the same rotation.
bool Differs(const Quaternion& a, const Quaternion& b) {
  return Differs(a.x, b.x) || Differs(a.y, b.y) || Differs(a.z, b.z) || Differs(a.w, b.w);
}

// Compares class objects by address: a class derived from cls does not match, unlike with
// IsKindOf.
bool IsExactly(const Object* o, const Class& cls) { return o->GetClass() == &cls; }

// The transform pass is bound by memory: the siblings ahead (and the first child of the next
// one) are fetched while a child and its subtree are updated.
void PrefetchLines(const Object* o) {
  // Covers 7 lines of 64 bytes, the first 448 bytes from the object's start. A prefetch is only a
  // hint and does not fault, so running past a smaller object has no effect on the result.
  const char* p = reinterpret_cast<const char*>(o);
  for (int line = 0; line < 7; ++line) __builtin_prefetch(p + 64 * line);
}
// For siblings A, B, C, D, visiting A fetches B's first child and D. The first three children are
// out of its reach, which is why UpdateXForms requests those itself in the changed-only walk.
void PrefetchAhead(const Object* child) {
  const Object* next = child->GetNextSibling();
  if (!next) return;
  if (const Object* first = next->GetFirstChild()) PrefetchLines(first);
  const Object* after = next->GetNextSibling();
  if (!after) return;
  if (const Object* further = after->GetNextSibling()) PrefetchLines(further);
}

// ---- the save block's fields ----
using block::GetF32;
using block::GetF64;
using block::GetI32;
using block::GetQuat;
using block::GetVec;
using block::PutF32;
using block::PutF64;
using block::PutI32;
using block::PutQuat;
using block::PutVec;

// Copies four raw bytes, so the source needs no int alignment and a float passed by address keeps
// its bit pattern.
int32_t ReadWord(const void* value) {
  int32_t w;
  std::memcpy(&w, value, 4);
  return w;
}
void WriteWord(void* out, int32_t w) { std::memcpy(out, &w, 4); }

// A restored link that would hang a node deeper than this below its topmost ancestor is
// refused: every walk of the tree that recurses stays within the stack.
constexpr int kMaxLinkDepth = 1000;
// A node without a parent has depth 0. The cost grows with the depth, as each ancestor is visited.
int DepthOf(const Object* o) {
  int depth = 0;
  for (const Object* a = o->GetParent(); a; a = a->GetParent()) ++depth;
  return depth;
}

}  // namespace

// ---- construction and destruction -------------------------------------------------------


SgNode::Cold& SgNode::SpareCold() {
  static Cold spare;
  return spare;
}

// One function serves both directions so that the pool can be a local static, built on first use:
// null takes a block and returns it, anything else gives that block back and returns null.
void* SgNode::ColdPool(void* give) {
  static BlockPool<sizeof(Cold)> pool;
  if (give) {
    pool.Give(give);
    return nullptr;
  }
  return pool.Take();
}

// Constructs in pool memory. When the pool has nothing to give, the node points at the shared
// spare and its creator has to test HasOwnCold.
SgNode::Cold* SgNode::NewCold() {
  void* block = ColdPool(nullptr);
  return block ? new (block) Cold() : &SpareCold();
}

// The block came from placement new, so its destructor is called by hand before the raw memory
// returns to the pool. The spare block must not be passed here.
void SgNode::FreeCold(Cold* cold) {
  cold->~Cold();
  ColdPool(cold);
}

bool SgNode::HasOwnCold() const { return m_cold != &SpareCold(); }

IScriptable* SgNode::Create() {
  SgNode* node = new SgNode();
  // A constructor has no return value to report a failed block, so the test is made here. Deleting
  // such a node works because the destructor hands back only a block of the node's own.
  if (node && !node->HasOwnCold()) {
    delete node;
    return nullptr;
  }
  return node;
}

SgNode::SgNode() : m_cold(NewCold()) {
  m_cold->m_saveId = TakeSaveId();
  NoteLights();
}

// Carries over the transform, bounds, model, timing values and parameter words. Registration bits,
// parameter text, saved link ids and the cached oriented box are not copied and keep what a new
// Cold starts with.
SgNode::SgNode(const SgNode& other)
    : Object(other),
      m_dirty(other.m_dirty),
      m_boundsDirty(other.m_boundsDirty),
      m_inheritParent(other.m_inheritParent),
      m_originRelative(other.m_originRelative),
      m_alive(other.m_alive),
      m_origin(other.m_origin),
      m_scale(other.m_scale),
      m_rotation(other.m_rotation),
      m_local(other.m_local),
      m_world(other.m_world),
      m_worldOrigin(other.m_worldOrigin),
      m_worldRotation(other.m_worldRotation),
      m_sphereCentre(other.m_sphereCentre),
      m_sphereRadius(other.m_sphereRadius),
      m_bounds(other.m_bounds),
      m_shapeBox(other.m_shapeBox),
      m_cold(NewCold()) {
  NoteLights();
  const Cold& from = *other.m_cold;
  Cold& to = *m_cold;
  to.m_latencyStart = from.m_latencyStart;
  to.m_latencyTarget = from.m_latencyTarget;
  to.m_nextThink = from.m_nextThink;
  to.m_lastThink = from.m_lastThink;
  to.m_ttl = from.m_ttl;
  to.m_expiry = from.m_expiry;
  to.m_model = from.m_model;
  to.m_latencyTime = from.m_latencyTime;
  to.m_gridCategory = from.m_gridCategory;
  std::memcpy(to.m_properties, from.m_properties, sizeof to.m_properties);
  to.m_aiObject = from.m_aiObject;
  to.m_manipulators = from.m_manipulators;
  // The copy needs an id of its own: if it shared the original's, the parent and child links in a
  // save would name two nodes.
  to.m_saveId = TakeSaveId();
  std::memcpy(to.m_user, from.m_user, sizeof to.m_user);
  to.m_user[1] = 0;
  to.m_user[2] = 0;
  // A copy registers with every setter call.
  m_changed[0] = m_changed[1] = m_changed[2] = 1;
  // Negative means that no blend is running. StartLatency tests exactly this, so a copy taken in
  // mid-blend is still added to the latency list when it starts one itself.
  to.m_latencyRemaining = -1.0f;
}

// The graph and the AI object let go first, then the children leave, then registrations and shape.
// The cold block goes last because the steps before it still read it. Each turn of the child loop
// has to take the first child off, or the loop would not end.
SgNode::~SgNode() {
  // The node is being destroyed: from here on no set takes it in again.
  m_destroying = true;
  SceneGraph* sg = GetSceneGraph();
  if (sg) sg->ForgetNode(this);
  ForgetNodeInApplication(this);
  if (m_cold->m_aiObject) DetachNodeFromAiObj(m_cold->m_aiObject, this);

  while (Object* first = GetFirstChild()) {
    SgNode* child = FromObject(first);
    if (!child) {
      Object::RemoveChild(first);
      delete first;
      continue;
    }
    // While the graph is being cleared this rescue is skipped, and a dying child goes on to the
    // TTL and deletion cases below.
    if (sg && !child->m_alive && !sg->IsClearing()) {
      // A child that is already dying survives its parent at the same place under the root
      // and finishes dying on its own.
      const CVector worldOrigin = child->m_worldOrigin;
      // Both values are captured before the child leaves its parent. They become its local
      // placement under the root, which is the same place as long as the root itself has no
      // transform.
      const Quaternion worldRotation = child->m_worldRotation;
      Object::RemoveChild(child);
      // The bit is set by hand beside the list call so that StopThinking later knows to take the
      // child off the think list.
      child->m_cold->m_registration |= kRegThink;
      sg->AddToThinkList(child);
      sg->GetRoot().AddChild(child);
      sg->AddToXFormList(child);
      child->SetOriginAbs(worldOrigin);
      child->SetRotation(worldRotation);
      if (sg->IsNodeInGrid(child))
        sg->AddToRegridList(child);
      else
        sg->InsertNode(child);
      child->Kill();
      // A child still hanging here would be picked as the first child again on the next turn.
      if (child->GetParent() == this) Object::RemoveChild(child);
      continue;
    }
    if (sg && child->m_inTtl && !sg->IsTtlEnabled()) {
      // The TTL deletion runs: the child expires on its own, at the next expiry pass.
      child->m_cold->m_ttl = 1.0;
      child->m_cold->m_expiry = Now() + 1.0;
      Object::RemoveChild(child);
      continue;
    }
    // Leaves the set before the deletion, so that the set does not keep a pointer to a freed node.
    if (sg && child->m_inTtl) sg->EraseFromTtlSet(child);
    if (sg) {
      SgNode* doomed = child;
      sg->DeleteNode(doomed, true);
      // A child that could not be deleted here (one being destroyed already) is let go.
      if (GetFirstChild() == child) Object::RemoveChild(child);
    } else {
      Object::RemoveChild(child);
      delete child;
    }
  }
  StopThinking();
  // The shape's physics object and its mesh buffers go with the node.
  DestroyShape();
  // The spare block is static and shared, so it must not reach the pool.
  if (HasOwnCold()) FreeCold(m_cold);
}

namespace {

// A copy whose block could not be made counts as not made.
template <class T>
Object* CloneOf(const T& node) {
  T* copy = new T(node);
  if (copy && !copy->HasOwnCold()) {
    delete copy;
    return nullptr;
  }
  return copy;
}

}  // namespace

Object* SgNode::Clone() const { return CloneOf(*this); }

// ---- Object's operations ----------------------------------------------------------------

int SgNode::AddChild(Object* child) {
  // The base class may refuse the link, so success is read back from the child's parent pointer.
  // ResolveLinks relies on this answer to descend only into children that were really attached.
  Object::AddChild(child);
  return child && child->GetParent() == this ? 1 : 0;
}

// Unlinks without deleting: the child belongs to the caller afterwards. A null child also answers
// 1.
int SgNode::DetachChild(Object* child) {
  if (child) Object::RemoveChild(child);
  return 1;
}

// Replaces descendants marked as decals by entries in the world's decal list. Without a scene
// world they are still detached and deleted, just not listed.
bool SgNode::OnPlaced() {
  // Collected in walk order (a node before its subtree) and deleted last first, so that a
  // decal child below another is gone before its parent deletes it again.
  std::vector<SgNode*> decals;
  ForEachDescendant([&](SgNode* n) {
    int32_t word = 0;
    if (n->GetParam(kParamDecal, &word) && word != 0) decals.push_back(n);
  });
  if (decals.empty()) return true;
  SceneGraph* sg = GetSceneGraph();
  SceneWorld* world = sg ? sg->GetWorld() : nullptr;
  for (SgNode* d : decals) {
    // The model id is passed by its address inside the node's own block, and that address is valid
    // only until the deletion loop below runs.
    if (world) world->GetDecals().Add(&d->m_cold->m_model, &m_world);
  }
  for (auto it = decals.rbegin(); it != decals.rend(); ++it) {
    DetachChild(*it);
    delete *it;
  }
  return true;
}

bool SgNode::EnumParams(std::set<unsigned>& ids) {
  if (!Object::EnumParams(ids)) return false;
  for (unsigned id : {0u, 1u, 2u, 3u, 4u, unsigned(kParamEnumFirst), unsigned(kParamEnumSecond)}) ids.insert(id);
  return true;
}

// ---- numbered parameters ----------------------------------------------------------------

bool SgNode::IsProperty(unsigned id) { return id >= kParamHidden && id <= kParamVisitChildren; }

// Ids up to kParamUserLast index the user words directly; property ids count from kParamHidden, so
// kParamHidden + 2 is m_properties[2]. The caller must have checked the range, because an id
// outside both would index past an array.
int* SgNode::Word(unsigned id) {
  return id <= kParamUserLast ? &m_cold->m_user[id] : &m_cold->m_properties[id - kParamHidden];
}

// What value points at depends on the id: a character string for the text, a Table for the
// manipulators, a pointer for the AI object, four bytes for the rest. A null value is refused
// here, except for ids passed on to Object, where it becomes an empty argument.
int SgNode::SetParam(unsigned id, const void* value) {
  switch (id) {
    // Node kinds that take a model handle override this id, as ThinServerNode does. The 0 given
    // here tells ReadFromXmlNode to store the handle itself.
    case kParamReserved:
    case kParamNone:
      return 0;
    case kParamText:
      if (!value) return 0;
      m_cold->m_paramText = CStr(static_cast<const char*>(value));
      return 1;
    case kParamAiObject:
      if (!value) return 0;
      // value is the address of a pointer, so clearing the AI object means passing the address of
      // a null pointer, as Kill does, rather than passing null.
      std::memcpy(&m_cold->m_aiObject, value, sizeof m_cold->m_aiObject);
      return 1;
    case kParamManipulators:
      if (!value) return 0;
      m_cold->m_manipulators = *static_cast<const Table*>(value);
      return 1;
    default:
      break;
  }
  if (id <= kParamUserLast || IsProperty(id)) {
    if (!value) return 0;
    *Word(id) = ReadWord(value);
    return 1;
  }
  return Object::SetParam(id, value ? FuncArg(static_cast<int>(ReadWord(value))) : FuncArg()) ? 1 : 0;
}

// Mirrors SetParam's types: out must point at a Table, a CStr, an AI object pointer or four bytes,
// according to the id. A result of 0 means that out was not filled.
int SgNode::GetParam(unsigned id, void* out) {
  if (!out) return 0;
  if (id <= kParamUserLast || IsProperty(id)) {
    WriteWord(out, *Word(id));
    return 1;
  }
  switch (id) {
    case kParamReserved:
      return 0;
    // The script's answer comes first. The stored table is used only if the script server is
    // absent, not initialised or returns nonzero. A successful call without results yields an
    // empty table, not the stored one. With three results, index 2 holds the first.
    case kParamManipulators: {
      Table* table = static_cast<Table*>(out);
      ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
      if (server && server->IsInitialised()) {
        FuncArgs args;
        args.AddArg(FuncArg(static_cast<IScriptable*>(this)));
        if (server->CallMethod(CStr("ManipulatorsManager"), CStr("GetManipulator"), args) == 0) {
          // The block holds the results last first.
          const int n = args.GetResultCount();
          *table = n > 0 ? args.GetResult(static_cast<unsigned>(n - 1)).GetTable() : Table();
          return 1;
        }
      }
      *table = m_cold->m_manipulators;
      return 1;
    }
    case kParamAiObject:
      std::memcpy(out, &m_cold->m_aiObject, sizeof m_cold->m_aiObject);
      return 1;
    case kParamNone:
      WriteWord(out, 0);
      return 1;
    case kParamText:
      *static_cast<CStr*>(out) = m_cold->m_paramText;
      return 1;
    default:
      break;
  }
  FuncArg answer;
  if (!Object::GetParam(id, answer)) return 0;
  WriteWord(out, answer.ToInt());
  return 1;
}

// Reaches this node and its direct children only, since each child gets SetParam and not another
// broadcast. The result is that of the last child asked, or this node's own if it has none.
int SgNode::BroadcastParam(unsigned id, const void* value) {
  int result = SetParam(id, value);
  for (Object* c = GetFirstChild(); c; c = c->GetNextSibling()) {
    if (SgNode* child = FromObject(c)) result = child->SetParam(id, value);
  }
  return result;
}

int SgNode::UpdateEngineProperties(const Table& /*properties*/) { return 1; }

// Clears the AI object throughout the subtree and frees nothing. The result comes from the last
// node child, or from this node if there is none.
int SgNode::Kill() {
  ai::Obj* none = nullptr;
  int result = SetParam(kParamAiObject, &none);
  for (Object* c = GetFirstChild(); c;) {
    // Read before the child's Kill, so that the walk goes on even if the child leaves the list
    // during that call.
    Object* next = c->GetNextSibling();
    if (SgNode* child = FromObject(c)) result = child->Kill();
    c = next;
  }
  return result;
}

// With no server here, the model queries answer 0 and PostLoadFromXml reads the id attribute as a
// number. Kinds backed by a server override this.
DataServer* SgNode::GetDataServer() { return nullptr; }
bool SgNode::CanRemove() { return true; }
void SgNode::ReservedHook() {}
void SgNode::Restart() {}

// ---- transform setters --------------------------------------------------------------------

void SgNode::AfterSet(int component) {
  // component is 0 for scale, 1 for origin and 2 for rotation, so a rotation sets the bit of value
  // 4.
  m_dirty |= 1 << component;
  // Without these marks a changed-only pass would stop above this node. The climb ends at the
  // first ancestor already marked, relying on the rule that everything above a marked node is
  // marked too.
  for (Object* a = GetParent(); a && !a->GetChildrenChanged(); a = a->GetParent()) a->SetChildrenChanged(true);
  // The dirty bit is set on every call, but queueing depends on the change flag, which the setters
  // raise on a real difference and do not lower.
  if (m_changed[component]) {
    if (SceneGraph* sg = GetSceneGraph()) sg->AddToXFormList(this);
    // The shape follows the node.
    if (m_hasShape) m_cold->m_shape->changed = 1;
  }
}

// Relative and absolute origins store the same numbers and differ only in the flag, which
// UpdateXForms does not consult.
void SgNode::SetOrigin(const CVector& origin, bool relative) {
  // Once the flag is up the comparison is skipped. A shift of 0.0005 on one axis is stored and
  // marks the node dirty, yet does not raise the flag by itself.
  if (!m_changed[1] && (m_originRelative != relative || Differs(origin, m_origin))) m_changed[1] = 1;
  m_origin = origin;
  m_originRelative = relative;
  AfterSet(1);
}

int SgNode::SetOriginRel(const CVector& origin) {
  SetOrigin(origin, true);
  return 1;
}

int SgNode::SetOriginAbs(const CVector& origin) {
  SetOrigin(origin, false);
  return 1;
}

int SgNode::SetScale(const CVector& scale) {
  if (!m_changed[0] && Differs(scale, m_scale)) m_changed[0] = 1;
  m_scale = scale;
  AfterSet(0);
  return 1;
}

int SgNode::SetRotation(const Quaternion& rotation) {
  if (!m_changed[2] && Differs(rotation, m_rotation)) m_changed[2] = 1;
  m_rotation = rotation;
  AfterSet(2);
  return 1;
}

// ---- transforms and bounds ----------------------------------------------------------------

int SgNode::GetXFormUpdateCount() { return g_xformUpdates; }
int SgNode::GetXFormCheckCount() { return g_xformChecks; }

// Matrices are made before the children are visited, because a child multiplies by this node's
// m_world; bounds are merged afterwards, because they read the children's finished boxes. With
// onlyChanged, the children are entered only if one below was marked or this node's matrix was
// remade. force travels downwards, so a moved node remakes the world matrices of its whole
// subtree.
int SgNode::UpdateXForms(bool onlyChanged, bool force) {
  if (m_sceneRoot) {
    g_xformUpdates = 0;
    g_xformChecks = 0;
  }
  const bool shapeMoved = m_hasShape && UpdateShapePlacement();
  // Has to be evaluated here, since m_dirty and m_boundsDirty are both reset further down.
  const bool boundsDirty = (m_dirty & kDirtyScale) || m_boundsDirty || shapeMoved;
  // The walk below clears the member, while the merge after it still needs the value from before.
  const bool childrenChanged = m_childrenChanged;
  // Fetched while this node's own matrices are made.
  if (const Object* first = GetFirstChild()) PrefetchLines(first);
  ++g_xformUpdates;
  m_lightsDirty = true;

  if (m_dirty) {
    m_dirty = 0;
    Matrix44 r;
    D3DXMatrixRotationQuaternion(&r, &m_rotation);
    // D3DX multiplies row vectors, so scaling row i by s[i] means scale first, then rotate, with
    // the translation in the last row. With scale (2,1,1), no rotation and origin (5,0,0), the
    // point (1,0,0) lands at (7,0,0).
    const float s[3] = {m_scale.x, m_scale.y, m_scale.z};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m_local.m[i][j] = r.m[i][j] * s[i];
      m_local.m[i][3] = 0.0f;
    }
    m_local.m[3][0] = m_origin.x;
    m_local.m[3][1] = m_origin.y;
    m_local.m[3][2] = m_origin.z;
    m_local.m[3][3] = 1.0f;
    force = true;
  }
  if (force) {
    // A node that does not inherit, or whose parent is not an SgNode, uses its local matrix as
    // world matrix. Otherwise the parent's m_world must already be current, which matters when
    // this is called on a node in the middle of the tree.
    const SgNode* parent = m_inheritParent ? FromObject(GetParent()) : nullptr;
    if (parent)
      D3DXMatrixMultiply(&m_world, &m_local, &parent->m_world);
    else
      m_world = m_local;
    m_worldOrigin = CVector(m_world._41, m_world._42, m_world._43);
    D3DXQuaternionRotationMatrix(&m_worldRotation, &m_world);
    m_worldRotation.Normalize();
  }

  if (boundsDirty) {
    UpdateShapeBox();
    RebuildObb();
    m_boundsDirty = false;
  }

  if (onlyChanged) {
    if (childrenChanged || force) {
      m_childrenChanged = false;
      if (Object* first = GetFirstChild()) {
        if (Object* second = first->GetNextSibling()) {
          PrefetchLines(second);
          if (Object* third = second->GetNextSibling()) PrefetchLines(third);
        }
      }
      for (Object* c = GetFirstChild(); c; c = c->GetNextSibling()) {
        PrefetchAhead(c);
        if (SgNode* child = FromObject(c)) {
          child->UpdateXForms(true, force);
          ++g_xformChecks;
        }
      }
    }
  } else {
    for (Object* c = GetFirstChild(); c; c = c->GetNextSibling()) {
      PrefetchAhead(c);
      if (SgNode* child = FromObject(c)) child->UpdateXForms(false, force);
    }
  }

  // Starts from the node's own box and widens it by the children's. The root leaves its children
  // out, and children that are exactly a sound source or a sprite do not widen their parent.
  if (boundsDirty || childrenChanged) {
    m_bounds = m_shapeBox;
    if (!m_sceneRoot) {
      for (Object* c = GetFirstChild(); c; c = c->GetNextSibling()) {
        SgNode* child = FromObject(c);
        if (!child) continue;
        const Class* kind = child->GetClass();
        if (kind == &SgSoundSourceNode::StaticClass() || kind == &SgSpriteNode::StaticClass()) continue;
        Obb box;
        // The child's box lies in the child's space and m_local brings it into this node's. The
        // turned box is then enclosed by an axis-aligned one, so a cube of side 1 turned by 45
        // degrees about y counts as about 1.41 wide in x and z.
        box.SetFromAabb(child->m_bounds, &child->m_local, false);
        Aabb world;
        AddToAabb(m_bounds, box.GetAabb(world));
      }
    }
  }

  if (GetClass() == &SgNode::StaticClass()) {
    // A group node's own content is its children. A flattened axis keeps its extent rather
    // than turning into infinities.
    const CVector lengths = GetAxisLengths(m_world);
    m_shapeBox = m_bounds;
    if (lengths.x != 0.0f) {
      m_shapeBox.min.x /= lengths.x;
      m_shapeBox.max.x /= lengths.x;
    }
    if (lengths.y != 0.0f) {
      m_shapeBox.min.y /= lengths.y;
      m_shapeBox.max.y /= lengths.y;
    }
    if (lengths.z != 0.0f) {
      m_shapeBox.min.z /= lengths.z;
      m_shapeBox.max.z /= lengths.z;
    }
  }

  // Comes ahead of UpdateBoundSphere, which derives the sphere from the bounds as they stand at
  // that point.
  if (m_hasShape && (boundsDirty || childrenChanged)) AddShapeToBounds();

  UpdateBoundSphere();

  if (m_sceneRoot) {
    if (NameRegistry* lines = GetSceneNameRegistry()) {
      lines->AddTextLine((CStr("UpdateXForm checks = ") + CStr(g_xformChecks)).c_str());
      lines->AddTextLine((CStr("UpdateXForms = ") + CStr(g_xformUpdates)).c_str());
    }
  }
  return 1;
}

// The turn is applied ahead of the world matrix, that is, about the node's own axes. Only world
// values are refreshed; m_local stays as it was, so the next UpdateXForms that remakes the world
// matrix discards the turn.
void SgNode::TurnWorldMatrix(const Matrix44& turn) {
  const Matrix44 world = m_world;
  D3DXMatrixMultiply(&m_world, &turn, &world);
  m_worldOrigin = CVector(m_world._41, m_world._42, m_world._43);
  D3DXQuaternionRotationMatrix(&m_worldRotation, &m_world);
  m_worldRotation.Normalize();
}

// The radius is half the box diagonal times the largest component of m_scale. A box from -1 to 1
// on each axis with scale (1,2,1) has a diagonal of 3.46 and gets a radius of 3.46. GetCellRange
// places the node in the grid by this sphere.
void SgNode::UpdateBoundSphere() {
  const CVector c = (m_bounds.min + m_bounds.max) * 0.5f;
  const float yz = m_scale.y < m_scale.z ? m_scale.z : m_scale.y;
  const float largest = m_scale.x < yz ? yz : m_scale.x;
  m_sphereRadius = (m_bounds.max - m_bounds.min).Length() * largest * 0.5f;
  D3DXVec3TransformCoord(&m_sphereCentre, &c, &m_world);
}

void SgNode::UpdateShapeBox() { m_shapeBox = Aabb(); }

void SgNode::RebuildObb() {
  Matrix44 rotation;
  // For an exact light node the cached box is built from world rotation and origin, for other
  // kinds from the local ones, so a reader of m_obb must know which space it is in.
  if (IsExactly(this, SgLightNode::StaticClass())) {
    D3DXMatrixRotationQuaternion(&rotation, &m_worldRotation);
    m_cold->m_obb.Init(m_bounds, rotation, m_worldOrigin, m_scale);
  } else {
    D3DXMatrixRotationQuaternion(&rotation, &m_rotation);
    m_cold->m_obb.Init(m_bounds, rotation, m_origin, m_scale);
  }
}

// With rebuild the box is made from the current bounds and local matrix. Otherwise it is the one
// cached by the last RebuildObb, which UpdateXForms calls only when the bounds were dirty.
Obb& SgNode::GetObb(Obb& out, bool rebuild) {
  if (rebuild)
    out.SetFromAabb(m_bounds, &m_local, false);
  else
    out = m_cold->m_obb;
  return out;
}

// Only bits 2 and 4 of mode count. Bit 2 alone applies the world matrix first and then other, bit
// 4 alone the reverse, and both or neither give the plain world matrix: mode 3 acts as 2, mode 6
// returns m_world.
Matrix44& SgNode::GetCombinedMatrix(Matrix44& out, int mode, const Matrix44& other) const {
  if ((mode & 6) == 2)
    D3DXMatrixMultiply(&out, &m_world, &other);
  else if ((mode & 6) == 4)
    D3DXMatrixMultiply(&out, &other, &m_world);
  else
    out = m_world;
  return out;
}

// A model id of -1 means no model. The 0 returned without a server or model cannot be told apart
// from a 0 given by the server.
int SgNode::GetModelItemParam(int id, void* out) {
  DataServer* server = GetDataServer();
  return server && m_cold->m_model != -1 ? server->GetItemParam(m_cold->m_model, id, out) : 0;
}

int SgNode::QueryModelItemParam(int id, int value) {
  DataServer* server = GetDataServer();
  return server && m_cold->m_model != -1 ? server->QueryItemParam(m_cold->m_model, id, value) : 0;
}

// A start point inside the box returns -1 and leaves hit untouched. scale multiplies both corners
// and so stretches about the zero of the box's coordinates, not its middle: an extent from 1 to 3
// with scale 2 becomes 2 to 6.
float SgNode::TraceRay(const CVector& from, const CVector& to, SgNode** hit, int /*kind*/, float scale) {
  Obb box;
  box.SetFromAabb(m_shapeBox, &m_world, true);
  if (scale != 1.0f) {
    box.m_min *= scale;
    box.m_max *= scale;
  }
  if (box.ContainsPoint(from)) return -1.0f;
  if (hit) *hit = this;
  return box.IntersectRay(from, to);
}

int SgNode::Think(float /*dt*/, double /*now*/, bool /*fromThinkSet*/) {
  m_cold->m_nextThink = 0.0;
  return 1;
}

int SgNode::Render(const NodeRenderParams* /*params*/) { return 0; }

int SgNode::DebugDraw() {
  uint32_t colour = 0xffffffffu;
  if (IsExactly(this, SgSoundSourceNode::StaticClass()))
    colour = 0xffffff00u;
  else if (IsExactly(this, SgLightNode::StaticClass()))
    colour = 0xff00ffffu;
  else if (IsExactly(this, SgSpriteNode::StaticClass()))
    colour = 0xff0000ffu;
  // The shape box is in the node's own space, so the world matrix has to be in force while it is
  // drawn. The pop depends on the same test as the push, which keeps the renderer's stack
  // balanced.
  IRenderer* renderer = CurrentRenderer();
  if (renderer) renderer->PushWorldMatrix(&m_world);
  DebugDrawAabb(m_shapeBox, colour);
  if (renderer) renderer->PopWorldMatrix();
  return 1;
}

bool SgNode::IsAlphaBlended() { return false; }

bool SgNode::IntersectSegment(const CVector& /*from*/, const CVector& /*to*/, float /*a*/, float /*b*/, int /*flags*/,
                              SegmentHit* /*hit*/) {
  return false;
}

void SgNode::OnLatencyStep(float /*t*/, const CVector& /*scale*/, const CVector& /*origin*/,
                           const Quaternion& /*rotation*/) {}
void SgNode::OnLatencyDone(const CVector& /*scale*/, const CVector& /*origin*/, const Quaternion& /*rotation*/) {}

// ---- life in the scene --------------------------------------------------------------------

void SgNode::StopThinking() {
  if (m_cold->m_registration & kRegDataServer) {
    // The server remembered at registration has priority. When the destructor calls this, the
    // virtual GetDataServer resolves to the base version, which returns null, and the node could
    // not unregister through it.
    DataServer* server = m_cold->m_registeredServer ? m_cold->m_registeredServer : GetDataServer();
    if (server) server->UnregisterNode(this);
  }
  m_cold->m_registeredServer = nullptr;
  if (m_cold->m_registration & kRegThink) {
    if (SceneGraph* sg = GetSceneGraph()) sg->RemoveFromThinkList(this);
  }
  // With the bits cleared a second call does nothing, so the destructor can call this whether or
  // not it ran before.
  m_cold->m_registration = 0;
}

// Registers for the given bits but does not withdraw what an earlier call registered; StopThinking
// does that and should come first when bits are dropped.
void SgNode::SetRegistration(int bits) {
  m_cold->m_registration = bits;
  if (bits & kRegDataServer) {
    DataServer* server = GetDataServer();
    if (server) server->RegisterNode(this);
    m_cold->m_registeredServer = server;
  }
  if (bits & kRegThink) {
    if (SceneGraph* sg = GetSceneGraph()) sg->AddToThinkList(this);
  }
}

// Sets the times only; joining the scene graph's TTL list is a separate step. At frame time 2000,
// 500 ms gives an expiry of 2500. A negative ms stores -1 as the mark for no countdown and keeps
// the number itself in m_expiry.
void SgNode::SetTtl(double ms) {
  if (ms >= 0.0) {
    m_cold->m_ttl = ms;
    m_cold->m_expiry = Now() + ms;
  } else {
    m_cold->m_ttl = -1.0;
    m_cold->m_expiry = ms;
  }
}

// Blends from the current local transform to m_latencyTarget, which the caller has to fill, as it
// is not touched here. A restart during a blend takes a new starting point and the full time, but
// does not add the node to the list a second time.
void SgNode::StartLatency(float seconds) {
  m_cold->m_latencyStart.scale = m_scale;
  m_cold->m_latencyStart.origin = m_origin;
  m_cold->m_latencyStart.rotation = m_rotation;
  const bool running = !(m_cold->m_latencyRemaining < 0.0f);
  m_cold->m_latencyTime = seconds;
  m_cold->m_latencyRemaining = seconds;
  if (!running) {
    if (SceneGraph* sg = GetSceneGraph()) sg->AddToLatencyList(this);
  }
}

// Returns true once the blend is over and false while it needs further steps.
bool SgNode::UpdateLatency(float dt) {
  // A zero, negative or NaN duration ends at once, without moving to the target or calling the
  // hooks. It also keeps the division below away from zero.
  if (!(m_cold->m_latencyTime > 0.0f)) {
    m_cold->m_latencyTime = -1.0f;
    m_cold->m_latencyRemaining = -1.0f;
    return true;
  }
  // With a duration of 2, a first step of 0.5 leaves 1.5 and gives t = 0.25. The clamps below hold
  // an overshooting last step at exactly 1 and turn a NaN into 0.
  m_cold->m_latencyRemaining -= dt;
  float t = (m_cold->m_latencyTime - m_cold->m_latencyRemaining) / m_cold->m_latencyTime;
  if (!(t >= 0.0f)) t = 0.0f;
  if (t > 1.0f) t = 1.0f;

  const Snapshot& a = m_cold->m_latencyStart;
  const Snapshot& b = m_cold->m_latencyTarget;
  // A part that already matches within the tolerance takes the target's value directly and is not
  // interpolated.
  const bool blendScale = Differs(a.scale, b.scale);
  const bool blendOrigin = Differs(a.origin, b.origin);
  const bool blendRotation = Differs(a.rotation, b.rotation);
  const CVector scale = blendScale ? LerpVectors(a.scale, b.scale, t) : b.scale;
  const CVector origin = blendOrigin ? LerpVectors(a.origin, b.origin, t) : b.origin;
  Quaternion rotation = b.rotation;
  if (blendRotation) SlerpQuaternions(rotation, a.rotation, b.rotation, t);

  // Taken before the setters run, because both hooks receive the transform from before this step.
  const CVector preScale = m_scale;
  const CVector preOrigin = m_origin;
  const Quaternion preRotation = m_rotation;
  // If no part differs, the setters are skipped and the node is not marked dirty, though the hooks
  // still run.
  if (blendScale || blendOrigin || blendRotation) {
    SetScale(scale);
    SetOriginAbs(origin);
    SetRotation(rotation);
  }
  OnLatencyStep(t, preScale, preOrigin, preRotation);
  // Exactly 0 remaining still counts as running: t is already 1, and the next step with a positive
  // dt finishes the blend.
  if (m_cold->m_latencyRemaining >= 0.0f) return false;
  m_cold->m_latencyTime = -1.0f;
  m_cold->m_latencyRemaining = -1.0f;
  OnLatencyDone(preScale, preOrigin, preRotation);
  return true;
}

// Without a scene graph this returns before the node is marked as resolved, so a later call can
// still do the work.
void SgNode::ResolveLinks() {
  SceneGraph* sg = GetSceneGraph();
  if (!sg) return;
  // Once per restore: a save whose links close a loop ends here.
  if (m_cold->m_linksResolved) return;
  m_cold->m_linksResolved = true;
  // A node already attached, for instance by its parent's own loop over child ids, keeps that
  // parent.
  if (!GetParent()) {
    if (SgNode* parent = sg->FindNodeById(m_cold->m_parentId)) {
      if (DepthOf(parent) + 1 > kMaxLinkDepth) {
        LogInfo(__LINE__, CStr("Error in SgNode::ResolveLinks: node '") + GetName() +
                              CStr("' would hang too deep under '") + parent->GetName() + CStr("'"));
      } else {
        parent->AddChild(this);
      }
    }
  }
  // Measured after the parent link above, which may have moved this node down. A node at depth
  // 1000 takes no further child, as 1001 exceeds the limit.
  const int depth = DepthOf(this);
  // Loops over a copy, so that the iteration stays valid whatever the nested calls do to the
  // member.
  for (int id : std::vector<int>(m_cold->m_childIds)) {
    SgNode* child = sg->FindNodeById(id);
    if (!child) continue;
    if (depth + 1 > kMaxLinkDepth) {
      LogInfo(__LINE__, CStr("Error in SgNode::ResolveLinks: node '") + child->GetName() +
                            CStr("' would hang too deep under '") + GetName() + CStr("'"));
      continue;
    }
    // Only a child the tree took: an id naming this node or an ancestor is refused there.
    if (AddChild(child)) child->ResolveLinks();
  }
  if (m_cold->m_insertIntoGrid) {
    // The grid range is read from the bounding sphere, so transforms and bounds are rebuilt in
    // full first, with the children already attached.
    UpdateXForms(false, true);
    sg->InsertNode(this);
  }
}

// ---- the save block -----------------------------------------------------------------------

int SgNode::GetSaveSize() const {
  // Has to count the same parts as SaveToMemory, in 64 bits so that the sum cannot wrap. A text of
  // 5 characters, no model name and 3 node children add 6 + 12 = 18 bytes to the object part and
  // the header.
  int64_t total = static_cast<int64_t>(Object::GetSaveSize()) + kSaveHeaderSize;
  if (!m_cold->m_paramText.IsEmpty()) total += static_cast<int64_t>(m_cold->m_paramText.Length()) + 1;
  if (m_cold->m_model != -1) {
    CStr name;
    if (DataServer* server = const_cast<SgNode*>(this)->GetDataServer()) name = server->CopyItemName(m_cold->m_model);
    if (!name.IsEmpty()) total += static_cast<int64_t>(name.Length()) + 1;
  }
  for (Object* c = GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->IsKindOf(&SgNode::StaticClass())) total += 4;
  }
  // A block that no int can measure is not saved.
  return total <= INT32_MAX ? static_cast<int>(total) : 0;
}

// No size is passed, so out must have room for GetSaveSize() bytes. The total is checked before
// the first write: a block that is too large leaves out untouched, the object part included.
void SgNode::SaveToMemory(void* out) const {
  if (!out) return;
  CStr modelName;
  if (m_cold->m_model != -1) {
    if (DataServer* server = const_cast<SgNode*>(this)->GetDataServer())
      modelName = server->CopyItemName(m_cold->m_model);
  }
  const int textLength = m_cold->m_paramText.IsEmpty() ? 0 : m_cold->m_paramText.Length();
  const int nameLength = modelName.IsEmpty() ? 0 : modelName.Length();
  std::vector<int32_t> childIds;
  for (Object* c = GetFirstChild(); c; c = c->GetNextSibling()) {
    // Children are stored as ids, not as nested blocks; ResolveLinks turns the ids back into
    // links.
    if (SgNode* child = FromObject(c)) childIds.push_back(child->m_cold->m_saveId);
  }
  // GetSaveSize's sum, without walking the children again: a block it gives 0 is not written.
  const int objectSize = Object::GetSaveSize();
  const int64_t total = int64_t(objectSize) + kSaveHeaderSize + (textLength ? textLength + 1 : 0) +
                        (nameLength ? nameLength + 1 : 0) + 4 * int64_t(childIds.size());
  if (total > INT32_MAX) return;
  Object::SaveToMemory(out);
  unsigned char* p = static_cast<unsigned char*>(out) + objectSize;
  const SgNode* parent = FromObject(GetParent());

  // The bytes no field takes are zeros.
  std::memset(p, 0, kSaveHeaderSize);
  // The first field holds the header's own size, and ParseBlock accepts the node part only if it
  // matches.
  PutI32(p, 0, kSaveHeaderSize);
  PutI32(p, 4, textLength);
  PutI32(p, 8, nameLength);
  PutVec(p, 12, m_origin);
  PutVec(p, 24, m_scale);
  PutQuat(p, 36, m_rotation);
  PutF32(p, 52, m_cold->m_latencyTime);
  PutF32(p, 56, m_cold->m_latencyRemaining);
  PutVec(p, 60, m_cold->m_latencyStart.scale);
  PutVec(p, 72, m_cold->m_latencyStart.origin);
  PutQuat(p, 84, m_cold->m_latencyStart.rotation);
  PutVec(p, 100, m_cold->m_latencyTarget.scale);
  PutVec(p, 112, m_cold->m_latencyTarget.origin);
  PutQuat(p, 124, m_cold->m_latencyTarget.rotation);
  p[140] = m_inTtl ? 1 : 0;
  p[141] = m_cold->m_ttlStop ? 1 : 0;
  PutF64(p, 144, m_cold->m_ttl);
  p[152] = m_inThink ? 1 : 0;
  PutF64(p, 160, m_cold->m_nextThink);
  PutF64(p, 168, m_cold->m_lastThink);
  p[176] = m_inRemove ? 1 : 0;
  SceneGraph* sg = GetSceneGraph();
  p[177] = sg && sg->IsNodeInGrid(const_cast<SgNode*>(this)) ? 1 : 0;
  // 0 stands for no parent, or for one that is not an SgNode.
  PutI32(p, 180, parent ? parent->m_cold->m_saveId : 0);
  PutI32(p, 184, static_cast<int32_t>(childIds.size()));
  unsigned char* q = p + kSaveHeaderSize;
  if (textLength) {
    // The extra byte copies the terminating zero, which ParseBlock insists on finding.
    std::memcpy(q, m_cold->m_paramText.c_str(), static_cast<size_t>(textLength) + 1);
    q += textLength + 1;
  }
  if (nameLength) {
    std::memcpy(q, modelName.c_str(), static_cast<size_t>(nameLength) + 1);
    q += nameLength + 1;
  }
  for (int32_t id : childIds) {
    PutI32(q, 0, id);
    q += 4;
  }
}

// used reports how far the block was understood: 0 if the object part failed, the object part's
// size if only the node part was refused, the sum of both otherwise. The subtraction below expects
// the object part to report no more than size.
void SgNode::LoadFromMemory(const void* in, size_t size, int* used) {
  if (used) *used = 0;
  int objectUsed = 0;
  Object::LoadFromMemory(in, size, &objectUsed);
  if (objectUsed <= 0) {
    LogInfo(__LINE__, CStr("Error in SgNode::LoadFromMemory: bad object block for node '") + GetName() + CStr("'"));
    return;
  }
  if (used) *used = objectUsed;
  const unsigned char* p = static_cast<const unsigned char*>(in) + objectUsed;
  const size_t rest = size - static_cast<size_t>(objectUsed);
  int nodeUsed = 0;
  if (!ParseBlock(p, rest, &nodeUsed)) return;
  if (used) *used = objectUsed + nodeUsed;
}

// All checks come before the first field is written, so a refused block leaves the node's own
// fields as they were, although the object part has been restored by then.
bool SgNode::ParseBlock(const unsigned char* p, size_t rest, int* nodeUsed) {
  const auto bad = [this](unsigned line, const char* why) {
    LogInfo(line, CStr("Error in SgNode::LoadFromMemory: ") + CStr(why) + CStr(" for node '") + GetName() + CStr("'"));
    return false;
  };
  if (rest < 4) return bad(__LINE__, "block cut short");
  // Another header restores only the object part.
  if (GetI32(p) != kSaveHeaderSize) return false;
  if (rest < static_cast<size_t>(kSaveHeaderSize)) return bad(__LINE__, "block cut short");
  const int32_t textLength = GetI32(p + 4);
  const int32_t nameLength = GetI32(p + 8);
  const int32_t childCount = GetI32(p + 184);
  if (textLength < 0 || nameLength < 0 || childCount < 0) return bad(__LINE__, "negative length");
  // Each text ends in its zero inside the block; the child ids fill what is left.
  size_t pos = kSaveHeaderSize;
  size_t textAt = 0, nameAt = 0;
  const struct {
    int32_t length;
    size_t* at;
  } texts[2] = {{textLength, &textAt}, {nameLength, &nameAt}};
  for (const auto& text : texts) {
    if (text.length == 0) continue;
    // The length must be smaller than what is left, since the zero needs a byte too: with 10 bytes
    // left, 9 is the longest text. Comparing with the remainder avoids a sum that could overflow.
    if (static_cast<size_t>(text.length) >= rest - pos || p[pos + static_cast<size_t>(text.length)] != 0)
      return bad(__LINE__, "text without its end");
    *text.at = pos;
    pos += static_cast<size_t>(text.length) + 1;
  }
  // Dividing the remainder avoids multiplying a count read from the block: 11 bytes left admit 2
  // ids.
  if (static_cast<size_t>(childCount) > (rest - pos) / 4) return bad(__LINE__, "child count beyond the block");

  SceneGraph* sg = GetSceneGraph();
  m_origin = GetVec(p + 12);
  m_scale = GetVec(p + 24);
  m_rotation = GetQuat(p + 36);
  m_cold->m_latencyTime = GetF32(p + 52);
  m_cold->m_latencyRemaining = GetF32(p + 56);
  m_cold->m_latencyStart = Snapshot{GetVec(p + 60), GetVec(p + 72), GetQuat(p + 84)};
  m_cold->m_latencyTarget = Snapshot{GetVec(p + 100), GetVec(p + 112), GetQuat(p + 124)};
  const double ttl = GetF64(p + 144);
  // The countdown restarts in full from the loading frame.
  if (ttl >= 0.0) SetTtl(ttl);
  if (p[140] && sg) sg->AddToTtlList(this);
  m_cold->m_ttlStop = p[141] != 0;
  // The saved think times are not taken over.
  if (p[152]) {
    m_cold->m_registration |= kRegThink;
    if (sg) sg->AddToThinkList(this);
  }
  if (p[176] && sg) sg->AddToRemoveList(this);
  // Only noted here. The node has no up-to-date bounds yet, so ResolveLinks makes the grid entry.
  m_cold->m_insertIntoGrid = p[177] != 0;
  m_cold->m_parentId = GetI32(p + 180);
  // The fields above were stored without the setters, so the marks are set by hand to make the
  // next UpdateXForms rebuild matrices and bounds.
  m_dirty = kDirtyAll;
  m_boundsDirty = true;
  m_childrenChanged = true;
  if (textLength) m_cold->m_paramText = CStr(reinterpret_cast<const char*>(p + textAt));
  if (nameLength) {
    const CStr name(reinterpret_cast<const char*>(p + nameAt));
    if (!name.IsEmpty()) {
      DataServer* server = GetDataServer();
      // The model is saved by name and acquired again, giving a handle from the present server. If
      // that fails, the load still succeeds and the node is left with -1, no model.
      m_cold->m_model = server ? server->AcquireItem(name) : -1;
      if (m_cold->m_model == -1) {
        LogInfo(__LINE__, CStr("Error in SgNode::LoadFromMemory: can't load model '") + name + CStr("' for node '") +
                              GetName() + CStr("'"));
      }
    }
  }
  // Only the ids are kept, as the nodes they name may not be loaded yet.
  m_cold->m_childIds.clear();
  m_cold->m_childIds.reserve(static_cast<size_t>(childCount));
  for (int32_t i = 0; i < childCount; ++i) m_cold->m_childIds.push_back(GetI32(p + pos + 4 * static_cast<size_t>(i)));
  pos += 4 * static_cast<size_t>(childCount);
  // Opens ResolveLinks for one run on behalf of this restore.
  m_cold->m_linksResolved = false;
  *nodeUsed = static_cast<int>(pos);
  return true;
}

// ---- grid and screen queries --------------------------------------------------------------

void SgNode::GetCellRange(int& minX, int& minZ, int& maxX, int& maxZ) const {
  // Uses the world sphere, so UpdateXForms must have run. With 0.1 cells per unit, a centre at x =
  // 25 and radius 10 span 15 to 35, giving cells 1 to 3, both ends included.
  const SceneGridScale& grid = GetSceneGridScale();
  // Clamped as floats before the conversion, so that a huge or non-finite coordinate stays
  // inside the grid (a NaN gives 0).
  const auto cell = [&](float coordinate) {
    const float c = coordinate * grid.cellsPerUnit;
    if (!(c > 0.0f)) return 0;
    if (c >= static_cast<float>(kSceneCellsPerSide - 1)) return kSceneCellsPerSide - 1;
    return static_cast<int>(c);
  };
  minX = cell(m_sphereCentre.x - m_sphereRadius);
  minZ = cell(m_sphereCentre.z - m_sphereRadius);
  maxX = cell(m_sphereCentre.x + m_sphereRadius);
  maxZ = cell(m_sphereCentre.z + m_sphereRadius);
}

bool SgNode::CellRangeChanged() const {
  // A node without a grid record counts as changed, so that it gets placed.
  const NodeGridRecord* record = GetGridRecord();
  if (!record) return true;
  int minX = 0, minZ = 0, maxX = 0, maxZ = 0;
  GetCellRange(minX, minZ, maxX, maxZ);
  return minX != record->x0 || minZ != record->z0 || maxX != record->x1 || maxZ != record->z1;
}

// The rectangle is kept relative to the world origin and so follows the node's movement, but not
// its rotation. With the node at x = 100, a minimum of 90 is stored as -10; after a move to 150,
// GetTerrainRect returns 140. Index 1 of each pair is z.
void SgNode::SetTerrainRect(const float min[2], const float max[2]) {
  m_cold->m_terrainRect[0] = min[0] - m_worldOrigin.x;
  m_cold->m_terrainRect[1] = min[1] - m_worldOrigin.z;
  m_cold->m_terrainRect[2] = max[0] - m_worldOrigin.x;
  m_cold->m_terrainRect[3] = max[1] - m_worldOrigin.z;
}

void SgNode::GetTerrainRect(float min[2], float max[2]) const {
  min[0] = m_cold->m_terrainRect[0] + m_worldOrigin.x;
  min[1] = m_cold->m_terrainRect[1] + m_worldOrigin.z;
  max[0] = m_cold->m_terrainRect[2] + m_worldOrigin.x;
  max[1] = m_cold->m_terrainRect[3] + m_worldOrigin.z;
}

// Placeholder: the cell grid's records keep no fine-grid footprint yet, so every node's footprint
// counts as changed.
bool SgNode::TerrainRectChanged() { return true; }

// The rectangle starts inverted, minimum above maximum, so that the first projected corner
// replaces it. Without a renderer it is returned in that state, which a caller can recognise as
// empty.
void SgNode::GetProjectBoundBox(float rect[4]) const {
  rect[0] = rect[1] = 10000.0f;
  rect[2] = rect[3] = -10000.0f;
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  const CVector eye = renderer->GetCameraPosition();
  for (int c = 0; c < 8; ++c) {
    // The three bits of c choose minimum or maximum for x, y and z: c = 5 takes maximum x, minimum
    // y and maximum z.
    const CVector corner((c & 1) ? m_bounds.max.x : m_bounds.min.x, (c & 2) ? m_bounds.max.y : m_bounds.min.y,
                         (c & 4) ? m_bounds.max.z : m_bounds.min.z);
    const CVector world(corner.x / m_scale.x + m_worldOrigin.x, corner.y / m_scale.y + m_worldOrigin.y,
                        corner.z / m_scale.z + m_worldOrigin.z);
    const CVector screen = renderer->ProjectPoint(world - eye);
    // fmin and fmax return the other operand when one is NaN, so a corner that projects to NaN
    // does not spoil the rectangle.
    rect[0] = std::fmin(rect[0], screen.x);
    rect[1] = std::fmin(rect[1], screen.y);
    rect[2] = std::fmax(rect[2], screen.x);
    rect[3] = std::fmax(rect[3], screen.y);
  }
}

// ---- model names read from XML ------------------------------------------------------------

bool SgNode::PostLoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!Object::PostLoadFromXml(file, node)) return false;
  const char* id = node ? node->GetAttribute("id") : nullptr;
  if (!id) return true;
  // With a data server the attribute is a model name, looked up at once or, while g_PrefabReading
  // is set, left pending for a later ReadFromXmlNode. Without one it is taken as the numeric model
  // id.
  if (GetDataServer()) {
    m_cold->m_pendingModel = CStr(id);
    m_cold->m_modelResolved = false;
    if (!g_PrefabReading) ReadFromXmlNode(this);
  } else {
    m_cold->m_model = str_detail::StrToInt(id);
  }
  return true;
}

// Makes a single attempt for each pending name: the node is marked as resolved before the lookup,
// so a failed name is not tried again. False means a null node, or a failed lookup on anything but
// an exact sound source.
bool ReadFromXmlNode(SgNode* node) {
  if (!node) return false;
  if (node->IsModelResolved()) return true;
  node->SetModelResolved(true);
  const CStr name = node->GetPendingModelName();
  if (name.IsEmpty()) return true;
  bool result = true;
  if (DataServer* server = node->GetDataServer()) {
    int handle = server->AcquireItem(name);
    if (handle == -1) {
      // Only an exact sound source keeps -1 and still reports success; other kinds fall back to
      // handle 0 and report failure.
      if (node->GetClass() != &SgSoundSourceNode::StaticClass()) {
        handle = 0;
        result = false;
      }
      LogInfo(__LINE__, CStr("ReadFromXmlNode: GetItemByName for name = ") + name + CStr(" failed for node ") +
                            node->GetName() + CStr(". Taking a 0 model."));
    }
    // A node kind that does not take the parameter keeps the handle as its model id all the same.
    if (!node->SetParam(SgNode::kParamReserved, &handle)) node->SetModelHandle(handle);
  }
  // Dropped whatever the outcome, even when the node has no server to ask.
  node->SetPendingModelName(CStr());
  return result;
}

// ---- the thin node kinds ------------------------------------------------------------------

template <int Position>
int ThinServerNode<Position>::SetParam(unsigned id, const void* value) {
  // Only the reserved id is handled here, as the model handle. With a negative Position the class
  // behaves like a plain SgNode, with no server and no handle parameter.
  if (id != kParamReserved || Position < 0) return SgNode::SetParam(id, value);
  if (!value) return 0;
  int handle = 0;
  std::memcpy(&handle, value, sizeof handle);
  SetModelHandle(handle);
  return 1;
}

template <int Position>
int ThinServerNode<Position>::GetParam(unsigned id, void* out) {
  if (id != kParamReserved || Position < 0) return SgNode::GetParam(id, out);
  if (!out) return 0;
  const int handle = GetModelHandle();
  std::memcpy(out, &handle, sizeof handle);
  return 1;
}

template <int Position>
DataServer* ThinServerNode<Position>::GetDataServer() {
  return Position < 0 ? nullptr : GetSceneDataServer(Position);
}

// The member templates are defined in this source file, so other sources can link only against the
// positions instantiated here. A new position needs a line of its own.
template class ThinServerNode<0>;
template class ThinServerNode<2>;
template class ThinServerNode<4>;


}  // namespace tln
