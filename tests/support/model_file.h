#pragma once
// Writes a model's binary image "model.bin" (versions 2 and 1) around the blocks of
// model_blocks.h, and the skeleton block it carries (format 2), little-endian, field by field.
// Tests, the fuzz seeds and the sample's box model are all made with it.
#include <cmath>
#include <string>
#include <vector>

#include "core/maths.h"
#include "tests/support/model_blocks.h"

namespace tln_test {

// Header fields of a version-2 image, for tests that break one.
inline constexpr size_t kModelMeshCount = 4;
inline constexpr size_t kModelGeometryCount = 8;
inline constexpr size_t kModelAnimationCount = 12;
inline constexpr size_t kModelSkeletonSize = 20;
inline constexpr size_t kModelSkeletonOffset = 32;
inline constexpr size_t kModelMeshArea = 36;
inline constexpr size_t kModelGeometryArea = 40;
inline constexpr size_t kModelAnimationRecords = 52;
inline constexpr size_t kModelHeaderSize = 56;
inline constexpr size_t kModelOldHeaderSize = 44;
inline constexpr size_t kModelAnimationRecordSize = 76;

struct SkeletonBoneSpec {
  std::string name;
  int parent = -1;
  int children = 0;
  int descendants = 0;
  Matrix44 bind;
};

struct SkeletonAnimationSpec {
  std::string name;
  int frames = 1;
};

struct SkeletonBlockSpec {
  int format = 2;
  std::vector<SkeletonBoneSpec> bones;
  std::vector<SkeletonAnimationSpec> animations;

