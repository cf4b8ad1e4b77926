// The window station: event dispatch, mouse routing (hit test, alpha test, capture, modal
// filter, disabled windows), key routing, double and delayed clicks, window removal, modal
// runs and the script functions of "WndStation".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/Assertion.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"
#include "tests/engine/ui/ui_fixture.h"
#include "tests/support/case_table.h"
#include "tests/support/log_read.h"
#include "tests/support/script_eval.h"

namespace tln_test {
namespace {

using namespace tln::ui;

lua_State* State() { return tln::ScriptServer::GetState(); }
// Every result comes back as text, whatever its script type, so the tests compare with strings
// such as "true", "nil" or "150,50".
std::string Eval(const std::string& code) { return EvalOn(State(), code); }

using StationTest = UiTest;

// Keeps the order in which the host recorded the inputs, so a comparison checks sequence as well
// as content.
std::vector<int> InputTypes(const TestHost& host) {
  std::vector<int> out;
  for (const auto& i : host.inputs) out.push_back(i.type);
  return out;
}

// ---- dispatch --------------------------------------------------------------------------------

TEST_F(StationTest, EventsByTypeGoWhereTheTableSays) {
  // Each row gives the event type, the answer expected from DispatchEvent, whether the game's hook
  // sees the event and whether it reaches the host as input. The two flags are separate because an
  // event may go to one, the other or neither.
  const struct Case {
    int type;
    int result;  // what dispatch answers with the hook answering 5
    bool unhandled;
    bool input;
  } cases[] = {
      {tln::kEventFocusLost, 1, false, false},      {tln::kEventFocusGained, 1, false, false},
      {kEventDoubleClick, 0, false, false},         {kEventClick, 0, false, false},
      {kEventMouseMoveOverUI, 0, false, false},     {tln::kEventJoystickButton0, 1, false, true},
      {tln::kEventJoystickButton9, 1, false, true}, {tln::kEventJoystickXY, 1, false, true},
      {41, 1, false, true},                         {tln::kEventModalRemoved, 5, true, false},
      {46, 5, true, false},                         {tln::kEventBindingsChanged, 5, true, false},
      {tln::kEventVideoStarted, 0, false, false},   {65536, 0, true, false},
      {0x7FFFFFFF, 0, true, false},                 {-3, 0, false, false},
  };
  // 5 differs from the 0 and 1 that dispatch gives by itself, so a row expecting 5 proves that the
  // hook's answer was passed on. The rows for 65536 and 0x7FFFFFFF show the opposite: the hook is
  // asked, yet dispatch answers 0.
  station->unhandledResult = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Both recorders accumulate, so they are emptied for each row; otherwise the size checks would
    // count the events of earlier rows.
    station->unhandled.clear();
    host->inputs.clear();
    AppEvent e;
    e.type = c.type;
    EXPECT_EQ(station->DispatchEvent(e), c.result);
    EXPECT_EQ(station->UnhandledTypes(), c.unhandled ? std::vector<int>{c.type} : std::vector<int>{});
    EXPECT_EQ(host->inputs.size(), c.input ? 1u : 0u);
    if (c.input) {
      EXPECT_EQ(host->inputs[0].target, station.get());
    }
  }
}

TEST_F(StationTest, EventsNamingAWindowThatIsGoneChangeNothing) {
  auto* dialog = Add<ModalWnd>(nullptr, 0, 0, 10, 10);
  auto* gone = new ProbeWnd();
  // The address is turned into a number while the window still exists. After the delete it names
  // no window, and a handler that followed p1 without first looking it up in the tree would read
  // freed memory.
  const intptr_t stale = reinterpret_cast<intptr_t>(gone);
  delete gone;
  for (int type : {tln::kEventModalResult, tln::kEventWindowNotify, tln::kEventTooltipShow}) {
    SCOPED_TRACE(type);
    AppEvent e;
    e.type = type;
    e.p1 = stale;
    // The second parameter names a live window, so only the first one is stale.
    e.p2 = reinterpret_cast<intptr_t>(dialog);
    station->DispatchEvent(e);
  }
  EXPECT_EQ(station->GetTooltipOwner(), nullptr);
}

TEST_F(StationTest, AViewportChangeRelaysOutTheWholeTreeParentsFirst) {
  // Records the order of the OnRelayout calls. The pointer is null until the loop below sets it,
  // so no relayout may reach these windows before that.
  struct Relayout : Wnd {
    void OnRelayout() override { order->push_back(this); }
    std::vector<Wnd*>* order = nullptr;
  };
  std::vector<Wnd*> order;
  auto* a = Add<Relayout>(nullptr, 0, 0, 10, 10);
  auto* a1 = Add<Relayout>(a, 0, 0, 10, 10, 0x004);  // hidden windows too
  auto* b = Add<Relayout>(nullptr, 0, 0, 10, 10);
  for (Relayout* w : {a, a1, b}) w->order = &order;
  AppEvent e;
  e.type = tln::kEventViewportChanged;
  EXPECT_EQ(station->DispatchEvent(e), 0);
  // The child a1 comes before its parent's sibling b: the walk goes down into each window before
  // it moves on to the next one.
  EXPECT_EQ(order, (std::vector<Wnd*>{a, a1, b}));
}

// ---- mouse routing -----------------------------------------------------------------------------

TEST_F(StationTest, AClickOnNoWindowGoesToTheGameThenToTheKeyBindings) {
  Add(nullptr, 500, 500, 10, 10);
  EXPECT_EQ(Press(20, 20), 0);
  EXPECT_EQ(station->UnhandledTypes(), std::vector<int>{tln::kEventMouseButton0});
  // The same press appears in both lists: the hook saw it first and did not take it, so it went on
  // to the bindings.
  EXPECT_EQ(InputTypes(*host), std::vector<int>{tln::kEventMouseButton0});
  EXPECT_EQ(host->inputs[0].target, station.get());

  // A game that takes the click keeps it from the bindings.
  station->unhandledResult = 1;
  EXPECT_EQ(Release(20, 20), 1);
  // Nothing clears the inputs between the two calls, so the single entry is still the press above.
  // A release that got through would have been a second one.
  EXPECT_EQ(InputTypes(*host), std::vector<int>{tln::kEventMouseButton0});
}

TEST_F(StationTest, AMoveOverAWindowReachesItThenTheGameAsType42) {
  host->pixelScale = 0.5f;  // a window of 2048 x 1536 pixels
  Wnd* panel = Add<Wnd>(nullptr, 100, 100, 200, 200);
  ProbeWnd* w = Add(panel, 10, 20, 50, 50);
  // Pixels times the scale give units: 240 * 0.5 = 120 and 260 * 0.5 = 130.
  EXPECT_EQ(Move(240, 260, 6, 4), 1);  // units (120, 130)
  EXPECT_EQ(w->Names(), (std::vector<std::string>{"in", "move"}));
  // The window receives the point relative to its own corner. That corner lies at 100 + 10 = 110
  // across and 100 + 20 = 120 down, so (120, 130) becomes (10, 10).
  EXPECT_EQ(w->calls[1].x, 10);
  EXPECT_EQ(w->calls[1].y, 10);
  EXPECT_EQ(station->GetMouseOverWnd(), w);
  EXPECT_TRUE(station->IsMouseOverUI());
  EXPECT_EQ(station->GetStationMouseX(), 120);
  // The hook gets the move under a type of its own although the window has already handled it, and
  // the key bindings get nothing.
  EXPECT_EQ(station->UnhandledTypes(), std::vector<int>{kEventMouseMoveOverUI});
  EXPECT_TRUE(host->inputs.empty());
}

TEST_F(StationTest, WithAModalOpenAClickOutsideReachesTheModalAtANegativePoint) {
  // Notes the point and the button state of each call, then lets ModalWnd handle the button as
  // usual.
  struct Probe : ModalWnd {
    bool OnLButton(int down, const float p[2]) override {
      points.push_back({p[0], p[1], static_cast<float>(down)});
      return ModalWnd::OnLButton(down, p);
    }
    std::vector<std::vector<float>> points;
  };
  ProbeWnd* outside = Add(nullptr, 0, 0, 100, 100);
  auto* modal = Add<Probe>(nullptr, 300, 200, 200, 100, kPlain | kStyleModal);
  // DoModal does not return until the run is over, so the clicks have to be sent from inside one
  // of its frames. The guard sends them once, however many frames follow.
  host->onFrame = [&](int) {
    if (host->framesRun != 1) return;
    Press(50, 40);
    Release(50, 40);
    station->EndModal(modal, 3);
  };
  EXPECT_EQ(station->DoModal(modal), 3);
  // The points are relative to the modal's corner: 50 - 300 = -250 and 40 - 200 = -160. They are
  // not clamped to the window, so a handler must expect coordinates outside its own area.
  EXPECT_EQ(modal->points, (std::vector<std::vector<float>>{{-250, -160, 1}, {-250, -160, 0}}));
  EXPECT_TRUE(outside->calls.empty());
  EXPECT_TRUE(station->unhandled.empty());
  EXPECT_TRUE(host->inputs.empty());
}

TEST_F(StationTest, ADisabledWindowBecomesMouseOverAndGetsNothing) {
  ProbeWnd* w = Add(nullptr, 0, 0, 100, 100, kPlain | kStyleDisabled);
  EXPECT_EQ(Press(10, 10), 0);
  EXPECT_EQ(Move(20, 20), 0);
  EXPECT_EQ(station->GetMouseOverWnd(), w);
  // One "in" for both events: the press made the window the mouse-over window, and the move found
  // it there already. The disabled window also stops the events, as neither the hook nor the
  // bindings see them.
  EXPECT_EQ(w->Names(), std::vector<std::string>{"in"});
  EXPECT_TRUE(station->unhandled.empty());
  EXPECT_TRUE(host->inputs.empty());
}

TEST_F(StationTest, HitTestTakesTheFrontMostVisibleAndPassesThroughTransparentWindows) {
  ProbeWnd* back = Add(nullptr, 0, 0, 400, 400);
  ProbeWnd* hidden = Add(nullptr, 0, 0, 400, 400, 0x004);
  ProbeWnd* front = Add(nullptr, 0, 0, 200, 200);
  // The first child is the front-most one. The second call puts the hidden window before this one,
  // so the order is hidden, front, back, and the press has to skip the hidden window to reach
  // "front".
  front->MoveToFirstChild();
  hidden->MoveToFirstChild();
  Press(10, 10);
  EXPECT_EQ(front->Names(), (std::vector<std::string>{"in", "lbutton"}));
  EXPECT_TRUE(hidden->calls.empty());
  // A mouse-transparent window lets its own area through, not its children's.
  front->AddStyle(kStyleMouseTransparent);
  ProbeWnd* child = Add(front, 0, 0, 50, 50);
  back->calls.clear();
  // (100, 100) lies within the 200 x 200 of "front" but outside its 50 x 50 child, so the press
  // falls through to "back". The later press at (10, 10) is inside the child and stops there.
  Press(100, 100);
  EXPECT_EQ(back->Names(), (std::vector<std::string>{"in", "lbutton"}));
  Press(10, 10);
  EXPECT_EQ(child->Names(), (std::vector<std::string>{"in", "lbutton"}));
}

TEST_F(StationTest, TheAlphaTestLetsTransparentPixelsThrough) {
  ProbeWnd* back = Add(nullptr, 0, 0, 1024, 768);
  // The 4 x 4 texture stretched over 40 x 40 units: the left half is transparent.
  ProbeWnd* w = Add(nullptr, 100, 100, 40, 40);
  w->MoveToFirstChild();
  ASSERT_TRUE(w->SetBackgroundImage(CStr("textures/alpha.tga")));
  const int texture = w->GetBackTexture();
  w->SetMouseAlphaTested(true);

  // The point is 30 units into a window 40 wide, which is texel column 30 / 40 * 4 = 3, in the
  // right half. The texture calls are recorded because the test reads the pixel by locking the
  // texture, and each lock needs its unlock.
  std::vector<std::string> calls = CallsDuring([&] { Press(130, 110); });
  EXPECT_EQ(w->Names(), (std::vector<std::string>{"in", "lbutton"}));
  const std::string h = std::to_string(texture);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "LockTexture(" + h + ", 5)"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "UnlockTexture(" + h + ")"), calls.end());

  back->calls.clear();
  // 5 units in gives 5 / 40 * 4 = 0.5, so column 0, in the transparent half. The window behind
  // gets the press.
  Press(105, 110);
  EXPECT_EQ(back->Names(), (std::vector<std::string>{"in", "lbutton"}));

  // Not alpha-tested: the transparent pixel is hit.
  w->SetMouseAlphaTested(false);
  w->calls.clear();
  Press(105, 110);
  // "in" appears again because the press before this one had moved the mouse-over state to the
  // window behind.
  EXPECT_EQ(w->Names(), (std::vector<std::string>{"in", "lbutton"}));
}

