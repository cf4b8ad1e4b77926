// The model scene node itself: what a new node and a copy hold, the render words and engine
// properties the level scripts hand it, light maps, child removal and link resolution.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ai/Obj.h"
#include "core/Kernel.h"
#include "engine/core/Timer.h"
#include "engine/level/Level.h"
#include "engine/scene/FixedFunction.h"
#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/ModelsRender.h"
#include "platform/renderer/RendererControl.h"
#include "tests/engine/scene/nodes/model_node_fixture.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/recording_templates.h"
#include "tests/support/tga_image.h"

namespace {

using tln::SgModelNode;
using tln_test::Link;
using tln_test::ModelFileSpec;
using tln_test::ModelNodeTest;
using tln_test::Sound;

// Parameters travel as 32-bit words, and a float among them keeps its bit pattern. Copying the
// bytes reads it back without converting the integer's value or breaking the aliasing rules.
float AsFloat(int32_t word) {
  float f;
  std::memcpy(&f, &word, sizeof f);
  return f;
}

// Compares a node made through the class record with its clone. The clone takes over the model
// handle, with a state of its own, and the render words; the think set, the aim flag and the fade
// are as in a new object.
TEST_F(ModelNodeTest, NewNodesThinkWhileCopiesKeepTheRenderWordsOutsideTheThinkSet) {
  tln::SceneGraph& sg = Scene();
  const int handle = AddBoxModel("two", 2, 1);
  // The class record makes the node.
  auto* made = static_cast<tln::IScriptable*>(g_Kernel->New("SgModelNode"));
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->GetClass(), &SgModelNode::StaticClass());
  // The cast has no runtime check, so it relies on the class comparison just above.
  auto* node = static_cast<SgModelNode*>(made);
  EXPECT_TRUE(node->IsInThinkSet());
  // Setting the handle also builds the model state, so the matrices for two meshes and one
  // geometry exist right after the call.
  ASSERT_TRUE(node->SetParam(SgModelNode::kParamModel, &handle));
  EXPECT_EQ(node->GetModelState().meshMatrices.size(), 2u);
  EXPECT_EQ(node->GetModelState().geometryMatrices.size(), 1u);

  const int32_t blend = 1, spare = 77;
  node->SetParam(SgModelNode::kParamAlphaBlend, &blend);
  // 8973 lies inside the render range of 8960 to 8981. Giving it a value of its own proves that
  // the clone copies the whole range, not just the words this test knows by name.
  node->SetParam(8973, &spare);
  node->SetResetAims(false);
  node->GetAlphaFade()[0] = 0.25f;
  std::unique_ptr<SgModelNode> copy(static_cast<SgModelNode*>(node->Clone()));
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->IsInThinkSet());
  EXPECT_EQ(Word(*copy, SgModelNode::kParamModel), handle);
  EXPECT_EQ(copy->GetModelState().meshMatrices.size(), 2u);
  for (unsigned id = SgModelNode::kParamRenderFirst; id <= SgModelNode::kParamRenderLast; ++id)
    EXPECT_EQ(Word(*copy, id), Word(*node, id)) << id;
  EXPECT_TRUE(copy->IsAlphaBlended());
  // Everything else starts afresh.
  EXPECT_TRUE(copy->GetResetAims());
  EXPECT_EQ(copy->GetAlphaFade()[0], 1.0f);
  copy.reset();
  // The kernel handed out a bare pointer, so no unique_ptr cleans up: the test takes the node off
  // the think list and then deletes it, leaving the list without a dangling entry.
  sg.RemoveFromThinkList(node);
  delete node;
}

// A parameter call passes the address of its value and reports by its result whether the id is
// known. Words inside the render range come back unchanged.
TEST_F(ModelNodeTest, ParametersAnswerTheirWordsAndTheModelHandle) {
  auto node = NodeOf(-1);
  EXPECT_EQ(Word(*node, SgModelNode::kParamModel), -1);
  for (unsigned id : {8968u, 8970u, 8975u, 8981u}) {
    const int32_t v = int32_t(id * 3);
    EXPECT_TRUE(node->SetParam(id, &v));
    EXPECT_EQ(Word(*node, id), v) << id;
  }
  // 8982 is one past the last render word. Both calls must fail, and the failed read must leave
  // the caller's variable at 5.
  int32_t out = 5;
  EXPECT_FALSE(node->GetParam(8982, &out));
  EXPECT_FALSE(node->SetParam(8982, &out));
  EXPECT_EQ(out, 5);
  // A handle whose item gives no description is kept, with an empty state.
  const int none = server.Add("nothing.xml", nullptr);
  ASSERT_TRUE(node->SetParam(SgModelNode::kParamModel, &none));
  // The handle and the model are separate: the handle stays readable although no model is behind
  // it, so code must check GetModel for null rather than the handle for -1.
  EXPECT_EQ(Word(*node, SgModelNode::kParamModel), none);
  EXPECT_EQ(node->GetModel(), nullptr);
  EXPECT_TRUE(node->GetModelState().meshMatrices.empty());
  // The AI object goes to the base, which keeps it.
  ai::Obj obj;
  // The value here is itself a pointer, so SetParam gets the address of a pointer variable, not
  // the object's address.
  ai::Obj* objPtr = &obj;
  ASSERT_TRUE(node->SetParam(tln::SgNode::kParamAiObject, &objPtr));
  EXPECT_EQ(node->GetAiObject(), &obj);
}

