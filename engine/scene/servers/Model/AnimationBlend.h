#pragma once
// A node of an instance's animation blend tree and the list of bone ranges with weighted nodes
// that a pose is evaluated from. A leaf plays one animation of the skeleton; an inner node mixes
// or switches its children. Once a frame the model code updates the root (times advance, events
// reach the scripts' "g_ObjContainer"), collects the contributing nodes and has the skeleton
// blend the pose. Main thread only.
#include <cstdint>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/scene/servers/Model/AnimationTrajectory.h"
#include "engine/script/FuncArg.h"
#include "engine/script/Scriptable.h"

namespace tln {

class cSkeleton;
class cAnimationBlendNode;
class cAnimationBlendMask;

struct BlendContribution {
  const cAnimationBlendNode* node = nullptr;
  float weight = 0.0f;
};

// Bones first .. first + count, both included, with the nodes that pose them.
struct BlendBoneRange {
  int first = 0;
  int count = 0;
  std::vector<BlendContribution> contributions;
};

// The ranges in ascending order of first bone; the first covers the whole skeleton. Clearing
// keeps the ranges' storage, so that a list rebuilt every frame allocates nothing.
class BlendEvalList {
 public:
  explicit BlendEvalList(const cSkeleton* skeleton) : m_skeleton(skeleton) {}
  const cSkeleton* GetSkeleton() const { return m_skeleton; }
  void Clear() { m_used = 0; }
  bool IsEmpty() const { return m_used == 0; }
  int GetRangeCount() const { return static_cast<int>(m_used); }
  const BlendBoneRange* GetRange(int i) const {
    return i >= 0 && size_t(i) < m_used ? &m_ranges[size_t(i)] : nullptr;
  }
  BlendBoneRange* GetRange(int i) { return i >= 0 && size_t(i) < m_used ? &m_ranges[size_t(i)] : nullptr; }
  // A new empty range at position at (the end when at is past it).
  BlendBoneRange& InsertRange(int at, int first, int count);
  BlendBoneRange& AddRange(int first, int count) { return InsertRange(GetRangeCount(), first, count); }

 private:
  const cSkeleton* m_skeleton;
  std::vector<BlendBoneRange> m_ranges;
  size_t m_used = 0;
};

// Told when one of the nodes it keeps is destroyed, whoever destroys it.
class cBlendNodeOwner {
 public:
  virtual void OnBlendNodeDestroyed(cAnimationBlendNode* node) = 0;

 protected:
  ~cBlendNodeOwner() = default;
};

class cAnimationBlendNode : public IScriptable {
 public:
  TLN_DECLARE_CLASS()

  enum Kind { kPlain = 0, kAxisBlend = 1, kSwitch = 2, kAxisSwitch = 3 };
  struct Event {
    CStr name;
    float time = 0.0f;
    Table params;
    bool fired = false;
  };
  // An event name that makes the parent switch to the node of that name.
  struct Decision {
    CStr input;
    CStr node;
  };
  // A place on a named axis; the follow position is where an axis blend node currently is.
  struct Axis {
    CStr name;
    float pos = 0.0f;
    float follow = 0.0f;
    float period = -1.0f;  // cyclic when above 0
  };
  struct Neighbour {
    cAnimationBlendNode* node = nullptr;
    float distance = 0.0f;
  };
  struct PathStep {
    cAnimationBlendNode* node = nullptr;
    float length = 0.0f;
  };
  // The cheapest way from a child to another one over overlapping siblings, first hop first.
  struct Reach {
    std::vector<PathStep> path;
    float length = 0.0f;
  };

  cAnimationBlendNode(const cSkeleton* skeleton, int trajectoryBone);
  // Detaches the node from its parent and its children from it; the children live on.
  // Scripts that hold the node then see no object; the owner is told.
  ~cAnimationBlendNode() override;
  cAnimationBlendNode(const cAnimationBlendNode&) = delete;
  cAnimationBlendNode& operator=(const cAnimationBlendNode&) = delete;

