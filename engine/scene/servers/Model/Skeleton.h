#pragma once
// The skeleton of a model: a skeleton block of "model.bin" attached in place (its offsets stay
// offsets and are resolved on access), answering the bone and animation queries, sampling the
// tracks and blending poses from a blend tree's evaluation list. Load checks the block against
// its bytes (header, names, bone table, matrices, animation records, every track with its
// keyed segments and index); a refused block leaves the skeleton empty. An old block (format 1,
// one real per value and frame) is converted into an owned block of the current format.
//
// The work buffers that pose evaluation uses are process-wide: evaluate on the main thread only.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {

class BlendEvalList;
struct BlendBoneRange;
class cAnimationBlendNode;

namespace cmn {
class XmlFile;
class XmlNode;
}  // namespace cmn

// min..max from -32767..32767.
inline float DequantizeInt16(int16_t value, float min, float max) {
  return (min + max) / 2.0f + static_cast<float>(value) * (max - min) / 65534.0f;
}
// The inverse, truncated towards zero; a range narrower than the float epsilon gives its middle.
int16_t QuantizeInt16(float value, float min, float max);
float DequantizeUInt8(uint8_t value, float min, float max);
// Rotation a followed by b (the extension library's quaternion product).
inline Quaternion QuaternionProduct(const Quaternion& a, const Quaternion& b) {
  Quaternion out;
  D3DXQuaternionMultiply(&out, &a, &b);
  return out;
}
// The pose's spherical interpolation from a (t = 0) to b (t = 1) along the shorter arc, of unit
// length (a zero sum gives (0, 0, 0, 0)).
Quaternion& PoseSlerp(Quaternion& out, const Quaternion& a, const Quaternion& b, float t);

// One bone's slot of an evaluation: model-space matrix, origin, scale and rotation.
struct BoneWorkRecord {
  uint32_t stamp = 0;
  Matrix44 matrix;
  CVector local;  // the sampled origin relative to the parent (cache only), at these frames:
  int32_t frame0 = 0;
  int32_t frame1 = 0;
  float fraction = 0.0f;
  CVector origin;
  CVector scale;  // the pose's blended scale; the cache's axis lengths come from its matrix
  Quaternion rotation;
};

// One bone's local origin and rotation at one frame, as its tracks store them.
struct DecodedSample {
  CVector origin;
  Quaternion rotation;
};

class cSkeleton {
 public:
  static constexpr size_t kHeaderSize = 32;
  static constexpr size_t kNameSize = 64;
  static constexpr size_t kBoneSize = 12;
  static constexpr size_t kMatricesSize = 192;
  static constexpr size_t kAnimationSize = 72;
  static constexpr size_t kTrackTableSize = 44;
  static constexpr size_t kKeyedHeaderSize = 12;
  static constexpr size_t kSegmentSize = 12;
  static constexpr size_t kOldValuesSize = 40;
  static constexpr float kFrameDuration = 1.0f / 30.0f;

  // What a blend step samples for one node, in place of the node's bone.
  class cCalculateFunc {
   public:
    explicit cCalculateFunc(const cSkeleton* skeleton) : m_skeleton(skeleton) {}
    virtual ~cCalculateFunc() = default;
    virtual void Calculate(const cAnimationBlendNode* node, CVector* origin, CVector* scale, Quaternion* rotation) const;

   protected:
    const cSkeleton* m_skeleton;
  };
  class cGetTrajectoryLinear : public cCalculateFunc {
   public:
    using cCalculateFunc::cCalculateFunc;
    void Calculate(const cAnimationBlendNode* node, CVector* origin, CVector* scale, Quaternion* rotation) const override;
  };
  class cGetTrajectory : public cCalculateFunc {
   public:
    using cCalculateFunc::cCalculateFunc;
    void Calculate(const cAnimationBlendNode* node, CVector* origin, CVector* scale, Quaternion* rotation) const override;
  };
  class cGetRootBone : public cCalculateFunc {
   public:
    using cCalculateFunc::cCalculateFunc;
    void Calculate(const cAnimationBlendNode* node, CVector* origin, CVector* scale, Quaternion* rotation) const override;
  };
  class cGetBoneOSRWithTimeOffset : public cCalculateFunc {
   public:
    cGetBoneOSRWithTimeOffset(const cSkeleton* skeleton, int bone, float offset)
        : cCalculateFunc(skeleton), m_bone(bone), m_offset(offset) {}
    void Calculate(const cAnimationBlendNode* node, CVector* origin, CVector* scale, Quaternion* rotation) const override;

