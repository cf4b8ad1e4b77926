// The models server in the started engine, headless, on a copy of the sample data folder: the
// box model resolves, model nodes stand in and out of the camera's view, and one frame of the
// model passes draws the box once per node in view, each inside its own world matrix.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/core/CrashHandler.h"
#include "engine/core/Log.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/serverModels.h"
#include "engine/world/World.h"
#include "platform/base/Library.h"
#include "platform/d3dx/d3dxmath.h"
#include "platform/renderer/RendererControl.h"
#include "platform/win/Window.h"
#include "tests/support/file_read.h"
#include "tests/support/sample_app.h"

namespace tln_test {
namespace {

namespace stdfs = std::filesystem;

// The renderer's "PushWorldMatrix" line for a matrix.
std::string PushLine(const Matrix44& m) {
  std::string line = "PushWorldMatrix(";
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      char number[32];
      std::snprintf(number, sizeof number, "%g", double(m.m[r][c]));
      line += (r || c ? ", " : "") + std::string(number);
    }
  }
  return line + ")";
}

class ModelsFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_folder.ready()); }
  void TearDown() override {
    g_Kernel->GetEngineCfg().sg_useVisObjects.SetFromText("yes", true);
    g_Kernel->GetEngineCfg().dsShadows.SetFromText("2", true);
  }
  // The scene has no level, so no cell grid of portals to walk: the view tests every cell.
  // Without shadows the frame draws no shadow mask, whose pass draws the boxes again: the draws
  // counted are the scene pass's.
  static void WithoutVisibilityObjects() {
    g_Kernel->GetEngineCfg().sg_useVisObjects.SetFromText("no", true);
    g_Kernel->GetEngineCfg().dsShadows.SetFromText("0", true);
  }
  // The camera at (40, 2, 30) looks along +z, 90 degrees wide, as far as 100.
  static void LookAhead(tln::IRenderer* renderer) {
    Matrix44 camera, view, projection;
    camera._41 = 40.0f, camera._42 = 2.0f, camera._43 = 30.0f;
    D3DXMatrixInverse(&view, nullptr, &camera);
    D3DXMatrixPerspectiveFovLH(&projection, 1.5707964f, 1.0f, 1.0f, 100.0f);
    renderer->SetCameraViewMatrix(view);
    renderer->SetViewMatrix(view);
    renderer->SetProjectionMatrix(projection);
  }
  // The application started on the fixture's folder, with its renderer and the box model.
  struct Started {
    tln::IRenderer* renderer = nullptr;
    tln::IRendererControl* control = nullptr;
    tln::ModelsServer* models = nullptr;
    int box = -1;
  };
  static void Start(HookedApp& app, Started& run) {
    ASSERT_TRUE(SampleAppFolder::Start(app));
    run.renderer = app.GetRenderer();
    ASSERT_NE(run.renderer, nullptr);
    run.control = static_cast<tln::IRendererControl*>(run.renderer->QueryInterface(tln::kRendererControlId));
    ASSERT_NE(run.control, nullptr);
    run.models = static_cast<tln::ModelsServer*>(app.Servers().models);
    ASSERT_NE(run.models, nullptr);
    run.box = run.models->AcquireItem(CStr("BOX_MODEL"));
    ASSERT_EQ(run.box, 0);
  }
  // A box node placed in the scene graph's root and cell grid.
  static tln::SgNode* PlaceBox(tln::ModelsServer* models, int box, tln::SceneGraph* sg, const CVector& at) {
    tln::SgNode* node = models->CreateNode(box);
    if (!node) return nullptr;
    node->SetOriginAbs(at);
    node->UpdateXForms(false, true);
    sg->GetRoot().AddChild(node);
    sg->InsertNode(node);
    return node;
  }
  static int Draws(tln::IRendererControl* control) {
    int draws = 0;
    for (int i = 0; i < control->CallCount(); ++i) draws += std::string(control->Call(i)).rfind("DrawIndexed(", 0) == 0;
    return draws;
  }

  const SampleAppFolder m_folder{"tln_models_frame_"};
};

