// The post effects' device work: the frame copied into a target without leaving the GPU, a
// target drawn with the frame's depth, and the back buffer resolved for reading.
#include <epoxy/gl.h>

#include "platform/renderer/GlDevice.h"

namespace tln::render {

bool GlDevice::CopyBackBufferToTarget(const GlTexture& target) {
  if (!m_open || !Live(target.generation) || !target.framebuffer || target.cube ||
      target.kind != GlTextureKind::Colour)
    return false;
  MakeCurrent();
  const unsigned source = ResolvedBackBuffer();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target.framebuffer);
  // Both hold their top row first: the rows go across as they are.
  glBlitFramebuffer(0, 0, m_width, m_height, 0, 0, target.width, target.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, m_drawFramebuffer == ~0u ? m_backFramebuffer : m_drawFramebuffer);
  return glGetError() == GL_NO_ERROR;
}

bool GlDevice::ShareFrameDepth(const GlTexture& target, bool on) {
  if (!m_open || !Live(target.generation) || !target.framebuffer || !target.depthBuffer || target.cube) return false;
  if (on && (target.width != m_width || target.height != m_height || m_samples > 0)) return false;
  MakeCurrent();
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                            on ? m_backDepth : target.depthBuffer);
  bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (!complete && on) {
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, target.depthBuffer);
    complete = false;
  }
  RebindDrawFramebuffer();
  return complete;
}

unsigned GlDevice::ResolvedBackBuffer() {
  if (m_samples <= 0) return m_backFramebuffer;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_backFramebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_resolveFramebuffer);
  glBlitFramebuffer(0, 0, m_width, m_height, 0, 0, m_width, m_height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  return m_resolveFramebuffer;
}

}  // namespace tln::render
