/*
 * Gives a scene node an optional simple solid (box, sphere or cone) that serves at once as a
 * physics object, a drawable mesh and a part of the node's bounds. The record is made on first
 * need. Setters only store a value, flag the change and queue the node; a later placement step
 * derives the absolute and relative placement, moves the physics object and builds the world
 * matrix. Drawing, bounds and intersection tests read those derived values, so they are as fresh
 * as the last such step. A physics handle of -1 switches off the placement check, the bounds and
 * the drawing, even when a mesh exists.
 */
#include "engine/scene/NodeShape.h"

#include <array>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/core/RendererReach.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SgNode.h"
#include "physics/IPhysicEngine.h"
#include "physics/IPhysicStaticGeometry.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

constexpr int kSegments = 16;
// Circles between the poles: 16 steps of 11.25 degrees from pole to pole leave 15, the first at
// latitude -78.75. The triangle counts below and the divisor 16 in MakeSphere are written as plain
// numbers and must change with these two constants.
constexpr int kRings = 15;
constexpr float kPi = 3.14159265358979f;

struct BoxMesh {
  float positions[8 * 3];
  uint16_t indices[12 * 3];
};
struct SphereMesh {
  float positions[(kRings * kSegments + 2) * 3];
  // 16 triangles at each pole and 2 x 16 in each of the 14 bands between rings: 480.
  uint16_t indices[480 * 3];
};
struct ConeMesh {
  float positions[(kSegments + 1) * 3];
  // 16 triangles up to the apex and 14 across the base.
  uint16_t indices[30 * 3];
};

// Corner k of the box: x from bit 2, y from bit 1, z from bit 0 (set: the positive side).
BoxMesh MakeBox() {
  BoxMesh m{};
  for (int k = 0; k < 8; ++k) {
    m.positions[3 * k] = (k & 4) ? 0.5f : -0.5f;
    m.positions[3 * k + 1] = (k & 2) ? 0.5f : -0.5f;
    m.positions[3 * k + 2] = (k & 1) ? 0.5f : -0.5f;
  }
  // Each face as a quad of corners in turn around it, split along its first diagonal.
  static constexpr uint16_t kFaces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                                            {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  int n = 0;
  for (const auto& f : kFaces) {
    const uint16_t tri[6] = {f[0], f[1], f[2], f[0], f[2], f[3]};
    for (uint16_t i : tri) m.indices[n++] = i;
  }
  return m;
}

// Rounds to three decimals, 0.19509 to 0.195, so a sphere point can lie slightly off the unit
// radius.
float Round3(double v) { return static_cast<float>(std::round(v * 1000.0) / 1000.0); }

// Rings bottom to top, each starting at longitude 0; then the bottom and the top pole.
SphereMesh MakeSphere() {
  SphereMesh m{};
  int p = 0;
  for (int ring = 1; ring <= kRings; ++ring) {
    const double latitude = -kPi / 2 + ring * kPi / 16;
    const double radius = std::cos(latitude);
    for (int j = 0; j < kSegments; ++j) {
      const double longitude = j * 2 * kPi / kSegments;
      m.positions[p++] = Round3(radius * std::cos(longitude));
      m.positions[p++] = Round3(std::sin(latitude));
      m.positions[p++] = Round3(radius * std::sin(longitude));
    }
  }
  const float poles[6] = {0, -1, 0, 0, 1, 0};
  for (float v : poles) m.positions[p++] = v;
  // The rings fill vertices 0 to 239, so the poles written after them are 240 and 241.
  const uint16_t bottom = kRings * kSegments;
  const uint16_t top = bottom + 1;
  int n = 0;
  auto add = [&](int a, int b, int c) {
    m.indices[n++] = static_cast<uint16_t>(a);
    m.indices[n++] = static_cast<uint16_t>(b);
    m.indices[n++] = static_cast<uint16_t>(c);
  };
  for (int j = 0; j < kSegments; ++j) add(bottom, (j + 1) % kSegments, j);
  for (int ring = 0; ring + 1 < kRings; ++ring) {
    const int lo = ring * kSegments;
    const int hi = lo + kSegments;
    for (int j = 0; j < kSegments; ++j) {
      // Wraps to the ring's first vertex at the end: for j = 15, k is 0, so no second vertex is
      // stored at the seam.
      const int k = (j + 1) % kSegments;
      add(lo + j, lo + k, hi + j);
      add(hi + j, lo + k, hi + k);
    }
  }
  const int last = (kRings - 1) * kSegments;
  for (int j = 0; j < kSegments; ++j) add(top, last + j, last + (j + 1) % kSegments);
  return m;
}

// The base circle from angle -2 pi / 16 on, then the apex; the apex fan, then the base fan.
ConeMesh MakeCone() {
  ConeMesh m{};
  int p = 0;
  for (int j = 0; j < kSegments; ++j) {
    const double angle = (j - 1) * 2 * kPi / kSegments;
    m.positions[p++] = static_cast<float>(std::cos(angle));
    m.positions[p++] = -0.5f;
    m.positions[p++] = static_cast<float>(std::sin(angle));
  }
  m.positions[p++] = 0.0f;
  m.positions[p++] = 0.5f;
  m.positions[p++] = 0.0f;
  int n = 0;
  for (int j = 0; j < kSegments; ++j) {
    // Index 16 is the apex, which follows the 16 base points.
    m.indices[n++] = kSegments;
    m.indices[n++] = static_cast<uint16_t>((j + 1) % kSegments);
    m.indices[n++] = static_cast<uint16_t>(j);
  }
  // The base fans out from its own vertex 0 and needs no centre point; j runs from 1 to 14.
  for (int j = 1; j + 1 < kSegments; ++j) {
    m.indices[n++] = 0;
    m.indices[n++] = static_cast<uint16_t>(j);
    m.indices[n++] = static_cast<uint16_t>(j + 1);
  }
  return m;
}

// Null without a physics engine; a shape then keeps handle -1.
IPhysicStaticGeometry* StaticGeometry() {
  IPhysicEngine* engine = GetScenePhysics();
  return engine ? engine->GetStaticGeometry() : nullptr;
}

// The handle must not be -1. Cooking comes last, after position, scale and rotation are set, both
// at creation and on each later move.
void PlaceObject(IPhysicStaticGeometry* g, int handle, const CVector& origin, const CVector& scale,
                 const Quaternion& rotation) {
  const auto id = static_cast<uint32_t>(handle);
  g->SetObjectPosition(id, origin.x, origin.y, origin.z);
  g->SetObjectScale(id, scale.x, scale.y, scale.z);
  g->SetObjectRotation(id, rotation.x, rotation.y, rotation.z, rotation.w);
  g->CookObject(id);
}

}  // namespace

