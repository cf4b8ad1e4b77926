#pragma once
// The engine's FastLZ-format block codec, written from the published block format.
//
// A block starts with its level in the top three bits of byte 0 (level 1 stores 0, level 2
// stores 1 there); the rest is a sequence of instructions: literal runs of 1 to 32 bytes,
// short matches (3 to 8 bytes) and long matches (level 1: up to 264 bytes; level 2: any
// length), at distances of 1 to 8,192 bytes (level 1) or, at level 2, 1 to 8,191 bytes
// near and 8,192 to 73,727 bytes through the far-distance form.
//
// Blocks are self-contained and carry no decoded size: the caller keeps it and passes it as
// the decoder's output limit.

namespace tln::fs {

// Compresses length bytes of input into output, level 1 below 65,536 input bytes and
// level 2 from there. Returns the block size in bytes (0 for an empty or negative length).
// The output buffer must hold at least FastLzBound(length) bytes; the package writer's
// 2 × length + 66 bytes always does.
int FastLzCompress(const void* input, int length, void* output);

// As FastLzCompress with the level given: 1 or 2. Any other level gives 0.
int FastLzCompressLevel(int level, const void* input, int length, void* output);

// Decodes a block of length bytes into output, writing at most maxout bytes. Returns the
// number of bytes decoded, or 0 when the block is corrupt, unknown in level, or would
// decode to more than maxout bytes. Never reads outside input[0, length) nor writes outside
// output[0, maxout); bytes past the decoded count (up to maxout) may be overwritten, since
// whole-word copies are faster than exact ones.
int FastLzDecompress(const void* input, int length, void* output, int maxout);

// The largest block FastLzCompress can make from length input bytes (one marker byte per
// 32 literals, worst case), for callers that size their own buffers.
constexpr int FastLzBound(int length) {
  return length <= 0 ? 0 : length + length / 32 + 2;
}

}  // namespace tln::fs
