/*
 * Holds the drawing side of the particles: the effects, blob texture and buffer references shared
 * by the process, the packing of vertices, and the shading and passes of ParticleSystemFM.
 * InitParticleEffects fills the shared set once there is a renderer, and ReleaseParticleEffects
 * empties it so that it can be filled again. For a draw, Render settles the pass and blend,
 * SetupShading picks the effect, texture and light, and the render type then draws the instances
 * one by one under that state. The glowPass flag of an instance steers its colour, frames and
 * effect, so it is set before shading and cleared after the draw.
 */
#include "engine/scene/particles/ParticleRender.h"

#include <cmath>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/scene/FixedFunction.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/particles/ParticleRecord.h"
#include "engine/scene/particles/ParticleSystem.h"
#include "engine/scene/servers/ServerCommon.h"
#include "render/IRenderer.h"

namespace tln {

namespace {

// Null until the kernel exists, so both readers below have a fallback: fixed function off and
// brightness 1.
EngineConfig* Cfg() { return g_Kernel ? g_Kernel->m_engineCfg : nullptr; }

bool FixedFunctionConfigured() {
  EngineConfig* cfg = Cfg();
  return cfg && cfg->r_enableFFP.GetBool();
}

float EffectsBrightness() {
  EngineConfig* cfg = Cfg();
  return cfg ? cfg->g_effectsBrightness.GetFloat() : 1.0f;
}

// ParticleSystemFM::Update tests the same two codes when it scales colours by alpha, so the two
// places must agree.
bool Additive(int blend) { return blend == 16 || blend == 18; }

// The alpha byte is dropped and 1 is sent in its place: 0x00FF8000 gives (1, 0.502, 0, 1).
void SetColour(IEffect* effect, int number, uint32_t argb) {
  const float v[4] = {float((argb >> 16) & 0xFFu) / 255.0f, float((argb >> 8) & 0xFFu) / 255.0f,
                      float(argb & 0xFFu) / 255.0f, 1.0f};
  effect->SetVector(number, v);
}

void SetColour(IEffect* effect, int number, const CVector& c) {
  const float v[4] = {c.x, c.y, c.z, 1.0f};
  effect->SetVector(number, v);
}

// White in all three terms, so only the direction differs between callers. The range keeps the
// struct's default unless the caller sets it, as RestoreSceneLight does.
RendererFixedLight WhiteDirectional(const CVector& direction) {
  RendererFixedLight light;
  light.type = 3;
  for (int i = 0; i < 4; ++i) light.diffuse[i] = light.specular[i] = light.ambient[i] = 1.0f;
  light.direction[0] = direction.x;
  light.direction[1] = direction.y;
  light.direction[2] = direction.z;
  return light;
}

}  // namespace

// ---- the process's particle effects ---------------------------------------------------------

const char* const ParticleEffects::kFiles[kCount] = {
    "%data_engine%/shaders/particles/simple.fx",           "%data_engine%/shaders/particles/particle.fx",
    "%data_engine%/shaders/particles/particle_tblend.fx",  "%data_engine%/shaders/particles/diff_particle.fx",
    "%data_engine%/shaders/particles/diff_particle_tblend.fx", "%data_engine%/shaders/particles/physic_fluids.fx",
    "%data_engine%/shaders/particles/hot_air.fx"};

// Made on first use. Handles start at -1 and effects at null, which is how InitParticleEffects and
// ReleaseParticleEffects tell what there is to make or free.
ParticleEffects& GetParticleEffects() {
  static ParticleEffects effects;
  return effects;
}

void BuildBlobTexels(uint8_t* out) {
  for (int i = 0; i < kBlobSide; ++i) {
    for (int j = 0; j < kBlobSide; ++j) {
      // The centre is texel (128, 128), so row 0 and column 0 are at least 128 away and stay 0,
      // while the last texel of the middle row is 127 away and gets 5.
      const float dx = float(128 - j);
      const float dy = float(128 - i);
      const float r = std::sqrt(dx * dx + dy * dy);
      uint8_t byte = 0;
      if (r < 128.0f) {
        // 0.0078125 is 1/128, so this is 255 x (384 - 3r) / 128: r = 100 gives 167, and r = 80
        // gives 286, which the next line brings down to 255.
        const float v = (1.0f - (3.0f * r - 256.0f) * 0.0078125f) * 255.0f;
        const int t = static_cast<int>(v);
        byte = (t > 255 || t < 0) ? 255 : static_cast<uint8_t>(t);
      }
      out[i * kBlobSide + j] = byte;
    }
  }
}

// May be called again: what is already made is kept, and only missing items are tried anew. With
// fixed function configured, just the vertex buffers are taken; the blob and the effects stay
// unset, and the draws have to accept that.
void InitParticleEffects() {
  ParticleEffects& e = GetParticleEffects();
  IRenderer* renderer = ServerRenderer();
  if (!renderer) return;
  const bool ffp = FixedFunctionConfigured();
  static constexpr int kDrawnFormats[3] = {kParticleVertexFormat, kParticleFixedVertexFormat, kParticleLineVertexFormat};
  for (int i = 0; i < 3; ++i) {
    if (e.dynamicBuffers[i] < 0) e.dynamicBuffers[i] = renderer->GetDynamicVertexBuffer(kDrawnFormats[i]);
  }
  if (e.blobTexture < 0 && !ffp) {
    std::vector<uint8_t> bytes(size_t(kBlobSide) * kBlobSide);
    BuildBlobTexels(bytes.data());
    // The byte in every channel: the shaders read the blob from whichever they like.
    if (renderer->CreateTexture(&e.blobTexture, CStr(), kBlobSide, kBlobSide, IRenderer::kFormatArgb32, 0)) {
      int pitch = 0;
      if (auto* texels = static_cast<uint8_t*>(renderer->LockTexture(&e.blobTexture, IRenderer::kLockWrite, &pitch))) {
        for (int y = 0; y < kBlobSide; ++y) {
          for (int x = 0; x < kBlobSide; ++x) {
            const uint32_t b = bytes[size_t(y) * kBlobSide + size_t(x)];
            const uint32_t texel = b << 24 | b << 16 | b << 8 | b;
            // Rows step by the pitch the lock returned, which may be more than 256 x 4 bytes.
            std::memcpy(texels + size_t(y) * size_t(pitch) + size_t(x) * 4, &texel, 4);
          }
        }
        renderer->UnlockTexture(&e.blobTexture);
      }
    } else {
      e.blobTexture = -1;
    }
  }
  if (ffp) return;
  for (int i = 0; i < ParticleEffects::kCount; ++i) {
    if (e.effects[i]) continue;
    e.effects[i] = renderer->CreateEffect(ParticleEffects::kFiles[i], 1);
    if (e.effects[i]) e.effects[i]->SetOption(0);
  }
}

// Handles are cleared even when the renderer is already gone, so no stale one is used or released
// twice and a later InitParticleEffects starts afresh.
void ReleaseParticleEffects() {
  ParticleEffects& e = GetParticleEffects();
  IRenderer* renderer = ServerRenderer();
  if (e.blobTexture >= 0 && renderer) renderer->ReleaseTexture(&e.blobTexture);
  e.blobTexture = -1;
  for (int& buffer : e.dynamicBuffers) {
    if (buffer >= 0 && renderer) renderer->ReleaseVertexBuffer(buffer);
    buffer = -1;
  }
  // Without a renderer the effects went with the one that made them.
  for (IEffect*& effect : e.effects) {
    if (effect && renderer) effect->Release();
    effect = nullptr;
  }
  e.frameScale = 1.0f;
}

// ---- vertices -------------------------------------------------------------------------------

uint32_t PackParticleFrames(const float f[4]) {
  // The cast goes through a signed integer so that a negative value wraps. 1.0 becomes 256, whose
  // low byte is 0. The frames (0.25, 0.5, 0, 0.75) pack to 0xC0408000.
  auto byte = [](float v) { return static_cast<uint32_t>(static_cast<int32_t>(v * 256.0f)) & 0xFFu; };
  return byte(f[3]) << 24 | byte(f[0]) << 16 | byte(f[1]) << 8 | byte(f[2]);
}

// Each field is copied to a fixed offset, so the 32 bytes do not depend on the layout of
// ParticleVertex and the target needs no alignment.
void WriteParticleVertex(void* to, const ParticleVertex& v) {
  auto* p = static_cast<uint8_t*>(to);
  std::memcpy(p, &v.position.x, 4);
  std::memcpy(p + 4, &v.position.y, 4);
  std::memcpy(p + 8, &v.position.z, 4);
  std::memcpy(p + 12, &v.colour, 4);
  std::memcpy(p + 16, &v.normal, 4);
  std::memcpy(p + 20, &v.frames, 4);
  std::memcpy(p + 24, &v.u, 2);
  std::memcpy(p + 26, &v.v, 2);
  std::memcpy(p + 28, &v.offsetU, 2);
  std::memcpy(p + 30, &v.offsetV, 2);
}

void WriteParticleFixedVertex(void* to, const CVector& position, const CVector& normal, uint32_t colour, float u,
                              float v, float offsetU, float offsetV) {
  auto* p = static_cast<uint8_t*>(to);
  // The coordinates share this array but are written apart from the rest: 24 bytes go before the
  // colour and the last 8 after it, at bytes 28 to 35.
  const float f[8] = {position.x, position.y, position.z, normal.x, normal.y, normal.z, u, v};
  std::memcpy(p, f, 24);
  std::memcpy(p + 24, &colour, 4);
  std::memcpy(p + 28, f + 6, 8);
  std::memcpy(p + 36, &offsetU, 4);
  std::memcpy(p + 40, &offsetV, 4);
}

void WriteParticleLineVertex(void* to, const CVector& position, uint32_t colour) {
  auto* p = static_cast<uint8_t*>(to);
  std::memcpy(p, &position.x, 4);
  std::memcpy(p + 4, &position.y, 4);
  std::memcpy(p + 8, &position.z, 4);
  std::memcpy(p + 12, &colour, 4);
}

uint32_t ParticleDrawColour(const ParticleInstance& instance, const ParticleRecord& p) {
  return instance.glowPass ? p.incandescence : p.colour;
}

// A local draw is placed by the world matrix that Render pushes. The other draws push none, so
// their vertices must already be in world space.
CVector ParticleCentre(const ParticleInstance& instance, const ParticleRecord& p, bool local) {
  return local ? p.position : p.position + p.originOffset + instance.nodePosition;
}

// The glow pass switches colour and frames together, since the incandescence ramp can name other
// atlas tiles than the colour ramp. Position, normal and corner coordinates stay zero for the
// caller to fill.
ParticleVertex ParticleVertexBase(const ParticleInstance& instance, const ParticleRecord& p) {
  ParticleVertex v;
  v.colour = ParticleDrawColour(instance, p);
  v.frames = PackParticleFrames(instance.glowPass ? p.frameB : p.frameA);
  v.offsetU = ParticleUnits(p.textureOffset.x);
  v.offsetV = ParticleUnits(p.textureOffset.y);
  return v;
}

// Returned by reference so that a caller can restart the sequence. As the state is shared, an
// offset depends on how many draws came before it.
uint32_t& ParticleCopyRandomState() {
  static uint32_t state = 0x159A55E5u;
  return state;
}

float ParticleCopyRandom() {
  uint32_t& x = ParticleCopyRandomState();
  // The high half is the carry of the previous step. A state of 0 would stay 0 for good, so it
  // must not be set to that.
  x = (x & 0xFFFFu) * 36969u + (x >> 16);
  return static_cast<float>(static_cast<double>(x) / 4294967296.0);
}

CVector ParticleCopyOffset(float radius) {
  const float k = radius / std::sqrt(3.0f);
  // One statement per draw fixes the order. As constructor arguments they could be evaluated in
  // any order, and the axes would swap their numbers.
  const float a = (1.0f - 3.5f * ParticleCopyRandom()) * k;
  const float b = (1.0f - 3.5f * ParticleCopyRandom()) * k;
  const float c = (1.0f - 3.5f * ParticleCopyRandom()) * k;
  return CVector(a, b, c);
}

uint32_t LerpParticleColour(uint32_t a, uint32_t b, float t) {
  uint32_t out = 0;
  // Bytes are blended one at a time so that no channel carries into the next. The clamp covers a t
  // outside 0..1, and the result is truncated: 0 to 255 at t = 0.5 gives 127.
  for (int shift = 0; shift < 32; shift += 8) {
    const float x = float((a >> shift) & 0xFFu);
    const float y = float((b >> shift) & 0xFFu);
    float v = x + (y - x) * t;
    v = v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v;
    out |= static_cast<uint32_t>(v) << shift;
  }
  return out;
}

// ---- draws ----------------------------------------------------------------------------------

namespace {

// Without an effect the draw runs once with whatever state the renderer has, which is how
// particles are drawn when no effects were made. With one, it is repeated inside each pass.
template <typename Draw>
void ThroughPasses(IEffect* effect, Draw draw) {
  if (!effect) {
    draw();
    return;
  }
  const int passes = effect->Begin();
  for (int i = 0; i < passes; ++i) {
    effect->BeginPass(i);
    draw();
    effect->EndPass();
  }
  effect->End();
}

}  // namespace

void DrawParticlesIndexed(IRenderer* renderer, IEffect* effect, int kind, int baseVertex, int vertices, int startIndex,
                          int primitives) {
  if (!renderer || primitives <= 0) return;
  ThroughPasses(effect, [&] { renderer->DrawIndexed(kind, baseVertex, 0, vertices, startIndex, primitives); });
}

void DrawParticlesPlain(IRenderer* renderer, IEffect* effect, int kind, int firstVertex, int primitives) {
  if (!renderer || primitives <= 0) return;
  ThroughPasses(effect, [&] { renderer->DrawPrimitive(kind, firstVertex, primitives); });
}

// ---- the file-driven system's shading and passes ----------------------------------------------

bool ParticleSystemFM::HasIncandescence() const {
  // Render and AddToPassLists both ask this, so the glow list and the glow draw agree on which
  // systems glow.
  return m_incandescence != 0 || m_rampIndex[kRampIncandescence] >= 0 || m_incandescenceTexture >= 0;
}

// Expects glowPass to be set already, as it decides between the colour and the incandescence
// sources. The result can be null, and the draw then goes ahead with the renderer state set here.
IEffect* ParticleSystemFM::SetupShading(ParticleInstance* instance, int blend) {
  IRenderer* renderer = ServerRenderer();
  ParticleEffects& fx = GetParticleEffects();
  if (!renderer || !instance) return nullptr;
  const bool ffp = IsFixedFunctionFrame();
  float params[4] = {0.0f, 0.0f, 0.25f, 0.0009765625f};
  // The scale is shared, so one left by an atlas system drawn earlier has to be cleared first.
  if (ffp) fx.frameScale = 1.0f;
  const bool additive = Additive(blend);

  // Hot air returns before techniques, lighting and texture stages: it needs only its distortion
  // and one texture.
  if (m_hotAir) {
    IEffect* effect = fx.effects[ParticleEffects::kHotAir];
    if (effect) {
      effect->SetVector(kParticleParamParams, params);
      effect->SetFloat(kParticleParamDistortion, m_airDistortion);
    }
    if (m_colourTexture < 0) {
      const int stock = renderer->GetDefaultTexture(3);
      renderer->SetTexture(0, &stock, -1.0);
    } else {
      renderer->SetTexture(0, &m_colourTexture, TexturePhase(instance, m_colourTexture));
    }
    return effect;
  }

  // The number is built from two parts, 2 for an additive blend and 1 for a blob map of the
  // system's own, so both together give 3. An effect without that many techniques keeps the one it
  // has.
  int technique = additive ? 2 : 0;
  if (m_blobTexture >= 0) technique += 1;
  int texture = renderer->GetDefaultTexture(0);
  IEffect* effect = nullptr;
  const Ramp* colourRamp = GetRamp(kRampColour);
  const Ramp* incandescenceRamp = GetRamp(kRampIncandescence);
  auto takeAtlas = [&](const Ramp* ramp, int atlasEffect) {
    // An atlas replaces three choices at once: the frame scale, the texture and the effect, which
    // must be one that blends two tiles.
    params[0] = params[1] = ramp->GetTileFraction();
    if (ffp) fx.frameScale = params[0];
    texture = ramp->GetAtlasTexture();
    effect = fx.effects[atlasEffect];
  };
  if (instance->glowPass) {
    effect = fx.effects[ParticleEffects::kParticle];
    // A ramp that is no atlas supplies plain colours, so the system's texture is used only when
    // there is no ramp at all. The colour branch below follows the same rule.
    if (incandescenceRamp && incandescenceRamp->IsAtlas()) {
      takeAtlas(incandescenceRamp, ParticleEffects::kParticleTblend);
    } else if (!incandescenceRamp && m_incandescenceTexture >= 0) {
      texture = m_incandescenceTexture;
    }
  } else {
    effect = fx.effects[m_lightModel != 0 ? ParticleEffects::kDiffParticle : ParticleEffects::kParticle];
    if (colourRamp && colourRamp->IsAtlas()) {
      takeAtlas(colourRamp, m_lightModel != 0 ? ParticleEffects::kDiffParticleTblend : ParticleEffects::kParticleTblend);
    } else if (!colourRamp && m_colourTexture >= 0) {
      texture = m_colourTexture;
    }
  }
  if (effect && technique < effect->GetTechniqueCount()) effect->SetTechnique(technique);

  SceneWorld* world = GetSceneWorld();
  // Model 1 takes its colours and direction from the file and replaces fixed light 0; the other
  // lit model takes the scene's colours and leaves that light alone.
  if (m_lightModel != 0 && world) {
    if (effect && effect->HasParameter(kParticleParamAmbient)) {
      if (m_lightModel == 1) SetColour(effect, kParticleParamAmbient, m_localAmbient);
      else SetColour(effect, kParticleParamAmbient, world->GetAmbientColor());
    }
    if (effect && effect->HasParameter(kParticleParamDiffuse)) {
      if (m_lightModel == 1) SetColour(effect, kParticleParamDiffuse, m_localDiffuse);
      else SetColour(effect, kParticleParamDiffuse, world->GetDiffuseColor());
    }
    if (m_lightModel == 1) {
      renderer->SetFixedLight(0, WhiteDirectional(m_localLightDir));
      renderer->EnableFixedLight(0, true);
    }
  }

  if (effect) {
    effect->SetVector(kParticleParamParams, params);
    // Sent as the difference from normal, so the default brightness of 1 becomes 0.
    effect->SetFloat(kParticleParamBrightness, EffectsBrightness() - 1.0f);
  }
  const double phase = TexturePhase(instance, texture);
  renderer->SetTexture(0, &texture, phase);

  if (!ffp) {
    if (fx.blobTexture >= 0) renderer->SetTexture(1, &fx.blobTexture, -1.0);
    if (effect && effect->HasParameter(kParticleParamSceneTexture) && world) {
      // The world keeps no scene copy for particles to read: the stock texture stands in.
      const int scene = renderer->GetDefaultTexture(4);
      effect->SetTexture(kParticleParamSceneTexture, &scene);
    }
  } else if (!m_textureRamp) {
    if (additive) {
      renderer->SetTextureStageOp(0, 1, 6);
      renderer->SetTextureStageOp(0, 2, 5);
    } else {
      RendererMaterial grey;
      for (int i = 0; i < 4; ++i) grey.diffuse[i] = grey.ambient[i] = 0.3f;
      renderer->SetMaterial(grey);
      renderer->SetTextureStageOp(0, 1, 5);
      renderer->SetTextureStageOp(0, 2, 4);
    }
    renderer->ResetTextureStage(1);
  } else {
    // Both tiles come from the same image, so it is bound to the second stage too, with the same
    // phase to keep them in step. The stage after the last one used is then reset.
    renderer->SetTexture(1, &texture, phase);
    if (additive) {
      renderer->SetTextureStageOp(0, 1, 6);
      renderer->SetTextureStageOp(0, 2, 4);
    } else {
      renderer->SetTextureStageOp(0, 1, 1);
      renderer->SetTextureStageOp(0, 2, 4);
      renderer->SetTextureStageOp(1, 1, 25);
      renderer->SetTextureStageOp(1, 2, 11);
    }
    renderer->ResetTextureStage(2);
  }
  renderer->SetAlphaTest(1);
  return effect;
}

// The share of the system's lifetime that has passed: 1.5 s of 6 s gives 0.25. Endless systems and
// immortal particles have negative lifetimes and get -1, and so do textures that time themselves.
double ParticleSystemFM::TexturePhase(const ParticleInstance* instance, int texture) const {
  IRenderer* renderer = ServerRenderer();
  if (m_totalLifetime > 0.0f && renderer && !renderer->IsTextureSelfTimed(&texture))
    return double(instance->time / m_totalLifetime);
  return -1.0;
}

// Puts back what model 1 overwrote, so later draws see the scene's light. The sun vector is
// negated to serve as the light's direction.
void ParticleSystemFM::RestoreSceneLight(IEffect* effect) {
  if (m_lightModel != 1) return;
  SceneWorld* world = GetSceneWorld();
  IRenderer* renderer = ServerRenderer();
  if (!world || !renderer) return;
  if (effect && effect->HasParameter(kParticleParamAmbient)) SetColour(effect, kParticleParamAmbient, world->GetAmbientColor());
  if (effect && effect->HasParameter(kParticleParamDiffuse)) SetColour(effect, kParticleParamDiffuse, world->GetDiffuseColor());
  const CVector sun = world->GetSunVector();
  RendererFixedLight light = WhiteDirectional(CVector(-sun.x, -sun.y, -sun.z));
  light.range = 1000.0f;
  renderer->SetFixedLight(0, light);
}

// State is set up once, from the first instance, and holds for the whole batch. The result is 1 on
// every path, drawn or not.
int ParticleSystemFM::Render(int pass, ParticleInstance** instances, int count) {
  if (!instances || !*instances || !m_renderType) return 1;
  ParticleInstance* first = *instances;
  if (first->liveCount <= 0 || !first->initialised) return 1;
  // Hot-air systems draw in pass 2 and in no other; the rest draw in any pass but 2.
  if (m_hotAir != (pass == 2)) return 1;
  if (pass == 1) {
    if (!HasIncandescence()) return 1;
    first->glowPass = true;
  }
  IRenderer* renderer = ServerRenderer();
  if (!renderer) {
    first->glowPass = false;
    return 1;
  }
  // Glow is added to the picture whatever the system's own blend is.
  const int blend = first->glowPass ? 16 : m_blendMode;
  const bool ffp = IsFixedFunctionFrame();
  IEffect* effect = SetupShading(first, blend);
  renderer->PushBlendMode(blend);
  renderer->PushDepthMode(m_depthMode);
  if (Additive(blend)) renderer->PushColorMode(0);
  if (ffp) renderer->PushLightingMode(0);
  const bool local = m_dependency == kFull;
  const int n = count > 0 ? count : 1;
  for (int i = 0; i < n; ++i) {
    ParticleInstance* instance = instances[i];
    if (!instance) continue;
    // A batch's instances draw in the pass of the first.
    instance->glowPass = first->glowPass;
    // The pop tests the same flag as the push, so the matrix stack stays level for instances
    // without a matrix.
    const bool pushed = local && instance->world;
    if (pushed) renderer->PushWorldMatrix(instance->world);
    m_renderType->Draw(instance, local, effect);
    if (pushed) renderer->PopWorldMatrix();
    // The first keeps its flag until the loop ends, because the later ones copy it.
    if (instance != first) instance->glowPass = false;
  }
  if (!ffp) RestoreSceneLight(effect);
  // The pops repeat the conditions of the pushes from values held in locals, which keeps each
  // stack balanced.
  renderer->PopDepthMode();
  renderer->PopBlendMode();
  if (ffp) renderer->PopLightingMode();
  if (Additive(blend)) renderer->PopColorMode();
  if (pass == 1) first->glowPass = false;
  return 1;
}

}  // namespace tln
