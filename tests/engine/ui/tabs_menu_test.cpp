// Tab controls (tab positions, selection and its two notifications, Tab keys, page fitting) and
// cascading menus (item layout, the path opened under the mouse, choosing an item, colours).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ui/MenuWnd.h"
#include "engine/ui/TabWnd.h"
#include "tests/engine/ui/widget_fixture.h"

namespace tln_test {
namespace {

using namespace tln::ui;

// The fixture shared by the tab tests and, through MenuTest, the menu tests. Tabs() builds the
// control the tab tests work on, and the text helpers measure captions at run time so that
// expected sizes follow the font in use.
class TabsMenuTest : public WidgetTest {
 protected:
  std::vector<tln::Class*> Classes() const override {
    return {&Wnd::StaticClass(), &ButtonWnd::StaticClass(), &GlyphButton::StaticClass(), &TabWnd::StaticClass(),
            &MenuWnd::StaticClass()};
  }
  // A 300 x 200 tab control of the parent with three 100 x 50 pages.
  TabWnd* Tabs(Wnd* parent, std::vector<Wnd*>* pages) {
    // The 300 x 200 size enters the expected numbers below: right-aligned tabs count back from x =
    // 300, and a page 100 wide is centred at x = 100.
    auto* tabs = Add<TabWnd>(parent, 0, 0, 300, 200, kPlain);
    for (const char* caption : {"one", "two", "three"}) {
      auto* page = new Wnd();
      page->Create(CStr(), kPlain, UIRect{0, 0, 100, 50}, 0);
      TabDesc desc;
      desc.caption = CStr(caption);
      // The helper returns a value, so it can't use the ASSERT macros, which need a void function.
      // A failed AddTab is reported and the loop goes on.
      EXPECT_GE(tabs->AddTab(page, desc), 0);
      pages->push_back(page);
    }
    return tabs;
  }
  static float TextWidth(const char* text) {
    float w = 0, h = 0;
    GetGfxServer()->GetTextExtent(CStr(text), 0, 0, 0, &w, &h);
    return w;
  }
  static float TextHeight() {
    float w = 0, h = 0;
    GetGfxServer()->GetTextExtent(CStr("A"), 0, 0, 0, &w, &h);
    return h;
  }
};

// A script may remove the shown page or a tab button: the button's tab stays without one,
// and the page stays the tab's (the control holds it) until the control goes.
TEST_F(TabsMenuTest, PagesAndButtonsAScriptRemovesLeaveTheControlSound) {
  ProbeWnd* parent = Parent();
  std::vector<Wnd*> pages;
  TabWnd* tabs = Tabs(parent, &pages);
  ASSERT_EQ(pages[0]->GetParent(), tabs);
  SetGlobal("p", pages[0]);
  SetGlobal("b", tabs->GetTabButton(1));
  // Page 0 is the shown one, since the first tab added is selected. Button 1 belongs to a tab that
  // is not shown.
  Eval("p:Remove() b:Remove()");
  station->DrawFrame();
  EXPECT_EQ(tabs->GetTabButton(1), nullptr);
  EXPECT_EQ(tabs->GetTabCount(), 3);
  ASSERT_TRUE(Wnd::IsLive(pages[0]));
  EXPECT_EQ(pages[0]->GetParent(), nullptr);
  // Tab 0 is still the current one, and selecting the current tab changes nothing, so the test
  // goes to tab 2 first. Coming back is what attaches the removed page again.
  tabs->SelectTab(2);
  tabs->SelectTab(0);
  EXPECT_EQ(pages[0]->GetParent(), tabs);
  TabLayout layout = tabs->GetLayout();
  layout.spacing = 5;
  tabs->SetLayout(layout);
  // Tab 1 has no button and adds no width, but the gaps on both sides of it still count, hence 2 *
  // 5 after the first button's width.
  EXPECT_FLOAT_EQ(tabs->GetTabPos(2), tabs->GetTabPos(0) + tabs->GetTabButton(0)->GetWidth() + 2 * 5);
  station->DrawFrame();
  delete tabs;
  for (Wnd* page : pages) EXPECT_FALSE(Wnd::IsLive(page));
  // Page 0 is deleted by now, so the script globals that named it and the button are cleared.
  Eval("p = nil b = nil");
}

TEST_F(TabsMenuTest, TabPositionsLeftAndRightAligned) {
  ProbeWnd* parent = Parent();
  std::vector<Wnd*> pages;
  TabWnd* tabs = Tabs(parent, &pages);
  struct Case {
    const char* pane;  // "tiled": its frame has no round corner
    int align;
    std::vector<float> x;
  };
  // With widths 40, 60, 50 and spacing 5, left alignment gives 0, 0 + 40 + 5 = 45 and 45 + 60 + 5
  // = 110. Right alignment puts tab 0 at the right edge and runs leftwards: 300 - 40 = 260, 260 -
  // 5 - 60 = 195, 195 - 5 - 50 = 140.
  const Case cases[] = {
      {"tiled", 0, {0, 45, 110}},
      {"tiled", 1, {260, 195, 140}},
      {"defaultWnd", 0, {4, 49, 114}},  // the frame's round corner of 4
  };
  const float widths[3] = {40, 60, 50};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pane) + " " + std::to_string(c.align));
    tabs->SetPane(CStr(c.pane));
    TabLayout layout = tabs->GetLayout();
    layout.spacing = 5;
    layout.align = c.align;
    tabs->SetLayout(layout);
    // Set after the pane and layout in each case, so the expected positions rest on these widths
    // whatever those calls do to the buttons. The positions are read in a second loop because
    // right-aligned ones depend on the widths.
    for (int i = 0; i < 3; ++i) tabs->GetTabButton(i)->SetWidth(widths[i]);
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(tabs->GetTabPos(i), c.x[static_cast<size_t>(i)]) << i;
      EXPECT_EQ(tabs->GetTabButton(i)->GetId(), 500 + i);
      EXPECT_FALSE(tabs->GetTabButton(i)->HasStyle(0x3000));
    }
  }
  // Zero is also a valid position, that of the first left-aligned tab, so the result alone doesn't
  // tell a bad index.
  EXPECT_FLOAT_EQ(tabs->GetTabPos(3), 0) << "out of range";
  EXPECT_EQ(tabs->AddTab(nullptr, TabDesc{}), -1);
  EXPECT_EQ(tabs->GetTabCount(), 3);
}

