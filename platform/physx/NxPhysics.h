#pragma once
// What the physics facade sees of the rigid-body SDK and its character-controller library: the
// value types, the descriptors, the objects it calls and the report interfaces it implements.
// The SDK behind it is the Bullet layer of platform/physx/bullet (NxCreatePhysicsSDK); the
// controller manager manages nothing yet. Tests of the facade's own paths give it a recording SDK.
//
// Operations added after the facade's first paths answer neutrally (null, zero, nothing) in an
// SDK that does not provide them, so a recording SDK implements only what its tests ask.
#include <cstddef>
#include <cstdint>
#include <vector>

using NxU8 = std::uint8_t;
using NxU16 = std::uint16_t;
using NxI16 = std::int16_t;
using NxU32 = std::uint32_t;
using NxI32 = std::int32_t;
using NxF32 = float;
using NxF64 = double;
using NxReal = float;

// Physics space: right-handed, column vectors.
struct NxVec3 {
  NxReal x = 0.0f, y = 0.0f, z = 0.0f;
};
// Positions of the character-controller library.
struct NxExtendedVec3 {
  NxF64 x = 0.0, y = 0.0, z = 0.0;
};
// 3x3 orientation, row after row, for column vectors.
struct NxMat33 {
  NxReal m[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
};
// A pose: the orientation, then the translation.
struct NxMat34 {
  NxMat33 M;
  NxVec3 t;
};
struct NxBounds3 {
  NxVec3 min, max;
};

using NxCollisionGroup = NxU16;
using NxActorGroup = NxU16;
using NxMaterialIndex = NxU16;

class NxActor;
class NxShape;
class NxJoint;
class NxScene;
class NxPhysicsSDK;
class NxConvexMesh;
class NxTriangleMesh;
class NxClothMesh;
class NxCloth;
class NxHeightField;
class NxDistanceJoint;
class NxCompartment;
class NxUserNotify;
class NxUserTriggerReport;
class NxUserContactReport;
class NxUserContactModify;

// The contact-report flags of actor pairs and the events of a contact notification.
enum NxContactPairFlag : NxU32 {
  NX_NOTIFY_ON_START_TOUCH = 1u << 1,
  NX_NOTIFY_ON_END_TOUCH = 1u << 2,
  NX_NOTIFY_ON_TOUCH = 1u << 3,
  NX_NOTIFY_FORCES = 1u << 7,
};

enum NxParameter : NxU32 {
  NX_SKIN_WIDTH = 1,
  NX_VISUALIZATION_SCALE = 21,
};

enum NxErrorCode : NxI32 { NXE_NO_ERROR = 0, NXE_INVALID_PARAMETER = 1, NXE_INTERNAL_ERROR = 5 };
enum NxAssertResponse : NxI32 { NX_AR_CONTINUE = 0, NX_AR_IGNORE = 1, NX_AR_BREAKPOINT = 2 };
enum NxMemoryType : NxI32 { NX_MEMORY_PERSISTENT = 0, NX_MEMORY_TEMP = 1 };
enum NxTriggerFlag : NxU32 { NX_TRIGGER_ON_ENTER = 1, NX_TRIGGER_ON_LEAVE = 2, NX_TRIGGER_ON_STAY = 4 };
enum NxSimulationStatus : NxU32 { NX_RIGID_BODY_FINISHED = 1 };
enum NxShapesType : NxU32 { NX_STATIC_SHAPES = 1, NX_DYNAMIC_SHAPES = 2, NX_ALL_SHAPES = 3 };
enum NxRaycastBit : NxU32 { NX_RAYCAST_IMPACT = 1u << 2, NX_RAYCAST_NORMAL = 1u << 3, NX_RAYCAST_DISTANCE = 1u << 5 };
enum NxCombineMode : NxU32 { NX_CM_AVERAGE = 0, NX_CM_MIN = 1, NX_CM_MULTIPLY = 2, NX_CM_MAX = 3 };
enum NxTimeStepMethod : NxU32 { NX_TIMESTEP_FIXED = 0, NX_TIMESTEP_VARIABLE = 1 };
enum NxSimulationType : NxU32 { NX_SIMULATION_SW = 0, NX_SIMULATION_HW = 1 };
enum NxPruningStructure : NxU32 { NX_PRUNING_NONE = 0, NX_PRUNING_DYNAMIC_AABB_TREE = 3 };
enum NxCompartmentType : NxU32 { NX_SCT_RIGIDBODY = 0, NX_SCT_FLUID = 1, NX_SCT_CLOTH = 2 };
enum NxDeviceCode : NxU32 { NX_DC_PPU_AUTO_ASSIGN = 0xFFFF0001u };
enum NxHWVersion : NxU32 { NX_HW_VERSION_NONE = 0 };
enum NxShapeType : NxU32 {
  NX_SHAPE_PLANE = 0,
  NX_SHAPE_SPHERE = 1,
  NX_SHAPE_BOX = 2,
  NX_SHAPE_CAPSULE = 3,
  NX_SHAPE_CONVEX = 5,
  NX_SHAPE_MESH = 6,
  NX_SHAPE_HEIGHTFIELD = 7,
};
// Shape flags: the three trigger bits, then these.
enum NxShapeFlag : NxU32 {
  NX_SF_VISUALIZATION = 1u << 3,
  NX_SF_DISABLE_COLLISION = 1u << 4,
  NX_SF_FEATURE_INDICES = 1u << 5,
  NX_SF_POINT_CONTACT_FORCE = 1u << 7,
};
enum NxActorFlag : NxU32 { NX_AF_DISABLE_COLLISION = 1u << 0 };
enum NxBodyFlag : NxU32 {
  NX_BF_DISABLE_GRAVITY = 1u << 0,
  NX_BF_KINEMATIC = 1u << 7,
  NX_BF_VISUALIZATION = 1u << 8,
  NX_BF_ENERGY_SLEEP_TEST = 1u << 11,
};
enum NxForceMode : NxU32 {
  NX_FORCE = 0,
  NX_IMPULSE = 1,
  NX_VELOCITY_CHANGE = 2,
  NX_SMOOTH_IMPULSE = 3,
  NX_ACCELERATION = 5,
};
enum NxD6JointMotion : NxU32 { NX_D6JOINT_MOTION_LOCKED = 0, NX_D6JOINT_MOTION_LIMITED = 1, NX_D6JOINT_MOTION_FREE = 2 };
enum NxJointType : NxU32 { NX_JOINT_DISTANCE = 5, NX_JOINT_D6 = 9 };
enum NxDistanceJointFlag : NxU32 {
  NX_DJF_MAX_DISTANCE_ENABLED = 1u << 0,
  NX_DJF_MIN_DISTANCE_ENABLED = 1u << 1,
  NX_DJF_SPRING_ENABLED = 1u << 2,
};
enum NxMeshFlag : NxU32 { NX_MESH_SMOOTH_SPHERE_COLLISIONS = 1u << 0 };

// The SDK's memory and output hooks, implemented by the facade.
class NxUserAllocator {
 public:
  virtual void* mallocDEBUG(std::size_t size, const char* fileName, int line, const char* className, NxMemoryType type) = 0;
  virtual void* mallocDEBUG(std::size_t size, const char* fileName, int line) = 0;
  virtual void* malloc(std::size_t size, NxMemoryType type) = 0;
  virtual void* malloc(std::size_t size) = 0;
  virtual void* realloc(void* memory, std::size_t size) = 0;
  virtual void free(void* memory) = 0;
  virtual void check() = 0;
  virtual ~NxUserAllocator() = default;
};

class NxUserOutputStream {
 public:
  virtual void reportError(NxErrorCode code, const char* message, const char* file, int line) = 0;
  virtual NxAssertResponse reportAssertViolation(const char* message, const char* file, int line) = 0;
  virtual void print(const char* message) = 0;
  virtual ~NxUserOutputStream() = default;
};

// The byte stream the SDK reads cooked meshes from.
class NxStream {
 public:
  virtual ~NxStream() = default;
  virtual NxU8 readByte() const = 0;
  virtual NxU16 readWord() const = 0;
  virtual NxU32 readDword() const = 0;
  virtual NxF32 readFloat() const = 0;
  virtual NxF64 readDouble() const = 0;
  virtual void readBuffer(void* buffer, NxU32 size) const = 0;
  virtual NxStream& storeByte(NxU8 b) = 0;
  virtual NxStream& storeWord(NxU16 w) = 0;
  virtual NxStream& storeDword(NxU32 d) = 0;
  virtual NxStream& storeFloat(NxF32 f) = 0;
  virtual NxStream& storeDouble(NxF64 f) = 0;
  virtual NxStream& storeBuffer(const void* buffer, NxU32 size) = 0;
  // Bytes left for reads, so that a reader checks its counts before it reads.
  virtual NxU32 getRemaining() const = 0;
};

struct NxRay {
  NxVec3 orig, dir;
};
// Query volumes: a capsule is a segment with a radius; a box has its centre, half extents and
// orientation.
struct NxSphere {
  NxVec3 center;
  NxReal radius = 0.0f;
};
struct NxCapsule {
  NxVec3 p0, p1;
  NxReal radius = 0.0f;
};
struct NxBox {
  NxVec3 center;
  NxVec3 extents;
  NxMat33 rot;
};
// Sweep flags: static shapes, dynamic shapes, every hit (not only the first).
enum NxSweepFlags : NxU32 { NX_SF_STATICS = 1u << 0, NX_SF_DYNAMICS = 1u << 1, NX_SF_ALL_HITS = 1u << 3 };
struct NxSweepQueryHit {
  NxReal t = 0.0f;
  NxShape* hitShape = nullptr;
  NxShape* sweepShape = nullptr;
  void* userData = nullptr;
  NxU32 internalFaceID = 0;
  NxU32 faceID = 0;
  NxVec3 point;
  NxVec3 normal;
};
// Receives a query's results, a batch at a time; false stops the query.
template <class T>
class NxUserEntityReport {
 public:
  virtual bool onEvent(NxU32 count, T* items) = 0;

