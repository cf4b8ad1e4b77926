#pragma once
// The scene node: the base of everything the scene graph holds (models, the terrain, lights,
// sprites, particles, cube maps, sound sources). To the object tree of Object it adds a
// transform (origin, per-axis scale, rotation, local and world matrices), bounds, the
// bookkeeping of the scene graph's node sets, think and time-to-live times, a latency blend,
// numbered parameters and a binary save block.
//
// Times are milliseconds of the kernel timer's scaled clock; "now" is the frame-start time.
// The latency blend alone works in seconds. Main thread only.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/scene/NodeLightBlock.h"
#include "engine/scene/Obb.h"
#include "engine/script/FuncArg.h"
#include "engine/script/Scriptable.h"

namespace ai {
class Obj;
}

namespace tln {

class DataServer;
class SceneGraph;
class SgLightNode;
struct NodeShape;
// The cell grid's record of a node (cell range, contents, containers); owned by the scene graph.
struct NodeGridRecord;
// What a render pass hands each queued node; a hit record of a segment test.
struct NodeRenderParams;
struct SegmentHit;

class SgNode : public Object {
 public:
  // Parameter ids of the base node.
  enum : unsigned {
    kParamUserFirst = 0,
    kParamUserLast = 4,
    kParamText = 4096,
    kParamHidden = 4352,
    kParamEnumFirst = 4353,
    kParamEnumSecond = 4354,
    kParamValue = 4355,
    kParamVisitChildren = 4356,
    kParamAiObject = 4357,
    kParamReserved = 4358,
    kParamNone = 4359,
    kParamManipulators = 4360,
    kParamTerrainFootprint = 8960,
    kParamDecal = 9472,
  };
  // Bytes of the save block's fixed part, its first word.
  static constexpr int kSaveHeaderSize = 192;
  // The dirty bits: what changed since the last UpdateXForms.
  enum : int { kDirtyScale = 1, kDirtyOrigin = 2, kDirtyRotation = 4, kDirtyAll = 7 };
  // The registration bits: in the scene graph's think set, registered with the data server.
  enum : int { kRegThink = 1, kRegDataServer = 2 };

  SgNode();
  // The class's create function: a new node, or null when memory ran out.
  static IScriptable* Create();
  // Copies the transform, bounds, times, flags, model, grid category, user parameters and
  // node properties; the copy's setters all register it (every change flag set), and it starts
  // outside every set. Children are cloned by the Object copy.
  SgNode(const SgNode& other);
  SgNode& operator=(const SgNode&) = delete;
  // Takes the node out of every set of the scene graph first; see the .cpp for its children.
  ~SgNode() override;

  TLN_DECLARE_CLASS()

  // ---- Object's operations ----
  Object* Clone() const override;
  // Hands decal children (parameter 9472) to the world's decal list and deletes them; true.
  bool OnPlaced() override;
  // Adds 0 .. 4, 4353 and 4354.
  bool EnumParams(std::set<unsigned>& ids) override;
  // 1 when the child then hangs under this node, 0 when the tree refused it.
  int AddChild(Object* child) override;
  // Unlinks a non-null child; 1.
  int DetachChild(Object* child) override;
  int GetSaveSize() const override;
  void SaveToMemory(void* out) const override;
  // Reads a block of size bytes (a record of "scenegraph.sav").
  void LoadFromMemory(const void* in, size_t size, int* used) override;
  void ResolveLinks() override;

  // "id": a node with a data server keeps it as its pending model name (resolved at once by
  // ReadFromXmlNode unless a prefab is being read); one without takes it as its model id.
  bool PostLoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  // The XML scene format (SceneXml.cpp). Loading steps the application's loading progress,
  // reads the subtree, then "org", "orgRel", "rot" and "scale", and marks the transform
  // changed; saving adds to the object's "name" and "class" only what differs from the
  // identity placement, and "id" when the node has a model.
  bool LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  bool SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  // The object tree's question for the model id (4358) answered from the raw parameter.
  bool GetParam(unsigned id, FuncArg& out) override;

