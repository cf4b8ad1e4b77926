// Window painting and the station's drawing pass over the skin and font fixtures, with a
// 1024 x 768 back buffer so that interface units are pixels. The skin's clrWndDisable is
// 0x80ff0000.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/ui/Font.h"
#include "engine/ui/GfxServer.h"
#include "tests/engine/ui/widget_fixture.h"
#include "tests/support/log_read.h"
#include "tests/support/script_eval.h"

namespace tln_test {
namespace {

using tln::RendererQuadRecord;
using tln::ui::DrawContext;
using tln::ui::Font;

// Has to agree with the skin fixture. Its alpha 0x80 lies above the 0x40 used in the disabled case
// below, which is what makes the cap visible.
constexpr unsigned kDisable = 0x80ff0000u;

// Fixture for painting tests. They take two views of a frame: the renderer calls and quads it
// produced, and the order in which Recorder windows were painted, collected in "painted".
class PaintTest : public WidgetTest {
 protected:
  void TearDown() override {
    for (Wnd* w : held) w->Release();
    held.clear();
    // The setting does not belong to the fixture, so it is put back here as well: a test that
    // stops at a failed assertion would otherwise leave the cursor switched off for later tests.
    cfg().r_cursorShow.SetFromText("yes", true);
    WidgetTest::TearDown();
  }
  // The unscaled timer time as a whole number of milliseconds. The fade test builds the times it
  // passes to Update from it, so they are on the same scale as the start of the fade.
  static int NowMs() { return tln::ui::TruncToInt(g_Kernel->GetTimer()->GetCurTimeUnscaled()); }
  // The colours of the text vertices f drew, one per glyph.
  std::vector<unsigned> TextColours(const std::function<void()>& f) {
    std::vector<unsigned> out;
    for (const TextBatch& b : TextBatches(CallsDuring(f))) {
      // A glyph is a quad of four vertices, so glyph q starts at b.first + 4 * q and its first
      // vertex stands for all four. The caption "ab" gives two entries.
      for (int q = 0; q < b.quads; ++q) out.push_back(ReadTextVertex(b.first + 4 * q).colour);
    }
    return out;
  }
  // A window that records its updates and paints.
  class Recorder : public Wnd {
   public:
    bool Update(int t, int dt) override {
      ++updates;
      // The callback runs ahead of the window's own update, so a test can change the window tree
      // in the middle of the station's pass.
      if (onUpdate) onUpdate();
      return Wnd::Update(t, dt);
    }
    bool Paint(DrawContext& c) override {
      log->push_back(GetName().c_str());
      // Stores a copy of the context, so a test can check the rectangles after the frame is over.
      contexts.push_back(c);
      return Wnd::Paint(c);
    }
    int updates = 0;
    // Paint writes through this pointer without a check, so a Recorder has to be made by Rec,
    // which points it at the fixture's list before any frame is drawn.
    std::vector<std::string>* log = nullptr;
    std::vector<DrawContext> contexts;
    std::function<void()> onUpdate;
  };
  Recorder* Rec(Wnd* parent, const char* name, float x, float y, float w, float h, unsigned style = kPlain) {
    Recorder* r = Add<Recorder>(parent, x, y, w, h, style);
    r->SetName(CStr(name));
    r->log = &painted;
    return r;
  }
  std::vector<std::string> painted;
  std::vector<Wnd*> held;
};

// ---- window paint ----------------------------------------------------------------------------

TEST_F(PaintTest, DisabledWindowsPaintPaletteThreeAndCapAlpha) {
  struct Case {
    const char* name;
    unsigned colour;
    unsigned style;
    unsigned background;  // of the clipped background image
    unsigned caption;
  };
  // An enabled window with alpha 0 treats its two parts differently: the background is painted
  // with 0x00FFFFFF as it stands, while the caption becomes fully opaque.
  const Case cases[] = {
      {"disabled", 0x00000000u, kPlain | tln::ui::kStyleDisabled, kDisable, kDisable},
      {"looks disabled", 0x00000000u, kPlain | tln::ui::kStyleLooksDisabled, kDisable, kDisable},
      // The window colour's alpha caps the caption's; 0 leaves the palette alpha.
      {"disabled alpha 0x40", 0x40000000u, kPlain | tln::ui::kStyleDisabled, kDisable, 0x40ff0000u},
      {"enabled", 0x40FFFFFFu, kPlain, 0x40FFFFFFu, 0x40FFFFFFu},
      {"enabled alpha 0", 0x00FFFFFFu, kPlain, 0x00FFFFFFu, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wnd* w = Add<Wnd>(nullptr, 100, 100, 200, 50, c.style | tln::ui::kStyleClipped);
    w->SetText(CStr("ab"));
    w->SetColor(c.colour);
    ASSERT_TRUE(w->SetBackgroundImage(CStr("skin/tex64.tga")));
    const auto quads = Quads([&] { station->DrawFrame(); });
    ASSERT_FALSE(quads.empty());
    EXPECT_EQ(quads[0].argb, c.background);
    EXPECT_EQ(TextColours([&] { station->DrawFrame(); }), (std::vector<unsigned>{c.caption, c.caption}));
    // With the window gone, the first quad of the next case's frame is again the background of
    // that case's own window.
    delete w;
  }
}

TEST_F(PaintTest, CaptionBoxLeftOfTheScreenIsNotDrawn) {
  struct Case {
    float x;
    bool drawn;
  };
  // The box is 50 wide on a screen of 1024. At x = -51 its right edge is at -1 and nothing is
  // drawn; at -50 the edge is at 0 and just touching is enough. The right side works the same way:
  // 1024 is drawn, 1025 is not.
  for (const Case& c : {Case{-51, false}, Case{-50, true}, Case{1024, true}, Case{1025, false}}) {
    SCOPED_TRACE(c.x);
    Wnd* w = Add<Wnd>(nullptr, c.x, 100, 50, 20);
    w->SetText(CStr("ab"));
    const auto calls = CallsDuring([&] { station->DrawFrame(); });
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "BeginTextDraw()"), c.drawn ? 1 : 0);
    delete w;
  }
}

// The format mode and the caption style bits are flags of one word: a flag named twice is
// still that flag.
TEST_F(PaintTest, CaptionsArePlacedAsTheirFormatFlagsSay) {
  enum Where { kLeft, kCentre, kRight };
  struct Case {
    const char* name;
    int mode;
    unsigned style;
    Where where;
  };
  const Case cases[] = {
      {"plain", 0, 0, kLeft},
      {"centred by the mode", 1, 0, kCentre},
      {"centred by the style", 0, 0x400, kCentre},
      {"centred by both, as a button is", 1, 0x400, kCentre},
      {"right", 2, 0, kRight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wnd* w = Add<Wnd>(nullptr, 100, 100, 200, 40, kPlain | c.style);
    w->SetText(CStr("ab"));
    w->SetFormatMode(c.mode);
    const auto batches = TextBatches(CallsDuring([&] { station->DrawFrame(); }));
    ASSERT_EQ(batches.size(), 1u);
    // The extremes start far outside the screen, so the first vertex replaces both. The window
    // spans 100 .. 300, which puts the middle of a centred caption at 200 and the end of a
    // right-aligned one close to 300.
    float left = 1e9f, right = -1e9f;
    for (int v = 0; v < 4 * batches[0].quads; ++v) {
      const float x = ReadTextVertex(batches[0].first + v).x;
      left = std::min(left, x);
      right = std::max(right, x);
    }
    switch (c.where) {
      case kLeft:
        EXPECT_LT(left, 104.0f);
        break;
      case kCentre:
        EXPECT_NEAR((left + right) / 2, 200.0f, 2.0f) << left << " .. " << right;
        break;
      case kRight:
        EXPECT_GT(right, 296.0f);
        EXPECT_LE(right, 302.0f);
        break;
    }
    delete w;
  }
}

TEST_F(PaintTest, ColourBlinkerScalesByIntensityAndKeepsAlphaOne) {
  Wnd* w = Add<Wnd>(nullptr, 0, 0, 40, 40);
  DrawContext ctx;
  ctx.screenRect = {0, 0, 40, 40};
  ctx.drawRect = ctx.screenRect;
  struct Case {
    int type;
    float intensity;
    unsigned colour;
    const char* blend;
  };
  // Every channel is multiplied by the intensity and truncated: at 0.5, 0xFF804020 gives
  // 0x7F402010. At intensity 0 the alpha would be 0 as well, but it is held at 1, giving
  // 0x01000000. The type picks the blend mode.
  const Case cases[] = {{0, 0.0f, 0x01000000u, "SetBlendMode(2)"},
                        {4, 0.5f, 0x7F402010u, "SetBlendMode(1)"},
                        {16, 1.0f, 0xFF804020u, "SetBlendMode(99)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    w->AttachColorBlinker(0xFF804020u, c.type);
    std::vector<std::string> calls;
    // The blinker is drawn twice, once to collect its quads and once to collect the renderer
    // calls. The blend stack must be back at depth 0 afterwards, so each push has its pop.
    const auto quads = Quads([&] { w->DrawBlinker(ctx, c.intensity); });
    calls = CallsDuring([&] { w->DrawBlinker(ctx, c.intensity); });
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].argb, c.colour);
    EXPECT_NE(std::find(calls.begin(), calls.end(), c.blend), calls.end());
    EXPECT_EQ(control->StackDepth(tln::RendererStack::Blend), 0);
  }
  w->ReleaseBlinker();
  EXPECT_TRUE(Quads([&] { w->DrawBlinker(ctx, 1.0f); }).empty());
}

TEST_F(PaintTest, FadedHideAndShow) {
  TestClock clock;
  Wnd* w = Add<Wnd>(nullptr, 0, 0, 40, 40);
  // The time is taken once, and the test clock keeps Show and the updates on the same start. After
  // 250 of 1000 ms the fade is 1 - 0.25 = 0.75. At exactly 1000 the window still counts as
  // visible, and it is hidden only when the time has gone past, at 1001.
  const int t = NowMs();
  w->Show(false, 1000);
  EXPECT_TRUE(w->IsVisible());
  w->Update(t + 250, 16);
  EXPECT_FLOAT_EQ(w->GetFade(), 0.75f);
  w->Update(t + 1000, 16);
  EXPECT_TRUE(w->IsVisible());
  w->Update(t + 1001, 16);
  EXPECT_FALSE(w->IsVisible());
  EXPECT_EQ(w->GetShowTtl(), 0);
  EXPECT_EQ(w->GetFade(), 0.0f);
  w->Show(true, 1000);
  w->Update(t + 500, 16);
  EXPECT_FLOAT_EQ(w->GetFade(), 0.5f);
  w->Update(t + 2000, 16);
  EXPECT_EQ(w->GetFade(), 1.0f);
  // Fade scales the alpha a window paints with.
  w->SetColor(0xFFFFFFFFu);
  ASSERT_TRUE(w->SetBackgroundImage(CStr("skin/tex64.tga")));
  w->AddStyle(tln::ui::kStyleClipped);
  // Showing without a duration ends the earlier fade, so the next one starts from a fully visible
  // window. Half way through, alpha 0xFF times 0.5 is 127.5, truncated to 0x7F.
  w->Show(true, 0);
  w->Show(false, 1000);
  const int t2 = NowMs();
  w->Update(t2 + 500, 16);
  DrawContext ctx;
  ctx.screenRect = {0, 0, 40, 40};
  ctx.drawRect = ctx.screenRect;
  const auto quads = Quads([&] { w->Paint(ctx); });
  ASSERT_FALSE(quads.empty());
  EXPECT_EQ(quads[0].argb >> 24, 0x7Fu);
}

TEST_F(PaintTest, TooltipOpensAfterHalfASecondAndClosesThreeSecondsLater) {
  Wnd* w = Add<Wnd>(nullptr, 900, 100, 100, 50);
  w->SetTooltip(CStr("abcdefghij"));  // 100 wide
  // The mouse is close to the bottom right corner. A tip 137 wide starting near x = 1000 would
  // reach past 1024, so it has to be moved back to end exactly at the screen's edges.
  host->mouseX = 1000;
  host->mouseY = 750;
  w->OnMouseIn();
  // The delay adds up the second argument, the elapsed time: 499 opens nothing and 1 more makes
  // 500. The first argument stays 0 throughout and plays no part.
  w->Update(0, 499);
  EXPECT_EQ(w->GetTooltipWnd(), nullptr);
  EXPECT_TRUE(host->queue.empty());
  w->Update(0, 1);
  Wnd* tip = w->GetTooltipWnd();
  ASSERT_NE(tip, nullptr);
  // The window creates the tip itself but tells the station through a queued event, with the owner
  // in p1. The station knows the owner only after the queue is drained, so the order of these
  // checks matters.
  ASSERT_EQ(host->queue.size(), 1u);
  EXPECT_EQ(host->queue.front().type, 48);
  EXPECT_EQ(host->queue.front().p1, reinterpret_cast<intptr_t>(w));
  EXPECT_EQ(w->GetTooltipCountdown(), 3000);
  // The font of id 2 is the first (the only one) : 100 + 5 + 32 wide, ending at the right edge.
  EXPECT_FLOAT_EQ(tip->GetWidth(), 137.0f);
  EXPECT_FLOAT_EQ(tip->GetLeft() + tip->GetWidth(), 1024.0f);
  EXPECT_FLOAT_EQ(tip->GetTop() + tip->GetHeight(), 768.0f);
  EXPECT_STREQ(tip->GetPaneName().c_str(), "wnd3");
  host->Drain();
  EXPECT_EQ(station->GetTooltipOwner(), w);
  // Closing mirrors opening: 2999 of the 3000 ms queue nothing, the last one queues event 49, and
  // the tip is gone once that event has been handled.
  w->Update(0, 2999);
  EXPECT_TRUE(host->queue.empty());
  w->Update(0, 1);
  ASSERT_EQ(host->queue.size(), 1u);
  EXPECT_EQ(host->queue.front().type, 49);
  host->Drain();
  EXPECT_EQ(w->GetTooltipWnd(), nullptr);
}

TEST_F(PaintTest, FitToTextAddsFive) {
  Wnd* w = Add<Wnd>(nullptr, 0, 0, 100, 100);
  w->FitToText(0, 0);
  EXPECT_EQ(w->GetWidth(), 5.0f);
  EXPECT_EQ(w->GetHeight(), 5.0f);
  w->SetText(CStr("ab"));
  w->FitToText(0, 0);
  // Each glyph of the fixture font is 10 wide, so "ab" gives 2 * 10 + 5 = 25. The empty caption
  // above leaves just the 5 in both directions.
  EXPECT_EQ(w->GetWidth(), 25.0f);
  EXPECT_EQ(w->GetHeight(), 21.0f);
  EXPECT_FALSE(w->AttachEmitter(CStr("sparks")));  // no 2D effect is loaded
  EXPECT_EQ(w->PlayUISound(CStr("click")), -1);  // no sound model is known
}

TEST_F(PaintTest, AnAttachedEffectFollowsTheWindowAndGoesWithIt) {
  host->effects = {"sparks"};
  Wnd* w = Add<Wnd>(nullptr, 10, 20, 100, 100);
  EXPECT_FALSE(w->AttachEmitter(CStr("smoke")));
  ASSERT_TRUE(w->AttachEmitter(CStr("sparks")));
  w->SetEmitterOffset(3, 4);
  w->Update(1000, 16);
  station->DrawFrame();
  // A second effect replaces the first, which is released.
  ASSERT_TRUE(w->AttachEmitter(CStr("sparks")));
  const std::vector<std::string> calls = host->effectCalls;
  // Three calls from setting up and updating, two from drawing and one release make six. Checking
  // the size first keeps the indexing below in range.
  ASSERT_GE(calls.size(), 6u);
  EXPECT_EQ(calls[0], "SetOffset(3.000000, 4.000000)");
  EXPECT_EQ(calls[1], "UpdateMovement(10.000000, 20.000000, 0)");
  EXPECT_EQ(calls[2], "UpdateTime()");
  // The frame draws it at the interface's scale, after the background.
  const auto drawn = std::find(calls.begin(), calls.end(), "SetTransform(1.000000, 1.000000)");
  ASSERT_NE(drawn, calls.end());
  ASSERT_NE(drawn + 1, calls.end());
  EXPECT_EQ(*(drawn + 1), "Render()");
  EXPECT_EQ(calls.back(), "Release(1)");
  // Forgets the calls made so far, so that the comparison after the deletion sees the release of
  // the second effect and nothing else.
  host->effectCalls.clear();
  station->RemoveChild(w);
  delete w;
  EXPECT_EQ(host->effectCalls, std::vector<std::string>{"Release(1)"});
}

TEST_F(PaintTest, AUISoundPlaysItsModelsSound) {
  // Maps a model name to its sound. The host answers 107 for sound 7, and this is the value that
  // must come back when the sound is stopped. The two failed requests at the end lead to one stop,
  // since after the first there is nothing left to stop.
  host->soundModels = {{"click", 7}, {"silent", -1}};
  Wnd* w = Add<Wnd>(nullptr, 0, 0, 10, 10);
  EXPECT_EQ(w->PlayUISound(CStr("click")), 107);
  EXPECT_EQ(host->played, std::vector<int>{7});
  // A model without a sound, or an unknown one, plays nothing and stops the last one.
  EXPECT_EQ(w->PlayUISound(CStr("silent")), -1);
  EXPECT_EQ(w->PlayUISound(CStr("none")), -1);
  EXPECT_EQ(host->played, std::vector<int>{7});
  EXPECT_EQ(host->stopped, std::vector<int>{107});
}

// ---- drawing pass ----------------------------------------------------------------------------

TEST_F(PaintTest, BlinkValue) {
  TestClock clock;
  station->SetBlinkerPeriod(0);
  station->DrawFrame();
  EXPECT_EQ(station->GetBlinkAlpha(), 1.0f);
  // With a period of 1000 ms and steps of 100 ms, the 20 samples cover two full periods. A period
  // of 0, tried above, switches blinking off and holds the value at 1.
  station->SetBlinkerPeriod(1000);
  std::vector<float> values;
  for (int i = 0; i < 20; ++i) {
    station->DrawFrame();
    values.push_back(station->GetBlinkAlpha());
    clock.AdvanceMs(100);
  }
  // Over one second (ten samples, taken cyclically) the value rises to one peak and falls.
  int peaks = 0;
  for (size_t i = 0; i < 10; ++i) {
    const float v = values[i], before = values[(i + 9) % 10], after = values[(i + 1) % 10];
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
    // Strictly above the sample before but only not below the one after, so a peak that falls
    // between two equal samples is counted once and not twice.
    peaks += v > before && v >= after;
  }
  EXPECT_EQ(peaks, 1);
  EXPECT_GT(*std::max_element(values.begin(), values.begin() + 10), 0.95f);
  EXPECT_LT(*std::min_element(values.begin(), values.begin() + 10), 0.35f);
  for (size_t i = 10; i < values.size(); ++i) EXPECT_NEAR(values[i], values[i - 10], 1e-4);
}

TEST_F(PaintTest, ScreenEdgeHandlerFiresStrictlyInsideTheBand) {
  station->SetEventHandler(16, ScriptFunction("return function(s, x, y) edge = (edge or 0) + 1 end"));
  struct Case {
    int x;
    int y;
    bool fires;
  };
  // The band is 8 pixels deep and its inner border does not belong to it: x = 7 fires and 8 does
  // not, and on the right 1024 - 8 = 1016 does not while 1017 does. One edge is enough, as y = 7
  // in the middle of the screen shows.
  for (const Case& c : {Case{8, 300, false}, Case{7, 300, true}, Case{1016, 300, false}, Case{1017, 300, true},
                        Case{500, 7, true}, Case{500, 400, false}}) {
    SCOPED_TRACE(c.x * 10000 + c.y);
    // Reset for every case, so the expected "1" also means that one frame calls the handler
    // exactly once.
    EvalOn(tln::ScriptServer::GetState(), "edge = 0");
    Move(c.x, c.y);
    station->DrawFrame();
    EXPECT_EQ(EvalOn(tln::ScriptServer::GetState(), "return edge"), c.fires ? "1" : "0");
  }
  station->SetEventHandler(16, tln::LuaFunction());
  EvalOn(tln::ScriptServer::GetState(), "edge = nil");
}

TEST_F(PaintTest, ExclusivePaintWindowDrawsAndUpdatesOnlyItsSubtree) {
  Recorder* a = Rec(nullptr, "a", 0, 0, 100, 100);
  Recorder* b = Rec(nullptr, "b", 200, 0, 100, 100);
  Recorder* b1 = Rec(b, "b1", 10, 10, 20, 20);
  // Only the drawing pass is narrowed: "a" is neither painted nor updated, yet the mouse still
  // finds it.
  station->SetExclusivePaintWnd(b);
  station->DrawFrame();
  EXPECT_EQ(painted, (std::vector<std::string>{"b", "b1"}));
  EXPECT_EQ(a->updates, 0);
  EXPECT_EQ(b1->updates, 1);
  Move(50, 50);  // hit testing still sees every window
  EXPECT_EQ(station->GetMouseOverWnd(), a);
  station->SetExclusivePaintWnd(nullptr);
}

// A removed window may be deleted before the next frame: the station stops drawing it alone,
// whether it went itself, with an ancestor or without ever having a parent.
TEST_F(PaintTest, ARemovedExclusivePaintWindowIsNoLongerDrawn) {
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"removed", "UI:SetExclusivePaintWnd(w) w:Remove()"},
      {"its parent removed", "UI:SetExclusivePaintWnd(c) w:Remove()"},
      {"taken out of the tree", "UI:SetExclusivePaintWnd(w) w:SetParent(nil) w:Remove()"},
      {"without a parent", "w:SetParent(nil) UI:SetExclusivePaintWnd(w) w:Remove()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Eval("w = UI:CreateControl('Wnd', 512, 0, 0, 100, 100) c = UI:CreateControl('Wnd', 512, 10, 10, 20, 20) "
                   "c:SetParent(w) " + std::string(c.script)),
              "nil");
    station->DrawFrame();  // the window goes at the frame's end
    EXPECT_EQ(station->GetExclusivePaintWnd(), nullptr);
    EXPECT_EQ(Eval("return UI:GetExclusivePaintWnd()"), "nil");
    // A second frame after the deletion, to show that the station does not go back to the window
    // it was drawing alone.
    station->DrawFrame();
    Eval("w = nil c = nil");
  }
}

