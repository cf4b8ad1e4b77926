// Material application: what a material sets on an effect's parameters at a time, the special
// passes on the utility effects, the fixed-function stages, and the texture queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/engine/scene/servers/Model/material_fixture.h"

namespace {

// Tests that applying a material at a time leaves the expected values on an effect and makes the
// expected device calls. A typical case builds a material from an XML body with Make, applies it
// through manager, and compares one line of text from Store or a list from Calls with a literal.
// Both helpers clear what they read, so each check sees just what happened since the one before
// it, and the order of apply and read matters. In the effect path results are read from
// parameters, and in the fixed-function path from the call log. Expected texts lean on the naming
// of textures: solid colours by their ARGB value, built-in ones as "d" and a kind.
const char kRed[] = "<Stage time=\"0\" fromColor=\"1 0 0\"/>";

// A material applied at a time, and what the effect's store holds after it.
struct TimedCase {
  int material;
  float time;
  const char* store;
};

// Builds the stage elements in the order given, without sorting or merging, so two pairs with the
// same time give two stages of that time. Times are whole numbers here; {{0, "1 0 0"}, {2, "0 1
// 0"}} gives a red stage at 0 and a green one at 2. The caller wraps the result in the list
// element it needs.
std::string Colours(const std::vector<std::pair<int, const char*>>& keys) {
  std::string out;
  for (const auto& [time, colour] : keys) out += "<Stage time=\"" + std::to_string(time) + "\" fromColor=\"" + colour + "\"/>";
  return out;
}

// Holds two effects that differ in the parameters their technique lists. The same material
// therefore sets much on "all" and just parameter 11 on "few", which keeps a test short when the
// chosen diffuse texture is all that counts.
class MaterialApplyTest : public tln_test::MaterialTest {
 protected:
  void SetUp() override {
    MaterialTest::SetUp();
    PutAll();
    // The length is passed because the data holds zero bytes; without the 22 the string would end
    // at the first of them and the file would be empty.
    dir.Put("t.tga", std::string("\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x20\x28\xff\xff\xff\xff", 22));
    // The numbers from 11 on are the parameters that can turn up in the expected texts. A number
    // missing here never shows in a store, so a new parameter must be added to this list before a
    // case can expect it.
    PutEffect("all.fx", "technique all 0 0 11 12 14 15 16 17 18 21 22 23 39 48 49\n");
    PutEffect("few.fx", "technique few 0 0 11\n");
    all = renderer->CreateEffect("all.fx", 1);
    few = renderer->CreateEffect("few.fx", 1);
    ASSERT_NE(all, nullptr);
    ASSERT_NE(few, nullptr);
  }
  // Undoes SetUp in reverse: the effects were created after the fixture was set up, so they are
  // released before it is torn down.
  void TearDown() override {
    all->Release();
    few->Release();
    MaterialTest::TearDown();
  }

  // A texture as the store shows it: its name, or "d<kind>" for a built-in one.
  std::string Texture(int handle) {
    // Built-in textures are matched by handle first, so they show as "d0" to "d4" whatever name
    // they carry.
    for (int kind = 0; kind < 5; ++kind) {
      if (handle == renderer->GetDefaultTexture(kind)) return "d" + std::to_string(kind);
    }
    const std::string name = TextureName(handle);
    // A texture without a name falls back to its handle number. When the name has no slash,
    // find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    return name.empty() ? std::to_string(handle) : name.substr(name.find_last_of('/') + 1);
  }
  // What was set on the effect since it was last cleared: "<number>:<value>" in number order.
  std::string Store(tln::IEffect* effect) {
    tln::IEffectControl* c = Control(effect);
    std::string out;
    for (int n = 0; n < tln::kEffectParameterCount; ++n) {
      const tln::EffectParameter* p = c->Parameter(n);
      // Skipping untouched parameters makes the text show also what was not set: an extra
      // parameter fails the comparison just as a missing one does.
      if (p->sets == 0) continue;
      char text[128];
      if (p->kind == 3) {
        std::snprintf(text, sizeof text, "%d:%s", n, Texture(p->texture).c_str());
      } else {
        // The %g format drops trailing zeros, so 16.0 is written as 16 and 0.5 as 0.5; expected
        // texts must use that form.
        std::snprintf(text, sizeof text, "%d:(%g,%g,%g,%g)", n, double(p->value[0]), double(p->value[1]),
                      double(p->value[2]), double(p->value[3]));
      }
      out += (out.empty() ? "" : " ") + std::string(text);
    }
    // Clearing here starts the next case from nothing. A second Store in a row gives an empty
    // text, so a result needed twice has to be kept by the caller.
    c->ClearParameters();
    return out;
  }
  // Copies each logged call into a string of its own before the log is cleared, so the returned
  // list does not depend on the log any more. Logging has to be switched on first with
  // EnableCallLog.
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    for (int i = 0; i < control->CallCount(); ++i) out.emplace_back(control->Call(i));
    control->ClearCalls();
    return out;
  }

