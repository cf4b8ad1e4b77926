// The event ring, the frame loop and its steps, against a fake input plug-in, a recording
// renderer and the headless message queue.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/app/NetManager.h"
#include "engine/app/VideoManager.h"
#include "engine/console/EngineConfig.h"
#include "engine/script/Profiler.h"
#include "engine/core/Timer.h"
#include "input/IInput.h"
#include "platform/base/Clock.h"
#include "platform/win/Window.h"
#include "tests/support/null_sound.h"
#include "tests/support/texture_table_renderer.h"

namespace tln {
namespace {

// ---- fakes -------------------------------------------------------------------------------

class FakeInput : public input::IInput {
 public:
  // An aggregate on purpose: the tests write keys as brace lists in the order code, scan, pressed,
  // time, so moving a member changes what those lists mean.
  struct Key {
    uint16_t code;
    uint8_t scan;
    bool pressed;
    double time;
  };

  ~FakeInput() override = default;
  // Reference counting does nothing here. The fake is a plain member of the fixture, so a release
  // must not delete it.
  int Release() override { return 0; }
  int AddRef() override { return 1; }
  void* QueryInterface(int) override { return nullptr; }
  int Init(Kernel*, input::LogCallback, input::MouseMoveCallback) override { return 1; }
  int Update() override {
    ++updates;
    return 1;
  }
  int SetKeyRepeatDelay(int ms) override { return ms; }
  // Counts the call and drops the keys, so a test can tell a flush that reached the device from a
  // queue that was empty anyway.
  int ClearKeys() override {
    ++clears;
    keys.clear();
    return 0;
  }
  // Hands out the oldest key. With nothing queued it returns false and leaves the outputs as they
  // were; without remove the key stays at the front, and the next call returns it again.
  bool GetKey(uint16_t& code, uint8_t& scan, uint8_t& pressed, double& time, bool remove) override {
    if (keys.empty()) return false;
    const Key k = keys.front();
    code = k.code;
    scan = k.scan;
    pressed = k.pressed ? 1 : 0;
    time = k.time;
    if (remove) keys.pop_front();
    return true;
  }
  int GetMouseDX() override { return 0; }
  int GetMouseDY() override { return 0; }
  // Reading does not use the value up: the wheel keeps its figure until a test writes another one.
  int GetMouseWheel() override { return wheel; }
  // The range test comes first, so a button number outside 0 to 2 reads as not pressed instead of
  // indexing past the array.
  int IsMouseButtonDown(int button) override { return button >= 0 && button < 3 && buttons[button]; }
  int GetParam(unsigned index) override { return index < input::kParamCount ? params[index] : 0; }
  int SetActive(int) override { return 1; }
  int ToggleUserLayout() override { return 1; }
  int SetLayoutTables(const uint8_t*, const uint8_t*) override { return 1; }

  std::deque<Key> keys;
  bool buttons[3] = {};
  int wheel = 0;
  int params[input::kParamCount] = {};
  int updates = 0;
  int clears = 0;
};

// Stands in for the device: the state, the stencil answer and the viewport are whatever the test
// last wrote, while clears and ticks pile up until the test resets them.
class LoopRenderer : public tln_test::TextureTableRenderer {
 public:
  struct ClearCall {
    unsigned flags;
    unsigned colour;
    // Lets whole lists of clears be compared with EXPECT_EQ, which checks their number, order and
    // arguments in one go.
    bool operator==(const ClearCall&) const = default;
  };

  void Clear(unsigned flags, unsigned argb) override { clears.push_back({flags, argb}); }
  int IsDeviceReady() override { return deviceState; }
  // Only capability 9 follows the stencil flag; any other question is answered with no.
  bool HasCapability(int capability) override { return capability == 9 && stencil; }
  void FrameTick() override { ++ticks; }
  // Copies the viewport into the caller's struct and returns that same pointer, so a null argument
  // gives null back.
  RendererViewport* GetViewport(RendererViewport* out) override {
    if (out) *out = viewport;
    return out;
  }

