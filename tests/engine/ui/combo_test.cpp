// The combo box (its parts, the open list's whole items, the height that follows the selection
// row and the open list, toggling, choosing and the neutral values before Create) and the
// progress bar (its fill, steps, rounding, text, outline, colour and texture reference).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/ui/ComboBoxWnd.h"
#include "engine/ui/ProgressBarWnd.h"
#include "tests/engine/ui/widget_fixture.h"

namespace tln_test {
namespace {

using tln::ui::ButtonWnd;
using tln::ui::ComboBoxWnd;
using tln::ui::ProgressBarWnd;
using tln::ui::ScrollWnd;
using tln::ui::StringsListBoxWnd;

// Besides the two widgets under test, Classes() lists those the combo box is assembled from. The
// progress bar tests derive from this fixture and rely on the same list.
class ComboTest : public WidgetTest {
 protected:
  std::vector<tln::Class*> Classes() const override {
    return {&Wnd::StaticClass(), &ButtonWnd::StaticClass(), &ScrollWnd::StaticClass(),
            &StringsListBoxWnd::StaticClass(), &ComboBoxWnd::StaticClass(), &ProgressBarWnd::StaticClass()};
  }
  void TearDown() override {
    Eval("picked = nil");
    WidgetTest::TearDown();
  }
  // A font whose lines are this high, as the font id of the combo box's texts.
  static int FontOfHeight(int height) {
    // Height 16 is answered with id 0 and loads nothing. Another height, such as 20, loads
    // fonts/test20.fnt and looks up the face "Test20" at that height, so both the file and the
    // face must follow this naming.
    if (height == 16) return 0;
    const std::string file = "fonts/test" + std::to_string(height) + ".fnt";
    EXPECT_TRUE(tln::ui::Font::LoadFromFile(CStr(file.c_str())));
    const std::string face = "Test" + std::to_string(height);
    return tln::ui::Font::FindFont(CStr(face.c_str()), height, 0);
  }
  // A combo box made through Wnd::Create at (100, 50), 200 wide, with items "a", "b", ...
  ComboBoxWnd* Combo(Wnd* parent, int items, int fontId = 0) {
    // The parent takes ownership. The handler is attached after the items are added and "picked"
    // is cleared last, so the string records just the choices a test makes itself. The height of
    // 30 is not kept: the selection row sets it from the font.
    auto* combo = new ComboBoxWnd();
    EXPECT_TRUE(combo->Create(CStr("unused"), 0, UIRect{100, 50, 200, 30}, 8));
    parent->AddChild(combo);
    combo->SetFontById(fontId);
    for (int i = 0; i < items; ++i) combo->AddItem(CStr(std::string(1, static_cast<char>('a' + i)).c_str()));
    combo->SetEventHandler(ComboBoxWnd::kHandlerSelectionChanged,
                           ScriptFunction("return function(w, i) picked = (picked or '') .. i .. ' ' end"));
    Eval("picked = nil");
    return combo;
  }
  static float ListBar(const ComboBoxWnd* combo) {
    // Expected list heights add this border twice, for top and bottom. It is read from the list's
    // pane so that the tests follow the theme, and is 0 when there is no pane or no first frame.
    const tln::ui::PaneSkin* pane = tln::ui::GetGfxServer()->GetPane(combo->GetList()->GetPaneName());
    return pane && pane->frames[0] ? static_cast<float>(pane->frames[0]->barUsedWidth) : 0.0f;
  }
  static int CodeCount(ProbeWnd* parent, int code) {
    const std::vector<int> codes = Codes(parent);
    return static_cast<int>(std::count(codes.begin(), codes.end(), code));
  }
};

TEST_F(ComboTest, CreateMakesThreeUnsavedPartsAndNoListHeight) {
  ProbeWnd* parent = Parent();
  ComboBoxWnd* combo = Combo(parent, 3);
  ASSERT_NE(combo->GetToggleButton(), nullptr);
  ASSERT_NE(combo->GetList(), nullptr);
  ASSERT_NE(combo->GetSelectionWnd(), nullptr);
  EXPECT_EQ(combo->GetStyle(), 0x40240u);
  EXPECT_EQ(combo->GetListMaxHeight(), 0.0f);
  const std::vector<Wnd*> parts{combo->GetToggleButton(), combo->GetList(), combo->GetSelectionWnd()};
  const std::vector<int> ids{5, 6, 0};
  EXPECT_EQ(combo->GetNumChildren(), 3);
  tln::Object* child = combo->GetFirstChild();
  // The children must come in exactly this order. The null check lets the walk run past a list
  // that is too short without dereferencing a missing sibling.
  for (size_t i = 0; i < parts.size(); ++i, child = child ? child->GetNextSibling() : nullptr) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tln::ui::Wnd::FromObject(child), parts[i]) << "toggle, list, selection";
    EXPECT_EQ(parts[i]->GetId(), ids[i]);
    EXPECT_FALSE(parts[i]->GetSaveFlag());
  }
  // Height 0 fits no item: the open list is the list pane's border only.
  combo->Open();
  EXPECT_FLOAT_EQ(combo->GetList()->GetHeight(), 2 * ListBar(combo));
}

