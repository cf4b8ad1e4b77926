#pragma once
// The drawing back end of the renderer plug-in: SDL2's renderer, drawing into a back buffer
// (an SDL target texture) that Present shows in the desktop window, or that stays off-screen
// when there is no window. Quads and triangle lists go through SDL_RenderGeometry; nothing is
// rasterised here. Main thread only, as every renderer call.
#include <cstdint>
#include <vector>

struct SDL_Renderer;
struct SDL_Surface;
struct SDL_Texture;
struct SDL_Window;

namespace tln::render {

enum class CanvasBlend { None, Alpha, Add, Modulate };

// One corner as the canvas draws it: back-buffer pixels, colour 0xAARRGGBB, texture
// coordinates.
struct CanvasVertex {
  float x = 0.0f;
  float y = 0.0f;
  uint32_t argb = 0xFFFFFFFFu;
  float u = 0.0f;
  float v = 0.0f;
};

class SdlCanvas {
 public:
  // The largest texture side the canvas makes when the SDL renderer names no limit of its own.
  static constexpr int kDefaultMaxTextureSide = 8192;

  SdlCanvas() = default;
  ~SdlCanvas();
  SdlCanvas(const SdlCanvas&) = delete;
  SdlCanvas& operator=(const SdlCanvas&) = delete;

  // Off-screen: SDL's software renderer over a surface. False with SDL's reason in Error().
  bool OpenOffscreen(int width, int height);
  // Into a desktop window (an SDL_Window the window layer made).
  bool OpenWindow(SDL_Window* window, int width, int height);
  void Close();
  bool IsOpen() const { return m_renderer != nullptr; }
  SDL_Window* Window() const { return m_window; }
  // Changes each time a new SDL renderer is made: textures made for an older one are gone
  // with it and must be made again.
  int Generation() const { return m_generation; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  // A new back buffer of that size (its pixels are lost). False leaves the old one.
  bool Resize(int width, int height);
  // The window's drawable size in pixels; false off-screen.
  bool OutputSize(int* width, int* height) const;
  int MaxTextureSide() const { return m_maxTextureSide; }
  const char* Error() const { return m_error; }

  // A texture of 0xAARRGGBB pixels (null: transparent black); a render target when target is
  // set. Null with Error() set when the renderer cannot make it.
  SDL_Texture* CreateTexture(int width, int height, const uint32_t* pixels, bool target);
  bool UpdateTexture(SDL_Texture* texture, int width, const uint32_t* pixels);
  void DestroyTexture(SDL_Texture* texture);

  // Where draws go: a render-target texture, or the back buffer (null).
  bool SetTarget(SDL_Texture* target);
  void Clear(uint32_t argb);
  // Triangles through SDL_RenderGeometry; indices into vertices, three per triangle.
  bool Draw(SDL_Texture* texture, CanvasBlend blend, const CanvasVertex* vertices, int vertexCount,
            const int* indices, int indexCount);
  // Reads width * height pixels (0xAARRGGBB, rows top to bottom) of a target (null: the back
  // buffer, whose size must match).
  bool ReadPixels(SDL_Texture* target, int width, int height, uint32_t* out);
  // Shows the back buffer in the window, stretched to its size; off-screen it only finishes
  // the frame's drawing.
  void Present();

 private:
  bool MakeBackBuffer(int width, int height);
  bool DrawRepeated(SDL_Texture* texture, CanvasBlend blend, const CanvasVertex* vertices, int vertexCount,
                    const int* indices, int indexCount);
  void TakeError();

  SDL_Window* m_window = nullptr;
  SDL_Surface* m_surface = nullptr;
  SDL_Renderer* m_renderer = nullptr;
  SDL_Texture* m_back = nullptr;
  SDL_Texture* m_target = nullptr;
  bool m_ownsVideo = false;
  int m_generation = 0;
  int m_width = 0;
  int m_height = 0;
  int m_maxTextureSide = kDefaultMaxTextureSide;
  char m_error[256] = {};
  std::vector<float> m_xy;
  std::vector<float> m_uv;
  std::vector<uint8_t> m_colours;
};

}  // namespace tln::render
