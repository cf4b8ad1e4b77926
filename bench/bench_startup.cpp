// The program's start on the sample data folder: one whole headless run of Corvex (start-up,
// one frame, shutdown) per iteration, and the "Engine inited in: " figure its log reports.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/file_read.h"
#include "tests/support/temp_folder.h"

namespace {

namespace stdfs = std::filesystem;

// True only if the child exits by itself with status 0; a failed fork, a death by signal or any
// other status gives false.
bool RunOnce(const stdfs::path& data, const stdfs::path& root) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (chdir(data.c_str()) != 0) _exit(2);
    // The environment is changed after the fork, so the benchmark's own stays as it was. The log
    // read after the loop lies under this home folder.
    setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (!freopen("/dev/null", "w", stdout)) _exit(2);
    execl(TLN_CORVEX_EXE, TLN_CORVEX_EXE, "-path", data.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit ends the child without running the exit handlers or
    // flushing the stdio buffers it inherited from the benchmark.
    _exit(3);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_CorvexSampleRun(benchmark::State& state) {
  const tln_test::TempFolder temp("tln_bench_startup_");
  const stdfs::path root = temp.path();
  const stdfs::path data = root / "sample";
  stdfs::copy(TLN_SAMPLE_DIR, data, stdfs::copy_options::recursive);
  stdfs::create_directories(root / "run");
  for (auto _ : state) {
    if (!RunOnce(data, root)) {
      state.SkipWithError("Corvex did not run to its end");
      return;
    }
  }
  const std::string log = tln_test::ReadFile(root / "home/corvex/corvex.log");
  const std::string mark = "Engine inited in: ";
  const size_t at = log.find(mark);
  // atof stops at the first character that is not part of the number, so text after the figure
  // does no harm. Without the mark the counter is left out.
  if (at != std::string::npos) state.counters["inited_ms"] = std::atof(log.c_str() + at + mark.size());
}
BENCHMARK(BM_CorvexSampleRun)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
