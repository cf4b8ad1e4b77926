// The light-map bake on the renderer plug-in off-screen: the engine started on a copy of the
// sample, the sample level loaded, and a slab with a box standing on it, both light-mapped on
// their top faces. The bake lights them by the sun through a shadow map fitted to each mesh and
// casts occlusion rays against both, and writes the coordinates and the two atlases into the
// level's folder; the slab's texel under the box is in the box's shadow and fully occluded, one
// at the slab's sunward corner is lit and open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ai/Obj.h"
#include "engine/client/Client.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/bake/LightBakeSelection.h"
#include "engine/scene/bake/TerrainLightBake.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/serverModels.h"
#include "engine/world/World.h"
#include "render/IRenderer.h"
#include "tests/support/file_read.h"
#include "tests/support/model_file.h"
#include "tests/support/sample_app.h"

namespace {

// A box whose top face alone carries the second layout, spanning the unit square over x and
// z; the other faces sit at one corner of the layout, so that they draw nothing into the map.
std::string TopMappedBox(const std::string& name, const CVector& lo, const CVector& hi) {
  tln_test::MeshBlockSpec mesh = tln_test::FacedBoxMesh(name, lo, hi);
  for (tln_test::MeshVertexSpec& v : mesh.vertices) {
    v.sets = 2;
    v.uv1 = {0.0f, 0.0f};
    if (v.normal.y > 0.5f) v.uv1 = {(v.position.x - lo.x) / (hi.x - lo.x), (v.position.z - lo.z) / (hi.z - lo.z)};
  }
  mesh.views = {{0, Aabb(lo, hi)}};
  tln_test::ModelFileSpec s;
  s.meshes = {tln_test::WriteMeshBlock(mesh)};
  const tln_test::Bytes bytes = tln_test::WriteModelFile(s);
  return std::string(bytes.begin(), bytes.end());
}

std::string ModelXml(const std::string& mesh) {
  return "<?xml version=\"1.0\" ?>\n<Model>\n  <Meshes>\n    <Mesh index=\"0\" name=\"" + mesh +
         "\" mass=\"1\">\n      <Skins><Skin name=\"default\" materialName=\"data/materials/_crv_dummy.mat\" "
         "default=\"1\"/></Skins>\n    </Mesh>\n  </Meshes>\n</Model>\n";
}

void Put(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

int Brightness(uint32_t texel) { return int((texel >> 16) & 0xFF) + int((texel >> 8) & 0xFF) + int(texel & 0xFF); }

// The engine started on a copy of the sample holding the slab and block models, the sample
// level loaded by the client's world.
class LightMapBakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.ready());
    const std::filesystem::path models = folder.root() / "sample/data/models/bake";
    Put(models / "slab/model.bin", TopMappedBox("slab", {-5, -0.25f, -5}, {5, 0, 5}));
    Put(models / "slab/model.xml", ModelXml("slab"));
    Put(models / "block/model.bin", TopMappedBox("block", {-0.5f, 0, -0.5f}, {0.5f, 0.5f, 0.5f}));
    Put(models / "block/model.xml", ModelXml("block"));
    ASSERT_TRUE(tln_test::SampleAppFolder::Start(app));
    renderer = app.GetRenderer();
    ASSERT_NE(renderer, nullptr);
    server = static_cast<tln::ModelsServer*>(app.Servers().models);
    ASSERT_NE(server, nullptr);
    client = std::make_unique<tln::CClient>();
    client->CreateWorld();
    tln::g_Client = client.get();
    world = client->GetWorld();
    tln::LevelCamera camera;
    ASSERT_EQ(world->Load(CStr("data/maps/sample.ssl"), &camera, true), 1);
    sg = world->GetSceneGraph();
    ASSERT_NE(sg, nullptr);
  }
  // The level's nodes go while the objects they name still live, and the engine ends as the
  // game ends it (what its servers made is released).
  void TearDown() override {
    if (world) world->Unload(true);
    client.reset();
    tln::g_Client = nullptr;
    app.Shutdown();
  }

  const tln_test::SampleAppFolder folder{"tln_light_bake_"};
  tln_test::HookedApp app;
  tln::IRenderer* renderer = nullptr;
  tln::ModelsServer* server = nullptr;
  // The game objects the tests give their nodes.
  ai::Obj objects[2];
  std::unique_ptr<tln::CClient> client;
  tln::World* world = nullptr;
  tln::SceneGraph* sg = nullptr;
};