TEST_F(TabsMenuTest, SelectingATabNotifiesAtOnceThenQueuedAndShowsOnlyItsPage) {
  ProbeWnd* parent = Parent();
  std::vector<Wnd*> pages;
  TabWnd* tabs = Tabs(parent, &pages);
  // Adding the tabs already selected the first one. Draining and then clearing makes the counts
  // below start from this test's own selection.
  host->Drain();
  parent->notifications.clear();
  EXPECT_EQ(tabs->GetCurrent(), 0) << "the first tab is selected when added";
  // SelectTab returns the index that was current before the call, here 0. When nothing changes,
  // that is the tab still shown.
  EXPECT_EQ(tabs->SelectTab(2), 0);
  ASSERT_EQ(parent->notifications.size(), 1u);
  EXPECT_EQ(parent->notifications[0].code, 6);
  // Tab 2 sits in the upper 16 bits: 2 * 65536 = 0x00020000. This notification, code 6, has
  // arrived before any drain, while code 5 waits in the queue.
  EXPECT_EQ(parent->notifications[0].value, 0x00020000);
  host->Drain();
  ASSERT_EQ(parent->notifications.size(), 2u);
  EXPECT_EQ(parent->notifications[1].code, 5);
  EXPECT_EQ(parent->notifications[1].value, 0x00020000);
  EXPECT_EQ(pages[2]->GetParent(), tabs);
  EXPECT_EQ(pages[0]->GetParent(), nullptr);
  EXPECT_EQ(pages[1]->GetParent(), nullptr);
  // The shown tab or one out of range changes nothing and sends nothing.
  EXPECT_EQ(tabs->SelectTab(2), 2);
  EXPECT_EQ(tabs->SelectTab(3), 2);
  host->Drain();
  EXPECT_EQ(parent->notifications.size(), 2u);
  // A click of a tab button selects its tab.
  EXPECT_EQ(tabs->OnNotify(tabs->GetTabButton(1), 501, 1, 0), 1);
  EXPECT_EQ(tabs->GetCurrent(), 1);
}

TEST_F(TabsMenuTest, TabKeysStopAtTheEnds) {
  ProbeWnd* parent = Parent();
  std::vector<Wnd*> pages;
  TabWnd* tabs = Tabs(parent, &pages);
  struct Case {
    int from;
    unsigned key;
    int to;
  };
  // Selection doesn't wrap round at either end. The 0x2000 row shows a real step back, from 2 to
  // 1, while the 0x1000 row shows that stepping back from 0 stays there.
  const Case cases[] = {
      {0, 3 | 0x1000, 0},  // Shift+Tab on the first
      {2, 3, 2},           // Tab on the last
      {0, 3, 1},
      {2, 3 | 0x2000, 1},
      {1, 4, 1},  // not the Tab key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.key));
    // The cases share one control, so each sets its own starting tab rather than relying on the
    // row before.
    tabs->SelectTab(c.from);
    EXPECT_EQ(tabs->OnKey(c.key, 15, 1), 0) << "never consumed";
    EXPECT_EQ(tabs->GetCurrent(), c.to);
    tabs->OnKey(c.key, 15, 0);
    EXPECT_EQ(tabs->GetCurrent(), c.to) << "releases do nothing";
  }
}

