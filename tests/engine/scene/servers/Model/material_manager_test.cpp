// Material files: finding and counting materials by their normalised names, the freed indices,
// the messages of files that fail, key lists with their defaults and colour textures, the
// animation stages built from them, and fur with its density texture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/random.h"
#include "tests/engine/scene/servers/Model/material_fixture.h"

namespace {

using tln::Material;
using tln::MaterialStage;

// Each case writes small material files into the scratch folder, loads them through FindMaterial
// and checks what the manager built from the XML: indices, key lists, stages, colour textures and
// fur. The manager and the renderer belong to the case, so indices start at 0, and texture counts
// and references can be compared exactly. Order matters within a case: an index depends on the
// finds and releases before it, and a live-texture count on which default textures have already
// been asked for. Failures are seen through the return value, the log line and an unchanged
// texture count, or forced by queueing a refused texture lock.
class MaterialManagerTest : public tln_test::MaterialTest {};

TEST_F(MaterialManagerTest, OneFileIsOneCountedMaterialAndFreedIndicesAreReusedOldestFirst) {
  const std::string body = "<MaterialColor><Stage time=\"0\" fromColor=\"1 1 1\"/></MaterialColor>";
  PutMaterial("rock.mat", "<Material shader=\"diffuse\" aiMaterial=\"stone\"><General>" + body + "</General></Material>");
  const int rock = manager.FindMaterial(CStr("Data\\Materials\\Rock.MAT"));
  ASSERT_EQ(rock, 0);
  // The second spelling finds the material already loaded and raises its count to two. That is why
  // the first release below answers 1 and the second 0.
  EXPECT_EQ(manager.FindMaterial(CStr("data/materials/rock.mat")), rock);
  EXPECT_STREQ(manager.GetMaterial(rock)->name.c_str(), "data/materials/rock.mat");
  EXPECT_STREQ(manager.GetAiMaterialName(rock).c_str(), "stone");
  EXPECT_EQ(manager.GetMaterialFlags(rock), 0x01);
  EXPECT_EQ(manager.ReleaseMaterial(rock), 1);
  EXPECT_EQ(manager.ReleaseMaterial(rock), 0);
  EXPECT_EQ(manager.GetMaterial(rock), nullptr);
  // Releasing a freed index answers 0, the same as an index that was never given out, so the
  // return value alone does not tell a last release from one that had no effect.
  EXPECT_EQ(manager.ReleaseMaterial(rock), 0);
  EXPECT_EQ(manager.ReleaseMaterial(-1), 0);
  EXPECT_EQ(manager.ReleaseMaterial(99), 0);

  // After the last release the file is read anew, into the freed index.
  PutMaterial("rock.mat", "<Material shader=\"bump\"><General/></Material>");
  EXPECT_EQ(Find("rock.mat"), rock);
  // The flags differ from the 0x01 of the first load, which shows that the changed file was read
  // again and not answered from the freed entry.
  EXPECT_EQ(manager.GetMaterialFlags(rock), 0x07);

  for (const char* name : {"a.mat", "b.mat", "c.mat", "d.mat", "e.mat"}) PutMaterial(name, "<Material shader=\"diffuse\"><General/></Material>");
  const int a = Find("a.mat"), b = Find("b.mat"), c = Find("c.mat");
  // Index 0 is still held by rock.mat, so the next three files take 1 to 3.
  EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({1, 2, 3}));
  manager.ReleaseMaterial(c);
  manager.ReleaseMaterial(a);
  // Index 3 was freed first and 1 second, so d.mat gets 3 and e.mat gets 1. Taking the lowest free
  // index first, or the last freed one, would swap these two.
  EXPECT_EQ(Find("d.mat"), c);
  EXPECT_EQ(Find("e.mat"), a);
  // a.mat was released, so it is loaded as a new material. No freed index is left and the list
  // grows to 4. With rock, b, d and e that makes the five materials counted next.
  EXPECT_EQ(Find("a.mat"), 4);
  EXPECT_EQ(manager.GetMaterialCount(), 5);
}