TEST_F(ComboTest, TheOpenListShowsWholeItemsUpToTheMaximum) {
  struct Case {
    int itemHeight;
    float maxHeight;
    // Whole items that fit: 100 / 20 gives 5, 100 / 23 gives 4 (92, a fifth would need 115) and 99
    // / 20 gives 4. Zero, negative and NaN maxima all give 0, so NaN must not reach a conversion
    // to int.
    int shown;
  };
  const Case cases[] = {
      {20, 100, 5}, {23, 100, 4}, {20, 99, 4},  // the fifth would overshoot by one unit
      {20, 0, 0},   {20, -5, 0},  {20, NAN, 0},
  };
  ProbeWnd* parent = Parent();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.itemHeight) + " in " + std::to_string(c.maxHeight));
    ComboBoxWnd* combo = Combo(parent, 8, FontOfHeight(c.itemHeight));
    combo->SetListMaxHeight(c.maxHeight);
    const float closed = combo->GetHeight();
    EXPECT_FLOAT_EQ(closed, combo->GetSelectionRect().height);
    combo->Open();
    // The maximum limits the items alone and the border comes on top: five items of 20 in a
    // maximum of 100 make a list of 100 plus two bars.
    const float list = static_cast<float>(c.shown * c.itemHeight) + 2 * ListBar(combo);
    EXPECT_FLOAT_EQ(combo->GetList()->GetHeight(), list);
    EXPECT_FLOAT_EQ(combo->GetList()->GetTop(), closed) << "directly under the selection row";
    EXPECT_FLOAT_EQ(combo->GetHeight(), closed + list);
    combo->Close();
    EXPECT_FLOAT_EQ(combo->GetHeight(), closed);
  }
}

TEST_F(ComboTest, SetRectKeepsTheHeightOpenOrClosed) {
  ProbeWnd* parent = Parent();
  ComboBoxWnd* combo = Combo(parent, 8, FontOfHeight(20));
  combo->SetListMaxHeight(100);
  const float closed = combo->GetHeight();
  // The selection row: the text "Ap", the margins and the pane's border.
  const tln::ui::PaneSkin* pane = tln::ui::GetGfxServer()->GetPane(combo->GetPaneName());
  const float b = pane && pane->frames[0] ? static_cast<float>(pane->frames[0]->barUsedWidth) : 0.0f;
  // Text height 20, a margin of 2 above and below, and the border b twice. Neither the 30 given to
  // Create nor the 500 given to SetRect below has an effect.
  EXPECT_FLOAT_EQ(closed, 20 + 2 * 2 + 2 * b);
  combo->SetRect(UIRect{10, 20, 300, 500});
  EXPECT_FLOAT_EQ(combo->GetHeight(), closed);
  EXPECT_FLOAT_EQ(combo->GetWidth(), 300);
  // The toggle button's position is relative to the combo box, so it ends at the new width of 300
  // and not at 310.
  EXPECT_FLOAT_EQ(combo->GetToggleButton()->GetLeft(), 300 - combo->GetToggleButton()->GetWidth());
  combo->Open();
  const float open = combo->GetHeight();
  EXPECT_GT(open, closed);
  // Laid out again while open, the selection row keeps the closed height and the box does
  // not grow.
  for (int i = 0; i < 3; ++i) combo->SetRect(UIRect{10, 20, 300, 40});
  // While open, the box is as high as row and list together. A layout that took the row from that
  // height would add the list once more on each pass, which is why SetRect is repeated.
  EXPECT_FLOAT_EQ(combo->GetSelectionRect().height, closed);
  EXPECT_FLOAT_EQ(combo->GetHeight(), open);
  EXPECT_TRUE(combo->Relayout());
  EXPECT_FLOAT_EQ(combo->GetHeight(), open);
}

