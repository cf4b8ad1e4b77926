// CStr against std::string on the engine's common string work: short messages built by
// appending, messages composed with +, and comparisons of keys.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "core/stringtln.h"

namespace {

template <class S>
std::vector<S> Pieces(std::initializer_list<const char*> texts) {
  std::vector<S> out;
  for (const char* t : texts) out.emplace_back(t);
  return out;
}

// A message of 24 characters from four pieces: CStr stays inline, std::string leaves its
// 15-character small buffer.
template <class S>
void BM_AppendShortInline(benchmark::State& state) {
  const std::vector<S> pieces = Pieces<S>({"Loading ", "model ", "a.x", " done..."});
  for (auto _ : state) {
    S s(pieces[0]);
    s += pieces[1];
    s += pieces[2];
    s += pieces[3];
    benchmark::DoNotOptimize(s);
  }
}

// A message of 12 characters: both stay in their object.
template <class S>
void BM_AppendShortTiny(benchmark::State& state) {
  const std::vector<S> pieces = Pieces<S>({"id ", "12", " ok", " ..."});
  for (auto _ : state) {
    S s(pieces[0]);
    s += pieces[1];
    s += pieces[2];
    s += pieces[3];
    benchmark::DoNotOptimize(s);
  }
}

// A message of 66 characters from eight pieces: both on the heap.
template <class S>
void BM_AppendShortHeap(benchmark::State& state) {
  const std::vector<S> pieces = Pieces<S>({"Warning: ", "Unknown ", "model '", "data/models/", "units/",
                                           "tank_heavy.mdl", "' use ", "BOX_MODEL"});
  for (auto _ : state) {
    S s(pieces[0]);
    for (size_t i = 1; i < pieces.size(); ++i) s += pieces[i];
    benchmark::DoNotOptimize(s);
  }
}

// The engine's composed messages: a + b + c + d.
template <class S>
void BM_Compose(benchmark::State& state) {
  const std::vector<S> p = Pieces<S>({"Could not create file ", "data/", "save", ".tmp"});
  for (auto _ : state) {
    S s = p[0] + p[1] + p[2] + p[3];
    benchmark::DoNotOptimize(s);
  }
}

// Equality and ordering of two 24-character keys that differ in the last byte.
template <class S>
void BM_Compare(benchmark::State& state) {
  const S a("data/models/units/a.xml");
  const S b("data/models/units/b.xml");
  for (auto _ : state) {
    benchmark::DoNotOptimize(a == b);
    benchmark::DoNotOptimize(a < b);
    benchmark::DoNotOptimize(b < a);
  }
}

// Look-ups in an ordered map keyed by the string type.
template <class S>
void BM_MapFind(benchmark::State& state) {
  std::map<S, int> m;
  std::vector<S> keys;
  for (int i = 0; i < 256; ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "data/textures/set%02d/tex_%03d.dds", i % 16, i);
    keys.emplace_back(buf);
    m.emplace(keys.back(), i);
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.find(keys[i++ & 255]));
  }
}

}  // namespace

BENCHMARK_TEMPLATE(BM_AppendShortTiny, CStr);
BENCHMARK_TEMPLATE(BM_AppendShortTiny, std::string);
BENCHMARK_TEMPLATE(BM_AppendShortInline, CStr);
BENCHMARK_TEMPLATE(BM_AppendShortInline, std::string);
BENCHMARK_TEMPLATE(BM_AppendShortHeap, CStr);
BENCHMARK_TEMPLATE(BM_AppendShortHeap, std::string);
BENCHMARK_TEMPLATE(BM_Compose, CStr);
BENCHMARK_TEMPLATE(BM_Compose, std::string);
BENCHMARK_TEMPLATE(BM_Compare, CStr);
BENCHMARK_TEMPLATE(BM_Compare, std::string);
BENCHMARK_TEMPLATE(BM_MapFind, CStr);
BENCHMARK_TEMPLATE(BM_MapFind, std::string);

BENCHMARK_MAIN();