  std::vector<ClearCall> clears;
  int deviceState = kDeviceReady;
  bool stencil = false;
  int ticks = 0;
  RendererViewport viewport = {0, 0, 800, 600, 0.0f, 1.0f};
};

// Keeps both arguments of each update, so a test can check how often the sound was updated as well
// as with what.
class FakeSound : public tln_test::NullSound {
 public:
  struct Call {
    double timeScale;
    float elapsed;
  };
  int Update(double timeScale, float elapsed) override {
    updates.push_back({timeScale, elapsed});
    return 1;
  }
  std::vector<Call> updates;
};

// The processor's cycle counter as a test sets it.
uint64_t g_cycles = 0;
// A free function over a global, because the cycle source is installed as a plain function pointer
// and cannot carry an object.
uint64_t FakeCycles() { return g_cycles; }

// Records what reaches the event face, and at which loop depth; an action per type can
// post, quit or open a nested loop.
// The game's frame step costs gameStepCycles of the cycle counter; the start-of-frame hook
// notes what the "OneFrame" profiler held then.
class LoopApp : public Application {
 public:
  struct Seen {
    int type;
    intptr_t p1;
    intptr_t p2;
    double time;
    int depth;
  };

  // The event is noted before its action runs. An action that opens a nested loop therefore stands
  // in the list ahead of the events that loop delivers. The base handler comes last, after the
  // action.
  int OnEvent(const AppEvent& event) override {
    seen.push_back({event.type, event.p1, event.p2, event.time, depth});
    auto it = actions.find(event.type);
    if (it != actions.end()) it->second(event);
    return Application::OnEvent(event);
  }
  void StartFrame() override {
    ++startFrames;
    // The pair starts as -1, -1, so a frame that never gets here, or a profiler that is not found,
    // cannot pass for the expected 0, 0.
    if (const Profiler* p = m_profilers.GetProfiler(m_profOneFrame)) {
      oneFrameAtStart = {p->GetTotal(), p->GetStartStamp()};
    }
  }
  void FrameUpdate() override {
    ++frameUpdates;
    // Moves the fake counter while the frame is being measured. With the default cost of 0 the
    // counter stands still.
    g_cycles += gameStepCycles;
  }
  void RenderScene(int) override { ++scenes; }
  bool ShouldRunFrame(int) override { return runFrames; }

  // Raises the depth for as long as the inner loop runs, so events delivered there are noted one
  // level deeper than the event that opened it.
  int Nested() {
    ++depth;
    const int r = RunNestedLoop();
    --depth;
    return r;
  }

  std::vector<int> Types() const {
    std::vector<int> types;
    for (const Seen& s : seen) types.push_back(s.type);
    return types;
  }

  std::vector<Seen> seen;
  std::map<int, std::function<void(const AppEvent&)>> actions;
  int depth = 0;
  int startFrames = 0;
  int frameUpdates = 0;
  int scenes = 0;
  bool runFrames = true;
  uint64_t gameStepCycles = 0;
  std::pair<int, int> oneFrameAtStart = {-1, -1};  // frame time, start stamp
};

class AppLoop : public ::testing::Test {
 protected:
  // The message queue outlives a single test, so it is emptied here and again in TearDown. Only
  // the renderer is attached by default; tests that need input or sound set those pointers
  // themselves.
  void SetUp() override {
    win::ClearMessages();
    app = std::make_unique<LoopApp>();
    app->m_renderer = &renderer;
  }
  void TearDown() override {
    // The fakes live here: the application must not release them.
    app->m_renderer = nullptr;
    app->m_input = nullptr;
    app->m_sound = nullptr;
    // The application goes before the final clear, so messages left from its lifetime do not reach
    // the next test.
    app.reset();
    win::ClearMessages();
  }

  // Leaves the ring as it found it only because removing an event leaves its slot's contents in
  // place. The full-ring test depends on this: it counts first and then expects the drain to
  // deliver every event intact.
  int Pending() {
    int n = 0;
    AppEvent e;
    // Counts by draining and puts the read index back.
    const int read = app->m_eventRead;
    while (app->PeekEvent(e, true)) ++n;
    app->m_eventRead = read;
    return n;
  }

  // Only queues the message; nothing is tracked until the test pumps. Coordinates may be negative.
  void MoveMouse(int x, int y) { win::PostMessage(nullptr, win::kMsgMouseMove, 0, win::MakeLParam(x, y)); }

