#pragma once
// A cloth: one cloth geometry of a model and its render mesh, cooked into an SDK cloth at a
// pose and scale, with vertices pinned to bodies or to the world, receive buffers the SDK
// fills each step and an optional internal wind. Tearing is not simulated: the tear factor
// and the tearable flag are handed on, and every particle stays its own parent.
//
// The mesh and the geometry belong to the model layer above this one, which installs the
// reader of their cloth data before it loads models.
#include <cstdint>
#include <vector>

#include "core/maths.h"
#include "physics/IPhysicCloth.h"
#include "physics/engine/ResourceName.h"
#include "platform/physx/NxPhysics.h"

namespace tln {

class cEngineNovodex;

// What a cloth geometry sets.
struct ClothSettings {
  const float* masses = nullptr;  // one a vertex, or null
  // Thickness, density, bending and stretching stiffness, damping coefficient, friction,
  // pressure, tear factor.
  float values[8] = {};
  bool tearable = false;
  bool gravity = false;
  bool welding = false;
  const char* collisionGroup = nullptr;  // null or empty: "Default"
  bool hasWind = false;
  bool windLocal = false;
  CVector windDirection;
  float windForceMin = 0, windForceMax = 0, windVertexForceMin = 0, windVertexForceMax = 0, windFrequency = 0;
};

struct ClothSourceReader {
  int (*vertexCount)(const Mesh* mesh) = nullptr;
  // The vertex skinned by the skinning data, in the mesh's space.
  void (*position)(const Mesh* mesh, void* skinning, int vertex, CVector& out) = nullptr;
  void (*normal)(const Mesh* mesh, void* skinning, int vertex, CVector& out) = nullptr;
  int (*triangleCount)(const Mesh* mesh) = nullptr;
  // Three vertex indices a triangle.
  const int32_t* (*triangles)(const Mesh* mesh) = nullptr;
  void (*settings)(const Geometry* geometry, ClothSettings& out) = nullptr;
  // The attachment of a vertex; -1 for a free one.
  int (*vertexAttachment)(const Geometry* geometry, int vertex) = nullptr;
};
void SetClothSourceReader(const ClothSourceReader& reader);

class cClothNovodex final : public IPhysicCloth {
 public:
  // The cloth's particles are named by 16-bit indices, and so are its receive buffers'.
  static constexpr int kMaxVertices = 0xFFFF;
  static constexpr int kMaxTriangles = 0xFFFF / 3;

  struct Wind {
    bool local = false;
    CVector direction;
    float forceMin = 0, forceMax = 0, vertexForceMin = 0, vertexForceMax = 0, frequency = 0;
    float elapsed = 0;
    CVector lastForce;
    std::vector<CVector> vertexForces;
  };

  cClothNovodex(cEngineNovodex* engine, NxScene* scene, NxCompartment* compartment)
      : m_engine(engine), m_scene(scene), m_compartment(compartment) {}
  cClothNovodex(const cClothNovodex&) = delete;
  cClothNovodex& operator=(const cClothNovodex&) = delete;
  ~cClothNovodex();

  int32_t GetType() override { return PHYSIC_CLOTH; }
  bool IsCreated() override { return m_cloth != nullptr; }
  void SetSource(Mesh* mesh, Geometry* geometry, void* skinning) override;
  void GetSource(Mesh** mesh, Geometry** geometry, void** skinning) override;
  void SetPosition(float x, float y, float z) override { m_position = CVector(x, y, z); }
  CVector GetPosition() override { return m_position; }
  void SetOrientation(Quaternion orientation) override;
  Quaternion GetOrientation() override { return m_orientation; }
  void SetScale(float x, float y, float z) override { m_scale = CVector(x, y, z); }
  CVector GetScale() override { return m_scale; }
  void AttachVertexToBody(int32_t vertex, IPhysicRigidBody* body) override;
  void AttachVertexToWorld(int32_t vertex, IPhysicRigidBody* object) override;
  uint32_t GetVertexCount() override { return m_vertexCount; }
  void GetVertexPosition(CVector& out, int32_t vertex, int32_t flag, const Matrix44& matrix) override;
  void GetVertexNormal(CVector& out, int32_t vertex, int32_t flag, const Matrix44& matrix) override;
  uint16_t GetParentIndex(int32_t index) override;
  uint32_t GetTriangleCount() override { return m_indexCount / 3; }
  const uint16_t* GetIndices() override { return m_indices.data(); }
  bool HasWind() override { return !m_winds.empty(); }
  void UpdateWind(float timeStep) override;

  const char* SetName(const char* text) { return SetResourceName(m_name, text); }
  const char* GetName() const { return m_name; }
  // The engine's ActivateCloth and DeactivateCloth.
  void Create();
  void Release();
  // The debug walk's hook: a cloth draws nothing.
  void DebugDraw() {}

  NxCloth* GetNxCloth() const { return m_cloth; }
  NxCompartment* GetCompartment() const { return m_compartment; }
  uint32_t GetClothFlags() const { return m_cloth ? m_cloth->getFlags() : 0; }
  const std::vector<Wind>& GetWinds() const { return m_winds; }

 private:
  bool Attached(int32_t vertex) const;
  // The vertex's skinned place, scaled, turned and moved into the world; false unless the
  // cloth can attach it.
  bool VertexWorldPlace(int32_t vertex, CVector& out) const;

  cEngineNovodex* m_engine;
  NxScene* m_scene;
  NxCompartment* m_compartment;  // kept only: the cloth is made without naming it
  NxClothMesh* m_clothMesh = nullptr;
  NxCloth* m_cloth = nullptr;
  Mesh* m_mesh = nullptr;
  Geometry* m_geometry = nullptr;
  void* m_skinning = nullptr;
  CVector m_position;
  Quaternion m_orientation;
  Quaternion m_inverseOrientation;
  CVector m_scale{1.0f, 1.0f, 1.0f};
  std::vector<Wind> m_winds;
  NxU32 m_vertexCount = 0;
  NxU32 m_indexCount = 0;
  NxU32 m_parentIndexCount = 0;
  std::vector<NxVec3> m_positions;
  std::vector<NxVec3> m_normals;
  std::vector<uint16_t> m_parentIndices;
  std::vector<NxU32> m_dirtyFlags;
  std::vector<uint16_t> m_indices;
  char m_name[kResourceNameSize] = "cloth";
};

}  // namespace tln
