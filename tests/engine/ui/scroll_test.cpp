// Scroll bars and sliders: arrow steps, thumb drags with the grab offset, the range from a
// content size, tracks and ranges of no length, and the slider's value over its range.
#include <gtest/gtest.h>

#include <memory>

#include "engine/ui/ScrollWnd.h"
#include "tests/engine/ui/widget_fixture.h"
#include "tests/support/recording_container.h"

namespace tln_test {
namespace {

using tln::ui::ScrollWnd;
using tln::ui::SliderWnd;

class ScrollTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    container = std::make_unique<RecordingContainer>(State());
    container->Member("PostEvent");
  }
  void TearDown() override {
    container.reset();
    Eval("slid = nil");
    WidgetTest::TearDown();
  }
  // The scripts' container, recording the events the bars post to it.
  std::unique_ptr<RecordingContainer> container;
  std::vector<tln::Class*> Classes() const override { return {&ScrollWnd::StaticClass(), &SliderWnd::StaticClass()}; }
  // A vertical bar at (100, 100) of a recording parent, reporting its slides to "slid".
  ScrollWnd* Bar(ProbeWnd* parent, float height) {
    auto* bar = new ScrollWnd();
    EXPECT_TRUE(bar->Create(CStr(), 0, UIRect{100, 100, 20, height}, 0));
    parent->AddChild(bar);
    bar->SetUserInt(9);
    bar->SetEventHandler(15, ScriptFunction("return function(w, p) slid = (slid or '') .. p .. ' ' end"));
    Eval("slid = nil");
    return bar;
  }
  std::vector<float> SlideEvents() const {
    std::vector<float> out;
    for (const auto& e : container->Events()) {
      if (e.name == "EVN_SLIDE") out.push_back(static_cast<float>(tln::Table(e.data).GetByName(CStr("Pos")).ToNumber()));
    }
    return out;
  }
  void Click(float x, float y) {
    Press(static_cast<int>(x), static_cast<int>(y));
    Release(static_cast<int>(x), static_cast<int>(y));
    host->Drain();
  }
};

TEST_F(ScrollTest, CreatedBarsAndTheirArrows) {
  ProbeWnd* parent = Parent();
  ScrollWnd* bar = Bar(parent, 200);
  EXPECT_EQ(bar->GetStyle(), 0x260u);
  EXPECT_FALSE(bar->GetSaveFlag());
  EXPECT_TRUE(bar->IsVertical());
  ASSERT_NE(bar->GetUpButton(), nullptr);
  ASSERT_NE(bar->GetDownButton(), nullptr);
  EXPECT_EQ(bar->GetUpButton()->GetId(), 256);
  EXPECT_EQ(bar->GetDownButton()->GetId(), 257);
  EXPECT_FALSE(bar->GetUpButton()->GetSaveFlag());
  EXPECT_FALSE(bar->GetUpButton()->HasStyle(0x3000));
  EXPECT_EQ(bar->GetNumChildren(), 2);
  // Created again, the bar keeps its two arrows.
  EXPECT_TRUE(bar->CreateBar(UIRect{100, 100, 200, 20}, false));
  EXPECT_EQ(bar->GetNumChildren(), 2);
  struct Case {
    bool vertical;
    UIRect first, second;
  };
  for (const Case& c : {Case{false, {0, 0, 20, 20}, {180, 0, 20, 20}}, Case{true, {0, 0, 200, 200}, {0, -180, 200, 200}}}) {
    SCOPED_TRACE(c.vertical);
    SetGlobal("w", bar);
    Eval(c.vertical ? "w:SetVertical(true)" : "w:SetVertical(false)");
    EXPECT_EQ(Eval("return w:GetVertical()"), c.vertical ? "true" : "false");
    const UIRect a = bar->GetUpButton()->Rect(), b = bar->GetDownButton()->Rect();
    EXPECT_EQ((std::vector<float>{a.x, a.y, a.width, a.height}), (std::vector<float>{c.first.x, c.first.y, c.first.width, c.first.height}));
    EXPECT_EQ((std::vector<float>{b.x, b.y, b.width, b.height}), (std::vector<float>{c.second.x, c.second.y, c.second.width, c.second.height}));
  }
  // Hiding the bar hides its arrows.
  bar->Show(false, 0);
  EXPECT_FALSE(bar->GetDownButton()->IsVisible());
}

