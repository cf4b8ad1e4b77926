/*
 * Records a model's physics description and hands it out again by index. A shared base keeps the
 * trigger volumes and their convex pieces; the derived classes add bodies with shapes and joints,
 * parts with joints and cloth attachments, or wheels. Add calls fill vectors in order, and the
 * getters read them through small lookups that turn a bad index into null, for which the getter
 * returns a neutral value. Records are not removed once added, so an index stays good for the
 * template's life, but a pointer into them should be used before the next add.
 */
#pragma once
// The three template kinds: plain containers of records and owned copies of the loader's
// buffers, filled while a model loads and read back by the objects built from them. They never
// touch the SDK; the decoration and ragdoll templates ask the engine only for materials.
//
// Every count the loader hands in is checked before it sizes a copy: a negative count, or one
// whose bytes do not fit 32 bits, stores nothing (count 0, no buffer). Triangle lists naming a
// vertex outside the given ones are not stored either. Names are cut to 127 characters.
#include <cstdint>
#include <vector>

#include "core/maths.h"
#include "physics/IPhysicObjectTemplate.h"
#include "physics/engine/ResourceName.h"

namespace tln {

class IPhysicMaterial;
class cEngineNovodex;

// The reader of a cloth geometry's attachment table (vertex, bone pairs). The geometry belongs
// to the model layer above this one, which installs the reader before it loads models.
struct ClothAttachmentReader {
  // The number of attachments; vertex and bone are then asked for i from 0 up to one less than it.
  int (*count)(const Geometry* geometry) = nullptr;
  int (*vertex)(const Geometry* geometry, int i) = nullptr;
  int (*bone)(const Geometry* geometry, int i) = nullptr;
};
// Copies the struct, so the argument need not outlive the call. It has to run before
// AddClothAttachments, which reads the table at once and does not come back to it.
void SetClothAttachmentReader(const ClothAttachmentReader& reader);

// Vertex and triangle counts a copy can be made of: not negative and count x element size
// within 32 bits.
bool IsCopyableCount(int32_t count, uint32_t elementSize);

// Bounds as the templates keep them: empty is (10000...)-(-10000...); a box inverted on any
// axis becomes all zeros.
void SetEmptyBounds(Aabb& box);
// The box has to start from SetEmptyBounds or from real bounds; one that starts as zeros would
// keep the origin inside whatever is added.
void AddBoundsPoint(Aabb& box, const CVector& point);
void AddBounds(Aabb& box, const Aabb& other);
// Belongs after the last point: a box that is cleared and then grown would have the origin in it.
void ClearIfInverted(Aabb& box);

// One convex piece of a trigger volume. The data is empty for a piece added without cooked bytes,
// or when the bytes given could not be stored.
struct TriggerGeometry {
  CVector position;
  Quaternion rotation;
  std::vector<CVector> vertices;
  std::vector<uint8_t> data;
};

struct TriggerVolume {
  // Filled only in the decoration template, where FindTrigger searches it; in the ragdoll and car
  // templates it stays empty.
  char name[kResourceNameSize] = {};
  int32_t kind = 0;  // 0 sphere, 1 box, 2 capsule
  CVector position;
  Quaternion rotation;
  // Read by kind: the radius of a sphere, the three half extents of a box, the radius and then the
  // height of a capsule. Slots a kind does not use are 0.
  float size[3] = {};
  // Index of the body that LinkBodyTrigger tied to this volume, -1 while there is none.
  int32_t body = -1;
  std::vector<TriggerGeometry> geometries;
};

// The part every kind shares: the user value and the trigger volumes with their point sets.
template <class Interface>
class cObjectTemplate : public Interface {
 public:
  void SetUserValue(int32_t value) override { m_userValue = value; }
  int32_t GetUserValue() override { return m_userValue; }
  // The three trigger adds return the new volume's index, counted from 0, which the piece adds
  // below and the getters take.
  int32_t AddSphereTrigger(const char* name, float x, float y, float z, float qx, float qy, float qz, float qw,
                           float radius) override {
    return AddVolume(name, 0, x, y, z, qx, qy, qz, qw, radius, 0.0f, 0.0f);
  }
  int32_t AddBoxTrigger(const char* name, float x, float y, float z, float qx, float qy, float qz, float qw,
                        float halfX, float halfY, float halfZ) override {
    // These are half extents, not full lengths: PointInOrientedBox compares each local coordinate
    // with them directly, so a box 4 wide takes halfX 2.
    return AddVolume(name, 1, x, y, z, qx, qy, qz, qw, halfX, halfY, halfZ);
  }
  int32_t AddCapsuleTrigger(const char* name, float x, float y, float z, float qx, float qy, float qz, float qw,
                            float radius, float height) override {
    return AddVolume(name, 2, x, y, z, qx, qy, qz, qw, radius, height, 0.0f);
  }
  void AddTriggerConvex(int32_t volume, float x, float y, float z, float qx, float qy, float qz, float qw,
                        int32_t vertexCount, const CVector* vertices) override {
    // A plain piece is handled as a cooked one with no data, so both kinds of piece share one path
    // and one piece numbering.
    AddVolumeGeometry(volume, x, y, z, qx, qy, qz, qw, vertexCount, vertices, 0, nullptr);
  }
  void AddTriggerCookedConvex(int32_t volume, float x, float y, float z, float qx, float qy, float qz, float qw,
                              int32_t vertexCount, const CVector* vertices, int32_t dataSize,
                              const void* data) override {
    AddVolumeGeometry(volume, x, y, z, qx, qy, qz, qw, vertexCount, vertices, dataSize, data);
  }

