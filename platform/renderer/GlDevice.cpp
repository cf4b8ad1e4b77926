/*
 * Carries a rendering device over OpenGL: back buffer, textures and targets, buffers, cached state
 * and draws. Devices share one context, so entry points such as Clear and Draw start with
 * MakeCurrent, which drops the cached state when another device has used the context since. Each
 * opening takes a new generation number, stamped on the textures and buffers it creates, by which
 * names from an earlier opening are told apart. A draw goes from the target binding through
 * program and raster state to Submit, which points a cached vertex array at the buffers. Present
 * shows the back buffer and holds the caller back by fences.
 */
#include "platform/renderer/GlDevice.h"

#include <SDL.h>
#include <dlfcn.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/win/Desktop.h"
#include "platform/win/GlWindows.h"

namespace tln::render {
namespace {

// The process's one GL context, on a hidden window of its own, made for the first device that
// opens and kept to the end of the process: devices share it, and the GL driver it loaded stays
// loaded (a driver unloaded and loaded again per device costs each test its start and leaves its
// own allocations without a name). It holds a reference on SDL's video so that a desktop that
// stops does not take the context's window with it.
struct SharedContext {
  // Stays hidden; it gives the context a window to be current on while no visible window is being
  // presented to.
  SDL_Window* anchor = nullptr;
  SDL_GLContext gl = nullptr;
  // Each opening of a device on it: names made under an older one are not the device's now.
  int opens = 0;
  // The device whose states GL holds now.
  const void* owner = nullptr;
};
SharedContext g_context;

// Makes the shared context once and returns at once when it exists. Each failure undoes what was
// begun and leaves gl null, so a later call starts afresh; why then holds SDL's message.
bool AcquireContext(std::string& why) {
  if (g_context.gl) return true;
  // Remembered before the init: the off-screen driver is asked for only when video is not running
  // yet, since a running video system keeps its driver.
  const bool started = SDL_WasInit(SDL_INIT_VIDEO) != 0;
  // Without a desktop SDL's off-screen driver carries the context (EGL on llvmpipe). The hint is
  // put back so that a desktop started later is the system's own.
  const char* before = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  // Copied because SDL owns the string behind the pointer and may release it when the hint is set.
  const std::string saved = before ? before : "";
  if (!started) SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  // SDL counts these starts, so this adds a reference even when video is already running; the
  // failure path below gives it back with SDL_QuitSubSystem.
  const bool up = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  if (!started) SDL_SetHint(SDL_HINT_VIDEODRIVER, before ? saved.c_str() : nullptr);
  if (!up) {
    why = SDL_GetError();
    return false;
  }
  win::PrepareGlWindows();
  g_context.anchor = SDL_CreateWindow("rendrix", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 16, 16,
                                      SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (g_context.anchor) g_context.gl = SDL_GL_CreateContext(g_context.anchor);
  // epoxy gives the version as major times ten plus minor, so 3.3 reads as 33. It asks the current
  // context, which SDL_GL_CreateContext has just made current.
  if (g_context.gl && epoxy_gl_version() < 33) {
    SDL_SetError("OpenGL 3.3 is not offered (version %d.%d)", epoxy_gl_version() / 10, epoxy_gl_version() % 10);
    SDL_GL_DeleteContext(g_context.gl);
    g_context.gl = nullptr;
  }
  // Reached alike for a missing window, a refused context and one that is too old; the window and
  // the video reference go back in the reverse order of their making.
  if (!g_context.gl) {
    why = SDL_GetError();
    if (g_context.anchor) SDL_DestroyWindow(g_context.anchor);
    g_context.anchor = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  // The engine paces its own frames.
  SDL_GL_SetSwapInterval(0);
  // The context is kept in this module: unloading it would lose the context, not free it.
  Dl_info self;
  if (dladdr(reinterpret_cast<void*>(&AcquireContext), &self) && self.dli_fname) {
    // RTLD_NOLOAD loads nothing new: it only finds the module already in memory, and RTLD_NODELETE
    // marks it so that a later dlclose does not unmap it.
    dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
  // No device's cached state describes a fresh context, so the first MakeCurrent forgets its
  // cache.
  g_context.owner = nullptr;
  return true;
}

// The renderer's blend factors: 0 zero, 1 one, 2 source colour, 3 one minus it, 4 source alpha,
// 5 one minus it, 6 destination alpha, 7 one minus it, 8 destination colour, 9 one minus it,
// 10 source alpha saturated.
GLenum BlendFactor(int factor) {
  static constexpr GLenum kFactors[11] = {GL_ZERO,      GL_ONE,
                                          GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR,
                                          GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                                          GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA,
                                          GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
                                          GL_SRC_ALPHA_SATURATE};
  // The bounds test matters because the remainder in BlendOf can be 11, one past the table; that
  // and any other number outside gives GL_ONE.
  return factor >= 0 && factor < 11 ? kFactors[factor] : GL_ONE;
}

// Blend code -> enabled and the factor pair.
bool BlendOf(int code, GLenum* source, GLenum* destination) {
  switch (code) {
    case 0:
      return false;
    case 1:
      *source = GL_SRC_ALPHA;
      *destination = GL_ONE;
      return true;
    case 2:
      *source = GL_SRC_ALPHA;
      *destination = GL_ONE_MINUS_SRC_ALPHA;
      return true;
    default:
      break;
  }
  // The highest packed code is 134, source 10 with remainder 11. Negative codes and larger ones
  // fall back to ordinary alpha blending.
  if (code < 3 || code > 3 + 12 * 10 + 11) {
    *source = GL_SRC_ALPHA;
    *destination = GL_ONE_MINUS_SRC_ALPHA;
    return true;
  }
  *source = BlendFactor((code - 3) / 12);
  *destination = BlendFactor((code - 3) % 12);
  // One and zero copy the source unchanged, so blending can be switched off: code 15 gives 12 / 12
  // = 1 with remainder 0.
  return !(*source == GL_ONE && *destination == GL_ZERO);
}

// Depth functions: 1 rejects every fragment, 3 accepts every one.
GLenum DepthFunc(int function) {
  switch (function) {
    case 1: return GL_NEVER;
    case 2: return GL_LESS;
    case 3: return GL_ALWAYS;
    case 5: return GL_GREATER;
    case 6: return GL_NOTEQUAL;
    case 7: return GL_GEQUAL;
    case 8: return GL_EQUAL;
    default: return GL_LEQUAL;
  }
}

GLenum PrimitiveOf(int kind) {
  switch (kind) {
    case 0: return GL_POINTS;
    case 1: return GL_LINES;
    case 2: return GL_LINE_STRIP;
    case IRenderer::kTriangleStrip: return GL_TRIANGLE_STRIP;
    case IRenderer::kTriangleFan: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
  }
}

// Codes other than 2, 3 and 4 repeat. BindSampled relies on this when it clamps codes to 0..7 for
// its key: everything outside that range wraps just as 0 and 7 do.
GLenum WrapOf(int mode) {
  switch (mode) {
    case 2: return GL_MIRRORED_REPEAT;
    case 3: return GL_CLAMP_TO_EDGE;
    case 4: return GL_CLAMP_TO_BORDER;
    default: return GL_REPEAT;
  }
}

}  // namespace

// What GL holds now, so that nothing unchanged is sent again. Invalid (-1 / ~0) means unknown.
struct GlDevice::Cache {
  int blendOn = -1;
  GLenum blendSource = 0;
  GLenum blendDestination = 0;
  int depthTest = -1;
  GLenum depthFunc = 0;
  int depthWrite = -1;
  int cull = -1;
  int wireframe = -1;
  // ApplyRaster also tests for ~0, to send every plane's switch once when there is no earlier mask
  // to compare with.
  unsigned clipMask = ~0u;
  // NaN: not sent yet.
  float depthBias = std::numeric_limits<float>::quiet_NaN();
  float slopeBias = std::numeric_limits<float>::quiet_NaN();
  unsigned colorMask = ~0u;
  Cache() {
    // Zero is a real state, nothing bound, so unknown has to be another value.
    std::fill(std::begin(boundTexture), std::end(boundTexture), ~0u);
    std::fill(std::begin(boundSampler), std::end(boundSampler), ~0u);
  }
  unsigned boundTexture[kDeviceTextureUnits];
  unsigned boundTarget[kDeviceTextureUnits] = {};
  unsigned boundSampler[kDeviceTextureUnits];
  // The sampler objects made so far, by their key (see SamplerKey).
  std::vector<std::pair<unsigned, unsigned>> samplers;
  int activeUnit = -1;
  // The vertex array of each layout and the buffers and offsets its attributes point at.
  struct Layout {
    unsigned array = 0;
    unsigned vertices = 0;
    // Offsets become part of the attribute pointers, so a change of offset alone needs the
    // pointers set again.
    size_t vertexOffset = 0;
    unsigned stream1 = 0;
    size_t stream1Offset = 0;
    unsigned indices = 0;
  };
  std::vector<std::pair<int, Layout>> layouts;  // key: format id * 2 + stream 1 joined
  unsigned boundArray = ~0u;

  // Drops what is believed about GL's current state but keeps the vertex arrays and sampler
  // objects, which still exist. Their buffer names turn unknown, so the next Submit sets the
  // pointers again. Losing the lists would leak the objects, since Close deletes them from here.
  void Forget() {
    Cache fresh;
    fresh.layouts = std::move(layouts);
    fresh.samplers = std::move(samplers);
    for (auto& [key, layout] : fresh.layouts) {
      (void)key;
      layout.vertices = layout.stream1 = layout.indices = ~0u;
    }
    *this = std::move(fresh);
  }
};

GlDevice::GlDevice(LogFn log, void* context)
    : m_log(log), m_logContext(context), m_cache(std::make_unique<Cache>()) {}

GlDevice::~GlDevice() { Close(); }

void GlDevice::Log(const std::string& line) {
  if (m_log) m_log(line.c_str(), m_logContext);
}

void GlDevice::Fail(const std::string& why) { m_error = why; }

// Another device may have changed any state since this one last ran; owner tells, and on a change
// the cache is forgotten. The draw framebuffer turns to ~0, which Draw and Clear take as the sign
// to bind the back buffer.
void GlDevice::MakeCurrent() {
  if (!g_context.gl) return;
  if (SDL_GL_GetCurrentContext() != g_context.gl) SDL_GL_MakeCurrent(g_context.anchor, g_context.gl);
  if (g_context.owner != this) {
    g_context.owner = this;
    m_cache->Forget();
    m_drawFramebuffer = ~0u;
  }
}

// Starts from a closed device, so a second Open replaces the first. The order counts: the context
// has to be current before its limits are asked for, and the generation set before anything is
// created. On failure the device is closed again and the error kept.
bool GlDevice::Open(SDL_Window* window, int width, int height, int samples) {
  Close();
  std::string why;
  if (!AcquireContext(why)) {
    Fail(why);
    return false;
  }
  m_open = true;
  m_generation = ++g_context.opens;
  MakeCurrent();
  GLint side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
  GLint renderSide = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderSide);
  // The smaller of both limits, because a colour target pairs a texture with a depth renderbuffer
  // of the same size.
  m_maxTextureSide = std::max(1, std::min(side, renderSide));
  m_programs = std::make_unique<GlFixedFunction>(m_log, m_logContext);
  m_window = window;
  if (!MakeBackBuffer(width, height, samples)) {
    const std::string reason = m_error;
    Close();
    m_error = reason;
    return false;
  }
  // Rows are taken as tightly packed. With GL's default alignment of four, 16-bit texels in rows
  // of odd width would be read as if two bytes of padding followed each row.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  return true;
}

// Makes the context current first, since the deletes need it. What the device made for itself
// goes, while the shared context and its window stay for the next one. Textures and buffers held
// by callers are not deleted here. A second call does nothing.
void GlDevice::Close() {
  if (!m_open) return;
  MakeCurrent();
  DropBackBuffer();
  // A slot is null until enough frames have been presented to fill it.
  for (void*& fence : m_frameFences) {
    if (fence) glDeleteSync(static_cast<GLsync>(fence));
    fence = nullptr;
  }
  for (auto& [key, layout] : m_cache->layouts) {
    (void)key;
    glDeleteVertexArrays(1, &layout.array);
  }
  for (auto& [key, sampler] : m_cache->samplers) {
    (void)key;
    glDeleteSamplers(1, &sampler);
  }
  // A fresh cache instead of Forget, because the vertex arrays and samplers it listed are deleted
  // now.
  m_cache = std::make_unique<Cache>();
  m_depthClearedFrame.clear();
  // The programs go with their GL names while the context is current.
  m_programs.reset();
  glDeleteProgram(m_depthCopyProgram);
  glDeleteVertexArrays(1, &m_depthCopyArray);
  m_depthCopyProgram = m_depthCopyArray = 0;
  // Without this the next Open would find the device still the owner and trust what it remembered
  // of the framebuffer bound before.
  if (g_context.owner == this) g_context.owner = nullptr;
  m_open = false;
  m_window = nullptr;
}

// Lets go of the window; from here on Present only flushes and OutputSize returns false until
// UseWindow names another.
void GlDevice::LeaveWindow() {
  if (!m_window) return;
  m_window = nullptr;
  // The context stays current on its own window, which outlives every desktop window.
  if (g_context.gl) SDL_GL_MakeCurrent(g_context.anchor, g_context.gl);
}

// Only notes the window; Present makes the context current on it when a frame is shown.
void GlDevice::UseWindow(SDL_Window* window) { m_window = window; }

// Gives the size in pixels, which can differ from the window's size in screen units on a
// high-density display. Without a window both values stay as they were.
bool GlDevice::OutputSize(int* width, int* height) const {
  if (!m_window) return false;
  SDL_GL_GetDrawableSize(m_window, width, height);
  return true;
}

// Builds the new framebuffer completely before the old one is dropped, so a refused size or sample
// count leaves the present back buffer in use. Colour and depth are renderbuffers with the same
// sample count. With multisampling a second, single-sampled framebuffer is added, since GL does
// not scale a multisampled one in a blit.
bool GlDevice::MakeBackBuffer(int width, int height, int samples) {
  if (width < 1 || height < 1 || width > MaxTextureSide() || height > MaxTextureSide()) {
    Fail("a back buffer of " + std::to_string(width) + "x" + std::to_string(height) + " is out of reach");
    return false;
  }
  GLint maxSamples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  // 0 and 1 both mean no multisampling; more is cut to what GL offers. With a limit of 8, a
  // request for 16 gives 8.
  samples = samples > 1 ? std::min(samples, int(maxSamples)) : 0;
  unsigned framebuffer = 0, colour = 0, depth = 0, resolve = 0, resolveColour = 0;
  glGenFramebuffers(1, &framebuffer);
  glGenRenderbuffers(1, &colour);
  glGenRenderbuffers(1, &depth);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, colour);
  // A sample count of 0 makes ordinary single-sampled storage, so one call serves both cases.
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
  glBindRenderbuffer(GL_RENDERBUFFER, depth);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH24_STENCIL8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
  bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (complete && samples > 0) {
    glGenFramebuffers(1, &resolve);
    glGenRenderbuffers(1, &resolveColour);
    glBindFramebuffer(GL_FRAMEBUFFER, resolve);
    glBindRenderbuffer(GL_RENDERBUFFER, resolveColour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, resolveColour);
    complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  if (!complete) {
    // GL ignores the name 0 when deleting, so the resolve names may still be unset here.
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteFramebuffers(1, &resolve);
    glDeleteRenderbuffers(1, &colour);
    glDeleteRenderbuffers(1, &depth);
    glDeleteRenderbuffers(1, &resolveColour);
    // Deleting the bound framebuffer leaves GL on framebuffer 0, so the old back buffer is bound
    // again by hand.
    glBindFramebuffer(GL_FRAMEBUFFER, m_backFramebuffer);
    m_drawFramebuffer = m_backFramebuffer;
    Fail("the back buffer's framebuffer is not complete");
    return false;
  }
  // The old names go only now that the new ones are known to work, and before the members are
  // overwritten, or they would be lost.
  DropBackBuffer();
  m_backFramebuffer = framebuffer;
  m_backColour = colour;
  m_backDepth = depth;
  m_resolveFramebuffer = resolve;
  m_resolveColour = resolveColour;
  m_width = width;
  m_height = height;
  m_samples = samples;
  // GL is on whichever framebuffer was built last, so the remembered name is voided to make the
  // call below bind.
  m_drawFramebuffer = ~0u;
  BindFramebuffer(m_backFramebuffer, width, height);
  glClearColor(0, 0, 0, 1);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  return true;
}

// Parts that were never made have the name 0, which GL's deletes ignore. The members turn 0 so
// that no name is deleted twice.
void GlDevice::DropBackBuffer() {
  glDeleteFramebuffers(1, &m_backFramebuffer);
  glDeleteFramebuffers(1, &m_resolveFramebuffer);
  glDeleteRenderbuffers(1, &m_backColour);
  glDeleteRenderbuffers(1, &m_backDepth);
  glDeleteRenderbuffers(1, &m_resolveColour);
  m_backFramebuffer = m_resolveFramebuffer = m_backColour = m_backDepth = m_resolveColour = 0;
}

bool GlDevice::Resize(int width, int height, int samples) {
  if (!m_open) return false;
  // Samples are brought to the form MakeBackBuffer stores, where 1 counts as 0; an unchanged
  // request then keeps the buffer and its contents.
  if (width == m_width && height == m_height && (samples > 1 ? samples : 0) == m_samples) return true;
  MakeCurrent();
  return MakeBackBuffer(width, height, samples);
}

// Binds for reading and drawing. The viewport is sent only when the size differs from the last one
// noted, so code that sets another viewport has to void the noted size, as SetViewport does, or
// put the old viewport back.
void GlDevice::BindFramebuffer(unsigned framebuffer, int width, int height) {
  if (m_drawFramebuffer != framebuffer) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    m_drawFramebuffer = framebuffer;
  }
  if (m_drawWidth != width || m_drawHeight != height) {
    glViewport(0, 0, width, height);
    // Only SetViewport changes the depth range, so it needs undoing only after that.
    if (m_viewportDepth) glDepthRange(0.0, 1.0);
    m_viewportDepth = false;
    m_drawWidth = width;
    m_drawHeight = height;
  }
}

// Has to come after SetTarget, because binding a target replaces this rectangle with the whole
// target. An empty rectangle is ignored, and the depth limits are cut to 0..1.
void GlDevice::SetViewport(int x, int y, int width, int height, float minZ, float maxZ) {
  if (!m_open || width < 1 || height < 1) return;
  MakeCurrent();
  // The programs flip y, so the target's top rows are GL's bottom ones: y passes as it is.
  glViewport(x, y, width, height);
  glDepthRange(double(std::clamp(minZ, 0.0f, 1.0f)), double(std::clamp(maxZ, 0.0f, 1.0f)));
  // The next SetTarget sets the whole target again, whatever its size.
  m_drawWidth = -1;
  m_drawHeight = -1;
  m_viewportDepth = true;
}

// glClear obeys the colour and depth masks, so both are opened first and noted in the cache; the
// next draw then sets its own again. It does not obey the viewport, so the whole framebuffer is
// cleared.
void GlDevice::Clear(unsigned flags, uint32_t argb) {
  if (!m_open) return;
  MakeCurrent();
  GLbitfield mask = 0;
  if (flags & IRenderer::kClearTarget) {
    // argb holds alpha in the top byte: 0xFF800000 gives red 128 / 255, about 0.5, and alpha 1.
    glClearColor(float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f, float(argb & 0xFF) / 255.0f,
                 float(argb >> 24) / 255.0f);
    mask |= GL_COLOR_BUFFER_BIT;
    // A clear writes every channel whatever the colour mode says.
    ApplyColorMask(0xF);
  }
  if (flags & IRenderer::kClearDepth) {
    // A clear writes the depth whatever the depth-write state says.
    if (m_cache->depthWrite != 1) {
      glDepthMask(GL_TRUE);
      m_cache->depthWrite = 1;
    }
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if (flags & IRenderer::kClearStencil) mask |= GL_STENCIL_BUFFER_BIT;
  if (!mask) return;
  if (m_drawFramebuffer == ~0u) BindFramebuffer(m_backFramebuffer, m_width, m_height);
  glClear(mask);
}

// Copies the back buffer to the window, if one is set, swaps, and returns to the hidden window.
// The frame ends in any case: the fences move on, the frame number rises, which lets
// ClearDepthOnFirstUse clear each target anew, and the back buffer is bound again.
void GlDevice::Present() {
  if (!m_open) return;
  MakeCurrent();
  const unsigned source = ResolvedBackBuffer();
  if (m_window) {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(m_window, &w, &h);
    // A window may have no area, and making it current may fail; the frame is then not shown, but
    // the bookkeeping below still runs.
    if (w > 0 && h > 0 && SDL_GL_MakeCurrent(m_window, g_context.gl) == 0) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      // The back buffer holds its top row first; the window's first row is its bottom.
      glBlitFramebuffer(0, 0, m_width, m_height, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
      SDL_GL_SwapWindow(m_window);
      SDL_GL_MakeCurrent(g_context.anchor, g_context.gl);
    }
  } else {
    // With no swap to push the commands on, they are flushed by hand.
    glFlush();
  }
  // As a swap chain of two: a frame waits until the one before the last is drawn, so that the
  // caller runs no further ahead of the GPU than that and a frame's time is what drawing takes.
  void* fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // The first two frames only fill the slots; the third waits for the first one's fence. The limit
  // is in nanoseconds, so one frame is held up for two seconds at most.
  if (m_frameFences[0]) {
    glClientWaitSync(static_cast<GLsync>(m_frameFences[0]), GL_SYNC_FLUSH_COMMANDS_BIT, 2000000000ull);
    glDeleteSync(static_cast<GLsync>(m_frameFences[0]));
  }
  m_frameFences[0] = m_frameFences[1];
  m_frameFences[1] = fence;
  ++m_frameNumber;
  // The blit moved the bindings behind the remembered values, so these are voided to make both the
  // bind and the viewport go through.
  m_drawFramebuffer = ~0u;
  m_drawWidth = m_drawHeight = -1;
  BindFramebuffer(m_backFramebuffer, m_width, m_height);
}

// Reads a whole target, or the back buffer when target is null, as 0xAARRGGBB. The size has to
// match exactly, as nothing is cropped or scaled, and out needs room for width * height values.
bool GlDevice::ReadPixels(const GlTexture* target, int width, int height, uint32_t* out) {
  if (!m_open || !out || width < 1 || height < 1) return false;
  MakeCurrent();
  unsigned framebuffer = 0;
  if (target) {
    if (!Live(target->generation) || !target->framebuffer || target->width != width || target->height != height) {
      return false;
    }
    framebuffer = target->framebuffer;
  } else {
    if (width != m_width || height != m_height) return false;
    framebuffer = ResolvedBackBuffer();
    if (m_samples > 0) m_drawFramebuffer = ~0u;
  }
  return ReadFramebuffer(framebuffer, target ? target->kind : GlTextureKind::Colour, width, height, out);
}

// Shared by ReadPixels and ReadFace, which have checked size, face and out. Only the read binding
// is changed and it is put back at the end, so a draw that follows still goes to its target.
bool GlDevice::ReadFramebuffer(unsigned framebuffer, GlTextureKind kind, int width, int height, uint32_t* out) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  if (kind != GlTextureKind::Colour && kind != GlTextureKind::RgbaHalf && kind != GlTextureKind::RgbaFloat) {
    // Depth, value and distance targets read as grey.
    std::vector<float> values(size_t(width) * size_t(height));
    if (kind == GlTextureKind::Float32) {
      glReadPixels(0, 0, width, height, GL_RED, GL_FLOAT, values.data());
    } else {
      glReadPixels(0, 0, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, values.data());
    }
    for (size_t i = 0; i < values.size(); ++i) {
      // Rounded to the nearest: 0.5 becomes 127.5 + 0.5 = 128, hence 0xFF808080.
      const uint32_t g = uint32_t(std::clamp(values[i], 0.0f, 1.0f) * 255.0f + 0.5f);
      out[i] = 0xFF000000u | g << 16 | g << 8 | g;
    }
  } else {
    // Stored top row first: GL's rows come in the same order. Float targets read as colour,
    // clamped to 0..1.
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, out);
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_drawFramebuffer == ~0u ? m_backFramebuffer : m_drawFramebuffer);
  return glGetError() == GL_NO_ERROR;
}

// ---- textures ----

namespace {

// Gives the storage format together with the layout of the memory handed over. CreateTexture,
// UpdateTexture and CreateCubeTarget all ask here, so a later upload matches what was allocated.
void FormatOf(GlTextureKind kind, GLenum* internal, GLenum* format, GLenum* type) {
  switch (kind) {
    case GlTextureKind::Depth:
    case GlTextureKind::Shadow:
      // With a stencil, so that one lent to a target as its depth surface keeps its stencil.
      *internal = GL_DEPTH24_STENCIL8;
      *format = GL_DEPTH_STENCIL;
      *type = GL_UNSIGNED_INT_24_8;
      return;
    case GlTextureKind::Float32:
      *internal = GL_R32F;
      *format = GL_RED;
      *type = GL_FLOAT;
      return;
    case GlTextureKind::RgbaHalf:
      *internal = GL_RGBA16F;
      *format = GL_RGBA;
      *type = GL_HALF_FLOAT;
      return;
    case GlTextureKind::RgbaFloat:
      *internal = GL_RGBA32F;
      *format = GL_RGBA;
      *type = GL_FLOAT;
      return;
    // One normalised 16-bit channel: 65535 reads as 1.0 in a shader.
    case GlTextureKind::Value16:
      *internal = GL_R16;
      *format = GL_RED;
      *type = GL_UNSIGNED_SHORT;
      return;
    // Whole 32-bit words 0xAARRGGBB: BGRA with the reversed packed type puts blue in the lowest
    // byte of the word, whatever the machine's byte order.
    default:
      *internal = GL_RGBA8;
      *format = GL_BGRA;
      *type = GL_UNSIGNED_INT_8_8_8_8_REV;
      return;
  }
}

}  // namespace

// Whatever the texture held before is deleted first, so a GlTexture can be created anew in place.
// Only the name and the record are made here; the caller still has to give storage and address
// modes.
void GlDevice::NameTexture(GlTexture& texture, unsigned target, int width, int height, GlTextureKind kind) {
  MakeCurrent();
  DestroyTexture(texture);
  glGenTextures(1, &texture.name);
  texture.target = target;
  texture.cube = target == GL_TEXTURE_CUBE_MAP;
  texture.width = width;
  texture.height = height;
  texture.levels = 1;
  texture.kind = kind;
  texture.generation = m_generation;
}

// Makes a single-level texture and, when target is set, a framebuffer for it. A colour target gets
// a depth and stencil renderbuffer of its own, while a depth kind is itself the attachment. A
// failure after the size check destroys what was made and leaves the texture empty.
bool GlDevice::CreateTexture(GlTexture& texture, int width, int height, GlTextureKind kind, bool target,
                             const void* pixels) {
  if (!m_open) return false;
  if (width < 1 || height < 1 || width > MaxTextureSide() || height > MaxTextureSide()) {
    Fail("the device cannot create a texture of " + std::to_string(width) + "x" + std::to_string(height));
    return false;
  }
  NameTexture(texture, GL_TEXTURE_2D, width, height, kind);
  GLenum internal = 0, format = 0, type = 0;
  FormatOf(kind, &internal, &format, &type);
  BindForUpload(texture);
  // Depth storage may be allocated without data; its contents are then undefined until a clear,
  // which a target gets below.
  if (pixels || kind == GlTextureKind::Depth || kind == GlTextureKind::Shadow) {
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), width, height, 0, format, type, pixels);
  } else {
    // Transparent black, as a new target's texels are.
    std::vector<uint8_t> zero(size_t(width) * size_t(height) * size_t(TexelBytes(kind)));
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), width, height, 0, format, type, zero.data());
  }
  // GL's default minifying filter uses mips, and without this limit a texture lacking the full
  // chain would count as incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  SetAddress(texture, IRenderer::kAddressWrap, IRenderer::kAddressWrap);
  if (target) {
    glGenFramebuffers(1, &texture.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, texture.framebuffer);
    if (kind != GlTextureKind::Depth && kind != GlTextureKind::Shadow) {
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.name, 0);
      glGenRenderbuffers(1, &texture.depthBuffer);
      glBindRenderbuffer(GL_RENDERBUFFER, texture.depthBuffer);
      glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, texture.depthBuffer);
    } else {
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, texture.name, 0);
      // With no colour attachment, the draw and read buffers are switched off so that the
      // framebuffer can count as complete.
      glDrawBuffer(GL_NONE);
      glReadBuffer(GL_NONE);
    }
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
      glClearColor(0, 0, 0, 0);
      glClearDepth(1.0);
      // A depth mask left closed by an earlier draw would make the clear skip the depth.
      glDepthMask(GL_TRUE);
      m_cache->depthWrite = 1;
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    // A target made while another is drawn into leaves that one current.
    RebindDrawFramebuffer();
    if (!complete) {
      DestroyTexture(texture);
      Fail("the device cannot draw into a texture of that kind");
      return false;
    }
  }
  if (glGetError() == GL_NO_ERROR) return true;
  DestroyTexture(texture);
  Fail("the device refused the texture");
  return false;
}

