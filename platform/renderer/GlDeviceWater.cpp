// The water's device work: the frame drawn so far copied into a texture for the refraction.
#include <epoxy/gl.h>

#include "platform/renderer/GlDevice.h"

namespace tln::render {

bool GlDevice::CopyFrameInto(const GlTexture& texture) {
  if (!m_open || !Live(texture.generation) || !texture.framebuffer || texture.cube ||
      texture.kind != GlTextureKind::Colour) {
    return false;
  }
  MakeCurrent();
  if (m_drawFramebuffer == ~0u) BindFramebuffer(m_backFramebuffer, m_width, m_height);
  unsigned source = m_drawFramebuffer;
  const int width = m_drawWidth, height = m_drawHeight;
  if (source == texture.framebuffer) return false;
  // A multisampled back buffer resolves at its own size first: a scaling blit reads single
  // samples only.
  if (source == m_backFramebuffer && m_samples > 0) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_backFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_resolveFramebuffer);
    glBlitFramebuffer(0, 0, m_width, m_height, 0, 0, m_width, m_height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    source = m_resolveFramebuffer;
  }
  // Targets and the back buffer hold their rows the same way up: the copy keeps them.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, texture.framebuffer);
  glBlitFramebuffer(0, 0, width, height, 0, 0, texture.width, texture.height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  glBindFramebuffer(GL_FRAMEBUFFER, m_drawFramebuffer);
  return true;
}

}  // namespace tln::render
