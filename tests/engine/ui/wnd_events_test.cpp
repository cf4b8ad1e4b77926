// What a window does when input reaches it: click notifications, the left button with drags,
// script handlers, the named events sent to "g_ObjContainer", and the modal window's keys and
// notifications.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "tests/engine/ui/ui_fixture.h"
#include "tests/support/recording_container.h"
#include "tests/support/script_eval.h"

namespace tln_test {
namespace {

using namespace tln::ui;

// Sends presses, releases and keys to windows, through the station with Press and Release or by
// calling a window's On... methods directly, and checks where the results arrive. Parent
// notifications are queued and reach a ProbeWnd only after host->Drain(), script handlers leave
// their trace in the global "seen", and named events are recorded by the container. The modal
// tests check return values, the active window and the result of DoModal instead.
lua_State* State() { return tln::ScriptServer::GetState(); }

std::string Eval(const std::string& code) { return EvalOn(State(), code); }

class WndEventsTest : public UiTest {
 protected:
  // The base SetUp comes first because the container is built on the script state. PostEvent is
  // the member under which the windows' events are recorded.
  void SetUp() override {
    UiTest::SetUp();
    container = std::make_unique<RecordingContainer>(State());
    container->Member("PostEvent");
  }
  // Undoes SetUp in reverse: the container and the "seen" global go before the base fixture is
  // torn down, so no text collected by one test leaks into the next.
  void TearDown() override {
    container.reset();
    Eval("seen = nil");
    UiTest::TearDown();
  }
  // The scripts' container, recording the events windows post to it.
  std::unique_ptr<RecordingContainer> container;
  // The notifications of one code that reached the probe.
  static std::vector<ProbeWnd::Notification> Codes(const ProbeWnd& probe, int code) {
    std::vector<ProbeWnd::Notification> out;
    for (const auto& n : probe.notifications) {
      if (n.code == code) out.push_back(n);
    }
    return out;
  }
};

TEST_F(WndEventsTest, PressAndReleaseOnTheWindowNotifyOneClick) {
  ProbeWnd* parent = Add(nullptr, 0, 0, 500, 500);
  Wnd* button = Add<Wnd>(parent, 10, 10, 50, 50, kPlain | kStyleNotifyParent, 7);
  Press(20, 20);
  Release(20, 20);
  // The click is still queued after the release; without this call the parent's list would not
  // have it yet.
  host->Drain();
  EXPECT_EQ(Codes(*parent, kNotifyClick), (std::vector<ProbeWnd::Notification>{{button, 7, kNotifyClick, 0}}));
  // Entering the button was notified too.
  EXPECT_EQ(Codes(*parent, kNotifyMouseIn).size(), 1u);

  // Pressed elsewhere, released on the button: no click.
  Press(300, 300);
  // The button covers 10 to 60 on both axes, so the press at 300 hit the parent and only this
  // release is over the button. The list is not cleared between the two halves, so the count of 1
  // below is still the first click.
  Release(20, 20);
  host->Drain();
  EXPECT_EQ(Codes(*parent, kNotifyClick).size(), 1u);
  EXPECT_EQ(Codes(*parent, kNotifyMouseOut).size(), 1u);
}

TEST_F(WndEventsTest, AReleaseOutsideEndsNoDragButReachesHandlerEventAndParent) {
  ProbeWnd* parent = Add(nullptr, 100, 100, 400, 400);
  Wnd* w = Add<Wnd>(parent, 50, 50, 100, 100, kPlain | kStyleDraggable | kStyleForwardToParent);
  // A user int links the window to an object; without one, no named event would reach the
  // container.
  w->SetUserInt(12);
  w->SetEventHandler(kHandlerLButton, ScriptFunction(
      "return function(w, down, x, y) seen = (seen or '') .. down .. ',' .. x .. ',' .. y .. ';' end"));
  Press(160, 170);  // local (10, 20)
  ASSERT_TRUE(w->IsDragging());
  // Drops what the press caused, so that the single call and single event checked below can come
  // only from the release.
  parent->calls.clear();
  container->Clear();

  Release(400, 450);  // captured: local (250, 300), outside the window
  EXPECT_TRUE(w->IsDragging());
  EXPECT_EQ(station->GetCapture(), w);
  // The window's origin on the station is (150, 150), 100 from the parent plus its own 50. The
  // press at (160, 170) gives 10,20 and the release at (400, 450) gives 250,300. "seen" was not
  // cleared, so it holds both.
  EXPECT_EQ(Eval("return seen"), "1,10,20;0,250,300;");
  const auto events = container->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "EVN_MOUSE_BUTTON0");
  tln::Table data = events[0].data;
  EXPECT_EQ(data.GetByName(CStr("state")).ToInt(), 0);
  // The parent got the release in its own coordinates.
  ASSERT_EQ(parent->calls.size(), 1u);
  // The parent's origin is (100, 100), so the release at (400, 450) arrives as (300, 350).
  EXPECT_EQ(parent->calls[0].name, "lbutton");
  EXPECT_EQ(parent->calls[0].value, 0);
  EXPECT_EQ(parent->calls[0].x, 300);
  EXPECT_EQ(parent->calls[0].y, 350);
}

TEST_F(WndEventsTest, NamedEventsReachTheContainerOnlyForALinkedWindow) {
  Wnd* w = Add<Wnd>(nullptr, 0, 0, 100, 100);
  const float p[2] = {5, 5};
  // No user int is set yet, so none of these three direct calls may leave an event.
  w->OnMouseIn();
  w->OnLButton(1, p);
  w->OnKey(0x2041, 30, 1);
  EXPECT_TRUE(container->Events().empty());

  w->SetUserInt(42);
  w->OnLButton(1, p);
  w->OnKey(0x2041, 0x1E, 1);
  tln::Table empty;
  // The count of two below is the button and the key, so this post with a default-constructed name
  // adds nothing.
  w->PostEvent(CStr(), empty);
  const auto events = container->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].objectId, 42);
  EXPECT_EQ(events[0].name, "EVN_MOUSE_BUTTON0");
  EXPECT_EQ(events[0].value, 42);
  tln::Table button = events[0].data;
  EXPECT_EQ(button.GetByName(CStr("Wnd")).GetObjectPtr(), static_cast<tln::IScriptable*>(w));
  EXPECT_EQ(button.GetByName(CStr("state")).ToInt(), 1);
  EXPECT_EQ(events[1].name, "EVN_KEY");
  tln::Table key = events[1].data;
  // The key was sent as 0x2041; the event carries it without the 0x2000 modifier bit.
  EXPECT_EQ(key.GetByName(CStr("key")).ToInt(), 0x41);
  EXPECT_EQ(key.GetByName(CStr("scanCode")).ToInt(), 0x1E);
  EXPECT_EQ(key.GetByName(CStr("state")).ToInt(), 1);
}

