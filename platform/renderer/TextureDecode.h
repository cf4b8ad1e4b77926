#pragma once
// Decoding of texture files (TGA, PNG, JPEG, DDS) into 32-bit ARGB pixels, rows top to bottom,
// and, for a DDS file, its levels and faces as the device uploads them (compressed blocks stay
// compressed).
// The bytes come from outside: every size, count and offset is checked against them, and a
// file that does not hold what its header claims is refused with a reason.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/renderer/KernelBlock.h"

namespace tln::render {

enum class TextureFileKind { Unknown, Tga, Png, Jpeg, Dds };

// How the texels of TextureImage::data are stored.
enum class TexelFormat { Argb32, Dxt1, Dxt3, Dxt5 };

// One mip level of one face inside TextureImage::data.
struct TextureLevel {
  int width = 0;
  int height = 0;
  size_t offset = 0;
  size_t size = 0;
};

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
  // 6 for a cube map (faces +x, -x, +y, -y, +z, -z), else 1.
  int faces = 1;
  // The texels to upload, face after face, each face's levels largest first: levels holds
  // faces * mipLevels entries into data. Empty levels: upload pixels as the one level.
  TexelFormat format = TexelFormat::Argb32;
  KernelBlock<uint8_t> data;
  std::vector<TextureLevel> levels;
};

// The kind the bytes announce (PNG and DDS by their signatures, TGA by a plausible header).
TextureFileKind DetectTextureKind(const uint8_t* data, size_t size);

// False with a short reason when the bytes are not a texture this decoder reads; out is then
// empty. The reason is a static text, or for a JPEG libjpeg's message, which stays valid until
// the same thread decodes the next JPEG.
bool DecodeTexture(const uint8_t* data, size_t size, TextureImage& out, const char** reason);

}  // namespace tln::render
