// The minimap window: made by class name from a layout, its world mapping, the spot layer in
// the locked texture and the grid, the elements' visibility, the alarm marks and their pulse,
// the guards of a zero flash period and a zero land size, and a click that moves the look-at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/ui/UISerialization.h"
#include "game/MinimapWnd.h"
#include "game/Talon3d.h"
#include "tests/support/file_read.h"
#include "tests/support/null_renderer.h"
#include "tests/support/own_file_root.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"

namespace {

using game::MinimapWnd;

// One lockable texture of 200 x 200 pixels.
class SpotRenderer : public tln_test::NullRenderer {
 public:
  bool CreateTexture(int* handle, const CStr&, int width, int height, int, unsigned) override {
    pixels.assign(static_cast<size_t>(width) * height, 0u);
    *handle = 7;
    return true;
  }
  void* LockTexture(const int* handle, int, int* pitch) override {
    if (!handle || *handle != 7) return nullptr;
    if (pitch) *pitch = 800;
    ++locks;
    return pixels.data();
  }
  void UnlockTexture(const int*) override { ++unlocks; }
  void SetBlendMode(int mode) override { blends.push_back(mode); }
  void RestoreBlendMode() override { blends.push_back(-1); }
  std::vector<int> blends;  // -1: a restore
  std::vector<uint32_t> pixels;
  int locks = 0;
  int unlocks = 0;
};

class MinimapTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    scope = std::make_unique<tln_test::RendererScope>(&renderer);
  }
  void TearDown() override {
    scope.reset();
    MinimapWnd::SetMarkFlashTime(300);
    ScriptServerTest::TearDown();
  }
  // A minimap of 200 x 150 over a world 100 units wide.
  static void Place(MinimapWnd& map) {
    map.SetRect(tln::ui::UIRect{10.0f, 20.0f, 200.0f, 150.0f});
    map.ForcedRefresh(100.0f / (16.0f * 0.64f));
  }
  SpotRenderer renderer;
  std::unique_ptr<tln_test::RendererScope> scope;
};

TEST_F(MinimapTest, ALayoutMakesItByClassName) {
  game::CTalon3d app;  // registers the class
  app.SetRenderer(&renderer);
  tln_test::OwnFileRoot root("TlnMinimap_");
  ASSERT_TRUE(root.ok());
  struct Layout {
    const char* name;
    std::string xml;
  };
  const Layout layouts[] = {
      {"a layout of its own",
       "<?xml version=\"1.0\" ?>\n<Prefabs>\n"
       "  <Node name=\"Minimap\" class=\"MinimapWnd\" org=\"800 560 200 200\" style=\"512\" />\n"
       "</Prefabs>\n"},
      // The sample's in-game interface, whose script finds the window by this name.
      {"the sample's in-game layout",
       tln_test::ReadFile(tln_test::DataPath("../../sample/data/gamedata/Interface/InGame/inGame.xml"))},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    root.folder().Put("map.xml", layout.xml);
    tln::ui::Wnd* wnd = tln::ui::LoadDialog(CStr("map.xml"));
    ASSERT_NE(wnd, nullptr);
    EXPECT_TRUE(wnd->IsKindOf(&MinimapWnd::StaticClass()));
    EXPECT_EQ(static_cast<MinimapWnd*>(wnd)->GetSpotTexture(), 7);
    delete wnd;
  }
  app.SetRenderer(nullptr);
}

TEST_F(MinimapTest, WorldPointsMapToTheWindowAndBack) {
  MinimapWnd map;
  Place(map);
  EXPECT_NEAR(map.GetWorldWidth(), 100.0f, 1e-4f);
  struct Row {
    float x, z;
    float mapX, mapY;
  };
  const Row rows[] = {{50, 0, 100, 150}, {0, 100, 0, 0}, {100, 50, 200, 75}, {25, 75, 50, 37.5f}};
  for (const Row& r : rows) {
    const CVector2 at = map.ToMap(r.x, r.z);
    EXPECT_NEAR(at.x, r.mapX, 1e-3f) << r.x;
    EXPECT_NEAR(at.y, r.mapY, 1e-3f) << r.z;
    const CVector back = map.ToLevel(r.mapX, r.mapY);
    EXPECT_NEAR(back.x, r.x, 1e-3f);
    EXPECT_NEAR(back.z, r.z, 1e-3f);
  }
  // A land size of 0 or below leaves the mapping zero instead of dividing by it.
  for (float size : {0.0f, -3.0f}) {
    map.ForcedRefresh(size);
    const CVector2 at = map.ToMap(50.0f, 50.0f);
    EXPECT_EQ(at.x, 0.0f) << size;
    EXPECT_EQ(at.y, 0.0f) << size;
    map.AddSpot(CVector(50, 0, 50), 0.1f);
  }
}

