// What a model node keeps for its look: skins, shown meshes and their linked effects, mesh
// names by prefix, the colour words, and the bones its debug view draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "tests/engine/scene/nodes/model_node_fixture.h"

namespace tln_test {
namespace {

using tln::SgModelNode;

// Builds small box models and checks what a model node keeps for its look: material per mesh,
// visibility, aim flags, colour words and debug bones. Each test gets its node through the
// fixture, calls it, then reads the result back from GetModelState, GetMeshLinks, GetParam or the
// renderer's call log. Skinned writes the binary meshes and the XML in one loop, so that a mesh
// has the same index in both. The bone test needs a skeleton and builds its own model instead.
// Materials are made before the model whose skins name them.
class ModelNodeAppearanceTest : public ModelNodeTest {
 protected:
  // Meshes of the names, each with the skins of its list ("name=material file").
  std::unique_ptr<SgModelNode> Skinned(const std::string& folder, const std::vector<std::string>& names,
                                       const std::vector<std::vector<std::pair<std::string, std::string>>>& skins,
                                       int geometries = 0, const std::string& physics = "") {
    ModelFileSpec bin;
    std::string xml = "<Meshes>";
    for (size_t i = 0; i < names.size(); ++i) {
      bin.meshes.push_back(WriteMeshBlock(BoxMesh(names[i], {-1, -1, -1}, {1, 1, 1})));
      xml += "<Mesh index=\"" + std::to_string(i) + "\" name=\"" + names[i] + "\"><Skins>";
      // The skins list may be shorter than the names: meshes past its end get an empty Skins
      // element. The first skin of a mesh is marked as its default, which is the one a new node
      // starts with.
      for (size_t s = 0; i < skins.size() && s < skins[i].size(); ++s)
        xml += "<Skin name=\"" + skins[i][s].first + "\" materialName=\"data/materials/" + skins[i][s].second + "\"" +
               (s == 0 ? " default=\"1\"" : "") + "/>";
      xml += "</Skins></Mesh>";
    }
    xml += "</Meshes>" + physics;
    // The geometries exist only in the binary part; a test that wants one tied to a mesh says so
    // by index in the physics XML.
    for (int g = 0; g < geometries; ++g)
      bin.geometries.push_back(WriteGeometryBlock(BoxGeometry("g" + std::to_string(g), {-1, -1, -1}, {1, 1, 1})));
    return NodeOf(AddModel(folder, bin, xml));
  }
};

TEST_F(ModelNodeAppearanceTest, ASkinOnlyTheSecondMeshKnowsSwitchesThatMeshAndTakesItsGlow) {
  const int wood = Make("wood.mat", "diffuse", "");
  const int glow = Make("glow.mat", "diffuse", "<GlowColor><Stage time=\"0\" fromColor=\"0 0 1\"/></GlowColor>");
  auto node = Skinned("skins", {"a", "b"}, {{{"base", "wood.mat"}}, {{"base", "wood.mat"}, {"lit", "glow.mat"}}});
  // A copy, not a reference: the state changes in place, and the failed switch below is compared
  // with this.
  const std::vector<int32_t> before = node->GetModelState().meshMaterials;
  ASSERT_EQ(before, (std::vector<int32_t>{wood, wood}));
  // No mesh has this skin, so the call reports false and no mesh falls back to another material.
  EXPECT_FALSE(node->SwitchModelSkin(CStr("missing")));
  EXPECT_EQ(node->GetModelState().meshMaterials, before);
  EXPECT_FALSE(node->GetModelState().hasGlow);
  EXPECT_TRUE(node->SwitchModelSkin(CStr("lit")));
  // Mesh a has no "lit" skin and keeps wood, while mesh b moves to glow. One matching mesh is
  // enough for the call to return true.
  EXPECT_EQ(node->GetModelState().meshMaterials, (std::vector<int32_t>{wood, glow}));
  EXPECT_TRUE(node->GetModelState().hasGlow);
  EXPECT_FLOAT_EQ(node->GetModelState().materialTime, -1.0f);
  // Back to a skin without glow: the flag follows the switched meshes.
  EXPECT_TRUE(node->SwitchModelSkin(CStr("base")));
  EXPECT_FALSE(node->GetModelState().hasGlow);
  // This node was never given a model, so there are no skins to search and the switch reports
  // false.
  EXPECT_FALSE(NodeOf(-1)->SwitchModelSkin(CStr("base")));
}

TEST_F(ModelNodeAppearanceTest, SkinNamesAreDistinctAndSortedAndPrefixesMatchAtTheStart) {
  Make("wood.mat", "diffuse", "");
  // The first mesh lists "b" before "a", and "a" is on all three meshes. Only a result that is
  // both sorted and free of duplicates gives a, b.
  auto node = Skinned("names", {"wheel_l", "front_wheel", "wheel_r"},
                      {{{"b", "wood.mat"}, {"a", "wood.mat"}}, {{"a", "wood.mat"}}, {{"a", "wood.mat"}}});
  const std::vector<CStr> skins = node->GetModelSkinNames();
  ASSERT_EQ(skins.size(), 2u);
  EXPECT_STREQ(skins[0].c_str(), "a");
  EXPECT_STREQ(skins[1].c_str(), "b");
  // "wheel" finds 0 and 2 but not "front_wheel", where it stands later in the name. The empty
  // prefix matches every mesh, and "wheel_left" matches none because it is longer than "wheel_l".
  const struct Case {
    const char* prefix;
    std::vector<int> meshes;
  } cases[] = {{"wheel", {0, 2}}, {"", {0, 1, 2}}, {"front", {1}}, {"wheel_left", {}}, {"x", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    EXPECT_EQ(node->GetMeshIndicesWithNamePrefix(CStr(c.prefix)), c.meshes);
  }
  EXPECT_TRUE(NodeOf(-1)->GetModelSkinNames().empty());
}

TEST_F(ModelNodeAppearanceTest, HidingAMeshDeletesItsLinkedNodesAndAGeometryActsOnItsMesh) {
  tln::SceneGraph& sg = Scene();
  (void)sg;
  // Geometry 1 belongs to mesh 1; geometry 0 to none.
  auto node = Skinned("visible", {"m0", "m1"}, {}, 2,
                      "<Physics><Geometries><Geometry index=\"1\" materialFromMeshIndex=\"1\"/></Geometries></Physics>");
  // A reference into the node's state, so the later checks see each change without fetching it
  // again.
  std::vector<int32_t>& views = node->GetModelState().meshViews;
  views = {1, 1};
  const int geometry0 = node->GetModel()->MakePartId(1, 0);
  const int geometry1 = node->GetModel()->MakePartId(1, 1);
  // Three parts that lead to no mesh: a geometry without one, -1, and an index past the two
  // meshes. None of them may touch the flags.
  node->SetMeshVisible(geometry0, false);
  node->SetMeshVisible(-1, false);
  node->SetMeshVisible(9, false);
  EXPECT_EQ(views, (std::vector<int32_t>{1, 1}));

  // This child hangs on mesh 0 and must survive the hiding of mesh 1. It lives on the stack, so
  // the node must not delete it.
  tln::SgNode kept;
  node->AddChild(&kept);
  // Two effects on the same mesh, next to each other in the link list, show that removal does not
  // stop at or skip past the first match.
  for (int i = 0; i < 2; ++i) {
    tln::SgNode* effect = new tln::SgNode();
    node->AddChild(effect);
    node->GetMeshLinks().push_back(Link(effect, -1, 1));
  }
  node->GetMeshLinks().push_back(Link(&kept, -1, 0));
  const auto children = [&] {
    int n = 0;
    for (tln::Object* c = node->GetFirstChild(); c; c = c->GetNextSibling()) ++n;
    return n;
  };
  ASSERT_EQ(children(), 3);
  // The geometry's part id leads to mesh 1: its flag drops to 0, both effects are deleted, and
  // children go from 3 to 1.
  node->SetMeshVisible(geometry1, false);
  EXPECT_EQ(views, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(children(), 1);
  ASSERT_EQ(node->GetMeshLinks().size(), 1u);
  EXPECT_EQ(node->GetMeshLinks()[0].node, &kept);
  node->SetMeshVisible(1, true);
  EXPECT_EQ(views, (std::vector<int32_t>{1, 1}));
  // Takes the stack object off the node's child list before the two go out of scope.
  node->DetachChild(&kept);
}

TEST_F(ModelNodeAppearanceTest, ColourWordsAndAimGroups) {
  auto node = Skinned("colours", {"m0", "m1", "m2"}, {});
  node->SetOutlineColor(0x80102030u);
  node->SetAimColor(0xff00ff00u);
  node->SetBelongColor(0x01020304u);
  EXPECT_TRUE(node->GetOutlineRender());
  // Word returns a signed int, and 0x80102030 has the top bit set, so the comparison is made on
  // unsigned values. The three colours differ so that a mixed-up parameter would show.
  EXPECT_EQ(uint32_t(Word(*node, SgModelNode::kParamOutlineColor)), 0x80102030u);
  EXPECT_EQ(uint32_t(Word(*node, SgModelNode::kParamAimColor)), 0xff00ff00u);
  EXPECT_EQ(uint32_t(Word(*node, SgModelNode::kParamBelongColor)), 0x01020304u);
  // Order does not matter, and 7 and -1 are outside the three meshes and are skipped: flags 0 and
  // 2 become 1.
  node->SetMeshesAimState({2, 0, 7, -1}, true);
  EXPECT_EQ(node->GetModelState().meshAim, (std::vector<uint8_t>{1, 0, 1}));
  // Were an unknown group taken as all meshes, the false would clear the two flags set above.
  node->SetAimGroupState(CStr("no such group"), false);
  EXPECT_EQ(node->GetModelState().meshAim, (std::vector<uint8_t>{1, 0, 1}));
}

TEST_F(ModelNodeAppearanceTest, DebugBonesDrawTheNamedOnesAllOrNone) {
  SkeletonBlockSpec spec = SkeletonBlockSpec::Chain({"root", "spine", "hand"});
  spec.SetRestPose({{CVector(0, 0, 0), Quaternion()}, {CVector(0, 2, 0), Quaternion()}, {CVector(0, 1, 0), Quaternion()}});
  spec.animations = {{"idle", 2}};
  ModelFileSpec bin;
  bin.skeleton = WriteSkeletonBlock(spec);
  bin.meshes.push_back(WriteMeshBlock(BoxMesh("m0", {-1, -1, -1}, {1, 1, 1})));
  auto node = NodeOf(AddModel("bones", bin));
  tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
  // Two pushes are fixed, so "root, hand" gives 2 + 2 = 4 and "ALL" gives 2 + 3 = 5. Empty entries
  // between commas and names the skeleton lacks add nothing.
  const struct Case {
    const char* list;
    int pushes;  // world matrices pushed: the node's box, the base's, then one a bone
  } cases[] = {{"root, hand", 4}, {"root,,  hand", 4}, {"ALL", 5}, {"", 2}, {"hand, nobody", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    cfg.sg_debugBones.SetFromText(c.list, false);
    // Logging is on only around DebugDraw and starts from an empty log, so pushes from loading or
    // from an earlier case are not counted.
    control->EnableCallLog(true);
    control->ClearCalls();
    node->DebugDraw();
    control->EnableCallLog(false);
    const std::vector<std::string> calls = plugin.Calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) { return call.rfind("PushWorldMatrix", 0) == 0; }),
              c.pushes);
  }
  // The configuration belongs to the global kernel and outlives this test, so the bone list is
  // emptied for the tests that follow.
  cfg.sg_debugBones.SetFromText("", false);
}

}  // namespace
}  // namespace tln_test
