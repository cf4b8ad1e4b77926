#pragma once
// The block codecs of package entries (their records' fields are read and written through
// BlockFields.h); the decoders never write past the decoded size they are given.
#include <cstddef>
#include <cstdint>

namespace tln::fs::pkg {

// Each decoder is true only when the block decodes cleanly to exactly outSize bytes.
bool DecodeZlib(const void* in, size_t inSize, void* out, size_t outSize);
bool DecodeLzo(const void* in, size_t inSize, void* out, size_t outSize);
bool DecodeFastLz(const void* in, size_t inSize, void* out, size_t outSize);

// Output buffer sizes the writer gives each encoder for size input bytes.
inline size_t ZlibBufferSize(size_t size) { return 2 * (size + 12); }
inline size_t LzoBufferSize(size_t size) { return size + size / 16 + 67; }
inline size_t FastLzBufferSize(size_t size) { return 2 * size + 66; }

// Each encoder returns the encoded length, 0 on failure. out holds the buffer size above.
// level is zlib's (-1 its default).
size_t EncodeZlib(const void* in, size_t size, void* out, size_t outSize, int level);
// LZO1X-1 with a 15-bit dictionary; the one work memory is shared under a mutex.
size_t EncodeLzo(const void* in, size_t size, void* out, size_t outSize);
size_t EncodeFastLz(const void* in, size_t size, void* out, size_t outSize);

}  // namespace tln::fs::pkg
