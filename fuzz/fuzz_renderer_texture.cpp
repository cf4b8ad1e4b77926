// Texture files as the renderer plug-in reads them: TGA, PNG, JPEG and DDS from any bytes.
#include <cstddef>
#include <cstdint>

#include "platform/renderer/TextureDecode.h"

namespace {

using tln::render::TexelFormat;
using tln::render::TextureImage;
using tln::render::TextureLevel;

// What the device uploads: every level inside data, of the size its format gives.
void CheckLevels(const TextureImage& image) {
  if (image.levels.empty()) {
    if (!image.data.empty()) __builtin_trap();
    return;
  }
  if (image.levels.size() != size_t(image.faces) * size_t(image.mipLevels)) __builtin_trap();
  for (const TextureLevel& level : image.levels) {
    if (level.width < 1 || level.height < 1 || level.size == 0) __builtin_trap();
    if (level.offset > image.data.size() || level.size > image.data.size() - level.offset) __builtin_trap();
    const size_t w = size_t(level.width), h = size_t(level.height);
    const size_t expected = image.format == TexelFormat::Argb32 ? w * h * 4
                            : ((w + 3) / 4) * ((h + 3) / 4) * (image.format == TexelFormat::Dxt1 ? 8 : 16);
    if (level.size != expected) __builtin_trap();
    volatile uint8_t sink = image.data[level.offset + level.size - 1];
    (void)sink;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TextureImage image;
  const char* reason = nullptr;
  if (tln::render::DecodeTexture(data, size, image, &reason)) {
    // Every decoded pixel must be inside the block the decoder sized.
    if (!image.pixels.empty()) {
      if (image.pixels.size() != size_t(image.width) * size_t(image.height)) __builtin_trap();
      volatile uint32_t sink = image.pixels[image.pixels.size() - 1];
      (void)sink;
    }
    CheckLevels(image);
  } else if (!reason || !image.pixels.empty() || !image.data.empty() || !image.levels.empty()) {
    __builtin_trap();
  }
  return 0;
}