 protected:
  ~NxUserEntityReport() = default;
};
struct NxRaycastHit {
  NxShape* shape = nullptr;
  NxVec3 worldImpact;
  NxVec3 worldNormal;
  NxReal distance = 0.0f;
  NxU32 flags = 0;
  NxU32 faceID = 0;
};

struct NxRaycastHit;
class NxUserRaycastReport {
 public:
  virtual bool onHit(const NxRaycastHit& hit) = 0;

 protected:
  ~NxUserRaycastReport() = default;
};

class NxShape {
 public:
  virtual NxActor& getActor() const = 0;
  virtual NxCollisionGroup getGroup() const = 0;
  virtual void setGroup(NxCollisionGroup) {}
  virtual NxShapeType getType() const { return NX_SHAPE_PLANE; }
  // The shape's box in world space, skin included.
  virtual void getWorldBounds(NxBounds3& out) const { out = NxBounds3{}; }
  virtual NxMat34 getGlobalPose() const { return NxMat34{}; }
  virtual void setGlobalPose(const NxMat34&) {}
  virtual NxMat34 getLocalPose() const { return NxMat34{}; }
  virtual void setLocalPose(const NxMat34&) {}
  virtual void setSkinWidth(NxReal) {}
  virtual NxReal getSkinWidth() const { return 0.0f; }
  // Sphere and box sizes; other kinds ignore them.
  virtual void setRadius(NxReal) {}
  virtual void setDimensions(const NxVec3&) {}
  // This shape alone against a world ray; false without a hit within maxDist.
  virtual bool raycast(const NxRay&, NxReal, NxU32, NxRaycastHit&, bool) const { return false; }
  virtual ~NxShape() = default;
  void* userData = nullptr;
};

struct NxBodyDesc;
struct NxActorDesc;

class NxActor {
 public:
  virtual NxScene& getScene() const = 0;
  virtual NxReal getMass() const = 0;
  virtual NxVec3 getLinearVelocity() const = 0;
  virtual NxVec3 getGlobalPosition() const = 0;
  virtual bool isSleeping() const = 0;
  virtual NxU32 getNbShapes() const = 0;
  virtual NxShape* const* getShapes() const = 0;
  virtual bool isDynamic() const { return false; }
  virtual NxMat34 getGlobalPose() const { return NxMat34{}; }
  virtual NxMat33 getGlobalOrientation() const { return NxMat33{}; }
  virtual void setGlobalPose(const NxMat34&) {}
  virtual void setGlobalPosition(const NxVec3&) {}
  // Kinematic moves: reached at the next step.
  virtual void moveGlobalPose(const NxMat34&) {}
  virtual void moveGlobalPosition(const NxVec3&) {}
  virtual void moveGlobalOrientation(const NxMat33&) {}
  virtual void setMass(NxReal) {}
  virtual void setLinearDamping(NxReal) {}
  virtual void setAngularDamping(NxReal) {}
  virtual void setLinearVelocity(const NxVec3&) {}
  virtual void setAngularVelocity(const NxVec3&) {}
  virtual NxVec3 getAngularVelocity() const { return NxVec3{}; }
  virtual void setLinearMomentum(const NxVec3&) {}
  virtual NxVec3 getLinearMomentum() const { return NxVec3{}; }
  virtual void setAngularMomentum(const NxVec3&) {}
  virtual NxVec3 getAngularMomentum() const { return NxVec3{}; }
  virtual void addForceAtPos(const NxVec3&, const NxVec3&, NxForceMode, bool) {}
  virtual void addForceAtLocalPos(const NxVec3&, const NxVec3&, NxForceMode, bool) {}
  virtual void putToSleep() {}
  virtual void wakeUp(NxReal) {}
  virtual void raiseBodyFlag(NxBodyFlag) {}
  virtual void clearBodyFlag(NxBodyFlag) {}
  virtual bool readBodyFlag(NxBodyFlag) const { return false; }
  // The actor as descriptors (its shapes are not listed).
  virtual bool saveToDesc(NxActorDesc&) const { return false; }
  virtual bool saveBodyToDesc(NxBodyDesc&) const { return false; }
  virtual ~NxActor() = default;
  void* userData = nullptr;
};

class NxJoint {
 public:
  virtual NxDistanceJoint* isDistanceJoint() { return nullptr; }
  // Broken when an impulse beyond the limits reaches it.
  virtual void setBreakable(NxReal, NxReal) {}
  virtual NxVec3 getGlobalAnchor() const { return NxVec3{}; }
  virtual ~NxJoint() = default;
  void* userData = nullptr;
};

// Shape descriptors: the common part, then each kind's. Defaults are the SDK's.
struct NxShapeDesc {
  NxShapeType type;
  NxMat34 localPose;
  NxU32 shapeFlags = NX_SF_VISUALIZATION;
  NxCollisionGroup group = 0;
  NxMaterialIndex materialIndex = 0;
  NxReal density = 1.0f;
  NxReal mass = -1.0f;
  NxReal skinWidth = -1.0f;
  void* userData = nullptr;
  NxU32 groupsMask[4] = {0, 0, 0, 0};
  NxU32 nonInteractingCompartmentTypes = 0;
  virtual ~NxShapeDesc() = default;