// Takes one of three ways: an image without levels goes to CreateTexture as one plain level,
// compressed blocks the driver cannot read fall back to the decoded first level, and the rest is
// uploaded face by face, level by level. firstLevel, when given, is used in place of image.pixels.
bool GlDevice::UploadImage(GlTexture& texture, const TextureImage& image, const uint32_t* firstLevel) {
  if (!m_open) return false;
  if (!firstLevel) firstLevel = image.pixels.empty() ? nullptr : image.pixels.data();
  if (image.levels.empty()) {
    return firstLevel && CreateTexture(texture, image.width, image.height, GlTextureKind::Colour, false, firstLevel);
  }
  if (image.width < 1 || image.height < 1 || image.width > MaxTextureSide() || image.height > MaxTextureSide() ||
      image.faces < 1 || image.mipLevels < 1 || image.levels.size() != size_t(image.faces) * size_t(image.mipLevels)) {
    Fail("the device cannot create a texture of " + std::to_string(image.width) + "x" + std::to_string(image.height));
    return false;
  }
  GLenum compressed = 0;
  switch (image.format) {
    case TexelFormat::Dxt1: compressed = GL_COMPRESSED_RGBA_S3TC_DXT1_EXT; break;
    case TexelFormat::Dxt3: compressed = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT; break;
    case TexelFormat::Dxt5: compressed = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT; break;
    default: break;
  }
  MakeCurrent();
  if (compressed && !epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc")) {
    // Without the blocks' own format the decoded first level is all there is.
    if (image.faces != 1 || !firstLevel) {
      Fail("the device does not read compressed blocks");
      return false;
    }
    return CreateTexture(texture, image.width, image.height, GlTextureKind::Colour, false, firstLevel);
  }
  DestroyTexture(texture);
  const bool cube = image.faces == 6;
  texture.target = cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  texture.cube = cube;
  glGenTextures(1, &texture.name);
  texture.width = image.width;
  texture.height = image.height;
  texture.levels = image.mipLevels;
  texture.kind = GlTextureKind::Colour;
  texture.generation = m_generation;
  BindForUpload(texture);
  for (int face = 0; face < image.faces; ++face) {
    const GLenum target = cube ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : GL_TEXTURE_2D;
    for (int level = 0; level < image.mipLevels; ++level) {
      // Levels lie face by face: face 2, level 1 of a cube with 4 levels is entry 2 * 4 + 1 = 9.
      const TextureLevel& l = image.levels[size_t(face) * size_t(image.mipLevels) + size_t(level)];
      // Subtracting after the first test keeps a sum from wrapping: with 100 bytes of data, offset
      // 90 and size 20, 20 exceeds the 10 left and the level is refused.
      if (l.offset > image.data.size() || l.size > image.data.size() - l.offset) {
        DestroyTexture(texture);
        Fail("a level lies outside the texture's data");
        return false;
      }
      const uint8_t* bytes = image.data.data() + l.offset;
      if (compressed) {
        glCompressedTexImage2D(target, level, compressed, l.width, l.height, 0, GLsizei(l.size), bytes);
      } else {
        glTexImage2D(target, level, GL_RGBA8, l.width, l.height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, bytes);
      }
    }
  }
  // Tells GL where the chain ends, so that one stopping before 1x1 still counts as complete.
  glTexParameteri(texture.target, GL_TEXTURE_MAX_LEVEL, image.mipLevels - 1);
  SetAddress(texture, IRenderer::kAddressWrap, IRenderer::kAddressWrap);
  if (glGetError() != GL_NO_ERROR) {
    DestroyTexture(texture);
    Fail("the device refused the texture's levels");
    return false;
  }
  return true;
}