TEST_F(ModelNodeTest, AModelsDecorationIsBoundToTheNode) {
  tln::test::RecordingTemplateEngine engine;
  Engine() = &engine;
  // The hook makes the host hand out the recording engine, so the decoration the node creates can
  // be inspected through it.
  host.physics = [] { return Engine(); };
  ModelFileSpec bin;
  bin.meshes = {tln_test::WriteMeshBlock(tln_test::BoxMesh("a", {-1, -1, -1}, {1, 1, 1}))};
  bin.geometries = {tln_test::WriteGeometryBlock(tln_test::BoxGeometry("g", {-1, -1, -1}, {1, 1, 1}))};
  const int handle = AddModel("crate", bin,
                              "<Physics type=\"decoration\"><RigidBodies><RigidBody name=\"r\"><Geometries>"
                              "<Geometry name=\"g\"/></Geometries><Meshes><Mesh name=\"a\"/></Meshes></RigidBody>"
                              "</RigidBodies></Physics>");
  {
    auto node = NodeOf(handle);
    ASSERT_NE(engine.decoration, nullptr);
    ASSERT_EQ(node->GetModelState().decoration, engine.decoration);
    const tln::DecorationBinding& b = engine.decoration->binding;
    // The user value carries the node's address, which is how the callback can tell which node it
    // serves.
    EXPECT_EQ(b.callbackUserValue, reinterpret_cast<intptr_t>(node.get()));
    EXPECT_NE(b.callback, nullptr);
    EXPECT_EQ(b.meshCount, 1);
    // The binding holds raw addresses into the state's vectors. Anything that reallocates those
    // vectors after binding would leave the decoration with stale pointers.
    EXPECT_EQ(b.meshMatrices, node->GetModelState().meshMatrices.data());
    EXPECT_EQ(b.geometryMatrices, node->GetModelState().geometryMatrices.data());
    // A copy binds its own decoration to itself.
    std::unique_ptr<SgModelNode> copy(static_cast<SgModelNode*>(node->Clone()));
    ASSERT_NE(copy->GetModelState().decoration, node->GetModelState().decoration);
    // The engine now shows the clone's decoration, the latest one created, and it must name the
    // clone. Had the user value been copied along, the callback would reach the original node.
    EXPECT_EQ(engine.decoration->binding.callbackUserValue, reinterpret_cast<intptr_t>(copy.get()));
  }
  // Order matters here: the inner scope has already destroyed the nodes, the models go next while
  // the engine can still be reached, and only then are the hook and the pointer to the local
  // engine cleared.
  models.clear();
  host.physics = nullptr;
  Engine() = nullptr;
}

// Without a model Render returns 0 and the server hears nothing. With one it returns 1, and the
// server gets the handle together with the node's own address.
TEST_F(ModelNodeTest, RenderHandsTheNodeToItsServerOnlyWithAModel) {
  auto none = NodeOf(-1);
  EXPECT_EQ(none->Render(nullptr), 0);
  const int handle = AddBoxModel("box", 1, 0);
  auto node = NodeOf(handle);
  EXPECT_EQ(node->Render(nullptr), 1);
  ASSERT_EQ(server.rendered, std::vector<int>{handle});
  EXPECT_EQ(server.renderedItems[0].mode, 0);
  EXPECT_EQ(server.renderedItems[0].node, node.get());
}

// One property table given to a fresh node, and the word expected afterwards. Where the table has
// no effect, the expected value is the new node's default, such as 8 for the light-map resolution
// or -1 for the alpha test.
struct PropertyCase {
  const char* properties;
  unsigned id;
  int32_t expected;
};

// Two kinds of key behave in opposite ways when absent: a boolean key clears its word, a numeric
// key keeps it. So {} gives 0 for CastStaticShadow but leaves CastDynamicShadow at 1. A string
// counts as true for a boolean key, as CastAO = 'yes' shows, yet is ignored by a numeric one.
TEST_F(ModelNodeTest, EnginePropertiesSetTheRenderWordsByTheirKinds) {
  const PropertyCase cases[] = {
      // An absent boolean key clears its word; a number leaves it.
      {"{}", SgModelNode::kParamCastStaticShadow, 0},
      {"{CastStaticShadow = 1}", SgModelNode::kParamCastStaticShadow, 1},
      {"{CastStaticShadow = false}", SgModelNode::kParamCastStaticShadow, 0},
      {"{CastAO = 'yes'}", SgModelNode::kParamCastAO, 1},
      {"{AlphaBlend = true}", SgModelNode::kParamAlphaBlend, 1},
      {"{IsVisibleInCubeMap = true}", SgModelNode::kParamIsVisibleInCubeMap, 1},
      {"{CastSuperpositionShadow = true}", SgModelNode::kParamCastSuperpositionShadow, 1},
      {"{UseWorldCubeMap = true}", SgModelNode::kParamUseWorldCubeMap, 1},
      {"{ReceiveDynamicShadow = false}", SgModelNode::kParamReceiveDynamicShadow, 0},
      {"{AlphaCut = false}", SgModelNode::kParamAlphaCut, 0},
      // Numbers truncate toward zero; absent keeps the word.
      {"{CastDynamicShadow = 2.7}", SgModelNode::kParamCastDynamicShadow, 2},
      {"{CastDynamicShadow = -2.7}", SgModelNode::kParamCastDynamicShadow, -2},
      {"{CastDynamicShadow = true}", SgModelNode::kParamCastDynamicShadow, 1},
      {"{CastDynamicShadow = false}", SgModelNode::kParamCastDynamicShadow, 0},
      {"{}", SgModelNode::kParamCastDynamicShadow, 1},
      {"{AlphaTest = true}", SgModelNode::kParamAlphaTest, -1},
      {"{AlphaTest = 128}", SgModelNode::kParamAlphaTest, 128},
      {"{LightMapResolution = 16.9}", SgModelNode::kParamLightMapResolution, 16},
      {"{LightMapResolution = 'x'}", SgModelNode::kParamLightMapResolution, 8},
      {"{ShearAmplitude = 'x'}", SgModelNode::kParamShearAmplitude, 0},
  };
  for (const PropertyCase& c : cases) {
    // A new node for each case keeps the words set by one case from hiding a missing change in the
    // next.
    auto node = NodeOf(-1);
    EXPECT_EQ(node->UpdateEngineProperties(LuaTable(c.properties)), 1);
    EXPECT_EQ(Word(*node, c.id), c.expected) << c.properties << " " << c.id;
  }
  auto node = NodeOf(-1);
  // The flag starts as true so that both rules can be seen: the number 0 is no boolean and leaves
  // it alone, while the absent key clears it.
  node->GetModelState().sunDiffuseEnabled = true;
  node->UpdateEngineProperties(LuaTable("{SunDiffuseEnabled = 0}"));
  EXPECT_TRUE(node->GetModelState().sunDiffuseEnabled);
  node->UpdateEngineProperties(LuaTable("{}"));
  EXPECT_FALSE(node->GetModelState().sunDiffuseEnabled);
}

