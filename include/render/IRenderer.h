#pragma once
// What the engine sees of the renderer plug-in ("rendrix.dll", factory createIRenderer with the
// kernel pointer). The plug-in is loaded at run time; callers reach its interface through the
// application object, on the main thread only.
//
// Shared rules:
// - Textures, vertex buffers and index buffers are int handles, -1 meaning none, each with a
//   reference count: whoever loads, creates or takes a handle releases it once.
// - Render states come in set/save/restore groups; each group is a stack: Set and Save push
//   the current value, Restore pops it back. A caller restores what it set, in reverse order.
// - Interface space is 1024 x 768 units whatever the back buffer's size.
//
// Every operation is pure, so that a renderer missing one does not compile; test doubles
// derive from an inert renderer of the tests' own and override what their test looks at.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/IBase.h"
#include "core/maths.h"
#include "core/stringtln.h"

namespace tln {

class Kernel;

// The application's log callback for renderer messages.
using RendererLogCallback = void (*)(const CStr& text);
// The renderer's resource notifications (device lost and restored, as the renderer decides).
using RendererNotifyHook = void (*)();

struct RendererViewport {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  float minZ = 0.0f;
  float maxZ = 1.0f;
};

struct RendererDisplayMode {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 32;
  int refreshRate = 0;
};

// Counts of the last finished frame, in this order.
struct RendererFrameStats {
  uint32_t triangles = 0;
  uint32_t indexedDraws = 0;
  uint32_t draws = 0;
  uint32_t vertexDeclChanges = 0;
  uint32_t vertexShaderChanges = 0;
  uint32_t pixelShaderChanges = 0;
  uint32_t constantChanges = 0;
  uint32_t renderStateChanges = 0;
  uint32_t textureChanges = 0;
  uint32_t stageStateChanges = 0;
  uint32_t samplerStateChanges = 0;
  uint32_t transformChanges = 0;
};

// Resource figures. The ring holds the bytes of the textures allocated per frame; the statistics
// overlay sums it and zeroes each entry it has read.
struct RendererMemoryStats {
  static constexpr int kFrameRing = 4096;
  uint32_t vertexBytes = 0;
  uint32_t vertexPoolAllocs = 0;
  uint32_t vertexAllocs = 0;
  uint32_t indexBytes = 0;
  uint32_t indexPoolAllocs = 0;
  uint32_t indexAllocs = 0;
  uint32_t textureBytes = 0;
  uint32_t textureAllocs = 0;
  uint32_t reserved8 = 0;
  uint32_t reserved9 = 0;
  uint32_t textureAllocsPerFrame[kFrameRing] = {};
};

// One named sub-texture of an atlas: its rectangle in its page and the page's index.
struct TextureAtlasEntry {
  CStr name;
  float u0 = 0.0f;
  float v0 = 0.0f;
  float u1 = 1.0f;
  float v1 = 1.0f;
  int page = 0;
};

// An atlas to save: the named sub-textures in the order added and the page textures' handles
// in page order. Releasing the pages is the owner's job.
struct TextureAtlasDesc {
  std::vector<TextureAtlasEntry> entries;
  std::vector<int> pages;
};

// One corner of a 2D quad in back-buffer pixels with its texture coordinates.
struct RendererVertex2D {
  float x = 0.0f;
  float y = 0.0f;
  float u = 0.0f;
  float v = 0.0f;
};

// The interface's vertex, format 4 (28 bytes): x, y, z, rhw, colour (ARGB), u, v, written
// into the renderer's vertex memory, which need not be aligned.
inline void WriteScreenVertex(void* to, float x, float y, float z, float rhw, uint32_t colour, float u, float v) {
  auto* p = static_cast<uint8_t*>(to);
  std::memcpy(p, &x, 4);
  std::memcpy(p + 4, &y, 4);
  std::memcpy(p + 8, &z, 4);
  std::memcpy(p + 12, &rhw, 4);
  std::memcpy(p + 16, &colour, 4);
  std::memcpy(p + 20, &u, 4);
  std::memcpy(p + 24, &v, 4);
}

// A vertex range the renderer placed, seven words kept by value by its holder: the format, the
// vertex count, the first vertex of the range in its buffer, a word of the renderer's own,
// the format's attribute flags (as GetVertexFormatInfo gives them: 0x400 takes no light-map
// stream, 0x800 has its light-map stream per triangle corner), the stride and the buffer.
struct RendererVertexBufferDesc {
  int32_t format = 0;
  int32_t count = 0;
  int32_t baseVertex = 0;
  int32_t reserved = 0;
  uint32_t flags = 0;
  int32_t stride = 0;
  int32_t handle = -1;
};

// An index range, four words: the index count, a word of the renderer's own, the first index
// of the range in its buffer and the buffer (16-bit indices).
struct RendererIndexBufferDesc {
  int32_t count = 0;
  int32_t reserved = 0;
  int32_t baseIndex = 0;
  int32_t handle = -1;
};

// 17 floats; what they mean is the renderer's business.
struct RendererLight {
  float values[17] = {};
};

// A fixed-function light: the renderer's light kind code, colours as red, green, blue and
// alpha in 0..1, position, direction, range, falloff, the three attenuation factors and the
// inner and outer cone angles.
struct RendererFixedLight {
  int type = 0;
  float diffuse[4] = {};
  float specular[4] = {};
  float ambient[4] = {};
  float position[3] = {};
  float direction[3] = {};
  float range = 0.0f;
  float falloff = 0.0f;
  float attenuation[3] = {};
  float theta = 0.0f;
  float phi = 0.0f;
};

// The fixed-function material: colours as red, green, blue and alpha, and the specular power.
struct RendererMaterial {
  float diffuse[4] = {};
  float ambient[4] = {};
  float specular[4] = {};
  float emissive[4] = {};
  float power = 0.0f;
};

// A loaded shader: one HLSL function for the vertex or the pixel stage. Its constants are
// found by name (0: the shader lacks it) and keep their values until set again; Bind makes it
// its stage's shader of the shader-bound draws (DrawIndexedShaded, DrawScreenQuad's mode 1) until another shader of that stage is bound. Released through its base.
class IRendererShader : public IBase {
 public:
  virtual void Bind() = 0;
  virtual int GetParameter(const char* name) = 0;
  virtual void SetFloat(int parameter, float value) = 0;
  virtual void SetVector(int parameter, const float* xyzw) = 0;
  // A 4 x 4 matrix as the engine holds it (row vectors: mul(v, M)).
  virtual void SetMatrix(int parameter, const Matrix44* matrix) = 0;
  virtual void SetBool(int parameter, bool value) = 0;
  // An array global: count matrices, the one each pointer points at, one after another.
  virtual void SetMatrixArray(int parameter, const Matrix44* const* matrices, int count) = 0;
};

// Effect parameters are addressed by number, below this bound.
inline constexpr int kEffectParameterCount = 64;

// What an effect tells of one technique: its dynamic-light count, its flag word (the
// technique flag bits; 0x100 lit, 0x200 high quality, 0x1000 all lights in one technique) and
// one used-byte per parameter number.
struct TechniqueInfo {
  int lights = 0;
  unsigned flags = 0;
  uint8_t used[kEffectParameterCount] = {};
};

// A loaded effect, named by its file: techniques and a parameter store. A parameter keeps its
// value until it is set again; numbers outside 0 .. kEffectParameterCount - 1 are ignored.
// Reference-counted: whoever creates it releases it once.
class IEffect : public IBase {
 public:
  virtual const char* GetFileName() = 0;
  // Once, right after creation.
  virtual void SetOption(int option) = 0;
  virtual int GetTechniqueCount() = 0;
  // Null outside 0 .. GetTechniqueCount() - 1.
  virtual const TechniqueInfo* GetTechniqueInfo(int technique) = 0;
  // The technique for those flag bits: the last one whose flag word equals them, else 0.
  virtual int FindTechnique(unsigned flags) = 0;
  virtual void SetTechnique(int technique) = 0;
  // Whether any technique uses the parameter.
  virtual bool HasParameter(int number) = 0;
  virtual void SetVector(int number, const float* xyzw) = 0;
  virtual void SetVector3(int number, const float* xyz) = 0;
  // A null handle stores -1.
  virtual void SetTexture(int number, const int* handle) = 0;
  // The bone matrices of a skinned draw: the effect keeps copies of the count matrices the
  // table points at.
  virtual void SetMatrixPointerArray(int number, const Matrix44* const* table, int count) = 0;
  virtual void SetFloat(int number, float value) = 0;
  virtual void SetMatrix(int number, const Matrix44* matrix) = 0;
  // count ints, or count four-float vectors, copied from the array.
  virtual void SetIntArray(int number, const int* values, int count) = 0;
  virtual void SetVectorArray(int number, const float (*vectors)[4], int count) = 0;
  // The pass loop of the current technique: Begin answers its pass count, BeginPass(i) and
  // EndPass bracket the draws of pass i, End closes the technique.
  virtual int Begin() = 0;
  virtual void BeginPass(int pass) = 0;
  virtual void EndPass() = 0;
  virtual void End() = 0;
};

class IRenderer : public IBase {
 public:
  // Clear flags.
  enum : unsigned { kClearTarget = 1, kClearDepth = 2, kClearStencil = 4 };
  // Texture lock modes: 5 reads, 0 writes (the texture is drawn anew after the unlock).
  enum : int { kLockRead = 5, kLockWrite = 0 };
  // Texture formats of CreateTexture: 32-bit 0xAARRGGBB texels.
  enum : int { kFormatArgb32 = 5 };
  // Built-in textures of GetDefaultTexture.
  enum : int { kDefaultDiffuse = 0, kDefaultFurColour = 1, kDefaultNoDiffuse = 2, kDefaultBump = 3, kDefaultShadow = 4 };
  // Capabilities: the ps_2_a pixel-shader profile, shader model 3.
  enum : int { kCapabilityPs2a = 7, kCapabilityShaderModel3 = 8, kCapabilityPostShaders = 6 };
  // Texture stage channels.
  enum : int { kChannelColour = 1, kChannelAlpha = 2 };
  // Texture addressing axes and modes.
  enum : int { kAxisU = 3, kAxisV = 4, kAddressWrap = 1, kAddressClamp = 3 };
  // Device state answered by IsDeviceReady.
  enum : int { kDeviceNone = 0, kDeviceReady = 1, kDeviceRestored = 2 };
  // Primitive kinds of the draw calls: n triangles take 3n vertices as a list, n + 2 as a
  // strip or a fan.
  enum PrimitiveKind : int { kTriangleList = 3, kTriangleStrip = 4, kTriangleFan = 5 };
  // Blend codes of the blend groups: 0 opaque, 2 alpha blending, 16 additive (one/one); a code
  // of a factor pair is BlendCode(source, destination).
  enum BlendMode : int { kBlendOpaque = 0, kBlendAlpha = 2, kBlendAdditive = 16 };
  static constexpr int BlendCode(int source, int destination) { return 3 + 12 * source + destination; }
  // Vertex formats of the buffers and their layouts in order of attributes.
  enum VertexFormatId : int {
    kVertexScreenQuad = 1,       // x, y, z, w, one more float: the screen quad's corners
    kVertexColoured = 2,         // x, y, z, colour
    kVertexScreen = 4,           // x, y, z, rhw, colour, u, v: pre-transformed, the interface's
    kVertexSoftware = 6,         // the meshes' software vertex: position and normal first
    kVertexColouredUV = 7,       // x, y, z, colour, u, v
    kVertexLit = 8,              // position, normal, one texture coordinate set
    kVertexCloud = 14,           // x, y, z, colour, two texture coordinate sets
    kVertexLitTangent = 15,      // and the tangent
    kVertexLitTwoSets = 19,      // position, normal, two sets
    kVertexLitColoured = 20,     // position, normal, colour, one set
    kVertexLightMapStream = 22,  // a light map's two coordinates, stream 1
    kVertexTangentFrame = 24,    // with the tangent frame per triangle corner
    kVertexSkinned = 25,         // with four weights and four palette slots
    kVertexSkinnedTangent = 26,  // and the tangent
    kVertexTerrain = 31,         // the terrain's 16 bytes
  };

