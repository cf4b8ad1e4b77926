#pragma once
// How far and how much a playing animation moved and turned the character's root between two
// times: sampled from a bone's model-space transform or from knot functions that scripts give
// the node. The calculators live on the stack for one node's update.
#include <vector>

#include "core/maths.h"

namespace tln {

class cSkeleton;

struct TranslationKnot {
  float key = 0.0f;  // a fraction of the animation's length
  CVector value;
};

struct RotationKnot {
  float key = 0.0f;
  Quaternion value;
};

class cAnimationTrajectoryMoveCalculator {
 public:
  cAnimationTrajectoryMoveCalculator(const cSkeleton* skeleton, int animation, float runningTime)
      : m_skeleton(skeleton), m_animation(animation), m_runningTime(runningTime) {}
  // The motion of the last dt of running time: two parts (split where the time wrapped) and the
  // whole animation's average travel scaled to dt.
  void GetDelta(float dt, bool paused, CVector& first, CVector& second, CVector& linear) const;
  void GetAtTime(CVector& out, float t) const;
  void GetAtEnd(CVector& out) const;

  virtual void CalculateDelta(float length, float dt, float previous, float current, bool wrapped, CVector& first,
                              CVector& second, CVector& linear) const = 0;
  virtual void GetAt(float t, float length, int frame0, int frame1, float fraction, bool interpolate,
                     CVector& out) const = 0;

 protected:
  ~cAnimationTrajectoryMoveCalculator() = default;
  float Length() const;
  const cSkeleton* m_skeleton;
  int m_animation;
  float m_runningTime;
};

class cAnimationTrajectoryMoveViaBone final : public cAnimationTrajectoryMoveCalculator {
 public:
  cAnimationTrajectoryMoveViaBone(const cSkeleton* skeleton, int animation, float runningTime, int bone)
      : cAnimationTrajectoryMoveCalculator(skeleton, animation, runningTime), m_bone(bone) {}
  void CalculateDelta(float length, float dt, float previous, float current, bool wrapped, CVector& first,
                      CVector& second, CVector& linear) const override;
  void GetAt(float t, float length, int frame0, int frame1, float fraction, bool interpolate,
             CVector& out) const override;

 private:
  int m_bone;
};

class cAnimationTrajectoryMoveViaFunction final : public cAnimationTrajectoryMoveCalculator {
 public:
  cAnimationTrajectoryMoveViaFunction(const cSkeleton* skeleton, int animation, float runningTime,
                                      const std::vector<TranslationKnot>& knots)
      : cAnimationTrajectoryMoveCalculator(skeleton, animation, runningTime), m_knots(knots) {}
  void CalculateDelta(float length, float dt, float previous, float current, bool wrapped, CVector& first,
                      CVector& second, CVector& linear) const override;
  void GetAt(float t, float length, int frame0, int frame1, float fraction, bool interpolate,
             CVector& out) const override;

 private:
  const std::vector<TranslationKnot>& m_knots;
};

class cAnimationTrajectoryTurningCalculator {
 public:
  cAnimationTrajectoryTurningCalculator(const cSkeleton* skeleton, int animation, float runningTime)
      : m_skeleton(skeleton), m_animation(animation), m_runningTime(runningTime) {}
  void GetDelta(float dt, bool paused, Quaternion& first, Quaternion& second) const;
  void GetAtTime(Quaternion& out, float t) const;
  void GetAtEnd(Quaternion& out) const;
  void GetAtStart(Quaternion& out) const;

  virtual void CalculateDelta(float length, float dt, float previous, float current, bool wrapped, Quaternion& first,
                              Quaternion& second) const = 0;
  virtual void GetAt(float t, float length, int frame0, int frame1, float fraction, bool interpolate,
                     Quaternion& out) const = 0;

 protected:
  ~cAnimationTrajectoryTurningCalculator() = default;
  float Length() const;
  const cSkeleton* m_skeleton;
  int m_animation;
  float m_runningTime;
};

class cAnimationTrajectoryTurningViaBone final : public cAnimationTrajectoryTurningCalculator {
 public:
  cAnimationTrajectoryTurningViaBone(const cSkeleton* skeleton, int animation, float runningTime, int bone)
      : cAnimationTrajectoryTurningCalculator(skeleton, animation, runningTime), m_bone(bone) {}
  void CalculateDelta(float length, float dt, float previous, float current, bool wrapped, Quaternion& first,
                      Quaternion& second) const override;
  void GetAt(float t, float length, int frame0, int frame1, float fraction, bool interpolate,
             Quaternion& out) const override;

 private:
  int m_bone;
};

class cAnimationTrajectoryTurningViaFunction final : public cAnimationTrajectoryTurningCalculator {
 public:
  cAnimationTrajectoryTurningViaFunction(const cSkeleton* skeleton, int animation, float runningTime,
                                         const std::vector<RotationKnot>& knots)
      : cAnimationTrajectoryTurningCalculator(skeleton, animation, runningTime), m_knots(knots) {}
  void CalculateDelta(float length, float dt, float previous, float current, bool wrapped, Quaternion& first,
                      Quaternion& second) const override;
  void GetAt(float t, float length, int frame0, int frame1, float fraction, bool interpolate,
             Quaternion& out) const override;

 private:
  const std::vector<RotationKnot>& m_knots;
};

// The knot functions at time t of an animation of that length (zero, or the identity, without
// knots).
CVector TranslationAt(const std::vector<TranslationKnot>& knots, float t, float length);
Quaternion RotationAt(const std::vector<RotationKnot>& knots, float t, float length);
// The turn that takes direction first to direction second about the axis; finite for zero and
// parallel vectors.
Quaternion RotationFromVectors(const CVector& first, const CVector& second, const CVector& axis);

}  // namespace tln
