#pragma once
// The renderer the plug-in "rendrix" hands out. It keeps the bookkeeping: handles and their
// references, the CPU copies of textures (decoded from their files) and buffers, the state
// groups and their stacks, the frame's counts; and it hands every draw to its GL device
// (GlDevice: into the desktop window when the window layer gave it one, else off-screen).
// While a test asks it to, it records every call made to it; with the log off, recording costs
// a test of one flag. Everything runs on the main thread.
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/renderer/Effect.h"
#include "render/IRenderer.h"
#include "platform/renderer/KernelBlock.h"
#include "platform/renderer/RendererControl.h"
#include "platform/renderer/GlDevice.h"
#include "platform/renderer/GlProgram.h"

namespace tln::render {

class LoadedShader;

class RecordingRenderer final : public IRenderer, public IRendererControl, public EffectHost {
 public:
  explicit RecordingRenderer(Kernel* kernel);
  ~RecordingRenderer() override;

  // Bytes per vertex of a vertex format.
  static int VertexStride(int format);

  // IBase
  int Release() override;
  int AddRef() override;
  void* QueryInterface(int id) override;

  // Start and device
  bool Init(RendererLogCallback log, Kernel* kernel) override;
  bool CreateDevice() override;
  bool ResetDevice(void* window, int width, int height, bool fullscreen) override;
  int IsDeviceReady() override;
  int GetDisplayModes(uint32_t* modes, int maxModes) override;
  RendererDisplayMode* GetDisplayMode(RendererDisplayMode* mode) override;
  void SetActive(bool active) override;
  void FrameTick() override;
  bool HasCapability(int capability) override;
  void SetMultiSampling(int samples) override;
  bool ReloadTextures() override;
  bool ReloadShaders() override;
  void DumpTextures() override;
  void SetNotifyHookA(RendererNotifyHook hook) override;
  void SetNotifyHookB(RendererNotifyHook hook) override;
  void GetBackBufferSize(int* width, int* height) override;

  // Frame
  bool IsInScene() override;
  bool BeginScene() override;
  void Clear(unsigned flags, unsigned argb) override;
  void EndScene() override;
  void Present() override;
  RendererViewport* GetViewport(RendererViewport* viewport) override;
  int* GetViewRect(int* rect) override;
  double GetAutoAspect() override;

  void UIToScreen(float* x, float* y) override;
  void ScreenToUI(float* x, float* y) override;

  // Camera and transforms
  CVector GetCameraPosition() override;
  void GetCameraFrame(CVector* right, CVector* up, CVector* forward) override;
  void GetCameraMatrix(CMatrix* out) override;
  void PushDepthMode(int mode) override;
  void PopDepthMode() override;
  void PushRenderState(int mode) override;
  void PopRenderState() override;
  void PushSurfaceMode(int mode) override;
  void PopSurfaceMode() override;
  void SetDrawState(int a, int b) override;
  void UnlockDynamicVertices(int buffer) override;
  void GetProjectionMatrix(CMatrix* out) override;
  void GetViewProjMatrix(CMatrix* out) override;
  CVector ProjectPoint(const CVector& relative) override;
  CVector* UnprojectToDirection(CVector* out, float x, float y) override;
  void SetViewMatrix(const CMatrix& view) override;
  void GetViewMatrix(CMatrix* out) override;
  void BeginAlternativeView() override;
  void EndAlternativeView() override;
  void BeginFlatLines() override;
  void EndFlatLines() override;
  void SetCameraViewMatrix(const CMatrix& view) override;
  void SetProjectionMatrix(const CMatrix& projection) override;
  void PushViewMatrix() override;
  void PopViewMatrix(int flags) override;
  void PushProjectionMatrix() override;
  void PopProjectionMatrix() override;
  void SetClipPlane(int index, const Plane& plane) override;

