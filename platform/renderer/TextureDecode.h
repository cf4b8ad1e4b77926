#pragma once
// Decoding of texture files (TGA, PNG, DDS) into 32-bit ARGB pixels, rows top to bottom.
// The bytes come from outside: every size, count and offset is checked against them, and a
// file that does not hold what its header claims is refused with a reason.
#include <cstddef>
#include <cstdint>

#include "platform/renderer/KernelBlock.h"

namespace tln::render {

enum class TextureFileKind { Unknown, Tga, Png, Dds };

// Largest side and pixel count accepted: beyond them a header is taken as damaged.
inline constexpr int kMaxTextureSide = 16384;
inline constexpr size_t kMaxTexturePixels = size_t(1) << 26;

struct TextureImage {
  TextureFileKind kind = TextureFileKind::Unknown;
  int width = 0;
  int height = 0;
  // Mip levels the file declares (1 without a chain).
  int mipLevels = 1;
  // width * height pixels, 0xAARRGGBB; empty when the file's pixel format is one this decoder
  // only sizes (the size is still real).
  KernelBlock<uint32_t> pixels;
};

// The kind the bytes announce (PNG and DDS by their signatures, TGA by a plausible header).
TextureFileKind DetectTextureKind(const uint8_t* data, size_t size);

// False with a short reason (a static text) when the bytes are not a texture this decoder
// reads; out is then empty.
bool DecodeTexture(const uint8_t* data, size_t size, TextureImage& out, const char** reason);

}  // namespace tln::render
