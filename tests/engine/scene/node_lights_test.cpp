// Node lights: the scene graph's collection of the nearest lights into a node's two lists, the
// lists' lazy refresh, and the node's light block, from the lists or sampled around the node.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/scene/CellGrid.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/scene/servers/Model/ModelNodeLights.h"
#include "tests/engine/scene/scene_fixture.h"

namespace tln_test {
namespace {

// A light whose bound sphere comes from its shape box, as a plain node's does, so that the
// tests place the spheres they need.
class Light : public TestNode<tln::SgLightNode> {
 public:
  void UpdateBoundSphere() override { tln::SgNode::UpdateBoundSphere(); }
};
using tln::SgLightNode;
using tln::SgNode;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

class NodeLightsTest : public SceneTest {
 protected:
  void TearDown() override {
    lights.reset();
    SceneTest::TearDown();
  }
  // The lights come from one array, so that their addresses go in index order.
  void MakeLights(int n) {
    lights.reset();
    lights.reset(new Light[static_cast<size_t>(n)]);
  }
  // A box of half extents (a, b, 0) has a bound sphere of radius sqrt(a^2 + b^2).
  template <class N>
  static void Shape(N& node, const CVector& at, const CVector& half) {
    node.hasShape = true;
    node.shape = Aabb(-half, half);
    node.SetOriginAbs(at);
    node.UpdateXForms(false, true);
  }
  // Light i at `at` (outer radius 10), placed in the grid; its colour's red is i.
  Light& PlaceLight(int i, const CVector& at, const CVector& half = CVector(3, 4, 0), bool isStatic = false) {
    Light& l = lights[static_cast<size_t>(i)];
    l.staticLight = isStatic;
    l.SetModelHandle(0);
    l.outerRadius = 10.0f;
    l.SetColour(CVector(float(i), 0.5f, 0.25f));
    l.shadowTexture = 100 + i;
    Shape(l, at, half);
    sg->InsertNode(&l);
    return l;
  }
  // A node under the root with a bound sphere of radius 5 by default; not in the grid.
  Node* Lit(const CVector& at, const CVector& half = CVector(3, 4, 0)) {
    Node* n = Placed<Node>();
    Shape(*n, at, half);
    return n;
  }
  std::vector<int> Indices(const std::vector<SgLightNode*>& list) const {
    std::vector<int> out;
    for (const SgLightNode* l : list) out.push_back(static_cast<int>(static_cast<const Light*>(l) - lights.get()));
    return out;
  }
  // n lights round c, light k at distance 0.5 + 0.03 k (all overlapping a sphere of radius 5),
  // every third one static.
  void Ring(const CVector& c, int n) {
    MakeLights(n);
    for (int k = 0; k < n; ++k) {
      const float d = 0.5f + 0.03f * float(k);
      PlaceLight(k, c + CVector(std::cos(float(k)), 0, std::sin(float(k))) * d, CVector(3, 4, 0), k % 3 == 0);
    }
  }

