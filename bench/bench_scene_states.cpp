// The saved scene state over 10,000 plain nodes in three levels (100 under the root, 9 under
// each, 10 under each of those): the save and the restore, beside write(2) and read(2) of the
// same bytes plus 10,000 nodes made by class name (what either made is deleted untimed). The
// goal: within 3x. Files go to a memory file system where there is one, so that the disk's
// sync does not decide the figures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/client/Client.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"
#include "engine/world/World.h"

namespace {

constexpr int kTop = 100;
constexpr int kMiddle = 9;
constexpr int kLeaves = 10;
constexpr int kNodes = kTop * (1 + kMiddle * (1 + kLeaves));

std::string DiskPath() {
  const char* folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(folder) + "/bench_scene_states_" + std::to_string(::getpid()) + ".sav";
}

struct Scene {
  std::unique_ptr<tln::CClient> client = std::make_unique<tln::CClient>();
  tln::SceneGraph* sg = nullptr;
  const std::string path = DiskPath();
  // The file server takes a name after ':' literally.
  const std::string name = ":" + path;

  Scene() {
    client->CreateWorld();
    tln::g_Client = client.get();
    sg = tln::GetSceneGraph();
    int made = 0;
    for (int i = 0; i < kTop; ++i) {
      tln::SgNode* a = Add(&sg->GetRoot(), made++);
      for (int j = 0; j < kMiddle; ++j) {
        tln::SgNode* b = Add(a, made++);
        for (int k = 0; k < kLeaves; ++k) Add(b, made++);
      }
    }
  }
  ~Scene() {
    client.reset();
    tln::g_Client = nullptr;
    ::unlink(path.c_str());
  }
  static tln::SgNode* Add(tln::SgNode* parent, int index) {
    auto* node = new tln::SgNode();
    node->SetName(CStr(("node" + std::to_string(index)).c_str()));
    node->SetOriginRel(CVector(static_cast<float>(index % 97), 0.5f, static_cast<float>(index % 89)));
    parent->AddChild(node);
    return node;
  }
  // Deletes the root's children after the first kTop: what a restore added.
  void DeleteRestored() {
    tln::Object* c = sg->GetRoot().GetFirstChild();
    for (int i = 0; i < kTop && c; ++i) c = c->GetNextSibling();
    while (c) {
      tln::Object* next = c->GetNextSibling();
      tln::SgNode* node = tln::SgNode::FromObject(c);
      sg->DeleteNode(node, true);
      c = next;
    }
  }
  std::vector<char> Bytes() {
    sg->SaveNodeStates(name.c_str());
    std::vector<char> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char chunk[65536];
      size_t n;
      while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
      std::fclose(f);
    }
    return bytes;
  }
};

void WriteBytes(const std::string& path, const std::vector<char>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
  ::close(fd);
}

void ReadBytes(const std::string& path, std::vector<char>& into) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  benchmark::DoNotOptimize(::read(fd, into.data(), into.size()));
  ::close(fd);
}

void NewNodes(std::vector<tln::IScriptable*>& made) {
  made.resize(kNodes);
  for (tln::IScriptable*& node : made) node = g_Kernel->New("SgNode");
}
void DeleteNodes(std::vector<tln::IScriptable*>& made) {
  for (tln::IScriptable* node : made) delete node;
  made.clear();
}

void BM_SaveNodeStates(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) benchmark::DoNotOptimize(scene.sg->SaveNodeStates(scene.name.c_str()));
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_SaveNodeStates)->Unit(benchmark::kMillisecond);

void BM_WriteSameBytes(benchmark::State& state) {
  Scene scene;
  const std::vector<char> bytes = scene.Bytes();
  for (auto _ : state) WriteBytes(scene.path, bytes);
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_WriteSameBytes)->Unit(benchmark::kMillisecond);

void BM_RestoreNodeStates(benchmark::State& state) {
  Scene scene;
  scene.Bytes();
  for (auto _ : state) {
    scene.sg->RestoreNodeStates(scene.name.c_str());
    state.PauseTiming();
    scene.DeleteRestored();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_RestoreNodeStates)->Unit(benchmark::kMillisecond);

void BM_ReadSameBytesAndNewNodes(benchmark::State& state) {
  Scene scene;
  std::vector<char> bytes = scene.Bytes();
  std::vector<tln::IScriptable*> made;
  for (auto _ : state) {
    ReadBytes(scene.path, bytes);
    NewNodes(made);
    state.PauseTiming();
    DeleteNodes(made);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReadSameBytesAndNewNodes)->Unit(benchmark::kMillisecond);

// The goal's pair: a save and a restore, beside a write, a read and the nodes made.
void BM_SaveAndRestore(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    scene.sg->SaveNodeStates(scene.name.c_str());
    scene.sg->RestoreNodeStates(scene.name.c_str());
    state.PauseTiming();
    scene.DeleteRestored();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_SaveAndRestore)->Unit(benchmark::kMillisecond);

void BM_WriteReadAndNewNodes(benchmark::State& state) {
  Scene scene;
  std::vector<char> bytes = scene.Bytes();
  std::vector<tln::IScriptable*> made;
  for (auto _ : state) {
    WriteBytes(scene.path, bytes);
    ReadBytes(scene.path, bytes);
    NewNodes(made);
    state.PauseTiming();
    DeleteNodes(made);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WriteReadAndNewNodes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
