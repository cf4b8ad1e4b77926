#pragma once
// The model scene node: one placed copy of a model in the world. To the scene node it adds the
// per-node model state (built from the models server's description), 22 render parameter words
// that the model renderers read back through GetParam, the nodes linked to the model (sound
// sources per animation, effects on bones, objects on bones, meshes or geometries), the hand-over
// of every transform change to the physics objects and the static geometry, and its block of
// "scenegraph.sav". Main thread only.
//
// The model is always the description the node's data server (the models server) gives for the
// node's model handle through item parameter 20480; every operation that needs it does nothing,
// or answers its default, without one.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/scene/LightUvSet.h"
#include "engine/scene/Obb.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/ModelInstance.h"

namespace tln {

class cAnimationBlendMask;

class IModelsRender;
class IPhysicObject;
class cGameModel;
class cPhysicUserBase;
struct ModelRenderBatch;

// One node carried by a bone, a mesh or a physics geometry of a model node. savedId is the id a
// restored link names until ResolveLinks turns it into its node (node stays null till then).
struct AttachLink {
  SgNode* node = nullptr;
  int32_t bone = -1;
  int32_t mesh = -1;
  int32_t geometry = -1;
  CVector offset;
  Quaternion rotation;
  int32_t enabled = 1;
  uint32_t savedId = 0;
};

// A sound node linked to the model for one animation.
struct SoundLink {
  SgNode* node = nullptr;
  int32_t animationIndex = 0;
  uint32_t savedId = 0;
};

// What one step of contacts of a physics part gathered per other node.
struct ContactPartner {
  IPhysicObject* object = nullptr;  // not owned
  float force = 0.0f;               // the largest reported in the step
};
struct ContactEntry {
  float time = 0.0f;  // the value passed with the part's first contact of the step
  bool touched = false;
  std::map<SgNode*, ContactPartner> partners;
};

// What the node hands its data server's RenderItem along with its model handle.
struct ModelRenderItem {
  int mode = 0;
  class SgModelNode* node = nullptr;
};

class SgModelNode : public SgNode {
 public:
  // Parameter ids of the model node, beside the base node's.
  enum : unsigned {
    kParamModel = 4358,
    kParamCastDynamicShadow = 8960,
    kParamCastStaticShadow = 8961,
    kParamReceiveDynamicShadow = 8962,
    kParamUseLightMap = 8963,
    kParamLightMapResolution = 8964,
    kParamAlphaBlend = 8965,
    kParamAlphaTest = 8966,
    kParamAlphaCut = 8967,
    kParamOutlineColor = 8968,
    kParamBelongColor = 8969,
    kParamFreeFirst = 8970,
    kParamFreeLast = 8975,
    kParamAimColor = 8976,
    kParamShearAmplitude = 8977,
    kParamUseWorldCubeMap = 8978,
    kParamIsVisibleInCubeMap = 8979,
    kParamCastSuperpositionShadow = 8980,
    kParamCastAO = 8981,
    kParamRenderFirst = 8960,
    kParamRenderLast = 8981,
  };
  static constexpr int kRenderParamCount = 22;
  // The item parameter of the models server that yields the model description.
  static constexpr int kItemParamModel = 20480;

  // The model-node part of the saved block: its tag, its fixed bytes (the model-state block
  // follows at that offset), and the size of each list entry as written and as reserved.
  static constexpr int32_t kSaveTag = 136;
  static constexpr int kSaveFixedSize = 224;
  static constexpr int kSoundLinkBytes = 8;
  static constexpr int kAttachLinkBytes = 48;
  static constexpr int kSoundLinkReserve = 12;
  static constexpr int kAttachLinkReserve = 52;

  SgModelNode();
  // The copy has the source's model (a fresh state initialised from the source's) and render
  // words; everything else starts as in a new node, and the copy stays outside the think set.
  SgModelNode(const SgModelNode& source);
  SgModelNode& operator=(const SgModelNode&) = delete;
  // Stops the particle effects linked to the node, leaves the think set, releases the state.
  ~SgModelNode() override;
  // The class's create function: a new node, or null when memory ran out.
  static IScriptable* Create();
  // False for a node made when memory ran out (its blocks are then shared spares).
  bool HasOwnData() const;