TEST_F(StationTest, AnAlphaTestedWindowUnderOneUnitWideCountsAsHit) {
  Add(nullptr, 0, 0, 1024, 768);
  // Mouse positions are whole units, so a window narrower or lower than one unit can be hit only
  // at its very edge. For the first row x = 200 lies within 200 to 200.5.
  const struct Case {
    float width, height;
    int x, y;
  } cases[] = {{0.5f, 40, 200, 110}, {40, 0.75f, 210, 100}, {0.9f, 0.9f, 200, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    ProbeWnd* w = Add(nullptr, 200, 100, c.width, c.height);
    // In front of the full-size window, which would receive the press if the alpha test let it
    // through.
    w->MoveToFirstChild();
    ASSERT_TRUE(w->SetBackgroundImage(CStr("textures/alpha.tga")));
    w->SetMouseAlphaTested(true);
    // At the left edge, where the texture is transparent.
    Press(c.x, c.y);
    EXPECT_EQ(w->Names(), (std::vector<std::string>{"in", "lbutton"}));
    w->ScheduleDelete();
    station->DrawFrame();
  }
}

TEST_F(StationTest, KeysReachTheBindingsEvenWhenAWindowTookThem) {
  ProbeWnd* parent = Add(nullptr, 0, 0, 100, 100);
  ProbeWnd* w = Add(parent, 0, 0, 50, 50);
  station->SetFocus(w);
  w->keyResult = 1;
  EXPECT_EQ(Key('a', 30, true), 1);
  EXPECT_EQ(w->Names().back(), "key");
  // The parent is not asked once the focused window has answered with something other than 0.
  EXPECT_TRUE(parent->calls.empty());
  EXPECT_EQ(InputTypes(*host), std::vector<int>{tln::kEventKeyDown});
  // The bindings are told which window had the focus, not just which key was pressed.
  EXPECT_EQ(host->inputs[0].target, w);

  // Not taken: the parents are asked in turn, never the station's hook while a window has the
  // focus.
  w->keyResult = 0;
  EXPECT_EQ(Key('a', 30, false), 0);
  EXPECT_EQ(parent->Names().back(), "key");
  EXPECT_TRUE(station->unhandled.empty());
  // The inputs were not cleared, so this is one entry for the press and one for the release: the
  // answer of the windows makes no difference.
  EXPECT_EQ(host->inputs.size(), 2u);

  // The focus on the station: the game's hook.
  station->SetFocus(nullptr);
  station->unhandledResult = 4;
  EXPECT_EQ(Key('b', 48, true), 4);
  EXPECT_EQ(station->UnhandledTypes(), std::vector<int>{tln::kEventKeyDown});
  // The hook took this key with 4 and the bindings still got it. Mouse buttons differ: there, a
  // hook that takes the click keeps it from them.
  EXPECT_EQ(host->inputs.size(), 3u);
}

TEST_F(StationTest, PressReleasePressIsADoubleClickAndTheArmedClickNeverFires) {
  // The clock moves only as the test advances it, so the limits can be checked to the millisecond.
  TestClock clock;
  ProbeWnd* w = Add(nullptr, 100, 100, 100, 100, kPlain | kStyleClicks);
  Press(110, 120);
  clock.AdvanceMs(100);
  Release(112, 121);
  clock.AdvanceMs(100);
  Press(115, 125);
  // The second press comes 200 ms after the first, within the 300 ms allowed. It arrives as an
  // ordinary "lbutton" first and as "double" after that, so a window handling both sees three
  // button calls before the double click.
  ASSERT_EQ(w->Names(), (std::vector<std::string>{"in", "lbutton", "lbutton", "lbutton", "double"}));
  const ProbeWnd::Call& dbl = w->calls.back();
  // The call carries both presses relative to the window: the first at 110 - 100 = 10 and 120 -
  // 100 = 20, the second at 15 and 25. The release at (112, 121) does not appear.
  EXPECT_EQ(dbl.x, 10);
  EXPECT_EQ(dbl.y, 20);
  EXPECT_EQ(dbl.x2, 15);
  EXPECT_EQ(dbl.y2, 25);
  Release(115, 125);
  clock.AdvanceMs(500);
  // More than 300 ms have passed, so a click that was still armed would be delivered here. The
  // double click used it up.
  EXPECT_EQ(station->CheckPendingClick(w, false, nullptr), 0);
  EXPECT_EQ(w->Names().back(), "lbutton");

  // A second press after more than 300 ms is no double click.
  w->calls.clear();
  // The last press was 500 ms ago, so this one starts a new sequence and does not complete the
  // earlier one.
  Press(110, 120);
  Release(110, 120);
  clock.AdvanceMs(301);
  Press(110, 120);
  EXPECT_EQ(w->Names(), (std::vector<std::string>{"lbutton", "lbutton", "lbutton"}));
}

TEST_F(StationTest, ALoneClickArrivesLateThroughThePendingCheck) {
  TestClock clock;
  ProbeWnd* w = Add(nullptr, 100, 100, 100, 100, kPlain | kStyleClicks);
  Press(110, 120);
  clock.AdvanceMs(50);
  Release(130, 140);
  clock.AdvanceMs(300);
  // The time counts from the release. The press is already 350 ms old here, which would be enough,
  // but the release is exactly 300 ms old and the limit must be exceeded.
  EXPECT_EQ(station->CheckPendingClick(w, false, nullptr), 0);  // not more than 300 ms yet
  clock.AdvanceMs(1);
  EXPECT_EQ(station->CheckPendingClick(w, false, nullptr), 1);
  ASSERT_EQ(w->Names().back(), "click");
  // The click carries the point of the release, 130 - 100 = 30 and 140 - 100 = 40, not that of the
  // press at (10, 20).
  EXPECT_EQ(w->calls.back().x, 30);
  EXPECT_EQ(w->calls.back().y, 40);
  // Once only.
  EXPECT_EQ(station->CheckPendingClick(w, false, nullptr), 0);
  EXPECT_EQ(station->CheckPendingClick(nullptr, false, nullptr), 0);
}

// ---- removal -------------------------------------------------------------------------------------

TEST_F(StationTest, RemovingAWindowRepairsEveryStateThatPointsIntoIt) {
  TestClock clock;
  ProbeWnd* panel = Add(nullptr, 0, 0, 300, 300);
  ProbeWnd* inner = Add(panel, 10, 10, 100, 100, kPlain | kStyleTabStop | kStyleTakesFocus | kStyleClicks);
  auto* tip = new Wnd();
  inner->SetTooltipWnd(tip);
  Press(20, 20);  // mouse over, active, focus, click state
  station->SetCapture(inner);
  // The event is only queued here; the tooltip gets its owner when Drain delivers it.
  station->PostStationEvent(tln::kEventTooltipShow, inner);
  host->Drain();
  // These are assertions that stop the test, since the checks after the removal prove nothing
  // unless every state really pointed at the inner window first.
  ASSERT_EQ(station->GetMouseOverWnd(), inner);
  ASSERT_EQ(station->GetActiveWnd(), inner);
  ASSERT_EQ(station->GetFocus(), inner);
  ASSERT_EQ(station->GetClickWnd(), inner);
  ASSERT_EQ(station->GetTooltipOwner(), inner);
  ASSERT_EQ(tip->GetParent(), station.get());
  // Emptied so that the lists below hold just the calls caused by the removal.
  panel->calls.clear();
  inner->calls.clear();

  // Removing the panel takes the inner window with it.
  station->DetachChild(panel);
  // Active window, focus and mouse-over fall back to the station, while capture, tooltip owner and
  // click window become null. Code that reads them has to allow for both kinds of "nothing".
  EXPECT_EQ(station->GetActiveWnd(), station.get());
  EXPECT_EQ(station->GetFocus(), station.get());
  EXPECT_EQ(station->GetCapture(), nullptr);
  EXPECT_EQ(station->GetMouseOverWnd(), station.get());
  EXPECT_EQ(station->GetTooltipOwner(), nullptr);
  EXPECT_EQ(inner->GetTooltipWnd(), nullptr);
  EXPECT_EQ(station->GetClickWnd(), nullptr);
  // The window is still told about both losses, focus first, so it must still be alive while it is
  // being detached.
  EXPECT_EQ(inner->Names(), (std::vector<std::string>{"killfocus", "out"}));
  // A detached window belongs to the caller. The inner window is still the panel's child and gets
  // no delete of its own.
  delete panel;

  // Removing only the mouse-over window makes its parent the mouse-over window.
  ProbeWnd* frame = Add(nullptr, 0, 0, 300, 300);
  ProbeWnd* leaf = Add(frame, 10, 10, 50, 50, kPlain | kStyleNotifyParent);
  Move(20, 20);
  ASSERT_EQ(station->GetMouseOverWnd(), leaf);
  frame->DetachChild(leaf);
  // The parent is still in the tree, so the state moves up one level and not all the way to the
  // station as it did above.
  EXPECT_EQ(station->GetMouseOverWnd(), frame);
  // Detaching also takes this style away, so a window that is attached elsewhere later must be
  // given it again.
  EXPECT_FALSE(leaf->HasStyle(kStyleNotifyParent));
  delete leaf;
}

// ---- modal runs ---------------------------------------------------------------------------------

TEST_F(StationTest, ModalRunsNestAndEndWithTheirResults) {
  auto* outer = new ModalWnd();
  auto* inner = new ModalWnd();
  std::vector<std::string> steps;
  // The same callback serves both loops, and the depth tells them apart. Without the check on
  // framesRun, a further frame of the outer run would open the inner dialog again.
  host->onFrame = [&](int depth) {
    if (depth == 1 && host->framesRun == 1) {
      // The text is built only when the inner DoModal returns, so the check after it sees a stack
      // with the outer window alone.
      steps.push_back("inner returned " + std::to_string(station->DoModal(inner)));
      EXPECT_EQ(station->GetModalStack(), std::vector<ModalWnd*>{outer});
      outer->Close(7);
    } else if (depth == 2) {
      EXPECT_EQ(station->GetModalStack(), (std::vector<ModalWnd*>{outer, inner}));
      EXPECT_EQ(station->GetTopModal(), inner);
      EXPECT_EQ(station->GetActiveWnd(), inner);
      // Only the top ends: this does nothing.
      station->EndModal(outer, 1);
      inner->Close(4);
    }
  };
  // 7 comes from Close; the 1 given to EndModal while the inner window was on top has left no
  // trace.
  EXPECT_EQ(station->DoModal(outer), 7);
  EXPECT_EQ(steps, std::vector<std::string>{"inner returned 4"});
  EXPECT_EQ(host->nestedLoops, 2);
  EXPECT_FALSE(station->HasModal());
  EXPECT_EQ(station->GetActiveWnd(), station.get());
  // A modal run does not delete its window, so both are still the test's to delete.
  delete outer;
  delete inner;
}

TEST_F(StationTest, RemovingAModalStillOnTheStackIsReportedAndGoesOn) {
  // Static because the handler is a lambda without captures and could not reach a local. It
  // outlives the test body, hence the clear.
  static std::vector<std::string> reports;
  reports.clear();
  const tln::AssertionHandler old = tln::SetAssertionHandler(
      [](const CStr& where, const CStr& what) { reports.push_back(std::string(where.c_str()) + " " + what.c_str()); });
  auto* dialog = new ModalWnd();
  host->onFrame = [&](int) {
    if (host->framesRun != 1) return;
    station->DetachChild(dialog);
    // The window has left the tree but not the modal stack, so the run goes on until EndModal,
    // which still works on the detached window.
    EXPECT_EQ(dialog->GetParent(), nullptr);
    EXPECT_TRUE(station->IsModal(dialog));
    station->EndModal(dialog, 9);
  };
  EXPECT_EQ(station->DoModal(dialog), 9);
  // Put back as soon as the run is over, so that later assertions do not end up in this list.
  tln::SetAssertionHandler(old);
  EXPECT_EQ(reports, std::vector<std::string>{".\\ui\\wndStation:965 !IsModal( RT_DYNCAST( wnd, ModalWnd ) )"});
  // The removal told the game.
  host->Drain();
  // The notice was posted, not sent directly, so it shows up only after the Drain.
  EXPECT_EQ(station->UnhandledTypes(), std::vector<int>{tln::kEventModalRemoved});
  delete dialog;
}

TEST_F(StationTest, AModalDestroyedBelowTheTopLeavesTheStackAndItsRunEnds) {
  auto* outer = new ModalWnd();
  auto* inner = new ModalWnd();
  int innerResult = -1;
  host->onFrame = [&](int depth) {
    if (depth == 1 && host->framesRun == 1) {
      innerResult = station->DoModal(inner);
    } else if (depth == 2) {
      // The outer DoModal is still on the call stack at this point. When control returns to it, it
      // must not touch its window again.
      delete outer;
      EXPECT_EQ(station->GetModalStack(), std::vector<ModalWnd*>{inner});
      inner->Close(5);
    }
  };
  // The outer window had no result of its own to give, so its run answers with the 5 of the inner
  // one.
  EXPECT_EQ(station->DoModal(outer), 5);
  EXPECT_EQ(innerResult, 5);
  EXPECT_FALSE(station->HasModal());
  // The outer run ended right after the inner one instead of running on.
  EXPECT_LE(host->framesRun, 4);
  // Routing after the runs touches no modal window.
  Add(nullptr, 0, 0, 10, 10);
  // A stale entry left in the modal stack would be followed here, because mouse routing consults
  // the open modal.
  Press(5, 5);
  // Only the inner window is left to delete; the outer one went during the run.
  delete inner;
}

TEST_F(StationTest, AModalDestroyedOnTopEndsItsRunWithZero) {
  auto* dialog = new ModalWnd();
  host->onFrame = [&](int) {
    // The guard also keeps a later frame from deleting the window a second time.
    if (host->framesRun == 1) delete dialog;
  };
  // Nobody called EndModal or Close, so there is no result to pass on and the answer is 0.
  EXPECT_EQ(station->DoModal(dialog), 0);
  EXPECT_FALSE(station->HasModal());
}

// ---- the script functions ----------------------------------------------------------------------

class StationScriptTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    SetGlobalObject(State(), "UI", station.get());
  }
  void TearDown() override {
    // The globals are dropped while the station still exists, so no script value naming it or a
    // test window is left behind when the base class tears it down.
    Eval("UI = nil w = nil");
    UiTest::TearDown();
  }
};

