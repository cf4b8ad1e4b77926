// The sample level as a player first sees it: the engine started on a copy of the sample data
// folder (its first start compiles the models' effects), the level loaded by the client's world,
// the dynamic scene's three boxes where its script places them, the skinned walker between two
// of them posed by its walk, and one frame of the world drawn
// by the renderer plug-in off-screen at 1024 x 768 from a fixed camera with the clock held.
// Golden picture tests/data/frames/sample_level.png, written with TLN_UPDATE_GOLDENS=1; and the
// same view with the walker posed by a blend tree of its own, half way from idle to walk and
// mid-stride (tests/data/frames/sample_walker_blend.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/serverModels.h"
#include "engine/world/World.h"
#include "platform/d3dx/d3dxmath.h"
#include "platform/renderer/RendererControl.h"
#include "tests/support/file_read.h"
#include "tests/support/golden_image.h"
#include "tests/support/sample_app.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kTolerance = 6;

// The camera south-east of the boxes, above the ground, looking north-west and down at them.
void LookAtTheBoxes(tln::IRenderer* renderer) {
  const CVector eye(52.0f, 18.0f, 36.0f), at(32.0f, 4.0f, 58.0f), up(0.0f, 1.0f, 0.0f);
  Matrix44 view, projection;
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&projection, 1.0471976f, float(kWidth) / float(kHeight), 0.5f, 400.0f);
  renderer->SetCameraViewMatrix(view);
  renderer->SetViewMatrix(view);
  renderer->SetProjectionMatrix(projection);
}

