// The terrain's grids and queries: heights, water, normals, ranges, ray hits, light, materials.
#include <cmath>
#include <limits>

#include "geometry/Ray.h"
#include "tests/engine/landscape/landscape_fixture.h"

namespace tln_test {
namespace {

using tln::Landscape;

// Heights that differ per vertex and do not lie in one plane: h = c + 3r + (c x r) / 8.
float Bumpy(int c, int r) { return float(c) + 3.0f * float(r) + float(c * r) / 8.0f; }

// Asks the terrain for heights, normals, water, ranges, ray hits, light and materials, and
// compares the answers with values worked out in the test. Flat gives level ground where the
// answer is known at once, and Bumps gives ground where neighbouring vertices and the two
// triangles of a cell differ. Queries read grids or data derived from them, so a case that changes
// heights or water directly rebuilds the normals, tile records or tangents before it reads those.
// At level size 8 there are 128 cells, 32 water cells and 8 tiles per side; a tile spans 16 cells
// or 4 water cells.
class LandscapeQueries : public LandscapeTest {
 protected:
  // Flat comes first because it makes the grids the loop writes to. Both loops include n, since
  // 128 cells have 129 vertices per side. Normals and tile records are rebuilt last, from the
  // finished heights.
  void Bumps() {
    Flat(8, 0.0f);
    const int n = land->GetCellsPerSide();
    for (int r = 0; r <= n; ++r) {
      for (int c = 0; c <= n; ++c) land->SetGridHeight(c, r, Bumpy(c, r));
    }
    land->RecalcNormals(0, 0, n, n);
    land->BuildTileRecords();
  }
};

TEST_F(LandscapeQueries, HeightInterpolatesTheTriangleOfTheDiagonalFromNearToFarCorner) {
  Bumps();
  const float s = Cell();
  const float n = float(land->GetCellsPerSide());
  // The near triangle is anchored at corner (c, r). For cell (2, 3) at (0.25, 0.25) it gives 11.75
  // + 0.25 * 3.25 + 0.25 * 1.375 = 12.90625.
  auto nearTri = [](int c, int r, float fx, float fz) {
    return Bumpy(c, r) + fz * (Bumpy(c, r + 1) - Bumpy(c, r)) + fx * (Bumpy(c + 1, r) - Bumpy(c, r));
  };
  // The far triangle is anchored at the opposite corner and walks back from it. At (0.75, 0.75) it
  // gives 16.5 - 0.84375 - 0.375 = 15.28125. The near plane would give 15.21875 there, well
  // outside the tolerance of 1e-3.
  auto farTri = [](int c, int r, float fx, float fz) {
    const float h11 = Bumpy(c + 1, r + 1);
    return h11 + (1 - fz) * (Bumpy(c + 1, r) - h11) + (1 - fx) * (Bumpy(c, r + 1) - h11);
  };
  // The z case lies more than a whole cell below zero, because a smaller negative value truncates
  // to row 0 and still counts as inside.
  struct Case {
    const char* name;
    float x, z, expected;
  } cases[] = {
      {"vertex (0, 0)", 0.0f, 0.0f, Bumpy(0, 0)},
      {"near half of cell (2, 3)", 2.25f * s, 3.25f * s, nearTri(2, 3, 0.25f, 0.25f)},
      {"far half of cell (2, 3)", 2.75f * s, 3.75f * s, farTri(2, 3, 0.75f, 0.75f)},
      // The column truncates to 0, and |fx| takes the point into the far triangle.
      {"(-0.3, 0.5)", -0.3f, 0.5f, farTri(0, 0, -0.3f / s, 0.5f / s)},
      {"far edge x = n cells", n * s, 2.0f * s, 0.0f},
      {"z below the grid", 2.0f * s, -s - 0.01f, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_NEAR(land->GetHeight(k.x, k.z), k.expected, 1e-3f);
  }
  // Makes sure that the point just left of the grid was really interpolated and did not match an
  // expected value that happens to be 0.
  EXPECT_NE(land->GetHeight(-0.3f, 0.5f), 0.0f);
}

TEST_F(LandscapeQueries, NormalsAreUpOnTheLastTwoCellRowsAndOnFlatGround) {
  Bumps();
  const float s = Cell();
  const int n = land->GetCellsPerSide();
  // Row n - 2 is the last whose normal is calculated from the heights. On the bumps it must lean,
  // or the upright normals asked for below would prove nothing.
  const CVector inner = land->GetNormal(5.5f * s, float(n - 2) * s + 0.1f);
  EXPECT_LT(inner.y, 0.99f);
  // The smoothed normal of a row's far vertex needs the row after it: sample rows n - 1 and n.
  for (float z : {float(n - 1) * s + 0.1f, float(n) * s + 0.1f}) {
    const CVector up = land->GetNormal(5.5f * s, z);
    EXPECT_FLOAT_EQ(up.x, 0.0f);
    EXPECT_FLOAT_EQ(up.y, 1.0f);
    EXPECT_FLOAT_EQ(up.z, 0.0f);
  }
  // The stored normals: row n copies row n - 1, which is up.
  EXPECT_FLOAT_EQ(land->GetVertexNormal(4, n)->y, 1.0f);
  // A column past the grid answers with the normal of column n - 1 and does not run on into the
  // next row.
  EXPECT_FLOAT_EQ(land->GetVertexNormal(n + 5, 4)->y, land->GetVertexNormal(n - 1, 4)->y);
  Flat(8, 3.0f);
  EXPECT_FLOAT_EQ(land->GetNormal(10.0f, 10.0f).y, 1.0f);
}

TEST_F(LandscapeQueries, SetHeightWritesTheVertexUnderThePointOnlyUpToTheLastButOneCell) {
  Flat(8, 1.0f);
  const float s = Cell();
  const int n = land->GetCellsPerSide();
  // The point is truncated to a vertex, not rounded: (3.5, 4.9) cells writes vertex (3, 4). With n
  // = 128, column and row 126 are the last that can be written.
  const struct Case {
    const char* name;
    float x, z;
    int c, r;
    bool written;
  } cases[] = {
      {"inside", 3.5f * s, 4.9f * s, 3, 4, true},
      {"last cell it may write", float(n - 2) * s + 0.5f * s, float(n - 2) * s + 0.5f * s, n - 2, n - 2, true},
      {"column n - 1", float(n - 1) * s + 0.5f * s, 4.5f * s, n - 1, 4, false},
      {"row n - 1", 4.5f * s, float(n - 1) * s + 0.5f * s, 4, n - 1, false},
      {"column n", float(n) * s, 4.5f * s, n, 4, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    land->SetHeight(k.x, k.z, 9.0f);
    // SetHeight returns nothing, so a refused write shows as a vertex that still has the flat
    // height of 1.
    EXPECT_FLOAT_EQ(land->GetGridHeight(k.c, k.r), k.written ? 9.0f : 1.0f);
  }
}

TEST_F(LandscapeQueries, InterpolatedNormalsAreUnitVectorsAlongTheBlendOfTheFourStoredNormals) {
  // A ridge along column 11: the stored normals on either side lean far apart.
  Flat(8, 0.0f);
  const int n = land->GetCellsPerSide();
  for (int r = 0; r <= n; ++r) land->SetGridHeight(11, r, 6.0f);
  // The stored normals are still those of flat ground until this call, and the four read below
  // would all point straight up.
  land->RecalcNormals(0, 0, n, n);
  const float s = Cell();
  const float fx = 0.5f;
  const float fz = 0.25f;
  const CVector n00 = *land->GetVertexNormal(9, 7), n10 = *land->GetVertexNormal(10, 7);
  const CVector n01 = *land->GetVertexNormal(9, 8), n11 = *land->GetVertexNormal(10, 8);
  // The expected value blends along x on both rows first and then along z between the two results,
  // and it is brought to unit length at the end.
  const CVector a = n00 + (n10 - n00) * fx;
  const CVector b = n01 + (n11 - n01) * fx;
  const CVector blend = a + (b - a) * fz;
  const float length = std::sqrt(DotProduct(blend, blend));
  // The blend of unit vectors that lean apart is shorter than 1. Were it close to 1, a query that
  // skipped the normalisation would pass as well.
  ASSERT_LT(length, 0.95f) << "the fixture's normals must differ enough to show the normalisation";
  const CVector got = land->GetInterpolatedNormal((9.0f + fx) * s, (7.0f + fz) * s);
  EXPECT_NEAR(std::sqrt(DotProduct(got, got)), 1.0f, 1e-5f);
  EXPECT_NEAR(got.x, blend.x / length, 1e-5f);
  EXPECT_NEAR(got.y, blend.y / length, 1e-5f);
  EXPECT_NEAR(got.z, blend.z / length, 1e-5f);
}

TEST_F(LandscapeQueries, WaterHeightsStoreWholeWaterUnitsAndNothingBelowZero) {
  Flat(8, 0.0f);
  const float unit = land->GetWaterUnit();
  EXPECT_FLOAT_EQ(unit, Cell() * 0.015f);
  // Half a unit is cut off by the conversion to whole units: 100.5 is stored as 100.
  land->SetWaterHeight(3, 4, 100.5f * unit);
  EXPECT_FLOAT_EQ(land->GetWaterHeight(3, 4), 100.0f * unit);
  EXPECT_TRUE(land->HasWater(3, 4));
  // A negative height is stored as 0, which is also the mark of a dry cell.
  land->SetWaterHeight(3, 4, -1.0f);
  EXPECT_EQ(land->GetWaterGrid()[3 + 4 * land->GetWaterGridSize()], 0);
  EXPECT_FALSE(land->HasWater(3, 4));
  // Columns run from 0 to 31. Without a range check, column 32 of row 0 would be index 32, the
  // first cell of row 1.
  land->SetWaterHeight(32, 0, 5.0f);
  EXPECT_FLOAT_EQ(land->GetWaterHeight(32, 0), 0.0f);
  EXPECT_FLOAT_EQ(land->GetWaterHeight(-1, 0), 0.0f);
}

TEST_F(LandscapeQueries, GroundHeightOutsideIsTheHeightsZeroNotTheFloor) {
  Flat(8, -200000.0f);
  EXPECT_FLOAT_EQ(land->GetGroundHeight(-50.0f, 3.0f, 7, false), 0.0f);
  // Inside the grid, ground below -99999 is lifted to that value unless the last argument is true.
  // The point outside answers 0 and never meets this floor.
  EXPECT_FLOAT_EQ(land->GetGroundHeight(3.0f, 3.0f, 7, false), -99999.0f);
  EXPECT_FLOAT_EQ(land->GetGroundHeight(3.0f, 3.0f, 7, true), -200000.0f);
}

TEST_F(LandscapeQueries, BoxRangesComeFromTheTilesUnderTheBoxAndTheirWater) {
  Flat(8, 5.0f);
  const float tile = land->GetTileSize();
  // The box is min x, y, z followed by max x, y, z. The query reads the x and z entries and
  // replaces the two y entries.
  float box[6] = {1.0f, 0.0f, 1.0f, 2.0f * tile, 0.0f, 2.0f * tile};
  land->GetBoxHeightRange(box, 0.5f);
  EXPECT_FLOAT_EQ(box[1], 5.0f);
  // A tile's recorded top is its highest sample plus 1, so flat ground at 5 gives 6. The query
  // adds one tile size and then the margin of 0.5.
  EXPECT_FLOAT_EQ(box[4], 6.0f + tile + 0.5f);
  // Water over tile (2, 2) raises its top; a box outside the grid is clamped onto the edge tiles.
  land->SetWaterHeight(9, 9, 20.0f);
  land->BuildTileRecords();
  float wet[6] = {2.5f * tile, 0.0f, 2.5f * tile, 2.6f * tile, 0.0f, 2.6f * tile};
  land->GetBoxHeightRange(wet, 0.0f);
  // Water raises the top without the extra 1 that ground gets. The stored height is read back,
  // because 20 was cut to whole water units.
  EXPECT_NEAR(wet[4], land->GetWaterHeight(9, 9) + tile, 1e-4f);
  float far[6] = {-500.0f, 0.0f, 9000.0f, -400.0f, 0.0f, 9100.0f};
  land->GetBoxHeightRange(far, 0.0f);
  EXPECT_FLOAT_EQ(far[1], 5.0f);
  // Min above max on an axis: an empty range.
  float empty[6] = {3.0f * tile, 0.0f, 0.0f, 1.0f * tile, 0.0f, 1.0f};
  // No tile is visited, so the range keeps its starting values of 999999 and -999999. The tile
  // size and the margin are still added to the top.
  land->GetBoxHeightRange(empty, 1.0f);
  EXPECT_FLOAT_EQ(empty[1], 999999.0f);
  EXPECT_FLOAT_EQ(empty[4], -999999.0f + tile + 1.0f);
}

TEST_F(LandscapeQueries, TileRecordsSpanTheirSamplesAndTheLevelTakesTheCommonestWater) {
  Flat(8, 2.0f);
  land->SetGridHeight(20, 20, 7.0f);  // tile (1, 1)
  // Column 16 and row 17 also belong to tile (1, 1), which starts at vertex (16, 16).
  land->SetGridHeight(16, 17, -3.0f);
  const float unit = land->GetWaterUnit();
  struct Cell {
    int c, r;
    int units;
  } wet[] = {{0, 0, -5}, {1, 0, -5}, {2, 0, 9}, {3, 0, 9}, {4, 4, 40}};
  // The units are written straight into the grid because SetWaterHeight would turn the -5 into 0.
  // The first four cells lie in tile (0, 0), and (4, 4) is the first cell of tile (1, 1).
  for (const Cell& w : wet) land->GetWaterGrid()[w.c + w.r * land->GetWaterGridSize()] = int16_t(w.units);
  land->BuildTileRecords();
  float lo = 0.0f;
  float hi = 0.0f;
  land->GetTileHeightRange(lo, hi, 1, 1);
  EXPECT_FLOAT_EQ(lo, -3.0f);
  // The top is the highest sample, 7, plus 1. The bottom is the lowest sample as it stands.
  EXPECT_FLOAT_EQ(hi, 8.0f);
  EXPECT_TRUE(land->TileHasWater(0, 0));
  EXPECT_TRUE(land->TileHasWater(1, 1));
  EXPECT_FALSE(land->TileHasWater(1, 0));
  // Tile columns run from 0 to 7, and a tile outside counts as dry.
  EXPECT_FALSE(land->TileHasWater(8, 0));
  land->GetTileWaterRange(lo, hi, 0, 0);
  EXPECT_FLOAT_EQ(lo, -5.0f * unit);
  EXPECT_FLOAT_EQ(hi, 9.0f * unit);
  // -5 and 9 twice each: the lower one wins.
  EXPECT_NEAR(level.GetWaterLevel(), -5.0f * unit, 1e-6f);
}

TEST_F(LandscapeQueries, TileRayTestsReachTheFirstCellOfTheNextTile) {
  Flat(8, 1.0f);
  const float s = Cell();
  const CVector down(0.0f, -1.0f, 0.0f);
  float t = 0.0f;
  // Straight down onto cell 16 (the next tile's first cell) and cell 17 (beyond the extra column).
  EXPECT_TRUE(land->IntersectTile(t, 0, 0, CVector(16.5f * s, 11.0f, 3.3f * s), down));
  // The ray starts at 11 over ground at 1 with a unit direction, so t is the distance 10. Tile 0
  // owns cells 0 to 15 and also tests cell 16.
  EXPECT_NEAR(t, 10.0f, 1e-4f);
  EXPECT_FALSE(land->IntersectTile(t, 0, 0, CVector(17.5f * s, 11.0f, 3.3f * s), down));
  // A miss overwrites t with -1, so the earlier hit distance is not kept.
  EXPECT_FLOAT_EQ(t, -1.0f);
  // From below the triangles face away.
  EXPECT_FALSE(land->IntersectTile(t, 0, 0, CVector(3.3f * s, -5.0f, 3.3f * s), CVector(0.0f, 1.0f, 0.0f)));
  EXPECT_FALSE(land->IntersectTile(t, 8, 0, CVector(3.3f * s, 11.0f, 3.3f * s), down));
  // The last tile's extra column lies off the grid, at height 0.
  const float edge = float(land->GetCellsPerSide()) * s;
  // Column n has height 1 and the column after it counts as 0. Half a cell out the surface is at
  // about 0.5, which puts t near 10.5.
  EXPECT_TRUE(land->IntersectTile(t, 7, 7, CVector(edge + 0.5f * s, 11.0f, edge - 3.3f * s), down));
  EXPECT_GT(t, 10.0f);
  EXPECT_LT(t, 11.0f);
}

TEST_F(LandscapeQueries, LightValuesInterpolateTexelsAndAreZeroOnTheLastRowAndColumn) {
  Flat(8, 0.0f);
  MapFolder map(8);
  const int n = map.N();
  map.PutHeights(MapBytes::HeightsFloat(n, [](int, int) { return 0.0f; }));
  // A single brighter texel next to the origin lets each expected value show how many texels were
  // blended.
  map.PutLight(MapBytes::LightMap(n, [](int u, int v) { return uint8_t(u == 1 && v == 0 ? 200 : 100); }));
  ASSERT_TRUE(LoadFrom(map));
  // There are four light texels to a cell side.
  const float texel = Cell() * 0.25f;
  EXPECT_EQ(land->GetLightValue(CVector(0.0f, 0.0f, 0.0f)), 100);
  EXPECT_EQ(land->GetLightValue(CVector(0.5f * texel, 0.0f, 0.0f)), 150);
  // Half a texel along both axes weighs four texels equally: (100 + 200 + 100 + 100) / 4 = 125.
  EXPECT_EQ(land->GetLightValue(CVector(0.5f * texel, 0.0f, 0.5f * texel)), 125);
  // This is 511.5 texels, inside the last column or row, which has no next texel to blend with.
  const float last = (float(4 * n - 1) + 0.5f) * texel;
  EXPECT_EQ(land->GetLightValue(CVector(last, 0.0f, 3.0f)), 0);
  EXPECT_EQ(land->GetLightValue(CVector(3.0f, 0.0f, last)), 0);
  // Any negative coordinate is outside here, unlike GetHeight, which still answers for -0.3.
  EXPECT_EQ(land->GetLightValue(CVector(-0.01f, 0.0f, 3.0f)), 0);
}

TEST_F(LandscapeQueries, BeforeALoadAndForNonFiniteOrHugeCoordinatesEveryQueryAnswersAsOutside) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The same checks serve for a terrain without data and for coordinates that cannot be used. The
  // write at the end must have no effect; the height read after the loop confirms it for the
  // loaded terrain.
  auto outside = [&](const char* when, float x, float z) {
    SCOPED_TRACE(when);
    EXPECT_FLOAT_EQ(land->GetHeight(x, z), 0.0f);
    EXPECT_FLOAT_EQ(land->GetGroundHeight(x, z, 0, false), 0.0f);
    EXPECT_FLOAT_EQ(land->GetNormal(x, z).y, 1.0f);
    EXPECT_FLOAT_EQ(land->GetInterpolatedNormal(x, z).y, 1.0f);
    EXPECT_TRUE(std::isfinite(land->GetAverageNormal(x, z, 3.0f).y));
    EXPECT_EQ(land->GetLightValue(CVector(x, 0.0f, z)), 0);
    land->SetHeight(x, z, 4.0f);
  };
  outside("unloaded", 3.0f, 3.0f);
  float t = 0.0f;
  EXPECT_FALSE(land->IntersectTile(t, 0, 0, CVector(1, 10, 1), CVector(0, -1, 0)));
  EXPECT_FLOAT_EQ(land->GetWaterHeight(0, 0), 0.0f);
  EXPECT_FALSE(land->TileHasWater(0, 0));
  EXPECT_STREQ(land->GetCellMaterial(0, 0, 0)->c_str(), "terrain_material");
  // Unloaded, a box keeps its heights: the terrain knows none.
  float box[6] = {0, 2, 0, 1, 3, 1};
  // The x and z entries describe a valid box, so it is the missing terrain that leaves both
  // heights as they were.
  land->GetBoxHeightRange(box, 1.0f);
  EXPECT_FLOAT_EQ(box[1], 2.0f);
  EXPECT_FLOAT_EQ(box[4], 3.0f);

  Flat(8, 2.0f);
  // 3.0e38 is finite but far beyond the range of int, and converting such a float to int is
  // undefined. The range has to be checked before the conversion, and NaN has to fail that check
  // as well.
  for (float v : {nan, inf, -inf, 3.0e38f, -3.0e38f}) outside("bad coordinate", v, v);
  // Here x is valid and just z is not, so each axis needs its own check.
  outside("huge z", 1.0f, 1.0e30f);
  EXPECT_FLOAT_EQ(land->GetHeight(1.0f, 1.0f), 2.0f);
  // A huge radius is counted, not walked: the average stays up on flat ground.
  EXPECT_NEAR(land->GetAverageNormal(3.0f, 3.0f, 1.0e30f).y, 1.0f, 1e-4f);
  // An ordinary radius of two cells gives the same answer as the huge one.
  EXPECT_NEAR(land->GetAverageNormal(3.0f, 3.0f, 2.0f * Cell()).y, 1.0f, 1e-4f);
}

TEST_F(LandscapeQueries, AverageNormalsDivideBySamplesWithoutRenormalising) {
  Bumps();
  const float s = Cell();
  const CVector centre = land->GetNormal(10.2f * s, 10.2f * s);
  // The normal at the point itself is the first sample. The centres of the 3 x 3 cells around it
  // add nine more, which makes the divisor 10.
  CVector sum = centre;
  for (int j = 9; j <= 11; ++j) {
    for (int i = 9; i <= 11; ++i) sum += land->GetNormal((float(i) + 0.5f) * s, (float(j) + 0.5f) * s);
  }
  const CVector average = land->GetAverageNormal(10.2f * s, 10.2f * s, 1.0f * s);
  // Leaning normals partly cancel, so the average is shorter than 1. The sum is divided by the
  // count and not brought back to unit length.
  EXPECT_NEAR(average.x, sum.x / 10.0f, 1e-5f);
  EXPECT_NEAR(average.y, sum.y / 10.0f, 1e-5f);
  EXPECT_NEAR(average.z, sum.z / 10.0f, 1e-5f);
}

TEST_F(LandscapeQueries, CellMaterialsFallBackToTheDefaultForAnInvalidDetail) {
  Flat(8, 0.0f);
  auto& details = land->GetDetails();
  details.clear();
  details.push_back({-1, -1, CStr("grass"), CStr("grass.dds")});
  details.push_back({-1, -1, CStr("rock"), CStr("rock.dds")});
  tln::ColorMapBlock& block = land->GetBlock(0);
  // Each cell has two entries, one per layer, at (c + r * 128) * 2 + layer. Cell (5, 6) names
  // grass in layer 0 and rock in layer 1.
  block.dominantDetail[(5 + 6 * 128) * 2] = 0;
  block.dominantDetail[(5 + 6 * 128) * 2 + 1] = 1;
  block.dominantDetail[(7 + 6 * 128) * 2] = 255;
  // The list has two entries, so 9 points past its end just as 255 does. Both must end at the
  // default material.
  block.dominantDetail[(8 + 6 * 128) * 2] = 9;
  // With the draw feature on, every cell takes the first entry.
  EXPECT_STREQ(land->GetCellMaterial(5, 6, 1)->c_str(), "grass");
  // With the feature off, the cell's own entry is looked up. The fixture's TearDown turns it on
  // again for the tests that follow.
  Cfg().lsDrawFeature.SetFromText("no", true);
  EXPECT_STREQ(land->GetCellMaterial(5, 6, 1)->c_str(), "rock");
  EXPECT_STREQ(land->GetCellMaterial(5, 6, 0)->c_str(), "grass");
  EXPECT_STREQ(land->GetCellMaterial(7, 6, 0)->c_str(), "terrain_material");
  EXPECT_STREQ(land->GetCellMaterial(8, 6, 0)->c_str(), "terrain_material");
  // Taken as a plain index, column 128 of row 6 would be cell (0, 7), so the column itself has to
  // be checked.
  EXPECT_STREQ(land->GetCellMaterial(128, 6, 0)->c_str(), "terrain_material");
  EXPECT_STREQ(land->GetCellMaterial(-1, 6, 0)->c_str(), "terrain_material");
  details.clear();
  Cfg().lsDrawFeature.SetFromText("yes", true);
  // With the feature on the first entry is wanted, but an emptied list has none, and the default
  // answers instead.
  EXPECT_STREQ(land->GetCellMaterial(5, 6, 1)->c_str(), "terrain_material");
}

TEST(TangentFrame, EqualVTakesTheWholeEdgeAndNullPointersFail) {
  const CVector p[3] = {CVector(0, 0, 0), CVector(1, 0, 0), CVector(0, 0, 1)};
  // All three corners share v = 2, so sorting them by v keeps their order and leaves no difference
  // in v to divide by.
  const CVector2 uv[3] = {CVector2(0, 2), CVector2(1, 2), CVector2(0.5f, 2)};
  const double n[3] = {0, 1, 0};
  double t[3];
  double b[3];
  ASSERT_TRUE(tln::ComputeTangentFrame(p, uv, n, t, b));
  // f = 1: T = P0 + (P2 - P0) - P1 of the v-sorted corners (unchanged order), unit length.
  // The corner between them in u (0.5 < 1) turns it round: (1, 0, -1) / sqrt 2.
  EXPECT_NEAR(t[0], 1.0 / std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(t[1], 0.0, 1e-9);
  EXPECT_NEAR(t[2], -1.0 / std::sqrt(2.0), 1e-9);
  EXPECT_FALSE(tln::ComputeTangentFrame(nullptr, uv, n, t, b));
  // A missing output pointer is refused in the same way as a missing input.
  EXPECT_FALSE(tln::ComputeTangentFrame(p, uv, n, t, nullptr));
}

TEST_F(LandscapeQueries, StoredTangentsAreTheFrameRoutinesOfEachVertexTriangle) {
  Bumps();
  // Flat made its tangents from level ground, so they must be calculated again from the bumps and
  // their new normals.
  land->CalculateTangents();
  const float s = Cell();
  const int n = land->GetCellsPerSide();
  const float* stored = land->GetTangents();
  // The indices are vertices (0, 0), (3, 2), (77, 90) and (127, 127). The last is the final vertex
  // that has a right and a lower neighbour for a triangle of its own.
  for (int at : {0, 3 + 2 * (n + 1), 77 + 90 * (n + 1), (n - 1) + (n - 1) * (n + 1)}) {
    SCOPED_TRACE(at);
    const int c = at % (n + 1);
    const int r = at / (n + 1);
    const CVector p[3] = {CVector(float(c) * s, land->GetGridHeight(c, r), float(r) * s),
                          CVector(float(c + 1) * s, land->GetGridHeight(c + 1, r), float(r) * s),
                          CVector(float(c) * s, land->GetGridHeight(c, r + 1), float(r + 1) * s)};
    // World x and z serve as the texture coordinates of the triangle.
    const CVector2 uv[3] = {CVector2(p[0].x, p[0].z), CVector2(p[1].x, p[1].z), CVector2(p[2].x, p[2].z)};
    const CVector* nv = land->GetVertexNormal(c, r);
    const double nd[3] = {nv->x, nv->y, nv->z};
    double t[3];
    double b[3];
    ASSERT_TRUE(tln::ComputeTangentFrame(p, uv, nd, t, b));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(stored[4 * at + i], t[i], 1e-6) << i;
    const CVector tv{float(t[0]), float(t[1]), float(t[2])};
    const CVector bv{float(b[0]), float(b[1]), float(b[2])};
    // The fourth float holds the handedness of the frame as 1 or 0, not as 1 or -1: 1 when normal
    // x tangent points the same way as the bitangent.
    EXPECT_EQ(stored[4 * at + 3], DotProduct(CrossProduct(*nv, tv), bv) > 0.0f ? 1.0f : 0.0f);
  }
  // Row n and column n copy their neighbours.
  EXPECT_EQ(stored[4 * (5 + n * (n + 1))], stored[4 * (5 + (n - 1) * (n + 1))]);
  EXPECT_EQ(stored[4 * (n + 5 * (n + 1)) + 1], stored[4 * (n - 1 + 5 * (n + 1)) + 1]);
}

TEST_F(LandscapeQueries, TangentsOfFlatGroundFollowXWithTheirSign) {
  Flat(8, 0.0f);
  const float* t = land->GetTangents();
  ASSERT_NE(t, nullptr);
  const int n = land->GetCellsPerSide();
  // The first vertex, one inside, and the far corner (n, n), whose tangent is a copy from its
  // neighbours.
  for (int at : {0, 5 + 7 * (n + 1), n + n * (n + 1)}) {
    // Just the axis is fixed, so the x part is compared without its sign. The fourth float must
    // match that of the first vertex, so the whole flat terrain has one handedness.
    EXPECT_NEAR(std::fabs(t[4 * at]), 1.0f, 1e-6f) << at;
    EXPECT_NEAR(t[4 * at + 1], 0.0f, 1e-6f) << at;
    EXPECT_EQ(t[4 * at + 3], t[3]) << at;
  }
}

}  // namespace
}  // namespace tln_test
