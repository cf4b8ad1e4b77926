#pragma once
// The AI object, the engine half of one game object: its id, its AI script class, its
// transform, its box in its own axes, the scene node that shows it (owned), its physics
// probes, the blend nodes and masks it made for its model, and its registrations in the
// level's object grid. Scripts reach it as the script class "Obj" (ObjScript.cpp); engine
// code through its node's AI-object link (parameter 4357) and through the object container.
// Objects are made only by the container's "CreateKernelObj". Main thread only.
#include <map>
#include <set>
#include <vector>

#include "ai/ObjectGrid.h"
#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/script/Scriptable.h"

namespace tln {
class IPhysicActivator;
class IPhysicCharacterController;
class IPhysicObject;
class SgNode;
class cAnimationBlendMask;
class cAnimationBlendNode;
}  // namespace tln

namespace ai {

class AIScriptClass;

class Obj : public tln::Object {
 public:
  // A record of the debug drawing's trace list.
  struct TraceRecord {
    int kind;
    CVector origin;
    CVector direction;
    Obj* target;
  };
  // The result of an intersection query for one object.
  struct IntersectionRecord {
    int objId;
    std::vector<int> geometryIds;
  };

  // The name of the selection marker under the node.
  static constexpr const char* kSelectionName = "autoLinked_SelectionEffect";

  // Its script class is that of the script table "Obj" (none when the scripts have none).
  Obj();
  // Blend sets, node (its particles stopped first), probes, trace records, grid cells, in
  // that order.
  ~Obj() override;
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;
  TLN_DECLARE_CLASS()

  // Whether the script class, or a class on its base chain, is cls (false without a class).
  bool IsOfScriptClass(const AIScriptClass* cls) const;
  // The same by the class's name, for code that knows only names; nothing is looked up.
  bool IsOfScriptClass(const char* className) const;
  // Sphere against the box in the object's own frame; touching counts.
  bool IntersectsSphere(const CVector& centre, float radius) const;
  // Clears the node's AI-object link and forgets the node (the node's destructor calls it).
  void DetachNode();

  // ---- Scene node ----
  // Replaces the node with a new one of the model; the box size it filled, else (0, 0, 0).
  CVector SetModelNode(const CStr& modelName);
  // A bare SgNode at the object's place, unless the object has a node.
  void CreateEmptyNode();
  // Takes over the loaded scene's node of that id; the box size it filled, else (0, 0, 0).
  CVector FindLoadedNodeByPtr(int nodeId);
  void DeleteNode();
  bool HasNode() const { return m_node != nullptr; }
  tln::SgNode* GetNode() const { return m_node; }
  // The blend masks and nodes the object made on its model node and has not deleted.
  std::set<tln::cAnimationBlendMask*>& OwnBlendMasks() { return m_blendMasks; }
  std::set<tln::cAnimationBlendNode*>& OwnBlendNodes() { return m_blendNodes; }
  // With a model node: starts the animation at once (immediate) or fades into it, looped by
  // flag, the think step driving it.
  void SetAnimation(const CStr& name, bool immediate, bool flag);
  // The bone's world position; (0, 0, 0) without a model node or bone.
  CVector GetBoneAbsPos(const CStr& name) const;
  // Stores the transform; with a node moves it there at once (forced) or over one server step.
  void TransferParamsToSceneGraphNode(const CVector& pos, const Quaternion& rotation, const CVector& scale,
                                      bool forcedMoved);
  // Parameter 4352 of the node and three levels below it; the flag also without a node.
  void HideNode();
  void ShowNode();
  bool IsHiddenNode() const { return m_hidden; }

  // ---- Selection marker ----
  void SelectNode(const CStr& effectModel, float radius);
  void SelectNodeColored(const CStr& effectModel, float radius, unsigned colour);
  void DeselectNode();

  // ---- Effects ----
  // A new effect node under the node, marked to go when it has finished; with a bone name the
  // model node's effect on that bone instead. Its name, or "" without a node (a model node for
  // a bone), a model or a node made.
  CStr AddEffect(const CStr& effectModel, const CStr& boneName);
  // The child of that name: deleted at once when asked or when it is not in the scene's remove
  // list yet, else killed (it leaves when it may).
  void RemoveEffect(const CStr& effectNodeName, bool removeImmediate);
  // The child of that name stops emitting and leaves when it has finished.
  void StopEmittingEffect(const CStr& effectNodeName);
  // The node's direct child of that name, or null.
  tln::Object* GetNodeChildByName(const CStr& name) const;

  // ---- State ----
  // Script class by name, radius, position, rotation, scale, box size (as given), displacement.
  void SetStartProperties(const CStr& className, float radius, const CVector& pos, const Quaternion& rotation,
                          const CVector& scale, const CVector& boundBox, const CVector& displacement);
  // Stores (v.z, v.y, v.x): v is in world axes, the box in the object's own.
  void SetBoundBox(const CVector& v) { m_boxSize = CVector(v.z, v.y, v.x); }
  const CVector& GetBoundBox() const { return m_boxSize; }
  void SetDirection(const CVector& v) { m_direction = v; }
  void SetBelong(int belong) { m_belong = belong; }
  void SetAliveStatus(bool alive) { m_alive = alive; }
  void SetId(int value) { id = value; }
  int GetId() const { return id; }

