// One log line of 100 characters with flush on and the console echo off, against the two
// ways of getting a line to disk that bound it: the file opened, written, flushed and closed
// per line, and one write(2) per line on a descriptor kept open for appending.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"

namespace {

const std::string kText(100, 'x');
const char* const kLogName = "bench_log_write_log.log";
const char* const kFopenName = "bench_log_write_fopen.log";
const char* const kWriteName = "bench_log_write_write.log";

// The same bytes the log writes for one line: prefix, text, line end.
std::string SameLengthLine() {
  std::string line = "I " + std::string(10, ' ') + "client.cpp[0092]17/12 16:08:37 " + kText + "\n";
  return line;
}

void BM_LogWrite(benchmark::State& state) {
  if (g_Kernel->m_engineCfg) g_Kernel->m_engineCfg->u_logToConsole.SetFromText("0", true);
  tln::Log log;
  if (!log.Start(kLogName, true)) {
    state.SkipWithError("cannot start the log");
    return;
  }
  const CStr text(kText.c_str());
  for (auto _ : state) {
    log.sourceLine() = 92;
    log.SetSourceFile(".\\client.cpp");
    log.Write(text, 18);
  }
  log.Stop();
  std::remove(kLogName);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogWrite);

void BM_FopenWriteFlushClosePerLine(benchmark::State& state) {
  std::fclose(std::fopen(kFopenName, "w"));
  const std::string line = SameLengthLine();
  for (auto _ : state) {
    FILE* f = std::fopen(kFopenName, "a");
    if (!f) {
      state.SkipWithError("cannot open");
      break;
    }
    std::fputs(line.c_str(), f);
    std::fflush(f);
    std::fclose(f);
  }
  std::remove(kFopenName);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FopenWriteFlushClosePerLine);

void BM_WriteOnOpenAppendDescriptor(benchmark::State& state) {
  const int fd = open(kWriteName, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    state.SkipWithError("cannot open");
    return;
  }
  const std::string line = SameLengthLine();
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
  }
  close(fd);
  std::remove(kWriteName);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteOnOpenAppendDescriptor);

}  // namespace

BENCHMARK_MAIN();