// The first call builds all three meshes, whatever the kind, and they stay for the rest of the
// run: the returned pointers remain valid and are not the caller's to free. An unlisted kind gives
// an empty mesh.
ShapeMesh GetShapeMesh(int kind) {
  static const BoxMesh box = MakeBox();
  static const SphereMesh sphere = MakeSphere();
  static const ConeMesh cone = MakeCone();
  switch (kind) {
    case NodeShape::kBox:
      return {box.positions, 8, box.indices, 12};
    case NodeShape::kSphere:
      return {sphere.positions, kRings * kSegments + 2, sphere.indices, 480};
    case NodeShape::kCone:
      return {cone.positions, kSegments + 1, cone.indices, 30};
    default:
      return {};
  }
}

// Makes the record on first use and keeps m_hasShape in step with the pointer. The result can be
// null, also when memory ran out, so callers test it.
NodeShape* SgNode::TakeShape() {
  // A node living on the shared spare block gets no shape.
  if (!m_cold->m_shape && HasOwnCold()) {
    m_cold->m_shape = new (std::nothrow) NodeShape();
    m_hasShape = m_cold->m_shape != nullptr;
  }
  return m_cold->m_shape;
}

// A second call replaces the shape: each build first releases what it made before, while the
// stored origin, scale and rotation stay.
void SgNode::CreateShape(int kind) {
  if (NodeShape* s = TakeShape()) {
    s->kind = kind;
    BuildShapePhysics();
    BuildShapeMesh();
  }
}

void SgNode::CreateShapeBox() { CreateShape(NodeShape::kBox); }
void SgNode::CreateShapeSphere() { CreateShape(NodeShape::kSphere); }
void SgNode::CreateShapeCone() { CreateShape(NodeShape::kCone); }

// Keeps the record with its kind and placement, so that a later CreateShape finds them again;
// DestroyShape frees the record as well.
void SgNode::DeleteShape() {
  NodeShape* shape = m_cold->m_shape;
  if (!shape) return;
  if (shape->handle != -1) {
    if (IPhysicStaticGeometry* g = StaticGeometry()) g->RemoveObject(static_cast<uint32_t>(shape->handle));
    shape->handle = -1;
  }
  ReleaseShapeMesh();
}

void SgNode::DestroyShape() {
  if (!m_cold->m_shape) return;
  // Has to come before the delete: the physics handle and the buffer handles are read from the
  // record.
  DeleteShape();
  delete m_cold->m_shape;
  m_cold->m_shape = nullptr;
  m_hasShape = false;
}