  // ---- Start and device ----
  // The log callback takes the renderer's messages from now on.
  virtual bool Init(RendererLogCallback log, Kernel* kernel) = 0;
  virtual bool CreateDevice() = 0;
  // For every display-mode change.
  virtual bool ResetDevice(void* window, int width, int height, bool fullscreen) = 0;
  // Each frame: kDeviceNone, kDeviceReady, or kDeviceRestored when the device just came back.
  virtual int IsDeviceReady() = 0;
  // Fills up to maxModes values width * 65536 + height; returns how many it wrote.
  virtual int GetDisplayModes(uint32_t* modes, int maxModes) = 0;
  virtual RendererDisplayMode* GetDisplayMode(RendererDisplayMode* mode) = 0;
  virtual void SetActive(bool active) = 0;
  // Once per frame before the frame step.
  virtual void FrameTick() = 0;
  virtual bool HasCapability(int capability) = 0;
  // The multisample count of the device.
  virtual void SetMultiSampling(int samples) = 0;
  // Reload every texture / every shader from its file; true when all of them reloaded.
  virtual bool ReloadTextures() = 0;
  virtual bool ReloadShaders() = 0;
  // Writes the list of loaded textures to the log.
  virtual void DumpTextures() = 0;
  // Adds a hook to those told of a device reset (A before it, B after a reset that worked);
  // each registered hook is called once per event, in the order registered. Null adds none.
  virtual void SetNotifyHookA(RendererNotifyHook hook) = 0;
  virtual void SetNotifyHookB(RendererNotifyHook hook) = 0;
  // Back-buffer size in pixels.
  virtual void GetBackBufferSize(int* width, int* height) = 0;

