/*
 * Keeps the state the engine sets, system-memory copies of its textures and buffers and a text
 * record of its calls, and turns draws into work for the GL device. Setters mostly store a value
 * and mark a group of the fixed-function state as changed; a draw checks its ranges, brings the
 * bound buffers and textures up to date on the device and goes out through the bound shaders, the
 * open effect pass or the fixed function. Device objects are made when first needed and made again
 * when the device's generation has moved on. Several results pass through Answer, where a scripted
 * value can replace the natural one. Shaders and effects can outlive the renderer, so the
 * destructor first cuts the links they hold to it.
 */
#include "platform/renderer/RecordingRenderer.h"

#include <SDL.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <string_view>

#include "file/IFileServer.h"
#include "platform/renderer/Effect.h"
#include "platform/renderer/RendererFiles.h"
#include "platform/renderer/EffectParameters.h"
#include "platform/renderer/TextureDecode.h"
#include "platform/renderer/VertexFormats.h"
#include "platform/win/Desktop.h"

// What the state values mean where the engine's calls leave them to the renderer:
// - Blend codes (SetBlendMode, PushBlendMode, SetAlphaBlend: the last one set counts): 0 opaque,
//   1 additive over alpha, 2 alpha blending, 3 + 12 x source + destination with the factors of
//   GlDevice.cpp (16 one/one, 99 destination colour/zero).
// - Depth: 3D vertices are tested (SetDepthTest, default on) with SetDepthFunc's function (1
//   rejects every fragment, 3 accepts every one, default 4 less or equal) and write depth. A
//   depth scope overrides: 1 tests and writes, 2 tests without writing, 3 neither. Screen-space
//   vertices (the interface's) are drawn in order, without depth.
// - Cull scopes and SetCullMode: 2 culls clockwise faces, 3 counter-clockwise ones (the default),
//   any other value culls nothing. The engine's meshes and terrain strips face counter-clockwise
//   on the screen, so its usual 2 keeps them.
// - The alpha test (SetAlphaRef and SetAlphaTest) keeps alpha >= reference / 255; 0 keeps all.
// - Surface scope 1 draws wireframe; a clip plane of all zeros clips nothing.
// - SetStateA, SetStateB, PushRenderState, the overlay, particle, lighting and blend-op scopes
//   keep their values for their callers: no drawing reads them yet.

