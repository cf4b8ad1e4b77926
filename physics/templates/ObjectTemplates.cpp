/*
 * Copies a model loader's calls into plain records that physics objects are later built from.
 * Trigger volumes, bodies, parts, joints and cloth attachments land in vectors, and their indices
 * link the records to each other. Joints find bodies and parts by name when they are added, so
 * those have to come first, and a ragdoll's joints come before its cloth attachments because they
 * give the parts their bones. Vertex, triangle and byte buffers go through the copy helpers at the
 * top, which store nothing when an input fails its check. Bounds grow as the parts arrive.
 */
#include "physics/templates/ObjectTemplates.h"

#include <cstring>

#include "physics/engine/EngineNovodex.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {

namespace {

// Empty bounds start with min at this value and max at its negative, so the first point replaces
// both on each axis. This holds for coordinates between -10000 and 10000.
constexpr float kEmptyBound = 10000.0f;
// Table sizes beyond this are not a model's bone or geometry count.
constexpr int32_t kMaxTableCapacity = 1 << 16;

// A function-local static is built on first use, so a reader can be installed from another file's
// static initialiser without depending on initialisation order.
ClothAttachmentReader& AttachmentReader() {
  static ClothAttachmentReader reader;
  return reader;
}

// A copy of count elements, or nothing for a count that cannot be copied or a null source.
template <class T>
void CopyArray(std::vector<T>& out, int32_t count, const T* source) {
  // Cleared before the checks, so a refused count leaves an empty vector and not the old contents.
  // The source has to hold count elements; only the count itself can be checked here.
  out.clear();
  if (count <= 0 || !source || !IsCopyableCount(count, sizeof(T))) return;
  out.assign(source, source + count);
}

void CopyBytes(std::vector<uint8_t>& out, int32_t size, const void* source) {
  // No IsCopyableCount test is needed: a positive int32_t number of single bytes fits 32 bits.
  out.clear();
  if (size <= 0 || !source) return;
  const auto* bytes = static_cast<const uint8_t*>(source);
  out.assign(bytes, bytes + size);
}

// Triangles (three vertex indices each) only when every index names one of the vertices.
void CopyTriangles(std::vector<int32_t>& out, int32_t triangleCount, const int32_t* triangles, int32_t vertexCount,
                   cEngineNovodex* engine) {
  out.clear();
  if (triangleCount <= 0 || !triangles) return;
  // A triangle is three 4-byte indices, 12 bytes, so the largest count accepted is 357913941
  // (4294967292 bytes). One more passes 32 bits and is reported.
  if (!IsCopyableCount(triangleCount, 3 * sizeof(int32_t))) {
    if (engine) engine->ReportBadRecord("template mesh", "triangle count too large");
    return;
  }
  const size_t indices = 3 * static_cast<size_t>(triangleCount);
  // The whole list is checked before anything is stored: one bad index drops all the triangles, so
  // a stored list can index the vertices directly. Callers pass the number of vertices actually
  // stored, not the number asked for; if the vertices were refused that is 0 and the first index
  // fails.
  for (size_t i = 0; i < indices; ++i) {
    if (triangles[i] < 0 || triangles[i] >= vertexCount) {
      if (engine) engine->ReportBadRecord("template mesh", "triangle index outside the vertices");
      return;
    }
  }
  out.assign(triangles, triangles + indices);
}

void ReportUncopyable(cEngineNovodex* engine, int32_t count) {
  // CopyArray drops an oversized count silently, so callers that want it reported call this first.
  // Zero and negative counts are not reported.
  if (engine && count > 0 && !IsCopyableCount(count, sizeof(CVector))) {
    engine->ReportBadRecord("template", "vertex count too large");
  }
}

Aabb VertexBounds(const std::vector<CVector>& vertices, const CVector& offset) {
  // The offset only shifts the vertices; no rotation is applied. Without vertices the box is still
  // inverted after the loop, and ClearIfInverted turns it into zeros.
  Aabb box;
  SetEmptyBounds(box);
  for (const CVector& v : vertices) AddBoundsPoint(box, v + offset);
  ClearIfInverted(box);
  return box;
}

// The template bounds grown by a new part's: the part's alone for the first part.
void MergeTemplateBounds(Aabb& bounds, bool& firstPart, const Aabb& part) {
  // Bounds that have had no part yet are a zero box, which would drag the origin in: a first part
  // spanning x 5 to 8 must give 5 to 8, not 0 to 8. A second part spanning 10 to 12 then gives 5
  // to 12.
  Aabb merged;
  SetEmptyBounds(merged);
  AddBounds(merged, part);
  if (!firstPart) AddBounds(merged, bounds);
  ClearIfInverted(merged);
  bounds = merged;
  firstPart = false;
}

void CopyName(char (&out)[kResourceNameSize], const char* text) {
  // When SetResourceName reports failure the name becomes the empty string, so no earlier or
  // partial text is left in the field.
  if (!SetResourceName(out, text)) out[0] = '\0';
}

}  // namespace

