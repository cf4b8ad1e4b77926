/*
 * Puts Bullet behind the NxPhysics interfaces: an Sdk owns meshes and scenes, and a Scene owns its
 * Bullet world, materials, actors, joints and cloths. Control runs from simulate, which adds up
 * time, to fetchResults, which turns it into steps and calls the user's reports. Bullet's
 * callbacks find their way back to an Actor through the collision object's user pointer, and to a
 * Shape through a child index. Joints take their constraint out of the scene's world when they die
 * and act on actors' bodies, so they must go before both; releasing an actor therefore detaches
 * its joints first.
 */
#pragma once
// The rigid-body SDK over Bullet 3 (single precision): the types behind NxPhysics.h. Nothing
// outside platform/physx/bullet includes this header.
//
// A scene is a soft-rigid dynamics world stepped in fixed steps inside fetchResults; an actor
// is one btRigidBody (static, kinematic or dynamic) whose shape is its one collidable shape, or
// a compound of them; materials combine per contact point in the contact-added callback.
#include <btBulletDynamicsCommon.h>

#include <BulletSoftBody/btSoftBody.h>
#include <BulletSoftBody/btSoftBodyRigidBodyCollisionConfiguration.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/physx/NxPhysics.h"

namespace nxbt {

class Scene;
class Actor;

inline btVector3 ToBt(const NxVec3& v) { return btVector3(v.x, v.y, v.z); }
inline NxVec3 ToNx(const btVector3& v) { return NxVec3{v.x(), v.y(), v.z()}; }
btMatrix3x3 ToBt(const NxMat33& m);
NxMat33 ToNx(const btMatrix3x3& m);
inline btTransform ToBt(const NxMat34& m) { return btTransform(ToBt(m.M), ToBt(m.t)); }
inline NxMat34 ToNx(const btTransform& t) { return NxMat34{ToNx(t.getBasis()), ToNx(t.getOrigin())}; }
// The scene's queries, gravity setter and joint makers test their input with these and return
// early, because a NaN handed to Bullet would spread through poses and bounding boxes.
bool IsFinite(const NxVec3& v);
bool IsFinite(const NxMat34& m);

// The SDK's error line (a null stream drops it).
void ReportError(NxErrorCode code, const char* message);

// The setters write into the stored description and touch no Bullet object, so a lookup through
// Scene::MaterialOf reads the new values from then on.
class Material final : public NxMaterial {
 public:
  Material(NxMaterialIndex index, const NxMaterialDesc& desc);
  NxMaterialIndex getMaterialIndex() override { return m_index; }
  void setStaticFriction(NxReal v) override { m_desc.staticFriction = v; }
  NxReal getStaticFriction() const override { return m_desc.staticFriction; }
  void setStaticFrictionV(NxReal v) override { m_desc.staticFrictionV = v; }
  NxReal getStaticFrictionV() const override { return m_desc.staticFrictionV; }
  void setDynamicFriction(NxReal v) override { m_desc.dynamicFriction = v; }
  NxReal getDynamicFriction() const override { return m_desc.dynamicFriction; }
  void setDynamicFrictionV(NxReal v) override { m_desc.dynamicFrictionV = v; }
  NxReal getDynamicFrictionV() const override { return m_desc.dynamicFrictionV; }
  void setRestitution(NxReal v) override { m_desc.restitution = v; }
  NxReal getRestitution() const override { return m_desc.restitution; }