TEST_F(MinimapTest, ASpotRevealsTheCellsWithinItsRadius) {
  MinimapWnd map;
  Place(map);
  map.AddSpot(CVector(50.0f, 0.0f, 50.0f), 0.1f);
  tln::ui::DrawContext context;
  map.Paint(context);
  EXPECT_EQ(renderer.locks, 1);
  EXPECT_EQ(renderer.unlocks, 1);
  struct Cell {
    int row, column;
    bool revealed;
  };
  // Cells of the 100 x 100 grid around (50, 50): inside while the distance is below 10.
  const Cell cells[] = {{50, 50, true},  {50, 59, true},  {50, 60, false}, {40, 50, false}, {41, 50, true},
                        {57, 57, true},  {58, 57, false}, {0, 0, false},   {99, 99, false}};
  for (const Cell& c : cells) {
    EXPECT_EQ(map.GetGrid()[c.row * 100 + c.column] != 0, c.revealed) << c.row << "," << c.column;
    // The texture's cells at twice the resolution.
    EXPECT_EQ(renderer.pixels[static_cast<size_t>(2 * c.row) * 200 + 2 * c.column],
              c.revealed ? 0x00FFFFFFu : 0x55000000u)
        << c.row << "," << c.column;
  }
  // Elements: hidden outside the spots and at u = 1.0, shown inside or when always visible.
  map.AddElement(CVector(50.0f, 0.0f, 50.0f), 4, 4, 0xFF00FF00u, -1, false);
  map.AddElement(CVector(10.0f, 0.0f, 10.0f), 4, 4, 0xFF00FF00u, -1, false);
  map.AddElement(CVector(100.0f, 0.0f, 50.0f), 4, 4, 0xFF00FF00u, -1, false);
  map.AddElement(CVector(10.0f, 0.0f, 10.0f), 4, 4, 0xFF00FF00u, -1, true);
  std::vector<bool> shown;
  for (const game::MinimapElement& e : map.GetElements()) shown.push_back(map.IsElementVisible(e));
  EXPECT_EQ(shown, (std::vector<bool>{true, false, false, true}));
  // The spot at u = 1.0 itself.
  map.ClearSpots();
  map.AddSpot(CVector(100.0f, 0.0f, 50.0f), 0.5f);
  map.Paint(context);
  EXPECT_FALSE(map.IsElementVisible(map.GetElements()[2]));
}

// The fog layer is drawn blended, by its alpha unless the spots' alpha is switched off, and the
// blending is given back afterwards.
TEST_F(MinimapTest, TheSpotLayerIsDrawnBlendedAndTheBlendingRestored) {
  const std::pair<bool, int> cases[] = {{true, tln::IRenderer::kBlendAlpha}, {false, 1}};
  for (const auto& [alpha, mode] : cases) {
    SCOPED_TRACE(alpha);
    MinimapWnd map;
    Place(map);
    map.UseSpotAlpha(alpha);
    // What the picture and the rest draw without the spot layer, then with it.
    const auto paint = [&](bool spots) {
      map.EnableSpotMap(spots);
      renderer.blends.clear();
      tln::ui::DrawContext context;
      map.Paint(context);
      return renderer.blends;
    };
    const std::vector<int> without = paint(false), with = paint(true);
    const auto count = [](const std::vector<int>& v, int x) { return std::count(v.begin(), v.end(), x); };
    EXPECT_EQ(with.size(), without.size() + 2);
    EXPECT_EQ(count(with, mode), count(without, mode) + 1);
    EXPECT_EQ(count(with, -1), count(without, -1) + 1);
  }
}

