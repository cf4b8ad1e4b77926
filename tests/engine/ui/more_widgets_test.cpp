// The browser placeholder, separator lines, the clock-wipe progress button and the layout
// attributes of the combo box, the progress bar and the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/ref_ptr.h"
#include "engine/ui/ComboBoxWnd.h"
#include "engine/ui/LineWnd.h"
#include "engine/ui/MozillaWnd.h"
#include "engine/ui/ProgressBarWnd.h"
#include "engine/ui/ProgressButtonWnd.h"
#include "engine/ui/UISerialization.h"
#include "file/Xml.h"
#include "tests/engine/ui/widget_fixture.h"
#include "tests/support/case_table.h"

namespace tln_test {
namespace {

using namespace tln::ui;

// Fixture for the less common widgets. The tests drive each widget through its C++ interface and,
// once it is stored in a script global, through its script methods too, so both routes are checked
// against the same object.
class MoreWidgetsTest : public WidgetTest {
 protected:
  std::vector<tln::Class*> Classes() const override {
    return {&Wnd::StaticClass(),         &ButtonWnd::StaticClass(),      &ScrollWnd::StaticClass(),
            &StringsListBoxWnd::StaticClass(), &ComboBoxWnd::StaticClass(), &ProgressBarWnd::StaticClass(),
            &LineWnd::StaticClass(),     &MozillaWnd::StaticClass(),     &ProgressButtonWnd::StaticClass()};
  }
  // The key handler in the browser test writes the global "keyed". It is reset before the base
  // class tears down, so that no value is left behind in the script state.
  void TearDown() override {
    Eval("keyed = nil");
    WidgetTest::TearDown();
  }
  // A square progress button 100 x 100 at (100, 100): interface units are pixels here.
  ProgressButtonWnd* Button(Wnd* parent) {
    auto* b = new ProgressButtonWnd();
    // EXPECT is used because a gtest ASSERT expands to a plain return, which does not compile in a
    // function that returns a value. A failed Create is reported and the button is still handed
    // back.
    EXPECT_TRUE(b->Create(CStr(), 0, UIRect{100, 100, 100, 100}, 0));
    parent->AddChild(b);
    return b;
  }
  using Points = std::vector<float>;
  // Points are a flat list of x, y pairs, six floats to a triangle. The size check comes first
  // because the loop indexes both lists. When it fails, it leaves only this helper and the calling
  // test goes on.
  static void ExpectPoints(const Points& got, const Points& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-3) << "coordinate " << i;
  }
};

TEST_F(MoreWidgetsTest, TheBrowserSwallowsKeysAndTakesNoBackground) {
  ProbeWnd* parent = Parent();
  // The window asks for forwarding to its parent and is given a key handler on the next line.
  // Without both, the later checks that neither of them heard a key would prove nothing.
  auto* web = Add<MozillaWnd>(parent, 10, 10, 100, 100, kPlain | kStyleForwardToParent);
  web->SetEventHandler(kHandlerKey, ScriptFunction("return function() keyed = 1 end"));
  SetGlobal("w", web);
  for (int pressed : {1, 0}) {
    SCOPED_TRACE(pressed);
    EXPECT_EQ(web->OnKey('a', 30, pressed), 1);
    EXPECT_EQ(Eval("return w:OnKey(65601, 286, " + std::to_string(pressed) + ")"), "1");
  }
  EXPECT_EQ(Eval("return keyed"), "nil") << "no key handler";
  EXPECT_TRUE(parent->calls.empty()) << "nothing forwarded";
  Eval("w:SetPage('http://example.invalid/') w:SetPage('')");
  EXPECT_EQ(web->GetText(), CStr(""));
  // Both setters report success while the back texture stays -1. The window does not take over the
  // handle, so the test releases it itself at the end, unlike the progress button, which keeps the
  // handle it is given.
  const int h = LoadTexture("skin/tex32.tga");
  EXPECT_TRUE(web->SetBackgroundTexture(h));
  EXPECT_TRUE(web->SetBackgroundImage(CStr("skin/tex64.tga")));
  EXPECT_EQ(web->GetBackTexture(), -1);
  ReleaseTexture(h);
}

TEST_F(MoreWidgetsTest, LineThicknessComesFromTheLinePane) {
  const PaneSkin* pane = GetGfxServer()->GetPane(CStr("line3"));
  ASSERT_TRUE(pane && pane->frames[0]);
  // The expected thickness is read from the skin's own pane instead of being written as a number,
  // so a change to the skin's texture does not break the test.
  const float t = static_cast<float>(pane->frames[0]->barTexWidth);
  LineWnd made;
  EXPECT_FLOAT_EQ(made.GetHeight(), t);
  EXPECT_EQ(made.GetPaneFlags(), 1);
  made.SetPaneFlags(6);
  EXPECT_EQ(made.GetPaneFlags(), 1) << "always 1";
  LineWnd vertical;
  // Of the 40 x 90 rectangle only the length survives: a vertical line keeps the height 90 and has
  // its width 40 replaced by the pane's thickness.
  ASSERT_TRUE(vertical.CreateLine(UIRect{5, 5, 40, 90}, 0x200, true));
  EXPECT_FLOAT_EQ(vertical.GetWidth(), t);
  EXPECT_FLOAT_EQ(vertical.GetHeight(), 90);
  vertical.SetVertical(true);
  EXPECT_FLOAT_EQ(vertical.GetWidth(), t) << "no change, no swap";
  // A real change of direction swaps the two sides: t x 90 becomes 90 x t. Setting the direction
  // the line already has must not swap, or a repeated call would turn the line on its side.
  vertical.SetVertical(false);
  EXPECT_FLOAT_EQ(vertical.GetWidth(), 90);
  EXPECT_FLOAT_EQ(vertical.GetHeight(), t);
  LineWnd horizontal;
  // Create takes no direction, and the line comes out horizontal: here the height 30 gives way to
  // the thickness.
  ASSERT_TRUE(horizontal.Create(CStr("x"), 0x200, UIRect{0, 0, 70, 30}, 4));
  EXPECT_FLOAT_EQ(horizontal.GetHeight(), t);
  EXPECT_FALSE(horizontal.IsVertical());
}

TEST_F(MoreWidgetsTest, ProgressButtonSweepsClockwiseFromTwelve) {
  struct Case {
    const char* name;
    float progress;
    bool inverted;
    Points points;
  };
  const float l = 100, t = 100, r = 200, b = 200, c = 150;
  // The sweep is a fan of triangles around the centre (150, 100 + 50). At 0.25 it covers the top
  // right quadrant with two: centre, (150, 100), (200, 100) and centre, (200, 100), (200, 150). A
  // full button needs no centre and is two triangles over the square; an empty one has no points
  // at all.
  const Case cases[] = {
      {"minimum", 0, false, {}},
      {"maximum", 1, false, {l, t, r, t, r, b, l, t, l, b, r, b}},
      {"quarter", 0.25f, false, {c, c, c, t, r, t, c, c, r, t, r, c}},
      // Three quarters covered, mirrored about the centre: it ends at 12 o'clock going
      // counter-clockwise.
      {"inverted quarter", 0.25f, true, {c, c, c, t, l, t, c, c, l, t, l, b, c, c, l, b, r, b, c, c, r, b, r, c}},
  };
  ProbeWnd* parent = Parent();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ProgressButtonWnd* button = Button(parent);
    button->SetInverted(k.inverted);
    button->SetProgress(k.progress);
    ExpectPoints(button->Sweep(), k.points);
    // The host keeps what earlier frames drew, so the record is emptied to leave just this frame's
    // triangles for the count below.
    host->triangles.clear();
    const std::vector<std::string> calls = CallsDuring([&] { station->DrawFrame(); });
    const bool states = std::find(calls.begin(), calls.end(), "SetInterfaceFlag(1)") != calls.end() &&
                        std::find(calls.begin(), calls.end(), "SetAlphaBlend(2, 0)") != calls.end();
    EXPECT_EQ(states, !k.points.empty()) << "the sweep's render states only with a sweep";
    if (k.points.empty()) {
      EXPECT_TRUE(host->triangles.empty()) << "nothing is drawn";
    } else {
      ASSERT_EQ(host->triangles.size(), 1u);
      ExpectPoints(host->triangles[0].points, k.points);
      EXPECT_EQ(host->triangles[0].colour, 0xFFFFFFFFu);
      // The texture rectangle is that of the whole button, x, y, width and height, however small
      // the sweep is. The wedge therefore uncovers the picture in place and does not squeeze it
      // into the covered part.
      ExpectPoints(host->triangles[0].uvRect, {l, t, 100, 100});
    }
    // The buttons of all cases share one parent and one place. Hiding each when its case is done
    // keeps its sweep out of the next case's frame.
    button->Show(false, 0);
  }
}

