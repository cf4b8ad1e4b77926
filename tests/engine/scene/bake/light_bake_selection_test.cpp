// The bake's selection: the script's flags, the nodes it gathers, the checks and sizes of each
// model's meshes, the atlas entry names, the packing failure and the composed page textures.
#include "engine/scene/bake/LightBakeSelection.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <string>
#include <vector>

#include "engine/scene/nodes/sgNodeModel.h"
#include "geometry/RectPacker.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/log_read.h"

namespace tln_test {
namespace {

using tln::BakeMeshView;
using tln::BakeModelView;
using tln::LightMapObject;

TEST(LightBakeOptions, ScriptArgumentChoosesTheFlags) {
  // Only 1 and 2 are special; zero, negative and large arguments all fall back to 2. As the bake
  // tests use them, bit 1 asks for occlusion and bit 2 for light maps, so argument 2 gives both.
  const struct {
    int k, flags;
  } cases[] = {{1, 1}, {2, 3}, {0, 2}, {3, 2}, {-1, 2}, {INT_MAX, 2}};
  for (const auto& c : cases) EXPECT_EQ(c.flags, tln::LightBakeFlagsFromScript(c.k)) << c.k;
  const tln::LightBakeOptions o = tln::ScriptLightBakeOptions(1);
  EXPECT_EQ(1, o.flags);
  EXPECT_EQ(20.0f, o.value);
  EXPECT_TRUE(o.selection.empty());
  EXPECT_EQ(0, o.onlySelected);
  EXPECT_EQ(1, o.processModels);
  EXPECT_EQ(1, o.processBonedModels);
  EXPECT_EQ(1, o.bakeLandscape);
}

// objectName becomes the name of the light-map object, while modelName is what the error lines
// print.
BakeModelView Model(int resolution, std::vector<BakeMeshView> meshes) {
  BakeModelView m;
  m.objectName = "Obj7";
  m.modelName = "crate";
  m.resolution = resolution;
  m.flags = 3;
  m.meshes = std::move(meshes);
  return m;
}

// The four floats are the bounds of the second layout. Index is the mesh's number in its model,
// which need not match its place in the list.
BakeMeshView Mesh(float u0, float v0, float u1, float v1, float area = 1.0f, int index = 0) {
  BakeMeshView m;
  m.index = index;
  m.min = CVector2(u0, v0);
  m.max = CVector2(u1, v1);
  m.area = area;
  m.name = "side";
  return m;
}

TEST(LightBakeObjects, SecondLayoutChecksAndRectangleSizes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The expected sides follow resolution x sqrt(area) x span, rounded up and at least 2. For
  // "wide", 10 x 3 = 30, so u gives 30 and v gives 30 x 0.25 = 7.5, hence 8. The u span must be
  // above 0 and neither span may exceed 1, but a v span of 0 is accepted and gets the minimum. A
  // NaN bound is refused.
  struct Case {
    const char* what;
    int resolution;
    BakeMeshView mesh;
    bool kept;
    int width, height;
  } cases[] = {
      {"resolution 0", 0, Mesh(0, 0, 1, 1, 50), true, 2, 2},
      {"spans exactly 1", 4, Mesh(0, 0, 1, 1, 4), true, 8, 8},
      {"s x span rounds up", 3, Mesh(0.25f, 0, 0.75f, 0.5f, 1), true, 2, 2},
      {"wide", 10, Mesh(0, 0, 1, 0.25f, 9), true, 30, 8},
      {"no span in v", 10, Mesh(0, 0.5f, 1, 0.5f, 9), true, 30, 2},
      {"span 1.0001 in u", 4, Mesh(0, 0, 1.0001f, 1, 4), false, 0, 0},
      {"span 1.0001 in v", 4, Mesh(0, 0, 1, 1.0001f, 4), false, 0, 0},
      {"no span in u", 4, Mesh(0.5f, 0, 0.5f, 1, 4), false, 0, 0},
      {"NaN bound", 4, Mesh(nan, 0, 1, 1, 4), false, 0, 0},
      {"NaN in v", 4, Mesh(0, 0, 1, nan, 4), false, 0, 0},
      // Too big for any side: handed to the packer, which refuses it.
      {"huge", 1, Mesh(0, 0, 1, 1, 1e38f), true, INT_MAX, INT_MAX},
  };
  for (const Case& c : cases) {
    std::vector<LightMapObject> objects;
    // Made anew for each case, so that the counts cover that case alone: "huge" expects 0 lines
    // right after refused cases that wrote four each.
    LogTail log;
    EXPECT_EQ(c.kept, tln::AddLightMapObject(Model(c.resolution, {c.mesh}), objects)) << c.what;
    if (!c.kept) {
      EXPECT_TRUE(objects.empty()) << c.what;
      EXPECT_EQ(4, log.Count()) << c.what;
      EXPECT_TRUE(log.Has("[Light map ERROR ] Неверная вторая раскладка( выходит за пределы квадрата (  ) )")) << c.what;
      EXPECT_TRUE(log.Has("[Light map ERROR ] Текстурные координаты не не вписываются в квадра ( 0, 0 ) - ( 1, 1 )"));
      EXPECT_TRUE(log.Has("[Light map ERROR ] MeshName = side")) << c.what;
      EXPECT_TRUE(log.Has("[Light map ERROR ] ModelName = crate")) << c.what;
      // A refused model adds no object, so there is nothing to index below.
      continue;
    }
    ASSERT_EQ(1u, objects.size()) << c.what;
    EXPECT_EQ(0, log.Count()) << c.what;
    ASSERT_EQ(1u, objects[0].meshes.size());
    EXPECT_EQ(c.width, objects[0].meshes[0].width) << c.what;
    EXPECT_EQ(c.height, objects[0].meshes[0].height) << c.what;
    // -1 marks a mesh that has no rectangle yet; packing comes later.
    EXPECT_EQ(-1, objects[0].meshes[0].rectId);
  }
}

TEST(LightBakeObjects, OneBadMeshDropsTheWholeObjectAndNullMeshesArePassedOver) {
  std::vector<LightMapObject> objects;
  // Its bounds span 5, which would be refused if they were looked at, so the test also shows that
  // absence is checked before the layout.
  BakeMeshView absent = Mesh(0, 0, 5, 5, 1, 1);
  absent.present = false;
  ASSERT_TRUE(tln::AddLightMapObject(Model(4, {Mesh(0, 0, 1, 1, 1, 0), absent, Mesh(0, 0, 1, 1, 1, 2)}), objects));
  ASSERT_EQ(1u, objects.size());
  EXPECT_EQ("Obj7", std::string(objects[0].name.c_str()));
  EXPECT_EQ(3, objects[0].flags);
  ASSERT_EQ(2u, objects[0].meshes.size());
  // The second kept mesh still carries its number in the model, 2, and not its new position 1.
  EXPECT_EQ(2, objects[0].meshes[1].meshIndex);

  BakeMeshView noSecond = Mesh(0, 0, 1, 1, 1, 1);
  // The bad mesh follows a good one, and the list must keep its single earlier object: a
  // half-built object is never added.
  noSecond.hasSecondSet = false;
  LogTail log;
  EXPECT_FALSE(tln::AddLightMapObject(Model(4, {Mesh(0, 0, 1, 1, 1, 0), noSecond}), objects));
  EXPECT_EQ(1u, objects.size());
  EXPECT_EQ(1, log.Count());
  EXPECT_TRUE(log.Has("[Light map ERROR ] Один или несколько мешей не имеют второй раскладки, модель =  crate"));
}

TEST(LightBakeAtlas, EntriesAreNamedByStemAndMeshAndPlacedOnesOnly) {
  // Each mesh triple is mesh index, rectangle id and page. Mesh 1 of the first object has
  // rectangle -1, was not placed and so gets no entry.
  std::vector<LightMapObject> objects(3);
  objects[0].flags = 1;
  objects[0].meshes = {{0, 4, 0}, {1, -1, -1}, {2, 5, 1}};
  objects[1].flags = 0;  // left out of every step
  objects[1].meshes = {{0, 6, 0}};
  objects[2].flags = 2;
  objects[2].meshes = {{3, 7, 1}};
  std::vector<tln::LightAtlasEntry> a0, a1;
  // Stems pair with objects by position, and the skipped object still uses up its own: the third
  // object takes Obj9, not Obj4.
  tln::NameLightAtlasEntries(objects, {"maps/x/textures/Obj3", "maps/x/textures/Obj4", "maps/x/textures/Obj9"}, a0, a1);
  // Two entries come from the first object and one from the third. Both lists run in step and
  // differ only in the _0 or _1 before the extension.
  ASSERT_EQ(3u, a0.size());
  ASSERT_EQ(3u, a1.size());
  const struct {
    const char* zero;
    const char* one;
    int page;
  } want[] = {{"maps/x/textures/Obj3_0_rnm_0.tga", "maps/x/textures/Obj3_0_rnm_1.tga", 0},
              {"maps/x/textures/Obj3_2_rnm_0.tga", "maps/x/textures/Obj3_2_rnm_1.tga", 1},
              {"maps/x/textures/Obj9_3_rnm_0.tga", "maps/x/textures/Obj9_3_rnm_1.tga", 1}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(want[i].zero, std::string(a0[i].name.c_str()));
    EXPECT_EQ(want[i].one, std::string(a1[i].name.c_str()));
    EXPECT_EQ(want[i].page, a0[i].page);
    EXPECT_EQ(want[i].page, a1[i].page);
  }
}

TEST(LightBakeAtlas, PagesCarryColourDirectionAndOcclusionAsTheFlagsAsk) {
  const std::vector<uint32_t> colour = {0xFF102030u, 0xFF405060u};
  const std::vector<uint32_t> direction = {0x40807F80u, 0x20FF8080u};
  const std::vector<uint8_t> occlusion = {200, 7};
  // The first texture holds the colour's low 24 bits with occlusion in the alpha: 200 is 0xC8, so
  // 0xFF102030 becomes 0xC8102030. The colour's own alpha is dropped, leaving 0 without occlusion.
  // The second texture is the direction unchanged, or zeros without light maps.
  struct Case {
    const char* what;
    bool lit, occluded;
    std::vector<uint32_t> t0, t1;
  } cases[] = {
      {"occlusion only", false, true, {0xC8000000u, 0x07000000u}, {0, 0}},
      {"light maps only", true, false, {0x00102030u, 0x00405060u}, direction},
      {"both", true, true, {0xC8102030u, 0x07405060u}, direction},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> t0, t1;
    // A null pointer stands for a part that was not baked.
    tln::ComposeLightMapPage(2, c.lit ? &colour : nullptr, c.lit ? &direction : nullptr,
                             c.occluded ? &occlusion : nullptr, t0, t1);
    EXPECT_EQ(c.t0, t0) << c.what;
    EXPECT_EQ(c.t1, t1) << c.what;
  }
}

TEST(LightBakeAtlas, PackingFailureIsReportedTwiceAndPlacesNothing) {
  tln::SceneGraph sg;
  RectPacker packer(16, 16);
  packer.SetBorder(3);
  std::vector<LightMapObject> objects(1);
  objects[0].flags = 1;
  // With its border it is larger than a page.
  objects[0].meshes.resize(1);
  // 15 plus even a single border of 3 is 18, over the page's 16.
  objects[0].meshes[0].width = objects[0].meshes[0].height = 15;
  LogTail log;
  EXPECT_FALSE(tln::PlaceLightMapAtlas(sg, objects, packer));
  int lines = 0;
  for (const std::string& line : SplitLines(log.Text())) {
    // The comparison adds 1 for a matching line and 0 otherwise, which counts repeats that a plain
    // search for the text would miss.
    lines += line.find("[ ERROR ]Can't create atlas for this map !!!") != std::string::npos;
  }
  EXPECT_EQ(2, lines);
  // Failure empties the caller's list as well, so no object is left with meshes that have no
  // place.
  EXPECT_TRUE(objects.empty());
  EXPECT_TRUE(sg.GetLightUvSets().empty());
}

class LightBakeNodesTest : public SceneTest {};

TEST_F(LightBakeNodesTest, GathersModelAndLightNodesThreeLevelsDownLeavingHiddenOnesOut) {
  using ModelNode = TestNode<tln::SgModelNode>;
  using LightNode = TestNode<tln::SgLightNode>;
  auto* a = new ModelNode(nullptr, "a");
  sg->GetRoot().AddChild(a);
  auto* light = new LightNode(nullptr, "light");
  a->AddChild(light);
  auto* b = new ModelNode(nullptr, "b");
  // Hung under the light at the third level, so b is found only if the walk goes on through light
  // nodes as well as models.
  light->AddChild(b);
  auto* deep = new ModelNode(nullptr, "deep");  // fourth level
  b->AddChild(deep);
  auto* hidden = new ModelNode(nullptr, "hidden");
  sg->GetRoot().AddChild(hidden);
  const int32_t one = 1;
  hidden->SetParam(tln::SgNode::kParamHidden, &one);
  // A visible node at the first level that is neither model nor light, so it must be in neither
  // list.
  auto* plain = new TestNode<tln::SgNode>(nullptr, "plain");
  sg->GetRoot().AddChild(plain);
  std::vector<tln::SgNode*> models, lights;
  tln::CollectBakeNodes(sg->GetRoot(), models, lights);
  // The comparison is ordered: a parent comes before the models beneath it.
  EXPECT_EQ((std::vector<tln::SgNode*>{a, b}), models);
  EXPECT_EQ((std::vector<tln::SgNode*>{light}), lights);
  // Without a model none takes part.
  EXPECT_TRUE(tln::BuildLightMapObjects(models, tln::ScriptLightBakeOptions(2)).empty());
}

}  // namespace
}  // namespace tln_test