  void SetOwner(cBlendNodeOwner* owner) { m_owner = owner; }
  cBlendNodeOwner* GetOwner() const { return m_owner; }
  // The model's own default tree is not for scripts to destroy.
  void SetKeptByModel(bool kept) { m_keptByModel = kept; }
  bool IsKeptByModel() const { return m_keptByModel; }
  // The script's DeleteSelf: false (with a log line) for a node of a model's default tree.
  static bool DeleteByScript(cAnimationBlendNode* node);
  // Destroys the node with its whole subtree.
  static void DeleteTree(cAnimationBlendNode* node);
  // A copy of the subtree for a fade-out: temporary, paused and synced, named after the node
  // with the first number no sibling's name has. Null for a node without parent.
  cAnimationBlendNode* Clone() const;

  void SetName(const CStr& name) { m_name = name; }
  const CStr& GetName() const { return m_name; }
  void SetBlendKind(int kind) { m_blendKind = kind; }
  int GetBlendKind() const { return m_blendKind; }
  void SetWeight(float weight) { m_weight = weight; }
  float GetWeight() const { return m_weight; }
  void SetAnimationIndex(int animation) { m_animation = animation; }
  int GetAnimationIndex() const { return m_animation; }
  void SetIsPaused(bool paused) { m_paused = paused; }
  bool IsPaused() const { return m_paused; }
  void SetIsLooped(bool looped) { m_looped = looped; }
  bool IsLooped() const { return m_looped; }
  // The looped flag down the branches that play with this node.
  void SetIsLoopedNodeAndChildren(bool looped);
  bool IsTemporary() const { return m_temporary; }
  void SetTemporary(bool temporary) { m_temporary = temporary; }
  bool IsSynced() const { return m_synced; }
  void SetBlendTime(float seconds) {
    m_blendTime = seconds;
    m_blendElapsed = 0.0f;
  }
  float GetBlendTime() const { return m_blendTime; }
  int GetTrajectoryBone() const { return m_trajectoryBone; }
  const cSkeleton* GetSkeleton() const { return m_skeleton; }
  void SetObjectId(int id);
  int GetObjectId() const { return m_objectId; }
  void SetHasBehaviour(bool has) { m_hasBehaviour = has; }
  bool GetHasBehaviour() const { return m_hasBehaviour; }
  // Both names must be given; duplicates are kept and the first match wins.
  void AddDecision(const CStr& input, const CStr& node);
  void AddInitDecision(const CStr& input, const CStr& node);
  // "" when no decision has that input.
  CStr GetDecisionByInputName(const CStr& input) const;
  const std::vector<Decision>& GetDecisions() const { return m_decisions; }
  const std::vector<Decision>& GetInitDecisions() const { return m_initDecisions; }
  void SetActionTag(const CStr& tag) { m_actionTag = tag; }
  const CStr& GetActionTag() const { return m_actionTag; }
  void SetRotationKeeperMode(bool on) { m_rotationKeeperMode = on; }
  bool GetRotationKeeperMode() const { return m_rotationKeeperMode; }
  // The first node in rotation keeper mode down the chain of first children, else this one.
  cAnimationBlendNode* GetRotationKeeper();
  const Quaternion& GetRotation() const { return m_rotation; }
  const CVector& GetOrigin() const { return m_origin; }
  void SetOrigin(const CVector& origin) { m_origin = origin; }
  // Stored normalised.
  void SetRotation(const Quaternion& rotation);
  const Quaternion& GetCombinedRotation() const { return m_combinedRotation; }
  const CVector& GetCombinedOrigin() const { return m_combinedOrigin; }
  void SetTransformationFlags(uint32_t flags) { m_transformationFlags = flags; }
  // "X", "Y" or "Z"; other letters are ignored, and read "".
  void SetRangeFunctionName(const CStr& axis, const CStr& name);
  CStr GetRangeFunctionName(const CStr& axis) const;
  // The log dump of the node, its children and their reach lists.
  void PrintDebugInfo() const;
  uint32_t GetTransformationFlags() const { return m_transformationFlags; }
  void SetMaskWeight(float weight) { m_maskWeight = weight; }
  float GetMaskWeight() const { return m_maskWeight; }

