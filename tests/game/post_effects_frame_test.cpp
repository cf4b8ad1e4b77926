// The post effects on the renderer plug-in's device: the engine started on a copy of the sample,
// the sample level drawn off-screen at 1024 x 768 from a fixed camera, then the passes run over
// that frame as the game runs them. A glow with nothing glowing adds nothing, the black-and-white
// pass greys each pixel to its luminance, a fade darkens by its alpha, and the next frame's 3D
// view is drawn as before; the sample's beacon glows once switched to its glowing skin, and a
// decal child placed on the ground lays its marks there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/app/PostEffects.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/DecalList.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/servers/serverParticles.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/serverModels.h"
#include "engine/world/LandscapeDecalTerrain.h"
#include "engine/world/World.h"
#include "platform/d3dx/d3dxmath.h"
#include "platform/renderer/RendererControl.h"
#include "tests/support/golden_image.h"
#include "tests/support/sample_app.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr const char* kBeacon = "data/models/sample/beacon/model.xml";

class PostEffectsFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.ready());
    ASSERT_TRUE(tln_test::SampleAppFolder::Start(app));
    renderer = app.GetRenderer();
    ASSERT_NE(renderer, nullptr);
    control = static_cast<tln::IRendererControl*>(renderer->QueryInterface(tln::kRendererControlId));
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(renderer->ResetDevice(nullptr, kWidth, kHeight, false));
    client = std::make_unique<tln::CClient>();
    client->CreateWorld();
    tln::g_Client = client.get();
    world = client->GetWorld();
    tln::LevelCamera camera;
    ASSERT_EQ(world->Load(CStr("data/maps/sample.ssl"), &camera, true), 1);
    // A white box in the middle of the view, on the ground.
    ASSERT_NE(Place("data/models/crvdGizmo/error/model.xml", 30, 60, 0.0f), nullptr);
    ASSERT_TRUE(world->GetWeatherManager().Update());
    const CVector eye(52.0f, 18.0f, 36.0f), at(32.0f, 4.0f, 58.0f), up(0.0f, 1.0f, 0.0f);
    Matrix44 view, projection;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 1.0471976f, float(kWidth) / float(kHeight), 0.5f, 400.0f);
    renderer->SetCameraViewMatrix(view);
    renderer->SetViewMatrix(view);
    renderer->SetProjectionMatrix(projection);
    plain = Frame([](tln::PostEffects*) {});
  }
  void TearDown() override {
    cfg.g_glow.SetFromText("3", true);
    cfg.g_bloom.SetFromText("no", true);
    if (world) world->Unload(true);
    tln::g_Client = nullptr;
    client.reset();
    app.Shutdown();
  }

  // A node of the model standing lift above the ground at (x, z) in the scene; null when the
  // model gives none.
  tln::SgModelNode* Place(const char* model, float x, float z, float lift) {
    auto* models = static_cast<tln::ModelsServer*>(app.Servers().models);
    const int item = models ? models->AcquireItem(CStr(model)) : -1;
    auto* node = item >= 0 ? static_cast<tln::SgModelNode*>(models->CreateNode(item)) : nullptr;
    if (!node) return nullptr;
    Stand(node, x, z, lift);
    world->GetSceneGraph()->GetRoot().AddChild(node);
    world->GetSceneGraph()->InsertNode(node);
    return node;
  }
  void Stand(tln::SgNode* node, float x, float z, float lift) {
    node->SetOriginAbs(CVector(x, world->GetLandscape()->GetHeight(x, z) + lift, z));
    node->UpdateXForms(false, true);
  }

  // The world drawn twice with the clock held (the second frame has every per-frame target
  // filled), the passes run after the world in the second; that frame as drawn.
  template <typename Passes>
  tln_test::Picture Frame(Passes passes, tln::PostEffects* effects = nullptr) {
    tln_test::Picture frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.pixels.assign(size_t(kWidth) * kHeight, 0);
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(renderer->BeginScene());
      world->Render();
      if (i == 1 && effects) {
        effects->BeginFrame();
        passes(effects);
        effects->EndFrame();
      }
      renderer->EndScene();
      if (i == 1) {
        EXPECT_TRUE(control->ReadBackBuffer(frame.pixels.data(), kWidth, kHeight));
      }
      renderer->Present();
    }
    for (uint32_t& pixel : frame.pixels) pixel |= 0xFF000000u;
    return frame;
  }
  // The pixels whose channels differ from the plain frame's by more than the tolerance.
  int Changed(const tln_test::Picture& frame, int tolerance = 6) const { return Differing(frame, plain, tolerance); }
  static int Differing(const tln_test::Picture& a, const tln_test::Picture& b, int tolerance = 6) {
    int n = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
      n += tln_test::ChannelDistance(a.pixels[i], b.pixels[i]) > tolerance;
    return n;
  }

  tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
  const tln_test::SampleAppFolder folder{"tln_post_frame_"};
  tln_test::HookedApp app;
  tln::IRenderer* renderer = nullptr;
  tln::IRendererControl* control = nullptr;
  std::unique_ptr<tln::CClient> client;
  tln::World* world = nullptr;
  tln_test::Picture plain;
};