 private:
  // Equals the material's slot in Scene::m_materials. It has no setter, because shapes refer to a
  // material by this number and not by pointer.
  NxMaterialIndex m_index;
  NxMaterialDesc m_desc;
};

// A bare point set: no faces or edges are kept, and the vertex count is the length of the point
// list.
class ConvexMesh final : public NxConvexMesh {
 public:
  explicit ConvexMesh(std::vector<btVector3> points) : points(std::move(points)) {}
  ~ConvexMesh() override = default;
  NxU32 getNbVertices() const override { return static_cast<NxU32>(points.size()); }
  std::vector<btVector3> points;
};

// Three consecutive indices make one triangle, so 12 indices count as 4 triangles; the integer
// division would drop an incomplete last one.
class TriangleMesh final : public NxTriangleMesh {
 public:
  TriangleMesh(std::vector<btVector3> vertices, std::vector<int> indices)
      : vertices(std::move(vertices)), indices(std::move(indices)) {}
  ~TriangleMesh() override = default;
  NxU32 getNbVertices() const override { return static_cast<NxU32>(vertices.size()); }
  NxU32 getNbTriangles() const override { return static_cast<NxU32>(indices.size() / 3); }
  std::vector<btVector3> vertices;
  std::vector<int> indices;
};

// Plain data that a Cloth is built from. Like the triangle mesh it counts triangles as a third of
// its indices, while masses may be empty, so test it before indexing it by vertex.
class ClothMesh final : public NxClothMesh {
 public:
  ClothMesh(std::vector<btVector3> vertices, std::vector<float> masses, std::vector<int> indices, NxU32 flags)
      : vertices(std::move(vertices)), masses(std::move(masses)), indices(std::move(indices)), flags(flags) {}
  ~ClothMesh() override = default;
  NxU32 getNbVertices() const override { return static_cast<NxU32>(vertices.size()); }
  NxU32 getNbTriangles() const override { return static_cast<NxU32>(indices.size() / 3); }
  std::vector<btVector3> vertices;
  std::vector<float> masses;  // empty: all alike
  std::vector<int> indices;
  NxU32 flags;
};

// Keeps the samples with the grid size beside them. The accessors trust columns and rows as given
// and do not compare them with the number of samples.
class HeightField final : public NxHeightField {
 public:
  HeightField(NxU32 columns, NxU32 rows, std::vector<NxHeightFieldSample> samples)
      : columns(columns), rows(rows), samples(std::move(samples)) {}
  ~HeightField() override = default;
  NxU32 getNbColumns() const override { return columns; }
  NxU32 getNbRows() const override { return rows; }
  NxU32 columns, rows;
  std::vector<NxHeightFieldSample> samples;
};

// The triangles a mesh shape collides with, and each one's material.
struct MeshData {
  std::vector<btVector3> vertices;
  std::vector<int> indices;
  std::vector<NxMaterialIndex> materials;
  // Bullet's index and vertex array stores raw pointers to the memory it is given and copies
  // nothing, so vectors it was built over must not be resized or freed while it is in use. Being
  // declared last, it is destroyed before the vectors above.
  std::unique_ptr<btTriangleIndexVertexArray> array;
};

// Belongs to one Actor, which it holds by reference, and cannot be copied since it owns its Bullet
// shape. Its flags decide whether it collides, acts as a trigger or does neither, and its pose is
// kept relative to the actor.
class Shape final : public NxShape {
 public:
  Shape(Actor& actor, const NxShapeDesc& desc);
  ~Shape() override;
  Shape(const Shape&) = delete;
  Shape& operator=(const Shape&) = delete;

  NxActor& getActor() const override;
  NxCollisionGroup getGroup() const override { return m_group; }
  void setGroup(NxCollisionGroup group) override;
  NxShapeType getType() const override { return m_type; }
  void getWorldBounds(NxBounds3& out) const override;
  NxMat34 getGlobalPose() const override { return ToNx(WorldTransform()); }
  void setGlobalPose(const NxMat34& pose) override;
  NxMat34 getLocalPose() const override { return ToNx(m_local); }
  void setLocalPose(const NxMat34& pose) override;
  void setSkinWidth(NxReal skin) override { m_skin = skin; }
  NxReal getSkinWidth() const override { return m_skin; }
  void setRadius(NxReal radius) override;
  void setDimensions(const NxVec3& dimensions) override;
  bool raycast(const NxRay& ray, NxReal maxDist, NxU32 hintFlags, NxRaycastHit& hit, bool firstHit) const override;