  std::unique_ptr<Light[]> lights;
};

TEST_F(NodeLightsTest, TheNearestLightsAreKeptAscendingSplitByTheStaticFlag) {
  const CVector c(30, 1, 30);
  struct Case {
    const char* name;
    int lights;
    int maxCount;
    int kept;
  } cases[] = {
      {"16 of 20", 20, 16, 16}, {"all 20", 20, 500, 20},  {"200 of 250", 250, 500, 200},
      {"none asked", 20, 0, 0}, {"negative", 20, -4, 0}, {"no light", 0, 16, 0},
  };
  Node* node = Lit(c);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Ring(c, k.lights);
    node->SetLightsDirty(true);
    EXPECT_EQ(k.kept, sg->CollectNodeLights(node, k.maxCount));
    EXPECT_FALSE(node->GetLightsDirty());
    std::vector<int> dynamic, statics;
    for (int i = 0; i < k.kept; ++i) (i % 3 == 0 ? statics : dynamic).push_back(i);
    EXPECT_EQ(dynamic, Indices(node->GetDynamicLights()));
    EXPECT_EQ(statics, Indices(node->GetStaticLights()));
  }
}

TEST_F(NodeLightsTest, ACleanFlagKeepsTheListsUntilTheNodeIsMarked) {
  const CVector c(30, 1, 30);
  MakeLights(3);
  PlaceLight(0, c + CVector(2, 0, 0));
  PlaceLight(1, c + CVector(3, 0, 0));
  Node* node = Lit(c);
  ASSERT_EQ(2, sg->CollectNodeLights(node, 16));
  PlaceLight(2, c + CVector(1, 0, 0));
  EXPECT_EQ(1, sg->CollectNodeLights(node, 16));
  EXPECT_EQ((std::vector<int>{0, 1}), Indices(node->GetDynamicLights()));
  node->SetLightsDirty(true);
  EXPECT_EQ(3, sg->CollectNodeLights(node, 16));
  EXPECT_EQ((std::vector<int>{2, 0, 1}), Indices(node->GetDynamicLights()));
}

TEST_F(NodeLightsTest, OnlySpheresThatOverlapCountAndTiesGoToTheLaterLight) {
  const CVector c(8, 1, 8);
  MakeLights(6);
  PlaceLight(0, c + CVector(10, 0, 0));     // touches: the radii sum to 10
  PlaceLight(1, c + CVector(9.99f, 0, 0));  // overlaps
  const int hidden = 1;
  PlaceLight(2, c + CVector(1, 0, 0)).SetParam(SgNode::kParamHidden, &hidden);
  PlaceLight(3, CVector(kNan, kNan, kNan));  // NaN sphere, listed in cell (0, 0)
  PlaceLight(4, c + CVector(0, 0, 2));
  PlaceLight(5, c + CVector(0, 0, -2));
  Node* node = Lit(c);
  EXPECT_EQ(3, sg->CollectNodeLights(node, 16));
  EXPECT_EQ((std::vector<int>{5, 4, 1}), Indices(node->GetDynamicLights()));

  // A node of NaN sphere reaches none of them.
  Node* lost = Lit(CVector(kNan, kNan, kNan));
  EXPECT_EQ(0, sg->CollectNodeLights(lost, 16));
  EXPECT_TRUE(lost->GetDynamicLights().empty());
}

TEST_F(NodeLightsTest, ANodeOffTheGridIsServedFromTheCellsOfItsSphere) {
  // The node's box covers cell column 1 only, its sphere columns 0 and 1; the light is listed
  // in column 0 alone.
  MakeLights(1);
  PlaceLight(0, CVector(7, 1, 5));
  Node* node = Lit(CVector(15, 1, 5));
  EXPECT_EQ(1, sg->CollectNodeLights(node, 16));
  sg->InsertNode(node);
  ASSERT_EQ(1, node->GetGridRecord()->x0);
  node->SetLightsDirty(true);
  EXPECT_EQ(0, sg->CollectNodeLights(node, 16));
}

TEST_F(NodeLightsTest, TheGettersRefreshOnlyWhenDirtyAndWithAScene) {
  const CVector c(30, 1, 30);
  Ring(c, 20);
  Node* node = Lit(c);
  ASSERT_TRUE(node->GetLightsDirty());
  // 16 at the most, every third one static.
  EXPECT_EQ(10u, node->GetDynamicLights().size());
  EXPECT_EQ(6u, node->GetStaticLights().size());
  EXPECT_FALSE(node->GetLightsDirty());

  // Clean: the lists stay as they are.
  lights.reset();
  EXPECT_EQ(10u, node->GetDynamicLights().size());

  // Dirty without a scene graph: nothing to refresh from.
  node->SetLightsDirty(true);
  tln::g_Client = nullptr;
  EXPECT_EQ(6u, node->GetStaticLights().size());
  EXPECT_TRUE(node->GetLightsDirty());
  tln::g_Client = client.get();
  EXPECT_TRUE(node->GetStaticLights().empty());
  EXPECT_TRUE(node->GetDynamicLights().empty());
  EXPECT_FALSE(node->GetLightsDirty());
}

// The block's entries, each as the light index its position names.
std::vector<int> Entries(const tln::NodeLightBlock& block, const Light* lights, int count) {
  std::vector<int> out;
  EXPECT_LE(block.count, tln::NodeLightSet::kMax);
  for (int e = 0; e < block.count; ++e) {
    int found = -1;
    for (int i = 0; i < count; ++i) {
      const CVector& at = lights[i].GetWorldOrigin();
      if (block.positions[e][0] == at.x && block.positions[e][1] == at.y && block.positions[e][2] == at.z) found = i;
    }
    out.push_back(found);
    if (found < 0) continue;
    EXPECT_FLOAT_EQ(0.1f, block.positions[e][3]);
    EXPECT_EQ(float(found), block.colours[e][0]);
    EXPECT_EQ(-1.0f, block.directions[e][3]);
    EXPECT_EQ(100 + found, block.shadowTextures[e]);
  }
  return out;
}

TEST_F(NodeLightsTest, TheBlockTakesDynamicLightsFirstUpToTheCount) {
  const CVector c(30, 1, 30);
  MakeLights(5);
  for (int i = 0; i < 5; ++i) PlaceLight(i, c + CVector(1.0f + float(i), 0, 0), CVector(3, 4, 0), i >= 3);
  Node* node = Lit(c);
  ASSERT_EQ(5, sg->CollectNodeLights(node, 16));
  struct Case {
    int maxCount;
    bool dynamic, statics;
    std::vector<int> entries;
  } cases[] = {
      {2, true, true, {0, 1}},       {4, false, true, {3, 4}}, {4, true, true, {0, 1, 2, 3}},
      {8, true, false, {0, 1, 2}},   {0, true, true, {}},      {16, true, true, {0, 1, 2, 3, 4}},
  };
  // One node throughout: each fill starts empty.
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.maxCount << " " << k.dynamic << k.statics);
    node->FillLightBlock(k.maxCount, k.dynamic, k.statics, false);
    EXPECT_EQ(k.entries, Entries(node->GetLightSet(), lights.get(), 5));
  }
}

