// The renderer's part of the post effects: copies of the back buffer, pixel-shader constants and
// pixel-shader 1.1 assembly translated to HLSL for the shader compiler.
#include <algorithm>
#include <string>

#include "platform/renderer/Ps11Translate.h"
#include "platform/renderer/RecordingRenderer.h"
#include "platform/renderer/RendererFiles.h"

namespace tln::render {

// There are two ways to copy. A render target on an open device is filled there by the device;
// otherwise the frame is read back with FramePixels and scaled into the locked texture by picking
// the nearest earlier source pixel, without filtering.
bool RecordingRenderer::CopyBackBuffer(const int* texture) {
  Record("CopyBackBuffer(%s)", HandleText(texture).c_str());
  // A target takes the frame on the device: its texels there are the ones drawn and sampled.
  if (Texture* t = FindTexture(texture); t && t->renderTarget && m_device.IsOpen()) {
    GlTexture* gl = DeviceTexture(*texture);
    return gl && m_device.CopyBackBufferToTarget(*gl);
  }
  int width = 0, height = 0;
  GetTextureSize(texture, &width, &height);
  KernelBlock<uint32_t> frame;
  // These checks run before the lock, so a refusal here leaves no texture locked. The zero tests
  // also guard the divisions below.
  if (width <= 0 || height <= 0 || m_backWidth <= 0 || m_backHeight <= 0 || !FramePixels(frame)) return false;
  int pitch = 0;
  auto* out = static_cast<uint8_t*>(LockTexture(texture, kLockWrite, &pitch));
  if (!out) return false;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(out + size_t(y) * size_t(pitch));
    // Multiplying before dividing keeps the fraction: for a back buffer 480 high and a texture 256
    // high, row 255 reads 255 * 480 / 256 = 478. The result stays below m_backHeight because y is
    // below height.
    const size_t sy = size_t(y) * size_t(m_backHeight) / size_t(height);
    for (int x = 0; x < width; ++x) {
      const size_t sx = size_t(x) * size_t(m_backWidth) / size_t(width);
      row[x] = frame[sy * size_t(m_backWidth) + sx];
    }
  }
  UnlockTexture(texture);
  return true;
}

void RecordingRenderer::SetPixelShaderConstants(int first, const float* xyzw, int count) {
  if (!xyzw || first < 0 || count <= 0 || first >= 32) return;
  Record("SetPixelShaderConstants(%d, %g, %g, %g, %g, %d)", first, xyzw[0], xyzw[1], xyzw[2], xyzw[3], count);
  // Constants past register 31 are dropped: first 30 with count 4 gives n = 2, so eight floats
  // land at indices 120 to 127.
  const int n = std::min(count, 32 - first);
  std::copy(xyzw, xyzw + 4 * n, m_psRegisters.begin() + 4 * first);
}

// The file's bytes are translated to HLSL, then compiled as a pixel shader. A failure at any of
// the three steps is logged with its reason and gives null.
IRendererShader* RecordingRenderer::LoadAssembledShader(const CStr& file, int kind) {
  Record("LoadAssembledShader(\"%s\", %d)", file.c_str(), kind);
  const auto fail = [&](const std::string& why) -> IRendererShader* {
    Log(std::string("ERROR! rendrix::LoadAssembledShader -- cannot load ") + file.c_str() + ": " + why);
    return nullptr;
  };
  KernelBlock<uint8_t> bytes;
  const char* reason = nullptr;
  if (!ReadFile(m_kernel, file, bytes, &reason)) return fail(reason);
  std::string hlsl;
  // An empty result means success; other text is the reason for the failure. The length goes with
  // the pointer, so the file's bytes need no terminating zero.
  const std::string why =
      TranslatePs11(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), hlsl);
  if (!why.empty()) return fail(why);
  const std::string name = file.c_str();
  ShaderRequest request;
  request.file = name;
  request.source = hlsl;
  request.entry = "PS_Assembled";
  request.stage = ShaderStage::Pixel;
  request.profile = "ps_2_0";
  IRendererShader* shader = CompileShaderText(request, "LoadAssembledShader");
  return shader ? shader : fail("it does not compile");
}

}  // namespace tln::render