  LoopRenderer renderer;
  FakeInput input;
  FakeSound sound;
  // Declared after the fakes, so it would be destroyed before them even without the reset in
  // TearDown.
  std::unique_ptr<LoopApp> app;
};

// ---- the ring ------------------------------------------------------------------------------

TEST_F(AppLoop, FullRingDropsNewEventsAndDrainDeliversInOrder) {
  // Two rounds: the second one wraps around the end of the slot array.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    app->seen.clear();
    // Posts one event more than the ring keeps. The events with p1 from 0 to kEventRingSize - 2
    // survive and the last one is dropped, so a full ring loses the newest event, not the oldest.
    for (int i = 0; i < Application::kEventRingSize; ++i) app->PostEvent(100000 + round, i);
    AppEvent extra;
    extra.type = 7;
    app->AppendEvent(extra);  // dropped as well
    EXPECT_EQ(Pending(), Application::kEventRingSize - 1);

    ASSERT_EQ(app->OneFrame(), 0);
    // An assertion rather than an expectation, because the loop below indexes the list up to this
    // size.
    ASSERT_EQ(app->seen.size(), static_cast<size_t>(Application::kEventRingSize - 1));
    for (int i = 0; i < Application::kEventRingSize - 1; ++i) {
      // The type differs per round, so an event left over from the first round would show up in
      // the second.
      ASSERT_EQ(app->seen[static_cast<size_t>(i)].type, 100000 + round);
      ASSERT_EQ(app->seen[static_cast<size_t>(i)].p1, i);
    }
    EXPECT_EQ(Pending(), 0);
  }
}

TEST_F(AppLoop, PeekSendAppendAndFlush) {
  AppEvent out;
  EXPECT_FALSE(app->PeekEvent(out, true));

  AppEvent e;
  e.type = 70000;
  e.text = "widget";
  e.p4 = reinterpret_cast<intptr_t>(&input);  // pointer-wide words survive the ring
  app->AppendEvent(e);
  app->PostEvent(70001, -5, 0, 0, 0, CStr("posted"));

  ASSERT_TRUE(app->PeekEvent(out, false));
  ASSERT_TRUE(app->PeekEvent(out, true));  // the same event: the first peek kept it
  EXPECT_EQ(out.type, 70000);
  EXPECT_STREQ(out.text.c_str(), "widget");
  EXPECT_EQ(out.p4, reinterpret_cast<intptr_t>(&input));
  // Peeked without removal: this is the one event still in the ring when Pending is checked after
  // the send.
  ASSERT_TRUE(app->PeekEvent(out, false));
  EXPECT_EQ(out.type, 70001);
  EXPECT_EQ(out.p1, -5);
  EXPECT_STREQ(out.text.c_str(), "posted");

  // Sending goes straight to the handler and leaves the ring alone.
  app->SendEvent(70002, 9);
  // Just the sent event is in the list: appending, posting and peeking do not call the handler.
  ASSERT_EQ(app->seen.size(), 1u);
  EXPECT_EQ(app->seen[0].type, 70002);
  EXPECT_EQ(Pending(), 1);

  app->m_input = &input;
  // One key now waits in the device and one event in the ring. The flush has to discard both, and
  // the key must not turn into an event on the way.
  input.keys.push_back({'a', 0x1E, true, 1.0});
  app->FlushInput();
  EXPECT_EQ(Pending(), 0);
  EXPECT_EQ(input.clears, 1);
  EXPECT_TRUE(input.keys.empty());

  // Indices that are not slots are not followed outside the array.
  app->m_eventRead = -3;
  app->m_eventWrite = 1 << 30;
  app->PostEvent(70003);
  // The read index is spoiled again after the post, so PeekEvent has to correct it by itself, and
  // to the very slot the post filled, for 70003 to come out.
  app->m_eventRead = 99999;
  EXPECT_TRUE(app->PeekEvent(out, true));
  EXPECT_EQ(out.type, 70003);
}

TEST_F(AppLoop, DrainDeliversEventsPostedDuringItAndStopsOnQuit) {
  // A handler's post arrives in the same drain, behind what was already queued.
  app->actions[1001] = [&](const AppEvent&) { app->PostEvent(1004); };
  app->actions[1003] = [&](const AppEvent&) { app->Quit(); };
  for (int type : {1001, 1002, 1003, 1005, 1006}) app->PostEvent(type);

  // Trace: 1001 posts 1004 behind 1006, 1002 passes, 1003 quits. That leaves 1005, 1006 and 1004,
  // in that order. The frame in which the quit happens still returns 0; the next one returns 1.
  EXPECT_EQ(app->OneFrame(), 0);
  EXPECT_EQ(app->Types(), (std::vector<int>{1001, 1002, 1003}));
  // The rest stays queued, and a quitting loop does not run another frame.
  EXPECT_EQ(Pending(), 3);
  const int starts = app->startFrames;
  EXPECT_EQ(app->OneFrame(), 1);
  EXPECT_EQ(app->startFrames, starts);

  // Clearing the flag by hand lets the loop go on with what was left. The list is not reset, so it
  // also shows that nothing was delivered twice.
  app->m_quit = false;
  EXPECT_EQ(app->OneFrame(), 0);
  EXPECT_EQ(app->Types(), (std::vector<int>{1001, 1002, 1003, 1005, 1006, 1004}));
}

TEST_F(AppLoop, NestedLoopEndsOnQuitAndTheOuterLoopGoesOn) {
  // 2000 opens a modal loop; 2002 ends it; 2003, posted once the modal loop is over, ends
  // the outer one.
  app->actions[2000] = [&](const AppEvent&) {
    // Both events are queued before the inner loop starts, so that it finds its own end; without
    // 2002 it would have no reason to return.
    app->PostEvent(2001);
    app->PostEvent(2002);
    EXPECT_EQ(app->Nested(), 1);
    // The inner loop must take its quit back on the way out. If the flag stayed set, the outer
    // loop would end before it delivered 2003.
    EXPECT_FALSE(app->IsQuitting());
    app->PostEvent(2003);
  };
  app->actions[2002] = [&](const AppEvent&) { app->Quit(); };
  app->actions[2003] = [&](const AppEvent&) { app->Quit(); };
  app->PostEvent(2000);
  const int updatesBefore = app->frameUpdates;

  EXPECT_EQ(app->Run(), 1);
  std::vector<std::pair<int, int>> order;
  for (const LoopApp::Seen& s : app->seen) order.emplace_back(s.type, s.depth);
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{2000, 0}, {2001, 1}, {2002, 1}, {2003, 0}}));
  // The game went on inside the modal loop: its frame updated there too.
  EXPECT_GE(app->frameUpdates - updatesBefore, 2);
  // The outer loop, unlike the nested one, leaves the quit flag set.
  EXPECT_TRUE(app->IsQuitting());
}

