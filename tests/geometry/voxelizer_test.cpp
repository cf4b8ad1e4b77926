// The voxelizer on its own off-screen GL context: solid cells of drawn meshes, the boxes it hands
// out, its TGA images (opened by ImageMagick), its refusals; and the hull builder's hulls and
// its fall-back to the bounding box.
#include "geometry/Voxelizer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "geometry/HullBuilder.h"
#include "tests/support/temp_folder.h"

namespace tln_test {
namespace {

// Triangle meshes of boxes, positions 12 bytes apart.
struct Mesh {
  std::vector<float> vertices;
  std::vector<uint16_t> triangles;
  void Box(std::array<float, 3> lo, std::array<float, 3> hi) {
    const uint16_t base = static_cast<uint16_t>(vertices.size() / 3);
    for (int i = 0; i < 8; ++i) {
      vertices.insert(vertices.end(), {i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]});
    }
    const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
      for (int k : {f[0], f[1], f[2], f[0], f[2], f[3]}) triangles.push_back(static_cast<uint16_t>(base + k));
    }
  }
  void Into(Voxelizer& v) const {
    v.Voxelize(reinterpret_cast<const uint8_t*>(vertices.data()), 12, triangles.data(),
               static_cast<int>(triangles.size() / 3));
  }
};

using Cell = std::tuple<int, int, int>;

// Every box until the voxelizer has none, checked disjoint; the cells they cover.
std::set<Cell> AllBoxes(Voxelizer& v, std::vector<std::array<int, 6>>* boxes = nullptr) {
  std::set<Cell> cells;
  int x0, x1, y0, y1, z0, z1;
  while (v.ExtractBox(x0, x1, y0, y1, z0, z1)) {
    if (boxes) boxes->push_back({x0, x1, y0, y1, z0, z1});
    for (int z = z0; z <= z1; ++z)
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) EXPECT_TRUE(cells.insert({x, y, z}).second) << "boxes overlap";
  }
  return cells;
}

TEST(Voxelizer, BoxInTheGridMarksTheCellsItCoversAndIsHandedOutOnce) {
  Voxelizer v;
  ASSERT_TRUE(v.Init(0, 1, 0, 1, 0, 1, 4, 4, 4));
  Mesh m;
  m.Box({0.3f, 0.3f, 0.3f}, {0.7f, 0.7f, 0.7f});
  m.Into(v);
  EXPECT_EQ(8, v.GetSolidCount());
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2 && z >= 1 && z <= 2;
        EXPECT_EQ(inside ? 2 : 0, v.GetCell(x, y, z)) << x << y << z;
      }
  int r[6];
  v.GetSolidRange(r[0], r[1], r[2], r[3], r[4], r[5]);
  EXPECT_EQ((std::vector<int>{1, 2, 1, 2, 1, 2}), std::vector<int>(r, r + 6));
  EXPECT_TRUE(v.IsRectSolid(1, 2, 1, 2, 1));
  EXPECT_TRUE(v.IsRunSolid(2, 1, 0, 0));  // an empty run
  EXPECT_FALSE(v.IsRunSolid(0, 1, 1, 1));
  int b[6];
  ASSERT_TRUE(v.ExtractBox(b[0], b[1], b[2], b[3], b[4], b[5]));
  EXPECT_EQ((std::vector<int>{1, 2, 1, 2, 1, 2}), std::vector<int>(b, b + 6));
  EXPECT_FALSE(v.ExtractBox(b[0], b[1], b[2], b[3], b[4], b[5]));
  EXPECT_EQ(8, v.CountUsedVoxels());
  EXPECT_EQ(1, v.GetBoxCount());
  EXPECT_FALSE(v.MarkVoxelUsed(1, 1, 1));  // already in a box
  EXPECT_FALSE(v.MarkVoxelUsed(4, 0, 0));
}