  TLN_DECLARE_CLASS()

  // ---- Object's operations ----
  // A copy by the copy constructor; null when memory ran out.
  Object* Clone() const override;
  // Unlinks a non-null child, then drops every entry of the link lists that names it; 1.
  int DetachChild(Object* child) override;
  int GetSaveSize() const override;
  // Null out: only the save's log line.
  void SaveToMemory(void* out) const override;
  // size is the record length the scene graph stored: nothing beyond it is read.
  void LoadFromMemory(const void* in, size_t size, int* used) override;
  void ResolveLinks() override;

  // ---- Numbered parameters ----
  // 4357 also tells the physics object the AI object's id; 4358 rebuilds the model state;
  // 8960 .. 8981 the render words.
  using SgNode::GetParam;
  using SgNode::SetParam;
  int SetParam(unsigned id, const void* value) override;
  int GetParam(unsigned id, void* out) override;

  // ---- The scene node's operations ----
  // Reads the render words, light maps, car state, sway and physics settings; 1.
  int UpdateEngineProperties(const Table& properties) override;
  // The base Kill, then the node lives "DisapearTimeout" seconds more.
  int Kill() override;
  // The models server.
  DataServer* GetDataServer() override;
  void ReservedHook() override;
  // Each keeps the previous value, calls the base and, on a change, moves the physics objects.
  int SetOriginRel(const CVector& origin) override;
  int SetOriginAbs(const CVector& origin) override;
  int SetScale(const CVector& scale) override;
  int SetRotation(const Quaternion& rotation) override;
  // The base with the bounds marked changed; then the model state's scale and world matrices.
  int UpdateXForms(bool onlyChanged, bool force) override;
  // Placeholder: the base step and the autoupdate crossfade (the pair advanced by the timer's
  // last frame time until neither node plays) until the model node's whole think step lands.
  int Think(float dt, double now, bool fromThinkSet) override;

  // ---- Blend trees for scripts ----
  // Belonging to the node (destroyed with it); null without a skeleton. A new node takes the
  // trajectory bone named by SetTrajectoryBoneByName.
  cAnimationBlendNode* CreateBlendNode();
  cAnimationBlendMask* CreateBlendMask();
  // Only what this node made: null, the default tree and others' nodes are ignored.
  void DeleteBlendNode(cAnimationBlendNode* node);
  void DeleteBlendMask(cAnimationBlendMask* mask);
  void SetTrajectoryBoneByName(const CStr& name);
  // The crossfade stops; the node thinks from now on. Null leaves no root.
  void SetCurrentRootBlendNode(cAnimationBlendNode* node);
  cAnimationBlendNode* GetRootBlendNode() { return m_d->m_modelState.rootBlendNode; }
  // Advances the script's tree by dt seconds and poses the model. Placeholder: the physics and
  // visibility checks wait for the model node's think step.
  void UpdateAnimation(float dt);
  // The root motion of the contributing nodes (zero, or the identity, without a root).
  CVector CalculateRootMove();

  // ---- Animation switching ----
  // By name: "No animation <name>" for a name the model lacks; else as by index. Blend fades
  // into the animation, Set starts it at once; with autoupdate the think step drives the fade.
  void BlendToAnimation(const CStr& name, bool looped, bool autoupdate);
  void SetAnimation(const CStr& name, bool looped, bool autoupdate);
  void BlendToAnimationIndex(int animation, bool looped, bool autoupdate);
  void SetAnimationIndex(int animation, bool looped, bool autoupdate);
  // Into the think and transform lists, thinking from the next frame on.
  void StartThinking();
  // The model's index of the name; -1, with its line, when the model has none.
  int AnimationByName(const CStr& name);
  void StartAnimation(int animation, bool looped, bool autoupdate, bool blend);
  // 0 without a model; else the data server's RenderItem(model handle, {0, node}); 1.
  int Render(const NodeRenderParams* params) override;
  // Render word 8965 (AlphaBlend) is not 0.
  bool IsAlphaBlended() override;
  // The latency blend drives the bone overrides: each step blends them, the end finishes them.
  void OnLatencyStep(float t, const CVector& scale, const CVector& origin, const Quaternion& rotation) override;
  void OnLatencyDone(const CVector& scale, const CVector& origin, const Quaternion& rotation) override;
  // The union of the meshes' and geometries' boxes in model space (six zeros when empty); the
  // box stays as it was without a model.
  void UpdateShapeBox() override;
  void ClearShapeBox() { UpdateShapeBox(); }

