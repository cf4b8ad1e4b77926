// The models server: the fallback box, model names on the real file server, failed models,
// the description query and the lighting it hands the effects.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/scene/VisibleSet.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/ModelsRender.h"
#include "engine/scene/servers/Model/RenderBlocks.h"
#include "engine/world/World.h"
#include "engine/scene/servers/serverModels.h"
#include "tests/engine/scene/servers/Model/game_model_fixture.h"
#include "tests/support/log_read.h"
#include "tests/support/model_samples.h"

namespace tln_test {
namespace {

constexpr int kDescription = tln::ModelsServer::kParamDescription;

// A renderer of the server's that notes what it is offered and asked: "<name> <node>
// <pass kind>/<shadow variant>" per accepted node, "<name> render" and "<name> reset". It
// refuses the nodes named in refused; draws counts AddMesh calls (a test may preset it).
class NotingRender final : public tln::IModelsRender {
 public:
  NotingRender(std::vector<std::string>* log, std::string name) : m_log(log), m_name(std::move(name)) {}
  ~NotingRender() = default;

  void AddMesh(tln::ModelRenderBatch*) override { ++draws; }
  void Render() override { m_log->push_back(m_name + " render"); }
  void Reset() override {
    m_log->push_back(m_name + " reset");
    draws = 0;
  }
  int GetDrawCount() override { return draws; }
  tln::IRenderBlock* AllocBlock(int) override { return nullptr; }
  bool AcceptNode(tln::SgModelNode* node, int) override { return refused.count(node->GetName().c_str()) == 0; }
  void PrepareNode(tln::SgModelNode* node, tln::ModelRenderBatch* batch) override {
    m_log->push_back(m_name + " " + node->GetName().c_str() + " " + std::to_string(batch->kind) + "/" +
                     std::to_string(batch->shadowVariant));
    batches.push_back(*batch);
    if (clears) batch->receiveShadows = batch->lightMaps = 0;
  }
  static void Destroy(tln::IModelsRender* render) { delete static_cast<NotingRender*>(render); }

  int draws = 0;
  std::set<std::string> refused;
  // The batch as each PrepareNode found it.
  std::vector<tln::ModelRenderBatch> batches;
  // PrepareNode clears the node's shadows and light maps, as the scene renderer may.
  bool clears = false;

 private:
  std::vector<std::string>* m_log;
  std::string m_name;
};

class TestModelsServer : public tln::ModelsServer {
 public:
  using ModelsServer::ReplaceRenderer;
};

class ModelsServerTest : public GameModelTest {
 protected:
  void SetUp() override {
    GameModelTest::SetUp();
    PutAll();
  }
  void TearDown() override {
    server.reset();
    GameModelTest::TearDown();
  }
  // The box model's two files at data/models/<folder>/.
  void PutBox(const std::string& folder) { PutModel(folder, model_writer::BoxXml(), model_writer::BoxImage()); }
  TestModelsServer& Server() {
    if (!server) server = std::make_unique<TestModelsServer>();
    return *server;
  }
  std::string File(int handle) {
    CStr file;
    return Server().GetItemFileName(handle, file) ? file.c_str() : "<no item>";
  }
  // The description the server answers for the handle (null: failed).
  tln::cGameModel* Description(int handle) {
    tln::cGameModel* out = nullptr;
    EXPECT_EQ(Server().GetItemParam(handle, kDescription, &out), 1) << handle;
    return out;
  }
  // An item listed the way a level lists it: a name and a file, not yet loaded.
  int List(const char* name, const char* file) {
    auto* item = static_cast<tln::cGameModelInternal*>(Server().CreateItem());
    item->name = CStr(name);
    item->file = CStr(file);
    EXPECT_TRUE(Server().AddItem(item));
    return Server().GetItemCount() - 1;
  }

