#pragma once
// The recording renderer's control face, for tests: renderer->QueryInterface(kRendererControlId)
// gives it. Tests switch the call log on, script the answers of the device operations and
// the display modes, and read stack depths, live handle counts and the renderer's log.
//
// Call log lines are "Name(arg, arg, ...)": ints in decimal, flags and colours as 0x%08X,
// floats with %g, texture handles passed by pointer as their value (or "null"), texts in
// double quotes, pointers as "ptr" or "null".
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "render/IRenderer.h"

namespace tln {

inline constexpr int kRendererControlId = 0x524E4443;  // "CDNR"

// The most calls, and the most log lines, the recording keeps.
inline constexpr int kRendererRecordLimit = 4096;

// One 2D quad drawn while the call log was on: its corners (top-left, top-right, bottom-left,
// bottom-right, pixels and texture coordinates), its colour and the texture bound on stage 0
// (-1 none).
struct RendererQuadRecord {
  RendererVertex2D corners[4];
  unsigned argb = 0;
  int texture = -1;
};

// The set/save/restore and push/pop groups.
enum class RendererStack : int {
  Blend, StateA, StateB, View, Projection, RenderTarget, World,
  Depth, BlendOp, Cull, Overlay, Particle, Lighting, Surface, Count
};

// Operations whose answers a test can script.
// SupportsHardwareCursor answers whether a desktop window is drawn into, unless scripted.
// CompileEffect answers 1 (compiled) or 0 (refused) when scripted, else compiles; LockTexture
// answers 0 (refused) or 1 (locked as it would be) when scripted. The descriptor forms of the
// buffers (CreateVertexRange, CreateIndexRange, LockVertexRange, LockIndexRange) answer 0
// (refused: no handle, or a null lock) or 1 likewise.
enum class RendererAnswer : int {
  Init,
  CreateDevice,
  ResetDevice,
  IsDeviceReady,
  BeginScene,
  SupportsHardwareCursor,
  CompileEffect,
  LockTexture,
  CreateVertexRange,
  CreateIndexRange,
  LockVertexRange,
  LockIndexRange,
  Count
};

// A stored effect parameter: its kind (0 never set, 1 vector, 2 three-component vector, 3
// texture, 4 matrix-pointer table, 5 float in value[0], 6 matrix, 7 int array, 8 vector
// array), its value, and how often it was set.
struct EffectParameter {
  int kind = 0;
  float value[4] = {};
  int texture = -1;
  int sets = 0;
  // Copies of the matrices a matrix-pointer table named (kind 4), or the one matrix (kind 6).
  std::vector<Matrix44> matrices;
  std::vector<int> ints;
  std::vector<float> vectors;  // four floats per entry
};

inline constexpr int kEffectControlId = 0x43464645;  // "EFFC"

// The control face of an effect the renderer made: effect->QueryInterface(kEffectControlId).
class IEffectControl {
 public:
  IEffectControl() = default;
  IEffectControl(const IEffectControl&) = delete;
  IEffectControl& operator=(const IEffectControl&) = delete;

  // The last SetOption value (0 before any), and when it came: the renderer's count of
  // SetOption calls on all its effects, up to and with that one (0 before any).
  virtual int Option() = 0;
  virtual int OptionSequence() = 0;
  virtual int CurrentTechnique() = 0;
  // Null outside the techniques.
  virtual const char* TechniqueName(int technique) = 0;
  // Null outside 0 .. kEffectParameterCount - 1.
  virtual const EffectParameter* Parameter(int number) = 0;
  // Every parameter back to never set.
  virtual void ClearParameters() = 0;
  // What Begin answers for every technique from now on (0 runs no pass); until it is set, Begin
  // answers the technique's own pass count.
  virtual void SetPassCount(int passes) = 0;

 protected:
  ~IEffectControl() = default;
};

// Compiles effect text into the bytes of a compiled effect in place of the renderer's own
// compiler (a test's cheap effects); false with the reason.
using RendererEffectCompiler = bool (*)(const char* text, size_t length, std::string* container, std::string* why);

class IRendererControl {
 public:
  IRendererControl() = default;
  IRendererControl(const IRendererControl&) = delete;
  IRendererControl& operator=(const IRendererControl&) = delete;

