/*
 * Makes a model description's bytes fit to read by offset. CheckModelImage looks at the version
 * word first, swaps a version-1 block for its converted form, and from then on tests the version-2
 * layout alone. Counts and sizes are checked before the areas they measure, and offsets go through
 * Fits before anything at them is read. The first failure ends the check with its reason.
 */
#include "engine/scene/servers/Model/ModelBinary.h"

#include <climits>
#include <cstring>
#include <string>

#include "core/Kernel.h"
#include "engine/core/BlockFields.h"
#include "engine/core/Log.h"

namespace tln {

using block::GetI32;
using block::PutI32;

namespace {

constexpr const char* kSource = "scene/servers/Model/GameModel";
constexpr size_t kHeader = 56;
constexpr size_t kOldHeader = 44;
constexpr size_t kRecord = 76;
constexpr size_t kRecordName = 72;

// An old offset moved by the 12 bytes the header grows; one that cannot move stays bad.
int32_t Moved(int32_t offset) { return offset > INT32_MAX - 12 ? -1 : offset + 12; }

// Compares bytes with what is left after at, so no sum can overflow. With size 100, at 96 and
// bytes 4 fit, and at 100 only bytes 0 do.
bool Fits(int64_t at, int64_t bytes, size_t size) {
  return at >= 0 && bytes >= 0 && static_cast<uint64_t>(at) <= size &&
         static_cast<uint64_t>(bytes) <= size - static_cast<uint64_t>(at);
}

// The size-prefixed entries of an area, each inside the image.
bool AreaFits(const uint8_t* p, size_t size, int32_t offset, int32_t count) {
  // An empty area may have any offset; a converted image relies on this, its geometry count and
  // offset both being 0.
  if (count == 0) return true;
  // Each entry takes at least its 4-byte size, so this bounds the count before the loop and
  // rejects a negative offset before the cast.
  if (!Fits(offset, 4 * static_cast<int64_t>(count), size)) return false;
  uint64_t at = static_cast<uint64_t>(offset);
  for (int32_t i = 0; i < count; ++i) {
    if (!Fits(static_cast<int64_t>(at), 4, size)) return false;
    const int32_t n = GetI32(p, static_cast<size_t>(at));
    if (n < 0 || !Fits(static_cast<int64_t>(at) + 4, n, size)) return false;
    // An entry at 100 that holds 20 bytes puts the next one at 124.
    at += 4 + static_cast<uint64_t>(n);
  }
  return true;
}

ModelImageCheck Bad(const char* reason) { return {ModelImageResult::kBad, reason}; }

}  // namespace

// Needs size to be at least 44, since the body length is a subtraction that would wrap below that.
// The body moves from byte 44 to byte 56, hence the 12 added to offsets.
void ConvertModelImage(const uint8_t* old, size_t size, uint8_t* out) {
  std::memset(out, 0, kHeader);
  std::memcpy(out + kHeader, old + kOldHeader, size - kOldHeader);
  PutI32(out, 0, 2);
  PutI32(out, 4, GetI32(old, 4));
  PutI32(out, 8, 0);
  // The geometry count inserted at 8 pushes these four words up by 4: the animation count goes
  // from 8 to 12, the skeleton size from 16 to 20.
  for (size_t k = 0; k < 4; ++k) PutI32(out, 12 + 4 * k, GetI32(old, 8 + 4 * k));
  PutI32(out, 28, 0);
  PutI32(out, 32, Moved(GetI32(old, 24)));
  PutI32(out, 36, Moved(GetI32(old, 28)));
  PutI32(out, 40, 0);
  for (size_t k = 0; k < 3; ++k) PutI32(out, 44 + 4 * k, Moved(GetI32(old, 32 + 4 * k)));
}

ModelImageCheck CheckModelImage(ModelImage& image, const CStr& modelName) {
  if (image.size < 4) return Bad("model.bin has no version word");
  const int32_t version = GetI32(image.data, 0);
  if (version == 1) {
    KernelLog(kSource, 0,
              ("[Model warning] the model '" + std::string(modelName.c_str()) +
               "' has old format (you can reexport it, to avoid convertion at load time)")
                  .c_str(),
              kLogInfo);
    if (image.size < kOldHeader) return Bad("model.bin's header does not fit the file");
    auto* converted = static_cast<uint8_t*>(g_Kernel->m_fnAlloc(image.size + 12, kSource, __LINE__));
    // The caller's image is still the old block here, unchanged.
    if (!converted) return {ModelImageResult::kOutOfMemory, "out of memory converting model.bin"};
    ConvertModelImage(image.data, image.size, converted);
    // The old block goes only after its contents are converted; the image then owns the new one,
    // even if a later test fails.
    g_Kernel->m_fnFree(image.data, kSource, __LINE__);
    image.data = converted;
    image.size += 12;
  } else if (version != 2) {
    return {ModelImageResult::kUnknownVersion, ""};
  }
  if (image.size < kHeader) return Bad("model.bin's header does not fit the file");
  const uint8_t* p = image.data;
  const int32_t meshes = GetI32(p, 4), geometries = GetI32(p, 8), animations = GetI32(p, 12);
  if (meshes < 0 || geometries < 0 || animations < 0) return Bad("model.bin has a negative count");
  const int32_t skeletonSize = GetI32(p, 20);
  if (skeletonSize < 0 || (skeletonSize > 0 && !Fits(GetI32(p, 32), skeletonSize, image.size)))
    return Bad("the skeleton block does not fit model.bin");
  if (!AreaFits(p, image.size, GetI32(p, 36), meshes)) return Bad("the mesh area does not fit model.bin");
  if (!AreaFits(p, image.size, GetI32(p, 40), geometries)) return Bad("the geometry area does not fit model.bin");
  if (animations > 0) {
    const int32_t records = GetI32(p, 52);
    if (!Fits(records, static_cast<int64_t>(kRecord) * animations, image.size))
      return Bad("the animation records do not fit model.bin");
    for (int32_t i = 0; i < animations; ++i) {
      // The terminator must lie in the first 72 bytes; one found in the last 4 would belong to the
      // length.
      if (!std::memchr(p + static_cast<size_t>(records) + kRecord * static_cast<size_t>(i), 0, kRecordName))
        return Bad("an animation name is not ended within its record");
    }
  }
  return {};
}

}  // namespace tln
