// A scene file of 10,000 nodes read into a tree by the root's LoadFromXml, which creates and
// places every node, against the floor of reading its bytes: read(2) into one buffer plus
// RapidXML's parse<0>, in the same run. LoadFromXml must stay within 10x the floor; the whole
// path (ReadXmlFile, LoadFromXml and deleting the tree) is measured beside it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "bench/support/rapid_floor.h"
#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/SgNode.h"
#include "file/Xml.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr int kNodes = 10000;

// The file goes to a scratch folder that goes with it at the end.
const std::string& SceneFile() {
  static tln_test::TempFolder folder("TlnBenchSceneXml_");
  static const std::string name = [] {
    if (folder.path().empty()) return std::string();
    // Groups of 100 placed nodes under one root, every tenth a sprite.
    std::string s = "<?xml version=\"1.0\" ?>\n<Node name=\"scene\" class=\"SgNode\">\n";
    for (int i = 1; i < kNodes; i += 100) {
      const std::string n = std::to_string(i);
      s += " <Node name=\"group" + n + "\" class=\"SgNode\" org=\"" + n + ".000 0.000 -4.500\" orgRel=\"1\">\n";
      for (int j = 1; j < 100 && i + j < kNodes; ++j) {
        const std::string place = std::to_string(j) + ".250 1.500 " + std::to_string(j % 7) + ".000";
        if (j % 10 == 0) {
          s += "  <Node name=\"sprite" + n + "_" + std::to_string(j) + "\" class=\"SgSpriteNode\" org=\"" + place +
               "\" orgRel=\"1\" sprColor=\"4294901760\" sprIfps=\"25\" sprTimeStarted=\"0\" sprMode=\"1\" "
               "sprLooped=\"1\" />\n";
        } else {
          s += "  <Node name=\"node" + n + "_" + std::to_string(j) + "\" class=\"SgNode\" org=\"" + place +
               "\" orgRel=\"1\" rot=\"0.0000 0.7071 0.0000 0.7071\" scale=\"2.000 2.000 2.000\" id=\"" +
               std::to_string(j) + "\" />\n";
        }
      }
      s += " </Node>\n";
    }
    s += "</Node>\n";
    const std::string path = folder / "scene.xml";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return std::string();
    const bool written = std::fwrite(s.data(), 1, s.size(), f) == s.size();
    return std::fclose(f) == 0 && written ? path : std::string();
  }();
  return name;
}

void BM_SceneLoadFromXml(benchmark::State& state) {
  const std::string& file = SceneFile();
  if (file.empty()) {
    state.SkipWithError("cannot write the scene file");
    return;
  }
  // An absolute name goes to the disk as it is.
  const CStr name((":" + file).c_str());
  for (auto _ : state) {
    CStr error;
    ref_ptr<tln::cmn::XmlFile> xml(ReadXmlFile(name, &error, true));
    ref_ptr<tln::cmn::XmlNode> element(xml ? xml->CreateNode(0, nullptr) : nullptr);
    if (!element || !xml->FirstChild(element.get(), "Node")) {
      state.SkipWithError("the scene file did not read");
      return;
    }
    auto* root = new tln::SgNode();
    if (!root->LoadFromXml(xml.get(), element.get()) || root->GetNumChildren() != (kNodes + 98) / 100) {
      state.SkipWithError("the scene did not load");
      delete root;
      return;
    }
    benchmark::DoNotOptimize(root);
    delete root;
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_SceneLoadFromXml)->Unit(benchmark::kMillisecond);

// LoadFromXml alone, over a document read once; the trees are deleted outside the timing.
void BM_SceneLoadFromParsedXml(benchmark::State& state) {
  const std::string& file = SceneFile();
  CStr error;
  ref_ptr<tln::cmn::XmlFile> xml(file.empty() ? nullptr : ReadXmlFile(CStr((":" + file).c_str()), &error, true));
  ref_ptr<tln::cmn::XmlNode> element(xml ? xml->CreateNode(0, nullptr) : nullptr);
  if (!element || !xml->FirstChild(element.get(), "Node")) {
    state.SkipWithError("the scene file did not read");
    return;
  }
  for (auto _ : state) {
    auto* root = new tln::SgNode();
    const bool ok = root->LoadFromXml(xml.get(), element.get());
    state.PauseTiming();
    delete root;
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("the scene did not load");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_SceneLoadFromParsedXml)->Unit(benchmark::kMillisecond);

void BM_ReadAndRapidParse(benchmark::State& state) {
  const std::string& file = SceneFile();
  for (auto _ : state) {
    if (!tln_bench::ReadAndRapidParse(file.c_str())) {
      state.SkipWithError("cannot open the file");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_ReadAndRapidParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