TEST(Voxelizer, SeparateBlocksAndAnLAreCoveredByDisjointBoxesInsideThem) {
  {
    Voxelizer v;
    ASSERT_TRUE(v.Init(0, 1, 0, 1, 0, 1, 8, 8, 8));
    Mesh m;
    m.Box({0.05f, 0.05f, 0.05f}, {0.3f, 0.95f, 0.95f});
    m.Box({0.6f, 0.05f, 0.05f}, {0.95f, 0.95f, 0.95f});
    m.Into(v);
    std::vector<std::array<int, 6>> boxes;
    const std::set<Cell> cells = AllBoxes(v, &boxes);
    ASSERT_GE(boxes.size(), 2u);
    for (const auto& b : boxes) {
      // Columns 0..2 are the first block's, 4..7 the second's; column 3 lies in the gap.
      EXPECT_TRUE(b[1] <= 2 || b[0] >= 4) << b[0] << ".." << b[1];
    }
    EXPECT_EQ(static_cast<size_t>(v.GetSolidCount()), cells.size());
  }
  Voxelizer v;
  ASSERT_TRUE(v.Init(0, 1, 0, 1, 0, 1, 4, 4, 4));
  Mesh l;
  // Inside the box's walls, so that no face lies on a clipping plane.
  l.Box({0.01f, 0.01f, 0.01f}, {0.99f, 0.5f, 0.99f});
  l.Box({0.01f, 0.5f, 0.01f}, {0.5f, 0.99f, 0.99f});
  l.Into(v);
  std::set<Cell> want;
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < (y < 2 ? 4 : 2); ++x) want.insert({x, y, z});
  EXPECT_EQ(want, AllBoxes(v));
}

std::string Identify(const std::string& path) {
  FILE* p = ::popen(("identify -format '%w %h %m' '" + path + "' 2>&1").c_str(), "r");
  if (!p) return "";
  char buffer[256] = {};
  const size_t n = std::fread(buffer, 1, sizeof buffer - 1, p);
  ::pclose(p);
  return std::string(buffer, n);
}

TEST(Voxelizer, ImagesAreTgaFilesThatImageMagickOpens) {
  TempFolder folder("tln_voxel_");
  Voxelizer v;
  EXPECT_FALSE(v.SaveDepthTga((folder / "none.tga").c_str(), 4, 4));  // no context yet
  ASSERT_TRUE(v.Init(0, 1, 0, 1, 0, 1, 6, 4, 5));
  Mesh m;
  m.Box({0.3f, 0.3f, 0.3f}, {0.7f, 0.7f, 0.7f});
  m.Into(v);
  const std::string depth = folder / "depth.tga", colour = folder / "colour.tga";
  ASSERT_TRUE(v.SaveDepthTga(depth.c_str(), 6, 5));
  ASSERT_TRUE(v.SaveColorTga(colour.c_str(), 6, 4));
  EXPECT_EQ("6 5 TGA", Identify(depth));
  EXPECT_EQ("6 4 TGA", Identify(colour));
  EXPECT_FALSE(v.SaveColorTga((folder / "missing/x.tga").c_str(), 6, 4));
}

TEST(Voxelizer, RefusesNoCellsAndBuffersBeyondFourGibibytes) {
  Voxelizer v;
  EXPECT_FALSE(v.Init(0, 1, 0, 1, 0, 1, 0, 0, 0));
  // One depth image of 32768 x 32768 floats is 4 GiB: refused, and nothing is kept.
  EXPECT_FALSE(v.Init(0, 1, 0, 1, 0, 1, 32768, 32768, 1));
  // 2048 cubed cells are 8 GiB, though each image is only 16 MiB.
  EXPECT_FALSE(v.Init(0, 1, 0, 1, 0, 1, 2048, 2048, 2048));
  unsigned res[3];
  v.GetResolution(res[0], res[1], res[2]);
  EXPECT_EQ(0u, res[0] + res[1] + res[2]);
  EXPECT_EQ(nullptr, v.GetDepthImage(0));
  int r[6];
  v.GetSolidRange(r[0], r[1], r[2], r[3], r[4], r[5]);
  EXPECT_EQ((std::vector<int>{0, -1, 0, -1, 0, -1}), std::vector<int>(r, r + 6));
  // Nothing happens without a successful start.
  Mesh m;
  m.Box({0, 0, 0}, {1, 1, 1});
  m.Into(v);
  EXPECT_EQ(0, v.GetSolidCount());
  int b[6];
  EXPECT_FALSE(v.ExtractBox(b[0], b[1], b[2], b[3], b[4], b[5]));
  // And a normal start after it works.
  ASSERT_TRUE(v.Init(0, 1, 0, 1, 0, 1, 2, 2, 2));
  m.Into(v);
  EXPECT_EQ(8, v.GetSolidCount());
}