// The view itself differs from a blank one: the passes below have something to change.
int Distinct(const tln_test::Picture& frame) {
  int n = 0;
  for (uint32_t pixel : frame.pixels) n += pixel != frame.pixels[0];
  return n;
}

TEST_F(PostEffectsFrame, AGlowOfNothingAddsNothingAndTheViewStays) {
  ASSERT_GT(Distinct(plain), kWidth * kHeight / 2);
  for (const char* glow : {"2", "3"}) {
    SCOPED_TRACE(std::string("g_glow ") + glow);
    cfg.g_glow.SetFromText(glow, true);
    // With the bloom on, the glow is blurred through the 256 x 256 targets too.
    for (const char* bloom : {"no", "yes"}) {
      SCOPED_TRACE(std::string("g_bloom ") + bloom);
      cfg.g_bloom.SetFromText(bloom, true);
      auto effects = std::make_unique<tln::PostEffects>();
      ASSERT_GE(effects->GetSceneTexture(), 0);
      const tln_test::Picture glowing = Frame([](tln::PostEffects* e) { e->RenderGlow(); }, effects.get());
      EXPECT_EQ(Changed(glowing), 0);
      // The frame after the passes draws the same view: the targets, viewport and states the
      // passes used are given back.
      const tln_test::Picture next = Frame([](tln::PostEffects*) {});
      EXPECT_EQ(Changed(next), 0);
      if (HasFailure()) tln_test::WritePng(std::string("post_glow_") + glow + bloom + ".actual.png", glowing);
    }
  }
}

