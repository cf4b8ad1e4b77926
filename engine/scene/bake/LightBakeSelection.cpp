/*
 * Chooses the models that take part in a light-map bake, sizes a rectangle for each of their
 * meshes, and later names the output entries and merges the baked channels into page textures.
 * CollectBakeNodes gathers the nodes, and BuildLightMapObjects passes each model through
 * MakeBakeModelView and AddLightMapObject. PlaceLightMapAtlas must run before
 * NameLightAtlasEntries, which reads each mesh's rectangle id and page. The BakeModelView in
 * between holds plain measurements, so the sizing rules work without touching the scene.
 */
#include "engine/scene/bake/LightBakeSelection.h"

#include <climits>
#include <cmath>

#include "engine/core/Log.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {
namespace {

constexpr const char* kSource = ".\\scene\\sceneGraph";
constexpr int kSmallestSide = 2;

void LogLine(unsigned line, const CStr& text) { KernelLog(kSource, line, text.c_str(), kLogInfo); }

}  // namespace

// Maps 1 to 1, 2 to 3 and everything else, 0 included, to 2. The result is never 0, which
// MakeBakeModelView would turn down.
int LightBakeFlagsFromScript(int k) { return k == 1 ? 1 : (k == 2 ? 3 : 2); }

LightBakeOptions ScriptLightBakeOptions(int k) {
  LightBakeOptions options;
  options.flags = LightBakeFlagsFromScript(k);
  return options;
}

void CollectBakeNodes(SgNode& root, std::vector<SgNode*>& models, std::vector<SgNode*>& lights, bool skipHidden) {
  auto visit = [&](SgNode* node) {
    int32_t hidden = 0;
    // Leaves only this visit: the walk still goes on to the children of a hidden node.
    if (skipHidden && node->GetParam(SgNode::kParamHidden, &hidden) && hidden != 0) return;
    // The class is compared exactly, so nodes of a derived class are not collected.
    if (node->GetClass() == &SgModelNode::StaticClass()) {
      models.push_back(node);
    } else if (node->GetClass() == &SgLightNode::StaticClass()) {
      lights.push_back(node);
    }
  };
  // Three levels: the root's children, theirs and theirs.
  auto walk = [&](auto& self, Object* first, int depth) -> void {
    for (Object* o = first; o; o = o->GetNextSibling()) {
      SgNode* node = SgNode::FromObject(o);
      // An object that is not a scene node is passed over together with its whole subtree.
      if (!node) continue;
      visit(node);
      if (depth < 3) self(self, node->GetFirstChild(), depth + 1);
    }
  };
  walk(walk, root.GetFirstChild(), 1);
}

bool MakeBakeModelView(SgNode* node, const LightBakeOptions& options, BakeModelView& view) {
  if (!node || node->GetModelHandle() == -1) return false;
  ai::Obj* obj = node->GetAiObject();
  if (!obj || !node->IsKindOf(&SgModelNode::StaticClass())) return false;
  auto* modelNode = static_cast<SgModelNode*>(node);
  int32_t castStatic = 0, useLightMap = 0, resolution = 0;
  modelNode->GetParam(SgModelNode::kParamCastStaticShadow, &castStatic);
  modelNode->GetParam(SgModelNode::kParamUseLightMap, &useLightMap);
  modelNode->GetParam(SgModelNode::kParamLightMapResolution, &resolution);
  if (!castStatic && !useLightMap) return false;
  const cGameModel* model = modelNode->GetModel();
  if (!model || !useLightMap || !options.processModels) return false;
  if (options.onlySelected && !options.selection.count(node)) return false;
  const uint8_t flags = static_cast<uint8_t>(options.flags & 0xFF);
  // Only the low byte counts, so flags of 0x100 are refused like 0.
  if (!flags) return false;

  // The caller's view is reset only once the node is admitted; on a false answer it keeps its old
  // content.
  view = BakeModelView{};
  if (DataServer* server = node->GetDataServer()) view.modelName = server->CopyItemName(node->GetModelHandle());
  view.objectName = CStr("Obj") + CStr(GetAiObjId(obj));
  view.node = node;
  view.resolution = resolution;
  view.flags = flags;
  const ModelInstance& state = modelNode->GetModelState();
  for (int i = 0; i < model->GetMeshCount(); ++i) {
    BakeMeshView mesh;
    mesh.index = i;
    Mesh* m = model->GetMesh(i);
    mesh.present = m != nullptr;
    if (m) {
      mesh.hasSecondSet = m->GetTexCoordBounds(1, mesh.min, mesh.max);
      Matrix44 world;
      const Matrix44 identity;
      const Matrix44& part = static_cast<size_t>(i) < state.meshMatrices.size() ? state.meshMatrices[static_cast<size_t>(i)]
                                                                                  : identity;
      // The area is measured after the full transform, so scaling a model evenly by 2 gives 4
      // times the area and, through the square root in AddLightMapObject, twice the rectangle
      // side.
      D3DXMatrixMultiply(&world, &part, &state.world);
      mesh.area = m->ComputeSurfaceArea(world);
      m->GetName(mesh.name);
    }
    view.meshes.push_back(mesh);
  }
  return true;
}

