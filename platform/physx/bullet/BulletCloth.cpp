// Cloths over Bullet's soft bodies: the body built from a cloth mesh and its description,
// attachments, accelerations and the receive buffers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

#include "platform/physx/bullet/BulletLayer.h"

namespace nxbt {

namespace {

// A particle's mass: its share (a third of each of its triangles) of the cloth's area times
// the area density, unless the mesh gives it; never 0, which would pin it.
std::vector<btScalar> Masses(const ClothMesh& mesh, const std::vector<btVector3>& at, btScalar density) {
  constexpr btScalar kLeast = btScalar(1e-6);
  std::vector<btScalar> masses(at.size(), 0);
  // A trailing group of fewer than three indices is ignored: 7 indices give two triangles, since t
  // = 6 fails 8 < 7.
  for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
    const int a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
    // Half the cross product's length is the triangle's area. With legs of 1 and 1 at a right
    // angle and a density of 3, the triangle weighs 1.5 and each corner gets 0.5.
    const btScalar third = (at[b] - at[a]).cross(at[c] - at[a]).length() * btScalar(0.5) * density / 3;
    for (int i : {a, b, c}) masses[size_t(i)] += third;
  }
  for (size_t i = 0; i < masses.size(); ++i) {
    // A mesh mass of zero or less counts as not given and leaves the area share in place.
    if (i < mesh.masses.size() && mesh.masses[i] > 0) masses[i] = mesh.masses[i];
    masses[i] = std::max(masses[i], kLeast);
  }
  return masses;
}

btScalar Unit(NxReal value) { return btScalar(std::clamp(value, 0.0f, 1.0f)); }

// Copies bytes instead of assigning through a cast pointer, because a caller's stride may leave
// elements unaligned for T.
template <class T>
void Put(void* begin, NxU32 stride, size_t index, const T& value) {
  std::memcpy(static_cast<unsigned char*>(begin) + index * stride, &value, sizeof value);
}

}  // namespace

// The pose is baked into the vertices, so the nodes hold world positions from the start. Nodes
// must exist before links and faces, which refer to them by index, and the body joins the world
// only once it is fully set up.
Cloth::Cloth(Scene& scene, const NxClothDesc& desc, const ClothMesh& mesh)
    : m_scene(scene), m_flags(desc.flags), m_group(desc.collisionGroup < 32 ? desc.collisionGroup : 0),
      m_meshData(desc.meshData), m_wind(ToBt(desc.windAcceleration)) {
  const btTransform pose = ToBt(desc.globalPose);
  std::vector<btVector3> at;
  at.reserve(mesh.vertices.size());
  for (const btVector3& v : mesh.vertices) at.push_back(pose * v);
  const std::vector<btScalar> masses = Masses(mesh, at, btScalar(std::max(desc.density, 0.0f)));
  btSoftBodyWorldInfo& info = scene.World().getWorldInfo();
  // Bullet copies the positions and masses but keeps the pointer to the world info, so the world
  // must outlive the body.
  m_body = std::make_unique<btSoftBody>(&info, static_cast<int>(at.size()), at.data(), masses.data());
  m_body->m_tag = this;
  btSoftBody::Material* material = m_body->m_materials[0];
  material->m_kLST = Unit(desc.stretchingStiffness);
  // Each edge once, whichever triangles share it.
  std::set<std::pair<int, int>> edges;
  for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
    const int corner[3] = {mesh.indices[t], mesh.indices[t + 1], mesh.indices[t + 2]};
    for (int e = 0; e < 3; ++e) {
      // Smaller index first, so both directions of an edge give the same key. Triangles 0,1,2 and
      // 2,1,3 share edge 1-2 and yield five links, not six; a doubled link would be solved twice
      // and act stiffer.
      const int a = std::min(corner[e], corner[(e + 1) % 3]);
      const int b = std::max(corner[e], corner[(e + 1) % 3]);
      if (a != b && edges.insert({a, b}).second) m_body->appendLink(a, b, material);
    }
    if (corner[0] != corner[1] && corner[1] != corner[2] && corner[0] != corner[2]) {
      m_body->appendFace(corner[0], corner[1], corner[2], material);
    }
  }
  if ((m_flags & NX_CLF_BENDING) != 0) {
    btSoftBody::Material* bending = m_body->appendMaterial();
    bending->m_kLST = Unit(desc.bendingStiffness);
    // Joins nodes two links apart, found by walking the links made so far, so it has to follow the
    // edge loop.
    m_body->generateBendingConstraints(2, bending);
  }
  btSoftBody::Config& config = m_body->m_cfg;
  config.kDP = (m_flags & NX_CLF_DAMPING) != 0 ? Unit(desc.dampingCoefficient) : btScalar(0);
  config.kDF = Unit(desc.friction);
  config.kCHR = Unit(desc.collisionResponseCoefficient);
  // Anchors hold their particles hard. Bullet's anchor pulls on its body as much as on its
  // particle, so the response coefficient has nothing to scale.
  config.kAHR = 1;
  config.piterations = static_cast<int>(std::clamp<NxU32>(desc.solverIterations, 1, 64));
  config.collisions = btSoftBody::fCollision::SDF_RS;
  m_body->getCollisionShape()->setMargin(btScalar(std::max(desc.thickness, 0.0f)));
  // A sleeping body would stop responding to wind and to accelerations added later.
  m_body->setActivationState(DISABLE_DEACTIVATION);
  m_vertexAccelerations.assign(at.size(), btVector3(0, 0, 0));
  scene.World().addSoftBody(m_body.get());
}

