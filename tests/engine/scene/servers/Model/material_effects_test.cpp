// The effects of model drawing: what Init loads and in which order, the technique tables,
// technique selection by feature flags and light counts, and what Clear leaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/engine/scene/servers/Model/material_fixture.h"

namespace {

using tln::MaterialManager;

class MaterialEffectsTest : public tln_test::MaterialTest {
 protected:
  std::vector<std::string> CreatedEffects() {
    std::vector<std::string> out;
    for (int i = 0; i < control->CallCount(); ++i) {
      const std::string call = control->Call(i);
      if (call.rfind("CreateEffect(", 0) == 0) out.push_back(call);
    }
    return out;
  }
  std::string TechniqueName(tln::IEffect* effect, int technique) {
    tln::IEffectControl* c = Control(effect);
    const char* name = c ? c->TechniqueName(technique) : nullptr;
    return name ? name : "none";
  }
};

TEST_F(MaterialEffectsTest, InitLoadsTheUtilityDefaultAndCompiledEffectsThenTheDefaultMaterial) {
  PutAll();
  std::remove((dir / "shaders/compiledshaders/tree.fx").c_str());
  control->EnableCallLog(true);
  EXPECT_EQ(manager.Init(), 0);

  std::vector<std::string> expected;
  for (const char* file : MaterialManager::kUtilityFiles) expected.push_back(std::string("CreateEffect(\"") + file + "\", 1)");
  expected.push_back("CreateEffect(\"%data_engine%/shaders/default_shader.fx\", 1)");
  for (const char* shader : MaterialManager::kCompiledShaders) {
    expected.push_back(std::string("CreateEffect(\"%data_engine%/shaders/compiledshaders/") + shader + ".fx\", 1)");
  }
  EXPECT_EQ(CreatedEffects(), expected);

  // SetOption(1) on each utility effect, outline, glow, fur, shadow, aim, shadow-map creation,
  // light mapper, volume map, ambient occlusion.
  std::vector<int> order;
  for (int kind : {7, 5, 6, 4, 1, 8, 9, 10}) {
    tln::IEffectControl* c = Control(manager.GetUtilityEffect(kind));
    ASSERT_NE(c, nullptr) << kind;
    EXPECT_EQ(c->Option(), 1) << kind;
    order.push_back(c->OptionSequence());
  }
  const int first = order[0];
  EXPECT_EQ(order, std::vector<int>({first, first + 1, first + 2, first + 3, first + 5, first + 6, first + 7, first + 8}));
  EXPECT_EQ(Control(manager.GetDefaultShaderEffect()->effect)->Option(), 0);
  // Kinds by the table; 2 and 3 share the shadow-map creation effect; others none.
  EXPECT_EQ(TechniqueName(manager.GetUtilityEffect(3), 0), "shadowmapcreate");
  EXPECT_EQ(TechniqueName(manager.GetUtilityEffect(2), 0), "shadowmapcreate");
  EXPECT_EQ(TechniqueName(manager.GetUtilityEffect(10), 0), "ao");
  for (int kind : {0, 11, -1}) EXPECT_EQ(manager.GetUtilityEffect(kind), nullptr) << kind;

  // The effect that did not load leaves its map entry out: its materials draw with the default.
  EXPECT_EQ(manager.GetShaderEffect(CStr("tree")), nullptr);
  ASSERT_NE(manager.GetShaderEffect(CStr("bump")), nullptr);
  EXPECT_EQ(TechniqueName(manager.GetMaterialEffect(0), 0), "diffuse");
  EXPECT_EQ(TechniqueName(manager.GetMaterialEffect(Make("t.mat", "tree", "")), 0), "default");
  EXPECT_EQ(TechniqueName(manager.GetMaterialEffect(Make("p.mat", "parallax", "")), 0), "default");
  EXPECT_EQ(manager.GetMaterialEffect(-1), nullptr);
  EXPECT_STREQ(manager.GetMaterial(0)->name.c_str(), "data/materials/_crv_dummy.mat");
  EXPECT_EQ(manager.AddDefaultReference(), 2);
}

TEST_F(MaterialEffectsTest, FixedFunctionModeLoadsOnlyTheDefaultMaterial) {
  PutAll();
  Set(Cfg()->r_enableFFP, true);
  control->EnableCallLog(true);
  EXPECT_EQ(manager.Init(), 0);
  EXPECT_TRUE(CreatedEffects().empty());
  EXPECT_EQ(control->LiveEffects(), 0);
  EXPECT_EQ(manager.GetMaterialEffect(0), nullptr);
  EXPECT_EQ(manager.GetMaterial(0)->techniques, nullptr);
  EXPECT_EQ(manager.GetDefaultShaderEffect(), nullptr);
  EXPECT_EQ(manager.SelectTechnique(0, 0, 0, 0), 0);
  // Without a default material, no default reference.
  manager.Clear();
  EXPECT_EQ(manager.AddDefaultReference(), 0);
}

TEST_F(MaterialEffectsTest, TechniquesAreFiledByFeatureBitsAndLightSlotTheLaterWinning) {
  PutEffect("e.fx",
            "technique t0 0 0\n"
            "technique t1 0x5 0\n"
            "technique t2 0x104 2\n"
            "technique t3 0x304 1\n"
            "technique t4 0x1104 0\n"
            "technique t5 0 0\n"
            "technique t6 0x84 0\n"
            "technique t7 0x104 4\n"
            "technique t8 0x1104 7\n"
            "technique t9 0x204 3\n"
            "technique t10 0x100 0\n");
  tln::ShaderEffect entry;
  tln_test::LogTail log;
  ASSERT_TRUE(manager.LoadShaderEffect(CStr("e.fx"), entry));
  std::vector<std::pair<int, int>> filed;
  for (int i = 0; i < tln::ShaderEffect::kTableSize; ++i) {
    if (entry.table[size_t(i)] != -1) filed.emplace_back(i, entry.table[size_t(i)]);
  }
  // Counts outside one to three have no slot unless the technique takes all lights.
  EXPECT_EQ(filed, (std::vector<std::pair<int, int>>{{0, 5}, {32, 9}, {33, 8}, {35, 2}, {37, 3}, {40, 1}}));
  EXPECT_EQ(log.Count(), 1);
  EXPECT_TRUE(log.Has("[ ERROR ]Material manager : Skipped 2 techniques with a light count outside 1..3 in effect: e.fx"));
  entry.effect->Release();
  EXPECT_FALSE(manager.LoadShaderEffect(CStr("missing.fx"), entry));
  EXPECT_EQ(entry.effect, nullptr);
}

TEST_F(MaterialEffectsTest, SelectionTakesTheBestTechniqueTheTableHas) {
  PutAll();
  PutEffect("shaders/compiledshaders/diffuse.fx",
            "technique base 0 0\n"
            "technique lm 0x4 0\n"
            "technique lmDl1 0x104 1\n"
            "technique lmHqDl2 0x304 2\n"
            "technique lmDl3 0x104 3\n"
            "technique lmAll 0x1104 0\n"
            "technique skinnedLm 0x5 0\n"
            "technique animated 0x10 0\n");
  ASSERT_EQ(manager.Init(), 0);
  const int animated = Make("anim.mat", "diffuse",
                            "<MaterialColor><Stage time=\"0\" fromColor=\"1 0 0\"/><Stage time=\"1\" fromColor=\"0 1 0\"/></MaterialColor>");
  ASSERT_TRUE(manager.IsTextureAnimated(animated));
  tln::IEffect* effect = manager.GetMaterialEffect(0);

  const struct {
    int material;
    int kind;
    int flags;
    int lights;
    bool ps30;
    const char* technique;
  } cases[] = {
      {0, 0, 0x0, 0, true, "base"},
      {0, 0, 0x4, -2, true, "lm"},
      // Two lights where only one- and no-light techniques exist; high quality wins.
      {0, 0, 0x104, 2, false, "lmDl1"},
      {0, 0, 0x304, 2, false, "lmHqDl2"},
      {0, 0, 0x304, 1, false, "lmDl1"},
      // No lit technique asked for: the unlit one.
      {0, 0, 0x4, 2, false, "lm"},
      {0, 0, 0x104, 7, false, "lmDl3"},
      // The all-lights technique answers every count from 1, whatever 0x100 and 0x200 say.
      {0, 0, 0x4, 1, true, "lmAll"},
      {0, 0, 0x304, 7, true, "lmAll"},
      {0, 0, 0x4, 0, true, "lm"},
      // A feature without a technique is dropped, later bits are tried on the base so far.
      {0, 0, 0x5, 0, true, "lm"},
      {0, 0, 0x80 | 0x2, 0, true, "base"},
      // A texture-animated material asks for 0x10 itself.
      {animated, 0, 0x0, 0, true, "animated"},
      {animated, 0, 0x4, 0, true, "lm"},
  };
  for (const auto& c : cases) {
    Set(Cfg()->r_allowPS30, c.ps30);
    EXPECT_EQ(TechniqueName(effect, manager.SelectTechnique(c.material, c.kind, c.flags, c.lights)), c.technique)
        << c.flags << " " << c.lights << " " << c.ps30;
  }
  // The utility kinds ask their effects; volume map and ambient occlusion have no selection.
  EXPECT_EQ(manager.SelectTechnique(0, 1, 0x1, 0), 1);
  EXPECT_EQ(manager.SelectTechnique(0, 7, 0x1, 0), 1);
  EXPECT_EQ(manager.SelectTechnique(0, 9, 0x1, 0), 0);
  EXPECT_NE(manager.GetUtilityEffect(9), nullptr);
  EXPECT_EQ(manager.SelectTechnique(0, 11, 0x1, 0), 0);
  EXPECT_EQ(manager.SelectTechnique(-1, 0, 0x4, 0), 0);
  EXPECT_EQ(manager.SelectTechnique(5, 0, 0x4, 0), 0);
  // The frame's fixed-function flag answers 0 for everything.
  tln::SetFixedFunctionFrame(true);
  EXPECT_EQ(manager.SelectTechnique(0, 0, 0x4, 0), 0);
  EXPECT_EQ(manager.SelectTechnique(0, 1, 0x1, 0), 0);
}

TEST_F(MaterialEffectsTest, WithoutTheDefaultEffectSelectionAnswersZeroAndSaysSoOnce) {
  PutAll();
  std::remove((dir / "shaders/default_shader.fx").c_str());
  ASSERT_EQ(manager.Init(), 0);
  const int parallax = Make("p.mat", "parallax", "");
  EXPECT_EQ(manager.GetMaterialEffect(parallax), nullptr);
  tln_test::LogTail log;
  EXPECT_EQ(manager.SelectTechnique(parallax, 0, 0x4, 2), 0);
  EXPECT_EQ(manager.SelectTechnique(parallax, 0, 0, 0), 0);
  EXPECT_EQ(log.Count(), 1);
  EXPECT_TRUE(log.Has("[ ERROR ]Material manager : No technique table for material: data/materials/p.mat"));
  // Nothing to apply to.
  manager.ApplyMaterial(parallax, 0.0f, manager.GetMaterialEffect(parallax));
}

TEST_F(MaterialEffectsTest, ClearLeavesNothingLive) {
  PutAll();
  ASSERT_EQ(manager.Init(), 0);
  Make("red.mat", "bump_env_cube_map", "<MaterialColor><Stage fromColor=\"1 0 0\"/></MaterialColor>", "<Fur fur=\"1\"/>");
  Make("red2.mat", "specular", "<MaterialColor><Stage fromColor=\"1 0 0\"/></MaterialColor>");
  EXPECT_GT(control->LiveEffects(), 0);
  manager.Clear();
  EXPECT_EQ(control->LiveEffects(), 0);
  EXPECT_EQ(manager.GetMaterialCount(), 0);
  EXPECT_EQ(manager.GetShaderEffect(CStr("diffuse")), nullptr);
  EXPECT_EQ(manager.GetDefaultShaderEffect(), nullptr);
  for (int kind = 1; kind <= 10; ++kind) EXPECT_EQ(manager.GetUtilityEffect(kind), nullptr);
  // Only the built-in textures stay, each with the renderer's own reference.
  int builtIn = 0;
  for (int kind = 0; kind < 5; ++kind) {
    const int before = control->LiveTextures();
    const int h = renderer->GetDefaultTexture(kind);
    if (control->LiveTextures() == before) {
      ++builtIn;
      EXPECT_EQ(control->TextureRefs(h), 1) << kind;
    }
  }
  EXPECT_EQ(control->LiveTextures(), 5);
  EXPECT_EQ(builtIn, 3);  // diffuse, fur colour and bump were asked for
  // A second Clear and a new Init work on the empty manager.
  manager.Clear();
  EXPECT_EQ(manager.Init(), 0);
}

}  // namespace
