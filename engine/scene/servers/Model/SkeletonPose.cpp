// Track sampling, the model-space cache and pose blending over a blend tree's evaluation list.
// A bone is blended as its origin relative to its parent together with its rotation in model
// space; positions are rebuilt down the hierarchy from the blended parent rotations.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/BlockFields.h"
#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/Skeleton.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {

using block::GetF32;
using block::GetI32;
using block::GetU16;

namespace {

// Process-wide, never freed: the pose and rest records, and the model-space cache with one
// row per animation index.
struct WorkBuffers {
  // Records are indexed by bone number alone, whatever the skeleton, so they hold the pose of the
  // skeleton that last ran CalculatePose.
  std::vector<BoneWorkRecord> pose;
  std::vector<BoneWorkRecord> rest;
  std::vector<BoneWorkRecord> cache;
  // Rows are animations and columns are bones: bone b of animation a lies at a * columns + b. Both
  // counts only grow, and changing columns moves the place of every record, so the cache is
  // refilled with stale records then.
  size_t rows = 0;
  size_t columns = 0;
  // The number of the current evaluation. A cache record is valid when it carries this number, so
  // raising it by one empties the whole cache without touching a record.
  uint32_t stamp = 0;
  int largestBones = 0;
  int largestAnimations = 0;
  uint64_t samples = 0;
  std::vector<int> chain;     // the cache's walk up to a valid ancestor
  // Kept apart from chain because both can be in use at once: GetBoneOSRWithTimeOffset walks this
  // list while the Cached calls beneath it clear and refill the other.
  std::vector<int> boneChain; // a queried bone up to the top bone
  std::vector<const BlendBoneRange*> ranges;
  // Frames as decoded from the tracks, kept across evaluations: a frame is read by every
  // instance that passes it, and by each instance for a few display frames. Direct-mapped
  // slots of largestBones samples, each bone decoded when first asked for.
  struct DecodedSlot {
    const cSkeleton* skeleton = nullptr;
    int32_t animation = -1;
    int32_t frame = -1;
  };
  std::vector<DecodedSlot> decodedSlots;
  std::vector<uint8_t> decodedBones;  // per slot and bone: 1 once decoded
  std::vector<DecodedSample> decoded;
  size_t decodedColumns = 0;
};

// Tied to the hash in Decoded, which takes the top 7 bits of a 64-bit key (2^7 = 128). A larger
// table would need a smaller shift there, and the mask needs a power of two.
constexpr size_t kDecodedSlots = 128;

// Made on first use; null until then.
WorkBuffers*& WorkPointer() {
  static WorkBuffers* work = nullptr;
  return work;
}

WorkBuffers& Work() {
  WorkBuffers*& work = WorkPointer();
  if (!work) work = new WorkBuffers;
  return *work;
}

const CVector kUnit(1.0f, 1.0f, 1.0f);

// The weights of the slerp, sin(t a) / sin a with cos a = c, as the series in (c - 1):
// t (1 + a1 (1 + a2 (1 + ... a9))), a_k = (c - 1) (t^2 - k^2) / (k (2k + 1)). For c >= 0.5 (arcs
// up to 60 degrees) each a_k is at most a quarter, so nine terms reach float precision without
// acos or sin. Wider arcs and t outside [0, 1] take the trigonometric form.
constexpr float kSineRatioFloor = 0.5f;

// U and V split the term a_k into (c - 1) (U t^2 - V): k^2 / (k (2k + 1)) shortens to k / (2k +
// 1). The two factors depend on k alone, so they can be worked out ahead of the call.
constexpr float SeriesU(int k) { return 1.0f / float(k * (2 * k + 1)); }
constexpr float SeriesV(int k) { return float(k) / float(2 * k + 1); }

// Summed in pairs, so that the dependent chain is four steps long rather than nine.
inline float SineRatio(float t, float cMinus1) {
  // At 60 degrees and t = 0.5, cMinus1 is -0.5: a1 = -0.5 * (0.25 / 3 - 1 / 3) = 0.125 and a2 =
  // -0.5 * (0.025 - 0.4) = 0.1875. The whole sum comes to about 0.57735, which is sin 30 / sin 60.
  const float tt = t * t;
  const auto a = [tt, cMinus1](float u, float v) { return cMinus1 * (u * tt - v); };
  const float a1 = a(SeriesU(1), SeriesV(1)), a2 = a(SeriesU(2), SeriesV(2)), a3 = a(SeriesU(3), SeriesV(3));
  const float a4 = a(SeriesU(4), SeriesV(4)), a5 = a(SeriesU(5), SeriesV(5)), a6 = a(SeriesU(6), SeriesV(6));
  const float a7 = a(SeriesU(7), SeriesV(7)), a8 = a(SeriesU(8), SeriesV(8)), a9 = a(SeriesU(9), SeriesV(9));
  // Each pair holds a_k (1 + a_k+1) in g and the product a_k a_k+1 in h. The nested series then
  // becomes g1 + h1 (g2 + h2 (...)), because all later terms carry that product as a factor.
  const float g1 = a1 * (1.0f + a2), h1 = a1 * a2;
  const float g2 = a3 * (1.0f + a4), h2 = a3 * a4;
  const float g3 = a5 * (1.0f + a6), h3 = a5 * a6;
  const float g4 = a7 * (1.0f + a8), h4 = a7 * a8;
  return t * (1.0f + g1 + h1 * (g2 + h2 * (g3 + h3 * (g4 + h4 * a9))));
}

}  // namespace

