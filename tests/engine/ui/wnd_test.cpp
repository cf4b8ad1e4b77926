// The window base: geometry (quads, pivot, rotation, the winding test, client rectangle), the
// tree and its dispatch queues, tab order, dragging and showing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/script/Scriptable.h"
#include "tests/engine/ui/ui_fixture.h"

namespace tln_test {
namespace {

constexpr float kPi = 3.14159265f;

void ExpectQuad(const Wnd& w, const std::vector<float>& expected) {
  float quad[8];
  w.GetAbsQuad(quad);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(quad[i], expected[static_cast<size_t>(i)], 1e-3f) << "value " << i;
}

using WndTest = UiTest;

// ---- geometry ----------------------------------------------------------------------------

TEST_F(WndTest, QuadIsTheAbsoluteRectangleMovedByPivotAndTurnedAboutItsCorner) {
  Wnd* parent = Add<Wnd>(nullptr, 10, 20, 500, 500);
  Wnd* w = Add<Wnd>(parent, 100, 100, 100, 50);
  // Plain: the absolute rectangle, the parent's position added.
  ExpectQuad(*w, {110, 120, 210, 120, 210, 170, 110, 170});

  // A pivot at the centre puts the centre on the position.
  w->SetPivotXY(50, 25);
  ExpectQuad(*w, {60, 95, 160, 95, 160, 145, 60, 145});

  // A quarter turn about the absolute corner (110, 120): x' = 110 - dy, y' = 120 + dx.
  w->SetPivotXY(0, 0);
  w->SetAngle(kPi / 2);
  ExpectQuad(*w, {110, 120, 110, 220, 60, 220, 60, 120});
  // The parent's angle adds to it.
  w->SetAngle(kPi / 4);
  parent->SetAngle(kPi / 4);
  EXPECT_NEAR(w->GetAbsAngle(), kPi / 2, 1e-6f);
  ExpectQuad(*w, {110, 120, 110, 220, 60, 220, 60, 120});
}

TEST_F(WndTest, SetPoly3MovesCorner3Only) {
  Wnd* w = Add<Wnd>(nullptr, 0, 0, 10, 10);
  w->SetPoly3(1, 2);
  EXPECT_EQ(w->GetPoly3X(), 1);
  EXPECT_EQ(w->GetPoly3Y(), 2);
  for (float v : {w->GetPoly0X(), w->GetPoly0Y(), w->GetPoly1X(), w->GetPoly1Y(), w->GetPoly2X(), w->GetPoly2Y()}) {
    EXPECT_EQ(v, 0);
  }
  ExpectQuad(*w, {0, 0, 10, 0, 10, 10, 1, 12});
}

TEST_F(WndTest, ContainsPointWindsAboutStraightAndTurnedQuads) {
  struct Case {
    float angle;
    float x, y;
    bool inside;
  };
  // A 100 x 100 window at (200, 200). Turned by 45 degrees about its corner it is a diamond
  // with corners (200, 200), (270.7, 270.7), (200, 341.4), (129.3, 270.7).
  const Case cases[] = {
      {0, 250, 250, true},    {0, 201, 299, true},    {0, 199, 250, false},   {0, 250, 301, false},
      {0, 150, 150, false},   {kPi / 4, 200, 270, true}, {kPi / 4, 280, 210, false},
      // Both across one edge diagonally: the side of the edge decides.
      {kPi / 4, 230, 240, true}, {kPi / 4, 240, 230, false},
      {kPi / 4, 160, 260, true}, {kPi / 4, 135, 330, false}, {kPi / 4, 290, 290, false},
  };
  Wnd* w = Add<Wnd>(nullptr, 200, 200, 100, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "angle " << c.angle << " at " << c.x << ", " << c.y);
    w->SetAngle(c.angle);
    const float p[2] = {c.x, c.y};
    EXPECT_EQ(w->ContainsPoint(p), c.inside);
  }
}

TEST_F(WndTest, ClientEdgesWiderThanTheWindowGiveNoClientArea) {
  Wnd* w = Add<Wnd>(nullptr, 40, 60, 100, 50);
  w->SetClientEdges(1, 2, 3, 4);
  UIRect c;
  w->GetClientRect(&c);
  EXPECT_EQ(c.x, 1);
  EXPECT_EQ(c.y, 2);
  EXPECT_EQ(c.width, 96);
  EXPECT_EQ(c.height, 44);
  w->SetClientEdges(60, 30, 60, 30);
  w->GetClientRect(&c);
  EXPECT_EQ(c.width, 0);
  EXPECT_EQ(c.x, 40 + 100 / 2.0f);
  EXPECT_EQ(c.height, 0);
  EXPECT_EQ(c.y, 60 + 50 / 2.0f);
}

// ---- the tree and the dispatch queues ---------------------------------------------------------

TEST_F(WndTest, AddChildRefusesWhatIsNoWindow) {
  Wnd* w = Add<Wnd>(nullptr, 0, 0, 10, 10);
  tln::Object plain;
  EXPECT_EQ(w->AddChild(&plain), 0);
  EXPECT_EQ(w->GetNumChildren(), 0);
  EXPECT_EQ(plain.GetParent(), nullptr);
  Wnd* child = new Wnd();
  EXPECT_EQ(w->AddChild(child), 1);
  EXPECT_EQ(child->GetParent(), w);
}

TEST_F(WndTest, ZOrderInsideALinearSubtreeInvalidatesTheNearestQueueManagerOnly) {
  // root (tree) > manager (linear) > group (linear) > leaf.
  Wnd* root = Add<Wnd>(nullptr, 0, 0, 100, 100);
  Wnd* manager = Add<Wnd>(root, 0, 0, 100, 100);
  Wnd* group = Add<Wnd>(manager, 0, 0, 100, 100);
  Wnd* leaf = Add<Wnd>(group, 0, 0, 10, 10);
  manager->SetDispatchMode(1);
  group->SetDispatchMode(1);
  EXPECT_TRUE(manager->IsQueueManager());
  EXPECT_FALSE(group->IsQueueManager());
  EXPECT_FALSE(leaf->IsQueueManager());
  root->BuildQueue(root);
  manager->BuildQueue(manager);
  ASSERT_FALSE(root->NeedsQueueRebuild());
  ASSERT_FALSE(manager->NeedsQueueRebuild());
  // The group and its leaf are merged into the manager's queue.
  EXPECT_EQ(manager->GetQueue(), (std::vector<Wnd*>{group, leaf}));

  leaf->SetZOrder(-5);
  EXPECT_TRUE(manager->NeedsQueueRebuild());
  EXPECT_FALSE(root->NeedsQueueRebuild());
  manager->BuildQueue(manager);
  EXPECT_EQ(manager->GetQueue(), (std::vector<Wnd*>{leaf, group}));
  // The same z-order again changes nothing.
  leaf->SetZOrder(-5);
  EXPECT_FALSE(manager->NeedsQueueRebuild());
}

TEST_F(WndTest, EqualZOrdersKeepChildOrderAtEverySize) {
  for (int count : {5, 33, 300}) {
    SCOPED_TRACE(count);
    Wnd* manager = Add<Wnd>(nullptr, 0, 0, 100, 100);
    manager->SetDispatchMode(1);
    std::vector<Wnd*> children;
    for (int i = 0; i < count; ++i) {
      Wnd* c = Add<Wnd>(manager, 0, 0, 1, 1);
      // Three z-orders, interleaved: 1, 0, 2, 1, 0, 2, ...
      c->SetZOrder((i + 1) % 3);
      children.push_back(c);
    }
    manager->BuildQueue(manager);
    std::vector<Wnd*> expected;
    for (int z = 0; z < 3; ++z) {
      for (Wnd* c : children) {
        if (c->GetZOrder() == z) expected.push_back(c);
      }
    }
    EXPECT_EQ(manager->GetQueue(), expected);
  }
}

TEST_F(WndTest, TabStopsWrapForwardToOrderZeroAndBackwardToTheLargest) {
  Wnd* dialog = Add<Wnd>(nullptr, 0, 0, 100, 100);
  Wnd* stops[3];
  for (int i = 0; i < 3; ++i) {
    stops[i] = Add<Wnd>(dialog, 0, 0, 10, 10, kPlain | tln::ui::kStyleTabStop);
    stops[i]->SetTabOrder(2 - i);  // orders 2, 1, 0 in child order
  }
  // Not a tab stop: its order does not count.
  Add<Wnd>(dialog, 0, 0, 10, 10)->SetTabOrder(9);
  EXPECT_EQ(dialog->FindTabStop(nullptr, false), stops[2]);
  EXPECT_EQ(dialog->FindTabStop(stops[2], false), stops[1]);
  EXPECT_EQ(dialog->FindTabStop(stops[0], false), stops[2]);  // 2 + 1 wraps to 0
  EXPECT_EQ(dialog->FindTabStop(stops[2], true), stops[0]);   // 0 - 1 goes to 2
  EXPECT_EQ(dialog->FindTabStop(stops[1], true), stops[2]);
}

// ---- dragging and showing -------------------------------------------------------------------

TEST_F(WndTest, DragStaysInsideTheParentAndLosingTheCaptureCancelsIt) {
  using namespace tln::ui;
  Wnd* w = Add(nullptr, 100, 100, 50, 40, kDefaultWndStyle | kStyleDraggable | kStyleDragInParent);
  Press(110, 105);  // grabbed at (10, 5)
  EXPECT_TRUE(w->IsDragging());
  EXPECT_EQ(station->GetCapture(), w);
  Move(2000, 3);
  EXPECT_EQ(w->GetLeft(), 1024 - 50);
  EXPECT_EQ(w->GetTop(), 0);
  Move(400, 300);
  EXPECT_EQ(w->GetLeft(), 390);
  EXPECT_EQ(w->GetTop(), 295);

  // Another window takes the capture: the next move puts the window back.
  Wnd* other = Add<Wnd>(nullptr, 600, 600, 10, 10);
  station->SetCapture(other);
  const float point[2] = {5, 5};
  const float delta[2] = {0, 0};
  w->OnMouseMove(point, delta);
  EXPECT_FALSE(w->IsDragging());
  EXPECT_EQ(w->GetLeft(), 100);
  EXPECT_EQ(w->GetTop(), 100);
  EXPECT_EQ(station->GetCapture(), nullptr);

  // A drag ended by the button keeps where it went.
  Press(110, 105);
  Move(200, 205);
  Release(200, 205);
  EXPECT_FALSE(w->IsDragging());
  EXPECT_EQ(w->GetLeft(), 190);
  EXPECT_EQ(w->GetTop(), 200);
  EXPECT_EQ(station->GetCapture(), nullptr);
}

TEST_F(WndTest, ShowAtOnceOrFading) {
  TestClock clock;
  Wnd* w = Add<Wnd>(nullptr, 0, 0, 10, 10, 0x00C);
  ASSERT_FALSE(w->IsVisible());
  w->Show(true, 0);
  EXPECT_TRUE(w->IsVisible());
  EXPECT_EQ(w->GetShowTtl(), 0);

  // A fading hide keeps the window visible until the fade ends.
  w->Show(false, 500);
  EXPECT_TRUE(w->IsVisible());
  EXPECT_EQ(w->GetShowTtl(), -500);

  // Showing what is visible changes nothing.
  Wnd* shown = Add<Wnd>(nullptr, 0, 0, 10, 10);
  shown->Show(true, 500);
  EXPECT_TRUE(shown->IsVisible());
  EXPECT_EQ(shown->GetShowTtl(), 0);
  shown->Show(false, 0);
  EXPECT_FALSE(shown->IsVisible());

  // A fading show of a hidden window makes it visible for the fade.
  shown->Show(true, -300);
  EXPECT_TRUE(shown->IsVisible());
  EXPECT_EQ(shown->GetShowTtl(), 300);
}

}  // namespace
}  // namespace tln_test
