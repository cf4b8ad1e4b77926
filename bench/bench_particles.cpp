// 500 particle instances of 200 particles each (100,000), updated once per frame of 1/60 s with
// a gravity field and a two-key colour ramp, beside a flat structure-of-arrays loop that does
// the same integration (age, removal, force, velocity, position, ramp colour, alpha, bounds)
// and refills what it removed, as the emitter does. The turbulence pair adds a turbulence field
// to the system and the same three noise samples per particle to the flat loop.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/random.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/particles/ParticleSystem.h"
#include "physics/IPhysicEffect.h"
#include "physics/engine/EngineNovodex.h"

namespace {

// Times the particle system's Update over many instances against a hand-written loop over plain
// arrays with the same number of particles. Instances writes a system description to a temporary
// file, loads it, creates the instances and runs them until their pools have filled; RunInstances
// then times its Frame. Flat starts with its arrays full and keeps them full, and RunFlat times
// that. The forces, speeds and colours in Flat are copies of the values in the description's text,
// so a change to one must be made in the other.
constexpr int kInstances = 500;
constexpr int kParticles = 200;
constexpr float kFrame = 1.0f / 60.0f;

std::string SystemFile(bool turbulence) {
  // The process id keeps simultaneous runs apart, and the suffix keeps the two variants apart
  // within one run.
  const std::string path = "/tmp/bench_particles_" + std::to_string(getpid()) + (turbulence ? "_t.psm" : ".psm");
  // Rate 200 with Lifespan 1 keeps about 200 particles alive, which is where kParticles comes
  // from; changing the constant alone would resize Flat but not the instances.
  const std::string text =
      std::string("<ParticleSystem PositionDependency=\"Full\"><RenderParticlesAttribute ParticleRenderType=\"SPRITES\"/>"
                  "<ParticlesAttribute Lifespan=\"1\"/>"
                  "<ShadingAttribute Color=\"rampC\"><rampC Position0=\"0\" ColorR0=\"1\" ColorG0=\"1\" "
                  "Position1=\"1\" ColorR1=\"0.2\"/></ShadingAttribute>"
                  "<Emitter EmitterType=\"1\" Rate=\"200\" Speed=\"2\" MaxDistance=\"1\"/>"
                  "<Fields><Field0 Type=\"Gravity\" Magnitude=\"1\" DirY=\"-9.8\"/>") +
      (turbulence ? "<Field1 Type=\"Turbulence\" Magnitude=\"2\" Frequency=\"1\"/>" : "") + "</Fields></ParticleSystem>";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  return path;
}

tln::cEngineNovodex* g_engine = nullptr;

struct Instances {
  std::unique_ptr<tln::ParticleSystemInterface> system;
  std::vector<tln::ParticleInstance*> instances;
  std::vector<Matrix44> worlds;
  std::vector<Aabb> bounds;