  // Off at start: the renderer then keeps nothing of its calls nor of its log lines. While
  // on it keeps both, the newest kRendererRecordLimit of each (older ones are counted as
  // dropped). Switching it on or off keeps what was recorded.
  virtual void EnableCallLog(bool on) = 0;
  virtual int CallCount() = 0;
  // Null outside 0 .. CallCount() - 1; 0 is the oldest call kept.
  virtual const char* Call(int index) = 0;
  // Empties the calls and their dropped count, and the quads.
  virtual void ClearCalls() = 0;
  // The 2D quads drawn while the call log was on, the newest kRendererRecordLimit.
  virtual int QuadCount() = 0;
  // Null outside 0 .. QuadCount() - 1.
  virtual const RendererQuadRecord* Quad(int index) = 0;

  // Answers are taken from the queue first, then from the fixed answer when one is set, and
  // otherwise the renderer behaves as it would (a ready device after CreateDevice, 2 once
  // after a successful reset, a scene that cannot be begun twice).
  virtual void QueueAnswer(RendererAnswer op, int value) = 0;
  virtual void SetAnswer(RendererAnswer op, int value) = 0;
  virtual void ClearAnswers() = 0;
  // The modes GetDisplayModes lists (width * 65536 + height); 800x600 and 1024x768 at start.
  virtual void SetDisplayModes(const uint32_t* modes, int count) = 0;
  // The bit depth GetDisplayMode reports (32 at start).
  virtual void SetDisplayBits(int bits) = 0;
  virtual void SetCapability(int capability, bool present) = 0;
  // What GetFrameStats reports from now on (null: the counts of the last finished frame
  // again).
  virtual void SetFrameStats(const RendererFrameStats* stats) = 0;
  // Fixes the figures of the memory record that GetMemoryStats shares (null: live figures of
  // the resources again). The ring of per-frame texture bytes is taken too; the record stays
  // the one the caller zeroes entries in.
  virtual void SetMemoryStats(const RendererMemoryStats* stats) = 0;

  virtual int StackDepth(RendererStack stack) = 0;
  // The group's current value: blend mode, state A, state B, render target handle (-1 the
  // back buffer); 0 for the matrix groups.
  virtual int CurrentValue(RendererStack stack) = 0;
  // Restores and pops that found their stack empty (each also logged).
  virtual int EmptyRestores() = 0;

  virtual int LiveTextures() = 0;
  virtual int LiveVertexBuffers() = 0;
  virtual int LiveIndexBuffers() = 0;
  virtual int LiveShaders() = 0;
  // Effects made by CreateEffect and not yet released; effect compilations so far (each
  // also in the call log as "CompileEffect(<length>, data|null)").
  virtual int LiveEffects() = 0;
  virtual int EffectCompiles() = 0;
  // Textures the GL device holds (made when the device first needs one: at its load with a
  // device, else at its first draw; gone with its last reference).
  virtual int LiveDrawTextures() = 0;
  // The back buffer's pixels as drawn so far (0xAARRGGBB, rows top to bottom); false when the
  // size is not the back buffer's or nothing can be read.
  virtual bool ReadBackBuffer(uint32_t* pixels, int width, int height) = 0;
  // The handle's reference count; 0 when it is not live.
  virtual int TextureRefs(int handle) = 0;
  virtual int BufferRefs(int handle) = 0;

  // The renderer's own log lines while the call log was on (each line also went to the log
  // callback, or to the kernel's log before Init, whether kept or not).
  virtual int LogCount() = 0;
  virtual const char* LogLine(int index) = 0;

  // Calls and log lines that went to keep within the limit.
  virtual int64_t DroppedCalls() = 0;
  virtual int64_t DroppedLogLines() = 0;

  // The last view, camera-view and projection matrices set (the identity before any); a null
  // output is skipped.
  virtual void GetSetMatrices(CMatrix* view, CMatrix* cameraView, CMatrix* projection) = 0;
  // The clip plane last set at index; false when none was set there.
  virtual bool GetSetClipPlane(int index, Plane* out) = 0;
  // Extra bytes at the end of every row of the textures CreateTexture makes from now on (0 at
  // start): the pitch their locks report grows by it.
  virtual void SetLockPitchPadding(int bytes) = 0;
  // The largest texture side the device makes from now on, below its own (0: its own again).
  virtual void LimitTextureSide(int side) = 0;
  // CompileEffect (and CreateEffect of source) go through compiler from now on (null: the
  // renderer's own).
  virtual void SetEffectCompiler(RendererEffectCompiler compiler) = 0;
  // How many shader functions the process's compiler compiled rather than found in its cache.
  virtual int ShaderCompiles() = 0;

 protected:
  ~IRendererControl() = default;
};

}  // namespace tln