  const CVector& GetPosition() const { return m_position; }
  const Quaternion& GetRotation() const { return m_rotation; }
  const CVector& GetDirection() const { return m_direction; }
  const CVector& GetUp() const { return m_up; }
  const CVector& GetScale() const { return m_scale; }
  float GetRadius() const { return m_radius; }
  int GetBelong() const { return m_belong; }
  bool GetAliveStatus() const { return m_alive; }
  const CVector& GetDisplacement() const { return m_displacement; }
  AIScriptClass* GetScriptClass() const { return m_scriptClass; }
  // The node's cached box; false without a node.
  bool GetNodeObb(tln::Obb& out) const;

  // ---- Object grid ----
  // Adds the object to the cells of the cube of half side r about pos + the displacement's
  // world offset; a second call adds it again.
  void AllocateByBoundCube(const CVector& pos, float r);
  // Leaves every cell it was added to.
  void Deallocate();
  size_t GetCellRegistrationCount() const { return m_cells.size(); }

  // ---- Physics probes ----
  // Each probe row first asks for its probe; without one it gives its neutral result. A second
  // creation replaces the stored probe without releasing the first.
  tln::IPhysicCharacterController* GetController() const { return m_controller; }
  tln::IPhysicActivator* GetActivator() const { return m_activator; }
  // A controller from the engine (null kept as well), configured and activated.
  void CreateCharacterController(float yOffset, float radius, float height, float stepOffset, float slopeLimit,
                                 float additionalBoundingSpace);
  void RemoveCharacterController();
  // An activator from the engine of that half size at the object's place, its sweeps,
  // intersections and rays in the characters' group.
  void CreateActivator(float size);
  void RemoveActivator();
  void MoveActivator(const CVector& position);
  CStr GetSweepCollisionGroupName() const;
  // A capsule swept from start to end; a non-empty group serves the call's sweep and
  // intersection, after which both take the earlier sweep group.
  void SweepCapsuleFromPoint(float radius, float height, const CVector& start, const CVector& end, const CStr& group);
  void SetLastMove(const CVector& move) { m_lastMove = move; }
  const CVector& GetLastMove() const { return m_lastMove; }
  // The position moved by the last move as far as the earliest blocking hit lets it.
  CVector ProcessLatestSweepTest() const;
  int GetSweepHitCount() const;
  float GetSweepHitFraction(int index) const;
  // The records of the activator's last intersection test: one per object in first-hit order.
  void ClearIntersections();
  void CollectIntersections();
  void IntersectCapsule(const CVector& position, const Quaternion& rotation, float radius, float height);
  int GetIntersectionCount() const { return static_cast<int>(m_intersections.size()); }
  int GetIntersectionObjId(int index) const;
  // The geometry ids of record index; none out of range.
  std::vector<int> GetIntersectionGeometryIds(int index) const;

  // The game object a probe's hit names: with a physics object hit, the AI object of that
  // object's scene node (-1 when it has no node or the node no object); without one, the id the
  // engine stored with the hit.
  static int HitObjId(tln::IPhysicObject* hit, int storedId);

  // The game object's id, set by SetId (-1 until then).
  int id = -1;

 private:
  // Fills an empty box size from the node's world box, x and z swapped; the box size it
  // filled, else (0, 0, 0).
  CVector FillBoxFromNode();
  // The world offset of the displacement in the heading frame.
  CVector DisplacementOffset() const;
  // Links a new node to the object and places it at the object's transform with that scale.
  void TakeNewNode(tln::SgNode* node, const CVector& scale);
  void SetHiddenBelow(int hidden);
  void AddSelectionMarker(const CStr& effectModel, float radius, const unsigned* colour);

  CVector m_position{0.0f, 0.0f, 0.0f};
  Quaternion m_rotation;
  CVector m_direction{0.0f, 0.0f, 1.0f};
  CVector m_up{0.0f, 1.0f, 0.0f};
  CVector m_scale{1.0f, 1.0f, 1.0f};
  float m_radius = 0.0f;
  CVector m_boxSize{0.0f, 0.0f, 0.0f};
  int m_belong = -1;
  bool m_alive = false;
  tln::SgNode* m_node = nullptr;
  CVector m_displacement{0.0f, 0.0f, 0.0f};
  AIScriptClass* m_scriptClass = nullptr;
  std::vector<ObjectGrid::Registration> m_cells;
  // The serial of the grid cells m_cells lie in.
  uint64_t m_cellsSerial = 0;
  bool m_hidden = false;
  std::vector<TraceRecord> m_traceRecords;
  CVector m_debugPathStart{0.0f, 0.0f, 0.0f};
  CVector m_debugPathEnd{0.0f, 0.0f, 0.0f};
  // Emptied when the node leaves the object: what it made there goes with the node.
  std::set<tln::cAnimationBlendMask*> m_blendMasks;
  std::set<tln::cAnimationBlendNode*> m_blendNodes;
  // The probes the scene's physics engine made for the object; null when it made none.
  tln::IPhysicCharacterController* m_controller = nullptr;
  tln::IPhysicActivator* m_activator = nullptr;
  CVector m_lastMove{0.0f, 0.0f, 0.0f};
  std::map<int, int> m_intersectionIndex;
  std::vector<IntersectionRecord> m_intersections;
};

// The scene's side of DetachNode, for the scene host: obj forgets node when it holds it.
void ForgetObjNode(Obj* obj, tln::SgNode* node);

}  // namespace ai
