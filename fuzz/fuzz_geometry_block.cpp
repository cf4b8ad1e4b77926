// Any bytes as a physics geometry block of "model.bin" (any format): loading must neither crash
// nor read past the bytes given, and a loaded block answers its accessors and queries within
// its own arrays.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/scene/Obb.h"
#include "engine/scene/servers/Model/Geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so the address sanitizer sees any read past the end.
  std::vector<uint8_t> block(data, data + size);
  tln::Geometry g;
  if (!g.LoadBlock(CStr("fuzz"), block.empty() ? nullptr : block.data(), block.size())) {
    if (g.GetVertexCount() != 0 || g.GetTriangleCount() != 0) std::abort();
    return 0;
  }
  CStr name;
  g.GetName(name);
  volatile float sink = 0.0f;
  const float* vertices = g.GetVertices();
  for (int i = 0; i < 3 * g.GetVertexCount(); ++i) sink = sink + vertices[i];
  for (int i = 0; i < g.GetAttachmentCount(); ++i) sink = sink + static_cast<float>(g.GetAttachmentVertex(i));
  for (int v = 0; v < g.GetVertexCount(); ++v) {
    const int a = g.GetVertexAttachment(v);
    if (a < -1 || a >= g.GetAttachmentCount()) std::abort();
  }
  const auto* cooked = static_cast<const uint8_t*>(g.GetCookedData());
  for (int i = 0; i < g.GetCookedDataSize(); ++i) sink = sink + cooked[i];
  Aabb bounds;
  g.GetBounds(bounds);
  CVector point, normal, segmentPoint;
  float distance = 0.0f;
  g.IntersectRay(CVector(0.1f, 0.2f, 5), CVector(0, 0, -1), point, normal, distance);
  g.GetClosestPoint(CVector(0.3f, 0.1f, 1), point, normal, distance);
  g.GetClosestPointToSegment(CVector(0, 0, 2), CVector(1, 1, -2), point, normal, segmentPoint, distance);
  std::vector<CVector> points, normals, segmentPoints;
  g.CollectSegmentHits(CVector(0, 0, 2), CVector(1, 1, -2), points, normals, segmentPoints, distance, 0.5f);
  tln::Obb box;
  g.GetObb(box, nullptr);
  return 0;
}
