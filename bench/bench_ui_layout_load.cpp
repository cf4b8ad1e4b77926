// LoadDialog of a dialog file of 1,000 and of 10,000 windows against the floor of reading
// its bytes: read(2) into one buffer plus RapidXML's parse<0>, in the same run. Building the
// windows must stay within 10x the floor, and the time must grow with the window count, not
// faster (10,000 windows within 12x the 1,000).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "bench/support/rapid_floor.h"
#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "engine/ui/UISerialization.h"
#include "engine/ui/Wnd.h"
#include "tests/support/temp_folder.h"

namespace {

// The generated files go to a scratch folder, the working folder while the benchmarks run
// (the dialog loader takes names relative to it); it goes with its files at the end.
class ScratchFolder {
 public:
  ScratchFolder() : m_folder("TlnBenchLayout_") {
    char cwd[PATH_MAX];
    if (m_folder.path().empty() || !::getcwd(cwd, sizeof cwd)) return;
    m_home = cwd;
    if (::chdir(m_folder.path().c_str()) != 0) m_home.clear();
  }
  ~ScratchFolder() {
    if (!m_home.empty() && ::chdir(m_home.c_str()) != 0) std::perror("chdir");
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  bool ok() const { return !m_home.empty(); }

 private:
  tln_test::TempFolder m_folder;
  std::string m_home;
};

// A screen of panels of ten windows each, with the attributes layouts carry.
std::string FileFor(int windows) {
  static ScratchFolder scratch;
  if (!scratch.ok()) return std::string();
  const std::string name = "bench_ui_layout_" + std::to_string(windows) + ".xml";
  std::string s = "<?xml version=\"1.0\" ?>\n<Prefabs>\n<Node name=\"screen\" class=\"Wnd\" org=\"0 0 1024 768\">\n";
  for (int i = 1; i < windows; i += 10) {
    const std::string n = std::to_string(i);
    s += " <Node name=\"panel" + n + "\" class=\"Wnd\" org=\"10 20 300 200\" style=\"524\" paneName=\"defaultWnd\">\n";
    for (int j = 1; j < 10 && i + j < windows; ++j) {
      s += "  <Node name=\"item" + n + "_" + std::to_string(j) +
           "\" class=\"Wnd\" org=\"5 " + std::to_string(j * 20) +
           " 290 18\" style=\"516\" id=\"" + std::to_string(j) +
           "\" caption=\"Item\" font=\"1\" clientEdges=\"2 2 2 2\" wndColor=\"ff202020\" textColor=\"ffffffff\" />\n";
    }
    s += " </Node>\n";
  }
  s += "</Node>\n</Prefabs>\n";
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return std::string();
  const bool written = std::fwrite(s.data(), 1, s.size(), f) == s.size();
  return std::fclose(f) == 0 && written ? name : std::string();
}

void BM_LoadDialog(benchmark::State& state) {
  g_Kernel->m_classManager->RegisterClass(&tln::ui::Wnd::StaticClass());
  const std::string file = FileFor(static_cast<int>(state.range(0)));
  if (file.empty()) {
    state.SkipWithError("cannot write the dialog file");
    return;
  }
  const CStr name(file.c_str());
  for (auto _ : state) {
    tln::ui::Wnd* w = tln::ui::LoadDialog(name);
    if (!w) {
      state.SkipWithError("the dialog did not load");
      return;
    }
    benchmark::DoNotOptimize(w);
    delete w;
  }
}
BENCHMARK(BM_LoadDialog)->Arg(1000)->Arg(10000)->ArgName("windows")->Unit(benchmark::kMillisecond);

void BM_ReadAndRapidParse(benchmark::State& state) {
  const std::string name = FileFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!tln_bench::ReadAndRapidParse(name.c_str())) {
      state.SkipWithError("cannot open the file");
      return;
    }
  }
}
BENCHMARK(BM_ReadAndRapidParse)->Arg(1000)->Arg(10000)->ArgName("windows")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