 protected:
  explicit NxShapeDesc(NxShapeType kind) : type(kind) {}
  NxShapeDesc(const NxShapeDesc&) = default;
  NxShapeDesc& operator=(const NxShapeDesc&) = default;
};
struct NxBoxShapeDesc final : NxShapeDesc {
  NxBoxShapeDesc() : NxShapeDesc(NX_SHAPE_BOX) {}
  NxVec3 dimensions{1.0f, 1.0f, 1.0f};
};
struct NxSphereShapeDesc final : NxShapeDesc {
  NxSphereShapeDesc() : NxShapeDesc(NX_SHAPE_SPHERE) {}
  NxReal radius = 1.0f;
};
struct NxCapsuleShapeDesc final : NxShapeDesc {
  NxCapsuleShapeDesc() : NxShapeDesc(NX_SHAPE_CAPSULE) {}
  NxReal radius = 1.0f;
  NxReal height = 1.0f;
  NxU32 flags = 0;
};
struct NxConvexShapeDesc final : NxShapeDesc {
  NxConvexShapeDesc() : NxShapeDesc(NX_SHAPE_CONVEX) {}
  NxConvexMesh* meshData = nullptr;
  NxU32 meshFlags = 0;
};
struct NxTriangleMeshShapeDesc final : NxShapeDesc {
  NxTriangleMeshShapeDesc() : NxShapeDesc(NX_SHAPE_MESH) {}
  NxTriangleMesh* meshData = nullptr;
  NxU32 meshFlags = 0;
};
// The field's vertex (column c, row r) lies at (c × columnScale, sample × heightScale,
// r × rowScale) in the shape's frame. Triangles of holeMaterial are not there.
struct NxHeightFieldShapeDesc final : NxShapeDesc {
  NxHeightFieldShapeDesc() : NxShapeDesc(NX_SHAPE_HEIGHTFIELD) {}
  NxHeightField* heightField = nullptr;
  NxReal heightScale = 1.0f;
  NxReal rowScale = 1.0f;
  NxReal columnScale = 1.0f;
  NxMaterialIndex materialIndexHighBits = 0;
  NxMaterialIndex holeMaterial = 0;
  NxU32 meshFlags = 0;
};

struct NxBodyDesc {
  NxMat34 massLocalPose;
  NxVec3 massSpaceInertia;
  NxReal mass = 0.0f;
  NxVec3 linearVelocity;
  NxVec3 angularVelocity;
  NxReal wakeUpCounter = 0.4f;
  NxReal linearDamping = 0.0f;
  NxReal angularDamping = 0.05f;
  NxReal maxAngularVelocity = -1.0f;
  NxReal CCDMotionThreshold = 0.0f;
  NxU32 flags = NX_BF_VISUALIZATION | NX_BF_ENERGY_SLEEP_TEST;
  NxReal sleepLinearVelocity = -1.0f;
  NxReal sleepAngularVelocity = -1.0f;
  NxU32 solverIterationCount = 4;
  NxReal sleepEnergyThreshold = -1.0f;
  NxReal sleepDamping = 0.0f;
  NxReal contactReportThreshold = 3.4028235e38f;
};

// The actor: static without a body. The shapes are the caller's; the scene copies them.
struct NxActorDesc {
  NxMat34 globalPose;
  const NxBodyDesc* body = nullptr;
  NxReal density = 0.0f;
  NxU32 flags = 0;
  NxActorGroup group = 0;
  NxU16 dominanceGroup = 0;
  NxU32 contactReportFlags = 0;
  NxU16 forceFieldMaterial = 0;
  void* userData = nullptr;
  const char* name = nullptr;
  NxCompartment* compartment = nullptr;
  std::vector<NxShapeDesc*> shapes;
};

// A joint of six axes between two actors (the second may be null: the world). The frame is
// given in world space: the anchor, the axis (the joint's x) and the normal (its y).
struct NxJointLimitDesc {
  NxReal value = 0.0f;
};
struct NxJointLimitPairDesc {
  NxJointLimitDesc low, high;
};
struct NxD6JointDesc {
  NxActor* actor[2] = {nullptr, nullptr};
  NxVec3 globalAnchor;
  NxVec3 globalAxis{1.0f, 0.0f, 0.0f};
  NxVec3 globalNormal{0.0f, 1.0f, 0.0f};
  NxD6JointMotion xMotion = NX_D6JOINT_MOTION_FREE, yMotion = NX_D6JOINT_MOTION_FREE, zMotion = NX_D6JOINT_MOTION_FREE;
  NxD6JointMotion swing1Motion = NX_D6JOINT_MOTION_FREE, swing2Motion = NX_D6JOINT_MOTION_FREE,
                  twistMotion = NX_D6JOINT_MOTION_FREE;
  NxJointLimitDesc linearLimit;
  NxJointLimitDesc swing1Limit;
  NxJointLimitDesc swing2Limit;
  NxJointLimitPairDesc twistLimit;
  NxReal maxForce = 3.4028235e38f;
  NxReal maxTorque = 3.4028235e38f;
  void* userData = nullptr;
};
// Keeps the body actor (actor 0) between minDistance and maxDistance of actor 1's position.
struct NxDistanceJointDesc {
  NxActor* actor[2] = {nullptr, nullptr};
  NxReal minDistance = 0.0f;
  NxReal maxDistance = 0.0f;
  NxU32 flags = 0;
  struct {
    NxReal spring = 0.0f, damper = 0.0f, targetValue = 0.0f;
  } spring;
  NxReal maxForce = 3.4028235e38f;
  NxReal maxTorque = 3.4028235e38f;
  void* userData = nullptr;
};
class NxDistanceJoint : public NxJoint {
 public:
  virtual void saveToDesc(NxDistanceJointDesc& desc) = 0;
  virtual void loadFromDesc(const NxDistanceJointDesc& desc) = 0;
};

// Meshes made from cooked streams (the cooking functions below write them).
class NxConvexMesh {
 public:
  virtual NxU32 getNbVertices() const = 0;