  // ---- Frame ----
  virtual bool IsInScene() = 0;
  virtual bool BeginScene() = 0;
  virtual void Clear(unsigned flags, unsigned argb) = 0;
  virtual void EndScene() = 0;
  virtual void Present() = 0;
  // Fills x, y, width, height, minimum and maximum depth; returns viewport.
  virtual RendererViewport* GetViewport(RendererViewport* viewport) = 0;
  // Fills rect with the view rectangle (x, y, width, height) and returns it.
  virtual int* GetViewRect(int* rect) = 0;
  // The aspect ratio the camera takes when r_autoAspect is on.
  virtual double GetAutoAspect() = 0;

  // ---- Interface space (in place) ----
  virtual void UIToScreen(float* x, float* y) = 0;
  virtual void ScreenToUI(float* x, float* y) = 0;

  // ---- Camera and transforms ----
  virtual CVector GetCameraPosition() = 0;
  // The camera's right, up and forward axes in world space.
  virtual void GetCameraFrame(CVector* right, CVector* up, CVector* forward) = 0;
  // The camera's world matrix (the inverse of the camera view: rows right, up, forward, eye),
  // the projection, and the camera view times the projection.
  virtual void GetCameraMatrix(CMatrix* out) = 0;
  virtual void GetProjectionMatrix(CMatrix* out) = 0;
  virtual void GetViewProjMatrix(CMatrix* out) = 0;
  // Projects a point given relative to the camera position: x and y in back-buffer pixels,
  // z the depth.
  virtual CVector ProjectPoint(const CVector& relative) = 0;
  // The world-space unit direction through a back-buffer pixel; returns out.
  virtual CVector* UnprojectToDirection(CVector* out, float x, float y) = 0;
  virtual void SetViewMatrix(const CMatrix& view) = 0;
  // The drawing view (what SetViewMatrix set last), while the camera position and axes follow
  // the camera view.
  virtual void GetViewMatrix(CMatrix* out) = 0;
  // Around a changed drawing view: what is drawn between uses it; the end brings the view of
  // the begin back.
  virtual void BeginAlternativeView() = 0;
  virtual void EndAlternativeView() = 0;
  // Around debug lines in flat colours: no texture, lighting or depth writes.
  virtual void BeginFlatLines() = 0;
  virtual void EndFlatLines() = 0;
  // The view the camera queries answer from.
  virtual void SetCameraViewMatrix(const CMatrix& view) = 0;
  virtual void SetProjectionMatrix(const CMatrix& projection) = 0;
  virtual void PushViewMatrix() = 0;
  virtual void PopViewMatrix(int flags) = 0;
  virtual void PushProjectionMatrix() = 0;
  virtual void PopProjectionMatrix() = 0;
  virtual void SetClipPlane(int index, const Plane& plane) = 0;