  // ---- The model node's own operations, in slot order ----
  // Without a model or without physics geometries false; else FindNearestGeometryPoint.
  virtual bool GetNearestPointToPoint(const CVector& point, int* part, CVector* worldPoint, CVector* worldNormal,
                                      CVector* partPoint, CVector* partNormal, float* distance, bool all);
  // The last enabled (all: any) geometry whose closest point is nearer than 1000000.
  virtual bool FindNearestGeometryPoint(const CVector& point, int* part, CVector* worldPoint, CVector* worldNormal,
                                        CVector* partPoint, CVector* partNormal, float* distance, bool all);
  // False for an index outside the model's meshes (geometries); else the part's oriented box
  // on the world matrix against box.
  virtual bool MeshIntersectsObb(int mesh, const Obb& box);
  virtual bool GeometryIntersectsObb(int geometry, const Obb& box);
  virtual bool GetNodeFlag();

  // ---- Spatial queries (sgNodeModelQueries.cpp) ----
  // A ray's hit: part-space and world point and normal (the world normal not normalised), and
  // the part id (a mesh hit's mesh index).
  struct ModelHit {
    CVector partPoint, partNormal, worldPoint, worldNormal;
    int part = -1;
  };
  // Segment hits, one element of each list a hit; the queries append to them.
  struct SegmentHits {
    std::vector<int> parts;
    std::vector<CVector> worldPoints, worldNormals, partPoints, partNormals, segmentPoints;
  };
  // Bones an arrow passes near: the parent bone, the arrow point and turn in its frame.
  struct BoneArrowHits {
    std::vector<int> bones;
    std::vector<CVector> offsets;
    std::vector<Quaternion> rotations;
  };
  // A bone's pose in the world at a moment of the last animation step (time in seconds).
  struct BoneOSR {
    CVector origin;
    Quaternion rotation;
    float time = 0.0f;
  };
  // A radius above the float epsilon sweeps the geometry segment query along the ray; else the
  // nearest enabled geometry (or, with meshes or without geometries, shown mesh) the ray meets.
  virtual bool RayIntersectNode(const CVector& origin, const CVector& direction, float radius, float facing,
                                bool meshes, ModelHit* hit);
  // The nearest distance from the mesh's listed geometries; -1 when none answers.
  virtual float GetDistToMesh(const CVector& point, int mesh);
  // False without geometries; else the geometry forms.
  virtual bool GetNearestPointOnModelToSegment(const CVector& a, const CVector& b, SegmentHits& hits, float* distance,
                                               float tolerance);
  virtual bool GetNearestPointOnModelToSegmentWithinRadius(const CVector& a, const CVector& b, SegmentHits& hits,
                                                           float* distance, float tolerance, float radius);
  // The hits of the nearest geometries (those within tolerance of the nearest all count).
  virtual bool GetNearestPointOnGeometryToSegment(const CVector& a, const CVector& b, SegmentHits& hits,
                                                  float* distance, float tolerance);
  // Only geometries nearer than radius; an empty list examines every geometry.
  virtual bool GetNearestPointOnGeometryToSegmentWithinRadius(const CVector& a, const CVector& b, SegmentHits& hits,
                                                              float* distance, float tolerance, float radius,
                                                              const std::vector<int>& geometries);
  // The lists are emptied first; every bone segment nearer than maxDistance counts, in bone order.
  virtual bool GetNearestBoneToArrow(const CVector& p, const Quaternion& q, float length, float maxDistance,
                                     BoneArrowHits& out);
  // Breadth-first from bone 0; the children of a bone in stop are not visited.
  virtual bool GetNearestBoneToArrowInList(const std::set<int>& stop, const CVector& p, const Quaternion& q,
                                           float length, float maxDistance, BoneArrowHits& out);
  bool IsPartEnabled(int geometry);
  CVector GetMeshBoundBox(int mesh);
  bool CheckRayIntersectionWithMesh(int mesh, const CVector& origin, const CVector& direction);
  // Offset x seconds back (x <= 0) within the last step: one pose, else none.
  std::vector<BoneOSR> GetBoneOSRGlobalWithTimeOffset(int bone, float offset);
  // Samples of the last step at the rate (per second): none for a rate <= 0, at most 1000.
  std::vector<BoneOSR> GetBoneOSRSamplesWhileSampleRateIs(int bone, float rate);