// Replaces the reader for the whole program. Attachment sets already built keep the pairs they
// read through the earlier one.
void SetClothAttachmentReader(const ClothAttachmentReader& reader) { AttachmentReader() = reader; }

bool IsCopyableCount(int32_t count, uint32_t elementSize) {
  // The count is widened to 64 bits before the multiplication; in 32 bits a large product would
  // wrap and could pass the test.
  return count >= 0 && static_cast<uint64_t>(count) * elementSize <= 0xFFFFFFFFull;
}

void SetEmptyBounds(Aabb& box) {
  box.min = CVector(kEmptyBound, kEmptyBound, kEmptyBound);
  box.max = CVector(-kEmptyBound, -kEmptyBound, -kEmptyBound);
}

void AddBoundsPoint(Aabb& box, const CVector& p) {
  // Min and max are tested separately, with no else, because the first point added to empty bounds
  // has to set both. A NaN coordinate fails both comparisons and leaves its axis as it was.
  if (p.x < box.min.x) box.min.x = p.x;
  if (p.y < box.min.y) box.min.y = p.y;
  if (p.z < box.min.z) box.min.z = p.z;
  if (p.x > box.max.x) box.max.x = p.x;
  if (p.y > box.max.y) box.max.y = p.y;
  if (p.z > box.max.z) box.max.z = p.z;
}

void AddBounds(Aabb& box, const Aabb& other) {
  // Only for a box that holds something or has been cleared to zeros: the corners of an empty box,
  // at 10000 and -10000, would stretch the target over that whole range.
  AddBoundsPoint(box, other.min);
  AddBoundsPoint(box, other.max);
}

void ClearIfInverted(Aabb& box) {
  if (box.max.x < box.min.x || box.max.y < box.min.y || box.max.z < box.min.z) box = Aabb();
}

bool PointInSphere(const CVector& point, const CVector& centre, float radius) {
  // Comparing squares avoids a square root. With radius 2 a point 1.9 away is inside (3.61 < 4)
  // and one exactly 2 away is not. A radius of 0 holds no point.
  return (point - centre).LengthSq() < radius * radius;
}

bool PointInOrientedBox(const CVector& point, const CVector& centre, const Quaternion& rotation, const CVector& half) {
  // The offset from the centre is turned back by the inverse rotation, which leaves a test against
  // an axis-aligned box. With half extents (1, 2, 3) and a quarter turn about z, a point 1.5 along
  // world x lands 1.5 along the box's y axis and is inside, though the unturned box ends at 1.
  Quaternion inverse;
  rotation.GetInverse(inverse);
  CVector local;
  inverse.RotateVector(local, point - centre);
  return std::fabs(local.x) < half.x && std::fabs(local.y) < half.y && std::fabs(local.z) < half.z;
}

// ---- trigger volumes -------------------------------------------------------------------------

