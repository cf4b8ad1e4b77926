#pragma once
// A separate integration of the sample's camp fire ("data/effects/fire/fire.psm") from the
// numbers its file gives: the same births (the generator's draws in the emitter's order), the
// same turbulence and rising field, the same radius ramp for the bounds. It draws from the
// engine's generator as it stands, so the caller seeds it as it seeded the run it checks.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/maths.h"
#include "core/random.h"
#include "engine/scene/particles/Field.h"

namespace tln_test {

struct FireReference {
  int live = 0;
  CVector lo, hi;  // the particles' boxes, around the emitter
};

// frames updates of dt seconds, each followed by the emission, from a new instance.
inline FireReference IntegrateSampleFire(int frames, float dt) {
  struct P {
    CVector position, velocity;
    float age = 0.0f, life = 0.0f;
  };
  const float rate = 60.0f, speed = 2.5f, speedRandom = 1.0f, spread = 0.25f, maxDistance = 0.3f;
  const float lifespan = 1.2f, lifespanRandom = 0.4f;
  const float turbulence = 1.5f, frequency = 1.2f;
  const CVector phase(0.3f, 0.7f, 0.1f), rise(0.0f, 1.2f, 0.0f);
  auto radius = [](float t) {
    if (t >= 1.0f) return 1.3f;
    if (t < 0.6f) return 0.4f + (0.9f - 0.4f) * (t / 0.6f);
    return 0.9f + (1.3f - 0.9f) * ((t - 0.6f) / 0.4f);
  };
  auto r = [] { return static_cast<float>(tln::Rand()) / 32767.0f; };
  std::vector<P> live;  // newest first
  float carry = 1.0f;
  CVector lo, hi;
  for (int frame = 0; frame < frames; ++frame) {
    lo = CVector(1e8f, 1e8f, 1e8f);
    hi = CVector(-1e8f, -1e8f, -1e8f);
    std::vector<P> kept;
    for (P p : live) {
      p.age += dt;
      if (p.age > p.life) continue;
      const float t = p.age / p.life;
      const CVector q = phase + p.position * (frequency * 0.5f);
      CVector n(tln::GradientNoise(q.x, q.y, q.z), tln::GradientNoise(q.x, -q.y, q.z), tln::GradientNoise(-q.x, q.y, -q.z));
      n.Normalize();
      const CVector a = n * turbulence + rise;
      p.velocity += a * dt;
      p.position += p.velocity * dt;
      const float size = radius(t);
      lo = CVector(std::min(lo.x, p.position.x - size), std::min(lo.y, p.position.y - size), std::min(lo.z, p.position.z - size));
      hi = CVector(std::max(hi.x, p.position.x + size), std::max(hi.y, p.position.y + size), std::max(hi.z, p.position.z + size));
      kept.push_back(p);
    }
    live = kept;
    const float x = dt * rate;
    const float whole = std::trunc(x);
    int births = static_cast<int>(whole);
    carry += x - whole;
    if (carry >= 1.0f) {
      births += static_cast<int>(std::trunc(carry));
      carry -= std::trunc(carry);
    }
    births = std::min(births, 200 - static_cast<int>(live.size()));
    for (int i = 0; i < births; ++i) {
      CVector d(0.0f, 1.0f, 0.0f);
      const float b = r() * spread;
      if (b != 0.0f) {
        CVector perpendicular(1.0f - 2.0f * r(), 0.0f, 0.0f);
        perpendicular.z = 1.0f - 2.0f * r();
        perpendicular.GetNormalized(perpendicular);
        d = d * (1.0f - b) + perpendicular * b;
        d.GetNormalized(d);
      }
      P p;
      p.position = d * (r() * maxDistance);
      p.velocity = d * (speed + speedRandom * (0.5f - r()));
      p.life = lifespan + lifespanRandom * (0.5f - r());
      for (int k = 0; k < 4; ++k) r();  // texture offset and drift
      live.insert(live.begin(), p);
    }
  }
  FireReference out;
  out.live = static_cast<int>(live.size());
  out.lo = lo;
  out.hi = hi;
  return out;
}

}  // namespace tln_test
