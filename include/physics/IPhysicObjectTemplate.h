#pragma once
// The descriptions that decorations, ragdolls and cars are built from: parts, shapes, joints
// and trigger volumes in the object's frame, filled by the model loader and read by the
// objects. Templates are released by the engine through their own classes (the interfaces
// have no destructor). Indices are 0-based, -1 means none; positions, rotations and sizes are
// floats by value and vertices arrays of CVector.
#include <cstdint>

#include "core/maths.h"

namespace tln {

class Geometry;

class IPhysicObjectTemplate {
 public:
  virtual void SetUserValue(int32_t value) = 0;
  virtual int32_t GetUserValue() = 0;
  // Each appends a trigger volume and gives its index.
  virtual int32_t AddSphereTrigger(const char* name, float x, float y, float z, float qx, float qy, float qz,
                                   float qw, float radius) = 0;
  virtual int32_t AddBoxTrigger(const char* name, float x, float y, float z, float qx, float qy, float qz, float qw,
                                float halfX, float halfY, float halfZ) = 0;
  virtual int32_t AddCapsuleTrigger(const char* name, float x, float y, float z, float qx, float qy, float qz,
                                    float qw, float radius, float height) = 0;
  // Append a convex point set to a volume, with or without its cooked data.
  virtual void AddTriggerConvex(int32_t volume, float x, float y, float z, float qx, float qy, float qz, float qw,
                                int32_t vertexCount, const CVector* vertices) = 0;
  virtual void AddTriggerCookedConvex(int32_t volume, float x, float y, float z, float qx, float qy, float qz,
                                      float qw, int32_t vertexCount, const CVector* vertices, int32_t dataSize,
                                      const void* data) = 0;
  virtual Aabb GetPartBounds(int32_t part) = 0;
  virtual Aabb GetBounds() = 0;
  virtual int32_t GetPartCount() = 0;

 protected:
  ~IPhysicObjectTemplate() = default;
};

// Bodies of shapes and the joints between them. The shape operations share their first twelve
// arguments: body, user value, name, material name, group name, position, rotation.
class IPhysicDecorationTemplate : public IPhysicObjectTemplate {
 public:
  virtual int32_t AddBody(const char* name, float x, float y, float z, float qx, float qy, float qz, float qw,
                          float mass, int32_t kind) = 0;
  virtual void SetBodyPosition(int32_t body, float x, float y, float z) = 0;
  virtual void SetBodyRotation(int32_t body, float x, float y, float z, float w) = 0;
  virtual void SetBodyMass(int32_t body, float mass) = 0;
  virtual void SetBodyKind(int32_t body, int32_t kind) = 0;
  virtual void LinkBodyTrigger(int32_t body, int32_t trigger) = 0;
  virtual void AddBodyBox(int32_t body, int32_t userValue, const char* name, const char* material,
                          const char* group, float x, float y, float z, float qx, float qy, float qz, float qw,
                          float sizeX, float sizeY, float sizeZ) = 0;
  virtual void AddBodySphere(int32_t body, int32_t userValue, const char* name, const char* material,
                             const char* group, float x, float y, float z, float qx, float qy, float qz, float qw,
                             float radius) = 0;
  virtual void AddBodyCapsule(int32_t body, int32_t userValue, const char* name, const char* material,
                              const char* group, float x, float y, float z, float qx, float qy, float qz, float qw,
                              float radius, float height) = 0;
  virtual void AddBodyConvex(int32_t body, int32_t userValue, const char* name, const char* material,
                             const char* group, float x, float y, float z, float qx, float qy, float qz, float qw,
                             int32_t vertexCount, const CVector* vertices) = 0;
  virtual void AddBodyMesh(int32_t body, int32_t userValue, const char* name, const char* material,
                           const char* group, float x, float y, float z, float qx, float qy, float qz, float qw,
                           int32_t vertexCount, const CVector* vertices, int32_t triangleCount,
                           const int32_t* triangles) = 0;
  virtual void AddBodyCookedConvex(int32_t body, int32_t userValue, const char* name, const char* material,
                                   const char* group, float x, float y, float z, float qx, float qy, float qz,
                                   float qw, int32_t vertexCount, const CVector* vertices, int32_t dataSize,
                                   const void* data) = 0;
  virtual void AddBodyCookedMesh(int32_t body, int32_t userValue, const char* name, const char* material,
                                 const char* group, float x, float y, float z, float qx, float qy, float qz,
                                 float qw, int32_t vertexCount, const CVector* vertices, int32_t triangleCount,
                                 const int32_t* triangles, int32_t dataSize, const void* data) = 0;
  // Motion kinds for x, y, z, swing 1, swing 2 and twist; limits linear, swing 1, swing 2,
  // twist low and twist high.
  virtual void AddJoint(const char* name, const char* body1, const char* body2, float x, float y, float z,
                        float qx, float qy, float qz, float qw, int32_t motionX, int32_t motionY, int32_t motionZ,
                        int32_t motionSwing1, int32_t motionSwing2, int32_t motionTwist, float linearLimit,
                        float swing1Limit, float swing2Limit, float twistLow, float twistHigh, bool breakable,
                        float breakForce, float breakTorque) = 0;
  virtual int32_t FindTrigger(const char* name) = 0;
  virtual int32_t FindBody(const char* name) = 0;
  virtual void AssignPointsToTriggers(const CVector* points, int32_t count) = 0;
  virtual int32_t GetTriggerPointCount(int32_t trigger) = 0;
  virtual int32_t GetTriggerPoint(int32_t trigger, int32_t i) = 0;