template <class Interface>
void cObjectTemplate<Interface>::AddVolumeGeometry(int32_t v, float x, float y, float z, float qx, float qy, float qz,
                                                   float qw, int32_t vertexCount, const CVector* vertices,
                                                   int32_t dataSize, const void* data) {
  // The volume has to exist already; an unknown index adds nothing. Vertices or data that fail
  // their check leave an empty buffer, and the piece is still added, so piece indices follow the
  // order of the calls.
  TriggerVolume* volume = Volume(v);
  if (!volume) return;
  TriggerGeometry piece;
  piece.position = CVector(x, y, z);
  piece.rotation = Quaternion(qx, qy, qz, qw);
  CopyArray(piece.vertices, vertexCount, vertices);
  CopyBytes(piece.data, dataSize, data);
  volume->geometries.push_back(std::move(piece));
}

// AddVolumeGeometry is defined in this file while inline methods in the header call it, so each
// interface needs its instantiation here. A new template kind without one would not link.
template class cObjectTemplate<IPhysicDecorationTemplate>;
template class cObjectTemplate<IPhysicRagdollTemplate>;
template class cObjectTemplate<IPhysicCarTemplate>;

// ---- decoration ------------------------------------------------------------------------------

void cDecorationTemplate::NameVolume(TriggerVolume& volume, const char* name) {
  if (name) {
    CopyName(volume.name, name);
  } else {
    // The first unnamed volume becomes trigger0, and an unnamed one added after two others becomes
    // trigger2. FindTrigger can then find it under that name.
    std::snprintf(volume.name, sizeof volume.name, "trigger%i", static_cast<int>(m_volumes.size()));
  }
  volume.body = -1;
}

Aabb cDecorationTemplate::GetPartBounds(int32_t part) {
  // A body whose shapes have brought no bounds also gives zeros, so the result does not tell a bad
  // index from such a body.
  const DecorationBody* body = Body(part);
  return body ? body->bounds : Aabb();
}

int32_t cDecorationTemplate::AddBody(const char* name, float x, float y, float z, float qx, float qy, float qz,
                                     float qw, float mass, int32_t kind) {
  if (!m_engine) return -1;
  DecorationBody body;
  CopyName(body.name, name);
  body.position = CVector(x, y, z);
  body.rotation = Quaternion(qx, qy, qz, qw);
  body.mass = mass;
  body.kind = kind;
  // D3DXMatrixRotationQuaternion writes the whole matrix, so the translation goes into the fourth
  // row only afterwards; the other way round the position would be lost. The inverse is taken last
  // so that it undoes both.
  D3DXMatrixRotationQuaternion(&body.pose, &body.rotation);
  body.pose._41 = x;
  body.pose._42 = y;
  body.pose._43 = z;
  D3DXMatrixInverse(&body.inversePose, nullptr, &body.pose);
  m_bodies.push_back(std::move(body));
  return static_cast<int32_t>(m_bodies.size()) - 1;
}

void cDecorationTemplate::SetBodyPosition(int32_t b, float x, float y, float z) {
  if (b >= 0 && static_cast<size_t>(b) < m_bodies.size()) m_bodies[static_cast<size_t>(b)].position = CVector(x, y, z);
}
void cDecorationTemplate::SetBodyRotation(int32_t b, float x, float y, float z, float w) {
  if (b >= 0 && static_cast<size_t>(b) < m_bodies.size()) {
    m_bodies[static_cast<size_t>(b)].rotation = Quaternion(x, y, z, w);
  }
}
void cDecorationTemplate::SetBodyMass(int32_t b, float mass) {
  if (b >= 0 && static_cast<size_t>(b) < m_bodies.size()) m_bodies[static_cast<size_t>(b)].mass = mass;
}
void cDecorationTemplate::SetBodyKind(int32_t b, int32_t kind) {
  if (b >= 0 && static_cast<size_t>(b) < m_bodies.size()) m_bodies[static_cast<size_t>(b)].kind = kind;
}