// SlerpQuaternions' arc, cheaper: single precision (the series weighs c - 1 by small factors,
// so the cosine's rounding hardly shows), with one division for the normalisation. The pose
// takes a few of these per bone.
Quaternion& PoseSlerp(Quaternion& out, const Quaternion& a, const Quaternion& b, float t) {
  // The cosine of the angle between a and b when both are of unit length. q and -q are the same
  // rotation, so a negative value is made positive here and b's weight is negated further down,
  // which keeps the blend on the shorter arc.
  float c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  float sign = 1.0f;
  if (c < 0.0f) {
    c = -c;
    sign = -1.0f;
  }
  // These linear weights stay in use only when t lies outside [0, 1] and the quaternions nearly
  // coincide. There the sine is close to zero and dividing by it would ruin the result.
  float k1 = 1.0f - t;
  float k2 = t;
  if (c >= kSineRatioFloor && t >= 0.0f && t <= 1.0f) {
    k1 = SineRatio(1.0f - t, c - 1.0f);
    k2 = SineRatio(t, c - 1.0f);
  } else if (1.0f - c > 1e-6f) {
    const float angle = std::acos(std::min(c, 1.0f));
    const float inverseSine = 1.0f / std::sin(angle);
    k1 = std::sin((1.0f - t) * angle) * inverseSine;
    k2 = std::sin(t * angle) * inverseSine;
  }
  k2 *= sign;
  // All four components are computed before out is written, so out may be the same object as a or
  // b. The normalisation also takes up the small length errors of 16-bit rotations, and a zero sum
  // skips the division.
  const float x = k1 * a.x + k2 * b.x, y = k1 * a.y + k2 * b.y, z = k1 * a.z + k2 * b.z, w = k1 * a.w + k2 * b.w;
  const float n = x * x + y * y + z * z + w * w;
  const float inverse = n > 0.0f ? 1.0f / std::sqrt(n) : 0.0f;
  out = Quaternion(x * inverse, y * inverse, z * inverse, w * inverse);
  return out;
}

namespace {

// The library call writes the whole matrix, so the origin has to be set after it. Vectors are rows
// here: the translation sits in the fourth row, and a child's matrix is multiplied on the left of
// its parent's. q is not normalised, so a rotation that is not of unit length shows up in the axis
// lengths.
void Compose(const Quaternion& q, const CVector& o, Matrix44& m) {
  D3DXMatrixRotationQuaternion(&m, &q);
  m._41 = o.x;
  m._42 = o.y;
  m._43 = o.z;
}

CVector AxisLengths(const Matrix44& m) {
  return CVector(std::sqrt(m._11 * m._11 + m._12 * m._12 + m._13 * m._13),
                 std::sqrt(m._21 * m._21 + m._22 * m._22 + m._23 * m._23),
                 std::sqrt(m._31 * m._31 + m._32 * m._32 + m._33 * m._33));
}

// The axis lengths are not kept: they come from the matrix when asked for.
void Fill(BoneWorkRecord& r, const Matrix44& m, uint32_t stamp) {
  r.stamp = stamp;
  r.matrix = m;
  r.origin = CVector(m._41, m._42, m._43);
  D3DXQuaternionRotationMatrix(&r.rotation, &m);
}

void CopyOut(const BoneWorkRecord& r, CVector* origin, CVector* axisLengths, Quaternion* rotation) {
  if (origin) *origin = r.origin;
  if (axisLengths) *axisLengths = AxisLengths(r.matrix);
  if (rotation) *rotation = r.rotation;
}

// Gives the wanted outputs their neutral values first, so that a caller can return early on a bad
// index or an empty list and still leave every non-null output set.
void Start(CVector* origin, CVector* scale, Quaternion* rotation) {
  if (origin) *origin = CVector();
  if (scale) *scale = kUnit;
  if (rotation) *rotation = Quaternion();
}

CVector Turn(const Quaternion& q, const CVector& v) {
  CVector out;
  q.RotateVector(out, v);
  return out;
}

Quaternion Inverse(const Quaternion& q) {
  Quaternion out;
  q.GetInverse(out);
  return out;
}

}  // namespace

void cSkeleton::RaiseSharedMaxima(int bones, int animations) {
  // Only notes the counts. The pose records and the cache grow at the next PrepareWorkBuffers, so
  // raising the maxima does not by itself move records that are in use.
  WorkBuffers& w = Work();
  w.largestBones = std::max(w.largestBones, bones);
  w.largestAnimations = std::max(w.largestAnimations, animations);
}

void cSkeleton::PrepareWorkBuffers() {
  WorkBuffers& w = Work();
  const size_t bones = size_t(w.largestBones), animations = size_t(w.largestAnimations);
  // rest is resized along with pose, so a bone number that fits one fits the other. Growing may
  // move the records, which ends the life of pointers taken from GetPoseRecord.
  if (w.pose.size() < bones) {
    w.pose.resize(bones);
    w.rest.resize(bones);
  }
  if (w.columns < bones || w.rows < animations) {
    // Nothing in the cache outlives this evaluation, so the rows are laid out anew.
    w.columns = std::max(w.columns, bones);
    w.rows = std::max(w.rows, animations);
    BoneWorkRecord stale;
    // The fresh records carry the number of the evaluation that is ending. The increment below
    // then makes them all invalid, the same as records that were filled earlier.
    stale.stamp = w.stamp;
    w.cache.assign(w.rows * w.columns, stale);
  }
  ++w.stamp;
}