  // ---- Appearance (sgNodeModelAppearance.cpp) ----
  // The base view, the node's box and axes, then the bones, meshes and geometries the
  // sg_debug* variables name ("ALL", or names split at commas and blanks).
  int DebugDraw() override;
  // A part id's mesh: a geometry's material mesh; -1 for none.
  int ResolveMeshPart(int part);
  // Hiding a mesh deletes the nodes linked to it at once.
  void SetMeshVisible(int part, bool visible);
  void SetMeshesAimState(const std::vector<int32_t>& meshes, bool state);
  void SetAimGroupState(const CStr& name, bool state);
  // Every mesh that has the skin takes it; false (nothing changed) when none has it.
  bool SwitchModelSkin(const CStr& name);
  bool HasAnimatedMaterial();
  // The distinct skin names of all meshes, sorted.
  std::vector<CStr> GetModelSkinNames();
  std::vector<int> GetMeshIndicesWithNamePrefix(const CStr& prefix);
  void SetOutlineColor(uint32_t colour);
  void SetAimColor(uint32_t colour);
  void SetBelongColor(uint32_t colour);

  // ---- Script interface (sgNodeModelScript.cpp) ----
  // alpha clamped to 0 .. 1 fades over time seconds (scaled by the part of the way left); a
  // time that is not above 0 completes it at once; the current target changes nothing.
  void SetAlphaFade(float alpha, float time);
  // The default tree's blend node while the node evaluates that tree, else null.
  cAnimationBlendNode* DefaultBlendNode();

  // ---- Model ----
  // The description of the node's model, or null.
  const cGameModel* GetModel();
  ModelInstance& GetModelState() { return m_d->m_modelState; }
  // The bake's placement of the meshes: the object's light-map coordinates are rebuilt from it,
  // kept by the scene graph and, when there are any, become the model's light-map streams.
  void ApplyLightMapLayout(const std::vector<LightMapMeshEntry>& entries);
  const ModelInstance& GetModelState() const { return m_d->m_modelState; }
  // Render word of id 8960 .. 8981 (0 for another id).
  int32_t GetRenderParam(unsigned id) const {
    return id >= kParamRenderFirst && id <= kParamRenderLast ? m_d->m_renderParams[id - kParamRenderFirst] : 0;
  }
  float GetRenderParamFloat(unsigned id) const;

  // ---- Bones ----
  int FindBone(const CStr& name);
  CStr GetBoneNameAt(int bone);
  int GetBoneCount();
  CVector CalcCurBoneOriginRel(int bone);
  CVector CalcCurBoneOriginAbs(int bone);
  Quaternion CalcCurBoneRotationRel(int bone);
  Quaternion CalcCurBoneRotationAbs(int bone);
  Matrix44 CalcCurBoneMatrixAbs(int bone);
  CVector CalcIniBoneOriginRel(int bone);
  CVector CalcIniBoneOriginAbs(int bone);
  Quaternion CalcIniBoneRotationRel(int bone);
  Quaternion CalcIniBoneRotationAbs(int bone);
  // Overrides of a bone's matrix: set at once, or blended from the current one by the latency
  // blend. A bone outside the skeleton is ignored.
  void SetBoneTransform(int bone, const Matrix44& m);
  void BlendBoneTransform(int bone, const Matrix44& m);
  void BlendBoneTransforms(float t);
  void FinishBoneTransforms();

