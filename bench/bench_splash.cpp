// CPU time the loading splash's thread takes while the main thread loads for 5 s, reported
// as "splash_cpu_percent" (percent of one core; target: below 2). The main thread stays busy
// and reports progress all the time, as the loading code does.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "engine/app/Splash.h"
#include "platform/base/Thread.h"

namespace {

// The clock argument decides whose time is read: the whole process's, or with
// CLOCK_THREAD_CPUTIME_ID only that of the thread making the call.
double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A 250 x 200 picture header; the splash reads only its size.
std::string WritePicture() {
  // mkstemp replaces the six X's in place, so the template must be a writable array.
  char name[] = "/tmp/tln_bench_splash_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return std::string();
  const unsigned char header[33] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                    0, 0, 0, 250, 0, 0, 0, 200, 8, 6, 0, 0, 0, 0, 0, 0, 0};
  const bool ok = write(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header);
  close(fd);
  return ok ? std::string(name) : std::string();
}

void BM_SplashCpuDuringLoad(benchmark::State& state) {
  const std::string picture = WritePicture();
  const auto load = std::chrono::milliseconds(state.range(0));
  double percent = 0.0;
  double passesPerSecond = 0.0;
  for (auto _ : state) {
    tln::LoadingSplash splash(nullptr);
    splash.SetPicture(CStr(picture.c_str()), 200, 200);
    splash.SetProgressBar(43, 70, 164, 13);
    splash.StartThread();
    while (splash.View().passes == 0) tln::SleepMs(1);

    // Baselines are taken only once the splash has counted a pass, which keeps the thread's
    // start-up out of the figures.
    const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double main0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const uint64_t passes0 = splash.View().passes;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + load;
    int step = 0;
    // volatile makes the compiler carry out each addition; without it the loop could be dropped.
    volatile uint64_t work = 0;
    while (std::chrono::steady_clock::now() < end) {
      for (int i = 0; i < 20000; ++i) work = work + static_cast<uint64_t>(i) * 2654435761u;
      splash.SetProgress(++step, 100000);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Whatever the process used beyond the main thread is charged to the splash, so work on
    // another thread would count too. With 5.05 s for the process, 5.00 s for the main thread and
    // 5 s of wall time, 0.05 s is left, or 1 percent.
    const double splashCpu =
        (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) - (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - main0);
    const uint64_t passes = splash.View().passes - passes0;
    splash.Close();
    percent = 100.0 * splashCpu / wall;
    passesPerSecond = static_cast<double>(passes) / wall;
  }
  state.counters["splash_cpu_percent"] = percent;
  state.counters["splash_passes_per_s"] = passesPerSecond;
  if (!picture.empty()) std::remove(picture.c_str());
}

}  // namespace

// The argument is the load time in milliseconds. A further iteration would overwrite the
// percentage, not average it.
BENCHMARK(BM_SplashCpuDuringLoad)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