TEST_F(LightMapBakeTest, TheRendererLightsTheSlabAndTheBoxShadowsIt) {
  tln::World& world = *this->world;
  const CVector at(40, 0, 40);
  const float ground = world.GetLandscape()->GetHeight(at.x, at.z) + 2.0f;
  const char* names[2] = {"data/models/bake/slab/model.xml", "data/models/bake/block/model.xml"};
  for (int i = 0; i < 2; ++i) {
    const int model = server->AcquireItem(CStr(names[i]));
    ASSERT_GE(model, 0) << names[i];
    tln::SgNode* node = server->CreateNode(model);
    ASSERT_NE(node, nullptr);
    node->SetOriginAbs(CVector(at.x, ground, at.z));
    node->UpdateXForms(false, true);
    sg->GetRoot().AddChild(node);
    sg->InsertNode(node);
    objects[i].id = 501 + i;
    ai::Obj* obj = &objects[i];
    ASSERT_TRUE(node->SetParam(tln::SgNode::kParamAiObject, &obj));
    const int32_t one = 1, resolution = 8;
    ASSERT_TRUE(node->SetParam(tln::SgModelNode::kParamUseLightMap, &one));
    ASSERT_TRUE(node->SetParam(tln::SgModelNode::kParamCastStaticShadow, &one));
    ASSERT_TRUE(node->SetParam(tln::SgModelNode::kParamLightMapResolution, &resolution));
    ASSERT_TRUE(node->SetParam(tln::SgModelNode::kParamCastAO, &one));
  }

  tln::LightBakeOptions options = tln::ScriptLightBakeOptions(2);  // occlusion and light maps
  options.bakeLandscape = 0;
  ASSERT_TRUE(sg->BakeLightMaps(options));
  const CStr atlas = world.GetLevelFilePath(CStr("textures/lightmap0.tai"));
  ASSERT_TRUE(std::filesystem::exists(atlas.c_str())) << atlas.c_str();
  ASSERT_TRUE(std::filesystem::exists(world.GetLevelFilePath(CStr("textures/lightmap1.tai")).c_str()));
  ASSERT_TRUE(std::filesystem::exists(world.GetLevelFilePath(CStr("textures/lightUvSet.bin")).c_str()));

  // The slab's top face in its page, from its coordinates.
  const tln::LightUvSet* set = sg->GetLightUvSet(501);
  ASSERT_EQ(set->GetMeshCount(), 1);
  float u0 = 1, v0 = 1, u1 = 0, v1 = 0;
  for (size_t k = 0; k + 1 < set->meshes[0].size(); k += 2) {
    const float u = set->meshes[0][k], v = set->meshes[0][k + 1];
    if (u < 0.001f && v < 0.001f) continue;  // the unmapped faces' corner
    u0 = std::min(u0, u);
    v0 = std::min(v0, v);
    u1 = std::max(u1, u);
    v1 = std::max(v1, v);
  }
  ASSERT_LT(u0, u1);
  ASSERT_LT(v0, v1);

  // The atlas names the slab's entry on its first page; the level's first load holds the atlas
  // of before the bake under the same name, so the page image is read by its own name.
  const std::string tai = tln_test::ReadFile(atlas.c_str());
  EXPECT_NE(tai.find(std::string(" ") + world.GetLevelFilePath(CStr("textures/Obj501_0_rnm_0.tga")).c_str()), std::string::npos)
      << tai;
  int page = -1;
  ASSERT_GE(renderer->LoadTexture(&page, world.GetLevelFilePath(CStr("textures/lightmap0_0.tga")), 0), 0) << tai;
  int w = 0, h = 0;
  renderer->GetTextureSize(&page, &w, &h);
  ASSERT_GT(w, 0);
  int pitch = 0;
  const auto* texels = static_cast<const uint8_t*>(renderer->LockTexture(&page, tln::IRenderer::kLockRead, &pitch));
  ASSERT_NE(texels, nullptr);
  // The layout's u runs along x, v along z.
  auto texel = [&](float fx, float fz) {
    const int x = int((u0 + (u1 - u0) * fx) * float(w)), y = int((v0 + (v1 - v0) * fz) * float(h));
    uint32_t t = 0;
    std::memcpy(&t, texels + size_t(y) * size_t(pitch) + size_t(x) * 4, 4);
    return t;
  };
  // The corner towards the sun is in no shadow of the box.
  const CVector& sun = world.GetSunVector();
  const float cx = sun.x > 0 ? 0.93f : 0.07f, cz = sun.z > 0 ? 0.93f : 0.07f;
  const uint32_t under = texel(0.5f, 0.5f), open = texel(cx, cz);
  renderer->UnlockTexture(&page);
  renderer->ReleaseTexture(&page);
  EXPECT_GT(Brightness(open), 60) << std::hex << open;
  EXPECT_LT(Brightness(under) * 2, Brightness(open)) << std::hex << under << " " << open;
  // The colour page's alpha is the occlusion: rays from under the box all meet it, none of the
  // open corner's meets anything.
  EXPECT_GT(under >> 24, 200u) << std::hex << under;
  EXPECT_EQ(open >> 24, 0u) << std::hex << open;
}