TEST_F(ComboTest, ToggleButtonAndListClickChooseAndClose) {
  ProbeWnd* parent = Parent();
  ComboBoxWnd* combo = Combo(parent, 4, FontOfHeight(20));
  combo->SetListMaxHeight(100);
  // The toggle button's click opens, and again closes.
  EXPECT_EQ(combo->OnNotify(combo->GetToggleButton(), 5, 1, 0), 1);
  EXPECT_TRUE(combo->IsOpen());
  EXPECT_EQ(combo->OnNotify(combo->GetToggleButton(), 5, 1, 0), 1);
  EXPECT_FALSE(combo->IsOpen());
  // Code 2 is consumed as well but does not toggle, so the return value cannot tell whether the
  // list opened.
  EXPECT_EQ(combo->OnNotify(nullptr, 5, 2, 0), 1) << "other codes are ignored";
  EXPECT_FALSE(combo->IsOpen());
  combo->Open();
  // A click on the second item of the open list.
  float origin[2];
  const float zero[2] = {0, 0};
  // The item rectangle is local to the list while the mouse takes screen positions, so the list's
  // origin is added. This has to follow Open(), which lays the list out.
  combo->GetList()->LocalToScreen(origin, zero);
  const UIRect item = combo->GetList()->GetItemRect(1);
  // Three units in from the left and half way down keep the point inside the item after the cut to
  // int.
  const int x = static_cast<int>(origin[0] + item.x + 3), y = static_cast<int>(origin[1] + item.y + item.height / 2);
  Press(x, y);
  Release(x, y);
  // The list's notification is queued; the combo box takes the choice and closes when it is
  // delivered.
  host->Drain();
  EXPECT_EQ(combo->GetCurSel(), 1);
  EXPECT_EQ(combo->GetSelectionWnd()->GetText(), CStr("b"));
  EXPECT_EQ(Eval("return picked"), "1 ");
  // This 5 is the code of the selection change sent to the parent, not the id of the toggle
  // button.
  EXPECT_EQ(CodeCount(parent, 5), 1);
  EXPECT_FALSE(combo->IsOpen());
}

TEST_F(ComboTest, ScriptSetCurSelChoosesAtOnceAndAgainOnTheListsNotification) {
  ProbeWnd* parent = Parent();
  ComboBoxWnd* combo = Combo(parent, 4);
  combo->Open();
  SetGlobal("w", combo);
  Eval("w:SetCurSel(2)");
  EXPECT_EQ(combo->GetSelectionWnd()->GetText(), CStr("c"));
  // The handler has already run once although nothing was drained. The list queues its own change
  // besides, so a script handler must cope with being called twice for one SetCurSel.
  EXPECT_EQ(Eval("return picked"), "2 ");
  EXPECT_FALSE(combo->IsOpen());
  EXPECT_EQ(Eval("return w:GetCurSel()"), "2");
  host->Drain();
  EXPECT_EQ(Eval("return picked"), "2 2 ") << "the list's queued change arrives as well";
  EXPECT_EQ(CodeCount(parent, 5), 2);
  Eval("w:SetCurSel(-1)");
  EXPECT_EQ(combo->GetSelectionWnd()->GetText(), CStr(""));
  // Indices the list refuses change nothing there.
  Eval("w:SetCurSel(2) w:SetCurSel(9)");
  // With four items, index 9 is out of range and the earlier choice of 2 stands.
  EXPECT_EQ(combo->GetCurSel(), 2);
  EXPECT_EQ(Eval("return w:GetItem(9)"), "");
  EXPECT_EQ(Eval("return w:GetCount()"), "4");
  EXPECT_EQ(Eval("return w:GetItem(1)"), "b");
  Eval("w:SetItem(1, 'B') w:RemoveAllItems()");
  EXPECT_EQ(combo->GetCount(), 0);
  EXPECT_EQ(Eval("return w:GetStringList() == nil"), "false");
  // Heights beyond a float's range saturate: every item fits.
  Eval("w:AddItem('x') w:AddItem('y') w:SetListMaxHeight(1e300) w:SetBtnSize(0/0)");
  combo->Open();
  // 1e300 becomes a height large enough for both items, not an infinity that upsets the layout.
  // The 0/0 passed as button size is NaN, which must not end up in the button's width.
  EXPECT_FLOAT_EQ(combo->GetList()->GetHeight(), 2 * combo->GetList()->GetItemRect(0).height + 2 * ListBar(combo));
  EXPECT_FALSE(std::isnan(combo->GetToggleButton()->GetWidth()));
}

