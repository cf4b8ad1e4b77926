/*
 * Works out how far an animation moves and turns its model in one update, and where its trajectory
 * stands. The source is either a bone sampled from the skeleton or a list of knots keyed from 0 to
 * 1 over the animation's length. Move and turn calculators share the handling of time and looping
 * in their base classes, and the derived ones supply the values. UpdateTrajectory builds them for
 * a blend node, picks one of each, and stores the step's move and turn with the current root
 * position and rotation. Bone samples go through a small shared memo that it empties first.
 */
#include "engine/scene/servers/Model/AnimationTrajectory.h"

#include <algorithm>
#include <cmath>

#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/Skeleton.h"

namespace tln {

namespace {

// Pushes a time just outside the animation, so that the knot calculators' GetAt takes the end or
// start knot. It matters for a length of 0, where KeyAt gives 0 and the end would otherwise read
// the first knot.
constexpr float kEpsilon = 1.1920929e-7f;

Quaternion Inverse(const Quaternion& q) {
  Quaternion out;
  q.GetInverse(out);
  return out;
}

// A knot list's value at key: clamped to the ends, else between its two knots.
template <class Knot, class Between>
auto KnotValue(const std::vector<Knot>& knots, float key, Between between) {
  // The list must be non-empty and sorted by key. These two tests leave a key strictly inside the
  // range, so the search below stops at a valid knot.
  if (key <= knots.front().key) return knots.front().value;
  if (key >= knots.back().key) return knots.back().value;
  size_t i = 1;
  while (i < knots.size() && !(knots[i].key > key)) ++i;
  // Here a.key <= key < b.key, so the divisor is above zero even when knots share a key. With
  // knots at 0, 0.5 and 1, key 0.75 lies between the last two at fraction 0.5.
  const Knot& a = knots[i - 1];
  const Knot& b = knots[i];
  return between(a.value, b.value, (key - a.key) / (b.key - a.key));
}

// A still pose (length 0) reads its first knot.
float KeyAt(float t, float length) { return length > 0.0f ? t / length : 0.0f; }

}  // namespace

CVector TranslationAt(const std::vector<TranslationKnot>& knots, float t, float length) {
  if (knots.empty()) return CVector();
  return KnotValue(knots, KeyAt(t, length),
                   [](const CVector& a, const CVector& b, float f) { return a + (b - a) * f; });
}

Quaternion RotationAt(const std::vector<RotationKnot>& knots, float t, float length) {
  if (knots.empty()) return Quaternion();
  return KnotValue(knots, KeyAt(t, length), [](const Quaternion& a, const Quaternion& b, float f) {
    Quaternion q;
    SlerpQuaternions(q, a, b, f);
    q.Normalize();
    return q;
  });
}

// Gives the turn about axis by the angle between the two vectors, using half-angle formulas on its
// cosine. It carries first exactly onto second only when both are perpendicular to axis.
Quaternion RotationFromVectors(const CVector& first, const CVector& second, const CVector& axis) {
  CVector n, a, b;
  axis.GetNormalized(n);
  first.GetNormalized(a);
  second.GetNormalized(b);
  // Rounding may carry the cosine of unit vectors past 1.
  const float h = std::clamp(DotProduct(a, b), -1.0f, 1.0f);
  const float s = std::sqrt((1.0f - h) * 0.5f);
  const float c = std::sqrt((h + 1.0f) * 0.5f);
  // The sign of w gives the direction, as the vector part keeps its sign. With axis z and first x,
  // second y gives w = 0.707, a quarter turn forward; second -y gives w = -0.707, the same
  // rotation as a quarter turn back. Parallel vectors give w = -1, which is still no rotation.
  const float w = DotProduct(b, CrossProduct(n, a)) > 0.0f ? c : -c;
  return Quaternion(s * n.x, s * n.y, s * n.z, w);
}

float cAnimationTrajectoryMoveCalculator::Length() const {
  return m_skeleton ? m_skeleton->GetAnimationLength(m_animation) : 0.0f;
}

float cAnimationTrajectoryTurningCalculator::Length() const {
  return m_skeleton ? m_skeleton->GetAnimationLength(m_animation) : 0.0f;
}

void cAnimationTrajectoryMoveCalculator::GetDelta(float dt, bool paused, CVector& first, CVector& second,
                                                  CVector& linear) const {
  // Cleared before any return, because CalculateDelta leaves the outputs untouched when it has no
  // bone or no knots.
  first = second = linear = CVector();
  if (!m_skeleton || m_animation == -1 || m_runningTime < 0.0f || paused) return;
  const float length = Length();
  float previous = m_runningTime - dt;
  const bool wrapped = previous < 0.0f;
  // With length 2, running time 0.3 and dt 0.5, previous is -0.2 and becomes 1.8. Only one length
  // is added, so a step may cross the loop point just once.
  if (wrapped) previous += length;
  CalculateDelta(length, dt, previous, m_runningTime, wrapped, first, second, linear);
}

void cAnimationTrajectoryMoveCalculator::GetAtTime(CVector& out, float t) const {
  out = CVector();
  if (!m_skeleton || m_animation == -1) return;
  int f0 = 0, f1 = 0;
  float fraction = 0.0f;
  m_skeleton->GetFramesAtTime(m_animation, t, true, f0, f1, fraction);
  GetAt(t, Length(), f0, f1, fraction, true, out);
}

void cAnimationTrajectoryMoveCalculator::GetAtEnd(CVector& out) const {
  out = CVector();
  if (!m_skeleton || m_animation == -1) return;
  // An animation without frames gives frame 0 instead of -1.
  const int last = std::max(m_skeleton->GetAnimationFrameCount(m_animation) - 1, 0);
  // Time and frames both name the end, since the bone calculator reads only the frames and the
  // knot calculator only the time.
  GetAt(Length() + kEpsilon, Length(), last, last, 0.0f, false, out);
}

void cAnimationTrajectoryTurningCalculator::GetDelta(float dt, bool paused, Quaternion& first,
                                                     Quaternion& second) const {
  // No rotation is the answer for a missing animation, a negative running time or a pause, and
  // also when the derived class has no source.
  first = second = Quaternion();
  if (!m_skeleton || m_animation == -1 || m_runningTime < 0.0f || paused) return;
  const float length = Length();
  float previous = m_runningTime - dt;
  const bool wrapped = previous < 0.0f;
  // The same wrap as in the move calculator, so both split a step at the same point.
  if (wrapped) previous += length;
  CalculateDelta(length, dt, previous, m_runningTime, wrapped, first, second);
}

void cAnimationTrajectoryTurningCalculator::GetAtTime(Quaternion& out, float t) const {
  out = Quaternion();
  if (!m_skeleton || m_animation == -1) return;
  int f0 = 0, f1 = 0;
  float fraction = 0.0f;
  m_skeleton->GetFramesAtTime(m_animation, t, true, f0, f1, fraction);
  GetAt(t, Length(), f0, f1, fraction, true, out);
}

void cAnimationTrajectoryTurningCalculator::GetAtEnd(Quaternion& out) const {
  out = Quaternion();
  if (!m_skeleton || m_animation == -1) return;
  const int last = std::max(m_skeleton->GetAnimationFrameCount(m_animation) - 1, 0);
  GetAt(Length() + kEpsilon, Length(), last, last, 0.0f, false, out);
}

// Needed after a loop, when the second part of a step begins from the animation's first rotation.
void cAnimationTrajectoryTurningCalculator::GetAtStart(Quaternion& out) const {
  out = Quaternion();
  if (!m_skeleton || m_animation == -1) return;
  GetAt(-kEpsilon, Length(), 0, 0, 0.0f, false, out);
}

namespace {

// The bone samples of one node's update: its move and turn ask for the same few frames of one
// bone, so each is sampled once. Emptied at the start of every update (main thread only).
struct SampleMemo {
  struct Entry {
    const cSkeleton* skeleton;
    int bone, animation, frame0, frame1;
    float fraction;
    bool interpolate;
    CVector origin;
    Quaternion rotation;
  };
  // One update asks for at most four different samples: the previous and current times and the
  // first and last frames.
  Entry entries[8];
  int used = 0;
};

SampleMemo& Memo() {
  static SampleMemo memo;
  return memo;
}

void ModelTransform(const cSkeleton* skeleton, int bone, int animation, int frame0, int frame1, float fraction,
                    bool interpolate, CVector* origin, Quaternion* rotation) {
  SampleMemo& memo = Memo();
  for (int i = 0; i < memo.used; ++i) {
    const SampleMemo::Entry& e = memo.entries[i];
    // Fractions are compared exactly. That works because repeated requests derive their times by
    // the same arithmetic.
    if (e.skeleton == skeleton && e.bone == bone && e.animation == animation && e.frame0 == frame0 &&
        e.frame1 == frame1 && e.fraction == fraction && e.interpolate == interpolate) {
      if (origin) *origin = e.origin;
      if (rotation) *rotation = e.rotation;
      return;
    }
  }
  SampleMemo::Entry e{skeleton, bone, animation, frame0, frame1, fraction, interpolate, CVector(), Quaternion()};
  // Origin and rotation are both fetched whatever the caller asked for, so a sample taken for the
  // move also serves the turn.
  skeleton->GetBoneModelTransform(bone, animation, frame0, frame1, fraction, interpolate, &e.origin, nullptr,
                                  &e.rotation);
  // A full memo only stops storing; the sample is still returned.
  if (memo.used < 8) memo.entries[memo.used++] = e;
  if (origin) *origin = e.origin;
  if (rotation) *rotation = e.rotation;
}

// Positions and rotations at the previous time, the current time, the start and the end, in that
// order.
struct BoneSamples {
  CVector p, c, s, e;
  Quaternion rp, rc, rs, re;
};

BoneSamples SampleAround(const cSkeleton* skeleton, int animation, int bone, float previous, float current) {
  BoneSamples out;
  int f0 = 0, f1 = 0;
  float fraction = 0.0f;
  skeleton->GetFramesAtTime(animation, previous, true, f0, f1, fraction);
  ModelTransform(skeleton, bone, animation, f0, f1, fraction, true, &out.p, &out.rp);
  skeleton->GetFramesAtTime(animation, current, true, f0, f1, fraction);
  ModelTransform(skeleton, bone, animation, f0, f1, fraction, true, &out.c, &out.rc);
  // Start and end are read as whole frames without interpolation, while the two times above fall
  // between frames.
  ModelTransform(skeleton, bone, animation, 0, 0, 0.0f, false, &out.s, &out.rs);
  const int last = std::max(skeleton->GetAnimationFrameCount(animation) - 1, 0);
  ModelTransform(skeleton, bone, animation, last, last, 0.0f, false, &out.e, &out.re);
  return out;
}

// Splits a step that crosses the loop point into the part up to the end and the part from the
// start. For a steady move from 0 to 4 over length 2, a step from 1.8 to 0.3 gives 0.4 and 0.6.
// Plain c - p would give -3.0, a jump backwards.
void MoveDelta(const CVector& p, const CVector& c, const CVector& s, const CVector& e, float length, float dt,
               bool wrapped, CVector& first, CVector& second, CVector& linear) {
  if (wrapped) {
    first = e - p;
    second = c - s;
  } else {
    first = c - p;
    second = CVector();
  }
  // The step's share of the whole animation's displacement at even speed: 4 units over length 2
  // with dt 0.5 gives 1. A still pose of length 0 gives none, which avoids the division.
  linear = length > 0.0f ? (e - s) * (dt / length) : CVector();
}

}  // namespace

void cAnimationTrajectoryMoveViaBone::CalculateDelta(float length, float dt, float previous, float current,
                                                     bool wrapped, CVector& first, CVector& second,
                                                     CVector& linear) const {
  if (m_bone == -1) return;
  const BoneSamples b = SampleAround(m_skeleton, m_animation, m_bone, previous, current);
  MoveDelta(b.p, b.c, b.s, b.e, length, dt, wrapped, first, second, linear);
}

// The times are ignored: the frames already say where to sample.
void cAnimationTrajectoryMoveViaBone::GetAt(float, float, int frame0, int frame1, float fraction, bool interpolate,
                                            CVector& out) const {
  if (m_bone == -1) return;
  ModelTransform(m_skeleton, m_bone, m_animation, frame0, frame1, fraction, interpolate, &out, nullptr);
}

void cAnimationTrajectoryMoveViaFunction::CalculateDelta(float length, float dt, float previous, float current,
                                                         bool wrapped, CVector& first, CVector& second,
                                                         CVector& linear) const {
  if (m_knots.empty()) return;
  // The first and last knots serve as start and end even if their keys are not 0 and 1, which
  // agrees with the clamping in KnotValue.
  MoveDelta(TranslationAt(m_knots, previous, length), TranslationAt(m_knots, current, length), m_knots.front().value,
            m_knots.back().value, length, dt, wrapped, first, second, linear);
}

void cAnimationTrajectoryMoveViaFunction::GetAt(float t, float length, int, int, float, bool, CVector& out) const {
  if (m_knots.empty()) return;
  // The outer tests catch the nudged times from GetAtEnd; TranslationAt alone would read the first
  // knot when length is 0.
  out = t < 0.0f ? m_knots.front().value : t > length ? m_knots.back().value : TranslationAt(m_knots, t, length);
}

void cAnimationTrajectoryTurningViaBone::CalculateDelta(float, float, float previous, float current, bool wrapped,
                                                        Quaternion& first, Quaternion& second) const {
  if (m_bone == -1) return;
  const BoneSamples b = SampleAround(m_skeleton, m_animation, m_bone, previous, current);
  // After a loop, first covers the start to the current time and second the previous time to the
  // end, the reverse of how MoveDelta fills its parts.
  if (wrapped) {
    first = QuaternionProduct(b.rc, Inverse(b.rs));
    second = QuaternionProduct(b.re, Inverse(b.rp));
  } else {
    first = QuaternionProduct(b.rc, Inverse(b.rp));
    second = Quaternion();
  }
}

void cAnimationTrajectoryTurningViaBone::GetAt(float, float, int frame0, int frame1, float fraction, bool interpolate,
                                               Quaternion& out) const {
  if (m_bone == -1) return;
  ModelTransform(m_skeleton, m_bone, m_animation, frame0, frame1, fraction, interpolate, nullptr, &out);
}

void cAnimationTrajectoryTurningViaFunction::CalculateDelta(float length, float, float previous, float current,
                                                            bool wrapped, Quaternion& first,
                                                            Quaternion& second) const {
  if (m_knots.empty()) return;
  const Quaternion p = RotationAt(m_knots, previous, length);
  const Quaternion c = RotationAt(m_knots, current, length);
  // Here first runs from the previous time to the last knot, and second from the first knot to the
  // current time.
  if (wrapped) {
    first = QuaternionProduct(Inverse(p), m_knots.back().value);
    second = QuaternionProduct(Inverse(m_knots.front().value), c);
  } else {
    first = QuaternionProduct(Inverse(p), c);
    second = Quaternion();
  }
}

void cAnimationTrajectoryTurningViaFunction::GetAt(float t, float length, int, int, float, bool,
                                                   Quaternion& out) const {
  if (m_knots.empty()) return;
  out = t < 0.0f ? m_knots.front().value : t > length ? m_knots.back().value : RotationAt(m_knots, t, length);
}

}  // namespace tln

