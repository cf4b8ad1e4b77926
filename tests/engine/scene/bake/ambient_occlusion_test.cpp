// The occlusion pass: the ray patterns and their divisor, enclosed and open texels, the workers'
// column strips (and one that cannot start), the fill of uncovered texels and the smoothing.
#include "engine/scene/bake/AmbientOcclusion.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/random.h"
#include "geometry/RayTraceWorld.h"
#include "tests/support/log_read.h"

namespace tln_test {
namespace {

using tln::AoSettings;

// The twelve triangles of the box from lo to hi.
std::vector<float> Box(const CVector& lo, const CVector& hi) {
  const CVector c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                        {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
  const int faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5}};
  std::vector<float> out;
  for (const auto& f : faces) {
    const int tris[2][3] = {{f[0], f[1], f[2]}, {f[0], f[2], f[3]}};
    for (const auto& tri : tris) {
      for (int k : tri) out.insert(out.end(), {c[k].x, c[k].y, c[k].z});
    }
  }
  return out;
}

// A page whose every texel shows the point p with normal n (w set: covered).
struct Page {
  int width, height;
  std::vector<CVector4> positions, normals;
  Page(int w, int h, const CVector& p, const CVector& n, float cover = 1.0f)
      : width(w), height(h), positions(size_t(w) * h, CVector4(p.x, p.y, p.z, 1)),
        normals(size_t(w) * h, CVector4(n.x, n.y, n.z, cover)) {}
  std::vector<uint8_t> Bake(const RayTraceWorld& world, const AoSettings& s,
                            const tln::AoThreadStarter& starter = tln::StartAoThread) const {
    std::vector<uint8_t> out;
    tln::BakeAoPage(world, width, height, positions.data(), normals.data(), s, out, starter, 5);
    return out;
  }
};

class AmbientOcclusionTest : public ::testing::Test {
 protected:
  void Build(const std::vector<float>& triangles) {
    world.AddTriangles(triangles.data(), static_cast<int>(triangles.size() / 9));
    world.BuildGrid();
  }
  RayTraceWorld world;
};

AoSettings Fixed(int samples = 32) {
  AoSettings s;
  s.useJitter = false;
  s.numSamples = samples;
  return s;
}

TEST(AoPattern, FixedPatternFitsTheSampleCountAndCountsTheRayAlongTheNormal) {
  struct Case {
    int samples, rings, points, divisor;
  } cases[] = {
      {32, 4, 8, 33},  // already a fit
      {40, 5, 8, 41},  // one more ring beats more points
      {50, 5, 10, 51},
      {1, 1, 2, 3},  // no ring of its own: one ring of two points, not an endless fit
      {2, 1, 2, 3},
  };
  for (const Case& c : cases) {
    const tln::AoPattern p = tln::MakeAoPattern(Fixed(c.samples));
    EXPECT_EQ(c.rings, p.ringCount) << c.samples;
    EXPECT_EQ(c.points, p.pointsPerRing) << c.samples;
    EXPECT_EQ(c.divisor, p.sampleCount) << c.samples;
  }
  AoSettings jitter;
  jitter.numSamples = 40;
  EXPECT_EQ(40, tln::MakeAoPattern(jitter).sampleCount);
}

TEST_F(AmbientOcclusionTest, EnclosedTexelReachesFullOcclusionAndAnOpenOneNone) {
  Build(Box(CVector(-0.5f, -0.5f, -0.5f), CVector(0.5f, 0.5f, 0.5f)));
  LogTail log;
  for (bool jitter : {false, true}) {
    AoSettings s = Fixed();
    s.useJitter = jitter;
    const Page inside(4, 2, CVector(0, 0, 0), CVector(0, 1, 0));
    for (uint8_t b : inside.Bake(world, s)) EXPECT_EQ(255, b) << jitter;
    const Page open(4, 2, CVector(0, 5, 0), CVector(0, 1, 0));
    for (uint8_t b : open.Bake(world, s)) EXPECT_EQ(0, b) << jitter;
  }
  EXPECT_TRUE(log.Has("[ Ambient map ] Num circles = 4"));
  EXPECT_TRUE(log.Has("[ Ambient map ] Num points on circle = 8"));
  EXPECT_TRUE(log.Has("[ Ambient map ] Num samples = 33"));
  EXPECT_TRUE(log.Has("Num created threads: 4"));
}

TEST_F(AmbientOcclusionTest, ShortNormalsAndUntracedColumnsStayZero) {
  Build(Box(CVector(-0.5f, -0.5f, -0.5f), CVector(0.5f, 0.5f, 0.5f)));
  // |n|^2 = 0.09: no surface, although w says covered.
  const Page flat(8, 1, CVector(0, 0, 0), CVector(0, 0.3f, 0));
  for (uint8_t b : flat.Bake(world, Fixed())) EXPECT_EQ(0, b);
  // Ten columns: four strips of two, the last two columns untraced.
  const Page wide(10, 2, CVector(0, 0, 0), CVector(0, 1, 0));
  const std::vector<uint8_t> bytes = wide.Bake(world, Fixed());
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 10; ++x) EXPECT_EQ(x < 8 ? 255 : 0, bytes[size_t(y) * 10 + x]) << x;
  }
}

TEST_F(AmbientOcclusionTest, AWorkerThatCannotStartLeavesItsStripZero) {
  Build(Box(CVector(-0.5f, -0.5f, -0.5f), CVector(0.5f, 0.5f, 0.5f)));
  int asked = 0;
  auto refuseThird = [&asked](std::thread& t, std::function<void()> body) {
    return asked++ == 2 ? false : tln::StartAoThread(t, std::move(body));
  };
  LogTail log;
  const Page page(8, 3, CVector(0, 0, 0), CVector(0, 1, 0));
  const std::vector<uint8_t> bytes = page.Bake(world, Fixed(), refuseThird);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(x / 2 == 2 ? 0 : 255, bytes[size_t(y) * 8 + x]) << x;
  }
  EXPECT_TRUE(log.Has("Num created threads: 3"));
}