  // Render states
  void SetBlendMode(int mode) override;
  void SaveBlendMode() override;
  void RestoreBlendMode() override;
  void SetStateA(int value) override;
  void SaveStateA() override;
  void RestoreStateA() override;
  void SetStateB(int value) override;
  void SaveStateB() override;
  void RestoreStateB() override;
  void SetAlphaBlend(int mode, int flags) override;
  void SetAlphaRef(int reference) override;
  void SetDepthTest(int enable, int flags) override;
  void SetDepthFunc(int function, int flags) override;
  void SetLighting(int enable) override;
  void SetLight(const RendererLight* light) override;
  void SetFixedLight(int index, const RendererFixedLight& light) override;
  void EnableFixedLight(int index, bool enable) override;
  void SetMaterial(const RendererMaterial& material) override;
  void SetTexCoordGen(int stage, float m0, float m1, float m2, float m3, float m4, int mode, float u0, float v0,
                      float u1, float v1) override;
  void SetInterfaceFlag(int flag) override;
  void SetTextureStageOp(int stage, int channel, int op) override;
  void PushBlendMode(int code) override;
  void PushCurrentBlendMode() override;
  void PopBlendMode() override;
  void PushBlendOp(int op) override;
  void PopBlendOp() override;
  void PushCurrentDepthMode() override;
  void PushCullMode(int mode) override;
  void PopCullMode() override;
  void PushOverlayMode(int mode) override;
  void PopOverlayMode() override;
  void PushParticleMode(int mode) override;
  void PopParticleMode() override;
  void PushLightingMode(int mode) override;
  void PopLightingMode() override;
  void SetAlphaTest(int reference) override;
  void SetWorldTransform(const CMatrix& world) override;
  void ClearStageOption(int stage) override;
  void ResetTextureStage(int stage) override;
  void SetStageParams(int stage, int a, int b) override;
  void DisableStage(int stage) override;
  void SetTextureFactor(unsigned argb, int flags) override;
  void SetFog(bool enable, unsigned argb, float start, float end) override;

  // Textures
  int LoadTexture(int* handle, const CStr& file, unsigned flags) override;
  int AddRefTexture(const int* handle) override;
  int ReleaseTexture(const int* handle) override;
  void SetTexture(int stage, const int* handle, double value) override;
  void SetTextureHandle(int stage, const void* native) override;
  void SetTextureAddress(const int* handle, int axis, int mode) override;
  void SetTextureValue(const int* handle, float value) override;
  void GetTextureName(const int* handle, CStr& name) override;
  void GetTextureSize(const int* handle, int* width, int* height) override;
  void* LockTexture(const int* handle, int mode, int* pitch) override;
  void UnlockTexture(const int* handle) override;
  bool CreateRenderTexture(int* handle, int width, int height, int format, int flags) override;
  bool CreateTexture(int* handle, const CStr& name, int width, int height, int format, unsigned flags) override;
  int GetDefaultTexture(int kind) override;
  bool SetRenderTarget(const int* handle, int slot) override;
  void RestoreRenderTarget() override;
  bool SaveTexture(const int* handle, const CStr& file) override;
  bool SaveTextureAtlas(const CStr& path, const TextureAtlasDesc& atlas) override;
  bool CopyTexture(const int* target, const int* source) override;
  void SetTextureState(const int* handle, int state, int value) override;
  void TakeScreenshot(const char* file, int width, int height) override;
  void SaveScreenshotAs(const CStr& file) override;

  void SetHardwareCursor(const int* texture, int hotX, int hotY, float scale) override;
  void ShowHardwareCursor(bool show) override;
  bool SupportsHardwareCursor() override;

  // Buffers
  int CreateVertexBuffer(int format, int count, unsigned flags) override;
  int CreateIndexBuffer(int count, unsigned flags) override;
  int GetDynamicVertexBuffer(int format) override;
  void* LockVertexBuffer(int buffer, int first, int count, unsigned flags) override;
  void* LockDynamicVertices(int buffer, int count, unsigned flags, int* firstVertex) override;
  void UnlockVertexBuffer(int buffer) override;
  void* LockIndexBuffer(int buffer, int first, int count, unsigned flags) override;
  void UnlockIndexBuffer(int buffer) override;
  int ReleaseVertexBuffer(int buffer) override;
  int ReleaseIndexBuffer(int buffer) override;
  void SetStreamSource(int buffer) override;
  void SetStreamSource(int stream, const int* handle, int offset) override;
  void SetIndices(int buffer, int baseVertex) override;
  void DrawPrimitive(int kind, int firstVertex, int primitives) override;
  void DrawIndexedPrimitive(int kind, int minVertex, int vertices, int startIndex, int primitives) override;
  bool GetVertexFormatInfo(int format, unsigned* flags, int* stride) override;
  // Ranges start past a gap of its own (one of eight sizes, in turn), so that a holder that
  // draws from 0 or from another range's base is seen.
  bool CreateVertexRange(RendererVertexBufferDesc* desc, int format, int count) override;
  void* LockVertexRange(RendererVertexBufferDesc* desc) override;
  void UnlockVertexRange(RendererVertexBufferDesc* desc) override;
  void ReleaseVertexRange(RendererVertexBufferDesc* desc) override;
  bool CreateIndexRange(RendererIndexBufferDesc* desc, int count) override;
  void* LockIndexRange(RendererIndexBufferDesc* desc) override;
  void UnlockIndexRange(RendererIndexBufferDesc* desc) override;
  void ReleaseIndexRange(RendererIndexBufferDesc* desc) override;
  uint16_t* LockDynamicIndices(int buffer, int count, int* firstIndex) override;
  void DrawIndexed(int kind, int baseVertex, int minVertex, int vertices, int startIndex, int primitives) override;
  void GetBaseTransform(CMatrix* out) override;
  void DrawQuad2D(const RendererVertex2D* corners, float depth, unsigned argb) override;
  void DrawScreenQuad(int mode) override;
  void BeginTextDraw() override;

