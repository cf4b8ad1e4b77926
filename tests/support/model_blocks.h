/*
 * Both writers size a zero-filled header first, then append each array at the end of the buffer
 * and store its start, counted from the block's first byte, in a header field. The Put helpers
 * write at a given offset into bytes that already exist, so space has to be made with Grow before
 * anything is put there. Fields that no spec member covers stay zero. The result is a plain byte
 * vector, which the Get and Put helpers can read back and patch by the same offsets.
 */
#pragma once
// Writes the binary blocks of "model.bin" that meshes and physics geometries attach: mesh blocks
// of version 1 and geometry blocks of formats 1 to 5, little-endian, field by field. A test
// describes the block in a spec (counts follow the arrays unless it sets them) and may then
// patch single fields of the bytes to make a bad block.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/maths.h"

namespace tln_test {

using Bytes = std::vector<uint8_t>;

// Copies the value in the machine's own byte order, so the block is little-endian only on a
// little-endian host. There is no bounds check: at + 4 must lie within b. memcpy also keeps the
// access valid at offsets that are not aligned.
inline void PutI32(Bytes& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }
inline void PutF32(Bytes& b, size_t at, float v) { std::memcpy(b.data() + at, &v, 4); }
inline void PutVec(Bytes& b, size_t at, const CVector& v) {
  PutF32(b, at, v.x);
  PutF32(b, at + 4, v.y);
  PutF32(b, at + 8, v.z);
}
// Can fetch a stored offset before patching an array: in a format 5 geometry block GetI32(b, 104)
// is where the vertices start.
inline int32_t GetI32(const Bytes& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
inline float GetF32(const Bytes& b, size_t at) {
  float v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
// The name field is 64 bytes, 4 to 67 in both block kinds. At most 63 are copied, so in a fresh
// block the last stays zero and ends the string. Patching a shorter name over a longer one leaves
// the old tail in place.
inline void PutName(Bytes& b, size_t at, const std::string& name) {
  std::memcpy(b.data() + at, name.data(), name.size() < 63 ? name.size() : 63);
}

// Appends n zero bytes and returns where they start.
inline size_t Grow(Bytes& b, size_t n) {
  // The start is returned as an offset, not a pointer, because resize may move the buffer. With n
  // = 0 it is the current end, which the next array appended will share.
  const size_t at = b.size();
  b.resize(at + n, 0);
  return at;
}

struct GeometryBlockSpec {
  int format = 5;
  std::string name = "part";
  int bone = -1;
  int shapeType = 2;
  CVector origin;
  std::vector<CVector> vertices;
  std::vector<std::array<int32_t, 3>> triangles;
  // Formats 3 to 5; empty: the offset is 0 (absent).
  std::vector<float> masses;
  std::vector<std::pair<int32_t, int32_t>> attachments;  // {vertex, bone}
  std::vector<int32_t> vertexAttachments;                // formats 4 and 5
  std::vector<uint8_t> cooked;
  std::array<float, 8> cloth = {0.1f, 2.0f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
  std::array<uint8_t, 3> clothFlags = {0, 0, 0};
  Aabb bounds;          // formats 2 to 5
  CVector sphereCentre;  // format 5
  float sphereRadius = 0.0f;
};

// The header's size and the field offsets of each format.
inline size_t GeometryHeaderSize(int format) {
  // Indexed by the format itself, with no range check; entry 0 is a filler, so format must be 1 to
  // 5.
  static constexpr size_t kSizes[6] = {0, 112, 136, 188, 192, 212};
  return kSizes[format];
}

// Members that the chosen format has no field for are left out silently: format 1 drops the
// bounds, and formats 1 and 2 drop masses, attachments and cloth.
inline Bytes WriteGeometryBlock(const GeometryBlockSpec& s) {
  Bytes b(GeometryHeaderSize(s.format), 0);
  PutI32(b, 0, s.format);
  PutName(b, 4, s.name);
  PutI32(b, 68, s.bone);
  PutI32(b, 72, static_cast<int32_t>(s.vertices.size()));
  PutI32(b, 76, static_cast<int32_t>(s.triangles.size()));
  // Formats 3 and up insert the attachment count at 80, which moves the fields from the cooked
  // size to the triangle offset up by 4.
  const bool old = s.format <= 2;
  // Offsets of the fields that differ between formats.
  const size_t cookedSizeAt = old ? 80 : 84;
  const size_t originAt = old ? 84 : 88;
  const size_t shapeAt = old ? 96 : 100;
  const size_t verticesAt = old ? 100 : 104;
  const size_t trianglesAt = old ? 104 : 108;
  // Format 4 gains the vertex attachment offset at 124, so cloth, flags, cooked offset and bounds
  // each sit 4 bytes later than in format 3. The bounds then end at 168 + 24 = 192, the header
  // size of format 4.
  const size_t cookedAt = old ? 108 : (s.format == 3 ? 160 : 164);
  const size_t clothAt = s.format == 3 ? 124 : 128;
  const size_t flagsAt = s.format == 3 ? 156 : 160;
  const size_t boundsAt = s.format == 2 ? 112 : (s.format == 3 ? 164 : 168);
  PutI32(b, cookedSizeAt, static_cast<int32_t>(s.cooked.size()));
  PutVec(b, originAt, s.origin);
  PutI32(b, shapeAt, s.shapeType);
  if (!old) PutI32(b, 80, static_cast<int32_t>(s.attachments.size()));

  // Vertex, triangle and cooked offsets are written even for empty arrays, and then point at the
  // end of the block so far, not at 0.
  size_t at = Grow(b, 12 * s.vertices.size());
  PutI32(b, verticesAt, static_cast<int32_t>(at));
  for (size_t i = 0; i < s.vertices.size(); ++i) PutVec(b, at + 12 * i, s.vertices[i]);
  at = Grow(b, 12 * s.triangles.size());
  PutI32(b, trianglesAt, static_cast<int32_t>(at));
  for (size_t i = 0; i < s.triangles.size(); ++i) {
    for (size_t k = 0; k < 3; ++k) PutI32(b, at + 12 * i + 4 * k, s.triangles[i][k]);
  }
  if (!old) {
    if (!s.masses.empty()) {
      at = Grow(b, 4 * s.masses.size());
      PutI32(b, 112, static_cast<int32_t>(at));
      for (size_t i = 0; i < s.masses.size(); ++i) PutF32(b, at + 4 * i, s.masses[i]);
    }
    if (!s.attachments.empty()) {
      at = Grow(b, 8 * s.attachments.size());
      PutI32(b, 120, static_cast<int32_t>(at));
      for (size_t i = 0; i < s.attachments.size(); ++i) {
        PutI32(b, at + 8 * i, s.attachments[i].first);
        PutI32(b, at + 8 * i + 4, s.attachments[i].second);
      }
    }
    // Format 3 has to be kept out here, since its cloth values begin at 124.
    if (s.format >= 4 && !s.vertexAttachments.empty()) {
      at = Grow(b, 4 * s.vertexAttachments.size());
      PutI32(b, 124, static_cast<int32_t>(at));
      for (size_t i = 0; i < s.vertexAttachments.size(); ++i) PutI32(b, at + 4 * i, s.vertexAttachments[i]);
    }
    for (size_t i = 0; i < 8; ++i) PutF32(b, clothAt + 4 * i, s.cloth[i]);
    for (size_t i = 0; i < 3; ++i) b[flagsAt + i] = s.clothFlags[i];
  }
  at = Grow(b, s.cooked.size());
  PutI32(b, cookedAt, static_cast<int32_t>(at));
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  // Being last, cooked data of odd length leaves the arrays before it on 4-byte boundaries.
  if (!s.cooked.empty()) std::memcpy(b.data() + at, s.cooked.data(), s.cooked.size());
  if (s.format >= 2) {
    PutVec(b, boundsAt, s.bounds.min);
    PutVec(b, boundsAt + 12, s.bounds.max);
  }
  if (s.format == 5) {
    PutVec(b, 192, s.sphereCentre);
    PutF32(b, 204, s.sphereRadius);
    // The squared radius is stored beside the radius, so a test that patches one alone makes them
    // disagree: radius 2 gives 4 here.
    PutF32(b, 208, s.sphereRadius * s.sphereRadius);
  }
  return b;
}

struct MeshVertexSpec {
  CVector position;
  CVector normal;
  uint32_t colour = 0;
  std::array<float, 4> tangent = {0.0f, 0.0f, 0.0f, 1.0f};
  int sets = 1;
  std::array<float, 2> uv0 = {0.0f, 0.0f};
  std::array<float, 2> uv1 = {0.0f, 0.0f};
};

struct SkinWeightSpec {
  int32_t count = 0;
  std::array<int32_t, 4> bone = {0, 0, 0, 0};
  std::array<float, 4> weight = {0.0f, 0.0f, 0.0f, 0.0f};
};

struct BoneGroupSpec {
  int32_t firstTriangle = 0;
  int32_t triangleCount = 0;
  int32_t firstBone = 0;
  int32_t boneCount = 0;
  int32_t paletteRow = 0;
};

struct MeshViewSpec {
  int32_t firstVertex = 0;
  Aabb box;
};

struct MeshBlockSpec {
  int version = 1;
  std::string name = "mesh";
  // For two views of 4 vertices, put 8 records in vertices, set this to 4 and give the views
  // firstVertex 0 and 4; left at -1, the header would say 8.
  int type = 3;
  // The vertex count of one view; -1: every record.
  int vertexCount = -1;
  int skeletonBone = -1;
  int formatId = 0;
  std::vector<MeshVertexSpec> vertices;  // every view's records
  std::vector<SkinWeightSpec> weights;   // empty, or one per vertex of a view
  std::vector<std::array<int32_t, 3>> triangles;
  std::vector<int32_t> boneRemap;
  std::vector<int32_t> groupTriangles;
  std::vector<int32_t> groupBones;
  std::vector<int32_t> palette;
  int firstGroup = 0;
  std::vector<BoneGroupSpec> groups;
  // Empty: one view over every record with a zero box.
  std::vector<MeshViewSpec> views;
};

inline constexpr size_t kMeshHeaderSize = 212;
inline constexpr size_t kMeshVertexSize = 80;

inline Bytes WriteMeshBlock(const MeshBlockSpec& s) {
  Bytes b(kMeshHeaderSize, 0);
  const int vertexCount = s.vertexCount >= 0 ? s.vertexCount : static_cast<int>(s.vertices.size());
  PutI32(b, 0, s.version);
  PutName(b, 4, s.name);
  PutI32(b, 68, s.type);
  PutI32(b, 72, vertexCount);
  PutI32(b, 76, static_cast<int32_t>(s.triangles.size()));
  PutI32(b, 80, static_cast<int32_t>(s.boneRemap.size()));
  PutI32(b, 92, s.skeletonBone);
  PutI32(b, 96, s.formatId);
  PutI32(b, 188, s.firstGroup);
  PutI32(b, 200, static_cast<int32_t>(s.groups.size()));

  // With 3 vertices the records start at 212 and end at 212 + 3 x 80 = 452, which becomes the
  // weights offset. Without weights the triangles start at 452 too.
  size_t at = Grow(b, kMeshVertexSize * s.vertices.size());
  PutI32(b, 128, static_cast<int32_t>(at));
  for (size_t i = 0; i < s.vertices.size(); ++i) {
    const MeshVertexSpec& v = s.vertices[i];
    // The fields fill the first 64 bytes of the record; the other 16 stay zero.
    const size_t r = at + kMeshVertexSize * i;
    PutVec(b, r, v.position);
    PutVec(b, r + 12, v.normal);
    std::memcpy(b.data() + r + 24, &v.colour, 4);
    for (size_t k = 0; k < 4; ++k) PutF32(b, r + 28 + 4 * k, v.tangent[k]);
    PutI32(b, r + 44, v.sets);
    PutF32(b, r + 48, v.uv0[0]);
    PutF32(b, r + 52, v.uv0[1]);
    PutF32(b, r + 56, v.uv1[0]);
    PutF32(b, r + 60, v.uv1[1]);
  }
  // A record is 36 bytes: the count, four bones from 4 and four weights from 20. All four slots
  // are written whatever count says.
  at = Grow(b, 36 * s.weights.size());
  PutI32(b, 132, static_cast<int32_t>(at));
  for (size_t i = 0; i < s.weights.size(); ++i) {
    const SkinWeightSpec& w = s.weights[i];
    PutI32(b, at + 36 * i, w.count);
    for (size_t k = 0; k < 4; ++k) {
      PutI32(b, at + 36 * i + 4 + 4 * k, w.bone[k]);
      PutF32(b, at + 36 * i + 20 + 4 * k, w.weight[k]);
    }
  }
  at = Grow(b, 12 * s.triangles.size());
  PutI32(b, 136, static_cast<int32_t>(at));
  for (size_t i = 0; i < s.triangles.size(); ++i) {
    for (size_t k = 0; k < 3; ++k) PutI32(b, at + 12 * i + 4 * k, s.triangles[i][k]);
  }
  // Each pair is a header field and the list whose offset goes there. Only boneRemap has its
  // length in the header, at 80.
  const std::pair<size_t, const std::vector<int32_t>*> lists[] = {
      {140, &s.boneRemap}, {152, &s.groupTriangles}, {164, &s.groupBones}, {176, &s.palette}};
  for (const auto& [field, list] : lists) {
    at = Grow(b, 4 * list->size());
    PutI32(b, field, static_cast<int32_t>(at));
    for (size_t i = 0; i < list->size(); ++i) PutI32(b, at + 4 * i, (*list)[i]);
  }
  at = Grow(b, 32 * s.groups.size());
  PutI32(b, 204, static_cast<int32_t>(at));
  for (size_t i = 0; i < s.groups.size(); ++i) {
    const BoneGroupSpec& g = s.groups[i];
    // The first 8 and last 4 bytes of the 32-byte group record stay zero.
    PutI32(b, at + 32 * i + 8, g.firstTriangle);
    PutI32(b, at + 32 * i + 12, g.triangleCount);
    PutI32(b, at + 32 * i + 16, g.firstBone);
    PutI32(b, at + 32 * i + 20, g.boneCount);
    PutI32(b, at + 32 * i + 24, g.paletteRow);
  }
  // Guarantees at least one record behind the offset at 208. The number of views is not stored in
  // the block.
  const std::vector<MeshViewSpec> views = s.views.empty() ? std::vector<MeshViewSpec>{MeshViewSpec{}} : s.views;
  at = Grow(b, 92 * views.size());
  PutI32(b, 208, static_cast<int32_t>(at));
  for (size_t i = 0; i < views.size(); ++i) {
    PutI32(b, at + 92 * i + 64, views[i].firstVertex);
    PutVec(b, at + 92 * i + 68, views[i].box.min);
    PutVec(b, at + 92 * i + 80, views[i].box.max);
  }
  return b;
}

}  // namespace tln_test