uint64_t cSkeleton::GetSampleCount() { return Work().samples; }

const BoneWorkRecord* cSkeleton::GetPoseRecord(int bone) {
  // The limit is the shared buffer's size, not the bone count of any one skeleton, so a bone
  // beyond the skeleton last posed gives an older or empty record rather than null.
  const WorkBuffers& w = Work();
  return bone >= 0 && size_t(bone) < w.pose.size() ? &w.pose[size_t(bone)] : nullptr;
}

// Finds the slot of this skeleton, animation and frame, takes it over if another frame holds it,
// and decodes the bone if it is not there yet. The reference points into the shared table, so it
// holds its value only until a later call takes over the slot or enlarges the table.
const DecodedSample& cSkeleton::Decoded(int bone, int animation, int frame) const {
  WorkBuffers& w = Work();
  const size_t bones = size_t(std::max(w.largestBones, GetBoneCount()));
  // A wider table changes where every sample lies, so all slots are dropped and decoded again when
  // asked for. The width follows the largest skeleton, so that one slot can hold a frame of any of
  // them.
  if (w.decodedColumns < bones) {
    w.decodedColumns = bones;
    w.decodedSlots.assign(kDecodedSlots, WorkBuffers::DecodedSlot());
    w.decodedBones.assign(kDecodedSlots * bones, 0);
    w.decoded.assign(kDecodedSlots * bones, DecodedSample());
  }
  // The multipliers spread nearby inputs over the top bits. For frame numbers below 2^20,
  // consecutive frames of one animation differ by the second multiplier, whose top seven bits are
  // 97, so they fall into different slots. The hash only picks the slot; the comparison of all
  // three fields below decides whether it matches.
  const uint64_t key = (uint64_t(reinterpret_cast<uintptr_t>(this)) >> 4) * 0x9E3779B97F4A7C15ull ^
                       (uint64_t(uint32_t(animation)) << 20 | uint32_t(frame)) * 0xC2B2AE3D27D4EB4Full;
  const size_t slot = size_t(key >> 57) & (kDecodedSlots - 1);
  WorkBuffers::DecodedSlot& s = w.decodedSlots[slot];
  uint8_t* done = &w.decodedBones[slot * w.decodedColumns];
  if (s.skeleton != this || s.animation != animation || s.frame != frame) {
    s = {this, animation, frame};
    // The old samples stay in memory, but clearing the flags makes each bone be decoded again for
    // the new frame. Without this, bones of the previous owner would be returned as this frame's.
    std::fill(done, done + w.decodedColumns, uint8_t(0));
  }
  DecodedSample& out = w.decoded[slot * w.decodedColumns + size_t(bone)];
  if (!done[bone]) {
    SampleOne(bone, animation, frame, out.origin, out.rotation);
    done[bone] = 1;
  }
  return out;
}

// Releasing a skeleton makes no buffers (a release may run where nothing can be allocated).
void cSkeleton::ForgetDecodedFrames() const {
  // Slots are matched by the skeleton's address. If they stayed, a block loaded later into the
  // same object, or another skeleton placed at that address, would be given the old frames.
  if (WorkBuffers* work = WorkPointer())
    for (WorkBuffers::DecodedSlot& s : work->decodedSlots)
      if (s.skeleton == this) s = WorkBuffers::DecodedSlot();
}

float cSkeleton::ReadKeyed(const TrackRef& track, const AnimationRef& animation, int frame) const {
  if (track.segments <= 0) return 0.0f;
  uint32_t s = 0;
  // A single segment covers every frame, so it is used without an index. Otherwise the index holds
  // one entry per frame, 1, 2 or 4 bytes wide, naming the segment that frame belongs to.
  if (track.segments > 1) {
    const size_t entry = track.index + size_t(frame) * animation.indexWidth;
    s = animation.indexWidth == 1   ? m_block[entry]
        : animation.indexWidth == 2 ? GetU16(m_block, entry)
                                    : static_cast<uint32_t>(GetI32(m_block, entry));
  }
  // A segment is its first frame, the value there and the change per frame. With first 10, value
  // 2.0 and change 0.5, frame 14 reads 2.0 + 4 * 0.5 = 4.0. The difference is taken in 64 bits so
  // that it cannot overflow.
  const size_t at = track.data + kSegmentSize * s;
  const int64_t first = GetI32(m_block, at);
  return GetF32(m_block, at + 4) + static_cast<float>(int64_t(frame) - first) * GetF32(m_block, at + 8);
}

inline float cSkeleton::ReadReal(const TrackRef& track, const AnimationRef& animation, int frame) const {
  return track.keyed ? ReadKeyed(track, animation, frame) : GetF32(m_block, track.data + 4 * size_t(frame));
}

inline float cSkeleton::ReadRotation(const TrackRef& track, const AnimationRef& animation, int frame) const {
  // Over [-1, 1] the stored integer is in effect divided by 32767: 16384 gives about 0.50002. The
  // four parts are rounded separately, so a stored rotation is only roughly of unit length.
  return track.keyed ? ReadKeyed(track, animation, frame)
                     : DequantizeInt16(static_cast<int16_t>(GetU16(m_block, track.data + 2 * size_t(frame))), -1.0f, 1.0f);
}