  // ---- Numbered parameters ----
  // The raw-word form: value and out point to one 32-bit word; for 4357 to an ai::Obj*, for
  // 4360 to a Table, for 4096 value is the zero-terminated text and out a CStr. Ids the node
  // does not know go to Object's parameters (the word as an integer). 1 when stored or
  // answered.
  using Object::GetParam;
  using Object::SetParam;
  virtual int SetParam(unsigned id, const void* value);
  virtual int GetParam(unsigned id, void* out);

  // ---- The node's own operations, in slot order ----
  // SetParam on the node, then on each direct child; the last result.
  virtual int BroadcastParam(unsigned id, const void* value);
  virtual int UpdateEngineProperties(const Table& properties);
  // Drops the AI object link (4357), then kills each child; the last result.
  virtual int Kill();
  virtual DataServer* GetDataServer();
  virtual bool CanRemove();
  virtual void ReservedHook();
  virtual void Restart();
  // The transform setters; each returns 1.
  virtual int SetOriginRel(const CVector& origin);
  virtual int SetOriginAbs(const CVector& origin);
  virtual int SetScale(const CVector& scale);
  virtual int SetRotation(const Quaternion& rotation);
  // The distance along `to` (a direction) to the shape box on the world matrix (its box
  // multiplied by scale when scale is not 1); -1 from inside, hit untouched. Otherwise hit is
  // set to this node.
  virtual float TraceRay(const CVector& from, const CVector& to, SgNode** hit, int kind, float scale);
  virtual int UpdateXForms(bool onlyChanged, bool force);
  // Base: next think time 0 (the node thinks once); 1.
  virtual int Think(float dt, double now, bool fromThinkSet);
  virtual int Render(const NodeRenderParams* params);
  // The shape box in the node's world matrix, coloured by its exact class.
  virtual int DebugDraw();
  virtual bool IsAlphaBlended();
  virtual bool IntersectSegment(const CVector& from, const CVector& to, float a, float b, int flags, SegmentHit* hit);
  virtual void UpdateBoundSphere();
  virtual void OnLatencyStep(float t, const CVector& scale, const CVector& origin, const Quaternion& rotation);
  virtual void OnLatencyDone(const CVector& scale, const CVector& origin, const Quaternion& rotation);
  // Base: all zeros; each node kind computes the box of its own content.
  virtual void UpdateShapeBox();

  // ---- Transform and bounds ----
  void RebuildObb();
  // rebuild false: the cached box; true: made now from the bounds on the local matrix.
  Obb& GetObb(Obb& out, bool rebuild);
  // (mode & 6) == 2: world x other; 4: other x world; else the world matrix.
  Matrix44& GetCombinedMatrix(Matrix44& out, int mode, const Matrix44& other) const;
  int GetModelItemParam(int id, void* out);
  int QueryModelItemParam(int id, int value);