namespace tln::render {
namespace {

// Texture files larger than this are refused before reading.
constexpr unsigned kMaxTextureFileBytes = 256u << 20;
// Vertices and indices a buffer may hold.
constexpr int kMaxBufferElements = 1 << 22;
// Vertices of a transient buffer.
constexpr int kDynamicVertices = 1 << 16;
// Bounds both the list that GetDisplayModes builds and the array on ResetDevice's stack that
// receives it.
constexpr int kMaxDisplayModes = 1023;

}  // namespace

// The kernel's file server, called by slot: the plug-in does not link the engine. The kernel
// declares the engine's class only by name; IFileServer is its one base, at its start.
fs::IFileServer* FileServerOf(Kernel* kernel) {
  return kernel ? reinterpret_cast<fs::IFileServer*>(kernel->GetFileServer()) : nullptr;
}

// Reads a whole file through the kernel's file server into data; false with a reason.
bool ReadFile(Kernel* kernel, const CStr& name, KernelBlock<uint8_t>& data, const char** reason) {
  // The stream belongs to this function from CreateStream on: it is deleted whether or not it
  // opened, and closed only when it did. reason is written on failure alone, and after a failed
  // read data may still hold a block, so callers go by the result.
  fs::IFileServer* server = FileServerOf(kernel);
  if (!server) {
    *reason = "no file server";
    return false;
  }
  fs::IFileStream* stream = server->CreateStream();
  if (!stream) {
    *reason = "out of memory";
    return false;
  }
  bool ok = false;
  if (!stream->Open(name, fs::IFileStream::kModeRead)) {
    *reason = "cannot open file";
  } else {
    const unsigned size = stream->GetSize();
    if (size > kMaxTextureFileBytes) {
      *reason = "file too large";
    } else if (!data.Allocate(size)) {
      *reason = "out of memory";
    } else if (stream->Read(data.data(), size) != size) {
      *reason = "cannot read file";
    } else {
      ok = true;
    }
    stream->Close();
  }
  delete stream;
  return ok;
}

namespace {

// Makes the key under which m_textureByName holds a texture, so each lookup in that table has to
// go through it: "Tex\A.TGA" and "tex/a.tga" both give "tex/a.tga". Only ASCII letters are
// lowered, whatever the locale. Null gives an empty key, which callers treat as no name.
std::string Lower(const char* text) {
  std::string s(text ? text : "");
  for (char& c : s) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

// Writes the lowest byte first on any host: 800 (0x320) in two bytes is 0x20, 0x03.
void PutLE(uint8_t* p, unsigned v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Every effect and shader compiles through one compiler, whose cache makes a function asked
// for again (the shader builder tests one many times) compile once.
ShaderCompiler& ProcessCompiler() {
  // Made on first use and shared by all renderers of the process, so the count that ShaderCompiles
  // returns covers them together.
  static ShaderCompiler compiler;
  return compiler;
}

}  // namespace

// A loaded shader: one compiled function and the values set on its globals, by the index
// GetParameter gave (1 + the global's place in the shader's list).
class LoadedShader final : public IRendererShader {
 public:
  // m_values takes its size from m_shader, which works because m_shader is declared first and
  // members are set up in that order. The list then keeps one entry for each global, empty until a
  // value is set.
  LoadedShader(std::shared_ptr<const CompiledShader> shader, std::shared_ptr<int> live,
               std::shared_ptr<RecordingRenderer*> link)
      : m_shader(std::move(shader)), m_values(m_shader->uniforms.size()), m_live(std::move(live)),
        m_link(std::move(link)) {
    ++*m_live;
  }
  // The destructor is private, so the count is the way a shader ends: it starts at 1 for whoever
  // loaded it, and the object is gone once this returns 0.
  int Release() override {
    if (--m_refs > 0) return m_refs;
    delete this;
    return 0;
  }
  int AddRef() override { return ++m_refs; }
  void* QueryInterface(int) override { return nullptr; }
  void Bind() override {
    // The shared cell holds null once the renderer has been destroyed; binding then does nothing.
    if (*m_link) (*m_link)->BindShader(this, m_shader->stage == ShaderStage::Pixel);
  }
  // 0 stands for a name the shader does not have. Store ignores 0, so a caller may set a value on
  // the result without checking it first.
  int GetParameter(const char* name) override {
    if (!name) return 0;
    for (size_t i = 0; i < m_shader->uniforms.size(); ++i) {
      if (m_shader->uniforms[i].name == name) return int(i) + 1;
    }
    return 0;
  }
  void SetFloat(int parameter, float value) override { Store(parameter, &value, 1); }
  void SetVector(int parameter, const float* xyzw) override {
    if (xyzw) Store(parameter, xyzw, 4);
  }
  void SetMatrix(int parameter, const Matrix44* matrix) override {
    // The 16 floats go in row after row, the layout that UploadUniform sends on.
    if (matrix) Store(parameter, &matrix->m[0][0], 16);
  }
  void SetBool(int parameter, bool value) override {
    const float v = value ? 1.0f : 0.0f;
    Store(parameter, &v, 1);
  }
  void SetMatrixArray(int parameter, const Matrix44* const* matrices, int count) override {
    if (!matrices || count <= 0) return;
    std::vector<float> values;
    values.reserve(size_t(count) * 16);
    for (int i = 0; i < count; ++i) {
      // One missing matrix gives up the whole call, and the values set earlier stay. Nothing is
      // stored until the list is complete, so no array ends up half new.
      if (!matrices[i]) return;
      values.insert(values.end(), &matrices[i]->m[0][0], &matrices[i]->m[0][0] + 16);
    }
    Store(parameter, values.data(), values.size());
  }

  const CompiledShader& Compiled() const { return *m_shader; }
  const std::shared_ptr<const CompiledShader>& Shared() const { return m_shader; }
  // The values set on the global of that name; null when none were.
  const std::vector<float>* Values(const std::string& name) const {
    for (size_t i = 0; i < m_shader->uniforms.size(); ++i) {
      // An empty list means never set, which lets DrawShaded go on to the pixel shader's value and
      // then to the register arrays.
      if (m_shader->uniforms[i].name == name) return m_values[i].empty() ? nullptr : &m_values[i];
    }
    return nullptr;
  }

 private:
  ~LoadedShader() override {
    // The renderer holds bound shaders as plain pointers, so it has to forget this one before the
    // memory goes.
    if (*m_link) (*m_link)->ShaderGone(this);
    --*m_live;
  }
  void Store(int parameter, const float* values, size_t count) {
    // Parameters count from 1, so 0 and numbers past the last global are dropped here. The floats
    // are kept in the number given; UploadUniform fits them to the global's size and type at draw
    // time.
    if (parameter < 1 || size_t(parameter) > m_values.size()) return;
    m_values[size_t(parameter) - 1].assign(values, values + count);
  }

  std::shared_ptr<const CompiledShader> m_shader;
  std::vector<std::vector<float>> m_values;
  // Shared with the renderer, which a shader may outlive.
  std::shared_ptr<int> m_live;
  // The cell is shared by the renderer and its shaders; the renderer's destructor writes null into
  // it, which each shader then sees.
  std::shared_ptr<RecordingRenderer*> m_link;
  int m_refs = 1;
};

namespace {

// The screen-space quads of DrawQuad2D and DrawScreenQuad: a strip of four corners each, in a
// ring of this many.
constexpr int kQuadVertices = 4 * 1024;

// Streams are opened by the engine's names, but std::rename and std::remove need a path on the
// disk, which the file server's GetRealPath gives.
std::string DiskName(fs::IFileServer* server, const CStr& name) {
  CStr real;
  server->GetRealPath(real, name);
  std::string s(real.c_str());
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return RealCasePath(s);
}

}  // namespace

RecordingRenderer::RecordingRenderer(Kernel* kernel) : m_kernel(kernel) {
  // A mode packs the width into the upper 16 bits and the height into the lower: 800 by 600 is
  // 0x03200258. These two are offered while no desktop lists modes of its own.
  m_displayModes = {800u * 65536u + 600u, 1024u * 65536u + 768u};
  // Only the descriptions of the two quad buffers are set here; their bytes are allocated by the
  // first quad that needs them.
  m_quadBuffer.format = kVertexScreen;
  m_quadBuffer.stride = VertexStride(kVertexScreen);
  m_quadBuffer.count = kQuadVertices;
  m_quadBuffer.dynamic = true;
  m_shadedQuad.format = kVertexColouredUV;
  m_shadedQuad.stride = VertexStride(kVertexColouredUV);
  m_shadedQuad.count = 4;
  m_effectLog->record = [this](const char* line) { Record("%s", line); };
  m_effectLog->host = this;
  // Registered with this object's address, so the destructor has to take the same pair off again.
  win::WatchNativeWindows(&OnNativeWindowGoing, this);
}

RecordingRenderer::~RecordingRenderer() {
  // The links go first: an effect or shader released during or after this teardown then finds null
  // instead of a renderer that is partly gone.
  m_effectLog->record = nullptr;
  m_effectLog->host = nullptr;
  *m_shaderLink = nullptr;
  if (m_programs) {
    // Programs go while their context is current.
    if (m_device.IsOpen() && m_programs->Generation() == m_device.Generation()) {
      m_device.MakeCurrent();
    } else {
      m_programs->Drop();
    }
    m_programs.reset();
  }
  m_device.DestroyBuffer(m_shadedQuad.gl);
  win::UnwatchNativeWindows(&OnNativeWindowGoing, this);
  if (m_cursor) SDL_FreeCursor(m_cursor);
  // The device's objects go before its context.
  for (auto& [h, t] : m_textures) DropDeviceTexture(t);
  for (auto& [h, b] : m_buffers) m_device.DestroyBuffer(b.gl);
  m_device.DestroyBuffer(m_quadBuffer.gl);
  m_device.Close();
}

// Told of windows that are about to go; only the one the device shows its frames in matters. The
// device leaves it here, before the window is destroyed under it.
void RecordingRenderer::OnNativeWindowGoing(void* native, void* self) {
  auto* r = static_cast<RecordingRenderer*>(self);
  if (native && native == static_cast<void*>(r->m_device.Window())) r->m_device.LeaveWindow();
}

void RecordingRenderer::DeviceLog(const char* line, void* self) { static_cast<RecordingRenderer*>(self)->Log(line); }

int RecordingRenderer::VertexStride(int format) {
  const VertexFormatDesc* f = FindVertexFormat(format);
  // An unknown format gives a stride of 0; callers that create buffers refuse such formats through
  // KnownFormat first.
  return f ? f->stride : 0;
}

bool RecordingRenderer::GetVertexFormatInfo(int format, unsigned* flags, int* stride) {
  const VertexFormatDesc* f = FindVertexFormat(format);
  if (!f) return false;
  if (flags) *flags = f->flags;
  if (stride) *stride = f->stride;
  return true;
}

// ---- bookkeeping ----

void RecordingRenderer::Record(const char* format, ...) {
  // Checked here for all callers. Those that also test m_recording themselves merely save the work
  // of preparing the arguments.
  if (!m_recording) return;
  // vsnprintf cuts longer lines at 511 characters.
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  m_calls.Add(line);
}

void RecordingRenderer::Records::Add(std::string line) {
  // At the limit the oldest line goes, so index 0 is the oldest line still kept and not
  // necessarily the first one recorded. The number dropped tells how far the indices have moved.
  if (lines.size() >= size_t(kRendererRecordLimit)) {
    lines.pop_front();
    ++dropped;
  }
  lines.push_back(std::move(line));
}

const char* RecordingRenderer::Records::At(int index) const {
  return index >= 0 && size_t(index) < lines.size() ? lines[size_t(index)].c_str() : nullptr;
}

void RecordingRenderer::Log(const std::string& text) {
  if (m_recording) m_logLines.Add(text);
  // The callback given to Init takes precedence; the kernel's log, which needs its own line end,
  // is used while there is none.
  if (m_log) {
    m_log(CStr(text.c_str()));
  } else if (m_kernel) {
    m_kernel->LogPrintf("%s\n", text.c_str());
  }
}

// A queued answer serves one call, then the fixed answer holds, then the natural one. With natural
// 1, a queue of {0} and no fixed answer, the first call gives 0 and the second 1. Callers ask once
// for each operation, since asking uses up the queue.
int RecordingRenderer::Answer(RendererAnswer op, int natural) {
  Answers& a = m_answers[int(op)];
  if (!a.queue.empty()) {
    const int v = a.queue.front();
    a.queue.pop_front();
    return v;
  }
  return a.fixed ? a.value : natural;
}

// Counts and reports a restore without a save. The callers return straight after it, so the
// current value stays as it was.
void RecordingRenderer::EmptyRestore(const char* operation) {
  ++m_emptyRestores;
  Log(std::string("ERROR! rendrix::") + operation + " -- nothing saved to restore");
}

std::string RecordingRenderer::HandleText(const int* handle) {
  return handle ? std::to_string(*handle) : std::string("null");
}

RecordingRenderer::Texture* RecordingRenderer::FindTexture(const int* handle) {
  if (!handle) return nullptr;
  auto it = m_textures.find(*handle);
  return it == m_textures.end() ? nullptr : &it->second;
}

RecordingRenderer::Buffer* RecordingRenderer::LookUpBuffer(int handle, bool index) {
  auto it = m_buffers.find(handle);
  // A handle of the other kind counts as unknown, so an index buffer cannot be opened as a vertex
  // buffer or the other way round.
  if (it == m_buffers.end() || it->second.index != index) return nullptr;
  m_lastBuffer[index ? 1 : 0] = {handle, &it->second};
  return &it->second;
}

void RecordingRenderer::EraseBuffer(int handle) {
  // The memo holds an address inside m_buffers, so it has to be cleared before the entry is
  // erased; a later use would otherwise reach freed memory.
  for (BufferMemo& memo : m_lastBuffer) {
    if (memo.handle == handle) memo = BufferMemo();
  }
  auto it = m_buffers.find(handle);
  if (it == m_buffers.end()) return;
  m_device.DestroyBuffer(it->second.gl);
  m_buffers.erase(it);
}

int RecordingRenderer::NewTexture(Texture&& texture) {
  // Numbers count upwards and are not given out again, so a handle kept after its texture was
  // released finds nothing instead of another texture.
  const int handle = m_nextTexture++;
  ++m_memory.textureAllocs;
  // Counted before the move below, which leaves texture without its pixels. A pixel word is 4
  // bytes.
  m_memory.textureAllocsPerFrame[m_frameRingPos] += uint32_t(texture.pixels.size() * 4);
  m_textures.emplace(handle, std::move(texture));
  return handle;
}

int RecordingRenderer::NewBuffer(Buffer&& buffer) {
  const int handle = m_nextBuffer++;
  // Reads the kind before the buffer is moved into the table.
  ++(buffer.index ? m_memory.indexAllocs : m_memory.vertexAllocs);
  m_buffers.emplace(handle, std::move(buffer));
  return handle;
}

// Sums the system-memory copies, not what the device holds. The sums are 64 bits wide and capped
// at UINT32_MAX, so a huge total shows as the largest value instead of wrapping to a small one.
void RecordingRenderer::UpdateMemoryStats() {
  uint64_t tex = 0, vb = 0, ib = 0;
  for (const auto& [h, t] : m_textures) tex += t.pixels.size() * 4;
  for (const auto& [h, b] : m_buffers) (b.index ? ib : vb) += b.bytes.size();
  m_memory.textureBytes = uint32_t(std::min<uint64_t>(tex, UINT32_MAX));
  m_memory.vertexBytes = uint32_t(std::min<uint64_t>(vb, UINT32_MAX));
  m_memory.indexBytes = uint32_t(std::min<uint64_t>(ib, UINT32_MAX));
}

// ---- IBase ----

int RecordingRenderer::Release() {
  // The object deletes itself at 0, so nothing here may touch a member after that.
  if (--m_refs > 0) return m_refs;
  delete this;
  return 0;
}

int RecordingRenderer::AddRef() { return ++m_refs; }

void* RecordingRenderer::QueryInterface(int id) {
  // The cast matters: the caller turns the void pointer straight back into an IRendererControl, so
  // it has to be the address of that base and not of the whole object.
  return id == kRendererControlId ? static_cast<IRendererControl*>(this) : nullptr;
}

// ---- start and device ----

bool RecordingRenderer::Init(RendererLogCallback log, Kernel* kernel) {
  Record("Init(%s, %s)", log ? "ptr" : "null", kernel ? "ptr" : "null");
  const bool ok = Answer(RendererAnswer::Init, 1) != 0;
  // A refused Init leaves the earlier log and kernel in place, and a null kernel keeps the one
  // given to the constructor.
  if (ok) {
    m_log = log;
    if (kernel) m_kernel = kernel;
  }
  return ok;
}

bool RecordingRenderer::CreateDevice() {
  Record("CreateDevice()");
  // A device that is open already is not opened again. The scripted answer can part
  // m_deviceCreated from the device's real state in both directions, which is why the drawing code
  // tests IsOpen as well.
  const bool natural = m_device.IsOpen() || OpenDevice(nullptr);
  m_deviceCreated = Answer(RendererAnswer::CreateDevice, natural ? 1 : 0) != 0;
  return m_deviceCreated;
}

bool RecordingRenderer::OpenDevice(void* window) {
  auto* native = static_cast<SDL_Window*>(window ? win::GetNativeWindow(window) : nullptr);
  const bool ok = m_device.Open(native, m_backWidth, m_backHeight, m_samples);
  if (!ok) Log(std::string("ERROR! rendrix::CreateDevice -- cannot draw: ") + m_device.Error());
  return ok;
}

bool RecordingRenderer::ResetDevice(void* window, int width, int height, bool fullscreen) {
  Record("ResetDevice(%s, %d, %d, %d)", window ? "ptr" : "null", width, height, int(fullscreen));
  void* native = window ? win::GetNativeWindow(window) : nullptr;
  // Refused without a device or for a size the device cannot hold. This decides only the natural
  // answer; a script can still overrule it below.
  bool natural = m_deviceCreated && width > 0 && height > 0 && width <= m_device.MaxTextureSide() &&
                 height <= m_device.MaxTextureSide();
  // A desktop offers its own modes for fullscreen; off-screen any size will do.
  if (natural && fullscreen && native && !m_displayModesScripted) {
    // The size asked for is packed the same way as the listed modes, so finding it is one search.
    // The call also leaves its own line in the call record.
    uint32_t modes[kMaxDisplayModes];
    const int count = GetDisplayModes(modes, kMaxDisplayModes);
    const uint32_t wanted = uint32_t(width) * 65536u + uint32_t(height);
    natural = std::find(modes, modes + count, wanted) != modes + count;
  }
  // These hooks run before the answer is known, so they are called for a refused reset too. The
  // second set, further down, follows a successful one only.
  for (RendererNotifyHook hook : m_hooksA) hook();
  const bool ok = Answer(RendererAnswer::ResetDevice, natural ? 1 : 0) != 0;
  if (ok) {
    // A scripted success may come with a size the device cannot take; the back buffer then keeps
    // the size it had.
    if (width > 0 && height > 0 && width <= m_device.MaxTextureSide() && height <= m_device.MaxTextureSide()) {
      m_backWidth = width;
      m_backHeight = height;
    }
    m_fullscreen = fullscreen;
    if (m_deviceCreated) {
      // The device's objects live on in its own context: only where frames are shown changes.
      if (!m_device.IsOpen()) {
        OpenDevice(window);
      } else if (native != static_cast<void*>(m_device.Window())) {
        m_device.UseWindow(static_cast<SDL_Window*>(native));
      }
      // A failure here is logged but no longer changes the result, which was settled above.
      if (m_device.IsOpen() && !m_device.Resize(m_backWidth, m_backHeight, m_samples)) {
        Log(std::string("ERROR! rendrix::ResetDevice -- ") + m_device.Error());
      }
    }
    if (auto* desktop = static_cast<SDL_Window*>(native)) {
      // Fullscreen is the desktop's own mode with the back buffer stretched over it; a window
      // takes the back buffer's size.
      SDL_SetWindowFullscreen(desktop, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
      if (!fullscreen) SDL_SetWindowSize(desktop, m_backWidth, m_backHeight);
    }
    // Makes the next IsDeviceReady report "restored" once.
    m_restoredPending = true;
    for (RendererNotifyHook hook : m_hooksB) hook();
  }
  return ok;
}

int RecordingRenderer::IsDeviceReady() {
  Record("IsDeviceReady()");
  int natural = kDeviceNone;
  // After a reset the first call says restored and the following ones ready. The flag is cleared
  // even when a scripted answer hides the natural one.
  if (m_deviceCreated) natural = m_restoredPending ? kDeviceRestored : kDeviceReady;
  m_restoredPending = false;
  return Answer(RendererAnswer::IsDeviceReady, natural);
}

int RecordingRenderer::GetDisplayModes(uint32_t* modes, int maxModes) {
  Record("GetDisplayModes(%s, %d)", modes ? "ptr" : "null", maxModes);
  if (!modes || maxModes <= 0) return 0;
  std::vector<uint32_t> listed;
  // The desktop's modes, each size once, while the window layer shows a desktop (its display's
  // modes are the ones a fullscreen switch may take).
  if (!m_displayModesScripted && SDL_WasInit(SDL_INIT_VIDEO)) {
    SDL_Window* window = m_device.Window();
    // Without a window the first display is asked. A negative index means that SDL cannot tell the
    // display; no mode is listed then, and the built-in list answers.
    const int display = window ? SDL_GetWindowDisplayIndex(window) : 0;
    const int count = display >= 0 ? SDL_GetNumDisplayModes(display) : 0;
    for (int i = 0; i < count && int(listed.size()) < kMaxDisplayModes; ++i) {
      SDL_DisplayMode mode;
      // A side above 0xFFFF would spill into the other half of the packed value.
      if (SDL_GetDisplayMode(display, i, &mode) != 0 || mode.w < 1 || mode.h < 1 || mode.w > 0xFFFF || mode.h > 0xFFFF) {
        continue;
      }
      const uint32_t value = uint32_t(mode.w) * 65536u + uint32_t(mode.h);
      // SDL lists a size once for each refresh rate and pixel format; the packed value holds
      // neither, so repeats are left out.
      if (std::find(listed.begin(), listed.end(), value) == listed.end()) listed.push_back(value);
    }
  }
  const std::vector<uint32_t>& source = listed.empty() ? m_displayModes : listed;
  // Returns how many were written, which can be fewer than exist when the caller's array is short.
  const int n = std::min<int>(maxModes, int(source.size()));
  std::copy_n(source.begin(), n, modes);
  return n;
}

RendererDisplayMode* RecordingRenderer::GetDisplayMode(RendererDisplayMode* mode) {
  Record("GetDisplayMode()");
  if (mode) {
    mode->width = m_backWidth;
    mode->height = m_backHeight;
    mode->bitsPerPixel = m_displayBits;
    mode->refreshRate = 60;
  }
  return mode;
}

void RecordingRenderer::SetActive(bool active) {
  Record("SetActive(%d)", int(active));
  m_active = active;
}

void RecordingRenderer::FrameTick() { Record("FrameTick()"); }

// Taken by the next ResetDevice, which makes the back buffer anew.
void RecordingRenderer::SetMultiSampling(int samples) {
  Record("SetMultiSampling(%d)", samples);
  m_samples = std::clamp(samples, 0, 16);
}

// Every texture loaded from a file is read and decoded again; one that no longer loads keeps
// what it had.
bool RecordingRenderer::ReloadTextures() {
  Record("ReloadTextures()");
  bool all = true;
  for (auto& [h, t] : m_textures) {
    // An atlas holds no pixels of its own: its pages are textures in this same table and are
    // reloaded by their own turn in the loop. Targets and unnamed textures have no file to read.
    if (t.name.empty() || !t.atlasPages.empty() || t.renderTarget) continue;
    const std::string key = Lower(t.name.c_str());
    if (key.size() > 4 && key.compare(key.size() - 4, 4, ".tai") == 0) continue;
    KernelBlock<uint8_t> bytes;
    const char* reason = nullptr;
    auto image = std::make_unique<TextureImage>();
    // The four conditions run in order, so the sizes are compared only once decoding has
    // succeeded. A changed size is refused because width and height stay as the texture's users
    // have already read them.
    if (!ReadFile(m_kernel, CStr(t.name.c_str()), bytes, &reason) ||
        !DecodeTexture(bytes.data(), bytes.size(), *image, &reason) || image->width != t.width ||
        image->height != t.height) {
      Log(std::string("ERROR! rendrix::ReloadTextures -- cannot reload ") + t.name + ": " +
          (reason ? reason : "its size changed"));
      all = false;
      continue;
    }
    // The pixels are moved out before the image itself is handed over. Dropping the device's copy
    // makes DeviceTexture build a new one at the next use.
    t.pixels = std::move(image->pixels);
    t.image = std::move(image);
    DropDeviceTexture(t);
  }
  return all;
}

bool RecordingRenderer::ReloadShaders() {
  Record("ReloadShaders()");
  return true;
}

void RecordingRenderer::DumpTextures() { Record("DumpTextures()"); }

bool RecordingRenderer::HasCapability(int capability) {
  if (m_recording) Record("HasCapability(%d)", capability);
  // A value set through SetCapability wins; the defaults below answer for the numbers nobody has
  // set.
  auto it = m_capabilities.find(capability);
  // The device's programs come from HLSL of any profile: ps_2_a and shader model 3 are there.
  if (it == m_capabilities.end())
    return capability == kCapabilityPs2a || capability == kCapabilityShaderModel3 || capability == kCapabilityPostShaders;
  return it->second;
}

void RecordingRenderer::SetNotifyHookA(RendererNotifyHook hook) {
  Record("SetNotifyHookA(%s)", hook ? "ptr" : "null");
  // A hook is kept once however often it is given, so one reset calls it once. Null takes nothing
  // away.
  if (hook && std::find(m_hooksA.begin(), m_hooksA.end(), hook) == m_hooksA.end()) m_hooksA.push_back(hook);
}

void RecordingRenderer::SetNotifyHookB(RendererNotifyHook hook) {
  Record("SetNotifyHookB(%s)", hook ? "ptr" : "null");
  if (hook && std::find(m_hooksB.begin(), m_hooksB.end(), hook) == m_hooksB.end()) m_hooksB.push_back(hook);
}

void RecordingRenderer::GetBackBufferSize(int* width, int* height) {
  Record("GetBackBufferSize()");
  if (width) *width = m_backWidth;
  if (height) *height = m_backHeight;
}

// ---- frame ----

bool RecordingRenderer::IsInScene() {
  Record("IsInScene()");
  return m_inScene;
}

// Makes the back buffer follow a window the user has resized. BeginScene calls it outside a scene
// only, so the size cannot change halfway through a frame, and the stored size moves only when the
// device has really resized.
void RecordingRenderer::FollowWindowSize() {
  int width = 0, height = 0;
  if (m_fullscreen || !m_device.OutputSize(&width, &height)) return;
  // A minimised window (0) or a size beyond the renderer's reach keeps the back buffer.
  if (width < 1 || height < 1 || width > m_device.MaxTextureSide() || height > m_device.MaxTextureSide()) return;
  if (width == m_backWidth && height == m_backHeight) return;
  if (m_device.Resize(width, height, m_samples)) {
    m_backWidth = width;
    m_backHeight = height;
  }
}

bool RecordingRenderer::BeginScene() {
  Record("BeginScene()");
  if (!m_inScene) FollowWindowSize();
  // A scene inside a scene is refused by nature. A scripted 0 leaves m_inScene alone, so the next
  // call can still begin one.
  const bool ok = Answer(RendererAnswer::BeginScene, (m_deviceCreated && !m_inScene) ? 1 : 0) != 0;
  if (ok) m_inScene = true;
  return ok;
}

void RecordingRenderer::Clear(unsigned flags, unsigned argb) {
  Record("Clear(%u, 0x%08X)", flags, argb);
  if (m_deviceCreated) m_device.Clear(flags, argb);
}

void RecordingRenderer::EndScene() {
  Record("EndScene()");
  m_inScene = false;
}

void RecordingRenderer::Present() {
  Record("Present()");
  if (m_deviceCreated) m_device.Present();
  // The draws and triangles are the renderer's; the changes are what reached the device.
  const RendererFrameStats sent = m_device.TakeFrameStats();
  // Starts from the device's counts and then puts the renderer's own three over them, so draws are
  // counted as the engine asked for them. m_frame starts again from zero for the next frame.
  m_lastFrame = sent;
  m_lastFrame.triangles = m_frame.triangles;
  m_lastFrame.indexedDraws = m_frame.indexedDraws;
  m_lastFrame.draws = m_frame.draws;
  m_frame = RendererFrameStats();
  m_frameRingPos = (m_frameRingPos + 1) % RendererMemoryStats::kFrameRing;
}

RendererViewport* RecordingRenderer::GetViewport(RendererViewport* viewport) {
  Record("GetViewport()");
  if (viewport) {
    *viewport = RendererViewport();
    viewport->width = m_backWidth;
    viewport->height = m_backHeight;
  }
  return viewport;
}

int* RecordingRenderer::GetViewRect(int* rect) {
  Record("GetViewRect()");
  if (rect) {
    rect[0] = 0;
    rect[1] = 0;
    rect[2] = m_backWidth;
    rect[3] = m_backHeight;
  }
  return rect;
}

double RecordingRenderer::GetAutoAspect() {
  Record("GetAutoAspect()");
  return m_backHeight > 0 ? double(m_backWidth) / double(m_backHeight) : 4.0 / 3.0;
}

void RecordingRenderer::UIToScreen(float* x, float* y) {
  Record("UIToScreen(%g, %g)", x ? double(*x) : 0.0, y ? double(*y) : 0.0);
  // The interface works in a space of 1024 by 768. On a back buffer 1600 wide, x 512 becomes 512 *
  // 1600 / 1024 = 800.
  if (x) *x = *x * float(m_backWidth) / 1024.0f;
  if (y) *y = *y * float(m_backHeight) / 768.0f;
}

void RecordingRenderer::ScreenToUI(float* x, float* y) {
  Record("ScreenToUI(%g, %g)", x ? double(*x) : 0.0, y ? double(*y) : 0.0);
  // The inverse of UIToScreen; a side of 0 leaves the value alone instead of dividing by it.
  if (x && m_backWidth > 0) *x = *x * 1024.0f / float(m_backWidth);
  if (y && m_backHeight > 0) *y = *y * 768.0f / float(m_backHeight);
}

// ---- camera and transforms ----
// The camera view is a row-vector matrix: translation by -position, then a rotation whose
// columns are the camera's right, up and forward axes.

CVector RecordingRenderer::GetCameraPosition() {
  Record("GetCameraPosition()");
  // Undoes the translation along the three axes, which needs them to be of unit length and at
  // right angles. With no rotation and a last row of (-5, 0, 0) the result is (5, 0, 0).
  const CMatrix& v = m_cameraView;
  const CVector right(v._11, v._21, v._31), up(v._12, v._22, v._32), forward(v._13, v._23, v._33);
  return -(right * v._41 + up * v._42 + forward * v._43);
}

void RecordingRenderer::GetCameraFrame(CVector* right, CVector* up, CVector* forward) {
  Record("GetCameraFrame()");
  const CMatrix& v = m_cameraView;
  if (right) *right = CVector(v._11, v._21, v._31);
  if (up) *up = CVector(v._12, v._22, v._32);
  if (forward) *forward = CVector(v._13, v._23, v._33);
}

void RecordingRenderer::PushDepthMode(int mode) {
  Record("PushDepthMode(%d)", mode);
  PushScope(RendererStack::Depth, mode);
}
void RecordingRenderer::PopDepthMode() {
  Record("PopDepthMode()");
  PopScope(RendererStack::Depth, "PopDepthMode");
}
void RecordingRenderer::PushRenderState(int mode) { Record("PushRenderState(%d)", mode); }
void RecordingRenderer::PopRenderState() { Record("PopRenderState()"); }
void RecordingRenderer::PushSurfaceMode(int mode) {
  Record("PushSurfaceMode(%d)", mode);
  PushScope(RendererStack::Surface, mode);
}
void RecordingRenderer::PopSurfaceMode() {
  Record("PopSurfaceMode()");
  PopScope(RendererStack::Surface, "PopSurfaceMode");
}
void RecordingRenderer::SetDrawState(int a, int b) { Record("SetDrawState(%d, %d)", a, b); }

void RecordingRenderer::UnlockDynamicVertices(int buffer) {
  Record("UnlockDynamicVertices(%d)", buffer);
  // The written vertices stay in the buffer's bytes, readable through the buffer's lock.
  if (Buffer* b = FindBuffer(buffer, false)) b->locked = false;
}

void RecordingRenderer::GetCameraMatrix(CMatrix* out) {
  Record("GetCameraMatrix()");
  if (!out) return;
  CVector right, up, forward;
  // The inverse of the camera view, built directly: the axes become rows and the position the last
  // row. This holds for a rotation with a translation and not for a view that scales.
  const CMatrix& v = m_cameraView;
  right = CVector(v._11, v._21, v._31);
  up = CVector(v._12, v._22, v._32);
  forward = CVector(v._13, v._23, v._33);
  const CVector eye = -(right * v._41 + up * v._42 + forward * v._43);
  *out = CMatrix(right.x, right.y, right.z, 0, up.x, up.y, up.z, 0, forward.x, forward.y, forward.z, 0, eye.x,
                 eye.y, eye.z, 1);
}

void RecordingRenderer::GetProjectionMatrix(CMatrix* out) {
  Record("GetProjectionMatrix()");
  if (out) *out = m_projection;
}

void RecordingRenderer::GetViewProjMatrix(CMatrix* out) {
  Record("GetViewProjMatrix()");
  if (!out) return;
  CMatrix r;
  // View times projection, in the order that row vectors need. The product is built apart and
  // copied to the caller at the end.
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += m_cameraView.m[i][k] * m_projection.m[k][j];
      r.m[i][j] = sum;
    }
  }
  *out = r;
}

CVector RecordingRenderer::ProjectPoint(const CVector& p) {
  Record("ProjectPoint(%g, %g, %g)", double(p.x), double(p.y), double(p.z));
  const CMatrix& v = m_cameraView;
  const float vx = p.x * v._11 + p.y * v._21 + p.z * v._31;
  const float vy = p.x * v._12 + p.y * v._22 + p.z * v._32;
  const float vz = p.x * v._13 + p.y * v._23 + p.z * v._33;
  const CMatrix& m = m_projection;
  const float cx = vx * m._11 + vy * m._21 + vz * m._31 + m._41;
  const float cy = vx * m._12 + vy * m._22 + vz * m._32 + m._42;
  const float cz = vx * m._13 + vy * m._23 + vz * m._33 + m._43;
  float cw = vx * m._14 + vy * m._24 + vz * m._34 + m._44;
  // Keeps the division below from meeting a w of 0.
  if (std::fabs(cw) < 1e-12f) cw = 1e-12f;
  const float nx = cx / cw, ny = cy / cw, nz = cz / cw;
  // From -1..1 to pixels, with y turned round because rows count downwards: at 800 by 600 the
  // middle (0, 0) gives (400, 300).
  return CVector((nx + 1.0f) * 0.5f * float(m_backWidth), (1.0f - ny) * 0.5f * float(m_backHeight), nz);
}

CVector* RecordingRenderer::UnprojectToDirection(CVector* out, float x, float y) {
  Record("UnprojectToDirection(%g, %g)", double(x), double(y));
  if (!out) return out;
  // The way back from pixels to -1..1: x 400 of 800 gives 0, x 800 gives 1. An empty back buffer
  // counts as its own middle.
  const float nx = m_backWidth > 0 ? x / float(m_backWidth) * 2.0f - 1.0f : 0.0f;
  const float ny = m_backHeight > 0 ? 1.0f - y / float(m_backHeight) * 2.0f : 0.0f;
  const CMatrix& m = m_projection;
  // Dividing by the projection's two scales gives the view-space direction one unit ahead; a scale
  // of 0 is passed over.
  const CVector d(m._11 != 0.0f ? nx / m._11 : nx, m._22 != 0.0f ? ny / m._22 : ny, 1.0f);
  const CMatrix& v = m_cameraView;
  // Adds up right * d.x + up * d.y + forward * d.z, which turns the direction into world space.
  // The middle of the screen gives d = (0, 0, 1) and so the forward axis itself.
  CVector w(d.x * v._11 + d.y * v._12 + d.z * v._13, d.x * v._21 + d.y * v._22 + d.z * v._23,
            d.x * v._31 + d.y * v._32 + d.z * v._33);
  const float len = std::sqrt(DotProduct(w, w));
  *out = len > 0.0f ? w / len : CVector(0, 0, 1);
  return out;
}

void RecordingRenderer::SetViewMatrix(const CMatrix& view) {
  Record("SetViewMatrix()");
  // This is the view that draws use. The camera view set by SetCameraViewMatrix is a separate
  // matrix, read by the camera queries and the projection helpers, and setting one does not change
  // the other.
  m_view = view;
}

void RecordingRenderer::GetViewMatrix(CMatrix* out) {
  Record("GetViewMatrix()");
  if (out) *out = m_view;
}

void RecordingRenderer::BeginAlternativeView() {
  Record("BeginAlternativeView()");
  // One saved view, not a stack: a second begin before the end replaces what the first one saved.
  m_viewBeforeAlternative = m_view;
}

void RecordingRenderer::EndAlternativeView() {
  Record("EndAlternativeView()");
  m_view = m_viewBeforeAlternative;
}

void RecordingRenderer::BeginFlatLines() { Record("BeginFlatLines()"); }

void RecordingRenderer::EndFlatLines() { Record("EndFlatLines()"); }

void RecordingRenderer::SetCameraViewMatrix(const CMatrix& view) {
  Record("SetCameraViewMatrix()");
  m_cameraView = view;
}

void RecordingRenderer::SetProjectionMatrix(const CMatrix& projection) {
  Record("SetProjectionMatrix()");
  m_projection = projection;
}

void RecordingRenderer::PushViewMatrix() {
  Record("PushViewMatrix()");
  // Saves the drawing view only; the camera view has no stack.
  m_viewStack.push_back(m_view);
}

void RecordingRenderer::PopViewMatrix(int flags) {
  Record("PopViewMatrix(%d)", flags);
  if (m_viewStack.empty()) return EmptyRestore("PopViewMatrix");
  m_view = m_viewStack.back();
  m_viewStack.pop_back();
}

void RecordingRenderer::PushProjectionMatrix() {
  Record("PushProjectionMatrix()");
  m_projectionStack.push_back(m_projection);
}

void RecordingRenderer::PopProjectionMatrix() {
  Record("PopProjectionMatrix()");
  if (m_projectionStack.empty()) return EmptyRestore("PopProjectionMatrix");
  m_projection = m_projectionStack.back();
  m_projectionStack.pop_back();
}

void RecordingRenderer::SetClipPlane(int index, const Plane& plane) {
  Record("SetClipPlane(%d, %g, %g, %g, %g)", index, double(plane.normal.x), double(plane.normal.y),
         double(plane.normal.z), double(plane.d));
  // Any index is remembered for GetSetClipPlane, while only those below kFixedClipPlanes go on to
  // the drawing state.
  m_clipPlanes[index] = plane;
  if (index < 0 || index >= kFixedClipPlanes) return;
  m_ffp.clipPlanes[index] = plane;
  const bool on = plane.normal.x != 0.0f || plane.normal.y != 0.0f || plane.normal.z != 0.0f || plane.d != 0.0f;
  // One bit for each plane: a plane with a value in it at index 2 sets bit 4 of the mask, and all
  // zeros clears that bit again.
  m_ffp.clipMask = on ? m_ffp.clipMask | (1u << index) : m_ffp.clipMask & ~(1u << index);
  Bump(FixedFunctionState::kClip);
}

// ---- render states ----

void RecordingRenderer::SetBlendMode(int mode) {
  Record("SetBlendMode(%d)", mode);
  // Setting also saves, so each SetBlendMode needs its own restore: going from 0 to 2 pushes 0,
  // and RestoreBlendMode brings 0 back. A SaveBlendMode before it would need a second restore.
  m_blendStack.push_back(m_blend);
  m_blend.blendMode = mode;
  // Two fields on purpose: code is what draws use and what SetAlphaBlend may replace, blendMode is
  // what CurrentValue reports.
  m_blend.code = mode;
}

void RecordingRenderer::SaveBlendMode() {
  Record("SaveBlendMode()");
  m_blendStack.push_back(m_blend);
}

void RecordingRenderer::RestoreBlendMode() {
  Record("RestoreBlendMode()");
  if (m_blendStack.empty()) return EmptyRestore("RestoreBlendMode");
  m_blend = m_blendStack.back();
  m_blendStack.pop_back();
}

void RecordingRenderer::SetStateA(int value) {
  Record("SetStateA(%d)", value);
  // Saves as it sets, in the manner of SetBlendMode, so a set is undone by one restore.
  m_stateAStack.push_back(m_stateA);
  m_stateA = value;
}

void RecordingRenderer::SaveStateA() {
  Record("SaveStateA()");
  m_stateAStack.push_back(m_stateA);
}

void RecordingRenderer::RestoreStateA() {
  Record("RestoreStateA()");
  if (m_stateAStack.empty()) return EmptyRestore("RestoreStateA");
  m_stateA = m_stateAStack.back();
  m_stateAStack.pop_back();
}

void RecordingRenderer::SetStateB(int value) {
  Record("SetStateB(%d)", value);
  // As with state A, the set pushes the old value and has to be paired with a restore.
  m_stateBStack.push_back(m_stateB);
  m_stateB = value;
}

void RecordingRenderer::SaveStateB() {
  Record("SaveStateB()");
  m_stateBStack.push_back(m_stateB);
}

void RecordingRenderer::RestoreStateB() {
  Record("RestoreStateB()");
  if (m_stateBStack.empty()) return EmptyRestore("RestoreStateB");
  m_stateB = m_stateBStack.back();
  m_stateBStack.pop_back();
}

void RecordingRenderer::SetAlphaBlend(int mode, int flags) {
  Record("SetAlphaBlend(%d, %d)", mode, flags);
  m_blend.alphaBlend = mode;
  // Replaces the code that draws use without saving it. A restore of a group pushed earlier brings
  // both fields back together.
  m_blend.code = mode;
}

void RecordingRenderer::SetAlphaRef(int reference) {
  if (m_recording) Record("SetAlphaRef(%d)", reference);
  SetAlphaReference(reference);
}

void RecordingRenderer::SetAlphaReference(int reference) {
  reference = std::clamp(reference, 0, 255);
  // Compared after the clamp, so 300 after 255 counts as no change. Returning here keeps the alpha
  // group from being marked changed for nothing.
  if (m_ffp.alphaReference == reference) return;
  m_ffp.alphaReference = reference;
  Bump(FixedFunctionState::kAlpha);
}

void RecordingRenderer::SetDepthTest(int enable, int flags) {
  Record("SetDepthTest(%d, %d)", enable, flags);
  m_depthTest = enable != 0;
}

void RecordingRenderer::SetDepthFunc(int function, int flags) {
  Record("SetDepthFunc(%d, %d)", function, flags);
  // Kept as given; a depth scope in force takes the place of this function when RasterState is
  // built.
  m_depthFunc = function;
}

void RecordingRenderer::SetLighting(int enable) {
  Record("SetLighting(%d)", enable);
  m_ffp.lighting = enable != 0;
  Bump(FixedFunctionState::kLights);
}

void RecordingRenderer::SetLight(const RendererLight* light) {
  Record("SetLight(%s)", light ? "ptr" : "null");
  // Null switches the record off through the flag; the last record stays stored.
  m_ffp.lightRecordSet = light != nullptr;
  if (light) m_ffp.lightRecord = *light;
  Bump(FixedFunctionState::kLights);
}

namespace {
std::string Floats(const float* v, int n) {
  std::string out = "(";
  char part[32];
  for (int i = 0; i < n; ++i) {
    std::snprintf(part, sizeof part, i ? ", %g" : "%g", double(v[i]));
    out += part;
  }
  return out + ")";
}
}  // namespace

void RecordingRenderer::SetFixedLight(int index, const RendererFixedLight& l) {
  // An index out of range is left out of the drawing state but still written to the call record.
  if (index >= 0 && index < kFixedLights) {
    m_ffp.lights[index] = l;
    Bump(FixedFunctionState::kLights);
  }
  // Tested before the call because each Floats argument builds a string even if Record then throws
  // the line away.
  if (!m_recording) return;
  Record("SetFixedLight(%d, type %d, diffuse %s, specular %s, ambient %s, position %s, direction %s, range %g, "
         "falloff %g, attenuation %s, theta %g, phi %g)",
         index, l.type, Floats(l.diffuse, 4).c_str(), Floats(l.specular, 4).c_str(), Floats(l.ambient, 4).c_str(),
         Floats(l.position, 3).c_str(), Floats(l.direction, 3).c_str(), double(l.range), double(l.falloff),
         Floats(l.attenuation, 3).c_str(), double(l.theta), double(l.phi));
}

void RecordingRenderer::EnableFixedLight(int index, bool enable) {
  Record("EnableFixedLight(%d, %d)", index, enable ? 1 : 0);
  if (index >= 0 && index < kFixedLights) {
    m_ffp.lightOn[index] = enable;
    Bump(FixedFunctionState::kLights);
  }
}

void RecordingRenderer::SetMaterial(const RendererMaterial& m) {
  // The material is stored first, so it counts for drawing whether or not calls are recorded.
  m_ffp.material = m;
  Bump(FixedFunctionState::kMaterial);
  if (!m_recording) return;
  Record("SetMaterial(diffuse %s, ambient %s, specular %s, emissive %s, power %g)", Floats(m.diffuse, 4).c_str(),
         Floats(m.ambient, 4).c_str(), Floats(m.specular, 4).c_str(), Floats(m.emissive, 4).c_str(),
         double(m.power));
}

void RecordingRenderer::SetTexCoordGen(int stage, float m0, float m1, float m2, float m3, float m4, int mode, float u0,
                                       float v0, float u1, float v1) {
  Record("SetTexCoordGen(%d, %g, %g, %g, %g, %g, %d, %g, %g, %g, %g)", stage, double(m0), double(m1), double(m2),
         double(m3), double(m4), mode, double(u0), double(v0), double(u1), double(v1));
  if (stage < 0 || stage >= kFixedStages) return;
  TexCoordGen& g = m_ffp.texGen[stage];
  g.mode = mode;
  const float m[5] = {m0, m1, m2, m3, m4};
  std::copy(m, m + 5, g.m);
  g.u0 = u0;
  g.v0 = v0;
  g.u1 = u1;
  g.v1 = v1;
  Bump(FixedFunctionState::kStages);
}

void RecordingRenderer::SetInterfaceFlag(int flag) { Record("SetInterfaceFlag(%d)", flag); }

void RecordingRenderer::SetTextureStageOp(int stage, int channel, int op) {
  Record("SetTextureStageOp(%d, %d, %d)", stage, channel, op);
  if (stage < 0 || stage >= kFixedStages) return;
  // A channel that is neither colour nor alpha changes no operation.
  if (channel == kChannelColour) m_ffp.colourOp[stage] = op;
  if (channel == kChannelAlpha) m_ffp.alphaOp[stage] = op;
  Bump(FixedFunctionState::kStages);
}

void RecordingRenderer::PushScope(RendererStack stack, int value) {
  // The old value goes onto the stack and the new one becomes current. A stack that is not empty
  // is also how RasterState tells an open scope from none, which the value alone could not show,
  // since 0 may be pushed as well.
  m_scopes[int(stack)].push_back(m_scopeValues[int(stack)]);
  m_scopeValues[int(stack)] = value;
}

void RecordingRenderer::PopScope(RendererStack stack, const char* operation) {
  std::vector<int>& saved = m_scopes[int(stack)];
  // Popping more often than pushing is reported and leaves the current value alone.
  if (saved.empty()) return EmptyRestore(operation);
  m_scopeValues[int(stack)] = saved.back();
  saved.pop_back();
}

// The blend scopes share the blend group's stack with SetBlendMode and its restore.
void RecordingRenderer::PushBlendMode(int code) {
  Record("PushBlendMode(%d)", code);
  m_blendStack.push_back(m_blend);
  m_blend.blendMode = code;
  m_blend.code = code;
}

void RecordingRenderer::PushCurrentBlendMode() {
  Record("PushCurrentBlendMode()");
  m_blendStack.push_back(m_blend);
}

void RecordingRenderer::PopBlendMode() {
  Record("PopBlendMode()");
  if (m_blendStack.empty()) return EmptyRestore("PopBlendMode");
  m_blend = m_blendStack.back();
  m_blendStack.pop_back();
}

void RecordingRenderer::PushBlendOp(int op) {
  Record("PushBlendOp(%d)", op);
  PushScope(RendererStack::BlendOp, op);
}
void RecordingRenderer::PopBlendOp() {
  Record("PopBlendOp()");
  PopScope(RendererStack::BlendOp, "PopBlendOp");
}
void RecordingRenderer::PushCurrentDepthMode() {
  Record("PushCurrentDepthMode()");
  // Pushes the value in force once more, so an inner change can be undone. With no depth scope
  // open this pushes 0, for which RasterState goes on using the values of SetDepthTest and
  // SetDepthFunc.
  PushScope(RendererStack::Depth, m_scopeValues[int(RendererStack::Depth)]);
}
void RecordingRenderer::PushCullMode(int mode) {
  Record("PushCullMode(%d)", mode);
  PushScope(RendererStack::Cull, mode);
}
void RecordingRenderer::PopCullMode() {
  Record("PopCullMode()");
  PopScope(RendererStack::Cull, "PopCullMode");
}
void RecordingRenderer::PushOverlayMode(int mode) {
  Record("PushOverlayMode(%d)", mode);
  PushScope(RendererStack::Overlay, mode);
}
void RecordingRenderer::PopOverlayMode() {
  Record("PopOverlayMode()");
  PopScope(RendererStack::Overlay, "PopOverlayMode");
}
void RecordingRenderer::PushParticleMode(int mode) {
  Record("PushParticleMode(%d)", mode);
  PushScope(RendererStack::Particle, mode);
}
void RecordingRenderer::PopParticleMode() {
  Record("PopParticleMode()");
  PopScope(RendererStack::Particle, "PopParticleMode");
}
void RecordingRenderer::PushLightingMode(int mode) {
  Record("PushLightingMode(%d)", mode);
  PushScope(RendererStack::Lighting, mode);
}
void RecordingRenderer::PopLightingMode() {
  Record("PopLightingMode()");
  PopScope(RendererStack::Lighting, "PopLightingMode");
}
void RecordingRenderer::SetAlphaTest(int reference) {
  Record("SetAlphaTest(%d)", reference);
  SetAlphaReference(reference);
}
void RecordingRenderer::SetWorldTransform(const CMatrix& m) {
  Record("SetWorldTransform(%g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g)", double(m._11),
         double(m._12), double(m._13), double(m._14), double(m._21), double(m._22), double(m._23), double(m._24),
         double(m._31), double(m._32), double(m._33), double(m._34), double(m._41), double(m._42), double(m._43),
         double(m._44));
  // The same matrix that PushWorldMatrix saves and replaces; this call changes it without saving.
  m_worldMatrix = m;
}
void RecordingRenderer::ClearStageOption(int stage) {
  Record("ClearStageOption(%d)", stage);
}
void RecordingRenderer::ResetTextureStage(int stage) {
  Record("ResetTextureStage(%d)", stage);
  // -1 is a stage without texture.
  if (stage >= 0 && stage < kTextureStages) m_stageTextures[stage] = -1;
}

void RecordingRenderer::SetStageParams(int stage, int a, int b) {
  Record("SetStageParams(%d, %d, %d)", stage, a, b);
}

void RecordingRenderer::DisableStage(int stage) {
  Record("DisableStage(%d)", stage);
}

void RecordingRenderer::SetTextureFactor(unsigned argb, int flags) {
  Record("SetTextureFactor(0x%08X, %d)", argb, flags);
  // The same colour again changes nothing, so the stage group is not marked.
  if (m_ffp.textureFactor == argb) return;
  m_ffp.textureFactor = argb;
  Bump(FixedFunctionState::kStages);
}

void RecordingRenderer::SetFog(bool enable, unsigned argb, float start, float end) {
  Record("SetFog(%d, 0x%08X, %g, %g)", int(enable), argb, double(start), double(end));
  m_ffp.fog = enable;
  m_ffp.fogColour = argb;
  m_ffp.fogStart = start;
  m_ffp.fogEnd = end;
  Bump(FixedFunctionState::kFog);
}

// ---- textures ----

int RecordingRenderer::LoadTexture(int* handle, const CStr& file, unsigned flags) {
  Record("LoadTexture(\"%s\", 0x%08X)", file.c_str(), flags);
  int result = -1;
  const std::string key = Lower(file.c_str());
  auto known = m_textureByName.find(key);
  // The name table can lead to a handle that has gone, hence the second test. A hit gives the same
  // handle with one more reference, which the caller must release like the first. Names of atlas
  // entries are found here too and lead to their page.
  if (known != m_textureByName.end() && m_textures.count(known->second)) {
    result = known->second;
    ++m_textures[result].refs;
  } else if (key.empty()) {
    Log("ERROR! rendrix::LoadTexture -- empty file name");
  } else {
    KernelBlock<uint8_t> bytes;
    const char* reason = nullptr;
    Texture texture;
    TextureImage image;
    std::string why;
    const bool atlas = key.size() > 4 && key.compare(key.size() - 4, 4, ".tai") == 0;
    // A page of an atlas is loaded through this same method, so an atlas that names itself,
    // directly or through another, would go on without end. The list holds the atlases being
    // loaded at this moment.
    if (atlas && std::find(m_atlasesLoading.begin(), m_atlasesLoading.end(), key) != m_atlasesLoading.end()) {
      why = "its pages lead back to it";
    } else if (!ReadFile(m_kernel, file, bytes, &reason) ||
               (!atlas && !DecodeTexture(bytes.data(), bytes.size(), image, &reason))) {
      why = reason;
    } else if (atlas) {
      m_atlasesLoading.push_back(key);
      // The key stands in the list for just the time its pages load, so the same atlas can be
      // loaded again later.
      result = LoadTextureAtlas(file, bytes, why);
      m_atlasesLoading.pop_back();
      if (result >= 0) m_textureByName[key] = result;
    } else if (image.width < 1 || image.height < 1 || image.width > m_device.MaxTextureSide() ||
               image.height > m_device.MaxTextureSide()) {
      why = "the renderer cannot create a texture of " + std::to_string(image.width) + "x" + std::to_string(image.height);
    } else {
      texture.name = file.c_str();
      texture.width = image.width;
      texture.height = image.height;
      texture.pixels = std::move(image.pixels);
      // Size and pixels have been taken out of the image by now, so what is kept is its levels,
      // and only if it has some. DeviceTexture uploads from them as long as the image is there.
      if (!image.levels.empty()) texture.image = std::make_unique<TextureImage>(std::move(image));
      result = NewTexture(std::move(texture));
      // With a device the drawing copy is made now, so that a size it refuses fails the load.
      if (m_device.IsOpen() && !DeviceTexture(result)) {
        why = m_device.Error();
        // The entry is taken out again before its name was entered, so the next load of this file
        // starts afresh.
        m_textures.erase(result);
        result = -1;
      } else {
        m_textureByName[key] = result;
      }
    }
    if (result < 0) Log(std::string("ERROR! rendrix::LoadTexture -- cannot load ") + file.c_str() + ": " + why);
  }
  // The caller's handle becomes -1 on failure, and callers may pass null when the returned value
  // is enough.
  if (handle) *handle = result;
  return result;
}

int RecordingRenderer::AddRefTexture(const int* handle) {
  Record("AddRefTexture(%s)", HandleText(handle).c_str());
  Texture* t = FindTexture(handle);
  return t ? ++t->refs : 0;
}

int RecordingRenderer::ReleaseTexture(const int* handle) {
  Record("ReleaseTexture(%s)", HandleText(handle).c_str());
  Texture* t = FindTexture(handle);
  if (!t) return 0;
  // The remaining count is returned while others still hold the texture; everything below runs for
  // the last reference.
  if (--t->refs > 0) return t->refs;
  const int h = *handle;
  auto byName = m_textureByName.find(Lower(t->name.c_str()));
  // The name may have passed to another texture since, as an atlas that loads takes over its
  // entries' names. It is removed only while it still leads here.
  if (byName != m_textureByName.end() && byName->second == h) m_textureByName.erase(byName);
  // A released target must not stay the current one, or later draws would ask for its size and
  // surface by a dead handle.
  if (m_renderTarget == h) {
    m_renderTarget = -1;
    m_renderTargetFace = -1;
  }
  // A target drawn into beside another leaves that one drawing alone.
  for (auto& entry : m_textures) {
    if (entry.second.secondTarget == h) DropSecondTarget(entry.second);
  }
  DropDeviceTexture(*t);
  // An atlas's entry names go with it, and so do its references to the pages.
  const std::vector<int> pages = std::move(t->atlasPages);
  for (const std::string& name : t->atlasNames) {
    auto entry = m_textureByName.find(name);
    // A name that another atlas has since pointed at a page of its own is left to that atlas.
    if (entry != m_textureByName.end() && std::find(pages.begin(), pages.end(), entry->second) != pages.end()) {
      m_textureByName.erase(entry);
    }
  }
  m_textures.erase(h);
  // Gives back the one reference the atlas took on each page; a page that others also hold stays
  // alive.
  for (int page : pages) ReleaseTexture(&page);
  return 0;
}

void RecordingRenderer::SetTexture(int stage, const int* handle, double value) {
  Record("SetTexture(%d, %s, %g)", stage, HandleText(handle).c_str(), value);
  // Stores the number without taking a reference. The texture is looked up at each draw, so a
  // stage whose texture was released draws as one without texture.
  if (stage >= 0 && stage < kTextureStages) m_stageTextures[stage] = handle ? *handle : -1;
}

void RecordingRenderer::SetTextureHandle(int stage, const void* native) {
  Record("SetTextureHandle(%d, %s)", stage, native ? "ptr" : "null");
  // Native objects of other APIs are not this device's: the stage draws as one without texture.
  if (stage >= 0 && stage < kTextureStages) m_stageTextures[stage] = -1;
}

void RecordingRenderer::SetTextureAddress(const int* handle, int axis, int mode) {
  Record("SetTextureAddress(%s, %d, %d)", HandleText(handle).c_str(), axis, mode);
  if (Texture* t = FindTexture(handle)) {
    if (axis == kAxisU) t->addressU = mode;
    if (axis == kAxisV) t->addressV = mode;
  }
}

void RecordingRenderer::SetTextureValue(const int* handle, float value) {
  Record("SetTextureValue(%s, %g)", HandleText(handle).c_str(), double(value));
  if (Texture* t = FindTexture(handle)) t->value = value;
}

void RecordingRenderer::GetTextureName(const int* handle, CStr& name) {
  Record("GetTextureName(%s)", HandleText(handle).c_str());
  if (Texture* t = FindTexture(handle)) name = CStr(t->name.c_str());
}

void RecordingRenderer::GetTextureSize(const int* handle, int* width, int* height) {
  Record("GetTextureSize(%s)", HandleText(handle).c_str());
  Texture* t = FindTexture(handle);
  if (!t) return;
  if (width) *width = t->width;
  if (height) *height = t->height;
}

void* RecordingRenderer::LockTexture(const int* handle, int mode, int* pitch) {
  Record("LockTexture(%s, %d)", HandleText(handle).c_str(), mode);
  Texture* t = FindTexture(handle);
  // An atlas has no pixels of its own and cannot be locked.
  if (!t || t->pixels.empty()) return nullptr;
  if (Answer(RendererAnswer::LockTexture, 1) == 0) {
    Log("ERROR! rendrix::LockTexture -- cannot lock " + HandleText(handle));
    return nullptr;
  }
  // What was drawn lives on the device; it is copied into the pixels first so that the caller sees
  // it.
  if (t->renderTarget) ReadBack(*t);
  t->locked = true;
  // The pitch is in bytes. A stored pitch of 0 means rows packed without a gap at 4 bytes a texel,
  // so a width of 100 gives 400.
  if (pitch) *pitch = t->pitch > 0 ? t->pitch : t->width * 4;
  return t->pixels.data();
}

void RecordingRenderer::UnlockTexture(const int* handle) {
  Record("UnlockTexture(%s)", HandleText(handle).c_str());
  if (Texture* t = FindTexture(handle)) {
    t->locked = false;
    // Nothing is sent here: DeviceTexture sees the flag at the texture's next use.
    t->dirty = true;
    // The pixels are what the texture holds from now on, not the file's levels.
    t->image.reset();
  }
}

bool RecordingRenderer::CreateRenderTexture(int* handle, int width, int height, int format, int flags) {
  Record("CreateRenderTexture(%d, %d, %d, %d)", width, height, format, flags);
  int result = -1;
  // Each side is limited and then their product, since two sides that are allowed can still make
  // too many texels.
  if (width >= 1 && height >= 1 && width <= kMaxTextureSide && height <= kMaxTextureSide &&
      size_t(width) * size_t(height) <= kMaxTexturePixels) {
    Texture t;
    t.width = width;
    t.height = height;
    t.renderTarget = true;
    // 8 a depth target, 9 a shadow map (sampled with comparison); cubes: 12 and 14 hold a
    // distance per texel (a light's shadow cube, baked or drawn), 13 colour (an environment);
    // 17 and 18 four full or half floats; the others colour targets.
    t.cube = format >= 12 && format <= 14;
    // A plain colour target unless one of the formats below says otherwise.
    t.kind = GlTextureKind::Colour;
    if (format == kFormatFloat4Target) t.kind = GlTextureKind::RgbaFloat;
    if (format == kFormatHalf4Target) t.kind = GlTextureKind::RgbaHalf;
    if (format == 8) t.kind = GlTextureKind::Depth;
    if (format == 9) t.kind = GlTextureKind::Shadow;
    if (format == 12 || format == 14) t.kind = GlTextureKind::Float32;
    // A cube's faces are square.
    const bool fits = !t.cube || (width == height && size_t(width) * size_t(height) * 6 <= kMaxTexturePixels);
    // System memory is kept for a target as well, since ReadBack needs somewhere to put what was
    // drawn. A cube takes six faces one after another: a side of 256 makes 6 * 65536 = 393216
    // texels.
    if (fits && t.pixels.Allocate(size_t(width) * size_t(height) * (t.cube ? 6 : 1))) result = NewTexture(std::move(t));
    // With a device the target is made at once; if the device refuses it, the entry goes again and
    // the call fails now instead of at the first draw.
    if (result >= 0 && m_device.IsOpen() && !DeviceTexture(result)) {
      m_textures.erase(result);
      result = -1;
    }
  }
  if (result < 0) Log("ERROR! rendrix::CreateRenderTexture -- cannot create " + std::to_string(width) + "x" + std::to_string(height));
  if (handle) *handle = result;
  return result >= 0;
}

bool RecordingRenderer::CreateTexture(int* handle, const CStr& name, int width, int height, int format,
                                      unsigned flags) {
  Record("CreateTexture(\"%s\", %d, %d, %d, 0x%08X)", name.c_str(), width, height, format, flags);
  int result = -1;
  const std::string key = Lower(name.c_str());
  // A name stands for one texture, so a second creation under it is refused. Textures without a
  // name are not limited in this way.
  const bool taken = !key.empty() && m_textureByName.count(key);
  // Format 0 is a colour target drawn into and sampled, as CreateRenderTexture makes them;
  // 12 to 14 are the cubes the scene renders into (a light's shadow cube, an environment).
  if ((format == 0 || (format >= 12 && format <= 14)) && !taken) {
    const bool made = CreateRenderTexture(&result, width, height, format, 0);
    if (made && !key.empty()) m_textureByName[key] = result;
    if (handle) *handle = result;
    return made;
  }
  // 5 ARGB, 7 a lockable copy of a target (ARGB too), 32 one 16-bit value, 15 and 16 copies of
  // float targets.
  const GlTextureKind kind = format == 32                  ? GlTextureKind::Value16
                             : format == kFormatFloat4Copy ? GlTextureKind::RgbaFloat
                             : format == kFormatHalf4Copy  ? GlTextureKind::RgbaHalf
                                                           : GlTextureKind::Colour;
  const bool known = format == kFormatArgb32 || format == 7 || format == 32 || format == kFormatFloat4Copy ||
                     format == kFormatHalf4Copy;
  // A format outside the list gets 0 bytes a texel, which makes the condition below refuse it.
  const int texelBytes = known ? TexelBytes(kind) : 0;
  if (!taken && texelBytes > 0 && width >= 1 && height >= 1 && width <= kMaxTextureSide && height <= kMaxTextureSide &&
      size_t(width) * size_t(height) <= kMaxTexturePixels) {
    Texture t;
    t.name = name.c_str();
    t.width = width;
    t.height = height;
    // The padding makes rows longer than their texels, so a caller that writes rows by width
    // instead of by the pitch from LockTexture lands in the wrong place.
    t.pitch = width * texelBytes + std::max(0, m_lockPitchPadding);
    t.kind = kind;
    // The block is counted in 4-byte words, so the bytes are rounded up: 6 bytes take (6 + 3) / 4
    // = 2 words.
    if (t.pixels.Allocate((size_t(t.pitch) * size_t(height) + 3) / 4)) result = NewTexture(std::move(t));
    if (result >= 0 && m_device.IsOpen() && !DeviceTexture(result)) {
      m_textures.erase(result);
      result = -1;
    }
    if (result >= 0 && !key.empty()) m_textureByName[key] = result;
  }
  if (result < 0) {
    Log(std::string("ERROR! rendrix::CreateTexture -- cannot create \"") + name.c_str() + "\" " + std::to_string(width) +
        "x" + std::to_string(height) + (taken ? ": the name is taken" : ""));
  }
  if (handle) *handle = result;
  return result >= 0;
}

int RecordingRenderer::GetDefaultTexture(int kind) {
  Record("GetDefaultTexture(%d)", kind);
  // White for colours, a mid grey for the diffuse replacement, an upright normal for bumps.
  static constexpr uint32_t kColours[5] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFF808080u, 0xFF8080FFu, 0xFFFFFFFFu};
  if (kind < 0 || kind >= 5) return -1;
  int& slot = m_defaultTextures[kind];
  // Made once for each kind and handed out again without a new reference. If somebody released it
  // to the end, the second test fails and a new one is made.
  if (slot >= 0 && m_textures.count(slot)) return slot;
  Texture t;
  t.width = 1;
  t.height = 1;
  if (!t.pixels.Allocate(1)) return -1;
  t.pixels[0] = kColours[kind];
  slot = NewTexture(std::move(t));
  return slot;
}

namespace {
constexpr int kTargetWithFrameDepth = 3;
}  // namespace

bool RecordingRenderer::SetRenderTarget(const int* handle, int slot) {
  Record("SetRenderTarget(%s, %d)", HandleText(handle).c_str(), slot);
  // A cube goes as a whole.
  if (!BindTarget(handle, -1)) return false;
  // Mode 3 draws into a screen-size target against the frame's depth, so that what the
  // scene hides stays hidden there too.
  if (slot == kTargetWithFrameDepth && m_device.IsOpen()) {
    // BindTarget has succeeded, so handle is not null here. framesDepth keeps the sharing from
    // being set up twice and tells RestoreRenderTarget to end it.
    Texture* t = FindTexture(handle);
    GlTexture* gl = DeviceTexture(*handle);
    if (t && gl && !t->framesDepth) t->framesDepth = m_device.ShareFrameDepth(*gl, true);
  }
  return true;
}

bool RecordingRenderer::BindTarget(const int* handle, int face) {
  Texture* t = FindTexture(handle);
  // Face -1 is the whole target; 0 to 5 name a side and are accepted for cubes only.
  if (!t || !t->renderTarget || face < -1 || face > 5 || (face >= 0 && !t->cube)) return false;
  // The device goes first: if it refuses, the stack is untouched and the caller has nothing to
  // restore.
  if (m_device.IsOpen() && !BindDeviceTarget(*handle, face)) return false;
  m_renderTargetStack.emplace_back(m_renderTarget, m_renderTargetFace);
  m_renderTarget = *handle;
  m_renderTargetFace = face;
  return true;
}

bool RecordingRenderer::BindDeviceTarget(int handle, int face) {
  // A handle below 0 stands for the back buffer.
  if (handle < 0) return m_device.SetTarget(nullptr);
  GlTexture* gl = DeviceTexture(handle);
  if (!gl) return false;
  return gl->cube ? m_device.SetCubeTarget(*gl, face) : m_device.SetTarget(gl);
}

void RecordingRenderer::RestoreRenderTarget() {
  Record("RestoreRenderTarget()");
  if (m_renderTargetStack.empty()) return EmptyRestore("RestoreRenderTarget");
  // The second target goes with the target it was set beside.
  if (Texture* left = FindTexture(&m_renderTarget); left && left->secondTarget >= 0) DropSecondTarget(*left);
  // Still about the target being left, so this has to run before m_renderTarget takes the saved
  // value below.
  if (Texture* left = FindTexture(&m_renderTarget); left && left->framesDepth) {
    left->framesDepth = false;
    if (GlTexture* gl = m_device.IsOpen() ? DeviceTexture(m_renderTarget) : nullptr) m_device.ShareFrameDepth(*gl, false);
  }
  // The face is saved with the handle, so returning to a cube returns to the side that was bound.
  std::tie(m_renderTarget, m_renderTargetFace) = m_renderTargetStack.back();
  m_renderTargetStack.pop_back();
  if (m_device.IsOpen()) BindDeviceTarget(m_renderTarget, m_renderTargetFace);
}

bool RecordingRenderer::WriteTga(const CStr& file, int width, int height, const uint32_t* pixels, int pitch) {
  // The header's two size fields are 16 bits wide, so a larger picture cannot be described.
  if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) return false;
  // Uncompressed 32-bit TGA, rows from the top.
  uint8_t header[18] = {};
  header[2] = 2;
  PutLE(header + 12, unsigned(width), 2);
  PutLE(header + 14, unsigned(height), 2);
  header[16] = 32;
  header[17] = 0x28;
  return WriteImage(file, header, sizeof(header), width, height, pixels, pitch);
}