// The presence of the key counts, not its value: with an amplitude of 0 the node still gets two
// phases and joins the think set.
TEST_F(ModelNodeTest, AZeroShearAmplitudeStillDrawsItsPhasesAndThinks) {
  tln::SceneGraph& sg = Scene();
  auto node = NodeOf(-1);
  // A new node is already in the think set. It is taken out first, so that finding it there again
  // proves that the property call put it back.
  sg.RemoveFromThinkList(node.get());
  ASSERT_FALSE(node->IsInThinkSet());
  node->UpdateEngineProperties(LuaTable("{ShearAmplitude = 0}"));
  EXPECT_EQ(AsFloat(Word(*node, SgModelNode::kParamShearAmplitude)), 0.0f);
  EXPECT_TRUE(node->IsInThinkSet());
  const float phases[2] = {node->GetShearPhase1(), node->GetShearPhase2()};
  for (float p : phases) {
    EXPECT_GE(p, -1.0f);
    EXPECT_LE(p, 1.0f);
  }
  EXPECT_NE(phases[0], phases[1]);
  node->UpdateEngineProperties(LuaTable("{ShearAmplitude = 0.5}"));
  EXPECT_EQ(AsFloat(Word(*node, SgModelNode::kParamShearAmplitude)), 0.5f);
  // The second call draws new phases, so setting the amplitude again does not continue the earlier
  // motion.
  EXPECT_NE(node->GetShearPhase1(), phases[0]);
}

// The car is told only for the boolean true. The number 1 and false are both passed over, and a
// node without a car still returns 1.
TEST_F(ModelNodeTest, IsCarTellsOnlyACar) {
  auto node = NodeOf(-1);
  // Without a car nothing happens.
  EXPECT_EQ(node->UpdateEngineProperties(LuaTable("{IsCar = true}")), 1);
  tln_test::PoseCar car;
  node->GetModelState().car = &car;
  node->UpdateEngineProperties(LuaTable("{IsCar = 1}"));
  node->UpdateEngineProperties(LuaTable("{IsCar = false}"));
  EXPECT_TRUE(car.calls.empty());
  node->UpdateEngineProperties(LuaTable("{IsCar = true}"));
  EXPECT_EQ(car.calls, std::vector<std::string>{"Reserved(3)"});
  // The car is a local declared after the node and dies first, so the pointer is cleared before
  // the node is destroyed.
  node->GetModelState().car = nullptr;
}