  tln::IEffect* all = nullptr;
  tln::IEffect* few = nullptr;
};

TEST_F(MaterialApplyTest, AMaterialSetsItsStagesTexturesAndValues) {
  const std::string rgb = Colours({{0, "1 0 0"}, {1, "0 1 0"}, {2, "0 0 1"}});
  // In parameter 48 the first number is the specular power, 16 when the material gives none, the
  // second the reflection power, and the last the parallax scale. For env_cube_map at time 1 the
  // reflection runs from 0.2 at 0 to 0.6 at 2, so halfway it is 0.4. The first number of 49 is the
  // blend between the textures in 11 and 17: at 1.5, between the stages at 1 and 2, it is 0.5.
  const struct {
    const char* shader;
    std::string body;
    float time;
    bool diffuseColour;
    bool fewParameters;
    const char* store;
  } cases[] = {
      // Stages at 0, 1 and 2 and time 5: the time wraps to 1 and the stage at 0 is chosen.
      {"specular", "<MaterialColor>" + rgb + "</MaterialColor>", 5.0f, true, false,
       "11:color_ffff0000 15:d0 17:color_ff00ff00 21:d0 48:(16,0,0,0) 49:(1,0,0,0)"},
      {"specular", "<MaterialColor>" + rgb + "</MaterialColor>", 1.5f, true, false,
       "11:color_ff00ff00 15:d0 17:color_ff0000ff 21:d0 48:(16,0,0,0) 49:(0.5,0,0,0)"},
      // Time -1: no cross-fade textures and no blend, even though the material is texture animated.
      {"bump", "<MaterialColor>" + rgb + "</MaterialColor>", -1.0f, true, false, "11:color_ffff0000 12:d3 15:d0 48:(16,0,0,0) 49:(0,0,0,0)"},
      // r_enableDiffuseColor off: the replacement texture; specular and bump are still set.
      {"bump", std::string("<MaterialColor>") + kRed + "</MaterialColor>", 0.0f, false, false, "11:d2 12:d3 15:d0 48:(16,0,0,0) 49:(0,0,0,0)"},
      // A "diffuse" material on an effect with 48 sets zeros there; one stage at any time.
      {"diffuse", std::string("<MaterialColor>") + kRed + "</MaterialColor>", 7.0f, true, false, "11:color_ffff0000 48:(0,0,0,0) 49:(0,0,0,0)"},
      {"diffuse", "", 0.0f, true, true, "11:d0"},
      {"env_cube_map",
       "<Environment><Stage textureName=\"t.tga\"/></Environment><SpecularPower><Stage time=\"0\" fValue=\"4\"/></SpecularPower>"
       "<ReflectionPower><Stage time=\"0\" fValue=\"0.2\"/><Stage time=\"2\" fValue=\"0.6\"/></ReflectionPower>",
       1.0f, true, false, "11:d0 14:t.tga 15:d0 48:(4,0.4,0,0) 49:(0,0,0,0)"},
      {"parallax", "<ParallaxAngleScale><Stage fValue=\"0.25\"/></ParallaxAngleScale>", 0.0f, true, false,
       "11:d0 12:d3 15:d0 48:(16,0,0.05,0.25) 49:(0,0,0,0)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Set anew for each case, since the replacement-texture case turns it off and the cases after
    // it need it on.
    Set(Cfg()->r_enableDiffuseColor, c.diffuseColour);
    // The counter gives each case a file name of its own, so no case can pick up the material of
    // an earlier one.
    const int m = Make("m" + std::to_string(n++) + ".mat", c.shader, c.body);
    ASSERT_GE(m, 0);
    tln::IEffect* e = c.fewParameters ? few : all;
    manager.ApplyMaterial(m, c.time, e);
    EXPECT_EQ(Store(e), c.store) << c.shader << " at " << c.time;
  }
  // Indices out of range or released, and a missing effect, do nothing.
  manager.ReleaseMaterial(0);
  // The loop above already emptied the store of "all", so an empty text at the end proves that
  // none of these calls set anything. Index 0 is the material just released.
  for (int m : {-1, 0, 99}) manager.ApplyMaterial(m, 0.0f, all);
  manager.ApplyMaterial(1, 0.0f, nullptr);
  EXPECT_EQ(Store(all), "");
}

TEST_F(MaterialApplyTest, FixedFunctionFramesBindTheDiffuseTextureToStageZero) {
  const int m = Make("red.mat", "bump", std::string("<MaterialColor>") + kRed + "</MaterialColor>");
  // Asked for before the log is enabled, so the expected call can be built from the real handle.
  const int red = manager.GetTextureHandle(m, 0, 0);
  const int replacement = renderer->GetDefaultTexture(2);
  tln::SetFixedFunctionFrame(true);
  control->EnableCallLog(true);
  manager.ApplyMaterial(m, 0.0f, all);
  // The whole list is compared: one texture bind on stage 0 and nothing else, although the
  // material is a bump material and an effect is passed.
  EXPECT_EQ(Calls(), std::vector<std::string>({"SetTexture(0, " + std::to_string(red) + ", -1)"}));
  Set(Cfg()->r_enableDiffuseColor, false);
  // The missing effect does not matter in a fixed-function frame; the texture is still bound.
  manager.ApplyMaterial(m, 0.0f, nullptr);
  const std::vector<std::string> calls = Calls();
  // This must stop the test when the list is empty, because back() on an empty vector is
  // undefined. Just the last call is compared, so calls made ahead of the bind are allowed.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "SetTexture(0, " + std::to_string(replacement) + ", -1)");
  // Without the colour part nothing is bound.
  manager.ApplyMaterialToEffect(m, 0.0f, all, 0x04);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Store(all), "");
}