TEST_F(TabsMenuTest, PagesAreCentredOrClippedToTheClientArea) {
  ProbeWnd* parent = Parent();
  std::vector<Wnd*> pages;
  TabWnd* tabs = Tabs(parent, &pages);
  UIRect c;
  tabs->GetClientRect(&c);
  EXPECT_FLOAT_EQ(c.y, 2 * 10 + tabs->GetLayout().height + TextHeight()) << "room for the tabs and a hint line";
  auto* big = new Wnd();
  big->Create(CStr(), kPlain, UIRect{7, 7, 1000, 1000}, 0);
  // A page larger than the client area loses its own position and size and takes the client
  // rectangle exactly.
  tabs->FitPage(big);
  EXPECT_EQ((std::vector<float>{big->GetLeft(), big->GetTop(), big->GetWidth(), big->GetHeight()}),
            (std::vector<float>{c.x, c.y, c.width, c.height}));
  // This page was fitted but never added as a tab, so the control doesn't own it and the test must
  // delete it.
  delete big;
  // Page 1 has never been selected, so its centred position doesn't depend on being shown.
  const UIRect p = pages[1]->Rect();
  EXPECT_FLOAT_EQ(p.x, (300 - 100) / 2.0f);
  EXPECT_FLOAT_EQ(p.y, c.y + (c.height - 50) / 2);
}

TEST_F(TabsMenuTest, TheControlReleasesItsPages) {
  ProbeWnd* parent = Parent();
  std::vector<Wnd*> pages;
  TabWnd* tabs = Tabs(parent, &pages);
  // Pages 1 and 2 have no parent at this point, so their release can't come from the deletion of
  // child windows; the control must hold them itself.
  delete tabs;
  for (Wnd* page : pages) EXPECT_FALSE(Wnd::IsLive(page));
}

// ---- menus -------------------------------------------------------------------------------

class MenuTest : public TabsMenuTest {
 protected:
  void SetUp() override {
    TabsMenuTest::SetUp();
    // The first pointer is the next item in the column, the second the first item of the sub-menu,
    // the third the parent. The tree is File (Open, Quit) and Edit. The leaves carry the event
    // types 4101 to 4103 that choosing them posts.
    items_[0] = {&items_[1], &items_[2], nullptr, CStr("File"), CStr(), 0, {}};
    items_[1] = {nullptr, nullptr, nullptr, CStr("Edit"), CStr(), 4101, {}};
    items_[2] = {&items_[3], nullptr, &items_[0], CStr("Open"), CStr(), 4102, {}};
    items_[3] = {nullptr, nullptr, &items_[0], CStr("Quit"), CStr(), 4103, {}};
  }
  MenuWnd* Menu() {
    auto* menu = new MenuWnd();
    station->AddChild(menu);
    // SetItems writes each top-level item's rectangle into items_ at once, so tests can read them
    // before any frame is drawn. The menu works on the fixture's own items, not on copies.
    menu->SetItems(&items_[0]);
    return menu;
  }
  // Runs the menu modally: f runs in its first frame; the menu's result. The event types f
  // posted are kept.
  int RunModal(MenuWnd* menu, const std::function<void()>& f) {
    // framesRun keeps counting over several runs and is raised before onFrame is called, so the
    // first frame of this run sees the present count plus one.
    const int first = host->framesRun + 1;
    posted_.clear();
    host->onFrame = [&](int) {
      if (host->framesRun != first) return;
      f();
      // onFrame runs before the frame's drain, so what f posted is still in the queue here and
      // would be gone afterwards.
      for (const tln::AppEvent& e : host->queue) posted_.push_back(e.type);
    };
    const int result = station->DoModal(menu);
    // The lambda refers to locals of this call, so it must not stay installed after the return.
    host->onFrame = nullptr;
    // A drain stops as soon as the loop is told to quit, which can leave events queued; they are
    // dispatched here so that the next run starts with an empty queue.
    host->Drain();
    return result;
  }
  static int Centre(const UIRect& r, bool y) { return static_cast<int>(y ? r.y + r.height / 2 : r.x + r.width / 2); }
  void ClickOn(const UIRect& r) {
    // The move comes first because it makes the item under the mouse the hot one, as a real mouse
    // would before a click.
    Move(Centre(r, false), Centre(r, true));
    Press(Centre(r, false), Centre(r, true));
    Release(Centre(r, false), Centre(r, true));
  }
  MenuItem items_[4];
  std::vector<int> posted_;
};