  const Matrix44& GetLocalMatrix() const { return m_local; }
  const Matrix44& GetWorldMatrix() const { return m_world; }
  // The world matrix becomes turn x world (its origin and rotation follow) until the next
  // transform update.
  void TurnWorldMatrix(const Matrix44& turn);
  const CVector& GetOrigin() const { return m_origin; }
  const CVector& GetScale() const { return m_scale; }
  const Quaternion& GetRotation() const { return m_rotation; }
  const CVector& GetWorldOrigin() const { return m_worldOrigin; }
  const Quaternion& GetWorldRotation() const { return m_worldRotation; }
  const CVector& GetBoundSphereCentre() const { return m_sphereCentre; }
  float GetBoundSphereRadius() const { return m_sphereRadius; }
  void SetBoundSphere(const CVector& centre, float radius) {
    m_sphereCentre = centre;
    m_sphereRadius = radius;
  }
  const Aabb& GetBounds() const { return m_bounds; }
  void SetBounds(const Aabb& box) { m_bounds = box; }
  const Aabb& GetShapeBox() const { return m_shapeBox; }
  void SetShapeBox(const Aabb& box) { m_shapeBox = box; }
  bool GetChangeFlag(int component) const { return component >= 0 && component < 3 && m_changed[component]; }
  int GetDirtyBits() const { return m_dirty; }
  bool GetBoundsDirty() const { return m_boundsDirty; }
  void SetBoundsDirty(bool dirty) { m_boundsDirty = dirty; }
  bool GetInheritParent() const { return m_inheritParent; }
  void SetInheritParent(bool inherit) { m_inheritParent = inherit; }
  bool IsOriginRelative() const { return m_originRelative; }
  bool IsSceneRoot() const { return m_sceneRoot; }
  void SetSceneRoot(bool root) { m_sceneRoot = root; }
  bool GetLightsDirty() const { return m_lightsDirty; }
  void SetLightsDirty(bool dirty) { m_lightsDirty = dirty; }
  // The node's light lists are empty and its light block holds no light: asked without
  // reaching the lists and the block, which lie in another block of the node's.
  bool HasNoLights() const { return m_noLights; }

  // ---- Lights (NodeLights.cpp) ----
  // The lists, first refreshed (at most 16 lights) while the lights-dirty flag is set and a
  // scene graph exists.
  const std::vector<SgLightNode*>& GetDynamicLights();
  const std::vector<SgLightNode*>& GetStaticLights();
  const NodeLightBlock& GetLightSet() const { return m_cold->m_lights.block; }
  // Fills the light block from the lists as they are (dynamic lights first, at most maxCount
  // in all, and no more than the block holds), or with three lights sampled around the bound
  // sphere.
  void FillLightBlock(int maxCount, bool dynamicLights, bool staticLights, bool virtualLights);
  // Asks for the memory of the lists and the block ahead of a draw: the records first, then
  // their arrays.
  void PrefetchLights() const;
  void PrefetchLightArrays() const;
  // Transform statistics of the last root update: updates and child checks.
  static int GetXFormUpdateCount();
  static int GetXFormCheckCount();

  // ---- Life in the scene (think, time to live, latency) ----
  // Leaves the data server (bit 1) and the think set (bit 0); the bits become 0.
  void StopThinking();
  // Stores the bits, registering with the data server (bit 1) and the think set (bit 0).
  void SetRegistration(int bits);
  int GetRegistration() const { return m_cold->m_registration; }
  double GetNextThinkTime() const { return m_cold->m_nextThink; }
  void SetNextThinkTime(double t) { m_cold->m_nextThink = t; }
  double GetLastThinkTime() const { return m_cold->m_lastThink; }
  void SetLastThinkTime(double t) { m_cold->m_lastThink = t; }
  // ms >= 0: time to live ms, expiry now + ms; otherwise time to live -1, expiry ms.
  void SetTtl(double ms);
  double GetTtl() const { return m_cold->m_ttl; }
  void SetTtlValue(double ms) { m_cold->m_ttl = ms; }
  double GetExpiryTime() const { return m_cold->m_expiry; }
  void SetExpiryTime(double t) { m_cold->m_expiry = t; }
  bool GetTtlStopRequest() const { return m_cold->m_ttlStop; }
  void SetTtlStopRequest(bool stop) { m_cold->m_ttlStop = stop; }
  // Start snapshot = the current transform; the node and three levels below it join the
  // latency set unless a blend runs.
  void StartLatency(float seconds);
  void SetLatencyTargetScale(float x, float y, float z) { m_cold->m_latencyTarget.scale = CVector(x, y, z); }
  void SetLatencyTargetOrigin(float x, float y, float z) { m_cold->m_latencyTarget.origin = CVector(x, y, z); }
  void SetLatencyTargetRotation(float x, float y, float z, float w) {
    m_cold->m_latencyTarget.rotation = Quaternion(x, y, z, w);
  }
  // One blend step of dt seconds; true when the blend is done.
  bool UpdateLatency(float dt);
  float GetLatencyTime() const { return m_cold->m_latencyTime; }
  float GetLatencyRemaining() const { return m_cold->m_latencyRemaining; }

