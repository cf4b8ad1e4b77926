#include "engine/file/FastLz.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tln::fs {

namespace {

constexpr std::size_t kMaxLiteralRun = 32;
// Level 1: a near distance field of 13 bits gives 1..8,192 and a long match adds one
// length byte, so matches run 3..264 bytes.
constexpr std::size_t kLevel1MaxDistance = 8192;
constexpr std::size_t kLevel1MaxMatch = 264;
// Level 2: field value 8,191 is the escape to a 16-bit far distance added to 8,192.
constexpr std::size_t kLevel2NearMax = 8191;
constexpr std::size_t kLevel2FarBase = 8192;
constexpr std::size_t kLevel2MaxDistance = kLevel2FarBase + 65535;
// A far match costs four bytes; shorter ones are not worth it.
constexpr std::size_t kLevel2FarMinMatch = 5;
// Input from this size on is compressed at level 2 by FastLzCompress.
constexpr int kLevel2Threshold = 65536;

constexpr int kHashBits = 14;
// Search step on a long miss: at most one look every 16 bytes.
constexpr std::size_t kMaxSkip = 15;
constexpr std::uint32_t kHashSize = 1u << kHashBits;

inline std::uint32_t Load3(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16;
}

inline std::uint32_t Hash3(const std::uint8_t* p) {
  return (Load3(p) * 2654435761u) >> (32 - kHashBits);
}

// Emits literals [from, from + count) as runs of at most 32 bytes.
inline std::uint8_t* EmitLiterals(std::uint8_t* op, const std::uint8_t* from, std::size_t count) {
  while (count > 0) {
    const std::size_t run = count < kMaxLiteralRun ? count : kMaxLiteralRun;
    *op++ = static_cast<std::uint8_t>(run - 1);
    std::memcpy(op, from, run);
    op += run;
    from += run;
    count -= run;
  }
  return op;
}

// Emits one match of len bytes (3 or more) at distance dist (1 or more).
inline std::uint8_t* EmitMatch(std::uint8_t* op, int level, std::size_t len, std::size_t dist) {
  const std::size_t code = len - 2;  // 1..6 short, 7 and up long
  bool far = false;
  std::size_t field = dist - 1;
  if (level == 2 && dist > kLevel2NearMax) {
    far = true;
    field = kLevel2NearMax;
  }
  const auto high = static_cast<std::uint8_t>(field >> 8);
  if (code < 7) {
    *op++ = static_cast<std::uint8_t>(code << 5 | high);
  } else {
    *op++ = static_cast<std::uint8_t>(7 << 5 | high);
    std::size_t extra = code - 7;
    if (level == 2) {
      while (extra >= 255) {
        *op++ = 255;
        extra -= 255;
      }
    }
    *op++ = static_cast<std::uint8_t>(extra);
  }
  *op++ = static_cast<std::uint8_t>(field & 0xFF);
  if (far) {
    const std::size_t value = dist - kLevel2FarBase;
    *op++ = static_cast<std::uint8_t>(value >> 8);
    *op++ = static_cast<std::uint8_t>(value & 0xFF);
  }
  return op;
}

// The 8-byte compare takes the lowest differing byte as the first one.
static_assert(std::endian::native == std::endian::little);

// Length of the common prefix of a and b, 3 known equal, at most room.
inline std::size_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t room) {
  std::size_t len = 3;
  while (len + 8 <= room) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a + len, 8);
    std::memcpy(&y, b + len, 8);
    if (x != y) return len + static_cast<std::size_t>(__builtin_ctzll(x ^ y) >> 3);
    len += 8;
  }
  while (len < room && a[len] == b[len]) ++len;
  return len;
}

// Greedy one-pass matcher: a hash of the next three bytes finds the latest earlier
// position with the same hash; a match is taken when its distance fits the level.
int Compress(int level, const std::uint8_t* in, std::size_t length, std::uint8_t* out) {
  std::uint8_t* op = out;
  const std::uint8_t* anchor = in;
  const std::uint8_t* const end = in + length;
  if (length >= 4) {
    const std::size_t maxDistance = level == 1 ? kLevel1MaxDistance : kLevel2MaxDistance;
    const std::size_t maxMatch = level == 1 ? kLevel1MaxMatch : SIZE_MAX;
    // Positions are stored plus one so that 0 means "none yet". One table per thread, so
    // that threads compress at once without sharing it.
    static thread_local std::uint32_t table[kHashSize];
    std::memset(table, 0, sizeof(table));
    // The last match starts where three bytes still remain.
    const std::uint8_t* const matchLimit = end - 3;
    const std::uint8_t* ip = in + 1;
    table[Hash3(in)] = 1;
    while (ip <= matchLimit) {
      const std::uint32_t h = Hash3(ip);
      const std::uint32_t stored = table[h];
      const auto pos = static_cast<std::uint32_t>(ip - in);
      table[h] = pos + 1;
      if (stored != 0) {
        const std::uint8_t* ref = in + (stored - 1);
        const std::size_t dist = static_cast<std::size_t>(ip - ref);
        if (dist <= maxDistance && Load3(ref) == Load3(ip)) {
          std::size_t room = static_cast<std::size_t>(end - ip);
          if (room > maxMatch) room = maxMatch;
          const std::size_t len = MatchLength(ref, ip, room);
          if (level == 2 && dist > kLevel2NearMax && len < kLevel2FarMinMatch) {
            ++ip;
            continue;
          }
          op = EmitLiterals(op, anchor, static_cast<std::size_t>(ip - anchor));
          op = EmitMatch(op, level, len, dist);
          ip += len;
          anchor = ip;
          // Index the match's last two positions so that the next search sees them.
          if (ip <= matchLimit) {
            table[Hash3(ip - 2)] = static_cast<std::uint32_t>(ip - 2 - in) + 1;
            table[Hash3(ip - 1)] = static_cast<std::uint32_t>(ip - 1 - in) + 1;
          }
          continue;
        }
      }
      // Long stretches without a match are likely incompressible: look less often there,
      // but never skip so far that a repeat starting in the stretch is missed for long.
      const std::size_t pending = static_cast<std::size_t>(ip - anchor) >> 6;
      ip += 1 + (pending < kMaxSkip ? pending : kMaxSkip);
    }
  }
  op = EmitLiterals(op, anchor, static_cast<std::size_t>(end - anchor));
  // The first instruction is always a literal run, so its top bits are free for the level.
  out[0] = static_cast<std::uint8_t>(out[0] | (level - 1) << 5);
  return static_cast<int>(op - out);
}