  // A borrowed pointer that may be null, which is why Collides and Scene::ReportTriggers test it
  // before use. Ownership stays with m_shape.
  btCollisionShape* Collision() const { return m_shape.get(); }
  // Needs a Bullet shape, collision not switched off and no trigger bit. A trigger therefore does
  // not count as collidable here, and Scene::ReportTriggers finds its overlaps on a separate path.
  bool Collides() const { return m_shape && (m_flags & NX_SF_DISABLE_COLLISION) == 0 && !IsTrigger(); }
  // One of the three lowest flag bits is enough: flags of 4 or 5 make a trigger, flags of 8 do
  // not. Scene::ReportTriggers tests the same flag word to choose which events to tell.
  bool IsTrigger() const { return (m_flags & 7u) != 0; }
  NxU32 Flags() const { return m_flags; }
  NxCollisionGroup Group() const { return m_group; }
  btTransform WorldTransform() const;
  const btTransform& Local() const { return m_local; }
  NxMaterialIndex MaterialAt(int triangle) const;
  // Mass from density and volume, or the given mass.
  btScalar Mass() const;
  int childIndex = -1;

 private:
  void Replace(btCollisionShape* shape);

  Actor& m_actor;
  NxShapeType m_type;
  // The pose relative to the actor; getGlobalPose does not read it directly but goes through
  // WorldTransform.
  btTransform m_local;
  NxU32 m_flags;
  NxCollisionGroup m_group;
  NxMaterialIndex m_material;
  NxReal m_density, m_mass, m_skin;
  btScalar m_volume = 0;
  std::unique_ptr<btCollisionShape> m_shape;
  std::unique_ptr<MeshData> m_mesh;
};

// Wraps one Bullet body and the shapes hung on it. Position and velocity are read live from the
// body, while mass, flags and group bits are copies held here, so code that changes the one side
// must bring the other along.
class Actor final : public NxActor {
 public:
  // A constructor has no return value to fail with, so the outcome is left in m_valid;
  // Scene::createActor asks Valid before it stores the actor.
  Actor(Scene& scene, const NxActorDesc& desc);
  ~Actor() override;
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;
  // False when the description cannot make an actor (the scene then deletes it).
  bool Valid() const { return m_valid; }

  NxScene& getScene() const override;
  NxReal getMass() const override { return m_mass; }
  NxVec3 getLinearVelocity() const override { return ToNx(m_body->getLinearVelocity()); }
  NxVec3 getGlobalPosition() const override { return ToNx(m_body->getWorldTransform().getOrigin()); }
  bool isSleeping() const override;
  // m_shapeList mirrors m_shapes as plain interface pointers, since callers expect an array of
  // NxShape pointers. The two must change together, and a pointer got from getShapes lasts until
  // the list is next changed.
  NxU32 getNbShapes() const override { return static_cast<NxU32>(m_shapeList.size()); }
  NxShape* const* getShapes() const override { return m_shapeList.data(); }
  bool isDynamic() const override { return m_dynamic; }
  NxMat34 getGlobalPose() const override { return ToNx(m_body->getWorldTransform()); }
  NxMat33 getGlobalOrientation() const override { return ToNx(m_body->getWorldTransform().getBasis()); }
  void setGlobalPose(const NxMat34& pose) override;
  void setGlobalPosition(const NxVec3& position) override;
  void moveGlobalPose(const NxMat34& pose) override;
  void moveGlobalPosition(const NxVec3& position) override;
  void moveGlobalOrientation(const NxMat33& orientation) override;
  void setMass(NxReal mass) override;
  void setLinearDamping(NxReal damping) override;
  void setAngularDamping(NxReal damping) override;
  void setLinearVelocity(const NxVec3& v) override;
  void setAngularVelocity(const NxVec3& v) override;
  NxVec3 getAngularVelocity() const override { return ToNx(m_body->getAngularVelocity()); }
  void setLinearMomentum(const NxVec3& p) override;
  // Velocity times the stored mass, not the body's own: at 2 units per second and a mass of 3 the
  // result is 6.
  NxVec3 getLinearMomentum() const override { return ToNx(m_body->getLinearVelocity() * m_mass); }
  void setAngularMomentum(const NxVec3& l) override;
  NxVec3 getAngularMomentum() const override;
  void addForceAtPos(const NxVec3& force, const NxVec3& pos, NxForceMode mode, bool wakeup) override;
  void addForceAtLocalPos(const NxVec3& force, const NxVec3& pos, NxForceMode mode, bool wakeup) override;
  void putToSleep() override;
  void wakeUp(NxReal counter) override;
  void raiseBodyFlag(NxBodyFlag flag) override;
  void clearBodyFlag(NxBodyFlag flag) override;
  bool readBodyFlag(NxBodyFlag flag) const override { return (m_bodyFlags & flag) != 0; }
  bool saveToDesc(NxActorDesc& desc) const override;
  bool saveBodyToDesc(NxBodyDesc& desc) const override;