// Works on unit 0 whichever unit was active, and always sends the bind, so that the glTex calls
// after it reach this texture.
void GlDevice::BindForUpload(const GlTexture& texture) {
  if (m_cache->activeUnit != 0) {
    glActiveTexture(GL_TEXTURE0);
    m_cache->activeUnit = 0;
  }
  // A draw on unit 0 then finds the texture bound and binds nothing: the change is this one.
  if (m_cache->boundTexture[0] != texture.name || m_cache->boundTarget[0] != texture.target) {
    ++m_stats.textureChanges;
  }
  glBindTexture(texture.target, texture.name);
  m_cache->boundTexture[0] = texture.name;
  m_cache->boundTarget[0] = texture.target;
}

// Replaces the whole first level of a flat texture, in the size and format it was created with.
// rowBytes is the distance between source rows, 0 or less meaning packed. Cube maps, depth kinds
// and textures of an earlier opening are passed over silently.
void GlDevice::UpdateTexture(GlTexture& texture, const void* pixels, int rowBytes) {
  if (!Live(texture.generation) || !pixels || texture.target != GL_TEXTURE_2D) return;
  MakeCurrent();
  GLenum internal = 0, format = 0, type = 0;
  FormatOf(texture.kind, &internal, &format, &type);
  if (texture.kind == GlTextureKind::Depth || texture.kind == GlTextureKind::Shadow) return;
  const size_t texel = size_t(TexelBytes(texture.kind));
  const size_t packed = size_t(texture.width) * texel;
  BindForUpload(texture);
  if (rowBytes > 0 && size_t(rowBytes) != packed) {
    // Rows wider than their texels (a padded lock pitch) go as packed rows.
    std::vector<uint8_t> rows(packed * size_t(texture.height));
    // For a width of 3 and four bytes a texel, packed is 12; with rowBytes 16 the rows at 0, 16
    // and 32 move to 0, 12 and 24.
    for (int y = 0; y < texture.height; ++y) {
      std::memcpy(rows.data() + size_t(y) * packed, static_cast<const uint8_t*>(pixels) + size_t(y) * size_t(rowBytes),
                  packed);
    }
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture.width, texture.height, format, type, rows.data());
    return;
  }
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture.width, texture.height, format, type, pixels);
}

