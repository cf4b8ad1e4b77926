// The sun's lens flare over a renderer stand-in that projects the sun where a case puts it and
// keeps the quads drawn, with a test clock in place of the system's milliseconds.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/world/LensFlare.h"
#include "tests/support/null_renderer.h"
#include "tests/support/renderer_reach.h"

namespace {

using tln::LensFlare;

uint32_t g_now = 0;

struct Quad {
  float left, top, right, bottom;
  unsigned argb;
};

class FlareRenderer : public tln_test::NullRenderer {
 public:
  tln::RendererViewport* GetViewport(tln::RendererViewport* viewport) override {
    viewport->width = 1024;
    viewport->height = 768;
    return viewport;
  }
  CVector ProjectPoint(const CVector& /*relative*/) override { return sun; }
  void DrawQuad2D(const tln::RendererVertex2D* corners, float /*depth*/, unsigned argb) override {
    Quad q{corners[0].x, corners[0].y, corners[0].x, corners[0].y, argb};
    for (int i = 1; i < 4; ++i) {
      q.left = std::min(q.left, corners[i].x);
      q.right = std::max(q.right, corners[i].x);
      q.top = std::min(q.top, corners[i].y);
      q.bottom = std::max(q.bottom, corners[i].y);
    }
    quads.push_back(q);
  }
  CVector sun{512.0f, 384.0f, 2.0f};
  std::vector<Quad> quads;
};

bool g_hidden = false;
int g_traces = 0;
bool Occluder(const CVector&, const CVector&, void*) {
  ++g_traces;
  return g_hidden;
}

class Flare : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000;
    g_hidden = false;
    g_traces = 0;
    LensFlare::SetClock([] { return g_now; });
    m_flare.SetOccluder(&Occluder, nullptr);
  }
  void TearDown() override { LensFlare::SetClock(nullptr); }
  int Draw(int pass, float intensity = 1.0f, float scale = 1.0f) {
    m_renderer.quads.clear();
    return m_flare.Draw(pass, &m_sunVector, intensity, scale);
  }
  FlareRenderer m_renderer;
  tln_test::RendererScope m_scope{&m_renderer};
  LensFlare m_flare;
  CVector m_sunVector{0.0f, 1.0f, 0.0f};
};

TEST_F(Flare, IntensityIsHeldBetweenATenthAndOne) {
  // The sun sprite's side is 768 / 4 x intensity; its square must meet the screen.
  const struct {
    float intensity, half;
  } cases[] = {{5.0f, 96.0f}, {1.0f, 96.0f}, {0.0f, 9.6f}, {0.5f, 48.0f}};
  for (const auto& c : cases) {
    m_renderer.sun = CVector(-c.half + 0.5f, 384.0f, 2.0f);
    EXPECT_EQ(Draw(1, c.intensity), LensFlare::kSun) << c.intensity;
    ASSERT_EQ(m_renderer.quads.size(), 1u);
    EXPECT_FLOAT_EQ(m_renderer.quads[0].right - m_renderer.quads[0].left, 4.0f * c.half) << c.intensity;
    m_renderer.sun = CVector(-c.half - 0.5f, 384.0f, 2.0f);
    EXPECT_EQ(Draw(1, c.intensity), LensFlare::kNothing) << c.intensity;
    EXPECT_TRUE(m_renderer.quads.empty());
  }
  m_renderer.sun = CVector(512.0f, 384.0f, 0.5f);  // not beyond the far plane
  EXPECT_EQ(Draw(1), LensFlare::kNothing);
}

TEST_F(Flare, ASunBehindTheCameraShowsNothing) {
  // The stand-in projects every point to the screen centre, as a point behind the eye may land;
  // the camera looks along +z.
  const struct {
    CVector sun;
    int result;
  } cases[] = {{CVector(0.0f, 0.6f, 0.8f), LensFlare::kSun}, {CVector(0.0f, 1.0f, 0.0f), LensFlare::kSun},
               {CVector(0.0f, 0.6f, -0.8f), LensFlare::kNothing}};
  for (const auto& c : cases) {
    m_sunVector = c.sun;
    EXPECT_EQ(Draw(1), c.result) << c.sun.z;
    EXPECT_EQ(m_flare.IsSunVisible(), c.result != LensFlare::kNothing) << c.sun.z;
  }
}

