// Any bytes as a road-set file and a level road file (the two parts split at the first NUL
// byte): the sets load over three road models ("through", "end", "cross"; the first two also
// under the sample's names of its pieces), the road file's
// nodes load, link and build over a flat terrain of level size 8, draw and go to the static
// geometry; every piece's positions are finite, the tile lists hold built nodes only, and the
// file written after a rebuild reads back to the same nodes.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "core/stringtln.h"
#include "engine/landscape/Landscape.h"
#include "engine/landscape/Roads.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/serverModels.h"
#include "fuzz/support/client.h"
#include "fuzz/support/temp_input.h"
#include "tests/support/model_file.h"
#include "tests/support/road_pieces.h"

namespace {

// The descriptions the server answers with, owned here.
struct OwnedModels {
  tln_test::NamedModelsServer server;
  std::vector<std::unique_ptr<tln::cGameModel>> owned;
};

bool WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

tln_test::NamedModelsServer* Models() {
  static OwnedModels* models = [] {
    auto* s = new OwnedModels();
    const struct {
      const char* name;
      tln_test::MeshBlockSpec mesh;
    } made[] = {{"through", tln_test::RoadRibbon({-2, 2}, {0, 5, 10})}, {"end", tln_test::RoadRibbon({-3, 0, 3}, {0, 6})},
                {"cross", tln_test::RoadRibbon({-4, 0, 4}, {-4, 0, 4})}};
    for (const auto& m : made) {
      const std::string folder = fuzz_support::ScratchPath("fuzz_road_files", m.name);
      std::string mkdir = "mkdir -p " + folder;
      if (std::system(mkdir.c_str()) != 0) std::abort();
      tln_test::ModelFileSpec bin;
      bin.meshes.push_back(tln_test::WriteMeshBlock(m.mesh));
      if (!WriteBytes(folder + "/model.bin", tln_test::AsText(tln_test::WriteModelFile(bin))) ||
          !WriteBytes(folder + "/model.xml", "<?xml version=\"1.0\" ?>\n<Model></Model>\n"))
        std::abort();
      auto model = std::make_unique<tln::cGameModel>();
      if (!model->LoadFromXml(CStr((":" + folder + "/model.xml").c_str()), false)) std::abort();
      s->server.Add(m.name, model.get());
      s->owned.push_back(std::move(model));
    }
    // The sample's road-set file names its two pieces by their model files.
    for (const char* piece : {"through", "end"}) {
      const std::string name = std::string("data/models/sample/roads/") + piece + "/model.xml";
      auto model = std::make_unique<tln::cGameModel>();
      const std::string folder = fuzz_support::ScratchPath("fuzz_road_files", piece);
      if (!model->LoadFromXml(CStr((":" + folder + "/model.xml").c_str()), false)) std::abort();
      s->server.Add(name, model.get());
      s->owned.push_back(std::move(model));
    }
    return s;
  }();
  return &models->server;
}

tln::DataServer* ModelsAt(int position) { return position == tln::ModelsServer::kServerNumber ? Models() : nullptr; }

// The nodes as text: name, set, links, position, kind and model.
std::string Dump(const tln::RoadManager& roads) {
  std::string out;
  const tln::RoadNode* root = roads.GetRootNode();
  for (const tln::Object* o = root ? root->GetFirstChild() : nullptr; o; o = o->GetNextSibling()) {
    const auto* n = static_cast<const tln::RoadNode*>(o);
    char line[160];
    std::snprintf(line, sizeof line, "|%d %.3f %.3f %.3f %.3f %d %d|", n->roadset, double(n->org.x), double(n->org.y),
                  double(n->org.z), double(n->yShift), n->skinNumber, n->modelNum);
    out += n->GetName().c_str();
    out += line;
    for (const CStr& l : n->linkNames) out += std::string(l.c_str()) + ",";
    out += "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tln::SceneHost host;
  static const bool installed = [] {
    host.dataServer = &ModelsAt;
    tln::SetSceneHost(&host);
    return true;
  }();
  (void)installed;
  tln::World* world = fuzz_support::RunClient()->GetWorld();
  tln::Landscape* land = world->GetLandscape();
  if (!land) std::abort();
  if (land->GetLevelSize() != 8) {
    world->GetCurrentLevel()->SetLevelSize(8);
    if (!land->CreateFlat(0.5f)) std::abort();
  }
  static const std::string sets = fuzz_support::ScratchPath("fuzz_road_files", "sets");
  static const std::string nodes = fuzz_support::ScratchPath("fuzz_road_files", "nodes");
  static const std::string saved = fuzz_support::ScratchPath("fuzz_road_files", "saved");
  const char* text = reinterpret_cast<const char*>(data);
  const size_t split = std::find(text, text + size, '\0') - text;
  if (!WriteBytes(sets, std::string(text, split)) ||
      !WriteBytes(nodes, split < size ? std::string(text + split + 1, size - split - 1) : std::string()))
    std::abort();

  tln::RoadManager& roads = world->GetRoadManager();
  roads.ReleaseMedia();
  roads.InitMedia();
  roads.LoadRoadSets((":" + sets).c_str());
  roads.LoadRoads((":" + nodes).c_str());
  // Every piece's positions are finite and every tile list names built nodes only.
  for (const tln::Object* o = roads.GetRootNode()->GetFirstChild(); o; o = o->GetNextSibling()) {
    const auto* n = static_cast<const tln::RoadNode*>(o);
    for (const CVector& p : n->deformed) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) std::abort();
    }
    if (!n->deformed.empty() && !n->GetModel()) std::abort();
  }
  for (int r = 0; r < roads.GetTileSide(); ++r) {
    for (int c = 0; c < roads.GetTileSide(); ++c) {
      for (const tln::RoadNode* n : *roads.GetTileList(c, r)) {
        if (n->deformed.empty() || n->GetParent() != roads.GetRootNode()) std::abort();
      }
    }
  }
  roads.Render();
  roads.BuildPhysicGeometry();
  roads.ReleasePhysic();
  // A rebuild clears the link names that name no node and the side links it drops, so the
  // first file written is the one that reads back to itself.
  const auto cycle = [&roads] {
    if (!roads.SaveRoads((":" + saved).c_str())) std::abort();
    roads.GetRootNode()->RemoveAllChildren();
    if (!roads.LoadRoads((":" + saved).c_str())) std::abort();
    return Dump(roads);
  };
  const std::string once = cycle();
  if (cycle() != once) std::abort();
  roads.ReleaseMedia();
  return 0;
}