  // ---- Render states ----
  virtual void SetBlendMode(int mode) = 0;
  virtual void SaveBlendMode() = 0;
  virtual void RestoreBlendMode() = 0;
  virtual void SetStateA(int value) = 0;
  virtual void SaveStateA() = 0;
  virtual void RestoreStateA() = 0;
  virtual void SetStateB(int value) = 0;
  virtual void SaveStateB() = 0;
  virtual void RestoreStateB() = 0;
  // Changes the blend group's current value (what SaveBlendMode saved); pushes nothing.
  virtual void SetAlphaBlend(int mode, int flags) = 0;
  virtual void SetAlphaRef(int reference) = 0;
  virtual void SetDepthTest(int enable, int flags) = 0;
  // Scopes: a depth mode (3 draws regardless of depth) and a render-state mode, each restored
  // by its Pop; a two-value draw state.
  virtual void PushDepthMode(int mode) = 0;
  virtual void PopDepthMode() = 0;
  virtual void PushRenderState(int mode) = 0;
  virtual void PopRenderState() = 0;
  // A scope of the surface mode (0 solid) of the draws between them.
  virtual void PushSurfaceMode(int mode) = 0;
  virtual void PopSurfaceMode() = 0;
  virtual void SetDrawState(int a, int b) = 0;
  virtual void SetDepthFunc(int function, int flags) = 0;
  virtual void SetLighting(int enable) = 0;
  virtual void SetLight(const RendererLight* light) = 0;
  // The fixed-function light of an index, its enable, and the material.
  virtual void SetFixedLight(int index, const RendererFixedLight& light) = 0;
  virtual void EnableFixedLight(int index, bool enable) = 0;
  virtual void SetMaterial(const RendererMaterial& material) = 0;
  virtual void SetTexCoordGen(int stage, float m0, float m1, float m2, float m3,
                              float m4, int mode, float u0, float v0, float u1,
                              float v1) = 0;
  // 1 while interface quads are drawn.
  virtual void SetInterfaceFlag(int flag) = 0;
  // channel: kChannelColour or kChannelAlpha.
  virtual void SetTextureStageOp(int stage, int channel, int op) = 0;
  // The scene's state scopes: each Push remembers the group's value (and sets the one given),
  // its Pop puts the remembered one back. Blend codes: 0 opaque, 2 alpha blending, 3 + 12 x
  // source factor + destination factor; the other codes are the renderer's.
  virtual void PushBlendMode(int code) = 0;
  virtual void PushCurrentBlendMode() = 0;
  virtual void PopBlendMode() = 0;
  virtual void PushBlendOp(int op) = 0;
  virtual void PopBlendOp() = 0;
  virtual void PushCurrentDepthMode() = 0;
  virtual void PushCullMode(int mode) = 0;
  virtual void PopCullMode() = 0;
  virtual void PushOverlayMode(int mode) = 0;
  virtual void PopOverlayMode() = 0;
  virtual void PushParticleMode(int mode) = 0;
  virtual void PopParticleMode() = 0;
  virtual void PushLightingMode(int mode) = 0;
  virtual void PopLightingMode() = 0;
  // Alpha-test reference (0 off); remembers nothing.
  virtual void SetAlphaTest(int reference) = 0;
  virtual void SetWorldTransform(const CMatrix& world) = 0;
  // Puts back a stage setting the terrain's sprite drawing changes; unbinds and resets a stage.
  virtual void ClearStageOption(int stage) = 0;
  virtual void ResetTextureStage(int stage) = 0;
  virtual void SetStageParams(int stage, int a, int b) = 0;
  // Switches the stage and the ones above it off.
  virtual void DisableStage(int stage) = 0;
  // The constant colour of the stages.
  virtual void SetTextureFactor(unsigned argb, int flags) = 0;
  // Linear fog of the 3D draws, towards the colour from start to end (view-space depth); enable
  // false turns it off.
  virtual void SetFog(bool enable, unsigned argb, float start, float end) = 0;

