// The model renderers: which nodes and meshes each takes, the record pool, the effect and
// technique a draw is set up with, the per-node lighting before a scene pass, and what their
// chains draw.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/scene/servers/Model/Mesh.h"
#include "platform/d3dx/d3dxmath.h"
#include "tests/engine/scene/servers/Model/model_render_fixture.h"

namespace {

using tln::ModelRenderBatch;
using tln::ModelsRender;
using tln::SgModelNode;

using Creator = ModelsRender* (*)();

// Fixture that puts effect files in place, starts the material manager and builds one small mesh
// per mesh type. A test creates a renderer through its factory function, fills a ModelRenderBatch
// for a node and passes it to SetupDraw or AddMesh; AddMesh files a record into the renderer's
// blocks, which Render walks and Reset empties. Renderers share the block counters, so what one of
// them still holds shows in the counts of the next.
class ModelsRenderTest : public tln_test::ModelRenderTest {
 protected:
  void SetUp() override {
    ModelRenderTest::SetUp();
    // The effect files are written before the manager's Init below, so that they are there when it
    // runs.
    PutAll();
    // The light-map utility effect with one technique per flag word the utility renderer asks.
    PutEffect("shaders/VariousForModels/lightMapper.fx",
              "technique none 0 0\ntechnique bump 0x400 0\ntechnique bumpMapped 0x404 0\n"
              "technique mapped 0x4 0\ntechnique receiver 0x802 0\n");
    // The last number on each line is a parameter of the technique; the light matrix tests read
    // parameter 6 back.
    PutEffect("shaders/VariousForModels/shadowmapcreate.fx",
              "technique plain 0 0 6\ntechnique skinned 0x1 0 6\ntechnique variant 0xc00 0 6\n");
    ASSERT_EQ(manager.Init(), 0);
    // Types 0, 1 and 4 land at places 0, 1 and 2 of meshes: plain, skinned and cloth. Batch relies
    // on this order.
    for (int type : {0, 1, 4}) {
      tln_test::MeshBlockSpec spec;
      spec.type = type;
      spec.vertices.resize(3);
      spec.weights.resize(3);
      spec.triangles = {{0, 1, 2}};
      // Attach gets just an address and a size, so the bytes are stored in the fixture and not in
      // a local of the loop.
      meshBytes.push_back(tln_test::WriteMeshBlock(spec));
      meshes.push_back(std::make_unique<tln::Mesh>());
      ASSERT_TRUE(meshes.back()->Attach(meshBytes.back().data(), meshBytes.back().size())) << type;
    }
    plain = Find("_crv_dummy.mat");
    ASSERT_GE(plain, 0);
  }
  void TearDown() override {
    // Renderers go first, while the nodes that their remaining records name still exist.
    renders.clear();
    for (auto& n : nodes) {
      // Tests put numbers of textures here that they create and release themselves, so the lists
      // are emptied before the nodes are taken down.
      n->GetModelState().lightMapTexturesA.clear();
      n->GetModelState().lightMapTexturesB.clear();
    }
    // The node lighting test switches shader model 3 on; it is put back for whatever uses the
    // device next.
    control->SetCapability(tln::IRenderer::kCapabilityShaderModel3, false);
    ModelRenderTest::TearDown();
  }

  ModelsRender* Renderer(Creator create) {
    // The fixture owns the renderer. The returned pointer survives later calls, because growing
    // the vector moves the owning pointers and not the renderers.
    renders.emplace_back(create());
    EXPECT_NE(renders.back(), nullptr);
    return renders.back().get();
  }
  // A node whose one mesh has the material.
  SgModelNode& MeshNode(const std::string& name, int material) {
    SgModelNode& node = Node(name);
    tln::ModelInstance& inst = node.GetModelState();
    // Both lists are indexed by mesh; a batch from Batch leaves the mesh index at its default, so
    // one entry is enough.
    inst.meshMaterials = {material};
    inst.meshFalloff = {0};
    return node;
  }
  ModelRenderBatch Batch(SgModelNode& node, int kind, int meshType = 0) {
    ModelRenderBatch b;
    b.node = &node;
    b.instance = &node.GetModelState();
    // Type 0 gives the first mesh, 1 the second and anything else the third, which is the cloth
    // mesh of type 4.
    b.mesh = meshes[meshType == 0 ? 0 : meshType == 1 ? 1 : 2].get();
    b.kind = kind;
    return b;
  }

