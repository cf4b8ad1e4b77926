#pragma once
// The renderer plug-in's one drawing device: an OpenGL 3.3 core context (SDL2, calls through
// libepoxy) that draws every frame into a framebuffer object of the back buffer's size, in a
// desktop window or off-screen (SDL's "offscreen" driver, Mesa's llvmpipe without a display).
// Present stretches the back buffer into the window. Every target holds its top row first (the
// programs flip y), as loaded textures and screenshots do, so a texture, a render target drawn
// then sampled, and a screenshot are the same way up.
//
// The device keeps the GL objects; RecordingRenderer keeps the handles, counts, stacks and CPU
// copies and hands the device what a draw needs. States go through one cache that sends GL
// nothing unchanged, and the frame's counts are of what reached GL.
//
// The context is made on the device's own hidden window (of the desktop's video driver when a
// desktop is up, else of SDL's off-screen driver), so that it outlives any desktop window: a
// window that goes is left, and the device draws on off-screen until it closes.
// Main thread only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/renderer/GlFixedFunction.h"
#include "platform/renderer/TextureDecode.h"
#include "render/IRenderer.h"

struct SDL_Window;
struct SDL_Cursor;

namespace tln::render {

// What a texture holds and how it is drawn into or read.
enum class GlTextureKind : uint8_t {
  Colour,   // 8-bit red, green, blue, alpha
  Depth,    // a depth target
  Shadow,   // a depth target sampled with comparison
  Value16,  // one 16-bit unsigned value per texel
  Float32,  // one 32-bit float per texel (the distances of a depth cube)
  RgbaHalf,   // four 16-bit floats per texel
  RgbaFloat,  // four 32-bit floats per texel
};

// Bytes of one texel of a kind as the device stores and reads it exactly.
int TexelBytes(GlTextureKind kind);

struct GlTexture {
  unsigned name = 0;
  unsigned target = 0;  // GL_TEXTURE_2D or GL_TEXTURE_CUBE_MAP
  int width = 0;
  int height = 0;
  int levels = 1;
  bool cube = false;
  GlTextureKind kind = GlTextureKind::Colour;
  // A render target's framebuffer and, for a colour target, its depth buffer.
  unsigned framebuffer = 0;
  unsigned depthBuffer = 0;
  // A cube target: the framebuffer of each face (framebuffer above: the cube as a whole,
  // layered) and its depth and stencil, a cube of its own.
  unsigned faceFramebuffers[6] = {};
  unsigned depthCube = 0;
  // The addressing its binds sample with.
  int addressU = IRenderer::kAddressWrap;
  int addressV = IRenderer::kAddressWrap;
  // The device opening the names belong to.
  int generation = -1;
};

struct GlBuffer {
  unsigned name = 0;
  size_t size = 0;
  int generation = -1;
};

// The raster states a draw needs, as the renderer's calls left them.
struct GlRasterState {
  int blendCode = 0;      // 0 opaque, 1 additive, 2 alpha, 3 + 12 x source + destination
  bool depthTest = false;
  int depthFunc = 4;      // 1 never, 2 less, 3 always, 4 less or equal, ...
  bool depthWrite = true;
  int cullMode = 1;       // 1 none, 2 clockwise faces, 3 counter-clockwise faces
  bool wireframe = false;
  unsigned clipMask = 0;
  // Depth offsets in units of the 0..1 depth range: constant, and per unit of depth slope.
  float depthBias = 0.0f;
  float slopeBias = 0.0f;
  // The colour channels written: red 1, green 2, blue 4, alpha 8.
  unsigned colorMask = 0xF;
};

// Texture units a program may sample (the fixed-function stages take the first ones).
inline constexpr int kDeviceTextureUnits = 16;

// One draw: the primitives, stream 0 (and stream 1, a light map's set, when bound) and the
// indices, in the renderer's terms.
struct GlDraw {
  int kind = IRenderer::kTriangleList;
  const VertexFormatDesc* format = nullptr;
  GlBuffer* vertices = nullptr;
  size_t vertexOffset = 0;  // bytes
  GlBuffer* stream1 = nullptr;
  size_t stream1Offset = 0;
  GlBuffer* indices = nullptr;  // null: vertices in order
  int64_t firstIndex = 0;
  int64_t baseVertex = 0;       // added to every index, or the first vertex without indices
  int64_t count = 0;            // vertices or indices the primitives take
};

class GlDevice {
 public:
  using LogFn = void (*)(const char* line, void* context);
  GlDevice(LogFn log, void* context);
  ~GlDevice();
  GlDevice(const GlDevice&) = delete;
  GlDevice& operator=(const GlDevice&) = delete;