 protected:
  virtual ~NxConvexMesh() = default;
};
class NxTriangleMesh {
 public:
  virtual NxU32 getNbVertices() const = 0;
  virtual NxU32 getNbTriangles() const = 0;

 protected:
  virtual ~NxTriangleMesh() = default;
};
struct NxConvexMeshDesc {
  NxU32 numVertices = 0;
  NxU32 pointStrideBytes = 12;
  const void* points = nullptr;
};
struct NxTriangleMeshDesc {
  NxU32 numVertices = 0;
  NxU32 numTriangles = 0;
  NxU32 pointStrideBytes = 12;
  NxU32 triangleStrideBytes = 12;
  const void* points = nullptr;
  const void* triangles = nullptr;  // three 32-bit indices a triangle
};

// A cloth mesh: particles (with optional masses) and the triangles between them.
class NxClothMesh {
 public:
  virtual NxU32 getNbVertices() const = 0;
  virtual NxU32 getNbTriangles() const = 0;

 protected:
  virtual ~NxClothMesh() = default;
};
enum NxClothMeshFlag : NxU32 { NX_CLOTH_MESH_TEARABLE = 1u << 8, NX_CLOTH_MESH_WELD_VERTICES = 1u << 9 };
struct NxClothMeshDesc {
  NxU32 numVertices = 0;
  NxU32 numTriangles = 0;
  NxU32 pointStrideBytes = 12;
  NxU32 triangleStrideBytes = 12;
  NxU32 vertexMassStrideBytes = 4;
  const void* points = nullptr;
  const void* triangles = nullptr;  // three 32-bit indices a triangle
  const void* vertexMasses = nullptr;  // null: every particle weighs the same
  NxReal weldingDistance = 0.0f;
  NxU32 flags = 0;
};

// Where a cloth writes its particles after each step: positions and normals (three floats at
// their strides), 16-bit triangle indices and each particle's parent (its own index, without
// tearing), each with its capacity and the count written.
enum NxMeshDataFlags : NxU32 { NX_MDF_16_BIT_INDICES = 1u << 0 };
struct NxMeshData {
  void* verticesPosBegin = nullptr;
  void* verticesNormalBegin = nullptr;
  NxU32 verticesPosByteStride = 0;
  NxU32 verticesNormalByteStride = 0;
  NxU32 maxVertices = 0;
  NxU32* numVerticesPtr = nullptr;
  void* indicesBegin = nullptr;
  NxU32 indicesByteStride = 0;
  NxU32 maxIndices = 0;
  NxU32* numIndicesPtr = nullptr;
  void* parentIndicesBegin = nullptr;
  NxU32 parentIndicesByteStride = 0;
  NxU32 maxParentIndices = 0;
  NxU32* numParentIndicesPtr = nullptr;
  NxU32* dirtyBufferFlagsPtr = nullptr;
  NxU32 flags = 0;
};

enum NxClothFlag : NxU32 {
  NX_CLF_PRESSURE = 1u << 0,
  NX_CLF_STATIC = 1u << 1,
  NX_CLF_DISABLE_COLLISION = 1u << 2,
  NX_CLF_SELFCOLLISION = 1u << 3,
  NX_CLF_VISUALIZATION = 1u << 4,
  NX_CLF_GRAVITY = 1u << 5,
  NX_CLF_BENDING = 1u << 6,
  NX_CLF_BENDING_ORTHO = 1u << 7,
  NX_CLF_DAMPING = 1u << 8,
  NX_CLF_COLLISION_TWOWAY = 1u << 9,
  NX_CLF_TEARABLE = 1u << 12,
};
enum NxClothAttachmentFlag : NxU32 { NX_CLOTH_ATTACHMENT_TWOWAY = 1u << 0, NX_CLOTH_ATTACHMENT_TEARABLE = 1u << 1 };

struct NxClothDesc {
  NxClothMesh* clothMesh = nullptr;
  NxMat34 globalPose;
  NxReal thickness = 0.01f;
  NxReal density = 1.0f;
  NxReal bendingStiffness = 1.0f;
  NxReal stretchingStiffness = 1.0f;
  NxReal dampingCoefficient = 0.5f;
  NxReal friction = 0.5f;
  NxReal pressure = 1.0f;
  NxReal tearFactor = 1.5f;
  NxReal collisionResponseCoefficient = 0.2f;
  NxReal attachmentResponseCoefficient = 0.2f;
  NxReal attachmentTearFactor = 1.5f;
  NxReal toFluidResponseCoefficient = 1.0f;
  NxReal fromFluidResponseCoefficient = 1.0f;
  NxReal minAdhereVelocity = 1.0f;
  NxU32 solverIterations = 5;
  NxVec3 externalAcceleration;
  NxVec3 windAcceleration;
  NxReal wakeUpCounter = 0.4f;
  NxReal sleepLinearVelocity = -1.0f;
  NxBounds3 validBounds;
  NxReal relativeGridSpacing = 0.25f;
  NxU32 flags = NX_CLF_GRAVITY;
  NxCollisionGroup collisionGroup = 0;
  NxMeshData meshData;
  void* userData = nullptr;
};

// A simulated cloth of a scene. Attached particles follow a shape (two-way: they pull on its
// actor too) or stay at a world position; accelerations given between steps act on the next
// ones.
class NxCloth {
 public:
  virtual void setGroup(NxCollisionGroup group) = 0;
  virtual NxCollisionGroup getGroup() const = 0;
  virtual void setMeshData(NxMeshData& meshData) = 0;
  virtual NxU32 getNumberOfParticles() const = 0;
  virtual NxU32 getFlags() const = 0;
  virtual void attachVertexToShape(NxU32 vertexId, const NxShape* shape, const NxVec3& localPos, NxU32 flags) = 0;
  virtual void attachVertexToGlobalPosition(NxU32 vertexId, const NxVec3& pos) = 0;
  virtual void addForceAtVertex(const NxVec3& force, NxU32 vertexId, NxForceMode mode) = 0;
  virtual void setWindAcceleration(const NxVec3& acceleration) = 0;
  virtual NxVec3 getWindAcceleration() const = 0;
  void* userData = nullptr;