// Deletes the GL objects only while their names are of this opening, and empties the record in any
// case. The create methods also use it to undo a half-made texture, where names still 0 are
// ignored by GL.
void GlDevice::DestroyTexture(GlTexture& texture) {
  if (Live(texture.generation)) {
    MakeCurrent();
    for (int unit = 0; unit < kDeviceTextureUnits; ++unit) {
      // GL hands deleted names out again; a stale entry would make a new texture of the same name
      // look bound already.
      if (m_cache->boundTexture[unit] == texture.name) m_cache->boundTexture[unit] = ~0u;
    }
    const unsigned* faces = texture.faceFramebuffers;
    // Deleting the framebuffer in use would leave GL on framebuffer 0, so drawing goes back to the
    // back buffer first.
    if ((texture.framebuffer && m_drawFramebuffer == texture.framebuffer) ||
        (texture.cube && m_drawFramebuffer && std::find(faces, faces + 6, m_drawFramebuffer) != faces + 6)) {
      m_drawFramebuffer = ~0u;
      BindFramebuffer(m_backFramebuffer, m_width, m_height);
    }
    // A framebuffer made later under the same name must not inherit this one's mark and miss its
    // clear.
    m_depthClearedFrame.erase(texture.framebuffer);
    for (unsigned face : texture.faceFramebuffers) m_depthClearedFrame.erase(face);
    glDeleteFramebuffers(1, &texture.framebuffer);
    glDeleteFramebuffers(6, texture.faceFramebuffers);
    glDeleteRenderbuffers(1, &texture.depthBuffer);
    glDeleteTextures(1, &texture.depthCube);
    glDeleteTextures(1, &texture.name);
  }
  texture = GlTexture();
}