float cSkeleton::ReadTrack(const TrackRef& track, const AnimationRef& animation, int frame, int kind) const {
  // This test must come before the clamp, whose upper limit would be -1 for an animation without
  // frames. The keyed and plain readers below do not check the frame themselves.
  if (animation.frames <= 0) return 0.0f;
  frame = std::clamp(frame, 0, animation.frames - 1);
  if (track.keyed) return ReadKeyed(track, animation, frame);
  switch (kind) {
    case 1:
      return DequantizeUInt8(m_block[track.data + size_t(frame)], -1.0f, 1.0f);
    case 2:
      return ReadRotation(track, animation, frame);
    case 4:
      return ReadReal(track, animation, frame);
    default:
      return 0.0f;
  }
}

float cSkeleton::SampleTrackValue(int animation, int bone, int k, int frame) const {
  // Tracks 1 to 3 are the origin, 4 to 6 the scale and 7 to 10 the rotation. For example k = 8
  // gives slot 4, the rotation's y, which is read as signed 16-bit, while slots 0 to 2 are read as
  // reals.
  static constexpr int kSlotOf[10] = {0, 1, 2, -1, -1, -1, 3, 4, 5, 6};
  if (!ValidAnimation(animation) || !ValidBone(bone) || k < 1 || k > 10) return 0.0f;
  const int slot = kSlotOf[k - 1];
  if (slot < 0) return 1.0f;  // scale tracks are stored, never read
  return ReadTrack(Track(animation, bone, slot), m_animations[size_t(animation)], frame, slot < 3 ? 4 : 2);
}

void cSkeleton::SampleOne(int bone, int animation, int frame, CVector& origin, Quaternion& rotation) const {
  const AnimationRef& a = m_animations[size_t(animation)];
  if (a.frames <= 0) {
    origin = CVector();
    // The zero quaternion marks an animation without frames. PlaceSample recognises it and treats
    // it as no turn.
    rotation = Quaternion(0, 0, 0, 0);
    return;
  }
  frame = std::clamp(frame, 0, a.frames - 1);
  // The seven slots of one bone lie next to each other in m_tracks, so the pointer to slot 0 also
  // reaches the rotation in slots 3 to 6.
  const TrackRef* t = &Track(animation, bone, 0);
  origin = CVector(ReadReal(t[0], a, frame), ReadReal(t[1], a, frame), ReadReal(t[2], a, frame));
  rotation = Quaternion(ReadRotation(t[3], a, frame), ReadRotation(t[4], a, frame), ReadRotation(t[5], a, frame),
                        ReadRotation(t[6], a, frame));
}

// Reads the three origin tracks directly. BlendRange uses it when the cache was filled at other
// frames than the node's, so neither the rotation nor the decoded frames are needed, and the
// sample count stays as it is.
CVector cSkeleton::SampleOrigin(int bone, int animation, int frame0, int frame1, float fraction) const {
  const AnimationRef& a = m_animations[size_t(animation)];
  if (a.frames <= 0) return CVector();
  const TrackRef* t = &Track(animation, bone, 0);
  const auto at = [&](int frame) {
    frame = std::clamp(frame, 0, a.frames - 1);
    return CVector(ReadReal(t[0], a, frame), ReadReal(t[1], a, frame), ReadReal(t[2], a, frame));
  };
  return LerpVectors(at(frame0), at(frame1), fraction);
}

void cSkeleton::SampleInterpolated(int bone, int animation, int frame0, int frame1, float fraction, bool interpolate,
                                   CVector& origin, Quaternion& rotation) const {
  ++Work().samples;
  const int frames = m_animations[size_t(animation)].frames;
  // Decoded needs a frame inside the animation, and a clamp between 0 and -1 has no defined
  // result, so an animation without frames goes straight to SampleOne.
  if (frames <= 0) {
    SampleOne(bone, animation, frame0, origin, rotation);
    return;
  }
  const DecodedSample& s0 = Decoded(bone, animation, std::clamp(frame0, 0, frames - 1));
  if (!interpolate) {
    origin = s0.origin;
    rotation = s0.rotation;
    return;
  }
  const DecodedSample& s1 = Decoded(bone, animation, std::clamp(frame1, 0, frames - 1));
  origin = LerpVectors(s0.origin, s1.origin, fraction);
  PoseSlerp(rotation, s0.rotation, s1.rotation, fraction);
}

void cSkeleton::SampleBoneFrame(int bone, int animation, int frame, CVector* origin, CVector* scale,
                                Quaternion* rotation) const {
  // Without interpolation the rotation comes back as stored and is not normalised, unlike a sample
  // interpolated at fraction 0, which goes through PoseSlerp.
  SampleBoneLocal(bone, animation, frame, frame, 0.0f, false, origin, scale, rotation);
}

void cSkeleton::SampleBoneLocal(int bone, int animation, int frame0, int frame1, float fraction, bool interpolate,
                                CVector* origin, CVector* scale, Quaternion* rotation) const {
  Start(origin, scale, rotation);
  if (!ValidBone(bone) || !ValidAnimation(animation)) return;
  CVector o;
  Quaternion q;
  SampleInterpolated(bone, animation, frame0, frame1, fraction, interpolate, o, q);
  if (origin) *origin = o;
  if (rotation) *rotation = q;
}

