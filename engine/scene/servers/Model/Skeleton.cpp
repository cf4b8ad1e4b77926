/*
 * Loads a model's skeleton from one binary block and answers queries on its bones and animations.
 * Load releases the previous state, rewrites a format 1 block into format 2, then checks the
 * header and bone table before the animation tracks, since the track check uses the counts and
 * record offset the header check stores. The queries read names straight from the block and the
 * rest from tables filled by those checks, so the block must stay in place until Release. Bones
 * lie in depth-first order, and the child walk relies on this. A failed load logs a reason and
 * leaves the skeleton empty.
 */
#include "engine/scene/servers/Model/Skeleton.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/core/BlockFields.h"
#include "engine/core/Log.h"
#include "file/Xml.h"

namespace tln {

using block::GetF32;
using block::GetI32;
using block::GetU16;
using block::PutF32;
using block::PutI32;
using block::PutU16;

namespace {

constexpr const char* kSource = "scene/servers/Model/Skeleton";

// Whether count entries of size bytes from at lie inside a block of total bytes.
bool AreaFits(int64_t at, int64_t count, size_t size, size_t total) {
  // Offsets and counts come from the file as signed numbers, so negatives are refused before the
  // casts would turn them into huge values. An empty area passes as long as its start is not
  // beyond the block.
  if (at < 0 || count < 0) return false;
  const uint64_t end = static_cast<uint64_t>(at) + static_cast<uint64_t>(count) * size;
  return static_cast<uint64_t>(at) <= total && end <= total;
}

// Each entry must hold a zero byte within its own size, which is what lets FindBone, FindAnimation
// and the name getters treat block bytes as C strings. It reads the entries itself, so AreaFits
// has to pass first. For animation records the whole record is searched, not just the name field.
bool NamesEnd(const uint8_t* p, size_t at, int64_t count, size_t size) {
  for (int64_t i = 0; i < count; ++i) {
    if (!std::memchr(p + at + static_cast<size_t>(i) * size, 0, size)) return false;
  }
  return true;
}

// The source needs no terminator: at most kNameSize - 1 bytes are taken and a zero is added, so an
// overlong old name is cut and the converted one passes NamesEnd.
void CopyName(uint8_t* to, const uint8_t* from) {
  const size_t n = strnlen(reinterpret_cast<const char*>(from), cSkeleton::kNameSize - 1);
  std::memcpy(to, from, n);
  to[n] = 0;
}

// Errors and warnings alike go out at info level; only the bracketed tag in the text tells them
// apart.
void Line(const char* text) { KernelLog(kSource, 0, text, kLogInfo); }

}  // namespace

// Maps min to -32767 and max to 32767, dropping the fraction. For the range -1 to 1 the formula
// reduces to value * 32767, so 0.5 gives 16383.5 and is stored as 16383.
int16_t QuantizeInt16(float value, float min, float max) {
  const float range = max - min;
  // A range of nearly zero would divide by it below, so the middle of the range is returned
  // instead, whatever the value.
  if (std::fabs(range) < 1.1920929e-7f) return static_cast<int16_t>((min + max) / 2.0f);
  const float q = value * 65534.0f / range - 32767.0f * (max + min) / range;
  // The clamp keeps the cast defined for values outside the range: with -1 to 1, an input of 1.5
  // gives 49150.5 and is stored as 32767. A NaN also ends as 32767, because fmin returns its other
  // argument.
  return static_cast<int16_t>(std::fmax(-32768.0f, std::fmin(32767.0f, q)));
}

// 0 gives min and 255 gives max; with a range of 0 to 10, the value 51 gives 51 * 10 / 255 = 2.
float DequantizeUInt8(uint8_t value, float min, float max) {
  return min + static_cast<float>(value) * (max - min) / 255.0f;
}

// Returns false so that callers can pass the result straight on. Release also drops tables a check
// has filled halfway and frees a converted block, so no failure path needs its own cleanup.
bool cSkeleton::Refuse(const CStr& modelName, const char* reason) {
  char line[512];
  std::snprintf(line, sizeof line, "[Model error] the model '%s' has a bad Skeleton: %s", modelName.c_str(), reason);
  Line(line);
  Release();
  return false;
}

bool cSkeleton::Load(const CStr& modelName, const uint8_t* block, size_t size) {
  Release();
  if (!block || size < kHeaderSize) return Refuse(modelName, "the header does not fit");
  const int32_t format = GetI32(block, 0);
  if (format == 1) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "[Model warning] the model '%s' has old format of Skeleton (you can reexport it, to avoid "
                  "convertion at load time)",
                  modelName.c_str());
    Line(line);
    // ConvertOldFormat has already logged and released when it fails. On success the new block
    // takes the place of the caller's and goes through the same checks as a format 2 block.
    if (!ConvertOldFormat(modelName, block, size)) return false;
    block = m_ownedBlock;
    size = m_blockSize;
  } else if (format != 2) {
    return Refuse(modelName, "unknown format");
  }
  if (const char* why = RelocateHeader(block, size)) return Refuse(modelName, why);
  if (const char* why = RelocateAnimations(block, size)) return Refuse(modelName, why);
  // The block is published only after both checks have passed. A format 2 block is not copied, so
  // the caller's memory must outlive its use here; a converted one is owned and freed by Release.
  m_block = block;
  m_blockSize = size;
  m_state = 2;
  RaiseSharedMaxima(GetBoneCount(), m_animationCount);
  return true;
}

