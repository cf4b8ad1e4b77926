#pragma once
// A frame drawn through the renderer plug-in beside the same frame in raw GL, at the frame's
// size, off-screen. Each side draws one frame untimed (programs and device copies are made
// then), which is read back, then its frames are timed; the program prints both sides'
// milliseconds per frame beside the 16.7 ms a frame has at 60 Hz, their ratio against its
// target, and the share of pixels on which the two read-back frames agree (both should draw
// the same picture, so that the ratio compares the same work).
//
// The plug-in's frames end with glFinish after its Present, on the context Present leaves
// current, which is the plug-in's own: the plug-in draws on the thread that calls it. Reading
// back a pixel would cost a read of the whole back buffer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/gl_baseline.h"
#include "bench/support/plugin_renderer.h"
#include "platform/renderer/RendererControl.h"
#include "render/IRenderer.h"

namespace tln_bench {

inline constexpr double kFrameBudgetMs = 1000.0 / 60.0;

// Draws one frame untimed, then times frame() (which ends with the wait for the GL context) and
// gives its mean milliseconds, also as the "ms/frame" counter.
template <typename Frame>
double TimeFrames(benchmark::State& state, Frame frame) {
  frame();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) frame();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double perFrame = state.iterations() > 0 ? ms / double(state.iterations()) : 0.0;
  state.counters["ms/frame"] = perFrame;
  return perFrame;
}

// The bytes written to path outside the data folder; the name the plug-in loads that file by.
inline std::string PutFile(const std::string& path, const std::string& bytes) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return ":" + path;
}

// side x side texels of texel(x, y) (0xAARRGGBB), rows top to bottom.
template <typename Texel>
std::vector<uint32_t> Texels(int side, Texel texel) {
  std::vector<uint32_t> texels;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) texels.push_back(texel(x, y));
  }
  return texels;
}

// The share of pixels of two frames whose channels differ by at most tolerance; -1 when a frame
// is missing.
inline double AgreeingShare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance) {
  if (a.empty() || a.size() != b.size()) return -1.0;
  size_t agree = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    bool close = true;
    for (int shift = 0; shift < 32 && close; shift += 8) {
      close = std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF)) <= tolerance;
    }
    agree += close ? 1 : 0;
  }
  return double(agree) / double(a.size());
}

class FramePair {
 public:
  FramePair(int width, int height) : m_width(width), m_height(height) {}

  int Width() const { return m_width; }
  int Height() const { return m_height; }

  // The plug-in's renderer with a device of the frame's size; null, the benchmark skipped, when
  // there is none.
  tln::IRenderer* OpenPlugin(benchmark::State& state, PluginRenderer& plugin) const {
    tln::IRenderer* r = plugin.renderer;
    if (r && r->CreateDevice() && r->ResetDevice(nullptr, m_width, m_height, false)) return r;
    state.SkipWithError("no renderer: rendrix.so beside the benchmark, and a GL 3.3 device");
    if (r) r->Release();
    return nullptr;
  }
  // False, the benchmark skipped, when the raw side's set-up (prepared) failed.
  bool RawReady(benchmark::State& state, const GlBaseline& gl, bool prepared) const {
    if (prepared) return true;
    state.SkipWithError(("no GL 3.3 context: " + gl.Error()).c_str());
    return false;
  }

  // frame() draws and presents one frame through r.
  template <typename Frame>
  void TimePlugin(benchmark::State& state, tln::IRenderer* r, Frame frame) {
    frame();
    if (!FinishCurrentGl()) {
      state.SkipWithError("the plug-in left no GL context current: its frames cannot be waited for");
      return;
    }
    auto finished = [&] {
      frame();
      FinishCurrentGl();
    };
    m_plugin.assign(size_t(m_width) * size_t(m_height), 0);
    auto* control = static_cast<tln::IRendererControl*>(r->QueryInterface(tln::kRendererControlId));
    if (!control || !control->ReadBackBuffer(m_plugin.data(), m_width, m_height)) m_plugin.clear();
    Time(state, &m_pluginMs, finished);
  }
  // frame() draws one frame through gl, glFinish included.
  template <typename Frame>
  void TimeRaw(benchmark::State& state, GlBaseline& gl, Frame frame) {
    frame();
    m_raw = gl.ReadPixels();
    Time(state, &m_rawMs, frame);
  }

  // Runs the benchmarks and prints the pair; 1 when a side did not run.
  int Run(int argc, char** argv, const char* what, double target) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double share = AgreeingShare(2);
    if (share >= 0.0) std::printf("%s: %.1f%% of the two sides' pixels agree within 2/255\n", what, 100.0 * share);
    if (m_pluginMs <= 0.0 || m_rawMs <= 0.0) {
      std::printf("%s: a side did not run (plug-in %.2f ms, raw GL %.2f ms)\n", what, m_pluginMs, m_rawMs);
      return 1;
    }
    const double ratio = m_pluginMs / m_rawMs;
    std::printf("%s: plug-in %.2f ms/frame, raw GL %.2f ms/frame (budget %.1f ms at 60 Hz); ratio %.2f, target %.2f: %s\n",
                what, m_pluginMs, m_rawMs, kFrameBudgetMs, ratio, target, ratio <= target ? "met" : "missed");
    return 0;
  }

 private:
  // *msPerFrame gets the mean of this run (the last run, the longest, is the one reported).
  template <typename Frame>
  static void Time(benchmark::State& state, double* msPerFrame, Frame frame) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) frame();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (state.iterations() > 0) *msPerFrame = ms / double(state.iterations());
    state.counters["ms/frame"] = *msPerFrame;
  }
  double AgreeingShare(int tolerance) const { return tln_bench::AgreeingShare(m_plugin, m_raw, tolerance); }

  int m_width;
  int m_height;
  double m_pluginMs = 0.0;
  double m_rawMs = 0.0;
  std::vector<uint32_t> m_plugin;
  std::vector<uint32_t> m_raw;
};

}  // namespace tln_bench