TEST_F(MaterialManagerTest, AFileThatFailsGivesItsLineAndNoMaterial) {
  // File names are matched without regard to case, but shader names and tags are not: "Diffuse"
  // and "general" both fail here.
  const struct {
    const char* file;  // null: none
    const char* line;
  } cases[] = {
      {nullptr, "[ ERROR ]Material manager : Can't open material file: data/materials/bad.mat"},
      {"<Material shader=\"diffuse\"><General>", "[ ERROR ]Material manager : Error while reading material file: data/materials/bad.mat"},
      {"\xff\xfe<\x01", "[ ERROR ]Material manager : Error while reading material file: data/materials/bad.mat"},
      {"<Materials shader=\"diffuse\"><General/></Materials>", "[ ERROR ]Material manager : Can't find 'Material' tag in file: data/materials/bad.mat"},
      {"<Material shader=\"Diffuse\"><General/></Material>", "[ ERROR ]Material manager : Unknown shader name : Diffuse"},
      {"<Material><General/></Material>", "[ ERROR ]Material manager : Unknown shader name : \n"},
      {"<Material shader=\"tree\"><general/></Material>",
       "[ ERROR ]Material manager : Can't find 'General' tag in material file : data/materials/bad.mat"},
  };
  const int live = control->LiveTextures();
  for (const auto& c : cases) {
    // The file of the previous case has to go first, or the case without a file would read it.
    std::remove((dir / "data/materials/bad.mat").c_str());
    if (c.file) PutMaterial("bad.mat", c.file);
    tln_test::LogTail log;
    // The name is asked for as BAD.mat while the expected lines say bad.mat, so the messages carry
    // the normalised name.
    EXPECT_EQ(manager.FindMaterial(CStr("data/materials/BAD.mat")), -1) << c.line;
    EXPECT_TRUE(log.Has(std::string("I ")));
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
    EXPECT_EQ(manager.GetMaterialCount(), 0);
  }
  EXPECT_EQ(manager.FindMaterial(CStr()), -1);
  // No failed load may leave a texture behind, whichever step it stopped at.
  EXPECT_EQ(control->LiveTextures(), live);
  // Nothing of the failures stays: the mended file loads at index 0.
  PutMaterial("bad.mat", "<Material shader=\"tree\"><General/></Material>");
  EXPECT_EQ(Find("bad.mat"), 0);
}

TEST_F(MaterialManagerTest, ListsWithoutKeysTakeTheirDefaultKeyWithAReferenceOfTheirOwn) {
  const int white = renderer->GetDefaultTexture(tln::IRenderer::kDefaultDiffuse);
  const int bump = renderer->GetDefaultTexture(tln::IRenderer::kDefaultBump);
  const int plain = Make("plain.mat", "diffuse", "");
  ASSERT_GE(plain, 0);
  const Material* m = manager.GetMaterial(plain);
  ASSERT_EQ(m->diffuseKeys.size(), 1u);
  EXPECT_EQ(m->diffuseKeys[0].texture, white);
  EXPECT_EQ(m->diffuseKeys[0].time, 0.0f);
  EXPECT_TRUE(m->glowKeys.empty());
  EXPECT_EQ(m->glowIntensity, 1.0f);
  // One reference is the renderer's own and one belongs to the default key of plain.mat. Asking
  // for the default texture above added none.
  EXPECT_EQ(control->TextureRefs(white), 2);
  EXPECT_FALSE(m->animated);

  // Every list the shader reads, with its own default; a Stage whose texture does not load
  // is skipped.
  const int all = Make("all.mat", "parallax",
                       "<Bump><Stage time=\"0\" textureName=\"nothing.tga\"/></Bump>"
                       "<GlowColor glowIntensity=\"0.5\"/>"
                       "<ParallaxAngleScale><Stage fValue=\"0.25\"/></ParallaxAngleScale>");
  ASSERT_GE(all, 0);
  m = manager.GetMaterial(all);
  ASSERT_EQ(m->specularKeys.size(), 1u);
  EXPECT_EQ(m->specularKeys[0].texture, white);
  ASSERT_EQ(m->bumpKeys.size(), 1u);
  EXPECT_EQ(m->bumpKeys[0].texture, bump);
  ASSERT_EQ(m->specularPowerKeys.size(), 1u);
  EXPECT_EQ(m->specularPowerKeys[0].value, 16.0f);
  ASSERT_EQ(m->parallaxDepthKeys.size(), 1u);
  EXPECT_EQ(m->parallaxDepthKeys[0].value, 0.05f);
  EXPECT_EQ(m->parallaxAngleScale, 0.25f);
  EXPECT_EQ(m->glowIntensity, 0.5f);
  // The parallax shader does not read this list, so it gets no default key either.
  EXPECT_TRUE(m->reflectionPowerKeys.empty());
  // The diffuse and specular lists of all.mat each fell back to white and each took a reference,
  // which raises the two from before to four.
  EXPECT_EQ(control->TextureRefs(white), 4);

  manager.ReleaseMaterial(plain);
  manager.ReleaseMaterial(all);
  // Each default key gives back its own reference on release, so only the renderer's remains.
  EXPECT_EQ(control->TextureRefs(white), 1);
  EXPECT_EQ(control->TextureRefs(bump), 1);
}