// Returns null on success or the reason for refusal, which Load passes to Refuse. The areas are
// checked before anything in them is read, and the root, name offset, record offset and animation
// count are stored only at the end.
const char* cSkeleton::RelocateHeader(const uint8_t* block, size_t size) {
  const int32_t bones = GetI32(block, 4);
  const int32_t animations = GetI32(block, 8);
  if (bones < 0 || animations < 0) return "negative count";
  const int32_t names = GetI32(block, 16), table = GetI32(block, 20), matrices = GetI32(block, 24),
                records = GetI32(block, 28);
  if (!AreaFits(names, bones, kNameSize, size) || !NamesEnd(block, static_cast<size_t>(names), bones, kNameSize))
    return "bone names outside the block";
  if (!AreaFits(table, bones, kBoneSize, size)) return "bone table outside the block";
  if (!AreaFits(matrices, bones, kMatricesSize, size)) return "bone matrices outside the block";
  if (!AreaFits(records, animations, kAnimationSize, size) ||
      !NamesEnd(block, static_cast<size_t>(records), animations, kAnimationSize))
    return "animation records outside the block";
  const int32_t root = GetI32(block, 12);
  if (bones > 0 && (root < -1 || root >= bones)) return "trajectory root bone outside the bone table";
  // Depth-first order: every parent comes before its bone, every subtree ends inside the table,
  // and the children of a bone, sibling after sibling, fill its subtree exactly.
  m_parents.resize(size_t(bones));
  m_childCounts.resize(size_t(bones));
  m_descendants.resize(size_t(bones));
  for (int32_t b = 0; b < bones; ++b) {
    const size_t at = static_cast<size_t>(table) + kBoneSize * static_cast<size_t>(b);
    const int32_t parent = GetI32(block, at), children = GetI32(block, at + 4), below = GetI32(block, at + 8);
    // Bone 0 is the single root with parent -1, and every later bone needs a parent with a smaller
    // index. The number of bones below must cover at least the direct children and may not run
    // past the table's end.
    if (parent < -1 || parent >= b || (b > 0 && parent < 0) || (b == 0 && parent != -1) || children < 0 ||
        below < children || below > bones - 1 - b)
      return "bad bone table";
    // The parent's subtree must reach this bone. Its descendant count is already filled in,
    // because the parent has a smaller index.
    if (b > 0 && !(parent < b && b <= parent + m_descendants[size_t(parent)])) return "bad bone table";
    m_parents[size_t(b)] = parent;
    m_childCounts[size_t(b)] = children;
    m_descendants[size_t(b)] = below;
  }
  // A second pass, since it looks ahead at bones the first had not yet read. Take parents -1, 0,
  // 1, 0 with 3, 1, 0, 0 bones below: for bone 0 the first child is 1, the next is 1 + 1 + 1 = 3,
  // and the covered total 2 + 1 matches its 3.
  for (int32_t b = 0; b < bones; ++b) {
    int64_t child = b + 1, covered = 0;
    for (int32_t i = 0; i < m_childCounts[size_t(b)]; ++i) {
      if (child >= bones || m_parents[size_t(child)] != b) return "bad bone table";
      covered += m_descendants[size_t(child)] + 1;
      child += m_descendants[size_t(child)] + 1;
    }
    if (covered != m_descendants[size_t(b)]) return "bad bone table";
  }
  // Each bone stores three 64-byte matrices in a row, in the order bind, inverse bind, local bind;
  // which picks one of them. Elements are read one at a time, row by row.
  const auto readMatrices = [&](std::vector<Matrix44>& out, size_t which) {
    out.resize(size_t(bones));
    for (int32_t b = 0; b < bones; ++b) {
      const size_t at = static_cast<size_t>(matrices) + kMatricesSize * static_cast<size_t>(b) + 64 * which;
      for (size_t k = 0; k < 16; ++k) out[size_t(b)].m[k / 4][k % 4] = GetF32(block, at + 4 * k);
    }
  };
  readMatrices(m_bindMatrices, 0);
  readMatrices(m_inverseBind, 1);
  readMatrices(m_localBind, 2);
  m_trajectoryRootBone = root;
  m_boneNames = static_cast<uint32_t>(names);
  m_animationRecords = static_cast<uint32_t>(records);
  m_animationCount = animations;
  return nullptr;
}