  IRendererShader* LoadShader(const CStr& file, const CStr& entry, int kind) override;
  IEffect* CreateEffect(const char* file, int flags) override;
  bool CompileEffect(const char* text, size_t length, void** data, unsigned* size) override;

  RendererFrameStats* GetFrameStats(RendererFrameStats* stats) override;
  RendererMemoryStats* GetMemoryStats() override;
  void DrawEffectStats() override;

  void PushWorldMatrix(const CMatrix* world) override;
  void PopWorldMatrix() override;
  void SetViewport(const RendererViewport& viewport) override;
  void SetDepthBias(float bias, float slopeBias) override;
  void SetCullMode(int mode, int flags) override;
  void EnableTexturing(bool enable) override;
  bool SetCubeRenderTarget(const int* cube, int face, int mode) override;
  bool PushDepthTarget(const int* depth) override;
  void PopDepthTarget() override;
  bool CopyDepthToCubeFace(const int* depth, const int* cube, int face) override;
  void PushColorMode(int mode) override;
  void PopColorMode() override;
  void DrawIndexedShaded(int kind, int minVertex, int vertices, int startIndex, int primitives) override;
  void SetVertexShaderConstants(int first, const float* xyzw, int count) override;
  // Water, shores and roads (RendererWater.cpp).
  void SetTextureTransformFlags(int stage, int flags) override;
  void SetTextureMatrix(int stage, const Matrix44& matrix) override;
  bool SetSecondRenderTarget(const int* handle) override;
  bool CopyRenderTargetToTexture(const int* target, const int* copy) override;
  bool CreateVolumeTexture(int* handle, int width, int height, int depth, int format) override;
  // Post effects (RendererPostEffects.cpp).
  bool CopyBackBuffer(const int* texture) override;
  void SetPixelShaderConstants(int first, const float* xyzw, int count) override;
  IRendererShader* LoadAssembledShader(const CStr& file, int kind) override;
  bool HasShaderSupport(int profile) override;
  void CopyFrameToTexture(const int* texture) override;
  void SetBumpEnvMatrix(int stage, float m00, float m01, float m10, float m11) override;

  // IRendererControl
  void EnableCallLog(bool on) override;
  int CallCount() override;
  const char* Call(int index) override;
  void ClearCalls() override;
  int QuadCount() override;
  const RendererQuadRecord* Quad(int index) override;
  void QueueAnswer(RendererAnswer op, int value) override;
  void SetAnswer(RendererAnswer op, int value) override;
  void ClearAnswers() override;
  void SetDisplayModes(const uint32_t* modes, int count) override;
  void SetDisplayBits(int bits) override;
  void SetCapability(int capability, bool present) override;
  void SetFrameStats(const RendererFrameStats* stats) override;
  void SetMemoryStats(const RendererMemoryStats* stats) override;
  int StackDepth(RendererStack stack) override;
  int CurrentValue(RendererStack stack) override;
  int EmptyRestores() override;
  int LiveTextures() override;
  int LiveVertexBuffers() override;
  int LiveIndexBuffers() override;
  int LiveShaders() override;
  int LiveEffects() override;
  int EffectCompiles() override;
  int LiveDrawTextures() override;
  bool ReadBackBuffer(uint32_t* pixels, int width, int height) override;
  int TextureRefs(int handle) override;
  int BufferRefs(int handle) override;
  int LogCount() override;
  const char* LogLine(int index) override;
  int64_t DroppedCalls() override;
  int64_t DroppedLogLines() override;
  void GetSetMatrices(CMatrix* view, CMatrix* cameraView, CMatrix* projection) override;
  bool GetSetClipPlane(int index, Plane* out) override;
  void SetLockPitchPadding(int bytes) override;
  void LimitTextureSide(int side) override;
  void SetEffectCompiler(RendererEffectCompiler compiler) override { m_effectCompiler = compiler; }
  int ShaderCompiles() override;