bool RecordingRenderer::WriteImage(const CStr& file, const uint8_t* header, size_t headerSize, int width, int height,
                                   const uint32_t* pixels, int pitch) {
  fs::IFileServer* server = FileServerOf(m_kernel);
  if (!server || width < 1 || height < 1) return false;
  fs::IFileStream* stream = server->CreateStream();
  if (!stream) return false;
  // An interrupted write leaves the old file, never a cut picture under its name.
  const CStr temp = file + CStr(".tmp");
  bool ok = stream->Open(temp, fs::IFileStream::kModeWrite);
  if (ok) {
    ok = stream->Write(header, unsigned(headerSize)) == headerSize;
    KernelBlock<uint8_t> row;
    ok = ok && row.Allocate(size_t(width) * 4);
    // A pitch of 0 means rows without a gap. The gap of a padded row is not written: the texels go
    // out through row one line at a time.
    const size_t rowBytes = pitch > 0 ? size_t(pitch) : size_t(width) * 4;
    for (int y = 0; ok && y < height; ++y) {
      const auto* from = reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * rowBytes;
      for (int x = 0; x < width; ++x) {
        // Without pixels the picture is written in opaque black.
        uint32_t c = 0xFF000000u;
        if (pixels) std::memcpy(&c, from + size_t(x) * 4, 4);
        PutLE(row.data() + size_t(x) * 4, c, 4);
      }
      ok = stream->Write(row.data(), unsigned(row.size())) == row.size();
    }
    // Close stands first so that it runs even after a failed write, and its own failure counts as
    // well.
    ok = stream->Close() && ok;
  }
  delete stream;
  const std::string tempPath = DiskName(server, temp);
  // The finished file takes the final name only when each step before succeeded; otherwise the
  // temporary file is removed.
  ok = ok && std::rename(tempPath.c_str(), DiskName(server, file).c_str()) == 0;
  if (!ok) std::remove(tempPath.c_str());
  return ok;
}

