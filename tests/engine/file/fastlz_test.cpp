#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/file/FastLz.h"

using tln::fs::FastLzBound;
using tln::fs::FastLzCompress;
using tln::fs::FastLzCompressLevel;
using tln::fs::FastLzDecompress;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Decodes into a buffer of maxout bytes followed by guard bytes that must stay untouched.
struct Decoded {
  int result;
  Bytes out;
};
Decoded Decode(const Bytes& block, int maxout) {
  constexpr int kGuard = 64;
  Bytes buffer(static_cast<std::size_t>(maxout) + kGuard, 0xA5);
  const int n = FastLzDecompress(block.data(), static_cast<int>(block.size()), buffer.data(), maxout);
  for (int i = 0; i < kGuard; ++i) EXPECT_EQ(buffer[static_cast<std::size_t>(maxout + i)], 0xA5) << "wrote past the limit";
  buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return {n, buffer};
}

// Mixed data that compresses some but not all the way: words from a small vocabulary with
// a noisy byte between them, so there are literals, short and long matches.
Bytes Mixed(std::size_t size, std::uint32_t seed) {
  static const char* const kWords[] = {"terrain", "shore", "grass", "ab", "tile", "0123456789abcdef0123456789"};
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    seed = seed * 214013u + 2531011u;
    const char* w = kWords[(seed >> 16) % 6];
    out.insert(out.end(), w, w + std::strlen(w));
    out.push_back(static_cast<std::uint8_t>(seed >> 24));
  }
  out.resize(size);
  return out;
}

