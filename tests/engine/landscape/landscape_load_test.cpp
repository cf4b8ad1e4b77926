// Loading the terrain from its map folder, flat terrains, and the files it writes back.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "engine/scene/SceneHost.h"
#include "tests/engine/landscape/landscape_fixture.h"
#include "tests/support/file_read.h"

namespace tln_test {
namespace {

using tln::Landscape;

// Loads terrain from raw files written into a map folder and compares the grids, the log lines and
// the files saved again with the values those files were built from. A case puts its files into a
// MapFolder, LoadFrom applies the folder to the level and world and calls Load, and the grids are
// read back. Once the folder is applied, replacing a file takes just another Load. At level size 8
// a side has 128 cells, 129 vertices, 32 water cells and 512 light texels, and most expected
// indices follow from these numbers. A scene host owned by the fixture is installed while a case
// runs.
class LandscapeLoad : public LandscapeTest {
 protected:
  void SetUp() override {
    LandscapeTest::SetUp();
    host.applicationClassName = [] { return ClassName(); };
    // The scene host the fixture had stays in place for everything but what these tests answer.
    previousHost = tln::GetSceneHost();
    if (previousHost) host = *previousHost;
    // The engine is handed the address of a fixture member, so the installation must not outlast
    // this object.
    tln::SetSceneHost(&host);
    ClassName() = "CTalon3d";
  }
  void TearDown() override {
    // The former host goes back before the base class drops the world and before this fixture's
    // host member is destroyed.
    tln::SetSceneHost(previousHost);
    LandscapeTest::TearDown();
  }
  // Returns a reference to a function-local static, so a test can assign a new name through the
  // call and a lambda without captures can still read it. The value survives from one test to the
  // next in the same process, which is why SetUp assigns it each time.
  static const char*& ClassName() {
    static const char* name = "";
    return name;
  }
  // The index counts floats, not bytes. memcpy copes with string data that is not aligned for a
  // float. There is no range check, so callers assert the size of the file first.
  static float FloatAt(const std::string& bytes, size_t index) {
    float f;
    std::memcpy(&f, bytes.data() + 4 * index, 4);
    return f;
  }
  static int16_t ShortAt(const std::string& bytes, size_t index) {
    int16_t v;
    std::memcpy(&v, bytes.data() + 2 * index, 2);
    return v;
  }
  tln::SceneHost host;
  const tln::SceneHost* previousHost = nullptr;
};

TEST_F(LandscapeLoad, HeightfieldsAreSamplesOrFloatsByTheirSizeWithTheLastRowsRepeated) {
  for (int l : {8, 16}) {
    SCOPED_TRACE(l);
    MapFolder map(l);
    const int n = map.N();
    // The loader tells the sample type from the file size alone: n * n * 2 bytes are 16-bit
    // samples and n * n * 4 are floats. Each variant loads over the terrain of the one before.
    for (bool shorts : {true, false}) {
      SCOPED_TRACE(shorts ? "16-bit" : "float");
      map.PutHeights(shorts ? MapBytes::HeightsU16(n, [](int c, int r) { return uint16_t(c + 7 * r); })
                            : MapBytes::HeightsFloat(n, [](int c, int r) { return float(c) - 0.5f * float(r); }));
      ASSERT_TRUE(LoadFrom(map));
      EXPECT_TRUE(land->IsLoaded());
      EXPECT_EQ(land->GetGridSize(), n + 1);
      EXPECT_EQ(land->GetBlockCount(), (l / 8) * (l / 8));
      // 16-bit samples are scaled by the cell size times 0.015, while floats are taken as they
      // are. At (5, 9) the short is 5 + 63 = 68 units and the float is 5 - 4.5 = 0.5.
      auto expected = [&](int c, int r) {
        return shorts ? float(c + 7 * r) * Cell() * 0.015f : float(c) - 0.5f * float(r);
      };
      EXPECT_FLOAT_EQ(land->GetGridHeight(5, 9), expected(5, 9));
      EXPECT_FLOAT_EQ(land->GetGridHeight(n - 1, n - 3), expected(n - 1, n - 3));
      // The grid has one row more than the file, and the file's last two rows are not used. With n
      // = 128, rows 126, 127 and 128 all repeat row 125.
      for (int r : {n - 2, n - 1, n}) {
        EXPECT_FLOAT_EQ(land->GetGridHeight(4, r), expected(4, n - 3)) << r;
      }
      // Column n has no sample in the file either and takes the value of column n - 1.
      EXPECT_FLOAT_EQ(land->GetGridHeight(n, 6), expected(n - 1, 6));
    }
  }
}

TEST_F(LandscapeLoad, WaterMapsAreSignedValuesOrAMaskOfTheLevelsWaterLevel) {
  MapFolder map(8);
  const int n = map.N();
  const int w = map.W();
  map.PutHeights(MapBytes::HeightsFloat(n, [](int, int) { return 0.0f; }));
  // Column 5 holds 300 in its 32 rows, one cell holds -40 and the other 991 cells are 0. Zero
  // means dry and is left out of the vote for the commonest level, or it would win here.
  map.PutWater(MapBytes::WaterU16(w, [](int c, int r) { return int16_t(c == 2 && r == 3 ? -40 : c == 5 ? 300 : 0); }));
  ASSERT_TRUE(LoadFrom(map));
  const float unit = land->GetWaterUnit();
  EXPECT_FLOAT_EQ(land->GetWaterHeight(2, 3), -40.0f * unit);
  EXPECT_FLOAT_EQ(land->GetWaterHeight(5, 0), 300.0f * unit);
  EXPECT_FLOAT_EQ(land->GetWaterHeight(6, 0), 0.0f);
  // The tile records set the level's water level to the commonest value: 300 (32 cells).
  EXPECT_NEAR(level.GetWaterLevel(), 300.0f * unit, 1e-4f);

  map.PutWater(MapBytes::WaterMask(w, [](int c, int r) { return c == 1 && r == 1; }));
  // The first load changed the level's water level to 300 units. It has to be set again before
  // Load, because a mask says just where water is and takes its height from the level.
  level.SetWaterLevel(10.0f);
  ASSERT_TRUE(land->Load());
  // Cell (1, 1) sits at 1 + 1 * w in the row-major grid. The level's height is cut to whole water
  // units, so the test makes the same integer conversion.
  EXPECT_EQ(land->GetWaterGrid()[1 + w], int16_t(10.0f / unit));
  EXPECT_EQ(land->GetWaterGrid()[2 + w], 0);
  EXPECT_TRUE(land->TileHasWater(0, 0));
}

TEST_F(LandscapeLoad, MissingFilesLogTheirLinesAndOnlyTheHeightfieldStopsTheLoad) {
  MapFolder map(8);
  const int n = map.N();
  map.Apply(level, World());
  const std::string folder = map.Logical();
  {
    // Each LogTail is made before the call whose lines it looks for. This one has its own scope,
    // so the second load is judged by a fresh one.
    LogTail log;
    EXPECT_FALSE(land->Load());
    EXPECT_TRUE(log.Has("Cannot read heightfield: " + folder + "/height.raw"));
    // The failed heightfield ends the load before the water map is tried, so no line about the
    // water appears.
    EXPECT_FALSE(log.Has("Cannot open watermap"));
    EXPECT_FALSE(land->IsLoaded());
  }
  map.PutHeights(MapBytes::HeightsFloat(n, [](int, int) { return 1.0f; }));
  LogTail log;
  ASSERT_TRUE(land->Load());
  EXPECT_TRUE(log.Has("Cannot open watermap: " + folder + "/water.raw using empty waterfield"));
  EXPECT_TRUE(log.Has("Cannot read lightmap: " + folder + "/light.raw calculating..."));
  ASSERT_NE(land->GetLightMap(), nullptr);
  // The first and the last of the 512 x 512 texels stand for the whole light map that replaces the
  // missing file: flat ground comes out fully lit.
  EXPECT_EQ(land->GetLightMap()[0], 255);
  EXPECT_EQ(land->GetLightMap()[size_t(4 * n) * size_t(4 * n) - 1], 255);
  EXPECT_FALSE(land->HasWater(0, 0));
}

TEST_F(LandscapeLoad, HeightfieldsWithSamplesThatAreNoHeightsAreRefusedWithALineNamingTheFile) {
  MapFolder map(8);
  const int n = map.N();
  const std::string folder = map.Logical();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The accepted range is -100000 to 100000 with both ends included. NaN needs a case of its own
  // because every ordered comparison with it is false, so a test for "too low or too high" would
  // let it through.
  const struct Case {
    float bad;
    bool refused;
  } cases[] = {{nan, true}, {inf, true}, {-inf, true}, {3.0e38f, true}, {-100001.0f, true},
               {100000.0f, false}, {-100000.0f, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.bad);
    // One bad sample after good ones.
    map.PutHeights(MapBytes::HeightsFloat(n, [&](int c, int r) { return c == 9 && r == 5 ? k.bad : 4.0f; }));
    LogTail log;
    EXPECT_EQ(LoadFrom(map), !k.refused);
    EXPECT_EQ(log.Has("Heightfield " + folder + "/height.raw: sample (9, 5) is "), k.refused);
    // A refusal leaves nothing behind: (3, 3) was a good sample read before the bad one, yet it
    // also answers 0 afterwards.
    EXPECT_EQ(land->GetGridHeight(9, 5), k.refused ? 0.0f : k.bad);
    EXPECT_EQ(land->GetGridHeight(3, 3), k.refused ? 0.0f : 4.0f);
    EXPECT_EQ(land->IsLoaded(), !k.refused);
    // Each case starts without a terrain, so its result does not depend on the order of the table.
    land->Unload();
  }
}

TEST_F(LandscapeLoad, FilesOfOtherSizesFillTheGridsTheyReachAndLogBothSizes) {
  MapFolder map(8);
  const int n = map.N();
  const int w = map.W();
  const size_t texels = size_t(4 * n) * size_t(4 * n);
  // Half a float heightfield, a short mask, a light map with a tail.
  const std::string heights = MapBytes::HeightsFloat(n, [](int, int) { return 2.0f; });
  // Half of the 65536 bytes would be 32768, exactly the size of a 16-bit heightfield. The extra
  // float makes it 32772, which matches neither size, and the bytes are read as floats.
  const size_t partial = heights.size() / 2 + 4;
  map.PutHeights(heights.substr(0, partial));
  // Ten bytes fit neither water format and are taken as a mask, one byte per cell. Cell 9 being
  // wet shows this: read as 16-bit values they would reach cell 4 at most.
  map.PutWater(std::string(10, '\xFF'));
  map.PutLight(std::string(10, '\x07') + std::string(texels, '\x09'));
  // A mask copies this level into its wet cells, so it must come to at least one water unit for
  // them to differ from dry ones.
  level.SetWaterLevel(5.0f);
  LogTail log;
  ASSERT_TRUE(LoadFrom(map));
  // The partial file fills rows 0 to 63 and one sample of row 64. Column 3 therefore has its
  // height in row 63 and the empty grid's 0 in row 64.
  EXPECT_FLOAT_EQ(land->GetGridHeight(3, n / 2 - 1), 2.0f);
  EXPECT_FLOAT_EQ(land->GetGridHeight(3, n / 2), 0.0f);
  EXPECT_TRUE(log.Has(std::to_string(partial) + " bytes, expected " + std::to_string(n * n * 2) + " or " +
                      std::to_string(heights.size())));
  EXPECT_NE(land->GetWaterGrid()[9], 0);
  EXPECT_EQ(land->GetWaterGrid()[10], 0);
  EXPECT_EQ(land->GetWaterGrid()[w * w - 1], 0);
  EXPECT_TRUE(log.Has("10 bytes, expected " + std::to_string(w * w * 2) + " or " + std::to_string(w * w)));
  EXPECT_EQ(land->GetLightMap()[0], 7);
  // The file has ten bytes more than the map has texels. The last texel is a 9 from inside the
  // map's size, and the ten bytes after it are ignored.
  EXPECT_EQ(land->GetLightMap()[texels - 1], 9);
  EXPECT_TRUE(log.Has(std::to_string(texels + 10) + " bytes, expected " + std::to_string(texels)));

  // A light map that is too short keeps the rest lit.
  map.PutLight(std::string(5, '\x03'));
  ASSERT_TRUE(land->Load());
  // Five bytes replace texels 0 to 4, and texel 5 is the first to keep the full light of 255.
  EXPECT_EQ(land->GetLightMap()[4], 3);
  EXPECT_EQ(land->GetLightMap()[5], 255);
}

TEST_F(LandscapeLoad, StaticCollisionsAreReadOnlyByTheGameAndOnlyWhenTheirSizeFits) {
  MapFolder map(8);
  map.PutHeights(MapBytes::HeightsFloat(map.N(), [](int, int) { return 0.0f; }));
  // The file is a 32-bit size followed by that many bytes: here 4 + 8 = 12 bytes.
  map.PutStatic(MapBytes::StaticCollision("geometry"));
  ASSERT_TRUE(LoadFrom(map));
  EXPECT_EQ(land->GetStaticCollisionSize(), 8);
  ASSERT_NE(land->GetStaticCollisionData(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(land->GetStaticCollisionData()), 8), "geometry");

  ClassName() = "CEditorApp";
  // Under another application class the load still succeeds, but it drops the collision data of
  // the load before and reads none.
  ASSERT_TRUE(land->Load());
  EXPECT_EQ(land->GetStaticCollisionSize(), 0);
  EXPECT_EQ(land->GetStaticCollisionData(), nullptr);

  ClassName() = "CTalon3d";
  // 9 is one byte more than the payload. The other two are negative as signed 32-bit numbers, and
  // 0xFFFFFFFF + 4 wraps to 3, so a signed comparison or a 32-bit sum with the header would accept
  // them.
  for (uint32_t size : {9u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    map.PutStatic(MapBytes::U32(size) + "geometry");
    LogTail log;
    ASSERT_TRUE(land->Load());
    EXPECT_EQ(land->GetStaticCollisionSize(), 0);
    EXPECT_TRUE(log.Has("does not fit the 12 bytes of the file"));
  }
  // A size of 0 is valid: the terrain loads without collision data, and the bytes behind it are
  // not taken.
  map.PutStatic(MapBytes::U32(0) + "geometry");
  ASSERT_TRUE(land->Load());
  EXPECT_EQ(land->GetStaticCollisionSize(), 0);
}

TEST_F(LandscapeLoad, LevelSizesThatAreNotWholeBlocksOrTooManyAreRefused) {
  // 4 and 12 are not multiples of 8, 0 and -8 are multiples below the range, and 72 is the first
  // multiple above it.
  for (int l : {0, 4, 12, 72, -8}) {
    SCOPED_TRACE(l);
    level.SetLevelSize(l);
    // The level is set up by hand because Flat asserts that the terrain is made.
    World().SetCurrentLevel(&level);
    LogTail log;
    EXPECT_FALSE(land->CreateFlat(1.0f));
    EXPECT_FALSE(land->Load());
    EXPECT_TRUE(log.Has("Landscape: LevelSize " + std::to_string(l) + " is not a multiple of 8 from 8 to 64"));
    EXPECT_FALSE(land->IsLoaded());
  }
  level.SetLevelSize(64);
  EXPECT_TRUE(land->CreateFlat(1.0f));
  // The largest size allowed, 64, gives (64 / 8) squared = 64 blocks.
  EXPECT_EQ(land->GetBlockCount(), 64);
}

TEST_F(LandscapeLoad, AbsoluteOrClimbingMapNamesAreRefused) {
  MapFolder map(8);
  map.PutHeights(MapBytes::HeightsFloat(map.N(), [](int, int) { return 0.0f; }));
  map.Apply(level, World());
  // One absolute path, one that climbs at once, and one that enters a folder before climbing out
  // of it. A check of the first characters alone would miss the last.
  for (const char* name : {"/etc/passwd", "../height.raw", "sub/../../x"}) {
    SCOPED_TRACE(name);
    // Just the height map's name changes. The good file stays in the folder, so the load fails
    // because of the name.
    level.SetHighMap(CStr(name));
    LogTail log;
    EXPECT_FALSE(land->Load());
    EXPECT_TRUE(log.Has(std::string("Landscape: refused map file name \"") + name + "\""));
  }
}

TEST_F(LandscapeLoad, FlatTerrainsHaveTheirHeightGreyColourMapsAndLitLightMaps) {
  // Rows padded past their texels: the fills walk them at the pitch the lock gives.
  plugin.control->SetLockPitchPadding(64);
  plugin.control->ClearCalls();
  // Calls are recorded for the creation alone, so the checks below cannot be met by the world's
  // own set-up.
  plugin.control->EnableCallLog(true);
  Flat(16, 4.5f);
  plugin.control->EnableCallLog(false);
  const std::vector<std::string> calls = plugin.Calls();
  auto has = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); };
  EXPECT_TRUE(has("LoadTexture(\"data/tiles/caustic.shader\", 0x00000002)"));
  EXPECT_TRUE(has("LoadTexture(\"data/textures/terrain/default_terrain.dds\", 0x00000004)"));
  // Level size 16 makes 2 x 2 blocks, each with its own colour map and first blend map.
  for (int b = 0; b < 4; ++b) {
    for (int handle : {land->GetBlock(b).colorMap, land->GetBlock(b).blendMaps[0]}) {
      for (int state : {3, 4}) {
        EXPECT_TRUE(has("SetTextureState(" + std::to_string(handle) + ", " + std::to_string(state) + ", 3)")) << b;
      }
    }
  }
  EXPECT_TRUE(land->IsLoaded());
  // The light array exists and is filled with 255, yet a flat terrain does not report light maps.
  EXPECT_FALSE(land->HasLightMaps());
  EXPECT_EQ(land->GetBlockCount(), 4);
  EXPECT_FLOAT_EQ(land->GetGridHeight(256, 256), 4.5f);
  EXPECT_FLOAT_EQ(land->GetHeight(30.0f, 40.0f), 4.5f);
  EXPECT_EQ(land->GetLightMap()[12345], 255);
  for (int b = 0; b < 4; ++b) {
    const tln::ColorMapBlock& block = land->GetBlock(b);
    ASSERT_GE(block.colorMap, 0);
    ASSERT_GE(block.blendMaps[0], 0);
    EXPECT_GE(block.vertexBuffer, 0);
    // The renderer takes the handle by address, so it gets a copy instead of a pointer into the
    // block.
    int handle = block.colorMap;
    int pitch = 0;
    auto* texels = static_cast<uint8_t*>(plugin.renderer->LockTexture(&handle, 5, &pitch));
    ASSERT_NE(texels, nullptr);
    uint32_t last;
    // A block's colour map is 512 x 512 texels of 4 bytes. Rows are stepped by the pitch, which
    // exceeds 2048 here. Column 511 is the last texel and column 512 the first padding.
    std::memcpy(&last, texels + size_t(511) * size_t(pitch) + 511 * 4, 4);
    EXPECT_EQ(last, 0x007F7F7Fu);
    std::memcpy(&last, texels + size_t(511) * size_t(pitch) + 512 * 4, 4);
    EXPECT_EQ(last, 0u) << "the padding stays as it was";
    plugin.renderer->UnlockTexture(&handle);
  }
  EXPECT_TRUE(Cfg().g_drawLandscape.GetBool());
  land->Unload();
  EXPECT_FALSE(land->IsLoaded());
  EXPECT_EQ(land->GetHeights(), nullptr);
  EXPECT_FLOAT_EQ(land->GetHeight(30.0f, 40.0f), 0.0f);
  EXPECT_EQ(land->GetBlock(0).colorMap, -1);
  // The count is compared with the one taken in SetUp, not with 0, because the world keeps buffers
  // of its own.
  EXPECT_EQ(plugin.control->LiveVertexBuffers(), worldVertexBuffers);
}

TEST_F(LandscapeLoad, SavedHeightfieldsAreFramedByTheFirstVertexAndReloadUnchanged) {
  MapFolder map(8);
  const int n = map.N();
  map.PutHeights(MapBytes::HeightsFloat(n, [](int c, int r) { return float(c) + 0.25f * float(r) + 1.0f; }));
  ASSERT_TRUE(LoadFrom(map));
  const std::string framed = map.Folder() / "framed.raw";
  // The leading ":" is followed by the real path of the file. The 1 asks for a frame 16 samples
  // wide, so a side grows from 128 to 160.
  ASSERT_TRUE(land->SaveHeightfield(CStr((":" + framed).c_str()), 1));
  const std::string bytes = ReadFile(framed);
  ASSERT_EQ(bytes.size(), size_t(160) * 160 * 4);
  EXPECT_FLOAT_EQ(FloatAt(bytes, 0), 1.0f);
  EXPECT_FLOAT_EQ(FloatAt(bytes, 15 + 15 * 160), 1.0f);
  EXPECT_FLOAT_EQ(FloatAt(bytes, 159 + 159 * 160), 1.0f);
  EXPECT_FLOAT_EQ(FloatAt(bytes, 16 + 16 * 160), 1.0f);
  // Vertex (c, r) lands at (c + 16, r + 16) of the framed file: (20, 18) is vertex (4, 2), 4 + 0.5
  // + 1 = 5.5. Column 143 is the last inside and 144 is frame again.
  EXPECT_FLOAT_EQ(FloatAt(bytes, 20 + 18 * 160), land->GetGridHeight(4, 2));
  EXPECT_FLOAT_EQ(FloatAt(bytes, 143 + 16 * 160), land->GetGridHeight(127, 0));
  EXPECT_FLOAT_EQ(FloatAt(bytes, 144 + 16 * 160), 1.0f);

  // The original has to be read now, because the next save writes over the same file.
  const std::string original = ReadFile(map.Folder() / "height.raw");
  ASSERT_TRUE(land->SaveHeightfield(CStr((":" + (map.Folder() / "height.raw")).c_str()), 0));
  // Rows n - 2 and n - 1 became copies of row n - 3 when the map was loaded, so the comparison
  // stops after the first n - 3 rows.
  EXPECT_EQ(ReadFile(map.Folder() / "height.raw").substr(0, size_t(n) * size_t(n - 3) * 4),
            original.substr(0, size_t(n) * size_t(n - 3) * 4));
  const float before = land->GetGridHeight(77, 50);
  ASSERT_TRUE(land->Load());
  EXPECT_FLOAT_EQ(land->GetGridHeight(77, 50), before);

  // A file in place of the folder: nothing can be written there.
  const std::string blocked = map.Logical() + "/height.raw/h.raw";
  LogTail log;
  EXPECT_FALSE(land->SaveHeightfield(CStr(blocked.c_str()), 0));
  EXPECT_TRUE(log.Has("No Displace: " + blocked));
}

TEST_F(LandscapeLoad, SavedWaterIsFramedByDryCells) {
  MapFolder map(8);
  const int w = map.W();
  map.PutHeights(MapBytes::HeightsFloat(map.N(), [](int, int) { return 0.0f; }));
  // c + r + 1 is never 0, so a 0 in the framed file can only come from the frame.
  map.PutWater(MapBytes::WaterU16(w, [](int c, int r) { return int16_t(c + r + 1); }));
  ASSERT_TRUE(LoadFrom(map));
  const std::string path = map.Folder() / "saved_water.raw";
  ASSERT_TRUE(land->SaveWater(CStr((":" + path).c_str()), 1));
  const std::string bytes = ReadFile(path);
  // The water frame is 4 cells wide on each side: 32 + 8 = 40. Cell (31, 2) therefore sits at (35,
  // 6) and holds 31 + 2 + 1 = 34.
  const int side = w + 8;
  ASSERT_EQ(bytes.size(), size_t(side) * size_t(side) * 2);
  EXPECT_EQ(ShortAt(bytes, 3 + 3 * side), 0);
  EXPECT_EQ(ShortAt(bytes, 4 + 4 * side), 1);
  EXPECT_EQ(ShortAt(bytes, 4 + w - 1 + (4 + 2) * side), w - 1 + 2 + 1);
  EXPECT_EQ(ShortAt(bytes, 4 + w + 4 * side), 0);
  EXPECT_EQ(ShortAt(bytes, size_t(side) * size_t(side) - 1), 0);
  ASSERT_TRUE(land->SaveWater(CStr((":" + path).c_str()), 0));
  // Water has no repeated last rows, so without a frame the whole file comes back byte for byte.
  EXPECT_EQ(ReadFile(path), ReadFile(map.Folder() / "water.raw"));
  const std::string blocked = map.Logical() + "/water.raw/w.raw";
  LogTail log;
  EXPECT_FALSE(land->SaveWater(CStr(blocked.c_str()), 0));
  EXPECT_TRUE(log.Has("Can't save water to " + blocked));
}

TEST_F(LandscapeLoad, LightMapsAndStaticCollisionsSaveOrSayWhyNot) {
  MapFolder map(8);
  const int n = map.N();
  map.PutHeights(MapBytes::HeightsFloat(n, [](int, int) { return 0.0f; }));
  map.PutLight(MapBytes::LightMap(n, [](int u, int v) { return uint8_t(u ^ v); }));
  ASSERT_TRUE(LoadFrom(map));
  const std::string original = ReadFile(map.Folder() / "light.raw");
  // SaveLightMap takes no path and writes to the file the level names, here the one just loaded.
  ASSERT_TRUE(land->SaveLightMap());
  EXPECT_EQ(ReadFile(map.Folder() / "light.raw"), original);
  // light.raw is a file, so a path that uses it as a folder cannot be written. The log line
  // carries the level's name for the map, not the full path.
  level.SetLightMap(CStr("light.raw/inner.raw"));
  LogTail log;
  EXPECT_FALSE(land->SaveLightMap());
  EXPECT_TRUE(log.Has("No Displace: light.raw/inner.raw"));
  // No physics engine: no static geometry to save, and the target stays as it was.
  map.Put("static_saved.bin", "old");
  EXPECT_FALSE(land->SaveStaticCollisions(CStr((":" + (map.Folder() / "static_saved.bin")).c_str())));
  EXPECT_TRUE(log.Has("Can't get StaticGeometry"));
  EXPECT_EQ(ReadFile(map.Folder() / "static_saved.bin"), "old");
  const std::string blocked = map.Logical() + "/light.raw/s.bin";
  EXPECT_FALSE(land->SaveStaticCollisions(CStr(blocked.c_str())));
  // A target that cannot be written gets its own line even though there is no geometry to save
  // either.
  EXPECT_TRUE(log.Has("Can't save Static Collisions to " + blocked));
}

}  // namespace
}  // namespace tln_test
