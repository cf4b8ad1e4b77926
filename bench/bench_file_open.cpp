// Opening, reading and closing 10,000 files of 1 KB by logical (lower-case) name in a
// folder whose real names are mixed case, against open/read/close(2) on the real names.
// Both run after a first pass over every file, so the folder listing is cached and the
// files are in the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"

namespace {

constexpr int kFiles = 10000;
constexpr int kFileSize = 1024;

// Makes the files in a new temporary folder and moves the process into it, so the relative names
// resolve there. Entry i of real and of logical name the same file. Any early return leaves ok
// false, and the benchmarks then skip. The server belongs to the kernel and is not released here.
struct Corpus {
  std::string root;
  std::vector<std::string> real;     // "Data/MixedCase/File00042.Dat"
  std::vector<CStr> logical;         // "data/mixedcase/file00042.dat"
  tln::fs::FileServer* server = nullptr;
  bool ok = false;

  Corpus() {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/TlnBenchOpen_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    root = tmpl;
    if (chdir(root.c_str()) != 0) return;
    ::mkdir("Data", 0777);
    ::mkdir("Data/MixedCase", 0777);
    const std::string bytes(kFileSize, 'x');
    for (int i = 0; i < kFiles; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "Data/MixedCase/File%05d.Dat", i);
      real.push_back(name);
      std::snprintf(name, sizeof name, "data/mixedcase/file%05d.dat", i);
      logical.push_back(CStr(name));
      const int fd = ::open(real.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != kFileSize) return;
      ::close(fd);
    }
    FILE* cfg = std::fopen("Data/FileServer.cfg", "w");
    if (!cfg) return;
    std::fputs("<?xml version=\"1.0\" ?>\n<FileServer enableMapping=\"0\" />\n", cfg);
    std::fclose(cfg);
    server = g_Kernel->GetFileServer();
    // The folder on disk is "Data", so loading the configuration already depends on the server
    // matching names regardless of case.
    if (!server || !server->LoadConfig(CStr("data/FileServer.cfg"), CStr("."))) return;
    ok = true;
  }
  // Also cleans up after a setup that stopped halfway; an empty root means no folder was made.
  ~Corpus() {
    if (!root.empty()) {
      const std::string cmd = "rm -rf '" + root + "'";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", root.c_str());
    }
  }
};

// Built by whichever benchmark runs first and shared by both, outside the timed loops.
Corpus& TheCorpus() {
  static Corpus corpus;
  return corpus;
}

void BM_FileServerOpenReadClose(benchmark::State& state) {
  Corpus& c = TheCorpus();
  if (!c.ok) {
    state.SkipWithError("cannot make the files");
    return;
  }
  tln::fs::FileStream stream(c.server);
  char buf[kFileSize];
  // A failure here ends the run before timing starts.
  for (const CStr& name : c.logical) {  // the first pass
    if (!stream.Open(name, 1) || stream.Read(buf, kFileSize) != kFileSize) {
      state.SkipWithError("cannot read a file");
      return;
    }
    stream.Close();
  }
  size_t i = 0;
  for (auto _ : state) {
    stream.Open(c.logical[i], 1);
    benchmark::DoNotOptimize(stream.Read(buf, kFileSize));
    stream.Close();
    // Walks the files in order and wraps: 25,000 iterations cover the list twice and stop with i
    // at 5,000.
    if (++i == c.logical.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PosixOpenReadClose(benchmark::State& state) {
  Corpus& c = TheCorpus();
  if (!c.ok) {
    state.SkipWithError("cannot make the files");
    return;
  }
  char buf[kFileSize];
  // Warms the same files through their real names, so both benchmarks start their timing from the
  // same state of the page cache.
  for (const std::string& name : c.real) {  // the first pass
    const int fd = ::open(name.c_str(), O_RDONLY);
    if (fd < 0 || ::read(fd, buf, kFileSize) != kFileSize) {
      state.SkipWithError("cannot read a file");
      return;
    }
    ::close(fd);
  }
  size_t i = 0;
  for (auto _ : state) {
    const int fd = ::open(c.real[i].c_str(), O_RDONLY);
    benchmark::DoNotOptimize(::read(fd, buf, kFileSize));
    ::close(fd);
    if (++i == c.real.size()) i = 0;
  }
  // One item is one open, read and close, so the two item rates compare directly.
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PosixOpenReadClose);
BENCHMARK(BM_FileServerOpenReadClose);

}  // namespace

BENCHMARK_MAIN();