void cSkeleton::GetFramesAtTime(int animation, float t, bool clamp, int& frame0, int& frame1, float& fraction) const {
  frame0 = frame1 = 0;
  fraction = 0.0f;
  if (!ValidAnimation(animation)) return;
  const int frames = m_animations[size_t(animation)].frames;
  const int last = std::max(frames - 1, 0);
  // Written as a negated comparison so that a time that is not a number lands here too, along with
  // negative times, and never reaches the conversion to int below.
  if (!(t >= 0.0f)) {
    frame0 = frame1 = last;
    return;
  }
  if (frames <= 1) return;
  const float length = GetAnimationLength(animation), d = kFrameDuration;
  // At or past the end, clamping holds the last frame. Otherwise the time is set one frame
  // duration before the end, so sampling stays around the last pair of frames.
  if (t >= length) {
    if (clamp) {
      frame0 = frame1 = last;
      fraction = 1.0f;
      return;
    }
    t = length - d;
  }
  // With 31 frames (length 1 second), t = 0.05 gives t / d = 1.5: frames 1 and 2 with fraction
  // 0.5. The limits keep both frames inside the animation if rounding carries the division too
  // far.
  frame0 = std::min(static_cast<int>(t / d), last);
  frame1 = std::min(frame0 + 1, last);
  fraction = (t - static_cast<float>(frame0) * d) / d;
}

Matrix44 cSkeleton::LocalMatrix(int bone, int animation, int frame0, int frame1, float fraction, bool interpolate,
                                CVector& origin) const {
  Quaternion q;
  SampleInterpolated(bone, animation, frame0, frame1, fraction, interpolate, origin, q);
  Matrix44 local;
  Compose(q, origin, local);
  return local;
}

void cSkeleton::GetBoneModelTransform(int bone, int animation, int frame0, int frame1, float fraction, bool interpolate,
                                      CVector* origin, CVector* axisLengths, Quaternion* rotation) const {
  Start(origin, axisLengths, rotation);
  if (!ValidBone(bone) || !ValidAnimation(animation)) return;
  Matrix44 accumulated;
  // Walks from the bone up to the top bone, multiplying each ancestor's local matrix on the right.
  // It samples the whole chain on every call and neither reads nor fills the model-space cache.
  for (int b = bone; b != -1; b = m_parents[size_t(b)]) {
    CVector o;
    const Matrix44 local = LocalMatrix(b, animation, frame0, frame1, fraction, interpolate, o);
    Matrix44 product;
    D3DXMatrixMultiply(&product, &accumulated, &local);
    accumulated = product;
  }
  BoneWorkRecord r;
  Fill(r, accumulated, 0);
  CopyOut(r, origin, axisLengths, rotation);
}

namespace {

// A sampled local transform placed under its parent's model-space record (null for the top
// bone). An interpolated sample is a unit rotation: its model rotation is the quaternion product,
// the same rotation as the matrix product's without the round trip through a matrix, signed as
// the matrix conversion signs it. A sample taken as stored (not of unit length) goes through the
// matrices, which is what its rotation means.
void PlaceSample(BoneWorkRecord& r, const BoneWorkRecord* parent, const CVector& o, const Quaternion& q, bool unit,
                 uint32_t stamp) {
  if (!unit) {
    Matrix44 model;
    Compose(q, o, model);
    if (parent) {
      const Matrix44 local = model;
      D3DXMatrixMultiply(&model, &local, &parent->matrix);
    }
    Fill(r, model, stamp);
    return;
  }
  // A zero sample (an animation without frames) composes as no turn.
  Quaternion turn = q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 0.0f ? Quaternion() : q;
  if (parent) {
    // The bone's own turn comes first and the parent's model rotation second, the same order as
    // local times parent in the matrix branch. The parent's record must therefore be complete
    // before this runs.
    turn = QuaternionProduct(turn, parent->rotation);
    r.origin = Turn(parent->rotation, o) + parent->origin;
  } else {
    r.origin = o;
  }
  // The matrix conversion's sign: w positive when it is the largest part (w^2 > 1/4), else the
  // largest of x, y, z in the order x, y, z.
  const float xx = turn.x * turn.x, yy = turn.y * turn.y, zz = turn.z * turn.z, ww = turn.w * turn.w;
  const float lead = ww > 0.25f * (xx + yy + zz + ww) ? turn.w
                     : xx > yy && xx > zz           ? turn.x
                     : yy > zz                      ? turn.y
                                                    : turn.z;
  // For (0.8, 0, 0, -0.6), w squared is 0.36, above a quarter, so w leads; it is negative, and the
  // result is (-0.8, 0, 0, 0.6), the same rotation with the other sign.
  if (lead < 0.0f) turn = Quaternion(-turn.x, -turn.y, -turn.z, -turn.w);
  r.stamp = stamp;
  r.rotation = turn;
  Compose(turn, r.origin, r.matrix);
}

}  // namespace

