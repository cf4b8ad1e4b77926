// The waves that run up the shores: spawned per wave type at a randomised rate, aged, faded and
// drawn as their shore's strip turned by a small yaw with the texture scrolled along v.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/random.h"
#include "engine/landscape/Shores.h"
#include "engine/core/RendererReach.h"
#include "render/IRenderer.h"

namespace tln {

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
// A frame step longer than this is taken at this length.
constexpr float kMaxStep = 0.066f;

}  // namespace

// Turns a wave's age into an angle from 0 up to, but not including, two pi. The age is reduced
// modulo a whole-millisecond period before it becomes a float, so the sine stays smooth at high
// ages. With f = 2 the period is 500 ms, and an age of 1.25 s leaves 1250 % 500 = 250 ms, which
// gives pi. An age that is zero, negative or NaN gives 0.
float Shores::WavePhase(float f, float t) {
  const float frequency = std::clamp(std::isnan(f) ? kMinFrequency : f, kMinFrequency, kMaxFrequency);
  const int period = static_cast<int>(1000.0f / frequency);
  if (period <= 0 || !(t > 0.0f)) return 0.0f;
  // Whole milliseconds in 64 bits: a long session's age does not wrap an int.
  const double ms = std::min(double(t) * 1000.0, 9.0e18);
  const long long rest = static_cast<long long>(ms) % period;
  return float(rest) * kTwoPi / float(period);
}

void Shores::UpdateWaves(float dt) {
  // A NaN step counts as 0: once added to a timer or an age it would stay there for good.
  const float step = std::isnan(dt) ? 0.0f : std::clamp(dt, 0.0f, kMaxStep);
  m_shoreTime += step;
  for (Shore& shore : m_shores) {
    if (shore.beachSet < 0 || shore.beachSet >= int(m_beachSets.size()) || shore.spawnTimers.empty()) continue;
    const std::vector<BeachWave>& types = m_beachSets[size_t(shore.beachSet)].waves;
    if (types.empty()) continue;
    // A wave of a type the set no longer has cannot age by it: it goes.
    auto gone = [&](ShoreWave& w) {
      if (w.type < 0 || w.type >= int(types.size()) || types[size_t(w.type)].ttl < w.age) return true;
      w.age += step;
      return false;
    };
    shore.waves.erase(std::remove_if(shore.waves.begin(), shore.waves.end(), gone), shore.waves.end());
    // The timers were sized for the set the shore was given; taking the shorter list keeps both
    // indices valid if the set has changed since.
    const size_t count = std::min(types.size(), shore.spawnTimers.size());
    for (size_t k = 0; k < count; ++k) {
      float& timer = shore.spawnTimers[k];
      timer -= step;
      if (timer > 0.0f) continue;
      const BeachWave& type = types[k];
      ShoreWave wave;
      wave.type = int(k);
      // The random fraction 0..1 maps to a yaw from +randomAngle down to -randomAngle.
      wave.angle = (0.5f - float(Rand()) / float(kRandMax)) * 2.0f * type.randomAngle;
      shore.waves.push_back(wave);
      // The rate is in waves per second and varies by up to randomRate either way: rate 0.5 with
      // randomRate 0.1 gives 0.4 to 0.6, so the next wave comes after about 1.7 to 2.5 s.
      const float rate = (1.0f - 2.0f * float(Rand()) / float(kRandMax)) * type.randomRate + type.rate;
      timer = rate > 0.0f ? 1.0f / rate : 0.0f;
    }
  }
}

void Shores::DrawWaves() {
  if (m_vertexBuffer == -1) return;
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  renderer->PushDepthMode(2);
  renderer->SetStreamSource(m_vertexBuffer);
  renderer->SetCullMode(0, 0);
  renderer->SetTexture(1, nullptr, -1.0);
  renderer->ResetTextureStage(1);
  renderer->SetTextureStageOp(0, IRenderer::kChannelColour, 1);
  renderer->SetTextureStageOp(0, IRenderer::kChannelAlpha, 28);
  renderer->SetTextureStageOp(1, IRenderer::kChannelColour, 11);
  renderer->SetTextureStageOp(1, IRenderer::kChannelAlpha, 20);
  renderer->PushBlendMode(2);
  renderer->SetAlphaTest(0);
  renderer->SetTextureTransformFlags(0, 2);
  renderer->SetStageParams(0, 0, 0);
  int first = 0;
  for (const Shore& shore : m_shores) {
    const int n = int(shore.points.size());
    const int base = first;
    // Skipped shores advance the offset too, because BuildMesh reserves two vertices for every
    // point of every shore. Moving this below the test would draw later shores from the wrong
    // vertices.
    first += 2 * n;
    if (shore.beachSet < 0 || shore.beachSet >= int(m_beachSets.size()) || shore.waves.empty() || n < 2) continue;
    const std::vector<BeachWave>& types = m_beachSets[size_t(shore.beachSet)].waves;
    for (const ShoreWave& wave : shore.waves) {
      if (wave.type < 0 || wave.type >= int(types.size())) continue;
      const BeachWave& type = types[size_t(wave.type)];
      // A tcomp of zero or more is a fixed offset; a negative one selects the sine, driven by the
      // wave's own age. The scale s below is chosen the same way.
      const float t = type.tcomp >= 0.0f
                          ? type.tcomp
                          : std::sin(WavePhase(type.tfreq, wave.age) + type.tphase) * type.tamplitude + type.tlevel;
      const float s = type.scomp >= 0.0f
                          ? type.scomp
                          : std::sin(WavePhase(type.sfreq, wave.age) + type.sphase) * type.samplitude + type.slevel;
      float alpha = 1.0f;
      // The wave is opaque until its last fadeTime seconds: with ttl 10 and fadeTime 2, age 9
      // gives 0.5, stored as 127 in the top byte.
      if (type.fadeTime != 0.0f) alpha = std::clamp((type.ttl - wave.age) / type.fadeTime, 0.0f, 1.0f);
      renderer->SetTextureFactor((uint32_t(int(alpha * 255.0f)) << 24) | 0xFFFFFFu, 0);
      renderer->SetTexture(0, &type.texture, -1.0);
      const float c = std::cos(wave.angle);
      const float sn = std::sin(wave.angle);
      // The strip's vertices are relative to the shore's centre, so the yaw turns it about that
      // centre and the last row moves it back into the world.
      const CMatrix world(c, 0.0f, -sn, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, sn, 0.0f, c, 0.0f, shore.centre.x,
                          shore.centre.y, shore.centre.z, 1.0f);
      renderer->PushWorldMatrix(&world);
      // (u, v) becomes (u, (v + t) x s).
      const Matrix44 texture(1.0f, 0.0f, 0.0f, 0.0f, 0.0f, s, 0.0f, 0.0f, 0.0f, t * s, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             1.0f);
      renderer->SetTextureMatrix(0, texture);
      renderer->SetIndices(m_indexBuffer, base);
      // Two vertices per point make a strip of 2n - 2 triangles: 5 points give 10 vertices and 8
      // triangles. The indices start at 0 for each shore and base shifts them.
      renderer->DrawIndexedPrimitive(IRenderer::kTriangleStrip, 0, 2 * n, 0, 2 * n - 2);
      renderer->PopWorldMatrix();
    }
  }
  renderer->PopBlendMode();
  renderer->ClearStageOption(0);
  renderer->SetTextureTransformFlags(0, 0);
  renderer->PopDepthMode();
  renderer->ResetTextureStage(1);
}

}  // namespace tln
