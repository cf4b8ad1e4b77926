/*
 * Draws triangles through an SDL renderer into a back buffer texture, which Present stretches over
 * the window or, offscreen, only flushes. OpenOffscreen or OpenWindow has to succeed before
 * anything can be drawn, and both start by closing what was open. A null m_target stands for the
 * back buffer, and methods that switch SDL's target for a moment go back to the one m_target
 * names. Draw hands texture coordinates outside 0..1 to DrawRepeated, which splits or clamps them
 * and calls Draw again.
 */
#include "platform/renderer/SdlCanvas.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tln::render {

namespace {

SDL_BlendMode ToSdl(CanvasBlend blend) {
  switch (blend) {
    case CanvasBlend::None: return SDL_BLENDMODE_NONE;
    case CanvasBlend::Add: return SDL_BLENDMODE_ADD;
    case CanvasBlend::Modulate: return SDL_BLENDMODE_MOD;
    default: return SDL_BLENDMODE_BLEND;
  }
}

}  // namespace

SdlCanvas::~SdlCanvas() { Close(); }

// The text is copied at once because later SDL calls may replace it.
void SdlCanvas::TakeError() { std::snprintf(m_error, sizeof m_error, "%s", SDL_GetError()); }

bool SdlCanvas::OpenOffscreen(int width, int height) {
  Close();
  // The surface only carries the renderer: every draw goes to the back buffer.
  m_surface = SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, SDL_PIXELFORMAT_ARGB8888);
  if (m_surface) m_renderer = SDL_CreateSoftwareRenderer(m_surface);
  if (!m_renderer) {
    TakeError();
    Close();
    return false;
  }
  // The number rises with each new renderer, since textures made by the one before died with it.
  // Close does not reset it.
  ++m_generation;
  if (!MakeBackBuffer(width, height)) {
    Close();
    return false;
  }
  return true;
}

// The window stays the caller's: Close forgets the pointer but does not destroy it.
bool SdlCanvas::OpenWindow(SDL_Window* window, int width, int height) {
  Close();
  if (!window) return false;
  // The window layer made the window, so video is up; this holds it for the renderer's life.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    TakeError();
    return false;
  }
  // Set only after the init succeeded, so that Close gives back exactly the one reference taken
  // here.
  m_ownsVideo = true;
  m_renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_TARGETTEXTURE);
  // Every frame is drawn into a texture first, so a renderer able to target textures is asked for;
  // the software one is the fallback.
  if (!m_renderer) m_renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (!m_renderer) {
    TakeError();
    Close();
    return false;
  }
  m_window = window;
  ++m_generation;
  SDL_RendererInfo info;
  // A driver may report 0 for an unknown limit; the default then stays. The smaller side is kept
  // because one limit is checked against both width and height.
  if (SDL_GetRendererInfo(m_renderer, &info) == 0 && info.max_texture_width > 0 && info.max_texture_height > 0) {
    m_maxTextureSide = std::min(info.max_texture_width, info.max_texture_height);
  }
  if (!MakeBackBuffer(width, height)) {
    Close();
    return false;
  }
  return true;
}

// The order matters: the texture goes before its renderer, the renderer before the surface it
// draws on, and video last. Each pointer is cleared, so closing twice or after a half-finished
// open does no harm. m_error is left alone, so the reason for a failed open outlives the cleanup.
void SdlCanvas::Close() {
  if (m_back) SDL_DestroyTexture(m_back);
  m_back = nullptr;
  m_target = nullptr;
  if (m_renderer) SDL_DestroyRenderer(m_renderer);
  m_renderer = nullptr;
  if (m_surface) SDL_FreeSurface(m_surface);
  m_surface = nullptr;
  m_window = nullptr;
  if (m_ownsVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  m_ownsVideo = false;
  m_width = 0;
  m_height = 0;
  m_maxTextureSide = kDefaultMaxTextureSide;
}

bool SdlCanvas::MakeBackBuffer(int width, int height) {
  if (width < 1 || height < 1 || width > m_maxTextureSide || height > m_maxTextureSide) {
    std::snprintf(m_error, sizeof m_error, "no back buffer of %dx%d", width, height);
    return false;
  }
  // The new texture is made before the old one is freed, so a failed resize keeps the old back
  // buffer and its size.
  SDL_Texture* back = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, width, height);
  if (!back) {
    TakeError();
    return false;
  }
  if (m_back) SDL_DestroyTexture(m_back);
  m_back = back;
  m_width = width;
  m_height = height;
  // Success puts drawing back on the back buffer, whatever target was set, and starts it opaque
  // black.
  m_target = nullptr;
  SDL_SetRenderTarget(m_renderer, m_back);
  SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
  SDL_RenderClear(m_renderer);
  return true;
}