void cDecorationTemplate::LinkBodyTrigger(int32_t b, int32_t trigger) {
  // The link is kept on both sides, and -1 for one side leaves that side alone: (2, 5) sets body
  // 2's trigger to 5 and volume 5's body to 2, (-1, 5) only clears volume 5's body, and (2, -1)
  // only clears body 2's trigger.
  if (b != -1 && b >= 0 && static_cast<size_t>(b) < m_bodies.size()) m_bodies[static_cast<size_t>(b)].trigger = trigger;
  if (trigger != -1) {
    if (TriggerVolume* volume = Volume(trigger)) volume->body = b;
  }
}

void cDecorationTemplate::AddShape(int32_t kind, int32_t b, int32_t userValue, const char* name, const char* material,
                                   const char* group, float x, float y, float z, float qx, float qy, float qz, float qw,
                                   float s1, float s2, float s3, int32_t vertexCount, const CVector* vertices,
                                   int32_t triangleCount, const int32_t* triangles, int32_t dataSize,
                                   const void* data) {
  if (!m_engine || b < 0 || static_cast<size_t>(b) >= m_bodies.size()) return;
  // The material is looked up before anything changes, so a shape whose material is not found is
  // dropped whole and leaves the body and the bounds untouched.
  IPhysicMaterial* found = m_engine->FindMaterial(material);
  if (!found) return;
  // This reference stays valid to the end because only the body's own shape list grows here, not
  // m_bodies.
  DecorationBody& body = m_bodies[static_cast<size_t>(b)];
  BodyShape shape;
  CopyName(shape.name, name);
  shape.material = found;
  CopyName(shape.group, group);
  shape.userValue = userValue;
  shape.position = CVector(x, y, z);
  shape.rotation = Quaternion(qx, qy, qz, qw);
  shape.size[0] = s1;
  shape.size[1] = s2;
  shape.size[2] = s3;
  shape.kind = kind;
  ReportUncopyable(m_engine, vertexCount);
  CopyArray(shape.vertices, vertexCount, vertices);
  CopyTriangles(shape.triangles, triangleCount, triangles, static_cast<int32_t>(shape.vertices.size()), m_engine);
  CopyBytes(shape.data, dataSize, data);
  // Only the cooked kinds carry bounds; the others leave the body's and the template's as they were.
  if ((kind == 5 || kind == 7) && !shape.vertices.empty()) {
    // A cooked mesh is boxed at its shape position, a cooked convex at its vertices as given:
    // vertices spanning x 1 to 3 with position x 10 give 11 to 13 for kind 7 and 1 to 3 for kind
    // 5.
    const Aabb box = VertexBounds(shape.vertices, kind == 7 ? shape.position : CVector());
    MergeTemplateBounds(m_bounds, m_firstPart, box);
    Aabb merged;
    SetEmptyBounds(merged);
    AddBounds(merged, box);
    // For the body's first shape the old bounds are still the initial zeros and are left out. The
    // test depends on the shape being pushed after it.
    if (!body.shapes.empty()) AddBounds(merged, body.bounds);
    ClearIfInverted(merged);
    body.bounds = merged;
  }
  body.shapes.push_back(std::move(shape));
}