  // ---- Meshes and geometries ----
  int GetMeshCount();
  int GetGeometryCount();
  int GetMeshIndexByName(const CStr& name);
  CStr GetMeshName(int mesh);
  Obb GetMeshObb(int mesh);
  CVector GetMeshBoundingBoxCenter(int mesh);
  // v as a direction through (part matrix x world), or its inverse; v itself for a part id
  // that names no mesh or geometry of the model.
  CVector TransformByMeshMatrix(int part, const CVector& v);
  CVector TransformByInverseMeshMatrix(int part, const CVector& v);
  // The centre of the local bounds on the world matrix.
  CVector GetCentre();
  // Hands the node's drawn meshes to a renderer (views 0 and 4 are not drawn); the batch's
  // other fields are the caller's.
  void SubmitMeshesToRender(IModelsRender* renderer, const void* unused, ModelRenderBatch* batch);
  // Asks for the memory a pass over the node reads, ahead of the pass: its own block (once the
  // node is at hand), then the per-mesh arrays (once the block is).
  void PrefetchDrawState() const;
  void PrefetchDrawArrays() const;

  // ---- Effects and objects carried by the node ----
  // Spawned effects come from the scene's spawn hook and are in the scene graph's remove set,
  // so that they go once their particles die out; carried nodes are not saved to scene files.
  // The effect calls answer the new node's name, or "" when nothing was spawned.
  // False for a node that already has a mesh link (nothing changes) and for null.
  bool AddLinkedObject(SgNode* node, int bone, const CVector& offset, const Quaternion& rotation);
  // Bone -1 leaves the effect at the node's origin, unlinked; "" without a model.
  CStr AddBoneEffect(int effect, int bone, const CVector& scale);
  // Not in the remove set: the geometry's effect lives as long as the node keeps it.
  CStr AttachEffectToGeometry(int effect, int geometry, const CVector& offset, const Quaternion& rotation);
  // A geometry part hands over to AttachEffectToGeometry; part -1 (or a part naming no mesh)
  // leaves the effect at its offset from the node.
  CStr AddMeshLinkedEffect(int effect, int part, const CVector& offset, const Quaternion& rotation);
  // The model's effect records of the key, each on its bone (or at the node's origin).
  void SpawnKeyEffects(const CStr& key);
  // The rope records of the tables ("minDistance", "maxDistance", "spring" and "velocity" or
  // "origin") go to the physics object (ragdoll, else decoration); nothing without a model
  // handle or a physics object.
  void SetRopeAutoBehavior(const CStr& rope, Table begin, Table end, float time, bool flag);
  void SetRopeUserControlBehavior(const CStr& rope, Table table);

  // ---- Links ----
  // Takes a linked child out of the node and leaves it at its world place under the scene's
  // root; false for null or a node that is no child. (The tree's own DetachChild is the
  // Object slot.)
  bool DetachLinkedNode(SgNode* child);
  // Places the nodes on bones and meshes after the node's transforms; links whose bone or mesh
  // the model does not have are left where they are.
  void UpdateAttachedNodes();
  std::vector<SoundLink>& GetSoundLinks() { return m_d->m_soundLinks; }
  std::vector<AttachLink>& GetBoneLinks() { return m_d->m_boneLinks; }
  std::vector<AttachLink>& GetMeshLinks() { return m_d->m_meshLinks; }
  std::map<unsigned, ContactEntry>& GetContacts() { return m_d->m_contacts; }

  // ---- Fields the other model-node operations read and write ----
  const CVector& GetPreviousOrigin() const { return m_d->m_previousOrigin; }
  const CVector& GetPreviousScale() const { return m_d->m_previousScale; }
  const Quaternion& GetPreviousRotation() const { return m_d->m_previousRotation; }
  int GetLastAnimationStepMs() const { return m_d->m_lastAnimationStepMs; }
  void SetLastAnimationStepMs(int ms) { m_d->m_lastAnimationStepMs = ms; }
  bool IsJustLoaded() const { return m_d->m_justLoaded != 0; }
  void SetJustLoaded(bool loaded) { m_d->m_justLoaded = loaded ? 1 : 0; }
  cPhysicUserBase* GetPhysicsUser() const { return m_d->m_physicsUser; }
  bool IsPhysicsAsleep() const { return m_d->m_physicsAsleep != 0; }
  void SetPhysicsAsleep(bool asleep) { m_d->m_physicsAsleep = asleep ? 1 : 0; }
  Matrix44& GetShearMatrix() { return m_d->m_shearMatrix; }
  float GetShearPhase1() const { return m_d->m_shearPhase1; }
  float GetShearPhase2() const { return m_d->m_shearPhase2; }
  // alphaTarget, alphaStart, alphaElapsed, alphaDuration.
  float* GetAlphaFade() { return m_d->m_alpha; }
  bool IsAlphaFaded() const { return m_d->m_alphaFaded != 0; }
  void SetAlphaFaded(bool faded) { m_d->m_alphaFaded = faded ? 1 : 0; }
  bool GetResetAims() const { return m_d->m_resetAims != 0; }
  void SetResetAims(bool reset) { m_d->m_resetAims = reset ? 1 : 0; }
  bool GetOutlineRender() const { return m_d->m_outlineRender != 0; }
  void SetOutlineRender(bool outline) { m_d->m_outlineRender = outline ? 1 : 0; }
  bool GetAnimateWhenInvisible() const { return m_d->m_animateWhenInvisible != 0; }
  void SetAnimateWhenInvisible(bool animate) { m_d->m_animateWhenInvisible = animate ? 1 : 0; }