  // Bones in a chain, each the only child of the one before.
  static SkeletonBlockSpec Chain(const std::vector<std::string>& names) {
    SkeletonBlockSpec s;
    const int n = static_cast<int>(names.size());
    for (int i = 0; i < n; ++i) s.bones.push_back({names[static_cast<size_t>(i)], i - 1, i + 1 < n ? 1 : 0, n - 1 - i, {}});
    return s;
  }
};

// Header, names, bone table, three matrices per bone (the bind matrix, then two identities),
// animation records and per animation one zeroed track table per bone.
inline Bytes WriteSkeletonBlock(const SkeletonBlockSpec& s) {
  const size_t bones = s.bones.size();
  Bytes b(32, 0);
  PutI32(b, 0, s.format);
  PutI32(b, 4, static_cast<int32_t>(bones));
  PutI32(b, 8, static_cast<int32_t>(s.animations.size()));
  size_t at = Grow(b, 64 * bones);
  PutI32(b, 16, static_cast<int32_t>(at));
  for (size_t i = 0; i < bones; ++i) PutName(b, at + 64 * i, s.bones[i].name);
  at = Grow(b, 12 * bones);
  PutI32(b, 20, static_cast<int32_t>(at));
  for (size_t i = 0; i < bones; ++i) {
    PutI32(b, at + 12 * i, s.bones[i].parent);
    PutI32(b, at + 12 * i + 4, s.bones[i].children);
    PutI32(b, at + 12 * i + 8, s.bones[i].descendants);
  }
  at = Grow(b, 192 * bones);
  PutI32(b, 24, static_cast<int32_t>(at));
  for (size_t i = 0; i < bones; ++i) {
    const Matrix44 identity;
    const Matrix44* three[3] = {&s.bones[i].bind, &identity, &identity};
    for (size_t m = 0; m < 3; ++m) {
      for (size_t k = 0; k < 16; ++k) PutF32(b, at + 192 * i + 64 * m + 4 * k, three[m]->m[k / 4][k % 4]);
    }
  }
  const size_t records = Grow(b, 72 * s.animations.size());
  PutI32(b, 28, static_cast<int32_t>(records));
  for (size_t a = 0; a < s.animations.size(); ++a) {
    PutName(b, records + 72 * a, s.animations[a].name);
    PutI32(b, records + 72 * a + 64, s.animations[a].frames);
    PutI32(b, records + 72 * a + 68, static_cast<int32_t>(Grow(b, 44 * bones)));
  }
  return b;
}

struct FileAnimationSpec {
  std::string name;
  float length = 0.0f;
};

struct ModelFileSpec {
  int version = 2;
  Bytes skeleton;
  // An empty entry is written with size 0.
  std::vector<Bytes> meshes;
  std::vector<Bytes> geometries;  // version 2 only
  std::vector<FileAnimationSpec> animations;
};

// The skeleton block, the mesh area, the geometry area and the animation records follow the
// header in this order; the carried fields are 0.
inline Bytes WriteModelFile(const ModelFileSpec& s) {
  const bool old = s.version == 1;
  Bytes b(old ? kModelOldHeaderSize : kModelHeaderSize, 0);
  PutI32(b, 0, s.version);
  PutI32(b, 4, static_cast<int32_t>(s.meshes.size()));
  PutI32(b, old ? 8 : 12, static_cast<int32_t>(s.animations.size()));
  if (!old) PutI32(b, 8, static_cast<int32_t>(s.geometries.size()));
  PutI32(b, old ? 16 : 20, static_cast<int32_t>(s.skeleton.size()));
  size_t at = Grow(b, s.skeleton.size());
  if (!s.skeleton.empty()) std::memcpy(b.data() + at, s.skeleton.data(), s.skeleton.size());
  PutI32(b, old ? 24 : 32, static_cast<int32_t>(at));
  const auto area = [&b](const std::vector<Bytes>& entries, size_t field) {
    PutI32(b, field, static_cast<int32_t>(b.size()));
    for (const Bytes& e : entries) {
      const size_t entry = Grow(b, 4 + e.size());
      PutI32(b, entry, static_cast<int32_t>(e.size()));
      if (!e.empty()) std::memcpy(b.data() + entry + 4, e.data(), e.size());
    }
  };
  area(s.meshes, old ? 28 : 36);
  if (!old) area(s.geometries, 40);
  at = Grow(b, kModelAnimationRecordSize * s.animations.size());
  PutI32(b, old ? 40 : 52, static_cast<int32_t>(at));
  for (size_t i = 0; i < s.animations.size(); ++i) {
    PutName(b, at + kModelAnimationRecordSize * i, s.animations[i].name);
    PutF32(b, at + kModelAnimationRecordSize * i + 72, s.animations[i].length);
  }
  return b;
}

inline std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A static box mesh (type 3) between two corners: 8 vertices without skin weights, 12
// triangles, the box as view 0's box.
inline MeshBlockSpec BoxMesh(const std::string& name, const CVector& lo, const CVector& hi) {
  MeshBlockSpec s;
  s.name = name;
  s.type = 3;
  for (int i = 0; i < 8; ++i) {
    MeshVertexSpec v;
    v.position = CVector(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
    v.normal = CVector(0.0f, 1.0f, 0.0f);
    s.vertices.push_back(v);
    s.weights.push_back({});
  }
  s.triangles = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                 {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
  s.views = {MeshViewSpec{0, Aabb(lo, hi)}};
  return s;
}

// The corner of BoxMesh each vertex of FacedBoxMesh sits on: four a face, taken from BoxMesh's
// two triangles of that face in their order, so that both boxes wind their faces alike.
inline constexpr int kFacedBoxCorners[24] = {0, 1, 3, 2, 4, 6, 7, 5, 0, 4, 5, 1, 2, 3, 7, 6, 0, 2, 6, 4, 1, 5, 7, 3};

// The same box with four vertices of its own a face, each with the face's outward normal, so
// that a lit face is one colour and each face its own: 24 vertices, 12 triangles.
inline MeshBlockSpec FacedBoxMesh(const std::string& name, const CVector& lo, const CVector& hi) {
  const MeshBlockSpec corners = BoxMesh(name, lo, hi);
  MeshBlockSpec s = corners;
  s.vertices.clear();
  s.weights.clear();
  s.triangles.clear();
  const CVector centre = (lo + hi) * 0.5f;
  for (int f = 0; f < 6; ++f) {
    CVector middle(0.0f, 0.0f, 0.0f);
    for (int k = 0; k < 4; ++k) middle += corners.vertices[size_t(kFacedBoxCorners[4 * f + k])].position * 0.25f;
    const CVector d = middle - centre;
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    const CVector normal = ax >= ay && ax >= az ? CVector(d.x > 0 ? 1.0f : -1.0f, 0, 0)
                           : ay >= az          ? CVector(0, d.y > 0 ? 1.0f : -1.0f, 0)
                                               : CVector(0, 0, d.z > 0 ? 1.0f : -1.0f);
    for (int k = 0; k < 4; ++k) {
      MeshVertexSpec v = corners.vertices[size_t(kFacedBoxCorners[4 * f + k])];
      v.normal = normal;
      s.vertices.push_back(v);
      s.weights.push_back({});
    }
    s.triangles.push_back({4 * f, 4 * f + 1, 4 * f + 2});
    s.triangles.push_back({4 * f, 4 * f + 2, 4 * f + 3});
  }
  return s;
}

// The convex geometry of the same box.
inline GeometryBlockSpec BoxGeometry(const std::string& name, const CVector& lo, const CVector& hi) {
  GeometryBlockSpec g;
  g.name = name;
  g.shapeType = 1;
  const MeshBlockSpec mesh = BoxMesh(name, lo, hi);
  for (const MeshVertexSpec& v : mesh.vertices) g.vertices.push_back(v.position);
  g.triangles = mesh.triangles;
  g.bounds = Aabb(lo, hi);
  return g;
}

}  // namespace tln_test
