// The per-object and light-map block states: the node's lights as far as the technique takes
// them, shadow textures, the environment cube map, the object colour with its flicker, the sun
// diffuse override, the fixed-function stages, and the bake's render per static light.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/core/Timer.h"
#include "engine/scene/servers/serverCubeMaps.h"
#include "tests/engine/scene/servers/Model/model_render_fixture.h"

namespace {

using tln::ModelDrawRecord;
using tln_test::ProbeLeaf;

// Fixture that puts one block under test in front of a probe leaf. A test builds the chain once
// with Chain, then for each draw files a record, renders and resets. What the block did is read
// from the fake effect's parameters, from the renderer's call log, or by a probe run inside the
// leaf's render. Reset does not remove the blocks, so the leaf and its render count carry over
// from one draw to the next.
class PerObjectBlockTest : public tln_test::ModelRenderTest {
 protected:
  // A chain of the block kind over a probe leaf.
  template <class Kind>
  void Chain() {
    chain.Then<tln::TRenderBlock<Kind>>();
    auto leafBlock = std::make_unique<ProbeLeaf>();
    // The chain owns the leaf; this pointer only borrows it and has to be taken before the move
    // below empties the unique_ptr.
    leaf = leafBlock.get();
    chain.chain.push_back(std::move(leafBlock));
  }
  void TearDown() override {
    // The chain is reset before the base fixture takes down what the blocks were drawing with.
    chain.Reset();
    ModelRenderTest::TearDown();
  }