TEST_F(AmbientOcclusionTest, JitteredStripRepeatsWhateverTheThreadsSequence) {
  // A wall on one side: a share of the random rays hit it.
  Build(Box(CVector(0.2f, -1, -1), CVector(0.3f, 1, 1)));
  const Page page(4, 2, CVector(0, 0, 0), CVector(0, 1, 0));
  auto strip = [&](unsigned callerSeed) {
    tln::AoSettings s;
    s.numSamples = 64;
    tln::AoJob job;
    job.world = &world;
    job.width = page.width;
    job.height = page.height;
    job.columnCount = page.width;
    job.positions = page.positions.data();
    job.normals = page.normals.data();
    job.pattern = tln::MakeAoPattern(s);
    job.seed = 3;
    std::vector<uint8_t> bytes(8);
    job.occlusion = bytes.data();
    // The same thread, left at different points of its sequence.
    tln::SRand(callerSeed);
    tln::RunAoJob(job);
    EXPECT_TRUE(job.finished);
    EXPECT_EQ(8.0 * 64, job.rayCount.load());
    return bytes;
  };
  const std::vector<uint8_t> first = strip(12345);
  EXPECT_EQ(first, strip(999));
  EXPECT_GT(first[0], 0);
  EXPECT_LT(first[0], 255);
}

TEST(AoSettingsCheck, BadValuesFallBackToTheDefaultsWithALine) {
  struct Case {
    int samples;
    float length;
    int wantSamples;
    float wantLength;
    const char* line;
  } cases[] = {
      {0, 1.0f, 32, 1.0f, "ao_numsamples = 0 is outside 1..4096"},
      {-5, 1.0f, 32, 1.0f, "ao_numsamples = -5 is outside 1..4096"},
      {4097, 1.0f, 32, 1.0f, "ao_numsamples = 4097"},
      {4096, 2.5f, 4096, 2.5f, nullptr},
      {16, 0.0f, 16, 1.0f, "ao_raylength is not a length above 0"},
      {16, -1.0f, 16, 1.0f, "ao_raylength"},
      {16, std::numeric_limits<float>::quiet_NaN(), 16, 1.0f, "ao_raylength"},
  };
  for (const Case& c : cases) {
    AoSettings s;
    s.numSamples = c.samples;
    s.rayLength = c.length;
    LogTail log;
    const AoSettings got = tln::CheckAoSettings(s);
    EXPECT_EQ(c.wantSamples, got.numSamples) << c.samples;
    EXPECT_EQ(c.wantLength, got.rayLength) << c.length;
    if (c.line) {
      EXPECT_TRUE(log.Has(c.line)) << c.line;
    } else {
      EXPECT_EQ(0, log.Count());
    }
  }
}

// A 3 x 3 page: the bytes and normals the filters read.
struct Grid {
  std::vector<uint8_t> bytes;
  std::vector<CVector4> normals;
};

TEST(AoFilters, OutlineFillsUncoveredTexelsFromCoveredNeighboursOnly) {
  const CVector4 up(0, 1, 0, 1), none(0, 0, 0, 0);
  Grid g{{10, 20, 0, 40, 99, 0, 0, 0, 0}, {up, up, none, up, none, none, none, none, none}};
  tln::OutlineOcclusion(3, 3, g.bytes.data(), g.normals.data());
  // Centre: mean of the three covered (10, 20, 40); its 99 is not counted.
  EXPECT_EQ(23, g.bytes[4]);
  EXPECT_EQ((std::vector<uint8_t>{10, 20, 20, 40, 23, 20, 40, 40, 0}), g.bytes);
  // No covered texel around: 0.
  Grid lone{{0, 0, 0, 0, 0, 0, 0, 0, 77}, {none, none, none, none, none, none, none, none, none}};
  tln::OutlineOcclusion(3, 3, lone.bytes.data(), lone.normals.data());
  EXPECT_EQ(std::vector<uint8_t>(9, 0), lone.bytes);
}

TEST(AoFilters, SmoothingWeighsNeighboursOfLikeNormalsAndKeepsEdges) {
  const CVector4 up(0, 1, 0, 1);
  // Just past the 0.95 limit on one side, just within on the other.
  const CVector4 steep(0, 0.95f, 0.31224989f, 1), near(0, 0.96f, 0.28f, 1);
  struct Case {
    const char* what;
    CVector4 other;
    uint8_t centre;
  } cases[] = {
      // All alike: (4*90 + 4*2*0 + 4*1*0) / 16.
      {"alike", up, 22},
      // The ring's normals turn away: the centre keeps its own byte.
      {"turned", steep, 90},
      {"within", near, 22},
  };
  for (const Case& c : cases) {
    Grid g{{0, 0, 0, 0, 90, 0, 0, 0, 0}, std::vector<CVector4>(9, c.other)};
    g.normals[4] = up;
    tln::SmoothOcclusion(3, 3, g.bytes.data(), g.normals.data());
    EXPECT_EQ(c.centre, g.bytes[4]) << c.what;
  }
  // A corner divides by 4 + 2 + 2 + 1.
  Grid corner{{90, 0, 0, 0, 0, 0, 0, 0, 0}, std::vector<CVector4>(9, up)};
  tln::SmoothOcclusion(3, 3, corner.bytes.data(), corner.normals.data());
  EXPECT_EQ(40, corner.bytes[0]);
}

}  // namespace
}  // namespace tln_test