TEST_F(MoreWidgetsTest, ProgressButtonWithoutRangeOrAreaDrawsNoSweep) {
  ProbeWnd* parent = Parent();
  ProgressButtonWnd* button = Button(parent);
  SetGlobal("w", button);
  // In Lua 0/0 is NaN. A NaN progress leaves the 4 in place, and a NaN minimum rejects the whole
  // call, so the maximum stays 10 and does not become 3.
  Eval("w:SetMinMax(0, 10) w:SetProgress(4) w:SetProgress(0/0) w:SetMinMax(0/0, 3)");
  EXPECT_FLOAT_EQ(button->GetProgress(), 4);
  EXPECT_FLOAT_EQ(button->GetMaxValue(), 10);
  Eval("w:SetProgress(12)");
  EXPECT_FLOAT_EQ(button->GetProgress(), 10) << "stored clamped";
  struct Case {
    const char* script;
  };
  // The cases run in turn on one button, so each first undoes the one before. The range 5 .. 5 has
  // no length; then 0 .. 10 is restored and two indents of 50 use up the 100 pixels of one side;
  // then the indents are cleared and a top indent of 100 alone leaves no height.
  for (const Case& c : {Case{"w:SetMinMax(5, 5)"}, Case{"w:SetMinMax(0, 10) w:SetIndents(50, 0, 50, 0)"},
                        Case{"w:SetIndents(0, 0, 0, 0) w:set_IndentTop(100)"}}) {
    SCOPED_TRACE(c.script);
    Eval(c.script);
    host->triangles.clear();
    station->DrawFrame();
    EXPECT_TRUE(host->triangles.empty());
    EXPECT_TRUE(button->Sweep().empty());
  }
  Eval("w:set_IndentTop(10) w:set_Inverted(true) w:set_ProgressColor(4278255360)");
  EXPECT_EQ(Eval("return w:get_IndentTop() .. ' ' .. tostring(w:get_Inverted())"), "10 true");
  EXPECT_EQ(button->GetProgressColor(), 0xFF00FF00u);
}