// A script may take any part out of a combo box: the combo box lets go of it, goes on with
// what it has left, and never deletes a part that now belongs elsewhere.
TEST_F(ComboTest, APartAScriptTakesOutIsNoLongerTheComboBoxs) {
  struct Case {
    const char* name;
    const char* part;
    const char* take;
    // Whether the part is still alive after the combo box itself is removed, which holds for a
    // part that was given another parent.
    bool survives;
  };
  const Case cases[] = {
      {"the list removed", "GetStringList", "p:Remove()", false},
      {"the toggle button removed", "GetToggleBtn", "p:Remove()", false},
      {"the selection row removed", "GetSelWnd", "p:Remove()", false},
      {"the list moved to the station", "GetStringList", "p:SetParent(UI)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Eval yields "nil" for a chunk that runs through without returning a value, so these
    // comparisons also show that no call in the chunk raised an error.
    ASSERT_EQ(Eval(std::string("c = UI:CreateControl('ComboBoxWnd', 0, 10, 10, 200, 30) c:AddItem('a') p = c:") +
                   c.part + "() " + c.take),
              "nil");
    // Drawing between the steps makes the combo box paint with the part gone, before any further
    // call is made on it.
    station->DrawFrame();
    EXPECT_EQ(Eval(std::string("return c:") + c.part + "() == nil"), "true");
    // These calls reach for the list, the selection row and the toggle button in turn, so each row
    // of the table has some that meet the missing part.
    EXPECT_EQ(Eval("c:AddItem('b') c:SetCurSel(0) c:SetListMaxHeight(50) c:SetBtnSize(12) c:SetItem(0, 'x')"), "nil");
    EXPECT_EQ(Eval("c:GetItem(0) c:GetCount() c:GetCurSel() c:RemoveAllItems()"), "nil");
    // The box spans x 10 to 210, so this click lands to the right of it.
    Press(300, 15);
    Release(300, 15);
    host->Drain();
    station->DrawFrame();
    Eval("c:Remove()");
    station->DrawFrame();
    EXPECT_EQ(Eval("return UI.GetId(p) ~= nil"), c.survives ? "true" : "false");
    // A list that outlived its combo box would stay on the station and disturb the next row, so it
    // is removed by hand.
    Eval("if UI.GetId(p) then p:Remove() end c = nil p = nil");
    station->DrawFrame();
  }
}

TEST_F(ComboTest, BeforeCreateEveryOperationIsNeutral) {
  ComboBoxWnd combo;
  EXPECT_EQ(combo.AddItem(CStr("x")), -1);
  EXPECT_EQ(combo.GetCurSel(), -1);
  EXPECT_EQ(combo.GetCount(), 0);
  // InsertItem and RemoveItem answer 0 here, while AddItem and GetCurSel answer -1.
  EXPECT_EQ(combo.InsertItem(CStr("x"), 0), 0);
  EXPECT_EQ(combo.RemoveItem(0), 0);
  EXPECT_FALSE(combo.SetCurSel(0));
  EXPECT_FALSE(combo.Relayout());
  EXPECT_EQ(combo.OnNotify(nullptr, 5, 1, 0), 0);
  EXPECT_FALSE(combo.IsOpen());
  const float p[2] = {1, 1};
  EXPECT_EQ(combo.HitTest(p), -1);
  EXPECT_EQ(combo.GetList(), nullptr);
  combo.SetButtonSize(10);
  combo.Open();
  EXPECT_EQ(combo.GetItemText(0), CStr(""));
}

// ---- progress bar ------------------------------------------------------------------------

class ProgressBarTest : public ComboTest {
 protected:
  // The width of 200 turns a filled fraction directly into an expected width, for example 0.35
  // into 70.
  ProgressBarWnd* Bar(Wnd* parent, float height, unsigned style = 0x200) {
    auto* bar = new ProgressBarWnd();
    EXPECT_TRUE(bar->Create(CStr(), style, UIRect{10, 10, 200, height}, 0));
    parent->AddChild(bar);
    return bar;
  }
};

TEST_F(ProgressBarTest, FillStepAndText) {
  struct Case {
    float min, max, value;
    int steps;
    // The fraction is (value - min) / (max - min), so 7 in 2 to 12 gives 0.5. With steps it goes
    // to the nearest one: 0.6 * 4 = 2.4 becomes 2 of 4, 0.63 * 4 = 2.52 becomes 3 of 4. An empty
    // range such as 5 to 5 fills nothing and must not divide by zero.
    float filled;  // fraction of the width
    // The text shows the raw value and maximum, not the fraction. Wide ranges print rounded
    // integers, so 3.5 reads "4"; the ranges 0 to 1 and 5 to 5 print three decimals.
    const char* text;
  };
  const Case cases[] = {
      {0, 10, 3.5f, 1, 0.35f, "4/10"}, {2, 12, 7, 1, 0.5f, "7/12"},      {0, 1, 0.25f, 1, 0.25f, "0.250/1.000"},
      {0, 100, 60, 4, 0.5f, "60/100"}, {0, 100, 63, 4, 0.75f, "63/100"}, {5, 5, 5, 1, 0.0f, "5.000/5.000"},
      {5, 5, 5, 4, 0.0f, "5.000/5.000"},
  };
  ProbeWnd* parent = Parent();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ProgressBarWnd* bar = Bar(parent, 20);
    bar->SetMaxValue(c.max);
    bar->SetMinValue(c.min);
    // The value is set after both limits because it is held to the range in force at the time of
    // the call.
    bar->SetCurValue(c.value);
    bar->SetNumOfSteps(c.steps);
    const UIRect f = bar->GetFilledRect();
    EXPECT_NEAR(f.width, 200 * c.filled, 1e-3);
    // The filled rectangle is local to the bar, which itself sits at x 10.
    EXPECT_FLOAT_EQ(f.x, 0);
    EXPECT_EQ(std::string(bar->ValueText().c_str()), c.text);
  }
}