 protected:
  virtual ~NxCloth() = default;
};

// A height field's samples, row after row (columns inner). Each cell takes its two triangles'
// materials from its first corner's sample; tessFlag 1 splits it from that corner to the
// opposite one (triangle 0 on the higher column's side), 0 along the other diagonal.
struct NxHeightFieldSample {
  NxI16 height = 0;
  NxMaterialIndex materialIndex0 = 0;
  NxMaterialIndex materialIndex1 = 0;
  NxU8 tessFlag = 0;
};
struct NxHeightFieldDesc {
  NxU32 nbColumns = 0;
  NxU32 nbRows = 0;
  const NxHeightFieldSample* samples = nullptr;
};
class NxHeightField {
 public:
  virtual NxU32 getNbColumns() const = 0;
  virtual NxU32 getNbRows() const = 0;

 protected:
  virtual ~NxHeightField() = default;
};

struct NxMaterialDesc {
  NxReal dynamicFriction = 0.0f;
  NxReal staticFriction = 0.0f;
  NxReal restitution = 0.0f;
  NxReal dynamicFrictionV = 0.0f;
  NxReal staticFrictionV = 0.0f;
  NxVec3 dirOfAnisotropy{1.0f, 0.0f, 0.0f};
  NxU32 flags = 0;
  NxCombineMode frictionCombineMode = NX_CM_AVERAGE;
  NxCombineMode restitutionCombineMode = NX_CM_AVERAGE;
  const void* spring = nullptr;
};

class NxMaterial {
 public:
  virtual NxMaterialIndex getMaterialIndex() = 0;
  virtual void setStaticFriction(NxReal value) = 0;
  virtual NxReal getStaticFriction() const = 0;
  virtual void setStaticFrictionV(NxReal value) = 0;
  virtual NxReal getStaticFrictionV() const = 0;
  virtual void setDynamicFriction(NxReal value) = 0;
  virtual NxReal getDynamicFriction() const = 0;
  virtual void setDynamicFrictionV(NxReal value) = 0;
  virtual NxReal getDynamicFrictionV() const = 0;
  virtual void setRestitution(NxReal value) = 0;
  virtual NxReal getRestitution() const = 0;
  virtual ~NxMaterial() = default;
  void* userData = nullptr;
};

struct NxSceneDesc {
  NxVec3 gravity;
  NxUserNotify* userNotify = nullptr;
  NxUserTriggerReport* userTriggerReport = nullptr;
  NxUserContactReport* userContactReport = nullptr;
  NxUserContactModify* userContactModify = nullptr;
  NxReal maxTimestep = 1.0f / 60.0f;
  NxU32 maxIter = 8;
  NxTimeStepMethod timeStepMethod = NX_TIMESTEP_FIXED;
  NxSimulationType simType = NX_SIMULATION_SW;
  NxPruningStructure staticStructure = NX_PRUNING_DYNAMIC_AABB_TREE;
};

struct NxCompartmentDesc {
  NxCompartmentType type = NX_SCT_RIGIDBODY;
  NxU32 deviceCode = NX_DC_PPU_AUTO_ASSIGN;
  NxReal gridHashCellSize = 100.0f;
  NxU32 gridHashTablePower = 8;
  NxU32 flags = 0;
  NxU32 threadMask = 0;
  NxReal timeScale = 1.0f;
};

class NxCompartment {
 public:
  virtual ~NxCompartment() = default;
};

// The scene's figures the facade shows.
struct NxSceneStats {
  NxU32 numActors = 0;
  NxU32 numDynamicActors = 0;
  NxU32 numJoints = 0;
};

// Debug geometry of the scene, physics space.
struct NxDebugPoint {
  NxVec3 p;
  NxU32 color = 0;
};
struct NxDebugLine {
  NxVec3 p0, p1;
  NxU32 color = 0;
};
struct NxDebugTriangle {
  NxVec3 p0, p1, p2;
  NxU32 color = 0;
};
class NxDebugRenderable {
 public:
  virtual NxU32 getNbPoints() const = 0;
  virtual const NxDebugPoint* getPoints() const = 0;
  virtual NxU32 getNbLines() const = 0;
  virtual const NxDebugLine* getLines() const = 0;
  virtual NxU32 getNbTriangles() const = 0;
  virtual const NxDebugTriangle* getTriangles() const = 0;
  virtual ~NxDebugRenderable() = default;
};

struct NxGroupsMask {
  NxU32 bits0 = 0, bits1 = 0, bits2 = 0, bits3 = 0;
};

class NxScene {
 public:
  virtual NxMaterial* createMaterial(const NxMaterialDesc& desc) = 0;
  virtual void releaseMaterial(NxMaterial& material) = 0;
  virtual NxCompartment* createCompartment(const NxCompartmentDesc& desc) = 0;
  virtual void setGroupCollisionFlag(NxCollisionGroup group1, NxCollisionGroup group2, bool enable) = 0;
  virtual bool getGroupCollisionFlag(NxCollisionGroup group1, NxCollisionGroup group2) const = 0;
  virtual void setActorGroupPairFlags(NxActorGroup group1, NxActorGroup group2, NxU32 flags) = 0;
  virtual void setGravity(const NxVec3& gravity) = 0;
  virtual void simulate(NxReal elapsedTime) = 0;
  virtual void flushStream() = 0;
  virtual bool fetchResults(NxSimulationStatus status, bool block, NxU32* errorState) = 0;
  virtual void getStats(NxSceneStats& stats) const = 0;
  virtual NxU32 getNbActors() const = 0;
  virtual NxActor** getActors() = 0;
  virtual const NxDebugRenderable* getDebugRenderable() = 0;
  virtual NxShape* raycastClosestShape(const NxRay& worldRay, NxShapesType shapeType, NxRaycastHit& hit,
                                       NxU32 groups, NxReal maxDist, NxU32 hintFlags,
                                       const NxGroupsMask* groupsMask, NxShape** cache) const = 0;
  // Shape queries: every hit goes to the report (no result buffer is filled). Each gives the
  // number of hits reported. The groups are a mask of collision groups, one bit each.
  virtual NxU32 linearCapsuleSweep(const NxCapsule&, const NxVec3&, NxU32, void*, NxU32, NxSweepQueryHit*,
                                   NxUserEntityReport<NxSweepQueryHit>*, NxU32, const NxGroupsMask*) {
    return 0;
  }
  virtual NxU32 linearOBBSweep(const NxBox&, const NxVec3&, NxU32, void*, NxU32, NxSweepQueryHit*,
                               NxUserEntityReport<NxSweepQueryHit>*, NxU32, const NxGroupsMask*) {
    return 0;
  }
  virtual NxU32 overlapSphereShapes(const NxSphere&, NxShapesType, NxU32, NxShape**, NxUserEntityReport<NxShape*>*,
                                    NxU32, const NxGroupsMask*, bool) {
    return 0;
  }
  virtual NxU32 overlapCapsuleShapes(const NxCapsule&, NxShapesType, NxU32, NxShape**, NxUserEntityReport<NxShape*>*,
                                     NxU32, const NxGroupsMask*, bool) {
    return 0;
  }
  virtual NxU32 overlapOBBShapes(const NxBox&, NxShapesType, NxU32, NxShape**, NxUserEntityReport<NxShape*>*, NxU32,
                                 const NxGroupsMask*, bool) {
    return 0;
  }
  virtual NxU32 raycastAllShapes(const NxRay&, NxUserRaycastReport&, NxShapesType, NxU32, NxReal, NxU32,
                                 const NxGroupsMask*) const {
    return 0;
  }
  // Flag 1 (ignore) keeps the two actors from meeting, in the step and in controller moves.
  virtual void setActorPairFlags(NxActor&, NxActor&, NxU32) {}
  virtual NxPhysicsSDK* getPhysicsSDK() { return nullptr; }
  // Null when refused (a dynamic actor without shapes, bad values).
  virtual NxActor* createActor(const NxActorDesc&) { return nullptr; }
  virtual void releaseActor(NxActor&) {}
  virtual NxJoint* createD6Joint(const NxD6JointDesc&) { return nullptr; }
  virtual NxJoint* createDistanceJoint(const NxDistanceJointDesc&) { return nullptr; }
  virtual void releaseJoint(NxJoint&) {}
  // Null when refused (no cloth mesh, bad values).
  virtual NxCloth* createCloth(const NxClothDesc&) { return nullptr; }
  virtual void releaseCloth(NxCloth&) {}
  virtual ~NxScene() = default;
  void* userData = nullptr;
};

class NxPhysicsSDK {
 public:
  virtual void release() = 0;
  virtual bool setParameter(NxParameter parameter, NxReal value) = 0;
  virtual NxReal getParameter(NxParameter parameter) const = 0;
  virtual NxScene* createScene(const NxSceneDesc& desc) = 0;
  virtual void releaseScene(NxScene& scene) = 0;
  virtual NxHWVersion getHWVersion() const = 0;
  // Meshes from the layer's cooked streams; null (and a reported error) for other bytes.
  virtual NxConvexMesh* createConvexMesh(const NxStream&) { return nullptr; }
  virtual void releaseConvexMesh(NxConvexMesh&) {}
  virtual NxTriangleMesh* createTriangleMesh(const NxStream&) { return nullptr; }
  virtual void releaseTriangleMesh(NxTriangleMesh&) {}
  virtual NxClothMesh* createClothMesh(const NxStream&) { return nullptr; }
  virtual void releaseClothMesh(NxClothMesh&) {}
  virtual NxHeightField* createHeightField(const NxHeightFieldDesc&) { return nullptr; }
  virtual void releaseHeightField(NxHeightField&) {}