namespace {

void MarkShapeChanged(SgNode* node, NodeShape* s) {
  s->changed = 1;
  if (SceneGraph* sg = GetSceneGraph()) sg->AddToXFormList(node);
}

}  // namespace

// Like the other setters, this also works before CreateShape, as TakeShape makes the record. The
// physics object and the world matrix do not move until UpdateShapeTransform runs.
void SgNode::SetShapeOrigin(const CVector& origin) {
  if (NodeShape* s = TakeShape()) {
    s->origin = origin;
    MarkShapeChanged(this, s);
  }
}

void SgNode::SetShapeScale(const CVector& scale) {
  if (NodeShape* s = TakeShape()) {
    s->scale = scale;
    MarkShapeChanged(this, s);
  }
}

void SgNode::SetShapeRotation(const Quaternion& rotation) {
  if (NodeShape* s = TakeShape()) {
    s->rotation = rotation;
    MarkShapeChanged(this, s);
  }
}

// The stored origin and rotation are not converted, only read differently. With an unturned node
// at (5, 0, 0), a shape origin of (1, 0, 0) means world (6, 0, 0) when local and (1, 0, 0) when
// not.
void SgNode::SetShapeInLocal(bool inLocal) {
  if (NodeShape* s = TakeShape()) {
    s->inLocal = inLocal ? 1 : 0;
    MarkShapeChanged(this, s);
  }
}

void SgNode::BuildShapePhysics() {
  NodeShape* s = TakeShape();
  if (!s) return;
  IPhysicStaticGeometry* g = StaticGeometry();
  if (s->handle != -1) {
    if (g) g->RemoveObject(static_cast<uint32_t>(s->handle));
    s->handle = -1;
  }
  if (g) s->handle = static_cast<int>(g->CreateObject());
  // Also proves g non-null: the handle was -1 up to here and only g can have changed it.
  if (s->handle != -1) {
    const auto id = static_cast<uint32_t>(s->handle);
    if (s->kind == NodeShape::kBox)
      g->AddBox(id, CVector(), Quaternion(), 0.5f, 0.5f, 0.5f, nullptr, nullptr);
    else if (s->kind == NodeShape::kSphere)
      g->AddSphere(id, CVector(), Quaternion(), 1.0f, nullptr, nullptr);
    // A first placement from the node itself; UpdateShapeTransform replaces it with the shape's
    // own.
    PlaceObject(g, s->handle, GetOrigin(), GetScale(), GetRotation());
  }
  if (SceneGraph* sg = GetSceneGraph()) sg->AddToXFormList(this);
  // Lets the next UpdateShapePlacement through, which without a handle would return early anyway.
  if (s->handle != -1) s->changed = 1;
}

// The node must have a shape record, as the pointer is not tested. Returns true only when the
// placement was derived anew.
bool SgNode::UpdateShapePlacement() {
  NodeShape* shape = m_cold->m_shape;
  if (shape->handle == -1 || !shape->changed) return false;
  UpdateShapeTransform();
  return true;
}

// Fills both placements whichever one the caller gave: the absolute one for physics, drawing and
// intersection, the relative one for the node's bounds. The node's own scale plays no part.
void SgNode::UpdateShapeTransform() {
  NodeShape* s = TakeShape();
  if (!s) return;
  s->changed = 0;
  const Quaternion& n = GetRotation();
  const CVector& p = GetOrigin();
  Quaternion inverse;
  D3DXQuaternionInverse(&inverse, &n);
  if (s->inLocal) {
    Matrix44 r;
    D3DXMatrixRotationQuaternion(&r, &n);
    CVector turned;
    D3DXVec3TransformNormal(&turned, &s->origin, &r);
    s->absoluteOrigin = p + turned;
    D3DXQuaternionMultiply(&s->absoluteRotation, &n, &s->rotation);
    s->relativeOrigin = s->origin;
    s->relativeRotation = s->rotation;
  } else {
    Matrix44 r;
    D3DXMatrixRotationQuaternion(&r, &inverse);
    // The way back from world to node: take off the node's origin, then turn by the inverse
    // rotation. For an unturned node at (5, 0, 0), world (6, 0, 0) becomes (1, 0, 0).
    const CVector offset = s->origin - p;
    D3DXVec3TransformNormal(&s->relativeOrigin, &offset, &r);
    D3DXQuaternionMultiply(&s->relativeRotation, &inverse, &s->rotation);
    s->absoluteOrigin = s->origin;
    s->absoluteRotation = s->rotation;
  }
  if (s->handle != -1) {
    if (IPhysicStaticGeometry* g = StaticGeometry())
      PlaceObject(g, s->handle, s->absoluteOrigin, s->scale, s->absoluteRotation);
  }
  Matrix44 r;
  D3DXMatrixRotationQuaternion(&r, &s->absoluteRotation);
  const float k[3] = {s->scale.x, s->scale.y, s->scale.z};
  for (int i = 0; i < 3; ++i) {
    // Vectors are rows here, so scaling row i stretches the shape along its own axis i before the
    // rotation.
    for (int j = 0; j < 3; ++j) r.m[i][j] *= k[i];
  }
  r.m[3][0] = s->absoluteOrigin.x;
  r.m[3][1] = s->absoluteOrigin.y;
  r.m[3][2] = s->absoluteOrigin.z;
  r.m[3][3] = 1.0f;
  s->world = r;
}

