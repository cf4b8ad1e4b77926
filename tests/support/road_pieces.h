#pragma once
// Road pieces for the road tests, benchmark and fuzz target: a models server that answers the
// descriptions it is given by name, and a flat strip mesh of a grid of vertices.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/serverModels.h"
#include "tests/support/model_blocks.h"
#include "tests/support/stub_data_server.h"

namespace tln_test {

// Models by name, each a description loaded elsewhere; other names are no item.
class NamedModelsServer : public StubDataServer {
 public:
  NamedModelsServer() : StubDataServer("ModelsServer") {}
  void Add(const std::string& name, const tln::cGameModel* model) {
    Put(name);
    models[name] = model;
  }
  int GetItemParam(int handle, int id, void* out) override {
    if (id != tln::ModelsServer::kParamDescription) return 0;
    const auto it = models.find(CopyItemName(handle).c_str());
    if (it == models.end()) return 0;
    std::memcpy(out, &it->second, sizeof it->second);
    return 1;
  }
  std::map<std::string, const tln::cGameModel*> models;
};

// A flat piece: vertices at the xs across and the zs along, at height y, upright normals,
// u = x and v = z; two triangles a cell.
inline MeshBlockSpec RoadRibbon(const std::vector<float>& xs, const std::vector<float>& zs, float y = 0.0f) {
  MeshBlockSpec s;
  s.name = "road";
  s.type = 3;
  for (float z : zs) {
    for (float x : xs) {
      MeshVertexSpec v;
      v.position = CVector(x, y, z);
      v.normal = CVector(0.0f, 1.0f, 0.0f);
      v.uv0 = {x, z};
      s.vertices.push_back(v);
      s.weights.push_back({});
    }
  }
  const int w = int(xs.size());
  for (int r = 0; r + 1 < int(zs.size()); ++r) {
    for (int c = 0; c + 1 < w; ++c) {
      const int a = r * w + c;
      s.triangles.push_back({a, a + w, a + 1});
      s.triangles.push_back({a + 1, a + w, a + w + 1});
    }
  }
  return s;
}

}  // namespace tln_test
