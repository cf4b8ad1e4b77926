// The light-map bake's device work: float targets read back exactly and a second colour
// output beside a target's own.
#include <epoxy/gl.h>

#include <string>

#include "platform/renderer/GlDevice.h"

namespace tln::render {

// Bytes per texel by channel layout: RgbaHalf is 4 x 2 = 8, RgbaFloat 4 x 4 = 16, and the default
// 4 covers four 8-bit channels or one 32-bit float.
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
  // Only the four-float kinds are read raw. ReadPixels writes one uint32_t per texel, so for the
  // other kinds out needs 4 bytes a texel.
  if (target.kind != GlTextureKind::RgbaHalf && target.kind != GlTextureKind::RgbaFloat) {
    return ReadPixels(&target, target.width, target.height, static_cast<uint32_t*>(out));
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer);
  // Rows of 8- or 16-byte texels are multiples of 4 already, so they land in out without padding.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, target.width, target.height, GL_RGBA,
               target.kind == GlTextureKind::RgbaHalf ? GL_HALF_FLOAT : GL_FLOAT, out);
  // ~0u means no known draw framebuffer; the read binding then falls back to the back buffer.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_drawFramebuffer == ~0u ? m_backFramebuffer : m_drawFramebuffer);
  return glGetError() == GL_NO_ERROR;
}

// The attachment and draw-buffer list belong to target's framebuffer, so second keeps receiving
// output 1 until a later call replaces it or passes null.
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
  // GL leaves sampling a texture while drawing into it undefined, so second must leave its units
  // first.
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

bool GlDevice::CreateVolume(GlTexture& texture, int width, int height, int depth, const uint32_t* texels) {
  if (!m_open || !texels) return false;
  GLint side = 0;
  // Volumes have their own GL limit, apart from the 2D one. Sizes are checked before NameTexture,
  // so a rejected size leaves the old texture intact.
  glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &side);
  if (width < 1 || height < 1 || depth < 1 || width > side || height > side || depth > side) {
    Fail("the device cannot create a volume of " + std::to_string(width) + "x" + std::to_string(height) + "x" +
         std::to_string(depth));
    return false;
  }
  NameTexture(texture, GL_TEXTURE_3D, width, height, GlTextureKind::Colour);
  BindForUpload(texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Each texel is read as 0xAARRGGBB: 0xFF102030 gives alpha 255, red 16, green 32, blue 48. Texel
  // (x, y, z) sits at x + width * (y + height * z).
  glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, width, height, depth, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texels);
  // Without this cap, a mipmapped filter would find the texture incomplete, as only level 0
  // exists.
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, 0);
  // The sampler clamps r as it does v.
  texture.addressU = texture.addressV = IRenderer::kAddressClamp;
  if (glGetError() == GL_NO_ERROR) return true;
  DestroyTexture(texture);
  Fail("the device refused the volume");
  return false;
}

}  // namespace tln::render