  // Use this as the loop bound. Past it the getters below return a neutral value, and some of
  // those look real: kind 0 is a sphere as well as the answer for a bad index.
  int32_t GetTriggerCount() const { return static_cast<int32_t>(m_volumes.size()); }
  int32_t GetTriggerKind(int32_t v) const { return Volume(v) ? Volume(v)->kind : 0; }
  CVector GetTriggerPosition(int32_t v) const { return Volume(v) ? Volume(v)->position : CVector(); }
  Quaternion GetTriggerRotation(int32_t v) const { return Volume(v) ? Volume(v)->rotation : Quaternion(); }
  float GetTriggerSize1(int32_t v) const { return Volume(v) ? Volume(v)->size[0] : 0.0f; }
  float GetTriggerSize2(int32_t v) const { return Volume(v) ? Volume(v)->size[1] : 0.0f; }
  float GetTriggerSize3(int32_t v) const { return Volume(v) ? Volume(v)->size[2] : 0.0f; }
  int32_t GetTriggerGeometryCount(int32_t v) const {
    return Volume(v) ? static_cast<int32_t>(Volume(v)->geometries.size()) : 0;
  }
  CVector GetTriggerGeometryPosition(int32_t v, int32_t g) const {
    return Piece(v, g) ? Piece(v, g)->position : CVector();
  }
  Quaternion GetTriggerGeometryRotation(int32_t v, int32_t g) const {
    return Piece(v, g) ? Piece(v, g)->rotation : Quaternion();
  }
  int32_t GetTriggerGeometryVertexCount(int32_t v, int32_t g) const {
    return Piece(v, g) ? static_cast<int32_t>(Piece(v, g)->vertices.size()) : 0;
  }
  // An empty buffer gives null, because the pointer an empty vector returns from data() is
  // unspecified and could look usable. The array belongs to the template, so copy it if it has to
  // outlive the template.
  const CVector* GetTriggerGeometryVertices(int32_t v, int32_t g) const {
    return Piece(v, g) && !Piece(v, g)->vertices.empty() ? Piece(v, g)->vertices.data() : nullptr;
  }
  int32_t GetTriggerGeometryDataSize(int32_t v, int32_t g) const {
    return Piece(v, g) ? static_cast<int32_t>(Piece(v, g)->data.size()) : 0;
  }
  const void* GetTriggerGeometryData(int32_t v, int32_t g) const {
    return Piece(v, g) && !Piece(v, g)->data.empty() ? Piece(v, g)->data.data() : nullptr;
  }

 protected:
  // Protected, so a template cannot be deleted through a pointer to this base; it has to be
  // destroyed as one of the final classes or through its interface where that allows it.
  ~cObjectTemplate() = default;
  // The decoration template names its volumes; the others ignore the name.
  virtual void NameVolume(TriggerVolume&, const char*) {}

  // The one range check for volumes. The result points into the vector, which a later add may
  // reallocate, so do not keep it across one.
  const TriggerVolume* Volume(int32_t v) const {
    return v >= 0 && static_cast<size_t>(v) < m_volumes.size() ? &m_volumes[static_cast<size_t>(v)] : nullptr;
  }
  // The writable twin, used where a piece is added or a body is linked.
  TriggerVolume* Volume(int32_t v) {
    return v >= 0 && static_cast<size_t>(v) < m_volumes.size() ? &m_volumes[static_cast<size_t>(v)] : nullptr;
  }
  // Null for a bad volume as well as for a bad piece, so a getter needs a single test.
  const TriggerGeometry* Piece(int32_t v, int32_t g) const {
    const TriggerVolume* volume = Volume(v);
    if (!volume || g < 0 || static_cast<size_t>(g) >= volume->geometries.size()) return nullptr;
    return &volume->geometries[static_cast<size_t>(g)];
  }