TEST_F(StationScriptTest, TheNineteenFunctionsAndTheirTexts) {
  // Name, return text and argument text in table order. The texts are compared as they stand,
  // uneven ones included, such as "void" for an empty argument list.
  const char* const expected[][3] = {
      {"GetTextMetrics", "Table( x, y )", "CStr txt, int fontId"},
      {"Activate", "int", "Wnd* w"},
      {"GetMousePos", "float x, y", ""},
      {"CreateControl", "Wnd*", "CStr className, int style, float x, float y, float width, float height"},
      {"GetTexture", "TexHandle", "CStr fileName"},
      {"ReleaseTexture", "", "TexHandle tex"},
      {"FindWindow", "Wnd*", "Wnd* parent, const CStr& name, bool recursive"},
      {"GetWndMouseOver", "Wnd*", ""},
      {"CaptureMouse", "Wnd*", "Wnd* forCapture"},
      {"CaptureFocus", "Wnd*", "Wnd* forCapture"},
      {"IsMouseOverUI", "bool", ""},
      {"SetEdgeWidth", "", ""},
      {"GetEdgeWidth", "", ""},
      {"GetFontId", "int", "const CStr& name, float height, uint style"},
      {"GetExclusivePaintWnd", "Wnd* wnd", "void"},
      {"SetExclusivePaintWnd", "void", "Wnd* wnd"},
      {"ForceDrawWindow", "void", "Wnd*"},
      {"GetBlinkerTime", "uint", ""},
      {"SetBlinkerTime", "void", "uint blTime"},
  };
  const tln::ScriptEntry* e = WndStation::StaticClass().m_entries;
  for (const auto& row : expected) {
    SCOPED_TRACE(row[0]);
    // Stops at the end entry if the table is shorter than the list, before its strings are
    // compared.
    ASSERT_NE(e->name, nullptr);
    EXPECT_STREQ(e->name, row[0]);
    EXPECT_STREQ(e->returnText, row[1]);
    EXPECT_STREQ(e->argumentText, row[2]);
    EXPECT_STREQ(e->helpText, "");
    ++e;
  }
  // The entry with a null name must follow directly, which also catches a function added to the
  // table but not to this list.
  EXPECT_EQ(e->name, nullptr);
}