  std::unique_ptr<TestModelsServer> server;
};

TEST_F(ModelsServerTest, InitPutsTheBoxAtHandleZeroOrSaysWhyNot) {
  const struct {
    bool present;
    int items;
    const char* line;
  } cases[] = {
      {true, 1, nullptr},
      {false, 0, "Error: Can't create BOX model!!! from %data_engine%/data/models/crvdGizmo/error/model.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.present);
    server.reset();
    std::filesystem::remove_all(dir / "data/models");
    if (c.present) PutBox("crvdGizmo/error");
    LogTail log;
    ASSERT_TRUE(Server().Init());
    EXPECT_TRUE(Server().IsInitialised());
    EXPECT_EQ(Server().GetItemCount(), c.items);
    if (c.line) {
      EXPECT_NE(log.LineWith(c.line), "") << log.Text();
      EXPECT_EQ(Server().AcquireItem(CStr("BOX_MODEL")), -1);
      continue;
    }
    EXPECT_EQ(Server().AcquireItem(CStr("box_model")), 0);
    EXPECT_EQ(tln::MakeResourceHandle(tln::ModelsServer::kServerNumber, 0), 0x1000000);
    tln::cGameModel* box = Description(0);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetMeshCount(), 1);
    EXPECT_EQ(File(0), "%data_engine%/data/models/crvdGizmo/error/model.xml");
  }
}

// Names as levels and scripts give them, each on a fresh server over the same folder.
TEST_F(ModelsServerTest, NamesBecomeFilesUnderTheModelsFolder) {
  PutBox("props/crate");
  PutBox("props/barrel");
  PutBox("props/barrel/exported");
  PutBox("props/exported");
  PutBox("props/exported/exported");
  const struct {
    const char* name;
    const char* file;  // null: refused
  } cases[] = {
      {"Props\\Crate\\MODEL.XML", "data/models/props/crate/model.xml"},
      {"props/barrel/model.xml", "data/models/props/barrel/exported/model.xml"},
      {"props/exported/model.xml", "data/models/props/exported/model.xml"},
      {"data/models/props/crate/model.xml", "data/models/props/crate/model.xml"},
      {"%data_engine%/data/models/props/crate/model.xml", "%data_engine%/data/models/props/crate/model.xml"},
      {"props/crate/model.xml2", nullptr},
      {"props/crate/model", nullptr},
      {"props/crate/model.xmlx", nullptr},
      {"", nullptr},
      {"props/missing/model.xml", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One server at a time: each loads the material effects when made and clears them when it goes.
    server.reset();
    server = std::make_unique<TestModelsServer>();
    const int handle = Server().AcquireItem(CStr(c.name));
    if (!c.file) {
      EXPECT_EQ(handle, -1);
      EXPECT_EQ(Server().GetItemCount(), 0);
      continue;
    }
    ASSERT_EQ(handle, 0);
    EXPECT_EQ(File(handle), c.file);
    EXPECT_NE(Description(handle), nullptr);
    // Known now: the same item, its use counted.
    EXPECT_EQ(Server().AcquireItem(CStr(c.name)), handle);
    EXPECT_EQ(Server().PeekItem(handle)->useCount, 2);
  }
}

TEST_F(ModelsServerTest, AFolderNamedExportedInAnyCaseIsNotSearchedAgain) {
  PutBox("props/Exported");
  PutBox("props/Exported/exported");
  PutBox("props/crate");
  PutBox("props/crate/exported");
  const struct {
    const char* file;
    bool moved;
    const char* after;
  } cases[] = {
      {"data/models/props/Exported/model.xml", false, "data/models/props/Exported/model.xml"},
      {"data/models/props/EXPORTED/model.xml", false, "data/models/props/EXPORTED/model.xml"},
      {"data/models/props/crate/model.xml", true, "data/models/props/crate/exported/model.xml"},
      // No folder, or a file at the root: nothing to look beside.
      {"model.xml", false, "model.xml"},
      {"/model.xml", false, "/model.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    tln::cGameModelInternal item;
    item.file = CStr(c.file);
    EXPECT_EQ(Server().FindExportedFile(&item), c.moved);
    EXPECT_STREQ(item.file.c_str(), c.after);
  }
}

// Bad input: a name that climbs out of the data folder or names a place of its own.
TEST_F(ModelsServerTest, NamesLeavingTheDataFolderAreRefusedWithALine) {
  PutBox("props/crate");
  PutBox("secret");
  dir.Put("outside/model.xml", model_writer::BoxXml());
  const char* const names[] = {"../secret/model.xml", "props/../../outside/model.xml", "..\\secret\\model.xml",
                               "/etc/model.xml", "c:/models/model.xml", "props/crate/../../secret/model.xml"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    LogTail log;
    EXPECT_EQ(Server().AcquireItem(CStr(name)), -1);
    EXPECT_EQ(Server().GetItemCount(), 0);
    EXPECT_NE(log.LineWith("[ModelsServer error] model refused, its path leaves the data folder: "), "") << log.Text();
  }
  // A listed item's file is held to the same.
  LogTail log;
  const int listed = List("escape", "data/models/../../outside/model.xml");
  EXPECT_EQ(Server().AcquireItem(CStr("escape")), -1);
  EXPECT_EQ(Description(listed), nullptr);
  EXPECT_NE(log.LineWith("path leaves the data folder: data/models/../../outside/model.xml"), "");
}

TEST_F(ModelsServerTest, AFailedModelStaysFailedWithoutReadingAgain) {
  // Its "model.bin" is cut short.
  PutModel("broken", model_writer::BoxXml(), Bytes{1, 2, 3});
  const int handle = List("broken", "data/models/broken/model.xml");
  EXPECT_EQ(Description(handle), nullptr);
  EXPECT_EQ(Server().PeekItem(handle)->state, tln::Model::kFailed);
  // Mended on disk: the failed item is not read again.
  PutBox("broken");
  EXPECT_EQ(Server().AcquireItem(CStr("broken")), -1);
  EXPECT_EQ(Description(handle), nullptr);
  // Unloading leaves a failed item failed; a loaded one loads again on its next use.
  PutBox("crate");
  const int crate = List("crate", "data/models/crate/model.xml");
  ASSERT_NE(Description(crate), nullptr);
  Server().UnloadAll();
  EXPECT_EQ(Server().PeekItem(crate)->state, tln::Model::kNotLoaded);
  EXPECT_EQ(Server().PeekItem(handle)->state, tln::Model::kFailed);
  EXPECT_NE(Description(crate), nullptr);
}

TEST_F(ModelsServerTest, OnlyTheDescriptionIsAnswered) {
  PutBox("crate");
  const int handle = List("crate", "data/models/crate/model.xml");
  int untouched = 12345;
  // Another id loads the item but answers nothing.
  EXPECT_EQ(Server().GetItemParam(handle, kDescription + 1, &untouched), 0);
  EXPECT_EQ(untouched, 12345);
  EXPECT_EQ(Server().PeekItem(handle)->state, tln::Model::kLoaded);
  EXPECT_EQ(Server().QueryItemParam(handle, kDescription, 0), 0);
  // Out of the list: nothing read, nothing written.
  tln::cGameModel* out = nullptr;
  EXPECT_EQ(Server().GetItemParam(5, kDescription, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Server().GetItemParam(handle, kDescription, &out), 1);
  EXPECT_NE(out, nullptr);
}

// Without weather states the effects get the fixed colours and fog terms.
TEST_F(ModelsServerTest, WithoutWeatherTheLightingIsFixed) {
  PutEffect("lit.fx", "technique lit 0 0 35 36 37 38 41 46 47\n");
  tln::IEffect* effect = renderer->CreateEffect("lit.fx", 1);
  ASSERT_NE(effect, nullptr);
  tln::IEffectControl* params = Control(effect);
  Server().PrepareFrame(nullptr, nullptr);
  Server().SetLightingParams(effect);
  const struct {
    int number;
    int kind;
    std::vector<float> value;
  } cases[] = {
      {36, 2, {0.35f, 0.35f, 0.35f}}, {37, 2, {0.75f, 0.75f, 0.75f}}, {38, 2, {0.7f, 0.7f, 0.7f}},
      {41, 2, {0.3f, 0.3f, 0.3f}},    {46, 2, {0.0f, 0.0f, 0.0f}},    {47, 1, {0.1f, 49.0f, 500.0f, 0.1f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const tln::EffectParameter* p = params->Parameter(c.number);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, c.kind);
    EXPECT_EQ(std::vector<float>(p->value, p->value + c.value.size()), c.value);
  }
  EXPECT_EQ(params->Parameter(35)->kind, 5);
  // The per-object block's sun diffuse is the server's.
  EXPECT_EQ(std::vector<float>(tln::g_modelSunDiffuse, tln::g_modelSunDiffuse + 3),
            (std::vector<float>{0.75f, 0.75f, 0.75f}));
  // An effect without the parameters gets none of them.
  PutEffect("plain.fx", "technique plain 0 0 11\n");
  tln::IEffect* plain = renderer->CreateEffect("plain.fx", 1);
  Server().SetLightingParams(plain);
  EXPECT_EQ(Control(plain)->Parameter(36)->kind, 0);
  plain->Release();
  effect->Release();
}

// The set-up of the scene, receiver and fur passes on their effects, with a client and without.
TEST_F(ModelsServerTest, EachPassSetsUpItsEffect) {
  PutEffect("shaders/VariousForModels/shadow.fx", "technique shadow 0 0 8 24 26\n");
  PutEffect("shaders/VariousForModels/fur.fx", "technique fur 0 0 47\n");
  PutEffect("shaders/compiledshaders/diffuse.fx",
            "technique plain 0 0 24 35 36 47\ntechnique shadowed 0x2 0 24 35 36 47\n");
  // The default material again, now that its effect is there.
  manager.Clear();
  const int model = tln::SceneClassIndex(&tln::SgModelNode::StaticClass());
  auto lists = std::make_unique<tln::VisibleNodeLists>();
  tln::IEffect* scene = manager.GetMaterialEffect(Server().Init() ? 0 : -1);
  tln::IEffect* receiver = manager.GetUtilityEffect(4);
  tln::IEffect* fur = manager.GetUtilityEffect(6);
  ASSERT_TRUE(scene && receiver && fur);
  // Without a client the world's passes set nothing up but the lighting.
  Server().RenderList(*lists, 0, model, 0.0f, 0.0);
  Server().RenderList(*lists, 4, model, 0.0f, 0.0);
  EXPECT_EQ(Control(scene)->Parameter(36)->kind, 0);
  EXPECT_EQ(Control(receiver)->Parameter(26)->kind, 0);
  EXPECT_EQ(Control(scene)->Parameter(24)->sets, 0);
  EXPECT_EQ(Control(receiver)->Parameter(24)->sets, 0);
  tln::CClient client;
  client.CreateWorld();
  tln::g_Client = &client;
  // The world's shadow texture, which the receiver pass hands its effect.
  int shadowTexture = -1;
  client.GetWorld()->GetRenderHandle16(&shadowTexture);
  Server().RenderList(*lists, 0, model, 0.0f, 0.0);
  Server().RenderList(*lists, 4, model, 0.0f, 0.0);
  Server().RenderList(*lists, 6, model, 0.0f, 0.0);
  tln::g_Client = nullptr;
  // dsShadows 2 asks for receiving shadows.
  EXPECT_STREQ(Control(scene)->TechniqueName(Control(scene)->CurrentTechnique()), "shadowed");
  EXPECT_EQ(std::vector<float>(Control(scene)->Parameter(36)->value, Control(scene)->Parameter(36)->value + 3),
            (std::vector<float>{0.35f, 0.35f, 0.35f}));
  EXPECT_EQ(Control(scene)->Parameter(35)->kind, 5);
  // No terrain shadow texture: the renderer's default texture.
  EXPECT_EQ(Control(receiver)->Parameter(26)->texture, renderer->GetDefaultTexture(0));
  EXPECT_EQ(Control(receiver)->Parameter(8)->kind, 6);
  // Both passes that receive shadows set the receiver shadow texture on the effects that have
  // parameter 24: the scene pass the world's handle 17, the receiver pass its handle 16.
  EXPECT_EQ(Control(scene)->Parameter(24)->sets, 1);
  EXPECT_EQ(Control(scene)->Parameter(24)->texture, -1);
  EXPECT_EQ(Control(receiver)->Parameter(24)->sets, 1);
  EXPECT_EQ(Control(receiver)->Parameter(24)->texture, shadowTexture);
  EXPECT_EQ(Server().GetReceiverShadowTexture(), shadowTexture);
  EXPECT_EQ(std::vector<float>(Control(fur)->Parameter(47)->value, Control(fur)->Parameter(47)->value + 4),
            (std::vector<float>{0.1f, 49.0f, 500.0f, 0.1f}));
}

// The scene pass lights every shader's effect, not only the default material's: a specular
// material's effect that missed the ambient and sun colours drew black.
TEST_F(ModelsServerTest, TheScenePassLightsEveryShadersEffect) {
  PutEffect("shaders/compiledshaders/diffuse.fx", "technique plain 0 0 24 36 37\ntechnique shadowed 0x2 0 24 36 37\n");
  PutEffect("shaders/compiledshaders/specular.fx", "technique plain 0 0 24 35 36 37 47 48\n");
  PutEffect("shaders/compiledshaders/bump.fx", "technique plain 0 0 11\n");
  manager.Clear();
  tln::IEffect* scene = manager.GetMaterialEffect(Server().Init() ? 0 : -1);
  const tln::ShaderEffect* specular = manager.GetShaderEffect(CStr("specular"));
  const tln::ShaderEffect* bump = manager.GetShaderEffect(CStr("bump"));
  ASSERT_TRUE(scene && specular && specular->effect && bump && bump->effect);
  ASSERT_NE(scene, specular->effect);
  tln::CClient client;
  client.CreateWorld();
  tln::g_Client = &client;
  Server().PreparePass(tln::ModelsServer::kPassScene);
  tln::g_Client = nullptr;
  tln::IEffectControl* shiny = Control(specular->effect);
  for (const int number : {36, 37}) {
    SCOPED_TRACE(number);
    const tln::EffectParameter* p = shiny->Parameter(number);
    EXPECT_EQ(std::vector<float>(p->value, p->value + 3), std::vector<float>(Control(scene)->Parameter(number)->value,
                                                                             Control(scene)->Parameter(number)->value + 3));
    EXPECT_EQ(p->sets, 1);
  }
  EXPECT_EQ(std::vector<float>(shiny->Parameter(37)->value, shiny->Parameter(37)->value + 3),
            (std::vector<float>{0.75f, 0.75f, 0.75f}));
  EXPECT_EQ(shiny->Parameter(35)->kind, 5);
  EXPECT_EQ(shiny->Parameter(47)->kind, 1);
  // The receivers' shadow target too, once, and to the default material's effect only once.
  EXPECT_EQ(shiny->Parameter(24)->sets, 1);
  EXPECT_EQ(Control(scene)->Parameter(24)->sets, 1);
  EXPECT_EQ(Control(scene)->Parameter(36)->sets, 1);
  // The technique stays the draw's to choose; an effect without the values gets none.
  EXPECT_EQ(shiny->CurrentTechnique(), 0);
  EXPECT_EQ(Control(bump->effect)->Parameter(36)->kind, 0);
}

// Weather colours come packed 0xAARRGGBB: each channel on its own, alpha left out.
TEST_F(ModelsServerTest, PackedColoursComeApartByChannel) {
  const struct {
    uint32_t argb;
    std::vector<float> rgb;
  } cases[] = {
      {0xFF336699u, {0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f}},
      {0x00FF0000u, {1.0f, 0.0f, 0.0f}},
      {0x8000FF00u, {0.0f, 1.0f, 0.0f}},
      {0x000000FFu, {0.0f, 0.0f, 1.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argb);
    float rgb[3] = {-1.0f, -1.0f, -1.0f};
    tln::ModelsServer::UnpackColour(c.argb, rgb);
    EXPECT_EQ(std::vector<float>(rgb, rgb + 3), c.rgb);
  }
}

// The pass settings overwrite whatever a batch held: a pass never inherits a variant, a light
// matrix or a switch from an earlier one.
TEST_F(ModelsServerTest, BatchDefaultsReplaceWhatTheBatchHeld) {
  Matrix44 lightViewProj;
  lightViewProj._41 = 5.0f;
  Server().PrepareFrame(nullptr, &lightViewProj);
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    for (tln::CVar* v : {&Cfg()->g_hardwareSkinning, &Cfg()->g_dynamicLight, &Cfg()->g_dynamicLightHighQuality,
                         &Cfg()->g_staticLight, &Cfg()->g_lightMaps})
      Set(*v, on);
    Cfg()->dsShadows.SetInt(on ? 2 : 0, true);
    tln::ModelRenderBatch batch;
    const uint8_t held = on ? 0 : 1;
    batch.hardwareSkinning = batch.receiveShadows = batch.dynamicLight = batch.dynamicLightHQ = held;
    batch.staticLight = batch.lightMaps = held;
    batch.shadowVariant = 1;
    batch.reserved = 3.0f;
    Server().FillBatchDefaults(batch);
    const uint8_t want = on ? 1 : 0;
    EXPECT_EQ(batch.lightViewProj._41, 5.0f);
    EXPECT_EQ(batch.reserved, -1.0f);
    EXPECT_EQ(batch.shadowVariant, 0);
    for (uint8_t got : {batch.hardwareSkinning, batch.receiveShadows, batch.dynamicLight, batch.dynamicLightHQ,
                        batch.staticLight, batch.lightMaps})
      EXPECT_EQ(got, want);
  }
  for (tln::CVar* v : {&Cfg()->g_hardwareSkinning, &Cfg()->g_dynamicLight, &Cfg()->g_staticLight, &Cfg()->g_lightMaps})
    Set(*v, true);
  Set(Cfg()->g_dynamicLightHighQuality, false);
  Cfg()->dsShadows.SetFromText("2", true);
}

// The passes of visible model nodes, each renderer replaced by a noting one; a client whose
// world may be rendering a cube map; the renderer's call log on.
class ModelsServerPassTest : public ModelsServerTest {
 protected:
  void SetUp() override {
    ModelsServerTest::SetUp();
    client.CreateWorld();
    tln::g_Client = &client;
    // Model nodes reach the server as the application's server at position 1.
    Hosted() = &Server();
    host.dataServer = [](int position) -> tln::DataServer* { return position == 1 ? Hosted() : nullptr; };
    previousHost = tln::GetSceneHost();
    tln::SetSceneHost(&host);
    const char* const names[] = {"scene", "receiver", "dynamic", "static", "glow", "fur"};
    for (int slot = 0; slot < tln::ModelsServer::kRenderCount; ++slot) {
      renders[slot] = new NotingRender(&log, names[slot]);
      Server().ReplaceRenderer(slot, renders[slot], &NotingRender::Destroy);
    }
    const int modelClass = tln::SceneClassIndex(&tln::SgModelNode::StaticClass());
    for (auto& [node, name] : {std::pair{&near, "near"}, {&far, "far"}, {&glass, "glass"}}) node->SetName(CStr(name));
    smoke.SetName(CStr("smoke"));
    lists->classLists[modelClass][0] = {1.0f, &near};
    lists->classLists[modelClass][1] = {4.0f, &far};
    lists->classCounts[modelClass] = 2;
    lists->blendedList[0] = {9.0f, &glass};
    lists->blendedList[1] = {2.0f, &smoke};
    lists->blendedCount = 2;
    model = modelClass;
    control->EnableCallLog(true);
  }
  void TearDown() override {
    control->EnableCallLog(false);
    for (tln::CVar* v : {&Cfg()->g_glow, &Cfg()->alphaTestWorld, &Cfg()->sg_drawNodes})
      v->SetFromText(v == &Cfg()->g_glow ? "3" : v == &Cfg()->alphaTestWorld ? "32" : "1", true);
    Set(Cfg()->dsSuperpositionShadows, false);
    tln::SetSceneHost(previousHost);
    Hosted() = nullptr;
    server.reset();
    tln::g_Client = nullptr;
    ModelsServerTest::TearDown();
  }
  NotingRender& Render(int slot) { return *renders[slot]; }
  // The renderer's scope and alpha-reference calls, in order.
  std::vector<std::string> StateCalls() {
    std::vector<std::string> out;
    for (const std::string& call : plugin.Calls()) {
      for (const char* name : {"PushRenderState", "PopRenderState", "SetAlphaRef", "PushDepthMode", "PopDepthMode",
                               "PushSurfaceMode", "PopSurfaceMode"}) {
        if (call.rfind(std::string(name) + "(", 0) == 0) out.push_back(call);
      }
    }
    return out;
  }
  void Restart() {
    log.clear();
    control->ClearCalls();
  }

  static tln::DataServer*& Hosted() {
    static tln::DataServer* server = nullptr;
    return server;
  }

  tln::CClient client;
  tln::SceneHost host;
  const tln::SceneHost* previousHost = nullptr;
  std::vector<std::string> log;
  NotingRender* renders[tln::ModelsServer::kRenderCount] = {};
  std::unique_ptr<tln::VisibleNodeLists> lists = std::make_unique<tln::VisibleNodeLists>();
  tln::SgModelNode near, far, glass;
  tln::SgNode smoke;
  int model = -1;
};

TEST_F(ModelsServerPassTest, EachPassOffersItsNodesToItsRenderers) {
  const struct {
    const char* what;
    int kind;
    int glow;
    bool cube;
    bool superposition;
    std::vector<std::string> offered;
    std::vector<std::string> calls;
  } cases[] = {
      {"scene", 0, 3, false, false,
       {"scene near 0/0", "fur near 6/0", "glow near 5/0", "scene far 0/0", "fur far 6/0", "glow far 5/0",
        "scene render", "scene reset"},
       {"SetAlphaRef(32)"}},
      {"scene without glow", 0, 0, false, false,
       {"scene near 0/0", "fur near 6/0", "scene far 0/0", "fur far 6/0", "scene render", "scene reset"},
       {"SetAlphaRef(32)"}},
      {"scene of a cube map", 0, 3, true, false,
       {"scene near 0/0", "fur near 6/0", "scene far 0/0", "fur far 6/0", "scene render", "scene reset"},
       {"SetAlphaRef(32)"}},
      {"dynamic casters of a cube map", 2, 3, true, true,
       {"dynamic near 2/1", "dynamic far 2/1", "dynamic glass 2/1", "dynamic render", "dynamic reset"},
       {"SetAlphaRef(32)"}},
      {"superposition casters", 2, 3, false, true,
       {"dynamic near 1/0", "dynamic far 1/0", "dynamic glass 1/0", "dynamic render", "dynamic reset"},
       {"SetAlphaRef(32)"}},
      {"static casters of a cube map", 3, 3, true, true,
       {"static near 3/1", "static far 3/1", "static glass 3/1", "static render", "static reset"},
       {"SetAlphaRef(32)"}},
      {"receivers", 4, 3, false, false,
       {"receiver near 4/0", "receiver far 4/0", "receiver glass 4/0", "receiver render", "receiver reset"},
       {"SetAlphaRef(32)"}},
      {"fur", 6, 3, false, false,
       {"fur render", "fur reset"},
       {"PushRenderState(2)", "SetAlphaRef(0)", "PushDepthMode(2)", "PopRenderState()", "PopDepthMode()"}},
      {"glow kind", 5, 3, false, false, {}, {}},
      {"superposition kind", 1, 3, false, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Cfg()->g_glow.SetInt(c.glow, true);
    Set(Cfg()->dsSuperpositionShadows, c.superposition);
    client.GetWorld()->SetRenderingCubeMap(c.cube);
    Restart();
    Server().RenderList(*lists, c.kind, model, 0.0f, 0.0);
    EXPECT_EQ(log, c.offered);
    EXPECT_EQ(StateCalls(), c.calls);
  }
  // A refused node is not prepared; the others still are.
  client.GetWorld()->SetRenderingCubeMap(false);
  Render(tln::ModelsServer::kSceneRender).refused = {"near"};
  Restart();
  Server().RenderList(*lists, 0, model, 0.0f, 0.0);
  EXPECT_EQ(log, (std::vector<std::string>{"fur near 6/0", "glow near 5/0", "scene far 0/0", "fur far 6/0", "glow far 5/0",
                                           "scene render", "scene reset"}));
}

TEST_F(ModelsServerPassTest, EachNodeDrawsWithItsAlphaReferenceAndFreshSwitches) {
  const int alphaTest = 128;
  far.SetParam(tln::SgModelNode::kParamAlphaTest, &alphaTest);
  Render(tln::ModelsServer::kSceneRender).clears = true;
  Matrix44 lightViewProj;
  lightViewProj._41 = 7.0f;
  Server().PrepareFrame(lists.get(), &lightViewProj);
  for (const char* world : {"32", "50"}) {
    SCOPED_TRACE(world);
    Cfg()->alphaTestWorld.SetFromText(world, true);
    Render(tln::ModelsServer::kSceneRender).batches.clear();
    Server().RenderList(*lists, 0, model, 0.0f, 0.0);
    const auto& batches = Render(tln::ModelsServer::kSceneRender).batches;
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].alphaRef, std::atoi(world));
    EXPECT_EQ(batches[1].alphaRef, alphaTest);
    for (const tln::ModelRenderBatch& b : batches) {
      // The scene renderer cleared them for the node before.
      EXPECT_EQ(b.receiveShadows, 1);
      EXPECT_EQ(b.lightMaps, 1);
      EXPECT_EQ(b.lightViewProj._41, 7.0f);
      EXPECT_EQ(b.reserved, -1.0f);
      EXPECT_EQ(b.hardwareSkinning, 1);
    }
  }
}

TEST_F(ModelsServerPassTest, RenderItemDrawsOneNodeNow) {
  const struct {
    const char* what;
    int handle;
    int mode;
    int furDraws;
    int drawNodes;
    std::vector<std::string> offered;
    std::vector<std::string> calls;
    const char* line;
  } cases[] = {
      {"mode 2", 0, 2, 0, 1, {}, {}, nullptr},
      {"list begins", -2, 0, 0, 1, {}, {}, nullptr},
      {"list ends", -3, 0, 0, 1, {}, {}, nullptr},
      {"loading ends", -4, 0, 0, 1, {}, {}, nullptr},
      {"bad handle", -5, 0, 0, 1, {}, {}, "[ModelsServer error] RenderItem bad ServerHandle -5"},
      {"nodes off", 0, 0, 0, 0, {}, {}, nullptr},
      {"no fur",
       0, 0, 0, 1,
       {"scene near 0/0", "fur near 6/0", "glow near 5/0", "scene render", "scene reset"},
       {"PushRenderState(2)", "PushSurfaceMode(0)", "PopSurfaceMode()", "PopRenderState()"},
       nullptr},
      {"fur",
       7, 0, 1, 1,
       {"scene near 0/0", "fur near 6/0", "glow near 5/0", "scene render", "scene reset", "fur render", "fur reset"},
       {"PushRenderState(2)", "PushSurfaceMode(0)", "PopSurfaceMode()", "SetAlphaRef(0)", "PushDepthMode(2)",
        "PopDepthMode()", "SetAlphaRef(32)", "PopRenderState()"},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Cfg()->sg_drawNodes.SetInt(c.drawNodes, true);
    Render(tln::ModelsServer::kFurRender).draws = c.furDraws;
    Restart();
    LogTail lines;
    tln::ModelRenderItem item{c.mode, &near};
    Server().RenderItem(c.handle, &item);
    EXPECT_EQ(log, c.offered);
    EXPECT_EQ(StateCalls(), c.calls);
    EXPECT_EQ(lines.Count(), c.line ? 1 : 0) << lines.Text();
    if (c.line) {
      EXPECT_NE(lines.LineWith(c.line), "");
    }
  }
}

// The scene pass fills the fur and glow renderers without drawing them: their passes do.
TEST_F(ModelsServerPassTest, FurAndGlowWaitForTheirOwnPasses) {
  Render(tln::ModelsServer::kGlowRender).draws = 2;
  Render(tln::ModelsServer::kFurRender).draws = 3;
  Server().RenderList(*lists, 0, model, 0.0f, 0.0);
  EXPECT_EQ(Server().GetPassItemCount(0), 2);
  Restart();
  EXPECT_TRUE(Server().RenderPass(1));
  EXPECT_EQ(log, (std::vector<std::string>{"glow render", "glow reset"}));
  EXPECT_EQ(Server().GetPassItemCount(0), 0);
  EXPECT_EQ(Render(tln::ModelsServer::kFurRender).draws, 3);
  Restart();
  Server().RenderList(*lists, 6, model, 0.0f, 0.0);
  EXPECT_EQ(log, (std::vector<std::string>{"fur render", "fur reset"}));
}

// Nodes of the server's handles, into and out of the current scene's think set.
TEST_F(ModelsServerPassTest, NodesAreMadeForAHandleAndThinkThroughTheServer) {
  PutBox("crvdGizmo/error");
  ASSERT_TRUE(Server().Init());
  std::unique_ptr<tln::SgNode> node(Server().CreateNode(0));
  ASSERT_NE(node, nullptr);
  ASSERT_TRUE(node->IsKindOf(&tln::SgModelNode::StaticClass()));
  auto* model = static_cast<tln::SgModelNode*>(node.get());
  int handle = -2;
  EXPECT_TRUE(model->GetParam(tln::SgModelNode::kParamModel, &handle));
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(model->GetModelState().meshMatrices.size(), 1u);
  EXPECT_EQ(model->GetRenderParam(tln::SgModelNode::kParamAlphaTest), -1);
  Server().UnregisterNode(model);
  EXPECT_FALSE(model->IsInThinkSet());
  Server().RegisterNode(model);
  EXPECT_TRUE(model->IsInThinkSet());
  Server().UnregisterNode(model);
  EXPECT_FALSE(model->IsInThinkSet());
}

// A node rebuilt from its saved block shows the same model with the same render words.
TEST_F(ModelsServerPassTest, NodesComeBackFromTheirSavedBlock) {
  PutBox("crvdGizmo/error");
  ASSERT_TRUE(Server().Init());
  std::unique_ptr<tln::SgNode> node(Server().CreateNode(0));
  ASSERT_NE(node, nullptr);
  node->SetName(CStr("crate"));
  const int alphaTest = 77;
  node->SetParam(tln::SgModelNode::kParamAlphaTest, &alphaTest);
  const int size = node->GetSaveSize();
  ASSERT_GT(size, 0);
  std::vector<uint8_t> block(static_cast<size_t>(size));
  node->SaveToMemory(block.data());
  std::unique_ptr<tln::SgNode> again(Server().CreateNodeFromState(block.data(), block.size()));
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(again->IsKindOf(&tln::SgModelNode::StaticClass()));
  auto* model = static_cast<tln::SgModelNode*>(again.get());
  EXPECT_EQ(model->GetModelHandle(), 0);
  EXPECT_EQ(model->GetRenderParam(tln::SgModelNode::kParamAlphaTest), alphaTest);
  EXPECT_EQ(model->GetModelState().meshMatrices.size(), 1u);
}

}  // namespace
}  // namespace tln_test