// Null chooses the back buffer. A texture without a framebuffer, or one from an earlier opening,
// is refused and the present target stays.
bool GlDevice::SetTarget(const GlTexture* target) {
  if (!m_open) return false;
  MakeCurrent();
  if (!target) {
    BindFramebuffer(m_backFramebuffer, m_width, m_height);
    return true;
  }
  if (!Live(target->generation) || !target->framebuffer) return false;
  UnbindSampled(target->name);
  BindFramebuffer(target->framebuffer, target->width, target->height);
  // Depth kinds have no renderbuffer of their own here, so they keep their contents from one bind
  // to the next until Clear is called.
  if (target->depthBuffer) ClearDepthOnFirstUse(target->framebuffer);
  return true;
}

// A texture drawn into is not sampled at the same time.
void GlDevice::UnbindSampled(unsigned name) {
  // Binding null goes through the cache, so a later bind of the same texture is sent again.
  for (int unit = 0; unit < kDeviceTextureUnits; ++unit) {
    if (m_cache->boundTexture[unit] == name) BindTexture(unit, nullptr, false);
  }
}

// Clears the bound framebuffer's depth and stencil when the framebuffer named has not had its
// depth cleared in this frame yet.
void GlDevice::ClearDepthOnFirstUse(unsigned framebuffer) {
  // Present raises the frame number, so switching away from a target and back within one frame
  // keeps the depth already drawn.
  uint64_t& cleared = m_depthClearedFrame[framebuffer];
  if (cleared == m_frameNumber) return;
  cleared = m_frameNumber;
  if (m_cache->depthWrite != 1) {
    glDepthMask(GL_TRUE);
    m_cache->depthWrite = 1;
  }
  glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

// Goes by the texture itself: its stored address modes, and a filter of 2 when it has mips, 1
// without them, 0 for depth kinds or when smooth is off. A null texture, or one of an earlier
// opening, leaves the unit empty.
void GlDevice::BindTexture(int unit, const GlTexture* texture, bool smooth, bool compare) {
  if (unit < 0 || unit >= kDeviceTextureUnits) return;
  const bool live = texture && Live(texture->generation) && texture->name;
  const bool depth = live && (texture->kind == GlTextureKind::Depth || texture->kind == GlTextureKind::Shadow);
  const int filter = !live || depth || !smooth ? 0 : texture->levels > 1 ? 2 : 1;
  BindSampled(unit, texture, live ? texture->addressU : IRenderer::kAddressWrap,
              live ? texture->addressV : IRenderer::kAddressWrap, filter, compare);
}

// Texture and sampler are cached apart: a texture can change its addressing without being bound
// again, and one sampler object serves every texture that asks for the same settings. A sampler
// object overrides the texture's own parameters. Samplers are made on first need and kept until
// Close.
void GlDevice::BindSampled(int unit, const GlTexture* texture, int addressU, int addressV, int filterMode,
                           bool compare) {
  if (unit < 0 || unit >= kDeviceTextureUnits) return;
  const bool live = texture && Live(texture->generation) && texture->name;
  const unsigned name = live ? texture->name : 0;
  const unsigned target = live ? texture->target : GL_TEXTURE_2D;
  if (m_cache->boundTexture[unit] != name || m_cache->boundTarget[unit] != target) {
    if (m_cache->activeUnit != unit) {
      glActiveTexture(GLenum(GL_TEXTURE0 + unit));
      m_cache->activeUnit = unit;
    }
    // A unit keeps one texture of each target: the other target's is taken off.
    if (m_cache->boundTarget[unit] && m_cache->boundTarget[unit] != target && m_cache->boundTexture[unit] != ~0u) {
      glBindTexture(m_cache->boundTarget[unit], 0);
    }
    glBindTexture(target, name);
    m_cache->boundTexture[unit] = name;
    m_cache->boundTarget[unit] = target;
    ++m_stats.textureChanges;
  }
  // With no texture on the unit its sampler does not matter and stays.
  if (!live) return;
  // The sampler: its addressing, and smooth (linear, through the mips) or the nearest texel.
  const bool cube = texture->target == GL_TEXTURE_CUBE_MAP;
  // Cubes clamp whatever was asked, so filtering does not wrap round to the opposite edge of a
  // face.
  const int u = cube ? IRenderer::kAddressClamp : addressU;
  const int v = cube ? IRenderer::kAddressClamp : addressV;
  const bool depth = texture->kind == GlTextureKind::Depth || texture->kind == GlTextureKind::Shadow;
  // Mips only where the texture has them.
  const unsigned filter = depth ? 0u : unsigned(std::clamp(filterMode, 0, texture->levels > 1 ? 2 : 1));
  // Three bits each for u and v, two for the filter, one for comparing: u 3, v 3 and filter 2 give
  // 3 + 24 + 128 = 155, and comparing adds 256. Whatever differs between sampler objects has to be
  // in here, or two settings would share one object.
  const unsigned key = unsigned(std::clamp(u, 0, 7)) | unsigned(std::clamp(v, 0, 7)) << 3 | filter << 6 |
                       (compare && texture->kind == GlTextureKind::Shadow ? 1u : 0u) << 8;
  auto it = std::find_if(m_cache->samplers.begin(), m_cache->samplers.end(), [key](const auto& e) { return e.first == key; });
  if (it == m_cache->samplers.end()) {
    unsigned sampler = 0;
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GLint(WrapOf(u)));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GLint(WrapOf(v)));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GLint(WrapOf(v)));
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER,
                        filter == 2 ? GL_LINEAR_MIPMAP_LINEAR : filter == 1 ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, filter ? GL_LINEAR : GL_NEAREST);
    // The lookup then gives 1 where the reference is less than or equal to the stored depth. Other
    // kinds than Shadow are read plainly even when compare is set.
    if (compare && texture->kind == GlTextureKind::Shadow) {
      glSamplerParameteri(sampler, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
      glSamplerParameteri(sampler, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    }
    m_cache->samplers.emplace_back(key, sampler);
    it = m_cache->samplers.end() - 1;
  }
  if (m_cache->boundSampler[unit] != it->second) {
    glBindSampler(GLuint(unit), it->second);
    m_cache->boundSampler[unit] = it->second;
    ++m_stats.samplerStateChanges;
  }
}

