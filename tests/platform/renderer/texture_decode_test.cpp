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
using tln::render::TextureFileKind;
using tln::render::TextureImage;

std::vector<uint8_t> Fixture(const std::string& name) { return tln_test::ReadBytes(tln_test::DataPath("textures/" + name)); }

void Put16(std::vector<uint8_t>& b, size_t at, unsigned v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

struct Pixel {
  int x, y;
  uint32_t argb;
};

TEST(TextureDecode, FixturesGiveTheirSizesAndPixels) {
  // DXT interpolants: two thirds of 255 is 170, one third 85.
  const struct Case {
    const char* file;
    TextureFileKind kind;
    int width, height;
    std::vector<Pixel> pixels;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = Fixture(c.file);
    ASSERT_FALSE(bytes.empty());
    TextureImage image;
    const char* reason = nullptr;
    ASSERT_TRUE(DecodeTexture(bytes.data(), bytes.size(), image, &reason)) << reason;
    EXPECT_EQ(image.kind, c.kind);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    if (c.pixels.empty()) {
      EXPECT_TRUE(image.pixels.empty());
      continue;
    }
    ASSERT_EQ(image.pixels.size(), size_t(c.width) * size_t(c.height));
    for (const Pixel& p : c.pixels) {
      EXPECT_EQ(image.pixels[size_t(p.y) * c.width + p.x], p.argb) << "at " << p.x << "," << p.y;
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
  ASSERT_FALSE(tga.empty() || rle.empty() || mapped.empty() || png.empty() || dxt.empty() || raw.empty());

  auto cut = [](std::vector<uint8_t> b, size_t keep) {
    b.resize(keep);
    return b;
  };
  auto with = [](std::vector<uint8_t> b, auto change) {
    change(b);
    return b;
  };
  const struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextureImage image;
    const char* reason = nullptr;
    EXPECT_FALSE(DecodeTexture(c.bytes.data(), c.bytes.size(), image, &reason));
    EXPECT_NE(reason, nullptr);
    EXPECT_TRUE(image.pixels.empty());
    EXPECT_EQ(image.width, 0);
  }
}

}  // namespace
