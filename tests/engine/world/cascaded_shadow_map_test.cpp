// The sun's shadow splits: split counts, distances, biases and fade terms, the splits' strips of
// the shadow texture, the light camera near the vertical, and the constants the receivers get.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/landscape/Landscape.h"
#include "engine/world/CascadedShadowMap.h"
#include "platform/d3dx/d3dxmath.h"
#include "tests/support/null_renderer.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/terrain_draw_recorder.h"

namespace tln_test {
namespace {

using tln::CascadedShadowMap;

// Updates a shadow map from a fixed camera and sun, then compares its splits, fade terms and
// matrices with values worked out by hand or read back through its getters. The fixture owns the
// camera, the map and a list of changed console variables, which TearDown restores. Update
// rebuilds the splits and returns the selection to split 0, so tests select a split afterwards and
// then read the bias, frustum and matrices that depend on it. The last tests hand the map to a
// recording renderer and a recording effect, and compare what arrives there with the same getters.
constexpr float kCell = 0.64f;

// A camera at (50, 20, 50) looking along +x and a little down, 60 degrees, 4:3, 0.5 .. 500.
struct Camera {
  Matrix44 world;
  Matrix44 projection;
  CVector forward;
  Camera() {
    Matrix44 view;
    view.LookAtLH(CVector(50, 20, 50), CVector(60, 18, 50), CVector(0, 1, 0));
    // The view matrix takes world points to the camera, so its inverse places the camera in the
    // world: the third row is the forward direction and the fourth the position.
    D3DXMatrixInverse(&world, nullptr, &view);
    projection.SetPerspectiveFovLH(1.0471976f, 4.0f / 3.0f, 0.5f, 500.0f);
    forward = CVector(world._31, world._32, world._33);
  }
};

// Fails on NaN as well as on infinity, which a comparison with expected numbers could report less
// clearly.
bool Finite(const Matrix44& m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!std::isfinite(m.m[r][c])) return false;
  return true;
}

class ShadowMapTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Goes backwards, so that a variable set several times in one test ends with the text it had
    // before the first change.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) it->first->SetFromText(it->second.c_str(), true);
  }
  void Set(tln::CVar& var, const char* text) {
    // The old text must be copied into the list before the variable is overwritten.
    saved.emplace_back(&var, var.GetText().c_str());
    var.SetFromText(text, true);
  }
  static tln::EngineConfig& Cfg() { return g_Kernel->GetEngineCfg(); }
  // The sun's direction is the same for all calls made through here; tests that vary it call the
  // map directly.
  void Update(int count, float distance = 60.0f) {
    map.Update(camera.world, camera.projection, CVector(0.3f, 1.0f, 0.2f), distance, count);
  }
  std::vector<std::pair<tln::CVar*, std::string>> saved;
  Camera camera;
  CascadedShadowMap map;
};

TEST_F(ShadowMapTest, SplitCountsDistancesAndBiases) {
  // The expected distances are multiples of kCell, so a different cell size makes them meaningless
  // and the test stops here.
  ASSERT_FLOAT_EQ(tln::Landscape::CellSize(), kCell);
  struct Case {
    int asked;
    int count;
    std::vector<float> planes;
    // Holds one bias per split in use, unlike the planes, of which there are four with -1 for the
    // unused ones. The count asked for is held to 1 to 4. Inner splits end at 5, 24 and 55 cells,
    // that is 3.2, 15.36 and 35.2, and the last one in use ends at the far distance of 60.
    std::vector<float> biases;
  } cases[] = {
      {0, 1, {60, -1, -1, -1}, {0.002f}},
      {1, 1, {60, -1, -1, -1}, {0.002f}},
      {3, 3, {5 * kCell, 24 * kCell, 60, -1}, {0.0005f, 0.0015f, 0.003f}},
      {7, 4, {5 * kCell, 24 * kCell, 55 * kCell, 60}, {0.0005f, 0.0015f, 0.003f, 0.004f}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.asked);
    // A selection other than 0, so that the check below shows Update resetting it.
    map.SetCurrentSplit(2);
    Update(k.asked);
    EXPECT_EQ(map.GetSplitCount(), k.count);
    EXPECT_EQ(map.GetCurrentSplit(), 0);
    EXPECT_EQ(map.GetFarDistance(), 60.0f);
    float planes[4];
    map.GetPlanesDist(planes);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(planes[i], k.planes[size_t(i)]) << i;
    // Stops at the split count, since the bias list is no longer than that.
    for (int i = 0; i < k.count; ++i) {
      map.SetCurrentSplit(i);
      EXPECT_FLOAT_EQ(map.GetDepthBias(), k.biases[size_t(i)]) << i;
    }
  }
}