TEST_F(StationScriptTest, CreateControlMakesRegisteredWindowClassesOnly) {
  EXPECT_EQ(Eval("w = UI:CreateControl('Wnd', 516, 10, 20, 30, 40) return w ~= nil"), "true");
  ASSERT_EQ(station->GetNumChildren(), 1);
  Wnd* w = Wnd::FromObject(station->GetFirstChild());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->GetStyle(), 516u);
  EXPECT_EQ(w->GetId(), -1);
  EXPECT_EQ(w->GetLeft(), 10);
  EXPECT_EQ(w->GetTop(), 20);
  EXPECT_EQ(w->GetWidth(), 30);
  EXPECT_EQ(w->GetHeight(), 40);
  EXPECT_TRUE(w->IsCreated());
  EXPECT_EQ(Eval("return UI:CreateControl('ModalWnd', 0, 0, 0, 1, 1) ~= nil"), "true");

  LogTail log;
  EXPECT_EQ(Eval("return UI:CreateControl('NoSuchWnd', 0, 0, 0, 1, 1)"), "nil");
  EXPECT_TRUE(log.Has("Kernel::New -- class NoSuchWnd is not registered ")) << log.Text();
  // A registered class that makes no window.
  EXPECT_EQ(Eval("return UI:CreateControl('Object', 0, 0, 0, 1, 1)"), "nil");
  EXPECT_EQ(Eval("return UI:CreateControl()"), "nil");
  // The Wnd and the ModalWnd; the three failed calls have added no child.
  EXPECT_EQ(station->GetNumChildren(), 2);
}