  tln_test::ChainRender chain{tln_test::ChainRender::Leaves::None};
  ProbeLeaf* leaf = nullptr;
};

// Light i of a set: position (i, 0, 0, 1), colour (0, i, 0, 0.5), spot (0, 0, i, -1).
tln::NodeLightSet LightSet(int count, std::vector<int> shadows = {}) {
  tln::NodeLightSet set;
  set.count = count;
  // Every slot up to kMax is filled, not just the first count, so a block that copies too many
  // lights passes on visible non-zero values instead of harmless zeros.
  for (int i = 0; i < tln::NodeLightSet::kMax; ++i) {
    // Values start at 1, so index 0 holds position (1, 0, 0, 1) and can be told from a cleared
    // slot.
    const float f = float(i + 1);
    const float p[4] = {f, 0, 0, 1}, c[4] = {0, f, 0, 0.5f}, s[4] = {0, 0, f, -1};
    for (int k = 0; k < 4; ++k) {
      set.positions[i][k] = p[k];
      set.colours[i][k] = c[k];
      set.spots[i][k] = s[k];
    }
    // Lights beyond the end of the shadows list get -1, which stands for no shadow texture of
    // their own.
    set.shadowTextures[i] = size_t(i) < shadows.size() ? shadows[size_t(i)] : -1;
  }
  return set;
}

// The number of lights set is the smaller of the technique's count and the node's: three node
// lights under technique two give 2, two under technique four also give 2. Technique unlit asks
// for 4 but lacks the 0x100 flag, so none of the light parameters is touched, which differs from a
// lit technique at a node with no lights.
TEST_F(PerObjectBlockTest, LitTechniquesTakeAtMostTheirLightCount) {
  Chain<tln::PerObjectBlock>();
  tln::IEffect* effect = Effect("lit.fx",
                                "technique two 0x100 2 30 31 32 42 43 44 45\n"
                                "technique four 0x100 4 30 31 32 42 43 44 45\n"
                                "technique unlit 0 4 30 31 32 42 43 44 45\n");
  const struct {
    const char* name;
    int technique;
    int nodeLights;
    int set;  // lights set; -1 none at all
    std::vector<int> used;
  } cases[] = {
      {"fewer in the technique", 0, 3, 2, {1, 1}},
      {"fewer at the node", 1, 2, 2, {1, 1, 0, 0}},
      {"no lights at the node", 1, 0, 0, {0, 0, 0, 0}},
      {"technique without lights", 2, 3, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tln::SgModelNode& node = Node(c.name);
    lights.sets[&node] = LightSet(c.nodeLights);
    ModelDrawRecord r = RecordOf(node, effect, c.technique);
    // Set counts add up across draws, so they are cleared to make the checks below speak of this
    // case alone.
    Control(effect)->ClearParameters();
    ASSERT_TRUE(chain.File(&r));
    chain.Render();
    chain.Reset();
    EXPECT_EQ(leaf->renders, 1);
    leaf->renders = 0;
    if (c.set < 0) {
      for (int p : {30, 42, 43, 44, 45}) EXPECT_EQ(Control(effect)->Parameter(p)->sets, 0) << p;
      continue;
    }
    const tln::NodeLightSet& set = lights.sets[&node];
    // Flattens the first c.set rows of four floats, which lie one after another in memory: two
    // lights give 8 floats, none gives an empty vector.
    const auto first = [&](const float (*v)[4]) { return std::vector<float>(&v[0][0], &v[0][0] + 4 * c.set); };
    EXPECT_EQ(Control(effect)->Parameter(42)->vectors, first(set.positions));
    EXPECT_EQ(Control(effect)->Parameter(43)->vectors, first(set.colours));
    EXPECT_EQ(Control(effect)->Parameter(44)->vectors, first(set.spots));
    // The used flags are as long as the technique's count, not the number of lights set: two
    // lights under technique four give 1, 1, 0, 0, so the spare slots are switched off explicitly.
    EXPECT_EQ(Control(effect)->Parameter(45)->ints, c.used);
    // A shadow texture for each light set, of the first three.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Control(effect)->Parameter(30 + i)->sets, i < c.set ? 1 : 0) << i;
  }
}

// In high quality a light's own texture is taken and -1 turns into the default shadow texture, so
// 7, -1, 9 becomes 7, fall-back, 9. In low quality all three parameters still get a texture, but
// each is the fall-back.
TEST_F(PerObjectBlockTest, ShadowTexturesOfTheLightsOnlyInHighQuality) {
  Chain<tln::PerObjectBlock>();
  tln::IEffect* effect = Effect("lit.fx", "technique three 0x100 3 30 31 32 42 43 44 45\n");
  const int fallback = renderer->GetDefaultTexture(tln::IRenderer::kDefaultShadow);
  tln::SgModelNode& node = Node("lit");
  lights.sets[&node] = LightSet(3, {7, -1, 9});
  for (bool highQuality : {false, true}) {
    SCOPED_TRACE(highQuality);
    Set(Cfg()->g_dynamicLightHighQuality, highQuality);
    ModelDrawRecord r = RecordOf(node, effect, 0);
    ASSERT_TRUE(chain.File(&r));
    chain.Render();
    chain.Reset();
    const std::vector<int> expected = highQuality ? std::vector<int>{7, fallback, 9} : std::vector<int>(3, fallback);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Control(effect)->Parameter(30 + i)->texture, expected[size_t(i)]) << i;
  }
}

// The cube is searched for once, and the node found is kept in the model state, where later draws
// pick it up without comparing distances again.
TEST_F(PerObjectBlockTest, TheFirstCubeMapNodeFoundStaysWithTheInstance) {
  Chain<tln::PerObjectBlock>();
  tln::IEffect* effect = Effect("cube.fx", "technique cube 0 0 14\n");
  tln::CubeMapServer cubes;
  // The lambda below captures nothing, so it can reach the local server only through a variable of
  // static storage.
  static tln::DataServer* server = nullptr;
  server = &cubes;
  host.dataServer = [](int position) { return position == 4 ? server : nullptr; };
  tln::SetSceneHost(&host);
  tln::SgCubeMapNode nearCube, farCube;
  nearCube.cubeTexture = 11;
  farCube.cubeTexture = 22;
  nearCube.SetOriginAbs(CVector(1, 0, 0));
  farCube.SetOriginAbs(CVector(5, 0, 0));
  for (tln::SgCubeMapNode* n : {&nearCube, &farCube}) {
    n->UpdateXForms(false, true);
    cubes.RegisterNode(n);
  }
  tln::SgModelNode& plain = Node("plain");
  tln::SgModelNode& node = Node("cubed");
  SetWord(node, tln::SgModelNode::kParamUseWorldCubeMap, 1);
  World();
  // Draws one node and returns the record of parameter 14. Clearing first means that sets counts
  // this draw only.
  const auto draw = [&](tln::SgModelNode& n) {
    Control(effect)->ClearParameters();
    ModelDrawRecord r = RecordOf(n, effect, 0);
    EXPECT_TRUE(chain.File(&r));
    chain.Render();
    chain.Reset();
    return Control(effect)->Parameter(14);
  };
  // Without UseWorldCubeMap no cube is looked for.
  EXPECT_EQ(draw(plain)->sets, 0);
  EXPECT_EQ(plain.GetModelState().cubeMapNode, nullptr);
  EXPECT_EQ(draw(node)->texture, 11);
  // This stored pointer is what makes the choice stick; the model state keeps it until it is
  // cleared.
  EXPECT_EQ(node.GetModelState().cubeMapNode, &nearCube);
  // A nearer node later does not replace it.
  farCube.SetOriginAbs(CVector(0, 0, 0));
  farCube.UpdateXForms(false, true);
  EXPECT_EQ(draw(node)->texture, 11);
  // While the world renders a cube map the cube is not set; nor without a client.
  World().SetRenderingCubeMap(true);
  // Nothing is set although the model state still holds a cube from the earlier draws, so the
  // check on the world comes on top of the stored choice.
  EXPECT_EQ(draw(node)->sets, 0);
  World().SetRenderingCubeMap(false);
  tln::g_Client = nullptr;
  EXPECT_EQ(draw(node)->sets, 0);
  // Clearing the instance lets it find the nearest again.
  node.GetModelState().Clear();
  // The client has to be back before the next draw, since without one no cube would be set. The
  // far cube now sits at the origin and the other at x = 1, so the new search gives 22.
  tln::g_Client = client.get();
  EXPECT_EQ(draw(node)->texture, 22);
  // Both nodes are locals, so they leave the server while all three objects still exist.
  for (tln::SgCubeMapNode* n : {&nearCube, &farCube}) cubes.UnregisterNode(n);
  // The cube-map nodes and their server go with this case.
  node.GetModelState().cubeMapNode = nullptr;
  // The static outlives this test, while the server it points to does not.
  server = nullptr;
}

// The block overrides the parameter for one model and puts the published colour back after that
// model's draw, so a model that does not write it still sees the right value.
TEST_F(PerObjectBlockTest, WithoutSunDiffuseAModelDrawsWithZeroAndTheNextSeesTheServersColour) {
  Chain<tln::PerObjectBlock>();
  tln::IEffect* effect = Effect("sun.fx", "technique sun 0 0 37\n");
  const std::vector<float> published = {0.25f, 0.5f, 0.75f, 1.0f};
  for (int i = 0; i < 4; ++i) tln::g_modelSunDiffuse[i] = published[size_t(i)];
  tln::SgModelNode& dark = Node("dark");
  tln::SgModelNode& lit = Node("lit");
  dark.GetModelState().sunDiffuseEnabled = false;
  // The first key filed is the tree's root and renders first.
  std::vector<ModelDrawRecord> records = {RecordOf(dark, effect, 0), RecordOf(lit, effect, 0)};
  // Both records go into the tree before a single Render; drawn separately, they would not show
  // what the first model leaves behind for the second.
  for (ModelDrawRecord& r : records) ASSERT_TRUE(chain.File(&r));
  std::vector<std::vector<float>> seen;
  // The value is sampled inside the leaf's render, because the zeros are already gone once Render
  // returns.
  leaf->probe = [&] { seen.push_back(Vector(effect, 37)); };
  chain.Render();
  EXPECT_EQ(seen, (std::vector<std::vector<float>>{{0, 0, 0, 0}, published}));
  EXPECT_EQ(Vector(effect, 37), published);
  // A model with sun diffuse leaves the parameter alone.
  EXPECT_EQ(Control(effect)->Parameter(37)->sets, 2);
}

// The alpha follows a triangle wave between falloffMin and falloffMax. At speed 1 it climbs for
// 500 ms and falls for 500 ms: age 250 is halfway up, 0.2 + 0.5 * 0.6 = 0.5. A delay of 1 adds a
// second at the minimum, making the period 2000 ms, so age 2250 counts as 250. Without flicker, or
// at speed 0, the alpha stays at the maximum.
TEST_F(PerObjectBlockTest, ObjectColourFlickersBetweenItsRangeUnlessStill) {
  Chain<tln::PerObjectBlock>();
  tln::IEffect* effect = Effect("colour.fx", "technique c 0 0 40 54\n");
  tln::cmn::Timer* timer = g_Kernel->GetTimer();
  timer->SetFixedFrameTime(10);
  const uint32_t now = uint32_t(int64_t(timer->GetCurTime()));
  const struct {
    const char* name;
    bool on;
    float speed, delay;
    uint32_t age;
    float alpha;
  } cases[] = {
      {"not flickering", false, 1, 0, 250, 0.8f},
      {"speed 0", true, 0, 0, 250, 0.8f},
      {"rising", true, 1, 0, 250, 0.5f},
      {"falling", true, 1, 0, 750, 0.5f},
      {"top", true, 1, 0, 500, 0.8f},
      {"in the delay", true, 1, 1, 1500, 0.2f},
      {"a later period", true, 1, 1, 2250, 0.5f},
  };
  tln::SgModelNode& node = Node("flicker");
  tln::ModelInstance& inst = node.GetModelState();
  inst.falloffColor = CVector(0.1f, 0.2f, 0.3f);
  inst.falloffMin = 0.2f;
  inst.falloffMax = 0.8f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    inst.flickerOn = c.on;
    inst.flickerSpeed = c.speed;
    inst.flickerDelay = c.delay;
    // The subtraction is unsigned: if the clock is still below the age, the start wraps round, and
    // now minus start comes out as the age all the same.
    inst.falloffStartTime = now - c.age;
    ModelDrawRecord r = RecordOf(node, effect, 0);
    // Values below 0 and above 1 show that the record's colour reaches parameter 54 without being
    // clamped.
    const float vector[4] = {1.5f, -2.0f, 0.0f, 4.0f};
    std::memcpy(r.colour, vector, sizeof vector);
    ASSERT_TRUE(chain.File(&r));
    chain.Render();
    chain.Reset();
    const std::vector<float> colour = Vector(effect, 40);
    EXPECT_EQ(std::vector<float>(colour.begin(), colour.begin() + 3), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_NEAR(colour[3], c.alpha, 1e-4);
    EXPECT_EQ(Vector(effect, 54), std::vector<float>(vector, vector + 4));
  }
  timer->SetFixedFrameTime(0);
}

// The node has lights, a colour and sun diffuse switched off, each of which would make the shader
// path write parameters, so the zero set counts show that this path is skipped.
TEST_F(PerObjectBlockTest, FixedFunctionSetsOnlyTheStagesAndDraws) {
  Chain<tln::PerObjectBlock>();
  tln::IEffect* effect = Effect("lit.fx", "technique all 0x100 4 14 30 37 40 42 43 44 45 54\n");
  tln::SgModelNode& node = Node("ffp");
  lights.sets[&node] = LightSet(2);
  tln::ModelInstance& inst = node.GetModelState();
  inst.falloffColor = CVector(1.0f, 0.5f, 2.0f);
  inst.falloffMax = 0.25f;
  inst.sunDiffuseEnabled = false;
  tln::SetFixedFunctionFrame(true);
  const struct {
    const char* name;
    int flags;
    std::vector<std::string> calls;
  } cases[] = {
      {"blink colour", 0x20 | 0x100,
       {"SetTextureStageOp(0, 1, 29)", "SetTextureStageOp(0, 2, 29)", "DisableStage(1)", "SetTextureFactor(0x00FF7FFF, 0)"}},
      {"plain", 0x100, {"SetTextureStageOp(0, 1, 5)", "SetTextureStageOp(0, 2, 1)", "DisableStage(1)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In a fixed-function frame the third argument carries flag bits, where the shader tests pass
    // a technique index.
    ModelDrawRecord r = RecordOf(node, effect, c.flags);
    ASSERT_TRUE(chain.File(&r));
    // Logging starts after filing, and the whole log is compared, so any extra renderer call made
    // during Render fails the case.
    control->EnableCallLog(true);
    control->ClearCalls();
    chain.Render();
    control->EnableCallLog(false);
    chain.Reset();
    EXPECT_EQ(plugin.Calls(), c.calls);
    EXPECT_EQ(leaf->renders, 1);
    leaf->renders = 0;
    for (int p : {14, 30, 37, 40, 42, 45, 54}) EXPECT_EQ(Control(effect)->Parameter(p)->sets, 0) << p;
  }
}

// ---- the light-map bake ----

class LightMapBlockTest : public PerObjectBlockTest {
 protected:
  tln::SgLightNode& Light(bool isStatic, CVector at, CVector colour, int shadow) {
    // Each light is allocated on its own, so references returned earlier stay valid when the
    // vector grows.
    lightNodes.push_back(std::make_unique<tln::SgLightNode>());
    tln::SgLightNode& l = *lightNodes.back();
    // A handle of -1 would make GetShaderConstants leave its outputs untouched, as the last case
    // of ThinLightTest shows.
    l.SetModelHandle(0);
    l.staticLight = isStatic;
    l.SetColour(colour);
    l.innerRadius = 2.0f;
    l.outerRadius = 8.0f;
    l.shadowTexture = shadow;
    l.SetOriginAbs(at);
    l.UpdateXForms(false, true);
    return l;
  }
  std::vector<std::unique_ptr<tln::SgLightNode>> lightNodes;
};

// Two static lights give 2 * 20 = 40 renders, and the dynamic one between them adds none. With
// flag 0x4 or 0x2 the technique renders once, whatever the number of lights. The render state is
// pushed and popped exactly once in each case, even when nothing is drawn.
TEST_F(LightMapBlockTest, TheBakeRendersTwentyTimesPerStaticLight) {
  Chain<tln::LightMapBlock>();
  tln::IEffect* effect = Effect("bake.fx",
                                "technique lights 0 0 30 42 43 44 58 59\n"
                                "technique mapped 0x4 0 30 42 43 44 58 59\n"
                                "technique shadowed 0x2 0 30 42 43 44 58 59\n");
  const int fallback = renderer->GetDefaultTexture(tln::IRenderer::kDefaultShadow);
  tln::SgLightNode& a = Light(true, CVector(1, 2, 3), CVector(20, 40, 60), 5);
  tln::SgLightNode& dynamic = Light(false, CVector(0, 0, 0), CVector(1, 1, 1), -1);
  tln::SgLightNode& b = Light(true, CVector(-1, 0, 0), CVector(20, 0, 0), -1);
  const struct {
    const char* name;
    int technique;
    std::vector<tln::SgLightNode*> lights;
    int renders;
    const char* push;
  } cases[] = {
      {"two static lights", 0, {&a, &dynamic, &b}, 40, "PushRenderState(16)"},
      {"no static light", 0, {&dynamic}, 0, "PushRenderState(16)"},
      {"light-mapped technique", 1, {&a, &b}, 1, "PushRenderState(0)"},
      {"shadowed technique", 2, {&a, &b}, 1, "PushRenderState(16)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tln::SgModelNode& node = Node(c.name);
    lights.lists[&node] = c.lights;
    ModelDrawRecord r = RecordOf(node, effect, c.technique);
    const float vector[4] = {0.5f, 0.25f, 0.125f, 1.0f};
    std::memcpy(r.colour, vector, sizeof vector);
    std::vector<std::vector<float>> jitters, colours;
    // Each render overwrites the parameters, so the jitter and colour are copied while the leaf
    // draws.
    leaf->probe = [&] {
      jitters.push_back(Vector(effect, 58));
      colours.push_back(Vector(effect, 43));
    };
    // Without this, the jitter sets of the 40-render case would still be counted in the later
    // cases, which expect none.
    Control(effect)->ClearParameters();
    ASSERT_TRUE(chain.File(&r));
    control->EnableCallLog(true);
    control->ClearCalls();
    chain.Render();
    control->EnableCallLog(false);
    chain.Reset();
    EXPECT_EQ(leaf->renders, c.renders);
    leaf->renders = 0;
    EXPECT_EQ(Calls("PushRenderState("), 1);
    EXPECT_EQ(Calls(c.push), 1);
    EXPECT_EQ(Calls("PopRenderState()"), 1);
    EXPECT_EQ(Vector(effect, 59), std::vector<float>(vector, vector + 4));
    if (c.renders != 40) {
      EXPECT_EQ(Control(effect)->Parameter(58)->sets, 0);
      continue;
    }
    // Per light: its constants, then twenty jittered renders within a quarter each way.
    std::set<std::vector<float>> distinct;
    for (const auto& j : jitters) {
      EXPECT_TRUE(std::fabs(j[0]) <= 0.25f && std::fabs(j[1]) <= 0.25f && j[2] == 0.0f);
      distinct.insert(j);
    }
    // The bound is below 40, so a few repeated jitters are tolerated, but using the same twenty
    // offsets for both lights is not.
    EXPECT_GT(distinct.size(), 30u);
    // Each render carries a twentieth of the light, so that twenty add up to the whole: 20, 40, 60
    // becomes 1, 2, 3. The fourth value is inner over outer radius, 2 / 8.
    EXPECT_EQ(colours[0], (std::vector<float>{1, 2, 3, 0.25f}));
    // Index 20 is the first render of the second static light, which shows that the dynamic light
    // was passed over.
    EXPECT_EQ(colours[20], (std::vector<float>{1, 0, 0, 0.25f}));
    // The last light's: its position twice with 1 / outer radius, no spot, the fall-back shadow.
    EXPECT_EQ(Control(effect)->Parameter(42)->vectors, (std::vector<float>{-1, 0, 0, 0.125f, -1, 0, 0, 0.125f}));
    EXPECT_EQ(Vector(effect, 44), (std::vector<float>{0, 0, 0, -1}));
    EXPECT_EQ(Control(effect)->Parameter(30)->texture, fallback);
  }
}

}  // namespace

namespace {

// The fourth components carry the scalars: 1 / outer radius with the position (1 / 8 = 0.125),
// inner / outer with the colour (2 / 8 = 0.25), and the cone with a spot's direction, or -1 for a
// point light. An outer radius of 0 is not divided by; it gives 1 and 0 instead.
TEST(ThinLightTest, ShaderConstantsOfPointAndSpotLights) {
  const struct {
    const char* name;
    int handle, type;
    float inner, outer;
    std::vector<float> position, colour, spot;
  } cases[] = {
      {"point", 0, 0, 2, 8, {1, 2, 3, 0.125f}, {0.5f, 1, 2, 0.25f}, {0, 0, 0, -1}},
      // An unturned spot light points along its y axis.
      {"spot", 0, 1, 2, 8, {1, 2, 3, 0.125f}, {0.5f, 1, 2, 0.25f}, {0, 1, 0, 0.75f}},
      {"no radius", 0, 0, 2, 0, {1, 2, 3, 1}, {0.5f, 1, 2, 0}, {0, 0, 0, -1}},
      {"no server handle", -1, 1, 2, 8, {9, 9, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tln::SgLightNode light;
    light.SetModelHandle(c.handle);
    light.lightType = c.type;
    light.innerRadius = c.inner;
    light.outerRadius = c.outer;
    light.SetColour(CVector(0.5f, 1, 2));
    light.direction = CVector(0, -1, 0);  // the transform update turns it
    light.cone = 0.75f;
    light.SetOriginAbs(CVector(1, 2, 3));
    light.UpdateXForms(false, true);
    // The 9s mark outputs that were not written, which is how the case without a server handle is
    // recognised.
    std::vector<float> position(4, 9.0f), colour(4, 9.0f), spot(4, 9.0f);
    light.GetShaderConstants(nullptr, position.data(), colour.data(), spot.data());
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(colour, c.colour);
    EXPECT_EQ(spot, c.spot);
  }
}

}  // namespace
