// The renderer calls of the terrain's water surface.
#include "platform/renderer/RecordingRenderer.h"

namespace tln::render {

bool RecordingRenderer::HasShaderSupport(int profile) {
  Record("HasShaderSupport(%d)", profile);
  // The device's programs come from HLSL of any profile.
  auto it = m_capabilities.find(kCapabilityShaderProfile + profile);
  return it == m_capabilities.end() || it->second;
}

IRendererShader* RecordingRenderer::LoadAsmPixelShader(const CStr& file, int kind) {
  Record("LoadAsmPixelShader(\"%s\", %d)", file.c_str(), kind);
  // Placeholder: the device runs no assembly shaders; callers fall back or draw without.
  Log(std::string("ERROR! rendrix::LoadAsmPixelShader -- cannot load ") + file.c_str() + ": no assembly shaders");
  return nullptr;
}

void RecordingRenderer::CopyFrameToTexture(const int* texture) {
  Record("CopyFrameToTexture(%s)", HandleText(texture).c_str());
  // Placeholder: the device's copy of the frame into the texture is not made; the texture keeps
  // what it held.
}

void RecordingRenderer::SetPixelShaderConstant(int first, const float* xyzw, int count) {
  if (!xyzw || count <= 0) return;
  Record("SetPixelShaderConstant(%d, %g, %g, %g, %g, %d)", first, double(xyzw[0]), double(xyzw[1]), double(xyzw[2]),
         double(xyzw[3]), count);
}

void RecordingRenderer::SetBumpEnvMatrix(int stage, float m00, float m01, float m10, float m11) {
  Record("SetBumpEnvMatrix(%d, %g, %g, %g, %g)", stage, double(m00), double(m01), double(m10), double(m11));
}

}  // namespace tln::render
