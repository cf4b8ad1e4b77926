/*
 * Turns a skinned model mesh into a simulated cloth and serves its vertices back to the renderer.
 * The model layer's callbacks go in through SetClothSourceReader; then source, pose and scale are
 * set, and Create cooks the mesh, makes the cloth and hands the SDK the receive buffers that the
 * vertex getters read. The attach calls need a created cloth, since they place a vertex by the
 * pose and scale held here and pin it to the SDK object. UpdateWind pushes the same object once
 * per step.
 */
#include "physics/primitives/ClothNovodex.h"

#include "core/random.h"
#include "physics/IPhysicRigidBody.h"
#include "physics/engine/CollisionGroupNovodex.h"
#include "physics/engine/EngineNovodex.h"
#include "physics/engine/SpaceConversions.h"
#include "physics/objects/CookerNovodex.h"
#include "physics/primitives/RigidBodyNovodex.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {

namespace {

ClothSourceReader& SourceReader() {
  // Built on the first call, so the reader can be installed during static initialisation too.
  static ClothSourceReader reader;
  return reader;
}

bool ReaderComplete(const ClothSourceReader& r) {
  return r.vertexCount && r.position && r.normal && r.triangleCount && r.triangles && r.settings && r.vertexAttachment;
}

// The cooker welds vertices closer than this.
constexpr float kWeldingDistance = 1.1920929e-7f;

CVector Scaled(const CVector& v, const CVector& scale) { return CVector(v.x * scale.x, v.y * scale.y, v.z * scale.z); }

}  // namespace

void SetClothSourceReader(const ClothSourceReader& reader) { SourceReader() = reader; }

cClothNovodex::~cClothNovodex() {
  // The cloth goes before the mesh it was made from, and before the receive buffers, which are
  // freed after this body ends.
  Release();
  NxPhysicsSDK* sdk = m_scene ? m_scene->getPhysicsSDK() : nullptr;
  if (sdk && m_clothMesh) sdk->releaseClothMesh(*m_clothMesh);
}

void cClothNovodex::SetSource(Mesh* mesh, Geometry* geometry, void* skinning) {
  m_mesh = mesh;
  m_geometry = geometry;
  m_skinning = skinning;
}

void cClothNovodex::GetSource(Mesh** mesh, Geometry** geometry, void** skinning) {
  if (mesh) *mesh = m_mesh;
  if (geometry) *geometry = m_geometry;
  if (skinning) *skinning = m_skinning;
}

void cClothNovodex::SetOrientation(Quaternion orientation) {
  m_orientation = orientation;
  orientation.GetInverse(m_inverseOrientation);
}

