// The console's Print against the least work any ring of fixed-width lines must do: a
// per-byte copy that starts a blank line at every wrap and line feed. Both print 10,000 lines
// of 100 characters (words and blanks) on a 1024-pixel console (lines of 83 characters).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/console/ConsoleImp.h"

namespace {

constexpr int kLines = 10000;
constexpr int kScreenWidth = 1024;

std::vector<std::string> MakeLines() {
  static const char* const words[] = {"console", "line", "of", "words", "printed", "by", "the", "engine",
                                      "while", "it", "loads", "data/models/units/tank.mdl", "[0042]", "ok"};
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) {
    std::string line;
    for (int w = i; line.size() < 100; ++w) {
      if (!line.empty()) line += ' ';
      line += words[w % (sizeof words / sizeof words[0])];
    }
    line.resize(100);
    line += '\n';
    lines.push_back(line);
  }
  return lines;
}

void BM_ConsolePrint(benchmark::State& state) {
  const std::vector<std::string> texts = MakeLines();
  std::vector<CStr> lines;
  for (const std::string& t : texts) lines.emplace_back(t.c_str());
  auto console = std::make_unique<tln::ConsoleImp>();
  console->Init(kScreenWidth, 768);
  for (auto _ : state) {
    for (const CStr& line : lines) console->Print(line);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLines * 101);
}
BENCHMARK(BM_ConsolePrint)->Unit(benchmark::kMicrosecond);

// The reference: bytes copied into the ring, a new blank line at each wrap and line feed.
void BM_PerByteRingCopy(benchmark::State& state) {
  const std::vector<std::string> texts = MakeLines();
  std::vector<CStr> lines;
  for (const std::string& t : texts) lines.emplace_back(t.c_str());
  const int width = kScreenWidth / 12 - 2;
  const int capacity = 65536 / width;
  std::unique_ptr<char[]> ring(new char[65536]);
  std::memset(ring.get(), ' ', 65536);
  long long last = capacity - 1;
  int column = 0;
  char* row = ring.get();
  for (auto _ : state) {
    for (const CStr& line : lines) {
      for (const char* p = line.c_str(); *p; ++p) {
        if (column == 0) {
          ++last;
          row = ring.get() + (last % capacity) * width;
          std::memset(row, ' ', static_cast<size_t>(width));
        }
        if (*p == '\n') {
          column = 0;
        } else {
          row[column] = *p;
          if (++column == width) column = 0;
        }
      }
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(ring.get());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLines * 101);
}
BENCHMARK(BM_PerByteRingCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