// The world holds a plain pointer to the body, so it must let go before m_body frees it.
Cloth::~Cloth() { m_scene.World().removeSoftBody(m_body.get()); }

void Cloth::attachVertexToShape(NxU32 vertexId, const NxShape* shape, const NxVec3& localPos, NxU32) {
  if (!shape || vertexId >= getNumberOfParticles() || !IsFinite(localPos)) return;
  const auto* own = static_cast<const Shape*>(shape);
  btRigidBody* body = static_cast<Actor&>(own->getActor()).Body();
  if (!body) return;
  // Every anchor is two-way: it pulls on the body too.
  m_body->appendAnchor(static_cast<int>(vertexId), body, own->Local() * ToBt(localPos), true, 1);
  // The particle is moved onto its anchor point at once; otherwise the anchor would have to drag
  // it there during the following steps.
  m_body->m_nodes[static_cast<int>(vertexId)].m_x = own->WorldTransform() * ToBt(localPos);
}

void Cloth::attachVertexToGlobalPosition(NxU32 vertexId, const NxVec3& pos) {
  if (vertexId >= getNumberOfParticles() || !IsFinite(pos)) return;
  btSoftBody::Node& node = m_body->m_nodes[static_cast<int>(vertexId)];
  // Current and previous position are set together and the velocity cleared, so the jump leaves no
  // motion behind.
  node.m_x = node.m_q = ToBt(pos);
  node.m_v = btVector3(0, 0, 0);
  // Mass 0 gives an inverse mass of 0, which the solver treats as immovable; the m_im checks in
  // addForceAtVertex and BeforeStep skip such particles.
  m_body->setMass(static_cast<int>(vertexId), 0);
}

void Cloth::addForceAtVertex(const NxVec3& force, NxU32 vertexId, NxForceMode mode) {
  if (vertexId >= getNumberOfParticles() || !IsFinite(force)) return;
  const btSoftBody::Node& node = m_body->m_nodes[static_cast<int>(vertexId)];
  if (node.m_im <= 0) return;
  // Everything becomes an acceleration over the next fetch's steps.
  btVector3 a = ToBt(force);
  if (mode == NX_FORCE) a *= node.m_im;
  // An impulse over mass is a velocity change, and dividing by kStep makes it the acceleration
  // that yields it in one step. If kStep were 0.02, an impulse of 1 on a mass of 0.5 would become
  // 100.
  if (mode == NX_IMPULSE || mode == NX_SMOOTH_IMPULSE) a *= node.m_im / kStep;
  if (mode == NX_VELOCITY_CHANGE) a /= kStep;
  // Calls made between two fetches add up.
  m_vertexAccelerations[vertexId] += a;
}

void Cloth::setWindAcceleration(const NxVec3& acceleration) {
  if (IsFinite(acceleration)) m_wind = ToBt(acceleration);
}

void Cloth::BeforeStep(const btVector3& gravity) {
  // Bullet applies world gravity to soft bodies by itself, so a cloth without the flag gets the
  // opposite added. Gravity (0, -10, 0) and wind (1, 0, 0) give (1, 10, 0) here and a net (1, 0,
  // 0).
  const btVector3 shared = m_wind - ((m_flags & NX_CLF_GRAVITY) != 0 ? btVector3(0, 0, 0) : gravity);
  for (int i = 0; i < m_body->m_nodes.size(); ++i) {
    const btSoftBody::Node& node = m_body->m_nodes[i];
    if (node.m_im <= 0) continue;
    // Bullet takes a force, so the acceleration is multiplied by the mass; pinned nodes were
    // skipped above, which also avoids dividing by 0.
    m_body->addForce((shared + m_vertexAccelerations[size_t(i)]) / node.m_im, i);
  }
}