  // ---- Scene-graph bookkeeping ----
  bool IsInThinkSet() const { return m_inThink; }
  bool IsInRemoveSet() const { return m_inRemove; }
  bool IsInTtlSet() const { return m_inTtl; }
  bool IsAlive() const { return m_alive; }
  // Set first in the destructor: the scene graph's sets then ignore the node.
  bool IsDestroying() const { return m_destroying; }
  int GetModelHandle() const { return m_cold->m_model; }
  void SetModelHandle(int handle) { m_cold->m_model = handle; }
  int GetGridCategory() const { return m_cold->m_gridCategory; }
  void SetGridCategory(int category) { m_cold->m_gridCategory = category; }
  NodeGridRecord* GetGridRecord() const { return m_cold->m_gridRecord; }
  void SetGridRecord(NodeGridRecord* record) { m_cold->m_gridRecord = record; }
  int GetLastCollectedFrame() const { return m_cold->m_lastCollected; }
  void SetLastCollectedFrame(int frame) { m_cold->m_lastCollected = frame; }
  bool GetCollected() const { return m_cold->m_collected; }
  void SetCollected(bool collected) { m_cold->m_collected = collected; }
  bool GetInsertIntoGrid() const { return m_cold->m_insertIntoGrid; }
  int GetParentId() const { return m_cold->m_parentId; }
  const std::vector<int>& GetChildIds() const { return m_cold->m_childIds; }
  // The node's identity in a saved scene state (its parent's and children's in its block).
  int GetSaveId() const { return m_cold->m_saveId; }
  const CStr& GetParamText() const { return m_cold->m_paramText; }
  // The model name read from XML until ReadFromXmlNode resolves it.
  const CStr& GetPendingModelName() const { return m_cold->m_pendingModel; }
  void SetPendingModelName(const CStr& name) { m_cold->m_pendingModel = name; }
  bool IsModelResolved() const { return m_cold->m_modelResolved; }
  void SetModelResolved(bool resolved) { m_cold->m_modelResolved = resolved; }
  ai::Obj* GetAiObject() const { return m_cold->m_aiObject; }

  // ---- Grid and screen queries ----
  // The bound sphere's x and z extent in cells, each clamped to the grid (a NaN gives 0).
  void GetCellRange(int& minX, int& minZ, int& maxX, int& maxZ) const;
  bool CellRangeChanged() const;
  void SetTerrainRect(const float min[2], const float max[2]);
  void GetTerrainRect(float min[2], float max[2]) const;
  bool TerrainRectChanged();
  // The screen rectangle (smallest x, smallest y, largest x, largest y) of the bounds' corners.
  void GetProjectBoundBox(float rect[4]) const;

  // ---- Primitive shape (NodeShape.cpp) ----
  // Set the kind (NodeShape::kBox, kSphere, kCone), then build the physics object and the mesh.
  void CreateShapeBox();
  void CreateShapeSphere();
  void CreateShapeCone();
  // Removes the physics object and releases the mesh; the kind is kept.
  void DeleteShape();
  // Each marks the shape changed and puts the node into the transform set.
  void SetShapeOrigin(const CVector& origin);
  void SetShapeScale(const CVector& scale);
  void SetShapeRotation(const Quaternion& rotation);
  void SetShapeInLocal(bool inLocal);
  void BuildShapePhysics();
  void UpdateShapeTransform();
  void BuildShapeMesh();
  void ReleaseShapeMesh();
  // The kind's box in object space; any other kind leaves out unchanged.
  void GetShapeLocalBox(Aabb& out) const;
  bool ShapeIntersectsObb(const Obb& box) const;
  // 1 when the mesh was drawn; 0 without a physics object or a mesh.
  int DrawShape();
  // Null until a shape operation first runs on the node.
  const NodeShape* GetNodeShape() const { return m_cold->m_shape; }

