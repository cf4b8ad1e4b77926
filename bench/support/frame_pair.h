#pragma once
// A frame drawn through the renderer plug-in beside the same frame in raw GL: each side's loop
// keeps its milliseconds per frame, and the program prints both beside the 16.7 ms a frame has
// at 60 Hz, with their ratio against its target.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

namespace tln_bench {

inline constexpr double kFrameBudgetMs = 1000.0 / 60.0;

// Runs frame() once per iteration; *msPerFrame gets the mean of this run (the last run, the
// longest, is the one reported).
template <typename Frame>
void TimeFrames(benchmark::State& state, double* msPerFrame, Frame frame) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) frame();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (state.iterations() > 0) *msPerFrame = ms / double(state.iterations());
  state.counters["ms/frame"] = *msPerFrame;
}

// The bytes written to path outside the data folder; the name the plug-in loads that file by.
inline std::string PutFile(const std::string& path, const std::string& bytes) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return ":" + path;
}

// The two sides' frames (0xAARRGGBB, the same size), read once after their first frame.
struct FramePixels {
  std::vector<uint32_t> plugin;
  std::vector<uint32_t> raw;
};

// The share of pixels whose channels differ by at most tolerance; -1 when a frame is missing.
inline double AgreeingShare(const FramePixels& frames, int tolerance) {
  if (frames.plugin.empty() || frames.plugin.size() != frames.raw.size()) return -1.0;
  size_t agree = 0;
  for (size_t i = 0; i < frames.plugin.size(); ++i) {
    bool close = true;
    for (int shift = 0; shift < 32 && close; shift += 8) {
      close = std::abs(int((frames.plugin[i] >> shift) & 0xFF) - int((frames.raw[i] >> shift) & 0xFF)) <= tolerance;
    }
    agree += close ? 1 : 0;
  }
  return double(agree) / double(frames.plugin.size());
}

// 0 when both sides ran, 1 when one could not. The frames' agreement shows that both drew the
// same picture, so that the ratio compares the same work.
inline int PrintFramePair(const char* what, double plugin, double raw, double target, const FramePixels& frames) {
  const double share = AgreeingShare(frames, 2);
  if (share >= 0.0) std::printf("%s: %.1f%% of the two sides' pixels agree within 2/255\n", what, 100.0 * share);
  if (plugin <= 0.0 || raw <= 0.0) {
    std::printf("%s: a side did not run (plug-in %.2f ms, raw GL %.2f ms)\n", what, plugin, raw);
    return 1;
  }
  const double ratio = plugin / raw;
  std::printf("%s: plug-in %.2f ms/frame, raw GL %.2f ms/frame (budget %.1f ms at 60 Hz); ratio %.2f, target %.2f: %s\n",
              what, plugin, raw, kFrameBudgetMs, ratio, target, ratio <= target ? "met" : "missed");
  return 0;
}

}  // namespace tln_bench
