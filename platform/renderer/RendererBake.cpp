// The light-map bake's renderer operations: a second simultaneous target and exact copies of
// float targets into lockable textures.
#include <cstring>
#include <string>
#include <vector>

#include "platform/renderer/RecordingRenderer.h"

namespace tln::render {

// A null or negative handle detaches the second target. The pairing is stored in the current
// target's own secondTarget only after every check and the device call succeed, so a refusal
// leaves the old record in place.
bool RecordingRenderer::SetSecondRenderTarget(const int* handle) {
  Record("SetSecondRenderTarget(%s)", HandleText(handle).c_str());
  // With the back buffer current (m_renderTarget -1) this stays null, and then even a removal is
  // refused.
  Texture* current = m_renderTarget >= 0 ? FindTexture(&m_renderTarget) : nullptr;
  const bool remove = !handle || *handle < 0;
  Texture* second = remove ? nullptr : FindTexture(handle);
  const auto colourTarget = [](const Texture& t) {
    return t.renderTarget && !t.cube && t.kind != GlTextureKind::Depth && t.kind != GlTextureKind::Shadow;
  };
  bool ok = current && colourTarget(*current) && m_renderTargetFace < 0;
  if (ok && !remove) {
    ok = second && second != current && colourTarget(*second) && second->width == current->width &&
         second->height == current->height;
  }
  // Without an open device the checks above decide alone, and the pairing is still recorded.
  if (ok && m_device.IsOpen()) {
    GlTexture* gl = DeviceTexture(m_renderTarget);
    GlTexture* secondGl = remove ? nullptr : DeviceTexture(*handle);
    // secondGl is null both for a removal and for a failed lookup; testing remove first keeps a
    // failure from being passed on as a detach.
    ok = gl && (remove || secondGl) && m_device.SetSecondTarget(*gl, secondGl);
  }
  if (!ok) {
    Log("ERROR! rendrix::SetSecondRenderTarget -- " + HandleText(handle) + " cannot be drawn beside the current target");
    return false;
  }
  current->secondTarget = remove ? -1 : *handle;
  return true;
}

// The record is always cleared, but the device is called only if the GL name was made in its
// present generation; an older name no longer belongs to this texture.
void RecordingRenderer::DropSecondTarget(Texture& target) {
  target.secondTarget = -1;
  if (m_device.IsOpen() && target.gl.name && target.gl.generation == m_device.Generation()) {
    m_device.SetSecondTarget(target.gl, nullptr);
  }
}

bool RecordingRenderer::CopyRenderTargetToTexture(const int* target, const int* copy) {
  Record("CopyRenderTargetToTexture(%s, %s)", HandleText(target).c_str(), HandleText(copy).c_str());
  Texture* from = FindTexture(target);
  Texture* to = FindTexture(copy);
  bool ok = from && to && from != to && from->renderTarget && !from->cube && !to->renderTarget && !to->locked &&
            to->atlasPages.empty() && from->width == to->width && from->height == to->height &&
            from->kind == to->kind && from->kind != GlTextureKind::Depth && from->kind != GlTextureKind::Shadow &&
            from->kind != GlTextureKind::Float32 && m_device.IsOpen();
  // The handles may be null, so they are dereferenced only once the checks have passed.
  GlTexture* gl = ok ? DeviceTexture(*target) : nullptr;
  const size_t row = ok ? size_t(from->width) * size_t(TexelBytes(from->kind)) : 0;
  // A pitch of 0 means tight rows of 4 bytes a pixel: width 100 gives 400. Texels of 8 bytes would
  // need 800, so the next check refuses them.
  const size_t pitch = ok ? (to->pitch > 0 ? size_t(to->pitch) : size_t(to->width) * 4) : 0;
  ok = gl && pitch >= row && to->pixels.size() * 4 >= pitch * size_t(to->height);
  std::vector<uint8_t> packed;
  if (ok) {
    // Reading into a separate buffer leaves the destination untouched if the read fails.
    packed.resize(row * size_t(from->height));
    ok = m_device.ReadTexelsExact(*gl, packed.data());
  }
  if (!ok) {
    Log("ERROR! rendrix::CopyRenderTargetToTexture -- cannot copy " + HandleText(target) + " into " + HandleText(copy));
    return false;
  }
  auto* bytes = reinterpret_cast<uint8_t*>(to->pixels.data());
  // Source rows are tight while destination rows lie pitch bytes apart; with row 400 and pitch
  // 416, the last 16 bytes keep their content.
  for (int y = 0; y < to->height; ++y) std::memcpy(bytes + pitch * size_t(y), packed.data() + row * size_t(y), row);
  to->dirty = true;
  to->image.reset();
  return true;
}

bool RecordingRenderer::CreateVolumeTexture(int* handle, int width, int height, int depth, int format) {
  Record("CreateVolumeTexture(%d, %d, %d, %d)", width, height, depth, format);
  int result = -1;
  // The product is taken in size_t because 2048 x 2048 x 1024 is 4294967296, too large for a
  // 32-bit int.
  if (format == kFormatArgb32 && width >= 1 && height >= 1 && depth >= 1 && width <= kMaxTextureSide &&
      height <= kMaxTextureSide && depth <= kMaxTextureSide &&
      size_t(width) * size_t(height) * size_t(depth) <= kMaxTexturePixels) {
    Texture t;
    t.width = width;
    t.height = height;
    t.depth = depth;
    t.addressU = t.addressV = kAddressClamp;
    if (t.pixels.Allocate(size_t(width) * size_t(height) * size_t(depth))) result = NewTexture(std::move(t));
    // With an open device the GL texture is made at once, and a failure erases the new entry so no
    // live handle is left behind.
    if (result >= 0 && m_device.IsOpen() && !DeviceTexture(result)) {
      m_textures.erase(result);
      result = -1;
    }
  }
  if (result < 0) {
    Log("ERROR! rendrix::CreateVolumeTexture -- cannot create " + std::to_string(width) + "x" + std::to_string(height) +
        "x" + std::to_string(depth));
  }
  // On failure the caller's handle is overwritten with -1.
  if (handle) *handle = result;
  return result >= 0;
}

}  // namespace tln::render