TEST_F(WndEventsTest, KeyHandlerResultCountsOnlyAsANumber) {
  Wnd* w = Add<Wnd>(nullptr, 0, 0, 100, 100);
  // A fraction is cut, so 2.9 gives 2; of several results the first counts, so "5, 9" gives 5.
  // Strings, booleans and a script error all give 0.
  const struct Case {
    const char* body;
    int result;
  } cases[] = {{"return 7", 7}, {"return 2.9", 2}, {"return 'yes'", 0}, {"return true", 0}, {"error('x')", 0},
               {"return 5, 9", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    w->SetEventHandler(kHandlerKey, ScriptFunction(std::string("return function(w, k, s) ") + c.body + " end"));
    EXPECT_EQ(w->OnKey(65, 30, 1), c.result);
    // Releases do not call the handler.
    EXPECT_EQ(w->OnKey(65, 30, 0), 0);
  }
}

// ---- the modal window ------------------------------------------------------------------------

TEST_F(WndEventsTest, ModalTabWrapsAndEnterPressesTheDefaultChild) {
  auto* dialog = Add<ModalWnd>(nullptr, 100, 100, 300, 200, kPlain | kStyleModal);
  Wnd* stops[3];
  for (int i = 0; i < 3; ++i) {
    stops[i] = Add<Wnd>(dialog, 10, 10 + 30.0f * i, 100, 20, kPlain | kStyleTabStop);
    stops[i]->SetTabOrder(i);
  }
  // Starting from the last stop, plain Tab wraps to stop 0. With 0x2000 it goes backwards and
  // wraps to stop 2, and with 0x1000 it also goes backwards, to stop 1. Each step depends on the
  // one before it.
  station->Activate(stops[2]);
  EXPECT_EQ(dialog->OnKey(3, 15, 1), 1);
  EXPECT_EQ(station->GetActiveWnd(), stops[0]);
  EXPECT_EQ(dialog->OnKey(0x2000 | 3, 15, 1), 1);
  EXPECT_EQ(station->GetActiveWnd(), stops[2]);
  EXPECT_EQ(dialog->OnKey(0x1000 | 3, 15, 1), 1);
  EXPECT_EQ(station->GetActiveWnd(), stops[1]);

  // Enter without a default child is not handled.
  EXPECT_EQ(dialog->OnKey(4, 28, 1), 0);
  // The tab stops above lack kStyleClipped and did not count as a default child; this probe has
  // it, and Enter now reaches it.
  ProbeWnd* ok = Add(dialog, 10, 150, 100, 20, kPlain | kStyleClipped);
  EXPECT_EQ(dialog->OnKey(4, 28, 1), 1);
  ASSERT_EQ(ok->calls.size(), 2u);
  // Enter is not passed on as itself: the child gets key 32 with scan code 57, first down (y is
  // 1), then up (y is 0).
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ok->calls[static_cast<size_t>(i)].value, 32);
    EXPECT_EQ(ok->calls[static_cast<size_t>(i)].x, 57);
    EXPECT_EQ(ok->calls[static_cast<size_t>(i)].y, i == 0 ? 1 : 0);
  }
  // A release is not handled; Enter with a modifier is no Enter.
  EXPECT_EQ(dialog->OnKey(4, 28, 0), 0);
  EXPECT_EQ(dialog->OnKey(0x0800 | 4, 28, 1), 0);
}