TEST_F(ModelsFrameTest, OneFrameDrawsTheBoxOncePerNodeInView) {
  HookedApp app;
  Started run;
  ASSERT_NO_FATAL_FAILURE(Start(app, run));
  EXPECT_EQ(ReadFile(app.GetLogPath().c_str()).find("Can't create BOX model"), std::string::npos);
  tln::IRenderer* renderer = run.renderer;
  tln::IRendererControl* control = run.control;
  tln::ModelsServer* models = run.models;
  const int box = run.box;
  // The renderer outlives the shutdown, to be asked what it still holds.
  tln::Library plugin;
  ASSERT_TRUE(plugin.Load("rendrix.dll"));
  renderer->AddRef();
  {
    // The client goes before it is cleared: its nodes leave their sets as they go.
    auto client = std::make_unique<tln::CClient>();
    client->CreateWorld();
    tln::g_Client = client.get();
    tln::SceneGraph* sg = client->GetWorld()->GetSceneGraph();
    ASSERT_NE(sg, nullptr);
    LookAhead(renderer);
    WithoutVisibilityObjects();
    const struct {
      const char* name;
      CVector at;
      bool inView;
    } placed[] = {{"ahead", CVector(40, 0, 50), true}, {"aside", CVector(46, 0, 60), true},
                  {"behind", CVector(40, 0, 10), false}, {"far right", CVector(90, 0, 35), false}};
    std::vector<std::string> expected;
    for (const auto& p : placed) {
      tln::SgNode* node = PlaceBox(models, box, sg, p.at);
      ASSERT_NE(node, nullptr);
      node->SetName(CStr(p.name));
      if (!p.inView) continue;
      const auto* model = static_cast<tln::SgModelNode*>(node);
      Matrix44 world;
      D3DXMatrixMultiply(&world, &model->GetModelState().meshMatrices.at(0), &node->GetWorldMatrix());
      expected.push_back(PushLine(world));
    }

    // The world's frame: its view into queue 0, then the opaque and blended passes.
    control->ClearCalls();
    control->EnableCallLog(true);
    client->GetWorld()->Render();
    const tln::VisibleNodeLists& lists = sg->GetQueue(0).nodes;
    EXPECT_EQ(lists.classCounts[tln::SceneClassIndex(&tln::SgModelNode::StaticClass())], 2);
    std::vector<std::string> calls;
    for (int i = 0; i < control->CallCount(); ++i) calls.emplace_back(control->Call(i));
    for (unsigned pass = 2; pass <= 4; ++pass) sg->RenderPass(pass);
    int pushed = 0, popped = 0;
    for (int i = 0; i < control->CallCount(); ++i) {
      const std::string call = control->Call(i);
      pushed += call.rfind("PushRenderState(", 0) == 0;
      popped += call == "PopRenderState()";
    }
    control->EnableCallLog(false);

    // Each draw of the scene pass inside the world matrix that was pushed for it.
    std::vector<std::string> drawnIn;
    std::string open;
    int draws = 0;
    for (const std::string& call : calls) {
      if (call.rfind("PushWorldMatrix(", 0) == 0) open = call;
      if (call == "PopWorldMatrix()") open.clear();
      if (call.rfind("DrawIndexed(", 0) == 0) {
        ++draws;
        drawnIn.push_back(open);
      }
    }
    EXPECT_EQ(draws, 2);
    std::sort(drawnIn.begin(), drawnIn.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(drawnIn, expected);
    for (int s = 0; s < static_cast<int>(tln::RendererStack::Count); ++s)
      EXPECT_EQ(control->StackDepth(tln::RendererStack(s)), 0) << s;
    EXPECT_EQ(pushed, popped);
    EXPECT_EQ(control->EmptyRestores(), 0);
    client.reset();
    tln::g_Client = nullptr;
  }

  std::set<int> builtIn;
  for (int kind = 0; kind < 5; ++kind) builtIn.insert(renderer->GetDefaultTexture(kind));
  app.Shutdown();
  EXPECT_EQ(control->LiveVertexBuffers(), 0);
  EXPECT_EQ(control->LiveIndexBuffers(), 0);
  // Only the renderer's own built-in textures stay.
  EXPECT_EQ(control->LiveTextures(), static_cast<int>(builtIn.size()));
  EXPECT_EQ(control->LiveEffects(), 0);
  EXPECT_EQ(renderer->Release(), 0);
}

// The engine's frame hands the draw pools out afresh every frame: a hundred boxes in view draw
// as many times at frame 1,000 as at frame 0, and the memory held stays as it was.
TEST_F(ModelsFrameTest, EveryFrameDrawsItsBoxesAgainInTheSameMemory) {
  HookedApp app;
  Started run;
  ASSERT_NO_FATAL_FAILURE(Start(app, run));
  tln::IRenderer* renderer = run.renderer;
  tln::IRendererControl* control = run.control;
  tln::ModelsServer* models = run.models;
  const int box = run.box;
  {
    auto client = std::make_unique<tln::CClient>();
    client->CreateWorld();
    tln::g_Client = client.get();
    tln::SceneGraph* sg = client->GetWorld()->GetSceneGraph();
    ASSERT_NE(sg, nullptr);
    LookAhead(renderer);
    WithoutVisibilityObjects();
    // Ten rows of ten ahead of the camera, all inside its view.
    constexpr int kBoxes = 100;
    for (int i = 0; i < kBoxes; ++i)
      ASSERT_NE(PlaceBox(models, box, sg, CVector(35.0f + float(i % 10), 0.0f, 50.0f + 2.0f * float(i / 10))), nullptr);
    const int frames[] = {0, 1, 200, 1000};
    int held = 0;
    for (int frame = 0, next = 0; frame <= frames[std::size(frames) - 1]; ++frame) {
      const bool noted = frame == frames[next];
      control->ClearCalls();
      control->EnableCallLog(noted);
      client->GetWorld()->Render();
      control->EnableCallLog(false);
      if (!noted) continue;
      ++next;
      SCOPED_TRACE(frame);
      EXPECT_EQ(Draws(control), kBoxes);
      // From the second frame on, nothing more is held.
      if (frame == 1) held = g_Kernel->GetUsedBytes();
      if (frame > 1) {
        EXPECT_LE(g_Kernel->GetUsedBytes() - held, 64 * 1024);
      }
    }
    client.reset();
    tln::g_Client = nullptr;
  }
  app.Shutdown();
}

}  // namespace
}  // namespace tln_test