  // The physics objects' callbacks (the user value is the node).
  static int32_t OnPhysicsContact(SgModelNode* node, IPhysicObject* other, uint32_t part, int32_t flag,
                                  SgNode* otherNode, float value, float force, int32_t kind);
  static CVector* OnDecorationState(CVector* out, intptr_t node, int32_t part, int32_t codeA, int32_t codeB);
  static int32_t OnRagdollState(intptr_t node, int32_t bone, int32_t code, int32_t value);
  static void OnPhysicsSleep(intptr_t node);
  static void OnPhysicsWake(intptr_t node);

  // ---- the physics user and the pushes ----
  // "PhysicType" chooses the physics user; without an object to hand it to (or "STATIC" in the
  // game) the decoration and the ragdoll are released.
  void ApplyPhysicType(Table& table);
  // The first think's activation of the physics objects.
  void ActivatePhysics();
  // Activates on the first call, steps the physics object and posts its position events; whether
  // it has dynamic parts.
  bool StepPhysics();
  // id: a mesh (kind 0 in the top 8 bits) or a geometry (kind 1) of the model; -1 is none.
  void AddForceAtPointToMesh(int32_t id, const CVector& force, const CVector& point, bool flag);
  void AddForceScaledAtPointToMesh(int32_t id, const CVector& force, const CVector& point, bool flag);
  void AddVelocityAtPointToMesh(int32_t id, const CVector& velocity, const CVector& point, bool flag);
  void AddAngularVelocityToMesh(int32_t id, const CVector& velocity, bool flag);

 private:
  const Matrix44* BoneBindMatrix(int bone);
  // The bone-carried meshes (kind 2) on the bone or below it stop following the animation.
  void StopBoneMeshes(int bone);
  // A state callback's code A 2 with code B -1: a node driven by no blend tree leaves the
  // transform list, and the think list unless it sways.
  void OnPhysicsStateSettled();
  // The physics objects and the static geometry's object follow a new origin.
  void MovePhysicsObjects(const CVector& origin);
  void MoveStaticGeometry(const CVector& origin);
  // The model state's matrix of a mesh or geometry part, or null for a part the model lacks.
  const Matrix44* PartMatrix(int part);
  // The fields of a new node (the constructors share it).
  void InitDefaults();
  // After ModelInstance::Init: the decoration and ragdoll learn the node and its callbacks.
  void BindPhysicsObjects();
  // A new model state for the handle's model (cleared without one).
  void RebuildModelState(int handle);
  // After any change of the render words.
  void NoteRenderWords() { m_alphaBlended = m_d->m_renderParams[kParamAlphaBlend - kParamRenderFirst] != 0; }
  // The model state's scale, world and inverse world from the node's.
  void CopyTransformToModelState();
  // "UseLightMap" turned on: per mesh the two light-map textures, after releasing the old ones,
  // and the light-map coordinate streams from the scene's coordinates of the node's object.
  void LoadLightMaps();
  // The description as its server holds it: the light-map streams write its render records.
  cGameModel* GetServerModel();
  // The decoration, ragdoll and car get the node's pose.
  void PushPoseToPhysics();
  // After a pose change of the car: a dynamic car gives the node its body's rotation.
  void CarStep();
  // The model-node part of the block at p, rest bytes long; the bytes it takes.
  size_t LoadPart(const uint8_t* p, size_t rest);
  // The link's node becomes this node's child at origin and rotation, out of the cell grid
  // and the regrid set, with its lights back in the grid.
  void AttachLinkAt(const AttachLink& link, const CVector& origin, const Quaternion& rotation);
  void AttachLinked(const AttachLink& link) { AttachLinkAt(link, link.offset, link.rotation); }
  // A spawned effect joins the remove set and the node's children, unsaved.
  void AdoptSpawned(SgNode* effect);
  IPhysicObject* PhysicsObject() const;
  void PushAtPart(int32_t id, const CVector& first, const CVector& second, int32_t operation, bool flag);
  void NodeBounds(float* out);
  // The bone's current matrix in model space; false for no such bone.
  bool CurrentBoneMatrix(int bone, Matrix44& out);
  // The bone's world pose at t of the step from the previous transform, offset seconds from now.
  BoneOSR BonePoseAt(int bone, float t, float offset, bool normalisedSlerp);