TEST_F(StationScriptTest, WindowArgumentsThatAreNoWindowsAreNil) {
  ProbeWnd* a = Add(nullptr, 0, 0, 10, 10);
  ProbeWnd* b = Add(a, 0, 0, 5, 5);
  b->SetName(CStr("deep"));
  SetGlobalObject(State(), "w", a);
  // Activating "nil" activates the station.
  EXPECT_EQ(Eval("return UI:Activate(w)"), "1");
  EXPECT_EQ(station->GetActiveWnd(), a);
  EXPECT_EQ(Eval("return UI:Activate(42)"), "1");
  EXPECT_EQ(station->GetActiveWnd(), station.get());
  // The station is already the active window when this runs, and the answer is 0 instead of 1.
  EXPECT_EQ(Eval("return UI:Activate({})"), "0");
  // Capture and focus hand back the previous window, or nil.
  EXPECT_EQ(Eval("return UI:CaptureMouse(w)"), "nil");
  // 'x' is no window and counts as nil: the call releases the capture and hands back the window
  // that held it.
  EXPECT_EQ(Eval("return UI:CaptureMouse('x') == w"), "true");
  EXPECT_EQ(station->GetCapture(), nullptr);
  // The previous focus is the station and not nil, unlike the capture, which starts out empty.
  EXPECT_EQ(Eval("return UI:CaptureFocus(w) == UI"), "true");
  EXPECT_EQ(station->GetFocus(), a);
  // FindWindow: nil parent is the station; only the recursive search goes deeper.
  EXPECT_EQ(Eval("return UI:FindWindow(nil, 'deep', false)"), "nil");
  EXPECT_EQ(Eval("return UI:FindWindow(5, 'deep', true) ~= nil"), "true");
  EXPECT_EQ(Eval("return UI:FindWindow(w, 'deep', false) ~= nil"), "true");
  // The setter gives no value, which counts as nil before "or", so the result is that of the
  // comparison.
  EXPECT_EQ(Eval("return UI:SetExclusivePaintWnd(w) or UI:GetExclusivePaintWnd() == w"), "true");
  EXPECT_EQ(Eval("UI:SetExclusivePaintWnd(true) return UI:GetExclusivePaintWnd()"), "nil");
  EXPECT_EQ(Eval("UI:ForceDrawWindow('no window') return 1"), "1");
  // Called on something that is not the station: nothing.
  EXPECT_EQ(Eval("return UI.Activate(w, w)"), "nil");
  EXPECT_EQ(station->GetActiveWnd(), station.get());
}