TEST(SampleLevelFrame, TheLitLevelMatchesItsGolden) {
  const tln_test::SampleAppFolder folder("tln_sample_frame_");
  ASSERT_TRUE(folder.ready());
  tln_test::HookedApp app;
  ASSERT_TRUE(tln_test::SampleAppFolder::Start(app));
  tln::IRenderer* renderer = app.GetRenderer();
  ASSERT_NE(renderer, nullptr);
  auto* control = static_cast<tln::IRendererControl*>(renderer->QueryInterface(tln::kRendererControlId));
  ASSERT_NE(control, nullptr);
  ASSERT_TRUE(renderer->ResetDevice(nullptr, kWidth, kHeight, false));
  auto* models = static_cast<tln::ModelsServer*>(app.Servers().models);
  ASSERT_NE(models, nullptr);
  const std::string log = tln_test::ReadFile(app.GetLogPath().c_str());
  EXPECT_EQ(log.find("[ Shader builder error ]"), std::string::npos) << log;
  const struct View {
    const char* golden;
    void (*pose)(tln::SgModelNode* walker);
  } views[] = {
      // Posed by one think step of its walk (its arm raised: no frame of the walk is the bind
      // pose).
      {"sample_level",
       [](tln::SgModelNode* walker) {
         walker->SetAnimation(CStr("walk"), true, true);
         walker->Think(0.05f, 0.0, true);
       }},
      // An axis blend in driver mode over idle (speed 0) and walk (speed 1) at speed 0.5, a
      // quarter of a second into both.
      {"sample_walker_blend",
       [](tln::SgModelNode* walker) {
         tln::cAnimationBlendNode* root = walker->CreateBlendNode();
         root->SetBlendKind(tln::cAnimationBlendNode::kAxisBlend);
         root->SetDriverMode(true);
         root->SetTransSpeed(0.0f);
         root->SetWeight(1.0f);
         root->SetAxisPos(CStr("speed"), 0.5f);
         for (const char* name : {"idle", "walk"}) {
           tln::cAnimationBlendNode* child = walker->CreateBlendNode();
           child->SetName(CStr(name));
           child->SetAnimationByName(CStr(name));
           child->SetIsLooped(true);
           child->SetRadius(1.0f);
           child->SetAxisPos(CStr("speed"), name[0] == 'w' ? 1.0f : 0.0f);
           root->AppendChild(child);
         }
         walker->SetCurrentRootBlendNode(root);
         walker->UpdateAnimation(0.25f);
       }},
  };
  for (const View& view : views) {
    SCOPED_TRACE(view.golden);
    auto client = std::make_unique<tln::CClient>();
    client->CreateWorld();
    tln::g_Client = client.get();
    tln::World& world = *client->GetWorld();
    tln::LevelCamera camera;
    ASSERT_EQ(world.Load(CStr("data/maps/sample.ssl"), &camera, true), 1);
    tln::SceneGraph* sg = world.GetSceneGraph();
    ASSERT_NE(sg, nullptr);
    // Where the dynamic scene's script places its boxes, on the ground.
    const int box = models->AcquireItem(CStr("data/models/crvdGizmo/error/model.xml"));
    ASSERT_GE(box, 0);
    for (const CVector& at : {CVector(30, 0, 60), CVector(34, 0, 60), CVector(30, 0, 20)}) {
      tln::SgNode* node = models->CreateNode(box);
      ASSERT_NE(node, nullptr);
      node->SetOriginAbs(CVector(at.x, world.GetLandscape()->GetHeight(at.x, at.z), at.z));
      node->UpdateXForms(false, true);
      sg->GetRoot().AddChild(node);
      sg->InsertNode(node);
    }
    // The skinned walker between the two boxes.
    const int walker = models->AcquireItem(CStr("data/models/sample/walker/model.xml"));
    ASSERT_GE(walker, 0);
    auto* walkerNode = static_cast<tln::SgModelNode*>(models->CreateNode(walker));
    ASSERT_NE(walkerNode, nullptr);
    walkerNode->SetOriginAbs(CVector(32, world.GetLandscape()->GetHeight(32, 60), 60));
    walkerNode->UpdateXForms(false, true);
    sg->GetRoot().AddChild(walkerNode);
    sg->InsertNode(walkerNode);
    view.pose(walkerNode);
    ASSERT_FALSE(walkerNode->GetModelState().boneMatrices.empty());
    // One weather step evaluates the weather's colours, which the frame is lit with.
    ASSERT_TRUE(world.GetWeatherManager().Update());
    LookAtTheBoxes(renderer);
    // The clock held: the world is not stepped between frames, so the second frame draws what
    // the first did with every per-frame target filled.
    tln_test::Picture frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.pixels.assign(size_t(kWidth) * kHeight, 0);
    for (int i = 0; i < 2; ++i) {
      control->ClearCalls();
      control->EnableCallLog(i == 1);
      ASSERT_TRUE(renderer->BeginScene());
      world.Render();
      renderer->EndScene();
      renderer->Present();
    }
    control->EnableCallLog(false);
    ASSERT_TRUE(control->ReadBackBuffer(frame.pixels.data(), kWidth, kHeight));
    // The terrain's normals reach the lighting composite: the feature target (the one cleared
    // to the upright normal) is marked terrain (alpha 0) over most of the view, which shows
    // ground below the horizon.
    int feature = -1;
    for (int i = 0; i + 1 < control->CallCount(); ++i) {
      int target = -1;
      if (std::sscanf(control->Call(i), "SetRenderTarget(%d,", &target) == 1 &&
          std::string(control->Call(i + 1)) == "Clear(1, 0xFF7FFF7F)") {
        feature = target;
      }
    }
    control->ClearCalls();
    ASSERT_GE(feature, 0);
    int featureWidth = 0;
    int featureHeight = 0;
    renderer->GetTextureSize(&feature, &featureWidth, &featureHeight);
    int pitch = 0;
    const auto* normals = static_cast<const uint32_t*>(renderer->LockTexture(&feature, tln::IRenderer::kLockRead, &pitch));
    ASSERT_NE(normals, nullptr);
    int ground = 0;
    for (int y = 0; y < featureHeight; ++y) {
      for (int x = 0; x < featureWidth; ++x) ground += (normals[y * (pitch / 4) + x] >> 24) == 0;
    }
    renderer->UnlockTexture(&feature);
    EXPECT_GT(ground, featureWidth * featureHeight / 2);
    // The screen shows no alpha: the passes leave their own in the back buffer.
    for (uint32_t& pixel : frame.pixels) pixel |= 0xFF000000u;
    EXPECT_EQ(tln_test::CompareWithGolden(frame, tln_test::DataPath(std::string("frames/") + view.golden + ".png"),
                                          kTolerance, view.golden),
              "");
    // The white box at (30, 60) shows its top, its +x face and its -z face. Each is lit as the
    // formula beside the model shaders says: saturate(max(n . s, 0) x d + a) x the texel, with
    // s the sun (azimuth 45, ascension 53), d the sun's diffuse and a the ambient colour; the
    // texel cancels out of each face's ratio to the face the sun does not reach (-z).
    const CVector sun = world.GetSunVector();
    const float d = float((world.GetDiffuseColor() >> 16) & 0xFF) / 255.0f;
    const float a = float((world.GetAmbientColor() >> 16) & 0xFF) / 255.0f;
    // The weather's distance fog lifts every face towards the fog colour; the faces are compared
    // in a frame drawn without it.
    tln::CVar& fogOn = g_Kernel->GetEngineCfg().r_enableFog;
    const std::string fogText = fogOn.GetText().c_str();
    fogOn.SetFromText("0", true);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(renderer->BeginScene());
      world.Render();
      renderer->EndScene();
      renderer->Present();
    }
    fogOn.SetFromText(fogText.c_str(), true);
    ASSERT_TRUE(control->ReadBackBuffer(frame.pixels.data(), kWidth, kHeight));
    const auto red = [&](int x, int y) { return float((frame.pixels[size_t(y) * kWidth + size_t(x)] >> 16) & 0xFF); };
    const float away = red(502, 257);
    ASSERT_GT(away, 0.0f);
    const struct Face {
      const char* name;
      int x, y;
      float facing;  // n . s
    } faces[] = {{"top", 509, 243, sun.y}, {"+x", 518, 257, sun.x}};
    for (const Face& f : faces) {
      SCOPED_TRACE(f.name);
      EXPECT_NEAR(red(f.x, f.y) / away, std::min(f.facing * d + a, 1.0f) / a, 0.06f);
    }
    world.Unload(true);
    tln::g_Client = nullptr;
  }
  app.Shutdown();
}

}  // namespace