   private:
    int m_bone;
    float m_offset;
  };

  cSkeleton() = default;
  ~cSkeleton() { Release(); }
  cSkeleton(const cSkeleton&) = delete;
  cSkeleton& operator=(const cSkeleton&) = delete;

  // False, with a "[Model error] " line naming the model, for a block that does not fit its
  // bytes (or an old block whose conversion cannot be made); the skeleton is then empty. A
  // current block is used in place and must outlive the skeleton.
  bool Load(const CStr& modelName, const uint8_t* block, size_t size);
  // Logs the entries of the description's "Animations" that the block does not hold.
  bool CheckAnimationList(const CStr& modelName, cmn::XmlFile* file, cmn::XmlNode* element);
  // Frees the block when the skeleton made it; a caller's block is left alone.
  void Release();
  int GetState() const { return m_state; }
  bool OwnsData() const { return m_ownedBlock != nullptr; }
  // The attached block (the converted one after a conversion) and its size.
  const uint8_t* GetBlock() const { return m_block; }
  size_t GetBlockSize() const { return m_blockSize; }

  int GetBoneCount() const { return static_cast<int>(m_bindMatrices.size()); }
  int GetFirstBone() const { return 0; }
  int GetTrajectoryRootBone() const { return m_trajectoryRootBone; }
  // -1 for the top bone and outside the table.
  int GetBoneParent(int bone) const { return ValidBone(bone) ? m_parents[size_t(bone)] : -1; }
  int GetBoneChildCount(int bone) const { return ValidBone(bone) ? m_childCounts[size_t(bone)] : 0; }
  int GetBoneDescendantCount(int bone) const { return ValidBone(bone) ? m_descendants[size_t(bone)] : 0; }
  // ancestor < bone <= ancestor + descendants(ancestor): a bone is not its own descendant.
  bool IsDescendantBone(int bone, int ancestor) const {
    return ValidBone(ancestor) && ancestor < bone && bone <= ancestor + m_descendants[size_t(ancestor)];
  }
  void GetChildBones(int bone, std::vector<int>& out) const;
  int FindBone(const CStr& name) const;
  // Empty outside the table.
  void GetBoneName(CStr& out, int bone) const;
  // The bone's three matrices; null outside 0 .. GetBoneCount() - 1.
  const Matrix44* GetBoneBindMatrix(int bone) const { return ValidBone(bone) ? &m_bindMatrices[size_t(bone)] : nullptr; }
  const Matrix44* GetBoneInverseBindMatrix(int bone) const {
    return ValidBone(bone) && size_t(bone) < m_inverseBind.size() ? &m_inverseBind[size_t(bone)] : nullptr;
  }
  const Matrix44* GetBoneLocalBindMatrix(int bone) const {
    return ValidBone(bone) && size_t(bone) < m_localBind.size() ? &m_localBind[size_t(bone)] : nullptr;
  }
  // Bind matrix × skinning matrix: the bone's current model-space matrix.
  void GetBoneModelMatrix(const Matrix44* skinning, int bone, Matrix44& out) const;
  // Builds a skeleton of bind matrices alone (no block): the mesh queries' tests.
  void SetBindMatrices(std::vector<Matrix44> matrices);

