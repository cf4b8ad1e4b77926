#pragma once
// Writes a model's binary image "model.bin" (versions 2 and 1) around the blocks of
// model_blocks.h, and the skeleton block it carries (format 2), little-endian, field by field.
// Tests, the fuzz seeds and the sample's box model are all made with it.
#include <algorithm>
#include <cmath>
#include <cstring>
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

// The writer's own rigid-transform maths, so that what it writes and the poses it expects come
// from its keyframes alone, not from the engine's maths.
namespace skeleton_maths {

// Row vectors: a point is multiplied from the left, the translation is the fourth row.
inline Matrix44 Multiply(const Matrix44& a, const Matrix44& b) {
  Matrix44 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double v = 0;
      for (int k = 0; k < 4; ++k) v += double(a.m[i][k]) * double(b.m[k][j]);
      r.m[i][j] = float(v);
    }
  return r;
}

// The rotation matrix of a unit quaternion (x, y, z, w) in the row-vector convention, the
// origin in the fourth row.
inline Matrix44 FromRotationOrigin(const Quaternion& q, const CVector& o) {
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  return Matrix44(float(1 - 2 * (y * y + z * z)), float(2 * (x * y + z * w)), float(2 * (x * z - y * w)), 0,
                  float(2 * (x * y - z * w)), float(1 - 2 * (x * x + z * z)), float(2 * (y * z + x * w)), 0,
                  float(2 * (x * z + y * w)), float(2 * (y * z - x * w)), float(1 - 2 * (x * x + y * y)), 0, o.x, o.y,
                  o.z, 1);
}

// The inverse of a rotation with a translation.
inline Matrix44 RigidInverse(const Matrix44& m) {
  Matrix44 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = m.m[j][i];
  for (int j = 0; j < 3; ++j) r.m[3][j] = -(m.m[3][0] * r.m[0][j] + m.m[3][1] * r.m[1][j] + m.m[3][2] * r.m[2][j]);
  return r;
}

inline Quaternion RotationOf(const Matrix44& m) {
  const double t = double(m._11) + m._22 + m._33;
  Quaternion q;
  if (t > 0) {
    const double s = std::sqrt(t + 1.0) * 2;
    q = Quaternion(float((m._23 - m._32) / s), float((m._31 - m._13) / s), float((m._12 - m._21) / s), float(s / 4));
  } else if (m._11 > m._22 && m._11 > m._33) {
    const double s = std::sqrt(1.0 + m._11 - m._22 - m._33) * 2;
    q = Quaternion(float(s / 4), float((m._12 + m._21) / s), float((m._31 + m._13) / s), float((m._23 - m._32) / s));
  } else if (m._22 > m._33) {
    const double s = std::sqrt(1.0 + m._22 - m._11 - m._33) * 2;
    q = Quaternion(float((m._12 + m._21) / s), float(s / 4), float((m._23 + m._32) / s), float((m._31 - m._13) / s));
  } else {
    const double s = std::sqrt(1.0 + m._33 - m._11 - m._22) * 2;
    q = Quaternion(float((m._31 + m._13) / s), float((m._23 + m._32) / s), float(s / 4), float((m._12 - m._21) / s));
  }
  return q;
}

inline Quaternion Normalised(const Quaternion& q) {
  const double n = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w);
  return n > 0 ? Quaternion(float(q.x / n), float(q.y / n), float(q.z / n), float(q.w / n)) : q;
}

// Along the shorter arc.
inline Quaternion Slerp(const Quaternion& a, Quaternion b, float t) {
  double d = double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z + double(a.w) * b.w;
  if (d < 0) {
    d = -d;
    b = Quaternion(-b.x, -b.y, -b.z, -b.w);
  }
  double ka = 1 - t, kb = t;
  if (d < 0.9999) {
    const double angle = std::acos(d), s = std::sin(angle);
    ka = std::sin((1 - t) * angle) / s;
    kb = std::sin(t * angle) / s;
  }
  return Normalised(Quaternion(float(ka * a.x + kb * b.x), float(ka * a.y + kb * b.y), float(ka * a.z + kb * b.z),
                               float(ka * a.w + kb * b.w)));
}

}  // namespace skeleton_maths