bool RecordingRenderer::SaveTexture(const int* handle, const CStr& file) {
  Record("SaveTexture(%s, \"%s\")", HandleText(handle).c_str(), file.c_str());
  Texture* t = FindTexture(handle);
  if (t && t->renderTarget) ReadBack(*t);
  // Only 32-bit texels make a picture.
  const bool argb = t && (t->pitch == 0 || t->pitch >= t->width * 4);
  const uint32_t* pixels = t && !t->pixels.empty() ? t->pixels.data() : nullptr;
  const bool ok = argb && (IsDdsName(file) ? WriteDds(file, t->width, t->height, pixels, t->pitch)
                                           : WriteTga(file, t->width, t->height, pixels, t->pitch));
  if (!ok) Log(std::string("ERROR! rendrix::SaveTexture -- cannot write ") + file.c_str());
  return ok;
}

// ---- texture atlases ----
// The ".tai" file is this renderer's own text: a first line "rendrix atlas 1", then
// "pages <n>" and one page image name per line (a TGA beside the ".tai" file), then
// "entries <m>" and one line per entry: page, u0, v0, u1, v1 and the name up to the line's end.

namespace {

constexpr const char* kAtlasMagic = "rendrix atlas 1";
// More pages or entries than any light map has; a larger count marks a damaged file.
constexpr size_t kMaxAtlasItems = 1u << 20;

// to_chars writes the shortest text that reads back as the same float, and the locale cannot turn
// its point into a comma.
std::string FloatText(float f) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, f);
  return std::string(text, end.ptr);
}

// The folder part of a name, with its last '/', or "".
std::string FolderOf(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Splits the bytes into lines (LF or CR LF).
std::vector<std::string> TextLines(const uint8_t* bytes, size_t size) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(bytes[i]);
    if (c == '\n') {
      // Removes the CR of a CR LF pair; a CR elsewhere in the line stays.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  // A last line without a line end still counts, while a line end at the very end adds no empty
  // line. LoadTextureAtlas relies on that when it compares the number of lines exactly.
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// "<word> <count>" with a count up to kMaxAtlasItems.
bool ReadCount(const std::string& line, const char* word, size_t& count) {
  const size_t length = std::strlen(word);
  // The shortest accepted line has one character after the space, so the reading below starts
  // inside the text.
  if (line.compare(0, length, word) != 0 || line.size() < length + 2 || line[length] != ' ') return false;
  const char* end = line.data() + line.size();
  const auto got = std::from_chars(line.data() + length + 1, end, count);
  // The number has to reach the line's end: "pages 2" passes and "pages 2x" does not. The limit
  // also keeps the sums that LoadTextureAtlas makes from overflowing.
  return got.ec == std::errc() && got.ptr == end && count <= kMaxAtlasItems;
}

}  // namespace

bool RecordingRenderer::SaveTextureAtlas(const CStr& path, const TextureAtlasDesc& atlas) {
  Record("SaveTextureAtlas(\"%s\", %zu entries, %zu pages)", path.c_str(), atlas.entries.size(), atlas.pages.size());
  const std::string base(path.c_str());
  // For the path "maps/a" the pages are written as "maps/a_0.tga" and so on, but listed as
  // "a_0.tga", because loading puts the atlas file's own folder in front.
  const std::string stem = base.substr(FolderOf(base).size());
  std::string text = std::string(kAtlasMagic) + "\npages " + std::to_string(atlas.pages.size()) + "\n";
  bool ok = !base.empty();
  // Stops at the first page that cannot be saved; pages written before it stay on the disk.
  for (size_t p = 0; ok && p < atlas.pages.size(); ++p) {
    const std::string page = stem + "_" + std::to_string(p) + ".tga";
    ok = SaveTexture(&atlas.pages[p], CStr((base + "_" + std::to_string(p) + ".tga").c_str()));
    text += page + "\n";
  }
  text += "entries " + std::to_string(atlas.entries.size()) + "\n";
  for (const TextureAtlasEntry& e : atlas.entries) {
    const std::string name(e.name.c_str());
    // A name must stay one line, and its page must be one of the atlas's.
    ok = ok && !name.empty() && name.find_first_of("\r\n") == std::string::npos && e.page >= 0 &&
         static_cast<size_t>(e.page) < atlas.pages.size();
    text += std::to_string(e.page) + " " + FloatText(e.u0) + " " + FloatText(e.v0) + " " + FloatText(e.u1) + " " +
            FloatText(e.v1) + " " + name + "\n";
  }
  fs::IFileServer* server = FileServerOf(m_kernel);
  // Stays null when anything above has failed, so the test on the next open covers the earlier
  // failures too, and deleting a null stream does nothing.
  fs::IFileStream* stream = ok && server ? server->CreateStream() : nullptr;
  const CStr target((base + ".tai").c_str());
  const CStr temp((base + ".tai.tmp").c_str());
  ok = stream && stream->Open(temp, fs::IFileStream::kModeWrite);
  if (ok) {
    ok = stream->Write(text.data(), unsigned(text.size())) == text.size();
    // Closed in either case, before the rename below moves the file.
    ok = stream->Close() && ok;
  }
  delete stream;
  if (server) {
    const std::string tempPath = DiskName(server, temp);
    ok = ok && std::rename(tempPath.c_str(), DiskName(server, target).c_str()) == 0;
    if (!ok) std::remove(tempPath.c_str());
  }
  if (!ok) Log(std::string("ERROR! rendrix::SaveTextureAtlas -- cannot write ") + path.c_str() + ".tai");
  return ok;
}

int RecordingRenderer::LoadTextureAtlas(const CStr& file, const KernelBlock<uint8_t>& bytes, std::string& why) {
  const std::vector<std::string> lines = TextLines(bytes.data(), bytes.size());
  size_t pageCount = 0;
  size_t entryCount = 0;
  if (lines.size() < 2 || lines[0] != kAtlasMagic || !ReadCount(lines[1], "pages", pageCount) ||
      lines.size() < 3 + pageCount || !ReadCount(lines[2 + pageCount], "entries", entryCount) ||
      lines.size() != 3 + pageCount + entryCount) {
    why = "not an atlas of this renderer";
    return -1;
  }
  // The entries first, so that a bad one loads no page.
  struct Entry {
    size_t page;
    std::string name;
  };
  std::vector<Entry> entries;
  for (size_t i = 0; i < entryCount; ++i) {
    const std::string& line = lines[3 + pageCount + i];
    const char* at = line.data();
    const char* end = at + line.size();
    Entry e{};
    auto got = std::from_chars(at, end, e.page);
    // The page number indexes pages further down, so one at or above the page count is refused
    // here.
    bool ok = got.ec == std::errc() && e.page < pageCount;
    // The four coordinates are checked for form but not kept: the loaded atlas answers by name and
    // page alone. got moves on to the character after each number.
    for (int f = 0; ok && f < 4; ++f) {
      float value = 0.0f;
      ok = got.ptr < end && *got.ptr == ' ';
      if (ok) got = std::from_chars(got.ptr + 1, end, value);
      ok = ok && got.ec == std::errc();
    }
    // One space and at least one more character have to follow, so the name cannot be empty.
    ok = ok && got.ptr + 1 < end && *got.ptr == ' ';
    if (!ok) {
      why = "entry " + std::to_string(i) + " is damaged";
      return -1;
    }
    // The name runs to the end of the line, spaces included. It is turned into a table key here,
    // since LoadTexture will look it up by such a key.
    e.name = Lower(got.ptr + 1);
    entries.push_back(std::move(e));
  }
  const std::string folder = FolderOf(file.c_str());
  std::vector<int> pages;
  for (size_t p = 0; p < pageCount; ++p) {
    const std::string& name = lines[2 + p];
    int page = -1;
    // A page is a bare file name, so it is looked for beside the atlas and in no other folder.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos ||
        LoadTexture(&page, CStr((folder + name).c_str()), 0) < 0) {
      why = "page " + std::to_string(p) + " (" + name + ") does not load";
      // Gives back the pages loaded so far; the caller gets -1 and holds nothing.
      for (int loaded : pages) ReleaseTexture(&loaded);
      return -1;
    }
    pages.push_back(page);
  }
  Texture atlas;
  atlas.name = file.c_str();
  // The atlas reports the size of its first page, or 0 by 0 when it has none.
  if (!pages.empty()) {
    const Texture* first = FindTexture(&pages[0]);
    atlas.width = first->width;
    atlas.height = first->height;
  }
  for (const Entry& e : entries) {
    // Entry names lead straight to a page without a reference of their own: the atlas holds the
    // page, and each LoadTexture by such a name adds one. A name that was in the table before is
    // taken over.
    m_textureByName[e.name] = pages[e.page];
    atlas.atlasNames.push_back(e.name);
  }
  atlas.atlasPages = std::move(pages);
  return NewTexture(std::move(atlas));
}

bool RecordingRenderer::CopyTexture(const int* target, const int* source) {
  Record("CopyTexture(%s, %s)", HandleText(target).c_str(), HandleText(source).c_str());
  Texture* to = FindTexture(target);
  Texture* from = FindTexture(source);
  const auto rowBytes = [](const Texture& t) { return t.pitch > 0 ? size_t(t.pitch) : size_t(t.width) * 4; };
  // Both textures need 4 bytes a texel; the row length is tested because the copy below moves
  // texels of that size.
  if (!to || !from || to->pixels.empty() || from->pixels.empty() || rowBytes(*to) < size_t(to->width) * 4 ||
      rowBytes(*from) < size_t(from->width) * 4) {
    Log("ERROR! rendrix::CopyTexture -- cannot copy " + HandleText(source) + " into " + HandleText(target));
    return false;
  }
  // A target's newest contents are on the device, so they are fetched before copying.
  if (from->renderTarget) ReadBack(*from);
  auto* out = reinterpret_cast<uint8_t*>(to->pixels.data());
  const auto* in = reinterpret_cast<const uint8_t*>(from->pixels.data());
  for (int y = 0; y < to->height; ++y) {
    // Takes the nearest source texel at or before the spot, without blending: from 4 rows into 2,
    // rows 0 and 2 are used. Equal sizes copy one to one.
    const size_t sy = size_t(y) * size_t(from->height) / size_t(to->height);
    for (int x = 0; x < to->width; ++x) {
      const size_t sx = size_t(x) * size_t(from->width) / size_t(to->width);
      std::memcpy(out + size_t(y) * rowBytes(*to) + size_t(x) * 4, in + sy * rowBytes(*from) + sx * 4, 4);
    }
  }
  // The new pixels replace the file's levels, and the flag makes the next use send them to the
  // device.
  to->dirty = true;
  to->image.reset();
  return true;
}

void RecordingRenderer::SetTextureState(const int* handle, int state, int value) {
  Record("SetTextureState(%s, %d, %d)", HandleText(handle).c_str(), state, value);
  if (Texture* t = FindTexture(handle)) {
    if (state == kAxisU) t->addressU = value;
    if (state == kAxisV) t->addressV = value;
  }
}

// Gives the frame in the back buffer's size, and fails only when there is no memory for it.
bool RecordingRenderer::FramePixels(KernelBlock<uint32_t>& pixels) {
  if (!pixels.Allocate(size_t(m_backWidth) * size_t(m_backHeight))) return false;
  if (m_deviceCreated && m_device.ReadPixels(nullptr, m_backWidth, m_backHeight, pixels.data())) {
    // The shown frame has no alpha of its own: what blending left in the back buffer's alpha
    // is not part of the picture, and an image viewer would show it as holes.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] |= 0xFF000000u;
    return true;
  }
  // Without a device the frame is opaque black.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u;
  return true;
}