TEST_F(ScrollTest, ArrowsStepByTheThumbLength) {
  ProbeWnd* parent = Parent();
  ScrollWnd* bar = Bar(parent, 200);
  bar->SetContentSize(0, 1000);
  ASSERT_FLOAT_EQ(bar->GetMaxPos(), 800);
  ASSERT_FLOAT_EQ(bar->GetThumbLength(), 30);
  EXPECT_FLOAT_EQ(bar->TrackRect().height, 160);
  struct Step {
    float x, y;  // the arrow clicked
    float fraction;
  };
  // Down arrow at the bottom, up arrow at the top; the handler fires even when nothing moved.
  const Step steps[] = {{110, 290, 0.1875f}, {110, 290, 0.375f}, {110, 105, 0.1875f}, {110, 105, 0}, {110, 105, 0}};
  std::string handler;
  std::vector<float> events;
  for (const Step& s : steps) {
    Click(s.x, s.y);
    EXPECT_FLOAT_EQ(bar->GetFraction(), s.fraction);
    CStr text;
    text.Format("%g ", static_cast<double>(s.fraction * 800));
    handler += text.c_str();
    events.push_back(s.fraction * 800);
  }
  EXPECT_EQ(Eval("return slid"), handler);
  EXPECT_EQ(SlideEvents(), events);
  for (const auto& n : parent->notifications) EXPECT_NE(n.code, 5) << "arrows send no change notification";
}

TEST_F(ScrollTest, DragKeepsTheGrabOffset) {
  ProbeWnd* parent = Parent();
  ScrollWnd* bar = Bar(parent, 200);
  bar->SetContentSize(0, 1000);
  // The thumb runs 20 .. 50 of the bar; grabbed 10 below its start.
  Press(110, 130);
  EXPECT_EQ(station->GetCapture(), bar);
  EXPECT_FLOAT_EQ(bar->GetFraction(), 0);
  struct Case {
    int y;  // screen
    float fraction;
  };
  // (point - track start 20 - grab 10) / (160 - 30); the thumb's end meets the track's end at 160.
  for (const Case& c : {Case{195, 65.0f / 130}, Case{260, 1}, Case{400, 1}, Case{100, 0}}) {
    SCOPED_TRACE(c.y);
    Move(110, c.y, 0, 1);
    EXPECT_FLOAT_EQ(bar->GetFraction(), c.fraction);
    EXPECT_FLOAT_EQ(bar->ThumbRect().y, 20 + c.fraction * 130);
  }
  Release(110, 100);
  EXPECT_EQ(station->GetCapture(), nullptr);
  host->Drain();
  // One change notification per move that changed the position (the repeated 1 did not).
  const std::vector<int> codes = Codes(parent);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 5), 3);
  EXPECT_EQ(SlideEvents().size(), 3u);
}

TEST_F(ScrollTest, ContentNoLargerThanTheViewKeepsTheRange) {
  ProbeWnd* parent = Parent();
  ScrollWnd* bar = Bar(parent, 200);
  SetGlobal("w", bar);
  EXPECT_EQ(Eval("w:SetScrollRect(0, 1000) return w:GetMaxPos()"), "800");
  EXPECT_EQ(Eval("w:SetCurPos(400) return w:GetCurPos()"), "400");
  EXPECT_EQ(Eval("w:SetCurPos(5000) return w:GetCurPos()"), "800");
  EXPECT_EQ(Eval("w:SetScrollRect(0, 200) return w:GetCurPos(), w:GetMaxPos()"), "0");
  EXPECT_FLOAT_EQ(bar->GetMaxPos(), 800);
  EXPECT_EQ(Eval("return w:GetMaxPos()"), "800");
  // A range of no size puts the thumb at the start.
  ScrollWnd* other = Bar(parent, 200);
  SetGlobal("w", other);
  EXPECT_EQ(Eval("w:SetCurPos(0.5) return w:GetCurPos()"), "0.5");
  other->SetContentSize(0, 200.0005f);
  EXPECT_EQ(Eval("w:SetCurPos(0.0004) return w:GetCurPos()"), "0");
}