TEST_F(NodeLightsTest, VirtualLightsSampleThreeDirectionsAroundTheSphere) {
  // Radius 2 about c; the light at c + (3, 3, 0) holds only the first sample point. The three
  // points lie in one cell of the grid (10.24 units), or the first in the next cell.
  struct Placement {
    const char* name;
    CVector c;
  } placements[] = {{"in one cell", CVector(4, 1, 4)}, {"across two cells", CVector(10.5f, 1, 4)}};
  const float r = 2.0f;
  const CVector colour(1.0f, 0.5f, 0.25f);
  const float lit = (1.0f - std::sqrt(10.0f) / 10.0f) * 0.70710678f;
  struct Case {
    const char* name;
    bool light, lightStatic, dynamic, statics;
    bool lifted;
    // The light's bound sphere radius: 5 holds the first point, 0.5 none (its reach of 10
    // would light it).
    float sphere = 5.0f;
  } cases[] = {
      {"no light", false, false, true, true, false},
      {"dynamic light", true, false, true, false, true},
      {"dynamic light, dynamic lights off", true, false, false, true, false},
      {"static light", true, true, false, true, true},
      {"static light, static lights off", true, true, true, false, false},
      {"light whose sphere holds no point", true, false, true, true, false, 0.5f},
  };
  for (const auto& [place, c] : placements) {
    for (const Case& k : cases) {
      SCOPED_TRACE(place);
      SCOPED_TRACE(k.name);
      const CVector samples[3] = {c + CVector(r, 0, 0), c + CVector(-0.5f * r, 0, 0.8660254f * r),
                                  c + CVector(-0.5f * r, 0, -0.8660254f * r)};
      MakeLights(1);
      const CVector half = CVector(3, 4, 0) * (k.sphere / 5.0f);
      if (k.light) PlaceLight(0, c + CVector(3, 3, 0), half, k.lightStatic).SetColour(colour);
      Node* node = Lit(c, CVector(1.2f, 1.6f, 0));
      ASSERT_NEAR(r, node->GetBoundSphereRadius(), 1e-5f);
      node->FillLightBlock(1, k.dynamic, k.statics, true);
      const tln::NodeLightBlock& block = node->GetLightSet();
      ASSERT_EQ(3, block.count);
      for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const bool up = k.lifted && i == 0;
        const CVector at = samples[i] + CVector(0, up ? r * 0.5f : 0.0f, 0);
        const CVector tint = up ? colour * lit : CVector();
        const float expected[3][4] = {{at.x, at.y, at.z, 1.0f / (2 * r)},
                                      {tint.x, tint.y, tint.z, 0.1f / (2 * r)},
                                      {0, 0, 0, -1}};
        for (int j = 0; j < 4; ++j) {
          EXPECT_NEAR(expected[0][j], block.positions[size_t(i)][size_t(j)], 1e-4f) << j;
          EXPECT_NEAR(expected[1][j], block.colours[size_t(i)][size_t(j)], 1e-4f) << j;
          EXPECT_EQ(expected[2][j], block.directions[size_t(i)][size_t(j)]) << j;
        }
        EXPECT_EQ(-1, block.shadowTextures[size_t(i)]);
      }
    }
  }
}

TEST_F(NodeLightsTest, VirtualLightsNeedAFiniteSphere) {
  for (const CVector& half : {CVector(), CVector(kNan, 1, 0)}) {
    SCOPED_TRACE(half.x);
    Node* node = Lit(CVector(4, 1, 4), half);
    node->FillLightBlock(3, true, true, true);
    EXPECT_EQ(0, node->GetLightSet().count);
  }
}

TEST_F(NodeLightsTest, TheModelRenderersReadTheScenesListsAndBlock) {
  const CVector c(30, 1, 30);
  MakeLights(3);
  for (int i = 0; i < 3; ++i) PlaceLight(i, c + CVector(1.0f + float(i), 0, 0), CVector(3, 4, 0), i == 1);
  Node* node = Lit(c);
  tln::NodeLights& seam = tln::GetNodeLights();
  EXPECT_EQ(2, seam.CollectNodeLights(node, 2));
  seam.UpdateLightBlock(node, 2, true, true, false);
  const tln::NodeLightSet& set = seam.GetLightSet(node);
  ASSERT_EQ(2, set.count);
  EXPECT_EQ(2, seam.GetLightCount(node));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(lights[size_t(i)].GetWorldOrigin().x, set.positions[i][0]) << i;
    EXPECT_EQ(100 + i, set.shadowTextures[i]) << i;
  }
  // The light-map pass reads the static lights.
  EXPECT_EQ(std::vector<int>{1}, Indices(seam.GetLights(node)));
}

