#pragma once
// The fixed-function stages the engine's states describe (texture stage operations, the texture
// factor, generated texture coordinates, eight lights and the material, the 17-float light
// record, clip planes, the alpha test and linear fog), as GLSL 330 programs generated from the
// states: one program per state key, made on first use and kept.
//
// Conventions shared with the device (GlDevice):
// - A vertex attribute's location is its VertexSemantic's value; every attribute is read as
//   floats (glVertexAttribPointer; UByteNorm normalized, UByte not), and a colour as its four
//   bytes in memory order (size 4, not GL_BGRA): the programs put them back in ARGB order.
// - Texture stage i samples texture unit i; stage 1 reads the light map's coordinates when the
//   vertices have them, every other stage the first set.
// - The programs write all six gl_ClipDistance values, 1 for a plane out of clipMask: the
//   device enables GL_CLIP_DISTANCEi for each bit of clipMask.
// - Matrices are the engine's row-vector matrices, sent in their own memory layout: a point is
//   transformed as position x world x view x projection.
// - Depth 0..1 of the engine maps onto GL's -1..1, and y is flipped in clip space: every target
//   holds its top row first, as loaded textures and screenshots do. Faces clockwise on the
//   engine's screen are then counter-clockwise to GL (glFrontFace(GL_CCW)).
// - Screen-space vertices are in the target's pixels, (0, 0) on the first pixel's corner.
// Needs a current GL 3.3 core context for every call but the key's.
#include <cstdint>
#include <memory>

#include "core/maths.h"
#include "platform/renderer/VertexFormats.h"
#include "render/IRenderer.h"

namespace tln::render {

inline constexpr int kFixedStages = 4;
inline constexpr int kFixedLights = 8;
inline constexpr int kFixedClipPlanes = 6;

// A stage's texture: none bound, a 2D texture or a cube map.
enum class StageTexture : uint8_t { None, Flat, Cube };

struct TexCoordGen {
  int mode = 0;  // 0: the vertex's own coordinates
  float m[5] = {};
  float u0 = 0.0f, v0 = 0.0f, u1 = 0.0f, v1 = 0.0f;
};

// Everything the renderer's calls set that the fixed-function stages read. The renderer keeps
// one and changes it as calls arrive; revision[g] grows whenever a value of group g changes, so
// that a program sends only the groups it has not seen.
struct FixedFunctionState {
  enum Group : int { kWorld, kCamera, kTarget, kMaterial, kLights, kStages, kFog, kAlpha, kClip, kGroupCount };
  uint32_t revision[kGroupCount] = {};

  // The vertices drawn: stream 0's format, and whether stream 1 adds the light map's set.
  const VertexFormatDesc* format = nullptr;
  bool lightMapStream = false;

  // kWorld
  CMatrix world;
  // kCamera
  CMatrix view;
  CMatrix projection;
  // kTarget: the size of the target drawn into, for screen-space vertices.
  int targetWidth = 800;
  int targetHeight = 600;

  // kMaterial
  RendererMaterial material;
  // kLights
  bool lighting = false;
  bool lightOn[kFixedLights] = {};
  // Light kinds: 2 directional (the scene's sun), 1 point, 3 spot.
  RendererFixedLight lights[kFixedLights];
  // SetLight's record: set (non-null) since the last SetLight(null).
  bool lightRecordSet = false;
  RendererLight lightRecord;

  // kStages
  int colourOp[kFixedStages] = {4, 0, 0, 0};
  int alphaOp[kFixedStages] = {4, 0, 0, 0};
  StageTexture texture[kFixedStages] = {};
  TexCoordGen texGen[kFixedStages];
  uint32_t textureFactor = 0xFFFFFFFFu;
  // A stage's texture-coordinate transform: flags 2 take (u, v, 1) through the rows of the
  // stage's matrix (u' = u m11 + v m21 + m31, v' = u m12 + v m22 + m32); 0 leaves them.
  int texTransform[kFixedStages] = {};
  CMatrix texMatrix[kFixedStages];

  // kFog: linear fog from fogStart to fogEnd (view-space depth).
  bool fog = false;
  uint32_t fogColour = 0;
  float fogStart = 0.0f;
  float fogEnd = 1.0f;

  // kAlpha: fragments with alpha < alphaReference / 255 are dropped; 0 keeps every fragment.
  int alphaReference = 0;

  // kClip: a bit per plane that clips (planes in world space; the kept side has a.x + b.y +
  // c.z + d >= 0).
  unsigned clipMask = 0;
  Plane clipPlanes[kFixedClipPlanes];
};

class GlFixedFunction {
 public:
  // log takes a line for each program that cannot be built and for each stage operation,
  // light kind or coordinate generation mode it does not know (once per value).
  using LogFn = void (*)(const char* line, void* context);
  GlFixedFunction(LogFn log, void* context);
  ~GlFixedFunction();
  GlFixedFunction(const GlFixedFunction&) = delete;
  GlFixedFunction& operator=(const GlFixedFunction&) = delete;

  // Makes the program of the state's key current (glUseProgram) and sends what changed since
  // it last ran; false (nothing current) when the program cannot be built.
  bool Use(const FixedFunctionState& state);
  // Programs made so far.
  int ProgramCount() const;
  // Forgets every program without a GL call (the context is going, and its programs with it);
  // the next Use builds again. Destroying the object deletes the programs it still holds, so
  // it goes while its context is current, or after Drop.
  void Drop();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tln::render