TEST_F(StationScriptTest, ValuesTexturesAndTheMouse) {
  host->mouseX = 300;
  host->mouseY = 100;
  host->pixelScale = 0.5f;
  EXPECT_EQ(Eval("local x, y = UI:GetMousePos() return x .. ',' .. y"), "150,50");
  EXPECT_EQ(Eval("UI:SetEdgeWidth(12.5) return UI:GetEdgeWidth()"), "12.5");
  // The fraction is cut off, not rounded: 250.7 gives 250.
  EXPECT_EQ(Eval("UI:SetBlinkerTime(250.7) return UI:GetBlinkerTime()"), "250");
  EXPECT_EQ(Eval("return UI:IsMouseOverUI()"), "false");
  EXPECT_EQ(Eval("return UI:GetWndMouseOver() == UI"), "true");
  EXPECT_EQ(Eval("local t = UI:GetTextMetrics('abc', 0) return t.x .. ',' .. t.y"), "0,0");
  EXPECT_EQ(Eval("return UI:GetFontId('Arial', 20, 0) == UI:GetFontId('Arial', 20, 0)"), "true");

  // Compared with the count before, because other textures may already be loaded.
  const int live = control->LiveTextures();
  EXPECT_EQ(Eval("tex = UI:GetTexture('textures/frame0.tga') return tex.IsValid"), "true");
  EXPECT_EQ(control->LiveTextures(), live + 1);
  EXPECT_EQ(Eval("UI:ReleaseTexture(tex) tex = nil return 1"), "1");
  EXPECT_EQ(control->LiveTextures(), live);
  EXPECT_EQ(Eval("return UI:GetTexture('').IsValid"), "false");
  EXPECT_EQ(Eval("return UI:GetTexture('textures/none.tga').IsValid"), "false");
  EXPECT_EQ(Eval("UI:ReleaseTexture(7) return 1"), "1");
}