  btRigidBody* Body() const { return m_body.get(); }
  Scene& GetScene() const { return m_scene; }
  Shape* ShapeOfChild(int index) const;
  // Differs from isDynamic for a kinematic actor, which is dynamic but not moving. Pair filtering,
  // gravity and sleep reports go by Moving, whereas rays and shape queries go by isDynamic.
  bool Moving() const { return m_dynamic && !Kinematic(); }
  bool Kinematic() const { return (m_bodyFlags & NX_BF_KINEMATIC) != 0; }
  bool InWorld() const { return m_inWorld; }
  bool Trigger() const { return m_trigger; }
  // The groups of the actor's collidable shapes, one bit each.
  NxU32 GroupBits() const { return m_groupBits; }
  // GroupBits returns a cached word, so this has to run after a change to a shape's group or
  // flags; otherwise the pair filter and the queries go on using the old groups.
  void RefreshGroups();
  // Applies a pending kinematic move; called before each step.
  void ApplyMove();
  // The sleep state seen by the last Scene::ReportSleep. It starts as false, so an actor already
  // asleep at its first report counts as having just fallen asleep.
  bool wasSleeping = false;

 private:
  void Rebuild();
  void UpdateMassProps();
  void AddToWorld();
  void RemoveFromWorld();
  btVector3 ToCentre(const NxVec3& worldPoint) const;

  Scene& m_scene;
  bool m_valid = false;
  bool m_dynamic = false;
  bool m_inWorld = false;
  bool m_trigger = false;
  NxU32 m_actorFlags = 0;
  NxU32 m_bodyFlags = 0;
  NxActorGroup m_group = 0;
  NxReal m_mass = 0;
  NxBodyDesc m_bodyDesc;
  NxU32 m_groupBits = 0;
  // Members die in reverse order, so m_body goes before the compound, the empty shape and these
  // shapes. Keep that order: a btRigidBody points to its collision shape without owning it.
  std::vector<std::unique_ptr<Shape>> m_shapes;
  std::vector<NxShape*> m_shapeList;
  std::unique_ptr<btCompoundShape> m_compound;
  std::unique_ptr<btEmptyShape> m_empty;
  std::unique_ptr<btRigidBody> m_body;
  bool m_movePending = false;
  // Holds a meaningful pose only while m_movePending is true, because a default btTransform is
  // left uninitialised.
  btTransform m_moveTarget;
};

// The rope's limit: the body's origin stays between the minimum and the maximum distance of
// the anchor actor's position.
class DistanceConstraint final : public btTypedConstraint {
 public:
  // Takes a single body: the anchor actor is just read for its position and gets no push back from
  // the rope.
  DistanceConstraint(btRigidBody& body, const Actor& anchor);
  // Empty because the solver gets this constraint's rows from getInfo1 and getInfo2 instead.
  void buildJacobian() override {}
  void getInfo1(btConstraintInfo1* info) override;
  void getInfo2(btConstraintInfo2* info) override;
  void setParam(int, btScalar, int) override {}
  btScalar getParam(int, int) const override { return 0; }
  // Must be filled in before the constraint is added to the world. Row reads it afresh on each
  // call, so changed limits act from the next step.
  NxDistanceJointDesc desc;