TEST_F(MaterialManagerTest, StagesFollowEveryDistinctKeyTime) {
  // The explicit length of 22 is needed because the data starts with a zero byte, where a plain C
  // string would end.
  dir.Put("t0.tga", std::string("\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x20\x28\xff\xff\xff\xff", 22));
  const int shiny = Make("shiny.mat", "specular",
                        "<MaterialColor><Stage time=\"0\" fromColor=\"1 0 0\"/><Stage time=\"2\" fromColor=\"0 1 0\"/></MaterialColor>"
                        "<SpecularPower><Stage time=\"0\" fValue=\"8\"/><Stage time=\"1\" fValue=\"32\"/><Stage fValue=\"1\"/>"
                        "<Stage time=\"3\"/></SpecularPower>"
                        "<SpecularColor><Stage textureName=\"t0.tga\"/></SpecularColor>");
  ASSERT_GE(shiny, 0);
  const Material* m = manager.GetMaterial(shiny);
  // Of the four Stage elements, the one without a time and the one without a value give no key.
  // The time 3 of the latter therefore makes no stage either.
  ASSERT_EQ(m->specularPowerKeys.size(), 2u);
  ASSERT_EQ(m->stages.size(), 3u);
  const MaterialStage& s0 = m->stages[0];
  const MaterialStage& s1 = m->stages[1];
  const MaterialStage& s2 = m->stages[2];
  // Colour keys at 0 and 2 and power keys at 0 and 1 merge into the times 0, 1 and 2; the shared 0
  // counts once.
  EXPECT_EQ(std::vector<float>({s0.time, s1.time, s2.time}), std::vector<float>({0.0f, 1.0f, 2.0f}));
  EXPECT_EQ(std::vector<int>({s0.diffuseFrom, s0.diffuseTo, s0.specularPowerFrom, s0.specularPowerTo}), std::vector<int>({0, 1, 0, 1}));
  // At time 1 the colour is still between its keys at 0 and 2, so it runs from key 0 to key 1. The
  // power has reached its last key, and there "to" stays equal to "from".
  EXPECT_EQ(std::vector<int>({s1.diffuseFrom, s1.diffuseTo, s1.specularPowerFrom, s1.specularPowerTo}), std::vector<int>({0, 1, 1, 1}));
  EXPECT_EQ(std::vector<int>({s2.diffuseFrom, s2.diffuseTo, s2.specularPowerFrom, s2.specularPowerTo}), std::vector<int>({1, 1, 1, 1}));
  EXPECT_EQ(std::vector<int>({s2.specularFrom, s2.specularTo}), std::vector<int>({0, 0}));
  EXPECT_TRUE(m->animated);
  EXPECT_TRUE(m->textureAnimated);
  EXPECT_TRUE(manager.IsTextureAnimated(shiny));

  // Keys out of order: "from" is the last key in the file not later than the stage; a stage
  // before every key of a list has 0 and 0; key times that are no number count as 0.
  const int odd = Make("odd.mat", "tree",
                       "<SpecularPower><Stage time=\"2\" fValue=\"1\"/><Stage time=\"1\" fValue=\"2\"/>"
                       "<Stage time=\"nan\" fValue=\"3\"/></SpecularPower>"
                       "<MaterialColor><Stage time=\"1.5\" fromColor=\"0 0 1\"/></MaterialColor>");
  ASSERT_GE(odd, 0);
  m = manager.GetMaterial(odd);
  // The power keys stand at 2, 1 and 0, the last from "nan", and the colour key adds 1.5. The
  // stages are therefore 0, 1, 1.5 and 2.
  ASSERT_EQ(m->stages.size(), 4u);
  EXPECT_EQ(m->stages[0].time, 0.0f);
  // Key 2 has time 0, which is not later than any stage, and it is last in the file. It wins
  // everywhere, even at time 2, which key 0 matches exactly.
  EXPECT_EQ(std::vector<int>({m->stages[0].specularPowerFrom, m->stages[1].specularPowerFrom, m->stages[2].specularPowerFrom,
                              m->stages[3].specularPowerFrom}),
            std::vector<int>({2, 2, 2, 2}));
  EXPECT_EQ(m->stages[3].specularPowerTo, 2);
  EXPECT_EQ(std::vector<int>({m->stages[1].diffuseFrom, m->stages[2].diffuseFrom}), std::vector<int>({0, 0}));
  // Only the power list has several keys. With a single colour key the texture never changes, so
  // the flag stays clear despite the four stages.
  EXPECT_FALSE(m->textureAnimated);
}