TEST_F(MaterialApplyTest, SpecialPassesApplyToTheUtilityEffects) {
  // The utility effects are fetched further down, so a failed Init ends the test here.
  ASSERT_EQ(manager.Init(), 0);
  const int glow = Make("glow.mat", "bump",
                        std::string("<MaterialColor>") + kRed + "</MaterialColor><GlowColor glowIntensity=\"0.5\">" +
                            Colours({{0, "0 0 1"}, {2, "0 1 0"}}) + "</GlowColor>");
  const int plain = Make("plain.mat", "diffuse", "");
  const int fur = Make("fur.mat", "diffuse", "",
                       "<Fur fur=\"1\"><FurColor>" + Colours({{0, "1 0 0"}, {2, "0 1 0"}}) +
                           "</FurColor><FurAlpha><Stage time=\"0\" fValue=\"0.5\"/><Stage time=\"2\" fValue=\"1\"/></FurAlpha>"
                           "<FurGravity><Stage time=\"0\" fValue=\"0 -1 0\"/><Stage time=\"2\" fValue=\"0 -3 0\"/></FurGravity></Fur>");
  // Kinds 1, 2 and 3 share one effect, so the one fetched for kind 1 is read for all three below.
  tln::IEffect* smc = manager.GetUtilityEffect(1);
  tln::IEffect* shadow = manager.GetUtilityEffect(4);
  tln::IEffect* glowEffect = manager.GetUtilityEffect(5);
  tln::IEffect* furEffect = manager.GetUtilityEffect(6);

  // The shadow passes take the colour part only.
  for (int kind : {1, 2, 3}) {
    manager.ApplyUtilityMaterial(glow, 0.0f, kind);
    EXPECT_EQ(Store(smc), "11:color_ffff0000 49:(0,0,0,0)") << kind;
  }
  manager.ApplyUtilityMaterial(glow, 0.0f, 4);
  EXPECT_EQ(Store(shadow), "11:color_ffff0000 49:(0,0,0,0)");

  // Glow: the keys around the time (not wrapped), the fraction's fractional part, the intensity.
  const TimedCase glowCases[] = {
      {glow, 1.0f, "16:color_ff0000ff 22:color_ff00ff00 39:(0.5,0.5,0.5,0) 49:(0.5,0,0,0)"},
      {glow, 5.0f, "16:color_ff00ff00 22:color_ff00ff00 39:(0.5,0.5,0.5,0) 49:(0,0,0,0)"},
      {glow, 0.0f, "16:color_ff0000ff 22:color_ff0000ff 39:(0.5,0.5,0.5,0) 49:(0,0,0,0)"},
      // Without glow keys no texture is set.
      {plain, 1.0f, "39:(1,1,1,0) 49:(0,0,0,0)"},
  };
  for (const auto& c : glowCases) {
    manager.ApplyUtilityMaterial(c.material, c.time, 5);
    EXPECT_EQ(Store(glowEffect), c.store) << c.time;
  }

  // Fur: the colour keys of the fur stage, the density texture, and the current values.
  manager.ApplyUtilityMaterial(fur, 1.0f, 6);
  // The current values are worked out by the apply call above, so they are read after it. Time 1
  // is halfway between the keys at 0 and 2: alpha 0.5 to 1 gives 0.75, and gravity -1 to -3 gives
  // -2. The length is 1 though the material gives no key for it.
  const tln::FurParams* f = manager.GetFurParams(fur);
  EXPECT_EQ(Store(furEffect), "11:color_ffff0000 17:color_ff00ff00 23:" + Texture(f->densityTexture) + " 49:(0.5,0,0,0)");
  EXPECT_FLOAT_EQ(f->currentAlpha, 0.75f);
  EXPECT_FLOAT_EQ(f->currentLength, 1.0f);
  EXPECT_FLOAT_EQ(f->currentGravity.y, -2.0f);
  // A material without fur leaves the fur effect untouched, with not even the blend in 49 set.
  manager.ApplyUtilityMaterial(plain, 1.0f, 6);
  EXPECT_EQ(Store(furEffect), "");
  for (int kind : {0, 7, 9}) manager.ApplyUtilityMaterial(glow, 1.0f, kind);
  // The stores were emptied by the checks above, so this shows that the unhandled kinds touched
  // none of the four effects.
  for (tln::IEffect* e : {smc, shadow, glowEffect, furEffect}) EXPECT_EQ(Store(e), "");
}