 private:
  bool Row(btScalar& distance, btVector3& direction) const;
  // A plain reference, so the joint has to be detached before the anchor actor is destroyed;
  // Scene::releaseActor sees to that.
  const Actor& m_anchor;
};

class D6Joint final : public NxJoint {
 public:
  // Expects a constraint that is already in the scene's world, since the destructor and Detach
  // take it out again.
  D6Joint(Scene& scene, std::unique_ptr<btGeneric6DofConstraint> constraint, btRigidBody* a)
      : m_scene(scene), m_constraint(std::move(constraint)), m_a(a) {}
  ~D6Joint() override;
  void setBreakable(NxReal maxForce, NxReal maxTorque) override;
  NxVec3 getGlobalAnchor() const override;
  btTypedConstraint* Constraint() const { return m_constraint.get(); }
  // Its actor was released: the joint stays for its owner and acts on nothing.
  void Detach();
  bool Detached() const { return m_detached; }
  // These two work as a pair: ReportBrokenJoints looks at breakable joints alone, and
  // reportedBroken keeps a broken one from being told again in later steps.
  bool breakable = false;
  bool reportedBroken = false;
  NxReal maxForce = 0, maxTorque = 0;

 private:
  Scene& m_scene;
  std::unique_ptr<btGeneric6DofConstraint> m_constraint;
  // Borrowed from the actor, and not to be followed once m_detached is set, because the body may
  // be gone by then.
  btRigidBody* m_a;
  bool m_detached = false;
  NxVec3 m_lastAnchor;
};

class DistanceJoint final : public NxDistanceJoint {
 public:
  // As with the six-axis joint, the constraint must already be in the world when it is handed
  // over.
  DistanceJoint(Scene& scene, std::unique_ptr<DistanceConstraint> constraint)
      : m_scene(scene), m_constraint(std::move(constraint)) {}
  ~DistanceJoint() override;
  NxDistanceJoint* isDistanceJoint() override { return this; }
  // Returns the description now in force, with the two actors the joint was made with.
  void saveToDesc(NxDistanceJointDesc& desc) override { desc = m_constraint->desc; }
  void loadFromDesc(const NxDistanceJointDesc& desc) override;
  NxVec3 getGlobalAnchor() const override;
  btTypedConstraint* Constraint() const { return m_constraint.get(); }
  void Detach();
  bool Detached() const { return m_detached; }

 private:
  Scene& m_scene;
  std::unique_ptr<DistanceConstraint> m_constraint;
  bool m_detached = false;
  NxVec3 m_lastAnchor;
};

// A fixed empty answer: zero counts with null arrays, so a caller that loops by count draws
// nothing.
class DebugRenderable final : public NxDebugRenderable {
 public:
  NxU32 getNbPoints() const override { return 0; }
  const NxDebugPoint* getPoints() const override { return nullptr; }
  NxU32 getNbLines() const override { return 0; }
  const NxDebugLine* getLines() const override { return nullptr; }
  NxU32 getNbTriangles() const override { return 0; }
  const NxDebugTriangle* getTriangles() const override { return nullptr; }
};

// Pairs of the collision-group table may meet; triggers and static pairs never do.
// A cloth is one soft body: a node a particle, a link an edge of the mesh's triangles, a face
// a triangle. Its accelerations (wind, and the counter of gravity for a cloth without it) act
// as node forces before each step; the receive buffers are written after each fetch.
class Cloth final : public NxCloth {
 public:
  Cloth(Scene& scene, const NxClothDesc& desc, const ClothMesh& mesh);
  ~Cloth() override;
  Cloth(const Cloth&) = delete;
  Cloth& operator=(const Cloth&) = delete;