// The terrain's static-light maps: without static lights every block still gets both files,
// its direction map 0 and its colour map black.
TEST_F(LightMapBakeTest, EveryTerrainBlockGetsBothStaticLightMapsWithoutStaticLights) {
  tln::LightBakeOptions options = tln::ScriptLightBakeOptions(3);  // light maps only
  ASSERT_EQ(options.bakeLandscape, 1);
  ASSERT_TRUE(sg->BakeLightMaps(options));
  const int blocks = world->GetLandscape()->GetCellsPerSide() / tln::ColorMapBlock::kCells;
  ASSERT_GT(blocks, 0);
  for (int i = 0; i < blocks * blocks; ++i) {
    SCOPED_TRACE(i);
    for (int m = 0; m < 2; ++m) {
      const CStr name = world->GetMapFilePath(tln::TerrainBlockLightMapName(i, m));
      ASSERT_TRUE(std::filesystem::exists(name.c_str())) << name.c_str();
      int texture = -1;
      ASSERT_GE(renderer->LoadTexture(&texture, name, 0), 0) << name.c_str();
      int w = 0, h = 0, pitch = 0;
      renderer->GetTextureSize(&texture, &w, &h);
      EXPECT_EQ(w, 512);
      EXPECT_EQ(h, 512);
      const auto* texels = static_cast<const uint8_t*>(renderer->LockTexture(&texture, tln::IRenderer::kLockRead, &pitch));
      ASSERT_NE(texels, nullptr);
      for (const int at : {0, 100, 300, 511}) {
        uint32_t t = 0;
        std::memcpy(&t, texels + size_t(at) * size_t(pitch) + size_t(at) * 4, 4);
        EXPECT_EQ(t, m == 0 ? 0u : 0xFF000000u) << at;
      }
      renderer->UnlockTexture(&texture);
      renderer->ReleaseTexture(&texture);
    }
  }
}

// A static light over the ground lights texels of the block under it: some colour texels are
// not black and some direction texels carry an intensity.
TEST_F(LightMapBakeTest, AStaticLightLightsTheTerrainBlockUnderIt) {
  tln::Landscape* land = world->GetLandscape();
  const float cell = tln::Landscape::CellSize();
  const int blocks = land->GetCellsPerSide() / tln::ColorMapBlock::kCells;
  ASSERT_GT(blocks, 0);
  const float x = 40.0f, z = 40.0f;
  tln::SgLightNode light;
  sg->GetRoot().AddChild(&light);
  light.SetModelHandle(0);
  light.SetStatic(true);
  light.SetColour(CVector(1, 1, 1));
  light.SetInnerRadius(2.0f);
  light.SetOuterRadius(12.0f);
  light.SetOriginAbs(CVector(x, land->GetHeight(x, z) + 3.0f, z));
  light.UpdateXForms(false, true);
  ASSERT_TRUE(light.IsStaticLight());
  ASSERT_TRUE(sg->BakeLightMaps(tln::ScriptLightBakeOptions(3)));
  sg->GetRoot().DetachChild(&light);

  const int block = int(x / cell) / tln::ColorMapBlock::kCells + (int(z / cell) / tln::ColorMapBlock::kCells) * blocks;
  uint32_t brightest = 0, strongest = 0;
  for (int m = 0; m < 2; ++m) {
    const CStr name = world->GetMapFilePath(tln::TerrainBlockLightMapName(block, m));
    int texture = -1;
    ASSERT_GE(renderer->LoadTexture(&texture, name, 0), 0) << name.c_str();
    int pitch = 0;
    const auto* texels = static_cast<const uint8_t*>(renderer->LockTexture(&texture, tln::IRenderer::kLockRead, &pitch));
    ASSERT_NE(texels, nullptr);
    for (int y = 0; y < 512; ++y) {
      for (int k = 0; k < 512; ++k) {
        uint32_t t = 0;
        std::memcpy(&t, texels + size_t(y) * size_t(pitch) + size_t(k) * 4, 4);
        if (m == 0) strongest = std::max(strongest, t >> 24);
        if (m == 1) brightest = std::max(brightest, uint32_t(Brightness(t)));
      }
    }
    renderer->UnlockTexture(&texture);
    renderer->ReleaseTexture(&texture);
  }
  EXPECT_GT(brightest, 60u);
  EXPECT_GT(strongest, 0u);
}

}  // namespace