// Split s covers the s-th of n vertical strips: a point on the camera's axis inside the slice of
// split s lands in that strip, and inside the texture.
TEST_F(ShadowMapTest, EachSplitDrawsIntoItsOwnStripOfTheTexture) {
  for (int n : {1, 3, 4}) {
    Update(n);
    float planes[4];
    map.GetPlanesDist(planes);
    // The camera's near distance, where the first slice begins.
    float d0 = 0.5f;
    for (int s = 0; s < n; ++s) {
      SCOPED_TRACE(std::to_string(n) + " splits, split " + std::to_string(s));
      // The middle of the slice. With three splits, the first point is at (0.5 + 3.2) / 2 = 1.85
      // and must land in x 0 to 1/3; the second is at (3.2 + 15.36) / 2 = 9.28 and must land in
      // 1/3 to 2/3.
      const float d = (d0 + planes[s]) * 0.5f;
      const CVector eye(camera.world._41, camera.world._42, camera.world._43);
      const CVector p = eye + camera.forward * d;
      CVector uv;
      D3DXVec3TransformCoord(&uv, &p, &map.GetSplitTexMatrix(s));
      EXPECT_GT(uv.x, float(s) / float(n));
      EXPECT_LT(uv.x, float(s + 1) / float(n));
      EXPECT_GT(uv.y, 0.0f);
      EXPECT_LT(uv.y, 1.0f);
      EXPECT_GT(uv.z, 0.0f);
      EXPECT_LT(uv.z, 1.0f);
      // The current split's matrices and frustum are those of split s.
      map.SetCurrentSplit(s);
      EXPECT_TRUE(Matrix44::Equals(&map.GetShadowTexMatrix(), &map.GetSplitTexMatrix(s)));
      EXPECT_EQ(map.GetLightFrustum()->TestSphere(p, 0.01f), 1);
      // Each slice begins where the previous one ended.
      d0 = planes[s];
    }
  }
}

TEST_F(ShadowMapTest, TheCurrentSplitAndTheSplitDistancesAreClamped) {
  const struct {
    int asked;
    int current;
  } selections[] = {{-2, 0}, {0, 0}, {2, 2}, {3, 3}, {9, 3}};
  for (const auto& k : selections) {
    map.SetCurrentSplit(k.asked);
    EXPECT_EQ(map.GetCurrentSplit(), k.current) << k.asked;
  }
  // A distance equal to the limit is not yet beyond it, hence the pairs with and without 0.01.
  // Split 4 has its limit at 125 cells, or 80 units. Anything is beyond split 0, even a negative
  // distance, and nothing is beyond the indices -1 and 5, however far away.
  const struct {
    int split;
    float distance;
    bool beyond;
  } splits[] = {
      {0, 0.0f, true},           {0, -5.0f, true},          {-1, 1000.0f, false},
      {1, 5 * kCell, false},     {1, 5 * kCell + 0.01f, true}, {3, 55 * kCell + 0.01f, true},
      {4, 125 * kCell, false},   {4, 125 * kCell + 0.01f, true}, {5, 1000.0f, false},
  };
  for (const auto& k : splits)
    EXPECT_EQ(map.IsBeyondSplit(k.split, k.distance), k.beyond) << k.split << " at " << k.distance;
}