  int32_t m_userValue = 0;
  // A volume is known by its index here. Bodies store that index and m_triggerPoints runs parallel
  // to this vector, so erasing or reordering entries would break both.
  std::vector<TriggerVolume> m_volumes;

 private:
  int32_t AddVolume(const char* name, int32_t kind, float x, float y, float z, float qx, float qy, float qz, float qw,
                    float s1, float s2, float s3) {
    TriggerVolume volume;
    volume.kind = kind;
    volume.position = CVector(x, y, z);
    volume.rotation = Quaternion(qx, qy, qz, qw);
    volume.size[0] = s1;
    volume.size[1] = s2;
    volume.size[2] = s3;
    // This has to come before the push: the decoration template builds a missing name from the
    // current size, which at this point equals the new volume's index.
    NameVolume(volume, name);
    m_volumes.push_back(std::move(volume));
    return static_cast<int32_t>(m_volumes.size()) - 1;
  }
  void AddVolumeGeometry(int32_t v, float x, float y, float z, float qx, float qy, float qz, float qw,
                         int32_t vertexCount, const CVector* vertices, int32_t dataSize, const void* data);
};

// One collision shape of a decoration body. Kinds: 1 box, 2 sphere, 3 capsule, 4 convex, 5
// cooked convex, 6 mesh, 7 cooked mesh.
struct BodyShape {
  char name[kResourceNameSize] = {};
  // Borrowed from the engine; nothing here releases it. It is not null in a stored shape, since
  // AddShape drops a shape whose material is not found.
  IPhysicMaterial* material = nullptr;
  char group[kResourceNameSize] = {};
  // The caller's number for the shape. -1 is also what GetShapeUserValue returns for a bad index.
  int32_t userValue = -1;
  CVector position;
  Quaternion rotation;
  // Read by kind: three sizes for a box, the radius of a sphere, the radius and then the height of
  // a capsule, zeros for kinds 4 to 7.
  float size[3] = {};
  // Filled for kinds 4 to 7, with triangles for 6 and 7 and data for 5 and 7. A buffer that was
  // refused is empty while the shape itself is kept, so check the counts before building from it.
  std::vector<CVector> vertices;
  std::vector<int32_t> triangles;  // three vertex indices each
  std::vector<uint8_t> data;
  int32_t kind = 1;
};

struct DecorationBody {
  char name[kResourceNameSize] = {};
  CVector position;
  Quaternion rotation;
  // The rotation with the position in the fourth row, the layout for row vectors. AddBody computes
  // this and its inverse from the values it is given; SetBodyPosition and SetBodyRotation write
  // only their own field.
  Matrix44 pose;
  Matrix44 inversePose;
  float mass = 0.0f;
  // Index of the trigger volume tied to this body by LinkBodyTrigger, -1 for none. The volume's
  // body field is the other half of the link.
  int32_t trigger = -1;
  int32_t kind = 1;
  std::vector<BodyShape> shapes;
  // Grows only with cooked shapes that have vertices and is zeros until then. It is in the body's
  // own frame: the pose is not applied.
  Aabb bounds;
};

// The eleven values of a joint's motion: six kinds (0 free, 1 locked, 2 limited) and five limits.
struct JointMotionSettings {
  // In order: linear x, y and z, then swing1, swing2 and twist. The default locks all six, so a
  // bad joint index reads as a rigid joint and not as a loose one.
  int32_t kinds[6] = {1, 1, 1, 1, 1, 1};
  // In order: linear, swing1, swing2, twist low, twist high. The three linear axes share the first
  // value and the twist takes the last two, which is how six kinds come to have five limits.
  float limits[5] = {};
};

struct DecorationJoint {
  char name[kResourceNameSize] = {};
  bool breakable = false;
  // Both break values are stored as given even when breakable is false, so test breakable before
  // using them.
  float breakForce = 0.0f;
  float breakTorque = 0.0f;
  CVector anchor;
  Quaternion rotation;
  // Indices found by name when the joint was added; -1 where the name was null or matched no body
  // at that moment. A body added later does not fill it in.
  int32_t body1 = -1;
  int32_t body2 = -1;
  JointMotionSettings motion;
};

// Add bodies first, then shapes and joints, because those refer to bodies by index or by name.
// Trigger volumes have to be there before LinkBodyTrigger and AssignPointsToTriggers are called.
class cDecorationTemplate final : public cObjectTemplate<IPhysicDecorationTemplate> {
 public:
  // The engine is not owned and has to outlive the template, which calls it when shapes are added
  // and when a material is asked for with a bad index. With a null engine, bodies, shapes and
  // joints are refused while trigger volumes are still stored.
  explicit cDecorationTemplate(cEngineNovodex* engine) : m_engine(engine) {}
  ~cDecorationTemplate() = default;
  cDecorationTemplate(const cDecorationTemplate&) = delete;
  cDecorationTemplate& operator=(const cDecorationTemplate&) = delete;