const char* cSkeleton::RelocateKeyedTrack(const uint8_t* block, size_t size, size_t at,
                                          const AnimationRef& animation, TrackRef& out) const {
  if (!AreaFits(static_cast<int64_t>(at), 1, kKeyedHeaderSize, size)) return "keyed track outside the block";
  const int32_t segments = GetI32(block, at), index = GetI32(block, at + 4), array = GetI32(block, at + 8);
  if (segments < 0 || !AreaFits(array, segments, kSegmentSize, size)) return "keyed segments outside the block";
  out.keyed = 1;
  out.segments = segments;
  out.data = static_cast<uint32_t>(array);
  // With one segment or none there is nothing to choose between, so the per-frame index is neither
  // required nor checked.
  if (segments <= 1) return nullptr;
  if (index <= 0 || !AreaFits(index, animation.frames, animation.indexWidth, size))
    return "keyed index outside the block";
  out.index = static_cast<uint32_t>(index);
  // The index gives a segment number for every frame, and each entry is verified here once. A
  // negative 4-byte entry becomes a large unsigned number and fails the same comparison.
  for (int32_t f = 0; f < animation.frames; ++f) {
    const size_t entry = size_t(index) + size_t(f) * animation.indexWidth;
    const uint32_t s = animation.indexWidth == 1   ? block[entry]
                       : animation.indexWidth == 2 ? GetU16(block, entry)
                                                   : static_cast<uint32_t>(GetI32(block, entry));
    if (s >= static_cast<uint32_t>(segments)) return "keyed index entry beyond the segments";
  }
  return nullptr;
}

const char* cSkeleton::RelocateAnimations(const uint8_t* block, size_t size) {
  const int bones = GetBoneCount();
  m_animations.resize(size_t(m_animationCount));
  // Laid out by animation, then bone, then slot: with 5 bones and 7 slots, animation 1, bone 2,
  // slot 3 sits at (1 * 5 + 2) * 7 + 3 = 52.
  m_tracks.assign(size_t(m_animationCount) * size_t(bones) * kReadTracks, TrackRef());
  // Gives the file's track number for each kept slot. Tracks 3, 4 and 5 are still checked against
  // the block but not kept.
  static constexpr int kTrackOf[kReadTracks] = {0, 1, 2, 6, 7, 8, 9};
  for (int32_t a = 0; a < m_animationCount; ++a) {
    const size_t at = m_animationRecords + kAnimationSize * static_cast<size_t>(a);
    AnimationRef& animation = m_animations[size_t(a)];
    animation.frames = GetI32(block, at + 64);
    const int32_t tables = GetI32(block, at + 68);
    if (animation.frames < 0 || !AreaFits(tables, bones, kTrackTableSize, size))
      return "animation track tables outside the block";
    animation.tables = static_cast<uint32_t>(tables);
    // The width of a keyed index entry is not stored in the block but follows from the frame
    // count: 254 frames use 1 byte, 255 use 2, and 65535 use 4. Data written with another rule
    // would be misread.
    animation.indexWidth = animation.frames < 255 ? 1 : animation.frames < 65535 ? 2 : 4;
    for (int b = 0; b < bones; ++b) {
      const size_t table = size_t(tables) + kTrackTableSize * size_t(b);
      // Bit k marks track k as keyed; its offset then leads to a segment header instead of plain
      // per-frame values.
      const uint16_t keyed = GetU16(block, table);
      for (int k = 0; k < 10; ++k) {
        const int32_t offset = GetI32(block, table + 4 + 4 * size_t(k));
        TrackRef track;
        if (keyed & (1u << k)) {
          // A negative offset is replaced by 0 so that it never becomes a huge size_t; the track
          // is refused in either case, here or on the next line.
          if (const char* why = RelocateKeyedTrack(block, size, size_t(std::max(offset, 0)), animation, track)) return why;
          if (offset < 0) return "keyed track outside the block";
        } else {
          // Plain tracks hold one value per frame, 4 bytes wide for tracks 0 to 5 and 2 bytes for
          // 6 to 9, the widths ConvertOldFormat writes.
          if (!AreaFits(offset, animation.frames, k < 6 ? 4 : 2, size)) return "track outside the block";
          track.data = static_cast<uint32_t>(offset);
        }
        for (int slot = 0; slot < kReadTracks; ++slot) {
          if (kTrackOf[slot] == k) m_tracks[(size_t(a) * size_t(bones) + size_t(b)) * kReadTracks + size_t(slot)] = track;
        }
      }
    }
  }
  return nullptr;
}