// Copies a match of len bytes from dist bytes back. Overlapping copies repeat the pattern,
// as the format means them to.
inline void CopyMatch(std::uint8_t* op, std::size_t dist, std::size_t len) {
  const std::uint8_t* ref = op - dist;
  if (dist >= len) {
    std::memcpy(op, ref, len);
  } else if (dist >= 8) {
    // Each 8-byte step reads bytes already written.
    while (len >= 8) {
      std::memcpy(op, ref, 8);
      op += 8;
      ref += 8;
      len -= 8;
    }
    while (len-- > 0) *op++ = *ref++;
  } else if (dist == 1) {
    std::memset(op, *ref, len);
  } else {
    while (len-- > 0) *op++ = *ref++;
  }
}

// The decoder proper, one instance per level.
template <int kLevel>
int Decode(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t limit) {
  const std::uint8_t* ip = in;
  const std::uint8_t* const ipEnd = in + length;
  std::uint8_t* op = out;

  std::uint32_t ctrl = *ip++ & 31u;
  for (;;) {
    const std::size_t written = static_cast<std::size_t>(op - out);
    if (ctrl < 32) {
      const std::size_t run = ctrl + 1;
      if (static_cast<std::size_t>(ipEnd - ip) >= kMaxLiteralRun && limit - written >= kMaxLiteralRun) {
        // A fixed-size copy is cheaper than an exact one; bytes past the run are inside
        // the limit and are overwritten by what follows.
        std::memcpy(op, ip, kMaxLiteralRun);
      } else {
        if (static_cast<std::size_t>(ipEnd - ip) < run || limit - written < run) return 0;
        std::memcpy(op, ip, run);
      }
      ip += run;
      op += run;
    } else {
      std::size_t len = ctrl >> 5;
      std::size_t field = (ctrl & 31u) << 8;
      if (len == 7) {
        if constexpr (kLevel == 1) {
          if (ip >= ipEnd) return 0;
          len += *ip++;
        } else {
          std::uint8_t code = 255;
          while (code == 255) {
            if (ip >= ipEnd || len > limit) return 0;
            code = *ip++;
            len += code;
          }
        }
      }
      if (ip >= ipEnd) return 0;
      const std::uint8_t low = *ip++;
      field += low;
      std::size_t dist = field + 1;
      if (kLevel == 2 && field == kLevel2NearMax) {
        if (ipEnd - ip < 2) return 0;
        dist = kLevel2FarBase + (static_cast<std::size_t>(ip[0]) << 8 | ip[1]);
        ip += 2;
      }
      len += 2;
      if (dist > written || len > limit - written) return 0;
      if (dist >= 16 && limit - written - len >= 16) {
        // Whole 16-byte steps, each reading only bytes written before it.
        const std::uint8_t* ref = op - dist;
        for (std::size_t i = 0; i < len; i += 16) std::memcpy(op + i, ref + i, 16);
      } else if (dist >= 8 && limit - written - len >= 8) {
        const std::uint8_t* ref = op - dist;
        for (std::size_t i = 0; i < len; i += 8) std::memcpy(op + i, ref + i, 8);
      } else {
        CopyMatch(op, dist, len);
      }
      op += len;
    }
    if (ip >= ipEnd) break;
    ctrl = *ip++;
  }
  return static_cast<int>(op - out);
}

}  // namespace

int FastLzCompressLevel(int level, const void* input, int length, void* output) {
  if ((level != 1 && level != 2) || length <= 0 || input == nullptr || output == nullptr) return 0;
  return Compress(level, static_cast<const std::uint8_t*>(input), static_cast<std::size_t>(length),
                  static_cast<std::uint8_t*>(output));
}

int FastLzCompress(const void* input, int length, void* output) {
  return FastLzCompressLevel(length < kLevel2Threshold ? 1 : 2, input, length, output);
}

int FastLzDecompress(const void* input, int length, void* output, int maxout) {
  if (input == nullptr || output == nullptr || length <= 0 || maxout <= 0) return 0;
  const auto* in = static_cast<const std::uint8_t*>(input);
  const std::size_t size = static_cast<std::size_t>(length);
  auto* out = static_cast<std::uint8_t*>(output);
  const std::size_t limit = static_cast<std::size_t>(maxout);
  switch (in[0] >> 5) {
    case 0:
      return Decode<1>(in, size, out, limit);
    case 1:
      return Decode<2>(in, size, out, limit);
    default:
      return 0;
  }
}

}  // namespace tln::fs