  int GetAnimationCount() const { return m_block ? m_animationCount : 0; }
  bool ValidAnimation(int animation) const { return animation >= 0 && animation < GetAnimationCount(); }
  int GetAnimationFrameCount(int animation) const;
  // (frame count - 1) / 30 seconds; 0 for an invalid index and for a one-frame animation.
  float GetAnimationLength(int animation) const;
  float GetFrameDuration(int animation) const { return ValidAnimation(animation) ? kFrameDuration : 0.0f; }
  int GetFrameRate(int animation) const { return ValidAnimation(animation) ? 30 : 0; }
  void GetFrameTime(int animation, int frame, int unused, float fraction, float& out) const;
  void GetAnimationName(CStr& out, int animation) const;
  int FindAnimation(const CStr& name) const;

  // Sampling. Every output may be null (not wanted); the scale is always (1, 1, 1).
  // kind: 1 unsigned 8-bit, 2 signed 16-bit (both over [-1, 1]), 4 real; a keyed track is read
  // through its segments whatever the kind. k is the track number 1 .. 10.
  float SampleTrackValue(int animation, int bone, int k, int frame) const;
  void SampleBoneFrame(int bone, int animation, int frame, CVector* origin, CVector* scale, Quaternion* rotation) const;
  void SampleBoneLocal(int bone, int animation, int frame0, int frame1, float fraction, bool interpolate,
                       CVector* origin, CVector* scale, Quaternion* rotation) const;
  void GetFramesAtTime(int animation, float time, bool clamp, int& frame0, int& frame1, float& fraction) const;
  void GetBoneModelTransform(int bone, int animation, int frame0, int frame1, float fraction, bool interpolate,
                             CVector* origin, CVector* axisLengths, Quaternion* rotation) const;
  // Through the per-animation model-space cache, valid for one evaluation.
  void GetBoneModelRotationCached(int bone, int animation, int frame0, int frame1, float fraction, bool interpolate,
                                  CVector* origin, CVector* axisLengths, Quaternion* rotation) const;
  void GetCachedBoneTransform(int bone, int animation, CVector* origin, CVector* axisLengths,
                              Quaternion* rotation) const;
  // Grows the shared buffers to the largest skeleton loaded and starts a new evaluation.
  static void PrepareWorkBuffers();
  // How many bone samples have been taken (the cache's tests count them).
  static uint64_t GetSampleCount();

  // Poses over an evaluation list.
  void BlendBoneOSR(const BlendBoneRange* range, const cCalculateFunc* functor, int bone, CVector* origin,
                    CVector* scale, Quaternion* rotation, bool relativeToRoot, bool fadeToRest) const;
  // One skinning matrix per bone (inverse bind × model-space matrix).
  void CalculatePose(Matrix44* skinning, const BlendEvalList* list, bool relativeToRoot, bool fadeToRest) const;
  void GetBoneOSRWithTimeOffset(int bone, bool relativeToRoot, bool fadeToRest, CVector* origin, CVector* scale,
                                Quaternion* rotation, const BlendEvalList* list, float offset) const;
  void GetBoneOSRAtTimeOffset(const cAnimationBlendNode* node, int bone, CVector* origin, CVector* scale,
                              Quaternion* rotation, float offset) const;
  void CalculateRootLinearMove(CVector* origin, const BlendEvalList* list) const;
  void CalculateRootMove(CVector* origin, const BlendEvalList* list) const;
  void CalculateRootTurning(Quaternion* rotation, const BlendEvalList* list) const;
  void CalculateRootOrigin(CVector* origin, CVector* scale, Quaternion* rotation, const BlendEvalList* list) const;
  void CalculateRootBaseMove(CVector* origin) const;
  void CalculateRootBaseTurning(Quaternion* rotation) const;

  // The shared work buffers' pose and rest records (tests read them).
  static const BoneWorkRecord* GetPoseRecord(int bone);