 protected:
  virtual ~NxPhysicsSDK() = default;
};

// The SDK of this build (the Bullet layer): its memory comes from the allocator, its errors go
// to the stream. Null when either is missing.
inline constexpr NxU32 NX_PHYSICS_SDK_VERSION = 0x02080100u;
NxPhysicsSDK* NxCreatePhysicsSDK(NxU32 sdkVersion, NxUserAllocator* allocator, NxUserOutputStream* outputStream);

// Cooking into the layer's stream format; false for a description without points or with
// indices past its vertices.
bool NxCookConvexMesh(const NxConvexMeshDesc& desc, NxStream& stream);
bool NxCookTriangleMesh(const NxTriangleMeshDesc& desc, NxStream& stream);
bool NxCookClothMesh(const NxClothMeshDesc& desc, NxStream& stream);

// The utility library: the oriented-box overlap test (extents, centre, orientation of each box).
class NxUtilLib {
 public:
  virtual bool NxBoxBoxIntersect(const NxVec3& extents0, const NxVec3& center0, const NxMat33& rotation0,
                                 const NxVec3& extents1, const NxVec3& center1, const NxMat33& rotation1,
                                 bool fullTest) = 0;

 protected:
  virtual ~NxUtilLib() = default;
};
NxUtilLib* NxGetUtilLib();

// A contact notification: both actors, the summed forces and the contact stream.
//
// The stream is a list of shape pairs; each pair holds patches (a normal and its points), each
// point a position and a separation. The iterator walks it pair by pair, patch by patch, point
// by point, each level started with its goNext call.
struct NxContactPoint {
  NxVec3 point;
  NxReal separation = 0.0f;
};
struct NxContactPatch {
  NxVec3 normal;
  const NxContactPoint* points = nullptr;
  NxU32 pointCount = 0;
};
struct NxContactShapePair {
  NxShape* shapes[2] = {nullptr, nullptr};
  const NxContactPatch* patches = nullptr;
  NxU32 patchCount = 0;
};
struct NxContactStream {
  const NxContactShapePair* pairs = nullptr;
  NxU32 pairCount = 0;
};
using NxConstContactStream = const NxContactStream*;

class NxContactStreamIterator {
 public:
  explicit NxContactStreamIterator(NxConstContactStream stream) : m_stream(stream) {}
  bool goNextPair() {
    if (!m_stream || m_pair + 1 >= static_cast<NxI32>(m_stream->pairCount)) return false;
    ++m_pair;
    m_patch = -1;
    m_point = -1;
    return true;
  }
  bool goNextPatch() {
    if (m_pair < 0 || m_patch + 1 >= static_cast<NxI32>(Pair().patchCount)) return false;
    ++m_patch;
    m_point = -1;
    return true;
  }
  bool goNextPoint() {
    if (m_patch < 0 || m_point + 1 >= static_cast<NxI32>(Patch().pointCount)) return false;
    ++m_point;
    return true;
  }
  NxShape* getShape(NxU32 index) const { return Pair().shapes[index & 1u]; }
  const NxVec3& getPatchNormal() const { return Patch().normal; }
  const NxVec3& getPoint() const { return Patch().points[m_point].point; }
  NxReal getSeparation() const { return Patch().points[m_point].separation; }