  // ---- Textures ----
  // Writes the new handle (>= 0) to *handle, or a negative value when the file cannot be read;
  // returns the same value.
  virtual int LoadTexture(int* handle, const CStr& file, unsigned flags) = 0;
  // Both return the handle's count afterwards (0 for a handle the renderer does not know).
  virtual int AddRefTexture(const int* handle) = 0;
  virtual int ReleaseTexture(const int* handle) = 0;
  // A null handle or -1 unbinds the stage.
  virtual void SetTexture(int stage, const int* handle, double value) = 0;
  // Binds a native texture object; null unbinds.
  virtual void SetTextureHandle(int stage, const void* native) = 0;
  virtual void SetTextureAddress(const int* handle, int axis, int mode) = 0;
  virtual void SetTextureValue(const int* handle, float value) = 0;
  // name is left as it is for a handle the renderer does not know.
  virtual void GetTextureName(const int* handle, CStr& name) = 0;
  // width and height are left as they are for a handle the renderer does not know.
  virtual void GetTextureSize(const int* handle, int* width, int* height) = 0;
  // The texture's 32-bit ARGB pixels, rows top to bottom, width pixels per row; pitch (bytes
  // per row) is written when asked. Null for an unknown handle.
  virtual void* LockTexture(const int* handle, int mode, int* pitch) = 0;
  virtual void UnlockTexture(const int* handle) = 0;
  virtual bool CreateRenderTexture(int* handle, int width, int height, int format, int flags) = 0;
  // A texture of the format's texels (kFormatArgb32: 32-bit colour with alpha; 32: one 16-bit
  // unsigned value), filled through LockTexture, found later by LoadTexture under its name when
  // the name is not empty; false and *handle = -1 on failure.
  virtual bool CreateTexture(int* handle, const CStr& name, int width, int height, int format,
                             unsigned flags) = 0;
  // A built-in texture for a missing one (the kDefault kinds); the renderer keeps its own
  // reference, a holder adds one. -1 for another kind.
  virtual int GetDefaultTexture(int kind) = 0;
  // Pushes the current target.
  virtual bool SetRenderTarget(const int* handle, int slot) = 0;
  virtual void RestoreRenderTarget() = 0;
  virtual bool SaveTexture(const int* handle, const CStr& file) = 0;
  // Source's texels into target, scaled to target's size (nearest texel) when the sizes
  // differ; false when either is unknown or holds no 32-bit texels.
  virtual bool CopyTexture(const int* target, const int* source) = 0;
  // Stores the atlas under path (without extension) as path + ".tai" and its page images.
  // LoadTexture of the ".tai" name then gives a handle that stands for the atlas (releasing it
  // lets the pages go), and while it lives LoadTexture of an entry's name gives that entry's
  // page. False when the atlas or a page cannot be written; the old ".tai" file then stays.
  virtual bool SaveTextureAtlas(const CStr& path, const TextureAtlasDesc& atlas) = 0;
  // A sampler state of the texture; states 3 and 4 address u and v as SetTextureAddress does.
  virtual void SetTextureState(const int* handle, int state, int value) = 0;
  // The frame as a TGA: to file (null: the first free "screenshot%03d.tga"); width and height
  // -1 for the back buffer's.
  virtual void TakeScreenshot(const char* file, int width, int height) = 0;
  virtual void SaveScreenshotAs(const CStr& file) = 0;