  // Speed scales this node's animation; a node without animation passes it to its children.
  void SetAnimationSpeed(float speed);
  float GetAnimationSpeed() const { return m_speed; }
  // Sets the running time and re-arms the events at or after it (see the .cpp for how inner
  // nodes pass it on).
  void SetAnimationRunningTime(float seconds);
  float GetAnimationRunningTime() const;
  // Length over speed; inner nodes answer their children's.
  float GetAnimationLength() const;
  bool IsPlaying() const { return m_runningTime >= 0.0f; }
  int GetPlayCount() const { return m_playCount; }
  int GetCurrentFrame() const { return m_currentFrame; }
  int GetNextFrame() const { return m_nextFrame; }
  float GetFrameFraction() const { return m_frameFraction; }
  // "no animation" without skeleton or animation.
  CStr GetAnimationName() const;
  // An absent name logs "warning: animation <name> is absent" and leaves no animation.
  void SetAnimationByName(const CStr& name);

  // The root motion of the last update, read by the pose's root-motion blends.
  const CVector& GetLinearMove() const { return m_linearMove; }
  const CVector& GetMove() const { return m_move; }
  const Quaternion& GetTurn() const { return m_turn; }
  const CVector& GetRootPosition() const { return m_rootPosition; }
  const Quaternion& GetRootRotation() const { return m_rootRotation; }
  // What the trajectory step leaves in the node (the pose's tests set it directly).
  void SetTrajectoryResults(const CVector& linearMove, const CVector& move, const Quaternion& turn,
                            const CVector& rootPosition, const Quaternion& rootRotation);

  // Knot functions of the root motion, keys as fractions of the animation's length (a key
  // outside 0 .. 1 is ignored); any knot turns the trajectory bone off.
  void AddTranslationFuncKnot(float key, const CVector& value);
  void AddRotationFuncKnot(float key, const Quaternion& value);
  const std::vector<TranslationKnot>& GetTranslationKnots() const { return m_translationKnots; }
  const std::vector<RotationKnot>& GetRotationKnots() const { return m_rotationKnots; }
  // The frame's move turned by the combined rotation of the last collection.
  void GetTrajectoryMove(CVector& out) const;
  // Bone 0's local origin at the current frames; zero without animation.
  void GetRootBoneOrigin(CVector& out) const;
  // The root motion of the part of the frame the animation played.
  void UpdateTrajectory(float dt, bool paused);

  // Children are not owned. Attaching gives the child's subtree this node's object id.
  void AppendChild(cAnimationBlendNode* child);
  // The same at the front: for a switch the child becomes the active one.
  void InsertChild(cAnimationBlendNode* child);
  // False when the node is not a child.
  bool RemoveChild(cAnimationBlendNode* child);
  cAnimationBlendNode* GetParent() const { return m_parent; }
  int GetChildCount() const { return static_cast<int>(m_children.size()); }
  cAnimationBlendNode* GetChild(int i) const {
    return i >= 0 && i < GetChildCount() ? m_children[static_cast<size_t>(i)] : nullptr;
  }
  cAnimationBlendNode* GetFirstChild();
  cAnimationBlendNode* GetNextChild();
  int GetMaskedChildCount() const { return static_cast<int>(m_maskedChildren.size()); }
  // Null clears the mask; a mask is rebuilt into its bone ranges. Not owned.
  void SetBlendMask(cAnimationBlendMask* mask);
  cAnimationBlendMask* GetBlendMask() const { return m_blendMask; }
  // The first node of the subtree with that name: a switch looks into its active child only,
  // and a temporary node hides its whole subtree.
  cAnimationBlendNode* SearchByName(const CStr& name);