std::vector<LightMapObject> BuildLightMapObjects(const std::vector<SgNode*>& models, const LightBakeOptions& options) {
  std::vector<LightMapObject> objects;
  for (SgNode* node : models) {
    BakeModelView view;
    // A model that fails either step is left out and the remaining ones are still processed.
    if (MakeBakeModelView(node, options, view)) AddLightMapObject(view, objects);
  }
  return objects;
}

// s is the side in texels of the full unit square and span the part of it the mesh uses: 100 and
// 0.25 give 25. Fractions round up, and a span of 0 still gets 2 texels.
int LightMapRectSide(float s, float span) {
  const double side = std::ceil(static_cast<double>(s) * static_cast<double>(span));
  // Beyond any page: the packer refuses it with its own line.
  if (!(side < static_cast<double>(INT_MAX))) return INT_MAX;
  const int n = static_cast<int>(side);
  return n < kSmallestSide ? kSmallestSide : n;
}

// The object is appended only after its last mesh has passed, so one bad layout drops the whole
// model. Absent meshes are skipped, and the stored meshIndex keeps the others tied to their place
// in the model.
bool AddLightMapObject(const BakeModelView& model, std::vector<LightMapObject>& objects) {
  LightMapObject object;
  object.name = model.objectName;
  object.node = model.node;
  object.flags = model.flags;
  const float r = static_cast<float>(model.resolution);
  for (const BakeMeshView& mesh : model.meshes) {
    if (!mesh.present) continue;
    if (!mesh.hasSecondSet) {
      LogLine(__LINE__, CStr("[Light map ERROR ] Один или несколько мешей не имеют второй раскладки, модель =  ") +
                            model.modelName);
      return false;
    }
    const float du = mesh.max.x - mesh.min.x;
    const float dv = mesh.max.y - mesh.min.y;
    // Written so that a NaN bound fails it as well.
    if (!(du > 0.0f && du <= 1.0f && dv >= 0.0f && dv <= 1.0f)) {
      LogLine(__LINE__, CStr("[Light map ERROR ] Неверная вторая раскладка( выходит за пределы квадрата (  ) )"));
      LogLine(__LINE__, CStr("[Light map ERROR ] Текстурные координаты не не вписываются в квадра ( 0, 0 ) - ( 1, 1 )"));
      LogLine(__LINE__, CStr("[Light map ERROR ] MeshName = ") + mesh.name);
      LogLine(__LINE__, CStr("[Light map ERROR ] ModelName = ") + model.modelName);
      return false;
    }
    LightMapMeshEntry entry;
    entry.meshIndex = mesh.index;
    // This is the resolution times the square root of the area: 16 texels a unit and an area of 4
    // give 32, so spans of 0.5 and 1 make a 16 x 32 rectangle.
    const float s = std::sqrt(r * r * mesh.area);
    entry.width = LightMapRectSide(s, du);
    entry.height = LightMapRectSide(s, dv);
    object.meshes.push_back(entry);
  }
  objects.push_back(std::move(object));
  return true;
}

bool PlaceLightMapAtlas(SceneGraph& sg, std::vector<LightMapObject>& objects, RectPacker& packer) {
  if (sg.AddToLightMapAtlas(objects, packer)) return true;
  LogLine(__LINE__, CStr("[ ERROR ]Can't create atlas for this map !!!"));
  objects.clear();
  return false;
}

void NameLightAtlasEntries(const std::vector<LightMapObject>& objects, const std::vector<CStr>& stems,
                           std::vector<LightAtlasEntry>& atlas0, std::vector<LightAtlasEntry>& atlas1) {
  // Objects and stems pair up by index, and the shorter list ends the loop. Both atlas lists grow
  // together, so equal indices mean the same mesh: stem "hut" and mesh 2 give "hut_2_rnm_0.tga"
  // and "hut_2_rnm_1.tga".
  for (size_t k = 0; k < objects.size() && k < stems.size(); ++k) {
    if (!objects[k].flags) continue;
    for (const LightMapMeshEntry& entry : objects[k].meshes) {
      if (entry.rectId == -1) continue;
      const CStr base = stems[k] + CStr("_") + CStr(entry.meshIndex);
      atlas0.push_back({base + CStr("_rnm_0.tga"), entry.page});
      atlas1.push_back({base + CStr("_rnm_1.tga"), entry.page});
    }
  }
}

// The outputs are cleared before the inputs are read, so they must be different vectors. Colour
// and direction are used only when both are given, and texels past an input's end read as 0.
void ComposeLightMapPage(size_t count, const std::vector<uint32_t>* colour, const std::vector<uint32_t>* direction,
                         const std::vector<uint8_t>* occlusion, std::vector<uint32_t>& texture0,
                         std::vector<uint32_t>& texture1) {
  texture0.assign(count, 0);
  texture1.assign(count, 0);
  const bool lit = colour && direction;
  for (size_t o = 0; o < count; ++o) {
    if (lit) {
      texture0[o] = o < colour->size() ? (*colour)[o] : 0;
      texture1[o] = o < direction->size() ? (*direction)[o] : 0;
    }
    const uint32_t alpha = occlusion && o < occlusion->size() ? (*occlusion)[o] : 0;
    // Occlusion replaces the colour's top byte: 0x80112233 with occlusion 0x40 becomes 0x40112233.
    // Without occlusion that byte becomes 0; texture1 keeps its own.
    texture0[o] = (texture0[o] & 0x00FFFFFFu) | (alpha << 24);
  }
}

}  // namespace tln
