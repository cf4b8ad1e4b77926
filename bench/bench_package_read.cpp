// Reading 1, 4 and 10 MB entries of a mapped package: zlib and LZO1X-1 entries against the
// raw decoders on the same bytes (uncompress, lzo1x_decompress_safe), FastLZ entries against
// its own decoder, and stored entries, which are served from the view whatever their size.
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/file/FastLz.h"
#include "engine/file/Package.h"

namespace {

using tln::fs::Package;

// Times decoding through Package::GetData beside calling the decoders directly on the same stored
// bytes. Corpus writes one entry for each pair of kind and size, reopens the package mapped, and
// keeps both the entry pointers, which Entry reads through, and copies of the stored bytes, which
// Raw decodes. The kinds are the compression numbers given to SetData: 0 stored, 1 zlib, 10 LZO
// and 11 FastLZ. The corpus is built once, on first use and outside the timed loops, and a failed
// build makes the benchmarks skip.
const int kSizes[] = {1 << 20, 4 << 20, 10 << 20};
const int kKinds[] = {0, 1, 10, 11};

// Game-like data: text, repeated records and some noise, about 3:1 under zlib.
std::string Content(size_t size) {
  std::string out;
  out.reserve(size + 64);
  // The fixed seed and the wrapping 32-bit arithmetic give the same bytes in every run, so ratios
  // and times stay comparable.
  uint32_t x = 12345;
  char line[96];
  for (unsigned i = 0; out.size() < size; ++i) {
    x = x * 1664525u + 1013904223u;
    std::snprintf(line, sizeof line, "vertex %u %.3f %.3f %.3f uv %u %u\n", i, double(x % 1000) / 7.0,
                  double((x >> 10) % 1000) / 3.0, double(i % 97) * 0.5, x >> 28, (x >> 20) & 255);
    out += line;
    if (i % 16 == 0) {
      // The multiplication binds tighter than the shift, so each noise byte is the top 8 bits of a
      // 32-bit product.
      for (int k = 0; k < 24; ++k) out += char((x >> (k % 24)) * 2654435761u >> 24);
    }
  }
  // The loop ends with the line that reaches or passes size, so the excess is cut off to make the
  // length exact.
  out.resize(size);
  return out;
}

struct Corpus {
  // Held for as long as the corpus, because entries points at files that belong to this package.
  ref_ptr<Package> package;
  std::map<std::pair<int, int>, Package::PackFile*> entries;  // (kind, size)
  std::map<std::pair<int, int>, std::string> stored;          // the stored bytes
  bool ok = false;

  Corpus() {
    char tmpl[] = "/tmp/tlnbenchread_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    const std::string path = std::string("/") + tmpl + "/read.gdp";
    {
      // The inner block drops the writer's reference before the package is opened again for
      // reading.
      ref_ptr<Package> w(new Package(nullptr));
      CStr error;
      if (!w->Open(CStr(path.c_str()), 2, 1, &error)) return;
      for (int size : kSizes) {
        const std::string data = Content(size_t(size));
        for (int kind : kKinds) {
          const std::string name = std::to_string(kind) + "/" + std::to_string(size);
          Package::PackFile* f = w->FindFile(name.c_str(), nullptr, true);
          if (!f) return;
          f->SetData(w.get(), data.data(), unsigned(size), kind, -1, -1, nullptr);
          f->ReleaseData();
        }
      }
    }
    package = new Package(nullptr);
    CStr error;
    // A package opened without a view is refused: the stored bytes below are copied straight out
    // of the view.
    if (!package->Open(CStr(path.c_str()), 0, 0, &error) || !package->HasView()) return;
    const char* view = static_cast<const char*>(package->GetView());
    for (int size : kSizes) {
      for (int kind : kKinds) {
        const std::string name = std::to_string(kind) + "/" + std::to_string(size);
        Package::PackFile* f = package->FindFile(name.c_str(), nullptr, false);
        if (!f) return;
        entries[{kind, size}] = f;
        stored[{kind, size}] = std::string(view + f->GetDataPosition(), f->GetStoredSize());
      }
    }
    // LZO must be initialised before its decoder is used, so ok also depends on this call.
    ok = lzo_init() == LZO_E_OK;
  }
};

const Corpus& GetCorpus() {
  static const Corpus corpus;
  return corpus;
}

void Entry(benchmark::State& state, int kind) {
  const Corpus& c = GetCorpus();
  if (!c.ok) {
    state.SkipWithError("corpus not made");
    return;
  }
  const int size = int(state.range(0));
  // at throws for a pair the corpus lacks, so the kinds used below must appear in kKinds.
  Package::PackFile* f = c.entries.at({kind, size});
  for (auto _ : state) {
    const void* data = f->GetData(c.package.get());
    if (!data) {
      state.SkipWithError("entry not read");
      return;
    }
    benchmark::DoNotOptimize(data);
    // Paired with GetData inside the loop, so the time covers both calls.
    f->ReleaseData();
  }
  // Counts decoded bytes, as Raw does, so the two throughputs compare directly whatever the ratio.
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
  state.counters["ratio"] = double(f->GetStoredSize()) / double(size);
}

void BM_PackageStored(benchmark::State& state) { Entry(state, 0); }
void BM_PackageZlib(benchmark::State& state) { Entry(state, 1); }
void BM_PackageLzo(benchmark::State& state) { Entry(state, 10); }
void BM_PackageFastLz(benchmark::State& state) { Entry(state, 11); }

void Raw(benchmark::State& state, int kind) {
  const Corpus& c = GetCorpus();
  if (!c.ok) {
    state.SkipWithError("corpus not made");
    return;
  }
  const int size = int(state.range(0));
  const std::string& in = c.stored.at({kind, size});
  // Allocated once before the loop, so the raw figures contain no allocation of the output.
  std::vector<unsigned char> out(static_cast<size_t>(size));
  for (auto _ : state) {
    bool ok = false;
    if (kind == 1) {
      // Goes in as the room in out and comes back as the decoded length, so it is set anew for
      // each pass.
      uLongf n = uLongf(size);
      ok = uncompress(out.data(), &n, reinterpret_cast<const Bytef*>(in.data()), uLong(in.size())) == Z_OK;
    } else if (kind == 10) {
      lzo_uint n = lzo_uint(size);
      ok = lzo1x_decompress_safe(reinterpret_cast<const unsigned char*>(in.data()), in.size(), out.data(), &n,
                                 nullptr) == LZO_E_OK;
    } else {
      ok = tln::fs::FastLzDecompress(in.data(), int(in.size()), out.data(), size) == size;
    }
    if (!ok) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void BM_RawUncompress(benchmark::State& state) { Raw(state, 1); }
void BM_RawLzo(benchmark::State& state) { Raw(state, 10); }
void BM_RawFastLz(benchmark::State& state) { Raw(state, 11); }

// Starts with an arrow because it continues the expression BENCHMARK leaves open. The sizes must
// match kSizes, or the lookups by size fail.
#define SIZES ->Arg(1 << 20)->Arg(4 << 20)->Arg(10 << 20)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_RawUncompress) SIZES;
BENCHMARK(BM_PackageZlib) SIZES;
BENCHMARK(BM_RawLzo) SIZES;
BENCHMARK(BM_PackageLzo) SIZES;
BENCHMARK(BM_RawFastLz) SIZES;
BENCHMARK(BM_PackageFastLz) SIZES;
BENCHMARK(BM_PackageStored) SIZES;

}  // namespace

BENCHMARK_MAIN();