struct SkeletonBoneSpec {
  std::string name;
  int parent = -1;
  int children = 0;
  int descendants = 0;
  // The bone's model-space bind matrix (a rotation with a translation); the inverse bind and
  // the local bind matrices are written from it.
  Matrix44 bind;
};

// A bone's local transform at one frame, relative to its parent.
struct BoneKey {
  CVector origin;
  Quaternion rotation;
};

struct SkeletonAnimationSpec {
  std::string name;
  int frames = 1;
  // Keyed tracks (straight-line segments, exact between the keys) instead of raw tracks (one
  // real per origin value, one 16-bit value per rotation component).
  bool keyed = false;
  // keys[bone][frame]; a bone without keys holds its rest pose, the local bind, at every frame.
  std::vector<std::vector<BoneKey>> keys = {};
};

struct SkeletonBlockSpec {
  int format = 2;
  int trajectoryRootBone = 0;
  std::vector<SkeletonBoneSpec> bones;
  std::vector<SkeletonAnimationSpec> animations;

  // Bones in a chain, each the only child of the one before.
  static SkeletonBlockSpec Chain(const std::vector<std::string>& names) {
    SkeletonBlockSpec s;
    const int n = static_cast<int>(names.size());
    for (int i = 0; i < n; ++i) s.bones.push_back({names[static_cast<size_t>(i)], i - 1, i + 1 < n ? 1 : 0, n - 1 - i, {}});
    return s;
  }

  Matrix44 LocalBind(size_t bone) const {
    const int p = bones[bone].parent;
    return p < 0 ? bones[bone].bind
                 : skeleton_maths::Multiply(bones[bone].bind, skeleton_maths::RigidInverse(bones[size_t(p)].bind));
  }
  BoneKey Rest(size_t bone) const {
    const Matrix44 local = LocalBind(bone);
    return {CVector(local._41, local._42, local._43), skeleton_maths::RotationOf(local)};
  }
  BoneKey Key(size_t animation, size_t bone, int frame) const {
    const auto& keys = animations[animation].keys;
    if (bone >= keys.size() || keys[bone].empty()) return Rest(bone);
    return keys[bone][std::min(size_t(std::max(frame, 0)), keys[bone].size() - 1)];
  }
  // Sets every bone's bind matrix from local rest transforms, parents first.
  void SetRestPose(const std::vector<BoneKey>& rests) {
    for (size_t i = 0; i < bones.size() && i < rests.size(); ++i) {
      const Matrix44 local = skeleton_maths::FromRotationOrigin(rests[i].rotation, rests[i].origin);
      const int p = bones[i].parent;
      bones[i].bind = p < 0 ? local : skeleton_maths::Multiply(local, bones[size_t(p)].bind);
    }
  }
};

// A rotation component as a raw track stores it, and as it reads back.
inline int16_t QuantizedRotation(float v) { return static_cast<int16_t>(v * 32767.0f); }
inline float StoredRotation(float v) { return static_cast<float>(QuantizedRotation(v)) * 2.0f / 65534.0f; }

// The values of one track (k = 0 .. 9: origin, scale, rotation) of a bone, frame by frame.
inline std::vector<float> TrackValues(const SkeletonBlockSpec& s, size_t animation, size_t bone, int k) {
  std::vector<float> v;
  for (int f = 0; f < s.animations[animation].frames; ++f) {
    const BoneKey key = s.Key(animation, bone, f);
    const float all[10] = {key.origin.x, key.origin.y, key.origin.z, 1, 1, 1,
                           key.rotation.x, key.rotation.y, key.rotation.z, key.rotation.w};
    v.push_back(all[k]);
  }
  return v;
}