TEST_F(MaterialApplyTest, FixedFunctionGlowSetsTheStagesAndOtherPassesOnlyDisableStageZero) {
  const int glow = Make("glow.mat", "diffuse", std::string("<GlowColor glowIntensity=\"0.5\">") + kRed + "</GlowColor>");
  const int plain = Make("plain.mat", "diffuse", "<GlowColor glowIntensity=\"1.5\"/>");
  const int texture = manager.GetTextureHandle(glow, 0, 6);
  tln::SetFixedFunctionFrame(true);
  control->EnableCallLog(true);
  // These calls come in this order whether or not a glow texture is bound, so both materials share
  // them; the bind comes ahead of them and the texture factor after.
  const std::vector<std::string> stages = {"SetTextureStageOp(0, 1, 30)", "SetTextureStageOp(0, 2, 28)", "SetStageParams(0, 0, 0)",
                                           "DisableStage(1)"};
  manager.ApplyUtilityMaterial(glow, 0.0f, 5);
  std::vector<std::string> expected = {"SetTexture(0, " + std::to_string(texture) + ", -1)"};
  expected.insert(expected.end(), stages.begin(), stages.end());
  // The intensity goes into each colour byte: 0.5 x 255 is 127.5, cut to 127, which is 0x7F.
  expected.push_back("SetTextureFactor(0xFF7F7F7F, 0)");
  EXPECT_EQ(Calls(), expected);
  // No glow key: nothing bound; the factor takes the low 8 bits of 1.5 x 255.
  manager.ApplyUtilityMaterial(plain, 0.0f, 5);
  expected = stages;
  // 1.5 x 255 is 382.5, cut to 382 or 0x17E; the low 8 bits are 0x7E. An intensity above 1 thus
  // wraps round instead of stopping at full.
  expected.push_back("SetTextureFactor(0xFF7E7E7E, 0)");
  EXPECT_EQ(Calls(), expected);
  for (int kind : {1, 4, 6, 9}) {
    manager.ApplyUtilityMaterial(glow, 0.0f, kind);
    EXPECT_EQ(Calls(), std::vector<std::string>({"DisableStage(0)"})) << kind;
  }
}