TEST_F(MinimapTest, AlarmMarksNumberDownwardsPulseAndGoWithARefresh) {
  MinimapWnd map;
  Place(map);
  EXPECT_EQ(map.AddAlarmMark(CVector(50, 0, 0), 0, 0, 0, CStr("a")), -2);
  EXPECT_EQ(map.AddAlarmMark(CVector(50, 0, 0), 8, 0xFF0000FFu, 500, CStr("b")), -3);
  EXPECT_EQ(map.AddAlarmMark(CVector(50, 0, 0), 8, 0, 500, CStr("c")), -4);
  ASSERT_EQ(map.GetMarks().size(), 3u);
  const game::MinimapMark& first = map.GetMarks().at(-2);
  EXPECT_EQ(first.size, 20);
  EXPECT_EQ(first.lifetime, 3000);
  EXPECT_EQ(first.wnd->GetColor(), 0xFFFF0000u);
  EXPECT_STREQ(first.wnd->GetTooltip().c_str(), "a");
  EXPECT_EQ(first.wnd->GetParentWnd(), &map);
  EXPECT_EQ(map.GetMarks().at(-3).wnd->GetColor(), 0xFF0000FFu);
  map.DeleteMark(-9);  // not in use
  map.DeleteMark(-3);
  EXPECT_EQ(map.AddAlarmMark(CVector(50, 0, 0), 8, 0, 500, CStr("d")), -5);
  // A zero period would divide the pulse by zero: the one set stays.
  MinimapWnd::SetMarkFlashTime(250);
  MinimapWnd::SetMarkFlashTime(0);
  MinimapWnd::SetMarkFlashTime(-4);
  EXPECT_EQ(MinimapWnd::GetMarkFlashTime(), 250);
  map.Update(0, 0);
  for (const auto& [id, mark] : map.GetMarks()) {
    tln::ui::UIRect rect;
    mark.wnd->GetRect(&rect);
    EXPECT_TRUE(std::isfinite(rect.width) && rect.width <= 2.0f * mark.size) << id;
    EXPECT_NEAR(rect.x + rect.width / 2.0f, 100.0f, 1e-3f) << id;
  }
  map.ForcedRefresh(10.0f);
  EXPECT_TRUE(map.GetMarks().empty());
  EXPECT_EQ(map.AddAlarmMark(CVector(50, 0, 0), 0, 0, 0, CStr()), -2);
}

TEST_F(MinimapTest, TheCameraOutlineIsATrapezoidNearASteepCameraAndLimitedAtTheHorizon) {
  const CVector camera(50.0f, 300.0f, 50.0f);
  // Above the plane y = 255 the ground under the camera plays no part.
  const float plane = MinimapWnd::OutlinePlaneHeight(camera.y, 20.0f);
  CVector corners[4];
  // Looking down steeply: the far rays lean forward more than the near ones.
  const CVector steep[4] = {CVector(-0.3f, -1.0f, 0.4f), CVector(0.3f, -1.0f, 0.4f), CVector(-0.2f, -1.0f, 0.1f),
                            CVector(0.2f, -1.0f, 0.1f)};
  MinimapWnd::CameraOutline(camera, steep, plane, 1000.0f, 100.0f, corners);
  // 45 units down to the plane y = 255.
  EXPECT_NEAR(corners[0].x, 50.0f - 13.5f, 1e-3f);
  EXPECT_NEAR(corners[0].z, 50.0f + 18.0f, 1e-3f);
  EXPECT_NEAR(corners[2].x, 50.0f + 9.0f, 1e-3f);
  EXPECT_NEAR(corners[3].z, 50.0f + 4.5f, 1e-3f);
  for (const CVector& c : corners) EXPECT_NEAR(c.y, 255.0f, 1e-3f);
  EXPECT_GT((corners[0] - corners[1]).Length(), (corners[3] - corners[2]).Length());  // wider far edge
  // At the horizon the top rays never meet the plane: the far corners go beyond the near ones,
  // no more than 100 units.
  const CVector level[4] = {CVector(-0.5f, 0.1f, 1.0f), CVector(0.5f, 0.1f, 1.0f), CVector(-0.2f, -1.0f, 0.5f),
                            CVector(0.2f, -1.0f, 0.5f)};
  MinimapWnd::CameraOutline(camera, level, plane, 1000.0f, 100.0f, corners);
  EXPECT_NEAR((corners[0] - corners[3]).Length(), 100.0f, 1e-2f);
  EXPECT_NEAR((corners[1] - corners[2]).Length(), 100.0f, 1e-2f);
  EXPECT_GT(corners[0].z, corners[3].z);  // ahead of the near edge
  // A far edge shorter than the limit stays where the rays put it.
  MinimapWnd::CameraOutline(camera, level, plane, 60.0f, 100.0f, corners);
  EXPECT_NEAR((corners[1] - corners[2]).Length(), 60.0f, 1e-2f);

  // Segments are cut at the window's edges; one wholly outside is not drawn.
  const float rect[4] = {100.0f, 100.0f, 200.0f, 100.0f};
  struct Segment {
    float x1, y1, x2, y2;
    bool drawn;
    float ex1, ey1, ex2, ey2;
  };
  const Segment segments[] = {{150, 150, 250, 150, true, 150, 150, 250, 150},
                              {150, 150, 350, 150, true, 150, 150, 300, 150},
                              {50, 150, 150, 150, true, 100, 150, 150, 150},
                              {150, 50, 150, 150, true, 150, 100, 150, 150},
                              {150, 150, 250, 250, true, 150, 150, 200, 200},
                              {0, 0, 50, 10, false, 0, 0, 0, 0}};
  for (const Segment& g : segments) {
    float x1 = g.x1, y1 = g.y1, x2 = g.x2, y2 = g.y2;
    EXPECT_EQ(MinimapWnd::ClipSegment(rect, x1, y1, x2, y2), g.drawn) << g.x1 << "," << g.y1;
    if (!g.drawn) continue;
    EXPECT_NEAR(x1, g.ex1, 1e-3f);
    EXPECT_NEAR(y1, g.ey1, 1e-3f);
    EXPECT_NEAR(x2, g.ex2, 1e-3f);
    EXPECT_NEAR(y2, g.ey2, 1e-3f);
  }
}