bool SdlCanvas::Resize(int width, int height) {
  if (!m_renderer) return false;
  // An unchanged size keeps the picture and the current target; a real change loses both.
  if (width == m_width && height == m_height) return true;
  return MakeBackBuffer(width, height);
}

// Offscreen there is no window to measure: the result is false and the outputs stay untouched.
bool SdlCanvas::OutputSize(int* width, int* height) const {
  if (!m_window) return false;
  SDL_GetWindowSizeInPixels(m_window, width, height);
  return true;
}

SDL_Texture* SdlCanvas::CreateTexture(int width, int height, const uint32_t* pixels, bool target) {
  if (!m_renderer) {
    std::snprintf(m_error, sizeof m_error, "no device");
    return nullptr;
  }
  if (width < 1 || height < 1 || width > m_maxTextureSide || height > m_maxTextureSide) {
    std::snprintf(m_error, sizeof m_error, "the renderer cannot create a texture of %dx%d", width, height);
    return nullptr;
  }
  SDL_Texture* texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB8888,
                                           target ? SDL_TEXTUREACCESS_TARGET : SDL_TEXTUREACCESS_STATIC, width, height);
  if (!texture) {
    TakeError();
    return nullptr;
  }
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  if (pixels) {
    UpdateTexture(texture, width, pixels);
  } else if (target) {
    // A new target without pixels starts fully transparent rather than with undefined contents.
    // Creation can happen in the middle of a frame, so the target in use is set again afterwards.
    SDL_SetRenderTarget(m_renderer, texture);
    SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 0);
    SDL_RenderClear(m_renderer);
    SDL_SetRenderTarget(m_renderer, m_target ? m_target : m_back);
  }
  return texture;
}

bool SdlCanvas::UpdateTexture(SDL_Texture* texture, int width, const uint32_t* pixels) {
  if (!texture || !pixels) return false;
  // The whole texture is replaced, so width has to be the texture's own and pixels must hold all
  // its rows without gaps; a row is width * 4 bytes.
  return SDL_UpdateTexture(texture, nullptr, pixels, width * 4) == 0;
}

void SdlCanvas::DestroyTexture(SDL_Texture* texture) {
  if (!texture || !m_renderer) return;
  // Drawing moves to the back buffer first; otherwise m_target would keep pointing at a freed
  // texture, and later calls would set it again.
  if (texture == m_target) SetTarget(nullptr);
  SDL_DestroyTexture(texture);
}

bool SdlCanvas::SetTarget(SDL_Texture* target) {
  if (!m_renderer) return false;
  if (SDL_SetRenderTarget(m_renderer, target ? target : m_back) != 0) {
    TakeError();
    return false;
  }
  // Stored only once SDL has accepted the switch, so m_target keeps matching the real target after
  // a failure.
  m_target = target;
  return true;
}

void SdlCanvas::Clear(uint32_t argb) {
  if (!m_renderer) return;
  SDL_SetRenderDrawColor(m_renderer, uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24));
  SDL_RenderClear(m_renderer);
}

