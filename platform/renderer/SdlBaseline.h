#pragma once
// The yardstick of the renderer's quad benchmark: the same textured, alpha-blended quads
// handed straight to SDL_RenderGeometry on SDL's software renderer, with nothing of the
// plug-in between. Built for the benchmark only.
#include <cstdint>

namespace tln::render {

struct BaselineQuad {
  float x0, y0, x1, y1;  // top-left and bottom-right in pixels
  uint32_t argb;
};

class SdlBaseline {
 public:
  // A back buffer of that size and a texture of 0xAARRGGBB pixels.
  SdlBaseline(int width, int height, int textureWidth, int textureHeight, const uint32_t* texels);
  ~SdlBaseline();
  SdlBaseline(const SdlBaseline&) = delete;
  SdlBaseline& operator=(const SdlBaseline&) = delete;
  bool IsReady() const { return m_texture != nullptr; }
  // One frame: clear, the quads, and the drawing finished.
  void DrawFrame(const BaselineQuad* quads, int count);

 private:
  struct State;
  State* m_state = nullptr;
  void* m_texture = nullptr;
};

}  // namespace tln::render