// A camera below the plane y = 255, as over the sample's level, outlines the ground under it:
// the rays meet the plane at the ground's height, and the far corners' clamp and their place
// beyond the near ones above the horizon still hold.
TEST_F(MinimapTest, TheCameraOutlineOfACameraBelowThePlaneLiesOnTheGroundUnderIt) {
  struct Case {
    float cameraY, groundY, plane;
  };
  const Case planes[] = {{300.0f, 20.0f, 255.0f}, {255.5f, 20.0f, 255.0f}, {255.0f, 20.0f, 20.0f},
                         {25.0f, 5.0f, 5.0f},     {25.0f, -3.0f, -3.0f}};
  for (const Case& k : planes) EXPECT_EQ(MinimapWnd::OutlinePlaneHeight(k.cameraY, k.groundY), k.plane) << k.cameraY;

  const CVector camera(50.0f, 25.0f, 50.0f);
  const float plane = MinimapWnd::OutlinePlaneHeight(camera.y, 5.0f);
  CVector corners[4];
  const CVector steep[4] = {CVector(-0.3f, -1.0f, 0.4f), CVector(0.3f, -1.0f, 0.4f), CVector(-0.2f, -1.0f, 0.1f),
                            CVector(0.2f, -1.0f, 0.1f)};
  MinimapWnd::CameraOutline(camera, steep, plane, 1000.0f, 100.0f, corners);
  // 20 units down to the ground: a footprint ahead of the camera, not a dot beside it.
  const float expected[4][2] = {{44.0f, 58.0f}, {56.0f, 58.0f}, {54.0f, 52.0f}, {46.0f, 52.0f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(corners[i].x, expected[i][0], 1e-3f) << i;
    EXPECT_NEAR(corners[i].y, 5.0f, 1e-3f) << i;
    EXPECT_NEAR(corners[i].z, expected[i][1], 1e-3f) << i;
  }
  // Far rays above the horizon: the far corners go ahead of the near ones, cut at 100 units.
  const CVector level[4] = {CVector(-0.5f, 0.1f, 1.0f), CVector(0.5f, 0.1f, 1.0f), CVector(-0.2f, -1.0f, 0.5f),
                            CVector(0.2f, -1.0f, 0.5f)};
  MinimapWnd::CameraOutline(camera, level, plane, 1000.0f, 100.0f, corners);
  EXPECT_NEAR(corners[3].z, 60.0f, 1e-3f);
  EXPECT_NEAR((corners[0] - corners[3]).Length(), 100.0f, 1e-2f);
  EXPECT_NEAR((corners[1] - corners[2]).Length(), 100.0f, 1e-2f);
  EXPECT_GT(corners[0].z, corners[3].z);
  // A far edge shorter than the limit stays where the rays put it.
  MinimapWnd::CameraOutline(camera, level, plane, 60.0f, 100.0f, corners);
  EXPECT_NEAR((corners[1] - corners[2]).Length(), 60.0f, 1e-2f);
}

TEST_F(MinimapTest, AClickMovesTheCamerasLookAtThere) {
  game::CTalon3d app;
  MinimapWnd map;
  Place(map);
  const float point[2] = {100.0f, 75.0f};
  map.OnLButton(0, point);
  EXPECT_EQ(app.GetPlayerState().GameLookAt.x, 0.0f);
  map.OnLButton(1, point);
  const CVector at = app.GetPlayerState().GameLookAt;
  EXPECT_NEAR(at.x, 50.0f, 1e-3f);
  EXPECT_NEAR(at.z, 50.0f, 1e-3f);
  EXPECT_EQ(at.y, g_Kernel->GetEngineCfg().cameraPointHover.GetFloat());
}

}  // namespace