namespace tln {

namespace {

template <class Knot, class Value>
void InsertKnot(std::vector<Knot>& knots, float key, const Value& value) {
  // Written as a negated range test so that a NaN key is refused too.
  if (!(key >= 0.0f && key <= 1.0f)) return;
  // Inserting before the first greater key keeps the list sorted, as KnotValue requires, and puts
  // a repeated key after the ones already there.
  const auto at = std::find_if(knots.begin(), knots.end(), [&](const Knot& k) { return k.key > key; });
  knots.insert(at, Knot{key, value});
}

}  // namespace

void cAnimationBlendNode::AddTranslationFuncKnot(float key, const CVector& value) {
  // Giving up the bone makes UpdateTrajectory turn to the knots. This affects both move and turn,
  // and happens even if the key is then refused.
  m_trajectoryBone = -1;
  InsertKnot(m_translationKnots, key, value);
}

void cAnimationBlendNode::AddRotationFuncKnot(float key, const Quaternion& value) {
  m_trajectoryBone = -1;
  InsertKnot(m_rotationKnots, key, value);
}

// The stored move is relative to the node's own heading, so it is turned by the combined rotation
// here.
void cAnimationBlendNode::GetTrajectoryMove(CVector& out) const { m_combinedRotation.RotateVector(out, m_move); }

// Reads bone 0 in its local space at the node's current frames, apart from the trajectory's
// m_rootPosition. The result is zero without a skeleton or an animation.
void cAnimationBlendNode::GetRootBoneOrigin(CVector& out) const {
  out = CVector();
  if (!m_skeleton || m_animation == -1) return;
  m_skeleton->SampleBoneLocal(0, m_animation, m_currentFrame, m_nextFrame, m_frameFraction, true, &out, nullptr,
                              nullptr);
}

void cAnimationBlendNode::UpdateTrajectory(float dt, bool paused) {
  // Entries are matched by skeleton pointer and not by its contents, so samples from an earlier
  // update must not be found again.
  Memo().used = 0;
  // The results are cleared first, so each early return below reports no movement for this step.
  m_linearMove = m_move = m_rootPosition = CVector();
  m_turn = m_rootRotation = Quaternion();
  if (!m_skeleton || m_animation == -1) return;
  const bool viaBone = m_trajectoryBone != -1;
  // Without a trajectory bone or translation knots, the move is read from bone 0.
  const int moveBone = viaBone ? m_trajectoryBone : 0;
  const cAnimationTrajectoryMoveViaBone moveBoneCalc(m_skeleton, m_animation, m_runningTime, moveBone);
  const cAnimationTrajectoryMoveViaFunction moveKnots(m_skeleton, m_animation, m_runningTime, m_translationKnots);
  const cAnimationTrajectoryTurningViaBone turnBoneCalc(m_skeleton, m_animation, m_runningTime, moveBone);
  const cAnimationTrajectoryTurningViaFunction turnKnots(m_skeleton, m_animation, m_runningTime, m_rotationKnots);
  // The cast gives both choices the base type, so the reference binds to the chosen local object
  // without a copy. A trajectory bone takes precedence over knots.
  const cAnimationTrajectoryMoveCalculator& move =
      !viaBone && !m_translationKnots.empty() ? static_cast<const cAnimationTrajectoryMoveCalculator&>(moveKnots)
                                              : moveBoneCalc;
  const cAnimationTrajectoryTurningCalculator& turn =
      !viaBone && !m_rotationKnots.empty() ? static_cast<const cAnimationTrajectoryTurningCalculator&>(turnKnots)
                                           : turnBoneCalc;
  // Bone 0 serves as a fallback for the move only; its rotation is not taken as a turn.
  const bool turnUsed = viaBone || !m_rotationKnots.empty();
  // A negative running time holds the end position, with no move or turn.
  if (m_runningTime < 0.0f) {
    move.GetAtEnd(m_rootPosition);
    if (turnUsed) turn.GetAtEnd(m_rootRotation);
    return;
  }
  // A pause still reports where the trajectory stands, but no movement.
  if (paused) {
    move.GetAtTime(m_rootPosition, m_runningTime);
    if (turnUsed) turn.GetAtTime(m_rootRotation, m_runningTime);
    return;
  }
  CVector d1, d2, linear;
  move.GetDelta(dt, false, d1, d2, linear);
  Quaternion r1, r2;
  turn.GetDelta(dt, false, r1, r2);
  // Repeats the arithmetic of GetDelta, so the rotation read at this time belongs to the start of
  // the same step.
  float previous = m_runningTime - dt;
  const bool wrapped = previous < 0.0f;
  if (wrapped) previous += m_skeleton->GetAnimationLength(m_animation);
  // With no turn there is no heading to undo, so the deltas are stored as they are.
  if (!turnUsed) {
    m_linearMove = linear;
    m_move = d1 + d2;
    move.GetAtTime(m_rootPosition, m_runningTime);
    return;
  }
  Quaternion before, inverse;
  turn.GetAtTime(before, previous);
  // The deltas are in the animation's space. Undoing the rotation at the start of the step makes
  // them relative to the heading there: if the trajectory had already turned by 90 degrees, the
  // move is turned back by 90.
  before.GetInverse(inverse);
  CVector a, b;
  inverse.RotateVector(m_linearMove, linear);
  inverse.RotateVector(a, d1);
  // The part after the loop point begins at the animation's start, so it is the start's rotation
  // that is undone for it.
  if (wrapped) {
    Quaternion start, startInverse;
    turn.GetAtStart(start);
    start.GetInverse(startInverse);
    startInverse.RotateVector(b, d2);
    m_turn = QuaternionProduct(r2, r1);
  } else {
    inverse.RotateVector(b, d2);
    m_turn = QuaternionProduct(r1, r2);
  }
  m_move = b + a;
  move.GetAtTime(m_rootPosition, m_runningTime);
  turn.GetAtTime(m_rootRotation, m_runningTime);
}

}  // namespace tln