TEST_F(PaintTest, CursorShowsOnlyWhenSwitchedOn) {
  Wnd* w = Add<Wnd>(nullptr, 0, 0, 500, 500);
  ASSERT_TRUE(station->LoadCursors(CStr("data/cursors/default.cursor")));
  ASSERT_TRUE(w->SetCursor(CStr("Default")));
  host->mouseX = 100;
  host->mouseY = 100;
  Move(100, 100);
  ASSERT_EQ(station->GetMouseOverWnd(), w);
  // The software cursor: the frame over (mouse - hot spot) at the cursor's size.
  const auto cursorQuads = [&] {
    int n = 0;
    for (const RendererQuadRecord& q : Quads([&] { station->DrawFrame(); })) {
      // The mouse is at 100 and the quad begins at 99, so the hot spot is 1 pixel in. The right
      // edge at 115 makes the cursor 16 wide. The texture test leaves out plain coloured quads.
      n += q.corners[0].x == 99 && q.corners[0].y == 99 && q.corners[3].x == 115 && q.texture >= 0;
    }
    return n;
  };
  EXPECT_EQ(cursorQuads(), 1);
  EXPECT_EQ(station->GetCurrentCursor(), w->GetCursor());
  w->SetCursorVisible(false);
  EXPECT_EQ(cursorQuads(), 0);
  w->SetCursorVisible(true);
  host->active = false;
  EXPECT_EQ(cursorQuads(), 0);
  host->active = true;
  cfg().r_cursorShow.SetFromText("no", true);
  EXPECT_EQ(cursorQuads(), 0);
  // The hardware cursor is hidden only when r_dxcursor is on.
  const auto hides = [&] {
    const auto calls = CallsDuring([&] { station->DrawFrame(); });
    return std::count(calls.begin(), calls.end(), "ShowHardwareCursor(0)");
  };
  EXPECT_EQ(hides(), 0);
  // r_cursorShow is still "no" at this point, so the one setting that changes between the two
  // counts is r_dxcursor.
  cfg().r_dxcursor.SetFromText("yes", true);
  EXPECT_EQ(hides(), 1);
  cfg().r_cursorShow.SetFromText("yes", true);
  const auto calls = CallsDuring([&] { station->DrawFrame(); });
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "ShowHardwareCursor(1)"), 1);
  // TearDown restores only r_cursorShow, so this switch is put back here.
  cfg().r_dxcursor.SetFromText("no", true);
}