TEST_F(ScrollTest, TracksNoLongerThanTheThumbChangeNothing) {
  struct Case {
    float height;  // the track is 40 shorter
  };
  for (const Case& c : {Case{40}, Case{60}, Case{70}}) {
    SCOPED_TRACE(c.height);
    ProbeWnd* parent = Parent();
    ScrollWnd* bar = Bar(parent, c.height);
    bar->SetContentSize(0, 1000);
    bar->SetPos(bar->GetMaxPos() / 2);
    ASSERT_FLOAT_EQ(bar->GetFraction(), 0.5f);
    Click(110, 102);
    Click(110, 100 + c.height - 2);
    EXPECT_FLOAT_EQ(bar->GetFraction(), 0.5f);
    Press(110, 100 + static_cast<int>(c.height / 2));
    Move(110, 100 + static_cast<int>(c.height) - 1, 0, 1);
    Release(110, 100 + static_cast<int>(c.height) - 1);
    EXPECT_FLOAT_EQ(bar->GetFraction(), 0.5f);
    EXPECT_FLOAT_EQ(bar->ThumbRect().y, bar->TrackRect().y) << "the thumb stays at the track's start";
    delete parent;
  }
}

TEST_F(ScrollTest, SliderDragReportsEachNewValueOnce) {
  struct Case {
    int min, max;
    int middle;  // the value at the middle of the track
  };
  for (const Case& c : {Case{0, 10, 5}, Case{2, 12, 7}, Case{-10, 0, -5}}) {
    SCOPED_TRACE(c.min);
    ProbeWnd* parent = Parent();
    auto* slider = new SliderWnd();
    ASSERT_TRUE(slider->Create(CStr(), 0, UIRect{100, 100, 200, 20}, 3));
    parent->AddChild(slider);
    EXPECT_EQ(slider->GetStyle(), 0x43200u);
    EXPECT_FLOAT_EQ(slider->GetThumbWidth(), 10) << "the skin's notch ratio 0.5 of the height";
    slider->SetRange(c.min, c.max);
    // The track runs 5 .. 195 of the slider.
    Press(200, 110);
    Move(201, 110, 1, 0);
    Release(201, 110);
    host->Drain();
    EXPECT_EQ(slider->GetValue(), c.middle);
    const std::vector<int> codes = Codes(parent);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 5), 1);
    // The thumb is drawn at the value's place on the track.
    const auto quads = Quads([&] { station->DrawFrame(); });
    ASSERT_FALSE(quads.empty());
    EXPECT_FLOAT_EQ(quads.back().corners[0].x, 100 + 100 - 5);
    delete parent;
  }
}

TEST_F(ScrollTest, SliderWithAnEmptyRangeChangesNothing) {
  ProbeWnd* parent = Parent();
  auto* slider = new SliderWnd();
  ASSERT_TRUE(slider->Create(CStr(), 0, UIRect{100, 100, 200, 20}, 3));
  parent->AddChild(slider);
  slider->SetRange(4, 4);
  Press(250, 110);
  Release(250, 110);
  host->Drain();
  EXPECT_EQ(slider->GetValue(), 4);
  const std::vector<int> codes = Codes(parent);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 5), 0);
  const auto quads = Quads([&] { station->DrawFrame(); });
  ASSERT_FALSE(quads.empty());
  EXPECT_FLOAT_EQ(quads.back().corners[0].x, 100 + 5 - 5) << "the thumb at the track's start";
  slider->SetValue(9);
  EXPECT_EQ(slider->GetValue(), 4);
}

}  // namespace
}  // namespace tln_test