TEST_F(AppLoop, QuitMessageEndsEveryLoopAndStaysSeen) {
  app->PostEvent(3000);
  win::PostQuitMessage(0);
  EXPECT_EQ(app->Run(), 1);
  EXPECT_TRUE(app->seen.empty());  // the pump stopped the frame before the drain
  EXPECT_EQ(Pending(), 1);
  // Asking again after Run has returned must still report the quit. That is what makes a nested
  // loop opened afterwards end at once with 1, without starting a frame.
  EXPECT_FALSE(app->PumpMessages());
  EXPECT_EQ(app->RunNestedLoop(), 1);
  EXPECT_EQ(app->startFrames, 0);
}

// ---- the message pump ----------------------------------------------------------------------

TEST_F(AppLoop, MouseMovesAreTrackedWhileActiveAndClampedToTheViewport) {
  // The rows share one application and build on each other: a row's deltas are measured from the
  // point tracked by the row before. Tracking begins at 100, 100, so the move to 150, 120 gives
  // 50, 20. Reordering or dropping a row changes the figures after it.
  struct Move {
    const char* what;
    int active;
    RendererViewport viewport;
    int x, y;
    bool event;
    int trackedX, trackedY;
    // Taken from the raw position, before clamping. From 150, 120 to 900, -50 is 750, -170, though
    // the tracked point stops at 800, 0. The same raw point then gives 100, -50, measured from the
    // clamped one.
    int dx, dy;
  };
  const RendererViewport full = {0, 0, 800, 600, 0.0f, 1.0f};
  // Clamping uses the viewport's own origin: x stays within 10 to 110 and y within 20 to 70, so
  // the raw point 0, 500 is tracked as 10, 70.
  const RendererViewport inset = {10, 20, 100, 50, 0.0f, 1.0f};
  const Move moves[] = {
      {"inactive", 0, full, 300, 200, false, 100, 100, 0, 0},
      {"active", 1, full, 150, 120, true, 150, 120, 50, 20},
      {"same point", 1, full, 150, 120, false, 150, 120, 0, 0},
      {"outside: clamped, deltas not", 1, full, 900, -50, true, 800, 0, 750, -170},
      {"against the clamped point", 1, full, 900, -50, true, 800, 0, 100, -50},
      {"offset viewport", 1, inset, 0, 500, true, 10, 70, -800, 500},
      {"inside the inset", 1, inset, 50, 40, true, 50, 40, 40, -30},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.what);
    app->m_active = m.active;
    renderer.viewport = m.viewport;
    MoveMouse(m.x, m.y);
    EXPECT_TRUE(app->PumpMessages());
    // The message is taken off the queue even when the move is ignored.
    EXPECT_EQ(win::PendingMessageCount(), 0);
    EXPECT_EQ(app->GetMouseX(), m.trackedX);
    EXPECT_EQ(app->GetMouseY(), m.trackedY);
    AppEvent e;
    ASSERT_EQ(app->PeekEvent(e, true), m.event);
    if (!m.event) continue;
    EXPECT_EQ(e.type, kEventMouseMove);
    EXPECT_EQ(AppEvent::Low16(e.p1), m.trackedX);
    EXPECT_EQ(AppEvent::High16(e.p1), m.trackedY);
    // Each delta travels in 16 bits and has to come back signed, as with the -170 above.
    EXPECT_EQ(AppEvent::Low16(e.p2), m.dx);
    EXPECT_EQ(AppEvent::High16(e.p2), m.dy);
    EXPECT_EQ(app->m_viewportCopy.x, m.viewport.x);
    EXPECT_EQ(app->m_viewportCopy.width, m.viewport.width);
    EXPECT_FALSE(app->PeekEvent(e, true));
  }
}