TEST_F(PaintTest, ClippingOwnDrawingAndChildren) {
  // "plain" covers 150 .. 250 and draws in full although its parent ends at 200. Its child starts
  // at 190 and is cut at 250, leaving 60: the limit is the rectangle of "plain", not that of
  // "parent". "inner" starts at 110 below a window that does not draw, so the clip of "parent"
  // still holds and cuts it at 200, leaving 90.
  Recorder* parent = Rec(nullptr, "parent", 100, 100, 100, 100, kPlain | tln::ui::kStyleClipped);
  Recorder* plain = Rec(parent, "plain", 50, 50, 100, 100);
  Recorder* child = Rec(plain, "child", 40, 40, 100, 100, kPlain | tln::ui::kStyleClipped);
  Recorder* pass = Rec(parent, "pass", 0, 0, 300, 300, kPlain | tln::ui::kStyleNoDraw);
  Recorder* inner = Rec(pass, "inner", 10, 10, 400, 400, kPlain | tln::ui::kStyleClipped);
  station->DrawFrame();
  ASSERT_EQ(plain->contexts.size(), 1u);
  // Without 0x10000 the window draws unclipped; its children are clipped to it.
  const tln::ui::UIRect p = plain->contexts[0].drawRect;
  EXPECT_EQ(std::vector<float>({p.x, p.y, p.width, p.height}), (std::vector<float>{150, 150, 100, 100}));
  ASSERT_EQ(child->contexts.size(), 1u);
  const tln::ui::UIRect c = child->contexts[0].drawRect;
  EXPECT_EQ(std::vector<float>({c.x, c.y, c.width, c.height}), (std::vector<float>{190, 190, 60, 60}));
  // A window that does not draw itself passes its clip on.
  EXPECT_TRUE(pass->contexts.empty());
  ASSERT_EQ(inner->contexts.size(), 1u);
  const tln::ui::UIRect i = inner->contexts[0].drawRect;
  EXPECT_EQ(std::vector<float>({i.x, i.y, i.width, i.height}), (std::vector<float>{110, 110, 90, 90}));
}