TEST_F(MaterialApplyTest, TextureQueriesAnswerByKind) {
  const int m = Make("m.mat", "bump_env_cube_map",
                     "<MaterialColor>" + Colours({{0, "1 0 0"}, {1, "0 1 0"}}) +
                         "</MaterialColor><Environment><Stage textureName=\"t.tga\"/></Environment><GlowColor>" +
                         Colours({{0, "0 0 1"}, {1, "1 1 1"}, {2, "0 0 0"}}) + "</GlowColor>");
  const int plain = Make("plain.mat", "diffuse", "");
  // The material has two diffuse stages but three glow keys, so index 2 is valid for kind 6 and
  // not for kind 0. Kinds 1 and 5 answer with built-in textures, as the material gives no bump or
  // specular colour list.
  const struct {
    int material;
    int stage;
    int kind;
    const char* texture;
  } cases[] = {
      {m, 0, 0, "color_ffff0000"}, {m, 1, 0, "color_ff00ff00"}, {m, 1, 1, "d3"},
      {m, 0, 5, "d0"},             {m, 0, 4, "t.tga"},          {m, 2, 6, "color_ff000000"},
      // Glow keys are counted on their own; every other kind needs a stage.
      {m, 2, 0, "-1"},             {m, -1, 0, "-1"},            {m, 3, 6, "-1"},
      {m, 0, 2, "-1"},             {plain, 0, 4, "-1"},         {plain, 0, 6, "-1"},
      {-1, 0, 0, "-1"},
  };
  for (const auto& c : cases) {
    const int handle = manager.GetTextureHandle(c.material, c.stage, c.kind);
    // A negative handle is a failed query and is printed as its number, without looking up a
    // texture for it.
    EXPECT_EQ(handle < 0 ? std::to_string(handle) : Texture(handle), c.texture) << c.stage << " " << c.kind;
  }
  // A kind served by a built-in texture, such as 1 here, counts as present. The plain material
  // below answers false for kind 1, because its shader is "diffuse".
  EXPECT_EQ(std::vector<bool>({manager.HasTexture(m, 0), manager.HasTexture(m, 1), manager.HasTexture(m, 4),
                               manager.HasTexture(m, 5), manager.HasTexture(m, 6), manager.HasTexture(m, 2)}),
            std::vector<bool>({true, true, true, true, true, false}));
  EXPECT_EQ(std::vector<bool>({manager.HasTexture(plain, 1), manager.HasTexture(plain, 4), manager.HasTexture(plain, 6),
                               manager.HasTexture(-1, 0)}),
            std::vector<bool>({false, false, false, false}));
}

}  // namespace

namespace {

TEST_F(MaterialApplyTest, ApplyingAndSelectingTakeNoMemory) {
  const int m = Make("m.mat", "bump", "<MaterialColor>" + Colours({{0, "1 0 0"}, {1, "0 1 0"}}) + "</MaterialColor>");
  // One apply before measuring keeps whatever the first use may allocate out of the count.
  manager.ApplyMaterial(m, 0.5f, all);
  const int used = g_Kernel->GetUsedBytes();
  // Times run from 0 to 4.95 while the last stage is at 1, so the loop covers both stages and
  // wraps several times. SelectTechnique gets no warm-up call, so even its first use must leave
  // the count as it was.
  for (int i = 0; i < 100; ++i) {
    manager.ApplyMaterial(m, float(i) * 0.05f, all);
    manager.SelectTechnique(m, 0, 0x104, i & 3);
  }
  // Comparing the bytes in use finds memory that is kept; a block taken and given back within the
  // loop would not show.
  EXPECT_EQ(g_Kernel->GetUsedBytes(), used);
}

}  // namespace

namespace {

TEST_F(MaterialApplyTest, OneMaterialAppliedAtTimesBackAndForthFindsEachStage) {
  const int m = Make("rgb.mat", "diffuse", "<MaterialColor>" + Colours({{0, "1 0 0"}, {1, "0 1 0"}, {2, "0 0 1"}}) + "</MaterialColor>");
  // The order of the rows is part of the test: times jump forwards and backwards on one material,
  // so a stage remembered from the row before must not be reused wrongly. Blue never appears,
  // since time 2 still belongs to the stage at 1 and later times wrap: 2.5 becomes 0.5, and 7
  // becomes 1, which is still red.
  const struct {
    float time;
    const char* diffuse;
  } cases[] = {{1.5f, "color_ff00ff00"}, {0.5f, "color_ffff0000"}, {2.5f, "color_ffff0000"}, {1.0f, "color_ffff0000"},
               {1.01f, "color_ff00ff00"}, {7.0f, "color_ffff0000"}, {0.0f, "color_ffff0000"}, {1.9f, "color_ff00ff00"},
               {2.0f, "color_ff00ff00"}, {-3.0f, "color_ffff0000"}};
  for (const auto& c : cases) {
    manager.ApplyMaterial(m, c.time, few);
    EXPECT_EQ(Store(few), std::string("11:") + c.diffuse) << c.time;
  }
}

}  // namespace