  Aabb GetPartBounds(int32_t part) override;
  // The union of the cooked shapes' boxes, each in the frame of its own body, so it does not show
  // how the bodies are placed. A decoration made only of plain boxes, spheres and capsules keeps
  // zeros.
  Aabb GetBounds() override { return m_bounds; }
  int32_t GetPartCount() override { return GetBodyCount(); }

  // Returns the body's index, or -1 without an engine. Duplicate names are accepted, but FindBody
  // and the joints then see only the first.
  int32_t AddBody(const char* name, float x, float y, float z, float qx, float qy, float qz, float qw, float mass,
                  int32_t kind) override;
  // This setter and the three after it ignore an index that names no body.
  void SetBodyPosition(int32_t body, float x, float y, float z) override;
  void SetBodyRotation(int32_t body, float x, float y, float z, float w) override;
  void SetBodyMass(int32_t body, float mass) override;
  void SetBodyKind(int32_t body, int32_t kind) override;
  void LinkBodyTrigger(int32_t body, int32_t trigger) override;
  // As with the other shape adds, nothing is returned when the shape is dropped for a bad body
  // index or an unknown material. A caller that needs to know can compare GetShapeCount before and
  // after.
  void AddBodyBox(int32_t body, int32_t userValue, const char* name, const char* material, const char* group, float x,
                  float y, float z, float qx, float qy, float qz, float qw, float sizeX, float sizeY,
                  float sizeZ) override;
  void AddBodySphere(int32_t body, int32_t userValue, const char* name, const char* material, const char* group,
                     float x, float y, float z, float qx, float qy, float qz, float qw, float radius) override;
  void AddBodyCapsule(int32_t body, int32_t userValue, const char* name, const char* material, const char* group,
                      float x, float y, float z, float qx, float qy, float qz, float qw, float radius,
                      float height) override;
  void AddBodyConvex(int32_t body, int32_t userValue, const char* name, const char* material, const char* group,
                     float x, float y, float z, float qx, float qy, float qz, float qw, int32_t vertexCount,
                     const CVector* vertices) override;
  void AddBodyMesh(int32_t body, int32_t userValue, const char* name, const char* material, const char* group,
                   float x, float y, float z, float qx, float qy, float qz, float qw, int32_t vertexCount,
                   const CVector* vertices, int32_t triangleCount, const int32_t* triangles) override;
  void AddBodyCookedConvex(int32_t body, int32_t userValue, const char* name, const char* material,
                           const char* group, float x, float y, float z, float qx, float qy, float qz, float qw,
                           int32_t vertexCount, const CVector* vertices, int32_t dataSize,
                           const void* data) override;
  void AddBodyCookedMesh(int32_t body, int32_t userValue, const char* name, const char* material, const char* group,
                         float x, float y, float z, float qx, float qy, float qz, float qw, int32_t vertexCount,
                         const CVector* vertices, int32_t triangleCount, const int32_t* triangles, int32_t dataSize,
                         const void* data) override;
  void AddJoint(const char* name, const char* body1, const char* body2, float x, float y, float z, float qx,
                float qy, float qz, float qw, int32_t motionX, int32_t motionY, int32_t motionZ, int32_t motionSwing1,
                int32_t motionSwing2, int32_t motionTwist, float linearLimit, float swing1Limit, float swing2Limit,
                float twistLow, float twistHigh, bool breakable, float breakForce, float breakTorque) override;
  int32_t FindTrigger(const char* name) override;
  int32_t FindBody(const char* name) override;
  // The points are read only during the call and just their positions in the array are kept, so a
  // number from GetTriggerPoint refers to the caller's own array.
  void AssignPointsToTriggers(const CVector* points, int32_t count) override;
  int32_t GetTriggerPointCount(int32_t trigger) override;
  int32_t GetTriggerPoint(int32_t trigger, int32_t i) override;

