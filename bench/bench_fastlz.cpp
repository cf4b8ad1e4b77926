// The FastLZ-format codec against LZO1X-1 on the same bytes: decoding (the package reader's
// hot path, where FastLZ must keep at least half of LZO's speed) and, for reference,
// compressing. Inputs of 1 and 8 MiB, of two kinds: text-like records and 16-bit height
// samples of a smooth landscape.
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/file/FastLz.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Strings together words picked by a generator with a fixed seed, so every run packs the same
// bytes. The first step gives 2644521496; its upper half, 40352, modulo the 12 words is 8, so the
// text begins with "0.".
Bytes TextLike(std::size_t size) {
  static const char* const kWords[] = {"<Object name=\"", "tree_", "rock_", "\" pos=\"", " ", "\"/>\n",
                                       "shore", "grass", "0.", "125", "-3", "7"};
  Bytes out;
  // The last pass adds at most 15 bytes (the longest word's 14 and a digit), so 32 spare bytes
  // rule out a reallocation; the final resize cuts the overshoot.
  out.reserve(size + 32);
  std::uint32_t seed = 12345;
  while (out.size() < size) {
    seed = seed * 214013u + 2531011u;
    const char* w = kWords[(seed >> 16) % 12];
    out.insert(out.end(), w, w + std::strlen(w));
    if ((seed >> 8) % 3 == 0) out.push_back(static_cast<unsigned char>('0' + (seed >> 24) % 10));
  }
  out.resize(size);
  return out;
}

// A row is 2048 bytes, or 1024 samples, each stored low byte first. Values run from 1200 to 2803:
// a wave of 800 around 2000 plus noise of 0 to 3. The first sample is 2000 (0x07D0), stored as D0
// 07.
Bytes Heights(std::size_t size) {
  Bytes out(size);
  std::uint32_t seed = 99;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    seed = seed * 1664525u + 1013904223u;
    const double x = static_cast<double>(i % 2048);
    const double y = static_cast<double>(i / 2048);
    const int h = static_cast<int>(2000.0 + 800.0 * std::sin(x / 300.0) * std::cos(y / 170.0)) + static_cast<int>((seed >> 28) & 3);
    out[i] = static_cast<unsigned char>(h);
    out[i + 1] = static_cast<unsigned char>(h >> 8);
  }
  return out;
}

// Builds an input once per kind and size. The reference holds only until a later call adds an
// entry, which may move the vector's elements; each benchmark calls this once, before its timed
// loop.
const Bytes& Input(int kind, std::size_t size) {
  static std::vector<std::pair<std::pair<int, std::size_t>, Bytes>> cache;
  for (auto& [key, bytes] : cache) {
    if (key.first == kind && key.second == size) return bytes;
  }
  cache.push_back({{kind, size}, kind == 0 ? TextLike(size) : Heights(size)});
  return cache.back().second;
}

// Allocates the worst case, then cuts the buffer to the returned length, so the decoder gets
// exactly the packed bytes.
Bytes FastLzPack(const Bytes& in) {
  Bytes out(static_cast<std::size_t>(tln::fs::FastLzBound(static_cast<int>(in.size()))));
  out.resize(static_cast<std::size_t>(tln::fs::FastLzCompress(in.data(), static_cast<int>(in.size()), out.data())));
  return out;
}

Bytes LzoPack(const Bytes& in) {
  // LZO needs lzo_init before its other calls; the static runs it on the first pack only.
  static const int init = lzo_init();
  (void)init;
  // Room for LZO's worst-case growth: for 1 MiB, 1048576 + 65536 + 67 = 1114179 bytes.
  Bytes out(in.size() + in.size() / 16 + 67);
  std::vector<unsigned char> work(LZO1X_1_15_MEM_COMPRESS);
  lzo_uint n = out.size();
  lzo1x_1_15_compress(in.data(), in.size(), out.data(), &n, work.data());
  out.resize(n);
  return out;
}

// The byte rate counts unpacked bytes in both directions, so it does not depend on the ratio. A
// ratio below 1 means the data shrank.
void Label(benchmark::State& state, const Bytes& in, const Bytes& packed) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
  state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(in.size());
  state.SetLabel(state.range(0) == 0 ? "text" : "heights");
}

void BM_FastLzDecode(benchmark::State& state) {
  const Bytes& in = Input(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  const Bytes packed = FastLzPack(in);
  Bytes out(in.size());
  for (auto _ : state) {
    const int n = tln::fs::FastLzDecompress(packed.data(), static_cast<int>(packed.size()), out.data(), static_cast<int>(out.size()));
    benchmark::DoNotOptimize(n);
    if (n != static_cast<int>(in.size())) state.SkipWithError("decode failed");
  }
  Label(state, in, packed);
}

void BM_LzoDecode(benchmark::State& state) {
  const Bytes& in = Input(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  const Bytes packed = LzoPack(in);
  Bytes out(in.size());
  for (auto _ : state) {
    // Capacity going in, decoded length coming out, so it must be set again for each pass.
    lzo_uint n = out.size();
    const int r = lzo1x_decompress_safe(packed.data(), packed.size(), out.data(), &n, nullptr);
    benchmark::DoNotOptimize(n);
    if (r != LZO_E_OK || n != in.size()) state.SkipWithError("decode failed");
  }
  Label(state, in, packed);
}

void BM_FastLzCompress(benchmark::State& state) {
  const Bytes& in = Input(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  Bytes out(static_cast<std::size_t>(tln::fs::FastLzBound(static_cast<int>(in.size()))));
  int n = 0;
  for (auto _ : state) {
    // The buffer keeps its worst-case length through the loop, since each pass writes from its
    // start; it is trimmed afterwards for the ratio.
    n = tln::fs::FastLzCompress(in.data(), static_cast<int>(in.size()), out.data());
    benchmark::DoNotOptimize(n);
  }
  out.resize(static_cast<std::size_t>(n));
  Label(state, in, out);
}

void BM_LzoCompress(benchmark::State& state) {
  const Bytes& in = Input(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  Bytes out(in.size() + in.size() / 16 + 67);
  std::vector<unsigned char> work(LZO1X_1_15_MEM_COMPRESS);
  lzo_uint n = 0;
  for (auto _ : state) {
    n = out.size();
    lzo1x_1_15_compress(in.data(), in.size(), out.data(), &n, work.data());
    benchmark::DoNotOptimize(n);
  }
  out.resize(n);
  Label(state, in, out);
}

// {kind (0 text, 1 heights), bytes}
void Sizes(benchmark::internal::Benchmark* b) {
  // Kind becomes range(0) and size range(1), which gives four runs per benchmark.
  for (int kind : {0, 1}) {
    for (int64_t size : {int64_t{1} << 20, int64_t{8} << 20}) b->Args({kind, size});
  }
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_FastLzDecode)->Apply(Sizes);
BENCHMARK(BM_LzoDecode)->Apply(Sizes);
BENCHMARK(BM_FastLzCompress)->Apply(Sizes);
BENCHMARK(BM_LzoCompress)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
