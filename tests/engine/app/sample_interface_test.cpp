// The sample's interface as a player meets it, drawn by the renderer plug-in ("rendrix.dll" beside
// the test program) off-screen at the interface's own 1024 x 768: its fonts answer the faces the
// engine asks for at their own size with glyphs that keep apart on their page, its theme has the
// panes, scroll bar and glyphs its widgets ask for, and its main menu (golden picture
// tests/data/frames/sample_main_menu.png, written with TLN_UPDATE_GOLDENS=1) neither drags nor
// shows a button hovered while the mouse has not moved.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/console/EngineConfig.h"
#include "engine/file/FileServer.h"
#include "engine/ui/ButtonWnd.h"
#include "engine/ui/Font.h"
#include "engine/ui/GfxServer.h"
#include "engine/ui/UISerialization.h"
#include "engine/ui/Wnd.h"
#include "render/IRenderer.h"
#include "platform/renderer/RendererControl.h"
#include "tests/support/app_renderer.h"
#include "tests/support/file_read.h"
#include "tests/support/golden_image.h"

namespace {

using tln::IRenderer;
using tln::ui::Font;
using tln::ui::FontFace;
using tln::ui::GfxServer;
using tln::ui::Wnd;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kTolerance = 3;
const char kMenuLayout[] = "data/gamedata/Interface/MainMenu/mainMenu.xml";

class SampleInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string sample = TLN_SAMPLE_DIR;
    g_Kernel->GetFileServer()->LoadConfig(CStr((":" + sample + "/data/FileServer.cfg").c_str()), CStr(sample.c_str()));
    app = std::make_unique<tln::Application>();
    ASSERT_NO_FATAL_FAILURE(tln_test::StartAppRenderer(*app, kWidth, kHeight, renderer, control));
    // The fonts and the skin as the application's initialisation loads them (from the data folder
    // itself, which the test does not make its working folder).
    Font::ReleaseAll();
    Font::CreateBuffers();
    ASSERT_TRUE(Font::LoadFromFile(CStr("data/Fonts/default.fnt")));
    ASSERT_TRUE(Font::LoadFromFile(CStr("data/Fonts/console.fnt")));
    app->GetStation().SetFontNew(CStr("Arial"), 20.0f, 0);
    gfx = tln::ui::GetGfxServer();
    gfx->SetInitialized();
    ASSERT_TRUE(gfx->SetSchema(cfg().ui_pathToSchema.GetText()));
    cfg().r_cursorShow.SetFromText("no", true);
  }
  void TearDown() override {
    if (app) app->GetStation().RemoveAllChildren();
    if (GfxServer* server = tln::ui::FindGfxServer()) server->Shutdown();
    Font::ReleaseAll();
    cfg().r_cursorShow.SetFromText("yes", true);
    if (app) app->ReleaseRenderer();
    app.reset();
    g_Kernel->GetFileServer()->Reset();
  }
  static tln::EngineConfig& cfg() { return *g_Kernel->m_engineCfg; }

  // The sample's main menu, laid out by the game's layout file, in the station.
  Wnd* LoadMenu() {
    Wnd* menu = tln::ui::LoadDialog(CStr(kMenuLayout));
    if (menu) app->GetStation().AddChild(menu);
    return menu;
  }
  // One frame of the station, read back.
  tln_test::Picture Frame() {
    tln_test::Picture frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.pixels.assign(size_t(kWidth) * kHeight, 0);
    EXPECT_TRUE(renderer->BeginScene());
    renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, 0xFF000000);
    app->GetStation().DrawFrame();
    renderer->EndScene();
    renderer->Present();
    EXPECT_TRUE(control->ReadBackBuffer(frame.pixels.data(), kWidth, kHeight));
    return frame;
  }
  int Mouse(int type, int x, int y, int down) {
    tln::AppEvent e;
    e.type = type;
    e.p1 = tln::AppEvent::Pack16(x, y);
    e.p2 = tln::AppEvent::Pack16(down, 0);
    return app->GetStation().DispatchEvent(e);
  }

  std::unique_ptr<tln::Application> app;
  IRenderer* renderer = nullptr;
  tln::IRendererControl* control = nullptr;
  GfxServer* gfx = nullptr;
};