// The frame as drawn, at the back buffer's size (the sizes asked for are not scaled to).
void RecordingRenderer::TakeScreenshot(const char* file, int width, int height) {
  if (file) {
    Record("TakeScreenshot(\"%s\", %d, %d)", file, width, height);
  } else {
    Record("TakeScreenshot(null, %d, %d)", width, height);
  }
  fs::IFileServer* server = FileServerOf(m_kernel);
  if (!server) return;
  if (file) {
    KernelBlock<uint32_t> pixels;
    if (!FramePixels(pixels) || !WriteTga(CStr(file), m_backWidth, m_backHeight, pixels.data())) {
      Log(std::string("ERROR! rendrix::TakeScreenshot -- cannot write ") + file);
    }
    return;
  }
  // Takes the first number that is free, so earlier screenshots are not overwritten; after 999 the
  // call gives up with a line in the log.
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "screenshot%03d.tga", i);
    if (server->FileExists(name)) continue;
    KernelBlock<uint32_t> pixels;
    if (!FramePixels(pixels) || !WriteTga(CStr(name), m_backWidth, m_backHeight, pixels.data())) {
      Log(std::string("ERROR! rendrix::TakeScreenshot -- cannot write ") + name);
    }
    return;
  }
  Log("ERROR! rendrix::TakeScreenshot -- no free screenshot name");
}

void RecordingRenderer::SaveScreenshotAs(const CStr& file) {
  Record("SaveScreenshotAs(\"%s\")", file.c_str());
  KernelBlock<uint32_t> pixels;
  if (!FramePixels(pixels) || !WriteTga(file, m_backWidth, m_backHeight, pixels.data())) {
    Log(std::string("ERROR! rendrix::SaveScreenshotAs -- cannot write ") + file.c_str());
  }
}

// A colour cursor of the texture's pixels, scaled, made again only when what it is made of
// changes (the station sets it every frame).
void RecordingRenderer::SetHardwareCursor(const int* texture, int hotX, int hotY, float scale) {
  Record("SetHardwareCursor(%s, %d, %d, %g)", HandleText(texture).c_str(), hotX, hotY, double(scale));
  Texture* t = FindTexture(texture);
  // Also covers a null handle, so *texture can be read below. Only rows packed at 4 bytes a texel
  // are accepted, as the loop further down steps through the pixels by width.
  if (!t || !m_device.Window() || t->pixels.empty() || (t->pitch > 0 && t->pitch != t->width * 4)) return;
  // The same texture, spot and scale with unchanged pixels keep the cursor there is.
  if (m_cursor && m_cursorTexture == *texture && m_cursorHotX == hotX && m_cursorHotY == hotY &&
      m_cursorScale == scale && !t->dirty) {
    return;
  }
  if (t->renderTarget) ReadBack(*t);
  // Zero, negative, infinite and NaN scales count as 1, and larger ones stop at 8. A side of 32 at
  // 1.5 gives int(48.5) = 48, and no side leaves 1 to 256.
  const float s = scale > 0.0f && std::isfinite(scale) ? std::min(scale, 8.0f) : 1.0f;
  const int w = std::clamp(int(float(t->width) * s + 0.5f), 1, 256);
  const int h = std::clamp(int(float(t->height) * s + 0.5f), 1, 256);
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!surface) return;
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) + size_t(y) * size_t(surface->pitch));
    // The nearest row at or before the spot, as in CopyTexture. The surface has a pitch of its
    // own, while the texture's rows follow without a gap.
    const size_t sy = size_t(y) * size_t(t->height) / size_t(h);
    for (int x = 0; x < w; ++x) row[x] = t->pixels[sy * size_t(t->width) + size_t(x) * size_t(t->width) / size_t(w)];
  }
  // The hot spot grows with the picture and is held inside it, because SDL refuses a cursor whose
  // hot spot lies outside.
  SDL_Cursor* cursor = SDL_CreateColorCursor(surface, std::clamp(int(float(hotX) * s), 0, w - 1),
                                             std::clamp(int(float(hotY) * s), 0, h - 1));
  SDL_FreeSurface(surface);
  if (!cursor) {
    Log(std::string("ERROR! rendrix::SetHardwareCursor -- ") + SDL_GetError());
    return;
  }
  // The new cursor is put on first and the old one freed after, so the cursor in use is not the
  // one being freed.
  SDL_SetCursor(cursor);
  if (m_cursor) SDL_FreeCursor(m_cursor);
  m_cursor = cursor;
  m_cursorTexture = *texture;
  m_cursorHotX = hotX;
  m_cursorHotY = hotY;
  m_cursorScale = scale;
}