const BoneWorkRecord* cSkeleton::Cached(int bone, int animation, int frame0, int frame1, float fraction,
                                        bool interpolate) const {
  if (!ValidBone(bone) || !ValidAnimation(animation)) return nullptr;
  WorkBuffers& w = Work();
  // Covers a call made before the buffers were sized for this skeleton. Preparing them also starts
  // a new evaluation, so records cached until then are no longer valid.
  if (w.columns < size_t(GetBoneCount()) || w.rows < size_t(GetAnimationCount())) PrepareWorkBuffers();
  BoneWorkRecord* row = &w.cache[size_t(animation) * w.columns];
  BoneWorkRecord& own = row[bone];
  if (own.stamp == w.stamp) return &own;
  // The ancestors not yet valid in this evaluation, placed from the top down before the bone.
  std::vector<int>& chain = w.chain;
  chain.clear();
  chain.push_back(bone);
  // Stops at the first ancestor that is already valid: a record is only stamped after its own
  // parent, so everything above it is valid too. Bones that share ancestors sample them once per
  // animation and evaluation.
  for (int b = m_parents[size_t(bone)]; b != -1 && row[b].stamp != w.stamp; b = m_parents[size_t(b)]) chain.push_back(b);
  for (size_t i = chain.size(); i-- > 0;) {
    const int a = chain[i];
    const int parent = m_parents[size_t(a)];
    CVector o;
    Quaternion q;
    SampleInterpolated(a, animation, frame0, frame1, fraction, interpolate, o, q);
    BoneWorkRecord& r = row[a];
    PlaceSample(r, parent == -1 ? nullptr : &row[parent], o, q, interpolate, w.stamp);
    r.local = o;
    r.frame0 = frame0;
    r.frame1 = frame1;
    // -1 marks a sample taken without interpolation, so its local origin is not mistaken in
    // BlendRange for an interpolated one at a fraction of 0 or more.
    r.fraction = interpolate ? fraction : -1.0f;
  }
  return &own;
}

void cSkeleton::GetBoneModelRotationCached(int bone, int animation, int frame0, int frame1, float fraction,
                                           bool interpolate, CVector* origin, CVector* axisLengths,
                                           Quaternion* rotation) const {
  Start(origin, axisLengths, rotation);
  if (const BoneWorkRecord* r = Cached(bone, animation, frame0, frame1, fraction, interpolate))
    CopyOut(*r, origin, axisLengths, rotation);
}

void cSkeleton::GetCachedBoneTransform(int bone, int animation, CVector* origin, CVector* axisLengths,
                                       Quaternion* rotation) const {
  // Returns whatever the record holds without checking its stamp. The bone must have been placed
  // in this evaluation by an earlier cached query; otherwise the values are those of an older one.
  const WorkBuffers& w = Work();
  if (bone < 0 || animation < 0 || size_t(bone) >= w.columns || size_t(animation) >= w.rows) {
    Start(origin, axisLengths, rotation);
    return;
  }
  CopyOut(w.cache[size_t(animation) * w.columns + size_t(bone)], origin, axisLengths, rotation);
}

void cSkeleton::cCalculateFunc::Calculate(const cAnimationBlendNode*, CVector* origin, CVector* scale,
                                          Quaternion* rotation) const {
  if (origin) *origin = CVector();
  if (scale) *scale = CVector();
  if (rotation) *rotation = Quaternion();
}

void cSkeleton::cGetTrajectoryLinear::Calculate(const cAnimationBlendNode* node, CVector* origin, CVector*,
                                                Quaternion* rotation) const {
  // The scale is left unwritten on purpose: BlendRange passes in a unit scale, which then stays as
  // the node's contribution.
  if (origin) *origin = node->GetLinearMove();
  if (rotation) *rotation = Quaternion();
}

void cSkeleton::cGetTrajectory::Calculate(const cAnimationBlendNode* node, CVector* origin, CVector*,
                                          Quaternion* rotation) const {
  if (origin) *origin = node->GetMove();
  if (rotation) *rotation = node->GetTurn();
}

void cSkeleton::cGetRootBone::Calculate(const cAnimationBlendNode* node, CVector* origin, CVector* scale,
                                        Quaternion* rotation) const {
  m_skeleton->SampleBoneLocal(m_skeleton->GetTrajectoryRootBone(), node->GetAnimationIndex(), node->GetCurrentFrame(),
                              node->GetNextFrame(), node->GetFrameFraction(), true, origin, scale, rotation);
}

void cSkeleton::cGetBoneOSRWithTimeOffset::Calculate(const cAnimationBlendNode* node, CVector* origin, CVector* scale,
                                                     Quaternion* rotation) const {
  m_skeleton->GetBoneOSRAtTimeOffset(node, m_bone, origin, scale, rotation, m_offset);
}

void cSkeleton::BlendBoneOSR(const BlendBoneRange* range, const cCalculateFunc* functor, int bone, CVector* origin,
                             CVector* scale, Quaternion* rotation, bool relativeToRoot, bool fadeToRest) const {
  BlendRange(range, functor, bone, origin, scale, rotation, relativeToRoot, fadeToRest);
}