TEST_F(SampleInterface, FontsAnswerTheEnginesFacesAtTheirOwnSizeWithGlyphsApart) {
  // The windows' font and the console's (a name with a blank, which no descriptor can carry: it
  // gets the first face) are drawn unscaled.
  const struct Case {
    const char* name;
    const char* face;
  } cases[] = {{"Arial", "Arial"}, {"Lucida Console", "Arial"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Font* font = Font::GetFont(CStr(c.name), 20.0f, 0);
    ASSERT_NE(font, nullptr);
    EXPECT_STREQ(font->Face()->face.c_str(), c.face);
    EXPECT_FLOAT_EQ(font->GetScale(), 1.0f);
  }
  // Every printable character has a glyph of its own inside the page, and no two glyphs come closer
  // than one empty texel, so a filtered glyph takes nothing of its neighbours.
  ASSERT_EQ(Font::FaceCount(), 2);
  for (int i = 0; i < Font::FaceCount(); ++i) {
    const FontFace* face = Font::GetFace(i);
    SCOPED_TRACE(face->face.c_str());
    std::vector<tln::ui::FontGlyph> boxes;
    for (int c = 32; c < 127; ++c) {
      const tln::ui::FontGlyph& g = face->Glyph(static_cast<unsigned char>(c));
      EXPECT_EQ(g.id, c);
      const float x = g.u * face->scaleW;
      const float y = g.v * face->scaleH;
      EXPECT_GE(x, 1.0f) << c;
      EXPECT_GE(y, 1.0f) << c;
      EXPECT_LE(x + g.width, face->scaleW - 1.0f) << c;
      EXPECT_LE(y + g.height, face->scaleH - 1.0f) << c;
      for (const tln::ui::FontGlyph& o : boxes) {
        const float ox = o.u * face->scaleW;
        const float oy = o.v * face->scaleH;
        const bool apart = x >= ox + o.width + 1.0f || ox >= x + g.width + 1.0f || y >= oy + o.height + 1.0f ||
                           oy >= y + g.height + 1.0f;
        EXPECT_TRUE(apart || g.width == 0.0f || o.width == 0.0f) << c << " and " << o.id;
      }
      boxes.push_back(g);
    }
  }
}

TEST_F(SampleInterface, ThemeHasThePanesScrollBarAndGlyphsItsWidgetsAskFor) {
  // Each widget's own pane and scroll skin, as its class names them.
  for (const char* cls : {"Wnd", "ButtonWnd", "CheckWnd", "EditWnd", "LineWnd", "TabWnd", "ImageWnd", "WndsListBoxWnd",
                          "TextBoxWnd", "ComboBoxWnd", "MsgBoxDlg", "ScrollWnd"}) {
    SCOPED_TRACE(cls);
    tln::IScriptable* made = g_Kernel->New(cls);
    ASSERT_NE(made, nullptr);
    Wnd* w = static_cast<Wnd*>(made);
    const tln::ui::PaneSkin* pane = gfx->GetPane(w->GetPaneName());
    ASSERT_NE(pane, nullptr) << w->GetPaneName().c_str();
    bool drawsSomething = false;
    for (const tln::ui::FrameSkin* frame : pane->frames) {
      if (!frame) continue;
      drawsSomething = true;
      // Left and top bars and the top-left corner; the skin mirrors and turns the others.
      for (int piece : {0, 1, 4}) EXPECT_GE(frame->textures[piece], 0) << frame->name.c_str() << " " << piece;
    }
    for (const tln::ui::BackgroundSkin* back : pane->backgrounds) {
      if (!back) continue;
      drawsSomething = true;
      EXPECT_GE(back->texture, 0) << back->name.c_str();
    }
    EXPECT_TRUE(drawsSomething);
    const tln::ui::ScrollSkin* scroll = gfx->FindScroll(w->GetScrollPaneName());
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->name, w->GetScrollPaneName());
    for (int texture : scroll->textures) EXPECT_GE(texture, 0);
    delete w;
  }
  // The dialogs' standard buttons find their glyphs.
  for (int kind = 0; kind < 4; ++kind) {
    tln::ui::GlyphButton button;
    ASSERT_TRUE(button.CreateStandard(tln::ui::UIRect{0, 0, 100, 30}, kind));
    EXPECT_GE(button.GetGlyph(), 0) << kind;
  }
}

TEST_F(SampleInterface, MainMenuStaysPutShowsNoHoverAtStartAndMatchesItsGolden) {
  Wnd* menu = LoadMenu();
  ASSERT_NE(menu, nullptr);
  // The mouse has not moved: the station takes it to be at the screen's centre, and no choice there
  // looks hovered.
  const tln_test::Picture frame = Frame();
  for (Wnd* w = Wnd::FromObject(menu->GetFirstChild()); w; w = Wnd::FromObject(w->GetNextSibling())) {
    auto* button = dynamic_cast<tln::ui::ButtonWnd*>(w);
    ASSERT_NE(button, nullptr) << w->GetName().c_str();
    EXPECT_FALSE(button->IsHover()) << w->GetName().c_str();
  }
  EXPECT_EQ(tln_test::CompareWithGolden(frame, tln_test::DataPath("frames/sample_main_menu.png"), kTolerance,
                                        "sample_main_menu"),
            "");
  // A press on the panel's free space and a move do not drag it.
  tln::ui::UIRect before;
  menu->GetRect(&before);
  const int x = static_cast<int>(before.x) + 20;
  const int y = static_cast<int>(before.y) + 250;
  Mouse(tln::kEventMouseButton0, x, y, 1);
  Mouse(tln::kEventMouseMove, x + 100, y + 60, 0);
  Mouse(tln::kEventMouseButton0, x + 100, y + 60, 0);
  tln::ui::UIRect after;
  menu->GetRect(&after);
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
}

}  // namespace