// A keyed track: a segment per run of frames on one straight line, and the frame-to-segment
// index (1, 2 or 4 bytes an entry by the frame count) unless one segment covers all.
inline size_t WriteKeyedTrack(Bytes& b, const std::vector<float>& v) {
  struct Segment {
    int first;
    float value, slope;
  };
  std::vector<Segment> segments;
  std::vector<int> index;
  const int n = static_cast<int>(v.size());
  for (int f = 0; f < n; ++f) {
    const float slope = f + 1 < n ? v[size_t(f) + 1] - v[size_t(f)] : 0.0f;
    if (f + 1 == n && !segments.empty()) {
      index.push_back(int(segments.size()) - 1);
      break;
    }
    const bool same = !segments.empty() && segments.back().slope == slope &&
                      segments.back().value + float(f - segments.back().first) * slope == v[size_t(f)];
    if (!same) segments.push_back({f, v[size_t(f)], slope});
    index.push_back(int(segments.size()) - 1);
  }
  const size_t header = Grow(b, 12);
  PutI32(b, header, static_cast<int32_t>(segments.size()));
  const size_t array = Grow(b, 12 * segments.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    PutI32(b, array + 12 * i, segments[i].first);
    PutF32(b, array + 12 * i + 4, segments[i].value);
    PutF32(b, array + 12 * i + 8, segments[i].slope);
  }
  PutI32(b, header + 8, static_cast<int32_t>(array));
  if (segments.size() > 1) {
    const size_t width = n < 255 ? 1 : n < 65535 ? 2 : 4;
    const size_t at = Grow(b, width * index.size());
    for (size_t i = 0; i < index.size(); ++i) {
      const uint32_t e = static_cast<uint32_t>(index[i]);
      std::memcpy(b.data() + at + width * i, &e, width);
    }
    PutI32(b, header + 4, static_cast<int32_t>(at));
  }
  return header;
}

// Header, names, bone table, three matrices per bone (bind, inverse bind, local bind),
// animation records and their tracks. Format 1 writes the old frame-major values instead.
inline Bytes WriteSkeletonBlock(const SkeletonBlockSpec& s) {
  const size_t bones = s.bones.size();
  Bytes b(32, 0);
  PutI32(b, 0, s.format);
  PutI32(b, 4, static_cast<int32_t>(bones));
  PutI32(b, 8, static_cast<int32_t>(s.animations.size()));
  PutI32(b, 12, s.trajectoryRootBone);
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
    const Matrix44 three[3] = {s.bones[i].bind, skeleton_maths::RigidInverse(s.bones[i].bind), s.LocalBind(i)};
    for (size_t m = 0; m < 3; ++m) {
      for (size_t k = 0; k < 16; ++k) PutF32(b, at + 192 * i + 64 * m + 4 * k, three[m].m[k / 4][k % 4]);
    }
  }
  const size_t records = Grow(b, 72 * s.animations.size());
  PutI32(b, 28, static_cast<int32_t>(records));
  for (size_t a = 0; a < s.animations.size(); ++a) {
    const int frames = s.animations[a].frames;
    PutName(b, records + 72 * a, s.animations[a].name);
    PutI32(b, records + 72 * a + 64, frames);
    if (s.format == 1) {
      const size_t data = Grow(b, 40 * bones * size_t(std::max(frames, 0)));
      PutI32(b, records + 72 * a + 68, static_cast<int32_t>(data));
      for (size_t i = 0; i < bones; ++i)
        for (int k = 0; k < 10; ++k) {
          const std::vector<float> v = TrackValues(s, a, i, k);
          for (int f = 0; f < frames; ++f) PutF32(b, data + (size_t(f) * bones + i) * 40 + 4 * size_t(k), v[size_t(f)]);
        }
      continue;
    }
    const size_t tables = Grow(b, 44 * bones);
    PutI32(b, records + 72 * a + 68, static_cast<int32_t>(tables));
    for (size_t i = 0; i < bones; ++i) {
      const size_t table = tables + 44 * i;
      for (int k = 0; k < 10; ++k) {
        const std::vector<float> v = TrackValues(s, a, i, k);
        size_t track;
        if (s.animations[a].keyed) {
          track = WriteKeyedTrack(b, v);
        } else if (k < 6) {
          track = Grow(b, 4 * v.size());
          for (size_t f = 0; f < v.size(); ++f) PutF32(b, track + 4 * f, v[f]);
        } else {
          track = Grow(b, 2 * v.size());
          for (size_t f = 0; f < v.size(); ++f) {
            const int16_t q = QuantizedRotation(v[f]);
            std::memcpy(b.data() + track + 2 * f, &q, 2);
          }
        }
        PutI32(b, table + 4 + 4 * size_t(k), static_cast<int32_t>(track));
      }
      if (s.animations[a].keyed) {
        const uint16_t all = 0x3FF;
        std::memcpy(b.data() + table, &all, 2);
      }
    }
  }
  return b;
}