void cSkeleton::BlendRange(const BlendBoneRange* range, const cCalculateFunc* functor, int bone, CVector* origin,
                           CVector* scale, Quaternion* rotation, bool relativeToRoot, bool fadeToRest) const {
  Start(origin, scale, rotation);
  if (!range) return;
  // A negative total means that no node has contributed yet. Nodes without an animation are
  // skipped and add no weight, which also counts when fading to the rest pose.
  float total = -1.0f;
  CVector o, s = kUnit;
  Quaternion r;
  const bool trajectoryRoot = bone == m_trajectoryRootBone;
  for (const BlendContribution& c : range->contributions) {
    const cAnimationBlendNode* node = c.node;
    const int animation = node->GetAnimationIndex();
    if (animation == -1) continue;
    CVector so, ss = kUnit;
    Quaternion sr;
    if (functor) {
      functor->Calculate(node, &so, &ss, &sr);
    } else if (const BoneWorkRecord* cached = Cached(bone, animation, node->GetCurrentFrame(), node->GetNextFrame(),
                                                     node->GetFrameFraction(), true)) {
      // The rotation is the cache's, whichever node's frames filled it; the local origin is the
      // node's own, taken from the cache when it sampled these very frames.
      const int f0 = node->GetCurrentFrame(), f1 = node->GetNextFrame();
      const float fraction = node->GetFrameFraction();
      so = cached->frame0 == f0 && cached->frame1 == f1 && cached->fraction == fraction
               ? cached->local
               : SampleOrigin(bone, animation, f0, f1, fraction);
      sr = cached->rotation;
    }
    // The rotation is in model space, so taking out the root's turn applies to every bone. The
    // origin is relative to the parent and follows the parent's rotation, so only the trajectory
    // root's own origin has to be moved and turned. The combined turn below follows the same rule.
    if (relativeToRoot) {
      const Quaternion inverse = Inverse(node->GetRootRotation());
      sr = QuaternionProduct(sr, inverse);
      if (trajectoryRoot) so = Turn(inverse, so - node->GetRootPosition());
    }
    // Most nodes carry no combined turn; a product by the identity would change nothing.
    const Quaternion& combined = node->GetCombinedRotation();
    if (combined.x != 0.0f || combined.y != 0.0f || combined.z != 0.0f || combined.w != 1.0f) {
      if (trajectoryRoot) so = Turn(combined, so);
      sr = QuaternionProduct(sr, combined);
    }
    if (total < 0.0f) {
      total = c.weight;
      o = so;
      s = ss;
      r = sr;
    } else {
      // A running average: each node is mixed in by its share of the weight so far. Weights 0.5,
      // 0.25, 0.25 give t = 1/3 and then 1/4, which leaves shares of 0.5, 0.25 and 0.25. Rotations
      // go through PoseSlerp one after another, so with three or more nodes their order can affect
      // the result slightly.
      total += c.weight;
      const float t = c.weight / total;
      o += (so - o) * t;
      s += (ss - s) * t;
      const Quaternion from = r;
      PoseSlerp(r, from, sr, t);
    }
  }
  // The total weight decides how far the bone leaves its rest pose: 0.25 goes a quarter of the
  // way, and no contribution at all gives the rest pose itself. The rest records are written only
  // by CalculatePose when it fades, so they must already hold this skeleton's bones.
  if (fadeToRest && ValidBone(bone) && size_t(bone) < Work().rest.size()) {
    const float t = std::max(total, 0.0f);
    const BoneWorkRecord& rest = Work().rest[size_t(bone)];
    o = rest.origin + (o - rest.origin) * t;
    s = rest.scale + (s - rest.scale) * t;
    const Quaternion to = r;
    PoseSlerp(r, rest.rotation, to, t);
  }
  if (origin) *origin = o;
  if (scale) *scale = s;
  if (rotation) *rotation = r;
}

void cSkeleton::CalculatePose(Matrix44* skinning, const BlendEvalList* list, bool relativeToRoot, bool fadeToRest) const {
  // Comes before the null test, so even a call without an output starts a new evaluation and
  // invalidates the cache.
  PrepareWorkBuffers();
  if (!skinning) return;
  WorkBuffers& w = Work();
  const int bones = GetBoneCount();
  // A skeleton of bind matrices alone (no block) has no pose to give.
  if (w.pose.size() < size_t(bones) || m_inverseBind.size() < size_t(bones)) return;
  std::vector<const BlendBoneRange*>& stack = w.ranges;
  stack.clear();
  int next = 0;
  const int ranges = list ? list->GetRangeCount() : 0;
  // The first range goes on the stack before the loop and is dropped at bone 0 if it does not
  // cover it, so it has to start there. The others must follow in rising order of their first
  // bone, since only the next one is looked at.
  if (ranges > 0) stack.push_back(list->GetRange(next++));
  for (int i = 0; i < bones; ++i) {
    if (fadeToRest) {
      BoneWorkRecord& rest = w.rest[size_t(i)];
      const Matrix44& local = m_localBind[size_t(i)];
      rest.origin = CVector(local._41, local._42, local._43);
      rest.scale = kUnit;
      // The rest rotation comes from the model-space bind matrix but the rest origin from the
      // local one, because that is the mixed form in which BlendRange blends a bone.
      D3DXQuaternionRotationMatrix(&rest.rotation, &m_bindMatrices[size_t(i)]);
    }
    // The top of the stack is the innermost range that holds the bone; both ends count. With
    // ranges 0 + 50 and 10 + 5, bones 10 to 15 use the second, and at bone 16 it is popped and the
    // first applies again.
    if (next < ranges && list->GetRange(next)->first == i) stack.push_back(list->GetRange(next++));
    while (!stack.empty() && !(stack.back()->first <= i && i <= stack.back()->first + stack.back()->count)) stack.pop_back();
    CVector o, s;
    Quaternion r;
    BlendRange(stack.empty() ? nullptr : stack.back(), nullptr, i, &o, &s, &r, relativeToRoot, fadeToRest);
    const int parent = m_parents[size_t(i)];
    if (parent != -1) {
      // The parent's record must already belong to this pose, so the bone table has to list
      // parents before their children. The scale stretches the bone's offset from its parent and
      // does not enter the matrix.
      const BoneWorkRecord& p = w.pose[size_t(parent)];
      o = Turn(p.rotation, CVector(o.x * s.x, o.y * s.y, o.z * s.z)) + p.origin;
    }
    BoneWorkRecord& record = w.pose[size_t(i)];
    record.origin = o;
    record.scale = s;
    record.rotation = r;
    Compose(r, o, record.matrix);
    // The inverse bind matrix comes first: it takes a vertex from the bind pose into the bone's
    // space, and the pose matrix then carries it to the bone's current place.
    D3DXMatrixMultiply(&skinning[i], &m_inverseBind[size_t(i)], &record.matrix);
  }
}