TEST_F(AppLoop, MouseMoveClipsTheCursorWhenAsked) {
  CVar& clip = g_Kernel->m_engineCfg->r_clipCursorToWindow;
  void*& mainWnd = g_Kernel->m_engineCfg->m_mainWnd;
  // The configuration belongs to the kernel, not to the fixture, so the window handle is put back
  // and the variable set to "no" after the last check.
  void* const savedWnd = mainWnd;
  win::Handle window = win::CreateMainWindow("loop", 800, 600, nullptr);
  win::SetWindowPosition(window, 30, 40);
  mainWnd = window;
  app->m_active = 1;
  win::ClearMessages();
  // Lifts any clip left from before, so the first check can only fail because of the pump itself.
  win::ClipCursor(nullptr);

  int rect[4] = {};
  clip.SetFromText("no", true);
  MoveMouse(200, 200);
  app->PumpMessages();
  EXPECT_FALSE(win::GetClipCursor(rect));

  clip.SetFromText("yes", true);
  // A different x than before: a second move to 200, 200 would count as the same point and make no
  // mouse event.
  MoveMouse(210, 200);
  app->PumpMessages();
  ASSERT_TRUE(win::GetClipCursor(rect));
  // The rectangle is left, top, right, bottom: the window at 30, 40 with size 800 by 600 ends at
  // 830, 640.
  EXPECT_EQ(std::vector<int>(rect, rect + 4), (std::vector<int>{30, 40, 830, 640}));

  clip.SetFromText("no", true);
  win::ClipCursor(nullptr);
  mainWnd = savedWnd;
  win::DestroyWindow(window);
}

// ---- input -----------------------------------------------------------------------------------

TEST_F(AppLoop, KeysBecomeKeyEventsWithTheirScanCodeAndTime) {
  // Scan code 0x9C with an empty low byte gets 4 filled in there and keeps its upper bits, so
  // 0x0800 becomes 0x0804. A code whose low byte is already set is left alone, and 0x0800 from
  // scan code 0x38 stays as it is, so the scan code decides.
  struct KeyCase {
    const char* what;
    FakeInput::Key key;
    int type;
    int code;
  };
  const KeyCase cases[] = {
      {"keypad Enter with left Alt", {0x0800, 0x9C, true, 1500.0}, kEventKeyDown, 0x0804},
      {"keypad Enter released", {0x0000, 0x9C, false, 1510.0}, kEventKeyUp, 0x0004},
      {"keypad Enter with a character keeps it", {0x2004, 0x9C, true, 1520.0}, kEventKeyDown, 0x2004},
      {"no character, another key", {0x0800, 0x38, true, 1530.0}, kEventKeyDown, 0x0800},
      {"shifted letter", {0x2000 | 'A', 0x1E, true, 1540.0}, kEventKeyDown, 0x2000 | 'A'},
  };
  app->m_input = &input;
  for (const KeyCase& c : cases) input.keys.push_back(c.key);
  app->FetchInput();
  // One device update serves the whole fetch, however many keys it then takes out.
  EXPECT_EQ(input.updates, 1);
  EXPECT_TRUE(input.keys.empty());
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    AppEvent e;
    ASSERT_TRUE(app->PeekEvent(e, true));
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(e.KeyCode(), c.code);
    EXPECT_EQ(e.ScanCode(), c.key.scan);
    EXPECT_EQ((e.p1 >> 16) & 0xFF, 0);
    EXPECT_EQ(e.p2, 0);
    // The event keeps the time the device gave the key, not the time of the fetch.
    EXPECT_DOUBLE_EQ(e.time, c.key.time);
  }
  AppEvent e;
  EXPECT_FALSE(app->PeekEvent(e, true));
}

