// Any bytes as a mesh block of "model.bin": attaching must neither crash nor read past the bytes
// given, and an attached block answers its accessors, builds its software vertices, fills the
// shared buffers of its type (a small mesh in every set of vertex attributes), answers the
// queries and draws (skinned and cloth) within its own arrays and the buffers its counts ask for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/core/RendererReach.h"
#include "engine/scene/FixedFunction.h"
#include "engine/scene/Obb.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "render/IRenderer.h"
#include "tests/support/software_format_renderer.h"

namespace {

// Buffers of exactly the size asked for, so that writes past them are seen.
class SizedRenderer : public tln_test::SoftwareFormatRenderer {
 public:
  SizedRenderer() : SoftwareFormatRenderer(0x1 | 0x4 | 0x10 | 0x40 | 0x80 | 0x100, 64) {}
  int CreateIndexBuffer(int count, unsigned) override {
    index.assign(static_cast<size_t>(count), 0);
    return 1;
  }
  void* LockIndexBuffer(int, int, int count, unsigned) override {
    if (static_cast<size_t>(count) > index.size()) std::abort();
    return index.data();
  }
  uint16_t* LockDynamicIndices(int, int count, int* first) override {
    dynamicIndex.assign(static_cast<size_t>(count), 0);
    *first = 0;
    return dynamicIndex.data();
  }
  int GetDynamicVertexBuffer(int format) override { return format; }
  void* LockDynamicVertices(int buffer, int count, unsigned, int* first) override {
    vertices.assign(static_cast<size_t>(count) * (buffer == 15 ? 48 : 32), 0);
    *first = 0;
    return vertices.data();
  }
  std::vector<uint16_t> index, dynamicIndex;
  std::vector<uint8_t> vertices;
};

// The attributes a written vertex may hold, with their sizes, in the order they are written.
constexpr struct {
  unsigned flag;
  int bytes;
} kAttributes[6] = {{tln::kVertexPosition, 12},  {tln::kVertexNormal, 12},    {tln::kVertexColour, 4},
                    {tln::kVertexTexCoord0, 8}, {tln::kVertexTexCoord1, 8}, {tln::kVertexTangent, 16}};

SizedRenderer* Renderer() {
  static SizedRenderer r;
  return &r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = [] {
    tln::SetRendererQuery([]() -> tln::IRenderer* { return Renderer(); });
    return true;
  }();
  (void)installed;
  std::vector<uint8_t> block(data, data + size);
  tln::Mesh mesh;
  if (!mesh.Attach(block.empty() ? nullptr : block.data(), block.size())) {
    if (mesh.GetVertexCount() != 0 || mesh.GetTriangleCount() != 0) std::abort();
    return 0;
  }
  CStr name;
  mesh.GetName(name);
  mesh.GetBoundingBox();
  if (!mesh.InitSoftwareVertices()) std::abort();
  const int vertices = mesh.GetVertexCount();
  const int triangles = mesh.GetTriangleCount();
  std::vector<Matrix44> bones(64);
  // Skeleton bones reach as far as the remap says.
  int highest = 0;
  for (int i = 0; i < mesh.GetBoneCount(); ++i) highest = mesh.GetBoneRemap()[i] > highest ? mesh.GetBoneRemap()[i] : highest;
  for (int g = 0; g < mesh.GetDrawnGroupCount(); ++g) {
    const tln::Mesh::BoneGroup group = mesh.GetBoneGroup(g);
    for (int i = 0; i < group.boneCount; ++i) {
      const int bone = mesh.GetGroupBoneList()[group.firstBone + i];
      highest = bone > highest ? bone : highest;
    }
  }
  if (highest >= 4096) return 0;
  bones.resize(static_cast<size_t>(highest) + 1);
  uint8_t attributes[64];
  for (int i = 0; i < vertices && i < 64; ++i) {
    mesh.GetVertexAttributes(attributes, 0x1 | 0x4 | 0x10 | 0x40 | 0x80 | 0x100, i, 0, 1, 0.5f, true, bones.data());
  }
  mesh.SkinSoftware(bones.data());
  const int skinned = mesh.CountSkinnedVertices();
  const size_t need = static_cast<size_t>(mesh.GetType() == 1 || mesh.GetType() > 4 || mesh.GetType() < 1
                                              ? skinned
                                              : (vertices > 3 * triangles ? vertices : 3 * triangles));
  if (need < 100000) {
    // Every set of the six attributes a vertex may hold has a copy loop of its own; a small
    // mesh is written in all of them, a large one in one. The skinned layout ends each vertex
    // in its skin tail.
    const bool rigid = mesh.GetType() == 2 || mesh.GetType() == 3;
    std::vector<uint16_t> indices(3 * static_cast<size_t>(triangles) + 1);
    const bool every = need * 64 < 100000;
    for (unsigned set = every ? 0 : 0x0B; set <= (every ? 63u : 0x0Bu); ++set) {
      unsigned flags = rigid ? 0 : tln::kVertexSkinTail;
      int stride = rigid ? 0 : tln::Mesh::kSkinTailSize;
      for (unsigned b = 0; b < 6; ++b) {
        if (((set >> b) & 1u) == 0) continue;
        flags |= kAttributes[b].flag;
        stride += kAttributes[b].bytes;
      }
      std::vector<uint8_t> out(need * static_cast<size_t>(stride) + 1);
      mesh.FillBuffers(out.data(), indices.data(), flags, stride, 0);
    }
    if (mesh.GetType() != 1) {
      std::vector<uint8_t> out(need * 56 + 1);
      mesh.FillBuffers(out.data(), indices.data(), 0x1 | 0x4 | 0x40 | 0x800, 56, 0);
    }
  }
  CVector point, normal, segmentPoint;
  float distance = 0.0f;
  mesh.RayPick(CVector(0.1f, 0.2f, 5), CVector(0, 0, -1), 0.5f, point, normal);
  mesh.FindClosestPoint(CVector(0.3f, 0.1f, 1), point, normal, distance);
  mesh.FindSegmentClosestPoint(CVector(0, 0, 2), CVector(1, 1, -2), point, normal, segmentPoint, distance);
  std::vector<CVector> points, normals, segmentPoints;
  mesh.CollectSegmentHits(CVector(0, 0, 2), CVector(1, 1, -2), points, normals, segmentPoints, distance, 0.5f);
  tln::Obb box;
  mesh.GetObb(box, nullptr, nullptr, nullptr);
  mesh.ComputeSurfaceArea(Matrix44());
  CVector2 lo, hi;
  mesh.GetTexCoordBounds(0, lo, hi);
  tln::MeshDrawContext context;
  context.bones = bones.data();
  tln::SetFixedFunctionFrame(true);
  mesh.RenderSkinned(context);
  tln::SetFixedFunctionFrame(false);
  mesh.RenderSkinned(context);
  mesh.RenderCloth(bones.data(), nullptr);
  return 0;
}