TEST_F(MoreWidgetsTest, ProgressButtonGivesBackItsTexture) {
  ProbeWnd* parent = Parent();
  const int before = control->LiveTextures();
  ProgressButtonWnd* button = Button(parent);
  // The button takes over the caller's reference.
  button->SetProgressTexture(LoadTexture("textures/frame0.tga"));
  button->SetProgressTexture(LoadTexture("textures/frame1.tga"));
  // Two textures were loaded and one is alive, so setting the second released the first. Deleting
  // the button then brings the count back to where it started.
  EXPECT_EQ(control->LiveTextures(), before + 1);
  delete button;
  EXPECT_EQ(control->LiveTextures(), before);
}

TEST_F(MoreWidgetsTest, LayoutAttributesRoundTrip) {
  Wnd* panel = LoadDialog(CStr("layout/more_widgets.xml"));
  ASSERT_NE(panel, nullptr);
  auto* combo = static_cast<ComboBoxWnd*>(panel->FindChild(CStr("combo")));
  auto* closedCombo = static_cast<ComboBoxWnd*>(panel->FindChild(CStr("closedCombo")));
  auto* oddCombo = static_cast<ComboBoxWnd*>(panel->FindChild(CStr("oddCombo")));
  auto* bar = static_cast<ProgressBarWnd*>(panel->FindChild(CStr("bar")));
  auto* plainBar = static_cast<ProgressBarWnd*>(panel->FindChild(CStr("plainBar")));
  auto* line = static_cast<LineWnd*>(panel->FindChild(CStr("line")));
  auto* hline = static_cast<LineWnd*>(panel->FindChild(CStr("hline")));
  // The casts above are unchecked and rely on the layout giving each name the matching class. This
  // line only makes sure that every name was found before the pointers are used.
  ASSERT_TRUE(combo && closedCombo && oddCombo && bar && plainBar && line && hline);
  EXPECT_FLOAT_EQ(combo->GetListMaxHeight(), 37.5f);
  EXPECT_TRUE(combo->IsOpen());
  EXPECT_FLOAT_EQ(closedCombo->GetListMaxHeight(), 0.0f);
  EXPECT_FALSE(closedCombo->IsOpen());
  // A state other than 0 or 1 is stored and lays nothing out.
  EXPECT_EQ(oddCombo->GetState(), 7);
  EXPECT_FLOAT_EQ(oddCombo->GetList()->GetHeight(), 0);
  EXPECT_EQ(bar->GetBarColor(), 0xFF112233u);
  EXPECT_EQ(bar->GetNumOfSteps(), 4);
  EXPECT_EQ(bar->GetOrientation(), 0);
  EXPECT_GE(bar->GetBarTexture(), 0);
  EXPECT_TRUE(bar->GetDrawStringValue());
  EXPECT_EQ(plainBar->GetNumOfSteps(), 1);
  EXPECT_TRUE(line->IsVertical());
  EXPECT_FLOAT_EQ(line->GetWidth(), 3) << "the rectangle read again from org";
  EXPECT_FLOAT_EQ(line->GetHeight(), 120);
  EXPECT_FALSE(hline->IsVertical()) << "kept without lineDirection";
  EXPECT_EQ(panel->FindChild(CStr("web"))->GetBackTexture(), -1);
  EXPECT_STREQ(panel->FindChild(CStr("cool"))->GetClassName(), "ProgressButtonWnd");

  ref_ptr<tln::cmn::XmlFile> out(g_Kernel->CreateXmlFile());
  ref_ptr<tln::cmn::XmlNode> node(out->CreateNode(2, "Node"));
  ASSERT_TRUE(panel->SaveToXml(out.get(), node.get()));
  struct Expect {
    const char* name;
    const char* attribute;
    const char* value;
  };
  // The values are compared as text, so the format counts too: heights have three decimals,
  // colours are eight lower-case hex digits without a prefix, and a bar without a texture still
  // writes the attribute, as an empty string.
  const Expect expects[] = {
      {"combo", "maxListHeight", "37.500"}, {"combo", "state", "1"},       {"oddCombo", "state", "7"},
      {"bar", "barColor", "ff112233"},      {"bar", "numOfSteps", "4"},    {"bar", "orientation", "0"},
      {"bar", "barTexture", "skin/tex32.tga"}, {"bar", "drawStringValue", "1"}, {"plainBar", "barTexture", ""},
      {"line", "lineDirection", "1"},       {"hline", "lineDirection", "0"},
  };
  ref_ptr<tln::cmn::XmlNode> child(out->CreateNode(0, nullptr));
  int saved = 0;
  // One node object serves as the cursor: NextSibling reads from child and writes its result back
  // into it.
  for (bool more = node->FirstChild(child.get(), "Node"); more; more = child->NextSibling(child.get(), "Node")) {
    const char* name = child->GetAttribute("name");
    ++saved;
    for (const Expect& e : expects) {
      if (!name || std::string(name) != e.name) continue;
      SCOPED_TRACE(std::string(e.name) + " " + e.attribute);
      const char* value = child->GetAttribute(e.attribute);
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, e.value);
    }
    // The combo box's parts are not saved.
    ref_ptr<tln::cmn::XmlNode> grandchild(out->CreateNode(0, nullptr));
    EXPECT_FALSE(child->FirstChild(grandchild.get(), "Node")) << (name ? name : "?");
  }
  // The seven windows checked above plus "web" and "cool". The loop skips names it has no
  // expectation for and would not notice a child that is missing, so the count has to catch that.
  EXPECT_EQ(saved, 9);
  delete panel;
}