 protected:
  ~IPhysicDecorationTemplate() = default;
};

// Parts of a skinned model, one per physics geometry, and the joints between them.
class IPhysicRagdollTemplate : public IPhysicObjectTemplate {
 public:
  virtual void AddPartMesh(int32_t geometry, const char* name, const char* material, const char* group,
                           int32_t vertexCount, const CVector* vertices, int32_t triangleCount,
                           const int32_t* triangles, bool foundation) = 0;
  virtual void AddPartConvex(int32_t geometry, const char* name, const char* material, const char* group,
                             int32_t vertexCount, const CVector* vertices, bool foundation) = 0;
  virtual void AddPartCookedMesh(int32_t geometry, const char* name, const char* material, const char* group,
                                 int32_t dataSize, const void* data, int32_t vertexCount, const CVector* vertices,
                                 int32_t triangleCount, const int32_t* triangles, float centreX, float centreY,
                                 float centreZ, bool foundation) = 0;
  virtual void AddPartCookedConvex(int32_t geometry, const char* name, const char* material, const char* group,
                                   int32_t dataSize, const void* data, int32_t vertexCount,
                                   const CVector* vertices, float centreX, float centreY, float centreZ,
                                   bool foundation) = 0;
  virtual void AddHingeJoint(int32_t bone, const char* part, const char* part1, const char* part2, float limit1,
                             float limit2, float qx, float qy, float qz, float qw) = 0;
  virtual void AddUniversalJoint(int32_t bone, const char* part, const char* part1, const char* part2,
                                 float limit1, float limit2, float qx, float qy, float qz, float qw) = 0;
  // The part's index, -1 when there is none of that name.
  virtual int32_t SetRootPart(int32_t bone, const char* part) = 0;
  // handle is the caller's, given back unchanged.
  virtual void AddClothAttachments(int32_t mesh, int32_t handle, Geometry* geometry) = 0;

 protected:
  ~IPhysicRagdollTemplate() = default;
};

class IPhysicCarTemplate : public IPhysicObjectTemplate {
 public:
  virtual void AddWheel(float x, float y, float z, float w) = 0;

 protected:
  ~IPhysicCarTemplate() = default;
};

}  // namespace tln