TEST_F(AppLoop, ButtonsWheelAndJoystickMakeEventsOnChange) {
  // Each row is fetched by the same application, so buttons are compared with the row before.
  // Mouse button n reports as type 10 + n and joystick button n as 16 + n, with 1 for down and 0
  // for up: 0x601 has bits 0, 9 and 10, giving 16 and 25 and nothing for bit 10.
  struct Frame {
    const char* what;
    bool buttons[3];
    // The event counts in steps of 120: -240 arrives as -2. A reading of 60 arrives as 0 but still
    // makes an event, while a reading of 0 makes none.
    int wheel;
    // Axes go by value, not by change: they report in rows where they are not zero, and X falling
    // from 300 back to 0 makes no event.
    int axes[5];  // X, Y, Z, rotation X, rotation Y
    unsigned joyButtons;
    std::vector<std::pair<int, int>> events;  // type, p2 low half
  };
  const Frame frames[] = {
      {"nothing", {false, false, false}, 0, {0, 0, 0, 0, 0}, 0, {}},
      {"buttons 0 and 2", {true, false, true}, 0, {0, 0, 0, 0, 0}, 0, {{10, 1}, {12, 1}}},
      {"held: no change", {true, false, true}, 0, {0, 0, 0, 0, 0}, 0, {}},
      {"0 up, 1 down", {false, true, true}, 0, {0, 0, 0, 0, 0}, 0, {{10, 0}, {11, 1}}},
      {"wheel", {false, true, true}, -240, {0, 0, 0, 0, 0}, 0, {{15, -2}}},
      {"small wheel still counts", {false, true, true}, 60, {0, 0, 0, 0, 0}, 0, {{15, 0}}},
      {"joystick buttons 0 and 9, bit 10 ignored", {false, true, true}, 0, {0, 0, 0, 0, 0}, 0x601,
       {{16, 1}, {25, 1}}},
      {"button 9 up, 3 down", {false, true, true}, 0, {0, 0, 0, 0, 0}, 0x409, {{19, 1}, {25, 0}}},
      {"axis X", {false, true, true}, 0, {300, 0, 0, 0, 0}, 0x409, {{38, 0}}},
      {"axis Z alone", {false, true, true}, 0, {0, 0, -7, 0, 0}, 0x409, {{39, -7}}},
      {"X, Z and rotation", {false, true, true}, 0, {1, 0, 5, 0, -9}, 0x409, {{38, 5}, {39, 5}, {40, 0}}},
  };
  app->m_input = &input;
  app->m_mouseX = 321;
  // A negative coordinate, to show that the high half of p1 keeps its sign in button and wheel
  // events.
  app->m_mouseY = -4;
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.what);
    for (int b = 0; b < 3; ++b) input.buttons[b] = f.buttons[b];
    input.wheel = f.wheel;
    // Relies on the five axis parameters being consecutive, in the order of the axes array.
    for (int a = 0; a < 5; ++a) input.params[input::kParamJoyX + a] = f.axes[a];
    input.params[input::kParamJoyButtons] = static_cast<int>(f.joyButtons);
    app->FetchInput();
    std::vector<std::pair<int, int>> events;
    AppEvent e;
    while (app->PeekEvent(e, true)) {
      events.emplace_back(e.type, AppEvent::Low16(e.p2));
      if (e.type >= 10 && e.type <= 15) {
        EXPECT_EQ(AppEvent::Low16(e.p1), 321);
        EXPECT_EQ(AppEvent::High16(e.p1), -4);
      }
      // Both of these types carry X and Y in p1 and Z in the low half of p2, so the row with only
      // Z moved has zeros in p1.
      if (e.type == kEventJoystickXY || e.type == kEventJoystickZ) {
        EXPECT_EQ(AppEvent::Low16(e.p1), f.axes[0]);
        EXPECT_EQ(AppEvent::High16(e.p1), f.axes[1]);
      }
      if (e.type == kEventJoystickRotation) {
        EXPECT_EQ(AppEvent::Low16(e.p1), f.axes[3]);
        EXPECT_EQ(AppEvent::High16(e.p1), f.axes[4]);
      }
    }
    EXPECT_EQ(events, f.events);
  }
}