  // Declared before meshes so that it is destroyed after them, since members go in reverse order.
  std::vector<tln_test::Bytes> meshBytes;
  std::vector<std::unique_ptr<tln::Mesh>> meshes;
  std::vector<std::unique_ptr<ModelsRender>> renders;
  int plain = -1;
};

// AddMesh may refuse a mesh that the renderer has no use for; the checks here are that nothing of
// it stays behind, neither a record nor a block.
TEST_F(ModelsRenderTest, AMeshOrDrawNotTakenKeepsNoRecordAndThePoolEndsAtItsSize) {
  const int glowing = Make("glow.mat", "diffuse", "<GlowColor><Stage time=\"0\" fromColor=\"0 0 1\"/></GlowColor>");
  const int furry = Make("fur.mat", "diffuse", "",
                         "<Fur fur=\"1\" furNumLayers=\"2\"><FurAlpha><Stage time=\"0\" fValue=\"1\"/></FurAlpha></Fur>");
  // Without these two checks a material that failed to get its glow or fur would show up only as a
  // wrong record count further down.
  ASSERT_TRUE(manager.HasTexture(glowing, tln::MaterialManager::kTextureGlow));
  ASSERT_NE(manager.GetFurParams(furry), nullptr);
  // Kind 99 has no utility effect. The glow renderer keeps its record even so, while fur, utility
  // and shadow renderers drop theirs.
  const struct {
    const char* name;
    Creator create;
    int material, kind, meshType, records;
  } cases[] = {
      {"glow: a mesh without glow", &tln::CreateModelsGlowRender, plain, 5, 0, 0},
      {"glow: a glowing mesh", &tln::CreateModelsGlowRender, glowing, 5, 0, 1},
      {"glow: no utility effect, kept", &tln::CreateModelsGlowRender, glowing, 99, 0, 1},
      {"fur: a mesh without fur", &tln::CreateModelsFurRender, plain, 6, 0, 0},
      {"fur: a furry mesh", &tln::CreateModelsFurRender, furry, 6, 0, 1},
      {"fur: no utility effect", &tln::CreateModelsFurRender, furry, 99, 0, 0},
      {"utility: a plain mesh", &tln::CreateModelsUtilityRender, plain, 8, 0, 1},
      {"utility: a skinned mesh", &tln::CreateModelsUtilityRender, plain, 8, 1, 0},
      {"utility: a cloth mesh", &tln::CreateModelsUtilityRender, plain, 8, 4, 0},
      {"utility: no utility effect", &tln::CreateModelsUtilityRender, plain, 99, 0, 0},
      {"shadow: no utility effect", &tln::CreateModelsShadowCasterRender, plain, 99, 0, 0},
      {"shadow: a caster", &tln::CreateModelsShadowCasterRender, plain, 2, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    ModelsRender* render = Renderer(c.create);
    ASSERT_NE(render, nullptr);
    ModelRenderBatch b = Batch(MeshNode(c.name, c.material), c.kind, c.meshType);
    render->AddMesh(&b);
    EXPECT_EQ(render->GetDrawCount(), c.records);
    // A root block exists exactly when a record was kept; a refused mesh must not leave an empty
    // chain behind.
    EXPECT_EQ(render->Root() != nullptr, c.records > 0);
    render->Reset();
    EXPECT_EQ(render->GetDrawCount(), 0);
  }

  // The scene renderer takes 20000 draws a pass; the next one is dropped.
  Fresh();
  ModelsRender* scene = Renderer(&tln::CreateModelsRender);
  SgModelNode& node = MeshNode("many", plain);
  ModelRenderBatch b = Batch(node, 0);
  // The loop runs kMaxRecords + 1 times with one unchanged batch. Each call makes a record of its
  // own, so the count stops at the limit because of the pool and not because equal draws were
  // merged.
  for (int i = 0; i <= ModelsRender::kMaxRecords; ++i) scene->AddMesh(&b);
  EXPECT_EQ(scene->GetDrawCount(), ModelsRender::kMaxRecords);
  scene->Reset();
  EXPECT_EQ(scene->GetDrawCount(), 0);
  EXPECT_EQ(scene->Root(), nullptr);
}

// AcceptNode is asked with the pass kind as well as the node, since one renderer class serves
// several passes: the caster renderer looks at a different word of the node for kind 2 than for
// kind 3.
TEST_F(ModelsRenderTest, EachRendererAcceptsItsNodes) {
  using Setup = std::function<void(SgModelNode&)>;
  // Captures by value, because the returned function runs long after id and value have gone out of
  // scope.
  const auto word = [](unsigned id, int value) -> Setup { return [=](SgModelNode& n) { SetWord(n, id, value); }; };
  const Setup none = [](SgModelNode&) {};
  const Setup cube = [&](SgModelNode&) { World().SetRenderingCubeMap(true); };
  // Runs the first setup and then the second, for the row that needs both the cube map flag and
  // the node's own word.
  const auto both = [](Setup a, Setup b) -> Setup { return [=](SgModelNode& n) { a(n); b(n); }; };
  // In the "of 1" rows the first number is the node's dynamic shadow word and the second the
  // setting made below. A word of 1 is within the setting and accepted; 2 is above it, and 0 and
  // -1 are refused as well.
  const struct {
    const char* name;
    Creator create;
    int kind;
    Setup setup;
    bool accepted;
  } cases[] = {
      {"scene", &tln::CreateModelsRender, 0, none, true},
      {"scene in a cube map", &tln::CreateModelsRender, 0, cube, false},
      {"scene in a cube map, visible there", &tln::CreateModelsRender, 0,
       both(cube, word(SgModelNode::kParamIsVisibleInCubeMap, 1)), true},
      {"superposition casters", &tln::CreateModelsShadowCasterRender, 1, none, true},
      {"dynamic caster 1 of 1", &tln::CreateModelsShadowCasterRender, 2, word(SgModelNode::kParamCastDynamicShadow, 1), true},
      {"dynamic caster 2 of 1", &tln::CreateModelsShadowCasterRender, 2, word(SgModelNode::kParamCastDynamicShadow, 2), false},
      {"dynamic caster -1 of 1", &tln::CreateModelsShadowCasterRender, 2, word(SgModelNode::kParamCastDynamicShadow, -1), false},
      {"no dynamic caster", &tln::CreateModelsShadowCasterRender, 2, word(SgModelNode::kParamCastDynamicShadow, 0), false},
      {"static caster", &tln::CreateModelsShadowCasterRender, 3, word(SgModelNode::kParamCastStaticShadow, 1), true},
      {"no static caster", &tln::CreateModelsShadowCasterRender, 3, word(SgModelNode::kParamCastStaticShadow, 0), false},
      {"receiver", &tln::CreateModelsShadowReceiverRender, 4, word(SgModelNode::kParamReceiveDynamicShadow, 1), true},
      {"no receiver", &tln::CreateModelsShadowReceiverRender, 4, word(SgModelNode::kParamReceiveDynamicShadow, 0), false},
      {"shadow renderer, glow kind", &tln::CreateModelsShadowCasterRender, 5, word(SgModelNode::kParamCastStaticShadow, 1), false},
      {"glow", &tln::CreateModelsGlowRender, 5, [](SgModelNode& n) { n.GetModelState().hasGlow = true; }, true},
      {"no glow", &tln::CreateModelsGlowRender, 5, none, false},
      {"fur", &tln::CreateModelsFurRender, 6, [](SgModelNode& n) { n.GetModelState().hasFur = true; }, true},
      {"no fur", &tln::CreateModelsFurRender, 6, none, false},
      {"utility, in a cube map", &tln::CreateModelsUtilityRender, 8, cube, true},
  };
  // Fixes the shadow setting at 1, the limit the dynamic caster rows are written for.
  Cfg()->dsShadows.SetFromText("1", true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SgModelNode& node = Node(c.name);
    // The cube map flag belongs to the world and not to the node, so it would otherwise carry over
    // from a cube map row into the rows after it.
    World().SetRenderingCubeMap(false);
    c.setup(node);
    EXPECT_EQ(Renderer(c.create)->AcceptNode(&node, c.kind), c.accepted);
  }
}

// Each row changes one thing on the node or the batch and names the technique word it should give;
// the effect must stay the material's own in every row.
TEST_F(ModelsRenderTest, SceneDrawsTakeTheMaterialsEffectWithTheTechniqueFlagsOfTheirState) {
  ModelsRender* scene = Renderer(&tln::CreateModelsRender);
  // Real textures are used because -1 in a light map list means there is none, which one of the
  // rows depends on.
  int mapA = -1, mapB = -1;
  ASSERT_TRUE(renderer->CreateTexture(&mapA, CStr("map_a"), 4, 4, tln::IRenderer::kFormatArgb32, 1));
  ASSERT_TRUE(renderer->CreateTexture(&mapB, CStr("map_b"), 4, 4, tln::IRenderer::kFormatArgb32, 1));
  using Setup = std::function<void(SgModelNode&, ModelRenderBatch&)>;
  const struct {
    const char* name;
    Setup setup;
    int technique;
  } cases[] = {
      {"plain", [](SgModelNode&, ModelRenderBatch&) {}, 0},
      {"skinned in hardware", [&](SgModelNode&, ModelRenderBatch& b) { b.mesh = meshes[1].get(); b.hardwareSkinning = 1; }, 0x01},
      {"skinned in software", [&](SgModelNode&, ModelRenderBatch& b) { b.mesh = meshes[1].get(); }, 0},
      // The light-map technique also needs the coordinate stream (the model node cases have it).
      {"light maps without their coordinates", [&](SgModelNode& n, ModelRenderBatch& b) {
         // The pass allows light maps and both textures are present, yet the word stays 0 because
         // the mesh has no light map coordinates.
         b.lightMaps = 1;
         n.GetModelState().lightMapTexturesA = {mapA};
         n.GetModelState().lightMapTexturesB = {mapB};
       }, 0},
      {"light maps without the second texture", [&](SgModelNode& n, ModelRenderBatch& b) {
         b.lightMaps = 1;
         n.GetModelState().lightMapTexturesA = {mapA};
         n.GetModelState().lightMapTexturesB = {-1};
       }, 0},
      {"light maps off for the pass", [&](SgModelNode& n, ModelRenderBatch&) {
         // Both textures are set but the batch's lightMaps is left alone, so the pass has not
         // asked for them.
         n.GetModelState().lightMapTexturesA = {mapA};
         n.GetModelState().lightMapTexturesB = {mapB};
       }, 0},
      {"receiving shadows", [](SgModelNode&, ModelRenderBatch& b) { b.receiveShadows = 1; }, 0x02},
      {"lit", [&](SgModelNode& n, ModelRenderBatch&) { lights.sets[&n].count = 2; }, 0x100},
      {"high quality", [](SgModelNode&, ModelRenderBatch& b) { b.dynamicLightHQ = 1; }, 0x200},
      {"falloff over everything", [&](SgModelNode& n, ModelRenderBatch& b) {
         // Lights, shadows and high quality alone give 0x100, 0x02 and 0x200 in the rows above.
         // With the mesh's falloff set none of them shows and the word is just 0x20.
         n.GetModelState().meshFalloff = {1};
         lights.sets[&n].count = 2;
         b.receiveShadows = b.dynamicLightHQ = 1;
       }, 0x20},
  };
  // This switch is global, not part of the renderer; the next test turns it off for itself.
  tln::SetFixedFunctionFrame(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SgModelNode& node = MeshNode(c.name, plain);
    ModelRenderBatch b = Batch(node, 0);
    c.setup(node, b);
    tln::ModelDrawRecord r;
    ASSERT_TRUE(scene->SetupDraw(&b, &r));
    // In fixed-function frames the technique is the flag word itself.
    EXPECT_EQ(r.technique, c.technique);
    EXPECT_EQ(r.effect, manager.GetMaterialEffect(plain));
    // The nodes outlive the loop, so they must not still name the textures when those are released
    // below.
    node.GetModelState().lightMapTexturesA.clear();
    node.GetModelState().lightMapTexturesB.clear();
  }
  renderer->ReleaseTexture(&mapA);
  renderer->ReleaseTexture(&mapB);
}

// The draws of a pass share one batch: whatever the draws before chose, each takes the effect
// and technique that a draw of its own would.
TEST_F(ModelsRenderTest, TheDrawsOfAPassEachTakeTheTechniqueOfTheirOwnState) {
  // The numbers after a technique's name are its flag word and its light count: sLit1 and sLit2
  // share 0x100 and differ in the count alone. The test needs them to tell one light from two.
  PutEffect("shaders/compiledshaders/specular.fx",
            "technique s0 0 0\ntechnique sSkin 0x1 0\ntechnique sShadow 0x2 0\ntechnique sLit1 0x100 1\n"
            "technique sLit2 0x100 2\n");
  // The specular effect was written after SetUp had started the manager, so it is cleared and
  // started again. Material numbers from before no longer hold, hence the new lookup of plain.
  manager.Clear();
  ASSERT_EQ(manager.Init(), 0);
  plain = Find("_crv_dummy.mat");
  // A pass keeps its choices in a few places by material number: the two share one.
  const int places = int(tln::ModelPassMemo::kSlots);
  int shiny = -1;
  // Makes materials until one has a number that differs from plain's by a multiple of the slot
  // count. With 8 slots and plain at 3, for example, number 11 would do, as both leave 3. The
  // bound of two rounds only keeps the loop from running on.
  for (int k = 0; k < 2 * places && (shiny < 0 || (shiny - plain) % places != 0); ++k) {
    shiny = Make("shiny" + std::to_string(k) + ".mat", "specular", "");
    ASSERT_GE(shiny, 0);
  }
  ASSERT_EQ((shiny - plain) % places, 0);
  // The two materials must have different effects, or a choice wrongly taken over from the other
  // one would look right.
  ASSERT_NE(manager.GetMaterialEffect(shiny), manager.GetMaterialEffect(plain));
  ModelsRender* scene = Renderer(&tln::CreateModelsRender);
  // Outside fixed-function frames the technique is looked up in the effect, so the remembered
  // choice matters.
  tln::SetFixedFunctionFrame(false);
  const struct {
    const char* name;
    bool skinned, shadows;
    int lights;
  } states[] = {{"plain", false, false, 0}, {"skinned", true, false, 0}, {"receiving shadows", false, true, 0},
                {"one light", false, false, 1}, {"two lights", false, false, 2}};
  struct Draw {
    SgModelNode* node;
    bool skinned, shadows;
  };
  // Two materials in five states give 10 draws. All ordered pairs, each draw with itself included,
  // make 100 pairs and 200 comparisons.
  std::vector<Draw> draws;
  for (int material : {plain, shiny}) {
    for (const auto& state : states) {
      SgModelNode& node = MeshNode(std::string(state.name) + std::to_string(material), material);
      lights.sets[&node].count = state.lights;
      draws.push_back({&node, state.skinned, state.shadows});
    }
  }
  // Writes just the fields that differ between draws and leaves the rest of the batch alone. What
  // earlier draws left in it therefore stays, which is what the test is about.
  const auto fill = [&](ModelRenderBatch& b, const Draw& d) {
    b.node = d.node;
    b.instance = &d.node->GetModelState();
    b.mesh = meshes[d.skinned ? 1 : 0].get();
    b.hardwareSkinning = d.skinned;
    b.receiveShadows = d.shadows;
  };
  // Lives outside the loops so that it carries its remembered choices through all the pairs; a new
  // batch per pair would see at most one earlier draw.
  ModelRenderBatch pass;
  std::set<std::string> shinyTechniques;
  // Every draw after every other, both ways.
  for (size_t i = 0; i < draws.size(); ++i) {
    for (size_t j = 0; j < draws.size(); ++j) {
      for (size_t k : {i, j}) {
        SCOPED_TRACE(testing::Message() << i << " then " << j);
        fill(pass, draws[k]);
        tln::ModelDrawRecord shared;
        ASSERT_TRUE(scene->SetupDraw(&pass, &shared));
        // A new batch has nothing remembered, so its answer is the reference for the shared one.
        ModelRenderBatch own;
        fill(own, draws[k]);
        tln::ModelDrawRecord alone;
        ASSERT_TRUE(scene->SetupDraw(&own, &alone));
        EXPECT_EQ(shared.effect, alone.effect);
        EXPECT_EQ(shared.technique, alone.technique);
        if (alone.effect == manager.GetMaterialEffect(shiny))
          shinyTechniques.insert(Control(alone.effect)->TechniqueName(alone.technique));
      }
    }
  }
  // Shows that the states really led to five different techniques; had all draws taken s0, the
  // comparisons above would have passed without proving anything.
  EXPECT_EQ(shinyTechniques, (std::set<std::string>{"s0", "sSkin", "sShadow", "sLit1", "sLit2"}));
}

// The utility renderer draws with the utility effect of kind 8 in place of the material's own, and
// chooses the technique from the material's bump texture and the batch's light map and shadow
// switches.
TEST_F(ModelsRenderTest, UtilityDrawsAskTheirFlagsWithoutAlphaReference) {
  const int bumped = Make("bumped.mat", "bump", "");
  ASSERT_TRUE(manager.HasTexture(bumped, tln::MaterialManager::kTextureBump));
  ModelsRender* utility = Renderer(&tln::CreateModelsUtilityRender);
  tln::IEffect* effect = manager.GetUtilityEffect(8);
  // Bump asks 0x400 and light maps 0x4, together 0x404, the word of "bumpMapped". In the last row
  // all three switches are on and the receiver technique is taken, not the bump-mapped one.
  const struct {
    const char* name;
    int material;
    bool lightMaps, receiveShadows;
    const char* technique;
  } cases[] = {
      {"plain", plain, false, false, "none"},
      {"bump", bumped, false, false, "bump"},
      {"bump, light-mapped", bumped, true, false, "bumpMapped"},
      {"light-mapped", plain, true, false, "mapped"},
      {"receiving shadows", bumped, true, true, "receiver"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRenderBatch b = Batch(MeshNode(c.name, c.material), 8);
    b.lightMaps = c.lightMaps;
    b.receiveShadows = c.receiveShadows;
    tln::ModelDrawRecord r;
    // Starts at a value other than 0 so that the check below proves SetupDraw writes the field.
    r.alphaRef = 200;
    ASSERT_TRUE(utility->SetupDraw(&b, &r));
    EXPECT_EQ(r.effect, effect);
    EXPECT_STREQ(Control(effect)->TechniqueName(r.technique), c.technique);
    EXPECT_EQ(r.alphaRef, 0);
    EXPECT_EQ(r.textureKey, -1);
  }
}

// PrepareNode settles a node's lights and the two batch switches before its meshes are added. The
// recorded calls show which way it went: either a Collect followed by Update with a last number of
// 0, or Update alone with a last number of 1.
TEST_F(ModelsRenderTest, ScenePassLightsANodeWithoutCollectingWhenApproximate) {
  ModelsRender* scene = Renderer(&tln::CreateModelsRender);
  // The light count is 16 when shader model 3 is there and ps 3.0 is allowed, otherwise 3.
  // Collecting is skipped when that count is 3, static light is on and no light map is in use. A
  // loaded light map that the node does not use counts as none, so "light map not used" gives the
  // same call as "no shader model 3".
  const struct {
    const char* name;
    bool shaderModel3, ps30, staticLight, dynamicLight;
    int useLightMap, receive;
    bool hasLightMap;
    std::vector<std::string> calls;
    int lightMaps, receiveShadows;
  } cases[] = {
      {"no shader model 3", false, true, true, true, 1, 1, false, {"Update(n, 3, 1, 1, 1)"}, 1, 1},
      {"ps 3.0 not allowed", true, false, true, true, 1, 1, false, {"Update(n, 3, 1, 1, 1)"}, 1, 1},
      {"sixteen lights", true, true, true, true, 1, 1, false, {"Collect(n, 16)", "Update(n, 16, 1, 1, 0)"}, 1, 1},
      {"no static light", false, true, false, false, 1, 1, false, {"Collect(n, 3)", "Update(n, 3, 0, 0, 0)"}, 1, 1},
      {"a loaded light map", false, true, true, true, 1, 1, true, {"Collect(n, 3)", "Update(n, 3, 1, 0, 0)"}, 1, 1},
      {"light map not used", false, true, true, true, 0, 1, true, {"Update(n, 3, 1, 1, 1)"}, 0, 1},
      {"not receiving", false, true, true, true, 1, 0, false, {"Update(n, 3, 1, 1, 1)"}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control->SetCapability(tln::IRenderer::kCapabilityShaderModel3, c.shaderModel3);
    Set(Cfg()->r_allowPS30, c.ps30);
    Set(Cfg()->g_staticLight, c.staticLight);
    Set(Cfg()->g_dynamicLight, c.dynamicLight);
    SgModelNode& node = Node("n");
    SetWord(node, SgModelNode::kParamUseLightMap, c.useLightMap);
    SetWord(node, SgModelNode::kParamReceiveDynamicShadow, c.receive);
    node.GetModelState().hasLightMap = c.hasLightMap;
    // The models server prepares a node before the node puts its instance on the batch: the
    // batch still holds the previous node's, whose light map must not decide for this one.
    SgModelNode& previous = Node("previous");
    // Given the opposite value on purpose. In the "a loaded light map" row the previous node has
    // none, so reading the batch's instance would skip the Collect and the row would fail.
    previous.GetModelState().hasLightMap = !c.hasLightMap;
    ModelRenderBatch b = Batch(previous, 0);
    // Both start at 1, so a 0 afterwards was written by PrepareNode from the node's own words.
    b.lightMaps = b.receiveShadows = 1;
    lights.calls.clear();
    scene->PrepareNode(&node, &b);
    EXPECT_EQ(lights.calls, c.calls);
    EXPECT_EQ(b.lightMaps, c.lightMaps);
    EXPECT_EQ(b.receiveShadows, c.receiveShadows);
    // The other renderers keep no per-node lighting.
    lights.calls.clear();
    Renderer(&tln::CreateModelsGlowRender)->PrepareNode(&node, &b);
    EXPECT_TRUE(lights.calls.empty());
  }
}

// Two nodes with equal state share the outer blocks and split at the object block, so the effect
// is begun once while each node still gets its own draw.
TEST_F(ModelsRenderTest, ScenePassDrawsEachNodeUnderItsOwnObjectKey) {
  ModelsRender* scene = Renderer(&tln::CreateModelsRender);
  SgModelNode& a = MeshNode("a", plain);
  SgModelNode& b = MeshNode("b", plain);
  for (SgModelNode* n : {&a, &b}) {
    ModelRenderBatch batch = Batch(*n, 0);
    // Only the low byte reaches the device: 0x1A0 is 416, and 416 - 256 = 160, the value expected
    // in the calls below.
    batch.alphaRef = 0x1A0;
    scene->AddMesh(&batch);
  }
  // One key each for the effect, the buffers and the material; one per node.
  EXPECT_EQ(tln::UsedRenderBlockNodes(), 5u);
  control->EnableCallLog(true);
  scene->Render();
  control->EnableCallLog(false);
  // One Begin for two draws shows that the effect key is shared; the alpha reference is set once
  // for each node.
  EXPECT_EQ(Calls("Effect.Begin("), 1);
  EXPECT_EQ(Calls("SetAlphaRef(160)"), 2);
  EXPECT_EQ(Calls("DrawIndexed("), 2);
  // A renderer that goes while holding draws gives its blocks back.
  renders.clear();
  tln::ResetModelRenderCounters();
  control->ClearCalls();
  ModelsRender* again = Renderer(&tln::CreateModelsRender);
  again->Render();
  EXPECT_EQ(Calls("DrawIndexed("), 0);
}

// A draw after a node's draw files by its own state: one of the same state shares the first
// draw's effect, buffer and material keys, one of another material or material time takes
// keys of its own (and draws with them).
TEST_F(ModelsRenderTest, ADrawAfterAnotherFilesUnderTheKeysOfItsOwnState) {
  const int other = Make("other.mat", "diffuse", "");
  ASSERT_GE(other, 0);
  // Both materials must use one effect, so that the second row can add no more than a material
  // key.
  ASSERT_EQ(manager.GetMaterialEffect(other), manager.GetMaterialEffect(plain));
  // Two nodes of the same state use 5 keys: effect, buffers and material once, and two objects.
  // Another material or time adds one material key, which makes 6; effect and buffers stay shared.
  const struct {
    const char* what;
    int material;
    float time;
    size_t keys;
  } cases[] = {
      {"the same state", plain, 0.0f, 5},
      {"another material", other, 0.0f, 6},
      {"another material time", plain, 2.5f, 6},
      // The material block keys both zeros as one.
      {"minus zero", plain, -0.0f, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ModelsRender* scene = Renderer(&tln::CreateModelsRender);
    SgModelNode& first = MeshNode(std::string("first ") + c.what, plain);
    SgModelNode& second = MeshNode(std::string("second ") + c.what, c.material);
    second.GetModelState().materialTime = c.time;
    // A third node of the first one's state, after the second.
    SgModelNode& third = MeshNode(std::string("third ") + c.what, plain);
    for (SgModelNode* n : {&first, &second}) {
      ModelRenderBatch batch = Batch(*n, 0);
      scene->AddMesh(&batch);
    }
    // Counted before the third node is added, so the expected numbers are for two nodes.
    EXPECT_EQ(tln::UsedRenderBlockNodes(), c.keys);
    ModelRenderBatch batch = Batch(third, 0);
    // The third draw follows one of a different state in two of the rows. It has to be filed by
    // comparing state, not simply under the keys of the draw before it.
    scene->AddMesh(&batch);
    control->ClearCalls();
    control->EnableCallLog(true);
    scene->Render();
    control->EnableCallLog(false);
    EXPECT_EQ(Calls("DrawIndexed("), 3);
    // Reset comes before the counter reset, because a scene renderer still holding blocks at that
    // point logs a warning.
    scene->Reset();
    tln::ResetModelRenderCounters();
  }
}

// Two draws file alike through the draw-state kinds exactly when every field those kinds key
// on is equal.
TEST(ModelsRenderDrawState, EveryKeyedFieldTellsTwoDrawsApart) {
  // The using declaration makes SameDrawState reachable from the test; it is called through the
  // type, so no renderer is built.
  struct Exposed : tln::ModelsRender {
    using ModelsRender::SameDrawState;
  };
  tln::ModelDrawRecord base;
  // Any non-null address serves as the effect here, and likewise as the node below. They are just
  // compared and never followed.
  base.effect = reinterpret_cast<tln::IEffect*>(&base);
  base.technique = 3;
  base.vertexBuffer = 4;
  base.indexBuffer = 5;
  base.material = 6;
  base.materialTime = 0.0f;
  base.textureKey = 7;
  base.node = reinterpret_cast<SgModelNode*>(&base);
  // The first row changes node and world together and still counts as the same state, since those
  // belong to the object and not to the draw state. Each other row changes a single field and must
  // tell the draws apart.
  const struct {
    const char* what;
    std::function<void(tln::ModelDrawRecord&)> change;
    bool same;
  } cases[] = {
      {"another node and world", [](tln::ModelDrawRecord& r) { r.node = nullptr; r.world._41 = 9.0f; }, true},
      {"effect", [](tln::ModelDrawRecord& r) { r.effect = nullptr; }, false},
      {"technique", [](tln::ModelDrawRecord& r) { r.technique = 2; }, false},
      {"vertex buffer", [](tln::ModelDrawRecord& r) { r.vertexBuffer = -1; }, false},
      {"index buffer", [](tln::ModelDrawRecord& r) { r.indexBuffer = 8; }, false},
      {"material", [](tln::ModelDrawRecord& r) { r.material = 1; }, false},
      {"material time", [](tln::ModelDrawRecord& r) { r.materialTime = 1e-30f; }, false},
      {"texture key", [](tln::ModelDrawRecord& r) { r.textureKey = -1; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tln::ModelDrawRecord changed = base;
    c.change(changed);
    // Asked in both orders, because the answer must not depend on which draw came first.
    EXPECT_EQ(Exposed::SameDrawState(base, changed), c.same);
    EXPECT_EQ(Exposed::SameDrawState(changed, base), c.same);
  }
  // A material still to be read from the instance is not compared: no two such draws are alike.
  tln::ModelDrawRecord unread = base;
  unread.material = tln::ModelDrawRecord::kMaterialOfInstance;
  // The record is compared with itself: even with every field equal the answer is no, as long as
  // the material number is not known.
  EXPECT_FALSE(Exposed::SameDrawState(unread, unread));
}

// Both draws belong to one node and differ just in the light matrix, so the value found in the
// effect afterwards tells which draw's matrix the blocks used.
TEST_F(ModelsRenderTest, ShadowBlocksUseTheLastDrawsLightMatrixAndTheVariantTechnique) {
  ModelsRender* casters = Renderer(&tln::CreateModelsShadowCasterRender);
  tln::IEffect* effect = manager.GetUtilityEffect(2);
  SgModelNode& node = MeshNode("caster", plain);
  const float scales[] = {2.0f, 3.0f};
  for (float scale : scales) {
    ModelRenderBatch b = Batch(node, 2);
    // Moves the caster by 1 along x, so that the expected matrix shows the world matrix multiplied
    // in before the light matrix.
    b.world._41 = 1.0f;
    D3DXMatrixScaling(&b.lightViewProj, scale, scale, scale);
    b.shadowVariant = 1;
    casters->AddMesh(&b);
  }
  EXPECT_EQ(casters->GetDrawCount(), 2);
  casters->Render();
  EXPECT_STREQ(Control(effect)->TechniqueName(Control(effect)->CurrentTechnique()), "variant");
  // The effect should hold world times light matrix for the second draw: the move of 1 scaled by 3
  // gives _41 = 3, and _11 is the scale itself. The first draw's matrix would give 2 in both
  // places.
  const tln::EffectParameter* p = Control(effect)->Parameter(6);
  ASSERT_EQ(p->matrices.size(), 1u);
  EXPECT_EQ(p->matrices[0]._41, 3.0f);
  EXPECT_EQ(p->matrices[0]._11, 3.0f);
  // A skinned draw without the variant takes the skinned technique.
  casters->Reset();
  ModelRenderBatch skinned = Batch(node, 2, 1);
  // The skinned mesh alone is not enough; the technique asks for hardware skinning on the batch.
  skinned.hardwareSkinning = 1;
  tln::ModelDrawRecord r;
  ASSERT_TRUE(casters->SetupDraw(&skinned, &r));
  EXPECT_STREQ(Control(effect)->TechniqueName(r.technique), "skinned");
}

// A renderer's shadow blocks draw with the light matrix of the draws it was given, whatever
// another renderer was given before they draw.
TEST_F(ModelsRenderTest, EachRendererDrawsWithTheLightMatrixOfItsOwnDraws) {
  ModelsRender* first = Renderer(&tln::CreateModelsShadowCasterRender);
  ModelsRender* second = Renderer(&tln::CreateModelsShadowCasterRender);
  tln::IEffect* effect = manager.GetUtilityEffect(2);
  SgModelNode& node = MeshNode("caster", plain);
  // All draws are added before either renderer draws. If the light matrix were kept in one shared
  // place, the first renderer would draw with 5 where 2 is expected.
  const std::pair<ModelsRender*, float> passes[] = {{first, 2.0f}, {second, 5.0f}};
  for (const auto& [render, scale] : passes) {
    ModelRenderBatch b = Batch(node, 2);
    D3DXMatrixScaling(&b.lightViewProj, scale, scale, scale);
    render->AddMesh(&b);
  }
  for (const auto& [render, scale] : passes) {
    SCOPED_TRACE(scale);
    // Both renderers write to the same effect, so its values are cleared to make sure the one read
    // below was set by this Render.
    Control(effect)->ClearParameters();
    render->Render();
    const tln::EffectParameter* p = Control(effect)->Parameter(6);
    ASSERT_EQ(p->matrices.size(), 1u);
    // The batch's world matrix is left at its default, so _11 is the light matrix's scale
    // unchanged.
    EXPECT_EQ(p->matrices[0]._11, scale);
  }
}

// The counter reset takes back the blocks of all renderers at once. One that still holds some must
// let go of them first, or its chain would lead into blocks that are handed out again.
TEST_F(ModelsRenderTest, ACounterResetResetsARendererStillHoldingBlocksFirst) {
  const std::string line = "[Model warning] ModelsRender: still holding render blocks at a counter reset; reset first";
  // Created but never given a draw, to show that an empty renderer adds no message at the reset.
  ModelsRender* glow = Renderer(&tln::CreateModelsGlowRender);
  ModelsRender* scene = Renderer(&tln::CreateModelsRender);
  SgModelNode& node = MeshNode("held", plain);
  ModelRenderBatch b = Batch(node, 0);
  scene->AddMesh(&b);
  ASSERT_NE(scene->Root(), nullptr);
  {
    // Limited to this block so that the second tail further down starts from nothing.
    tln_test::LogTail log;
    tln::ResetModelRenderCounters();
    EXPECT_EQ(scene->Root(), nullptr);
    EXPECT_EQ(scene->GetDrawCount(), 0);
    EXPECT_EQ(tln::UsedRenderBlockNodes(), 0u);
    // Once, for the renderer that held blocks; the empty one says nothing.
    EXPECT_NE(log.LineWith(line), "");
    EXPECT_EQ(log.Count(), 1);
  }
  // The next pass files into fresh blocks and draws once.
  scene->AddMesh(&b);
  control->EnableCallLog(true);
  scene->Render();
  control->EnableCallLog(false);
  EXPECT_EQ(Calls("DrawIndexed("), 1);
  // Emptied in the proper order this time, so the counter reset that follows has nothing to
  // report.
  scene->Reset();
  tln_test::LogTail quiet;
  tln::ResetModelRenderCounters();
  EXPECT_EQ(quiet.Count(), 0);
  EXPECT_EQ(glow->GetDrawCount(), 0);
}

// The glow renderer's draws wait for a glow pass that may not come in the frame: the next
// counter reset drops them without a line, so none outlives the frame and the node it names.
TEST_F(ModelsRenderTest, GlowDrawsNotDrainedAreDroppedQuietlyAtTheCounterReset) {
  const int glowing = Make("glow.mat", "diffuse", "<GlowColor><Stage time=\"0\" fromColor=\"0 0 1\"/></GlowColor>");
  ModelsRender* glow = Renderer(&tln::CreateModelsGlowRender);
  ModelsRender* scene = Renderer(&tln::CreateModelsRender);
  SgModelNode& node = MeshNode("glowing", glowing);
  // Kind 5 is the glow pass; the draw is added but deliberately not rendered before the reset.
  ModelRenderBatch b = Batch(node, 5);
  glow->AddMesh(&b);
  ASSERT_EQ(glow->GetDrawCount(), 1);
  {
    tln_test::LogTail log;
    tln::ResetModelRenderCounters();
    EXPECT_EQ(log.Count(), 0) << log.Text();
  }
  EXPECT_EQ(glow->Root(), nullptr);
  EXPECT_EQ(glow->GetDrawCount(), 0);
  // The node goes; a glow pass after the reset draws nothing of it.
  nodes.clear();
  control->EnableCallLog(true);
  glow->Render();
  control->EnableCallLog(false);
  EXPECT_EQ(Calls("DrawIndexed("), 0);
  // Another renderer still holding says so.
  SgModelNode& held = MeshNode("held", plain);
  ModelRenderBatch h = Batch(held, 0);
  scene->AddMesh(&h);
  // The scene renderer gets the warning that the glow renderer is spared, so the silence above is
  // particular to glow and not a message that has stopped working.
  tln_test::LogTail log;
  tln::ResetModelRenderCounters();
  EXPECT_EQ(log.Count(), 1);
}

// The count is of different meshes, not of draws, and grows only while statistics are switched on.
TEST_F(ModelsRenderTest, RenderStatisticsCountTheDistinctMeshesGiven) {
  // Static so that the hook's lambda needs no capture, and set back to false at the end because it
  // keeps its value after the test.
  static bool statsOn = false;
  host.renderStatsOn = [] { return statsOn; };
  tln::SetSceneHost(&host);
  ModelsRender* scene = Renderer(&tln::CreateModelsRender);
  SgModelNode& node = MeshNode("counted", plain);
  const struct {
    bool on;
    int meshType;
    int count;
  } steps[] = {{false, 0, 0}, {true, 0, 1}, {true, 0, 1}, {true, 1, 2}, {false, 4, 2}};
  for (const auto& step : steps) {
    statsOn = step.on;
    ModelRenderBatch b = Batch(node, 0, step.meshType);
    scene->AddMesh(&b);
    EXPECT_EQ(scene->GetDrawnMeshCount(), step.count);
  }
  scene->ClearDrawnMeshes();
  EXPECT_EQ(scene->GetDrawnMeshCount(), 0);
  statsOn = false;
}

}  // namespace

// The scene chain over a leaf that probes, with every draw given one effect.
class OneEffectRender final : public ModelsRender {
 public:
  // leaf is an output: Chain fills it while the base class is being built. The chain owns the
  // object, so the caller's pointer is good only as long as this renderer lives.
  OneEffectRender(tln::IEffect* effect, tln_test::ProbeLeaf*& leaf) : ModelsRender(Chain(leaf)), m_effect(effect) {}
  // Overrides the choice from material and state, so all draws share one effect and technique and
  // differ between nodes in the object block alone.
  bool SetupDraw(ModelRenderBatch*, tln::ModelDrawRecord* record) override {
    record->effect = m_effect;
    record->technique = 0;
    return true;
  }

 private:
  // Static because it runs to supply the base class's argument, before any member of this object
  // exists. The order is the nesting order: effect, buffers, material, object, and the probing
  // leaf last, so the probe runs with all the outer state already set.
  static std::vector<std::unique_ptr<tln::IRenderBlock>> Chain(tln_test::ProbeLeaf*& leaf) {
    std::vector<std::unique_ptr<tln::IRenderBlock>> chain;
    chain.emplace_back(new tln::TRenderBlock<tln::EffectBlock>());
    chain.emplace_back(new tln::TRenderBlock<tln::VbIbBlock>());
    chain.emplace_back(new tln::TRenderBlock<tln::MaterialBlock>());
    chain.emplace_back(new tln::TRenderBlock<tln::PerObjectBlock>());
    leaf = new tln_test::ProbeLeaf();
    chain.emplace_back(leaf);
    return chain;
  }
  tln::IEffect* m_effect;
};

// A node without sun diffuse draws with zeros, which are put into an effect that both nodes share.
// The cases in both orders show that the zeros neither leak into the next node nor get lost after
// a lit one.
TEST_F(ModelsRenderTest, ScenePassDrawsWithZeroSunDiffuseOnlyTheNodesWithoutIt) {
  // Parameter 37 is the one the test reads back as the sun diffuse colour.
  tln::IEffect* effect = Effect("sun.fx", "technique sun 0 0 37\n");
  const std::vector<float> published = {0.25f, 0.5f, 0.75f, 1.0f};
  const std::vector<float> zero(4, 0.0f);
  // Sets the global colour that lit nodes should draw with; its four different values cannot be
  // mistaken for the zeros.
  for (int i = 0; i < 4; ++i) tln::g_modelSunDiffuse[i] = published[size_t(i)];
  const struct {
    const char* name;
    bool firstLit, secondLit;
  } cases[] = {{"dark then lit", false, true}, {"lit then dark", true, false}, {"both dark", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tln_test::ProbeLeaf* leaf = nullptr;
    OneEffectRender scene(effect, leaf);
    SgModelNode& first = MeshNode(std::string(c.name) + " 1", plain);
    SgModelNode& second = MeshNode(std::string(c.name) + " 2", plain);
    first.GetModelState().sunDiffuseEnabled = c.firstLit;
    second.GetModelState().sunDiffuseEnabled = c.secondLit;
    for (SgModelNode* n : {&first, &second}) {
      ModelRenderBatch batch = Batch(*n, 0);
      scene.AddMesh(&batch);
    }
    // Two object keys: the first filed is the root and renders first.
    std::vector<std::vector<float>> seen;
    // Runs at each draw and copies what the effect holds at that moment. Reading after Render
    // would show just the final value and miss what the first node drew with.
    leaf->probe = [&] { seen.push_back(Vector(effect, 37)); };
    scene.Render();
    EXPECT_EQ(seen, (std::vector<std::vector<float>>{c.firstLit ? published : zero, c.secondLit ? published : zero}));
    // The server's colour is back after a node drawn without it.
    EXPECT_EQ(Vector(effect, 37), published);
    // Gives the blocks back before the renderer, a local of this loop, goes and the next case
    // builds its own.
    scene.Reset();
  }
}
