// The skin server over the fixtures of tests/data/ui/skin (a 1024 x 768 back buffer, so that
// interface units are pixels): schema values, theme elements, interface sounds, text extents,
// and the drawing operations read back as the stand-in's quads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/ui/Font.h"
#include "engine/ui/GfxServer.h"
#include "tests/engine/ui/ui_fixture.h"
#include "tests/support/log_read.h"

namespace tln_test {
namespace {

using tln::RendererQuadRecord;
using tln::ui::DrawContext;
using tln::ui::GfxServer;

class SkinTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    ASSERT_TRUE(Renderer()->ResetDevice(nullptr, 1024, 768, false));
    SetFrames("skin/frames.xml");
    gfx = std::make_unique<GfxServer>();
    gfx->SetInitialized();
  }
  void TearDown() override {
    if (gfx) gfx->Shutdown();
    gfx.reset();
    tln::ui::Font::ReleaseAll();
    SetFrames(cfg().ui_pathToFrames.GetDefault());
    UiTest::TearDown();
  }
  static tln::EngineConfig& cfg() { return *g_Kernel->m_engineCfg; }
  static void SetFrames(const char* file) { cfg().ui_pathToFrames.SetFromText(file, true); }
  // A window at (sx, sy) of the screen whose draw rectangle is clip.
  static DrawContext Context(float sx, float sy, float w, float h, tln::ui::UIRect clip) {
    DrawContext c;
    c.screenRect = {sx, sy, w, h};
    c.drawRect = clip;
    c.clientScreenRect = c.screenRect;
    c.clientDrawRect = clip;
    return c;
  }
  // The quads f draws, with the state stacks checked as they were found.
  std::vector<RendererQuadRecord> Quads(const std::function<void()>& f) {
    const int blend = control->StackDepth(tln::RendererStack::Blend);
    const int stateA = control->StackDepth(tln::RendererStack::StateA);
    CallsDuring(f);
    EXPECT_EQ(control->StackDepth(tln::RendererStack::Blend), blend);
    EXPECT_EQ(control->StackDepth(tln::RendererStack::StateA), stateA);
    EXPECT_EQ(control->EmptyRestores(), 0);
    std::vector<RendererQuadRecord> out;
    for (int i = 0; i < control->QuadCount(); ++i) out.push_back(*control->Quad(i));
    return out;
  }
  // Left, top, right, bottom of a quad.
  static std::vector<float> Box(const RendererQuadRecord& q) {
    return {q.corners[0].x, q.corners[0].y, q.corners[3].x, q.corners[3].y};
  }
  static std::vector<float> UV(const RendererQuadRecord& q) {
    return {q.corners[0].u, q.corners[0].v, q.corners[3].u, q.corners[3].v};
  }
  int Texture(const char* file) {
    int h = -1;
    Renderer()->LoadTexture(&h, CStr(file), 4);
    Renderer()->ReleaseTexture(&h);  // the skin holds its own
    return h;
  }
  std::unique_ptr<GfxServer> gfx;
};

