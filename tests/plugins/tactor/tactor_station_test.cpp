// Clicks on the whole way a player's click takes: the window layer's messages, the input
// plug-in's worker and buttons, the application's frame (its input fetch and event ring) and
// the window station's routing to a button, whose parent is told of the click.
#include <string>
#include <vector>

#include "engine/app/Application.h"
#include "engine/ui/ButtonWnd.h"
#include "engine/ui/Wnd.h"
#include "tests/plugins/tactor/tactor_fixture.h"

namespace tln_test {
namespace {

using tln::ui::UIRect;
using tln::ui::Wnd;

// The button's mouse calls, in order.
class ProbeButton : public tln::ui::ButtonWnd {
 public:
  bool OnLButton(int down, const float point[2]) override {
    presses.push_back(down);
    return ButtonWnd::OnLButton(down, point);
  }
  std::vector<int> presses;
};

class Panel : public Wnd {
 public:
  int OnNotify(Wnd* from, int id, int code, int value) override {
    if (code == tln::ui::kNotifyClick) ++clicks;
    return Wnd::OnNotify(from, id, code, value);
  }
  int clicks = 0;
};

class TactorStationTest : public TactorTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TactorTest::SetUp());
    app = new tln::Application();
    panel = new Panel();
    ASSERT_TRUE(panel->Create(CStr(), 0, UIRect{0, 0, 640, 480}, 1));
    app->GetStation().AddChild(panel);
    button = new ProbeButton();
    ASSERT_TRUE(button->Create(CStr("go"), 0, UIRect{100, 100, 100, 30}, 7));
    panel->AddChild(button);
    ASSERT_NE(Start(), nullptr);
    app->m_input = input;
    app->m_active = 1;
  }
  void TearDown() override {
    if (app) {
      app->m_input = nullptr;
      app->GetStation().RemoveAllChildren();
      delete app;
    }
    tln::win::ClearMessages();
    TactorTest::TearDown();
  }

  void Post(unsigned type, int x, int y) { tln::win::PostMessage(window, type, 0, tln::win::MakeLParam(x, y)); }
  // Frames until the panel has heard of `clicks` clicks, or a generous bound has passed.
  bool FramesUntilClicks(int clicks) {
    return WaitUntil([&] {
      app->OneFrame();
      return panel->clicks >= clicks;
    });
  }

  tln::Application* app = nullptr;
  Panel* panel = nullptr;
  ProbeButton* button = nullptr;
};

// Press and release posted in one go, as a touchpad's tap or an instant synthetic click comes.
TEST_F(TactorStationTest, AClickShorterThanAFrameClicksTheButton) {
  using tln::win::kMsgLButtonDown;
  using tln::win::kMsgLButtonUp;
  Post(tln::win::kMsgMouseMove, 150, 110);
  app->OneFrame();
  EXPECT_TRUE(button->IsHover());
  Post(kMsgLButtonDown, 150, 110);
  Post(kMsgLButtonUp, 150, 110);
  ASSERT_TRUE(FramesUntilClicks(1));
  EXPECT_EQ(button->presses, (std::vector<int>{1, 0}));
  // Two clicks in one go: both reach it, each press before its release.
  for (unsigned type : {kMsgLButtonDown, kMsgLButtonUp, kMsgLButtonDown, kMsgLButtonUp}) Post(type, 150, 110);
  ASSERT_TRUE(FramesUntilClicks(3));
  EXPECT_EQ(button->presses, (std::vector<int>{1, 0, 1, 0, 1, 0}));
  for (int frame = 0; frame < 3; ++frame) app->OneFrame();
  EXPECT_EQ(panel->clicks, 3);
}

}  // namespace
}  // namespace tln_test