// Needs a shape record and a relative placement already derived by UpdateShapeTransform. The
// turned box is widened to an axis-aligned one before it joins m_bounds.
void SgNode::AddShapeToBounds() {
  NodeShape* shape = m_cold->m_shape;
  if (shape->handle == -1) return;
  Aabb local;
  GetShapeLocalBox(local);
  Matrix44 r;
  D3DXMatrixRotationQuaternion(&r, &shape->relativeRotation);
  Obb placed;
  placed.Init(local, r, shape->relativeOrigin, shape->scale);
  Aabb box;
  AddToAabb(m_bounds, placed.GetAabb(box));
}

void SgNode::BuildShapeMesh() {
  NodeShape* s = TakeShape();
  if (!s) return;
  ReleaseShapeMesh();
  const ShapeMesh mesh = GetShapeMesh(s->kind);
  // The counts are stored even when no renderer exists, so they do not show that buffers do;
  // DrawShape tests both.
  s->vertexCount = mesh.vertexCount;
  s->triangleCount = mesh.triangleCount;
  IRenderer* renderer = CurrentRenderer();
  if (mesh.vertexCount == 0 || mesh.triangleCount == 0 || !renderer) return;
  s->vertexBuffer = renderer->CreateVertexBuffer(NodeShape::kVertexFormat, mesh.vertexCount, 0);
  if (s->vertexBuffer >= 0) {
    if (auto* v = static_cast<NodeShape::Vertex*>(renderer->LockVertexBuffer(s->vertexBuffer, 0, mesh.vertexCount, 0))) {
      for (int i = 0; i < mesh.vertexCount; ++i) {
        const float* q = mesh.positions + 3 * i;
        v[i] = {q[0], q[1], q[2], NodeShape::kMeshColour};
      }
      renderer->UnlockVertexBuffer(s->vertexBuffer);
    }
  }
  const int indexCount = 3 * mesh.triangleCount;
  s->indexBuffer = renderer->CreateIndexBuffer(indexCount, 0);
  if (s->indexBuffer >= 0) {
    if (void* room = renderer->LockIndexBuffer(s->indexBuffer, 0, indexCount, 0)) {
      std::memcpy(room, mesh.indices, sizeof(uint16_t) * static_cast<size_t>(indexCount));
      renderer->UnlockIndexBuffer(s->indexBuffer);
    }
  }
}

// Reads the pointer directly instead of through TakeShape, so releasing never creates a record.
// The handles are forgotten even without a renderer.
void SgNode::ReleaseShapeMesh() {
  NodeShape* shape = m_cold->m_shape;
  if (!shape) return;
  IRenderer* renderer = CurrentRenderer();
  if (shape->vertexBuffer >= 0) {
    if (renderer) renderer->ReleaseVertexBuffer(shape->vertexBuffer);
    shape->vertexBuffer = -1;
  }
  if (shape->indexBuffer >= 0) {
    if (renderer) renderer->ReleaseIndexBuffer(shape->indexBuffer);
    shape->indexBuffer = -1;
  }
}

// The unscaled extents, matching the meshes and the sizes given to physics. Without a known kind,
// out keeps what the caller put in it.
void SgNode::GetShapeLocalBox(Aabb& out) const {
  switch (m_cold->m_shape ? m_cold->m_shape->kind : NodeShape::kNone) {
    case NodeShape::kBox:
      out = Aabb(CVector(-0.5f, -0.5f, -0.5f), CVector(0.5f, 0.5f, 0.5f));
      break;
    case NodeShape::kSphere:
      out = Aabb(CVector(-1.0f, -1.0f, -1.0f), CVector(1.0f, 1.0f, 1.0f));
      break;
    case NodeShape::kCone:
      out = Aabb(CVector(-1.0f, -0.5f, -1.0f), CVector(1.0f, 0.5f, 1.0f));
      break;
    default:
      break;
  }
}