TEST_F(SkinTest, SchemaColoursAndValues) {
  struct Case {
    const char* file;
    uint32_t colours[6];
    int cornerSize;
  };
  const Case cases[] = {
      {"skin/schema_nocolours.xml", {0x90808080, 0x90f0f0f0, 0x90a0a0a0, 0x80808080, 0xff7f7f7f, 0xffffffff}, 8},
      {"skin/schema.xml", {0x11223344, 0x90f0f0f0, 0x90a0a0a0, 0x80ff0000, 0xff7f7f7f, 0xffffffff}, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    GfxServer server;
    EXPECT_TRUE(server.SetSchema(CStr(c.file)));
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(server.ResolveColor(i), c.colours[i]) << i;
    EXPECT_EQ(server.ResolveColor(3), c.colours[3]);
    EXPECT_EQ(server.ResolveColor(255), 255u);
    EXPECT_EQ(server.GetCornerSize(), c.cornerSize);
    server.Shutdown();
  }
  ASSERT_TRUE(gfx->SetSchema(CStr("skin/schema.xml")));
  EXPECT_EQ(gfx->GetBtnWidth(), 60);
  EXPECT_EQ(gfx->GetBtnHeight(), 140);
  EXPECT_FLOAT_EQ(gfx->GetSliderNotchWidthRatio(), 0.5f);
  EXPECT_STREQ(gfx->GetFontFace(1).c_str(), "Test");
  EXPECT_EQ(gfx->GetFontSize(1), 16);
  EXPECT_EQ(gfx->GetFontFlag(0), 1);  // "BOLD", any case
  EXPECT_EQ(gfx->GetFontFlag(3), 3);
  EXPECT_FLOAT_EQ(gfx->GetGlyphHeight(), 20.0f);
  EXPECT_FLOAT_EQ(gfx->GetTabLayout().spacing, 7.0f);
  EXPECT_GE(gfx->GetDefaultTexture(8), 0);
  EXPECT_EQ(gfx->GetDefaultTexture(9), -1);
}

TEST_F(SkinTest, BrokenSchemasLogTheirLineAndKeepTheDefaults) {
  struct Case {
    const char* file;
    const char* line;
  };
  const Case cases[] = {
      {"skin/none.xml", "SetSchema: "},
      {"skin/frames.xml", "GfxServer:: Create cannot find resources in skin/frames.xml"},
      {"skin/schema_noschema.xml", "GfxServer:: Create cannot find schema in skin/schema_noschema.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    LogTail log;
    GfxServer server;
    EXPECT_FALSE(server.SetSchema(CStr(c.file)));
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
    EXPECT_EQ(server.ResolveColor(3), 0u);
    EXPECT_EQ(server.GetCornerSize(), 32);
  }
  EXPECT_FALSE(gfx->SetSchema(CStr()));
}

TEST_F(SkinTest, ThemeElementsByName) {
  ASSERT_TRUE(gfx->SetSchema(CStr("skin/schema.xml")));
  EXPECT_EQ(gfx->Frames().size(), 3u);  // the item without a name is skipped
  EXPECT_EQ(gfx->Backgrounds().size(), 4u);
  EXPECT_EQ(gfx->Backgrounds()[3]->texture, -1);  // failed to load
  ASSERT_NE(gfx->FindScroll(CStr("blue")), nullptr);
  EXPECT_EQ(gfx->FindScroll(CStr("blue"))->scrollBarWidth, 12);
  EXPECT_EQ(gfx->FindScroll(CStr("unknown")), gfx->FindScroll(CStr("redScroll")));
  EXPECT_STREQ(gfx->FindScroll(CStr("unknown"))->name.c_str(), "redScroll");
  // The last pane of a name wins; a pane refers to the last background of a name.
  const tln::ui::PaneSkin* twice = gfx->GetPane(CStr("twice"));
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice->backgrounds[0], gfx->Backgrounds()[2]);
  EXPECT_EQ(gfx->GetPane(CStr("nope")), nullptr);
  const tln::ui::FrameSkin* full = gfx->Frames()[0];
  EXPECT_EQ(full->barUsedWidth, 4);
  EXPECT_EQ(gfx->Frames()[1]->barUsedWidth, 8);  // no ratio: 1
  EXPECT_EQ(gfx->GetGlyphTexture(CStr("bad")), -1);
  const int ok = gfx->GetGlyphTexture(CStr("ok"));
  ASSERT_GE(ok, 0);
  // Every reference the skin took goes back (glyph textures included).
  gfx->Shutdown();
  EXPECT_EQ(control->LiveTextures(), 0);
  EXPECT_FALSE(gfx->IsInitialized());
}

TEST_F(SkinTest, MissingThemeSectionKeepsWhatCameBefore) {
  SetFrames("skin/frames_noscrolls.xml");
  LogTail log;
  EXPECT_TRUE(gfx->SetSchema(CStr("skin/schema.xml")));
  EXPECT_TRUE(log.Has("cannot parse skin/frames_noscrolls.xml err: ")) << log.Text();
  EXPECT_EQ(gfx->Frames().size(), 1u);
  EXPECT_NE(gfx->GetPane(CStr("defaultWnd")), nullptr);
  EXPECT_EQ(gfx->FindScroll(CStr("redScroll")), nullptr);
  SetFrames("skin/nothere.xml");
  LogTail missing;
  EXPECT_FALSE(gfx->LoadThemes());
  EXPECT_TRUE(missing.Has("cannot load skin/nothere.xml err: ")) << missing.Text();
}

TEST_F(SkinTest, OneInterfaceSoundAtATime) {
  EXPECT_FALSE(gfx->PlayUISound(0));  // no sound interface
  host->soundOn = true;
  ASSERT_TRUE(gfx->SetSchema(CStr("skin/schema.xml")));
  EXPECT_EQ(host->addedSounds, (std::vector<std::string>{"over.wav", "data\\sounds\\events\\click.wav"}));
  EXPECT_EQ(gfx->GetUISounds()[0], 0);
  EXPECT_EQ(gfx->GetUISounds()[1], 1);
  EXPECT_TRUE(gfx->PlayUISound(0));
  EXPECT_TRUE(host->stopped.empty());
  EXPECT_TRUE(gfx->PlayUISound(1));
  EXPECT_EQ(host->stopped, (std::vector<int>{100}));
  EXPECT_EQ(host->played, (std::vector<int>{0, 1}));
  cfg().snd_Enable.SetFromText("no", true);
  EXPECT_FALSE(gfx->PlayUISound(1));
  cfg().snd_Enable.SetFromText("yes", true);
}

TEST_F(SkinTest, TextExtentWithLimitsAndWrapModes) {
  float w = -1, h = -1;
  gfx->GetTextExtent(CStr("text"), 0, 0, 0, &w, &h);
  EXPECT_EQ(w, 0.0f);  // no font at all
  EXPECT_EQ(h, 0.0f);
  tln::ui::Font::CreateBuffers();
  ASSERT_TRUE(tln::ui::Font::LoadFromFile(CStr("fonts/test16.fnt")));
  ASSERT_EQ(tln::ui::Font::FindFont(CStr("Test"), 16, 0), 0);
  const CStr text("aaaa aaaa aaa");  // 40 + 5 + 40 + 5 + 30 = 120
  struct Case {
    int wrap;
    int limit;
    float width;
    float height;
  };
  const Case cases[] = {{0, 0, 120, 16}, {0, 80, 80, 16}, {1, 80, 80, 32}, {2, 80, 80, 32}, {2, 0, 120, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wrap * 1000 + c.limit);
    gfx->GetTextExtent(text, 0, c.wrap, c.limit, &w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
}

TEST_F(SkinTest, ClippedImagesAndColours) {
  ASSERT_TRUE(gfx->SetSchema(CStr("skin/schema.xml")));
  const int tex = Texture("skin/tex64.tga");
  // The window at (100, 50), clipped to its right half: texture coordinates cut in proportion.
  const DrawContext ctx = Context(100, 50, 100, 100, {150, 50, 100, 100});
  auto q = Quads([&] { gfx->DrawImage(ctx, {0, 0, 100, 100}, 0xFFFFFFFFu, tex); });
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(Box(q[0]), (std::vector<float>{150, 50, 200, 150}));
  EXPECT_EQ(UV(q[0]), (std::vector<float>{0.5f, 0, 1, 1}));
  EXPECT_EQ(q[0].texture, tex);
  // u1 = -32 on a 64-pixel texture: its left half.
  q = Quads([&] { gfx->DrawImage(Context(0, 0, 100, 100, {0, 0, 100, 100}), {0, 0, 100, 100}, 5, tex, 0, 0, -32, 1); });
  ASSERT_EQ(q.size(), 1u);
  EXPECT_FLOAT_EQ(q[0].corners[3].u, 0.5f);
  EXPECT_EQ(q[0].argb, 0xffffffffu);  // colour 5: clrTextDefault
  // Colour 3 is clrWndDisable; an empty rectangle draws nothing.
  q = Quads([&] { gfx->DrawColorRect(ctx, {60, 0, 10, 10}, 3); });
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].argb, 0x80ff0000u);
  EXPECT_EQ(q[0].texture, -1);
  EXPECT_TRUE(Quads([&] { gfx->DrawColorRect(ctx, {60, 0, 0, 0}, 3); }).empty());
  // Free quads take their colour as given.
  const float points[8] = {0, 0, 10, 0, 10, 10, 0, 10};
  q = Quads([&] { gfx->DrawQuad(points, 3, tex, 1); });
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].argb, 3u);
  EXPECT_EQ(UV(q[0]), (std::vector<float>{0, 0, 1, 1}));
  EXPECT_EQ(Quads([&] { gfx->DrawRectOutline(ctx, {0, 0, 40, 40}, 3); }).size(), 4u);
}