  void AddEvent(const CStr& name, float time, const Table& params);
  int GetEventCount() const { return static_cast<int>(m_events.size()); }
  const Event& GetEvent(int i) const { return m_events[size_t(i)]; }
  // The first node up from this one that claims the event, else the root.
  cAnimationBlendNode* FindEventHandler(const CStr& name);
  void SendEvent(const CStr& name, Table params);

  // Axes, looked up by name (first match). An absent axis reads position 0 and period -1.
  void SetAxisPos(const CStr& name, float x);
  void SetAxisPeriod(const CStr& name, float period);
  float GetAxisPos(const CStr& name) const;
  float GetFollowKeeperPos(const CStr& name) const;
  float GetAxisPeriod(const CStr& name) const;
  float GetMaxAxisPos(const CStr& name) const;
  float GetMinAxisPos(const CStr& name) const;
  int GetAxisCount() const { return static_cast<int>(m_axes.size()); }
  const Axis* GetAxis(int i) const { return i >= 0 && i < GetAxisCount() ? &m_axes[size_t(i)] : nullptr; }
  void SetRadius(float radius) { m_radius = radius; }
  float GetRadius() const { return m_radius; }
  void SetTransSpeed(float seconds) { m_transSpeed = seconds; }
  float GetTransSpeed() const { return m_transSpeed; }
  void SetDriverMode(bool driver) { m_driverMode = driver; }
  bool GetDriverMode() const { return m_driverMode; }
  // This node when it drives, else the nearest driving ancestor; null when none does.
  const cAnimationBlendNode* GetDriver() const;
  float GetBlendElapsed() const { return m_blendElapsed; }
  void SetBlendElapsed(float seconds) { m_blendElapsed = seconds; }
  // The children's neighbour lists (appended to) and reach records (rebuilt), for the axis kinds.
  void CreateReachLists();
  const std::vector<Neighbour>& GetNeighbours() const { return m_neighbours; }
  const std::vector<Reach>& GetReaches() const { return m_reaches; }
  // The cyclic difference a - b on an axis of that period (plain difference at 0 or below).
  static float AxisDifference(float a, float b, float period);

  // Offers an event to the nodes it concerns (its params' "BlendNodeName", else the active
  // path); true when a behaviour's script handled it. Decisions switch but never handle.
  bool DispatchEvent(const CStr& event, float number, Table params);
  // Makes the named node (searched along the active path) the active child of its parent,
  // fading (a copy of a visible node fades out) or at once; null when none has that name.
  cAnimationBlendNode* SelectTopByName(const CStr& name);
  cAnimationBlendNode* SelectTopWithoutBlend(const CStr& name);
  // Makes every switch on the way to the named node (or animation) choose that way.
  void SelectBranchByName(const CStr& name);
  // The behaviour names of the active path, deepest first, each once.
  void GetActiveBehaviorList(std::vector<CStr>& list) const;
  // Depth-first; a tagged node's subtree is not searched further.
  void SearchByTag(const CStr& tag, std::vector<cAnimationBlendNode*>& out);
  // The truth of a script's answer: true, a non-zero number or an object.
  static bool ResultTrue(const FuncArg& r);

  // Advances the tree by dt seconds (honouring the paused flags) and fires the events.
  void Update(float dt);
  // The part of dt the animation played (public for the tests of the time arithmetic).
  float AdvanceTime(float dt, bool paused);
  // Rebuilds the list from the tree: one range over all bones, split along the masks of inner
  // nodes, each with the leaves that pose it at their effective weights.
  void CollectActiveNodes(BlendEvalList& list);
  // This node's mask weight at the bone; 0 without mask or outside the skeleton.
  float GetMaskWeightAt(int bone) const;
  // An unmasked node's equal part of what its masked siblings leave at the bone.
  float GetUnmaskedShareAt(int bone) const;