TEST_F(MenuTest, ItemsAreSizedFromTheirCaptionsAndColumnsOpenUnderTheMouse) {
  MenuWnd* menu = Menu();
  const float topWidth = std::max(TextWidth("File"), TextWidth("Edit")) + 8;
  const float h = TextHeight() + 2;
  EXPECT_EQ((std::vector<float>{items_[1].rect.x, items_[1].rect.y, items_[1].rect.width, items_[1].rect.height}),
            (std::vector<float>{0, h, topWidth, h}));
  EXPECT_FLOAT_EQ(menu->GetWidth(), topWidth);
  EXPECT_FLOAT_EQ(menu->GetHeight(), 2 * h);
  EXPECT_EQ(items_[0].text, CStr("File"));
  std::vector<unsigned> colours;
  RunModal(menu, [&] {
    Move(Centre(items_[0].rect, false), Centre(items_[0].rect, true));
    EXPECT_EQ(menu->GetHot(), &items_[0]);
    // The sub-menu's column opens right of the open ones, at its parent's height.
    EXPECT_FLOAT_EQ(items_[2].rect.x, topWidth);
    // The sub-menu starts at File's height, y = 0, so Quit, its second row, is one item height
    // down.
    EXPECT_FLOAT_EQ(items_[3].rect.y, h);
    EXPECT_FLOAT_EQ(menu->GetWidth(), topWidth + std::max(TextWidth("Open"), TextWidth("Quit")) + 8);
    Move(Centre(items_[3].rect, false), Centre(items_[3].rect, true));
    EXPECT_EQ(menu->GetHot(), &items_[3]);
    EXPECT_EQ(menu->GetOpen(), (std::vector<MenuItem*>{menu->GetRoot(), &items_[0]})) << "the path stays open";
    for (const tln::RendererQuadRecord& q : Quads([&] { station->DrawFrame(); })) colours.push_back(q.argb);
    // Ends the modal loop. Without it the host would go on running frames up to its limit.
    menu->Close(0);
  });
  const auto count = [&](unsigned c) { return std::count(colours.begin(), colours.end(), c); };
  EXPECT_EQ(count(MenuWnd::kHotColour), 1);
  // Four items are drawn with the sub-menu open. Quit is hot, and File, Edit and Open have the
  // plain colour, so an item on the open path isn't highlighted.
  EXPECT_EQ(count(MenuWnd::kItemColour), 3);
  for (const auto& [mouseIn, colour] : {std::pair{false, MenuWnd::kIdleColour}, std::pair{true, MenuWnd::kMouseOverColour}}) {
    SCOPED_TRACE(mouseIn);
    if (mouseIn) {
      menu->OnMouseIn();
    } else {
      menu->OnMouseOut();
    }
    colours.clear();
    for (const tln::RendererQuadRecord& q : Quads([&] { station->DrawFrame(); })) colours.push_back(q.argb);
    EXPECT_EQ(count(colour), 2) << "the top-level items when not modal";
  }
}

TEST_F(MenuTest, ReleasingChoosesOnlyALeaf) {
  struct Case {
    const char* name;
    int target;  // item index, -1 outside every item
    bool empty;
    std::vector<int> posted;
  };
  const Case cases[] = {
      {"leaf", 1, false, {4101}},
      {"item with a sub-menu", 0, false, {}},
      {"outside every item", -1, false, {}},
      {"empty menu", -1, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuWnd* menu = Menu();
    if (c.empty) menu->SetItems(nullptr);
    const int result = RunModal(menu, [&] {
      const UIRect outside{700, 500, 10, 10};
      ClickOn(c.target < 0 ? outside : items_[c.target].rect);
    });
    // The result is 0 for a chosen leaf too: the choice reaches the application as the item's
    // posted event, not as the result of the modal run.
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(station->IsModal(menu)) << "closed";
    std::vector<int> posted;
    // The queue can hold events of other types as well, so only the range used by the items is
    // compared.
    for (int type : posted_) {
      if (type >= 4101 && type <= 4103) posted.push_back(type);
    }
    EXPECT_EQ(posted, c.posted);
    menu->ScheduleDelete();
  }
}

}  // namespace
}  // namespace tln_test
