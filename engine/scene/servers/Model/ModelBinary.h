#pragma once
// The binary image "model.bin" of a model description: the version-1 image converted in memory
// into version 2, and every area of the version-2 header checked against the image's length
// before anything reads it.
//
// Version-2 header (56 bytes, little-endian int32): 0 version, 4 mesh count, 8 geometry count,
// 12 model-file animation count, 20 skeleton block size, 32 skeleton offset, 36 mesh area, 40
// geometry area, 52 model-file animation records; 16, 24, 28, 44 and 48 are carried. The mesh
// and geometry areas hold, per entry, an int32 byte size and that many bytes; an animation
// record is 76 bytes, a NUL-terminated name within 72 and the float length.
#include <cstddef>
#include <cstdint>

#include "core/stringtln.h"

namespace tln {

struct ModelImage {
  uint8_t* data = nullptr;  // from the kernel's allocator
  size_t size = 0;
};

enum class ModelImageResult { kOk, kUnknownVersion, kBad, kOutOfMemory };

struct ModelImageCheck {
  ModelImageResult result = ModelImageResult::kOk;
  const char* reason = "";
};

// A version-1 image is replaced by its version-2 form (the old block freed), after the old-
// format warning naming the model. kUnknownVersion for a version other than 1 and 2 (the loader
// says which); kBad with the reason for an area that leaves the image.
ModelImageCheck CheckModelImage(ModelImage& image, const CStr& modelName);

// The version-2 form of a version-1 image: 12 bytes longer, into out (size + 12 bytes).
void ConvertModelImage(const uint8_t* old, size_t size, uint8_t* out);

}  // namespace tln