TEST_F(MaterialManagerTest, ColoursBecomeSharedTwoByTwoTexturesNamedByTheirValue) {
  // Gives the texture of the first diffuse key. A Stage that yields no key leaves the default
  // white there, which the cases below compare against.
  const auto colourOf = [&](const std::string& name, const std::string& colour) {
    const int index = Make(name, "diffuse", "<MaterialColor><Stage time=\"0\" fromColor=\"" + colour + "\"/></MaterialColor>");
    return manager.GetMaterial(index)->diffuseKeys[0].texture;
  };
  const int live = control->LiveTextures();
  const int red = colourOf("red1.mat", "1 0 0");
  // A fourth component is ignored, and since the value is the same the texture is shared, not
  // built again.
  EXPECT_EQ(colourOf("red2.mat", "1.0 0 0 7"), red);
  EXPECT_EQ(TextureName(red), "color_ffff0000");
  EXPECT_EQ(control->TextureRefs(red), 2);
  int w = 0, h = 0;
  renderer->GetTextureSize(&red, &w, &h);
  // Checks both sides at once: 2 wide and 2 high give 22.
  EXPECT_EQ(w * 10 + h, 22);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(uint32_t(Texel(red, i)), 0xFFFF0000u);

  // Components are clamped to 0..1, multiplied by 255 and cut, not rounded: 0.5 gives 127.5 and so
  // 7f, 0.999 gives 254.7 and so fe. Missing components and nan count as 0, and the infinities
  // clamp to the ends. In "0,5 1 1" reading stops at the comma, which leaves black, while "x" has
  // no number at all and gives no key.
  const struct {
    const char* colour;
    const char* name;  // null: no key (the default white)
  } cases[] = {
      {"", "color_ff000000"},       {"  ", "color_ff000000"},   {"0 1", "color_ff00ff00"},
      {"0.5 0.25 1", "color_ff7f3fff"}, {"2 -1 0.999", "color_ffff00fe"}, {"nan inf -inf", "color_ff00ff00"},
      {"x", nullptr},              {"0,5 1 1", "color_ff000000"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each case a file name of its own, since a name already loaded would return
    // the earlier material and its colour.
    const int texture = colourOf("c" + std::to_string(n++) + ".mat", c.colour);
    if (c.name) {
      EXPECT_EQ(TextureName(texture), c.name) << c.colour;
    } else {
      EXPECT_EQ(texture, renderer->GetDefaultTexture(0)) << c.colour;
    }
  }
  // A colour texture that cannot be locked is given back and gives no key.
  control->QueueAnswer(tln::RendererAnswer::LockTexture, 0);
  // This colour has not been used before, so a texture has to be created and locked; a shared one
  // would not show the refused lock.
  EXPECT_EQ(colourOf("locked.mat", "0 0 0.5"), renderer->GetDefaultTexture(0));
  manager.Clear();
  EXPECT_EQ(control->LiveTextures(), live + 1);  // the default white, which the renderer keeps
}

TEST_F(MaterialManagerTest, FurHasItsKeysStagesAndADensityTexture) {
  // The element is present and has a density, but fur="0" still means no fur parameters.
  const int none = Make("none.mat", "diffuse", "", "<Fur fur=\"0\" furDensity=\"0.9\"/>");
  EXPECT_EQ(manager.GetFurParams(none), nullptr);
  EXPECT_EQ(manager.GetFurParams(-1), nullptr);

  // The seed is set just before the load so that the same draws can be repeated below and compared
  // with the texels.
  tln::SRand(1);
  const int fur = Make("fur.mat", "diffuse", "",
                       "<Fur fur=\"1\" furNumLayers=\"8\" furDensity=\"0.3\">"
                       "<FurLength><Stage time=\"0\" fValue=\"2\"/><Stage time=\"4\" fValue=\"3\"/></FurLength>"
                       "<FurGravity><Stage time=\"0\" fValue=\"1 2 3\"/><Stage time=\"1\" fValue=\"4\"/>"
                       "<Stage time=\"2\" fValue=\"x\"/><Stage time=\"3\"/></FurGravity></Fur>");
  const tln::FurParams* f = manager.GetFurParams(fur);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->layerCount, 8);
  EXPECT_EQ(f->colourKeys.size(), 1u);
  EXPECT_EQ(f->colourKeys[0].texture, renderer->GetDefaultTexture(tln::IRenderer::kDefaultFurColour));
  ASSERT_EQ(f->alphaKeys.size(), 1u);
  EXPECT_EQ(f->alphaKeys[0].value, 1.0f);
  // Components that are not given keep the previous key's.
  ASSERT_EQ(f->gravityKeys.size(), 2u);
  EXPECT_EQ(std::vector<float>({f->gravityKeys[1].x, f->gravityKeys[1].y, f->gravityKeys[1].z}), std::vector<float>({4, 2, 3}));
  // The length keys at 0 and 4 and the gravity keys at 0 and 1 give the stages 0, 1 and 4. The
  // gravity entries at 2 and 3 hold no number and add none.
  ASSERT_EQ(f->stages.size(), 3u);
  EXPECT_EQ(std::vector<int>({f->stages[1].lengthFrom, f->stages[1].lengthTo, f->stages[1].gravityFrom, f->stages[1].gravityTo}),
            std::vector<int>({0, 1, 1, 1}));

  // The density texture: 256 x 256, the density's share of white texels drawn with the
  // engine's generator, column by column.
  const int density = f->densityTexture;
  ASSERT_GE(density, 0);
  int w = 0, h = 0;
  renderer->GetTextureSize(&density, &w, &h);
  ASSERT_EQ(w, 256);
  ASSERT_EQ(h, 256);
  const auto* texels = static_cast<const uint32_t*>(renderer->LockTexture(&density, tln::IRenderer::kLockRead, nullptr));
  ASSERT_NE(texels, nullptr);
  int white = 0;
  for (int i = 0; i < 256 * 256; ++i) {
    EXPECT_TRUE(texels[i] == 0u || texels[i] == 0xFFFFFFFFu);
    white += texels[i] != 0;
  }
  // The seed is fixed, so the share is the same on each run; the tolerance only allows for 65536
  // draws not hitting 0.3 exactly.
  EXPECT_NEAR(white / 65536.0, 0.3, 0.02);
  tln::SRand(1);
  for (int y = 0; y < 8; ++y) {
    // A draw of 9830 gives 0.299997 and a white texel, 9831 gives 0.300027 and an empty one.
    const bool expected = 0.3f > float(tln::Rand()) / 32767.0f;
    // The first eight draws must lie 256 texels apart, going down the first column. A fill row by
    // row would put the second draw into texel 1 instead.
    EXPECT_EQ(texels[y * 256] != 0, expected) << y;
  }
  renderer->UnlockTexture(&density);

  // A density texture that cannot be locked is given back.
  const int live = control->LiveTextures();
  control->QueueAnswer(tln::RendererAnswer::LockTexture, 0);
  const int locked = Make("locked.mat", "diffuse", "", "<Fur fur=\"1\"/>");
  // The material itself still loads with its fur; only the density texture is missing, marked by
  // -1.
  EXPECT_EQ(manager.GetFurParams(locked)->densityTexture, -1);
  // The count was taken after fur.mat had brought in the default textures, so a difference here
  // could only come from the density texture.
  EXPECT_EQ(control->LiveTextures(), live);
  manager.ReleaseMaterial(fur);
  // The fur material held the only reference. The handle was copied out earlier because the
  // parameters go away with the material.
  EXPECT_EQ(control->TextureRefs(density), 0);
}

