/*
 * Wraps zlib, LZO and FastLz in one calling shape for whole in-memory blocks, with both buffers
 * supplied by the caller. Library status codes are folded into a bool or a length.
 * Package::PackFile::WriteContent sizes its output buffer with the header's helpers and stores the
 * bytes uncompressed when an encoder returns 0.
 */
#include "engine/file/PackageCodec.h"

#include <lzo/lzo1x.h>
#include <zlib.h>

#include <climits>
#include <mutex>

#include "engine/file/FastLz.h"

namespace tln::fs::pkg {
namespace {

bool LzoReady() {
  // Initialised once, on the first call, even with several threads; a failed init is remembered
  // and keeps LZO off.
  static const bool ready = lzo_init() == LZO_E_OK;
  return ready;
}

}  // namespace

bool DecodeZlib(const void* in, size_t inSize, void* out, size_t outSize) {
  uLongf got = static_cast<uLongf>(outSize);
  const int r = uncompress(static_cast<Bytef*>(out), &got, static_cast<const Bytef*>(in), static_cast<uLong>(inSize));
  // got went in as the capacity and came back as the length produced, so a block yielding 90 bytes
  // for an outSize of 100 fails despite Z_OK.
  return r == Z_OK && got == outSize;
}

bool DecodeLzo(const void* in, size_t inSize, void* out, size_t outSize) {
  if (!LzoReady()) return false;
  lzo_uint got = static_cast<lzo_uint>(outSize);
  const int r = lzo1x_decompress_safe(static_cast<const unsigned char*>(in), static_cast<lzo_uint>(inSize),
                                      static_cast<unsigned char*>(out), &got, nullptr);
  return r == LZO_E_OK && got == outSize;
}

bool DecodeFastLz(const void* in, size_t inSize, void* out, size_t outSize) {
  if (inSize > size_t(INT_MAX) || outSize > size_t(INT_MAX)) return false;
  const int got = FastLzDecompress(in, static_cast<int>(inSize), out, static_cast<int>(outSize));
  // Testing the sign first keeps a negative result from becoming a huge size_t; an outSize of 0
  // therefore fails.
  return got > 0 && size_t(got) == outSize;
}

size_t EncodeZlib(const void* in, size_t size, void* out, size_t outSize, int level) {
  uLongf got = static_cast<uLongf>(outSize);
  const int r = compress2(static_cast<Bytef*>(out), &got, static_cast<const Bytef*>(in), static_cast<uLong>(size), level);
  return r == Z_OK ? static_cast<size_t>(got) : 0;
}

size_t EncodeLzo(const void* in, size_t size, void* out, size_t outSize) {
  // The compressor is never told outSize, so this check alone bounds its writes: 1600 input bytes
  // need 1600 + 100 + 67 = 1767.
  if (!LzoReady() || outSize < LzoBufferSize(size)) return 0;
  // 256 KiB on a 64-bit build (the dictionary holds pointers).
  alignas(16) static unsigned char work[LZO1X_1_15_MEM_COMPRESS];
  static std::mutex workLock;
  std::lock_guard<std::mutex> lock(workLock);
  lzo_uint got = 0;
  const int r = lzo1x_1_15_compress(static_cast<const unsigned char*>(in), static_cast<lzo_uint>(size),
                                    static_cast<unsigned char*>(out), &got, work);
  return r == LZO_E_OK ? static_cast<size_t>(got) : 0;
}

size_t EncodeFastLz(const void* in, size_t size, void* out, size_t outSize) {
  if (size > size_t(INT_MAX) / 2 || outSize < FastLzBufferSize(size)) return 0;
  const int got = FastLzCompress(in, static_cast<int>(size), out);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

}  // namespace tln::fs::pkg
