// The light-map bake's device work: float targets read back exactly and a second colour
// output beside a target's own.
#include <epoxy/gl.h>

#include "platform/renderer/GlDevice.h"

namespace tln::render {

int TexelBytes(GlTextureKind kind) {
  switch (kind) {
    case GlTextureKind::Value16: return 2;
    case GlTextureKind::RgbaHalf: return 8;
    case GlTextureKind::RgbaFloat: return 16;
    default: return 4;
  }
}

bool GlDevice::ReadTexelsExact(const GlTexture& target, void* out) {
  if (!out || !Live(target.generation) || !target.framebuffer || target.cube) return false;
  MakeCurrent();
  if (target.kind != GlTextureKind::RgbaHalf && target.kind != GlTextureKind::RgbaFloat) {
    return ReadPixels(&target, target.width, target.height, static_cast<uint32_t*>(out));
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, target.width, target.height, GL_RGBA,
               target.kind == GlTextureKind::RgbaHalf ? GL_HALF_FLOAT : GL_FLOAT, out);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_drawFramebuffer == ~0u ? m_backFramebuffer : m_drawFramebuffer);
  return glGetError() == GL_NO_ERROR;
}

bool GlDevice::SetSecondTarget(const GlTexture& target, const GlTexture* second) {
  const auto colour = [](const GlTexture& t) {
    return t.kind != GlTextureKind::Depth && t.kind != GlTextureKind::Shadow && !t.cube && t.framebuffer;
  };
  if (!Live(target.generation) || !colour(target)) return false;
  if (second && (!Live(second->generation) || !colour(*second) || second->width != target.width ||
                 second->height != target.height || second->name == target.name)) {
    return false;
  }
  MakeCurrent();
  if (second) UnbindSampled(second->name);
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, second ? second->name : 0, 0);
  static const GLenum kBoth[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glDrawBuffers(second ? 2 : 1, kBoth);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (!complete) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
    glDrawBuffers(1, kBoth);
  }
  RebindDrawFramebuffer();
  return complete && glGetError() == GL_NO_ERROR;
}

}  // namespace tln::render