// The scene's light-map coordinates of the node's object become the node's second vertex
// stream: a light-mapped node draws with that stream and the light-map technique; a node whose
// object has no coordinates draws with neither, though its light-map textures loaded.
TEST_F(ModelNodeTest, ALightMappedNodeDrawsWithTheCoordinateStreamOfItsObject) {
  tln::SceneGraph& sg = Scene();
  dir.Put("maps/m1/level.xml", "<Level><Level LevelName=\"m1\"/></Level>");
  tln::Level level;
  tln::LevelCamera camera;
  ASSERT_EQ(level.Load(CStr("maps/m1/level.xml"), &camera), 1);
  // The level's name is part of the light-map path, data/maps/m1/Textures/, so the level has to be
  // current before the maps are loaded.
  client->GetWorld()->SetCurrentLevel(&level);
  const std::string tga = tln_test::SolidTga(2, 2, 0xff808080u);
  // Both objects get both maps. The coordinates are then the one difference between the two cases,
  // and whatever differs in the drawing comes from them.
  for (const char* obj : {"Obj42", "Obj43"}) {
    for (const char* map : {"_0_rnm_0.tga", "_0_rnm_1.tga"}) dir.Put("data/maps/m1/Textures/" + std::string(obj) + map, tga);
  }
  const int handle = AddBoxModel("lit", 1, 0);
  // Object 42 has a (u, v) pair for each of the box's 8 vertices; object 43 has none.
  std::vector<float> pairs;
  // Vertex i gets (i / 8, 1 - i / 8), for example (0.875, 0.125) for vertex 7. Eighths are exact
  // in binary, so the values read back from the buffer can be compared with EXPECT_EQ.
  for (int i = 0; i < 8; ++i) pairs.insert(pairs.end(), {0.125f * float(i), 1.0f - 0.125f * float(i)});
  sg.SetLightUvSet(42, tln::LightUvSet{{pairs}});
  const struct {
    int id;
    bool mapped;
  } cases[] = {{42, true}, {43, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto node = NodeOf(handle);
    ai::Obj obj;
    obj.id = c.id;
    ai::Obj* objPtr = &obj;
    // The AI object must be set before UseLightMap is handled, because its id selects the texture
    // files and the coordinate set.
    node->SetParam(tln::SgNode::kParamAiObject, &objPtr);
    node->UpdateEngineProperties(LuaTable("{UseLightMap = true}"));
    const tln::ModelInstance& state = node->GetModelState();
    ASSERT_TRUE(state.hasLightMap);
    const tln::cGameModel* model = node->GetModel();
    ASSERT_NE(model, nullptr);
    // The mesh names its stream by an index into the instance's lightMapStreams. The coordinates
    // belong to the node and the index to the shared model, so both are needed to find the buffer.
    const int stream = model->GetMeshRender(0)->lightmapStream;
    int streamHandle = -1;
    if (c.mapped) {
      ASSERT_GE(stream, 0);
      ASSERT_LT(size_t(stream), state.lightMapStreams.size());
      tln::RendererVertexBufferDesc desc = state.lightMapStreams[size_t(stream)];
      streamHandle = desc.handle;
      ASSERT_GE(streamHandle, 0);
      // The coordinates stand at the mesh's first vertex of the stream.
      const auto* at = static_cast<const uint8_t*>(renderer->LockVertexBuffer(&desc));
      ASSERT_NE(at, nullptr);
      const int first = model->GetMeshRender(0)->firstVertex;
      // A description without a stride is read as tightly packed pairs.
      const size_t stride = desc.stride > 0 ? size_t(desc.stride) : sizeof(CVector2);
      for (int v : {0, 7}) {
        CVector2 uv;
        std::memcpy(&uv, at + size_t(first + v) * stride, sizeof uv);
        EXPECT_EQ(uv.x, pairs[size_t(2 * v)]) << v;
        EXPECT_EQ(uv.y, pairs[size_t(2 * v + 1)]) << v;
      }
      renderer->UnlockVertexBuffer(&desc);
    } else {
      EXPECT_TRUE(state.lightMapStreams.empty());
    }
    // Drawn in a fixed-function frame, where the technique is the technique flag word itself.
    std::unique_ptr<tln::ModelsRender> scene(tln::CreateModelsRender());
    tln::ModelRenderBatch batch;
    batch.model = model;
    batch.node = node.get();
    batch.instance = &node->GetModelState();
    batch.mesh = model->GetMesh(0);
    batch.meshIndex = 0;
    batch.lightMaps = 1;
    // The technique word can be read as plain flags only inside a fixed-function frame, so the
    // mode is switched on before SetupDraw and off again after the drawing, keeping it from the
    // next case.
    tln::SetFixedFunctionFrame(true);
    tln::ModelDrawRecord record;
    ASSERT_TRUE(scene->SetupDraw(&batch, &record));
    // 0x04 is the light-map flag. It follows the coordinates rather than the textures: object 43
    // has loaded maps and still must not carry it.
    EXPECT_EQ(record.technique & 0x04, c.mapped ? 0x04 : 0);
    control->EnableCallLog(true);
    control->ClearCalls();
    scene->AddMesh(&batch);
    scene->Render();
    scene->Reset();
    control->EnableCallLog(false);
    tln::SetFixedFunctionFrame(false);
    std::vector<std::string> seconds;
    for (const std::string& call : plugin.Calls()) {
      // rfind with position 0 tests for a prefix. Cutting at the last comma drops the final
      // argument, so "SetStreamSource(1, 7, 0)" becomes "SetStreamSource(1, 7" and only the stream
      // and the handle are compared.
      if (call.rfind("SetStreamSource(1, ", 0) == 0) seconds.push_back(call.substr(0, call.rfind(',')));
    }
    if (c.mapped) {
      EXPECT_EQ(seconds, std::vector<std::string>{"SetStreamSource(1, " + std::to_string(streamHandle)});
    } else {
      EXPECT_TRUE(seconds.empty());
    }
  }
  // The level is a local of this test, so the world must let go of it before it is destroyed.
  client->GetWorld()->SetCurrentLevel(nullptr);
}

// The sample level's light-mapped box as a shaded frame draws it: the box model, the level's
// coordinate file and object 1's two maps, as the sample ships them. Object 1 draws with its
// coordinate stream as stream 1 and the effect's light-map technique; object 2, with the same
// maps but no coordinates, and object 3, with neither, draw with neither. Parameters 28 and 29
// take whatever maps the node has (the white texture for none), since the effect has them.
TEST_F(ModelNodeTest, TheSampleLevelsLightMappedBoxDrawsWithItsStreamTechniqueAndMaps) {
  const std::string sample = TLN_SAMPLE_DIR;
  const std::string box = "data/models/crvdGizmo/error/";
  const std::string textures = "data/maps/sample/textures/";
  for (const std::string& name : {box + "model.xml", box + "model.bin", textures + "lightUvSet.bin"})
    dir.Put(name, tln_test::ReadFile(sample + "/" + name));
  // Object 2 gets copies of object 1's maps under its own name. That separates having maps from
  // having coordinates, which the third case lacks as well.
  for (const char* obj : {"Obj1", "Obj2"}) {  // object 3 has no maps
    for (const char* map : {"_0_rnm_0.tga", "_0_rnm_1.tga"})
      dir.Put(textures + obj + map, tln_test::ReadFile(sample + "/" + textures + "Obj1" + map));
  }
  PutAll();
  // In these lines a technique's name is followed by its flags, 0 for the plain one and 0x4 for
  // the light-mapped one. The parameters 28, 29 and 53 checked below appear at the end.
  PutEffect("shaders/compiledshaders/diffuse.fx", "technique plain 0 0 53\ntechnique lightMapped 0x4 0 28 29 53\n");
  // The manager is emptied and initialised again so that it picks up the effect text just put in
  // place.
  manager.Clear();
  ASSERT_EQ(manager.Init(), 0);

  tln::SceneGraph& sg = Scene();
  dir.Put("maps/sample/level.xml", "<Level><Level LevelName=\"sample\"/></Level>");
  tln::Level level;
  tln::LevelCamera camera;
  ASSERT_EQ(level.Load(CStr("maps/sample/level.xml"), &camera), 1);
  client->GetWorld()->SetCurrentLevel(&level);
  sg.LoadLightUvSets(CStr((textures + "lightUvSet.bin").c_str()));
  // The fixture's list owns the model while the server entry holds a bare pointer, so the model
  // must stay in the list for as long as the handle is used.
  models.push_back(std::make_unique<tln::cGameModel>());
  tln::cGameModel* model = models.back().get();
  ASSERT_TRUE(model->LoadFromXml(CStr((box + "model.xml").c_str()), false));
  ASSERT_EQ(model->GetMeshCount(), 1);
  const int handle = server.Add(box + "model.xml", model);

  const struct {
    int id;
    bool maps, mapped;
  } cases[] = {{1, true, true}, {2, true, false}, {3, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The file holds a (u, v) pair for each vertex of the box's mesh, inside the map.
    const tln::LightUvSet* set = sg.GetLightUvSet(c.id);
    // Asking for an object without coordinates gives an empty set, not a null pointer, so the
    // count can be read in every case.
    ASSERT_EQ(set->GetMeshCount(), c.mapped ? 1 : 0);
    if (c.mapped) {
      // Two floats, u and v, stand for each vertex, hence twice the vertex count.
      ASSERT_EQ(set->meshes[0].size(), 2 * size_t(model->GetMesh(0)->GetVertexCount()));
      for (float f : set->meshes[0]) {
        EXPECT_GT(f, 0.0f);
        EXPECT_LT(f, 1.0f);
      }
    }
    auto node = NodeOf(handle);
    ai::Obj obj;
    obj.id = c.id;
    ai::Obj* objPtr = &obj;
    node->SetParam(tln::SgNode::kParamAiObject, &objPtr);
    node->UpdateEngineProperties(LuaTable("{UseLightMap = true, CastStaticShadow = true}"));
    const tln::ModelInstance& state = node->GetModelState();
    EXPECT_EQ(state.hasLightMap, c.maps);
    // The lists are sized by the model's meshes even for object 3, which has no maps. Their length
    // says nothing about whether a map loaded; hasLightMap does.
    ASSERT_EQ(state.lightMapTexturesA.size(), 1u);
    ASSERT_EQ(state.lightMapTexturesB.size(), 1u);
    const int stream = model->GetMeshRender(0)->lightmapStream;
    std::string expected = "none";
    if (c.mapped) {
      ASSERT_GE(stream, 0);
      ASSERT_LT(size_t(stream), state.lightMapStreams.size());
      const tln::RendererVertexBufferDesc& desc = state.lightMapStreams[size_t(stream)];
      // The last argument is a byte offset, the base vertex times the stride: a base vertex of 10
      // with a stride of 8 would give 80. Unlike the previous test, this one compares the whole
      // call.
      expected = "SetStreamSource(1, " + std::to_string(desc.handle) + ", " + std::to_string(desc.baseVertex * desc.stride) + ")";
    }

    // The scene pass offers the node as the models server does.
    tln::IEffectControl* fx = Control(manager.GetMaterialEffect(0));
    ASSERT_NE(fx, nullptr);
    const auto sets = [&](int number) { return fx->Parameter(number)->sets; };
    // The cases share one effect, whose counters keep running. Taking them before the draw lets
    // the checks below look at the difference made by this draw alone.
    const int before[3] = {sets(28), sets(29), sets(53)};
    std::unique_ptr<tln::ModelsRender> scene(tln::CreateModelsRender());
    tln::ModelRenderBatch batch;
    batch.lightMaps = 1;
    // The steps build on one another: the scene accepts the node, PrepareNode fills the batch from
    // it, the node submits its meshes with that batch, and Render draws what was gathered before
    // Reset empties the scene.
    ASSERT_TRUE(scene->AcceptNode(node.get(), 0));
    scene->PrepareNode(node.get(), &batch);
    control->EnableCallLog(true);
    control->ClearCalls();
    renderer->Present();  // the frame's counts start afresh
    node->SubmitMeshesToRender(scene.get(), nullptr, &batch);
    scene->Render();
    scene->Reset();
    // The second Present closes the frame, so the statistics read below cover just the draw
    // between the two calls.
    renderer->Present();
    control->EnableCallLog(false);
    // The renderer took the draw: its streams serve the mesh's vertices.
    tln::RendererFrameStats frame;
    renderer->GetFrameStats(&frame);
    EXPECT_EQ(frame.indexedDraws, 1u);
    std::string seconds = "none";
    for (const std::string& call : plugin.Calls())
      if (call.rfind("SetStreamSource(1, ", 0) == 0) seconds = call;
    EXPECT_EQ(seconds, expected);
    // The technique follows the coordinates: object 2 has both maps and still draws with the plain
    // one.
    EXPECT_STREQ(fx->TechniqueName(fx->CurrentTechnique()), c.mapped ? "lightMapped" : "plain");
    EXPECT_EQ(sets(53) - before[2], 1);
    EXPECT_EQ(sets(28) - before[0], 1);
    EXPECT_EQ(sets(29) - before[1], 1);
    const int white = renderer->GetDefaultTexture(tln::IRenderer::kDefaultDiffuse);
    // A node without maps gets the white default texture in both parameters. They are still set
    // once, so the maps of the node drawn before cannot remain in the shared effect.
    EXPECT_EQ(fx->Parameter(28)->texture, c.maps ? state.lightMapTexturesA[0] : white);
    EXPECT_EQ(fx->Parameter(29)->texture, c.maps ? state.lightMapTexturesB[0] : white);
  }
  client->GetWorld()->SetCurrentLevel(nullptr);
}

// The sample's skinned walker: its bar is drawn group by group with each group's bone
// matrices, so it needs a bone group; it gets its own place in the shared buffers, and once a
// think step has posed it, the skinned technique draws it.
TEST_F(ModelNodeTest, TheSampleWalkersSkinnedBarDrawsOnceItIsPosed) {
  const std::string sample = TLN_SAMPLE_DIR;
  const std::string walker = "data/models/sample/walker/";
  for (const std::string& name : {walker + "model.xml", walker + "model.bin"})
    dir.Put(name, tln_test::ReadFile(sample + "/" + name));
  PutAll();
  // The generated effects hold a skinned technique (flag 1) beside the plain one.
  PutEffect("shaders/compiledshaders/diffuse.fx", "technique plain 0 0 53\ntechnique skinned 0x1 0 53\n");
  // The effect text was replaced above, so the manager has to be emptied and initialised again to
  // see the skinned technique.
  manager.Clear();
  ASSERT_EQ(manager.Init(), 0);
  Scene();
  models.push_back(std::make_unique<tln::cGameModel>());
  tln::cGameModel* model = models.back().get();
  ASSERT_TRUE(model->LoadFromXml(CStr((walker + "model.xml").c_str()), false));
  ASSERT_EQ(model->GetMeshCount(), 1);
  // One drawn group is why a single indexed draw is expected at the end, and the next check makes
  // sure that the whole mesh is skinned.
  EXPECT_EQ(model->GetMesh(0)->GetDrawnGroupCount(), 1);
  EXPECT_EQ(model->GetMesh(0)->CountSkinnedVertices(), model->GetMesh(0)->GetVertexCount());
  // Both handles start at -1, so values of 0 or above prove that the mesh was really given
  // buffers.
  int vertexBuffer = -1;
  int indexBuffer = -1;
  model->GetMeshBuffers(0, &vertexBuffer, &indexBuffer);
  EXPECT_GE(vertexBuffer, 0);
  EXPECT_GE(indexBuffer, 0);

  auto node = NodeOf(server.Add(walker + "model.xml", model));
  // The order matters: the animation is chosen first, and the think step then poses the skeleton,
  // giving the five bone matrices the skinned draw needs.
  node->SetAnimation(CStr("walk"), true, true);
  node->Think(0.05f, 0.0, true);
  ASSERT_EQ(node->GetModelState().boneMatrices.size(), 5u);
  std::unique_ptr<tln::ModelsRender> scene(tln::CreateModelsRender());
  tln::ModelRenderBatch batch;
  batch.hardwareSkinning = 1;  // as the models server sets it by default
  ASSERT_TRUE(scene->AcceptNode(node.get(), 0));
  scene->PrepareNode(node.get(), &batch);
  renderer->Present();  // the frame's counts start afresh
  node->SubmitMeshesToRender(scene.get(), nullptr, &batch);
  scene->Render();
  scene->Reset();
  renderer->Present();
  tln::RendererFrameStats frame;
  renderer->GetFrameStats(&frame);
  EXPECT_EQ(frame.indexedDraws, 1u);
}

// Follows the texture count through a node's life: the first load adds three textures, a second
// load leaves the number unchanged, and destroying the node returns it to where it began.
TEST_F(ModelNodeTest, LightMapsLoadPerMeshAndASecondLoadReplacesTheFirst) {
  Scene();
  dir.Put("maps/m1/level.xml", "<Level><Level LevelName=\"m1\"/></Level>");
  tln::Level level;
  tln::LevelCamera camera;
  ASSERT_EQ(level.Load(CStr("maps/m1/level.xml"), &camera), 1);
  client->GetWorld()->SetCurrentLevel(&level);
  const std::string tga = tln_test::SolidTga(2, 2, 0xff808080u);
  // Mesh 0 gets both maps and mesh 1 just its first one, so the fourth load must fail. This covers
  // a model that is only partly light-mapped.
  dir.Put("data/maps/m1/Textures/Obj42_0_rnm_0.tga", tga);
  dir.Put("data/maps/m1/Textures/Obj42_0_rnm_1.tga", tga);
  dir.Put("data/maps/m1/Textures/Obj42_1_rnm_0.tga", tga);
  const int handle = AddBoxModel("lit", 2, 0);
  auto node = NodeOf(handle);
  ai::Obj obj;
  obj.id = 42;
  ai::Obj* objPtr = &obj;
  node->SetParam(tln::SgNode::kParamAiObject, &objPtr);

  // The count is taken before the load, so that textures the fixture already holds do not enter
  // the comparison.
  const int before = control->LiveTextures();
  control->EnableCallLog(true);
  control->ClearCalls();
  node->UpdateEngineProperties(LuaTable("{UseLightMap = true}"));
  control->EnableCallLog(false);
  std::vector<std::string> loads;
  for (const std::string& call : plugin.Calls())
    if (call.rfind("LoadTexture(", 0) == 0) loads.push_back(call);
  // The names are built from the object's id, the mesh index and the map number 0 or 1. The maps
  // are requested mesh by mesh, and the missing file is asked for like the others.
  EXPECT_EQ(loads, (std::vector<std::string>{
                       "LoadTexture(\"data/maps/m1/Textures/Obj42_0_rnm_0.tga\", 0x00000004)",
                       "LoadTexture(\"data/maps/m1/Textures/Obj42_0_rnm_1.tga\", 0x00000004)",
                       "LoadTexture(\"data/maps/m1/Textures/Obj42_1_rnm_0.tga\", 0x00000004)",
                       "LoadTexture(\"data/maps/m1/Textures/Obj42_1_rnm_1.tga\", 0x00000004)",
                   }));
  EXPECT_EQ(Word(*node, SgModelNode::kParamUseLightMap), 1);
  const tln::ModelInstance& state = node->GetModelState();
  ASSERT_EQ(state.lightMapTexturesA.size(), 2u);
  ASSERT_EQ(state.lightMapTexturesB.size(), 2u);
  EXPECT_GE(state.lightMapTexturesA[1], 0);
  // A mesh without both maps keeps its failed handle; one with both makes the node lit.
  EXPECT_LT(state.lightMapTexturesB[1], 0);
  EXPECT_TRUE(state.hasLightMap);
  const int loaded = control->LiveTextures();
  EXPECT_EQ(loaded, before + 3);

  // Loading again must release the old handles first. Appending would give four entries a list,
  // and keeping the old references would leave a texture with two instead of one.
  node->UpdateEngineProperties(LuaTable("{UseLightMap = true}"));
  EXPECT_EQ(state.lightMapTexturesA.size(), 2u);
  EXPECT_EQ(state.lightMapTexturesB.size(), 2u);
  EXPECT_EQ(control->TextureRefs(state.lightMapTexturesA[0]), 1);
  EXPECT_EQ(control->LiveTextures(), loaded);
  // The node has to be destroyed before the count is read, since it holds the last references to
  // its textures.
  node.reset();
  EXPECT_EQ(control->LiveTextures(), before);
  client->GetWorld()->SetCurrentLevel(nullptr);
}

// Without an AI object there is no id to build the file names from. The word is still set to 1,
// but no load is even tried, so the word alone does not tell whether a node has light maps.
TEST_F(ModelNodeTest, LightMapsNeedTheAiObject) {
  Scene();
  const int handle = AddBoxModel("unlit", 1, 0);
  auto node = NodeOf(handle);
  control->EnableCallLog(true);
  control->ClearCalls();
  node->UpdateEngineProperties(LuaTable("{UseLightMap = true}"));
  control->EnableCallLog(false);
  EXPECT_EQ(Word(*node, SgModelNode::kParamUseLightMap), 1);
  EXPECT_TRUE(node->GetModelState().lightMapTexturesA.empty());
  for (const std::string& call : plugin.Calls()) EXPECT_NE(call.rfind("LoadTexture(", 0), 0u) << call;
}

// Detaching a child also removes the links that name it from the lists, wherever they stand. In
// the mesh list the child has the first and third entries, so the entry in between, for mesh 1,
// has to survive.
TEST_F(ModelNodeTest, RemovingAChildDropsEveryEntryNamingIt) {
  auto node = NodeOf(-1);
  tln::SgNode child, other;
  node->AddChild(&child);
  node->AddChild(&other);
  auto& mesh = node->GetMeshLinks();
  mesh.push_back(Link(&child, -1, 0));
  mesh.push_back(Link(&other, -1, 1));
  mesh.push_back(Link(&child, -1, 2));
  node->GetBoneLinks().push_back(Link(&child, 3, -1));
  node->GetSoundLinks().push_back(Sound(&other, 4));
  EXPECT_EQ(node->DetachChild(&child), 1);
  EXPECT_EQ(child.GetParent(), nullptr);
  ASSERT_EQ(mesh.size(), 1u);
  EXPECT_EQ(mesh[0].node, &other);
  EXPECT_EQ(mesh[0].mesh, 1);
  EXPECT_TRUE(node->GetBoneLinks().empty());
  EXPECT_EQ(node->GetSoundLinks().size(), 1u);
  // Detaching null is accepted and answers 1, like a normal detach.
  EXPECT_EQ(node->DetachChild(nullptr), 1);
  node->DetachChild(&other);
  // The children die before the node: no link may outlive them.
  mesh.clear();
  node->GetSoundLinks().clear();
}

// A child linked twice in each list and then deleted by the scene graph: the node's per-frame
// placement and its destructor walk the lists afterwards, so no entry may still name it.
TEST_F(ModelNodeTest, AChildLinkedTwiceAndDeletedLeavesNoLinkBehind) {
  tln::SceneGraph& sg = Scene();
  auto node = NodeOf(AddBoxModel("linked_twice", 2, 0));
  // The child is made with new because the scene graph deletes it below. The other child is a
  // local and must never be passed to DeleteNode.
  tln::SgNode* child = new tln::SgNode();
  tln::SgNode kept;
  node->AddChild(child);
  node->AddChild(&kept);
  node->GetMeshLinks().push_back(Link(child, -1, 0));
  node->GetMeshLinks().push_back(Link(&kept, -1, 1));
  node->GetMeshLinks().push_back(Link(child, -1, 1));
  node->GetBoneLinks().push_back(Link(child, 0, -1));
  node->GetBoneLinks().push_back(Link(child, 0, -1));
  node->GetSoundLinks().push_back(Sound(child, 0));
  node->GetSoundLinks().push_back(Sound(child, 1));
  sg.DeleteNode(child, true);
  // Counts the entries that name something other than the kept child. It only compares pointers,
  // because the deleted child must not be dereferenced.
  const auto names = [&](const auto& list) {
    int n = 0;
    for (const auto& link : list) n += link.node != &kept ? 1 : 0;
    return n;
  };
  EXPECT_EQ(names(node->GetMeshLinks()), 0);
  EXPECT_EQ(names(node->GetBoneLinks()), 0);
  EXPECT_EQ(names(node->GetSoundLinks()), 0);
  ASSERT_EQ(node->GetMeshLinks().size(), 1u);
  // The per-frame placement still moves the child that stays.
  node->UpdateAttachedNodes();
  // The kept child is a local declared after the node and would die first, so it is detached and
  // the node destroyed while it still exists.
  node->DetachChild(&kept);
  node.reset();
}

// A loaded link holds an id until ResolveLinks looks it up in the scene graph. Without a graph the
// call leaves the ids as they are, so it can be repeated once the graph exists.
TEST_F(ModelNodeTest, ResolvingLinksTurnsSavedIdsIntoNodes) {
  auto node = NodeOf(-1);
  node->GetSoundLinks().push_back(Sound(nullptr, 2, 500));
  node->GetBoneLinks().push_back(Link(nullptr, 1, -1, 777));
  node->GetMeshLinks().push_back(Link(nullptr, -1, 0, 500));
  // Without a scene graph the ids stay.
  node->ResolveLinks();
  EXPECT_EQ(node->GetSoundLinks()[0].savedId, 500u);
  EXPECT_EQ(node->GetSoundLinks()[0].node, nullptr);

  tln::SceneGraph& sg = Scene();
  tln::SgNode target;
  // Only 500 is mapped. The sound and mesh links share that id and must both reach the target,
  // while 777 stays without a node.
  sg.MapNodeId(500, &target);
  node->ResolveLinks();
  EXPECT_EQ(node->GetSoundLinks()[0].node, &target);
  EXPECT_EQ(node->GetMeshLinks()[0].node, &target);
  // An id no node has gives no node.
  EXPECT_EQ(node->GetBoneLinks()[0].node, nullptr);
  // The id is reset even though nothing was found, so a later call has nothing left to look up for
  // this link.
  EXPECT_EQ(node->GetBoneLinks()[0].savedId, 0u);
  // The node is placed: under the root, in the grid and the think set, not saved by XML.
  EXPECT_EQ(node->GetParent(), &sg.GetRoot());
  EXPECT_TRUE(sg.IsNodeInGrid(node.get()));
  EXPECT_TRUE(node->IsInThinkSet());
  EXPECT_FALSE(node->GetSaveFlag());
  // The node was put into the grid and under the root by ResolveLinks, so it is taken out of both
  // before it is destroyed. The links are emptied as well, since their target is a local that dies
  // before the node.
  sg.RemoveNodeFromGrid(node.get());
  sg.GetRoot().DetachChild(node.get());
  node->DetachChild(nullptr);
  node->GetSoundLinks().clear();
  node->GetMeshLinks().clear();
}


// Starts the walk as a crossfade and steps the node until its animation flag falls. Two clocks are
// involved: the kernel timer's frame of 50 ms and the 0.05 s given to Think, which are kept equal
// here.
TEST_F(ModelNodeTest, AnimationsStartByNameAndTheThinkStepRunsTheCrossfadeUntilNeitherPlays) {
  Scene();
  tln_test::SkeletonBlockSpec skeleton = tln_test::SkeletonBlockSpec::Chain({"a", "b"});
  skeleton.animations = {{"walk", 31}};  // 1 s
  ModelFileSpec bin;
  bin.skeleton = tln_test::WriteSkeletonBlock(skeleton);
  auto node = NodeOf(AddModel("walker", bin));
  tln::ModelInstance& state = node->GetModelState();
  tln_test::LogTail log;
  // An unknown name is logged and starts nothing, so the flag stays false.
  node->SetAnimation(CStr("run"), true, true);
  EXPECT_TRUE(log.Has("No animation run"));
  EXPECT_FALSE(state.animationFlag);

  // Frames of 50 ms: the crossfade rises 0.2 a frame; the walk ends after its second.
  tln::cmn::Timer* timer = g_Kernel->GetTimer();
  // The kernel's timer is shared beyond this test, so its fixed frame time is saved here and put
  // back at the end.
  const double fixed = timer->GetFixedFrameTime();
  timer->SetFixedFrameTimeMs(50.0);
  timer->NextFrame();
  timer->NextFrame();
  ASSERT_EQ(timer->GetLastFrameTime(), 50.0);
  node->BlendToAnimation(CStr("walk"), false, true);
  EXPECT_TRUE(state.animationFlag);
  EXPECT_EQ(state.blendN1->GetAnimationIndex(), 0);
  // The walk starts with a weight of 0 and gains 0.2 a frame, so it has fully taken over after 5
  // frames, long before the animation ends.
  EXPECT_EQ(state.blendN1->GetWeight(), 0.0f);
  EXPECT_EQ(node->Think(0.05f, 0.0, true), 1);
  EXPECT_NEAR(state.blendN1->GetWeight(), 0.2f, 1e-6f);
  EXPECT_FLOAT_EQ(state.blendN1->GetAnimationRunningTime(), 0.05f);
  int frames = 1;
  // The limit of 40 frames keeps a flag that never falls from hanging the test; the range check
  // below then fails instead.
  while (state.animationFlag && frames < 40) {
    node->Think(0.05f, 0.0, true);
    ++frames;
  }
  // One second in steps of 0.05 makes 20 frames. Rounding in the summed time may take one more, so
  // 21 is accepted too.
  EXPECT_GE(frames, 20);
  EXPECT_LE(frames, 21);
  EXPECT_FALSE(state.blendN1->IsPlaying());
  EXPECT_EQ(state.blendN1->GetWeight(), 1.0f);
  timer->SetFixedFrameTimeMs(fixed);
  // A further frame lets the restored time take effect, so the 50 ms step does not remain as the
  // last frame.
  timer->NextFrame();
}

}  // namespace
