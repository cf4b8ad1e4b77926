/*
 * Draws textured, blended quads with SDL's software renderer into a texture of its own, without
 * showing them. The constructor sets up everything, and IsReady must be true before DrawFrame is
 * called. Each DrawFrame clears that texture, submits the quads one by one and waits for the
 * drawing.
 */
#include "platform/renderer/SdlBaseline.h"

#include <SDL.h>

namespace tln::render {

struct SdlBaseline::State {
  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* back = nullptr;
};

SdlBaseline::SdlBaseline(int width, int height, int textureWidth, int textureHeight, const uint32_t* texels)
    : m_state(new State) {
  State& s = *m_state;
  s.surface = SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, SDL_PIXELFORMAT_ARGB8888);
  if (s.surface) s.renderer = SDL_CreateSoftwareRenderer(s.surface);
  // An early return leaves m_texture null, which is how IsReady reports the failure.
  if (!s.renderer) return;
  s.back = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, width, height);
  SDL_Texture* t =
      SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, textureWidth, textureHeight);
  if (!s.back || !t) return;
  SDL_UpdateTexture(t, nullptr, texels, textureWidth * 4);
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  m_texture = t;
}

SdlBaseline::~SdlBaseline() {
  // Destroying the renderer also frees its textures, so neither is destroyed here. The surface
  // goes after the renderer that uses it.
  if (m_state->renderer) SDL_DestroyRenderer(m_state->renderer);
  if (m_state->surface) SDL_FreeSurface(m_state->surface);
  delete m_state;
}

void SdlBaseline::DrawFrame(const BaselineQuad* quads, int count) {
  State& s = *m_state;
  auto* texture = static_cast<SDL_Texture*>(m_texture);
  SDL_SetRenderTarget(s.renderer, s.back);
  SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 255);
  SDL_RenderClear(s.renderer);
  // Two triangles, 0-1-2 and 2-1-3, share the diagonal between top-right and bottom-left.
  static const int kIndices[6] = {0, 1, 2, 2, 1, 3};
  for (int i = 0; i < count; ++i) {
    const BaselineQuad& q = quads[i];
    const SDL_Color c = {Uint8(q.argb >> 16), Uint8(q.argb >> 8), Uint8(q.argb), Uint8(q.argb >> 24)};
    const SDL_Vertex v[4] = {{{q.x0, q.y0}, c, {0, 0}},
                             {{q.x1, q.y0}, c, {1, 0}},
                             {{q.x0, q.y1}, c, {0, 1}},
                             {{q.x1, q.y1}, c, {1, 1}}};
    SDL_RenderGeometry(s.renderer, texture, v, 4, kIndices, 6);
  }
  // SDL queues draw calls; without the flush a timed frame could end before its quads are drawn.
  SDL_RenderFlush(s.renderer);
}

}  // namespace tln::render
