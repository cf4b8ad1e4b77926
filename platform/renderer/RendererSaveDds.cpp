// Textures saved under a ".dds" name: an uncompressed A8R8G8B8 DDS that the texture loader
// reads back, each header field written on its own.
#include <cctype>
#include <cstring>

#include "platform/renderer/RecordingRenderer.h"

namespace tln::render {
namespace {

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

bool RecordingRenderer::IsDdsName(const CStr& file) {
  const char* name = file.c_str();
  const size_t n = name ? std::strlen(name) : 0;
  if (n < 4) return false;
  const char* ext = name + n - 4;
  return ext[0] == '.' && std::tolower(uint8_t(ext[1])) == 'd' && std::tolower(uint8_t(ext[2])) == 'd' &&
         std::tolower(uint8_t(ext[3])) == 's';
}

bool RecordingRenderer::WriteDds(const CStr& file, int width, int height, const uint32_t* pixels, int pitch) {
  if (width < 1 || height < 1 || width > 0x8000 || height > 0x8000) return false;
  uint8_t header[128] = {};
  std::memcpy(header, "DDS ", 4);
  Put32(header + 4, 124);
  // Caps, height, width, pitch and pixel format are present.
  Put32(header + 8, 0x1u | 0x2u | 0x4u | 0x8u | 0x1000u);
  Put32(header + 12, uint32_t(height));
  Put32(header + 16, uint32_t(width));
  Put32(header + 20, uint32_t(width) * 4);
  Put32(header + 28, 1);  // one level
  Put32(header + 76, 32);
  Put32(header + 80, 0x40u | 0x1u);  // RGB with alpha
  Put32(header + 88, 32);
  Put32(header + 92, 0x00FF0000u);
  Put32(header + 96, 0x0000FF00u);
  Put32(header + 100, 0x000000FFu);
  Put32(header + 104, 0xFF000000u);
  Put32(header + 108, 0x1000u);  // a texture
  return WriteImage(file, header, sizeof header, width, height, pixels, pitch);
}

}  // namespace tln::render