  // ---- Hardware cursor ----
  virtual void SetHardwareCursor(const int* texture, int hotX, int hotY, float scale) = 0;
  virtual void ShowHardwareCursor(bool show) = 0;
  virtual bool SupportsHardwareCursor() = 0;

  // ---- Vertex and index buffers ----
  // Buffer flags: a buffer rewritten every frame (locks of it take the whole range).
  enum : unsigned { kBufferDynamic = 0x200 };
  // kVertexTerrain, the terrain's 16-byte vertex: height, four bytes of block-local x, z,
  // x or water, z, packed normal, packed tangent.
  enum : int { kFormatTerrain = kVertexTerrain };
  virtual int CreateVertexBuffer(int format, int count, unsigned flags) = 0;
  // 16-bit indices.
  virtual int CreateIndexBuffer(int count, unsigned flags) = 0;
  // The shared transient buffer of a vertex format, with one reference taken.
  virtual int GetDynamicVertexBuffer(int format) = 0;
  // count 0: from first to the end. Null for an unknown handle or a range outside the buffer.
  virtual void* LockVertexBuffer(int buffer, int first, int count, unsigned flags) = 0;
  // Room for count vertices in a transient buffer; *firstVertex gets the first one's number.
  virtual void* LockDynamicVertices(int buffer, int count, unsigned flags, int* firstVertex) = 0;
  virtual void UnlockVertexBuffer(int buffer) = 0;
  // Ends the write of a transient buffer's LockDynamicVertices room.
  virtual void UnlockDynamicVertices(int buffer) = 0;
  virtual void* LockIndexBuffer(int buffer, int first, int count, unsigned flags) = 0;
  virtual void UnlockIndexBuffer(int buffer) = 0;
  // Both return the buffer's count afterwards.
  virtual int ReleaseVertexBuffer(int buffer) = 0;
  virtual int ReleaseIndexBuffer(int buffer) = 0;

  // ---- Buffers by descriptor ----
  // A range of a vertex or index buffer that the renderer places where it likes: the holder
  // keeps the descriptor by value and draws from its base vertex or base index. A lock gives
  // the range's first element, null on failure; a failed create leaves the handle -1. Each
  // range made is released once. The *Range operations are what a renderer overrides (their
  // own names, so that a double overriding the handle forms hides nothing).
  bool CreateVertexBuffer(RendererVertexBufferDesc* desc, int format, int count) {
    return CreateVertexRange(desc, format, count);
  }
  void* LockVertexBuffer(RendererVertexBufferDesc* desc) { return LockVertexRange(desc); }
  void UnlockVertexBuffer(RendererVertexBufferDesc* desc) { UnlockVertexRange(desc); }
  void ReleaseVertexBuffer(RendererVertexBufferDesc* desc) { ReleaseVertexRange(desc); }
  bool CreateIndexBuffer(RendererIndexBufferDesc* desc, int count) { return CreateIndexRange(desc, count); }
  void* LockIndexBuffer(RendererIndexBufferDesc* desc) { return LockIndexRange(desc); }
  void UnlockIndexBuffer(RendererIndexBufferDesc* desc) { UnlockIndexRange(desc); }
  void ReleaseIndexBuffer(RendererIndexBufferDesc* desc) { ReleaseIndexRange(desc); }

  virtual bool CreateVertexRange(RendererVertexBufferDesc* desc, int format, int count) = 0;
  virtual void* LockVertexRange(RendererVertexBufferDesc* desc) = 0;
  virtual void UnlockVertexRange(RendererVertexBufferDesc* desc) = 0;
  virtual void ReleaseVertexRange(RendererVertexBufferDesc* desc) = 0;
  virtual bool CreateIndexRange(RendererIndexBufferDesc* desc, int count) = 0;
  virtual void* LockIndexRange(RendererIndexBufferDesc* desc) = 0;
  virtual void UnlockIndexRange(RendererIndexBufferDesc* desc) = 0;
  virtual void ReleaseIndexRange(RendererIndexBufferDesc* desc) = 0;

