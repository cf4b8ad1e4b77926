// Events offered into a tree, decision tables that turn them into switches, the selections that
// make a named node the active child (with or without a fade), the carrying over of running
// state between same-named nodes, and the behaviour lists the game scripts are told about.
#include <algorithm>
#include <deque>
#include <string>

#include "core/Kernel.h"
#include "engine/core/Log.h"
#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/script/ErrorRepeats.h"
#include "engine/script/ScriptServer.h"

namespace tln {

namespace {

constexpr const char* kSource = "scene/servers/Model/AnimationBlendSelect";

// A name already in the list keeps its place, even when the front is asked for, so the first
// insertion decides the order.
void AddOnce(std::vector<CStr>& list, const CStr& name, bool front) {
  if (std::find(list.begin(), list.end(), name) != list.end()) return;
  list.insert(front ? list.begin() : list.end(), name);
}

// Keys count from 1, not 0: {Walk, Run} becomes 1 = Walk, 2 = Run.
Table NameTable(const std::vector<CStr>& names) {
  Table t;
  for (size_t i = 0; i < names.size(); ++i) t.SetByIndex(float(i + 1), FuncArg(names[i]));
  return t;
}

}  // namespace

// Repeated inputs are kept, but GetDecisionByInputName and DispatchEvent stop at the first match,
// so a later pair for the same input has no effect there.
void cAnimationBlendNode::AddDecision(const CStr& input, const CStr& node) {
  if (!input.IsEmpty() && !node.IsEmpty()) m_decisions.push_back({input, node});
}

// These choose among the nodes below this one, while plain decisions choose through the parent.
// DispatchEvent takes the first match; SelectTop applies each INI_DCS_DEFAULT pair in turn, so the
// last one that finds its node stands.
void cAnimationBlendNode::AddInitDecision(const CStr& input, const CStr& node) {
  if (!input.IsEmpty() && !node.IsEmpty()) m_initDecisions.push_back({input, node});
}

CStr cAnimationBlendNode::GetDecisionByInputName(const CStr& input) const {
  for (const Decision& d : m_decisions) {
    if (d.input == input) return d.node;
  }
  return CStr("");
}

// Follows first children, which under a switch means the active one, down to a node in keeper
// mode. With none on that path the node itself serves, so the result is never null.
cAnimationBlendNode* cAnimationBlendNode::GetRotationKeeper() {
  for (cAnimationBlendNode* n = this; n; n = n->m_children.empty() ? nullptr : n->m_children.front()) {
    if (n->m_rotationKeeperMode) return n;
  }
  return this;
}

// Names below a node come before its own. A switch contributes only its active child, so its other
// children are left out even while they still carry weight.
void cAnimationBlendNode::CollectBehaviors(std::vector<CStr>& list) const {
  if (m_blendKind == kSwitch) {
    if (!m_children.empty()) m_children.front()->CollectBehaviors(list);
  } else {
    for (const cAnimationBlendNode* child : m_children) child->CollectBehaviors(list);
  }
  if (m_hasBehaviour) AddOnce(list, m_name, false);
}

// Differs from CollectBehaviors at switches: the topmost one with a behaviour stands for its whole
// branch and goes to the front. Switches without one are stepped through to their active child.
void cAnimationBlendNode::CollectStartedBehaviors(std::vector<CStr>& list) const {
  const cAnimationBlendNode* n = this;
  while (n->m_blendKind == kSwitch) {
    if (n->m_hasBehaviour) {
      AddOnce(list, n->m_name, true);
      return;
    }
    if (n->m_children.empty()) return;
    n = n->m_children.front();
  }
  for (const cAnimationBlendNode* child : n->m_children) child->CollectStartedBehaviors(list);
  if (n->m_hasBehaviour) AddOnce(list, n->m_name, false);
}

void cAnimationBlendNode::GetActiveBehaviorList(std::vector<CStr>& list) const { CollectBehaviors(list); }

// A match ends the descent, so tagged nodes below a tagged one are not reported. Inactive children
// of switches are searched too.
void cAnimationBlendNode::SearchByTag(const CStr& tag, std::vector<cAnimationBlendNode*>& out) {
  if (m_actionTag == tag) {
    out.push_back(this);
    return;
  }
  for (size_t i = 0; i < m_children.size(); ++i) m_children[i]->SearchByTag(tag, out);
}

// Offers the event to the children first and to this node only if none of them claims it. A
// BlendNodeName in params limits handling to nodes of that name: others just pass the event down,
// and the named node skips its children. True means that a script claimed the event.
bool cAnimationBlendNode::DispatchEvent(const CStr& event, float number, Table params) {
  const FuncArg named = params.GetByName(CStr("BlendNodeName"));
  const bool targeted = named.GetType() == kArgString;
  const CStr target = targeted && named.GetString() ? CStr(named.GetString()) : CStr("");
  if (!targeted || target != m_name) {
    bool handled = false;
    if (m_blendKind == kSwitch) {
      if (!m_children.empty()) handled = m_children.front()->DispatchEvent(event, number, params);
    } else {
      // By index: a handler's script may rearrange the children meanwhile.
      for (size_t i = 0; i < m_children.size(); ++i) handled = m_children[i]->DispatchEvent(event, number, params) || handled;
    }
    if (handled) return true;
  }
  if (targeted && target != m_name) return false;
  ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  if (m_hasBehaviour && server && server->IsInitialised()) {
    FuncArgs args;
    args.AddArg(FuncArg(m_name));
    args.AddArg(FuncArg(event));
    args.AddArg(FuncArg(m_objectId));
    args.AddArg(FuncArg(double(number)));
    args.AddArg(FuncArg(params));
    const int code = server->CallMethod(CStr("g_ObjContainer"), CStr("BehaviorCallbackForAnimNode"), args);
    if (code != 0) {
      LogScriptFailure(kSource, __LINE__, server->FormatError(code), kLogError);
    } else if (args.GetResultCount() > 0 && ResultTrue(args.GetResult(0))) {
      return true;
    }
  }
  // Reached only when no script claimed the event. A decision that fires still returns false, so
  // the nodes above get their turn as well.
  for (const Decision& d : m_initDecisions) {
    if (d.input == event) {
      const CStr to = d.node;
      SelectTopWithoutBlend(to);
      return false;
    }
  }
  for (const Decision& d : m_decisions) {
    if (d.input == event) {
      // The name is copied because the selection calls a script, and d refers into a list that
      // could change under it.
      const CStr to = d.node;
      if (m_parent) m_parent->SelectTopByName(to);
      return false;
    }
  }
  return false;
}

// Finds the highest nodes of the new branch that have a namesake in the old one. SyncFrom handles
// everything below such a node, so the descent stops there.
void cAnimationBlendNode::SyncBranch(cAnimationBlendNode* to, cAnimationBlendNode* from) {
  if (cAnimationBlendNode* found = from->SearchByName(to->m_name)) {
    to->SyncFrom(*found);
    return;
  }
  for (size_t i = 0; i < to->m_children.size(); ++i) SyncBranch(to->m_children[i], from);
}

void cAnimationBlendNode::SyncFrom(const cAnimationBlendNode& src) {
  // The active child is matched before the recursion below, because a child's m_synced test looks
  // at which sibling stands first.
  if (m_blendKind == kSwitch && !src.m_children.empty()) {
    const CStr& active = src.m_children.front()->m_name;
    for (size_t i = 1; i < m_children.size(); ++i) {
      if (m_children[i]->m_name != active) continue;
      m_children[i]->m_paused = false;
      m_children.front()->m_paused = true;
      std::swap(m_children.front(), m_children[i]);
      break;
    }
  }
  m_maskWeight = src.m_maskWeight;
  m_weight = src.m_weight;
  m_blendElapsed = src.m_blendElapsed;
  m_events = src.m_events;
  m_finishedSent = src.m_finishedSent;
  if (m_driverMode) {
    for (Axis& a : m_axes) a.follow = src.GetFollowKeeperPos(a.name);
  }
  if (m_animation != -1) m_runningTime = src.GetAnimationRunningTime();
  // Under a switch only the active child is marked as synced; under other parents, or with no
  // parent, the node is marked regardless.
  if (!m_parent || m_parent->m_blendKind != kSwitch ||
      (!m_parent->m_children.empty() && m_parent->m_children.front()->m_name == m_name))
    m_synced = true;
  for (cAnimationBlendNode* child : m_children) {
    for (const cAnimationBlendNode* other : src.m_children) {
      if (child->m_name == other->m_name) child->SyncFrom(*other);
    }
  }
}

// Looks for the name among the direct children, then deeper, and makes the match the first child
// of its parent. Returns null when nothing was found. Temporary children never match.
cAnimationBlendNode* cAnimationBlendNode::SelectTop(const CStr& name, bool blend) {
  cAnimationBlendNode* c = nullptr;
  for (cAnimationBlendNode* child : m_children) {
    if (!child->m_temporary && child->m_name == name) {
      c = child;
      break;
    }
  }
  if (!c) {
    // A switch is searched only through its active child, so a node in an inactive branch is
    // reached only after that branch has been selected.
    if (m_blendKind == kSwitch) return m_children.empty() ? nullptr : m_children.front()->SelectTop(name, blend);
    for (size_t i = 0; i < m_children.size(); ++i) {
      if (cAnimationBlendNode* found = m_children[i]->SelectTop(name, blend)) return found;
    }
    return nullptr;
  }
  cAnimationBlendNode* old = m_children.front();
  if (blend) {
    // A child that still carries weight is cloned before its own fade restarts from zero.
    if (c->m_weight > 0.0f) {
      if (cAnimationBlendNode* copy = c->Clone()) AppendChild(copy);
    }
    c->m_blendElapsed = 0.0f;
    c->m_restartPending = true;
  } else {
    c->m_weight = 1.0f;
    if (c == old) c->m_restartPending = true;
  }
  c->m_paused = false;
  if (c != old) {
    // SyncBranch may change which children are active below c, so it has to run before the
    // rotation keeper is looked up along that path.
    SyncBranch(c, old);
    Quaternion kept = old->GetRotationKeeper()->m_rotation;
    kept.Normalize();
    c->GetRotationKeeper()->m_rotation = kept;
    old->m_paused = true;
    // The position is searched for again, since AppendChild may have moved the elements.
    std::swap(*std::find(m_children.begin(), m_children.end(), c), m_children.front());
  }
  // Without a fade no old branch is passed, so the script is told of nothing finished or relinked.
  NotifyBehaviorChange(blend ? old : nullptr, c);
  // Marks the fade as complete. It comes after SyncBranch, which may have copied another node's
  // elapsed time here.
  if (!blend) c->m_blendElapsed = c->m_blendTime;
  if (c->m_blendKind == kSwitch) {
    // Copied: a selection below may add decisions' targets' copies, never decisions.
    const std::vector<Decision> init = c->m_initDecisions;
    // Each default is itself a selection, so a chosen child that is a switch applies its own
    // defaults in turn.
    for (const Decision& d : init) {
      if (d.input == "INI_DCS_DEFAULT") c->SelectTopWithoutBlend(d.node);
    }
  }
  return c;
}

cAnimationBlendNode* cAnimationBlendNode::SelectTopByName(const CStr& name) { return SelectTop(name, true); }

cAnimationBlendNode* cAnimationBlendNode::SelectTopWithoutBlend(const CStr& name) { return SelectTop(name, false); }

// Searches level by level, so the match nearest to this node wins, by node name or by animation
// name.
void cAnimationBlendNode::SelectBranchByName(const CStr& name) {
  cAnimationBlendNode* found = nullptr;
  std::deque<cAnimationBlendNode*> queue{this};
  while (!queue.empty() && !found) {
    cAnimationBlendNode* n = queue.front();
    queue.pop_front();
    if (n->m_name == name || n->GetAnimationName() == name) {
      found = n;
      break;
    }
    queue.insert(queue.end(), n->m_children.begin(), n->m_children.end());
  }
  if (!found) return;
  std::vector<CStr> path;
  for (cAnimationBlendNode* n = found; n != this && n->m_parent; n = n->m_parent) {
    // Only children of switches need selecting; under other parents the path holds nothing to
    // choose.
    if (n->m_parent->m_blendKind == kSwitch) path.insert(path.begin(), n->m_name);
  }
  cAnimationBlendNode* at = this;
  size_t i = 0;
  for (; i < path.size(); ++i) {
    cAnimationBlendNode* first = at->m_children.empty() ? nullptr : at->m_children.front();
    if (!first || first->m_name != path[i]) break;
    at = first;
  }
  if (i == path.size()) return;
  // Only the highest switch that differs fades. With path {A, B, C} and A already active, B is
  // faded in and C is then set at once. The order must be top down, since SelectTop reaches C only
  // once B is active.
  SelectTopByName(path[i]);
  for (++i; i < path.size(); ++i) SelectTopWithoutBlend(path[i]);
}

void cAnimationBlendNode::NotifyBehaviorChange(const cAnimationBlendNode* old, const cAnimationBlendNode* now) {
  std::vector<CStr> finished, started, relinked;
  if (old) old->CollectBehaviors(finished);
  if (now) now->CollectBehaviors(started);
  if (finished.empty() && started.empty()) return;
  // Names on both sides move to Relinked: finished {Walk, Aim} and started {Run, Aim} leave Walk
  // finished and Aim relinked. The loop runs over a copy because it erases from started.
  for (const CStr& name : std::vector<CStr>(started)) {
    if (std::find(finished.begin(), finished.end(), name) == finished.end()) continue;
    relinked.push_back(name);
    finished.erase(std::find(finished.begin(), finished.end(), name));
    started.erase(std::find(started.begin(), started.end(), name));
  }
  // Started is built afresh by the other collecting rule, so a name can stand in both Relinked and
  // Started.
  if (now) {
    started.clear();
    now->CollectStartedBehaviors(started);
  }
  ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  if (!server || !server->IsInitialised()) return;
  Table lists;
  lists.SetByName(CStr("Finished"), FuncArg(NameTable(finished)));
  lists.SetByName(CStr("Started"), FuncArg(NameTable(started)));
  lists.SetByName(CStr("Relinked"), FuncArg(NameTable(relinked)));
  FuncArgs args;
  args.AddArg(FuncArg(m_objectId));
  args.AddArg(FuncArg(CStr("EVN_UPDATE_BEHAVIORS")));
  args.AddArg(FuncArg(m_objectId));
  args.AddArg(FuncArg(lists));
  const int code = server->CallMethod(CStr("g_ObjContainer"), CStr("ProcessEvent"), args);
  if (code != 0) LogScriptFailure(kSource, __LINE__, server->FormatError(code), kLogError);
}

}  // namespace tln
