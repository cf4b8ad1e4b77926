/*
 * Bakes one page of ambient occlusion: for each texel with a usable normal it casts rays around
 * the normal into the ray-trace world and stores the share that hit something as a byte, 255
 * meaning every ray was blocked. BakeAoPage checks the settings, derives the ray pattern and gives
 * each worker a strip of columns. Workers share the output buffer without a lock because their
 * strips do not overlap; progress, ray counts and the finished flag pass through atomics. Once the
 * workers are joined, the optional outline and smoothing passes rework the bytes.
 */
#include "engine/scene/bake/AmbientOcclusion.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>

#include "core/random.h"
#include "core/stringtln.h"
#include "engine/core/Log.h"
#include "engine/scene/bake/Filter3x3.h"
#include "geometry/RayTraceWorld.h"

namespace tln {
namespace {

constexpr const char* kSource = ".\\scene\\sceneGraph";
constexpr float kPi = 3.14159265358979f;

// The line number comes from the caller, because __LINE__ written here would give this helper's
// own line for each message.
void LogLine(unsigned line, const CStr& text) { KernelLog(kSource, line, text.c_str(), kLogInfo); }

CVector Xyz(const CVector4& v) { return CVector(v.x, v.y, v.z); }

CVector Normalized(CVector v) { return v.Normalize(); }

// A unit basis of the plane across n.
void TangentBasis(const CVector& n, CVector& a, CVector& b) {
  // Crossing n with an axis it nearly follows gives a vector close to zero that cannot be
  // normalised well, so a normal within about 26 degrees of the x axis is crossed with y instead.
  if (std::fabs(DotProduct(n, CVector(1, 0, 0))) <= 0.9f) {
    a = Normalized(CrossProduct(n, CVector(1, 0, 0)));
  } else {
    a = Normalized(CrossProduct(n, CVector(0, 1, 0)));
  }
  b = Normalized(CrossProduct(n, a));
}

float RandUnit() { return static_cast<float>(Rand()) / static_cast<float>(kRandMax); }

// The hits of one surface point's rays; rays counts every ray cast.
int TraceTexel(const AoJob& job, const CVector& p, const CVector& n, double& rays) {
  // The start is lifted 0.05 along the normal so that rays do not hit the surface they leave from.
  const CVector origin = p + 0.05f * n;
  int hits = 0;
  auto cast = [&](const CVector& d) {
    if (job.record) job.record->push_back({origin, d, job.rayLength});
    hits += job.world->IsOccluded(origin, d, job.rayLength) ? 1 : 0;
    rays += 1.0;
  };
  if (job.useJitter) {
    // Each ray bends the normal by a random offset from a cube of side cone: with cone 2 each
    // component moves by at most about 1.
    for (int s = 0; s < job.pattern.sampleCount; ++s) {
      const float r1 = RandUnit() - 0.500001f;
      const float r2 = RandUnit() - 0.5f;
      const float r3 = RandUnit() - 0.5f;
      cast(Normalized(n + job.cone * CVector(r1, r2, r3)));
    }
    return hits;
  }
  CVector a, b;
  TangentBasis(n, a, b);
  const int points = job.pattern.pointsPerRing;
  const int rings = job.pattern.ringCount;
  for (int k = 0; k < points; ++k) {
    const float angle = static_cast<float>(k) * 2.0f * kPi / static_cast<float>(points);
    const CVector q = Normalized(std::cos(angle) * a + std::sin(angle) * b);
    // Rings 1..rings: with the ray along n these are exactly the divisor's rays.
    for (int j = 1; j <= rings; ++j) {
      // t slides the direction from the normal towards q, which lies in the surface plane. With a
      // unit normal, cone 1 and two rings, t is 0.5 and 1: the first ring leans 45 degrees and the
      // second lies flat along the surface.
      const float t = static_cast<float>(j) * job.cone / static_cast<float>(rings);
      cast(Normalized(n + (q - n) * t));
    }
  }
  cast(n);
  return hits;
}

}  // namespace

AoSettings CheckAoSettings(const AoSettings& settings) {
  const AoSettings defaults;
  AoSettings s = settings;
  if (s.numSamples <= 0 || s.numSamples > 4096) {
    LogLine(__LINE__, CStr("[ Ambient map ] ao_numsamples = ") + CStr(s.numSamples) +
                          CStr(" is outside 1..4096; using ") + CStr(defaults.numSamples));
    s.numSamples = defaults.numSamples;
  }
  // Written as a negated comparison so that NaN, which fails every comparison, is rejected along
  // with zero and negative lengths; isfinite then catches infinity.
  if (!(s.rayLength > 0.0f) || !std::isfinite(s.rayLength)) {
    LogLine(__LINE__, CStr("[ Ambient map ] ao_raylength is not a length above 0; using ") +
                          CStr(defaults.rayLength));
    s.rayLength = defaults.rayLength;
  }
  if (!std::isfinite(s.smoothCone)) {
    LogLine(__LINE__, CStr("[ Ambient map ] ao_smoothcone is not a number; using ") + CStr(defaults.smoothCone));
    s.smoothCone = defaults.smoothCone;
  }
  return s;
}

// Finds a rings by points grid whose product reaches target with little excess. For each point
// count from the given one up, it takes the fewest rings that reach target, and stops once the
// starting ring count suffices. From 5 x 10 and target 64 it tries 7 x 10 = 70, 6 x 11 = 66 and 6
// x 12 = 72, then ends on 5 x 13 = 65, which wins. Both inputs must be at least 1: with zero rings
// the outer loop's product would never grow.
void FitRingPattern(int& rings, int& points, int target) {
  int bestA = rings, bestB = points;
  long long best = 10000000;
  int b = points;
  while (static_cast<long long>(rings) * b < target) {
    int e = rings;
    while (static_cast<long long>(e) * b < target) ++e;
    if (static_cast<long long>(e) * b < best) {
      bestA = e;
      bestB = b;
      best = static_cast<long long>(e) * b;
    }
    ++b;
  }
  if (static_cast<long long>(rings) * b < best) {
    bestA = rings;
    bestB = b;
  }
  rings = bestA;
  points = bestB;
}

AoPattern MakeAoPattern(const AoSettings& settings) {
  AoPattern p;
  p.ringCount = static_cast<int>(std::sqrt(static_cast<float>(settings.numSamples) * 0.5f));
  // A single sample still gets one ring of two points.
  if (p.ringCount < 1) p.ringCount = 1;
  p.pointsPerRing = 2 * p.ringCount;
  p.sampleCount = settings.numSamples;
  if (!settings.useJitter) {
    FitRingPattern(p.ringCount, p.pointsPerRing, settings.numSamples);
    // The extra one is the ray along the normal itself. For 64 requested samples the fitted 5 x 13
    // grid gives 66 rays, and this count must match what TraceTexel casts because it is the
    // divisor of the hits.
    p.sampleCount = p.ringCount * p.pointsPerRing + 1;
  }
  return p;
}

void RunAoJob(AoJob& job) {
  // Each worker draws its own sequence, restarted from its job, so that a bake repeats.
  SRand(static_cast<unsigned>(job.seed));
  double rays = 0.0;
  float threshold = 0.01f;
  for (int y = 0; y < job.height; ++y) {
    const float fraction = static_cast<float>(y) / static_cast<float>(job.height);
    // Progress is published about once per hundredth of the height, not per texel, which keeps the
    // shared atomics out of the inner loop.
    if (fraction > threshold) {
      threshold += 0.01f;
      job.progress.store(fraction, std::memory_order_relaxed);
      job.rayCount.store(rays, std::memory_order_relaxed);
    }
    for (int x = job.firstColumn; x < job.firstColumn + job.columnCount && x < job.width; ++x) {
      const size_t o = static_cast<size_t>(y) * static_cast<size_t>(job.width) + static_cast<size_t>(x);
      const CVector n = Xyz(job.normals[o]);
      uint8_t value = 0;
      // A texel whose normal is close to zero length gets 0 and costs no rays; the sample count
      // test also guards the division below.
      if (n.LengthSq() > 0.1f && job.pattern.sampleCount > 0) {
        const int hits = TraceTexel(job, Xyz(job.positions[o]), n, rays);
        const float share = static_cast<float>(hits) / static_cast<float>(job.pattern.sampleCount);
        // The fraction is cut off, not rounded: 33 hits of 66 rays give 127.5, stored as 127.
        value = static_cast<uint8_t>(std::min(255.0f, share * 255.0f));
      }
      job.occlusion[o] = value;
    }
  }
  job.rayCount.store(rays, std::memory_order_relaxed);
  // The release store comes last: a thread that reads true with acquire also sees this strip's
  // bytes and its final ray count.
  job.finished.store(true, std::memory_order_release);
}

// Turns the exception std::thread throws when the system cannot start a thread into false; thread
// then stays not joinable.
bool StartAoThread(std::thread& thread, std::function<void()> body) {
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

uint8_t AverageCoveredNeighbours(int x, int y, int width, int height, const uint8_t* bytes,
                                 const CVector4* normals) {
  int sum = 0, count = 0;
  for (int yy = std::max(0, y - 1); yy <= std::min(height - 1, y + 1); ++yy) {
    for (int xx = std::max(0, x - 1); xx <= std::min(width - 1, x + 1); ++xx) {
      const size_t o = static_cast<size_t>(yy) * static_cast<size_t>(width) + static_cast<size_t>(xx);
      if (normals[o].w != 0.0f) {
        sum += bytes[o];
        ++count;
      }
    }
  }
  // Integer mean of the covered texels in the 3 x 3 window, which is clipped at the page edges; 0
  // when none is covered. Bytes 100 and 201 give 150.
  return count ? static_cast<uint8_t>(sum / count) : 0;
}

// Works in place whatever the scan order: only texels with normal w 0 are written and only those
// with another w are read, so a filled texel never feeds the next one and the border grows by
// exactly one texel.
void OutlineOcclusion(int width, int height, uint8_t* bytes, const CVector4* normals) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t o = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
      if (normals[o].w == 0.0f) bytes[o] = AverageCoveredNeighbours(x, y, width, height, bytes, normals);
    }
  }
}