  // A back buffer of that size, multisampled with samples above 1, presented into window (null:
  // off-screen). False with the reason in Error(); the device is then closed.
  bool Open(SDL_Window* window, int width, int height, int samples);
  void Close();
  bool IsOpen() const { return m_open; }
  SDL_Window* Window() const { return m_window; }
  // The window is going: present nothing more into it.
  void LeaveWindow();
  // Presents into another window from now on (null: off-screen).
  void UseWindow(SDL_Window* window);
  // A new back buffer (its pixels are lost); false keeps the old one.
  bool Resize(int width, int height, int samples);
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  int Samples() const { return m_samples; }
  // The window's drawable size in pixels; false off-screen.
  bool OutputSize(int* width, int* height) const;
  int MaxTextureSide() const { return m_sideLimit > 0 ? std::min(m_sideLimit, m_maxTextureSide) : m_maxTextureSide; }
  // For tests: a lower largest side (0: the device's own).
  void LimitTextureSide(int side) { m_sideLimit = std::max(0, side); }
  const char* Error() const { return m_error.c_str(); }
  // Changes each time the device opens: names of an older opening are gone with it.
  int Generation() const { return m_generation; }

  void Clear(unsigned flags, uint32_t argb);
  void Present();
  // width x height pixels, 0xAARRGGBB rows top to bottom, of a target (null: the back buffer,
  // whose size must match).
  bool ReadPixels(const GlTexture* target, int width, int height, uint32_t* out);

  // A texture of that kind (pixels: 0xAARRGGBB rows, or 16-bit values for Value16; null leaves
  // it transparent black); a render target when target is set.
  bool CreateTexture(GlTexture& texture, int width, int height, GlTextureKind kind, bool target,
                     const void* pixels);
  // A decoded file's levels and faces (compressed blocks uploaded as they are); firstLevel is its
  // decoded first level when the image no longer holds it (null: the image's own pixels).
  bool UploadImage(GlTexture& texture, const TextureImage& image, const uint32_t* firstLevel);
  // New contents of level 0 (rowBytes per row of pixels).
  void UpdateTexture(GlTexture& texture, const void* pixels, int rowBytes);
  void DestroyTexture(GlTexture& texture);
  // Where draws go: a render target, or the back buffer (null). The viewport becomes the whole
  // target.
  bool SetTarget(const GlTexture* target);
  // A part of the current target (y from its top) and its depth range, until the next SetTarget.
  void SetViewport(int x, int y, int width, int height, float minZ, float maxZ);
  // smooth: filtered linearly (and through the mips); else the nearest texel, as the interface's
  // screen-space quads are drawn, texel for pixel.
  void BindTexture(int unit, const GlTexture* texture, bool smooth, bool compare = true);
  // Taken by the texture's next bind.
  void SetAddress(GlTexture& texture, int addressU, int addressV);

  // A cube render target of side x side texels per face (Colour or Float32), transparent
  // black, each face with a depth and stencil of its own.
  bool CreateCubeTarget(GlTexture& texture, int side, GlTextureKind kind);
  // Where draws go: one face of a cube target (0..5: +X, -X, +Y, -Y, +Z, -Z), the same way up
  // as a 2D target; face -1 is the cube as a whole, a layered target: clears reach all six
  // faces, draws (no program picks a layer) reach +X. The viewport becomes the whole face.
  bool SetCubeTarget(const GlTexture& cube, int face);
  // One face's texels, side x side, as ReadPixels gives a target's (Float32 as grey).
  bool ReadFace(const GlTexture& cube, int face, uint32_t* out);
  // The depth surface of a target (null: the back buffer; face as SetCubeTarget's) becomes
  // depth's, of the target's size: a depth texture, or a colour target's own depth buffer.
  // Null gives the target its own back. False, the target keeping its own, when the pair
  // cannot draw together (a multisampled back buffer, the layered cube, a depth-only target).
  bool LendDepth(const GlTexture* target, int face, const GlTexture* depth);
  // A depth texture's values into one face of a cube target of its size, texel for texel:
  // grey (a Float32 face holds the value itself). The current target and viewport stay.
  bool CopyDepthToFace(const GlTexture& depth, const GlTexture& cube, int face);
  // The back buffer's colour into a 2D colour target, scaled to its size (nearest texel), on
  // the GPU; the current target and viewport stay. False for another kind of texture.
  bool CopyBackBufferToTarget(const GlTexture& target);
  // A 2D colour target of the back buffer's size draws with the back buffer's depth (on) or
  // its own again (off); the current target stays. False, its own kept, when the pair cannot
  // draw together (another size, a multisampled back buffer).
  bool ShareFrameDepth(const GlTexture& target, bool on);

  // bytes[begin, end) of a buffer's CPU copy of size bytes go to its GL buffer.
  void UploadBuffer(GlBuffer& buffer, const uint8_t* bytes, size_t size, size_t begin, size_t end);
  void DestroyBuffer(GlBuffer& buffer);

  // Draws with the fixed-function program of the state; false when nothing could be drawn.
  bool Draw(const GlDraw& draw, const GlRasterState& raster, const FixedFunctionState& state);
  // A linked program made current, for its values to go up before DrawProgram.
  void UseProgram(unsigned program);
  // Draws with the program made current by UseProgram; false when nothing could be drawn.
  bool DrawProgram(const GlDraw& draw, const GlRasterState& raster);
  // A texture on a unit of a program's sampler with its own sampling: addressing as
  // SetAddress takes it, filter 0 the nearest texel, 1 linear, 2 linear through the mips.
  // compare: a shadow texture is read through a comparing sampler; the compiled shaders'
  // samplers read its depth instead.
  void BindSampled(int unit, const GlTexture* texture, int addressU, int addressV, int filter, bool compare = true);