  // ---- reading, for the decoration object ----
  const char* GetTriggerName(int32_t v) const { return Volume(v) ? Volume(v)->name : ""; }
  int32_t GetTriggerBody(int32_t v) const { return Volume(v) ? Volume(v)->body : -1; }
  int32_t GetBodyCount() const { return m_engine ? static_cast<int32_t>(m_bodies.size()) : 0; }
  // The body record itself: its first field is the name.
  const char* GetBodyName(int32_t b) const { return Body(b) ? Body(b)->name : nullptr; }
  CVector GetBodyPosition(int32_t b) const { return Body(b) ? Body(b)->position : CVector(); }
  Quaternion GetBodyRotation(int32_t b) const { return Body(b) ? Body(b)->rotation : Quaternion(); }
  Matrix44 GetBodyPose(int32_t b) const { return Body(b) ? Body(b)->pose : Matrix44(); }
  Matrix44 GetBodyInversePose(int32_t b) const { return Body(b) ? Body(b)->inversePose : Matrix44(); }
  float GetBodyMass(int32_t b) const { return Body(b) ? Body(b)->mass : 0.0f; }
  int32_t GetBodyKind(int32_t b) const { return Body(b) ? Body(b)->kind : 1; }
  int32_t GetBodyTrigger(int32_t b) const { return Body(b) ? Body(b)->trigger : -1; }
  // -1 for a bad body and 0 for a body without shapes. A loop that runs while its index is below
  // the count does nothing in either case.
  int32_t GetShapeCount(int32_t b) const { return Body(b) ? static_cast<int32_t>(Body(b)->shapes.size()) : -1; }
  CVector GetShapePosition(int32_t b, int32_t s) const { return Shape(b, s) ? Shape(b, s)->position : CVector(); }
  Quaternion GetShapeRotation(int32_t b, int32_t s) const {
    return Shape(b, s) ? Shape(b, s)->rotation : Quaternion();
  }
  // A bad index reads as kind 1, a box, with sizes of 0.
  int32_t GetShapeKind(int32_t b, int32_t s) const { return Shape(b, s) ? Shape(b, s)->kind : 1; }
  float GetShapeSize1(int32_t b, int32_t s) const { return Shape(b, s) ? Shape(b, s)->size[0] : 0.0f; }
  float GetShapeSize2(int32_t b, int32_t s) const { return Shape(b, s) ? Shape(b, s)->size[1] : 0.0f; }
  float GetShapeSize3(int32_t b, int32_t s) const { return Shape(b, s) ? Shape(b, s)->size[2] : 0.0f; }
  int32_t GetShapeVertexCount(int32_t b, int32_t s) const {
    return Shape(b, s) ? static_cast<int32_t>(Shape(b, s)->vertices.size()) : 0;
  }
  const CVector* GetShapeVertices(int32_t b, int32_t s) const {
    return Shape(b, s) && !Shape(b, s)->vertices.empty() ? Shape(b, s)->vertices.data() : nullptr;
  }
  // The list is flat, three indices to a triangle: 12 stored indices are 4 triangles. The vertex
  // numbers in it were checked against this shape's vertices when it was added.
  int32_t GetShapeTriangleCount(int32_t b, int32_t s) const {
    return Shape(b, s) ? static_cast<int32_t>(Shape(b, s)->triangles.size() / 3) : 0;
  }
  const int32_t* GetShapeTriangles(int32_t b, int32_t s) const {
    return Shape(b, s) && !Shape(b, s)->triangles.empty() ? Shape(b, s)->triangles.data() : nullptr;
  }
  int32_t GetShapeDataSize(int32_t b, int32_t s) const {
    return Shape(b, s) ? static_cast<int32_t>(Shape(b, s)->data.size()) : 0;
  }
  const void* GetShapeData(int32_t b, int32_t s) const {
    return Shape(b, s) && !Shape(b, s)->data.empty() ? Shape(b, s)->data.data() : nullptr;
  }
  IPhysicMaterial* GetShapeMaterial(int32_t b, int32_t s) const;
  const char* GetShapeGroupName(int32_t b, int32_t s) const { return Shape(b, s) ? Shape(b, s)->group : ""; }
  int32_t GetShapeUserValue(int32_t b, int32_t s) const { return Shape(b, s) ? Shape(b, s)->userValue : -1; }
  int32_t GetJointCount() const { return m_engine ? static_cast<int32_t>(m_joints.size()) : 0; }
  bool IsJointBreakable(int32_t j) const { return Joint(j) ? Joint(j)->breakable : false; }
  float GetJointBreakForce(int32_t j) const { return Joint(j) ? Joint(j)->breakForce : 0.0f; }
  float GetJointBreakTorque(int32_t j) const { return Joint(j) ? Joint(j)->breakTorque : 0.0f; }
  CVector GetJointAnchor(int32_t j) const { return Joint(j) ? Joint(j)->anchor : CVector(); }
  Quaternion GetJointRotation(int32_t j) const { return Joint(j) ? Joint(j)->rotation : Quaternion(); }
  int32_t GetJointBody1(int32_t j) const { return Joint(j) ? Joint(j)->body1 : -1; }
  int32_t GetJointBody2(int32_t j) const { return Joint(j) ? Joint(j)->body2 : -1; }
  JointMotionSettings GetJointMotion(int32_t j) const { return Joint(j) ? Joint(j)->motion : JointMotionSettings(); }