 private:
  void UpdateNode(float dt, bool parentPaused);
  // The blend kind's step of the update.
  void RunKind(float dt);
  void UpdateSwitch(float dt);
  void UpdateAxisSwitch(float dt);
  void UpdateAxisBlend(float dt);
  Axis* FindAxis(const CStr& name);
  const Axis* FindAxis(const CStr& name) const;
  // Distance from this node's place to the positions other answers over the axes listed by
  // `over`; follow picks other's follow positions in place of its positions.
  float DistanceTo(const cAnimationBlendNode& other, const cAnimationBlendNode& over, bool follow) const;
  // The child-relative distance of the axis kinds: cyclic axes corrected by the child's radius.
  float ChildDistance(const cAnimationBlendNode& from, const cAnimationBlendNode& over, bool follow) const;
  void DeliverOwnEvents();
  void Attach(cAnimationBlendNode* child, bool front);
  void Contribute(float weight, BlendBoneRange& range);
  void SplitRanges(BlendEvalList& list);
  cAnimationBlendNode* SelectTop(const CStr& name, bool blend);
  static void SyncBranch(cAnimationBlendNode* to, cAnimationBlendNode* from);
  void SyncFrom(const cAnimationBlendNode& src);
  void CollectBehaviors(std::vector<CStr>& list) const;
  void CollectStartedBehaviors(std::vector<CStr>& list) const;
  void NotifyBehaviorChange(const cAnimationBlendNode* old, const cAnimationBlendNode* now);
  cAnimationBlendNode* CloneInto(const cAnimationBlendNode* source) const;

  CStr m_name;
  int m_objectId = -1;
  bool m_temporary = false;
  const cSkeleton* m_skeleton;
  int m_blendKind = kPlain;
  float m_weight = 0.0f;
  int m_animation = -1;
  bool m_looped = false;
  float m_runningTime = -1.0f;
  float m_frameFraction = 0.0f;
  int m_currentFrame = 0;
  int m_nextFrame = 0;
  float m_speed = 1.0f;
  int m_playCount = 0;
  std::vector<Event> m_events;
  CStr m_actionTag;
  std::vector<Decision> m_decisions;
  std::vector<Decision> m_initDecisions;
  bool m_rotationKeeperMode = false;
  bool m_hasBehaviour = false;
  float m_blendElapsed = 0.0f;
  float m_blendTime = 0.25f;
  float m_transSpeed = 0.25f;
  bool m_paused = false;
  bool m_wasPaused = false;
  bool m_restartPending = true;
  bool m_synced = false;
  bool m_finishedSent = false;
  CVector m_origin;
  CVector m_combinedOrigin;
  Quaternion m_rotation;
  Quaternion m_combinedRotation;
  uint32_t m_transformationFlags = 0;
  cAnimationBlendNode* m_parent = nullptr;
  std::vector<cAnimationBlendNode*> m_children;
  std::vector<cAnimationBlendNode*> m_maskedChildren;
  size_t m_childIterator = 0;
  float m_maskWeight = 1.0f;
  cAnimationBlendMask* m_blendMask = nullptr;
  int m_trajectoryBone;
  CVector m_linearMove;
  CVector m_move;
  Quaternion m_turn;
  CVector m_rootPosition;
  Quaternion m_rootRotation;
  float m_radius = 0.0f;
  bool m_driverMode = false;
  cBlendNodeOwner* m_owner = nullptr;
  bool m_keptByModel = false;
  CStr m_rangeFunctionNames[3];
  std::vector<Axis> m_axes;
  std::vector<Neighbour> m_neighbours;
  std::vector<Reach> m_reaches;
  std::vector<TranslationKnot> m_translationKnots;
  std::vector<RotationKnot> m_rotationKnots;
};

}  // namespace tln
