// The models server's scene pass (RenderList kind 0) over 1,000 and 10,000 one-mesh model nodes
// of the box model, into the renderer plug-in with its call log off, beside a flat loop that
// computes each node's mesh matrix x world matrix into a record and sorts the records' packed
// keys. A visible list holds at most 4096 nodes, so the pass runs once per 4096 nodes (each run
// files, draws and empties its own records), as a frame with that many visible nodes would.
// With "--frames N" the program runs no benchmark: it draws one frame of all 10,000 nodes to
// warm up, then N frames in one function that bench/callgrind_model_pass.py counts alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/Client.h"
#include "core/Kernel.h"
#include "engine/core/RendererReach.h"
#include "engine/file/FileServer.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/scene/VisibleSet.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "engine/scene/servers/Model/RenderBlocks.h"
#include "engine/scene/servers/serverModels.h"
#include "engine/world/World.h"
#include "platform/base/Library.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"
#include "platform/renderer/RendererControl.h"
#include "bench/support/plugin_renderer.h"
#include "tests/support/model_samples.h"
#include "tests/support/technique_list_effect.h"

namespace {

namespace stdfs = std::filesystem;

constexpr int kMaxNodes = 10000;

void Write(const std::string& file, const std::string& text) {
  std::error_code ec;
  stdfs::create_directories(stdfs::path(file).parent_path(), ec);
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// The renderer plug-in, a scratch data folder with the box model, its material and the effects,
// the models server holding the box, a client, and the nodes of the box in a row.
struct Scene {
  tln_bench::PluginRenderer plugin;
  tln::IRenderer* renderer = plugin.renderer;
  std::unique_ptr<tln::MaterialManager> materials;
  std::unique_ptr<tln::ModelsServer> server;
  std::unique_ptr<tln::CClient> client;
  std::vector<std::unique_ptr<tln::SgNode>> nodes;
  tln::SceneHost host;
  int modelClass = -1;

  static tln::DataServer*& Hosted() {
    static tln::DataServer* s = nullptr;
    return s;
  }
  Scene() {
    if (!renderer) return;
    const std::string root = "/tmp/bench_model_submission_" + std::to_string(getpid());
    Write(root + "/data/FileServer.cfg",
          "<FileServer enableMapping=\"0\"><Folder name=\"data_engine\" path=\"" + root + "\" gdpPath=\"\"/></FileServer>");
    for (const auto& [name, bytes] : model_writer::SampleFiles()) Write(root + "/" + name, bytes);
    Write(root + "/data/materials/_crv_dummy.mat", "<Material shader=\"diffuse\"><General/></Material>");
    const std::string technique =
        tln_test::TechniqueListContainer("rendrix effect\ntechnique base 0 0 11 35 36 37 38 41 46 47 48 49\n");
    Write(root + "/shaders/default_shader.fx", technique);
    for (const char* shader : tln::MaterialManager::kCompiledShaders)
      Write(root + "/shaders/compiledshaders/" + shader + ".fx", technique);
    if (!g_Kernel->GetFileServer()->LoadConfig(CStr("data/FileServer.cfg"), CStr(root.c_str()))) return;
    materials = std::make_unique<tln::MaterialManager>();
    server = std::make_unique<tln::ModelsServer>();
    server->Init();
    // The nodes reach their server as the application's server at position 1.
    Hosted() = server.get();
    host.dataServer = [](int position) -> tln::DataServer* { return position == 1 ? Hosted() : nullptr; };
    tln::SetSceneHost(&host);
    client = std::make_unique<tln::CClient>();
    client->CreateWorld();
    tln::g_Client = client.get();
    modelClass = tln::SceneClassIndex(&tln::SgModelNode::StaticClass());
    for (int i = 0; i < kMaxNodes; ++i) {
      tln::SgNode* node = server->CreateNode(0);
      if (!node) return;
      node->SetOriginAbs(CVector(static_cast<float>(i % 100) * 3.0f, 0.0f, static_cast<float>(i / 100) * 3.0f));
      node->UpdateXForms(false, true);
      nodes.emplace_back(node);
    }
    std::error_code ec;
    stdfs::remove_all(root, ec);
  }
  bool Ready() const { return static_cast<int>(nodes.size()) == kMaxNodes; }
};

Scene& TheScene() {
  static Scene* scene = new Scene();
  return *scene;
}

// The first n nodes, nearest first, in lists of at most 4096.
std::vector<std::unique_ptr<tln::VisibleNodeLists>> Lists(Scene& s, int n) {
  std::vector<std::unique_ptr<tln::VisibleNodeLists>> out;
  for (int i = 0; i < n; ++i) {
    if (i % tln::VisibleNodeLists::kListCapacity == 0) out.push_back(std::make_unique<tln::VisibleNodeLists>());
    tln::VisibleNodeLists& lists = *out.back();
    const CVector& o = s.nodes[static_cast<size_t>(i)]->GetOrigin();
    int& count = lists.classCounts[s.modelClass];
    lists.classLists[s.modelClass][count++] = {o.x * o.x + o.z * o.z, s.nodes[static_cast<size_t>(i)].get()};
  }
  return out;
}

// The draws one pass over the lists makes, counted from the renderer's call log.
int CountDraws(Scene& s, const std::vector<std::unique_ptr<tln::VisibleNodeLists>>& lists) {
  auto* control = static_cast<tln::IRendererControl*>(s.renderer->QueryInterface(tln::kRendererControlId));
  if (!control) return -1;
  control->ClearCalls();
  control->EnableCallLog(true);
  tln::ResetModelRenderCounters();
  for (const auto& l : lists) s.server->RenderList(*l, tln::ModelsServer::kPassScene, s.modelClass, 0.0f, 0.0);
  control->EnableCallLog(false);
  int draws = 0;
  for (int i = 0; i < control->CallCount(); ++i) draws += std::strncmp(control->Call(i), "DrawIndexed(", 12) == 0;
  control->ClearCalls();
  return draws;
}

// One frame's scene pass over the lists.
void Frame(Scene& s, const std::vector<std::unique_ptr<tln::VisibleNodeLists>>& lists) {
  tln::ResetModelRenderCounters();
  for (const auto& l : lists) s.server->RenderList(*l, tln::ModelsServer::kPassScene, s.modelClass, 0.0f, 0.0);
}

void BM_RenderListScene(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.Ready()) return state.SkipWithError("no scene");
  const int n = static_cast<int>(state.range(0));
  const auto lists = Lists(s, n);
  // Every node's box is drawn (the call log keeps the newest 4096 calls: a few nodes tell).
  if (CountDraws(s, Lists(s, 10)) != 10) return state.SkipWithError("the pass does not draw every box");
  for (auto _ : state) Frame(s, lists);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RenderListScene)->Arg(1000)->Arg(10000);

// What the pass must at least do per node: the mesh's world matrix into a record and a key that
// orders effect, buffers, material and node, then one sort of the keys.
void BM_FlatSubmission(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.Ready()) return state.SkipWithError("no scene");
  const int n = static_cast<int>(state.range(0));
  struct Record {
    Matrix44 world;
    int node;
  };
  std::vector<Record> records(static_cast<size_t>(n));
  std::vector<uint64_t> keys(static_cast<size_t>(n));
  Matrix44 mesh;
  mesh._42 = 0.5f;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      tln::SgNode* node = s.nodes[static_cast<size_t>(i)].get();
      D3DXMatrixMultiply(&records[static_cast<size_t>(i)].world, &mesh, &node->GetWorldMatrix());
      records[static_cast<size_t>(i)].node = i;
      // Effect, buffer pair and material of the box share one value; the node index breaks ties.
      keys[static_cast<size_t>(i)] = (uint64_t{1} << 48) | (uint64_t{2} << 32) | (uint64_t{3} << 24) |
                                     static_cast<uint64_t>((n - i) & 0xFFFFFF);
    }
    std::sort(keys.begin(), keys.end());
    benchmark::DoNotOptimize(keys.data());
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FlatSubmission)->Arg(1000)->Arg(10000);

// The frames the instruction and cache guard counts (bench/callgrind_model_pass.py collects
// inside this function only): the scene pass over every node, frames times.
[[gnu::noinline]] void CountedFrames(Scene& s, const std::vector<std::unique_ptr<tln::VisibleNodeLists>>& lists,
                                     int frames) {
  for (int f = 0; f < frames; ++f) Frame(s, lists);
}

// "--frames N": one frame to warm up, then N counted frames over all the nodes; prints the
// nodes a frame draws.
int CountedRun(int frames) {
  Scene& s = TheScene();
  if (!s.Ready() || frames < 1) return 1;
  const auto lists = Lists(s, kMaxNodes);
  Frame(s, lists);
  CountedFrames(s, lists, frames);
  std::printf("nodes %d frames %d\n", kMaxNodes, frames);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--frames") == 0) return CountedRun(std::atoi(argv[2]));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