  // The node as an SgNode, or null when it is another kind of object.
  static SgNode* FromObject(Object* object) {
    if (!object) return nullptr;
    return object->IsKindOf(&StaticClass()) ? static_cast<SgNode*>(object) : nullptr;
  }

  // False for a node made when memory ran out: its fields beyond the transform then live in
  // a spare block that all such nodes share.
  bool HasOwnCold() const;

  // How many node sets of the scene graph a node can stand in at once.
  static constexpr int kSetSlots = 8;

 private:
  friend class NodeSet;
  friend class SceneGraph;

  struct Snapshot {
    CVector scale{1.0f, 1.0f, 1.0f};
    CVector origin;
    Quaternion rotation;
  };

  // The light block filled whatever it held before; HasNoLights set anew from the lists and
  // the block.
  void FillLightBlockFrom(int maxCount, bool dynamicLights, bool staticLights, bool virtualLights);
  void NoteLights();
  // The shape record, made on first use; null when memory ran out (also for the cold block).
  NodeShape* TakeShape();
  void CreateShape(int kind);
  // The transform update's part: places a changed shape that has a physics object (true
  // then); widens the bounds by a shape with a physics object.
  bool UpdateShapePlacement();
  void AddShapeToBounds();
  // Removes the physics object, releases the mesh and frees the record.
  void DestroyShape();
  // The setters' common form: component 0 scale, 1 origin, 2 rotation.
  void AfterSet(int component);
  void SetOrigin(const CVector& origin, bool relative);
  // Each node of the tree, three levels below this one, in child order (a node, then its
  // subtree).
  template <class F>
  void ForEachDescendant(F&& f);
  bool ParseBlock(const unsigned char* p, size_t size, int* used);
  // The one-word parameters: the user words 0 .. 4 and the properties 4352 .. 4356.
  static bool IsProperty(unsigned id);
  int* Word(unsigned id);

  // The fields the per-frame transform pass reads come first, in one block small enough that
  // nodes stand close in memory; the rest lives in a block of its own.
  struct Cold {
    Obb m_obb;
    Snapshot m_latencyStart;
    Snapshot m_latencyTarget;
    // Times
    double m_nextThink = 1.0;
    double m_lastThink = 1.0;
    double m_ttl = -1.0;
    double m_expiry = 0.0;
    bool m_ttlStop = false;
    float m_latencyTime = -1.0f;
    float m_latencyRemaining = -1.0f;
    int m_registration = 0;
    // The server the node registered with: the destructor unregisters from it, where a
    // virtual call would reach only the base's answer.
    DataServer* m_registeredServer = nullptr;
    int m_gridCategory = 0;
    NodeGridRecord* m_gridRecord = nullptr;
    int m_user[5] = {0, 0, 0, 0, 0};
    CStr m_paramText;
    CStr m_pendingModel;
    bool m_modelResolved = false;
    // Node properties 4352 to 4356: hidden flag, two enumerable values, a value, the
    // visit-children-when-culled flag.
    int m_properties[5] = {0, -1, 1000, 0, 0};
    ai::Obj* m_aiObject = nullptr;
    Table m_manipulators;
    float m_terrainRect[4] = {0, 0, 0, 0};
    int m_lastCollected = 0;
    bool m_collected = false;
    bool m_insertIntoGrid = false;
    // ResolveLinks has run since the last restore of the node.
    bool m_linksResolved = false;
    int m_parentId = 0;
    std::vector<int> m_childIds;
    int m_saveId = 0;
    // The key under which the scene graph's id map holds the node; kNoMapId when none.
    int64_t m_mapId = INT64_MIN;
    // The primitive shape, made on first use.
    NodeShape* m_shape = nullptr;
    // The model handle and the lights, which the scene pass reads of every node, side by side.
    int m_model = -1;
    NodeLightLists m_lights;
  };
  static constexpr int64_t kNoMapId = INT64_MIN;
  // A block of its own, or (when memory ran out) a shared spare that keeps the node usable.
  static Cold* NewCold();
  static void FreeCold(Cold* cold);
  static Cold& SpareCold();
  // The blocks' pool: null takes a block (null when memory ran out), a block goes back.
  static void* ColdPool(void* give);