  // Particle drawing (RendererParticles.cpp)
  bool IsTextureSelfTimed(const int* handle) override;
  void SetColorWriteMask(int mask) override;
  int GetDynamicCapacity(int buffer) override;

  // EffectHost
  void EffectBegin(Effect& effect) override;
  void EffectBeginPass(Effect& effect, const FxPass& pass, int passIndex) override;
  void EffectEndPass(Effect& effect) override;
  void EffectEnd(Effect& effect) override;
  void EffectGone(Effect& effect) override;

  // A loaded shader becomes its stage's shader of the shader-bound draws; one that goes is
  // forgotten.
  void BindShader(LoadedShader* shader, bool pixel);
  void ShaderGone(LoadedShader* shader);

 private:
  // The newest kRendererRecordLimit lines of one kind, and how many older ones went.
  struct Records {
    std::deque<std::string> lines;
    int64_t dropped = 0;
    void Add(std::string line);
    const char* At(int index) const;
  };

  struct Texture {
    std::string name;  // as loaded; empty for render textures
    int width = 0;
    int height = 0;
    int refs = 1;
    bool locked = false;
    bool renderTarget = false;
    // A cube render target: pixels holds its six faces one after another, +X first.
    bool cube = false;
    int addressU = kAddressWrap;
    int addressV = kAddressWrap;
    float value = 0.0f;
    KernelBlock<uint32_t> pixels;
    // Bytes per row a lock reports; 0: width x 4.
    int pitch = 0;
    // What the device draws into or samples: made on first use; dirty when the pixels changed
    // since. A file's decoded levels stay until the device has them.
    GlTextureKind kind = GlTextureKind::Colour;
    GlTexture gl;
    bool dirty = true;
    std::unique_ptr<TextureImage> image;
    // An atlas's own handle: the pages it holds a reference to and the entry names that lead
    // to them.
    std::vector<int> atlasPages;
    std::vector<std::string> atlasNames;
    // The target drawn into beside this one (SetSecondRenderTarget), or -1.
    int secondTarget = -1;
    // Drawn into with the back buffer's depth (SetRenderTarget mode 3) until restored away.
    bool framesDepth = false;
    // A volume texture's slices (pixels holds them one after another); 0 for a 2D texture.
    int depth = 0;
  };
  struct Buffer {
    bool index = false;
    int format = 0;
    int stride = 2;
    int count = 0;
    int refs = 1;
    bool locked = false;
    bool dynamic = false;
    int cursor = 0;  // next free vertex of a transient buffer
    KernelBlock<uint8_t> bytes;
    // The device's copy, and the bytes locked since it was last sent.
    GlBuffer gl;
    size_t dirtyBegin = 0;
    size_t dirtyEnd = 0;
  };
  struct BlendState {
    int blendMode = 0;
    int alphaBlend = 0;
    int code = kBlendAlpha;  // what the last of the two set
  };
  struct Answers {
    std::deque<int> queue;
    bool fixed = false;
    int value = 0;
  };

