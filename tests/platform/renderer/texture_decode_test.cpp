// Texture decoding: the fixtures of data/textures decode to the sizes and pixels their
// generator wrote, and damaged bytes are refused with a reason, never read past.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/renderer/TextureDecode.h"
#include "tests/support/file_read.h"

namespace {

using tln::render::DecodeTexture;
using tln::render::TexelFormat;
using tln::render::TextureFileKind;
using tln::render::TextureImage;
using tln::render::TextureLevel;

// DecodeFixture and the damage test both take an empty result to mean that the fixture could not
// be had.
std::vector<uint8_t> Fixture(const std::string& name) { return tln_test::ReadBytes(tln_test::DataPath("textures/" + name)); }

::testing::AssertionResult DecodeFixture(const char* name, TextureImage& image) {
  const std::vector<uint8_t> bytes = Fixture(name);
  // An absent fixture is told apart here from a refused one, so the failure names the file instead
  // of giving the decoder's reason for empty input.
  if (bytes.empty()) return ::testing::AssertionFailure() << "no fixture " << name;
  const char* reason = nullptr;
  if (!DecodeTexture(bytes.data(), bytes.size(), image, &reason)) return ::testing::AssertionFailure() << reason;
  return ::testing::AssertionSuccess();
}

// Overwrites two bytes in place, low byte first, without a bounds check: b must already reach past
// at + 1. Put16(b, 12, 16384) writes 00 at 12 and 40 at 13 (hex).
void Put16(std::vector<uint8_t>& b, size_t at, unsigned v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
// The four-byte form, under the same precondition: Put32(b, 8, 0x100F) leaves 0F 10 00 00 from
// offset 8.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// One expected pixel: x counts from the left, y from the top row, and argb holds alpha in its
// highest byte and blue in its lowest.
struct Pixel {
  int x, y;
  uint32_t argb;
};

// Each colour channel within tolerance, alpha exact.
::testing::AssertionResult NearArgb(uint32_t got, uint32_t want, int tolerance) {
  // The shifts 0, 8, 16 and 24 pick blue, green, red and alpha. The channels are held as signed
  // ints so that their difference may go below zero before abs.
  for (int shift = 0; shift < 32; shift += 8) {
    const int g = int((got >> shift) & 0xFF), w = int((want >> shift) & 0xFF);
    if (std::abs(g - w) > (shift == 24 ? 0 : tolerance))
      return ::testing::AssertionFailure() << std::hex << "0x" << got << " is not 0x" << want;
  }
  return ::testing::AssertionSuccess();
}

// Rewrites the size in a JPEG's frame header.
std::vector<uint8_t> JpegOfSize(std::vector<uint8_t> b, unsigned width, unsigned height) {
  // Starts past the two-byte start marker and looks byte by byte, not segment by segment, for the
  // first FF C0 (baseline) or FF C2 (progressive). The i + 9 bound keeps the writes up to b[i + 8]
  // inside the vector.
  for (size_t i = 2; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
      // Two length bytes and one precision byte follow the marker, so the height begins at i + 5
      // and the width at i + 7. JPEG stores both high byte first, unlike Put16: 20000 is written
      // as 4E 20.
      b[i + 5] = uint8_t(height >> 8), b[i + 6] = uint8_t(height);
      b[i + 7] = uint8_t(width >> 8), b[i + 8] = uint8_t(width);
      return b;
    }
  }
  // ADD_FAILURE marks the running test as failed without returning, which a function with a return
  // value needs; the bytes then go back unchanged.
  ADD_FAILURE() << "no frame header";
  return b;
}

// An 8x8 grey progressive JPEG of all-zero coefficients in the given number of scans: the DC
// scan, one first scan per AC coefficient (at half precision), then refinements of them.
std::vector<uint8_t> ProgressiveJpeg(int scans) {
  // The start marker, then the header of a quantisation table segment. Its length 0x43 is 67: two
  // length bytes, one byte for precision and table number, and the 64 entries added next.
  std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  b.insert(b.end(), 64, 1);
  // Length 11, 8 bits a sample, height 8, width 8 and a single component with 1x1 sampling, so the
  // whole image is one block and each scan codes just that block.
  const uint8_t frame[] = {0xFF, 0xC2, 0x00, 0x0B, 8, 0, 8, 0, 8, 1, 1, 0x11, 0};
  b.insert(b.end(), std::begin(frame), std::end(frame));
  // DC and AC tables of one 1-bit code each, for symbol 0 (a zero difference; end of block).
  const uint8_t tables[] = {0xFF, 0xC4, 0x00, 0x26, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The segment length 0x26 is 38: two length bytes plus two tables of 18 bytes, each a class
  // byte, 16 code counts and one symbol. A count of 1 in first place makes the single code one bit
  // long, the bit 0.
  b.insert(b.end(), std::begin(tables), std::end(tables));
  for (int scan = 0; scan < scans; ++scan) {
    // Scan 0 is the DC scan, scans 1 to 63 take coefficients 1 to 63, and then the count wraps:
    // scan 64 is coefficient 1 again and scan 100 is (99 % 63) + 1 = 37.
    const int k = scan == 0 ? 0 : (scan - 1) % 63 + 1;
    // The high half is the bit position already sent and the low half the one sent now. 0x01 sends
    // a coefficient without its lowest bit and 0x10 then adds that bit. This gives each
    // coefficient one refinement up to 1 + 63 + 63 = 127 scans; beyond that, refinements would
    // repeat.
    const uint8_t approximation = scan == 0 ? 0x00 : scan <= 63 ? 0x01 : 0x10;
    // The spectral range starts and ends at k, so a scan covers one coefficient. The final 0x7F is
    // already the scan's coded data: its leading 0 bit is the one Huffman code, and the seven 1
    // bits pad the byte.
    const uint8_t header[] = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, uint8_t(k), uint8_t(k), approximation, 0x7F};
    b.insert(b.end(), std::begin(header), std::end(header));
  }
  b.push_back(0xFF), b.push_back(0xD9);
  return b;
}

TEST(TextureDecode, FixturesGiveTheirSizesAndPixels) {
  // DXT interpolants: two thirds of 255 is 170, one third 85.
  const struct Case {
    const char* file;
    TextureFileKind kind;
    int width, height;
    // Chosen samples, not the whole image. An empty list says the decoder must give the size but
    // no pixels at all.
    std::vector<Pixel> pixels;
    // Per colour channel, for lossy files.
    int tolerance = 0;
  } cases[] = {
      // Rows stored bottom first come out top first.
      {"rgb24.tga", TextureFileKind::Tga, 3, 2,
       {{0, 0, 0xFFFF0000}, {1, 0, 0xFF00FF00}, {2, 0, 0xFF0000FF}, {0, 1, 0xFFFFFFFF}, {2, 1, 0xFF808080}}},
      // The first run crosses into the second row.
      {"rgba32_rle.tga", TextureFileKind::Tga, 4, 2,
       {{0, 0, 0x80FF0000}, {3, 0, 0x80FF0000}, {0, 1, 0x80FF0000}, {1, 1, 0xFF00FF00}, {2, 1, 0x00000000},
        {3, 1, 0xFF0000FF}}},
      {"grey8.tga", TextureFileKind::Tga, 2, 2, {{0, 0, 0xFF000000}, {1, 0, 0xFF404040}, {1, 1, 0xFFFFFFFF}}},
      // Map indices count from the map's first entry (2).
      {"mapped_rle.tga", TextureFileKind::Tga, 2, 2, {{0, 0, 0xFFFFFF00}, {0, 1, 0xFFFFFF00}, {1, 1, 0xFF0000FF}}},
      {"rgba.png", TextureFileKind::Png, 3, 2,
       {{0, 0, 0xFFFF0000}, {1, 0, 0x8000FF00}, {2, 0, 0x000000FF}, {2, 1, 0x40102030}}},
      {"dxt1.dds", TextureFileKind::Dds, 8, 4,
       {{0, 0, 0xFFFF0000}, {1, 0, 0xFF0000FF}, {2, 0, 0xFFAA0055}, {3, 3, 0xFF5500AA}, {4, 0, 0x00000000},
        {7, 3, 0x00000000}}},
      {"dxt3.dds", TextureFileKind::Dds, 4, 4, {{0, 0, 0x00FFFFFF}, {1, 0, 0x11FFFFFF}, {3, 3, 0xFFFFFFFF}}},
      // Alpha index k % 8 with endpoints 255 and 0: 255, 0, 218, 182, 145, 109, 72, 36.
      {"dxt5.dds", TextureFileKind::Dds, 4, 4,
       {{0, 0, 0xFFFFFFFF}, {1, 0, 0x00FFFFFF}, {2, 0, 0xDAFFFFFF}, {3, 1, 0x24FFFFFF}}},
      {"argb32.dds", TextureFileKind::Dds, 2, 1, {{0, 0, 0x80123456}, {1, 0, 0xFF654321}}},
      // A format that is only sized: no pixels.
      {"size_only.dds", TextureFileKind::Dds, 16, 8, {}},
      // With a chain or faces, pixels are the first level of the first face.
      {"dxt1_mips.dds", TextureFileKind::Dds, 8, 4, {{0, 0, 0xFFFF0000}, {3, 3, 0xFF5500AA}, {7, 3, 0x00000000}}},
      {"dxt5_mips.dds", TextureFileKind::Dds, 8, 8,
       {{0, 0, 0xFFFF0000}, {4, 3, 0xFF00FF00}, {3, 4, 0xFF0000FF}, {7, 7, 0x00FFFFFF}}},
      {"dxt1_cube.dds", TextureFileKind::Dds, 4, 4, {{0, 0, 0xFFFF0000}, {3, 3, 0xFFFF0000}}},
      {"rgb24_cube.dds", TextureFileKind::Dds, 2, 2, {{0, 0, 0xFF002030}, {1, 0, 0xFF998877}, {1, 1, 0xFF002030}}},
      // Level 0's second row starts at the header's pitch, past two bytes of padding.
      {"lum8_mips.dds", TextureFileKind::Dds, 4, 2, {{3, 0, 0xFF404040}, {0, 1, 0xFF111111}, {3, 1, 0xFF444444}}},
      {"colour.jpg", TextureFileKind::Jpeg, 32, 32,
       {{4, 4, 0xFFFF0000}, {27, 4, 0xFF00FF00}, {4, 27, 0xFF0000FF}, {27, 27, 0xFFFFFFFF}}, 8},
      {"progressive.jpg", TextureFileKind::Jpeg, 32, 32,
       {{4, 4, 0xFFFF0000}, {27, 4, 0xFF00FF00}, {4, 27, 0xFF0000FF}, {27, 27, 0xFFFFFFFF}}, 8},
      {"grey.jpg", TextureFileKind::Jpeg, 16, 16, {{2, 2, 0xFF404040}, {13, 13, 0xFFC0C0C0}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TextureImage image;
    // An ASSERT ends the whole test, so the cases after a fixture that does not decode are not
    // run.
    ASSERT_TRUE(DecodeFixture(c.file, image));
    EXPECT_EQ(image.kind, c.kind);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    if (c.pixels.empty()) {
      EXPECT_TRUE(image.pixels.empty());
      continue;
    }
    // Must stop the test on a mismatch, because the loop below indexes the pixels without a check
    // of its own.
    ASSERT_EQ(image.pixels.size(), size_t(c.width) * size_t(c.height));
    for (const Pixel& p : c.pixels) {
      // Rows lie one after another without padding: (1, 1) in an image 4 wide is index 5.
      EXPECT_TRUE(NearArgb(image.pixels[size_t(p.y) * c.width + p.x], p.argb, c.tolerance))
          << "at " << p.x << "," << p.y;
    }
  }
}

TEST(TextureDecode, DamagedBytesAreRefusedWithAReason) {
  const std::vector<uint8_t> tga = Fixture("rgb24.tga");
  const std::vector<uint8_t> rle = Fixture("rgba32_rle.tga");
  const std::vector<uint8_t> mapped = Fixture("mapped_rle.tga");
  const std::vector<uint8_t> png = Fixture("rgba.png");
  const std::vector<uint8_t> dxt = Fixture("dxt1.dds");
  const std::vector<uint8_t> raw = Fixture("argb32.dds");
  const std::vector<uint8_t> mips = Fixture("dxt1_mips.dds");
  const std::vector<uint8_t> cube = Fixture("dxt1_cube.dds");
  const std::vector<uint8_t> words = Fixture("rgb24_cube.dds");
  const std::vector<uint8_t> pitched = Fixture("lum8_mips.dds");
  const std::vector<uint8_t> colour = Fixture("colour.jpg");
  const std::vector<uint8_t> progressive = Fixture("progressive.jpg");
  // The cases below subtract from these sizes and write at fixed offsets. With an empty fixture,
  // size() - 1 would wrap to a huge count and the writes would fall outside the vector.
  ASSERT_FALSE(tga.empty() || rle.empty() || mapped.empty() || png.empty() || dxt.empty() || raw.empty());
  ASSERT_FALSE(mips.empty() || cube.empty() || words.empty() || pitched.empty());
  ASSERT_FALSE(colour.empty() || progressive.empty());

  // Takes the vector by value, so the fixture stays whole for the other cases. keep must not
  // exceed the size, as resize would then lengthen the copy with zeros.
  auto cut = [](std::vector<uint8_t> b, size_t keep) {
    b.resize(keep);
    return b;
  };
  // Also works on a copy. The offsets in the changes count from the start of the file, so those
  // for DDS include its four-byte magic: height at 12, width at 16, pitch at 20, mip count at 28,
  // cube flags at 112.
  auto with = [](std::vector<uint8_t> b, auto change) {
    change(b);
    return b;
  };
  // Expected once the first level is whole. In dxt1_mips.dds that level is two 8-byte blocks after
  // 128 bytes of magic and header, so keeping 128 + 16 bytes gives this reason, while 128 + 15
  // gives the one for truncated pixel data.
  const char* levelsCut = "DDS mip levels or cube faces are truncated";
  const char* countTooHigh = "DDS mip count is more than its size allows";
  // The flags 0xFE00 are the cube bit 0x200 plus six face bits, 0x400 to 0x8000. Clearing one of
  // them, or leaving 0x200 alone, must be refused even though the face data is still in the file.
  const char* lacksFaces = "DDS cube map lacks some of its six faces";
  // Expected both for a side over the limit (16385 x 1) and for too many pixels with each side
  // allowed (16384 x 16384). Sides of 65535 or 0 are instead expected to be refused by libjpeg
  // itself.
  const char* jpegSize = "JPEG size out of range";
  // libjpeg treats this as a warning and can go on with made-up data, so these cases pin down that
  // a short file is refused, even one lacking just its two end marker bytes.
  const char* jpegEnd = "libjpeg: Premature end of JPEG file";
  const struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // The reason, or its start; null: any.
    const char* reason = nullptr;
  } cases[] = {
      {"empty", {}},
      {"garbage", std::vector<uint8_t>(64, 0xAB)},
      {"TGA header only", cut(tga, 18)},
      {"TGA one byte short", cut(tga, tga.size() - 1)},
      {"TGA id runs past the end", with(tga, [](auto& b) { b[0] = 200; })},
      {"TGA claims 16384 x 16384 pixels", with(tga, [](auto& b) { Put16(b, 12, 16384), Put16(b, 14, 16384); })},
      {"TGA RLE stops inside a packet", cut(rle, rle.size() - 2)},
      {"TGA RLE claims more pixels than packets", with(rle, [](auto& b) { Put16(b, 14, 200); })},
      {"TGA map index outside the map", with(mapped, [](auto& b) { b[b.size() - 1] = 9; })},
      {"TGA map runs past the end", with(mapped, [](auto& b) { Put16(b, 5, 300); })},
      {"PNG cut inside the data", cut(png, png.size() - 20)},
      {"PNG signature only", cut(png, 8)},
      {"DDS header cut", cut(dxt, 100)},
      {"DDS blocks missing", cut(dxt, dxt.size() - 1)},
      {"DDS wrong header size", with(dxt, [](auto& b) { Put32(b, 4, 100); })},
      {"DDS zero width", with(dxt, [](auto& b) { Put32(b, 16, 0); })},
      {"DDS huge width", with(dxt, [](auto& b) { Put32(b, 16, 0x7FFFFFFF); })},
      // A pitch that points the second row far beyond the file.
      {"DDS pitch past the end", with(raw, [](auto& b) { Put32(b, 8, 0x100F), Put32(b, 20, 0x40000000), Put32(b, 12, 2); })},
      {"last mip level one byte short", cut(mips, mips.size() - 1), levelsCut},
      {"first level whole, the rest missing", cut(mips, 128 + 16), levelsCut},
      {"first level cut, with a chain", cut(mips, 128 + 15), "DDS pixel data is truncated"},
      // 8 x 4 ends at 1 x 1 after four levels.
      {"mip count one past the chain", with(mips, [](auto& b) { Put32(b, 28, 5); }), countTooHigh},
      {"mip count of all bits", with(mips, [](auto& b) { Put32(b, 28, 0xFFFFFFFF); }), countTooHigh},
      {"cube one byte short", cut(cube, cube.size() - 1), levelsCut},
      {"cube holding five faces", cut(cube, 128 + 5 * 24), levelsCut},
      {"cube mip count one past the chain", with(cube, [](auto& b) { Put32(b, 28, 4); }), countTooHigh},
      {"cube without +x", with(cube, [](auto& b) { Put32(b, 112, 0xFE00 & ~0x400u); }), lacksFaces},
      {"cube without -z", with(cube, [](auto& b) { Put32(b, 112, 0xFE00 & ~0x8000u); }), lacksFaces},
      {"cube naming no face", with(cube, [](auto& b) { Put32(b, 112, 0x200); }), lacksFaces},
      {"cube faces not square", with(cube, [](auto& b) { Put32(b, 16, 8); }), "DDS cube map faces are not square"},
      {"uncompressed cube one byte short", cut(words, words.size() - 1), levelsCut},
      // Level 0 takes a whole padded row before level 1: 12 bytes, not 10.
      {"pitched chain short by its padding", cut(pitched, pitched.size() - 1), levelsCut},
      {"JPEG cut inside its scan", cut(colour, colour.size() / 2), jpegEnd},
      {"progressive JPEG cut inside its scans", cut(progressive, progressive.size() / 2), jpegEnd},
      {"JPEG cut before its end marker", cut(colour, colour.size() - 2), jpegEnd},
      {"JPEG segment longer than the file", {0xFF, 0xD8, 0xFF, 0xE0, 0xAB, 0xAB, 1, 2, 3, 4}, jpegEnd},
      {"JPEG garbage after the start marker",
       with(std::vector<uint8_t>(64, 0xAB), [](auto& b) { b[0] = 0xFF, b[1] = 0xD8, b[2] = 0xFF; }), "libjpeg: "},
      {"JPEG start marker alone", {0xFF, 0xD8, 0xFF}, "libjpeg: "},
      {"JPEG 20000 x 20000", JpegOfSize(colour, 20000, 20000), jpegSize},
      {"JPEG of sides allowed, pixels not", JpegOfSize(colour, 16384, 16384), jpegSize},
      {"JPEG a pixel wider than allowed", JpegOfSize(colour, 16385, 1), jpegSize},
      {"JPEG of the frame header's largest sides", JpegOfSize(colour, 65535, 65535), "libjpeg: "},
      {"JPEG of no width", JpegOfSize(colour, 0, 32), "libjpeg: "},
      {"JPEG of more scans than the limit", ProgressiveJpeg(101), "JPEG has more scans than any encoder writes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextureImage image;
    const char* reason = nullptr;
    // For the empty case data() may be null, with a size of 0.
    EXPECT_FALSE(DecodeTexture(c.bytes.data(), c.bytes.size(), image, &reason));
    EXPECT_NE(reason, nullptr);
    // The null check matters because the EXPECT above does not stop the test, and a std::string
    // cannot be built from null. rfind with position 0 matches at the start only, so "libjpeg: "
    // accepts whatever message follows it.
    if (c.reason && reason) {
      EXPECT_EQ(std::string(reason).rfind(c.reason, 0), 0u) << reason;
    }
    // A refusal must leave nothing half done, even when it comes late: a chain whose last level is
    // one byte short still has to end with no pixels, data, levels or width.
    EXPECT_TRUE(image.pixels.empty());
    EXPECT_TRUE(image.data.empty());
    EXPECT_TRUE(image.levels.empty());
    EXPECT_EQ(image.width, 0);
  }
}

// A value of `bytes` little-endian bytes at a place in TextureImage::data.
struct Probe {
  size_t at;
  uint32_t value;
  // 2 for a 16-bit field inside a compressed block, 4 for a whole ARGB word; more would not fit
  // value.
  int bytes;
};

// Pins the layout of the data: the levels of a face from largest to smallest, then the next face,
// with no gaps between them.
TEST(TextureDecode, ChainsAndFacesKeepEveryLevelInOrder) {
  std::vector<TextureLevel> cubeBlocks, cubeWords;
  std::vector<Probe> cubeBlockProbes, cubeWordProbes;
  // Red, green, blue, yellow, magenta and cyan as 5-6-5 bit colours, one for each face in file
  // order, so swapped faces show up as a wrong colour.
  const uint32_t faceColours[] = {0xF800, 0x07E0, 0x001F, 0xFFE0, 0xF81F, 0x07FF};
  for (size_t f = 0; f < 6; ++f) {
    // Levels of 4, 2 and 1 pixels a side each take a full 8-byte block, since a block covers 4 x 4
    // pixels however few are used. That makes 24 bytes a face: face 2, level 1 begins at 2 * 24 +
    // 8 = 56.
    for (int l = 0; l < 3; ++l) cubeBlocks.push_back({4 >> l, 4 >> l, f * 24 + size_t(l) * 8, 8});
    // The last level of each face carries the face's colour.
    cubeBlockProbes.push_back({f * 24 + 16, faceColours[f], 2});
    // Four words of 4 bytes and then one make 20 bytes a face, so the second level begins 16 bytes
    // in.
    cubeWords.push_back({2, 2, f * 20, 16});
    cubeWords.push_back({1, 1, f * 20 + 16, 4});
    // The face number goes into the red channel: face 3 begins with 0xFF302030. The shift binds
    // tighter than the |, so only the face part is moved.
    cubeWordProbes.push_back({f * 20, 0xFF002030u | uint32_t(f * 0x10) << 16, 4});
    cubeWordProbes.push_back({f * 20 + 4, 0xFF998877u, 4});
    // The second level's one pixel is marked in red too, from 0xA0 up: face 5 has 0xFFA5B0C0.
    cubeWordProbes.push_back({f * 20 + 16, 0xFF00B0C0u | uint32_t(0xA0 + f) << 16, 4});
  }
  const struct Case {
    const char* file;
    TexelFormat format;
    int faces, mipLevels;
    // Given as width, height, offset and size in bytes. An empty list also demands empty data,
    // since the expected end then stays 0.
    std::vector<TextureLevel> levels;
    // For blocks the first colour of a block (its level's marker); for words an ARGB word.
    std::vector<Probe> probes;
  } cases[] = {
      // Compressed blocks are kept even without a chain.
      {"dxt1.dds", TexelFormat::Dxt1, 1, 1, {{8, 4, 0, 16}}, {{0, 0xF800, 2}, {8, 0x001F, 2}}},
      // A plain uncompressed image is uploaded from its pixels.
      {"argb32.dds", TexelFormat::Argb32, 1, 1, {}, {}},
      {"dxt1_mips.dds", TexelFormat::Dxt1, 1, 4, {{8, 4, 0, 16}, {4, 2, 16, 8}, {2, 1, 24, 8}, {1, 1, 32, 8}},
       {{0, 0xF800, 2}, {8, 0x001F, 2}, {16, 0x07E0, 2}, {24, 0xFFE0, 2}, {32, 0x001F, 2}}},
      {"dxt3_mips.dds", TexelFormat::Dxt3, 1, 3, {{4, 4, 0, 16}, {2, 2, 16, 16}, {1, 1, 32, 16}},
       {{0, 0x3210, 2}, {24, 0x07E0, 2}, {40, 0xFFE0, 2}}},
      {"dxt5_mips.dds", TexelFormat::Dxt5, 1, 4, {{8, 8, 0, 64}, {4, 4, 64, 16}, {2, 2, 80, 16}, {1, 1, 96, 16}},
       {{8, 0xF800, 2}, {56, 0xFFFF, 2}, {72, 0x07E0, 2}, {88, 0xFFE0, 2}, {104, 0x001F, 2}}},
      {"dxt1_cube.dds", TexelFormat::Dxt1, 6, 3, cubeBlocks, cubeBlockProbes},
      // Uncompressed levels become ARGB words: the file's 15 bytes a face are 20 here.
      {"rgb24_cube.dds", TexelFormat::Argb32, 6, 2, cubeWords, cubeWordProbes},
      {"lum8_mips.dds", TexelFormat::Argb32, 1, 3, {{4, 2, 0, 32}, {2, 1, 32, 8}, {1, 1, 40, 4}},
       {{0, 0xFF101010, 4}, {12, 0xFF404040, 4}, {16, 0xFF111111, 4}, {28, 0xFF444444, 4}, {32, 0xFF505050, 4},
        {36, 0xFF606060, 4}, {40, 0xFF707070, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TextureImage image;
    ASSERT_TRUE(DecodeFixture(c.file, image));
    EXPECT_EQ(image.format, c.format);
    EXPECT_EQ(image.faces, c.faces);
    EXPECT_EQ(image.mipLevels, c.mipLevels);
    // Stops the test on a mismatch, as the loop indexes both lists by the same i.
    ASSERT_EQ(image.levels.size(), c.levels.size());
    size_t end = 0;
    for (size_t i = 0; i < c.levels.size(); ++i) {
      const TextureLevel& got = image.levels[i];
      const TextureLevel& want = c.levels[i];
      EXPECT_EQ(got.width, want.width) << "level " << i;
      EXPECT_EQ(got.height, want.height) << "level " << i;
      EXPECT_EQ(got.offset, want.offset) << "level " << i;
      EXPECT_EQ(got.size, want.size) << "level " << i;
      end = want.offset + want.size;
    }
    // The data must stop where the last expected level does: for lum8_mips.dds at 40 + 4 = 44
    // bytes.
    EXPECT_EQ(image.data.size(), end);
    // DXT3 and DXT5 blocks hold 8 bytes of alpha before their colours, so a colour probe there
    // sits 8 past its block's start: 24 for the DXT3 level at 16.
    for (const Probe& p : c.probes) {
      ASSERT_LE(p.at + size_t(p.bytes), image.data.size());
      uint32_t v = 0;
      // Puts the value together low byte first whatever the host's byte order: the bytes 00 F8
      // give 0xF800.
      for (int k = 0; k < p.bytes; ++k) v |= uint32_t(image.data[p.at + size_t(k)]) << (8 * k);
      EXPECT_EQ(v, p.value) << std::hex << "at 0x" << p.at;
    }
  }
}

TEST(TextureDecode, ProgressiveScansUpToTheLimitAreRead) {
  // 2 scans are DC and one coefficient, 64 reach every coefficient once, and 100 add 36
  // refinements. The damage test has 101 refused, so together they fix the limit from both sides.
  for (int scans : {2, 64, 100}) {
    SCOPED_TRACE(scans);
    const std::vector<uint8_t> bytes = ProgressiveJpeg(scans);
    TextureImage image;
    const char* reason = nullptr;
    ASSERT_TRUE(DecodeTexture(bytes.data(), bytes.size(), image, &reason)) << reason;
    // Guards the read of pixel 63, the bottom right corner of the 8 x 8 image.
    ASSERT_EQ(image.pixels.size(), 64u);
    // All-zero coefficients: mid grey.
    EXPECT_TRUE(NearArgb(image.pixels[63], 0xFF808080, 1));
  }
}

// Both decodes must use the same object, and the cube must come first: it fills six faces of three
// levels, none of which the plain PNG would overwrite by itself.
TEST(TextureDecode, ADecodeLeavesNothingOfThePreviousImage) {
  TextureImage image;
  ASSERT_TRUE(DecodeFixture("dxt1_cube.dds", image));
  ASSERT_TRUE(DecodeFixture("rgba.png", image));
  // Fields the PNG has no use for must be back at the values of a single plain image; stale levels
  // would describe the cube's blocks next to the PNG's pixels.
  EXPECT_EQ(image.faces, 1);
  EXPECT_EQ(image.format, TexelFormat::Argb32);
  EXPECT_TRUE(image.levels.empty());
  EXPECT_TRUE(image.data.empty());
}

}  // namespace