  // Groups run from 0 to 31 and anything higher falls back to 0, for example 40 becomes 0.
  // GroupFilter shifts a 32-bit one by this number, which would be undefined from 32 up.
  void setGroup(NxCollisionGroup group) override { m_group = group < 32 ? group : NxCollisionGroup(0); }
  NxCollisionGroup getGroup() const override { return m_group; }
  void setMeshData(NxMeshData& meshData) override { m_meshData = meshData; }
  // Counts the nodes of the soft body, which is what Bullet simulates, and not the vertices of the
  // mesh it came from.
  NxU32 getNumberOfParticles() const override { return static_cast<NxU32>(m_body->m_nodes.size()); }
  NxU32 getFlags() const override { return m_flags; }
  void attachVertexToShape(NxU32 vertexId, const NxShape* shape, const NxVec3& localPos, NxU32 flags) override;
  void attachVertexToGlobalPosition(NxU32 vertexId, const NxVec3& pos) override;
  void addForceAtVertex(const NxVec3& force, NxU32 vertexId, NxForceMode mode) override;
  void setWindAcceleration(const NxVec3& acceleration) override;
  NxVec3 getWindAcceleration() const override { return ToNx(m_wind); }

  bool Collides() const { return (m_flags & NX_CLF_DISABLE_COLLISION) == 0; }
  void BeforeStep(const btVector3& gravity);
  // After the fetch's steps (steps: how many ran): the buffers, and the per-vertex
  // accelerations used up.
  void AfterFetch(int steps);
  // Anchors on a body that leaves the world go with it.
  void Forget(const btRigidBody* body);

 private:
  Scene& m_scene;
  std::unique_ptr<btSoftBody> m_body;
  NxU32 m_flags;
  NxCollisionGroup m_group;
  NxMeshData m_meshData;
  // Set explicitly, because btVector3's default constructor leaves its components uninitialised.
  btVector3 m_wind{0, 0, 0};
  std::vector<btVector3> m_vertexAccelerations;
};

// Bullet's pair cache keeps just a raw pointer to this object, so the scene has to hold it for as
// long as the world can form pairs.
class GroupFilter final : public btOverlapFilterCallback {
 public:
  explicit GroupFilter(const Scene& scene) : m_scene(scene) {}
  bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override;

 private:
  const Scene& m_scene;
};

class Sdk;

// Owns what lives in one world and hands out borrowed pointers to it. Time enters through
// simulate, but bodies move and reports are sent inside fetchResults, so a caller that leaves out
// the fetch sees no change.
class Scene final : public NxScene {
 public:
  Scene(Sdk& sdk, const NxSceneDesc& desc);
  ~Scene() override;
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  NxMaterial* createMaterial(const NxMaterialDesc& desc) override;
  void releaseMaterial(NxMaterial& material) override;
  NxCompartment* createCompartment(const NxCompartmentDesc& desc) override;
  void setGroupCollisionFlag(NxCollisionGroup a, NxCollisionGroup b, bool enable) override;
  bool getGroupCollisionFlag(NxCollisionGroup a, NxCollisionGroup b) const override;
  void setActorGroupPairFlags(NxActorGroup a, NxActorGroup b, NxU32 flags) override;
  void setGravity(const NxVec3& gravity) override;
  void simulate(NxReal elapsedTime) override;
  void flushStream() override {}
  bool fetchResults(NxSimulationStatus status, bool block, NxU32* errorState) override;
  void getStats(NxSceneStats& stats) const override;
  NxU32 getNbActors() const override { return static_cast<NxU32>(m_actorList.size()); }
  NxActor** getActors() override { return m_actorList.data(); }
  const NxDebugRenderable* getDebugRenderable() override { return &m_debug; }
  NxShape* raycastClosestShape(const NxRay& worldRay, NxShapesType shapeType, NxRaycastHit& hit, NxU32 groups,
                               NxReal maxDist, NxU32 hintFlags, const NxGroupsMask* groupsMask,
                               NxShape** cache) const override;
  NxU32 linearCapsuleSweep(const NxCapsule& capsule, const NxVec3& motion, NxU32 flags, void* userData, NxU32 nbShapes,
                           NxSweepQueryHit* shapes, NxUserEntityReport<NxSweepQueryHit>* callback, NxU32 activeGroups,
                           const NxGroupsMask* groupsMask) override;
  NxU32 linearOBBSweep(const NxBox& box, const NxVec3& motion, NxU32 flags, void* userData, NxU32 nbShapes,
                       NxSweepQueryHit* shapes, NxUserEntityReport<NxSweepQueryHit>* callback, NxU32 activeGroups,
                       const NxGroupsMask* groupsMask) override;
  NxU32 overlapSphereShapes(const NxSphere& sphere, NxShapesType type, NxU32 nbShapes, NxShape** shapes,
                            NxUserEntityReport<NxShape*>* callback, NxU32 activeGroups, const NxGroupsMask* groupsMask,
                            bool accurate) override;
  NxU32 overlapCapsuleShapes(const NxCapsule& capsule, NxShapesType type, NxU32 nbShapes, NxShape** shapes,
                             NxUserEntityReport<NxShape*>* callback, NxU32 activeGroups, const NxGroupsMask* groupsMask,
                             bool accurate) override;
  NxU32 overlapOBBShapes(const NxBox& box, NxShapesType type, NxU32 nbShapes, NxShape** shapes,
                         NxUserEntityReport<NxShape*>* callback, NxU32 activeGroups, const NxGroupsMask* groupsMask,
                         bool accurate) override;
  NxU32 raycastAllShapes(const NxRay& worldRay, NxUserRaycastReport& report, NxShapesType type, NxU32 groups,
                         NxReal maxDist, NxU32 hintFlags, const NxGroupsMask* groupsMask) const override;
  void setActorPairFlags(NxActor& a, NxActor& b, NxU32 flags) override;
  // Actors whose pair was set to be ignored.
  bool Ignored(const Actor* a, const Actor* b) const;
  NxPhysicsSDK* getPhysicsSDK() override;
  NxActor* createActor(const NxActorDesc& desc) override;
  void releaseActor(NxActor& actor) override;
  NxJoint* createD6Joint(const NxD6JointDesc& desc) override;
  NxJoint* createDistanceJoint(const NxDistanceJointDesc& desc) override;
  void releaseJoint(NxJoint& joint) override;
  NxCloth* createCloth(const NxClothDesc& desc) override;
  void releaseCloth(NxCloth& cloth) override;