TEST_F(Flare, PassBitsChooseTheHalosTheTestAndTheBrightening) {
  g_hidden = true;
  const struct {
    int pass, result, traces;
  } cases[] = {{10, LensFlare::kBrightened, 0}, {12, LensFlare::kNothing, 0}, {3, LensFlare::kNothing, 0},
               {2, LensFlare::kHalos, 0}, {4, LensFlare::kNothing, 1}};
  for (const auto& c : cases) {
    g_traces = 0;
    g_now += 1000;  // each fade completes at once
    EXPECT_EQ(Draw(c.pass), c.result) << c.pass;
    EXPECT_EQ(g_traces, c.traces) << c.pass;
  }
  EXPECT_FLOAT_EQ(m_flare.GetVisibility(), 0.0f) << "the last pass traced and found the sun hidden";
}

TEST_F(Flare, HalosFollowTheSunsPlaceOnScreen) {
  // At the centre r = 0: the brightness is visibility x scale, the halos sit on the centre.
  EXPECT_EQ(Draw(10, 1.0f, 0.4f), LensFlare::kBrightened);
  EXPECT_FLOAT_EQ(m_flare.GetVisibility(), 1.0f);
  EXPECT_FLOAT_EQ(m_flare.GetBrightness(), 0.4f);
  ASSERT_EQ(m_renderer.quads.size(), 6u);
  const float half[5] = {0.5f, 0.7f, 1.0f, 0.5f, 0.3f};
  for (int i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ((m_renderer.quads[i].left + m_renderer.quads[i].right) / 2, 512.0f);
    EXPECT_FLOAT_EQ(m_renderer.quads[i].right - m_renderer.quads[i].left, 2 * half[i] * 192.0f) << i;
  }
  const unsigned g = static_cast<unsigned>(0.4f * 255.0f);
  EXPECT_EQ(m_renderer.quads[5].argb, 0xFF000000u | g << 16 | g << 8 | g) << "the brightening, capped at half";
  // Off centre the halos lie on the line through the centre.
  m_renderer.sun = CVector(612.0f, 434.0f, 2.0f);
  Draw(2);
  ASSERT_EQ(m_renderer.quads.size(), 5u);
  EXPECT_FLOAT_EQ((m_renderer.quads[0].left + m_renderer.quads[0].right) / 2, 512.0f - 70.0f);
  EXPECT_FLOAT_EQ((m_renderer.quads[0].top + m_renderer.quads[0].bottom) / 2, 384.0f - 35.0f);
  // In a corner r reaches 1: no halos.
  m_renderer.sun = CVector(0.0f, 0.0f, 2.0f);
  EXPECT_EQ(Draw(2), LensFlare::kNothing);
  EXPECT_TRUE(m_renderer.quads.empty());
  EXPECT_FLOAT_EQ(m_flare.GetBrightness(), 0.0f);
}

TEST_F(Flare, AHiddenSunFadesOutOverHalfASecond) {
  Draw(4);
  g_now += 10;
  Draw(4);  // steady: the fade starts from here
  ASSERT_FLOAT_EQ(m_flare.GetVisibility(), 1.0f);
  const uint32_t steady = g_now;
  g_hidden = true;
  for (uint32_t t = 50; t <= 250; t += 50) {
    g_now = steady + t;
    Draw(4);
  }
  EXPECT_LE(m_flare.GetVisibility(), 0.5f);
  EXPECT_GT(m_flare.GetVisibility(), 0.0f);
  g_now = steady + 499;
  Draw(4);
  EXPECT_GT(m_flare.GetVisibility(), 0.0f);
  g_now = steady + 500;
  Draw(4);
  EXPECT_FLOAT_EQ(m_flare.GetVisibility(), 0.0f);
  EXPECT_EQ(Draw(4), LensFlare::kNothing);
}

TEST(IdSlotPool, RemovingAnUnknownIdChangesNothing) {
  tln::IdSlotPool pool;
  EXPECT_FALSE(pool.Contains(3));
  EXPECT_EQ(pool.Remove(3), 1);
  EXPECT_FALSE(pool.Contains(3));
}

}  // namespace