// The station's own numbers: a float that is not finite is 0; the blinker period wraps as a
// 32-bit word.
TEST_F(StationScriptTest, NumbersThatAreNoFiniteFloatsOrWordsRead) {
  // The blinker time is cut towards zero and then taken modulo 4294967296: 4294967301 leaves 5,
  // and -2.9 becomes -2 and so 4294967294. Rounding down to -3 would give 4294967293. Edge widths
  // may be negative as long as they are finite.
  ExpectEach(
      {
          {"UI:SetEdgeWidth(1/0) return UI:GetEdgeWidth()", "0"},
          {"UI:SetEdgeWidth(-1/0) return UI:GetEdgeWidth()", "0"},
          {"UI:SetEdgeWidth(0/0) return UI:GetEdgeWidth()", "0"},
          {"UI:SetEdgeWidth(-3.5) return UI:GetEdgeWidth()", "-3.5"},
          {"UI:SetBlinkerTime(-1) return UI:GetBlinkerTime()", "4294967295"},
          {"UI:SetBlinkerTime(4294967301) return UI:GetBlinkerTime()", "5"},
          {"UI:SetBlinkerTime(-2.9) return UI:GetBlinkerTime()", "4294967294"},
          {"UI:SetBlinkerTime(1/0) return UI:GetBlinkerTime()", "0"},
          {"UI:SetBlinkerTime(0/0) return UI:GetBlinkerTime()", "0"},
      },
      Eval);
}

