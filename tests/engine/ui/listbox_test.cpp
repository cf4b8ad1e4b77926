// List boxes: the layout of items one unit apart, selection by mouse, wheel and keys with its
// notifications and scrolling, removal, refused indices, the owned item windows, the text
// lists' script methods and what a paint draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "engine/ui/ListBoxWnd.h"
#include "tests/engine/ui/widget_fixture.h"
#include "tests/support/case_table.h"

namespace tln_test {
namespace {

using tln::ui::ListBoxWnd;
using tln::ui::ScrollWnd;
using tln::ui::StringsListBoxWnd;
using tln::ui::WndsListBoxWnd;

// Fixture for the window and text list boxes. The helpers build a list at a known place and fill
// it with items of known heights, so the expected positions can be worked out by hand.
class ListBoxTest : public WidgetTest {
 protected:
  // ScrollWnd is named beside the list classes because each list creates a scroll bar of that
  // class as its child.
  std::vector<tln::Class*> Classes() const override {
    return {&ScrollWnd::StaticClass(), &WndsListBoxWnd::StaticClass(), &StringsListBoxWnd::StaticClass(),
            &tln::ui::FormattedStringsListBoxWnd::StaticClass()};
  }
  // Makes a list at (100, 100), 200 wide, with id 4, and hands it to the parent, which deletes it.
  // Tests subtract 100 from screen positions to get positions in the list, and expect the id 4 in
  // notifications.
  template <class L = WndsListBoxWnd>
  L* List(Wnd* parent, float height, unsigned style = 0) {
    auto* list = new L();
    EXPECT_TRUE(list->Create(CStr("ignored"), style, UIRect{100, 100, 200, height}, 4));
    parent->AddChild(list);
    return list;
  }
  // Item windows of these heights.
  static void Fill(WndsListBoxWnd* list, std::initializer_list<float> heights) {
    // The windows are not deleted here because the list owns an item once it is added.
    for (float h : heights) {
      auto* w = new Wnd();
      w->Create(CStr(), kPlain, UIRect{0, 0, 50, h}, 0);
      list->AddItem(w);
    }
  }
  static std::vector<float> Tops(WndsListBoxWnd* list) {
    std::vector<float> out;
    for (int i = 0; i < list->GetCount(); ++i) out.push_back(list->Item(i)->posY);
    return out;
  }
};

TEST_F(ListBoxTest, CreatedWithItsScrollBar) {
  ProbeWnd* parent = Parent();
  auto* list = List(parent, 100);
  // The list was created with style 0, so these flags are the ones it adds by itself.
  EXPECT_EQ(list->GetStyle(), 0x63240u);
  EXPECT_TRUE(list->GetText().IsEmpty()) << "the caption is not used";
  ScrollWnd* bar = list->GetVScroll();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetParent(), list);
  // The skin's bar is 20 wide at the right; the client area leaves it and the right edge 2 out.
  EXPECT_FLOAT_EQ(bar->GetLeft(), 180);
  EXPECT_FLOAT_EQ(bar->GetWidth(), 20);
  EXPECT_FLOAT_EQ(bar->GetHeight(), 100);
  UIRect c;
  list->GetClientRect(&c);
  EXPECT_FLOAT_EQ(c.width, 200 - 20 - 2);
  EXPECT_EQ(list->GetFontId(), 0);
  // Text lists start with another font than window lists, already from the constructor and before
  // any Create.
  EXPECT_EQ(StringsListBoxWnd().GetFontId(), 1);
}

TEST_F(ListBoxTest, ItemsLieOneUnitApart) {
  ProbeWnd* parent = Parent();
  auto* list = List(parent, 20);
  Fill(list, {10, 20, 10});
  // Each top is the previous top plus its height and 1: 0 + 10 + 1 = 11, then 11 + 20 + 1 = 32.
  // The gap is counted after the last item too, so the content ends at 32 + 10 + 1 = 43.
  EXPECT_EQ(Tops(list), (std::vector<float>{0, 11, 32}));
  EXPECT_FLOAT_EQ(list->GetVScroll()->GetMaxPos(), 43 - 20) << "content 43 against a view of 20";
  // An item inserted first moves every later one by its height and the gap.
  auto* w = new Wnd();
  // A height of 5 plus the gap moves the others by 6: 0, 11 and 32 become 6, 17 and 38. The
  // content grows from 43 to 49.
  w->Create(CStr(), kPlain, UIRect{0, 0, 50, 5}, 0);
  EXPECT_EQ(list->InsertItem(w, 0), 0);
  EXPECT_EQ(Tops(list), (std::vector<float>{0, 6, 17, 38}));
  EXPECT_FLOAT_EQ(list->GetVScroll()->GetMaxPos(), 49 - 20);
}

// Removing the last item selects the new last one wherever the selection was, even if there was
// none. Removing the sole item leaves -1. An index outside the list answers 0 and keeps both the
// items and the selection.
TEST_F(ListBoxTest, RemovingTheLastItemSelectsTheNewLast) {
  struct Case {
    int count;
    int selected;
    int removed;
    int after;
  };
  const Case cases[] = {
      {3, 0, 2, 1}, {3, 2, 2, 1}, {3, -1, 2, 1},
      {1, 0, 0, -1},
      // Removing an item before the selected one leaves the index on the item that moved up.
      {3, 2, 0, 2},
      // Outside the list: nothing is removed.
      {3, 1, 3, 1}, {3, 1, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed);
    ProbeWnd* parent = Parent();
    auto* list = List(parent, 20);
    Fill(list, {10, 20, 10});
    while (list->GetCount() > c.count) list->RemoveItem(list->GetCount() - 1);
    // The selection is set after the list has been cut to size, because removing a last item moves
    // the selection and an index past the end would be ignored.
    list->SetCurSel(c.selected);
    list->GetVScroll()->SetPos(5);
    const bool inside = c.removed >= 0 && c.removed < c.count;
    EXPECT_EQ(list->RemoveItem(c.removed), inside ? 1 : 0);
    EXPECT_EQ(list->GetCount(), inside ? c.count - 1 : c.count);
    EXPECT_EQ(list->GetCurSel(), c.after);
    if (c.after == -1) {
      EXPECT_FLOAT_EQ(list->GetVScroll()->GetPos(), 0) << "back at the top";
    }
    // Deletes the list as well, so the next row starts with a new one.
    delete parent;
  }
}

// Wheel and keys differ when nothing is selected: a wheel turn in either direction selects item 0,
// while the arrow keys are taken but leave -1. At either end the selection stays where it is, and
// the input still counts as handled.
TEST_F(ListBoxTest, WheelAndKeysMoveTheSelection) {
  struct Case {
    const char* name;
    int selected;
    int wheel;     // 0: a key instead
    unsigned key;  // 27 up, 28 down
    int handled;
    int after;
  };
  const Case cases[] = {
      {"wheel down without selection", -1, -120, 0, 1, 0},
      {"wheel up without selection", -1, 120, 0, 1, 0},
      {"wheel down", 1, -120, 0, 1, 2},
      {"wheel down at the end", 2, -120, 0, 1, 2},
      {"wheel up at the start", 0, 120, 0, 1, 0},
      {"down key", 1, 0, 28, 1, 2},
      {"up key at the start", 0, 0, 27, 1, 0},
      {"down key without selection", -1, 0, 28, 1, -1},
      {"up key without selection", -1, 0, 27, 1, -1},
      {"another key", 1, 0, 29, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeWnd* parent = Parent();
    auto* list = List(parent, 100);
    Fill(list, {10, 10, 10});
    list->SetCurSel(c.selected);
    const float p[2] = {10, 10};
    if (c.wheel) {
      EXPECT_TRUE(list->OnMouseWheel(c.wheel, p));
    } else {
      // The last argument is 1 for a press and 0 for a release. Both must give the same answer, so
      // a key the list does not use is passed over in both.
      EXPECT_EQ(list->OnKey(c.key, 0, 1), c.handled);
      EXPECT_EQ(list->OnKey(c.key, 0, 0), c.handled) << "a release";
    }
    EXPECT_EQ(list->GetCurSel(), c.after);
    delete parent;
  }
  // An empty list ignores the wheel.
  ProbeWnd* parent = Parent();
  auto* empty = List(parent, 100);
  const float p[2] = {10, 10};
  // With no items there is no item 0 to start from, so the selection stays at -1.
  empty->OnMouseWheel(-120, p);
  EXPECT_EQ(empty->GetCurSel(), -1);
}

// A change of selection is told twice to the parent: code 6 inside SetCurSel and code 5 through
// the queue. Both carry the new and the old index in one value, and the script handler gets the
// new index.
TEST_F(ListBoxTest, SelectionNotifiesBeforeAtOnceAndAfterQueued) {
  ProbeWnd* parent = Parent();
  auto* list = List(parent, 100);
  Fill(list, {10, 10, 10});
  // The handler appends each index to a global, so the string shows both how often it ran and in
  // which order.
  list->SetEventHandler(17, ScriptFunction("return function(w, i) picked = (picked or '') .. i .. ' ' end"));
  Eval("picked = nil");
  struct Case {
    int index;
    int value;  // (new << 16) | (old & 0xFFFF)
  };
  int old = -1;
  // The rows follow one another, each starting from the selection of the one before. From -1 to 2
  // gives 0x0002 above and 0xFFFF below, since -1 is cut to 16 bits. From 2 to 0 gives 0x00000002,
  // and from 0 to -1 gives 0xFFFF0000.
  for (const Case& c : {Case{2, 0x0002FFFF}, Case{0, 0x00000002}, Case{-1, static_cast<int>(0xFFFF0000u)}}) {
    SCOPED_TRACE(c.index);
    parent->notifications.clear();
    list->SetCurSel(c.index);
    // Must be checked before Drain, which delivers the queued code 5 and would hide which of the
    // two came at once.
    ASSERT_EQ(parent->notifications.size(), 1u) << "code 6 is sent at once";
    EXPECT_EQ(parent->notifications[0], (ProbeWnd::Notification{list, 4, 6, c.value}));
    host->Drain();
    ASSERT_EQ(parent->notifications.size(), 2u);
    EXPECT_EQ(parent->notifications[1], (ProbeWnd::Notification{list, 4, 5, c.value}));
    old = c.index;
  }
  EXPECT_EQ(old, -1);
  EXPECT_EQ(Eval("return picked"), "2 0 -1 ");
  // Indices past the end or below -1 change nothing and say nothing.
  parent->notifications.clear();
  list->SetCurSel(3);
  list->SetCurSel(-2);
  host->Drain();
  EXPECT_TRUE(parent->notifications.empty());
  // Without the notification style: the handler only.
  list->RemoveStyle(tln::ui::kStyleNotifyParent);
  list->SetCurSel(1);
  host->Drain();
  EXPECT_TRUE(parent->notifications.empty());
  EXPECT_EQ(Eval("picked = nil return 1"), "1");
}

TEST_F(ListBoxTest, ClicksSelectAndDoubleClicksNeedOneItem) {
  ProbeWnd* parent = Parent();
  auto* list = List(parent, 100);
  Fill(list, {10, 10, 10});
  // The list's top is at 100, so the screen position 112 is 12 inside it.
  Press(110, 112);  // item 1 runs 11 .. 21
  Release(110, 112);
  EXPECT_EQ(list->GetCurSel(), 1);
  struct Case {
    float y1, y2;
    bool reported;
  };
  // Points 12 and 20 both lie in item 1. Points 5 and 15 lie in items 0 and 1, so the two clicks
  // do not share an item. Point 50 is below the content, which ends at 33.
  for (const Case& c : {Case{12, 20, true}, Case{5, 15, false}, Case{50, 50, false}}) {
    SCOPED_TRACE(c.y1);
    // Delivers what the earlier click or row left in the queue, so that clearing the list
    // afterwards leaves only this double click to be counted.
    host->Drain();
    parent->notifications.clear();
    const float a[2] = {10, c.y1}, b[2] = {10, c.y2};
    EXPECT_EQ(list->OnDoubleClick(a, b), c.reported);
    host->Drain();
    const std::vector<int> codes = Codes(parent);
    // Only code 4, the double click, is counted, so other notifications do not disturb the result.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 4), c.reported ? 1 : 0);
  }
}

TEST_F(ListBoxTest, AFarItemScrollsToHalfAViewBelowTheTop) {
  ProbeWnd* parent = Parent();
  auto* list = List(parent, 100);
  std::vector<float> heights(20, 10);
  for (float h : heights) Fill(list, {h});
  struct Case {
    int index;
    float offset;  // the scroll position after
  };
  // Item i lies at 11 i; the view is 100 high: a top outside 25 .. 75 scrolls.
  for (const Case& c : {Case{15, 165 - 50}, Case{14, 165 - 50}, Case{19, 120}, Case{0, 0}}) {
    SCOPED_TRACE(c.index);
    list->SetCurSel(c.index);
    EXPECT_FLOAT_EQ(list->GetVScroll()->GetPos(), c.offset);
  }
}

// The list deletes an item window when it is removed and the rest when it is itself deleted. A
// clone starts with no items, so two lists do not end up owning the same window.
TEST_F(ListBoxTest, ItemWindowsBelongToTheList) {
  ProbeWnd* parent = Parent();
  auto* list = List(parent, 100);
  Fill(list, {10, 10});
  // Both pointers are taken beforehand, since the list can no longer supply them after the removal
  // and the deletion.
  Wnd* first = list->GetItem(0);
  Wnd* second = list->GetItem(1);
  std::unique_ptr<Wnd> clone(static_cast<Wnd*>(list->Clone()));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(static_cast<WndsListBoxWnd*>(clone.get())->GetCount(), 0);
  list->RemoveItem(0);
  EXPECT_FALSE(Wnd::IsLive(first));
  delete list;
  EXPECT_FALSE(Wnd::IsLive(second));
}

TEST_F(ListBoxTest, WindowListScriptRefusesWhatItCannotHold) {
  ProbeWnd* parent = Parent();
  auto* list = List(parent, 100);
  Fill(list, {10});
  SetGlobal("w", list);
  SetGlobal("p", parent);
  // Belongs to nobody until the script inserts it. From then on the list owns it, and
  // RemoveAllItems in the table deletes it.
  auto* loose = new Wnd();
  loose->Create(CStr(), kPlain, UIRect{0, 0, 30, 12}, 0);
  SetGlobal("x", loose);
  // The rows run in order on one list. A number, a table, the list itself, its parent, UI and nil
  // are refused with -1. Inserting x at -3 appends it as item 1, and adding it again is refused
  // because the list already holds it. Item data is unsigned 32 bits, so -1 comes back as
  // 4294967295.
  ExpectEach(
      {
          {"return w:AddItem(5)", "-1"},
          {"return w:AddItem({})", "-1"},
          {"return w:AddItem(w)", "-1"},
          {"return w:AddItem(p)", "-1"},
          {"return w:AddItem(UI)", "-1"},
          {"return w:InsertItem(nil, 0)", "-1"},
          {"return w:InsertItem(x, -3)", "1"},
          {"return w:AddItem(x)", "-1"},
          {"return w:GetItem(1) == x", "true"},
          {"return w:GetItem(2)", "nil"},
          {"return w:GetItem(-1)", "nil"},
          {"w:SetItemData(1, 7) return w:GetItemData(1)", "7"},
          {"w:SetItemData(9, 7) return w:GetItemData(9)", "0"},
          {"w:SetItemData(1, -1) return w:GetItemData(1)", "4294967295"},
          {"return w:RemoveItem(2)", "0"},
          {"return w:GetCount()", "2"},
          {"w:SetCurSel(1) return w:GetCurSel()", "1"},
          {"w:SetDrawFlags(1) w:RecalcLayoutAll() w:RecalcLayout() return w:GetCount()", "2"},
          {"return w:RemoveAllItems(), w:GetCount()", "1,0"},
          {"return w:GetCurSel()", "-1"},
      },
      [](const char* code) { return EvalAllOn(State(), code); });
  EXPECT_FALSE(Wnd::IsLive(loose));
  Eval("p = nil x = nil");
}

TEST_F(ListBoxTest, TextListScriptMethods) {
  ProbeWnd* parent = Parent();
  auto* list = List<StringsListBoxWnd>(parent, 100);
  SetGlobal("w", list);
  // The test's own reference keeps the handle valid for the comparisons below, after the script
  // has released the one it took.
  const int a = LoadTexture("textures/frame0.tga");
  // The rows build on each other. After the inserts the list is zero, one, two, last, end: both -1
  // and 99 append. Removing index 7 answers 0, removing 4 drops "end", and four items remain for
  // the copy below.
  ExpectEach(
      {
          {"return w:AddItem('one'), w:AddItem('two')", "0,1"},
          {"return w:InsertItem('zero', 0), w:InsertItem('last', -1), w:InsertItem('end', 99)", "0,3,4"},
          {"return w:GetItem(0), w:GetItem(4), w:GetItem(5), w:GetItem(-1)", "zero,end,,"},
          {"w:SetItemData(2, 3) return w:GetItemData(2), w:GetItemData(7)", "3,0"},
          {"return w:RemoveItem(7), w:RemoveItem(4), w:GetCount()", "0,1,4"},
          {"w:SetCurSel(2) return w:GetCurSel()", "2"},
          {"w:SetWidthDecrease(4) w:RecalcLayout() return 1", "1"},
          {"t = UI:GetTexture('textures/frame0.tga') w:SetItemBackground(t, 3) UI:ReleaseTexture(t) return 1", "1"},
      },
      [](const char* code) { return EvalAllOn(State(), code); });
  EXPECT_EQ(list->GetItemBackground(), a);
  // Only the item background was set, so the one for the selection must still be without a
  // texture.
  EXPECT_EQ(list->GetSelectionBackground(), -1);
  // A copy keeps the items and the list fields.
  std::unique_ptr<StringsListBoxWnd> copy(static_cast<StringsListBoxWnd*>(list->Clone()));
  ASSERT_NE(copy, nullptr);
  // Text items are copied along with the list, unlike the windows of a window list, whose clone
  // starts empty.
  EXPECT_EQ(copy->GetCount(), 4);
  EXPECT_EQ(copy->GetItem(1), CStr("one"));
  EXPECT_EQ(copy->GetCurSel(), 2);
  EXPECT_EQ(copy->GetItemBackground(), a);
  EXPECT_NE(copy->GetVScroll(), nullptr);
  Eval("t = nil");
  ReleaseTexture(a);
}

TEST_F(ListBoxTest, PaintHighlightsTheSelectionAndDrawsOnlyWhatShows) {
  ProbeWnd* parent = Parent();
  auto* list = List<StringsListBoxWnd>(parent, 100);
  list->SetFontById(0);
  for (int i = 0; i < 200; ++i) list->AddItem(CStr("item"));
  // The highlight is recognised by its colour, palette entry 1, among all the quads of the frame.
  const unsigned selected = tln::ui::FindGfxServer()->ResolveColor(1);
  struct Case {
    int selection;
    unsigned flags;
    int highlights;
  };
  // Draw flag 1 turns the highlight off although an item is selected, and without a selection
  // there is none to draw.
  for (const Case& c : {Case{1, 0, 1}, Case{1, 1, 0}, Case{-1, 0, 0}}) {
    SCOPED_TRACE(c.flags);
    list->SetCurSel(c.selection);
    list->SetDrawFlags(c.flags);
    const auto quads = Quads([&] { station->DrawFrame(); });
    EXPECT_EQ(std::count_if(quads.begin(), quads.end(), [&](const auto& q) { return q.argb == selected; }), c.highlights);
  }
  // Items outside the client area draw no text: a handful of the 200 show.
  const float line = list->Item(1)->posY;
  // The row height is a divisor below, so the test stops here if it is not positive.
  ASSERT_GT(line, 0);
  const auto calls = CallsDuring([&] { station->DrawFrame(); });
  const auto texts = std::count(calls.begin(), calls.end(), "BeginTextDraw()");
  // The view is 100 high. With rows of 15, for example, 100 / 15 is cut to 6, so 6 to 8 texts are
  // accepted. The extra two allow for rows that are only partly in view.
  EXPECT_GE(texts, static_cast<long>(100 / line));
  EXPECT_LE(texts, static_cast<long>(100 / line) + 2);
}

}  // namespace
}  // namespace tln_test