// Makes no GL call; BindTexture passes the modes on, so a change shows from the next bind.
void GlDevice::SetAddress(GlTexture& texture, int addressU, int addressV) {
  texture.addressU = addressU;
  texture.addressV = addressV;
}

// ---- buffers ----

void GlDevice::UploadBuffer(GlBuffer& buffer, const uint8_t* bytes, size_t size, size_t begin, size_t end) {
  // bytes points at the start of the whole data. A new or resized buffer takes all of it and
  // ignores begin and end; one of the same size gets just that range.
  if (!m_open || !bytes || size == 0) return;
  MakeCurrent();
  // Vertex arrays keep their element buffer: the copy goes through the array target.
  if (!Live(buffer.generation) || buffer.size != size) {
    // A name from an earlier opening is not deleted, because it may belong to another object by
    // now.
    if (Live(buffer.generation)) glDeleteBuffers(1, &buffer.name);
    glGenBuffers(1, &buffer.name);
    glBindBuffer(GL_ARRAY_BUFFER, buffer.name);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size), bytes, GL_DYNAMIC_DRAW);
    buffer.size = size;
    buffer.generation = m_generation;
    // The new buffer may carry the name just deleted, and a layout would then take its old
    // pointers as still right.
    for (auto& [key, layout] : m_cache->layouts) {
      (void)key;
      layout.vertices = layout.stream1 = layout.indices = ~0u;
    }
    return;
  }
  // With a size of 100, a range of 90 to 200 writes 90 to 100; an empty or inverted range writes
  // nothing.
  end = std::min(end, size);
  if (begin >= end) return;
  glBindBuffer(GL_ARRAY_BUFFER, buffer.name);
  glBufferSubData(GL_ARRAY_BUFFER, GLintptr(begin), GLsizeiptr(end - begin), bytes + begin);
}

// Layouts that point at the buffer forget it, so that a later buffer under the same name gets its
// pointers set again.
void GlDevice::DestroyBuffer(GlBuffer& buffer) {
  if (Live(buffer.generation)) {
    MakeCurrent();
    for (auto& [key, layout] : m_cache->layouts) {
      (void)key;
      if (layout.vertices == buffer.name || layout.stream1 == buffer.name || layout.indices == buffer.name) {
        layout.vertices = layout.stream1 = layout.indices = ~0u;
      }
    }
    glDeleteBuffers(1, &buffer.name);
  }
  buffer = GlBuffer();
}

// ---- drawing ----

void GlDevice::ApplyRaster(const GlRasterState& r) {
  // Each state below is compared with the cache and, when it differs, sent, noted and counted in
  // the frame's statistics.
  Cache& c = *m_cache;
  GLenum source = GL_ONE, destination = GL_ZERO;
  const int blendOn = BlendOf(r.blendCode, &source, &destination) ? 1 : 0;
  if (c.blendOn != blendOn) {
    if (blendOn) {
      glEnable(GL_BLEND);
    } else {
      glDisable(GL_BLEND);
    }
    c.blendOn = blendOn;
    ++m_stats.renderStateChanges;
  }
  if (blendOn && (c.blendSource != source || c.blendDestination != destination)) {
    // Alpha blending keeps the target's coverage as "over" does: a drawn target keeps the
    // alpha of what lies under its translucent parts.
    if (source == GL_SRC_ALPHA && destination == GL_ONE_MINUS_SRC_ALPHA) {
      // Alpha 0.5 over a target alpha of 1 gives 0.5 * 1 + 1 * 0.5 = 1; the colour factors would
      // give 0.5 * 0.5 + 1 * 0.5 = 0.75 and make the target translucent.
      glBlendFuncSeparate(source, destination, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
      glBlendFunc(source, destination);
    }
    c.blendSource = source;
    c.blendDestination = destination;
    ++m_stats.renderStateChanges;
  }
  const int depthTest = r.depthTest ? 1 : 0;
  if (c.depthTest != depthTest) {
    if (depthTest) {
      glEnable(GL_DEPTH_TEST);
    } else {
      glDisable(GL_DEPTH_TEST);
    }
    c.depthTest = depthTest;
    ++m_stats.renderStateChanges;
  }
  const GLenum func = DepthFunc(r.depthFunc);
  // The function has no effect with the test off, so it waits for a draw that tests.
  if (depthTest && c.depthFunc != func) {
    glDepthFunc(func);
    c.depthFunc = func;
    ++m_stats.renderStateChanges;
  }
  const int depthWrite = r.depthWrite ? 1 : 0;
  if (c.depthWrite != depthWrite) {
    glDepthMask(depthWrite ? GL_TRUE : GL_FALSE);
    c.depthWrite = depthWrite;
    ++m_stats.renderStateChanges;
  }
  // Front faces are clockwise on the screen. The programs flip y, which turns the screen's
  // clockwise into GL's counter-clockwise.
  const int cull = r.cullMode == 2 || r.cullMode == 3 ? r.cullMode : 1;
  if (c.cull != cull) {
    if (cull == 1) {
      glDisable(GL_CULL_FACE);
    } else {
      // Below 2 covers both off and unknown; between modes 2 and 3 culling is enabled already.
      if (c.cull < 2) glEnable(GL_CULL_FACE);
      // With counter-clockwise as GL's front, mode 2 drops the faces clockwise on the screen and
      // mode 3 the others.
      glFrontFace(GL_CCW);
      glCullFace(cull == 2 ? GL_FRONT : GL_BACK);
    }
    c.cull = cull;
    ++m_stats.renderStateChanges;
  }
  const int wireframe = r.wireframe ? 1 : 0;
  if (c.wireframe != wireframe) {
    glPolygonMode(GL_FRONT_AND_BACK, wireframe ? GL_LINE : GL_FILL);
    c.wireframe = wireframe;
    ++m_stats.renderStateChanges;
  }
  if (c.clipMask != r.clipMask) {
    for (int i = 0; i < kFixedClipPlanes; ++i) {
      const bool on = (r.clipMask >> i) & 1u;
      // With a known old mask only the planes that changed are switched: going from mask 1 to mask
      // 3 enables plane 1 alone.
      if (c.clipMask != ~0u && bool((c.clipMask >> i) & 1u) == on) continue;
      if (on) {
        glEnable(GLenum(GL_CLIP_DISTANCE0 + i));
      } else {
        glDisable(GLenum(GL_CLIP_DISTANCE0 + i));
      }
    }
    c.clipMask = r.clipMask;
    ++m_stats.renderStateChanges;
  }
  ApplyColorMask(r.colorMask);
  // Never equal while unsent (NaN), so the first draw sends its offsets.
  if (!(c.depthBias == r.depthBias && c.slopeBias == r.slopeBias)) {
    // One nonzero offset is enough to turn it on. A depth bias of 0.001 becomes about 16777 units.
    const bool on = r.depthBias != 0.0f || r.slopeBias != 0.0f;
    if (on) {
      glEnable(GL_POLYGON_OFFSET_FILL);
      // GL's constant unit is the smallest step of the 24-bit depth buffer.
      glPolygonOffset(r.slopeBias, r.depthBias * 16777215.0f);
    } else {
      glDisable(GL_POLYGON_OFFSET_FILL);
    }
    c.depthBias = r.depthBias;
    c.slopeBias = r.slopeBias;
    ++m_stats.renderStateChanges;
  }
}

// The checks come first, so a refused call changes no GL state; a count of 0 or less and buffers
// of an earlier opening are refused. Then m_programs is asked for a program for state, and if that
// fails the draw is dropped before the raster state is sent.
bool GlDevice::Draw(const GlDraw& d, const GlRasterState& raster, const FixedFunctionState& state) {
  if (!m_open || !d.format || !d.vertices || !Live(d.vertices->generation) || d.count <= 0) return false;
  if (d.indices && !Live(d.indices->generation)) return false;
  MakeCurrent();
  if (m_drawFramebuffer == ~0u) BindFramebuffer(m_backFramebuffer, m_width, m_height);
  if (!m_programs->Use(state)) return false;
  ApplyRaster(raster);
  return Submit(d);
}

// Goes past m_programs with a program the caller brings; it stays in use for the DrawProgram calls
// that follow.
void GlDevice::UseProgram(unsigned program) {
  if (!m_open) return;
  MakeCurrent();
  glUseProgram(program);
}

// Draws with the program UseProgram left in use. That call also makes the context current, which
// this one does not do itself, so it has to come first.
bool GlDevice::DrawProgram(const GlDraw& d, const GlRasterState& raster) {
  if (!m_open || !d.format || !d.vertices || !Live(d.vertices->generation) || d.count <= 0) return false;
  if (d.indices && !Live(d.indices->generation)) return false;
  if (m_drawFramebuffer == ~0u) BindFramebuffer(m_backFramebuffer, m_width, m_height);
  ApplyRaster(raster);
  return Submit(d);
}

// Bits 1, 2, 4 and 8 are red, green, blue and alpha; 0x7 leaves the target's alpha alone. Higher
// bits are cut off first, so the unknown value ~0 never equals a mask.
void GlDevice::ApplyColorMask(unsigned mask) {
  mask &= 0xF;
  if (m_cache->colorMask == mask) return;
  glColorMask((mask & 1) ? GL_TRUE : GL_FALSE, (mask & 2) ? GL_TRUE : GL_FALSE, (mask & 4) ? GL_TRUE : GL_FALSE,
              (mask & 8) ? GL_TRUE : GL_FALSE);
  m_cache->colorMask = mask;
  ++m_stats.renderStateChanges;
}

// Expects its caller to have set framebuffer, program and raster state. Finds or makes the vertex
// array for the format, sets pointers only where a buffer or an offset changed, and issues the
// draw.
bool GlDevice::Submit(const GlDraw& d) {
  Cache& c = *m_cache;
  const bool joined = d.stream1 && Live(d.stream1->generation);
  // Format 5 alone gives key 10, with a second stream 11. They need separate arrays because an
  // attribute enabled for stream 1 stays enabled in its array.
  const int key = d.format->id * 2 + (joined ? 1 : 0);
  auto it = std::find_if(c.layouts.begin(), c.layouts.end(), [key](const auto& l) { return l.first == key; });
  if (it == c.layouts.end()) {
    Cache::Layout layout;
    glGenVertexArrays(1, &layout.array);
    layout.vertices = layout.stream1 = layout.indices = ~0u;
    c.layouts.emplace_back(key, layout);
    it = c.layouts.end() - 1;
  }
  Cache::Layout& layout = it->second;
  if (c.boundArray != layout.array) {
    glBindVertexArray(layout.array);
    c.boundArray = layout.array;
    ++m_stats.vertexDeclChanges;
  }
  auto point = [](const VertexFormatDesc& format, size_t offset) {
    for (size_t i = 0; i < format.attributeCount; ++i) {
      const VertexAttribute& a = format.attributes[i];
      // The semantic's number is the shader location, so a program has to give its inputs the same
      // numbers.
      const GLuint location = GLuint(a.semantic);
      const void* at = reinterpret_cast<const void*>(offset + a.offset);
      glEnableVertexAttribArray(location);
      if (a.type == VertexComponent::Float) {
        glVertexAttribPointer(location, a.components, GL_FLOAT, GL_FALSE, format.stride, at);
      } else if (a.type == VertexComponent::Short) {
        glVertexAttribPointer(location, a.components, GL_SHORT, GL_FALSE, format.stride, at);
      } else {
        // UByteNorm maps 0..255 to 0..1; other byte attributes reach the shader as 0..255.
        glVertexAttribPointer(location, a.components, GL_UNSIGNED_BYTE, a.type == VertexComponent::UByteNorm ? GL_TRUE : GL_FALSE,
                              format.stride, at);
      }
    }
  };
  // glVertexAttribPointer captures the buffer bound to GL_ARRAY_BUFFER at the call, so the buffer
  // is bound before the pointers are set.
  if (layout.vertices != d.vertices->name || layout.vertexOffset != d.vertexOffset) {
    glBindBuffer(GL_ARRAY_BUFFER, d.vertices->name);
    point(*d.format, d.vertexOffset);
    layout.vertices = d.vertices->name;
    layout.vertexOffset = d.vertexOffset;
    // A second set of stream 0's own gives way to stream 1's again.
    layout.stream1 = ~0u;
  }
  // Comes after stream 0, so that stream 1 wins for an attribute both describe.
  if (joined && (layout.stream1 != d.stream1->name || layout.stream1Offset != d.stream1Offset)) {
    if (const VertexFormatDesc* lightMap = FindVertexFormat(IRenderer::kVertexLightMapStream)) {
      glBindBuffer(GL_ARRAY_BUFFER, d.stream1->name);
      point(*lightMap, d.stream1Offset);
    }
    layout.stream1 = d.stream1->name;
    layout.stream1Offset = d.stream1Offset;
  }
  const GLenum mode = PrimitiveOf(d.kind);
  if (d.indices) {
    // The element buffer's binding is stored in the vertex array, so it is remembered for each
    // layout.
    if (layout.indices != d.indices->name) {
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.indices->name);
      layout.indices = d.indices->name;
    }
    // Indices are 16 bits wide: firstIndex 6 starts at byte 12. baseVertex is added to each index
    // after it is read, so vertices past 65535 can be reached.
    glDrawElementsBaseVertex(mode, GLsizei(d.count), GL_UNSIGNED_SHORT,
                             reinterpret_cast<const void*>(size_t(d.firstIndex) * sizeof(uint16_t)),
                             GLint(d.baseVertex));
  } else {
    glDrawArrays(mode, GLint(d.baseVertex), GLsizei(d.count));
  }
  return true;
}