// Measures the new block first, then fills it front to back with at as the write position. The old
// layout keeps all values of a bone and frame together, while the new one gives each bone ten
// separate tracks. Nothing of the old block is referenced afterwards.
bool cSkeleton::ConvertOldFormat(const CStr& modelName, const uint8_t* block, size_t size) {
  // The old block is checked as far as the conversion reads it; the new one is then checked
  // as any other block.
  const int32_t bones = GetI32(block, 4), animations = GetI32(block, 8);
  if (bones < 0 || animations < 0) return Refuse(modelName, "negative count");
  const int32_t names = GetI32(block, 16), table = GetI32(block, 20), matrices = GetI32(block, 24),
                records = GetI32(block, 28);
  if (!AreaFits(names, bones, kNameSize, size)) return Refuse(modelName, "bone names outside the block");
  if (!AreaFits(table, bones, kBoneSize, size)) return Refuse(modelName, "bone table outside the block");
  if (!AreaFits(matrices, bones, kMatricesSize, size)) return Refuse(modelName, "bone matrices outside the block");
  if (!AreaFits(records, animations, kAnimationSize, size)) return Refuse(modelName, "animation records outside the block");
  // The size in 64 bits: a modder's counts must not wrap it into a small block.
  uint64_t total = kHeaderSize + uint64_t(268) * uint64_t(bones) + uint64_t(kAnimationSize) * uint64_t(animations);
  for (int32_t a = 0; a < animations; ++a) {
    const size_t at = size_t(records) + kAnimationSize * size_t(a);
    const int32_t frames = GetI32(block, at + 64), data = GetI32(block, at + 68);
    if (frames < 0 || !AreaFits(data, int64_t(frames) * bones, kOldValuesSize, size))
      return Refuse(modelName, "animation frames outside the block");
    // Per bone, 44 bytes are the track table (4 plus ten 4-byte offsets) and 32 per frame are six
    // floats and four 16-bit values. Two bones with 10 frames need 2 * (44 + 320) = 728 bytes.
    // This must match what the loops below write.
    total += uint64_t(bones) * (44 + 32 * uint64_t(frames));
  }
  // Offsets inside the block are stored as signed 32-bit numbers, so a larger block could not be
  // addressed.
  if (total > uint64_t(std::numeric_limits<int32_t>::max())) return Refuse(modelName, "the converted Skeleton is too large");
  uint8_t* out = static_cast<uint8_t*>(g_Kernel->m_fnAlloc(size_t(total), __FILE__, __LINE__));
  if (!out) return Refuse(modelName, "no memory for the converted Skeleton");
  // The zero fill matters: the keyed bits in the track tables are never written, and zero marks
  // every converted track as plain.
  std::memset(out, 0, size_t(total));
  size_t at = kHeaderSize;
  PutI32(out, 0, 2);
  PutI32(out, 4, bones);
  PutI32(out, 8, animations);
  PutI32(out, 12, GetI32(block, 12));
  PutI32(out, 16, int32_t(at));
  for (int32_t b = 0; b < bones; ++b) CopyName(out + at + kNameSize * size_t(b), block + names + kNameSize * size_t(b));
  at += kNameSize * size_t(bones);
  PutI32(out, 20, int32_t(at));
  std::memcpy(out + at, block + table, kBoneSize * size_t(bones));
  at += kBoneSize * size_t(bones);
  PutI32(out, 24, int32_t(at));
  std::memcpy(out + at, block + matrices, kMatricesSize * size_t(bones));
  at += kMatricesSize * size_t(bones);
  PutI32(out, 28, int32_t(at));
  const size_t newRecords = at;
  at += kAnimationSize * size_t(animations);
  for (int32_t a = 0; a < animations; ++a) {
    const size_t from = size_t(records) + kAnimationSize * size_t(a), to = newRecords + kAnimationSize * size_t(a);
    CopyName(out + to, block + from);
    const int32_t frames = GetI32(block, from + 64);
    const size_t data = size_t(GetI32(block, from + 68));
    PutI32(out, to + 64, frames);
    PutI32(out, to + 68, int32_t(at));
    const size_t tables = at;
    at += kTrackTableSize * size_t(bones);
    for (int32_t b = 0; b < bones; ++b) {
      const size_t entry = tables + kTrackTableSize * size_t(b);
      size_t track[10];
      for (int k = 0; k < 10; ++k) {
        track[k] = at;
        PutI32(out, entry + 4 + 4 * size_t(k), int32_t(at));
        at += size_t(frames) * (k < 6 ? 4 : 2);
      }
      for (int32_t f = 0; f < frames; ++f) {
        // Old values run frame by frame with the bones inside each frame: with 3 bones, frame 2 of
        // bone 1 is entry 2 * 3 + 1 = 7.
        const size_t values = data + (size_t(f) * size_t(bones) + size_t(b)) * kOldValuesSize;
        for (int k = 0; k < 6; ++k) PutF32(out, track[k] + 4 * size_t(f), GetF32(block, values + 4 * size_t(k)));
        for (int k = 6; k < 10; ++k) {
          const int16_t q = QuantizeInt16(GetF32(block, values + 4 * size_t(k)), -1.0f, 1.0f);
          PutU16(out, track[k] + 2 * size_t(f), static_cast<uint16_t>(q));
        }
      }
    }
  }
  // Ownership is handed over before the new block is checked, so a refusal in Load frees it
  // through Release.
  m_ownedBlock = out;
  m_blockSize = size_t(total);
  return true;
}