TEST_F(SkinTest, PaneBackgroundsBarsAndCorners) {
  ASSERT_TRUE(gfx->SetSchema(CStr("skin/schema.xml")));
  const int t32 = Texture("skin/tex32.tga");
  const int t64 = Texture("skin/tex64.tga");
  const DrawContext ctx = Context(0, 0, 1024, 768, {0, 0, 1024, 768});
  // "half": only bar_l, bar_t and corner_tl; the rest mirrored, flipped or turned.
  auto q = Quads([&] { gfx->DrawPane(ctx, {0, 0, 100, 60}, 0xFFFFFFFFu, 7, CStr("half"), 2); });
  ASSERT_EQ(q.size(), 9u);  // background, four bars, four corners (state 2 takes state 0's)
  EXPECT_EQ(Box(q[1]), (std::vector<float>{0, 16, 8, 44}));    // left
  EXPECT_EQ(Box(q[2]), (std::vector<float>{92, 16, 100, 44}));  // right: bar_l mirrored
  EXPECT_EQ(q[2].texture, t32);
  EXPECT_EQ(UV(q[2]), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(Box(q[3]), (std::vector<float>{16, 0, 84, 8}));  // top
  EXPECT_EQ(q[4].texture, t64);                                // bottom: bar_t flipped
  EXPECT_EQ(UV(q[4]), (std::vector<float>{0, 1, 1, 0}));
  EXPECT_EQ(UV(q[5]), (std::vector<float>{0, 0, 1, 1}));  // top-left
  EXPECT_EQ(UV(q[6]), (std::vector<float>{1, 1, 0, 0}));  // bottom-right: turned half round
  EXPECT_EQ(UV(q[7]), (std::vector<float>{0, 1, 1, 0}));  // bottom-left: flipped
  EXPECT_EQ(UV(q[8]), (std::vector<float>{1, 0, 0, 1}));  // top-right: mirrored
  // Not larger than the corner size: no corners, bars the full edge.
  q = Quads([&] { gfx->DrawPane(ctx, {0, 0, 16, 60}, 0xFFFFFFFFu, 7, CStr("half"), 0); });
  ASSERT_EQ(q.size(), 5u);
  EXPECT_EQ(Box(q[1]), (std::vector<float>{0, 0, 8, 60}));
  // An unknown pane draws "defaultWnd"; flags choose the pieces.
  EXPECT_EQ(Quads([&] { gfx->DrawPane(ctx, {0, 0, 100, 60}, 0, 1, CStr("unknown"), 0); }).size(), 1u);
  EXPECT_EQ(Quads([&] { gfx->DrawPane(ctx, {0, 0, 100, 60}, 0, 4, CStr("unknown"), 0); }).size(), 4u);
  // A repeating background: 200 units over a 64-unit texture is 3.125 across.
  q = Quads([&] { gfx->DrawPane(ctx, {0, 0, 200, 100}, 0, 1, CStr("tiled"), 0); });
  ASSERT_EQ(q.size(), 1u);
  EXPECT_FLOAT_EQ(q[0].corners[3].u, 3.125f);
  EXPECT_FLOAT_EQ(q[0].corners[3].v, 100.0f / 64.0f);
  // Repeating bars: length over the texture's length.
  q = Quads([&] { gfx->DrawPane(ctx, {0, 0, 200, 100}, 0, 2, CStr("tiled"), 0); });
  ASSERT_EQ(q.size(), 4u);
  EXPECT_FLOAT_EQ(q[0].corners[3].v, 100.0f / 64.0f);
  EXPECT_FLOAT_EQ(q[2].corners[3].u, 200.0f / 64.0f);
}

TEST_F(SkinTest, TabPaneOpensTheTopBarUnderTheSelectedTab) {
  ASSERT_TRUE(gfx->SetSchema(CStr("skin/schema.xml")));
  const DrawContext ctx = Context(0, 0, 1024, 768, {0, 0, 1024, 768});
  tln::ui::TabLayout layout;
  layout.height = 30;
  const std::vector<tln::ui::UIRect> tabs = {{10, 0, 60, 30}, {80, 0, 60, 30}};
  // "defaultTab" frame "half" with bars and corners: rc 4, bar width 8; the body's top bar
  // runs along y = 30.
  const auto topBars = [&](int selected) {
    std::vector<std::vector<float>> out;
    for (const RendererQuadRecord& q :
         Quads([&] { gfx->DrawTabPane(ctx, {0, 0, 300, 200}, 0, layout, tabs, selected, 6, CStr("defaultTab"), 0); })) {
      if (q.corners[0].y == 30 && q.corners[3].y == 38) out.push_back(Box(q));
    }
    return out;
  };
  EXPECT_EQ(topBars(-1), (std::vector<std::vector<float>>{{4, 30, 300, 38}}));
  // With tab 1 open: from rc to its left edge less d and from its right edge plus d to W - rc;
  // d = cornerSize - barUsedWidth = 16 - 8.
  EXPECT_EQ(topBars(1), (std::vector<std::vector<float>>{{4, 30, 72, 38}, {148, 30, 296, 38}}));
  // Background pieces (body, band, two tabs, two top strips) and corners (the body's top two,
  // two per tab, the open tab's bottom two).
  EXPECT_EQ(Quads([&] { gfx->DrawTabPane(ctx, {0, 0, 300, 200}, 0, layout, tabs, 0, 5, CStr("defaultTab"), 0); }).size(),
            6u + 2u + 2u * 2u + 2u);
  // Tabs around a body pane: nothing for a selected index outside the lists.
  const std::vector<int> textures = {-1, -1};
  EXPECT_TRUE(Quads([&] { gfx->DrawTabs(ctx, {0, 0, 300, 200}, 0, 30, tabs, textures, 2, 7, CStr("half"), 0); }).empty());
  EXPECT_FALSE(Quads([&] { gfx->DrawTabs(ctx, {0, 0, 300, 200}, 0, 30, tabs, textures, 1, 7, CStr("half"), 0); }).empty());
}

}  // namespace
}  // namespace tln_test