// A node's block follows its lights whatever it held: a block of sampled lights filled again
// from empty lists, a node that had none and gains one, and a node that loses its lights. The
// model renderers' light count follows the block.
TEST_F(NodeLightsTest, TheBlockFollowsTheListsAndTheSampledLightsItLastHeld) {
  const CVector c(30, 1, 30);
  MakeLights(1);
  Node* node = Lit(c);
  // A new node is lit by none, so is its copy.
  EXPECT_TRUE(node->HasNoLights());
  std::unique_ptr<tln::SgNode> copy(static_cast<tln::SgNode*>(node->Clone()));
  EXPECT_TRUE(copy->HasNoLights());
  tln::NodeLights& seam = tln::GetNodeLights();
  const auto fill = [&](bool sampled) {
    seam.CollectNodeLights(node, 16);
    seam.UpdateLightBlock(node, 16, true, true, sampled);
    EXPECT_EQ(node->GetLightSet().count, seam.GetLightCount(node));
    return node->GetLightSet().count;
  };
  EXPECT_EQ(3, fill(true));
  EXPECT_EQ(0, fill(false));
  PlaceLight(0, c + CVector(2, 0, 0));
  node->SetLightsDirty(true);
  EXPECT_EQ(1, fill(false));
  EXPECT_EQ(100, node->GetLightSet().shadowTextures[0]);
  // The light goes: the lists empty, then the block.
  sg->RemoveNodeFromGrid(&lights[0]);
  node->SetLightsDirty(true);
  EXPECT_EQ(0, fill(false));
  EXPECT_EQ(3, fill(true));
  EXPECT_EQ(0, fill(false));
}

TEST(LightIntensity, FallsFromTheInnerToTheOuterRadiusAndWeighsByTheLightsStrength) {
  tln::SgLightNode light;
  light.SetOriginAbs(CVector(1, 0, 0));
  light.UpdateXForms(false, true);
  // Weights that an unweighted query must ignore.
  const CVector tint(0.2f, 0.8f, 0.4f);
  struct Case {
    CVector at;
    float inner, outer;
    bool weighted;
    float shadowFactor, brightness;
    CVector colour;
    float intensity;
  } cases[] = {
      // Unweighted: the falloff alone.
      {CVector(1, 0, 0), 2, 6, false, 0.5f, 2, tint, 1.0f},
      {CVector(3, 0, 0), 2, 6, false, 0.5f, 2, tint, 1.0f},
      {CVector(5, 0, 0), 2, 6, false, 0.5f, 2, tint, 0.5f},
      {CVector(7, 0, 0), 2, 6, false, 0.5f, 2, tint, 0.0f},
      {CVector(9, 0, 0), 2, 6, false, 0.5f, 2, tint, 0.0f},
      {CVector(1, 3, 0), 6, 6, false, 0.5f, 2, tint, 1.0f},
      {CVector(kNan, 0, 0), 2, 6, false, 0.5f, 2, tint, 0.0f},
      {CVector(2, 0, 0), 0, 0, false, 0.5f, 2, tint, 0.0f},
      // Weighted: times the shadow factor, the brightness and the largest colour component,
      // wherever that component sits.
      {CVector(3, 0, 0), 2, 6, true, 0.5f, 2, tint, 0.8f},
      {CVector(5, 0, 0), 2, 6, true, 0.5f, 2, tint, 0.4f},
      {CVector(5, 0, 0), 2, 6, true, 1, 1, CVector(0.9f, 0.1f, 0.3f), 0.45f},
      {CVector(5, 0, 0), 2, 6, true, 1, 3, CVector(0.1f, 0.2f, 0.5f), 0.75f},
      {CVector(5, 0, 0), 2, 6, true, 0, 2, tint, 0.0f},
      {CVector(7, 0, 0), 2, 6, true, 0.5f, 2, tint, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.at.x << "," << k.at.y << " " << k.inner << ".." << k.outer << " weighted "
                                    << k.weighted << " colour " << k.colour.x << "," << k.colour.y << ","
                                    << k.colour.z);
    light.innerRadius = k.inner;
    light.outerRadius = k.outer;
    light.shadowFactor = k.shadowFactor;
    light.brightness = k.brightness;
    light.SetColour(k.colour);
    EXPECT_NEAR(k.intensity, light.GetIntensityAt(k.at, k.weighted), 1e-6f);
  }
}

}  // namespace
}  // namespace tln_test
