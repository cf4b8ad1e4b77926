#include "engine/scene/servers/Model/Skeleton.h"

#include <cstdio>
#include <cstring>

#include "engine/core/BlockFields.h"
#include "engine/core/Log.h"

namespace tln {

using block::GetF32;
using block::GetI32;

namespace {

constexpr const char* kSource = "scene/servers/Model/Skeleton";

// Whether count entries of size bytes from at lie inside a block of total bytes.
bool AreaFits(int64_t at, int64_t count, size_t size, size_t total) {
  if (at < 0 || count < 0) return false;
  const uint64_t end = static_cast<uint64_t>(at) + static_cast<uint64_t>(count) * size;
  return static_cast<uint64_t>(at) <= total && end <= total;
}

bool NamesEnd(const uint8_t* p, size_t at, int64_t count, size_t size) {
  for (int64_t i = 0; i < count; ++i) {
    if (!std::memchr(p + at + static_cast<size_t>(i) * size, 0, size)) return false;
  }
  return true;
}

}  // namespace

bool cSkeleton::Refuse(const CStr& modelName, const char* reason) {
  char line[512];
  std::snprintf(line, sizeof line, "[Model error] the model '%s' has a bad Skeleton: %s", modelName.c_str(), reason);
  KernelLog(kSource, 0, line, kLogInfo);
  Release();
  return false;
}

bool cSkeleton::Load(const CStr& modelName, const uint8_t* block, size_t size) {
  Release();
  if (!block || size < kHeaderSize) return Refuse(modelName, "the header does not fit");
  const int32_t format = GetI32(block, 0);
  if (format == 1) {
    // Placeholder: the old format's conversion comes with the skeletal animation.
    char line[512];
    std::snprintf(line, sizeof line, "[Model warning] the model '%s' has old format of Skeleton, not read yet",
                  modelName.c_str());
    KernelLog(kSource, 0, line, kLogInfo);
    return false;
  }
  if (format != 2) return Refuse(modelName, "unknown format");
  const int32_t bones = GetI32(block, 4);
  const int32_t animations = GetI32(block, 8);
  if (bones < 0 || animations < 0) return Refuse(modelName, "negative count");
  const int32_t names = GetI32(block, 16), table = GetI32(block, 20), matrices = GetI32(block, 24),
                records = GetI32(block, 28);
  if (!AreaFits(names, bones, kNameSize, size) || !NamesEnd(block, static_cast<size_t>(names), bones, kNameSize))
    return Refuse(modelName, "bone names outside the block");
  if (!AreaFits(table, bones, kBoneSize, size)) return Refuse(modelName, "bone table outside the block");
  if (!AreaFits(matrices, bones, kMatricesSize, size)) return Refuse(modelName, "bone matrices outside the block");
  if (!AreaFits(records, animations, kAnimationSize, size) ||
      !NamesEnd(block, static_cast<size_t>(records), animations, kAnimationSize))
    return Refuse(modelName, "animation records outside the block");
  // Depth-first order: every parent comes before its bone, every subtree ends inside the table.
  for (int32_t b = 0; b < bones; ++b) {
    const size_t at = static_cast<size_t>(table) + kBoneSize * static_cast<size_t>(b);
    const int32_t parent = GetI32(block, at), children = GetI32(block, at + 4), below = GetI32(block, at + 8);
    if (parent < -1 || parent >= b || (b > 0 && parent < 0) || children < 0 || below < children ||
        below > bones - 1 - b)
      return Refuse(modelName, "bad bone table");
  }
  for (int32_t a = 0; a < animations; ++a) {
    const size_t at = static_cast<size_t>(records) + kAnimationSize * static_cast<size_t>(a);
    if (GetI32(block, at + 64) < 0 || !AreaFits(GetI32(block, at + 68), bones, kTrackTableSize, size))
      return Refuse(modelName, "animation track tables outside the block");
  }
  m_bindMatrices.resize(static_cast<size_t>(bones));
  for (int32_t b = 0; b < bones; ++b) {
    const size_t at = static_cast<size_t>(matrices) + kMatricesSize * static_cast<size_t>(b);
    for (size_t k = 0; k < 16; ++k) m_bindMatrices[static_cast<size_t>(b)].m[k / 4][k % 4] = GetF32(block, at + 4 * k);
  }
  m_block = block;
  m_blockSize = size;
  m_animationCount = animations;
  m_state = 2;
  return true;
}

bool cSkeleton::CheckAnimationList(const CStr& modelName, cmn::XmlFile*, cmn::XmlNode*) {
  // Placeholder: the animation list is checked with the skeletal animation.
  char line[512];
  std::snprintf(line, sizeof line, "[Model warning] the model '%s': the Skeleton animation list is not checked yet",
                modelName.c_str());
  KernelLog(kSource, 0, line, kLogInfo);
  return true;
}

void cSkeleton::Release() {
  m_state = 0;
  m_block = nullptr;
  m_blockSize = 0;
  m_animationCount = 0;
  m_bindMatrices.clear();
}

int32_t cSkeleton::Field(size_t at) const { return m_block ? GetI32(m_block, at) : 0; }

const char* cSkeleton::BoneNameAt(int bone) const {
  if (!m_block || bone < 0 || bone >= GetBoneCount()) return nullptr;
  return reinterpret_cast<const char*>(m_block + static_cast<size_t>(Field(16)) + kNameSize * static_cast<size_t>(bone));
}

const char* cSkeleton::AnimationNameAt(int animation) const {
  if (animation < 0 || animation >= GetAnimationCount()) return nullptr;
  return reinterpret_cast<const char*>(m_block + static_cast<size_t>(Field(28)) +
                                       kAnimationSize * static_cast<size_t>(animation));
}

int cSkeleton::GetBoneParent(int bone) const {
  if (!m_block || bone < 0 || bone >= GetBoneCount()) return -1;
  return GetI32(m_block, static_cast<size_t>(Field(20)) + kBoneSize * static_cast<size_t>(bone));
}

void cSkeleton::GetChildBones(int bone, std::vector<int>& out) const {
  out.clear();
  if (!m_block || bone < 0 || bone >= GetBoneCount()) return;
  const size_t table = static_cast<size_t>(Field(20));
  const int children = GetI32(m_block, table + kBoneSize * static_cast<size_t>(bone) + 4);
  int child = bone + 1;
  for (int i = 0; i < children && child < GetBoneCount(); ++i) {
    out.push_back(child);
    child += GetI32(m_block, table + kBoneSize * static_cast<size_t>(child) + 8) + 1;
  }
}

int cSkeleton::FindBone(const CStr& name) const {
  if (name.IsEmpty()) return -1;
  for (int b = 0; b < GetBoneCount(); ++b) {
    const char* n = BoneNameAt(b);
    if (n && std::strcmp(n, name.c_str()) == 0) return b;
  }
  return -1;
}

void cSkeleton::GetBoneName(CStr& out, int bone) const {
  const char* n = BoneNameAt(bone);
  out = n ? n : "";
}

int cSkeleton::GetAnimationFrameCount(int animation) const {
  if (animation < 0 || animation >= GetAnimationCount()) return 0;
  return GetI32(m_block, static_cast<size_t>(Field(28)) + kAnimationSize * static_cast<size_t>(animation) + 64);
}

float cSkeleton::GetAnimationLength(int animation) const {
  if (animation < 0 || animation >= GetAnimationCount()) return 0.0f;
  return static_cast<float>(GetAnimationFrameCount(animation) - 1) / 30.0f;
}

void cSkeleton::GetAnimationName(CStr& out, int animation) const {
  const char* n = AnimationNameAt(animation);
  out = n ? n : "";
}

int cSkeleton::FindAnimation(const CStr& name) const {
  if (name.IsEmpty()) return -1;
  for (int a = 0; a < GetAnimationCount(); ++a) {
    if (std::strcmp(AnimationNameAt(a), name.c_str()) == 0) return a;
  }
  return -1;
}

}  // namespace tln