  explicit Instances(bool turbulence) : worlds(kInstances), bounds(kInstances) {
    // Static because SetSceneHost is given its address, which has to stay valid after this
    // constructor returns.
    static tln::SceneHost host;
    if (!g_engine) g_engine = new tln::cEngineNovodex();
    host.physics = []() -> tln::IPhysicEngine* { return g_engine; };
    tln::SetSceneHost(&host);
    const std::string file = SystemFile(turbulence);
    system.reset(tln::LoadParticleSystem(file.c_str()));
    ::unlink(file.c_str());
    // Leaves instances empty, so the destructor's loop never touches the null system.
    if (!system) return;
    for (int i = 0; i < kInstances; ++i) {
      tln::ParticleInstance* instance = nullptr;
      system->CreateInstance(instance, true);
      instances.push_back(instance);
      worlds[static_cast<size_t>(i)]._41 = static_cast<float>(i);
    }
    // Long enough for every pool to fill.
    for (int frame = 0; frame < 90; ++frame) Frame();
  }
  ~Instances() {
    // The destructor's body runs before the members are destroyed, so the system still exists
    // while it takes its instances back.
    for (tln::ParticleInstance*& i : instances) system->DestroyInstance(i, true);
  }
  void Frame() {
    for (size_t i = 0; i < instances.size(); ++i) {
      tln::ParticleUpdateArgs args;
      args.instance = instances[i];
      args.world = &worlds[i];
      args.bounds = &bounds[i];
      args.dt = kFrame;
      args.emit = true;
      system->Update(&args);
    }
  }
  int Live() const {
    int n = 0;
    for (const tln::ParticleInstance* i : instances) n += i->liveCount;
    return n;
  }
};

// The same work on flat arrays.
struct Flat {
  // One index is one particle across all the arrays, so they must keep the same length.
  std::vector<float> age, life, px, py, pz, vx, vy, vz;
  std::vector<uint32_t> colour;
  explicit Flat(size_t n) : age(n), life(n, 1.0f), px(n), py(n), pz(n), vx(n), vy(n), vz(n), colour(n) {
    // Staggered ages spread the rebirths: about one particle in 60, some 1,667 of 100,000, is
    // replaced per frame instead of all of them at once.
    for (size_t i = 0; i < n; ++i) age[i] = static_cast<float>(i % 60) / 60.0f;
  }
  void Frame(bool turbulence) {
    const size_t n = age.size();
    // An inverted box, so the first particle replaces every bound.
    float mn[3] = {1e8f, 1e8f, 1e8f};
    float mx[3] = {-1e8f, -1e8f, -1e8f};
    for (size_t i = 0; i < n; ++i) {
      age[i] += kFrame;
      if (age[i] > life[i]) {
        // Removed and born again in its place, as the emitter refills the pool.
        age[i] = 0.0f;
        px[i] = py[i] = pz[i] = 0.0f;
        vx[i] = 0.0f;
        vy[i] = 2.0f;
        vz[i] = 0.0f;
      }
      // Ages past life were reset above, so t stays within 0 to 1 and the colour channels below
      // cannot go negative before their cast to unsigned.
      const float t = age[i] / life[i];
      float ax = 0.0f;
      float ay = -9.8f;
      float az = 0.0f;
      if (turbulence) {
        const float qx = px[i] * 0.5f;
        const float qy = py[i] * 0.5f;
        const float qz = pz[i] * 0.5f;
        // Flipping signs takes the three samples at different points, which gives each axis its
        // own value from one noise function.
        float nx = tln::GradientNoise(qx, qy, qz);
        float ny = tln::GradientNoise(qx, -qy, qz);
        float nz = tln::GradientNoise(-qx, qy, -qz);
        // The small term keeps the length above zero when all three samples are zero; the force is
        // then zero instead of a division by zero. Otherwise the direction is scaled to a strength
        // of about 2, the field's Magnitude.
        const float len = std::sqrt(nx * nx + ny * ny + nz * nz + 1e-7f);
        ax += nx / len * 2.0f;
        ay += ny / len * 2.0f;
        az += nz / len * 2.0f;
      }
      // Velocity is advanced first and the position then uses the new value. A newborn with vy 2
      // and no turbulence gets 2 - 9.8 / 60 = 1.837, and so rises 0.0306 in its first frame.
      vx[i] += ax * kFrame;
      vy[i] += ay * kFrame;
      vz[i] += az * kFrame;
      px[i] += vx[i] * kFrame;
      py[i] += vy[i] * kFrame;
      pz[i] += vz[i] * kFrame;
      // Red runs from 1 to 0.2 and green from 1 to 0, with blue left at 0. At t = 0.5 that is 0.6
      // and 0.5, or 153 and 128 after rounding, packed as 0xFF998000.
      const float r = 1.0f + (0.2f - 1.0f) * t;
      const float g = 1.0f - t;
      colour[i] = 0xFF000000u | (static_cast<uint32_t>(std::nearbyint(r * 255.0f)) << 16) |
                  (static_cast<uint32_t>(std::nearbyint(g * 255.0f)) << 8);
      // Each particle widens the box by 1 on every side of its centre.
      mn[0] = std::min(mn[0], px[i] - 1.0f);
      mn[1] = std::min(mn[1], py[i] - 1.0f);
      mn[2] = std::min(mn[2], pz[i] - 1.0f);
      mx[0] = std::max(mx[0], px[i] + 1.0f);
      mx[1] = std::max(mx[1], py[i] + 1.0f);
      mx[2] = std::max(mx[2], pz[i] + 1.0f);
    }
    // Nothing else reads the bounds, so without these two calls the compiler could drop the work
    // that produces them.
    benchmark::DoNotOptimize(mn);
    benchmark::DoNotOptimize(mx);
  }
};

void RunInstances(benchmark::State& state, bool turbulence) {
  // Setting up and filling the pools happens here, before the timed loop, and is repeated whenever
  // the library calls the function again with another iteration count.
  Instances scene(turbulence);
  if (!scene.system) {
    state.SkipWithError("the system did not load");
    return;
  }
  for (auto _ : state) {
    scene.Frame();
    benchmark::ClobberMemory();
  }
  // Counts what the pools really hold after the last frame, so a pool that did not fill shows up
  // beside the flat loop's fixed count.
  state.counters["particles"] = scene.Live();
}

void RunFlat(benchmark::State& state, bool turbulence) {
  // The flat loop calls GradientNoise without loading a particle system, so it sets up the noise
  // tables itself.
  if (turbulence) tln::InitNoiseTables();
  Flat flat(static_cast<size_t>(kInstances) * kParticles);
  for (auto _ : state) {
    flat.Frame(turbulence);
    benchmark::ClobberMemory();
  }
  state.counters["particles"] = static_cast<double>(flat.age.size());
}

void BM_ParticleInstances(benchmark::State& state) { RunInstances(state, false); }
void BM_FlatParticleLoop(benchmark::State& state) { RunFlat(state, false); }
void BM_ParticleInstancesTurbulence(benchmark::State& state) { RunInstances(state, true); }
void BM_FlatParticleLoopTurbulence(benchmark::State& state) { RunFlat(state, true); }

BENCHMARK(BM_ParticleInstances)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatParticleLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParticleInstancesTurbulence)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatParticleLoopTurbulence)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