void RecordingRenderer::ShowHardwareCursor(bool show) {
  Record("ShowHardwareCursor(%d)", int(show));
  if (m_device.Window()) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

// A desktop window shows the system's cursor; off-screen there is none.
bool RecordingRenderer::SupportsHardwareCursor() {
  Record("SupportsHardwareCursor()");
  return Answer(RendererAnswer::SupportsHardwareCursor, m_device.Window() ? 1 : 0) != 0;
}

// ---- buffers ----

int RecordingRenderer::CreateVertexBuffer(int format, int count, unsigned flags) {
  Record("CreateVertexBuffer(%d, %d, 0x%08X)", format, count, flags);
  // Refused before anything is allocated, and logged by KnownFormat with the name of this call.
  if (!KnownFormat(format, "CreateVertexBuffer")) return -1;
  Buffer b;
  b.format = format;
  b.stride = VertexStride(format);
  b.count = count;
  // The count is checked before it is multiplied, so the size asked for is a sensible one.
  if (count < 1 || count > kMaxBufferElements || !b.bytes.Allocate(size_t(count) * size_t(b.stride))) {
    Log("ERROR! rendrix::CreateVertexBuffer -- cannot create " + std::to_string(count) + " vertices");
    return -1;
  }
  return NewBuffer(std::move(b));
}

int RecordingRenderer::CreateIndexBuffer(int count, unsigned flags) {
  Record("CreateIndexBuffer(%d, 0x%08X)", count, flags);
  Buffer b;
  b.index = true;
  b.stride = 2;
  b.count = count;
  // An index takes 2 bytes here, so an index buffer reaches vertices 0 to 65535 from its base
  // vertex.
  if (count < 1 || count > kMaxBufferElements || !b.bytes.Allocate(size_t(count) * 2)) {
    Log("ERROR! rendrix::CreateIndexBuffer -- cannot create " + std::to_string(count) + " indices");
    return -1;
  }
  return NewBuffer(std::move(b));
}

bool RecordingRenderer::CreateVertexRange(RendererVertexBufferDesc* desc, int format, int count) {
  Record("CreateVertexBuffer(desc, %d, %d)", format, count);
  if (!desc) return false;
  *desc = RendererVertexBufferDesc();
  desc->format = format;
  desc->count = count;
  const VertexFormatDesc* f = KnownFormat(format, "CreateVertexBuffer") ? FindVertexFormat(format) : nullptr;
  // A range starts some way into its buffer, and the start changes from range to range:
  // m_rangesMade 0 gives 16, 7 gives 128, and 8 gives 16 again. A caller that forgets to add
  // baseVertex reads the zeroed vertices in front.
  const int base = 16 * (1 + m_rangesMade % 8);
  Buffer b;
  b.format = format;
  b.stride = f ? f->stride : 0;
  b.count = base + count;
  // The script is asked only for a request that is valid so far, so a bad format or count does not
  // use up a queued answer.
  if (!f || count < 1 || count > kMaxBufferElements || Answer(RendererAnswer::CreateVertexRange, 1) == 0 ||
      !b.bytes.Allocate(size_t(b.count) * size_t(b.stride))) {
    Log("ERROR! rendrix::CreateVertexBuffer -- cannot create a range of " + std::to_string(count) + " vertices");
    return false;
  }
  ++m_rangesMade;
  // The description is filled in after the allocation has succeeded; on failure it still has its
  // default handle, with the format and count asked for.
  desc->baseVertex = base;
  desc->flags = f->flags;
  desc->stride = f->stride;
  desc->handle = NewBuffer(std::move(b));
  return true;
}

void* RecordingRenderer::LockVertexRange(RendererVertexBufferDesc* desc) {
  Record("LockVertexBuffer(desc %d)", desc ? desc->handle : -1);
  return desc ? LockRange(desc->handle, false, desc->baseVertex, desc->count, RendererAnswer::LockVertexRange)
              : nullptr;
}

void* RecordingRenderer::LockRange(int handle, bool index, int first, int count, RendererAnswer answer) {
  Buffer* b = FindBuffer(handle, index);
  // Written as a subtraction so that first + count cannot overflow. The script is asked last and
  // so can refuse only a lock that would have worked.
  if (!b || first < 0 || count < 0 || first > b->count - count || Answer(answer, 1) == 0) return nullptr;
  b->locked = true;
  // Marked while locking, since the unlock is not told the range. The bytes reach the device at
  // the next draw from this buffer, so the caller has to finish writing before that.
  MarkDirty(*b, size_t(first) * size_t(b->stride), size_t(first + count) * size_t(b->stride));
  return b->bytes.data() + size_t(first) * size_t(b->stride);
}

void RecordingRenderer::UnlockVertexRange(RendererVertexBufferDesc* desc) {
  Record("UnlockVertexBuffer(desc %d)", desc ? desc->handle : -1);
  if (Buffer* b = desc ? FindBuffer(desc->handle, false) : nullptr) b->locked = false;
}

void RecordingRenderer::ReleaseVertexRange(RendererVertexBufferDesc* desc) {
  Record("ReleaseVertexBuffer(desc %d)", desc ? desc->handle : -1);
  if (desc) DropBuffer(desc->handle, false);
}

bool RecordingRenderer::CreateIndexRange(RendererIndexBufferDesc* desc, int count) {
  Record("CreateIndexBuffer(desc, %d)", count);
  if (!desc) return false;
  *desc = RendererIndexBufferDesc();
  desc->count = count;
  // As in CreateVertexRange, but in steps of 32, from 32 to 256. Both kinds share the counter, so
  // making a vertex range moves the next index range as well.
  const int base = 32 * (1 + m_rangesMade % 8);
  Buffer b;
  b.index = true;
  b.stride = 2;
  b.count = base + count;
  if (count < 1 || count > kMaxBufferElements || Answer(RendererAnswer::CreateIndexRange, 1) == 0 ||
      !b.bytes.Allocate(size_t(b.count) * 2)) {
    Log("ERROR! rendrix::CreateIndexBuffer -- cannot create a range of " + std::to_string(count) + " indices");
    return false;
  }
  ++m_rangesMade;
  desc->baseIndex = base;
  desc->handle = NewBuffer(std::move(b));
  return true;
}

void* RecordingRenderer::LockIndexRange(RendererIndexBufferDesc* desc) {
  Record("LockIndexBuffer(desc %d)", desc ? desc->handle : -1);
  return desc ? LockRange(desc->handle, true, desc->baseIndex, desc->count, RendererAnswer::LockIndexRange) : nullptr;
}

void RecordingRenderer::UnlockIndexRange(RendererIndexBufferDesc* desc) {
  Record("UnlockIndexBuffer(desc %d)", desc ? desc->handle : -1);
  if (Buffer* b = desc ? FindBuffer(desc->handle, true) : nullptr) b->locked = false;
}

void RecordingRenderer::ReleaseIndexRange(RendererIndexBufferDesc* desc) {
  Record("ReleaseIndexBuffer(desc %d)", desc ? desc->handle : -1);
  if (desc) DropBuffer(desc->handle, true);
}

int RecordingRenderer::GetDynamicVertexBuffer(int format) {
  Record("GetDynamicVertexBuffer(%d)", format);
  auto it = m_dynamicByFormat.find(format);
  if (it != m_dynamicByFormat.end()) {
    // One transient buffer serves all who ask for a format, each holding a reference. If the
    // remembered handle has gone, a new buffer is made below.
    if (Buffer* b = FindBuffer(it->second, false)) {
      ++b->refs;
      return it->second;
    }
  }
  if (!KnownFormat(format, "GetDynamicVertexBuffer")) return -1;
  Buffer b;
  b.format = format;
  b.stride = VertexStride(format);
  b.count = kDynamicVertices;
  b.dynamic = true;
  ++m_memory.vertexPoolAllocs;
  if (!b.bytes.Allocate(size_t(b.count) * size_t(b.stride))) return -1;
  const int handle = NewBuffer(std::move(b));
  m_dynamicByFormat[format] = handle;
  return handle;
}

void* RecordingRenderer::LockVertexBuffer(int buffer, int first, int count, unsigned flags) {
  Record("LockVertexBuffer(%d, %d, %d, 0x%08X)", buffer, first, count, flags);
  Buffer* b = FindBuffer(buffer, false);
  // first is checked against the count before it is subtracted, so the room left cannot be
  // negative.
  if (!b || first < 0 || count < 0 || first > b->count || count > b->count - first) return nullptr;
  b->locked = true;
  // Count 0 locks from first to the end.
  MarkDirty(*b, size_t(first) * size_t(b->stride), size_t(count ? first + count : b->count) * size_t(b->stride));
  return b->bytes.data() + size_t(first) * size_t(b->stride);
}

void* RecordingRenderer::LockDynamicVertices(int buffer, int count, unsigned flags, int* firstVertex) {
  Record("LockDynamicVertices(%d, %d, 0x%08X)", buffer, count, flags);
  Buffer* b = FindBuffer(buffer, false);
  if (!b || count < 1 || count > b->count) return nullptr;
  // Transient space wraps to the start when the rest does not hold the request.
  if (b->cursor > b->count - count) b->cursor = 0;
  const int first = b->cursor;
  b->cursor += count;
  b->locked = true;
  MarkDirty(*b, size_t(first) * size_t(b->stride), size_t(first + count) * size_t(b->stride));
  // The caller needs this number: its vertices start there and not at the buffer's first.
  if (firstVertex) *firstVertex = first;
  return b->bytes.data() + size_t(first) * size_t(b->stride);
}

void RecordingRenderer::UnlockVertexBuffer(int buffer) {
  Record("UnlockVertexBuffer(%d)", buffer);
  if (Buffer* b = FindBuffer(buffer, false)) b->locked = false;
}

void* RecordingRenderer::LockIndexBuffer(int buffer, int first, int count, unsigned flags) {
  Record("LockIndexBuffer(%d, %d, %d, 0x%08X)", buffer, first, count, flags);
  Buffer* b = FindBuffer(buffer, true);
  if (!b || first < 0 || count < 0 || first > b->count || count > b->count - first) return nullptr;
  b->locked = true;
  // The unit is indices, 2 bytes each; a count of 0 marks everything from first to the end, as for
  // vertices.
  MarkDirty(*b, size_t(first) * 2, size_t(count ? first + count : b->count) * 2);
  return b->bytes.data() + size_t(first) * 2;
}

uint16_t* RecordingRenderer::LockDynamicIndices(int buffer, int count, int* firstIndex) {
  Record("LockDynamicIndices(%d, %d)", buffer, count);
  Buffer* b = FindBuffer(buffer, true);
  if (!b || count < 1 || count > b->count) return nullptr;
  // As the transient vertices: the room wraps to the start when the rest does not hold it.
  if (b->cursor > b->count - count) b->cursor = 0;
  const int first = b->cursor;
  // The next request starts behind this one, so indices handed out before stay as written until
  // the cursor wraps.
  b->cursor += count;
  b->locked = true;
  MarkDirty(*b, size_t(first) * 2, size_t(first + count) * 2);
  if (firstIndex) *firstIndex = first;
  return reinterpret_cast<uint16_t*>(b->bytes.data() + size_t(first) * 2);
}

void RecordingRenderer::UnlockIndexBuffer(int buffer) {
  Record("UnlockIndexBuffer(%d)", buffer);
  if (Buffer* b = FindBuffer(buffer, true)) b->locked = false;
}

int RecordingRenderer::ReleaseVertexBuffer(int buffer) {
  Record("ReleaseVertexBuffer(%d)", buffer);
  return DropBuffer(buffer, false);
}

int RecordingRenderer::DropBuffer(int buffer, bool index) {
  if (index) {
    Buffer* b = FindBuffer(buffer, true);
    if (!b) return 0;
    // The references left are returned; 0 means the buffer is gone or was not known.
    if (--b->refs > 0) return b->refs;
    // A buffer that is still bound is unbound first, so a later draw reports a missing index
    // buffer.
    if (m_indices == buffer) m_indices = -1;
    EraseBuffer(buffer);
    return 0;
  }
  Buffer* b = FindBuffer(buffer, false);
  if (!b) return 0;
  if (--b->refs > 0) return b->refs;
  // The format's entry goes with its shared buffer, so that the next GetDynamicVertexBuffer makes
  // a new one.
  if (b->dynamic) {
    auto it = m_dynamicByFormat.find(b->format);
    if (it != m_dynamicByFormat.end() && it->second == buffer) m_dynamicByFormat.erase(it);
  }
  if (m_streamSource == buffer) m_streamSource = -1;
  EraseBuffer(buffer);
  return 0;
}

int RecordingRenderer::ReleaseIndexBuffer(int buffer) {
  Record("ReleaseIndexBuffer(%d)", buffer);
  return DropBuffer(buffer, true);
}

void RecordingRenderer::SetStreamSource(int buffer) {
  Record("SetStreamSource(%d)", buffer);
  // An unknown handle unbinds the stream; the draw that follows is then refused with "no vertex
  // buffer is bound".
  m_streamSource = FindBuffer(buffer, false) ? buffer : -1;
  m_streamFirst = 0;
  m_stream1 = -1;
}

void RecordingRenderer::SetStreamSource(int stream, const int* handle, int offset) {
  const int buffer = handle ? *handle : -1;
  if (m_recording) Record("SetStreamSource(%d, %d, %d)", stream, buffer, offset);
  if (stream == 1) {
    // The offset is kept in bytes here, while stream 0's offset is turned into a number of
    // vertices below.
    m_stream1 = FindBuffer(buffer, false) ? buffer : -1;
    m_stream1Offset = offset;
    return;
  }
  if (stream != 0) return;
  // A light map's stream belongs to the vertices it was bound beside: new ones let it go, so
  // that a later draw without a light map reads none.
  m_stream1 = -1;
  const Buffer* vb = FindBuffer(buffer, false);
  m_streamSource = vb ? buffer : -1;
  // Drawn from the vertex the offset lands on.
  m_streamFirst = vb && vb->stride > 0 && offset > 0 ? offset / vb->stride : 0;
}

void RecordingRenderer::SetIndices(int buffer, int baseVertex) {
  if (m_recording) Record("SetIndices(%d, %d)", buffer, baseVertex);
  m_indices = FindBuffer(buffer, true) ? buffer : -1;
  // Added by DrawIndexedPrimitive and DrawIndexedShaded; DrawIndexed brings its own base vertex
  // and does not use this one.
  m_baseVertex = baseVertex;
}

namespace {

// The vertices n primitives of a kind take (lines and triangles, as lists or strips; fans), 0
// for a kind the renderer does not draw.
int64_t PrimitiveVertices(int kind, int primitives) {
  // 64 bits, since three times a large count does not fit an int. Ten triangles take 30 vertices
  // as a list and 12 as a strip or fan.
  const int64_t n = primitives;
  switch (kind) {
    case 0: return n;
    case 1: return 2 * n;
    case 2: return n + 1;
    case IRenderer::kTriangleList: return 3 * n;
    case IRenderer::kTriangleStrip:
    case IRenderer::kTriangleFan: return n + 2;
    default: return 0;
  }
}

}  // namespace

bool RecordingRenderer::KnownFormat(int format, const char* call) {
  if (FindVertexFormat(format)) return true;
  Log(std::string("ERROR! rendrix::") + call + " -- vertex format " + std::to_string(format) + " is not declared");
  return false;
}

RecordingRenderer::Buffer* RecordingRenderer::LightMapStream() {
  Buffer* b = m_stream1 >= 0 ? FindBuffer(m_stream1, false) : nullptr;
  // A buffer of another format on stream 1 counts as none, so draws go on with stream 0 alone.
  return b && b->format == kVertexLightMapStream ? b : nullptr;
}

// Stream 1 is read from its own offset at the draw's vertices less stream 0's offset.
bool RecordingRenderer::LightMapStreamFits(int64_t first, int64_t count) {
  const Buffer* lightMap = LightMapStream();
  if (!lightMap) return true;
  // With m_streamFirst 100, an offset of 64 and a stride of 8, a draw of 4 vertices from 110 reads
  // from 64 + 10 * 8 = 144 and needs 176 bytes in the stream.
  const int64_t from = int64_t(m_stream1Offset) + (first - m_streamFirst) * lightMap->stride;
  return from >= 0 && from + count * lightMap->stride <= int64_t(lightMap->count) * lightMap->stride;
}

std::string RecordingRenderer::LightMapStreamFault(int64_t first, int64_t count) {
  // Uses the same test as the draw check, so the text appears exactly when that test fails.
  if (LightMapStreamFits(first, count)) return {};
  const Buffer* lightMap = LightMapStream();
  const int64_t vertex = first - m_streamFirst;
  return "vertices " + std::to_string(vertex) + ".." + std::to_string(vertex + count) + " from byte " +
         std::to_string(m_stream1Offset) + " reach past the " + std::to_string(lightMap->count) +
         " of light-map stream " + std::to_string(m_stream1);
}

bool RecordingRenderer::DrawFits(const void* site, const char* call, int64_t first, int64_t count, int64_t startIndex,
                                 int64_t indexCount) {
  const Buffer* vb = FindBuffer(m_streamSource, false);
  const Buffer* ib = indexCount > 0 ? FindBuffer(m_indices, true) : nullptr;
  // The quick test of every draw, with no text built. DrawFault repeats the same conditions to
  // find the words, so a change to one has to be made in the other.
  if (vb && first >= 0 && count >= 0 && count <= vb->count - first &&
      (indexCount <= 0 || (ib && startIndex >= 0 && indexCount <= ib->count - startIndex)) &&
      LightMapStreamFits(first, count))
    return true;
  const std::string fault = DrawFault(first, count, startIndex, indexCount);
  // site is the address the engine's call returns to, so each calling place is reported once and a
  // draw that fails in every frame does not fill the log.
  if (m_reportedDrawSites.insert(site).second) {
    Log(std::string("ERROR! rendrix::") + call + " -- " + fault + ", not drawn");
  }
  return false;
}

std::string RecordingRenderer::DrawFault(int64_t first, int64_t count, int64_t startIndex, int64_t indexCount) {
  const Buffer* vb = FindBuffer(m_streamSource, false);
  const Buffer* ib = indexCount > 0 ? FindBuffer(m_indices, true) : nullptr;
  // Asked in this order because the later texts read the buffer that the earlier ones found
  // missing.
  if (!vb) return "no vertex buffer is bound";
  if (first < 0 || count < 0 || count > vb->count - first) {
    return "vertices " + std::to_string(first) + ".." + std::to_string(first + count) + " reach past the " +
           std::to_string(vb->count) + " of vertex buffer " + std::to_string(m_streamSource);
  }
  if (indexCount > 0 && !ib) return "no index buffer is bound";
  if (ib && (startIndex < 0 || indexCount > ib->count - startIndex)) {
    return "indices " + std::to_string(startIndex) + ".." + std::to_string(startIndex + indexCount) +
           " reach past the " + std::to_string(ib->count) + " of index buffer " + std::to_string(m_indices);
  }
  return LightMapStreamFault(first, count);
}

void RecordingRenderer::DrawPrimitive(int kind, int firstVertex, int primitives) {
  Record("DrawPrimitive(%d, %d, %d)", kind, firstVertex, primitives);
  const int64_t count = PrimitiveVertices(kind, primitives);
  const int64_t first = int64_t(m_streamFirst) + firstVertex;
  // A kind that is not drawn has a count of 0: it skips the range check, is still counted below,
  // and DrawBound then draws nothing.
  if (count > 0 && !DrawFits(__builtin_return_address(0), "DrawPrimitive", first, count, 0, 0)) return;
  ++m_frame.draws;
  if (primitives > 0) m_frame.triangles += uint32_t(primitives);
  DrawBound(kind, first, false, 0, count);
}

void RecordingRenderer::DrawIndexedPrimitive(int kind, int minVertex, int vertices, int startIndex, int primitives) {
  Record("DrawIndexedPrimitive(%d, %d, %d, %d, %d)", kind, minVertex, vertices, startIndex, primitives);
  const int64_t count = PrimitiveVertices(kind, primitives);
  const int64_t first = int64_t(m_streamFirst) + m_baseVertex + minVertex;
  // The check covers the vertices the caller says the indices reach, from minVertex on; the
  // indices themselves are not read.
  if (count > 0 && !DrawFits(__builtin_return_address(0), "DrawIndexedPrimitive", first, vertices, startIndex, count))
    return;
  ++m_frame.indexedDraws;
  if (primitives > 0) m_frame.triangles += uint32_t(primitives);
  // minVertex is left out of the base: the indices already count from the base vertex, and
  // minVertex only told the check where they start.
  DrawBound(kind, int64_t(m_streamFirst) + m_baseVertex, true, startIndex, count);
}

void RecordingRenderer::DrawIndexed(int kind, int baseVertex, int minVertex, int vertices, int startIndex,
                                    int primitives) {
  if (m_recording)
    Record("DrawIndexed(%d, %d, %d, %d, %d, %d)", kind, baseVertex, minVertex, vertices, startIndex, primitives);
  const int64_t count = PrimitiveVertices(kind, primitives);
  // Takes the base vertex from the call and not from SetIndices.
  const int64_t first = int64_t(m_streamFirst) + baseVertex + minVertex;
  if (count > 0 && !DrawFits(__builtin_return_address(0), "DrawIndexed", first, vertices, startIndex, count)) return;
  ++m_frame.indexedDraws;
  if (primitives > 0) m_frame.triangles += uint32_t(primitives);
  DrawBound(kind, int64_t(m_streamFirst) + baseVertex, true, startIndex, count);
}

void RecordingRenderer::GetBaseTransform(CMatrix* out) {
  if (out) *out = m_worldMatrix;
}

void RecordingRenderer::DrawQuad2D(const RendererVertex2D* c, float depth, unsigned argb) {
  if (!c) {
    Record("DrawQuad2D(null, %g, 0x%08X)", double(depth), argb);
    return;
  }
  Record("DrawQuad2D(%g, %g, %g, %g, %g, %g, %g, %g, %g, 0x%08X)", double(c[0].x), double(c[0].y), double(c[1].x),
         double(c[1].y), double(c[2].x), double(c[2].y), double(c[3].x), double(c[3].y), double(depth), argb);
  ++m_frame.draws;
  m_frame.triangles += 2;
  if (m_recording) {
    // The record of quads has the same limit as the call record and also loses its oldest entry
    // first.
    if (int(m_quads.size()) >= kRendererRecordLimit) m_quads.pop_front();
    RendererQuadRecord q;
    for (int i = 0; i < 4; ++i) q.corners[i] = c[i];
    q.argb = argb;
    // The texture bound at the time of the call, so later changes to the stage do not alter the
    // record.
    q.texture = m_stageTextures[0];
    m_quads.push_back(q);
  }
  DrawCorners(c, depth, argb);
}

void RecordingRenderer::DrawScreenQuad(int mode) {
  Record("DrawScreenQuad(%d)", mode);
  ++m_frame.draws;
  m_frame.triangles += 2;
  float w = float(m_backWidth), h = float(m_backHeight);
  // Covers the current target, which may differ in size from the back buffer.
  if (Texture* target = FindTexture(&m_renderTarget)) {
    w = float(target->width);
    h = float(target->height);
  }
  if (mode == 1) {
    DrawShadedQuad();
    return;
  }
  // Strip order: top left, top right, bottom left, bottom right, with texture coordinates from the
  // top-left corner.
  const RendererVertex2D corners[4] = {{0, 0, 0, 0}, {w, 0, 1, 0}, {0, h, 0, 1}, {w, h, 1, 1}};
  DrawCorners(corners, 0.0f, 0xFFFFFFFFu);
}

void RecordingRenderer::BeginTextDraw() { Record("BeginTextDraw()"); }

void RecordingRenderer::PushColorMode(int mode) {
  Record("PushColorMode(0x%X)", unsigned(mode));
  m_colorModes.push_back(m_colorMask);
  const unsigned m = unsigned(mode);
  // A byte with any bit set switches on its channel's bit, and 0 means all four. 0x00FFFFFF gives
  // 1 + 2 + 4 = 7, which leaves the alpha channel unwritten.
  m_colorMask = m == 0 ? 0xFu
                       : ((m & 0x00FF0000u) ? 1u : 0u) | ((m & 0x0000FF00u) ? 2u : 0u) | ((m & 0x000000FFu) ? 4u : 0u) |
                             ((m & 0xFF000000u) ? 8u : 0u);
}

void RecordingRenderer::PopColorMode() {
  Record("PopColorMode()");
  if (m_colorModes.empty()) {
    EmptyRestore("PopColorMode");
    return;
  }
  m_colorMask = m_colorModes.back();
  m_colorModes.pop_back();
}

void RecordingRenderer::DrawIndexedShaded(int kind, int minVertex, int vertices, int startIndex, int primitives) {
  Record("DrawIndexedShaded(%d, %d, %d, %d, %d)", kind, minVertex, vertices, startIndex, primitives);
  const int64_t count = PrimitiveVertices(kind, primitives);
  const int64_t first = int64_t(m_streamFirst) + m_baseVertex + minVertex;
  if (count > 0 && !DrawFits(__builtin_return_address(0), "DrawIndexedShaded", first, vertices, startIndex, count))
    return;
  ++m_frame.indexedDraws;
  if (primitives > 0) m_frame.triangles += uint32_t(primitives);
  // Sends DrawBound to the bound shaders for this one draw. It is cleared straight after, or the
  // following draws would take that way as well.
  m_drawShaded = true;
  DrawBound(kind, int64_t(m_streamFirst) + m_baseVertex, true, startIndex, count);
  m_drawShaded = false;
}

int RecordingRenderer::ShaderCompiles() { return int(ProcessCompiler().compiledCount()); }

void RecordingRenderer::BindShader(LoadedShader* shader, bool pixel) {
  Record("BindShader(%s)", pixel ? "pixel" : "vertex");
  // Held without a reference: a shader that is destroyed takes itself out through ShaderGone.
  m_boundShaders[pixel ? 1 : 0] = shader;
}

void RecordingRenderer::ShaderGone(LoadedShader* shader) {
  for (LoadedShader*& bound : m_boundShaders) {
    if (bound == shader) bound = nullptr;
  }
}

IRendererShader* RecordingRenderer::LoadShader(const CStr& file, const CStr& entry, int kind) {
  Record("LoadShader(\"%s\", \"%s\", %d)", file.c_str(), entry.c_str(), kind);
  const std::string name = file.c_str();
  const auto fail = [&](const std::string& why) -> IRendererShader* {
    Log("ERROR! rendrix::LoadShader -- cannot load " + name + ": " + why);
    return nullptr;
  };
  // Kinds 0 and 1 are vertex shaders, 3 to 6 pixel shaders (1.1 up to 2.0), each built with
  // the highest profile.
  ShaderRequest request;
  if (kind == 0 || kind == 1) {
    request.stage = ShaderStage::Vertex;
    request.profile = "vs_3_0";
  } else if (kind >= 3 && kind <= 6) {
    request.stage = ShaderStage::Pixel;
    request.profile = "ps_3_0";
  } else {
    return fail("unknown shader kind " + std::to_string(kind));
  }
  KernelBlock<uint8_t> bytes;
  const char* reason = nullptr;
  if (name.empty()) return fail("empty file name");
  if (!ReadFile(m_kernel, file, bytes, &reason)) return fail(reason);
  const std::string entryName = entry.c_str();
  request.file = name;
  // A view into bytes and no copy, so bytes has to live until the compile below has returned.
  request.source = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  request.entry = entryName;
  IRendererShader* shader = CompileShaderText(request, "LoadShader");
  // CompileShaderText has logged the compiler's own lines; this adds one that names the file.
  return shader ? shader : fail("it does not compile");
}

IRendererShader* RecordingRenderer::CompileShaderText(const ShaderRequest& request, const char* who) {
  std::vector<std::string> errors;
  std::shared_ptr<const CompiledShader> shader = ProcessCompiler().Compile(request, &errors);
  if (!shader) {
    for (const std::string& line : errors) Log(std::string("ERROR! rendrix::") + who + " -- " + line);
    return nullptr;
  }
  // The new object starts with the caller's reference. It takes along the shared counter and link,
  // which stay valid after this renderer has gone.
  return new (std::nothrow) LoadedShader(std::move(shader), m_liveShaders, m_shaderLink);
}

bool RecordingRenderer::CompileEffectText(const char* text, size_t length, const std::string& file,
                                          CompiledEffect& out, std::vector<std::string>& errors) {
  // A compiler set from outside replaces the built-in one. It returns a finished effect container,
  // which is read in the same way as one from a file.
  if (m_effectCompiler) {
    std::string bytes, why;
    if (!text || !m_effectCompiler(text, length, &bytes, &why)) {
      errors.push_back(why.empty() ? file + ": no text" : why);
      return false;
    }
    std::string line;
    if (!ReadEffectContainer(bytes.data(), bytes.size(), file, out, line)) {
      errors.push_back(line);
      return false;
    }
    return true;
  }
  // Includes come from the engine's shader folder through the file server.
  const EffectIncludeReader reader = [this](const std::string& include, std::string& into) {
    KernelBlock<uint8_t> bytes;
    const char* reason = nullptr;
    // An include that cannot be read returns false to the compiler without a log line from here.
    if (!ReadFile(m_kernel, CStr(("%data_engine%/shaders/" + include).c_str()), bytes, &reason)) return false;
    into.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  };
  return tln::render::CompileEffectText(text, length, file, reader, ProcessCompiler(), out, errors);
}

IEffect* RecordingRenderer::CreateEffect(const char* file, int flags) {
  Record("CreateEffect(\"%s\", %d)", file ? file : "", flags);
  const CStr name(file ? file : "");
  KernelBlock<uint8_t> bytes;
  const char* reason = nullptr;
  std::vector<std::string> errors;
  CompiledEffect compiled;
  bool ok = false;
  if (name.IsEmpty()) {
    errors.push_back("cannot load an effect without a file name");
  } else if (!ReadFile(m_kernel, name, bytes, &reason)) {
    errors.push_back(std::string("cannot load ") + name.c_str() + ": " + reason);
  } else {
    const char* text = reinterpret_cast<const char*>(bytes.data());
    static constexpr char kTechniqueList[] = "rendrix effect";
    // sizeof counts the closing zero, hence the - 1; the length is tested first so that a short
    // file is not read past its end.
    const bool oldForm = bytes.size() >= sizeof kTechniqueList - 1 &&
                         std::memcmp(text, kTechniqueList, sizeof kTechniqueList - 1) == 0;
    if ((oldForm && !m_effectCompiler) || LooksLikeEffectContainer(text, bytes.size())) {
      // Compiled effects of another form or version are refused, never compiled as source
      // (a test's compiler may take the old form for its own).
      std::string line;
      ok = ReadEffectContainer(text, bytes.size(), name.c_str(), compiled, line);
      if (!ok) errors.push_back(line);
    } else {
      ok = CompileEffectText(text, bytes.size(), name.c_str(), compiled, errors);
    }
  }
  if (ok) {
    std::string why;
    // Making the effect can still fail after a good compile; the reason then joins the other
    // errors and is logged below.
    Effect* e = Effect::Make(name.c_str(), std::move(compiled), m_liveEffects, m_effectOptions, m_effectLog, why);
    if (e) return e;
    errors.push_back(std::string(name.c_str()) + ": " + why);
  }
  for (const std::string& line : errors) Log("ERROR! rendrix::CreateEffect -- " + line);
  return nullptr;
}

bool RecordingRenderer::CompileEffect(const char* text, size_t length, void** data, unsigned* size) {
  Record("CompileEffect(%zu, %s)", length, data ? "data" : "null");
  ++m_effectCompiles;
  // Cleared before anything can fail, so a caller never finds an old pointer or size after a
  // refusal.
  if (data) *data = nullptr;
  if (size) *size = 0;
  CompiledEffect compiled;
  std::vector<std::string> errors;
  bool ok = false;
  if (!text) {
    errors.push_back("effect: no text");
  } else {
    ok = CompileEffectText(text, length, "effect", compiled, errors);
  }
  if (Answer(RendererAnswer::CompileEffect, ok ? 1 : 0) == 0) {
    // A refusal scripted over a good compile has no errors of its own, so one is added to give the
    // log a line.
    if (ok) errors.push_back("refused");
    for (const std::string& line : errors) Log("ERROR! rendrix::CompileEffect -- " + line);
    return false;
  }
  // A success scripted over a failed compile hands out an effect without techniques.
  if (!ok) compiled = CompiledEffect();
  // Without a place for the result the call serves as a check of the text.
  if (!data) return true;
  const std::string bytes = WriteEffectContainer(compiled);
  if (bytes.size() > 0xFFFFFFFFu) {
    Log("ERROR! rendrix::CompileEffect -- the compiled effect is too large");
    return false;
  }
  // The block comes from the kernel's allocator and belongs to the caller from here on.
  void* block = g_Kernel->m_fnAlloc(bytes.size(), nullptr, 0);
  if (!block) {
    Log("ERROR! rendrix::CompileEffect -- out of memory");
    return false;
  }
  std::memcpy(block, bytes.data(), bytes.size());
  *data = block;
  if (size) *size = unsigned(bytes.size());
  return true;
}

// ---- effect passes ----

void RecordingRenderer::EffectBegin(Effect& effect) {
  // One effect at a time: a second one that begins before the first has ended is ignored here, and
  // EffectEnd ignores it too because it is not the owner.
  if (m_begunEffect) return;
  m_begunEffect = &effect;
  // Saves each value that EffectBeginPass can change. The list has to match the one in EffectEnd,
  // or a pass's setting would leak into later draws.
  m_beforeEffect.blend = m_blend;
  m_beforeEffect.depthTest = m_depthTest;
  m_beforeEffect.depthFunc = m_depthFunc;
  m_beforeEffect.depthWrite = m_depthWrite;
  m_beforeEffect.cullMode = m_cullMode;
  m_beforeEffect.colorMask = m_colorMask;
  m_beforeEffect.alphaReference = m_ffp.alphaReference;
  m_beforeEffect.depthBias = m_depthBias;
  m_beforeEffect.slopeBias = m_slopeBias;
}

namespace {
// Direct3D's comparison numbers as the renderer's depth functions.
int DepthFunctionOf(int comparison) {
  // The numberings differ in two places: Direct3D's 3, equal, is the renderer's 8, and its 8,
  // always, the renderer's 3. Anything unknown becomes 4, less or equal.
  switch (comparison) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 8;
    case 5: return 5;
    case 6: return 6;
    case 7: return 7;
    case 8: return 3;
    default: return 4;
  }
}
// Effect states hold either a whole number or a float; a float is cut to its whole part here.
int StateNumber(const FxState& state) { return state.kind == FxValueKind::Float ? int(state.real) : state.number; }
float StateReal(const FxState& state) { return state.kind == FxValueKind::Float ? state.real : float(state.number); }
}  // namespace

void RecordingRenderer::EffectBeginPass(Effect& effect, const FxPass& pass, int passIndex) {
  m_passEffect = &effect;
  m_passIndex = passIndex;
  // Blend factors take Direct3D's numbers (1 zero, 2 one, ... 11 source alpha saturated),
  // the renderer's own one less.
  int blendOn = -1;
  // -1 stands for a state the pass does not name. The blend and alpha states are gathered first
  // and worked out after the loop, because they depend on one another and may come in any order.
  int source = -1, destination = -1;
  bool alphaTest = m_ffp.alphaReference > 0;
  int alphaReference = -1;
  for (const FxState& state : pass.states) {
    const int n = StateNumber(state);
    switch (state.id) {
      case FxStateId::ZEnable: m_depthTest = n != 0; break;
      case FxStateId::ZWriteEnable: m_depthWrite = n != 0; break;
      case FxStateId::ZFunc: m_depthFunc = DepthFunctionOf(n); break;
      // A number outside 1 to 3 leaves the cull mode as it is.
      case FxStateId::CullMode: m_cullMode = n >= 1 && n <= 3 ? n : m_cullMode; break;
      case FxStateId::ColorWriteEnable: m_colorMask = unsigned(n) & 0xFu; break;
      case FxStateId::AlphaBlendEnable: blendOn = n != 0 ? 1 : 0; break;
      case FxStateId::SrcBlend: source = n; break;
      case FxStateId::DestBlend: destination = n; break;
      case FxStateId::AlphaTestEnable: alphaTest = n != 0; break;
      case FxStateId::AlphaRef: alphaReference = n; break;
      case FxStateId::DepthBias: m_depthBias = StateReal(state); break;
      case FxStateId::SlopeScaleDepthBias: m_slopeBias = StateReal(state); break;
      default: break;
    }
  }
  // A pass that names factors but not the switch blends only if blending was already on; one that
  // names neither leaves the code alone.
  const bool blending = blendOn == 1 || (blendOn < 0 && m_blend.code != kBlendOpaque);
  if (blendOn == 0) {
    m_blend.code = kBlendOpaque;
  } else if (blending && (blendOn == 1 || source >= 1 || destination >= 1)) {
    // A factor that is missing or out of range becomes one for the source and zero for the
    // destination, which just writes the source.
    const int s = source >= 1 && source <= 11 ? source : 2;
    const int d = destination >= 1 && destination <= 11 ? destination : 1;
    // Source 5 with destination 6 goes in as 4 and 5, which by the coding described at the top
    // makes 3 + 12 * 4 + 5 = 56.
    m_blend.code = BlendCode(s - 1, d - 1);
  }
  // Reference 0 keeps every pixel, so it serves as the switch for "off". A pass that turns the
  // test on without a reference keeps the current one.
  if (!alphaTest) {
    SetAlphaReference(0);
  } else if (alphaReference >= 0) {
    SetAlphaReference(std::clamp(alphaReference, 0, 255));
  }
}

void RecordingRenderer::EffectEndPass(Effect& effect) {
  // Only the effect whose pass is open can close it. Until the next pass begins, draws go back to
  // the fixed function or the bound shaders.
  if (m_passEffect != &effect) return;
  m_passEffect = nullptr;
  m_passIndex = -1;
}

void RecordingRenderer::EffectEnd(Effect& effect) {
  if (m_begunEffect != &effect) return;
  m_begunEffect = nullptr;
  // Gives back what EffectBegin saved, so changes made by anyone between begin and end are undone
  // as well, not just those of the passes.
  m_blend = m_beforeEffect.blend;
  m_depthTest = m_beforeEffect.depthTest;
  m_depthFunc = m_beforeEffect.depthFunc;
  m_depthWrite = m_beforeEffect.depthWrite;
  m_cullMode = m_beforeEffect.cullMode;
  m_colorMask = m_beforeEffect.colorMask;
  if (m_ffp.alphaReference != m_beforeEffect.alphaReference) SetAlphaReference(m_beforeEffect.alphaReference);
  m_depthBias = m_beforeEffect.depthBias;
  m_slopeBias = m_beforeEffect.slopeBias;
}

