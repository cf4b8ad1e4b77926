/*
 * Each line call takes a transient vertex buffer from the current renderer, locks room in it,
 * copies the vertices in, unlocks it, draws and then gives the buffer back. The box is built from
 * twelve separate line calls, so no geometry is kept here between calls.
 */
#include "engine/scene/DebugLines.h"

#include <cstring>

#include "engine/core/RendererReach.h"
#include "platform/renderer/IRenderer.h"

namespace tln {
namespace {

constexpr int kLineFormat = 2;
constexpr int kLineList = 2;
constexpr int kLineStrip = 3;
// The most points one strip draws.
constexpr int kMaxStripPoints = 1 << 16;

// The layout of a format-2 vertex.
struct LineVertex {
  float x, y, z;
  uint32_t colour;
};
// The two-point array is copied into the buffer as raw bytes, so the struct must have no padding:
// three 4-byte floats and a 4-byte colour.
static_assert(sizeof(LineVertex) == 16);

}  // namespace

void DrawLine3D(const CVector& from, const CVector& to, uint32_t colour) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  const int buffer = renderer->GetDynamicVertexBuffer(kLineFormat);
  int first = 0;
  void* room = renderer->LockDynamicVertices(buffer, 2, 0, &first);
  // A failed lock skips the drawing but still reaches the release below.
  if (room) {
    const LineVertex v[2] = {{from.x, from.y, from.z, colour}, {to.x, to.y, to.z, colour}};
    std::memcpy(room, v, sizeof v);
    renderer->UnlockVertexBuffer(buffer);
    renderer->SetStreamSource(buffer);
    renderer->DrawPrimitive(kLineList, first, 1);
  }
  // The transient buffer came with a reference of its own.
  renderer->ReleaseVertexBuffer(buffer);
}

void DrawLineStrip3D(const CVector* points, int n, uint32_t colour) {
  IRenderer* renderer = CurrentRenderer();
  // n counts lines, not points: the largest accepted n, 65535, reads and draws 65536 points.
  if (!renderer || !points || n < 1 || n >= kMaxStripPoints) return;
  const int buffer = renderer->GetDynamicVertexBuffer(kLineFormat);
  int first = 0;
  auto* room = static_cast<LineVertex*>(renderer->LockDynamicVertices(buffer, n + 1, 0, &first));
  if (buffer >= 0 && room) {
    for (int i = 0; i <= n; ++i) room[i] = LineVertex{points[i].x, points[i].y, points[i].z, colour};
    renderer->UnlockVertexBuffer(buffer);
    renderer->SetStreamSource(buffer);
    renderer->DrawPrimitive(kLineStrip, first, n);
  }
  renderer->ReleaseVertexBuffer(buffer);
}

void DebugDrawAabb(const Aabb& box, uint32_t colour) {
  if (IRenderer* renderer = CurrentRenderer()) {
    const int none = -1;
    renderer->SetTexture(0, &none, -1.0);
    renderer->SetTexture(1, &none, -1.0);
  }
  const CVector& a = box.min;
  const CVector& b = box.max;
  for (float y : {a.y, b.y}) {
    const CVector ring[4] = {CVector(a.x, y, a.z), CVector(a.x, y, b.z), CVector(b.x, y, b.z), CVector(b.x, y, a.z)};
    // The modulo closes the ring: i = 3 joins corner 3 back to corner 0.
    for (int i = 0; i < 4; ++i) DrawLine3D(ring[i], ring[(i + 1) % 4], colour);
  }
  const float corners[4][2] = {{a.x, a.z}, {a.x, b.z}, {b.x, b.z}, {b.x, a.z}};
  for (const auto& c : corners) DrawLine3D(CVector(c[0], a.y, c[1]), CVector(c[0], b.y, c[1]), colour);
}

}  // namespace tln