namespace {

// The stage and the fractions at the times where the choice turns: on a stage's own time (the
// stage before it still holds), past the last stage (wrapped), at 0, below 0, at -1 and NaN;
// for lists whose keys start after 0 or share one time.
TEST_F(MaterialApplyTest, StagesAndFractionsHoldAtTheirEdges) {
  const std::string rgb = "<MaterialColor>" + Colours({{0, "1 0 0"}, {1, "0 1 0"}, {2, "0 0 1"}}) + "</MaterialColor>";
  // The power has keys at 0 and 2 only, while the colours also have one at 1, so power and texture
  // blend move at different rates. At 1.25 the power is 8 + 24 x 0.625 = 23, but the blend is
  // 0.25.
  const int specular = Make("s.mat", "specular",
                            rgb + "<SpecularPower><Stage time=\"0\" fValue=\"8\"/><Stage time=\"2\" fValue=\"32\"/></SpecularPower>");
  // Stages at 0, 1, 2 and 3 with every list's "from" and "to" apart in some of them.
  const int all4 = Make("a.mat", "bump_env_cube_map",
                        rgb + "<SpecularColor>" + Colours({{0, "1 1 0"}, {2, "0 1 1"}}) + "</SpecularColor><Bump>" +
                            Colours({{1, "1 0 1"}, {3, "1 1 1"}}) +
                            "</Bump><Environment><Stage textureName=\"t.tga\"/></Environment>"
                            "<SpecularPower><Stage time=\"0\" fValue=\"8\"/><Stage time=\"2\" fValue=\"32\"/></SpecularPower>"
                            "<ReflectionPower><Stage time=\"0\" fValue=\"0.25\"/><Stage time=\"3\" fValue=\"1\"/></ReflectionPower>");
  // Two keys of one time: a single stage, yet texture animated.
  const int same = Make("same.mat", "diffuse", "<MaterialColor>" + Colours({{0, "1 0 0"}, {0, "0 1 0"}}) + "</MaterialColor>");
  // Keys from 1: the first stage holds below its own time.
  const int late = Make("late.mat", "diffuse", "<MaterialColor>" + Colours({{1, "1 0 0"}, {3, "0 1 0"}}) + "</MaterialColor>");
  // Keys before 0: times at or below 0 take the first stage even after a later one was found,
  // and a last stage at 0 holds for every time after it, unwrapped.
  const int early = Make("early.mat", "diffuse", "<MaterialColor>" + Colours({{-2, "1 0 0"}, {-1, "0 1 0"}, {3, "0 0 1"}}) + "</MaterialColor>");
  const int upTo0 = Make("upto0.mat", "diffuse", "<MaterialColor>" + Colours({{-1, "1 0 0"}, {0, "0 1 0"}}) + "</MaterialColor>");
  const float nan = std::nanf("");
  // Blends are not clamped, so times outside a pair of keys run on along its line. For "specular"
  // at -0.5 the power is 8 - 6 = 2 and the blend -0.5; at -1 the power goes on to -4, but the
  // second textures and the blend are dropped. "late" at 0.5 gives (0.5 - 1) / 2 = -0.25, and at 5
  // wraps to 2 for 0.5. "early" at -0.5 measures from its first key at -2 with a span of 1, giving
  // 1.5.
  const TimedCase cases[] = {
      {specular, 0.0f, "11:color_ffff0000 15:d0 17:color_ff00ff00 21:d0 48:(8,0,0,0) 49:(0,0,0,0)"},
      {specular, 1.0f, "11:color_ffff0000 15:d0 17:color_ff00ff00 21:d0 48:(20,0,0,0) 49:(1,0,0,0)"},
      {specular, 1.25f, "11:color_ff00ff00 15:d0 17:color_ff0000ff 21:d0 48:(23,0,0,0) 49:(0.25,0,0,0)"},
      {specular, 2.0f, "11:color_ff00ff00 15:d0 17:color_ff0000ff 21:d0 48:(32,0,0,0) 49:(1,0,0,0)"},
      {specular, 2.5f, "11:color_ffff0000 15:d0 17:color_ff00ff00 21:d0 48:(14,0,0,0) 49:(0.5,0,0,0)"},
      {specular, 4.0f, "11:color_ffff0000 15:d0 17:color_ff00ff00 21:d0 48:(8,0,0,0) 49:(0,0,0,0)"},
      {specular, -0.5f, "11:color_ffff0000 15:d0 17:color_ff00ff00 21:d0 48:(2,0,0,0) 49:(-0.5,0,0,0)"},
      {specular, -1.0f, "11:color_ffff0000 15:d0 48:(-4,0,0,0) 49:(0,0,0,0)"},
      {specular, nan, "11:color_ffff0000 15:d0 17:color_ff00ff00 21:d0 48:(nan,0,0,0) 49:(nan,0,0,0)"},
      {all4, 0.5f,
       "11:color_ffff0000 12:color_ffff00ff 14:t.tga 15:color_ffffff00 17:color_ff00ff00 18:color_ffff00ff 21:color_ff00ffff "
       "48:(14,0.375,0,0) 49:(0.5,0.25,0,0)"},
      {all4, 2.5f,
       "11:color_ff0000ff 12:color_ffff00ff 14:t.tga 15:color_ff00ffff 17:color_ff0000ff 18:color_ffffffff 21:color_ff00ffff "
       "48:(32,0.875,0,0) 49:(0,0,0.75,0)"},
      {all4, 3.0f,
       "11:color_ff0000ff 12:color_ffff00ff 14:t.tga 15:color_ff00ffff 17:color_ff0000ff 18:color_ffffffff 21:color_ff00ffff "
       "48:(32,1,0,0) 49:(0,0,1,0)"},
      {all4, 4.0f,
       "11:color_ffff0000 12:color_ffff00ff 14:t.tga 15:color_ffffff00 17:color_ff00ff00 18:color_ffff00ff 21:color_ff00ffff "
       "48:(20,0.5,0,0) 49:(1,0.5,0,0)"},
      {same, 3.0f, "11:color_ff00ff00 17:color_ff00ff00 48:(0,0,0,0) 49:(0,0,0,0)"},
      {late, 0.5f, "11:color_ffff0000 17:color_ff00ff00 48:(0,0,0,0) 49:(-0.25,0,0,0)"},
      {late, 3.0f, "11:color_ffff0000 17:color_ff00ff00 48:(0,0,0,0) 49:(1,0,0,0)"},
      {late, 5.0f, "11:color_ffff0000 17:color_ff00ff00 48:(0,0,0,0) 49:(0.5,0,0,0)"},
      {early, 0.5f, "11:color_ff00ff00 17:color_ff0000ff 48:(0,0,0,0) 49:(0.375,0,0,0)"},
      {early, -0.5f, "11:color_ffff0000 17:color_ff00ff00 48:(0,0,0,0) 49:(1.5,0,0,0)"},
      {early, 4.0f, "11:color_ff00ff00 17:color_ff0000ff 48:(0,0,0,0) 49:(0.5,0,0,0)"},
      {early, 3.0f, "11:color_ff00ff00 17:color_ff0000ff 48:(0,0,0,0) 49:(1,0,0,0)"},
      {upTo0, 5.0f, "11:color_ff00ff00 17:color_ff00ff00 48:(0,0,0,0) 49:(0,0,0,0)"},
      {upTo0, -0.5f, "11:color_ffff0000 17:color_ff00ff00 48:(0,0,0,0) 49:(0.5,0,0,0)"},
      {upTo0, 0.5f, "11:color_ff00ff00 17:color_ff00ff00 48:(0,0,0,0) 49:(0,0,0,0)"},
  };
  for (const auto& c : cases) {
    manager.ApplyMaterial(c.material, c.time, all);
    std::string store = Store(all);
    // The sign printed for a NaN can differ between platforms, so "-nan" is cut to "nan" by
    // removing the minus. Ordinary negative numbers keep theirs.
    for (size_t at; (at = store.find("-nan")) != std::string::npos;) store.erase(at, 1);
    EXPECT_EQ(store, c.store) << c.material << " at " << c.time;
  }
}

}  // namespace