void RecordingRenderer::EffectGone(Effect& effect) {
  // An effect destroyed between begin and end still gives the saved state back, and the renderer
  // keeps no pointer to it.
  if (m_begunEffect == &effect) EffectEnd(effect);
  if (m_passEffect == &effect) EffectEndPass(effect);
}

RendererFrameStats* RecordingRenderer::GetFrameStats(RendererFrameStats* stats) {
  Record("GetFrameStats()");
  // Scripted numbers, while set, stand in for those of the last presented frame.
  if (stats) *stats = m_fixedFrameStats ? m_scriptedFrame : m_lastFrame;
  return stats;
}

RendererMemoryStats* RecordingRenderer::GetMemoryStats() {
  Record("GetMemoryStats()");
  // With scripted numbers the sums are not worked out again, since that would overwrite them.
  if (!m_fixedMemory) UpdateMemoryStats();
  return &m_memory;
}

void RecordingRenderer::DrawEffectStats() { Record("DrawEffectStats()"); }

void RecordingRenderer::PushWorldMatrix(const CMatrix* world) {
  if (m_recording && world) {
    const CMatrix& m = *world;
    Record("PushWorldMatrix(%g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g)", double(m._11),
           double(m._12), double(m._13), double(m._14), double(m._21), double(m._22), double(m._23), double(m._24),
           double(m._31), double(m._32), double(m._33), double(m._34), double(m._41), double(m._42), double(m._43),
           double(m._44));
  } else if (m_recording) {
    Record("PushWorldMatrix(null)");
  }
  // A null matrix still pushes, so the pop that follows finds its entry; the current matrix just
  // stays.
  m_worldStack.push_back(m_worldMatrix);
  if (world) m_worldMatrix = *world;
}

void RecordingRenderer::PopWorldMatrix() {
  if (m_recording) Record("PopWorldMatrix()");
  if (m_worldStack.empty()) return EmptyRestore("PopWorldMatrix");
  m_worldMatrix = m_worldStack.back();
  m_worldStack.pop_back();
}

void RecordingRenderer::SetViewport(const RendererViewport& v) {
  Record("SetViewport(%d, %d, %d, %d, %g, %g)", v.x, v.y, v.width, v.height, double(v.minZ), double(v.maxZ));
  if (m_device.IsOpen()) m_device.SetViewport(v.x, v.y, v.width, v.height, v.minZ, v.maxZ);
}

void RecordingRenderer::SetDepthBias(float bias, float slopeBias) {
  Record("SetDepthBias(%g, %g)", double(bias), double(slopeBias));
  // A NaN offset would never compare equal in the state cache: it counts as none.
  m_depthBias = std::isfinite(bias) ? bias : 0.0f;
  m_slopeBias = std::isfinite(slopeBias) ? slopeBias : 0.0f;
}

void RecordingRenderer::SetCullMode(int mode, int flags) {
  Record("SetCullMode(%d, %d)", mode, flags);
  // The raster state's own codes, as the cull scopes and the effects' states take them: 2 culls
  // clockwise faces, 3 counter-clockwise ones, any other value none.
  m_cullMode = mode == 2 || mode == 3 ? mode : 1;
}

void RecordingRenderer::EnableTexturing(bool enable) {
  Record("EnableTexturing(%d)", int(enable));
  // While this is off, the draws bind no texture to their stages, but the stages keep their
  // handles for later.
  m_texturing = enable;
}

// A 2D target with face -1 binds as SetRenderTarget does (the water's reflection target comes
// this way); a cube's face 0..5 is that face, -1 the cube as a whole (the device's layered
// target: clears reach every face).
bool RecordingRenderer::SetCubeRenderTarget(const int* cube, int face, int mode) {
  Record("SetCubeRenderTarget(%s, %d, %d)", HandleText(cube).c_str(), face, mode);
  return BindTarget(cube, face);
}

// The surface is a depth target (formats 8 and 9) or a colour target, whose own depth buffer
// is lent; it takes the current target's size, and the current target keeps it until the pop
// even when another is bound in between.
bool RecordingRenderer::PushDepthTarget(const int* depth) {
  Record("PushDepthTarget(%s)", HandleText(depth).c_str());
  const Texture* d = FindTexture(depth);
  const Texture* target = m_renderTarget >= 0 ? FindTexture(&m_renderTarget) : nullptr;
  // The surface has to match the target in use, or the back buffer when none is set.
  const int width = target ? target->width : m_backWidth;
  const int height = target ? target->height : m_backHeight;
  const auto depthOnly = [](const Texture& t) { return t.kind == GlTextureKind::Depth || t.kind == GlTextureKind::Shadow; };
  // The lender must be a flat target of the same size. The borrower must have colour of its own,
  // and if it is a cube, one of its faces must be bound and not the whole.
  bool ok = d && d->renderTarget && !d->cube && d->width == width && d->height == height &&
            !(target && (depthOnly(*target) || (target->cube && m_renderTargetFace < 0)));
  if (ok && m_device.IsOpen()) {
    GlTexture* surface = DeviceTexture(*depth);
    GlTexture* gl = target ? DeviceTexture(m_renderTarget) : nullptr;
    // gl is null for the back buffer, which is why a null there counts as a failure only when a
    // target is set.
    ok = surface && (!target || gl) && m_device.LendDepth(gl, m_renderTargetFace, surface);
  }
  if (!ok) {
    Log("ERROR! rendrix::PushDepthTarget -- " + HandleText(depth) + " cannot be the depth surface of the current target");
    return false;
  }
  // Remembers who borrowed, not the surface lent, as that is what the pop needs.
  m_depthStack.push_back({m_renderTarget, m_renderTargetFace});
  return true;
}

void RecordingRenderer::PopDepthTarget() {
  Record("PopDepthTarget()");
  if (m_depthStack.empty()) return EmptyRestore("PopDepthTarget");
  const DepthLoan loan = m_depthStack.back();
  m_depthStack.pop_back();
  if (!m_device.IsOpen()) return;
  // A target released since took its framebuffer with it.
  if (loan.target < 0) {
    // A null surface gives the borrower its own depth back; here the borrower is the back buffer.
    m_device.LendDepth(nullptr, -1, nullptr);
  } else if (m_textures.count(loan.target)) {
    if (GlTexture* gl = DeviceTexture(loan.target)) m_device.LendDepth(gl, loan.face, nullptr);
  }
}

bool RecordingRenderer::CopyDepthToCubeFace(const int* depth, const int* cube, int face) {
  Record("CopyDepthToCubeFace(%s, %s, %d)", HandleText(depth).c_str(), HandleText(cube).c_str(), face);
  const Texture* d = FindTexture(depth);
  const Texture* c = FindTexture(cube);
  // The depth surface and the cube must have equal sides, and face has to be one of the six.
  // Without an open device a valid request succeeds without copying anything.
  bool ok = d && c && d->renderTarget && c->cube && face >= 0 && face < 6 && !d->cube &&
            (d->kind == GlTextureKind::Depth || d->kind == GlTextureKind::Shadow) && d->width == c->width &&
            d->height == c->height;
  if (ok && m_device.IsOpen()) {
    GlTexture* from = DeviceTexture(*depth);
    GlTexture* to = DeviceTexture(*cube);
    ok = from && to && m_device.CopyDepthToFace(*from, *to, face);
  }
  if (!ok) {
    Log("ERROR! rendrix::CopyDepthToCubeFace -- cannot copy " + HandleText(depth) + " into face " +
        std::to_string(face) + " of " + HandleText(cube));
  }
  return ok;
}

// ---- control ----

void RecordingRenderer::EnableCallLog(bool on) { m_recording = on; }
int RecordingRenderer::CallCount() { return int(m_calls.lines.size()); }
const char* RecordingRenderer::Call(int index) { return m_calls.At(index); }
void RecordingRenderer::ClearCalls() {
  // The quads are part of the same record and are emptied along with it further down.
  m_calls.lines.clear();
  m_calls.dropped = 0;
  m_quads.clear();
}
int RecordingRenderer::QuadCount() { return int(m_quads.size()); }
const RendererQuadRecord* RecordingRenderer::Quad(int index) {
  return index >= 0 && index < int(m_quads.size()) ? &m_quads[size_t(index)] : nullptr;
}

void RecordingRenderer::QueueAnswer(RendererAnswer op, int value) {
  // The operation is an index into m_answers, so one out of range is ignored here and in
  // SetAnswer.
  if (op >= RendererAnswer::Init && op < RendererAnswer::Count) m_answers[int(op)].queue.push_back(value);
}

void RecordingRenderer::SetAnswer(RendererAnswer op, int value) {
  if (op < RendererAnswer::Init || op >= RendererAnswer::Count) return;
  m_answers[int(op)].fixed = true;
  m_answers[int(op)].value = value;
}

void RecordingRenderer::ClearAnswers() {
  // Clears queued and fixed answers alike, so each operation gives its natural result again.
  for (Answers& a : m_answers) a = Answers();
}

void RecordingRenderer::SetDisplayModes(const uint32_t* modes, int count) {
  m_displayModes.clear();
  // From here on the desktop's modes are no longer read. Null leaves an empty list, so
  // GetDisplayModes returns 0, and ResetDevice no longer compares fullscreen sizes with the
  // desktop's.
  m_displayModesScripted = true;
  if (!modes) return;
  for (int i = 0; i < count && i < kMaxDisplayModes; ++i) m_displayModes.push_back(modes[i]);
}

void RecordingRenderer::SetDisplayBits(int bits) { m_displayBits = bits; }

void RecordingRenderer::SetFrameStats(const RendererFrameStats* stats) {
  // Null goes back to the real numbers.
  m_fixedFrameStats = stats != nullptr;
  if (stats) m_scriptedFrame = *stats;
}

void RecordingRenderer::SetMemoryStats(const RendererMemoryStats* stats) {
  m_fixedMemory = stats != nullptr;
  if (stats) m_memory = *stats;
}
void RecordingRenderer::SetCapability(int capability, bool present) { m_capabilities[capability] = present; }

int RecordingRenderer::StackDepth(RendererStack stack) {
  switch (stack) {
    case RendererStack::Blend: return int(m_blendStack.size());
    case RendererStack::StateA: return int(m_stateAStack.size());
    case RendererStack::StateB: return int(m_stateBStack.size());
    case RendererStack::View: return int(m_viewStack.size());
    case RendererStack::Projection: return int(m_projectionStack.size());
    case RendererStack::RenderTarget: return int(m_renderTargetStack.size());
    case RendererStack::World: return int(m_worldStack.size());
    case RendererStack::Depth:
    case RendererStack::BlendOp:
    case RendererStack::Cull:
    case RendererStack::Overlay:
    case RendererStack::Particle:
    case RendererStack::Lighting:
    case RendererStack::Surface: {
      // Searched with find, so that asking for the depth of a scope stack does not create it.
      auto it = m_scopes.find(int(stack));
      return it == m_scopes.end() ? 0 : int(it->second.size());
    }
    default: return 0;
  }
}

int RecordingRenderer::CurrentValue(RendererStack stack) {
  switch (stack) {
    // The mode that was set, even where SetAlphaBlend or an effect has since changed the code used
    // for drawing.
    case RendererStack::Blend: return m_blend.blendMode;
    case RendererStack::StateA: return m_stateA;
    case RendererStack::StateB: return m_stateB;
    case RendererStack::RenderTarget: return m_renderTarget;
    default: return 0;
  }
}

int RecordingRenderer::EmptyRestores() { return m_emptyRestores; }
void RecordingRenderer::SetLockPitchPadding(int bytes) { m_lockPitchPadding = bytes; }
void RecordingRenderer::LimitTextureSide(int side) { m_device.LimitTextureSide(side); }
int RecordingRenderer::LiveTextures() { return int(m_textures.size()); }

int RecordingRenderer::LiveVertexBuffers() {
  return int(std::count_if(m_buffers.begin(), m_buffers.end(), [](const auto& b) { return !b.second.index; }));
}

int RecordingRenderer::LiveIndexBuffers() {
  return int(std::count_if(m_buffers.begin(), m_buffers.end(), [](const auto& b) { return b.second.index; }));
}

int RecordingRenderer::LiveShaders() { return *m_liveShaders; }
int RecordingRenderer::LiveEffects() { return *m_liveEffects; }
int RecordingRenderer::EffectCompiles() { return m_effectCompiles; }

int RecordingRenderer::LiveDrawTextures() {
  const int generation = m_device.Generation();
  return int(std::count_if(m_textures.begin(), m_textures.end(), [generation](const auto& t) {
    // Counts just the textures the device holds in its present opening; a name from an earlier one
    // no longer stands for anything.
    return t.second.gl.name && t.second.gl.generation == generation;
  }));
}

bool RecordingRenderer::ReadBackBuffer(uint32_t* pixels, int width, int height) {
  return m_deviceCreated && m_device.ReadPixels(nullptr, width, height, pixels);
}

// ---- drawing ----

GlTexture* RecordingRenderer::DeviceTexture(int handle) {
  // Brings the device's copy of a texture up to date and returns it: kept as it is, updated in
  // place, or built anew. The result is null without a device, for an unknown handle, for an atlas
  // and when the device refuses.
  Texture* t = FindTexture(&handle);
  if (!t || !m_device.IsOpen() || !t->atlasPages.empty()) return nullptr;
  if (t->gl.name && t->gl.generation == m_device.Generation()) {
    // A target's pixels are only a place to read back into; sending them would overwrite what was
    // drawn.
    if (!t->dirty || t->renderTarget || t->pixels.empty()) {
      t->dirty = false;
      return &t->gl;
    }
    t->dirty = false;
    // Written pixels of a texture the device holds as the file's levels or faces replace them
    // with the one level written; a volume is made anew.
    if (!t->gl.cube && t->gl.levels == 1 && t->depth == 0) {
      m_device.UpdateTexture(t->gl, t->pixels.data(), t->pitch);
      return &t->gl;
    }
    // Goes on to the creation below, where the texture is built from its present pixels.
    DropDeviceTexture(*t);
  }
  bool made = false;
  // The order matters: a volume and a file image each need their own upload, and the rest are
  // single-level textures and targets.
  if (t->depth > 0) {
    made = m_device.CreateVolume(t->gl, t->width, t->height, t->depth, t->pixels.data());
  } else if (t->image) {
    made = m_device.UploadImage(t->gl, *t->image, t->pixels.empty() ? nullptr : t->pixels.data());
  } else {
    made = t->cube ? m_device.CreateCubeTarget(t->gl, t->width, t->kind)
                   : m_device.CreateTexture(t->gl, t->width, t->height, t->kind, t->renderTarget,
                                            t->pixels.empty() || t->renderTarget ? nullptr : t->pixels.data());
    // CreateTexture is not told the row length, so a texture with a pitch of its own has its rows
    // sent again with it.
    if (made && !t->renderTarget && !t->pixels.empty() && t->pitch > 0) {
      m_device.UpdateTexture(t->gl, t->pixels.data(), t->pitch);
    }
  }
  // Cleared even when the creation failed.
  t->dirty = false;
  return made ? &t->gl : nullptr;
}

void RecordingRenderer::DropDeviceTexture(Texture& texture) { m_device.DestroyTexture(texture.gl); }

void RecordingRenderer::ReadBack(Texture& texture) {
  // Nothing is copied when the device holds no current version; the pixels then stay as they were.
  if (!texture.gl.name || texture.gl.generation != m_device.Generation() || texture.pixels.empty()) return;
  if (!texture.gl.cube) {
    m_device.ReadPixels(&texture.gl, texture.width, texture.height, texture.pixels.data());
    return;
  }
  const size_t face = size_t(texture.width) * size_t(texture.height);
  // The six faces lie one after another, so face f starts at face * f. A block too small for all
  // of them is left alone.
  if (texture.pixels.size() < face * 6) return;
  for (int f = 0; f < 6; ++f) m_device.ReadFace(texture.gl, f, texture.pixels.data() + face * size_t(f));
}

void RecordingRenderer::MarkDirty(Buffer& buffer, size_t begin, size_t end) {
  // One range is kept, not a list: 0 to 100 and then 300 to 400 become 0 to 400, and the bytes
  // between are sent again unchanged. Begin at or after end means nothing is waiting.
  if (buffer.dirtyBegin >= buffer.dirtyEnd) {
    buffer.dirtyBegin = begin;
    buffer.dirtyEnd = end;
    return;
  }
  buffer.dirtyBegin = std::min(buffer.dirtyBegin, begin);
  buffer.dirtyEnd = std::max(buffer.dirtyEnd, end);
}

GlBuffer* RecordingRenderer::DeviceBuffer(Buffer& buffer) {
  if (!m_device.IsOpen() || buffer.bytes.empty()) return nullptr;
  // A buffer without a name of this opening is sent whole; otherwise just the range written since
  // the last upload goes.
  const bool fresh = !buffer.gl.name || buffer.gl.generation != m_device.Generation();
  if (fresh || buffer.dirtyBegin < buffer.dirtyEnd) {
    const size_t size = buffer.bytes.size();
    m_device.UploadBuffer(buffer.gl, buffer.bytes.data(), size, fresh ? 0 : buffer.dirtyBegin,
                          fresh ? size : std::min(buffer.dirtyEnd, size));
    // Emptied after the upload, so further draws from the same buffer send nothing until it is
    // locked again.
    buffer.dirtyBegin = buffer.dirtyEnd = 0;
  }
  return buffer.gl.name ? &buffer.gl : nullptr;
}

GlRasterState RecordingRenderer::RasterState(const VertexFormatDesc& format) const {
  GlRasterState r;
  r.blendCode = m_blend.code;
  // Vertices that carry screen positions are the interface's; this one flag turns off depth,
  // culling, bias and clip planes for them.
  const bool screen = FindAttribute(format, VertexSemantic::ScreenPosition) != nullptr;
  // Gives the scope's current value, or the given one when no scope is open.
  auto scope = [this](RendererStack stack, int none) {
    const auto it = m_scopes.find(int(stack));
    if (it == m_scopes.end() || it->second.empty()) return none;
    return m_scopeValues.at(int(stack));
  };
  const int depthMode = scope(RendererStack::Depth, 0);
  if (screen) {
    r.depthTest = false;
    r.depthWrite = false;
  } else if (depthMode == 1 || depthMode == 2) {
    // A depth scope brings its own function, 4 for less or equal, whatever SetDepthFunc last set.
    r.depthTest = true;
    r.depthFunc = 4;
    r.depthWrite = depthMode == 1;
  } else if (depthMode == 3) {
    r.depthTest = false;
    r.depthWrite = false;
  } else {
    r.depthTest = m_depthTest;
    r.depthFunc = m_depthFunc;
    r.depthWrite = m_depthWrite;
  }
  r.colorMask = m_colorMask;
  // 1 culls nothing, so mirrored or turned quads of the interface still show.
  r.cullMode = screen ? 1 : scope(RendererStack::Cull, m_cullMode);
  if (!screen) {
    r.depthBias = m_depthBias;
    r.slopeBias = m_slopeBias;
  }
  r.wireframe = scope(RendererStack::Surface, 0) == 1;
  r.clipMask = screen ? 0 : m_ffp.clipMask;
  return r;
}

namespace {
template <typename T>
bool Changed(T& to, const T& from) {
  // Compares bytes, so a matrix holding NaN still equals itself and 0 against -0 counts as a
  // change, which costs no more than one needless update.
  if (std::memcmp(&to, &from, sizeof(T)) == 0) return false;
  to = from;
  return true;
}
}  // namespace

void RecordingRenderer::SyncFixedFunction(const VertexFormatDesc& format, bool lightMapStream) {
  // Runs before each fixed-function draw and compares the current values with the copies in m_ffp.
  // Only groups that differ are marked, so a run of draws with the same state leaves the marks
  // alone.
  if (m_ffp.format != &format || m_ffp.lightMapStream != lightMapStream) {
    m_ffp.format = &format;
    m_ffp.lightMapStream = lightMapStream;
    Bump(FixedFunctionState::kStages);
  }
  if (Changed(m_ffp.world, m_worldMatrix)) {
    Bump(FixedFunctionState::kWorld);
    m_device.CountTransform();
  }
  const bool view = Changed(m_ffp.view, m_view);
  // Changed stands before the || because it also copies: the other way round, a changed view would
  // skip it and leave the old projection in place.
  if (Changed(m_ffp.projection, m_projection) || view) {
    Bump(FixedFunctionState::kCamera);
    m_device.CountTransform();
  }
  int width = m_backWidth, height = m_backHeight;
  if (const Texture* target = m_renderTarget >= 0 ? FindTexture(&m_renderTarget) : nullptr) {
    width = target->width;
    height = target->height;
  }
  // Compared on each draw because SetRenderTarget, ResetDevice and a resized window all change the
  // size without telling m_ffp.
  if (m_ffp.targetWidth != width || m_ffp.targetHeight != height) {
    m_ffp.targetWidth = width;
    m_ffp.targetHeight = height;
    Bump(FixedFunctionState::kTarget);
  }
  // Screen-space quads show their textures texel for pixel; 3D draws filter them.
  const bool smooth = FindAttribute(format, VertexSemantic::ScreenPosition) == nullptr;
  for (int stage = 0; stage < kFixedStages; ++stage) {
    GlTexture* gl = m_texturing && m_stageTextures[stage] >= 0 ? DeviceTexture(m_stageTextures[stage]) : nullptr;
    if (gl) {
      const Texture* t = FindTexture(&m_stageTextures[stage]);
      // The addressing belongs to the texture and is handed on at binding, so a change through
      // SetTextureAddress counts from the next draw.
      m_device.SetAddress(*gl, t->addressU, t->addressV);
    }
    m_device.BindTexture(stage, gl, smooth);
    // The fixed function needs to know just whether there is a texture and of which sort, so
    // changing one flat texture for another does not mark the group.
    const StageTexture kind = !gl ? StageTexture::None : gl->cube ? StageTexture::Cube : StageTexture::Flat;
    if (m_ffp.texture[stage] != kind) {
      m_ffp.texture[stage] = kind;
      Bump(FixedFunctionState::kStages);
    }
  }
}

