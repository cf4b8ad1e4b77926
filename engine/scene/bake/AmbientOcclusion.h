#pragma once
// The ambient-occlusion pass of the light-map bake: per page texel the share of short rays from
// the surface point it shows that hit the level's occluders. Four workers take column strips of
// the page; the main thread waits for them and then fills and smooths the bytes when asked.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "core/maths.h"

class RayTraceWorld;

namespace tln {

inline constexpr int kAoWorkerCount = 4;

// The engine variables the pass reads at the start of every page.
struct AoSettings {
  int numSamples = 32;
  bool useJitter = true;
  float rayLength = 1.0f;
  float smoothCone = 0.9f;
  bool enableOutline = false;
  bool enableSmooth = false;
};

// Sample counts outside 1..4096 and ray lengths that are not above 0 fall back to the defaults,
// each with a line.
AoSettings CheckAoSettings(const AoSettings& settings);

// The ray pattern of a page: rings and points of the fixed pattern, and the divisor of a
// texel's hits.
struct AoPattern {
  int ringCount = 0;
  int pointsPerRing = 0;
  int sampleCount = 0;
};
// Fits rings x points to reach target rays, keeping the ring count and preferring the smallest
// product.
void FitRingPattern(int& rings, int& points, int target);
// The pattern of the settings; the fixed pattern's divisor counts its rings and the ray along n.
AoPattern MakeAoPattern(const AoSettings& settings);

// One ray of the pass, as cast.
struct AoRay {
  CVector origin, direction;
  float length;
};

// One worker's strip of a page. The main thread reads progress, rays and finished while the
// worker runs; they are atomics so that a stale read is the only effect.
struct AoJob {
  const RayTraceWorld* world = nullptr;
  int width = 0;
  int height = 0;
  int firstColumn = 0;
  int columnCount = 0;
  const CVector4* positions = nullptr;
  const CVector4* normals = nullptr;
  uint8_t* occlusion = nullptr;
  bool useJitter = true;
  AoPattern pattern;
  float cone = 0.9f;
  float rayLength = 1.0f;
  int seed = 0;  // the worker's own generator restarts at it, so a bake repeats
  std::vector<AoRay>* record = nullptr;  // when set, every ray cast is appended
  std::atomic<bool> finished{false};
  std::atomic<float> progress{0.0f};
  std::atomic<double> rayCount{0.0};
};

// Traces the job's strip row by row (the worker's body).
void RunAoJob(AoJob& job);

// Starts a worker on body; false when it could not start. The default makes a std::thread.
using AoThreadStarter = std::function<bool(std::thread& thread, std::function<void()> body)>;
bool StartAoThread(std::thread& thread, std::function<void()> body);

// The 3 x 3 integer mean, clamped to the page, of the bytes whose normal w is set; 0 for none.
uint8_t AverageCoveredNeighbours(int x, int y, int width, int height, const uint8_t* bytes,
                                 const CVector4* normals);
// Fills, in place and row by row, every uncovered texel from its covered neighbours.
void OutlineOcclusion(int width, int height, uint8_t* bytes, const CVector4* normals);
// The normal-aware 3 x 3 filter: neighbours whose normals are within dot > 0.95 take part.
void SmoothOcclusion(int width, int height, uint8_t* bytes, const CVector4* normals);

// The whole pass of one page: occlusion gets width x height bytes. Writes the pattern lines,
// the created-thread count and a progress line every progressMs while the workers run. Answers
// the rays cast.
double BakeAoPage(const RayTraceWorld& world, int width, int height, const CVector4* positions,
                  const CVector4* normals, const AoSettings& settings, std::vector<uint8_t>& occlusion,
                  const AoThreadStarter& starter = StartAoThread, int progressMs = 2000,
                  std::vector<AoRay>* record = nullptr);

}  // namespace tln