TEST_F(ShadowMapTest, ShadowsFadeOverTheLastPartOfTheDistance) {
  // The setting is the fraction of the distance at which fading starts. It is held to 0 to 1, and
  // text that gives NaN or infinity counts as 0.5.
  const struct {
    const char* text;
    float f;
  } cases[] = {{"0.5", 0.5f}, {"0.25", 0.25f}, {"0", 0.0f}, {"1.5", 1.0f}, {"-3", 0.0f}, {"nan", 0.5f}, {"inf", 0.5f}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    Set(Cfg().lsShadowDisapearDistance, k.text);
    Update(4, 40.0f);
    float a = 0.0f;
    float b = 0.0f;
    map.GetFadeTerms(a, b);
    // The small term keeps the divisor above zero when the fraction is 1. For 0.5 at distance 40,
    // a is about 1 / 20 = 0.05 and b is 0.5 * 40 * 0.05 = 1.
    const float expectA = 1.0f / (40.0f * (1.0f - k.f + 1.1920929e-7f));
    EXPECT_FLOAT_EQ(a, expectA);
    EXPECT_FLOAT_EQ(b, k.f * 40.0f * expectA);
    // Distance times a minus b rises from 0 where the fade starts to 1 at the far distance: 20 *
    // 0.05 - 1 = 0 and 40 * 0.05 - 1 = 1. At fraction 1 both ends coincide and a is about 200000,
    // so the check makes no sense there.
    if (k.f < 1.0f) {
      EXPECT_NEAR(k.f * 40.0f * a - b, 0.0f, 1e-5f);
      EXPECT_NEAR(40.0f * a - b, 1.0f, 1e-5f);
    }
  }
}

// The light camera is finite from every direction, straight up and down included, and a single
// fitted split holds the points it was fitted to.
TEST_F(ShadowMapTest, TheLightCameraFitsItsPointsFromEveryDirection) {
  // Straight up and down, two that are almost vertical, one of them not of unit length, and two
  // ordinary slanting or level ones. Near the vertical, a fixed up vector would be parallel to the
  // view and give no usable axes.
  const CVector directions[] = {{0, 1, 0}, {0, -1, 0}, {1e-4f, -1, 0}, {0, 2, 1e-4f}, {1, 0, 0}, {0.3f, -0.8f, 0.5f}};
  CVector corners[8];
  // The bits of i choose the sides of a box: x is 10 or 14, y is 0 or 3, z is 20 or 28.
  for (int i = 0; i < 8; ++i) corners[i] = CVector(10.0f + (i & 1) * 4, (i & 2) * 1.5f, 20.0f + (i & 4) * 2);
  for (const CVector& dir : directions) {
    SCOPED_TRACE(std::to_string(dir.x) + ", " + std::to_string(dir.y) + ", " + std::to_string(dir.z));
    map.Update(camera.world, camera.projection, dir, 60.0f, 4);
    for (int s = 0; s < 4; ++s) {
      map.SetCurrentSplit(s);
      EXPECT_TRUE(Finite(map.GetLightViewProj())) << s;
      EXPECT_TRUE(Finite(map.GetShadowTexMatrix())) << s;
    }
    // Replaces the four splits with one, so count and far distance must change along with the
    // matrices.
    map.FitToSphere(dir, 50.0f, corners);
    EXPECT_EQ(map.GetSplitCount(), 1);
    EXPECT_EQ(map.GetFarDistance(), 50.0f);
    // Stops here if a value is not finite, because the minimum and maximum below would mean
    // nothing with NaN.
    ASSERT_TRUE(Finite(map.GetShadowTexMatrix()));
    // The points fill the texture, as far as the fit's margin of one part in a hundred.
    float lo[2] = {1e9f, 1e9f};
    float hi[2] = {-1e9f, -1e9f};
    for (const CVector& c : corners) {
      CVector uv;
      D3DXVec3TransformCoord(&uv, &c, &map.GetShadowTexMatrix());
      lo[0] = std::min(lo[0], uv.x);
      hi[0] = std::max(hi[0], uv.x);
      lo[1] = std::min(lo[1], uv.y);
      hi[1] = std::max(hi[1], uv.y);
      EXPECT_GT(uv.x, 0.0f);
      EXPECT_LT(uv.x, 1.0f);
      EXPECT_GT(uv.y, 0.0f);
      EXPECT_LT(uv.y, 1.0f);
      EXPECT_GT(uv.z, 0.0f);
      EXPECT_LT(uv.z, 1.0f);
    }
    // Staying inside 0 to 1 could also be met by a fit that is far too wide; the extent of 1 /
    // 1.01, about 0.990, shows that it is tight on both axes.
    EXPECT_NEAR(hi[0] - lo[0], 1.0f / 1.01f, 1e-3f);
    EXPECT_NEAR(hi[1] - lo[1], 1.0f / 1.01f, 1e-3f);
  }
}