  virtual void SetStreamSource(int buffer) = 0;
  // Vertex stream `stream` reads the buffer of *handle from offset bytes on (stream 0 the
  // mesh's vertices, stream 1 a light map's texture coordinates).
  virtual void SetStreamSource(int stream, const int* handle, int offset) = 0;
  virtual void SetIndices(int buffer, int baseVertex) = 0;
  virtual void DrawPrimitive(int kind, int firstVertex, int primitives) = 0;
  // Meshes: the attribute flags (position 0x1, normal 0x4, colour 0x10, texture coordinates
  // 0x40 and 0x80, tangent 0x100, skin tail 0x400, per-triangle tangent frame 0x800) and the
  // stride of a vertex format, false for a format the renderer does not know; room for count
  // indices of a dynamic index buffer (*firstIndex gets the first one's number, the write ends
  // with UnlockIndexBuffer); indexed triangles whose indices count from baseVertex; the world
  // transform of the current draw.
  virtual bool GetVertexFormatInfo(int format, unsigned* flags, int* stride) = 0;
  virtual uint16_t* LockDynamicIndices(int buffer, int count, int* firstIndex) = 0;
  virtual void DrawIndexed(int kind, int baseVertex, int minVertex, int vertices, int startIndex,
                           int primitives) = 0;
  virtual void GetBaseTransform(CMatrix* out) = 0;
  virtual void DrawIndexedPrimitive(int kind, int minVertex, int vertices, int startIndex,
                                    int primitives) = 0;
  // Corners top-left, top-right, bottom-left, bottom-right; the texture bound on stage 0.
  virtual void DrawQuad2D(const RendererVertex2D* corners, float depth, unsigned argb) = 0;
  // The current target's whole rectangle; mode 1 draws it through the shaders last bound
  // (IRendererShader::Bind), any other mode with the texture on stage 0.
  virtual void DrawScreenQuad(int mode) = 0;
  virtual void BeginTextDraw() = 0;

  // ---- Shaders ----
  // Null when the file does not load.
  virtual IRendererShader* LoadShader(const CStr& file, const CStr& entry, int kind) = 0;

  // ---- Effects ----
  // Loads an effect file (source or compiled); null when it does not load.
  virtual IEffect* CreateEffect(const char* file, int flags) = 0;
  // Compiles effect source. With data, the compiled bytes come back in a block of the
  // kernel's allocator (the caller frees it through the kernel) and their count in *size.
  virtual bool CompileEffect(const char* text, size_t length, void** data, unsigned* size) = 0;

  // ---- Statistics ----
  virtual RendererFrameStats* GetFrameStats(RendererFrameStats* stats) = 0;
  // The renderer's own record (the overlay zeroes ring entries in it); null when there is none.
  virtual RendererMemoryStats* GetMemoryStats() = 0;
  virtual void DrawEffectStats() = 0;

  // ---- World matrix ----
  // A scope of the world transform of the draws between them: Push saves the current world
  // matrix and makes world (null: the current one) current, Pop restores the saved one.
  virtual void PushWorldMatrix(const CMatrix* world) = 0;
  virtual void PopWorldMatrix() = 0;

  // ---- The world's frame: viewports, depth, cube faces ----
  // The rectangle and depth range the next draws go to, until the next target bind resets it
  // to the whole target.
  virtual void SetViewport(const RendererViewport& viewport) = 0;
  // The constant and the slope-scaled depth offsets of the next draws (0, 0: none), in depth
  // units of 0..1.
  virtual void SetDepthBias(float bias, float slopeBias) = 0;
  // The cull mode of the next draws outside a cull scope: 0 none, 1 culls clockwise faces (a
  // mirrored view's), 2 counter-clockwise faces (the usual); flags are the renderer's.
  virtual void SetCullMode(int mode, int flags) = 0;
  // Texturing on or off for the next draws (off: every stage reads as unbound).
  virtual void EnableTexturing(bool enable) = 0;
  // A face (0..5: +X, -X, +Y, -Y, +Z, -Z; -1 the cube as a whole) of a cube texture as the
  // current target, mode as SetRenderTarget's slot; pushes the current target as
  // SetRenderTarget does. False when rendering into it cannot start (nothing is pushed).
  virtual bool SetCubeRenderTarget(const int* cube, int face, int mode) = 0;
  // A depth texture as the depth surface of the current target, until PopDepthTarget; false
  // (and nothing to pop) when it cannot be.
  virtual bool PushDepthTarget(const int* depth) = 0;
  virtual void PopDepthTarget() = 0;
  // The depth texture's values into one face of a cube texture of the same size; false when
  // either is unknown or they do not match.
  virtual bool CopyDepthToCubeFace(const int* depth, const int* cube, int face) = 0;