namespace {

// Written as a negation so that NaN, which fails both comparisons, counts as outside.
bool OutsideUnit(float t) { return !(t >= 0.0f && t <= 1.0f); }

// An axis-aligned quad (top-left, top-right, bottom-left, bottom-right) whose texture
// coordinates run along its sides.
bool IsAlignedQuad(const CanvasVertex* v, const int* indices, int indexCount) {
  static constexpr int kQuad[6] = {0, 1, 2, 2, 1, 3};
  if (indexCount != 6 || !std::equal(indices, indices + 6, kQuad)) return false;
  // The comparisons are exact, so a slightly rotated quad does not qualify. NaN coordinates fail
  // too, as NaN does not equal itself.
  return v[0].y == v[1].y && v[2].y == v[3].y && v[0].x == v[2].x && v[1].x == v[3].x && v[0].v == v[1].v &&
         v[2].v == v[3].v && v[0].u == v[2].u && v[1].u == v[3].u;
}

// The integer cells a coordinate range crosses, at most kMaxTiles of them.
constexpr int kMaxTiles = 64;
// The range is widened to whole cells: 0.25 to 2.5 gives first 0 and count 3. The cap bounds how
// many quads a single draw can turn into.
bool Cells(float a, float b, int* first, int* count) {
  const double lo = std::floor(std::min(a, b)), hi = std::ceil(std::max(a, b));
  if (!std::isfinite(lo) || !std::isfinite(hi) || hi - lo > kMaxTiles) return false;
  *first = int(lo);
  *count = std::max(1, int(hi - lo));
  return true;
}

}  // namespace

bool SdlCanvas::Draw(SDL_Texture* texture, CanvasBlend blend, const CanvasVertex* vertices, int vertexCount,
                     const int* indices, int indexCount) {
  if (!m_renderer || !vertices || vertexCount < 1 || indexCount < 3) return false;
  bool outside = false;
  // Without a texture the coordinates do not matter, so the loop is skipped.
  for (int i = 0; texture && i < vertexCount; ++i) outside = outside || OutsideUnit(vertices[i].u) || OutsideUnit(vertices[i].v);
  if (outside) return DrawRepeated(texture, blend, vertices, vertexCount, indices, indexCount);
  const size_t n = size_t(vertexCount);
  // The arrays are members so that their memory is reused from draw to draw. DrawRepeated calls
  // back into Draw, but only before the outer call has filled them.
  m_xy.resize(n * 2);
  m_uv.resize(n * 2);
  m_colours.resize(n * 4);
  for (size_t i = 0; i < n; ++i) {
    const CanvasVertex& v = vertices[i];
    m_xy[2 * i] = v.x;
    m_xy[2 * i + 1] = v.y;
    m_uv[2 * i] = v.u;
    m_uv[2 * i + 1] = v.v;
    m_colours[4 * i] = uint8_t(v.argb >> 16);
    m_colours[4 * i + 1] = uint8_t(v.argb >> 8);
    m_colours[4 * i + 2] = uint8_t(v.argb);
    m_colours[4 * i + 3] = uint8_t(v.argb >> 24);
  }
  const SDL_BlendMode mode = ToSdl(blend);
  // SDL takes the blend mode of textured geometry from the texture and that of plain geometry from
  // the renderer.
  if (texture) {
    SDL_SetTextureBlendMode(texture, mode);
  } else {
    SDL_SetRenderDrawBlendMode(m_renderer, mode);
  }
  // Indices that do not complete a triangle are dropped: 8 become 6.
  const int count = indexCount - indexCount % 3;
  return SDL_RenderGeometryRaw(m_renderer, texture, m_xy.data(), 2 * sizeof(float),
                               reinterpret_cast<const SDL_Color*>(m_colours.data()), 4, m_uv.data(), 2 * sizeof(float),
                               vertexCount, indices, count, 4) == 0;
}