// Reading the counts restarts them, so each call covers what happened since the one before.
RendererFrameStats GlDevice::TakeFrameStats() {
  RendererFrameStats s = m_stats;
  m_stats = RendererFrameStats();
  return s;
}

// ---- cube targets and depth surfaces ----

void GlDevice::RebindDrawFramebuffer() {
  // Undoes a temporary glBindFramebuffer made past m_drawFramebuffer. When that is unknown nothing
  // is bound, as the next draw or clear picks the back buffer.
  if (m_drawFramebuffer != ~0u) glBindFramebuffer(GL_FRAMEBUFFER, m_drawFramebuffer);
}

// For a cube, a face of 0 to 5 picks that face's framebuffer and another number the layered one
// over all six; a flat target ignores face.
unsigned GlDevice::TargetFramebuffer(const GlTexture* target, int face) const {
  if (!target) return m_backFramebuffer;
  if (target->cube && face >= 0 && face < 6) return target->faceFramebuffers[face];
  return target->framebuffer;
}

// Makes a cube with seven framebuffers, one for each face and a layered one that covers all six.
// Depth lives in a second cube map, because the attachments of a layered framebuffer all have to
// be layered. A failure after the first checks destroys everything made.
bool GlDevice::CreateCubeTarget(GlTexture& texture, int side, GlTextureKind kind) {
  if (!m_open) return false;
  if (side < 1 || side > MaxTextureSide() || (kind != GlTextureKind::Colour && kind != GlTextureKind::Float32)) {
    Fail("the device cannot create a cube target of side " + std::to_string(side));
    return false;
  }
  NameTexture(texture, GL_TEXTURE_CUBE_MAP, side, side, kind);
  GLenum internal = 0, format = 0, type = 0;
  FormatOf(kind, &internal, &format, &type);
  // Both kinds take four bytes a texel, and zero bits are 0.0 too.
  const std::vector<uint8_t> zero(size_t(side) * size_t(side) * 4);
  glGenTextures(1, &texture.depthCube);
  // The depth cube is bound without telling the cache which texture unit 0 holds; BindForUpload
  // below brings the two back in line.
  if (m_cache->activeUnit != 0) {
    glActiveTexture(GL_TEXTURE0);
    m_cache->activeUnit = 0;
  }
  glBindTexture(GL_TEXTURE_CUBE_MAP, texture.depthCube);
  for (int face = 0; face < 6; ++face) {
    glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, GL_DEPTH24_STENCIL8, side, side, 0, GL_DEPTH_STENCIL,
                 GL_UNSIGNED_INT_24_8, nullptr);
  }
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 0);
  // Unit 0 ends with the cube itself bound, as the cache says.
  BindForUpload(texture);
  for (int face = 0; face < 6; ++face) {
    glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, GLint(internal), side, side, 0, format, type,
                 zero.data());
  }
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 0);
  SetAddress(texture, IRenderer::kAddressClamp, IRenderer::kAddressClamp);
  glGenFramebuffers(1, &texture.framebuffer);
  glGenFramebuffers(6, texture.faceFramebuffers);
  bool complete = true;
  // -1 is the layered framebuffer, 0 to 5 are the faces; the loop stops at the first incomplete
  // one.
  for (int i = -1; i < 6 && complete; ++i) {
    glBindFramebuffer(GL_FRAMEBUFFER, TargetFramebuffer(&texture, i));
    if (i < 0) {
      glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture.name, 0);
      glFramebufferTexture(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, texture.depthCube, 0);
    } else {
      const GLenum faceTarget = GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, faceTarget, texture.name, 0);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, faceTarget, texture.depthCube, 0);
    }
    complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  if (complete) {
    // The layered framebuffer's clear reaches every face's depth and stencil.
    glClearDepth(1.0);
    glDepthMask(GL_TRUE);
    m_cache->depthWrite = 1;
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }
  RebindDrawFramebuffer();
  if (!complete || glGetError() != GL_NO_ERROR) {
    DestroyTexture(texture);
    Fail("the device cannot draw into a cube of that kind");
    return false;
  }
  return true;
}