TEST_F(ProgressBarTest, RoundToIntRoundsHalvesUpAndNegativesToTheirIntegerPart) {
  // Positive values round to the nearest integer with halves going up, but -2.7 gives -2 and not
  // -3, since negative ones just lose their fraction. NaN gives 0.
  const std::pair<double, int> cases[] = {{2.5, 3}, {2.49, 2}, {-2.7, -2}, {-0.5, 0}, {0.0, 0}, {NAN, 0}};
  for (const auto& [x, want] : cases) EXPECT_EQ(tln::ui::RoundToInt(x), want) << x;
}

TEST_F(ProgressBarTest, ValuesStayInTheRangeAndNaNChangesNothing) {
  ProbeWnd* parent = Parent();
  ProgressBarWnd* bar = Bar(parent, 20);
  SetGlobal("w", bar);
  Eval("w:SetMaxValue(10) w:SetCurValue(8) w:SetMaxValue(5)");
  EXPECT_EQ(Eval("return w:GetCurValue()"), "5");
  Eval("w:SetMinValue(7)");
  // The minimum now lies above the maximum. The upper limit is applied last, so it wins.
  EXPECT_EQ(bar->GetCurValue(), 5) << "raised to 7, then lowered to the maximum 5";
  Eval("w:SetMinValue(0) w:SetMaxValue(10) w:SetCurValue(3)");
  Eval("w:SetCurValue(0/0) w:SetMinValue(0/0) w:SetMaxValue(0/0)");
  // NaN compares false with everything, so a plain range check could let it through; all three
  // setters have to leave the old values alone.
  EXPECT_EQ(Eval("return w:GetCurValue() .. ' ' .. w:GetMinValue() .. ' ' .. w:GetMaxValue()"), "3 0 10");
  bar->SetNumOfSteps(0);
  // At least one step remains, which keeps the step count usable as a divisor.
  EXPECT_EQ(bar->GetNumOfSteps(), 1);
  bar->SetNumOfSteps(-3);
  EXPECT_EQ(bar->GetNumOfSteps(), 1);
  Eval("w:SetBarColor(4278255360)");
  EXPECT_EQ(bar->GetBarColor(), 0xFF00FF00u);
  // 4278255360 is 0xFF00FF00. The getter returns the same bits as a signed 32-bit number:
  // 4278255360 - 4294967296 = -16711936. A script cannot compare the result with the number it
  // passed in.
  EXPECT_EQ(Eval("return w:GetBarColor()"), "-16711936");
  Eval("w:SetOrientation(0) w:EnableStringValue(true)");
  EXPECT_EQ(Eval("return w:GetOrientation()"), "0");
  EXPECT_TRUE(bar->GetDrawStringValue());
}