  // The blend nodes and masks the node made for scripts: a node destroyed elsewhere leaves the
  // list, and the root when it was the root.
  struct Data;
  struct BlendOwner final : cBlendNodeOwner {
    explicit BlendOwner(Data* d) : data(d) {}
    void OnBlendNodeDestroyed(cAnimationBlendNode* node) override;
    Data* data;
  };
  void DeleteOwnBlendObjects();

  // Everything beyond the scene node lives in a block of its own, from a pool of such blocks,
  // so that the per-frame passes over nodes walk no more memory than for plain nodes.
  struct Data {
    // Words 8968 and 8970 .. 8975 start as zeros. Just before the model state's fields that
    // the scene pass reads, which reads a few of them.
    int32_t m_renderParams[kRenderParamCount] = {};
    ModelInstance m_modelState;
    std::vector<SoundLink> m_soundLinks;
    std::vector<AttachLink> m_boneLinks;
    std::vector<AttachLink> m_meshLinks;
    CVector m_previousOrigin;
    CVector m_previousScale;
    Quaternion m_previousRotation;
    int m_lastAnimationStepMs = 0;
    uint8_t m_nodeFlag = 0;
    uint8_t m_justLoaded = 1;
    cPhysicUserBase* m_physicsUser = nullptr;
    uint8_t m_physicsAsleep = 1;
    // The sway matrix and its weights start as zeros until "ShearAmplitude" sets them.
    Matrix44 m_shearMatrix;
    float m_shearPhase1 = 0.0f;
    float m_shearPhase2 = 0.0f;
    float m_alpha[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    uint8_t m_alphaFaded = 0;
    uint8_t m_flag2 = 0;
    float m_value1 = -1.0f;
    float m_value2 = -1.0f;
    int32_t m_value3 = 0;
    int32_t m_value4 = -1;
    uint8_t m_resetAims = 1;
    uint8_t m_outlineRender = 0;
    std::map<unsigned, ContactEntry> m_contacts;
    uint8_t m_animateWhenInvisible = 0;
    BlendOwner m_blendOwner{this};
    std::vector<cAnimationBlendNode*> m_blendNodes;
    std::vector<cAnimationBlendMask*> m_blendMasks;
  };
  // A block of its own, or (when memory ran out) a spare shared by every such node.
  static Data* NewData();
  static void FreeData(Data* data);
  static Data& SpareData();
  // The blocks' pool: null takes a block (null when memory ran out), a block goes back.
  static void* DataPool(void* give);

  Data* m_d;
  // Render word 8965 (AlphaBlend) is not 0: kept beside the node's transform, for the
  // visibility pass asks it of every node it collects.
  bool m_alphaBlended = false;
};

// The names of a debug list, split at any run of commas and blanks.
std::vector<CStr> SplitDebugNames(const CStr& text);
// "ALL": 0 .. count - 1; else the indices find gives the names (those outside skipped).
std::vector<int> SelectDebugItems(const CStr& text, int count, const std::function<int(const CStr&)>& find);

// Its script functions are in sgNodeModelScript.cpp.
extern Class g_classSgModelNode;
inline Class& SgModelNode::StaticClass() { return g_classSgModelNode; }

}  // namespace tln