// SDL's software renderer takes texture coordinates in 0..1 only: a quad that repeats its
// texture is drawn as one quad per repetition; anything else has its coordinates clamped.
bool SdlCanvas::DrawRepeated(SDL_Texture* texture, CanvasBlend blend, const CanvasVertex* vertices, int vertexCount,
                             const int* indices, int indexCount) {
  int firstU = 0, countU = 0, firstV = 0, countV = 0;
  if (vertexCount == 4 && IsAlignedQuad(vertices, indices, indexCount) && Cells(vertices[0].u, vertices[1].u, &firstU, &countU) &&
      Cells(vertices[0].v, vertices[2].v, &firstV, &countV)) {
    const CanvasVertex& a = vertices[0];
    const CanvasVertex& d = vertices[3];
    // Where coordinate t of a side falls between its ends, in pixels.
    const auto at = [](float p0, float p1, float t0, float t1, float t) {
      return t1 == t0 ? p0 : p0 + (p1 - p0) * (t - t0) / (t1 - t0);
    };
    bool ok = true;
    for (int j = 0; j < countV; ++j) {
      const float cv = float(firstV + j);
      // The part of the side inside this cell. Across the width it works the same way: with u from
      // 0 to 2.5 over x 0 to 100, cell 2 covers u 2 to 2.5, which is x 80 to 100 and is drawn with
      // u 0 to 0.5.
      const float lo = std::max(std::min(a.v, d.v), cv), hi = std::min(std::max(a.v, d.v), cv + 1);
      if (hi <= lo) continue;
      // On a mirrored side the coordinate falls, so the start takes the high end: with v from 2 to
      // 0 over y 0 to 100, cell 1 runs from v 2 to 1 and covers y 0 to 50.
      const float ta = a.v <= d.v ? lo : hi, tb = a.v <= d.v ? hi : lo;
      const float y0 = at(a.y, d.y, a.v, d.v, ta), y1 = at(a.y, d.y, a.v, d.v, tb);
      for (int i = 0; i < countU; ++i) {
        const float cu = float(firstU + i);
        const float ulo = std::max(std::min(a.u, d.u), cu), uhi = std::min(std::max(a.u, d.u), cu + 1);
        if (uhi <= ulo) continue;
        const float sa = a.u <= d.u ? ulo : uhi, sb = a.u <= d.u ? uhi : ulo;
        const float x0 = at(a.x, d.x, a.u, d.u, sa), x1 = at(a.x, d.x, a.u, d.u, sb);
        CanvasVertex q[4] = {{x0, y0, a.argb, sa - cu, ta - cv}, {x1, y0, a.argb, sb - cu, ta - cv},
                             {x0, y1, a.argb, sa - cu, tb - cv}, {x1, y1, a.argb, sb - cu, tb - cv}};
        // Draw stands before ok so that one failed tile does not stop the others from being drawn.
        ok = Draw(texture, blend, q, 4, indices, 6) && ok;
      }
    }
    return ok;
  }
  std::vector<CanvasVertex> clamped(vertices, vertices + vertexCount);
  for (CanvasVertex& v : clamped) {
    // Non-finite values become 0 because clamp would let NaN through, and Draw would then send the
    // vertices back here without end.
    v.u = std::isfinite(v.u) ? std::clamp(v.u, 0.0f, 1.0f) : 0.0f;
    v.v = std::isfinite(v.v) ? std::clamp(v.v, 0.0f, 1.0f) : 0.0f;
  }
  return Draw(texture, blend, clamped.data(), vertexCount, indices, indexCount);
}

bool SdlCanvas::ReadPixels(SDL_Texture* target, int width, int height, uint32_t* out) {
  if (!m_renderer || !out || width < 1 || height < 1) return false;
  SDL_Texture* source = target ? target : m_back;
  int w = 0, h = 0;
  // The size must match exactly, because out is filled as width * height pixels without gaps.
  if (SDL_QueryTexture(source, nullptr, nullptr, &w, &h) != 0 || w != width || h != height) return false;
  // SDL reads from the current target, so the source is made the target for the read and the
  // former one is set again after it, even on failure.
  SDL_SetRenderTarget(m_renderer, source);
  const bool ok = SDL_RenderReadPixels(m_renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, out, width * 4) == 0;
  if (!ok) TakeError();
  SDL_SetRenderTarget(m_renderer, m_target ? m_target : m_back);
  return ok;
}

void SdlCanvas::Present() {
  if (!m_renderer) return;
  if (!m_window) {
    SDL_RenderFlush(m_renderer);
    return;
  }
  // A null target means the window itself.
  SDL_SetRenderTarget(m_renderer, nullptr);
  SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
  SDL_RenderClear(m_renderer);
  // The back buffer's alpha must not mix the picture with the black behind it, so it is copied
  // without blending. The null rectangles below stretch it over the whole window.
  SDL_SetTextureBlendMode(m_back, SDL_BLENDMODE_NONE);
  SDL_RenderCopy(m_renderer, m_back, nullptr, nullptr);
  SDL_RenderPresent(m_renderer);
  SDL_SetRenderTarget(m_renderer, m_target ? m_target : m_back);
}

}  // namespace tln::render
