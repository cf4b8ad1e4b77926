// Opening a package of 100,000 entries (100 folders of 1,000 files) and walking every name,
// mapped and not, against libzip's zip_open and a walk of every name on a zip of the same
// tree. The files are in the page cache after the first run.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/file/Package.h"

namespace {

using tln::fs::Package;

// Builds a package and a zip with the same names and contents in a fresh temporary folder, then
// times opening, walking and closing them. GetCorpus builds the pair on its first call and the
// benchmarks share it from then on, so whichever runs first pays for the build before its timed
// loop starts. If the build breaks off, ok stays false and the benchmarks skip themselves.
// WalkPackage serves both package variants, which differ in the mapping argument they hand to
// Open.
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;

struct Corpus {
  std::string gdp;
  std::string zip;
  bool ok = false;

  Corpus() {
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array, not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tlnbenchpkg_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    const std::string root = tmpl;
    gdp = root + "/tree.gdp";
    zip = root + "/tree.zip";
    const std::string content = "sixteen bytes ok";

    ref_ptr<Package> p(new Package(nullptr));
    CStr error;
    if (!p->Open(CStr(("/" + gdp).c_str()), 2, 1, &error)) return;
    int zerr = 0;
    zip_t* z = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
    if (!z) return;
    char name[64];
    for (int d = 0; d < kFolders; ++d) {
      std::snprintf(name, sizeof name, "folder%03d", d);
      // The explicit folder entries bring the zip to 100 + 100,000 = 100,100 names, the number the
      // package walk reaches by counting folders as well as files.
      zip_dir_add(z, name, ZIP_FL_ENC_UTF_8);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        std::snprintf(name, sizeof name, "folder%03d/file%05d.dat", d, f);
        Package::PackFile* file = p->FindFile(name, nullptr, true);
        if (!file) return;
        file->SetData(p.get(), content.data(), unsigned(content.size()), 0, 0, -1, nullptr);
        // With the last argument 0 libzip neither copies nor frees the buffer, and it reads it in
        // zip_close, so content must live until then.
        zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
        const zip_int64_t index = zip_file_add(z, name, src, ZIP_FL_ENC_UTF_8);
        if (index < 0) return;
        zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_STORE, 0);
      }
    }
    // libzip writes the archive here, so a failed write shows up in this result and not in the
    // calls above.
    ok = zip_close(z) == 0;
  }
};

const Corpus& GetCorpus() {
  static const Corpus corpus;
  return corpus;
}

void WalkPackage(benchmark::State& state, int mapping) {
  const Corpus& c = GetCorpus();
  if (!c.ok) {
    state.SkipWithError("corpus not made");
    return;
  }
  const CStr name(("/" + c.gdp).c_str());
  for (auto _ : state) {
    ref_ptr<Package> p(new Package(nullptr));
    CStr error;
    if (!p->Open(name, 0, mapping, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    size_t names = 0;
    size_t bytes = 0;
    // An explicit stack replaces recursion: folders met among the siblings wait here until popped.
    // The root's own name is not counted.
    std::vector<Package::PackFolder*> pending{p->GetRoot()};
    while (!pending.empty()) {
      Package::PackFolder* folder = pending.back();
      pending.pop_back();
      for (Package::PackElement* e = folder->GetFirstChild(); e; e = e->GetNext()) {
        ++names;
        bytes += size_t(e->GetName().Length());
        if (e->IsFolder()) pending.push_back(static_cast<Package::PackFolder*>(e));
      }
    }
    benchmark::DoNotOptimize(bytes);
    state.counters["names"] = double(names);
  }
}

void BM_PackageOpenMapped(benchmark::State& state) { WalkPackage(state, 0); }
void BM_PackageOpenUnmapped(benchmark::State& state) { WalkPackage(state, 1); }

void BM_ZipOpen(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  if (!c.ok) {
    state.SkipWithError("corpus not made");
    return;
  }
  for (auto _ : state) {
    int err = 0;
    zip_t* z = zip_open(c.zip.c_str(), ZIP_RDONLY, &err);
    if (!z) {
      state.SkipWithError("zip_open failed");
      return;
    }
    const zip_int64_t n = zip_get_num_entries(z, 0);
    size_t bytes = 0;
    for (zip_int64_t i = 0; i < n; ++i) {
      const char* entry = zip_get_name(z, zip_uint64_t(i), 0);
      if (entry) bytes += std::char_traits<char>::length(entry);
    }
    benchmark::DoNotOptimize(bytes);
    state.counters["names"] = double(n);
    // Closes the archive without writing. It is timed, as is the release of the package at the end
    // of each pass in WalkPackage.
    zip_discard(z);
  }
}

BENCHMARK(BM_ZipOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackageOpenMapped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackageOpenUnmapped)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