// ---- frame update and rendering -----------------------------------------------------------

TEST_F(AppLoop, FrameUpdateNeedsAReadyDevice) {
  // Two separate gates are tried. When the game declines a frame, neither timer, sound, video nor
  // renderer tick moves. When the device is unusable, only the game's step is left out, and the
  // frame sleeps instead; the renderer still gets its tick if there is one.
  struct Case {
    const char* what;
    bool renderer;
    int deviceState;
    bool runFrame;
    int frameUpdates;
    int ticks;
    bool slept;
  };
  const Case cases[] = {
      {"ready", true, IRenderer::kDeviceReady, true, 1, 1, false},
      {"restored", true, IRenderer::kDeviceRestored, true, 1, 1, false},
      {"no usable device", true, IRenderer::kDeviceNone, true, 0, 1, true},
      {"no renderer", false, IRenderer::kDeviceReady, true, 0, 0, true},
      {"game skips the frame", true, IRenderer::kDeviceReady, false, 0, 0, false},
  };
  // The sound gets the timer's scale and the real length of the frame just stepped.
  cmn::Timer* timer = g_Kernel->GetTimer();
  // The timer is the kernel's and is shared with other tests, so its scale is remembered and
  // restored at the end.
  const float scaleWas = timer->GetTimeScale();
  // 0.25 is exact as a float and as a double, so the value handed to the sound can be compared
  // exactly.
  timer->SetTimeScale(0.25f);
  app->m_sound = &sound;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app->m_renderer = c.renderer ? &renderer : nullptr;
    renderer.deviceState = c.deviceState;
    sound.updates.clear();
    // Timer, network and video counters keep running from row to row, so each is checked as a
    // difference.
    const int timerFrames = timer->GetCurFrame();
    renderer.ticks = 0;
    app->frameUpdates = 0;
    app->runFrames = c.runFrame;
    const int netBefore = app->GetNetManager(0) ? app->GetNetManager(0)->GetUpdateCount() : 0;
    const int videoBefore = app->GetVideoManager() ? app->GetVideoManager()->GetUpdateCount() : 0;

    const auto start = std::chrono::steady_clock::now();
    app->UpdateFrame();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(app->frameUpdates, c.frameUpdates);
    EXPECT_EQ(renderer.ticks, c.ticks);
    // A frame the game runs steps the timer once and updates the sound once, device or not.
    EXPECT_EQ(timer->GetCurFrame() - timerFrames, c.runFrame ? 1 : 0);
    ASSERT_EQ(sound.updates.size(), c.runFrame ? 1u : 0u);
    if (c.runFrame) {
      EXPECT_DOUBLE_EQ(sound.updates[0].timeScale, 0.25);
      // The sound's elapsed time is in seconds and ignores the time scale: an unscaled frame of 20
      // ms arrives as 0.02, even at a scale of 0.25.
      EXPECT_FLOAT_EQ(sound.updates[0].elapsed, static_cast<float>(timer->GetLastFrameTimeUnscaled() / 1000.0));
    }
    // A frame without a device sleeps (at least) a millisecond instead of spinning.
    if (c.slept) {
      EXPECT_GE(elapsed, std::chrono::milliseconds(1));
    }
    // The network runs every frame; the video only in frames the game runs.
    if (NetManager* net = app->GetNetManager(0)) {
      EXPECT_EQ(net->GetUpdateCount(), netBefore + 1);
    }
    if (VideoManager* video = app->GetVideoManager()) {
      EXPECT_EQ(video->GetUpdateCount(), videoBefore + (c.runFrame ? 1 : 0));
      if (c.runFrame) {
        EXPECT_EQ(video->GetLastPeriod(), 50);
      }
    }
  }
  timer->SetTimeScale(scaleWas);
}