TEST_F(ShadowMapTest, AGivenCameraIsOneSplitOfItsOwn) {
  // Four splits and, below, a selection of 2 give SetCamera something to undo.
  Update(4);
  Matrix44 view;
  view.LookAtLH(CVector(0, 10, 0), CVector(0, 0, 1), CVector(0, 1, 0));
  Matrix44 projection;
  projection.SetPerspectiveFovLH(1.5707964f, 1.0f, 0.1f, 30.0f);
  map.SetCurrentSplit(2);
  map.SetCamera(view, projection, 30.0f);
  EXPECT_EQ(map.GetSplitCount(), 1);
  EXPECT_EQ(map.GetCurrentSplit(), 0);
  Matrix44 viewProj;
  // Points are row vectors here, so the view comes first in the product. A single split fills the
  // texture and needs no strip, which leaves the plain product.
  D3DXMatrixMultiply(&viewProj, &view, &projection);
  EXPECT_TRUE(Matrix44::Equals(&map.GetLightViewProj(), &viewProj));
  // The position is recovered from the view matrix, as no position is passed in.
  EXPECT_NEAR(map.GetPosition().y, 10.0f, 1e-5f);
  // Moving the view rebuilds the split but leaves the view where it was.
  map.OffsetCamera(1.0f, 0.0f);
  EXPECT_TRUE(Matrix44::Equals(&map.GetView(), &view));
  EXPECT_FALSE(Matrix44::Equals(&map.GetLightViewProj(), &viewProj));
}

TEST_F(ShadowMapTest, ReceiversGetTheSplitsTheirFadeAndTheirDistances) {
  TerrainDrawRecorder renderer;
  RendererScope scope{&renderer};
  tln::IRendererShader* vs = renderer.LoadShader(CStr("receiver.vs"), CStr("main"), 1);
  tln::IRendererShader* ps = renderer.LoadShader(CStr("receiver.ps"), CStr("main"), 6);
  for (int n : {1, 3}) {
    SCOPED_TRACE(n);
    Update(n, 40.0f);
    map.SetShaderParams(vs, ps);
    // The matrices go to the vertex shader and the split distances to the pixel shader.
    const std::vector<float>& matrices = renderer.values["receiver.vs.g_ShadowMapMatrix"];
    // Must hold before the loop cuts out 16 floats per split, or the iterators would run past the
    // end.
    ASSERT_EQ(matrices.size(), size_t(16 * n));
    for (int s = 0; s < n; ++s)
      EXPECT_EQ(std::vector<float>(matrices.begin() + 16 * s, matrices.begin() + 16 * (s + 1)),
                std::vector<float>(&map.GetSplitTexMatrix(s).m[0][0], &map.GetSplitTexMatrix(s).m[0][0] + 16));
    float planes[4];
    map.GetPlanesDist(planes);
    // Four distances are sent whatever the count; with one split they are 40, -1, -1, -1.
    EXPECT_EQ(renderer.values["receiver.ps.planesDist"], std::vector<float>(planes, planes + 4));
    float a = 0.0f;
    float b = 0.0f;
    map.GetFadeTerms(a, b);
    const std::vector<float>& fade = renderer.values["receiver.vs.shadowParams"];
    ASSERT_EQ(fade.size(), 4u);
    EXPECT_EQ(fade[0], a);
    EXPECT_EQ(fade[1], b);
    // The third value is zero; the fourth is left unchecked.
    EXPECT_EQ(fade[2], 0.0f);
  }
}