  // Transform bookkeeping
  int m_dirty = 0;
  uint8_t m_changed[3] = {0, 0, 0};
  bool m_boundsDirty = true;
  bool m_inheritParent = true;
  bool m_originRelative = false;
  bool m_sceneRoot = false;
  bool m_lightsDirty = true;
  // HasNoLights: set anew by every change of the light lists or the light block (false for a
  // node of the shared spare block).
  bool m_noLights = false;
  bool m_destroying = false;
  bool m_alive = true;
  bool m_inThink = false;
  bool m_inRemove = false;
  bool m_inTtl = false;
  // The cold block holds a shape record.
  bool m_hasShape = false;
  // Per node set: the node's place in it plus one, 0 outside it.
  uint32_t m_setPlace[kSetSlots] = {};

  // Transform
  CVector m_origin;
  CVector m_scale{1.0f, 1.0f, 1.0f};
  Quaternion m_rotation;
  Matrix44 m_local;
  Matrix44 m_world;
  CVector m_worldOrigin;
  Quaternion m_worldRotation;

  // Bounds
  CVector m_sphereCentre;
  float m_sphereRadius = 0.0f;
  Aabb m_bounds;
  Aabb m_shapeBox;

  Cold* m_cold;
};

template <class F>
inline void SgNode::ForEachDescendant(F&& f) {
  for (Object* a = GetFirstChild(); a;) {
    Object* nextA = a->GetNextSibling();
    if (SgNode* na = FromObject(a)) {
      f(na);
      for (Object* b = na->GetFirstChild(); b;) {
        Object* nextB = b->GetNextSibling();
        if (SgNode* nb = FromObject(b)) {
          f(nb);
          for (Object* c = nb->GetFirstChild(); c;) {
            Object* nextC = c->GetNextSibling();
            if (SgNode* nc = FromObject(c)) f(nc);
            c = nextC;
          }
        }
        b = nextB;
      }
    }
    a = nextA;
  }
}

// The current scene graph: the client's world's, or null without a client.
SceneGraph* GetSceneGraph();

// A node whose block could not be made counts as not made: it is deleted and null answered.
template <class N>
N* KeptIfMade(N* node) {
  if (node && !node->HasOwnCold()) {
    delete node;
    return nullptr;
  }
  return node;
}

// Set while the prefabs server reads a prefab: nodes read then keep their model names.
inline bool g_PrefabReading = false;
// Resolves the node's pending model name once (later calls are true at once): the item of its
// data server becomes its model id (parameter 4358); an unknown name is logged and takes item
// 0 (false), except on a sound-source node, which keeps -1 (true).
bool ReadFromXmlNode(SgNode* node);

// The base of the node kinds a resource server draws (sprites, particles, cube maps): a server
// node keeps its item index in the model id (parameter 4358) and names the server at its
// position of the application's list (-1: none).
template <int Position>
class ThinServerNode : public SgNode {
 public:
  ThinServerNode() = default;
  ThinServerNode(const ThinServerNode&) = default;
  using SgNode::GetParam;
  using SgNode::SetParam;
  int SetParam(unsigned id, const void* value) override;
  int GetParam(unsigned id, void* out) override;
  DataServer* GetDataServer() override;
};
// A particle system's node: it owns one instance of its item's system (parameter 1), which the
// particles server makes when the node registers and destroys when it leaves. It updates the
// instance 30 times a second, grows its parent's bounds with the particles', and stays in the
// scene after a kill until its particles have died. XML: a non-empty "id" also names the node;
// "psRemoveInStopEmitting" is read, never written.
class ParticleSystemInterface;
struct ParticleInstance;
class SgParticlesNode : public ThinServerNode<2> {
 public:
  enum : unsigned { kParamInstance = 1, kParamWind = 9473, kParamSegment = 9474 };
  SgParticlesNode() = default;
  // A copy registers with the server (a new instance) and thinks.
  SgParticlesNode(const SgParticlesNode& other);
  // Leaves the server (the instance goes) and the think set.
  ~SgParticlesNode() override;
  TLN_DECLARE_CLASS()
  Object* Clone() const override;
  using SgNode::GetParam;
  using SgNode::SetParam;
  int SetParam(unsigned id, const void* value) override;
  int GetParam(unsigned id, void* out) override;
  bool LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  // The base (the item resolved), then a node read outside a prefab registers (its instance)
  // and thinks; a prefab's node waits for its placed copies.
  bool PostLoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) override;
  int GetSaveSize() const override;
  // The base block, then {8, the instance's saved size} and the instance's record.
  void SaveToMemory(void* out) const override;
  // The base block; the instance's record is kept and applied once the instance exists.
  void LoadFromMemory(const void* in, size_t size, int* used) override;
  void ResolveLinks() override;
  bool EnumParams(std::set<unsigned>& ids) override;
  // The base, then a node placed unregistered registers (its instance) and thinks.
  bool OnPlaced() override;