  // Counts of what reached GL since the last TakeFrameStats.
  RendererFrameStats TakeFrameStats();
  void CountTransform() { ++m_stats.transformChanges; }

  // Makes the device's context current again (another device of the process may have used it)
  // and forgets the states it had sent when it was not.
  void MakeCurrent();

  // Light-map bake: float targets read exactly and a second simultaneous target.
  // The target's texels as they are stored (RgbaHalf, RgbaFloat: four half or full floats; the
  // others as ReadPixels gives them), rows top first; false when the target cannot be read.
  bool ReadTexelsExact(const GlTexture& target, void* out);
  // second (null: none) becomes colour output 1 of target's framebuffer beside its own; both of
  // one size, neither a cube or a depth target. False, the framebuffer as it was, otherwise.
  bool SetSecondTarget(const GlTexture& target, const GlTexture* second);
  // A 3D texture of width x height x depth 32-bit colours from texels (slices one after
  // another, rows packed), clamped on every axis.
  bool CreateVolume(GlTexture& texture, int width, int height, int depth, const uint32_t* texels);

  // Water (GlDeviceWater.cpp): what the current target holds, scaled linearly into a 2D colour
  // target of any size; the current target and viewport stay. False when the texture is none.
  bool CopyFrameInto(const GlTexture& texture);

 private:
  struct Cache;
  bool MakeBackBuffer(int width, int height, int samples);
  void DropBackBuffer();
  void ApplyRaster(const GlRasterState& raster);
  void ApplyColorMask(unsigned mask);
  // The vertex streams and indices of a draw, sent to the current program.
  bool Submit(const GlDraw& draw);
  void BindForUpload(const GlTexture& texture);
  // The texture's old names go and it gets a new one of that GL target, size and kind, of one
  // level.
  void NameTexture(GlTexture& texture, unsigned target, int width, int height, GlTextureKind kind);
  void BindFramebuffer(unsigned framebuffer, int width, int height);
  // The framebuffer draws into the target (null: the back buffer) and face go to.
  unsigned TargetFramebuffer(const GlTexture* target, int face) const;
  // Puts back the framebuffer bound before a change of attachments (~0u: none known).
  void RebindDrawFramebuffer();
  // A framebuffer's texels as 0xAARRGGBB rows top to bottom; depth (no colour) and
  // Float32 ones as grey.
  bool ReadFramebuffer(unsigned framebuffer, GlTextureKind kind, int width, int height, uint32_t* out);
  bool MakeDepthCopyProgram();
  // The framebuffer the back buffer's colour is read from: a multisampled one is resolved
  // first (the draw binding is left on the resolve target).
  unsigned ResolvedBackBuffer();
  void Fail(const std::string& why);
  void Log(const std::string& line);
  bool Live(int generation) const { return generation == m_generation && m_open; }

  LogFn m_log;
  void* m_logContext;
  bool m_open = false;
  SDL_Window* m_window = nullptr;
  int m_width = 0;
  int m_height = 0;
  int m_samples = 0;
  int m_maxTextureSide = 8192;
  int m_sideLimit = 0;
  int m_generation = 0;
  std::string m_error;
  // The back buffer: a colour and depth framebuffer, and with multisampling the resolved copy.
  unsigned m_backFramebuffer = 0;
  unsigned m_backColour = 0;
  unsigned m_backDepth = 0;
  unsigned m_resolveFramebuffer = 0;
  unsigned m_resolveColour = 0;
  // The framebuffer drawn into now and its size.
  unsigned m_drawFramebuffer = 0;
  int m_drawWidth = 0;
  int m_drawHeight = 0;
  // A SetViewport changed the depth range.
  bool m_viewportDepth = false;
  // The program and empty vertex array of CopyDepthToFace, made on its first use.
  unsigned m_depthCopyProgram = 0;
  unsigned m_depthCopyArray = 0;
  // The fences of the last two frames presented, oldest first.
  void* m_frameFences[2] = {nullptr, nullptr};
  // The frames presented so far, and the frame in which each target framebuffer's own depth was
  // last cleared: a target's depth starts each frame cleared, as the one depth surface all
  // targets share does on the interface's side, whose clear at the frame's start reaches it.
  uint64_t m_frameNumber = 1;
  std::unordered_map<unsigned, uint64_t> m_depthClearedFrame;
  void ClearDepthOnFirstUse(unsigned framebuffer);
  void UnbindSampled(unsigned name);
  std::unique_ptr<Cache> m_cache;
  std::unique_ptr<GlFixedFunction> m_programs;
  RendererFrameStats m_stats;
};

}  // namespace tln::render
