// Any bytes as "scenegraph.sav", restored into the run's scene, whose host has a models and a
// particles server so that every record kind makes its node. The reader holds the file in a
// buffer of exactly its size (the address sanitizer sees a read past it); the tree it builds
// must be finite below the root. The scene's three levels are then saved and restored into the
// emptied scene: the writer's own file gives back one node per record. The scene is updated,
// cleared and its id map emptied, which must leave nothing behind (the leak sanitizer sees a
// node that nobody owns).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SceneStates.h"
#include "engine/scene/servers/serverModels.h"
#include "engine/scene/servers/serverParticles.h"
#include "fuzz/support/client.h"
#include "fuzz/support/temp_input.h"

namespace {

tln::DataServer* g_servers[2] = {nullptr, nullptr};

void InstallServers() {
  static tln::SceneHost host;
  static bool done = false;
  if (done) return;
  done = true;
  g_servers[0] = new tln::ModelsServer();
  g_servers[1] = new tln::ParticlesServer();
  host.dataServer = [](int position) -> tln::DataServer* {
    return position == 1 ? g_servers[0] : position == 2 ? g_servers[1] : nullptr;
  };
  tln::SetSceneHost(&host);
}

// The nodes of the root's tree down to depth levels (0: every level), counted without
// recursion; the run stops on a tree larger than limit, which only a cycle could make.
size_t CountTree(tln::SgNode& root, int depth, size_t limit) {
  struct Item {
    tln::Object* object;
    int level;
  };
  size_t count = 0;
  std::vector<Item> pending{{&root, 0}};
  while (!pending.empty()) {
    const Item item = pending.back();
    pending.pop_back();
    if (item.level > 0) ++count;
    if (count > limit) std::abort();
    if (depth && item.level >= depth) continue;
    for (tln::Object* c = item.object->GetFirstChild(); c; c = c->GetNextSibling())
      pending.push_back({c, item.level + 1});
  }
  return count;
}

int32_t Int(const std::string& bytes, size_t at) {
  return static_cast<int32_t>(uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                              uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24);
}

std::string ReadAll(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
    std::fclose(f);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tln::SceneGraph* sg = &fuzz_support::RunSceneGraph();
  InstallServers();
  static const std::string input = [] {
    std::atexit([] {
      ::unlink(fuzz_support::TempInputName("fuzz_scene_states").c_str() + 1);
      ::unlink(fuzz_support::ScratchPath("fuzz_scene_states", "saved").c_str());
    });
    return fuzz_support::TempInputName("fuzz_scene_states");
  }();
  static const std::string saved = fuzz_support::ScratchPath("fuzz_scene_states", "saved");
  static const std::string savedName = ":" + saved;
  if (!fuzz_support::WriteTempInput(input, data, size)) return 0;

  sg->RestoreNodeStates(input.c_str());
  // Every node the file made stands for at least 12 of its bytes.
  CountTree(sg->GetRoot(), 0, size / 12);

  if (!sg->SaveNodeStates(savedName.c_str())) std::abort();
  const std::string written = ReadAll(saved);
  if (written.size() < 8) std::abort();
  sg->Clear();
  sg->ClearIdMap();
  sg->RestoreNodeStates(savedName.c_str());
  // The writer's file holds the three levels of a tree whose nodes are all of the saved
  // kinds: each record comes back into that tree.
  if (CountTree(sg->GetRoot(), 3, written.size() / 12) != static_cast<size_t>(Int(written, 4))) std::abort();

  sg->Update();
  sg->Clear();
  sg->ClearIdMap();
  if (sg->GetRoot().GetFirstChild()) std::abort();
  return 0;
}