TEST_F(WndEventsTest, AClickFromADialogButtonClosesWithItsIdOnlyForIdsOneToThree) {
  auto* dialog = new ModalWnd();
  // Created without a parent, so the dialog stays the test's to delete after the run.
  dialog->Create(CStr(), kPlain, UIRect{100, 100, 300, 200}, 0);
  Add<Wnd>(dialog, 10, 10, 50, 20, kPlain | kStyleNotifyParent, 4);
  Add<Wnd>(dialog, 100, 10, 50, 20, kPlain | kStyleNotifyParent, 2);
  bool stillModalAfterFour = false;
  // Runs inside DoModal, once per frame. With the dialog at (100, 100), the point (120, 120) lies
  // on the button with id 4 and (210, 120) on the one with id 2.
  host->onFrame = [&](int) {
    if (host->framesRun == 1) {
      Press(120, 120);
      Release(120, 120);
    } else if (host->framesRun == 2) {
      // Sampled a frame after the click on id 4, while the run is still going; after DoModal
      // returns it would be too late to tell.
      stillModalAfterFour = station->IsModal(dialog);
      Press(210, 120);
      Release(210, 120);
    }
  };
  EXPECT_EQ(station->DoModal(dialog), 2);
  EXPECT_TRUE(stillModalAfterFour);
  EXPECT_FALSE(station->IsModal(dialog));
  // The run added the parentless dialog to the station and took it off at the end.
  EXPECT_EQ(dialog->GetParent(), nullptr);
  EXPECT_EQ(host->framesRun, 2);
  delete dialog;
}

}  // namespace
}  // namespace tln_test