std::vector<float> Corners(float lo, float hi) {
  std::vector<float> p;
  for (int i = 0; i < 8; ++i) p.insert(p.end(), {i & 1 ? hi : lo, i & 2 ? hi : lo, i & 4 ? hi : lo});
  return p;
}

TEST(HullBuilder, HullsWithinTheLimitsElseTheBoundingBox) {
  std::vector<float> cube = Corners(-1, 1);
  cube.insert(cube.end(), {0.1f, 0.2f, 0.3f});  // inside: not a hull vertex
  HullBuilder h;
  ASSERT_EQ(1, h.Init(64, 64));
  ASSERT_TRUE(h.Build(cube.data(), 9, 0.0f));
  EXPECT_EQ(8, h.GetVertexCount());
  EXPECT_EQ(12, h.GetFaceCount());
  for (int i = 0; i < 24; ++i) EXPECT_NEAR(1.0f, std::fabs(h.GetVertices()[i]), 1e-4f);

  const std::vector<float> box = {-1, -1, -1, 1, -1, -1, 1, -1, 1, -1, -1, 1, -1, 1, -1, 1, 1, -1, 1, 1, 1, -1, 1, 1};
  // Three faces cannot hold a hull: the box corners, in their order.
  h.Init(64, 3);
  ASSERT_TRUE(h.Build(cube.data(), 9, 0.0f));
  ASSERT_EQ(8, h.GetVertexCount());
  EXPECT_EQ(6, h.GetFaceCount());
  EXPECT_EQ(box, std::vector<float>(h.GetVertices(), h.GetVertices() + 24));

  // Points within 0.00001 of each other are one point: no hull, its box.
  const std::vector<float> close = {2, 3, 4, 2.000005f, 3, 4, 2, 3.000005f, 4.000005f, 2, 3, 4.000009f};
  h.Init(64, 64);
  ASSERT_TRUE(h.Build(close.data(), 4, 0.0f));
  ASSERT_EQ(8, h.GetVertexCount());
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(2.0f, h.GetVertices()[3 * i]);
    EXPECT_EQ(3.0f, h.GetVertices()[3 * i + 1]);
    EXPECT_EQ(4.0f, h.GetVertices()[3 * i + 2]);
  }
  EXPECT_FALSE(h.Build(nullptr, 4, 0.0f));
  EXPECT_FALSE(h.Build(cube.data(), 0, 0.0f));
  EXPECT_EQ(0, h.GetVertexCount());
}

TEST(HullBuilder, VertexLimitSkinWidthAndCentre) {
  // Points on a sphere: a limit of 6 vertices is met by a smaller hull.
  std::vector<float> sphere;
  for (int i = 0; i < 40; ++i) {
    const float t = 0.7f * i, z = -1.0f + 2.0f * (i + 0.5f) / 40.0f, r = std::sqrt(1 - z * z);
    sphere.insert(sphere.end(), {r * std::cos(t) + 5, r * std::sin(t), z});
  }
  HullBuilder h;
  h.Init(6, 64);
  ASSERT_TRUE(h.Build(sphere.data(), 40, 0.0f));
  EXPECT_LE(h.GetVertexCount(), 6);
  EXPECT_GE(h.GetVertexCount(), 4);
  // A skin of 0.5 pulls the cube's corners in to half their distance.
  const std::vector<float> cube = Corners(-1, 1);
  h.Init(64, 64);
  ASSERT_TRUE(h.Build(cube.data(), 8, std::sqrt(3.0f) * 0.5f));
  for (int i = 0; i < h.GetVertexCount() * 3; ++i) EXPECT_NEAR(0.5f, std::fabs(h.GetVertices()[i]), 1e-4f);
  // Moved by (2, 4, 6): the centre is found and taken off.
  std::vector<float> moved = Corners(-1, 1);
  for (int i = 0; i < 8; ++i) {
    moved[3 * i] += 2;
    moved[3 * i + 1] += 4;
    moved[3 * i + 2] += 6;
  }
  h.BuildBox(moved.data(), 8);
  h.CenterVertices();
  float c[3];
  h.GetCentre(&c[0], &c[1], nullptr);
  h.GetCentre(nullptr, nullptr, &c[2]);
  EXPECT_EQ(2.0f, c[0]);
  EXPECT_EQ(4.0f, c[1]);
  EXPECT_EQ(6.0f, c[2]);
  EXPECT_EQ(-1.0f, h.GetVertices()[0]);
}

}  // namespace
}  // namespace tln_test