TEST_F(AppLoop, OneFrameMeasuresItsUpdateAndClosesEveryProfilersFrame) {
  // Calibrated on the real counter first; then the counter moves only in the game's step.
  const int64_t perMs = GetCpuCyclesPerMs();
  // Starts well away from 0, so a start stamp of 0 seen in StartFrame comes from a reset and not
  // from the counter.
  g_cycles = static_cast<uint64_t>(perMs) * 5000000u;
  const CycleFn oldCycles = SetCycleSource(&FakeCycles);
  ProfilerStack& stack = app->GetProfilerStack();
  const Profiler* oneFrame = stack.GetProfiler(app->m_profOneFrame);
  const Profiler* render = stack.GetProfiler(app->m_profRender);
  ASSERT_NE(oneFrame, nullptr);
  ASSERT_NE(render, nullptr);

  // The current value is the mean of the history: 5, then (5 + 7) / 2 = 6, then (5 + 7 + 0) / 3 =
  // 4. An empty frame thus adds a sample of 0, while the running total stays at 12.
  struct Frame {
    int gameStepMs;
    int frameTime;    // the "OneFrame" profiler's frame figure after the frame
    int secondTotal;  // its running total
    std::vector<uint32_t> history;
    double current;
  };
  const Frame frames[] = {
      {5, 5, 5, {5}, 5.0},
      {7, 7, 12, {5, 7}, 6.0},
      {0, 0, 12, {5, 7, 0}, 4.0},
  };
  for (size_t n = 0; n < std::size(frames); ++n) {
    const Frame& f = frames[n];
    SCOPED_TRACE(n);
    // Converts the row's milliseconds to cycles with the calibrated rate. As nothing else moves
    // the counter, the measured frame comes out as exactly that many milliseconds.
    app->gameStepCycles = static_cast<uint64_t>(f.gameStepMs) * static_cast<uint64_t>(perMs);
    ASSERT_EQ(app->OneFrame(), 0);
    // At the game's start of frame every frame figure and start stamp was 0 already.
    EXPECT_EQ(app->oneFrameAtStart, (std::pair<int, int>{0, 0}));
    EXPECT_EQ(oneFrame->GetTotal(), f.frameTime);
    EXPECT_EQ(oneFrame->GetSecondTotal(), f.secondTotal);
    std::vector<uint32_t> history;
    for (unsigned i = 0; i < oneFrame->GetHistoryCount(); ++i) history.push_back(oneFrame->GetHistorySample(i));
    EXPECT_EQ(history, f.history);
    EXPECT_DOUBLE_EQ(oneFrame->GetCurrentValue(), f.current);
    // Every profiler closes its frame, measured or not.
    EXPECT_EQ(render->GetHistoryCount(), n + 1);
    EXPECT_DOUBLE_EQ(render->GetCurrentValue(), 0.0);
  }
  // The cycle source is global, so the previous one has to return before other tests measure
  // anything.
  SetCycleSource(oldCycles);
}

TEST_F(AppLoop, RenderFrameClearsAndDrawsUnlessForbidden) {
  // A forbidden frame clears to opaque black with flags 3 even where stencil is available, and
  // draws nothing. An allowed frame uses the application's own colour, and stencil adds 4 to the
  // flags, making 7.
  struct Case {
    const char* what;
    bool allowed;
    bool stencil;
    LoopRenderer::ClearCall clear;
    int scenes;
    int stationDraws;
  };
  const Case cases[] = {
      {"forbidden: black only", false, true, {3, 0xFF000000u}, 0, 0},
      {"target and depth", true, false, {3, 0x00123456u}, 1, 1},
      {"with stencil", true, true, {7, 0x00123456u}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.allowed) {
      app->AllowRendering();
    } else {
      app->ForbidRendering();
    }
    renderer.stencil = c.stencil;
    renderer.clears.clear();
    app->m_clearColour = 0x00123456u;
    // Raised before each frame: a drawn frame takes the flag down, while a forbidden one leaves it
    // up, so the change is still pending when rendering is allowed again.
    app->m_viewportChanged = 1;
    app->scenes = 0;
    const int draws = app->GetStation().GetDrawFrameCount();

    app->RenderFrame();
    // The list must match as a whole, so a second clear in the same frame would fail too.
    EXPECT_EQ(renderer.clears, (std::vector<LoopRenderer::ClearCall>{c.clear}));
    EXPECT_EQ(app->scenes, c.scenes);
    EXPECT_EQ(app->GetStation().GetDrawFrameCount() - draws, c.stationDraws);
    EXPECT_EQ(app->m_viewportChanged, c.allowed ? 0 : 1);
  }
}

}  // namespace
}  // namespace tln