void SmoothOcclusion(int width, int height, uint8_t* bytes, const CVector4* normals) {
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint8_t> out(count);
  // The filter writes to a separate buffer so that its input stays unchanged while it runs. The
  // test accepts two texels whose normals have a dot product above 0.95, about 18 degrees apart
  // for unit normals.
  Smooth3x3(width, height, bytes, out.data(),
            [normals](size_t o, size_t q) { return DotProduct(Xyz(normals[o]), Xyz(normals[q])) > 0.95f; });
  std::memcpy(bytes, out.data(), count);
}

double BakeAoPage(const RayTraceWorld& world, int width, int height, const CVector4* positions,
                  const CVector4* normals, const AoSettings& given, std::vector<uint8_t>& occlusion,
                  const AoThreadStarter& starter, int progressMs, std::vector<AoRay>* record) {
  const AoSettings settings = CheckAoSettings(given);
  const AoPattern pattern = MakeAoPattern(settings);
  if (!settings.useJitter) {
    LogLine(__LINE__, CStr("[ Ambient map ] Num circles = ") + CStr(pattern.ringCount));
    LogLine(__LINE__, CStr("[ Ambient map ] Num points on circle = ") + CStr(pattern.pointsPerRing));
    LogLine(__LINE__, CStr("[ Ambient map ] Num samples = ") + CStr(pattern.sampleCount));
  }
  // Negative sizes become 0 before the casts to size_t, which would otherwise turn them into huge
  // counts.
  width = std::max(0, width);
  height = std::max(0, height);
  occlusion.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  if (occlusion.empty()) return 0.0;

  const auto start = std::chrono::steady_clock::now();
  AoJob jobs[kAoWorkerCount];
  // Each worker records into its own list; they are joined in job order.
  std::vector<AoRay> records[kAoWorkerCount];
  std::thread threads[kAoWorkerCount];
  std::mutex mutex;
  std::condition_variable done;
  int created = 0;
  for (int i = 0; i < kAoWorkerCount; ++i) {
    AoJob& job = jobs[i];
    job.world = &world;
    job.width = width;
    job.height = height;
    job.columnCount = width / kAoWorkerCount;
    job.firstColumn = i * job.columnCount;
    job.positions = positions;
    job.normals = normals;
    job.occlusion = occlusion.data();
    job.useJitter = settings.useJitter;
    job.pattern = pattern;
    job.cone = settings.smoothCone;
    job.rayLength = settings.rayLength;
    job.seed = i;
    if (record) job.record = &records[i];
    auto body = [&job, &mutex, &done] {
      RunAoJob(job);
      // Wakes the main thread at once instead of at its next progress line.
      std::lock_guard<std::mutex> lock(mutex);
      // Because the mutex is held, this notice cannot fall between the main thread's check of the
      // flags and its wait, where it would be lost until the timeout.
      done.notify_all();
    };
    // A starter that answers true must make sure the body runs, since the loop below waits for
    // that job's finished flag.
    if (starter(threads[i], body)) {
      ++created;
    } else {
      // A job without a worker is marked finished here, or the wait below would never end.
      job.finished.store(true, std::memory_order_release);
    }
  }
  LogLine(__LINE__, CStr("Num created threads: ") + CStr(created));

  auto allFinished = [&jobs] {
    for (const AoJob& job : jobs) {
      if (!job.finished.load(std::memory_order_acquire)) return false;
    }
    return true;
  };
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex);
    if (done.wait_for(lock, std::chrono::milliseconds(progressMs), allFinished)) break;
    // Released before logging so that a worker that is just ending need not wait for the log line.
    lock.unlock();
    float progress = 0.0f;
    double rays = 0.0;
    for (const AoJob& job : jobs) {
      progress += job.progress.load(std::memory_order_relaxed);
      rays += job.rayCount.load(std::memory_order_relaxed);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    LogLine(__LINE__, CStr("AO Progress: ") + CStr(created ? progress / static_cast<float>(created) * 100.0f : 0.0f) +
                          CStr(" RPS:") + CStr(seconds > 0.0 ? rays / seconds : 0.0));
  }
  for (std::thread& thread : threads) {
    // A thread object can be empty, when its start failed or the starter ran the body some other
    // way, and joining an empty one throws.
    if (thread.joinable()) thread.join();
  }
  double rays = 0.0;
  for (const AoJob& job : jobs) rays += job.rayCount.load(std::memory_order_relaxed);
  if (record) {
    for (const std::vector<AoRay>& r : records) record->insert(record->end(), r.begin(), r.end());
  }
  // The outline runs first, so its averages come from the bytes as baked and smoothing then works
  // on the filled page.
  if (settings.enableOutline) OutlineOcclusion(width, height, occlusion.data(), normals);
  if (settings.enableSmooth) SmoothOcclusion(width, height, occlusion.data(), normals);
  return rays;
}

}  // namespace tln