TEST_F(MoreWidgetsTest, ScriptMethodsActOnNothingForAnotherObject) {
  Wnd* panel = LoadDialog(CStr("layout/more_widgets.xml"));
  ASSERT_NE(panel, nullptr);
  for (const char* name : {"combo", "bar", "web", "cool"}) SetGlobal(name, panel->FindChild(CStr(name)));
  SetGlobal("p", panel);
  // Values other than the defaults are set first, so that a call wrongly acting on the widget
  // would show up as a changed number.
  Eval("bar:SetMaxValue(10) bar:SetCurValue(3) cool:SetMinMax(0, 10) cool:SetProgress(4)");
  // Called with a dot, a method takes its object from the first argument, so combo.AddItem(p, 'x')
  // runs the combo box's method on the panel. Such a call must return nothing, and the widget it
  // was taken from must keep its state.
  ExpectEach(
      {
          {"return combo.AddItem(p, 'x')", ""},
          {"return combo:GetCount()", "0"},
          {"return combo.GetCurSel(bar)", ""},
          {"combo.SetCurSel(nil, 0) return combo:GetCurSel()", "-1"},
          {"return combo.GetStringList(cool)", ""},
          {"bar.SetCurValue(combo, 5) return bar:GetCurValue()", "3"},
          {"return bar.GetBarColor(p)", ""},
          {"return web.OnKey(p, 1, 1, 1)", ""},
          {"cool.SetProgress(bar, 1) return cool.get_IndentLeft(p)", ""},
      },
      [](const char* code) { return EvalAllOn(State(), code); });
  auto* cool = static_cast<ProgressButtonWnd*>(panel->FindChild(CStr("cool")));
  EXPECT_FLOAT_EQ(cool->GetProgress(), 4);
  // The globals refer to windows inside the panel, so they are dropped before the panel is
  // deleted.
  Eval("combo = nil bar = nil web = nil cool = nil p = nil");
  delete panel;
}

}  // namespace
}  // namespace tln_test