  // Does nothing while the call log is off; the calls a draw makes test m_recording before
  // they build their arguments, so that a frame without the log formats nothing.
  void Record(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Log(const std::string& text);
  // One scope group: Push records and remembers, Pop restores (an empty pop is logged).
  void PushScope(RendererStack stack, int value);
  void PopScope(RendererStack stack, const char* operation);
  // The scripted answer of op, or natural when none is scripted.
  int Answer(RendererAnswer op, int natural);
  void EmptyRestore(const char* operation);
  // Takes the second target off a target (and off its framebuffer).
  void DropSecondTarget(Texture& target);
  Texture* FindTexture(const int* handle);
  // The last buffer found of each kind is kept: a draw asks for the same two many times, and
  // finds them without a call.
  Buffer* FindBuffer(int handle, bool index) {
    const BufferMemo& memo = m_lastBuffer[index ? 1 : 0];
    return memo.buffer && memo.handle == handle ? memo.buffer : LookUpBuffer(handle, index);
  }
  Buffer* LookUpBuffer(int handle, bool index);
  // Erases the buffer and forgets it as a last-found one.
  void EraseBuffer(int handle);
  int NewTexture(Texture&& texture);
  // The atlas of a ".tai" file: its pages loaded, its entry names leading to them; -1 with
  // the reason when the file or a page is bad.
  int LoadTextureAtlas(const CStr& file, const KernelBlock<uint8_t>& bytes, std::string& why);
  int NewBuffer(Buffer&& buffer);
  // One reference of a live buffer of that kind less; its count afterwards (0 when it went).
  int DropBuffer(int buffer, bool index);
  // count elements from first of a live buffer of that kind, unless the answer refuses.
  void* LockRange(int buffer, bool index, int first, int count, RendererAnswer answer);
  void UpdateMemoryStats();
  // The device's texture of a live texture, made or refreshed as needed; null when it has none.
  GlTexture* DeviceTexture(int handle);
  void DropDeviceTexture(Texture& texture);
  // Render-target pixels read back into the texture's own block.
  void ReadBack(Texture& texture);
  // Makes a render target (a cube's face, or -1 the cube as a whole) current and pushes the
  // current one; false, pushing nothing, when it cannot be drawn into.
  bool BindTarget(const int* handle, int face);
  // The device draws into the target (-1: the back buffer) and face from now on.
  bool BindDeviceTarget(int handle, int face);
  // Marks bytes of a buffer as written: they go to the device before its next draw.
  static void MarkDirty(Buffer& buffer, size_t begin, size_t end);
  // The buffer's written bytes sent; null when the device has no copy.
  GlBuffer* DeviceBuffer(Buffer& buffer);
  // Draws count vertices (or indices) of the bound streams in the current states.
  void DrawBound(int kind, int64_t baseVertex, bool indexed, int64_t startIndex, int64_t count);
  // The bound light-map stream (stream 1 of the light map's format), or null; whether it
  // serves the draw's vertices first .. first + count (true without one), and why not.
  Buffer* LightMapStream();
  bool LightMapStreamFits(int64_t first, int64_t count);
  std::string LightMapStreamFault(int64_t first, int64_t count);
  // A draw through the current pass's programs (true), or false when the pass has none.
  bool DrawEffectPass(const GlDraw& draw, const VertexFormatDesc& format);
  // A draw through the bound shader pair; nothing without both.
  void DrawShaded(const GlDraw& draw, const VertexFormatDesc& format, bool screenQuad);
  // The renderer's own values (matrices, camera, sun, fog) into the program's globals of their
  // semantics; which globals took one are marked in taken.
  void UploadRendererValues(const GlProgram& program, std::vector<bool>& taken);
  // The whole target as a strip of four clip-space corners drawn through the bound shaders.
  void DrawShadedQuad();
  // The effect source or compiled effect text of a file, compiled or read; false with the
  // lines to log.
  bool CompileEffectText(const char* text, size_t length, const std::string& file, CompiledEffect& out,
                         std::vector<std::string>& errors);
  // The current states as the device takes them.
  GlRasterState RasterState(const VertexFormatDesc& format) const;
  void SyncFixedFunction(const VertexFormatDesc& format, bool lightMapStream);
  // Draws a quad of screen-space corners (top-left, top-right, bottom-left, bottom-right).
  void DrawCorners(const RendererVertex2D* corners, float depth, unsigned argb);
  void SetAlphaReference(int reference);
  void Bump(FixedFunctionState::Group group) { ++m_ffp.revision[group]; }
  static void DeviceLog(const char* line, void* self);
  // False, with a line, for a format the vertex format table does not declare.
  bool KnownFormat(int format, const char* call);
  // Whether a draw's vertices (first vertex of stream 0 on, count of them) and, when indexed,
  // its indices (startIndex on, indexCount of them) lie inside the bound buffers. A draw
  // that reaches past them is refused with one line per call site (the caller's address).
  bool DrawFits(const void* site, const char* call, int64_t first, int64_t count, int64_t startIndex,
                int64_t indexCount);
  // Why such a draw does not fit, for one that does not: its text is made only then, as
  // every draw of a frame is checked.
  std::string DrawFault(int64_t first, int64_t count, int64_t startIndex, int64_t indexCount);
  // Follows the desktop window's size (resized by its user) with the back buffer.
  void FollowWindowSize();
  bool OpenDevice(void* window);
  // The window layer is about to destroy a desktop window: one drawn into is left, and the
  // device draws on off-screen.
  static void OnNativeWindowGoing(void* native, void* self);
  // The back buffer's pixels, read from the device and made opaque (opaque black without one).
  bool FramePixels(KernelBlock<uint32_t>& pixels);
  // A 32-bit TGA through the file server (pixels null: opaque black); false when it fails.
  // It goes to "<file>.tmp" first, which then replaces the file.
  // pitch: bytes per row of pixels, 0 for width x 4.
  bool WriteTga(const CStr& file, int width, int height, const uint32_t* pixels, int pitch = 0);
  // The same pixels as an uncompressed A8R8G8B8 DDS (a file name ending in ".dds").
  bool WriteDds(const CStr& file, int width, int height, const uint32_t* pixels, int pitch = 0);
  static bool IsDdsName(const CStr& file);
  // The header, then the pixels row by row from the top as little-endian 0xAARRGGBB words.
  bool WriteImage(const CStr& file, const uint8_t* header, size_t headerSize, int width, int height,
                  const uint32_t* pixels, int pitch);
  static std::string HandleText(const int* handle);

  int m_refs = 1;
  Kernel* m_kernel;
  RendererLogCallback m_log = nullptr;
  // Every hook registered, each once, in the order registered: the application's and the
  // client's both hear the device.
  std::vector<RendererNotifyHook> m_hooksA;
  std::vector<RendererNotifyHook> m_hooksB;

  bool m_recording = false;
  Records m_calls;
  std::deque<RendererQuadRecord> m_quads;
  // The texture bound on each stage (-1 none).
  // The eight texture stages' textures: the fixed-function stages read the first ones, shaders
  // every one their samplers' units name.
  static constexpr int kTextureStages = 8;
  int m_stageTextures[kTextureStages] = {-1, -1, -1, -1, -1, -1, -1, -1};
  GlDevice m_device{&DeviceLog, this};
  // The states the fixed-function programs read, and the raster states.
  FixedFunctionState m_ffp;
  bool m_depthTest = true;
  int m_depthFunc = 4;
  // SetDepthBias's offsets, SetCullMode's mode as the raster state takes it, EnableTexturing.
  float m_depthBias = 0.0f;
  float m_slopeBias = 0.0f;
  int m_cullMode = 3;
  bool m_texturing = true;
  int m_samples = 0;
  // The quads DrawQuad2D and DrawScreenQuad draw go through a buffer of the renderer's own.
  Buffer m_quadBuffer;
  // The hardware cursor made last and what it was made of.
  ::SDL_Cursor* m_cursor = nullptr;
  int m_cursorTexture = -1;
  int m_cursorHotX = 0;
  int m_cursorHotY = 0;
  float m_cursorScale = 0.0f;
  Records m_logLines;
  Answers m_answers[int(RendererAnswer::Count)];
  std::vector<uint32_t> m_displayModes;
  bool m_displayModesScripted = false;
  int m_displayBits = 32;
  std::map<int, bool> m_capabilities;

  bool m_deviceCreated = false;
  bool m_restoredPending = false;
  bool m_inScene = false;
  bool m_active = true;
  bool m_fullscreen = false;
  int m_backWidth = 800;
  int m_backHeight = 600;

  BlendState m_blend;
  std::vector<BlendState> m_blendStack;
  int m_stateA = 0;
  std::vector<int> m_stateAStack;
  int m_stateB = 0;
  std::vector<int> m_stateBStack;
  int m_renderTarget = -1;
  // The face of a cube target (-1 the cube as a whole, or a 2D target).
  int m_renderTargetFace = -1;
  // Pushed targets: handle and face.
  std::vector<std::pair<int, int>> m_renderTargetStack;
  // Depth surfaces lent: the target (and face) that took each, whose own the pop gives back.
  struct DepthLoan {
    int target = -1;
    int face = -1;
  };
  std::vector<DepthLoan> m_depthStack;
  CMatrix m_view;
  CMatrix m_viewBeforeAlternative;
  CMatrix m_cameraView;
  std::map<int, Plane> m_clipPlanes;
  CMatrix m_projection;
  std::vector<CMatrix> m_viewStack;
  std::vector<CMatrix> m_projectionStack;
  CMatrix m_worldMatrix;
  std::vector<CMatrix> m_worldStack;
  int m_emptyRestores = 0;
  // The scene's scope groups (depth, blend op, cull, overlay, particle, lighting).
  std::map<int, std::vector<int>> m_scopes;
  std::map<int, int> m_scopeValues;
  int m_lockPitchPadding = 0;

  std::map<int, Texture> m_textures;
  std::map<std::string, int> m_textureByName;
  // The atlases whose pages are loading now, by their key: a page that leads back to one of
  // them would load it again without end.
  std::vector<std::string> m_atlasesLoading;
  int m_nextTexture = 0;
  std::map<int, Buffer> m_buffers;
  struct BufferMemo {
    int handle = -1;
    Buffer* buffer = nullptr;
  };
  // Vertex, then index: the last buffer FindBuffer found of the kind.
  BufferMemo m_lastBuffer[2];
  std::map<int, int> m_dynamicByFormat;
  int m_nextBuffer = 0;
  int m_rangesMade = 0;
  int m_streamSource = -1;
  // The first vertex of stream 0 that its offset set.
  int m_streamFirst = 0;
  // Stream 1 (a light map's set) and its offset in bytes.
  int m_stream1 = -1;
  int m_stream1Offset = 0;
  int m_indices = -1;
  int m_baseVertex = 0;
  // The call sites whose draws past their buffers have been reported.
  std::set<const void*> m_reportedDrawSites;
  std::shared_ptr<int> m_liveShaders = std::make_shared<int>(0);
  std::shared_ptr<int> m_liveEffects = std::make_shared<int>(0);
  std::shared_ptr<int> m_effectOptions = std::make_shared<int>(0);
  std::shared_ptr<EffectCallLog> m_effectLog = std::make_shared<EffectCallLog>();
  int m_effectCompiles = 0;
  RendererEffectCompiler m_effectCompiler = nullptr;
  // The pass drawn now (between BeginPass and EndPass) and the states Begin found.
  Effect* m_passEffect = nullptr;
  int m_passIndex = -1;
  Effect* m_begunEffect = nullptr;
  struct PassStates {
    BlendState blend;
    bool depthTest = true;
    int depthFunc = 4;
    bool depthWrite = true;
    int cullMode = 3;
    unsigned colorMask = 0xF;
    int alphaReference = 0;
    float depthBias = 0.0f;
    float slopeBias = 0.0f;
  };
  PassStates m_beforeEffect;
  bool m_depthWrite = true;
  // The colour channels written (red 1, green 2, blue 4, alpha 8) and the colour-mode scopes.
  unsigned m_colorMask = 0xF;
  std::vector<unsigned> m_colorModes;
  // The shaders the shader-bound draws go through: vertex, pixel.
  LoadedShader* m_boundShaders[2] = {nullptr, nullptr};
  // The vertex-shader constant registers, four floats each.
  std::vector<float> m_vsRegisters = std::vector<float>(256 * 4, 0.0f);
  // Set while a draw goes through the bound shaders.
  bool m_drawShaded = false;
  // Where loaded shaders find this renderer (null once it is gone).
  std::shared_ptr<RecordingRenderer*> m_shaderLink = std::make_shared<RecordingRenderer*>(this);
  std::unique_ptr<GlPrograms> m_programs;
  // The full-screen quad of the shader-bound draws, in clip space.
  Buffer m_shadedQuad;
  // The built-in textures by kind, made on first request (-1 not yet).
  int m_defaultTextures[5] = {-1, -1, -1, -1, -1};

  RendererFrameStats m_frame;
  RendererFrameStats m_lastFrame;
  RendererMemoryStats m_memory;
  bool m_fixedFrameStats = false;
  RendererFrameStats m_scriptedFrame;
  bool m_fixedMemory = false;
  int m_frameRingPos = 0;

  // Post effects: the pixel-shader constant registers (four floats each), which a pixel shader
  // of the shader-bound draws reads as its array global "psRegisters"; and a shader compiled
  // from text made here (null, with the compiler's lines logged under who).
  std::vector<float> m_psRegisters = std::vector<float>(32 * 4, 0.0f);
  IRendererShader* CompileShaderText(const ShaderRequest& request, const char* who);
};

}  // namespace tln::render