void RecordingRenderer::DrawBound(int kind, int64_t baseVertex, bool indexed, int64_t startIndex, int64_t count) {
  // Draws need the engine's CreateDevice to have succeeded as well as an open device; the callers
  // have counted the draw by then.
  if (count < 1 || !m_deviceCreated || !m_device.IsOpen()) return;
  Buffer* vb = FindBuffer(m_streamSource, false);
  const VertexFormatDesc* format = vb ? FindVertexFormat(vb->format) : nullptr;
  if (!format) return;
  GlDraw d;
  d.kind = kind;
  d.format = format;
  d.vertices = DeviceBuffer(*vb);
  if (Buffer* lightMap = LightMapStream()) {
    d.stream1 = DeviceBuffer(*lightMap);
    d.stream1Offset = size_t(std::max(0, m_stream1Offset));
    // Each stream starts at its own offset and both count from the draw's base vertex: stream
    // 0's offset, folded into the base vertex of draws without stream 1, goes back to stream 0.
    if (d.stream1) {
      // With m_streamFirst 100 and a base vertex of 110, stream 0 starts 100 strides in and the
      // draw counts from 10. Stream 1 is then read at vertex 10 from its own offset, which is the
      // pairing LightMapStreamFits checked.
      d.vertexOffset = size_t(m_streamFirst) * size_t(vb->stride);
      baseVertex -= m_streamFirst;
    }
  }
  if (indexed) {
    Buffer* ib = FindBuffer(m_indices, true);
    if (!ib) return;
    d.indices = DeviceBuffer(*ib);
    if (!d.indices) return;
  }
  d.firstIndex = startIndex;
  d.baseVertex = baseVertex;
  d.count = count;
  // The order decides who draws: a shaded call first, then the open effect pass, then the fixed
  // function.
  if (m_drawShaded) {
    DrawShaded(d, *format, false);
    return;
  }
  // False means that the pass has no pair of shaders, and the draw goes on to the fixed function
  // with the states the pass has set.
  if (m_passEffect && DrawEffectPass(d, *format)) return;
  SyncFixedFunction(*format, d.stream1 != nullptr);
  m_device.Draw(d, RasterState(*format), m_ffp);
}

void RecordingRenderer::DrawCorners(const RendererVertex2D* c, float depth, unsigned argb) {
  if (!m_deviceCreated || !m_device.IsOpen()) return;
  // Allocated by the first quad; if there is no memory the quad is left out and the next one tries
  // again.
  if (m_quadBuffer.bytes.empty() && !m_quadBuffer.bytes.Allocate(size_t(kQuadVertices) * size_t(m_quadBuffer.stride))) {
    return;
  }
  // The ring holds 1024 quads and starts over when fewer than four vertices are left. Each quad
  // gets its own place, and the draw below names it through baseVertex.
  if (m_quadBuffer.cursor > kQuadVertices - 4) m_quadBuffer.cursor = 0;
  const int first = m_quadBuffer.cursor;
  m_quadBuffer.cursor += 4;
  uint8_t* at = m_quadBuffer.bytes.data() + size_t(first) * size_t(m_quadBuffer.stride);
  for (int i = 0; i < 4; ++i) {
    WriteScreenVertex(at + size_t(i) * size_t(m_quadBuffer.stride), c[i].x, c[i].y, depth, 1.0f, argb, c[i].u, c[i].v);
  }
  // Just these four vertices are marked, so a quad does not send the whole ring to the device
  // again.
  MarkDirty(m_quadBuffer, size_t(first) * size_t(m_quadBuffer.stride), size_t(first + 4) * size_t(m_quadBuffer.stride));
  const VertexFormatDesc* format = FindVertexFormat(kVertexScreen);
  GlDraw d;
  d.kind = kTriangleStrip;
  d.format = format;
  d.vertices = DeviceBuffer(m_quadBuffer);
  d.baseVertex = first;
  d.count = 4;
  SyncFixedFunction(*format, false);
  // Goes to the fixed function directly, so an open effect pass or bound shaders do not affect
  // these quads.
  m_device.Draw(d, RasterState(*format), m_ffp);
}

namespace {

// Row vectors: a point times a, then times b.
CMatrix Product(const CMatrix& a, const CMatrix& b) {
  CMatrix out;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // The order of the factors matters: world before view before projection.
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a.m[i][k] * b.m[k][j];
      out.m[i][j] = sum;
    }
  }
  return out;
}

// The inverse by Gauss-Jordan elimination; the identity for a singular matrix.
CMatrix Inverse(const CMatrix& in) {
  // The left half starts as the matrix and the right half as the identity. The steps that turn the
  // left into the identity turn the right into the inverse. It is worked in double to lose less on
  // the way.
  double a[4][8];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      a[i][j] = in.m[i][j];
      a[i][j + 4] = i == j ? 1.0 : 0.0;
    }
  }
  for (int c = 0; c < 4; ++c) {
    // The largest value in the column becomes the divisor, which keeps rounding errors small and
    // avoids a 0 where another row has something better.
    int pivot = c;
    for (int r = c + 1; r < 4; ++r) {
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    }
    if (std::fabs(a[pivot][c]) < 1e-12) return CMatrix();
    if (pivot != c) {
      for (int j = 0; j < 8; ++j) std::swap(a[c][j], a[pivot][j]);
    }
    const double scale = 1.0 / a[c][c];
    for (int j = 0; j < 8; ++j) a[c][j] *= scale;
    for (int r = 0; r < 4; ++r) {
      if (r == c || a[r][c] == 0.0) continue;
      const double f = a[r][c];
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
    }
  }
  CMatrix out;
  for (int i = 0; i < 4; ++i) {
    // The inverse stands in the right half, four columns over.
    for (int j = 0; j < 4; ++j) out.m[i][j] = float(a[i][j + 4]);
  }
  return out;
}

// The number of an effect parameter a global of a program answers to (by its semantic, or its
// name when it has none); -1 for none.
int ParameterNumberOf(const ShaderUniform& u) {
  // The first row of the table that fits decides.
  for (const EffectParameterName& row : kEffectParameterNames) {
    if (AnswersSemantic(u.semantic, u.name, row.semantic)) return row.number;
  }
  return -1;
}

// Direct3D's sampler states as the device's: addressing 1 wrap, 2 mirror, 3 clamp, 4 border;
// filters 1 point, 2 linear (and above).
void SamplingOf(const FxSampler* sampler, int& addressU, int& addressV, int& filter) {
  // Wrapped and fully filtered unless the states say otherwise; a sampler without states keeps
  // just that.
  addressU = addressV = IRenderer::kAddressWrap;
  int minFilter = 2, mipFilter = 2;
  if (!sampler) {
    filter = 2;
    return;
  }
  for (const FxState& state : sampler->states) {
    const int n = state.kind == FxValueKind::Float ? int(state.real) : state.number;
    switch (state.id) {
      case FxStateId::AddressU: addressU = n >= 1 && n <= 4 ? n : addressU; break;
      case FxStateId::AddressV: addressV = n >= 1 && n <= 4 ? n : addressV; break;
      case FxStateId::MinFilter: minFilter = n; break;
      case FxStateId::MipFilter: mipFilter = n; break;
      default: break;
    }
  }
  // Point minification gives 0 whatever the mip filter is. Otherwise the result is 2 with a mip
  // filter and 1 when MipFilter is 0.
  filter = minFilter <= 1 ? 0 : mipFilter >= 1 ? 2 : 1;
}

}  // namespace

void RecordingRenderer::UploadRendererValues(const GlProgram& program, std::vector<bool>& taken) {
  // taken tells the caller which uniforms have been served here, so that it does not put an
  // effect's or a shader's value over them.
  taken.assign(program.uniforms.size(), false);
  // Which of the renderer's values the program wants.
  bool any = false;
  for (size_t i = 0; i < program.uniforms.size(); ++i) {
    for (const char* semantic : kRendererSemantics) {
      if (program.uniforms[i].info.semantic == semantic) {
        taken[i] = true;
        any = true;
      }
    }
  }
  // Most of the work below is matrix products and an inverse, so a program that wants none of it
  // leaves here.
  if (!any) return;
  const CMatrix& world = m_worldMatrix;
  const CMatrix worldView = Product(world, m_view);
  const CMatrix viewProjection = Product(m_view, m_projection);
  const CMatrix viewInverse = Inverse(m_view);
  // The sun is the first directional fixed light switched on (the world sets its sun as
  // one); without one it stands straight above.
  float sun[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  for (int i = 0; i < kFixedLights; ++i) {
    const RendererFixedLight& l = m_ffp.lights[i];
    // Only lights of type 2 are looked at, and the first usable one ends the search.
    if (!m_ffp.lightOn[i] || l.type != 2) continue;
    const float length = std::sqrt(l.direction[0] * l.direction[0] + l.direction[1] * l.direction[1] +
                                   l.direction[2] * l.direction[2]);
    // A direction of length 0 cannot be normalised; the search goes on to the next light.
    if (length <= 0.0f) continue;
    // Turned round, so the vector points from the scene to the light. A light shining along (0,
    // -2, 0) gives (0, 1, 0).
    for (int k = 0; k < 3; ++k) sun[k] = -l.direction[k] / length;
    break;
  }
  const uint32_t fog = m_ffp.fogColour;
  // The colour is ARGB, one byte for each channel, brought to 0..1: 0x00FF0000 gives (1, 0, 0, 1).
  // The fourth value is fixed at 1.
  const float fogColor[4] = {float((fog >> 16) & 0xFF) / 255.0f, float((fog >> 8) & 0xFF) / 255.0f,
                             float(fog & 0xFF) / 255.0f, 1.0f};
  const float span = m_ffp.fogEnd - m_ffp.fogStart;
  // Start, end, the inverse of the span and a switch: with fog from 50 to 250 the third is 1 / 200
  // = 0.005. It saves shaders a division, and a span of 0 gives 0 instead of infinity.
  const float fogRange[4] = {m_ffp.fogStart, m_ffp.fogEnd, span != 0.0f ? 1.0f / span : 0.0f, m_ffp.fog ? 1.0f : 0.0f};
  // With row vectors the last row of the inverse view is the camera's place in the world.
  const float camera[4] = {viewInverse._41, viewInverse._42, viewInverse._43, 1.0f};
  for (size_t i = 0; i < program.uniforms.size(); ++i) {
    if (!taken[i]) continue;
    const GlProgram::Uniform& u = program.uniforms[i];
    const std::string& semantic = u.info.semantic;
    CMatrix m;
    // Points into m, which the branches below fill afterwards; those that send four floats point
    // values elsewhere.
    const float* values = &m.m[0][0];
    size_t floats = 16;
    if (semantic == "WORLD") {
      m = world;
    } else if (semantic == "VIEW") {
      m = m_view;
    } else if (semantic == "PROJECTION") {
      m = m_projection;
    } else if (semantic == "WORLDVIEW") {
      m = worldView;
    } else if (semantic == "VIEWPROJECTION") {
      m = viewProjection;
    } else if (semantic == "WORLDVIEWPROJECTION") {
      m = Product(worldView, m_projection);
    } else if (semantic == "WORLDINVERSE") {
      m = Inverse(world);
    } else if (semantic == "VIEWINVERSE") {
      m = viewInverse;
    } else {
      // The last choice takes whatever is left, so a name added to kRendererSemantics needs its
      // own branch here or it would receive the fog range.
      floats = 4;
      values = semantic == "CAMERAPOSITION" ? camera
               : semantic == "SUNDIRECTION" ? sun
               : semantic == "FOGCOLOR"     ? fogColor
                                            : fogRange;
    }
    UploadUniform(u, values, floats);
  }
}

bool RecordingRenderer::DrawEffectPass(const GlDraw& draw, const VertexFormatDesc& format) {
  const EffectPassShaders* shaders = m_passEffect->PassShaders(m_passIndex);
  // The one case that returns false and leaves the draw to the fixed function.
  if (!shaders || !shaders->vertex || !shaders->pixel) return false;
  if (!m_programs) m_programs = std::make_unique<GlPrograms>(&DeviceLog, this);
  // Linking a new pair makes GL calls, so the context has to be current before Get.
  m_device.MakeCurrent();
  const GlProgram* program = m_programs->Get(shaders->vertex, shaders->pixel, m_device.Generation());
  // A pair that does not link draws nothing (it was said once).
  if (!program) return true;
  m_device.UseProgram(program->name);
  std::vector<bool> taken;
  UploadRendererValues(*program, taken);
  const Effect& effect = *m_passEffect;
  const FxDescription& description = effect.Compiled().description;
  for (size_t i = 0; i < program->uniforms.size(); ++i) {
    if (taken[i]) continue;
    const GlProgram::Uniform& u = program->uniforms[i];
    const int number = ParameterNumberOf(u.info);
    // A value set on the effect comes first and then the default from its text. If there is
    // neither, the uniform keeps what the program holds.
    std::vector<float> values = number >= 0 ? effect.ParameterFloats(number) : std::vector<float>();
    if (values.empty()) {
      // Never set: the value the effect text gives it.
      for (const FxParameter& p : description.parameters) {
        if (p.name == u.info.name && !p.values.empty()) values = p.values;
      }
    }
    if (!values.empty()) UploadUniform(u, values.data(), values.size());
  }
  // Each sampler reads the texture parameter its sampler_state names, with its states; the
  // others read the stage of their unit.
  std::vector<bool> bound(size_t(kDeviceTextureUnits), false);
  for (const EffectSamplerBinding& binding : effect.Samplers()) {
    const ShaderSampler* sampler = program->FindSampler(binding.sampler);
    if (!sampler || sampler->unit >= kDeviceTextureUnits) continue;
    const int number = effect.NumberOfParameter(binding.texture);
    const EffectParameter* p = number >= 0 ? m_passEffect->Parameter(number) : nullptr;
    // Only a parameter of kind 3 carries a texture handle; with any other the unit is bound
    // without a texture.
    const int handle = p && p->kind == 3 ? p->texture : -1;
    GlTexture* gl = m_texturing && handle >= 0 ? DeviceTexture(handle) : nullptr;
    int u = 0, v = 0, filter = 0;
    SamplingOf(binding.states, u, v, filter);
    m_device.BindSampled(sampler->unit, gl, u, v, filter, false);
    // Marks the unit as served, so the loop below does not put a stage's texture over it.
    bound[sampler->unit] = true;
  }
  for (const ShaderSampler& sampler : program->samplers) {
    if (sampler.unit >= kDeviceTextureUnits || bound[sampler.unit]) continue;
    // The device may have more units than the renderer has stages; units beyond them get no
    // texture.
    const int handle = sampler.unit < kTextureStages ? m_stageTextures[sampler.unit] : -1;
    m_device.BindTexture(sampler.unit, m_texturing && handle >= 0 ? DeviceTexture(handle) : nullptr, true, false);
  }
  m_device.DrawProgram(draw, RasterState(format));
  return true;
}

void RecordingRenderer::DrawShaded(const GlDraw& draw, const VertexFormatDesc& format, bool screenQuad) {
  LoadedShader* vertex = m_boundShaders[0];
  LoadedShader* pixel = m_boundShaders[1];
  // Both stages have to be bound and to have GLSL; with one missing nothing is drawn, and nothing
  // is logged.
  if (!vertex || !pixel || vertex->Compiled().glsl.empty() || pixel->Compiled().glsl.empty()) return;
  if (!m_programs) m_programs = std::make_unique<GlPrograms>(&DeviceLog, this);
  m_device.MakeCurrent();
  const GlProgram* program = m_programs->Get(vertex->Shared(), pixel->Shared(), m_device.Generation());
  if (!program) return;
  m_device.UseProgram(program->name);
  std::vector<bool> taken;
  UploadRendererValues(*program, taken);
  for (size_t i = 0; i < program->uniforms.size(); ++i) {
    if (taken[i]) continue;
    const GlProgram::Uniform& u = program->uniforms[i];
    // A value set on the vertex shader wins over one of the same name on the pixel shader, since
    // both end up in one uniform. The register arrays serve just those globals on which neither
    // shader has a value.
    const std::vector<float>* values = vertex->Values(u.info.name);
    if (!values) values = pixel->Values(u.info.name);
    if (!values && u.info.name == "vsRegisters") values = &m_vsRegisters;
    if (!values && u.info.name == "psRegisters") values = &m_psRegisters;
    if (values) UploadUniform(u, values->data(), values->size());
  }
  // A sampler reads the texture of the stage of its unit.
  for (const ShaderSampler& sampler : program->samplers) {
    if (sampler.unit >= kTextureStages) continue;
    const int handle = m_stageTextures[sampler.unit];
    m_device.BindTexture(sampler.unit, m_texturing && handle >= 0 ? DeviceTexture(handle) : nullptr, true, false);
  }
  // Starts from the state in force, blending and colour mask included; a pass over the whole
  // target then overrides three of its values.
  GlRasterState raster = RasterState(format);
  if (screenQuad) {
    // A pass over the whole target: every pixel is drawn and the scene's depth stays for what
    // is drawn after it.
    raster.cullMode = 1;
    raster.depthTest = false;
    raster.depthWrite = false;
  }
  m_device.DrawProgram(draw, raster);
}

void RecordingRenderer::SetVertexShaderConstants(int first, const float* xyzw, int count) {
  if (!xyzw || first < 0 || count <= 0 || first >= 256) return;
  // The array ends at register 256: 10 registers from 250 on are cut to 6. Each takes four floats,
  // so they land from float 1000.
  const int n = std::min(count, 256 - first);
  std::copy(xyzw, xyzw + 4 * n, m_vsRegisters.begin() + 4 * first);
}

void RecordingRenderer::DrawShadedQuad() {
  if (!m_deviceCreated || !m_device.IsOpen()) return;
  // The four corners do not change, so they are written once, on the first call. In clip space
  // they fit a target of any size.
  if (m_shadedQuad.bytes.empty()) {
    if (!m_shadedQuad.bytes.Allocate(size_t(4) * size_t(m_shadedQuad.stride))) return;
    // The target's corners top-left, top-right, bottom-left, bottom-right in clip space (y
    // up), texture coordinates from the top-left; white.
    static constexpr float kCorners[4][4] = {{-1, 1, 0, 0}, {1, 1, 1, 0}, {-1, -1, 0, 1}, {1, -1, 1, 1}};
    for (int i = 0; i < 4; ++i) {
      uint8_t* at = m_shadedQuad.bytes.data() + size_t(i) * size_t(m_shadedQuad.stride);
      const float position[3] = {kCorners[i][0], kCorners[i][1], 0.0f};
      const uint32_t white = 0xFFFFFFFFu;
      std::memcpy(at, position, sizeof position);
      // A vertex holds 12 bytes of position, 4 of colour and 8 of texture coordinates, and has to
      // match the layout of kVertexColouredUV.
      std::memcpy(at + 12, &white, sizeof white);
      std::memcpy(at + 16, &kCorners[i][2], 2 * sizeof(float));
    }
    // Marked once: later calls upload nothing, unless a new opening of the device makes
    // DeviceBuffer send the whole buffer again.
    MarkDirty(m_shadedQuad, 0, m_shadedQuad.bytes.size());
  }
  const VertexFormatDesc* format = FindVertexFormat(kVertexColouredUV);
  GlDraw d;
  d.kind = kTriangleStrip;
  d.format = format;
  d.vertices = DeviceBuffer(m_shadedQuad);
  d.count = 4;
  // Without a device buffer there is nothing to draw from, so the shaders are not set up at all.
  if (!d.vertices) return;
  DrawShaded(d, *format, true);
}

int RecordingRenderer::TextureRefs(int handle) {
  Texture* t = FindTexture(&handle);
  return t ? t->refs : 0;
}

int RecordingRenderer::BufferRefs(int handle) {
  // Looks in the table directly, so one call serves vertex and index buffers and leaves the memo
  // of the last buffer as it is.
  auto it = m_buffers.find(handle);
  return it == m_buffers.end() ? 0 : it->second.refs;
}

int RecordingRenderer::LogCount() { return int(m_logLines.lines.size()); }
// Counts from the oldest line still kept and gives null past the end; DroppedLogLines tells how
// many went before it.
const char* RecordingRenderer::LogLine(int index) { return m_logLines.At(index); }
int64_t RecordingRenderer::DroppedCalls() { return m_calls.dropped; }
int64_t RecordingRenderer::DroppedLogLines() { return m_logLines.dropped; }

void RecordingRenderer::GetSetMatrices(CMatrix* view, CMatrix* cameraView, CMatrix* projection) {
  // Both views are returned, so a test can tell a change of the drawing view from one of the
  // camera view.
  if (view) *view = m_view;
  if (cameraView) *cameraView = m_cameraView;
  if (projection) *projection = m_projection;
}

bool RecordingRenderer::GetSetClipPlane(int index, Plane* out) {
  // False means that the index was never set, which is different from a plane set to all zeros.
  const auto it = m_clipPlanes.find(index);
  if (it == m_clipPlanes.end()) return false;
  if (out) *out = it->second;
  return true;
}

}  // namespace tln::render
