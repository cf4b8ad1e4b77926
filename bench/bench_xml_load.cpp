// ReadXmlFile of a 5 MB content file (read-only, the way every loader reads) against its
// floor: read(2) of the same file into one buffer plus RapidXML's parse<0> of it. What the
// facade adds (the file server's stream, the nesting scan, the document object) must stay
// within a quarter of that.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/rapid_floor.h"
#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/file/XmlFile.h"

namespace {

const char* const kFileName = "bench_xml_load.xml";

// About 5 MB of a typical level description: nested objects with attributes, some text,
// comments and entities.
const std::string& MakeFile() {
  static const std::string text = [] {
    std::string s = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<level name=\"bench\">\n";
    for (int i = 0; s.size() < 5u * 1024u * 1024u; ++i) {
      const std::string n = std::to_string(i);
      s += "  <!-- object " + n + " -->\n";
      s += "  <object id=\"" + n + "\" class=\"PhysicObj\" model=\"models/crate_" + n +
           ".xml\" pos=\"12.5 0.25 -" + n + ".75\" rot=\"0 0 0 1\">\n";
      s += "    <param name=\"mass\" value=\"" + n + ".5\"/>\n";
      s += "    <param name=\"caption\" value=\"Crate &amp; barrel &lt;" + n + "&gt;\"/>\n";
      s += "    <script>onHit(" + n + ")</script>\n";
      s += "  </object>\n";
    }
    s += "</level>\n";
    FILE* f = std::fopen(kFileName, "wb");
    if (f) {
      std::fwrite(s.data(), 1, s.size(), f);
      std::fclose(f);
    }
    return s;
  }();
  return text;
}

void BM_ReadXmlFile(benchmark::State& state) {
  const std::string& text = MakeFile();
  const CStr name(kFileName);
  for (auto _ : state) {
    CStr error;
    ref_ptr<tln::cmn::XmlFile> doc(ReadXmlFile(name, &error, true));
    if (!doc) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(doc.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadXmlFile)->Unit(benchmark::kMillisecond);

void BM_ReadAndRapidParse(benchmark::State& state) {
  const std::string& text = MakeFile();
  for (auto _ : state) {
    if (!tln_bench::ReadAndRapidParse(kFileName)) {
      state.SkipWithError("cannot open the file");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadAndRapidParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