 protected:
  void NameVolume(TriggerVolume& volume, const char* name) override;

 private:
  // Also null without an engine, so the getters for bodies and shapes give their neutral values
  // then.
  const DecorationBody* Body(int32_t b) const {
    return m_engine && b >= 0 && static_cast<size_t>(b) < m_bodies.size() ? &m_bodies[static_cast<size_t>(b)]
                                                                           : nullptr;
  }
  // Checks the body and then the shape, so a caller may pass both indices untested.
  const BodyShape* Shape(int32_t b, int32_t s) const {
    const DecorationBody* body = Body(b);
    if (!body || s < 0 || static_cast<size_t>(s) >= body->shapes.size()) return nullptr;
    return &body->shapes[static_cast<size_t>(s)];
  }
  const DecorationJoint* Joint(int32_t j) const {
    return j >= 0 && static_cast<size_t>(j) < m_joints.size() ? &m_joints[static_cast<size_t>(j)] : nullptr;
  }
  void AddShape(int32_t kind, int32_t body, int32_t userValue, const char* name, const char* material,
                const char* group, float x, float y, float z, float qx, float qy, float qz, float qw, float s1, float s2,
                float s3, int32_t vertexCount, const CVector* vertices, int32_t triangleCount, const int32_t* triangles,
                int32_t dataSize, const void* data);

  // True until a shape has brought bounds. It tells a zeroed m_bounds that means nothing yet from
  // real bounds.
  bool m_firstPart = true;
  Aabb m_bounds;
  std::vector<DecorationBody> m_bodies;
  std::vector<DecorationJoint> m_joints;
  cEngineNovodex* m_engine = nullptr;
  // One list of point indices per volume, in volume order. An empty outer vector means the points
  // have not been assigned; a volume added after that has no list and counts 0 points.
  std::vector<std::vector<int32_t>> m_triggerPoints;
};

struct RagdollPart {
  char name[kResourceNameSize] = {};
  // Set in the constructor to the engine's answer for a null name, then replaced by BeginPart when
  // the slot is used.
  IPhysicMaterial* material = nullptr;
  char group[kResourceNameSize] = {};
  // The number the caller passed, kept and returned unchanged; nothing here uses it as an index.
  int32_t geometry = -1;
  std::vector<CVector> vertices;
  std::vector<int32_t> triangles;
  // The mean of the vertices for a part added without cooked data, the caller's value for a cooked
  // one.
  CVector centre;
  std::vector<uint8_t> data;
  // -1 until a joint or SetRootPart names this part. Cloth attachments find their part by this
  // number.
  int32_t bone = -1;
  bool foundation = false;
  Aabb bounds;
};

struct RagdollJoint {
  int32_t kind = 0;  // 0 root part, 1 hinge, 2 universal
  int32_t bone = -1;
  int32_t part = -1;
  // Like part, these are indices into the part table and not bone numbers. Both stay -1 in a root
  // entry.
  int32_t part1 = -1;
  int32_t part2 = -1;
  float limit1 = 0.0f;
  float limit2 = 0.0f;
  Quaternion rotation;
};

struct ClothAttachmentSet {
  int32_t mesh = -1;
  int32_t handle = 0;
  // Stored as passed, even when null, and not owned. The pairs were copied out of it, so reading
  // them does not touch it.
  Geometry* geometry = nullptr;
  std::vector<std::pair<int32_t, int32_t>> pairs;  // vertex, part
};

// Both tables get their size in the constructor and do not grow; an add beyond it is dropped. Add
// the parts, then the joints and the root, then the cloth attachments, since each step looks up
// what the one before has stored.
class cRagdollTemplate final : public cObjectTemplate<IPhysicRagdollTemplate> {
 public:
  // A null engine, or a capacity that is 0, negative or above 65536, leaves both tables empty, so
  // the template takes no parts and no joints. One bad capacity is enough: 0 joints with 5 parts
  // gives no part slots either.
  cRagdollTemplate(cEngineNovodex* engine, int32_t jointCapacity, int32_t partCapacity);
  ~cRagdollTemplate() = default;
  cRagdollTemplate(const cRagdollTemplate&) = delete;
  cRagdollTemplate& operator=(const cRagdollTemplate&) = delete;