  // ---- Shader-bound draws ----
  // The colour channels the next draws write, until the pop: 0 all of them; otherwise a mask of
  // the bytes of 0xAARRGGBB (0xFF0000FF: alpha and blue only).
  virtual void PushColorMode(int mode) = 0;
  virtual void PopColorMode() = 0;
  // An indexed draw of the buffers set as DrawIndexedPrimitive's, through the vertex and pixel
  // shaders last bound (IRendererShader::Bind) instead of the fixed-function stages; nothing
  // is drawn before both stages have one.
  virtual void DrawIndexedShaded(int kind, int minVertex, int vertices, int startIndex, int primitives) = 0;
  // Vertex-shader constant registers first .. first + count - 1 (0 .. 255), four floats each; a
  // vertex shader of the shader-bound draws reads register r as element r of its array global
  // "vsRegisters". Registers keep their values until set again.
  virtual void SetVertexShaderConstants(int first, const float* xyzw, int count) = 0;

  // ---- Particle drawing ----
  // Point and line lists of the draw calls: n points take n vertices, n lines 2n.
  enum : int { kPointList = 0, kLineList = 1 };
  // Whether the texture picks its own frame by its own clock (phases given to SetTexture then
  // change nothing); false for an unknown handle.
  virtual bool IsTextureSelfTimed(const int* handle) = 0;
  // The colour channels the next draws write, kept until set again or until a colour-mode scope
  // ends: bits 1 red, 2 green, 4 blue, 8 alpha (15 all, 0 depth only).
  virtual void SetColorWriteMask(int mask) = 0;
  // The most vertices one LockDynamicVertices of the transient buffer holds; 0 for a handle
  // that is not one.
  virtual int GetDynamicCapacity(int buffer) = 0;
  // ---- Water, shores and roads ----
  // The texture-coordinate transform of a stage: flags 0 off, 2 the first two coordinates
  // through the stage's matrix (u' = u m11 + v m21 + m31, v' = u m12 + v m22 + m32).
  virtual void SetTextureTransformFlags(int stage, int flags) = 0;
  virtual void SetTextureMatrix(int stage, const Matrix44& matrix) = 0;
  // ---- Light-map bake: float targets, a second target, lockable copies ----
  // Texture formats: 15 and 16 lockable textures of four 32-bit / four 16-bit floats a texel
  // (CreateTexture; a lock gives them as stored, pitch in bytes), 17 and 18 render targets of
  // four 32-bit / four 16-bit floats (CreateRenderTexture; a lock of the target itself gives
  // 32-bit colour clamped to 0..1).
  enum : int { kFormatFloat4Copy = 15, kFormatHalf4Copy = 16, kFormatFloat4Target = 17, kFormatHalf4Target = 18 };
  // A colour target of the current 2D target's size as its colour output 1 beside its own (a
  // pixel shader's second output; clears reach both), until removed by null or -1 or until the
  // current target is restored away. False, nothing changed, when the pair cannot draw together.
  virtual bool SetSecondRenderTarget(const int* handle) = 0;
  // A 2D render target's texels into a lockable texture of the same size and texel kind
  // (formats 17 -> 15, 18 -> 16, colour targets -> 5 or 7), exactly as stored; false, the
  // copy untouched, when the pair does not match or the target cannot be read.
  virtual bool CopyRenderTargetToTexture(const int* target, const int* copy) = 0;
  // A volume texture of width x height x depth 32-bit ARGB texels (format 5 only), transparent
  // black, sampled as a 3D texture. LockTexture gives its slices one after another, each of
  // height rows of pitch bytes (the slice pitch is pitch x height). False and *handle = -1 on
  // failure.
  virtual bool CreateVolumeTexture(int* handle, int width, int height, int depth, int format) = 0;
  // ---- Post effects ----
  // The back buffer's pixels into the texture, scaled to its size (nearest texel); false when
  // the texture is unknown or there is no back buffer to read.
  virtual bool CopyBackBuffer(const int* texture) = 0;
  // Pixel-shader constant registers first .. first + count - 1 (0 .. 31), four floats each.
  virtual void SetPixelShaderConstants(int first, const float* xyzw, int count) = 0;
  // A pixel shader from pixel-shader 1.1 assembly; null, with a log line naming the file, for
  // a file that does not load or uses an instruction the renderer does not translate.
  virtual IRendererShader* LoadAssembledShader(const CStr& file, int kind) = 0;

  // ---- Water surface ----
  // Whether shaders of a profile code run (0 vertex 1.1, 5 pixel 1.4, 6 pixel 2.0); a test
  // renderer takes SetCapability(kCapabilityShaderProfile + code, false) as its absence.
  enum : int { kCapabilityShaderProfile = 100 };
  virtual bool HasShaderSupport(int profile) = 0;
  // The frame drawn so far in the current target, scaled into a render texture.
  virtual void CopyFrameToTexture(const int* texture) = 0;
  // The 2 x 2 bump-mapping matrix of a stage.
  virtual void SetBumpEnvMatrix(int stage, float m00, float m01, float m10, float m11) = 0;
};

}  // namespace tln
