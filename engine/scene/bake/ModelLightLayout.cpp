// A model node's light-map coordinates from the bake's placement of its meshes.
#include <vector>

#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/GameModel.h"

namespace tln {

void SgModelNode::ApplyLightMapLayout(const std::vector<LightMapMeshEntry>& entries) {
  ai::Obj* obj = GetAiObject();
  SceneGraph* sg = GetSceneGraph();
  cGameModel* model = GetServerModel();
  if (!obj || !sg || !model) return;
  std::vector<ModelLightmapLayout> layout;
  for (const LightMapMeshEntry& entry : entries) {
    ModelLightmapLayout l;
    l.meshIndex = entry.meshIndex;
    // The texel grid the coordinates snap to is the page's; a mesh without a place has none,
    // so its coordinates stay 0.
    l.width = entry.pageWidth;
    l.height = entry.pageHeight;
    l.rect[0] = entry.u;
    l.rect[1] = entry.v;
    l.rect[2] = entry.du;
    l.rect[3] = entry.dv;
    layout.push_back(l);
  }
  std::vector<ModelLightmapUVs> uvs;
  model->BuildLightmapUVs(uvs, layout);
  LightUvSet set;
  set.meshes.resize(uvs.size());
  for (size_t i = 0; i < uvs.size(); ++i) {
    for (const CVector2& uv : uvs[i].coords) set.meshes[i].insert(set.meshes[i].end(), {uv.x, uv.y});
  }
  const bool any = set.GetMeshCount() != 0;
  sg->SetLightUvSet(GetAiObjId(obj), std::move(set));
  if (any) model->CreateLightmapStreams(GetModelState().lightMapStreams, uvs);
}

}  // namespace tln