  Aabb GetPartBounds(int32_t part) override { return Part(part) ? Part(part)->bounds : Aabb(); }
  Aabb GetBounds() override { return m_bounds; }
  // The parts added so far, not the slots; GetPartCapacity gives those.
  int32_t GetPartCount() override { return m_partCount; }

  void AddPartMesh(int32_t geometry, const char* name, const char* material, const char* group, int32_t vertexCount,
                   const CVector* vertices, int32_t triangleCount, const int32_t* triangles, bool foundation) override;
  void AddPartConvex(int32_t geometry, const char* name, const char* material, const char* group, int32_t vertexCount,
                     const CVector* vertices, bool foundation) override;
  void AddPartCookedMesh(int32_t geometry, const char* name, const char* material, const char* group,
                         int32_t dataSize, const void* data, int32_t vertexCount, const CVector* vertices,
                         int32_t triangleCount, const int32_t* triangles, float centreX, float centreY, float centreZ,
                         bool foundation) override;
  void AddPartCookedConvex(int32_t geometry, const char* name, const char* material, const char* group,
                           int32_t dataSize, const void* data, int32_t vertexCount, const CVector* vertices,
                           float centreX, float centreY, float centreZ, bool foundation) override;
  void AddHingeJoint(int32_t bone, const char* part, const char* part1, const char* part2, float limit1, float limit2,
                     float qx, float qy, float qz, float qw) override;
  void AddUniversalJoint(int32_t bone, const char* part, const char* part1, const char* part2, float limit1,
                         float limit2, float qx, float qy, float qz, float qw) override;
  // Returns the part's index, or -1 when the joint table is full or no part has that name.
  int32_t SetRootPart(int32_t bone, const char* part) override;
  void AddClothAttachments(int32_t mesh, int32_t handle, Geometry* geometry) override;

  // ---- reading, for the ragdoll object ----
  // The part record itself: its first field is the name.
  const char* GetPartName(int32_t p) const { return Part(p) ? Part(p)->name : ""; }
  IPhysicMaterial* GetPartMaterial(int32_t p) const;
  const char* GetPartGroupName(int32_t p) const { return Part(p) ? Part(p)->group : ""; }
  int32_t GetPartGeometryIndex(int32_t p) const { return Part(p) ? Part(p)->geometry : -1; }
  int32_t GetPartBone(int32_t p) const { return Part(p) ? Part(p)->bone : -1; }
  int32_t GetPartVertexCount(int32_t p) const {
    return Part(p) ? static_cast<int32_t>(Part(p)->vertices.size()) : 0;
  }
  const CVector* GetPartVertices(int32_t p) const {
    return Part(p) && !Part(p)->vertices.empty() ? Part(p)->vertices.data() : nullptr;
  }
  int32_t GetPartTriangleCount(int32_t p) const {
    return Part(p) ? static_cast<int32_t>(Part(p)->triangles.size() / 3) : 0;
  }
  const int32_t* GetPartTriangles(int32_t p) const {
    return Part(p) && !Part(p)->triangles.empty() ? Part(p)->triangles.data() : nullptr;
  }
  int32_t GetPartDataSize(int32_t p) const { return Part(p) ? static_cast<int32_t>(Part(p)->data.size()) : 0; }
  const void* GetPartData(int32_t p) const {
    return Part(p) && !Part(p)->data.empty() ? Part(p)->data.data() : nullptr;
  }
  bool IsPartFoundation(int32_t p) const { return Part(p) ? Part(p)->foundation : false; }
  CVector GetPartCentre(int32_t p) const { return Part(p) ? Part(p)->centre : CVector(); }
  Aabb GetPartBox(int32_t p) const { return Part(p) ? Part(p)->bounds : Aabb(); }
  int32_t FindPart(const char* name) const;
  // Root entries are counted too. Use this and not the capacity as a loop bound.
  int32_t GetJointCount() const { return m_jointCount; }
  int32_t GetJointCapacity() const { return static_cast<int32_t>(m_joints.size()); }
  int32_t GetJointKind(int32_t j) const { return Joint(j) ? Joint(j)->kind : 0; }
  int32_t GetJointBone(int32_t j) const { return Joint(j) ? Joint(j)->bone : -1; }
  int32_t GetJointPart(int32_t j) const { return Joint(j) ? Joint(j)->part : -1; }
  int32_t GetJointPart1(int32_t j) const { return Joint(j) ? Joint(j)->part1 : -1; }
  int32_t GetJointPart2(int32_t j) const { return Joint(j) ? Joint(j)->part2 : -1; }
  float GetJointLimit1(int32_t j) const { return Joint(j) ? Joint(j)->limit1 : 0.0f; }
  float GetJointLimit2(int32_t j) const { return Joint(j) ? Joint(j)->limit2 : 0.0f; }
  Quaternion GetJointRotation(int32_t j) const { return Joint(j) ? Joint(j)->rotation : Quaternion(); }
  int32_t GetPartCapacity() const { return static_cast<int32_t>(m_parts.size()); }
  int32_t GetAttachmentSetCount() const { return static_cast<int32_t>(m_attachments.size()); }
  int32_t GetAttachmentSetMesh(int32_t s) const { return Set(s) ? Set(s)->mesh : -1; }
  int32_t GetAttachmentSetHandle(int32_t s) const { return Set(s) ? Set(s)->handle : 0; }
  Geometry* GetAttachmentSetGeometry(int32_t s) const { return Set(s) ? Set(s)->geometry : nullptr; }
  int32_t GetAttachmentCount(int32_t s) const { return Set(s) ? static_cast<int32_t>(Set(s)->pairs.size()) : 0; }
  int32_t GetAttachmentVertex(int32_t s, int32_t i) const;
  int32_t GetAttachmentPart(int32_t s, int32_t i) const;

