#pragma once
// What every particle draw shares: the particle effects and the blob texture made once for the
// process, the particle vertex (format 23) and its writer, the copy generator, and the indexed
// and plain draws through an effect's passes.
#include <cstdint>
#include <cstring>

#include "core/maths.h"

namespace tln {

class IEffect;
class IRenderer;
struct ParticleRecord;
struct ParticleInstance;

// The effect parameters the particle draws set by number.
enum ParticleEffectParameter : int {
  kParticleParamSceneTexture = 24,
  kParticleParamAmbient = 36,
  kParticleParamDiffuse = 37,
  kParticleParamParams = 60,      // "particlesParams": frame scale x, y, 0.25, 1 / 1024
  kParticleParamDistortion = 61,  // "distortion"
  kParticleParamBrightness = 62,  // "g_Brightness"
  kParticleParamFluidWindow = 63, // "fluidWindow"
};

struct ParticleEffects {
  enum Id : int { kSimple, kParticle, kParticleTblend, kDiffParticle, kDiffParticleTblend, kPhysicFluids, kHotAir, kCount };
  static const char* const kFiles[kCount];
  IEffect* effects[kCount] = {};
  int blobTexture = -1;
  // A reference to the transient vertices of each format the particles draw with, held while the
  // effects are: a draw that gave back the last reference would have them made anew each time.
  int dynamicBuffers[3] = {-1, -1, -1};
  // 1, or the tile fraction of the last atlas ramp chosen while the fixed-function mode is on.
  float frameScale = 1.0f;
};
ParticleEffects& GetParticleEffects();
// Made once by the particles server's start; released by its release.
void InitParticleEffects();
void ReleaseParticleEffects();

// The blob's 256 x 256 bytes: full up to radius 85.33 from the centre, falling linearly to 0 at
// 128.
inline constexpr int kBlobSide = 256;
void BuildBlobTexels(uint8_t* out);

// The particle vertex of format 23.
inline constexpr int kParticleVertexBytes = 32;
inline constexpr int kParticleVertexFormat = 23;
// The fixed-function particle vertex of format 10.
inline constexpr int kParticleFixedVertexBytes = 44;
inline constexpr int kParticleFixedVertexFormat = 10;
// Points and streaks: position and colour.
inline constexpr int kParticleLineVertexBytes = 16;
inline constexpr int kParticleLineVertexFormat = 2;

// The frame rectangle (a, b, c, d) packed from the high byte down: d, a, b, c, each trunc(x * 256)
// keeping its low 8 bits.
uint32_t PackParticleFrames(const float frame[4]);
// A value in 1/1024 units truncated into 16 bits.
inline int16_t ParticleUnits(float v) { return static_cast<int16_t>(static_cast<int32_t>(v * 1024.0f)); }

struct ParticleVertex {
  CVector position;
  uint32_t colour = 0;
  uint32_t normal = 0;
  uint32_t frames = 0;
  int16_t u = 0, v = 0;
  int16_t offsetU = 0, offsetV = 0;
};
void WriteParticleVertex(void* to, const ParticleVertex& v);
// Format 10: position, normal, colour, coordinates, texture offset as floats.
void WriteParticleFixedVertex(void* to, const CVector& position, const CVector& normal, uint32_t colour, float u,
                              float v, float offsetU, float offsetV);
void WriteParticleLineVertex(void* to, const CVector& position, uint32_t colour);

// The colour a draw gives the particle: its incandescence while the glow pass draws.
uint32_t ParticleDrawColour(const ParticleInstance& instance, const ParticleRecord& p);
// The particle's centre: its position, plus its origin offset and the node's position when the
// draw is not local.
CVector ParticleCentre(const ParticleInstance& instance, const ParticleRecord& p, bool local);
// The particle's vertex fields other than position and corner: colour, frames, texture offset.
ParticleVertex ParticleVertexBase(const ParticleInstance& instance, const ParticleRecord& p);

// The multiply-with-carry generator of the copy offsets, one state for the process.
uint32_t& ParticleCopyRandomState();
// One draw in 0..1.
float ParticleCopyRandom();
// A copy's offset: three draws, each (1 - 3.5 u) x radius / sqrt(3).
CVector ParticleCopyOffset(float radius);

// Indexed draws of the buffers set, through every pass of effect (or plainly without one).
void DrawParticlesIndexed(IRenderer* renderer, IEffect* effect, int kind, int baseVertex, int vertices, int startIndex,
                          int primitives);
void DrawParticlesPlain(IRenderer* renderer, IEffect* effect, int kind, int firstVertex, int primitives);

// Component-wise blend of two 0xAARRGGBB colours, t in 0..1.
uint32_t LerpParticleColour(uint32_t a, uint32_t b, float t);

}  // namespace tln