// Compares the model's XML animation list with the loaded records and only logs differences; the
// result is true in every case, including a missing file or list. It needs a loaded skeleton to
// compare with.
bool cSkeleton::CheckAnimationList(const CStr& modelName, cmn::XmlFile* file, cmn::XmlNode* element) {
  if (!file || !element) return true;
  ref_ptr<cmn::XmlNode> animations(file->CreateNode(0, nullptr));
  if (!animations || !element->FirstChild(animations.get(), "Animations")) return true;
  while (!animations->IsType(2)) {
    if (!animations->NextSibling(animations.get(), "Animations")) return true;
  }
  ref_ptr<cmn::XmlNode> entry(file->CreateNode(0, nullptr));
  int index = -1;
  char line[512];
  for (bool more = entry && animations->FirstChild(entry.get(), "Animation"); more;
       more = entry->NextSibling(entry.get(), "Animation")) {
    if (!entry->IsType(2)) continue;
    const char* name = entry->GetAttribute("name");
    if (!name) name = "";
    // An entry without an index attribute keeps the index of the entry before it, or -1 at the
    // start.
    if (const char* text = entry->GetAttribute("index")) index = std::atoi(text);
    if (!*name) {
      std::snprintf(line, sizeof line, "[Skeleton error] Animation with index '%d' has empty name. Model name is '%s'",
                    index, modelName.c_str());
      Line(line);
      continue;
    }
    CStr here;
    GetAnimationName(here, index);
    // The name at the stated index is tried first; a name found at another position is accepted
    // too, so a changed order is not reported.
    if (std::strcmp(here.c_str(), name) == 0 || FindAnimation(CStr(name)) >= 0) continue;
    std::snprintf(line, sizeof line,
                  "[Skeleton error] Animation with name '%s' not found in binary file. Model name is '%s'", name,
                  modelName.c_str());
    Line(line);
  }
  return true;
}

