// What a dialog of many windows relies on: the record of live windows under births and
// deaths in any order, and a window element whose attributes repeat or differ in case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/ui/UISerialization.h"
#include "tests/engine/ui/ui_fixture.h"

namespace tln_test {
namespace {

using LiveTest = UiTest;

// Windows made and destroyed in several orders: every survivor stays known, every destroyed
// one is forgotten, however the record's slots were shared.
TEST_F(LiveTest, EveryLiveWindowIsKnownAfterDeathsInAnyOrder) {
  struct Order {
    const char* name;
    size_t first;  // the first index destroyed
    size_t step;   // then every step-th
  };
  const Order orders[] = {{"every other", 0, 2}, {"every third from the end", 2, 3}, {"a run", 100, 1},
                          {"all", 0, 1}};
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    std::vector<Wnd*> windows;
    for (int i = 0; i < 3000; ++i) windows.push_back(new Wnd());
    const size_t end = order.step == 1 && order.first == 100 ? 1100 : windows.size();
    std::vector<const void*> dead;
    std::vector<Wnd*> alive;
    for (size_t i = 0; i < windows.size(); ++i) {
      const bool dies = i >= order.first && i < end && (i - order.first) % order.step == 0;
      if (dies) {
        dead.push_back(windows[i]);
      } else {
        alive.push_back(windows[i]);
      }
    }
    // Deaths in reverse, so that later slots of a shared run go first.
    for (size_t i = dead.size(); i-- > 0;) delete static_cast<const Wnd*>(dead[i]);
    size_t known = 0;
    for (Wnd* w : alive) known += Wnd::IsLive(w) ? 1 : 0;
    EXPECT_EQ(known, alive.size());
    size_t forgotten = 0;
    for (const void* p : dead) forgotten += Wnd::IsLive(p) ? 0 : 1;
    EXPECT_EQ(forgotten, dead.size());
    for (Wnd* w : alive) delete w;
    for (Wnd* w : alive) EXPECT_FALSE(Wnd::IsLive(w));
  }
  EXPECT_FALSE(Wnd::IsLive(nullptr));
}

// The first attribute of a name counts, and names are compared exactly.
TEST_F(LiveTest, ARepeatedAttributeCountsOnceAndNamesKeepTheirCase) {
  Wnd* w = tln::ui::LoadDialog(CStr("layout/repeated_attributes.xml"));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->GetStyle(), 516u);
  EXPECT_EQ(w->Rect().x, 5.0f);
  EXPECT_EQ(w->Rect().height, 8.0f);
  EXPECT_EQ(w->GetId(), 3);
  EXPECT_EQ(w->GetColor(), 0xff102030u);
  EXPECT_EQ(w->GetText(), CStr("shown"));
  UIRect client;
  w->GetClientRect(&client);
  EXPECT_EQ(client.x, 1.0f);
  EXPECT_EQ(client.height, 8.0f - 2.0f - 4.0f);
  delete w;
}

// Layout numbers: whole or not, short or long, signed, with exponents or trailing text.
TEST_F(LiveTest, LayoutNumbersReadWholeOrNot) {
  struct Case {
    const char* text;
    float value;
  };
  const Case cases[] = {{"0", 0.0f},          {"-0", -0.0f},         {"7", 7.0f},
                        {"-7", -7.0f},        {"1234567", 1234567.0f}, {"-1234567", -1234567.0f},
                        {"12345678", 12345678.0f}, {"16777217", 16777216.0f}, {"7.", 7.0f},
                        {"7.5", 7.5f},        {"-0.25", -0.25f},     {"3e2", 300.0f},
                        {"3E-2", 0.03f},      {"007", 7.0f},
                        {"+12", 12.0f},       {"1e40", 3.402823466e38f}, {"-1e40", -3.402823466e38f},
                        {"1e-50", 0.0f},      {"12.5e1", 125.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    UIRect rect;
    tln::ui::ParseRect4(&rect, CStr((std::string(c.text) + " 1 2 3").c_str()));
    EXPECT_EQ(rect.x, c.value);
    EXPECT_EQ(std::signbit(rect.x), std::signbit(c.value));
    EXPECT_EQ(rect.y, 1.0f);
    EXPECT_EQ(rect.height, 3.0f);
  }
  // Text after a number ends the scan there.
  UIRect rect;
  tln::ui::ParseRect4(&rect, CStr("5x 1"));
  EXPECT_EQ(rect.x, 5.0f);
  EXPECT_EQ(rect.y, 0.0f);
}

}  // namespace
}  // namespace tln_test