// Tests the absolute placement and does not ask for a physics handle.
bool SgNode::ShapeIntersectsObb(const Obb& b) const {
  if (!m_cold->m_shape) return false;
  const NodeShape& s = *m_cold->m_shape;
  if (s.kind == NodeShape::kBox) {
    Matrix44 r;
    D3DXMatrixRotationQuaternion(&r, &s.absoluteRotation);
    Obb mine;
    mine.Init(Aabb(CVector(-0.5f, -0.5f, -0.5f), CVector(0.5f, 0.5f, 0.5f)), r, s.absoluteOrigin, s.scale);
    return mine.Intersects(b);
  }
  if (s.kind == NodeShape::kSphere) {
    // An unevenly scaled sphere counts as a round one of its largest scale: (1, 2, 3) gives radius
    // 3.
    const float yz = s.scale.y < s.scale.z ? s.scale.z : s.scale.y;
    const float radius = s.scale.x < yz ? yz : s.scale.x;
    // The point of B nearest the centre, in B's own axes.
    const CVector d = s.absoluteOrigin - b.m_position;
    const float lo[3] = {b.m_min.x, b.m_min.y, b.m_min.z};
    const float hi[3] = {b.m_max.x, b.m_max.y, b.m_max.z};
    float squared = 0.0f;
    for (int j = 0; j < 3; ++j) {
      const float t = d.x * b.m_axes[0][j] + d.y * b.m_axes[1][j] + d.z * b.m_axes[2][j];
      // How far the centre lies outside the box along axis j, 0 when within: for a range of -1 to
      // 2, t = 5 gives 3. The squares add up to the squared distance, and touching counts as a
      // hit.
      const float out = t < lo[j] ? lo[j] - t : (t > hi[j] ? t - hi[j] : 0.0f);
      squared += out * out;
    }
    return squared <= radius * radius;
  }
  if (s.kind == NodeShape::kCone) {
    Matrix44 r;
    D3DXMatrixRotationQuaternion(&r, &s.absoluteRotation);
    const CVector down(0.0f, -1.0f, 0.0f);
    CVector axis;
    D3DXVec3TransformNormal(&axis, &down, &r);
    const float h = s.scale.y;
    const float radius = s.scale.x < s.scale.z ? s.scale.z : s.scale.x;
    CVector centre;
    b.LocalToWorld(centre, (b.m_min + b.m_max) * 0.5f);
    const CVector d = centre - s.absoluteOrigin;
    const float a = DotProduct(d, axis);
    // The next test squares a and loses its sign, so points behind the tip must be turned away
    // here.
    if (a < 0.0f || a > h) return false;
    // Compares squared cosines, which spares a root: inside means d.axis / |d| is at least h /
    // sqrt(h * h + radius * radius). With h = 4, radius = 3, a = 2 and 1.5 off the axis, 6.25 * 16
    // / 25 = 4 equals a * a: just on the surface, a hit.
    return d.LengthSq() * h * h / (h * h + radius * radius) <= a * a;
  }
  return false;
}

// Returns 1 when the shape was drawn, else 0. All the tests come before the first state change, so
// an early return leaves the renderer as it was.
int SgNode::DrawShape() {
  NodeShape* shape = m_cold->m_shape;
  if (!shape || shape->handle == -1 || shape->vertexCount == 0 || shape->triangleCount == 0) return 0;
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || shape->vertexBuffer < 0 || shape->indexBuffer < 0) return 0;
  renderer->SetTextureStageOp(0, IRenderer::kChannelColour, 2);
  renderer->SetTextureStageOp(0, IRenderer::kChannelAlpha, 2);
  renderer->SetTextureStageOp(1, IRenderer::kChannelColour, 0);
  renderer->SetTextureStageOp(1, IRenderer::kChannelAlpha, 0);
  // Blend mode, state A and the world matrix are put back in reverse order after the draw; the
  // texture stage settings above stay in force.
  renderer->SaveBlendMode();
  renderer->SetBlendMode(tln::IRenderer::kBlendAlpha);
  renderer->SaveStateA();
  renderer->SetStateA(0);
  renderer->PushWorldMatrix(&shape->world);
  renderer->SetStreamSource(shape->vertexBuffer);
  renderer->SetIndices(shape->indexBuffer, 0);
  renderer->DrawIndexedPrimitive(IRenderer::kTriangleList, 0, shape->vertexCount, 0, shape->triangleCount);
  renderer->PopWorldMatrix();
  renderer->RestoreStateA();
  renderer->RestoreBlendMode();
  return 1;
}

}  // namespace tln