// The model-space matrix of every bone at frame0 .. frame1 by fraction, from the keyframes as
// the block stores them (raw rotations quantised): origins lerped, rotations slerped, then
// composed down the hierarchy.
inline std::vector<Matrix44> ReferencePose(const SkeletonBlockSpec& s, size_t animation, int frame0, int frame1,
                                           float fraction) {
  using namespace skeleton_maths;
  const bool raw = !s.animations[animation].keyed;
  const auto stored = [&](size_t bone, int frame) {
    BoneKey k = s.Key(animation, bone, frame);
    if (raw) {
      k.rotation = Quaternion(StoredRotation(k.rotation.x), StoredRotation(k.rotation.y), StoredRotation(k.rotation.z),
                              StoredRotation(k.rotation.w));
    }
    return k;
  };
  std::vector<Matrix44> model(s.bones.size());
  for (size_t i = 0; i < s.bones.size(); ++i) {
    const BoneKey a = stored(i, frame0), c = stored(i, frame1);
    const CVector o = a.origin + (c.origin - a.origin) * fraction;
    const Matrix44 local = FromRotationOrigin(Slerp(a.rotation, c.rotation, fraction), o);
    const int p = s.bones[i].parent;
    model[i] = p < 0 ? local : Multiply(local, model[size_t(p)]);
  }
  return model;
}

// The frames and fraction a looped animation shows at time t (seconds, 30 frames a second).
inline void ReferenceFrames(int frames, float t, int& frame0, int& frame1, float& fraction) {
  frame0 = frame1 = 0;
  fraction = 0.0f;
  if (frames <= 1) return;
  const float length = float(frames - 1) / 30.0f;
  t = std::fmod(t, length);
  frame0 = std::min(int(t * 30.0f), frames - 2);
  frame1 = frame0 + 1;
  fraction = t * 30.0f - float(frame0);
}

// One animation's share of a blended pose: its frames and its weight.
struct PoseShare {
  size_t animation = 0;
  int frame0 = 0, frame1 = 0;
  float fraction = 0.0f;
  float weight = 1.0f;
};

// The model-space origin of every bone for two animations blended as a pose mixes its
// contributions: per bone the local origins lerped and the model-space rotations slerped by the
// second's share of the weight, then the origins rebuilt down the hierarchy, each turned by its
// parent's blended rotation.
inline std::vector<CVector> ReferenceBlendOrigins(const SkeletonBlockSpec& s, const PoseShare& a, const PoseShare& b) {
  using namespace skeleton_maths;
  const float t = b.weight / (a.weight + b.weight);
  const auto pa = ReferencePose(s, a.animation, a.frame0, a.frame1, a.fraction);
  const auto pb = ReferencePose(s, b.animation, b.frame0, b.frame1, b.fraction);
  const auto local = [&](const PoseShare& p, size_t bone) {
    const BoneKey k0 = s.Key(p.animation, bone, p.frame0), k1 = s.Key(p.animation, bone, p.frame1);
    return k0.origin + (k1.origin - k0.origin) * p.fraction;
  };
  std::vector<Quaternion> rotations(s.bones.size());
  std::vector<CVector> origins(s.bones.size());
  for (size_t i = 0; i < s.bones.size(); ++i) {
    rotations[i] = Slerp(RotationOf(pa[i]), RotationOf(pb[i]), t);
    const CVector o = local(a, i) + (local(b, i) - local(a, i)) * t;
    const int parent = s.bones[i].parent;
    if (parent < 0) {
      origins[i] = o;
      continue;
    }
    const Matrix44 m = FromRotationOrigin(rotations[size_t(parent)], CVector());
    origins[i] = CVector(o.x * m._11 + o.y * m._21 + o.z * m._31, o.x * m._12 + o.y * m._22 + o.z * m._32,
                         o.x * m._13 + o.y * m._23 + o.z * m._33) +
                 origins[size_t(parent)];
  }
  return origins;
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