Bytes Noise(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  for (auto& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return out;
}

// Blocks built by hand from the published format: opcode 000xxxxx is a literal run of
// xxxxx + 1 bytes; LLLhhhhh llllllll a match of LLL + 2 bytes (LLL = 1..6) at distance
// (hhhhh << 8 | llllllll) + 1; LLL = 7 adds a length byte (level 1: one byte; level 2: bytes
// summed while they are 255) before the distance byte. At level 2 the distance field 8,191
// is followed by a 16-bit big-endian far distance added to 8,192. The first byte's top three
// bits are the level minus 1.
TEST(FastLzFormat, HandBuiltBlocksDecodeAsDocumented) {
  const struct Case {
    const char* what;
    Bytes block;
    Bytes expected;
  } cases[] = {
      {"literal run", Cat({{0x02}, Text("abc")}), Text("abc")},
      {"32-byte literal run",
       Cat({{0x1F}, Text("0123456789abcdefghijklmnopqrstuv")}),
       Text("0123456789abcdefghijklmnopqrstuv")},
      {"short match", Cat({{0x02}, Text("abc"), {0x20, 0x02}}), Text("abcabc")},
      {"short match of 8 overlapping", Cat({{0x01}, Text("xy"), {0xC0, 0x01}}), Text("xyxyxyxyxy")},
      {"level-1 long match", Cat({{0x00}, Text("x"), {0xE0, 0x05, 0x00}}), Bytes(15, 'x')},
      {"level-1 longest match", Cat({{0x00}, Text("z"), {0xE0, 0xFF, 0x00}}), Bytes(265, 'z')},
      {"literal after match", Cat({{0x01}, Text("ab"), {0x20, 0x01}, {0x00}, Text("!")}), Text("ababa!")},
      {"level-2 literal run", Cat({{0x22}, Text("abc")}), Text("abc")},
      {"level-2 long match, two length bytes", Cat({{0x20}, Text("q"), {0xE0, 0xFF, 0x01, 0x00}}),
       Bytes(1 + 9 + 255 + 1, 'q')},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(c.block, 1024);
    EXPECT_EQ(d.result, static_cast<int>(c.expected.size())) << c.what;
    EXPECT_EQ(d.out, c.expected) << c.what;
  }
}

TEST(FastLzFormat, Level2FarDistanceReachesBeyond8191) {
  // "wxyz", 8,300 copies of 'z' (a long match at distance 1 whose length is 9 + 32 × 255 +
  // 131), "q", then a far match of 4 bytes back to the start: distance 8,305 = 8,192 + 113.
  Bytes block = Cat({{0x23}, Text("wxyz"), {0xE0}});
  block.insert(block.end(), 32, 0xFF);
  block.insert(block.end(), {131, 0x00, 0x00, 'q', 0x5F, 0xFF, 0x00, 113});
  Bytes expected = Text("wxyz");
  expected.insert(expected.end(), 8300, 'z');
  expected.push_back('q');
  const Bytes start = Text("wxyz");
  expected.insert(expected.end(), start.begin(), start.end());

  const Decoded d = Decode(block, 9000);
  ASSERT_EQ(d.result, 8309);
  EXPECT_EQ(d.out, expected);

  // Read as level 1 the same bytes are other instructions, which reach before the start.
  Bytes level1 = block;
  level1[0] = 0x03;
  EXPECT_EQ(Decode(level1, 9000).result, 0);
}

TEST(FastLzFormat, Level1NearDistanceOf8192) {
  // 8,192 bytes of history made of literal runs, then a 3-byte match at distance 8,192
  // (field 31, 255), which only level 1 reads as near.
  const Bytes history = Mixed(8192, 7);
  Bytes block;
  for (std::size_t i = 0; i < history.size(); i += 32) {
    block.push_back(31);
    block.insert(block.end(), history.begin() + static_cast<long>(i), history.begin() + static_cast<long>(i) + 32);
  }
  block.insert(block.end(), {0x3F, 0xFF});
  Bytes expected = history;
  expected.insert(expected.end(), history.begin(), history.begin() + 3);
  const Decoded d = Decode(block, 9000);
  ASSERT_EQ(d.result, 8195);
  EXPECT_EQ(d.out, expected);
}

TEST(FastLzCodec, LevelFollowsInputSizeInTheFirstByte) {
  const struct Case {
    std::size_t size;
    int level;
  } cases[] = {{17, 1}, {65535, 1}, {65536, 2}, {200 * 1024, 2}};
  for (const Case& c : cases) {
    const Bytes in = Mixed(c.size, 3);
    Bytes out(2 * c.size + 66);
    const int n = FastLzCompress(in.data(), static_cast<int>(in.size()), out.data());
    ASSERT_GT(n, 0) << c.size;
    EXPECT_EQ((out[0] >> 5) + 1, c.level) << c.size;
  }
}

TEST(FastLzCodec, RoundTripsFrom17BytesTo200KiB) {
  const std::size_t sizes[] = {17, 18, 31, 32, 33, 100, 1000, 8191, 8192, 8193, 65535, 65536, 70000, 100000, 200 * 1024};
  const struct Kind {
    const char* what;
    Bytes (*make)(std::size_t, std::uint32_t);
  } kinds[] = {
      {"mixed", Mixed},
      {"noise", Noise},
      {"one byte", [](std::size_t n, std::uint32_t) { return Bytes(n, 0x42); }},
      // Repeats from 70,000 bytes back: only the far form at level 2 reaches them.
      {"far repeat",
       [](std::size_t n, std::uint32_t s) {
         Bytes b = Noise(n < 70000 ? n : 70000, s);
         while (b.size() < n) b.push_back(b[b.size() - 70000]);
         return b;
       }},
  };
  for (const Kind& k : kinds) {
    for (std::size_t size : sizes) {
      const Bytes in = k.make(size, static_cast<std::uint32_t>(size));
      for (int level : {0, 1, 2}) {
        Bytes block(static_cast<std::size_t>(FastLzBound(static_cast<int>(size))));
        const int n = level == 0 ? FastLzCompress(in.data(), static_cast<int>(size), block.data())
                                 : FastLzCompressLevel(level, in.data(), static_cast<int>(size), block.data());
        ASSERT_GT(n, 0) << k.what << " " << size << " level " << level;
        ASSERT_LE(n, FastLzBound(static_cast<int>(size)));
        block.resize(static_cast<std::size_t>(n));
        const Decoded d = Decode(block, static_cast<int>(size));
        ASSERT_EQ(d.result, static_cast<int>(size)) << k.what << " " << size << " level " << level;
        ASSERT_EQ(d.out, in) << k.what << " " << size << " level " << level;
      }
    }
  }
  // Repetitive data really shrinks, and level 2 gains on far repeats.
  const Bytes far = kinds[3].make(200 * 1024, 1);
  Bytes b1(FastLzBound(static_cast<int>(far.size()))), b2(b1.size());
  const int n1 = FastLzCompressLevel(1, far.data(), static_cast<int>(far.size()), b1.data());
  const int n2 = FastLzCompressLevel(2, far.data(), static_cast<int>(far.size()), b2.data());
  EXPECT_LT(n2, n1 / 2);
}

TEST(FastLzCodec, RefusesWhatItCannotDo) {
  const Bytes in = Mixed(100, 1);
  Bytes out(400);
  EXPECT_EQ(FastLzCompress(in.data(), 0, out.data()), 0);
  EXPECT_EQ(FastLzCompress(in.data(), -5, out.data()), 0);
  EXPECT_EQ(FastLzCompressLevel(3, in.data(), 100, out.data()), 0);
  EXPECT_EQ(FastLzCompressLevel(0, in.data(), 100, out.data()), 0);
  // Short inputs are one literal run.
  EXPECT_EQ(FastLzCompress(in.data(), 1, out.data()), 2);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(FastLzCompressLevel(2, in.data(), 3, out.data()), 4);
  EXPECT_EQ(out[0], 0x22);
}

TEST(FastLzCodec, CorruptBlocksFailWithinTheOutputLimit) {
  const Bytes good = Cat({{0x02}, Text("abc"), {0x20, 0x02}});
  const struct Case {
    const char* what;
    Bytes block;
    int maxout;
  } cases[] = {
      {"empty", {}, 100},
      {"level 3", Cat({{0x42}, Text("abc")}), 100},
      {"level 8", Cat({{0xE2}, Text("abc")}), 100},
      {"literal run past the block", Cat({{0x05}, Text("abc")}), 100},
      {"literal run past the limit", Cat({{0x05}, Text("abcdef")}), 5},
      {"match before the start", Cat({{0x00}, Text("a"), {0x20, 0x01}}), 100},
      {"match past the limit", good, 5},
      {"match without its distance", Cat({{0x02}, Text("abc"), {0x20}}), 100},
      {"long match without its length", Cat({{0x02}, Text("abc"), {0xE0}}), 100},
      {"far match cut short", Cat({{0x22}, Text("abc"), {0x3F, 0xFF, 0x00}}), 100},
      {"far match before the start", Cat({{0x22}, Text("abc"), {0x3F, 0xFF, 0x00, 0x00}}), 100000},
      {"endless level-2 length", Cat({{0x20}, Text("a"), {0xE0}, Bytes(5000, 0xFF), {0x00, 0x00}}), 1000},
      {"zero limit", good, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.block, c.maxout).result, 0) << c.what;
  }
  EXPECT_EQ(FastLzDecompress(nullptr, 5, nullptr, 5), 0);
  // The exact limit is enough.
  EXPECT_EQ(Decode(good, 6).result, 6);
}

TEST(FastLzCodec, EveryTruncationOrByteFlipOfARealBlockStaysInBounds) {
  const Bytes in = Mixed(3000, 11);
  Bytes block(FastLzBound(3000));
  block.resize(static_cast<std::size_t>(FastLzCompress(in.data(), 3000, block.data())));
  for (std::size_t cut = 0; cut < block.size(); cut += 7) {
    const Bytes part(block.begin(), block.begin() + static_cast<long>(cut));
    const Decoded d = Decode(part, 3000);
    EXPECT_LT(d.result, 3000);
    // What a truncated block does decode is a prefix of the original.
    EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), in.begin()));
  }
  for (std::size_t i = 0; i < block.size(); i += 5) {
    Bytes bad = block;
    bad[i] ^= 0x5A;
    Decode(bad, 3000);
  }
}

}  // namespace