 private:
  // Where one track's values are, resolved once the block is checked.
  struct TrackRef {
    uint32_t data = 0;     // raw values, or the segment array of a keyed track
    uint32_t index = 0;    // the keyed track's frame-to-segment index, 0 when absent
    int32_t segments = 0;  // keyed tracks only
    uint8_t keyed = 0;
  };
  struct AnimationRef {
    int32_t frames = 0;
    uint32_t tables = 0;
    uint8_t indexWidth = 1;
  };
  static constexpr int kReadTracks = 7;  // origin x, y, z and rotation x, y, z, w

  // The largest bone and animation counts loaded so far, which size the work buffers.
  static void RaiseSharedMaxima(int bones, int animations);
  bool ValidBone(int bone) const { return bone >= 0 && bone < GetBoneCount(); }
  bool Refuse(const CStr& modelName, const char* reason);
  bool ConvertOldFormat(const CStr& modelName, const uint8_t* block, size_t size);
  // The checks that stand where the original relocated the block's offsets: each offset is
  // tested against the block's size and resolved into the tables above, nothing moves.
  const char* RelocateHeader(const uint8_t* block, size_t size);
  const char* RelocateAnimations(const uint8_t* block, size_t size);
  const char* RelocateKeyedTrack(const uint8_t* block, size_t size, size_t at, const AnimationRef& animation,
                                 TrackRef& out) const;
  const TrackRef& Track(int animation, int bone, int slot) const {
    return m_tracks[(size_t(animation) * size_t(GetBoneCount()) + size_t(bone)) * kReadTracks + size_t(slot)];
  }
  float ReadTrack(const TrackRef& track, const AnimationRef& animation, int frame, int kind) const;
  // frame inside the animation: the sampling's own readers.
  float ReadKeyed(const TrackRef& track, const AnimationRef& animation, int frame) const;
  float ReadReal(const TrackRef& track, const AnimationRef& animation, int frame) const;
  float ReadRotation(const TrackRef& track, const AnimationRef& animation, int frame) const;
  void SampleOne(int bone, int animation, int frame, CVector& origin, Quaternion& rotation) const;
  // SampleOne's result through the shared decoded frames; frame inside the animation (of at
  // least one frame). Release forgets the skeleton's frames.
  const DecodedSample& Decoded(int bone, int animation, int frame) const;
  void ForgetDecodedFrames() const;
  CVector SampleOrigin(int bone, int animation, int frame0, int frame1, float fraction) const;
  // The sampled local transform as a matrix, its origin into origin.
  Matrix44 LocalMatrix(int bone, int animation, int frame0, int frame1, float fraction, bool interpolate,
                       CVector& origin) const;
  void SampleInterpolated(int bone, int animation, int frame0, int frame1, float fraction, bool interpolate,
                          CVector& origin, Quaternion& rotation) const;
  // The cache record of the bone in the animation, computed when not valid; null for a bone or
  // animation outside the skeleton.
  const BoneWorkRecord* Cached(int bone, int animation, int frame0, int frame1, float fraction, bool interpolate) const;
  void BlendRange(const BlendBoneRange* range, const cCalculateFunc* functor, int bone, CVector* origin,
                  CVector* scale, Quaternion* rotation, bool relativeToRoot, bool fadeToRest) const;
  void RootBlend(const cCalculateFunc& functor, const BlendEvalList* list, CVector* origin, CVector* scale,
                 Quaternion* rotation) const;

  int m_state = 0;
  const uint8_t* m_block = nullptr;
  size_t m_blockSize = 0;
  uint8_t* m_ownedBlock = nullptr;
  int32_t m_animationCount = 0;
  int32_t m_trajectoryRootBone = 0;
  uint32_t m_boneNames = 0;
  uint32_t m_animationRecords = 0;
  // Copies of the bone table and matrices, aligned wherever the block lies.
  std::vector<int32_t> m_parents;
  std::vector<int32_t> m_childCounts;
  std::vector<int32_t> m_descendants;
  std::vector<Matrix44> m_bindMatrices;
  std::vector<Matrix44> m_inverseBind;
  std::vector<Matrix44> m_localBind;
  std::vector<AnimationRef> m_animations;
  std::vector<TrackRef> m_tracks;
};

}  // namespace tln
