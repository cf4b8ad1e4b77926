// A model node in the light-map bake: its meshes' second layouts give the rectangle sizes, and
// the atlas placement becomes the object's light-map coordinates in the scene graph, on each
// mesh's rectangle.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/scene/bake/LightBakeSelection.h"
#include "geometry/RectPacker.h"
#include "tests/engine/scene/nodes/model_node_fixture.h"

namespace tln_test {
namespace {

class ModelLightLayoutTest : public ModelNodeTest {
 protected:
  // Two 2 x 2 x 2 boxes whose second layout spans u 0..1 and v 0..0.5.
  int LayoutModel() {
    ModelFileSpec bin;
    for (int m = 0; m < 2; ++m) {
      MeshBlockSpec mesh = BoxMesh("m" + std::to_string(m), {-1, -1, -1}, {1, 1, 1});
      for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        mesh.vertices[i].sets = 2;
        mesh.vertices[i].uv1 = {i & 1 ? 1.0f : 0.0f, i & 2 ? 0.5f : 0.0f};
      }
      bin.meshes.push_back(WriteMeshBlock(mesh));
    }
    return AddModel("layout", bin);
  }
};

TEST_F(ModelLightLayoutTest, PlacedMeshesGiveTheObjectCoordinatesInsideTheirRectangles) {
  tln::SceneGraph& sg = Scene();
  auto node = NodeOf(LayoutModel());
  ai::Obj obj;
  obj.id = 7;
  ai::Obj* objPtr = &obj;
  ASSERT_TRUE(node->SetParam(tln::SgNode::kParamAiObject, &objPtr));
  const int32_t one = 1, resolution = 4;
  ASSERT_TRUE(node->SetParam(tln::SgModelNode::kParamUseLightMap, &one));
  ASSERT_TRUE(node->SetParam(tln::SgModelNode::kParamLightMapResolution, &resolution));

  std::vector<tln::LightMapObject> objects = tln::BuildLightMapObjects({node.get()}, tln::ScriptLightBakeOptions(2));
  ASSERT_EQ(1u, objects.size());
  EXPECT_EQ("Obj7", std::string(objects[0].name.c_str()));
  ASSERT_EQ(2u, objects[0].meshes.size());
  // Area 24: s = sqrt(16 x 24) = 19.6, so 20 x 10 texels.
  EXPECT_EQ(20, objects[0].meshes[0].width);
  EXPECT_EQ(10, objects[0].meshes[0].height);

  RectPacker packer(2048, 2048);
  packer.SetBorder(3);
  ASSERT_TRUE(tln::PlaceLightMapAtlas(sg, objects, packer));
  const tln::LightUvSet* set = sg.GetLightUvSet(7);
  ASSERT_EQ(2, set->GetMeshCount());
  for (int m = 0; m < 2; ++m) {
    const tln::LightMapMeshEntry& e = objects[0].meshes[size_t(m)];
    ASSERT_EQ(16u, set->meshes[size_t(m)].size()) << m;
    ASSERT_GT(e.pageWidth, 0);
    ASSERT_GT(e.pageHeight, 0);
    // Snapped to texel centres: a far edge lands in the texel beside the rectangle, which the
    // light-map pass fills as its border.
    const float tu = 1.0f / float(e.pageWidth), tv = 1.0f / float(e.pageHeight);
    for (size_t k = 0; k < 16; k += 2) {
      const float u = set->meshes[size_t(m)][k], v = set->meshes[size_t(m)][k + 1];
      EXPECT_GE(u, e.u) << m;
      EXPECT_LE(u, e.u + e.du + tu) << m;
      EXPECT_GE(v, e.v) << m;
      EXPECT_LE(v, e.v + e.dv + tv) << m;
    }
  }
  // Without UseLightMap the node takes no part.
  const int32_t zero = 0;
  ASSERT_TRUE(node->SetParam(tln::SgModelNode::kParamUseLightMap, &zero));
  EXPECT_TRUE(tln::BuildLightMapObjects({node.get()}, tln::ScriptLightBakeOptions(2)).empty());
  // Nor with a zero flag byte.
  ASSERT_TRUE(node->SetParam(tln::SgModelNode::kParamUseLightMap, &one));
  tln::LightBakeOptions noFlags;
  noFlags.flags = 0x100;
  EXPECT_TRUE(tln::BuildLightMapObjects({node.get()}, noFlags).empty());
}

}  // namespace
}  // namespace tln_test