TEST_F(PaintTest, OrderHiddenWindowsDeletesAndDispatchLog) {
  Recorder* tree = Rec(nullptr, "tree", 0, 0, 500, 500);
  Rec(tree, "first", 0, 0, 10, 10);
  Rec(tree, "second", 0, 0, 10, 10);
  Recorder* linear = Rec(nullptr, "linear", 0, 0, 500, 500);
  linear->SetDispatchMode(1);
  Recorder* z2 = Rec(linear, "z2", 0, 0, 10, 10);
  Recorder* z1 = Rec(linear, "z1", 0, 0, 10, 10);
  z2->SetZOrder(2);
  z1->SetZOrder(1);
  Recorder* hidden = Rec(nullptr, "hidden", 0, 0, 10, 10, kPlain & ~tln::ui::kStyleVisible);
  Recorder* hiddenChild = Rec(hidden, "hiddenChild", 0, 0, 10, 10);
  station->DrawFrame();
  // The station's children back to front: the first child last; in a linear parent the
  // smallest z-order last.
  EXPECT_EQ(painted, (std::vector<std::string>{"linear", "z2", "z1", "tree", "second", "first"}));
  // A hidden window still gets its own update, which lets a timed change go on while it is out of
  // sight, but the pass does not go down to its children.
  EXPECT_EQ(hidden->updates, 1);
  EXPECT_EQ(hiddenChild->updates, 0);
  // A window scheduled for deletion during the pass goes at its end.
  Recorder* doomed = Rec(tree, "doomed", 0, 0, 10, 10);
  // Clearing the pointer makes the window get scheduled once and keeps the callback from touching
  // it after the pass has deleted it.
  tree->onUpdate = [&] {
    if (doomed) doomed->ScheduleDelete();
    doomed = nullptr;
  };
  painted.clear();
  station->DrawFrame();
  EXPECT_TRUE(station->GetPendingDelete().empty());
  // The parent's update runs before its children are drawn, so a window scheduled there is already
  // left out of this frame's painting.
  EXPECT_EQ(std::count(painted.begin(), painted.end(), "doomed"), 0);
  tree->onUpdate = nullptr;
  // One LogDispatch traces the subtree in the next frame only.
  tree->SetLogDispatch(true);
  LogTail log;
  station->DrawFrame();
  EXPECT_TRUE(log.Has("Start tree #0")) << log.Text();
  EXPECT_TRUE(log.Has("Dispatch Tree"));
  EXPECT_TRUE(log.Has("Draw first"));
  EXPECT_TRUE(log.Has("End tree0"));
  // Started after the traced frame, so it holds only what the following frame logs.
  LogTail next;
  station->DrawFrame();
  EXPECT_FALSE(next.Has("Draw first")) << next.Text();
  linear->SetLogDispatch(true);
  LogTail lin;
  station->DrawFrame();
  EXPECT_TRUE(lin.Has("Draw z1 z=1")) << lin.Text();
}

TEST_F(PaintTest, HandlerRemovingASiblingDuringThePass) {
  Recorder* parent = Rec(nullptr, "parent", 0, 0, 500, 500);
  Recorder* a = Rec(parent, "a", 0, 0, 10, 10);
  Rec(parent, "b", 0, 0, 10, 10);
  // "b" is drawn first (the last child); its update removes every child of the parent.
  static_cast<Recorder*>(parent->GetLastChild())->onUpdate = [&] { parent->RemoveAllChildren(); };
  (void)a;
  station->DrawFrame();
  // "b" is still painted although its own update took it out of the tree, while "a", not yet
  // reached, is skipped. The pass must therefore cope with the child list being emptied while it
  // walks through it.
  EXPECT_EQ(painted, (std::vector<std::string>{"parent", "b"}));
  EXPECT_EQ(parent->GetFirstChild(), nullptr);
}

}  // namespace
}  // namespace tln_test