TEST_F(ProgressBarTest, AVerticalBarFillsUpFromTheClientBottom) {
  ProbeWnd* parent = Parent();
  ProgressBarWnd* bar = Bar(parent, 105);
  bar->SetClientEdges(0, 5, 0, 0);
  bar->SetOrientation(0);
  bar->SetMaxValue(10);
  bar->SetCurValue(2.5f);
  const UIRect f = bar->GetFilledRect();
  // The top edge of 5 leaves 100 of the 105 for the client area, and 2.5 of 10 fills a quarter of
  // that. y grows downwards, so a fill resting on the bottom starts at 80.
  EXPECT_FLOAT_EQ(f.height, 25);
  EXPECT_FLOAT_EQ(f.y, 105 - 25);
  EXPECT_FLOAT_EQ(f.width, 200);
}

TEST_F(ProgressBarTest, OutlineOnlyOnBarsHigherThanTwoWithoutTheStyleBit) {
  struct Case {
    float height;
    unsigned style;
    bool outline;
  };
  ProbeWnd* parent = Parent();
  // Heights 2 and 2.5 mark the limit from both sides. The last row is tall enough but carries the
  // extra bit 0x200000, which turns the outline off.
  for (const Case& c : {Case{20, 0x200, true}, Case{2, 0x200, false}, Case{2.5f, 0x200, true},
                        Case{20, 0x200200, false}}) {
    SCOPED_TRACE(c.height);
    ProgressBarWnd* bar = Bar(parent, c.height, c.style | 0x40);
    bar->SetMaxValue(1);
    bar->SetCurValue(0.5f);
    // A colour used nowhere else in the test lets the loop below recognise the fill among the
    // quads of the frame.
    bar->SetBarColor(0xFF123456u);
    int black = 0, filled = 0;
    for (const tln::RendererQuadRecord& q : Quads([&] { station->DrawFrame(); })) {
      if (q.argb == 0xFF000000u) ++black;
      if (q.argb == 0xFF123456u) ++filled;
    }
    EXPECT_EQ(filled, 1);
    EXPECT_EQ(black > 0, c.outline);
    // The bars share one parent, so a bar left visible would add its quads to the counts of the
    // next row.
    bar->Show(false, 0);
  }
}

TEST_F(ProgressBarTest, TheBarTextureKeepsOneReference) {
  ProbeWnd* parent = Parent();
  ProgressBarWnd* bar = Bar(parent, 20);
  const int before = control->LiveTextures();
  const int h = LoadTexture("textures/frame0.tga");
  ASSERT_GE(h, 0);
  // The bar takes a reference of its own, so the texture stays alive when the test gives back the
  // one from LoadTexture.
  bar->SetBarTexture(h);
  ReleaseTexture(h);
  EXPECT_EQ(control->LiveTextures(), before + 1);
  bar->SetBarTextureByName("textures/frame1.tga");
  EXPECT_EQ(control->LiveTextures(), before + 1) << "the old one went back, the load's reference too";
  delete bar;
  // Deleting the bar frees its last texture. A reference left over from either setter would keep
  // the count above the starting value.
  EXPECT_EQ(control->LiveTextures(), before);
}

}  // namespace
}  // namespace tln_test