 private:
  // Bounded by m_partCount and not by the table size, so slots that are unused or still being
  // filled cannot be read.
  const RagdollPart* Part(int32_t p) const {
    return p >= 0 && p < m_partCount ? &m_parts[static_cast<size_t>(p)] : nullptr;
  }
  // Bounded by the table size, so an unfilled slot gives a default joint instead of null. That
  // reads as kind 0 like a root, but with part -1.
  const RagdollJoint* Joint(int32_t j) const {
    return j >= 0 && static_cast<size_t>(j) < m_joints.size() ? &m_joints[static_cast<size_t>(j)] : nullptr;
  }
  const ClothAttachmentSet* Set(int32_t s) const {
    return s >= 0 && static_cast<size_t>(s) < m_attachments.size() ? &m_attachments[static_cast<size_t>(s)] : nullptr;
  }
  // The next free part, or null when the table is full.
  RagdollPart* BeginPart(int32_t geometry, const char* name, const char* material, const char* group, bool foundation);
  void EndPart(RagdollPart& part);
  void AddBoneJoint(int32_t kind, int32_t bone, const char* part, const char* part1, const char* part2, float limit1,
                    float limit2, const Quaternion& rotation);

  // Not owned. It may be null, and m_parts is then empty.
  cEngineNovodex* m_engine = nullptr;
  std::vector<ClothAttachmentSet> m_attachments;
  int32_t m_jointCount = 0;
  std::vector<RagdollJoint> m_joints;
  Aabb m_bounds;
  bool m_firstPart = true;
  int32_t m_partCount = 0;
  // The first m_partCount entries are in use. The table must not be resized after construction,
  // because the pointer from BeginPart is held while a part is filled.
  std::vector<RagdollPart> m_parts;
};

// Adds a list of wheels to the shared trigger volumes. It has no parts and needs no engine, so its
// bounds are zeros whatever index is asked for.
class cCarTemplate final : public cObjectTemplate<IPhysicCarTemplate> {
 public:
  cCarTemplate() = default;
  ~cCarTemplate() = default;
  cCarTemplate(const cCarTemplate&) = delete;
  cCarTemplate& operator=(const cCarTemplate&) = delete;

  Aabb GetPartBounds(int32_t) override { return Aabb(); }
  Aabb GetBounds() override { return Aabb(); }
  int32_t GetPartCount() override { return 0; }
  void AddWheel(float x, float y, float z, float w) override { m_wheels.push_back({CVector(x, y, z), w}); }

  int32_t GetWheelCount() const { return static_cast<int32_t>(m_wheels.size()); }
  // A bad index gives a default position, which cannot be told from a real wheel there; loop up to
  // GetWheelCount.
  CVector GetWheelPosition(int32_t i) const {
    return i >= 0 && static_cast<size_t>(i) < m_wheels.size() ? m_wheels[static_cast<size_t>(i)].position : CVector();
  }

 private:
  struct CarWheel {
    CVector position;
    float w;
  };
  std::vector<CarWheel> m_wheels;
};

// Whether a point lies strictly inside a sphere, or strictly inside an oriented box of the
// given half extents (a point on a face is outside).
bool PointInSphere(const CVector& point, const CVector& centre, float radius);
// A half extent of 0 or less on one axis makes the box hold no point, because the comparison is
// with an absolute value.
bool PointInOrientedBox(const CVector& point, const CVector& centre, const Quaternion& rotation, const CVector& half);

}  // namespace tln