void cDecorationTemplate::AddBodyBox(int32_t b, int32_t u, const char* n, const char* m, const char* g, float x,
                                     float y, float z, float qx, float qy, float qz, float qw, float sx, float sy,
                                     float sz) {
  // The seven add methods differ in the kind number and in which shared arguments carry something;
  // the rest go in as zeros and nulls.
  AddShape(1, b, u, n, m, g, x, y, z, qx, qy, qz, qw, sx, sy, sz, 0, nullptr, 0, nullptr, 0, nullptr);
}
void cDecorationTemplate::AddBodySphere(int32_t b, int32_t u, const char* n, const char* m, const char* g, float x,
                                        float y, float z, float qx, float qy, float qz, float qw, float radius) {
  AddShape(2, b, u, n, m, g, x, y, z, qx, qy, qz, qw, radius, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
}
void cDecorationTemplate::AddBodyCapsule(int32_t b, int32_t u, const char* n, const char* m, const char* g, float x,
                                         float y, float z, float qx, float qy, float qz, float qw, float radius,
                                         float height) {
  AddShape(3, b, u, n, m, g, x, y, z, qx, qy, qz, qw, radius, height, 0, 0, nullptr, 0, nullptr, 0, nullptr);
}
void cDecorationTemplate::AddBodyConvex(int32_t b, int32_t u, const char* n, const char* m, const char* g, float x,
                                        float y, float z, float qx, float qy, float qz, float qw, int32_t vc,
                                        const CVector* v) {
  AddShape(4, b, u, n, m, g, x, y, z, qx, qy, qz, qw, 0, 0, 0, vc, v, 0, nullptr, 0, nullptr);
}
void cDecorationTemplate::AddBodyMesh(int32_t b, int32_t u, const char* n, const char* m, const char* g, float x,
                                      float y, float z, float qx, float qy, float qz, float qw, int32_t vc,
                                      const CVector* v, int32_t tc, const int32_t* t) {
  AddShape(6, b, u, n, m, g, x, y, z, qx, qy, qz, qw, 0, 0, 0, vc, v, tc, t, 0, nullptr);
}
void cDecorationTemplate::AddBodyCookedConvex(int32_t b, int32_t u, const char* n, const char* m, const char* g,
                                              float x, float y, float z, float qx, float qy, float qz, float qw,
                                              int32_t vc, const CVector* v, int32_t ds, const void* d) {
  // The vertices travel beside the cooked data because AddShape takes the bounds from them; cooked
  // bytes alone would leave the bounds unchanged.
  AddShape(5, b, u, n, m, g, x, y, z, qx, qy, qz, qw, 0, 0, 0, vc, v, 0, nullptr, ds, d);
}
void cDecorationTemplate::AddBodyCookedMesh(int32_t b, int32_t u, const char* n, const char* m, const char* g,
                                            float x, float y, float z, float qx, float qy, float qz, float qw,
                                            int32_t vc, const CVector* v, int32_t tc, const int32_t* t, int32_t ds,
                                            const void* d) {
  AddShape(7, b, u, n, m, g, x, y, z, qx, qy, qz, qw, 0, 0, 0, vc, v, tc, t, ds, d);
}

void cDecorationTemplate::AddJoint(const char* name, const char* body1, const char* body2, float x, float y, float z,
                                   float qx, float qy, float qz, float qw, int32_t motionX, int32_t motionY,
                                   int32_t motionZ, int32_t motionSwing1, int32_t motionSwing2, int32_t motionTwist,
                                   float linearLimit, float swing1Limit, float swing2Limit, float twistLow,
                                   float twistHigh, bool breakable, float breakForce, float breakTorque) {
  if (!m_engine) return;
  DecorationJoint joint;
  CopyName(joint.name, name);
  joint.breakable = breakable;
  joint.breakForce = breakForce;
  joint.breakTorque = breakTorque;
  joint.anchor = CVector(x, y, z);
  joint.rotation = Quaternion(qx, qy, qz, qw);
  joint.motion = JointMotionSettings{{motionX, motionY, motionZ, motionSwing1, motionSwing2, motionTwist},
                                     {linearLimit, swing1Limit, swing2Limit, twistLow, twistHigh}};
  // Names become indices now, so both bodies have to be added before the joint. A null or unknown
  // name gives -1 and the joint is stored all the same, so whoever reads it has to expect -1.
  joint.body1 = FindBody(body1);
  joint.body2 = FindBody(body2);
  m_joints.push_back(joint);
}

int32_t cDecorationTemplate::FindTrigger(const char* name) {
  if (!m_engine || !name) return -1;
  // The match is exact and case-sensitive, and of two volumes with the same name the first added
  // wins. FindBody works the same way.
  for (size_t i = 0; i < m_volumes.size(); ++i) {
    if (std::strcmp(m_volumes[i].name, name) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t cDecorationTemplate::FindBody(const char* name) {
  if (!m_engine || !name) return -1;
  for (size_t i = 0; i < m_bodies.size(); ++i) {
    if (std::strcmp(m_bodies[i].name, name) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

void cDecorationTemplate::AssignPointsToTriggers(const CVector* points, int32_t count) {
  // The work is done once: lists that exist are not rebuilt, so the volumes have to be added
  // first. Null points still create an empty list per volume and use up the run. With no volumes
  // nothing is created, and a later call can still do the work.
  if (!m_triggerPoints.empty()) return;
  m_triggerPoints.resize(m_volumes.size());
  if (!points) return;
  for (int32_t d = 0; d < count; ++d) {
    const CVector& p = points[d];
    for (size_t j = 0; j < m_volumes.size(); ++j) {
      const TriggerVolume& v = m_volumes[j];
      // Only spheres and boxes collect points, and a point goes into the list of each one that
      // holds it, so lists can overlap. A sphere of radius 2 at the origin with the points (1, 0,
      // 0), (3, 0, 0) and (0, 1, 0) gets the list 0, 2.
      const bool inside =
          (v.kind == 0 && PointInSphere(p, v.position, v.size[0])) ||
          (v.kind == 1 && PointInOrientedBox(p, v.position, v.rotation, CVector(v.size[0], v.size[1], v.size[2])));
      if (inside) m_triggerPoints[j].push_back(d);
    }
  }
}

int32_t cDecorationTemplate::GetTriggerPointCount(int32_t trigger) {
  if (trigger < 0 || static_cast<size_t>(trigger) >= m_triggerPoints.size()) return 0;
  return static_cast<int32_t>(m_triggerPoints[static_cast<size_t>(trigger)].size());
}

int32_t cDecorationTemplate::GetTriggerPoint(int32_t trigger, int32_t i) {
  // A trigger without a list gives 0, which is also a real point index, while a bad position in an
  // existing list gives -1. Check GetTriggerPointCount first.
  if (trigger < 0 || static_cast<size_t>(trigger) >= m_triggerPoints.size()) return 0;
  const std::vector<int32_t>& list = m_triggerPoints[static_cast<size_t>(trigger)];
  return i >= 0 && static_cast<size_t>(i) < list.size() ? list[static_cast<size_t>(i)] : -1;
}

IPhysicMaterial* cDecorationTemplate::GetShapeMaterial(int32_t b, int32_t s) const {
  if (const BodyShape* shape = Shape(b, s)) return shape->material;
  // A bad index falls back to what the engine returns for a null name, the same lookup that fills
  // the ragdoll's parts at the start.
  return m_engine ? m_engine->FindMaterial(nullptr) : nullptr;
}

// ---- ragdoll ---------------------------------------------------------------------------------

cRagdollTemplate::cRagdollTemplate(cEngineNovodex* engine, int32_t jointCapacity, int32_t partCapacity)
    : m_engine(engine) {
  // Checked before the resize, so a damaged count cannot ask for a huge allocation. One capacity
  // being too large leaves both tables empty.
  if (jointCapacity > kMaxTableCapacity || partCapacity > kMaxTableCapacity) {
    if (engine) engine->ReportBadRecord("ragdoll template", "table capacity too large");
    return;
  }
  // Part slots exist only when there is an engine. BeginPart relies on this: once it has found a
  // free slot it uses m_engine without a test.
  if (!engine || jointCapacity <= 0 || partCapacity <= 0) return;
  m_joints.resize(static_cast<size_t>(jointCapacity));
  m_parts.resize(static_cast<size_t>(partCapacity));
  IPhysicMaterial* base = engine->FindMaterial(nullptr);
  for (RagdollPart& part : m_parts) part.material = base;
}

RagdollPart* cRagdollTemplate::BeginPart(int32_t geometry, const char* name, const char* material, const char* group,
                                         bool foundation) {
  // The count is not raised yet, so until EndPart the slot stays invisible to FindPart and the
  // getters.
  if (static_cast<size_t>(m_partCount) >= m_parts.size()) return nullptr;
  RagdollPart& part = m_parts[static_cast<size_t>(m_partCount)];
  part.material = m_engine->FindMaterial(material);
  part.geometry = geometry;
  part.foundation = foundation;
  CopyName(part.name, name);
  CopyName(part.group, group);
  return &part;
}

void cRagdollTemplate::EndPart(RagdollPart& part) {
  // Runs after the vertices are stored, since the bounds come from them. Without the count going
  // up here, the next BeginPart would hand out the same slot again.
  part.bounds = VertexBounds(part.vertices, CVector());
  ++m_partCount;
  MergeTemplateBounds(m_bounds, m_firstPart, part.bounds);
}

void cRagdollTemplate::AddPartMesh(int32_t geometry, const char* name, const char* material, const char* group,
                                   int32_t vertexCount, const CVector* vertices, int32_t triangleCount,
                                   const int32_t* triangles, bool foundation) {
  RagdollPart* part = BeginPart(geometry, name, material, group, foundation);
  if (!part) return;
  ReportUncopyable(m_engine, vertexCount);
  CopyArray(part->vertices, vertexCount, vertices);
  CopyTriangles(part->triangles, triangleCount, triangles, static_cast<int32_t>(part->vertices.size()), m_engine);
  part->data.clear();
  // The mean of the vertices; a part without vertices is centred on the origin.
  CVector sum;
  for (const CVector& v : part->vertices) sum += v;
  // The mean follows the vertices, not the box: x values 0, 0 and 3 give 1, where the middle of
  // the box is 1.5.
  part->centre = part->vertices.empty() ? CVector() : sum * (1.0f / static_cast<float>(part->vertices.size()));
  EndPart(*part);
}

void cRagdollTemplate::AddPartConvex(int32_t geometry, const char* name, const char* material, const char* group,
                                     int32_t vertexCount, const CVector* vertices, bool foundation) {
  AddPartMesh(geometry, name, material, group, vertexCount, vertices, 0, nullptr, foundation);
}

void cRagdollTemplate::AddPartCookedMesh(int32_t geometry, const char* name, const char* material, const char* group,
                                         int32_t dataSize, const void* data, int32_t vertexCount,
                                         const CVector* vertices, int32_t triangleCount, const int32_t* triangles,
                                         float centreX, float centreY, float centreZ, bool foundation) {
  RagdollPart* part = BeginPart(geometry, name, material, group, foundation);
  if (!part) return;
  CopyBytes(part->data, dataSize, data);
  ReportUncopyable(m_engine, vertexCount);
  CopyArray(part->vertices, vertexCount, vertices);
  CopyTriangles(part->triangles, triangleCount, triangles, static_cast<int32_t>(part->vertices.size()), m_engine);
  // The centre is the caller's here and is not derived from the vertices as in AddPartMesh.
  part->centre = CVector(centreX, centreY, centreZ);
  EndPart(*part);
}

void cRagdollTemplate::AddPartCookedConvex(int32_t geometry, const char* name, const char* material,
                                           const char* group, int32_t dataSize, const void* data, int32_t vertexCount,
                                           const CVector* vertices, float centreX, float centreY, float centreZ,
                                           bool foundation) {
  AddPartCookedMesh(geometry, name, material, group, dataSize, data, vertexCount, vertices, 0, nullptr, centreX,
                    centreY, centreZ, foundation);
}

int32_t cRagdollTemplate::FindPart(const char* name) const {
  if (!name) return -1;
  // Only counted parts are searched. The unused slots behind them have empty names and would
  // otherwise match an empty one.
  for (int32_t i = 0; i < m_partCount; ++i) {
    if (std::strcmp(m_parts[static_cast<size_t>(i)].name, name) == 0) return i;
  }
  return -1;
}

void cRagdollTemplate::AddBoneJoint(int32_t kind, int32_t bone, const char* part, const char* part1,
                                    const char* part2, float limit1, float limit2, const Quaternion& rotation) {
  if (static_cast<size_t>(m_jointCount) >= m_joints.size()) return;
  const int32_t p = FindPart(part), p1 = FindPart(part1), p2 = FindPart(part2);
  // A joint naming an unknown part is dropped before it takes a slot, so the table has no gaps.
  if (p == -1 || p1 == -1 || p2 == -1) return;
  // The bone goes to the part as well, because AddClothAttachments matches on it. A later joint or
  // root naming the same part replaces it.
  m_parts[static_cast<size_t>(p)].bone = bone;
  m_joints[static_cast<size_t>(m_jointCount++)] = RagdollJoint{kind, bone, p, p1, p2, limit1, limit2, rotation};
}

void cRagdollTemplate::AddHingeJoint(int32_t bone, const char* part, const char* part1, const char* part2,
                                     float limit1, float limit2, float qx, float qy, float qz, float qw) {
  AddBoneJoint(1, bone, part, part1, part2, limit1, limit2, Quaternion(qx, qy, qz, qw));
}

void cRagdollTemplate::AddUniversalJoint(int32_t bone, const char* part, const char* part1, const char* part2,
                                         float limit1, float limit2, float qx, float qy, float qz, float qw) {
  AddBoneJoint(2, bone, part, part1, part2, limit1, limit2, Quaternion(qx, qy, qz, qw));
}

int32_t cRagdollTemplate::SetRootPart(int32_t bone, const char* part) {
  // The root takes a slot of the joint table, so the capacity has to include it: ten hinges and a
  // root need 11.
  if (static_cast<size_t>(m_jointCount) >= m_joints.size()) return -1;
  const int32_t p = FindPart(part);
  if (p == -1) return -1;
  m_parts[static_cast<size_t>(p)].bone = bone;
  RagdollJoint& joint = m_joints[static_cast<size_t>(m_jointCount++)];
  joint.kind = 0;
  joint.bone = bone;
  joint.part = p;
  return p;
}

void cRagdollTemplate::AddClothAttachments(int32_t mesh, int32_t handle, Geometry* geometry) {
  ClothAttachmentSet set;
  set.mesh = mesh;
  set.handle = handle;
  set.geometry = geometry;
  const ClothAttachmentReader& reader = AttachmentReader();
  // With no geometry, or with one of the three functions unset, the set is stored without pairs.
  if (geometry && reader.count && reader.vertex && reader.bone) {
    const int count = reader.count(geometry);
    for (int i = 0; i < count; ++i) {
      // An attachment goes to the first part with the same bone and is left out when there is
      // none. With part 2 on bone 4 and no part on bone 7, the entries (vertex 10, bone 4) and
      // (vertex 11, bone 7) give the single pair (10, 2).
      const int bone = reader.bone(geometry, i);
      for (int32_t p = 0; p < m_partCount; ++p) {
        if (m_parts[static_cast<size_t>(p)].bone == bone) {
          set.pairs.emplace_back(reader.vertex(geometry, i), p);
          break;
        }
      }
    }
  }
  // Stored even when it has no pairs, so set indices follow the order of the calls.
  m_attachments.push_back(std::move(set));
}

IPhysicMaterial* cRagdollTemplate::GetPartMaterial(int32_t p) const {
  if (const RagdollPart* part = Part(p)) return part->material;
  return m_engine ? m_engine->FindMaterial(nullptr) : nullptr;
}

int32_t cRagdollTemplate::GetAttachmentVertex(int32_t s, int32_t i) const {
  const ClothAttachmentSet* set = Set(s);
  // An unknown set gives 0 and a bad position in a known set gives -1, so bound a loop with
  // GetAttachmentCount. GetAttachmentPart answers the same way.
  if (!set) return 0;
  return i >= 0 && static_cast<size_t>(i) < set->pairs.size() ? set->pairs[static_cast<size_t>(i)].first : -1;
}

int32_t cRagdollTemplate::GetAttachmentPart(int32_t s, int32_t i) const {
  const ClothAttachmentSet* set = Set(s);
  if (!set) return 0;
  return i >= 0 && static_cast<size_t>(i) < set->pairs.size() ? set->pairs[static_cast<size_t>(i)].second : -1;
}

}  // namespace tln