void cSkeleton::GetBoneOSRAtTimeOffset(const cAnimationBlendNode* node, int bone, CVector* origin, CVector* scale,
                                       Quaternion* rotation, float offset) const {
  int frame0 = node->GetCurrentFrame(), frame1 = node->GetNextFrame();
  float fraction = node->GetFrameFraction();
  const int animation = node->GetAnimationIndex();
  const float t0 = node->GetAnimationRunningTime();
  // A negative running time leaves the node's own frames in use and the offset has no effect.
  // Otherwise the offset is scaled by the playing speed: 0.1 seconds at speed 2 looks 0.2 seconds
  // ahead in the animation.
  if (t0 >= 0.0f) {
    float t = t0 + node->GetAnimationSpeed() * offset;
    if (t < 0.0f) {
      const float length = GetAnimationLength(animation);
      // A still pose (length 0) has no earlier pass to wrap into.
      t = node->IsLooped() && length > 0.0f ? t + length * (std::trunc(-t / length) + 1.0f) : 0.0f;
    }
    GetFramesAtTime(animation, t, !node->IsLooped(), frame0, frame1, fraction);
  }
  // Two calls because BlendRange wants the origin relative to the parent but the rotation in model
  // space.
  SampleBoneLocal(bone, animation, frame0, frame1, fraction, true, origin, scale, nullptr);
  GetBoneModelRotationCached(bone, animation, frame0, frame1, fraction, true, nullptr, nullptr, rotation);
}

void cSkeleton::GetBoneOSRWithTimeOffset(int bone, bool relativeToRoot, bool fadeToRest, CVector* origin,
                                         CVector* scale, Quaternion* rotation, const BlendEvalList* list,
                                         float offset) const {
  // Starts a new evaluation so that the rotations cached for the current time are not mixed with
  // those at the offset time.
  PrepareWorkBuffers();
  Start(origin, scale, rotation);
  if (!list || list->IsEmpty() || !ValidBone(bone)) return;
  std::vector<int>& chain = Work().boneChain;
  chain.clear();
  for (int b = bone; b != -1; b = m_parents[size_t(b)]) chain.push_back(b);
  CVector O, S = kUnit;
  Quaternion R;
  for (size_t k = chain.size(); k-- > 0;) {
    const int b = chain[k];
    const BlendBoneRange* range = list->GetRange(0);
    for (int i = 1; i < list->GetRangeCount(); ++i) {
      const BlendBoneRange* candidate = list->GetRange(i);
      // Among the ranges that hold the bone, the one starting latest is the innermost, so this
      // picks the range that CalculatePose would have on top of its stack.
      if (candidate->first <= b && b <= candidate->first + candidate->count && candidate->first > range->first)
        range = candidate;
    }
    const cGetBoneOSRWithTimeOffset functor(this, b, offset);
    CVector o, s;
    Quaternion r;
    BlendRange(range, &functor, b, &o, &s, &r, relativeToRoot, fadeToRest);
    // R and O still belong to the parent at this point, so they may only be replaced after the
    // offset has been turned and added. The top bone has no parent and its origin is taken as it
    // is, as in CalculatePose.
    O = k + 1 == chain.size() ? o : O + Turn(R, CVector(o.x * s.x, o.y * s.y, o.z * s.z));
    S = s;
    R = r;
  }
  if (origin) *origin = O;
  if (scale) *scale = S;
  if (rotation) *rotation = R;
}

void cSkeleton::RootBlend(const cCalculateFunc& functor, const BlendEvalList* list, CVector* origin, CVector* scale,
                          Quaternion* rotation) const {
  PrepareWorkBuffers();
  Start(origin, scale, rotation);
  if (!list || list->IsEmpty()) return;
  // The functor supplies the transform, so bone 0 is not sampled; its number only decides whether
  // a node's combined turn also applies to the origin. Without the fade the result is a plain
  // weighted average: a single node of weight 0.5 gives its full move, not half.
  BlendRange(list->GetRange(0), &functor, 0, origin, scale, rotation, false, false);
}

void cSkeleton::CalculateRootLinearMove(CVector* origin, const BlendEvalList* list) const {
  RootBlend(cGetTrajectoryLinear(this), list, origin, nullptr, nullptr);
}

void cSkeleton::CalculateRootMove(CVector* origin, const BlendEvalList* list) const {
  RootBlend(cGetTrajectory(this), list, origin, nullptr, nullptr);
}

void cSkeleton::CalculateRootTurning(Quaternion* rotation, const BlendEvalList* list) const {
  RootBlend(cGetTrajectory(this), list, nullptr, nullptr, rotation);
}

void cSkeleton::CalculateRootOrigin(CVector* origin, CVector* scale, Quaternion* rotation,
                                    const BlendEvalList* list) const {
  RootBlend(cGetRootBone(this), list, origin, scale, rotation);
}

void cSkeleton::CalculateRootBaseMove(CVector* origin) const {
  if (origin) *origin = CVector();
}

void cSkeleton::CalculateRootBaseTurning(Quaternion* rotation) const {
  if (rotation) *rotation = Quaternion();
}

}  // namespace tln