// Each fur layer is a draw of the mesh: a count past the bound is cut to it with a line naming
// the file, so a slip in a material file cannot stall the frame.
TEST_F(MaterialManagerTest, FurLayersAreBoundedWithALineNamingTheFile) {
  const int most = tln::FurParams::kMaxLayers;
  // The cases sit on both sides of the bound: a count equal to it is kept without a line, one more
  // is cut and logged. Zero layers is a valid count and is not raised.
  const struct {
    const char* file;
    std::string layers;
    int kept;
    bool logged;
  } cases[] = {
      {"none.mat", "0", 0, false},
      {"most.mat", std::to_string(most), most, false},
      {"more.mat", std::to_string(most + 1), most, true},
      {"slip.mat", "2000000000", most, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    tln_test::LogTail log;
    const int material = Make(c.file, "diffuse", "", "<Fur fur=\"1\" furNumLayers=\"" + c.layers + "\"/>");
    const tln::FurParams* f = manager.GetFurParams(material);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->layerCount, c.kept);
    // The line is looked up by the count as written in the file, not by the count that was kept.
    const std::string line = log.LineWith("furNumLayers " + c.layers);
    EXPECT_EQ(line.empty(), !c.logged) << log.Text();
    if (c.logged) {
      EXPECT_NE(line.find(c.file), std::string::npos) << line;
    }
  }
}

}  // namespace