  btSoftRigidDynamicsWorld& World() const { return *m_world; }
  bool GroupsCollide(NxU32 bitsA, NxU32 bitsB) const;
  const Material* MaterialOf(NxMaterialIndex index) const;
  // The number of whole steps the last fetch ran (for tests of the step).
  int LastStepCount() const { return m_lastSteps; }

 private:
  void Step();
  void ReportContacts();
  void ReportSleep();
  void ReportBrokenJoints();
  // Enter, stay and leave of each trigger shape against the other actors' shapes it overlaps.
  void ReportTriggers();
  NxU32 Sweep(const btConvexShape& shape, const btTransform& start, const NxVec3& motion, NxU32 flags,
              NxUserEntityReport<NxSweepQueryHit>* callback, NxU32 groups) const;
  NxU32 Overlap(btCollisionShape& shape, const btTransform& pose, NxShapesType type,
                NxUserEntityReport<NxShape*>* callback, NxU32 groups) const;

  Sdk& m_sdk;
  // A copy, but the report and notify pointers inside it still belong to the user and must stay
  // valid as long as the scene steps.
  NxSceneDesc m_desc;
  // Declaration order matters here: the dispatcher is built from the configuration, and the world
  // from the four objects above it, so each must be constructed before its users.
  std::unique_ptr<btSoftBodyRigidBodyCollisionConfiguration> m_configuration;
  std::unique_ptr<btCollisionDispatcher> m_dispatcher;
  std::unique_ptr<btDbvtBroadphase> m_broadphase;
  std::unique_ptr<btSequentialImpulseConstraintSolver> m_solver;
  std::unique_ptr<btSoftRigidDynamicsWorld> m_world;
  std::unique_ptr<GroupFilter> m_filter;
  // Has no initial value of its own; the constructor sets the whole table to true, so groups
  // collide until told otherwise.
  bool m_groupFlags[32][32];
  std::vector<std::pair<std::pair<NxActorGroup, NxActorGroup>, NxU32>> m_pairFlags;
  // The position in this list is the material index, so a released slot is left null rather than
  // erased. Slot 0 holds the default material and is not released.
  std::vector<std::unique_ptr<Material>> m_materials;
  std::vector<std::unique_ptr<NxCompartment>> m_compartments;
  std::vector<std::unique_ptr<Actor>> m_actors;
  // The same actors in the same order as m_actors, as interface pointers for getActors.
  // createActor and releaseActor must update both.
  std::vector<NxActor*> m_actorList;
  std::vector<std::unique_ptr<NxJoint>> m_joints;
  std::vector<std::unique_ptr<Cloth>> m_cloths;
  // Pairs in contact after the last step, keyed in the order in which Bullet named the bodies, so
  // a lookup has to try both orders.
  std::set<std::pair<const Actor*, const Actor*>> m_touching;
  std::set<std::pair<Shape*, Shape*>> m_triggerPairs;
  // Each pair is stored once with the lower address first; setActorPairFlags and Ignored must sort
  // their keys alike.
  std::set<std::pair<const Actor*, const Actor*>> m_ignoredPairs;
  // Time given to simulate since the last fetch, while m_accumulated holds what earlier fetches
  // left over, less than a step. Both are doubles so that many small frame times add up with
  // little rounding loss.
  double m_pending = 0.0;
  double m_accumulated = 0.0;
  int m_lastSteps = 0;
  DebugRenderable m_debug;
};

class Sdk final : public NxPhysicsSDK {
 public:
  explicit Sdk(NxUserOutputStream* output) : m_output(output) {}
  ~Sdk() override;
  // The object deletes itself, so it must have been made with new and must not be touched after
  // the call.
  void release() override { delete this; }
  bool setParameter(NxParameter parameter, NxReal value) override;
  NxReal getParameter(NxParameter parameter) const override;
  NxScene* createScene(const NxSceneDesc& desc) override;
  void releaseScene(NxScene& scene) override;
  NxHWVersion getHWVersion() const override { return NX_HW_VERSION_NONE; }
  NxConvexMesh* createConvexMesh(const NxStream& stream) override;
  void releaseConvexMesh(NxConvexMesh& mesh) override { Drop(m_convexMeshes, &mesh); }
  NxTriangleMesh* createTriangleMesh(const NxStream& stream) override;
  void releaseTriangleMesh(NxTriangleMesh& mesh) override { Drop(m_triangleMeshes, &mesh); }
  NxClothMesh* createClothMesh(const NxStream& stream) override;
  void releaseClothMesh(NxClothMesh& mesh) override { Drop(m_clothMeshes, &mesh); }
  NxHeightField* createHeightField(const NxHeightFieldDesc& desc) override;
  void releaseHeightField(NxHeightField& field) override { Drop(m_heightFields, &field); }