void cClothNovodex::Create() {
  const ClothSourceReader& reader = SourceReader();
  // An existing cloth makes this a no-op: a changed source, pose or scale takes effect after
  // Release and another Create.
  if (!m_mesh || !m_geometry || !m_skinning || m_cloth || !m_scene || !m_engine || !ReaderComplete(reader)) return;
  auto* cooker = static_cast<cCookerNovodex*>(m_engine->GetCooker());
  if (!cooker) return;
  // Model data: counts the 16-bit buffers can name, and triangles to read them from (the
  // cooker checks each index against the vertices).
  const int vertexCount = reader.vertexCount(m_mesh);
  const int triangleCount = reader.triangleCount(m_mesh);
  const int32_t* triangles = reader.triangles(m_mesh);
  // At the limit, 21845 triangles have 65535 corners, so a corner count still fits in 16 bits.
  if (vertexCount <= 0 || vertexCount > kMaxVertices || triangleCount <= 0 || triangleCount > kMaxTriangles ||
      !triangles) {
    m_engine->WriteLog("cloth %s: refused %d vertices and %d triangles\n", m_name, vertexCount, triangleCount);
    return;
  }
  std::vector<CVector> points(static_cast<size_t>(vertexCount));
  for (int i = 0; i < vertexCount; ++i) reader.position(m_mesh, m_skinning, i, points[static_cast<size_t>(i)]);
  ClothSettings settings;
  reader.settings(m_geometry, settings);
  cooker->CookClothMeshPacked(m_scale, vertexCount, points.data(), settings.masses, nullptr, settings.welding ? 1 : 0,
                              kWeldingDistance, triangleCount, triangles, settings.tearable ? 1u : 0u);
  // The old mesh is given up once its successor exists. If cooking fails, m_clothMesh keeps the
  // mesh of an earlier Create and the cloth is made from that.
  if (cooker->GetCookedSize() != 0 && cooker->GetCookedData()) {
    NxClothMesh* made = cooker->CreateClothMesh();
    if (made) {
      cooker->ReleaseCookedData();
      cooker->ReleaseClothMesh(m_clothMesh);
      m_clothMesh = made;
    }
  }
  if (!m_clothMesh) {
    m_engine->WriteLog("cloth %s: no cloth mesh\n", m_name);
    return;
  }

  // Room for each triangle corner to have a vertex of its own: 100 triangles give 300 entries in
  // each buffer. The assigns also clear what an earlier cloth left behind.
  const size_t n = static_cast<size_t>(triangleCount) * 3;
  m_positions.assign(n, NxVec3());
  m_normals.assign(n, NxVec3());
  m_parentIndices.assign(n, 0);
  m_dirtyFlags.assign(n, 0);
  m_indices.assign(n, 0);
  m_vertexCount = m_indexCount = m_parentIndexCount = 0;

  // The SDK keeps these raw pointers and writes through them while it simulates, so the vectors
  // must not be resized while the cloth lives. The check on m_cloth at the top of Create ensures
  // that here.
  NxMeshData data;
  data.verticesPosBegin = m_positions.data();
  data.verticesNormalBegin = m_normals.data();
  data.verticesPosByteStride = data.verticesNormalByteStride = sizeof(NxVec3);
  data.maxVertices = static_cast<NxU32>(n);
  data.numVerticesPtr = &m_vertexCount;
  data.indicesBegin = m_indices.data();
  data.indicesByteStride = sizeof(uint16_t);
  data.maxIndices = static_cast<NxU32>(n);
  data.numIndicesPtr = &m_indexCount;
  data.parentIndicesBegin = m_parentIndices.data();
  data.parentIndicesByteStride = sizeof(uint16_t);
  data.maxParentIndices = static_cast<NxU32>(n);
  data.numParentIndicesPtr = &m_parentIndexCount;
  data.dirtyBufferFlagsPtr = m_dirtyFlags.data();
  data.flags = NX_MDF_16_BIT_INDICES;

  NxClothDesc desc;
  desc.clothMesh = m_clothMesh;
  MakePhysicsPose(&desc.globalPose, m_position, m_orientation);
  // The order must match ClothSettings::values entry for entry; the copy also has to precede the
  // flags below, which test the copied damping and bending.
  float* values[8] = {&desc.thickness,          &desc.density,    &desc.bendingStiffness, &desc.stretchingStiffness,
                      &desc.dampingCoefficient, &desc.friction,   &desc.pressure,         &desc.tearFactor};
  for (int i = 0; i < 8; ++i) *values[i] = settings.values[i];
  desc.collisionResponseCoefficient = 0.2f;
  desc.attachmentResponseCoefficient = 0.2f;
  desc.attachmentTearFactor = 2.0f;
  desc.toFluidResponseCoefficient = 0.0f;
  desc.fromFluidResponseCoefficient = 0.0f;
  desc.minAdhereVelocity = 0.0f;
  desc.solverIterations = 4;
  desc.wakeUpCounter = 0.4f;
  desc.sleepLinearVelocity = -1.0f;
  // The minimum lies above the maximum, so this box is empty; none of the flags set below turns on
  // a bounds check.
  desc.validBounds.min = NxVec3{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
  desc.validBounds.max = NxVec3{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
  desc.relativeGridSpacing = 0.25f;
  desc.flags = NX_CLF_VISUALIZATION;
  // Damping and bending act only with their flag set, so a coefficient of zero leaves that part of
  // the solver off.
  if (desc.dampingCoefficient > 0.0f) desc.flags |= NX_CLF_DAMPING;
  if (desc.bendingStiffness > 0.0f) desc.flags |= NX_CLF_BENDING;
  if (settings.tearable) desc.flags |= NX_CLF_TEARABLE;
  if (settings.gravity) desc.flags |= NX_CLF_GRAVITY;
  m_cloth = m_scene->createCloth(desc);
  if (!m_cloth) return;

  const char* groupName = settings.collisionGroup && *settings.collisionGroup ? settings.collisionGroup : "Default";
  auto* group = static_cast<cCollisionGroupNovodex*>(m_engine->FindCollisionGroup(groupName));
  // A group name the engine does not know falls back to group 0 and does not fail the creation.
  m_cloth->setGroup(static_cast<NxCollisionGroup>(group ? group->GetGroupIndex() : 0));
  m_cloth->setMeshData(data);

  // Emptied first so that creating the cloth again does not stack a second copy of the same wind.
  m_winds.clear();
  if (settings.hasWind) {
    Wind wind;
    wind.local = settings.windLocal;
    wind.direction = settings.windDirection;
    wind.forceMin = settings.windForceMin;
    wind.forceMax = settings.windForceMax;
    wind.vertexForceMin = settings.windVertexForceMin;
    wind.vertexForceMax = settings.windVertexForceMax;
    wind.frequency = settings.windFrequency;
    wind.vertexForces.assign(static_cast<size_t>(vertexCount), CVector());
    m_winds.push_back(std::move(wind));
  }
}

// Only the cloth itself goes. The cooked mesh, the receive buffers and the winds stay, so the
// getters still return the last simulated places and a later Create can fall back on the mesh.
void cClothNovodex::Release() {
  if (!m_cloth) return;
  if (m_scene) m_scene->releaseCloth(*m_cloth);
  m_cloth = nullptr;
}

bool cClothNovodex::Attached(int32_t vertex) const {
  const ClothSourceReader& reader = SourceReader();
  return m_mesh && m_geometry && m_skinning && reader.vertexAttachment &&
         reader.vertexAttachment(m_geometry, vertex) != -1;
}

bool cClothNovodex::VertexWorldPlace(int32_t vertex, CVector& out) const {
  const ClothSourceReader& reader = SourceReader();
  // The bound is the particle count of the live cloth, not of the model, because the callers pass
  // this index straight to the SDK. Success also tells them that m_cloth is not null.
  if (!m_mesh || !m_geometry || !m_skinning || !m_cloth || !reader.position || vertex < 0 ||
      static_cast<NxU32>(vertex) >= m_cloth->getNumberOfParticles()) {
    return false;
  }
  CVector local;
  reader.position(m_mesh, m_skinning, vertex, local);
  CVector turned;
  // Scale comes first, then the turn, then the move: with scale 2, no turn and position (5, 0, 0),
  // a vertex at (1, 0, 0) lands at (7, 0, 0).
  m_orientation.RotateVector(turned, Scaled(local, m_scale));
  out = turned + m_position;
  return true;
}

void cClothNovodex::AttachVertexToBody(int32_t vertex, IPhysicRigidBody* body) {
  CVector world;
  if (!body || !VertexWorldPlace(vertex, world)) return;
  NxActor* actor = static_cast<cRigidBodyNovodex*>(body)->GetNxActor();
  if (!actor || actor->getNbShapes() == 0) return;
  NxVec3 place;
  ToPhysicsVector(&place, world);
  for (NxU32 i = 0; i < actor->getNbShapes(); ++i) {
    NxShape* shape = actor->getShapes()[i];
    // The place in the shape's frame (physics space on both sides of the turn).
    const NxMat34 pose = shape->getGlobalPose();
    const NxVec3 d{place.x - pose.t.x, place.y - pose.t.y, place.z - pose.t.z};
    NxVec3 local;
    // Multiplying by the transpose undoes the rotation, so the matrix is read down its columns.
    // For a quarter turn about z, m[1][0] is 1 and m[0][1] is -1, and d = (0, 1, 0) becomes (1, 0,
    // 0). The vertex is pinned to every shape of the actor, and two-way means the cloth pulls on
    // the body as well.
    local.x = pose.M.m[0][0] * d.x + pose.M.m[1][0] * d.y + pose.M.m[2][0] * d.z;
    local.y = pose.M.m[0][1] * d.x + pose.M.m[1][1] * d.y + pose.M.m[2][1] * d.z;
    local.z = pose.M.m[0][2] * d.x + pose.M.m[1][2] * d.y + pose.M.m[2][2] * d.z;
    m_cloth->attachVertexToShape(static_cast<NxU32>(vertex), shape, local, NX_CLOTH_ATTACHMENT_TWOWAY);
  }
}

void cClothNovodex::AttachVertexToWorld(int32_t vertex, IPhysicRigidBody* object) {
  CVector world;
  if (!object || !VertexWorldPlace(vertex, world)) return;
  // Into the object's frame and back out with its present pose: the place it has now.
  CVector position;
  Quaternion rotation, inverse;
  object->GetPosition(position);
  object->GetRotation(rotation);
  rotation.GetInverse(inverse);
  CVector inObject, back;
  inverse.RotateVector(inObject, world - position);
  rotation.RotateVector(back, inObject);
  NxVec3 place;
  // The pin is a fixed world position worked out once; moving the object afterwards does not carry
  // the vertex along.
  m_cloth->attachVertexToGlobalPosition(static_cast<NxU32>(vertex), *ToPhysicsVector(&place, back + position));
}

void cClothNovodex::GetVertexPosition(CVector& out, int32_t vertex, int32_t, const Matrix44& matrix) {
  // A pinned vertex follows the skinned model and is returned in mesh space without the matrix;
  // the others come from the simulation and go through it.
  if (Attached(vertex)) {
    SourceReader().position(m_mesh, m_skinning, vertex, out);
    return;
  }
  // Places the receive buffers do not hold (before the first Create) read as the origin.
  CVector engine;
  if (vertex >= 0 && static_cast<size_t>(vertex) < m_positions.size()) {
    FromPhysicsVector(&engine, m_positions[static_cast<size_t>(vertex)]);
  }
  D3DXVec3TransformCoord(&out, &engine, &matrix);
}

void cClothNovodex::GetVertexNormal(CVector& out, int32_t vertex, int32_t, const Matrix44& matrix) {
  if (Attached(vertex)) {
    SourceReader().normal(m_mesh, m_skinning, vertex, out);
    return;
  }
  CVector engine;
  if (vertex >= 0 && static_cast<size_t>(vertex) < m_normals.size()) {
    FromPhysicsVector(&engine, m_normals[static_cast<size_t>(vertex)]);
  }
  // Simulated normals are flipped, while those of pinned vertices are returned as the reader gives
  // them. The transform leaves out translation and does not renormalise, so a scaling matrix
  // changes the length.
  const CVector negated = -engine;
  D3DXVec3TransformNormal(&out, &negated, &matrix);
}

uint16_t cClothNovodex::GetParentIndex(int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < m_parentIndices.size() ? m_parentIndices[static_cast<size_t>(index)]
                                                                            : uint16_t(0);
}

void cClothNovodex::UpdateWind(float timeStep) {
  if (!m_cloth) return;
  CVector total;
  bool fired = false;
  NxVec3 physics;
  for (Wind& wind : m_winds) {
    wind.elapsed += timeStep;
    // Counts the whole periods that have passed. At frequency 2 and 1.25 seconds elapsed, 1.25 /
    // 0.5 gives n = 2; one gust is drawn for both, and 2 / 2 = 1 second is taken off below,
    // leaving 0.25 for the next call. A frequency of zero never fires.
    const int n = wind.frequency != 0.0f ? static_cast<int>(wind.elapsed / (1.0f / wind.frequency)) : 0;
    if (n != 0) {
      fired = true;
      CVector direction = wind.direction;
      if (wind.local) m_orientation.RotateVector(direction, wind.direction);
      total = total + direction * RandomFloat(wind.forceMin, wind.forceMax);
      wind.lastForce = direction * RandomFloat(wind.forceMin, wind.forceMax);
      for (size_t j = 0; j < wind.vertexForces.size(); ++j) {
        wind.vertexForces[j] = direction * RandomFloat(wind.vertexForceMin, wind.vertexForceMax);
        m_cloth->addForceAtVertex(*ToPhysicsVector(&physics, wind.vertexForces[j]), static_cast<NxU32>(j),
                                  NX_ACCELERATION);
      }
      wind.elapsed -= static_cast<float>(n) / wind.frequency;
    }
    // Vertex forces are held between gusts and added again on each call; until the first gust they
    // are zero.
    for (size_t j = 0; j < wind.vertexForces.size(); ++j) {
      m_cloth->addForceAtVertex(*ToPhysicsVector(&physics, wind.vertexForces[j]), static_cast<NxU32>(j),
                                NX_ACCELERATION);
    }
  }
  // Without a new gust the cloth keeps the wind acceleration set earlier, rather than having it
  // overwritten with zero.
  if (fired) m_cloth->setWindAcceleration(*ToPhysicsVector(&physics, total));
}

}  // namespace tln