// Can be called repeatedly, also on an empty skeleton. Only a converted block is freed, through
// the kernel that allocated it; a caller's block is merely forgotten.
void cSkeleton::Release() {
  ForgetDecodedFrames();
  m_state = 0;
  if (m_ownedBlock) g_Kernel->m_fnFree(m_ownedBlock, __FILE__, __LINE__);
  m_ownedBlock = nullptr;
  m_block = nullptr;
  m_blockSize = 0;
  m_animationCount = 0;
  m_trajectoryRootBone = 0;
  m_parents.clear();
  m_childCounts.clear();
  m_descendants.clear();
  m_bindMatrices.clear();
  m_inverseBind.clear();
  m_localBind.clear();
  m_animations.clear();
  m_tracks.clear();
}

// Sets up bones without a block, as a flat tree: bone 0 is the parent of all others. Four matrices
// give parents -1, 0, 0, 0 and 3 children below bone 0, which keeps the depth-first rules
// GetChildBones needs.
void cSkeleton::SetBindMatrices(std::vector<Matrix44> matrices) {
  const size_t n = matrices.size();
  m_bindMatrices = std::move(matrices);
  m_parents.assign(n, -1);
  for (size_t i = 1; i < n; ++i) m_parents[i] = 0;
  m_childCounts.assign(n, 0);
  m_descendants.assign(n, 0);
  if (n) {
    m_childCounts[0] = int32_t(n - 1);
    m_descendants[0] = int32_t(n - 1);
  }
}

void cSkeleton::GetChildBones(int bone, std::vector<int>& out) const {
  out.clear();
  if (!ValidBone(bone)) return;
  int child = bone + 1;
  for (int i = 0; i < m_childCounts[size_t(bone)] && child < GetBoneCount(); ++i) {
    out.push_back(child);
    // Skips the child's whole subtree to land on its next sibling.
    child += m_descendants[size_t(child)] + 1;
  }
}

// Compares with case and returns the first match. An empty name, or a skeleton without a block,
// gives -1.
int cSkeleton::FindBone(const CStr& name) const {
  if (name.IsEmpty() || !m_block) return -1;
  for (int b = 0; b < GetBoneCount(); ++b) {
    if (std::strcmp(reinterpret_cast<const char*>(m_block + m_boneNames + kNameSize * size_t(b)), name.c_str()) == 0)
      return b;
  }
  return -1;
}

void cSkeleton::GetBoneName(CStr& out, int bone) const {
  out = m_block && ValidBone(bone) ? reinterpret_cast<const char*>(m_block + m_boneNames + kNameSize * size_t(bone)) : "";
}

// Multiplies the bone's bind matrix by its skinning matrix, so an inverse bind factor at the front
// of the latter cancels out. A null array or bad bone leaves out untouched.
void cSkeleton::GetBoneModelMatrix(const Matrix44* skinning, int bone, Matrix44& out) const {
  if (!skinning || !ValidBone(bone)) return;
  const Matrix44& a = m_bindMatrices[size_t(bone)];
  const Matrix44& b = skinning[bone];
  Matrix44 r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    }
  }
  // The product is built in a local, so out may be one of the input matrices.
  out = r;
}

int cSkeleton::GetAnimationFrameCount(int animation) const {
  return ValidAnimation(animation) ? m_animations[size_t(animation)].frames : 0;
}

float cSkeleton::GetAnimationLength(int animation) const {
  const int frames = GetAnimationFrameCount(animation);
  // Frames are 1/30 second apart and the length counts the gaps: 31 frames last 1 second, a single
  // frame 0.
  return frames > 1 ? static_cast<float>(frames - 1) / 30.0f : 0.0f;
}

// The unnamed argument is ignored and the frame is not checked against the frame count. Frame 15
// with fraction 0.5 gives 15.5 / 30, about 0.517 seconds.
void cSkeleton::GetFrameTime(int animation, int frame, int, float fraction, float& out) const {
  out = ValidAnimation(animation) ? static_cast<float>(frame) / 30.0f + fraction / 30.0f : 0.0f;
}

void cSkeleton::GetAnimationName(CStr& out, int animation) const {
  out = ValidAnimation(animation)
            ? reinterpret_cast<const char*>(m_block + m_animationRecords + kAnimationSize * size_t(animation))
            : "";
}

// With duplicate names the lowest index wins; an empty name is never found, even if a record has
// one.
int cSkeleton::FindAnimation(const CStr& name) const {
  if (name.IsEmpty()) return -1;
  for (int a = 0; a < GetAnimationCount(); ++a) {
    if (std::strcmp(reinterpret_cast<const char*>(m_block + m_animationRecords + kAnimationSize * size_t(a)),
                    name.c_str()) == 0)
      return a;
  }
  return -1;
}

}  // namespace tln
