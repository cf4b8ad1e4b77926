// Arbitrary bytes as a FastLZ block, decoded into a buffer of exactly the limit (so the
// address sanitizer sees any byte written past it); and the same bytes compressed at both
// levels must decode back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/file/FastLz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  // The first two bytes give the limit; the rest is the block.
  const int maxout = (bytes[0] | bytes[1] << 8) * 4;
  const uint8_t* block = bytes + 2;
  const int length = static_cast<int>(size - 2);
  {
    std::unique_ptr<uint8_t[]> out(new uint8_t[maxout > 0 ? maxout : 1]);
    const int n = tln::fs::FastLzDecompress(block, length, out.get(), maxout);
    if (n < 0 || n > maxout) std::abort();
  }
  if (length == 0) return 0;
  std::unique_ptr<uint8_t[]> packed(new uint8_t[tln::fs::FastLzBound(length)]);
  std::unique_ptr<uint8_t[]> back(new uint8_t[length]);
  for (int level : {1, 2}) {
    const int n = tln::fs::FastLzCompressLevel(level, block, length, packed.get());
    if (n <= 0 || n > tln::fs::FastLzBound(length)) std::abort();
    if ((packed[0] >> 5) + 1 != level) std::abort();
    if (tln::fs::FastLzDecompress(packed.get(), n, back.get(), length) != length) std::abort();
    if (std::memcmp(back.get(), block, static_cast<size_t>(length)) != 0) std::abort();
  }
  return 0;
}