// A model renderer's effect holding some of the render states: what each state received.
class StateEffect : public NullEffect {
 public:
  explicit StateEffect(std::vector<int> held) : held_(std::move(held)) {}
  // Limits the effect to the ids it was built with, which lets a test see whether the map asks
  // before it sets a state.
  bool HasParameter(int id) override { return std::find(held_.begin(), held_.end(), id) != held_.end(); }
  void SetVector(int id, const float* v) override { Take(id).assign(v, v + 4); }
  void SetFloat(int id, float v) override { Take(id) = {v}; }
  // Receives pointers to matrices, not one block of them, and lays them end to end as 16 floats
  // each. Clearing first makes a second call replace the values instead of adding to them.
  void SetMatrixPointerArray(int id, const Matrix44* const* m, int count) override {
    std::vector<float>& out = Take(id);
    out.clear();
    for (int i = 0; i < count; ++i) out.insert(out.end(), &m[i]->m[0][0], &m[i]->m[0][0] + 16);
  }
  // An entry appears only once a state is set, so the size of the map is the number of different
  // states received.
  std::map<int, std::vector<float>> set;

 private:
  // A state the effect does not hold must not be set.
  std::vector<float>& Take(int id) {
    // A state that is not held is reported but still stored, so the size checks see it too.
    EXPECT_TRUE(HasParameter(id)) << id;
    return set[id];
  }
  std::vector<int> held_;
};

TEST_F(ShadowMapTest, ModelEffectsGetTheSplitsAsTheRenderStatesTheyHold) {
  const struct Case {
    const char* name;
    std::vector<int> held;
    int count;
  } cases[] = {
      {"every state, three splits", {6, 58, 59}, 3},
      {"every state, one split", {6, 58, 59}, 1},
      {"distances only", {59}, 4},
      {"matrices only", {6}, 2},
      {"none", {}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Update(c.count, 40.0f);
    StateEffect effect(c.held);
    map.SetRenderStates(&effect);
    // Together with the check in Take, this means that the held states were set and no others.
    EXPECT_EQ(effect.set.size(), c.held.size());
    if (effect.set.count(59)) {
      float planes[4];
      map.GetPlanesDist(planes);
      EXPECT_EQ(effect.set[59], std::vector<float>(planes, planes + 4));
    }
    if (effect.set.count(58)) {
      float a = 0.0f;
      float b = 0.0f;
      map.GetFadeTerms(a, b);
      // The fade terms are padded with zeros to a vector of four.
      EXPECT_EQ(effect.set[58], (std::vector<float>{a, b, 0.0f, 0.0f}));
    }
    if (effect.set.count(6)) {
      std::vector<float> expected;
      for (int s = 0; s < c.count; ++s)
        expected.insert(expected.end(), &map.GetSplitTexMatrix(s).m[0][0], &map.GetSplitTexMatrix(s).m[0][0] + 16);
      EXPECT_EQ(effect.set[6], expected);
    }
    // The depth bias is the current split's, into state 58 alone.
    for (int split = 0; split < c.count; ++split) {
      map.SetCurrentSplit(split);
      // A fresh effect for each split, so that what SetRenderStates stored is not counted. The
      // bias goes into the same state 58 as the fade terms, as a single float that replaces them.
      StateEffect biased(c.held);
      map.SetDepthBias(&biased);
      const bool has58 = std::count(c.held.begin(), c.held.end(), 58) > 0;
      ASSERT_EQ(biased.set.size(), has58 ? 1u : 0u);
      if (has58) {
        EXPECT_EQ(biased.set[58], std::vector<float>{map.GetDepthBias()});
      }
    }
  }
  // Both calls must accept having no effect at all.
  map.SetRenderStates(nullptr);
  map.SetDepthBias(nullptr);
}

}  // namespace
}  // namespace tln_test