 private:
  // The SDK owns what it made; what is not released goes with it.
  template <class T, class U>
  static void Drop(std::vector<std::unique_ptr<T>>& owned, U* item) {
    // Finds the item by address and destroys it by erasing its owner. A pointer that is not in the
    // list changes nothing. The second type parameter lets an interface pointer be compared with
    // the concrete type.
    for (auto it = owned.begin(); it != owned.end(); ++it) {
      if (it->get() == item) {
        owned.erase(it);
        return;
      }
    }
  }
  std::vector<std::unique_ptr<ConvexMesh>> m_convexMeshes;
  std::vector<std::unique_ptr<TriangleMesh>> m_triangleMeshes;
  std::vector<std::unique_ptr<ClothMesh>> m_clothMeshes;
  std::vector<std::unique_ptr<HeightField>> m_heightFields;
  NxUserOutputStream* m_output;
  NxReal m_skinWidth = 0.025f;
  NxReal m_visualizationScale = 0.0f;
  // Declared last so that member destruction takes the scenes first, ahead of the meshes and the
  // output stream above.
  std::vector<std::unique_ptr<Scene>> m_scenes;
};

// The fixed step of every scene, and the most steps one fetch runs.
inline constexpr btScalar kStep = btScalar(0.02);
// Bounds the work after a long frame: four steps of 0.02 cover at most 0.08 seconds a fetch, and a
// slower caller sees the simulation run behind real time.
inline constexpr int kMaxStepsPerFetch = 4;

}  // namespace nxbt