 private:
  const NxContactShapePair& Pair() const { return m_stream->pairs[m_pair]; }
  const NxContactPatch& Patch() const { return Pair().patches[m_patch]; }
  NxConstContactStream m_stream;
  NxI32 m_pair = -1;
  NxI32 m_patch = -1;
  NxI32 m_point = -1;
};

class NxContactPair {
 public:
  NxActor* actors[2] = {nullptr, nullptr};
  NxConstContactStream stream = nullptr;
  NxVec3 sumNormalForce;
  NxVec3 sumFrictionForce;
  bool isDeletedActor[2] = {false, false};
};

struct NxContactCallbackData {
  NxReal minImpulse = 0.0f, maxImpulse = 0.0f;
  NxVec3 error, target;
  NxVec3 localpos0, localpos1;
  NxReal restitution = 0.0f, dynamicFriction0 = 0.0f, staticFriction0 = 0.0f;
};

// The report interfaces the scene calls during its step.
class NxUserContactReport {
 public:
  virtual void onContactNotify(NxContactPair& pair, NxU32 events) = 0;
  virtual ~NxUserContactReport() = default;
};
class NxUserTriggerReport {
 public:
  virtual void onTrigger(NxShape& triggerShape, NxShape& otherShape, NxTriggerFlag status) = 0;
  virtual ~NxUserTriggerReport() = default;
};
class NxUserContactModify {
 public:
  virtual bool onContactConstraint(NxU32& changeFlags, const NxShape* shape0, const NxShape* shape1,
                                   NxU32 featureIndex0, NxU32 featureIndex1, NxContactCallbackData& data) = 0;
  virtual ~NxUserContactModify() = default;
};
class NxUserNotify {
 public:
  virtual bool onJointBreak(NxReal breakingImpulse, NxJoint& brokenJoint) = 0;
  virtual void onWake(NxActor** actors, NxU32 count) = 0;
  virtual void onSleep(NxActor** actors, NxU32 count) = 0;
  virtual ~NxUserNotify() = default;
};

// The character-controller library: upright capsules moved by sweeps that slide along what
// they meet, climb steps up to the step offset and stand on ground no steeper than the slope
// limit (the cosine of its angle).
class NxController;
enum NxControllerFlag : NxU32 { NXCC_COLLISION_SIDES = 1u << 0, NXCC_COLLISION_UP = 1u << 1, NXCC_COLLISION_DOWN = 1u << 2 };
enum NxHeightFieldAxis : NxU32 { NX_X = 0, NX_Y = 1, NX_Z = 2 };
enum NxControllerAction : NxU32 { NX_ACTION_NONE = 0, NX_ACTION_PUSH = 1 };
struct NxControllerShapeHit {
  NxController* controller = nullptr;
  NxShape* shape = nullptr;
  NxExtendedVec3 worldPos;
  NxVec3 worldNormal;
  NxU32 id = 0;
  NxVec3 dir;
  NxReal length = 0.0f;
};
struct NxControllersHit {
  NxController* controller = nullptr;
  NxController* other = nullptr;
};
class NxUserControllerHitReport {
 public:
  virtual NxControllerAction onShapeHit(const NxControllerShapeHit& hit) = 0;
  virtual NxControllerAction onControllerHit(const NxControllersHit& hit) = 0;
  virtual ~NxUserControllerHitReport() = default;
};
struct NxControllerDesc {
  NxExtendedVec3 position;
  NxHeightFieldAxis upDirection = NX_Y;
  NxReal slopeLimit = 0.707f;
  NxReal skinWidth = 0.1f;
  NxReal stepOffset = 0.5f;
  NxUserControllerHitReport* callback = nullptr;
  NxU32 interactionFlag = 0;
  void* userData = nullptr;
  virtual ~NxControllerDesc() = default;
};
struct NxCapsuleControllerDesc final : NxControllerDesc {
  NxReal radius = 0.0f;
  NxReal height = 0.0f;
  NxU32 climbingMode = 1;
};
class NxController {
 public:
  // Moves by disp against the shapes of the active groups; moves shorter than minDist are not
  // made. The flags tell which sides met something.
  virtual void move(const NxVec3& disp, NxU32 activeGroups, NxReal minDist, NxU32& collisionFlags,
                    NxReal sharpness = 1.0f, const NxGroupsMask* groupsMask = nullptr) = 0;
  virtual bool setPosition(const NxExtendedVec3& position) = 0;
  // The capsule's centre.
  virtual const NxExtendedVec3& getPosition() const = 0;
  // The kinematic actor that stands for the capsule in the scene.
  virtual NxActor* getActor() const = 0;

 protected:
  virtual ~NxController() = default;
};

class NxControllerManager {
 public:
  virtual NxU32 getNbControllers() const = 0;
  virtual NxController* createController(NxScene* scene, const NxControllerDesc& desc) = 0;
  virtual void releaseController(NxController& controller) = 0;
  virtual void purgeControllers() = 0;
  virtual void updateControllers() = 0;

 protected:
  virtual ~NxControllerManager() = default;
};

// The library's manager factory and its release. Controllers are capsule controllers of a scene
// of this layer; updating them puts their actors where the controllers stand.
NxControllerManager* NxCreateControllerManager(NxUserAllocator* allocator);
void NxReleaseControllerManager(NxControllerManager* manager);
