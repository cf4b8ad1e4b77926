// The renderer calls of the terrain's water surface.
#include "platform/renderer/RecordingRenderer.h"

namespace tln::render {

bool RecordingRenderer::HasShaderSupport(int profile) {
  Record("HasShaderSupport(%d)", profile);
  // The device's programs come from HLSL of any profile.
  auto it = m_capabilities.find(kCapabilityShaderProfile + profile);
  // A profile without an entry counts as supported; only an entry set to false refuses it.
  return it == m_capabilities.end() || it->second;
}

void RecordingRenderer::CopyFrameToTexture(const int* texture) {
  Record("CopyFrameToTexture(%s)", HandleText(texture).c_str());
  const Texture* t = FindTexture(texture);
  // The texture being drawn to is refused as a destination, as are cube textures and those that
  // are not render targets. The null test comes first because *texture is read last. With the
  // device closed, a texture that passes is accepted without a copy or an error.
  bool ok = t && t->renderTarget && !t->cube && *texture != m_renderTarget;
  if (ok && m_device.IsOpen()) {
    GlTexture* to = DeviceTexture(*texture);
    ok = to && m_device.CopyFrameInto(*to);
  }
  if (!ok) Log("ERROR! rendrix::CopyFrameToTexture -- cannot copy the frame into " + HandleText(texture));
}

void RecordingRenderer::SetBumpEnvMatrix(int stage, float m00, float m01, float m10, float m11) {
  Record("SetBumpEnvMatrix(%d, %g, %g, %g, %g)", stage, double(m00), double(m01), double(m10), double(m11));
}

}  // namespace tln::render