// Called on anything but the station, every function does nothing and gives no value.
TEST_F(StationScriptTest, AFirstArgumentThatIsNoStationActsOnNothing) {
  ProbeWnd* a = Add(nullptr, 0, 0, 10, 10);
  SetGlobalObject(State(), "w", a);
  // Count tells no value from a nil value: a function that returned nil would give 1. The 3 and
  // the 40 are there to be found unchanged at the end.
  Eval("UI:SetEdgeWidth(3) UI:SetBlinkerTime(40) Count = function(...) return table.getn(arg) end");
  const int live = control->LiveTextures();
  for (const char* self : {"nil", "42", "'UI'", "{}", "w", "TexHandle()"}) {
    for (const tln::ScriptEntry* e = WndStation::StaticClass().m_entries; e->name; ++e) {
      // Called with a dot, so that self is really the first argument. The file name is one that
      // loads, so a GetTexture that ignored the wrong self would raise the texture count.
      const std::string call = std::string("return Count(UI.") + e->name + "(" + self +
                               ", 'textures/frame0.tga', 5, 1, 2, 3, 4))";
      EXPECT_EQ(Eval(call), "0") << call;
    }
  }
  EXPECT_EQ(control->LiveTextures(), live);
  EXPECT_EQ(station->GetNumChildren(), 1);
  EXPECT_EQ(station->GetActiveWnd(), station.get());
  EXPECT_EQ(station->GetCapture(), nullptr);
  EXPECT_EQ(Eval("return UI:GetEdgeWidth() .. ',' .. UI:GetBlinkerTime()"), "3,40");
  // TearDown clears only UI and w, so this global is removed here.
  Eval("Count = nil");
}

}  // namespace
}  // namespace tln_test
