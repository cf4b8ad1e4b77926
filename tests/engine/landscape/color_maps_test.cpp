// The terrain's colour maps: "ColorMaps.xml" with its block and detail textures, saving, the
// texels derived from the grids, and the queries and slot edits on the blocks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/landscape/ColorMaps.h"
#include "tests/engine/landscape/paint_fixture.h"
#include "tests/support/file_read.h"

namespace tln_test {
namespace {

using tln::ColorMapBlock;
using tln::Landscape;

// Tests that load first call Flat, which gives the level its blocks and their textures, and then
// LoadMaps reads whatever PutMaps left in the map folder. PutMaps just writes the file, so it may
// come before or after Flat. Block gives a read-only view; tests that edit a block take it from
// land directly.
class ColorMapsTest : public PaintTest {
 protected:
  void PutMaps(const std::string& xml) { dir.Put(std::string(kMap) + "/ColorMaps.xml", xml); }
  bool LoadMaps() { return land->LoadColorMaps(CStr(kMap)); }
  const ColorMapBlock& Block(int i) { return land->GetBlock(i); }
};

// The cases fall into two groups. A description whose structure is unusable makes the load return
// false, while one bad entry, such as a missing detail texture or a slot out of range, is logged
// and the load still returns true.
TEST_F(ColorMapsTest, EachFailureOfTheDescriptionHasItsLineAndResult) {
  const struct {
    const char* name;
    const char* xml;  // null: no file
    // A part of the expected log line; it is searched for, not compared whole.
    const char* line;
    bool result;
  } cases[] = {
      {"unreadable", nullptr, " [ ERROR ] : ", false},
      {"no root", "<Other/>", " [ ERROR ] : Can't find Root node", false},
      {"no maps", "<Root><DetailTextires/></Root>", " [ ERROR ] : Can't find child Map", false},
      {"empty format", "<Root><Maps Format=\"\"><Map0 TexName=\"\" Ind0=\"0\"/></Maps><DetailTextires><Tex0 name=\"a\"/></DetailTextires></Root>",
       " [ ERROR ] : Unknown maps format", false},
      {"no format", "<Root><Maps><Map0/></Maps><DetailTextires/></Root>", " [ ERROR ] : Unknown maps format", false},
      {"no details", "<Root><Maps Format=\"tga\"><Map0 TexName=\"\"/></Maps></Root>", "[ ERROR ] : Can't find detail textures",
       false},
      {"missing detail", "<Root><Maps Format=\"tga\"/><DetailTextires><Tex0 name=\"data/none.tga\"/></DetailTextires></Root>",
       "ERROR : LS : Can't load detail texture data/none.tga", true},
      {"slot beyond the list", "<Root><Maps Format=\"tga\"><Map0 Ind0=\"1\"/></Maps><DetailTextires><Tex0 name=\"x\"/></DetailTextires></Root>",
       "Map0 Ind0 = 1 is outside the 1 detail textures", true},
      {"slot below -1", "<Root><Maps Format=\"tga\"><Map0 Ind2=\"-2\"/></Maps><DetailTextires/></Root>",
       "Map0 Ind2 = -2 is outside the 0 detail textures", true},
      {"slot not a number", "<Root><Maps Format=\"tga\"><Map0 Ind0=\"two\"/></Maps><DetailTextires/></Root>",
       "Map0 Ind0 is not a number: two", true},
      {"climbing block name", "<Root><Maps Format=\"tga\"><Map0 TexName=\"../cm\"/></Maps><DetailTextires/></Root>",
       "refused texture name ../cm", true},
      {"absolute detail name", "<Root><Maps Format=\"tga\"/><DetailTextires><Tex0 name=\"/etc/x.tga\"/></DetailTextires></Root>",
       "refused texture name /etc/x.tga", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Flat(8);
    // The unreadable case has no text, so the folder must hold no description when it loads.
    if (c.xml) PutMaps(c.xml);
    const LogTail log;
    EXPECT_EQ(LoadMaps(), c.result);
    EXPECT_NE(log.LineWith(c.line), "") << log.Text();
    // Every slot is an index of the list or none, whatever the file said.
    for (int slot : Block(0).detailSlots) {
      EXPECT_GE(slot, -1);
      // The cast keeps the comparison signed. Against an unsigned size a slot of -1 would turn
      // into a huge value and fail the check.
      EXPECT_LT(slot, int(land->GetDetails().size()));
    }
    // The folder outlives the round, so the description is taken away before the next case.
    // Removing a file that is not there, as after the unreadable case, just returns false.
    std::filesystem::remove(dir / (std::string(kMap) + "/ColorMaps.xml"));
  }
  // The detail whose texture is missing stays in the list without one; a refused block name
  // loads no colour map.
  Flat(8);
  PutMaps("<Root><Maps Format=\"tga\"><Map0 TexName=\"../cm\"/></Maps><DetailTextires><Tex0 name=\"data/none.tga\"/></DetailTextires></Root>");
  // The list is not empty after Flat and the load appends to it, so the count is checked relative
  // to this one.
  const size_t before = land->GetDetails().size();
  const int colourMap = Block(0).colorMap;
  ASSERT_TRUE(LoadMaps());
  ASSERT_EQ(land->GetDetails().size(), before + 1);
  EXPECT_EQ(land->GetDetails().back().texture, -1);
  EXPECT_EQ(land->GetDetails().back().name, CStr("data/none.tga"));
  // The entry has no materialName attribute, so it gets the default name.
  EXPECT_EQ(land->GetDetails().back().materialName, CStr("terrain_material"));
  EXPECT_EQ(Block(0).colorMap, colourMap);
}

// Four blocks: the first with all its files, the second without a colour map but with slots.
TEST_F(ColorMapsTest, BlocksAndDetailsLoadWithTheirFiles) {
  const std::string map = kMap;
  // The pictures are solid, so whatever enlarging does between neighbouring texels cannot change
  // the colour read back below.
  dir.Put(map + "/cm0.tga", SolidTga(8, 8, 0xFF112233u));
  dir.Put(map + "/cm0_bl1.tga", SolidTga(8, 8, 0xFFFF0000u));
  dir.Put(map + "/textures/ls_cm0_lm0.tga", SolidTga(2, 2, 0xFF000000u));
  dir.Put(map + "/textures/ls_cm0_lm1.tga", SolidTga(2, 2, 0xFF000000u));
  dir.Put("data/rock.tga", SolidTga(2, 2, 0xFF808080u));
  dir.Put("data/rock_normal.tga", SolidTga(2, 2, 0xFF8080FFu));
  dir.Put("data/sand.tga", SolidTga(2, 2, 0xFFC0C080u));
  dir.Put("data/grass", SolidTga(2, 2, 0xFF00FF00u));
  // This file exists on purpose: the detail is named without an extension, and the test expects
  // that no normal map is asked for even so.
  dir.Put("data/grass_normal", SolidTga(2, 2, 0xFF8080FFu));
  PutMaps("<Root><Maps Format=\"tga\"><Map0 TexName=\"cm0\" Ind0=\"0\" Ind1=\"2\"/><Map1 TexName=\"\" Ind3=\"1\"/></Maps>"
          "<DetailTextires><Tex0 name=\"data/rock.tga\" materialName=\"stone\"/><Tex1 name=\"data/sand.tga\" materialName=\"\"/>"
          "<Tex2 name=\"data/grass\"/></DetailTextires></Root>");
  Flat(16);
  // With the old entries gone, the three details of the file stand at indexes 0 to 2, which the
  // slot and detail checks below rely on.
  land->GetDetails().clear();
  Control()->EnableCallLog(true);
  ASSERT_TRUE(LoadMaps());
  // Both light maps of the first block are enough here, although the other three blocks have none.
  EXPECT_TRUE(land->HasLightMaps());
  const ColorMapBlock& first = Block(0);
  int width = 0, height = 0;
  R()->GetTextureSize(&first.colorMap, &width, &height);
  // The file is 8 by 8 texels, yet the block's map has to come out at 512 by 512, since texel
  // positions on the terrain are worked out from that size.
  EXPECT_EQ(width, 512);
  EXPECT_EQ(height, 512);
  EXPECT_EQ(Texel(first.colorMap, 300, 100), 0xFF112233u);
  EXPECT_EQ(Texel(first.blendMaps[0], 511, 511), 0xFFFF0000u);
  // No cm0_bl2.tga was written, so the second blend map stays without a texture.
  EXPECT_EQ(first.blendMaps[1], -1);
  EXPECT_GE(first.lightMaps[0], 0);
  EXPECT_GE(first.lightMaps[1], 0);
  // Counting the calls catches a state set twice as well as one never set.
  EXPECT_EQ(CallsWith("SetTextureState(" + std::to_string(first.colorMap) + ", 3, 3)").size(), 1u);
  EXPECT_EQ(CallsWith("SetTextureState(" + std::to_string(first.colorMap) + ", 4, 3)").size(), 1u);
  // Ind0 and Ind1 come from the file; the four attributes it leaves out read as -1, meaning no
  // detail.
  EXPECT_EQ((std::vector<int>(std::begin(first.detailSlots), std::end(first.detailSlots))),
            (std::vector<int>{0, 2, -1, -1, -1, -1}));
  // An empty TexName skips the textures of the block but not its slots.
  EXPECT_EQ(Block(1).detailSlots[3], 1);
  ASSERT_EQ(land->GetDetails().size(), 3u);
  const auto& details = land->GetDetails();
  EXPECT_GE(details[0].texture, 0);
  EXPECT_EQ(details[0].materialName, CStr("stone"));
  // The normal map's name is the detail's with _normal before the extension: data/rock.tga leads
  // to data/rock_normal.tga.
  EXPECT_GE(details[0].normalTexture, 0);
  // An empty materialName counts like a missing one and gives the default.
  EXPECT_EQ(details[1].materialName, CStr("terrain_material"));
  EXPECT_EQ(details[1].normalTexture, -1);
  // Sand has no normal map file, and the renderer must not even be asked for it.
  EXPECT_TRUE(CallsWith("sand_normal").empty());
  EXPECT_EQ(details[2].normalTexture, -1);
  EXPECT_TRUE(CallsWith("grass_normal").empty());
  EXPECT_EQ(CallsWith("SetTextureState(" + std::to_string(details[0].texture) + ", 0, 9)").size(), 1u);
}

// The second blend map and the two baked light maps are optional: the renderer is asked only
// for those the folder has, so a block without them leaves no failure line of the renderer's.
TEST_F(ColorMapsTest, OptionalBlockTexturesAreAskedForOnlyWhenTheirFilesExist) {
  const std::string map = kMap;
  struct Case {
    const char* what;
    bool second, light0, light1;
  };
  const Case cases[] = {
      {"none", false, false, false},
      {"second blend map", true, false, false},
      {"one light map", false, true, false},
      {"everything", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string files[3] = {map + "/cm0_bl2.tga", map + "/textures/ls_cm0_lm0.tga", map + "/textures/ls_cm0_lm1.tga"};
    const bool present[3] = {c.second, c.light0, c.light1};
    for (int f = 0; f < 3; ++f) {
      // The folder is shared by the cases, so files of an earlier round have to go first.
      // Otherwise the light map case would still find the second blend map written by the case
      // before it.
      std::filesystem::remove(std::filesystem::path(dir.path()) / files[f]);
      if (present[f]) dir.Put(files[f], SolidTga(2, 2, 0xFF000000u));
    }
    dir.Put(map + "/cm0.tga", SolidTga(2, 2, 0xFF808080u));
    dir.Put(map + "/cm0_bl1.tga", SolidTga(2, 2, 0xFFFF0000u));
    PutMaps("<Root><Maps Format=\"tga\"><Map0 TexName=\"cm0\" Ind0=\"0\"/></Maps><DetailTextires/></Root>");
    Flat(16);
    Control()->EnableCallLog(true);
    // Flat makes textures of its own. Clearing the calls after it, and taking the log count below,
    // leaves just what the load itself does.
    Control()->ClearCalls();
    const int logLines = Control()->LogCount();
    ASSERT_TRUE(LoadMaps());
    EXPECT_EQ(Block(0).blendMaps[1] >= 0, c.second);
    EXPECT_EQ(Block(0).lightMaps[0] >= 0, c.light0);
    EXPECT_EQ(Block(0).lightMaps[1] >= 0, c.light1);
    // One light map alone is not enough: the third case has the first of the two and still reports
    // none.
    EXPECT_EQ(land->HasLightMaps(), c.light0 && c.light1);
    // A file that is present must show up in the calls, and an absent one must not.
    for (int f = 0; f < 3; ++f) EXPECT_EQ(CallsWith(files[f]).empty(), !present[f]) << files[f];
    // Any line the renderer logged during the load fails the test, with its text as the message.
    for (int i = logLines; i < Control()->LogCount(); ++i) ADD_FAILURE() << Control()->LogLine(i);
  }
}

TEST_F(ColorMapsTest, WithoutTheDrawFeatureNoTextureLoadsButListsAndSlotsAreRead) {
  dir.Put(std::string(kMap) + "/cm0.tga", SolidTga(8, 8, 0xFF112233u));
  dir.Put("data/rock.tga", SolidTga(2, 2, 0xFF808080u));
  PutMaps("<Root><Maps Format=\"tga\"><Map0 TexName=\"cm0\" Ind4=\"0\"/></Maps>"
          "<DetailTextires><Tex0 name=\"data/rock.tga\"/></DetailTextires></Root>");
  Flat(8);
  land->GetDetails().clear();
  // The feature is turned off after Flat, so the block already has a colour map and the check
  // below can show that the load leaves it in place.
  Cfg().lsDrawFeature.SetFromText("no", true);
  Control()->EnableCallLog(true);
  const int colourMap = Block(0).colorMap;
  ASSERT_TRUE(LoadMaps());
  EXPECT_TRUE(CallsWith("LoadTexture").empty());
  EXPECT_TRUE(CallsWith("CreateTexture").empty());
  EXPECT_EQ(Block(0).colorMap, colourMap);
  // Ind4 is read from the file although no texture was loaded for the detail it points to.
  EXPECT_EQ(Block(0).detailSlots[4], 0);
  ASSERT_EQ(land->GetDetails().size(), 1u);
  // The picture exists in the data folder, so -1 here comes from the switched-off feature and not
  // from a missing file.
  EXPECT_EQ(land->GetDetails()[0].texture, -1);
  EXPECT_EQ(land->GetDetails()[0].name, CStr("data/rock.tga"));
}

TEST_F(ColorMapsTest, SavingKeepsTheUsedDetailsRenumberedAndLoadsBack) {
  Flat(16);
  auto& details = land->GetDetails();
  details.clear();
  for (const char* name : {"data/a.tga", "data/b.tga", "data/c.tga"}) {
    tln::DetailTexture d;
    d.name = CStr(name);
    d.materialName = CStr((std::string("mat_") + name).c_str());
    details.push_back(d);
  }
  tln::ColorMapBlock& first = land->GetBlock(0);
  // Flat gives slot 0 a detail, so the slots are emptied to leave the two set below as the block's
  // only ones.
  std::fill(std::begin(first.detailSlots), std::end(first.detailSlots), -1);
  first.detailSlots[0] = 0;
  // Nothing points to detail 1, data/b.tga, so it is left out of the file. Detail 2 then moves
  // down to index 1, and this slot has to be written as 1.
  first.detailSlots[1] = 2;
  SetTexel(first.colorMap, 7, 9, 0xFF445566u);
  // Block 1 loses its colour map: it is written without textures or slots.
  tln::ColorMapBlock& second = land->GetBlock(1);
  R()->ReleaseTexture(&second.colorMap);
  second.colorMap = -1;
  // A slot on a block without a colour map must not reach the file; after the reload it is
  // expected to be -1.
  second.detailSlots[0] = 2;
  // The renderer renames its saved pictures by their paths as given, so the folder is named
  // whole.
  std::filesystem::create_directories(dir / kMap);
  const CStr folder((":" + dir / kMap).c_str());
  land->SaveColorMaps(folder);
  const std::string map = dir / kMap;
  // The writer's layout aside: one space wherever it put white space.
  std::string xml;
  for (char ch : ReadFile(map + "/ColorMaps.xml")) {
    const bool space = ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
    // A run of white space becomes one space, and white space at the very start is dropped because
    // the text is still empty then.
    if (!space || (!xml.empty() && xml.back() != ' ')) xml.push_back(space ? ' ' : ch);
  }
  EXPECT_NE(xml.find("<Tex0 name=\"data/a.tga\" materialName=\"mat_data/a.tga\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Tex1 name=\"data/c.tga\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<Tex2"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("data/b.tga"), std::string::npos) << xml;
  // Slot 1 held detail 2 and is written with its new number 1.
  EXPECT_NE(xml.find("<Map0 TexName=\"cm0\" Ind0=\"0\" Ind1=\"1\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Map1 TexName=\"\""), std::string::npos) << xml;
  // Files are numbered by the blocks that have a colour map, not by block index. Blocks 0, 2 and 3
  // get cm0, cm1 and cm2, which is why cm2.dds is the last one.
  EXPECT_NE(xml.find("<Map2 TexName=\"cm1\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("Format=\"dds\""), std::string::npos) << xml;
  EXPECT_TRUE(std::filesystem::exists(map + "/cm0.dds"));
  EXPECT_TRUE(std::filesystem::exists(map + "/cm0_bl1.dds"));
  // The block has no second blend map, so no file is written for one.
  EXPECT_FALSE(std::filesystem::exists(map + "/cm0_bl2.dds"));
  EXPECT_TRUE(std::filesystem::exists(map + "/cm2.dds"));
  // What was saved loads back into the same blocks.
  Flat(16);
  // The saved slots are indexes into the saved list, so the list must be empty for them to line up
  // again.
  land->GetDetails().clear();
  ASSERT_TRUE(land->LoadColorMaps(folder));
  EXPECT_EQ(Block(0).detailSlots[0], 0);
  EXPECT_EQ(Block(0).detailSlots[1], 1);
  EXPECT_EQ(Block(1).detailSlots[0], -1);
  // The single odd texel comes back at the same place and with the same value, so the rows are
  // neither flipped nor the colours changed on the way.
  EXPECT_EQ(Texel(Block(0).colorMap, 7, 9), 0xFF445566u);
  ASSERT_EQ(land->GetDetails().size(), 2u);
  EXPECT_EQ(land->GetDetails()[1].name, CStr("data/c.tga"));
}

TEST_F(ColorMapsTest, WaterDepthGoesIntoTheColourMapAlpha) {
  Flat(8, 5.0f);
  land->SetWaterHeight(3, 2, 20.0f);  // 15 above the ground
  land->SetWaterHeight(5, 2, 4.0f);   // below the ground
  tln::ColorMapBlock& block = land->GetBlock(0);
  // Alpha starts at 255, so the zeros expected below for dry cells must have been written by the
  // bake.
  Fill(block.colorMap, 0xFF123456u);
  land->BakeWaterDepth();
  // Water cell (c, r) covers texel columns 16c .. 16c + 15 and texel rows t = 16r .. 16r + 15.
  const auto alphaAt = [&](int u, int t) { return Texel(block.colorMap, u, 511 - t) >> 24; };
  // The depth of 15 over 30 is 0.5, and 0.5 * 255 = 127.5 is cut to 127.
  EXPECT_EQ(alphaAt(3 * 16 + 5, 2 * 16 + 7), 127u);
  // Water below the ground gives a depth of -1, which is clamped to 0 and does not wrap to a large
  // alpha.
  EXPECT_EQ(alphaAt(5 * 16, 2 * 16), 0u);
  EXPECT_EQ(alphaAt(0, 0), 0u);
  EXPECT_EQ(Texel(block.colorMap, 3 * 16, 511 - 2 * 16) & 0xFFFFFFu, 0x123456u);
  // The fog's start moves the depth: 15 - 6 over 30 is 0.3.
  level.SetUnderwaterFogStart(6.0f);
  land->BakeWaterDepth();
  // 0.3 * 255 = 76.5, cut to 76.
  EXPECT_EQ(alphaAt(3 * 16 + 5, 2 * 16 + 7), 76u);
  // Without the draw feature the texels stay.
  Cfg().lsDrawFeature.SetFromText("no", true);
  // Alpha 0 differs from the 76 a bake would write, so a bake that still ran would be noticed.
  Fill(block.colorMap, 0x00000000u);
  land->BakeWaterDepth();
  EXPECT_EQ(alphaAt(3 * 16 + 5, 2 * 16 + 7), 0u);
}

TEST_F(ColorMapsTest, LightValuesGoIntoTheBlendMapAlphaUnlessAShadowFileOverrides) {
  Flat(16);
  // The number in the name is the block's, so block 0 has no shadow file. The value 0x4D sits in
  // the blue byte while the file's alpha is 0, which shows which channel is read.
  dir.Put(std::string(kMap) + "/ls1_shadow.tga", SolidTga(512, 512, 0x0000004Du));
  for (int b = 0; b < 2; ++b) {
    tln::ColorMapBlock& block = land->GetBlock(b);
    // Alpha starts at 0, so both alphas checked below come from ApplyLightMap; the colour bytes
    // hold weights that must survive.
    Fill(block.blendMaps[0], 0x00102030u);
  }
  land->ApplyLightMap();
  EXPECT_EQ(Texel(land->GetBlock(0).blendMaps[0], 100, 200), 0xFF102030u);
  EXPECT_EQ(Texel(land->GetBlock(1).blendMaps[0], 100, 200), 0x4D102030u);
}

TEST_F(ColorMapsTest, DominantDetailsFollowTheStrongestWeightOfEachTriangleHalf) {
  Flat(8);
  tln::ColorMapBlock& block = land->GetBlock(0);
  // Detail numbers from 10 up cannot be mistaken for slot numbers: a result of 11 is the detail in
  // slot 1, and 15 the one in slot 5.
  for (int s = 0; s < 6; ++s) block.detailSlots[s] = 10 + s;
  Fill(block.blendMaps[0], 0x00000000u);
  int second = tln::CreateBlockTexture(R());
  block.blendMaps[1] = second;
  // Cell (2, 1): the near half (texel i + j < 3) green, the far half (i + j > 3) blend map 1's
  // blue, the diagonal nothing.
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      // A cell is 4 by 4 texels, and texture rows run against z, so row 0 of the block's cells is
      // at the bottom of the texture.
      const int u = 4 * 2 + i, row = 511 - (4 * 1 + j);
      if (i + j < 3) SetTexel(block.blendMaps[0], u, row, 0xFF00FF00u);
      if (i + j > 3) SetTexel(second, u, row, 0xFF0000FFu);
    }
  land->ComputeDominantDetails(0);
  // A block has 128 cells to a row, so this is cell 130. Its near half is stored at entry 260 and
  // its far half at 261.
  const int cell = 2 + 1 * 128;
  EXPECT_EQ(block.dominantDetail[cell * 2], 11);
  EXPECT_EQ(block.dominantDetail[cell * 2 + 1], 15);
  // Where all weights are 0 the lowest slot wins.
  EXPECT_EQ(block.dominantDetail[0], 10);
}

TEST_F(ColorMapsTest, QueriesReadTheTexelUnderAPositionAndAnswerNothingOutside) {
  Flat(16);
  const float cell = Landscape::CellSize();
  tln::ColorMapBlock& block = land->GetBlock(3);
  // The corner of block 3 (block column 1, row 1) is its texel (0, row 511).
  SetTexel(block.colorMap, 0, 511, 0xFFABCDEFu);
  // A block is 128 cells wide, so this position is the first one that belongs to block 3.
  const CVector corner(128 * cell, 0, 128 * cell);
  EXPECT_EQ(land->GetLandscapeColor(corner), 0xFFABCDEFu);
  // Cell (3, 5) of the block: its weights at texel (12, row 511 - 20).
  SetTexel(block.blendMaps[0], 12, 511 - 20, 0xFF10C820u);
  const int second = tln::CreateBlockTexture(R());
  block.blendMaps[1] = second;
  SetTexel(second, 12, 511 - 20, 0xFF0000DCu);
  int intensity = -1;
  // At four texels a cell this point lies over texel column 14, yet the weights were set at column
  // 12: the query reads the first texel of the cell, not the one right under the point.
  const CVector inCell((128 + 3.5f) * cell, 0, (128 + 5.25f) * cell);
  EXPECT_EQ(land->GetMaxDetail(inCell, &intensity), 5);
  EXPECT_EQ(intensity, 220);
  const float far = 256 * cell;
  // The first lies just below zero, where truncation alone would give cell 0; the second is
  // exactly on the far edge. NaN and 1e30 cannot be turned into an int, so they have to be caught
  // before the conversion.
  for (const CVector& outside : {CVector(-0.1f, 0, 1), CVector(1, 0, far), CVector(NAN, 0, 1), CVector(1e30f, 0, 1)}) {
    // Reset for each position, so that the 0 expected below must have been written by the call.
    intensity = -1;
    EXPECT_EQ(land->GetLandscapeColor(outside), 0u);
    EXPECT_EQ(land->GetMaxDetail(outside, &intensity), 0);
    EXPECT_EQ(intensity, 0);
  }
  block.detailSlots[2] = 0;
  EXPECT_EQ(land->GetDetailMap(3, 2), land->GetDetails()[0].texture);
  // Slot 5 of block 3 is a valid place that holds no detail; the other pairs are out of range.
  for (const auto& [b, slot] : std::vector<std::pair<int, int>>{{3, 6}, {3, -1}, {4, 0}, {-1, 0}, {3, 5}})
    EXPECT_EQ(land->GetDetailMap(b, slot), -1) << b << "," << slot;
}

TEST_F(ColorMapsTest, ChangingADetailSlotPutsOrClearsAndRenormalises) {
  Flat(8);
  tln::ColorMapBlock& block = land->GetBlock(0);
  auto& details = land->GetDetails();
  const int rock = LoadSolid("data/rock.tga", 0xFF808080u);
  // The normal map exists before the slot is changed, because adding the detail is what looks for
  // it.
  dir.Put("data/rock_normal.tga", SolidTga(2, 2, 0xFF8080FFu));
  ASSERT_GE(rock, 0);
  const size_t before = details.size();
  land->ChangeDetailInColorMap(0, 1, rock);
  ASSERT_EQ(details.size(), before + 1);
  EXPECT_EQ(block.detailSlots[1], int(before));
  EXPECT_EQ(details.back().name, CStr("data/rock.tga"));
  EXPECT_GE(details.back().normalTexture, 0);
  // The same texture again, into another slot: the block holds it already.
  land->ChangeDetailInColorMap(0, 4, rock);
  EXPECT_EQ(block.detailSlots[4], -1);
  EXPECT_EQ(details.size(), before + 1);
  // Out of range: nothing.
  for (const auto& [b, slot] : std::vector<std::pair<int, int>>{{1, 0}, {-1, 0}, {0, 6}, {0, -1}})
    land->ChangeDetailInColorMap(b, slot, -1);
  EXPECT_EQ(block.detailSlots[1], int(before));
  // Clearing slot 1 zeroes green in blend map 0 and shares the rest out again with blend map 1.
  Fill(block.blendMaps[0], 0x80646400u);
  const int second = tln::CreateBlockTexture(R());
  block.blendMaps[1] = second;
  Fill(second, 0x40370000u);
  land->ChangeDetailInColorMap(0, 1, -1);
  EXPECT_EQ(block.detailSlots[1], -1);
  // 100 red and 55 red of 155: 164 and 90.
  EXPECT_EQ(Texel(block.blendMaps[0], 30, 40), 0x80A40000u);
  EXPECT_EQ(Texel(second, 30, 40), 0x405A0000u);
}

}  // namespace
}  // namespace tln_test
