// FileStream::ReadFloat over 10 MB of numbers in a stream opened with "load whole", against
// a strtof loop over the same bytes in memory. The stream's time includes opening the file
// and reading it into memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"

namespace {

// Generates about 10 MB of decimal numbers once, on the first call of TheNumbers, and parses them
// in two ways. The strtof loop walks the string in memory, while the stream reads a file holding
// the same bytes, opened anew on each iteration. Both loops run for the stored count and report
// the same byte total, so their rates compare directly.
constexpr size_t kBytes = 10u * 1024u * 1024u;

struct Numbers {
  std::string path;
  std::string text;
  size_t count = 0;

  Numbers() {
    // Numbers as data files hold them: a few digits, signs, fractions, line ends.
    unsigned seed = 12345;
    char word[32];
    while (text.size() < kBytes) {
      seed = seed * 214013u + 2531011u;
      // The 15 bits kept from the seed give 0 to 32767, so whole runs from -16384 to 16383.
      const int whole = static_cast<int>((seed >> 16) & 0x7FFF) - 16384;
      seed = seed * 214013u + 2531011u;
      const unsigned frac = (seed >> 16) % 1000;
      // The fraction is padded to three digits to keep its value: whole -5 and frac 7 give -5.007.
      const int n = std::snprintf(word, sizeof word, "%d.%03u%c", whole, frac, (count % 8 == 7) ? '\n' : ' ');
      text.append(word, static_cast<size_t>(n));
      ++count;
    }
    char tmpl[] = "/tmp/TlnBenchNumbers_XXXXXX";
    const int fd = mkstemp(tmpl);
    // An empty path marks the failure and makes the stream benchmark skip; the text is already
    // complete, so the strtof loop still runs.
    if (fd < 0) return;
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) path.clear();
    else path = tmpl;
    ::close(fd);
  }
  ~Numbers() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

Numbers& TheNumbers() {
  static Numbers numbers;
  return numbers;
}

void BM_StreamReadFloat(benchmark::State& state) {
  Numbers& n = TheNumbers();
  if (n.path.empty()) {
    state.SkipWithError("cannot write the numbers");
    return;
  }
  tln::fs::FileStream stream(g_Kernel->GetFileServer());
  const CStr name((":" + n.path).c_str());
  for (auto _ : state) {
    if (!stream.Open(name, 17)) {
      state.SkipWithError("cannot open the numbers");
      return;
    }
    float sum = 0;
    for (size_t i = 0; i < n.count; ++i) {
      float f;
      stream.ReadFloat(f);
      sum += f;
    }
    benchmark::DoNotOptimize(sum);
    stream.Close();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n.text.size()));
}

void BM_StrtofLoop(benchmark::State& state) {
  Numbers& n = TheNumbers();
  for (auto _ : state) {
    const char* p = n.text.c_str();
    float sum = 0;
    for (size_t i = 0; i < n.count; ++i) {
      char* end;
      sum += std::strtof(p, &end);
      // end stops on the separator, which the next strtof skips as leading white space.
      p = end;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n.text.size()));
}

BENCHMARK(BM_StrtofLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamReadFloat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
