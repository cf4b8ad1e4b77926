// Texture files as the renderer plug-in reads them: TGA, PNG and DDS from any bytes.
#include <cstddef>
#include <cstdint>

#include "platform/renderer/TextureDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tln::render::TextureImage image;
  const char* reason = nullptr;
  if (tln::render::DecodeTexture(data, size, image, &reason)) {
    // Every decoded pixel must be inside the block the decoder sized.
    if (!image.pixels.empty()) {
      if (image.pixels.size() != size_t(image.width) * size_t(image.height)) __builtin_trap();
      volatile uint32_t sink = image.pixels[image.pixels.size() - 1];
      (void)sink;
    }
  } else if (!reason || !image.pixels.empty()) {
    __builtin_trap();
  }
  return 0;
}