TEST_F(PostEffectsFrame, BlackAndWhiteGreysEachPixelToItsLuminance) {
  auto effects = std::make_unique<tln::PostEffects>();
  const struct {
    float amount;
  } cases[] = {{1.0f}, {0.5f}, {0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE("amount " + std::to_string(c.amount));
    const float amount = c.amount;
    const tln_test::Picture grey =
        Frame([amount](tln::PostEffects* e) { e->RenderBlackAndWhite(amount); }, effects.get());
    int wrong = 0;
    for (size_t i = 0; i < grey.pixels.size(); ++i) {
      const uint32_t p = plain.pixels[i];
      const float r = float((p >> 16) & 0xFF), g = float((p >> 8) & 0xFF), b = float(p & 0xFF);
      const float y = 0.30f * r + 0.59f * g + 0.11f * b;
      const float want[3] = {r + (y - r) * amount, g + (y - g) * amount, b + (y - b) * amount};
      const uint32_t q = grey.pixels[i];
      const float got[3] = {float((q >> 16) & 0xFF), float((q >> 8) & 0xFF), float(q & 0xFF)};
      for (int k = 0; k < 3; ++k) wrong += std::abs(got[k] - want[k]) > 3.0f;
    }
    EXPECT_EQ(wrong, 0);
    if (HasFailure()) tln_test::WritePng("post_bw_" + std::to_string(int(amount * 10)) + ".actual.png", grey);
  }
  EXPECT_EQ(Changed(Frame([](tln::PostEffects*) {})), 0);
}

// The fade lays black over the frame by its alpha, and the frame after it is as before.
TEST_F(PostEffectsFrame, AFadeDarkensTheFrameByItsAlpha) {
  auto effects = std::make_unique<tln::PostEffects>();
  for (const float alpha : {0.5f, 1.0f}) {
    SCOPED_TRACE("alpha " + std::to_string(alpha));
    const tln_test::Picture faded = Frame([alpha](tln::PostEffects* e) { e->RenderFade(alpha); }, effects.get());
    int wrong = 0;
    for (size_t i = 0; i < faded.pixels.size(); ++i) {
      for (int shift : {16, 8, 0}) {
        const float want = float((plain.pixels[i] >> shift) & 0xFF) * (1.0f - alpha);
        wrong += std::abs(float((faded.pixels[i] >> shift) & 0xFF) - want) > 2.0f;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_EQ(Changed(Frame([](tln::PostEffects*) {})), 0);
}

// The sample's beacon in front of the camera, first in its plain skin, then switched to its
// glowing one with an outline and its cap hidden, each frame run through the glow pass as the
// game's g_glow 2 with the bloom on (the glow blurred through the 256 x 256 targets). Golden
// pictures tests/data/frames/beacon_plain.png and beacon_glowing.png, written with
// TLN_UPDATE_GOLDENS=1.
TEST_F(PostEffectsFrame, TheBeaconsGlowingSkinGlowsAroundItAfterTheSwitch) {
  tln::SgModelNode* beacon = Place(kBeacon, 40, 50, 0.0f);
  ASSERT_NE(beacon, nullptr);
  cfg.g_glow.SetFromText("2", true);
  cfg.g_bloom.SetFromText("yes", true);
  auto effects = std::make_unique<tln::PostEffects>();
  const auto glow = [](tln::PostEffects* e) { e->RenderGlow(); };
  const tln_test::Picture plainSkin = Frame(glow, effects.get());
  EXPECT_EQ(tln_test::CompareWithGolden(plainSkin, tln_test::DataPath("frames/beacon_plain.png"), 6, "beacon_plain"), "");
  // Nothing of the plain skin glows: the pass leaves its frame as drawn.
  EXPECT_EQ(Differing(plainSkin, Frame([](tln::PostEffects*) {}, effects.get())), 0);

  EXPECT_TRUE(beacon->SwitchModelSkin(CStr("glowing")));
  EXPECT_TRUE(beacon->GetModelState().hasGlow);
  beacon->SetOutlineRender(true);
  beacon->SetOutlineColor(0xFF20E040u);
  beacon->SetMeshVisible(1, false);
  const tln_test::Picture glowingSkin = Frame(glow, effects.get());
  EXPECT_EQ(tln_test::CompareWithGolden(glowingSkin, tln_test::DataPath("frames/beacon_glowing.png"), 6, "beacon_glowing"),
            "");
  // The glow adds light, never takes it, and spreads past the post: pixels the glow pass
  // brightened lie around it, and more of them than the post covers alone.
  const tln_test::Picture without = Frame([](tln::PostEffects*) {}, effects.get());
  int brighter = 0, darker = 0;
  for (size_t i = 0; i < glowingSkin.pixels.size(); ++i) {
    const uint32_t a = glowingSkin.pixels[i], b = without.pixels[i];
    const int red = int((a >> 16) & 0xFF) - int((b >> 16) & 0xFF);
    brighter += red > 6;
    darker += red < -6;
  }
  EXPECT_EQ(darker, 0);
  EXPECT_GT(brighter, 2000);
  EXPECT_LT(brighter, kWidth * kHeight / 4);
}

// The glow is drawn against the frame's depth: a glowing post buried in the ground adds no
// light through it.
TEST_F(PostEffectsFrame, AGlowingModelTheGroundHidesDoesNotGlowThroughIt) {
  tln::SgModelNode* beacon = Place(kBeacon, 40, 50, -3.0f);
  ASSERT_NE(beacon, nullptr);
  ASSERT_TRUE(beacon->SwitchModelSkin(CStr("glowing")));
  cfg.g_glow.SetFromText("2", true);
  auto effects = std::make_unique<tln::PostEffects>();
  const tln_test::Picture glowing = Frame([](tln::PostEffects* e) { e->RenderGlow(); }, effects.get());
  EXPECT_EQ(Differing(glowing, Frame([](tln::PostEffects*) {}, effects.get())), 0);
  // Above the ground it glows.
  Stand(beacon, 40, 50, 0.0f);
  const tln_test::Picture standing = Frame([](tln::PostEffects* e) { e->RenderGlow(); }, effects.get());
  EXPECT_GT(Differing(standing, Frame([](tln::PostEffects*) {}, effects.get())), 500);
}

// A node placed on the ground with a child of the sample's "LAND_DECAL" system hands it to the
// world's decals, which lay its marks on the terrain over a few fixed steps. Golden picture
// tests/data/frames/decal_on_ground.png, written with TLN_UPDATE_GOLDENS=1. The decals saved
// and loaded into an empty list hold the same placement.
TEST_F(PostEffectsFrame, ADecalChildLaysItsMarksOnTheGround) {
  const int id = cfg.GetModelId("data/effects/decal/scorch.psm");
  tln::SgNode* decal = client->CreateNode(id);
  ASSERT_NE(decal, nullptr);
  ASSERT_EQ(decal->GetClass(), &tln::SgParticlesNode::StaticClass());
  auto* holder = new tln::SgNode();
  holder->AddChild(decal);
  Stand(holder, 40, 50, 0.0f);
  world->GetSceneGraph()->GetRoot().AddChild(holder);
  holder->OnPlaced();
  tln::DecalList& decals = world->GetDecals();
  ASSERT_EQ(decals.GetEntries().size(), 1u);
  ASSERT_EQ(decals.GetEntries()[0].placements.size(), 1u);
  // The decal child went into the list.
  EXPECT_EQ(holder->GetNumChildren(), 0);
  // A second of fixed 1/30 s steps: each lays the decal's new marks on the terrain.
  const tln::LandscapeDecalTerrain terrain(world->GetLandscape());
  decals.SetTerrain(&terrain);
  for (int i = 0; i < 30; ++i) decals.Step(1.0f / 30.0f);
  decals.SetTerrain(nullptr);
  const tln_test::Picture marked = Frame([](tln::PostEffects*) {});
  EXPECT_GT(Changed(marked, 24), 500);
  EXPECT_EQ(tln_test::CompareWithGolden(marked, tln_test::DataPath("frames/decal_on_ground.png"), 6, "decal_on_ground"),
            "");
  const std::vector<uint8_t> saved = decals.SaveToMemory();
  tln::DecalList reloaded;
  reloaded.LoadFromMemory(saved.data(), saved.size());
  ASSERT_EQ(reloaded.GetEntries().size(), 1u);
  ASSERT_EQ(reloaded.GetEntries()[0].placements.size(), 1u);
  const tln::DecalPlacement& a = reloaded.GetEntries()[0].placements[0];
  const tln::DecalPlacement& b = decals.GetEntries()[0].placements[0];
  EXPECT_EQ(std::memcmp(&a.transform, &b.transform, sizeof a.transform), 0);
  EXPECT_EQ(a.age, b.age);
  EXPECT_EQ(a.state, b.state);
  EXPECT_NE(reloaded.GetEntries()[0].system, nullptr);
}

}  // namespace