void Cloth::AfterFetch(int steps) {
  // With no step taken, the accelerations have not acted yet and wait for the next fetch.
  if (steps > 0) std::fill(m_vertexAccelerations.begin(), m_vertexAccelerations.end(), btVector3(0, 0, 0));
  m_body->updateNormals();
  const NxMeshData& d = m_meshData;
  const size_t nodes = static_cast<size_t>(m_body->m_nodes.size());
  const size_t vertices = std::min<size_t>(nodes, d.maxVertices);
  for (size_t i = 0; i < vertices; ++i) {
    const btSoftBody::Node& node = m_body->m_nodes[static_cast<int>(i)];
    if (d.verticesPosBegin) Put(d.verticesPosBegin, d.verticesPosByteStride, i, ToNx(node.m_x));
    if (d.verticesNormalBegin) Put(d.verticesNormalBegin, d.verticesNormalByteStride, i, ToNx(node.m_n));
  }
  if (d.numVerticesPtr) *d.numVerticesPtr = static_cast<NxU32>(vertices);
  // The faces' corners, whole triangles only.
  const btSoftBody::Node* first = &m_body->m_nodes[0];
  size_t indices = 0;
  // Room for 8 indices takes two triangles and reports 6.
  for (int f = 0; f < m_body->m_faces.size() && indices + 3 <= d.maxIndices && d.indicesBegin; ++f) {
    for (const btSoftBody::Node* corner : m_body->m_faces[f].m_n) {
      // Faces point straight into the contiguous node array, so the distance from its first
      // element is the index.
      const auto index = static_cast<NxU32>(corner - first);
      if ((d.flags & NX_MDF_16_BIT_INDICES) != 0) {
        Put(d.indicesBegin, d.indicesByteStride, indices++, static_cast<NxU16>(index));
      } else {
        Put(d.indicesBegin, d.indicesByteStride, indices++, index);
      }
    }
  }
  if (d.numIndicesPtr) *d.numIndicesPtr = static_cast<NxU32>(indices);
  // Without tearing each particle is its own parent.
  const size_t parents = d.parentIndicesBegin ? std::min<size_t>(nodes, d.maxParentIndices) : 0;
  for (size_t i = 0; i < parents; ++i) {
    if ((d.flags & NX_MDF_16_BIT_INDICES) != 0) {
      Put(d.parentIndicesBegin, d.parentIndicesByteStride, i, static_cast<NxU16>(i));
    } else {
      Put(d.parentIndicesBegin, d.parentIndicesByteStride, i, static_cast<NxU32>(i));
    }
  }
  if (d.numParentIndicesPtr) *d.numParentIndicesPtr = static_cast<NxU32>(parents);
  // Positions, normals and indices were all written.
  if (d.dirtyBufferFlagsPtr) *d.dirtyBufferFlagsPtr = 7u;
}

// Anchors hold plain pointers to rigid bodies, so this has to run before the body is destroyed.
void Cloth::Forget(const btRigidBody* body) {
  btSoftBody::tAnchorArray& anchors = m_body->m_anchors;
  for (int i = anchors.size() - 1; i >= 0; --i) {
    if (anchors[i].m_body == body) {
      // Running backwards, the anchor swapped in from the end has already been checked, so none is
      // missed.
      anchors.swap(i, anchors.size() - 1);
      anchors.pop_back();
    }
  }
}

NxCloth* Scene::createCloth(const NxClothDesc& desc) {
  const auto* mesh = static_cast<const ClothMesh*>(desc.clothMesh);
  if (!mesh || mesh->vertices.empty() || !IsFinite(desc.globalPose) || !IsFinite(desc.windAcceleration)) {
    ReportError(NXE_INVALID_PARAMETER, "cloth needs a cloth mesh and a finite pose");
    return nullptr;
  }
  // Soft bodies read gravity from the world info, not from the dynamics world. BeforeStep's
  // cancelling works only while the two agree.
  m_world->getWorldInfo().m_gravity = m_world->getGravity();
  m_cloths.push_back(std::make_unique<Cloth>(*this, desc, *mesh));
  // The scene keeps ownership; the pointer is good until the cloth is released.
  return m_cloths.back().get();
}

void Scene::releaseCloth(NxCloth& cloth) {
  for (auto it = m_cloths.begin(); it != m_cloths.end(); ++it) {
    if (it->get() == &cloth) {
      // Erasing destroys the cloth, which takes its body out of the world, and invalidates the
      // iterator, hence the immediate return. A cloth not in the list is ignored.
      m_cloths.erase(it);
      return;
    }
  }
}

}  // namespace nxbt
