/*
 * Holds the tree operations of an animation blend node, its per-frame update and the gathering of
 * weighted leaves for a pose. Attaching, removing and masking keep three things in step: the
 * parent pointers, the child list and the list of masked children, from which bone weights are
 * later shared out. An update runs top down: the node's kind step comes first, then its own time
 * and root motion, then its children, and its timed events last. Events climb the parents to a
 * node that claims them and go from there to the scripts. Collection is a separate pass after the
 * update: it first splits the bone ranges along the masks, then pushes weights from the root to
 * the leaves for each range.
 */
#include "engine/scene/servers/Model/AnimationBlend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/Kernel.h"
#include "engine/core/Log.h"
#include "engine/scene/servers/Model/AnimationBlendMask.h"
#include "engine/scene/servers/Model/Skeleton.h"
#include "engine/script/ErrorRepeats.h"
#include "engine/script/ScriptServer.h"

namespace tln {

namespace {

constexpr const char* kSource = "scene/servers/Model/AnimationBlend";

const CStr& ContainerName() {
  static const CStr* name = new CStr("g_ObjContainer");  // never destroyed: nodes may go at exit
  return *name;
}

}  // namespace

// Argument types without a case here, such as strings, count as false. A number must reach the
// small threshold in magnitude, so rounding residue near zero is false too, and so is NaN, because
// the comparison fails.
bool cAnimationBlendNode::ResultTrue(const FuncArg& r) {
  switch (r.GetType()) {
    case kArgBool:
    case kArgInt:
    case kArgUnsigned:
      return r.ToInt() != 0 || (r.GetType() == kArgBool && r.ToBool());
    case kArgObject:
      return r.GetObjectPtr() != nullptr;
    case kArgNumber:
      return std::fabs(r.ToNumber()) >= 1.1920929e-7;
    default:
      return false;
  }
}

// Only the first m_used entries are live; those behind them are spares from earlier frames. With
// three stored, two live and at = 1, the spare at index 2 rotates to index 1 and the old index 1
// moves to 2. The returned reference holds only until the next insertion, which may reallocate or
// shift the ranges.
BlendBoneRange& BlendEvalList::InsertRange(int at, int first, int count) {
  if (m_used == m_ranges.size()) m_ranges.emplace_back();
  const size_t to = std::min(size_t(std::max(at, 0)), m_used);
  // The spare range at the end moves into place, keeping its storage.
  std::rotate(m_ranges.begin() + long(to), m_ranges.begin() + long(m_used), m_ranges.begin() + long(m_used) + 1);
  ++m_used;
  BlendBoneRange& r = m_ranges[to];
  r.first = first;
  r.count = count;
  // A recycled range still holds the nodes of an earlier frame; clearing drops them but keeps the
  // vector's capacity.
  r.contributions.clear();
  return r;
}

cAnimationBlendNode::cAnimationBlendNode(const cSkeleton* skeleton, int trajectoryBone)
    : m_skeleton(skeleton), m_trajectoryBone(trajectoryBone) {}

// The owner is told first, while the node still has its parent, children and mask. The mask must
// forget this node too, or its user list would keep a dangling pointer. Children get a null parent
// so that their later walks up the tree stop at them.
cAnimationBlendNode::~cAnimationBlendNode() {
  if (m_owner) m_owner->OnBlendNodeDestroyed(this);
  SetBlendMask(nullptr);
  if (m_parent) m_parent->RemoveChild(this);
  for (cAnimationBlendNode* child : m_children) child->m_parent = nullptr;
}

bool cAnimationBlendNode::DeleteByScript(cAnimationBlendNode* node) {
  if (!node) return false;
  // A null node fails silently above; only a refused deletion is logged.
  if (node->m_keptByModel) {
    const std::string line = std::string("DeleteSelf: the node '") + node->m_name.c_str() +
                             "' belongs to the model's own tree and is not deleted";
    KernelLog(kSource, __LINE__, line.c_str(), kLogError);
    return false;
  }
  delete node;
  return true;
}

namespace {

// Gives the slot in m_rangeFunctionNames. The match is exact, so a lower-case "x" yields -1, which
// both callers must test before indexing.
int AxisLetter(const CStr& axis) {
  if (axis == "X") return 0;
  if (axis == "Y") return 1;
  if (axis == "Z") return 2;
  return -1;
}

}  // namespace

void cAnimationBlendNode::SetRangeFunctionName(const CStr& axis, const CStr& name) {
  const int i = AxisLetter(axis);
  if (i >= 0) m_rangeFunctionNames[i] = name;
}

CStr cAnimationBlendNode::GetRangeFunctionName(const CStr& axis) const {
  const int i = AxisLetter(axis);
  return i >= 0 ? m_rangeFunctionNames[i] : CStr("");
}

void cAnimationBlendNode::PrintDebugInfo() const {
  // Large enough for every finite float at three decimals: sign, 39 digits, point and three
  // decimals make 44 characters.
  char number[64];
  const auto line = [](const std::string& text) { KernelLog(kSource, __LINE__, text.c_str(), kLogInfo); };
  line(std::string("node ") + m_name.c_str());
  for (const cAnimationBlendNode* child : m_children) {
    line(std::string("    child ") + child->m_name.c_str());
    for (const Neighbour& n : child->m_neighbours) {
      std::snprintf(number, sizeof(number), "%.3f", double(n.distance));
      line(std::string("        reach ") + n.node->m_name.c_str() + " length = " + number);
    }
    for (const Reach& r : child->m_reaches) {
      std::snprintf(number, sizeof(number), "%.3f", double(r.length));
      std::string text = std::string("            pathlength = ") + number + " path = ";
      for (const PathStep& step : r.path) text.append(step.node->m_name.c_str()).append(",");
      line(text);
    }
  }
}

void cAnimationBlendNode::DeleteTree(cAnimationBlendNode* node) {
  if (!node) return;
  // Each pass must shorten the list or the loop would not end: RemoveChild does so directly, and
  // DeleteTree through the child's destructor, which removes it from its parent. A kept child is
  // let go with its own subtree untouched.
  while (!node->m_children.empty()) {
    cAnimationBlendNode* child = node->m_children.front();
    // A model's own nodes go with the model: below another node they are only let go.
    if (child->m_keptByModel) {
      node->RemoveChild(child);
    } else {
      DeleteTree(child);
    }
  }
  // Only the node of the outermost call can be a kept one, since the loop never recurses into kept
  // children. It loses its children and its parent but stays alive.
  if (node->m_keptByModel) {
    if (node->m_parent) node->m_parent->RemoveChild(node);
    return;
  }
  delete node;
}

void cAnimationBlendNode::SetObjectId(int id) {
  m_objectId = id;
  for (cAnimationBlendNode* child : m_children) child->SetObjectId(id);
}

void cAnimationBlendNode::SetRotation(const Quaternion& rotation) {
  m_rotation = rotation;
  m_rotation.Normalize();
}

void cAnimationBlendNode::SetTrajectoryResults(const CVector& linearMove, const CVector& move, const Quaternion& turn,
                                               const CVector& rootPosition, const Quaternion& rootRotation) {
  m_linearMove = linearMove;
  m_move = move;
  m_turn = turn;
  m_rootPosition = rootPosition;
  m_rootRotation = rootRotation;
}

// A null child, this node itself or one of its ancestors is ignored without a message. Attaching a
// child that is already here moves it to the chosen end.
void cAnimationBlendNode::Attach(cAnimationBlendNode* child, bool front) {
  if (!child) return;
  // A node under itself would make every walk of the tree endless.
  for (const cAnimationBlendNode* n = this; n; n = n->m_parent) {
    if (n == child) return;
  }
  // Must come before the new parent is set, because RemoveChild resets m_parent to null. It also
  // drops the reach links to the old siblings.
  if (child->m_parent) child->m_parent->RemoveChild(child);
  child->m_parent = this;
  child->SetObjectId(m_objectId);
  m_children.insert(front ? m_children.begin() : m_children.end(), child);
  // A mask set while the node had no parent is entered in the masked list here. GetUnmaskedShareAt
  // subtracts the two list sizes, so each masked child must appear there exactly once.
  if (child->m_blendMask) m_maskedChildren.insert(front ? m_maskedChildren.begin() : m_maskedChildren.end(), child);
}

void cAnimationBlendNode::AppendChild(cAnimationBlendNode* child) { Attach(child, false); }

void cAnimationBlendNode::InsertChild(cAnimationBlendNode* child) { Attach(child, true); }

// Only unlinks; the child is not destroyed and keeps its mask and object id.
bool cAnimationBlendNode::RemoveChild(cAnimationBlendNode* child) {
  auto it = std::find(m_children.begin(), m_children.end(), child);
  if (it == m_children.end()) return false;
  m_children.erase(it);
  m_maskedChildren.erase(std::remove(m_maskedChildren.begin(), m_maskedChildren.end(), child), m_maskedChildren.end());
  child->m_parent = nullptr;
  // Reach lists join siblings only: a child that leaves takes its links along, so that none
  // points at a node that may be destroyed on its own later.
  child->m_neighbours.clear();
  child->m_reaches.clear();
  for (cAnimationBlendNode* sibling : m_children) {
    auto& nb = sibling->m_neighbours;
    nb.erase(std::remove_if(nb.begin(), nb.end(), [&](const Neighbour& e) { return e.node == child; }), nb.end());
    auto& reaches = sibling->m_reaches;
    // One step through the leaving child is enough to drop the whole path, even if it ends at
    // another sibling.
    reaches.erase(std::remove_if(reaches.begin(), reaches.end(),
                                 [&](const Reach& r) {
                                   return std::any_of(r.path.begin(), r.path.end(),
                                                      [&](const PathStep& p) { return p.node == child; });
                                 }),
                  reaches.end());
  }
  return true;
}

cAnimationBlendNode* cAnimationBlendNode::GetFirstChild() {
  m_childIterator = 0;
  return GetChild(0);
}

// The iterator is a plain index, one per node, and stops at the child count, so further calls keep
// returning null. Removals do not adjust it: with children A, B, C and the iterator on A, removing
// A makes the next call return C.
cAnimationBlendNode* cAnimationBlendNode::GetNextChild() {
  if (m_childIterator < m_children.size()) ++m_childIterator;
  return GetChild(static_cast<int>(m_childIterator));
}

void cAnimationBlendNode::SetBlendMask(cAnimationBlendMask* mask) {
  // Other nodes may still use the mask being dropped; SplitRanges rebuilds its ranges when it
  // finds them invalid.
  if (!mask && m_blendMask) m_blendMask->InvalidateRanges();
  if (m_blendMask) {
    auto& users = m_blendMask->m_users;
    users.erase(std::remove(users.begin(), users.end(), this), users.end());
  }
  m_blendMask = mask;
  if (mask) mask->m_users.push_back(this);
  if (mask) mask->RebuildRanges();
  // A node without parent has no masked list to enter; Attach does it later.
  if (!m_parent) return;
  auto& masked = m_parent->m_maskedChildren;
  const auto it = std::find(masked.begin(), masked.end(), this);
  // Replacing one mask by another finds the node already listed. A second entry would count its
  // weight twice in the shares.
  if (mask && it == masked.end()) masked.push_back(this);
  if (!mask && it != masked.end()) masked.erase(it);
}

cAnimationBlendNode* cAnimationBlendNode::SearchByName(const CStr& name) {
  if (m_temporary) return nullptr;
  if (m_name == name) return this;
  if (m_blendKind == kSwitch) return m_children.empty() ? nullptr : m_children.front()->SearchByName(name);
  // Direct children are compared before any subtree is entered, so a child named "run" wins over a
  // deeper "run" below an earlier sibling.
  for (cAnimationBlendNode* child : m_children) {
    if (!child->m_temporary && child->m_name == name) return child;
  }
  for (cAnimationBlendNode* child : m_children) {
    if (cAnimationBlendNode* found = child->SearchByName(name)) return found;
  }
  return nullptr;
}

// Copies playback state, weights, mask and placement, but not events, decisions, behaviour flag,
// axes, reach lists, knots or owner, so the copy neither fires events of its own nor claims any.
// It is not marked as kept by the model either, which lets DeleteTree destroy it.
cAnimationBlendNode* cAnimationBlendNode::CloneInto(const cAnimationBlendNode* s) const {
  cAnimationBlendNode* c = new cAnimationBlendNode(s->m_skeleton, s->m_trajectoryBone);
  c->m_blendElapsed = s->m_blendElapsed;
  c->m_currentFrame = s->m_currentFrame;
  c->m_nextFrame = s->m_nextFrame;
  c->m_animation = s->m_animation;
  c->m_looped = s->m_looped;
  c->m_frameFraction = s->m_frameFraction;
  c->m_playCount = s->m_playCount;
  c->m_runningTime = s->m_runningTime;
  c->m_speed = s->m_speed;
  // Enters the copy as a user directly, without the range rebuild SetBlendMask would do. The
  // parent's masked list is filled when AppendChild attaches the copy.
  if (s->m_blendMask) {
    c->m_blendMask = s->m_blendMask;
    c->m_blendMask->m_users.push_back(c);
  }
  c->m_blendTime = s->m_blendTime;
  c->m_transformationFlags = s->m_transformationFlags;
  c->m_maskWeight = s->m_maskWeight;
  c->m_restartPending = s->m_restartPending;
  c->m_objectId = s->m_objectId;
  c->m_origin = s->m_origin;
  c->m_combinedOrigin = s->m_combinedOrigin;
  c->m_wasPaused = s->m_wasPaused;
  c->m_radius = s->m_radius;
  c->m_rotation = s->m_rotation;
  c->m_combinedRotation = s->m_combinedRotation;
  c->m_linearMove = s->m_linearMove;
  c->m_move = s->m_move;
  c->m_turn = s->m_turn;
  c->m_rootPosition = s->m_rootPosition;
  c->m_rootRotation = s->m_rootRotation;
  c->m_transSpeed = s->m_transSpeed;
  c->m_blendKind = s->m_blendKind;
  c->m_weight = s->m_weight;
  c->m_name = s->m_name;
  c->m_temporary = true;
  c->m_paused = true;
  c->m_synced = true;
  // Appending keeps the child order, which matters for a switch: its front child is the active
  // one.
  for (const cAnimationBlendNode* child : s->m_children) c->AppendChild(CloneInto(child));
  return c;
}

// The copy comes back unattached, and the caller has to place or delete it. Only its top node is
// renamed: for "walk" with a sibling "walk1" it becomes "walk2", while the nodes below keep their
// names.
cAnimationBlendNode* cAnimationBlendNode::Clone() const {
  if (!m_parent) return nullptr;
  cAnimationBlendNode* copy = CloneInto(this);
  for (int n = 1;; ++n) {
    const CStr name(std::string(m_name.c_str()).append(std::to_string(n)).c_str());
    const auto& siblings = m_parent->m_children;
    if (std::none_of(siblings.begin(), siblings.end(), [&](const cAnimationBlendNode* s) { return s->m_name == name; })) {
      copy->m_name = name;
      break;
    }
  }
  return copy;
}

// An axis switch keeps the flag to itself and an axis blend always passes it on. Plain nodes and
// switches pass it on only when they have no animation, a switch only to its active child.
void cAnimationBlendNode::SetIsLoopedNodeAndChildren(bool looped) {
  m_looped = looped;
  if (m_blendKind == kAxisSwitch) return;
  if (m_blendKind == kAxisBlend || (m_blendKind == kPlain && m_animation == -1)) {
    for (cAnimationBlendNode* child : m_children) child->SetIsLoopedNodeAndChildren(looped);
  } else if (m_blendKind == kSwitch && m_animation == -1 && !m_children.empty()) {
    m_children.front()->SetIsLoopedNodeAndChildren(looped);
  }
}

// An inner node's speed is not multiplied into its children, because UpdateNode hands them the
// unscaled dt; the value is therefore stored in each of them.
void cAnimationBlendNode::SetAnimationSpeed(float speed) {
  m_speed = speed;
  if (m_animation == -1) {
    for (cAnimationBlendNode* child : m_children) child->SetAnimationSpeed(speed);
  }
}

void cAnimationBlendNode::SetAnimationRunningTime(float seconds) {
  m_runningTime = seconds;
  for (Event& e : m_events) {
    if (e.time >= seconds) e.fired = false;
  }
  m_finishedSent = false;
  if (m_animation != -1) return;
  if (m_blendKind == kSwitch || m_blendKind == kAxisSwitch) {
    if (!m_children.empty()) m_children.front()->SetAnimationRunningTime(seconds);
    return;
  }
  for (cAnimationBlendNode* child : m_children) child->SetAnimationRunningTime(seconds);
}

// An inner node reports its furthest child, so it counts as running while any child does: children
// at -1 and 0.4 give 0.4. The value -1 means that nothing plays.
float cAnimationBlendNode::GetAnimationRunningTime() const {
  if (!m_skeleton) return 0.0f;
  if (m_animation != -1) return m_runningTime;
  if (m_blendKind == kSwitch || m_blendKind == kAxisSwitch)
    return m_children.empty() ? -1.0f : m_children.front()->GetAnimationRunningTime();
  float largest = -1.0f;
  for (const cAnimationBlendNode* child : m_children) largest = std::max(largest, child->GetAnimationRunningTime());
  return largest;
}

// An animation of 3 seconds at speed 2 answers 1.5. Masked children are left out of the maximum,
// so one of 4 seconds beside it does not lengthen the parent; a switch asks its active child
// whether masked or not.
float cAnimationBlendNode::GetAnimationLength() const {
  if (m_skeleton && m_animation != -1) return m_skeleton->GetAnimationLength(m_animation) / m_speed;
  if (m_blendKind == kSwitch || m_blendKind == kAxisSwitch)
    return m_children.empty() ? 0.0f : m_children.front()->GetAnimationLength();
  float largest = 0.0f;
  for (const cAnimationBlendNode* child : m_children) {
    if (!child->m_blendMask) largest = std::max(largest, child->GetAnimationLength());
  }
  return largest;
}

CStr cAnimationBlendNode::GetAnimationName() const {
  if (!m_skeleton || m_animation == -1) return CStr("no animation");
  CStr name;
  m_skeleton->GetAnimationName(name, m_animation);
  return name;
}

void cAnimationBlendNode::SetAnimationByName(const CStr& name) {
  if (!m_skeleton) return;
  // The old animation is replaced even when the name is unknown, leaving -1. The running time is
  // not touched.
  m_animation = m_skeleton->FindAnimation(name);
  if (m_animation != -1) return;
  const std::string line = std::string("warning: animation <") + name.c_str() + "> is absent";
  KernelLog(kSource, __LINE__, line.c_str(), kLogInfo);
}

void cAnimationBlendNode::AddEvent(const CStr& name, float time, const Table& params) {
  m_events.push_back({name, time, params, false});
}

// Never returns null: when nobody claims the event the walk ends at the root. A decision is tested
// before the script is asked, and init decisions do not count. Without a running script server
// only decisions can claim.
cAnimationBlendNode* cAnimationBlendNode::FindEventHandler(const CStr& name) {
  ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  cAnimationBlendNode* node = this;
  for (;;) {
    for (const Decision& d : node->m_decisions) {
      if (d.input == name) return node;
    }
    if (node->m_hasBehaviour && server && server->IsInitialised()) {
      FuncArgs args;
      args.AddArg(FuncArg(node->m_name));
      args.AddArg(FuncArg(name));
      args.AddArg(FuncArg(node->m_objectId));
      // A failed call or an empty answer counts as no claim, and the search goes on with the
      // parent. Only the last result is looked at.
      if (server->CallMethod(ContainerName(), CStr("HasBehaviorEventHandler"), args) == 0 && args.GetResultCount() > 0 &&
          ResultTrue(args.GetResult(unsigned(args.GetResultCount() - 1))))
        return node;
    }
    if (!node->m_parent) return node;
    node = node->m_parent;
  }
}

// The parameters carry the name of the node that handles the event, not of the one whose timeline
// fired it. Without an initialised script server the event is dropped silently; a failing script
// is only logged.
void cAnimationBlendNode::SendEvent(const CStr& name, Table params) {
  params.SetByName(CStr("BlendNodeName"), FuncArg(m_name));
  ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  if (!server || !server->IsInitialised()) return;
  FuncArgs args;
  args.AddArg(FuncArg(m_objectId));
  args.AddArg(FuncArg(name));
  args.AddArg(FuncArg(m_objectId));
  args.AddArg(FuncArg(params));
  const int code = server->CallMethod(ContainerName(), CStr("ProcessEvent"), args);
  if (code != 0) LogScriptFailure(kSource, __LINE__, server->FormatError(code), kLogError);
}

void cAnimationBlendNode::Update(float dt) { UpdateNode(dt, m_paused); }

void cAnimationBlendNode::RunKind(float dt) {
  switch (m_blendKind) {
    case kAxisBlend:
      UpdateAxisBlend(dt);
      break;
    case kSwitch:
      UpdateSwitch(dt);
      break;
    case kAxisSwitch:
      UpdateAxisSwitch(dt);
      break;
    default:
      // Runs before UpdateNode clears the flag, so a plain node starts at 0 on its first update
      // and after a pause. Through SetAnimationRunningTime the reset also reaches the children if
      // the node has no animation.
      if (m_restartPending) SetAnimationRunningTime(0.0f);
  }
}

// A paused ancestor pauses everything below it, whatever the nodes' own flags say. Paused nodes
// are still visited, so that m_wasPaused is right when they resume.
void cAnimationBlendNode::UpdateNode(float dt, bool parentPaused) {
  const bool paused = parentPaused || m_paused;
  if (!paused) {
    // Resuming normally restarts the node; m_synced suppresses that once, for a node whose time
    // has to be kept.
    if (m_wasPaused && !m_synced) m_restartPending = true;
    if (m_restartPending) {
      for (Event& e : m_events) e.fired = false;
      m_finishedSent = false;
    }
    RunKind(dt);
  }
  // The restart and sync flags last for a single update, paused or not, and must be cleared only
  // after RunKind has read them.
  m_wasPaused = paused;
  m_restartPending = false;
  m_synced = false;
  if (m_skeleton) {
    // Root motion gets only the time actually played, which is shorter than the step when a single
    // pass ends within it.
    const float used = AdvanceTime(m_speed * dt, paused);
    UpdateTrajectory(used, paused);
    // By index: an event's script may rearrange the children meanwhile.
    for (size_t i = 0; i < m_children.size(); ++i) m_children[i]->UpdateNode(dt, paused);
  }
  // Comes after the children because an inner node's running time is taken from theirs.
  if (!paused) DeliverOwnEvents();
}

void cAnimationBlendNode::DeliverOwnEvents() {
  for (size_t i = 0; i < m_events.size(); ++i) {
    // The time must be passed, not just reached: an event at 0.5 waits while the running time is
    // exactly 0.5. A stopped node reads -1, so events at 0 or later do not fire here.
    if (m_events[i].fired || !(m_events[i].time < GetAnimationRunningTime())) continue;
    // Marked before sending, so that a script that re-enters the update does not get it twice.
    // Name and parameters are copied because the script may add events and move the vector's
    // storage.
    m_events[i].fired = true;
    const CStr name = m_events[i].name;
    const Table params = m_events[i].params;
    FindEventHandler(name)->SendEvent(name, params);
  }
}

float cAnimationBlendNode::AdvanceTime(float dt, bool paused) {
  if (m_animation == -1 || !m_skeleton) return dt;
  // A stopped looped animation starts again from 0; a stopped single one stays at -1.
  if (m_runningTime < 0.0f && m_looped) m_runningTime = 0.0f;
  if (m_runningTime >= 0.0f && !paused) m_runningTime += dt;
  const float length = m_skeleton->GetAnimationLength(m_animation);
  if (m_runningTime > length) {
    if (m_looped) {
      // A still pose (one frame, length 0) has no passes to count: its time stays at 0.
      if (length > 0.0f) {
        // With length 2 and a running time of 5, two passes are counted and the time becomes 1, so
        // a long step does not lose any.
        const float n = std::trunc(m_runningTime / length);
        m_playCount += static_cast<int>(n);
        m_runningTime -= n * length;
      } else {
        m_runningTime = 0.0f;
      }
    } else {
      ++m_playCount;
      // Takes the overshoot off the returned time: length 2, time 1.9 and dt 0.3 give 2.2, so only
      // 0.1 was played. It must precede the reset to -1.
      dt -= m_runningTime - length;
      m_runningTime = -1.0f;
    }
    // The end of a pass flushes unfired events of this node and all its ancestors before
    // EVN_FINISHED, so that none is lost when the step jumps over it. A looped still pose is
    // exempt, or it would report an end every frame.
    if (!m_looped || length > 0.0f) {
      for (cAnimationBlendNode* node = this; node; node = node->m_parent) {
        for (size_t i = 0; i < node->m_events.size(); ++i) {
          if (node->m_events[i].fired) continue;
          node->m_events[i].fired = true;
          const CStr name = node->m_events[i].name;
          const Table params = node->m_events[i].params;
          node->FindEventHandler(name)->SendEvent(name, params);
        }
      }
      const CStr finished("EVN_FINISHED");
      cAnimationBlendNode* handler = FindEventHandler(finished);
      // The flag sits on the handler, not on the leaf: two leaves ending under the same handler
      // send one EVN_FINISHED until the handler is restarted.
      if (!handler->m_finishedSent) {
        handler->m_finishedSent = true;
        handler->SendEvent(finished, Table());
      }
    }
  }
  m_skeleton->GetFramesAtTime(m_animation, m_runningTime, false, m_currentFrame, m_nextFrame, m_frameFraction);
  return dt;
}

void cAnimationBlendNode::CollectActiveNodes(BlendEvalList& list) {
  list.Clear();
  if (!m_skeleton) return;
  // The count is the offset of the last bone, because ranges include both ends: 30 bones give
  // first 0 and count 29.
  list.AddRange(0, m_skeleton->GetBoneCount() - 1);
  // All splits must exist before weights are computed, since Contribute fills one range at a time
  // and later insertions would start empty.
  SplitRanges(list);
  for (int i = 0; i < list.GetRangeCount(); ++i) Contribute(m_weight, *list.GetRange(i));
}

void cAnimationBlendNode::SplitRanges(BlendEvalList& list) {
  if (m_blendMask && !m_children.empty()) {
    if (!m_blendMask->AreRangesValid()) m_blendMask->RebuildRanges();
    int at = 0;
    // The position is not reset between mask ranges, which relies on them coming in ascending
    // order. With one range at 0 and mask ranges at 0, 5 and 12, the first is skipped as present
    // and the others land at positions 1 and 2.
    for (const cAnimationBlendMask::Range& r : m_blendMask->GetRanges()) {
      while (at < list.GetRangeCount() && list.GetRange(at)->first < r.first) ++at;
      if (at < list.GetRangeCount() && list.GetRange(at)->first == r.first) continue;
      list.InsertRange(at, r.first, r.count);
    }
  }
  for (cAnimationBlendNode* child : m_children) child->SplitRanges(list);
}

float cAnimationBlendNode::GetMaskWeightAt(int bone) const {
  if (!m_skeleton || !m_blendMask || bone < 0 || bone >= m_skeleton->GetBoneCount()) return 0.0f;
  return m_maskWeight * m_blendMask->GetBoneWeight(bone);
}

float cAnimationBlendNode::GetUnmaskedShareAt(int bone) const {
  if (m_blendMask || !m_parent || !m_skeleton) return 0.0f;
  const auto& masked = m_parent->m_maskedChildren;
  const size_t unmasked = m_parent->m_children.size() - masked.size();
  if (masked.empty() || unmasked == 0) return 0.0f;
  float sum = 0.0f;
  for (const cAnimationBlendNode* sibling : masked) sum += sibling->GetMaskWeightAt(bone);
  return (1.0f - std::min(1.0f, sum)) / float(unmasked);
}

void cAnimationBlendNode::Contribute(float weight, BlendBoneRange& range) {
  if (!m_parent) {
    m_combinedOrigin = m_origin;
    m_combinedRotation = m_rotation;
  } else {
    CVector turned;
    m_parent->m_rotation.RotateVector(turned, m_origin);
    m_combinedOrigin = m_parent->m_origin + turned;
    m_combinedRotation = QuaternionProduct(m_parent->m_combinedRotation, m_rotation);
    const uint32_t p = m_parent->m_transformationFlags;
    // Bits 4 and 16 are derived anew from the parent: its 2 or 4 gives 4, its 8 or 16 gives 16. A
    // child with flags 1 under a parent with 2 becomes 5, and its own children inherit the 4 in
    // turn. Other bits stay as set.
    m_transformationFlags = (m_transformationFlags & ~20u) | ((p & 6u) ? 4u : 0u) | ((p & 24u) ? 16u : 0u);
  }
  // Leaves use only their weight and what came down; mask factors are applied at inner nodes,
  // matching SplitRanges, which ignores the masks of leaves.
  if (m_children.empty()) {
    if (m_animation == -1) return;
    const float w = m_weight * weight;
    if (w > 0.0001f) range.contributions.push_back({this, w});
    return;
  }
  // The factor is read at the range's first bone and stands for the whole range, which is why the
  // list is split where mask ranges begin.
  float factor = 1.0f;
  if (m_skeleton && range.first != -1 && (m_blendMask || (m_parent && !m_parent->m_maskedChildren.empty())))
    factor = m_blendMask ? GetMaskWeightAt(range.first) : GetUnmaskedShareAt(range.first);
  const float cw = m_weight * (factor * weight);
  // Node weight 0.8, factor 0.2 and incoming 0.5 pass on 0.08. Written as a negation, the test
  // also stops a NaN weight; a pruned branch keeps its previous combined placement.
  if (!(cw > 0.0001f)) return;
  for (cAnimationBlendNode* child : m_children) child->Contribute(cw, range);
}

}  // namespace tln