  int Kill() override;
  bool CanRemove() override;
  void Restart() override;
  int Think(float dt, double now, bool fromThinkSet) override;
  int Render(const NodeRenderParams* params) override;

  // The instance emits no more; living particles finish their life.
  void Stop();
  // Stops every particle node among the node's children, grandchildren and great-grandchildren.
  static void StopParticlesBelow(SgNode* node);
  // Updates the instance by ms at once; the next think gives it that much less.
  void Advance(int ms);
  // Applies a saved instance record kept by LoadFromMemory (the server calls it on register).
  void ApplyPendingState();
  ParticleSystemInterface* GetSystem();
  ParticleInstance* GetInstance() const { return instance; }
  bool IsStopped() const { return stopped; }
  float GetAdvanced() const { return advanced; }
  const CVector& GetExtents() const { return extents; }

  ParticleInstance* instance = nullptr;
  // With stopped, lets the scene delete the node.
  bool removeInStopEmitting = false;

 private:
  bool stopped = false;
  float advanced = 0.0f;
  CVector extents;
  std::vector<uint8_t> m_pendingState;
};

// The rotation matrix of the quaternion for (axis, angle).
void MatrixFromAxisAngle(Matrix44& out, const CVector& axis, float angle);

// The class records of the scene node kinds (the kernel registers them first, SceneClasses.h),
// here so that the class tests of the per-frame pass are a compare.
inline const Class* SgNodeParentClass() { return &Object::StaticClass(); }
// The functions of the script class "SgNode" (SgNodeScript.cpp).
extern const ScriptEntry g_sgNodeScriptEntries[];
inline constinit Class g_classSgNode =
    MakeClass("SgNode", sizeof(SgNode), &SgNode::Create, &SgNodeParentClass, g_sgNodeScriptEntries);
inline const Class* SgNodeKindParentClass() { return &g_classSgNode; }
#define TLN_SCENE_NODE_RECORD(Name, Create)                                                               \
  inline constinit Class g_class##Name = MakeClass(#Name, sizeof(Name), Create, &SgNodeKindParentClass); \
  inline Class& Name::StaticClass() { return g_class##Name; }
TLN_SCENE_NODE_RECORD(SgParticlesNode, &CreateInstance<SgParticlesNode>)
#undef TLN_SCENE_NODE_RECORD
inline Class& SgNode::StaticClass() { return g_classSgNode; }

}  // namespace tln