// Face -1 draws into the layered framebuffer, 0 to 5 into one face. The cube is first taken off
// the units that sample it, as SetTarget does.
bool GlDevice::SetCubeTarget(const GlTexture& cube, int face) {
  if (!m_open || !Live(cube.generation) || !cube.cube || !cube.framebuffer || face < -1 || face > 5) return false;
  MakeCurrent();
  for (int unit = 0; unit < kDeviceTextureUnits; ++unit) {
    if (m_cache->boundTexture[unit] == cube.name) BindTexture(unit, nullptr, false);
  }
  BindFramebuffer(TargetFramebuffer(&cube, face), cube.width, cube.height);
  if (cube.depthCube) ClearDepthOnFirstUse(TargetFramebuffer(&cube, face));
  return true;
}

// A face has to be named, as the layered framebuffer is not read here; out needs room for width *
// height values.
bool GlDevice::ReadFace(const GlTexture& cube, int face, uint32_t* out) {
  if (!m_open || !out || !Live(cube.generation) || !cube.cube || !cube.framebuffer || face < 0 || face > 5) return false;
  MakeCurrent();
  return ReadFramebuffer(cube.faceFramebuffers[face], cube.kind, cube.width, cube.height, out);
}

// Attaches another texture's depth to a target, or to the back buffer when target is null; a null
// depth gives the target its own back. The attachment stays with the framebuffer until a later
// call changes it. Sizes have to match exactly. If the pair is not complete, the target's own
// depth is put back and the result is false.
bool GlDevice::LendDepth(const GlTexture* target, int face, const GlTexture* depth) {
  if (!m_open) return false;
  if (target && (!Live(target->generation) || !target->framebuffer)) return false;
  const auto depthKind = [](const GlTexture& t) { return t.kind == GlTextureKind::Depth || t.kind == GlTextureKind::Shadow; };
  // A depth-only target has nothing to draw beside a depth; the layered cube takes no flat one.
  if (target && (depthKind(*target) || (target->cube && (face < 0 || face > 5)))) return false;
  const int width = target ? target->width : m_width;
  const int height = target ? target->height : m_height;
  if (depth) {
    if (!Live(depth->generation) || depth->cube || depth->width != width || depth->height != height) return false;
    // A colour texture can lend only if it was made as a target and so has a depth renderbuffer.
    if (!depthKind(*depth) && !depth->depthBuffer) return false;
  }
  MakeCurrent();
  if (depth && depthKind(*depth)) {
    // A texture drawn into is not sampled at the same time.
    for (int unit = 0; unit < kDeviceTextureUnits; ++unit) {
      if (m_cache->boundTexture[unit] == depth->name) BindTexture(unit, nullptr, false);
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, TargetFramebuffer(target, face));
  // Chooses the call by where the depth lives: a lent texture, a lent renderbuffer or, with no
  // source, the target's own, which for a cube is the matching face of its depth cube.
  const auto attach = [&](const GlTexture* source) {
    if (source && depthKind(*source)) {
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, source->name, 0);
    } else if (source) {
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, source->depthBuffer);
    } else if (!target) {
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_backDepth);
    } else if (target->cube) {
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face),
                             target->depthCube, 0);
    } else {
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, target->depthBuffer);
    }
  };
  attach(depth);
  // A single-sampled depth beside a multisampled back buffer's colour is not complete.
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (!complete && depth) attach(nullptr);
  // A lent colour target's depth is that target's: it starts the frame cleared once, whether
  // its first use is its own bind or a lend.
  if (complete && depth && !depthKind(*depth) && depth->framebuffer) ClearDepthOnFirstUse(depth->framebuffer);
  // Comes last, because the clear above acts on the bound framebuffer, which until then has to be
  // the borrowing one.
  RebindDrawFramebuffer();
  return complete;
}

// Run on first use by CopyDepthToFace. The vertex shader makes its corners from the vertex number
// alone: 0, 1 and 2 give (-1, -1), (3, -1) and (-1, 3), a triangle that covers the whole square
// from -1 to 1. On failure m_depthCopyProgram stays 0, so the next copy tries again.
bool GlDevice::MakeDepthCopyProgram() {
  // One triangle over the whole face; each pixel takes the depth texel of its own position:
  // both are stored top row first, so nothing turns.
  static const char* const kVertex =
      "#version 330 core\n"
      "void main() {\n"
      "  gl_Position = vec4(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1), 0.0, 1.0);\n"
      "}\n";
  static const char* const kFragment =
      "#version 330 core\n"
      "uniform sampler2D uDepth;\n"
      "out vec4 oColour;\n"
      "void main() {\n"
      "  float d = texelFetch(uDepth, ivec2(gl_FragCoord.xy), 0).r;\n"
      "  oColour = vec4(d, d, d, 1.0);\n"
      "}\n";
  const auto compile = [](GLenum stage, const char* text) {
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
  };
  const GLuint vertex = compile(GL_VERTEX_SHADER, kVertex);
  const GLuint fragment = compile(GL_FRAGMENT_SHADER, kFragment);
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  // Attached shaders are only marked for deletion and go with the program.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  // A shader that did not compile makes the link fail as well, so one test covers all three steps.
  if (!linked) {
    glDeleteProgram(program);
    Log("ERROR! rendrix -- the depth copy's program cannot be built");
    return false;
  }
  GLint previous = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
  // glUniform1i writes into the program in use, so this one is put in use for a moment and the
  // earlier one restored. Unit 0 is where CopyDepthToFace binds the depth.
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "uDepth"), 0);
  glUseProgram(GLuint(previous));
  m_depthCopyProgram = program;
  // Left empty, as the shader reads no attributes; a core context still wants a vertex array bound
  // for a draw.
  glGenVertexArrays(1, &m_depthCopyArray);
  return true;
}

// Writes a depth texture into the colour of one cube face as plain numbers. Both have to be of the
// same size, since each texel is fetched by its pixel's position.
bool GlDevice::CopyDepthToFace(const GlTexture& depth, const GlTexture& cube, int face) {
  if (!m_open || !Live(depth.generation) || !Live(cube.generation) || !cube.cube || !cube.framebuffer || face < 0 ||
      face > 5) {
    return false;
  }
  if ((depth.kind != GlTextureKind::Depth && depth.kind != GlTextureKind::Shadow) || depth.cube ||
      depth.width != cube.width || depth.height != cube.height) {
    return false;
  }
  MakeCurrent();
  if (!m_depthCopyProgram && !MakeDepthCopyProgram()) return false;
  // What the copy changes outside the state cache is put back after it.
  GLint viewport[4] = {};
  // The viewport is set directly below, past the size BindFramebuffer remembers, so GL is asked
  // for the present one.
  glGetIntegerv(GL_VIEWPORT, viewport);
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  // Putting this array back keeps the cache's boundArray true without touching it.
  GLint array = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &array);
  GLboolean channels[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  glGetBooleanv(GL_COLOR_WRITEMASK, channels);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Every texel written as it is: no blend, depth, cull, clip or offset.
  GlRasterState plain;
  plain.depthWrite = false;
  ApplyRaster(plain);
  // Bound past m_drawFramebuffer, which still names the caller's target for RebindDrawFramebuffer.
  glBindFramebuffer(GL_FRAMEBUFFER, cube.faceFramebuffers[face]);
  glViewport(0, 0, cube.width, cube.height);
  BindTexture(0, &depth, false);
  // The texture's own state, which compares nothing: a shadow map's sampler would.
  glBindSampler(0, 0);
  // Noting 0 makes the next BindSampled on this unit bind its sampler again.
  m_cache->boundSampler[0] = 0;
  glUseProgram(m_depthCopyProgram);
  glBindVertexArray(m_depthCopyArray);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(GLuint(array));
  glUseProgram(GLuint(program));
  glColorMask(channels[0], channels[1], channels[2], channels[3]);
  RebindDrawFramebuffer();
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  return true;
}

}  // namespace tln::render
