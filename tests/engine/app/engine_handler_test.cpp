// The engine event handler and display modes: the hot keys and their latches, activation and
// the priority class, the display-mode switch with its fallback, and the main window's
// procedure. The renderer is the real plug-in, scripted through its control face; the input
// plug-in is the fake "tactor.dll".
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/app/GameImpulse.h"
#include "tests/support/test_impulses.h"
#include "engine/console/ConsoleImp.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Timer.h"
#include "platform/base/Library.h"
#include "platform/renderer/RendererControl.h"
#include "platform/win/Window.h"
#include "tests/engine/app/plugins/FakePlugins.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"

namespace tln {
namespace {

using tln_test::LogTail;

// The game's application: every event it sees is kept.
class HandlerApp : public Application {
 public:
  // Notes the type first and then lets the base class handle the event, so the engine's behaviour
  // stays in place while the tests count what arrived.
  int OnEvent(const AppEvent& event) override {
    seen.push_back(event.type);
    return Application::OnEvent(event);
  }
  int Seen(int type) const { return static_cast<int>(std::count(seen.begin(), seen.end(), type)); }
  std::vector<int> seen;
};

// Messages can arrive when there is no application; they then get the default handling instead of
// a call through a null pointer.
intptr_t ForwardToApp(void* w, unsigned m, intptr_t a, intptr_t b) {
  return g_App ? g_App->WindowProc(w, m, a, b) : win::DefWindowProc(w, m, a, b);
}

class EngineHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_tactorLib.Load("tactor.dll")) << m_tactorLib.LastError();
    // The fake's counters are read through this pointer while the application drives the plug-in.
    // It points into the library, so m_tactorLib has to stay loaded for the whole test.
    input = reinterpret_cast<FakeInputControlFn>(m_tactorLib.GetSymbol("fakeInputControl"))();
    input->Reset();
    EngineConfig& cfg = Cfg();
    // These variables belong to the kernel's configuration and outlast the test. Their texts are
    // saved before the values below are set, and TearDown writes them back.
    for (CVar* v : {&cfg.r_width, &cfg.r_height, &cfg.r_fullScreen, &cfg.r_dxcursor, &cfg.ui_killFocus}) {
      m_saved.emplace_back(v, v->GetText().c_str());
    }
    // The tests count on this starting mode, 800 x 600 in a window: it is the current mode for the
    // no-change case, the one a failed switch returns to, and the reason Alt+Enter asks for
    // fullscreen.
    cfg.r_width.SetInt(800, true);
    cfg.r_height.SetInt(600, true);
    cfg.r_fullScreen.SetInt(0, true);
    cfg.r_dxcursor.SetInt(0, true);
    if (auto* console = dynamic_cast<ConsoleImp*>(cfg.GetConsole())) {
      // The console is shared by the tests of this process. A negative line width marks one that
      // has not been initialised yet, so Init runs only then.
      if (console->GetLineWidth() < 0) console->Init(1024, 768);
      console->Show(false);
    }
    win::ClearMessages();
    win::SetPriorityClass(win::kNormalPriorityClass);
    app = std::make_unique<HandlerApp>();
    window = win::CreateMainWindow("t", 800, 600, &ForwardToApp);
    cfg.m_mainWnd = window;
    ASSERT_TRUE(app->CreateRenderer());
    ASSERT_TRUE(app->GetRenderer()->Init(&LogRendererMessage, g_Kernel));
    ASSERT_TRUE(app->GetRenderer()->CreateDevice());
    control = static_cast<IRendererControl*>(app->GetRenderer()->QueryInterface(kRendererControlId));
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(app->CreateInput());
    app->RegisterConsoleCommands();
  }

  void TearDown() override {
    // The latches are the process's: leave them open.
    Key(false, keys::kLeftAlt | keys::kEnter);
    // Both releases go through the application's event handler, so they must be sent before the
    // devices and the application are taken down.
    Key(false, keys::kLeftCtrl);
    app->ReleaseDevices();
    Cfg().m_mainWnd = nullptr;
    // The window goes before the application, so ForwardToApp can still reach it for messages sent
    // during destruction. Destroying the window can leave a quit message in the thread's queue,
    // which is why the queue is cleared again further down.
    if (win::IsWindow(window)) win::DestroyWindow(window);
    app.reset();
    for (auto& [var, text] : m_saved) var->SetFromText(text.c_str(), true);
    if (IConsole* console = Cfg().GetConsole()) console->Show(false);
    win::ClearMessages();
    win::SetPriorityClass(win::kNormalPriorityClass);
  }

  static EngineConfig& Cfg() { return g_Kernel->GetEngineCfg(); }

  // The code may carry modifier bits such as keys::kLeftAlt. The result is SendEvent's answer: 1
  // when the key was consumed, 0 when nobody took it.
  int Key(bool down, int code, int scan = 0) {
    return app->SendEvent(down ? kEventKeyDown : kEventKeyUp, AppEvent::PackKey(code, scan));
  }
  // The events waiting in the ring, taken off it.
  std::vector<AppEvent> Posted() {
    std::vector<AppEvent> out;
    AppEvent e;
    while (app->PeekEvent(e, true)) {
      AppEvent copy;
      copy.CopyFrom(e);
      out.push_back(copy);
    }
    return out;
  }
  static int Count(const std::vector<AppEvent>& events, int type) {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [type](const AppEvent& e) { return e.type == type; }));
  }
  // Picks the device resets out of the renderer's call log, in order. The tests that use it turn
  // the log on after SetUp, which keeps the device's creation out of the list.
  std::vector<std::string> Resets() {
    std::vector<std::string> out;
    for (int i = 0; i < control->CallCount(); ++i) {
      if (std::string(control->Call(i)).rfind("ResetDevice", 0) == 0) out.emplace_back(control->Call(i));
    }
    return out;
  }

  std::unique_ptr<HandlerApp> app;
  void* window = nullptr;
  IRendererControl* control = nullptr;
  fakeplug::InputControl* input = nullptr;

 private:
  Library m_tactorLib;
  std::vector<std::pair<CVar*, std::string>> m_saved;
};

// ---- hot keys ------------------------------------------------------------------------------------

TEST_F(EngineHandlerTest, AltEnterHeldRunsOneVideoModeCommandUntilEnterOrAltIsReleased) {
  // The latch has to be open again after each kind of release; if one failed to open it, the next
  // pass would find no posted event.
  for (int release : {keys::kLeftAlt | keys::kEnter, keys::kEnter, keys::kLeftAlt}) {
    SCOPED_TRACE(release);
    // Three key-downs stand for a held key: each is consumed, but only the first may post a
    // request. Posted() takes that request away undelivered, so the mode stays windowed and p3 is
    // 1 in each pass.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Key(true, keys::kLeftAlt | keys::kEnter, 0x1C), 1);
    const std::vector<AppEvent> posted = Posted();
    ASSERT_EQ(Count(posted, kEventDisplayMode), 1);
    // Windowed 800 x 600 asks for fullscreen.
    EXPECT_EQ(posted[0].p1, 800);
    EXPECT_EQ(posted[0].p2, 600);
    EXPECT_EQ(posted[0].p3, 1);
    EXPECT_EQ(Key(false, release), 1);
  }
  // A release while nothing is latched is not the handler's.
  EXPECT_EQ(Key(false, keys::kEnter), 0);
}

TEST_F(EngineHandlerTest, CtrlShiftTogglesTheLayoutOncePerPress) {
  // The chord is recognised with a further key in the code and, below, without one. Releasing
  // Shift alone or Ctrl alone re-arms the toggle, so the second press brings the count to 2.
  const int chord = keys::kLeftCtrl | keys::kLeftShift | 'a';
  EXPECT_EQ(Key(true, chord), 1);
  EXPECT_EQ(Key(true, chord), 1);
  EXPECT_EQ(input->layoutToggles, 1);
  EXPECT_EQ(Key(false, keys::kLeftShift), 1);
  EXPECT_EQ(Key(true, keys::kLeftCtrl | keys::kLeftShift), 1);
  EXPECT_EQ(input->layoutToggles, 2);
  EXPECT_EQ(Key(false, keys::kLeftCtrl | 'a'), 1);
  EXPECT_EQ(Key(false, keys::kLeftCtrl), 0);  // re-armed already
  // The right-hand keys are no chord.
  EXPECT_EQ(Key(true, keys::kRightCtrl | keys::kRightShift | 'a'), 0);
  EXPECT_EQ(input->layoutToggles, 2);
}

TEST_F(EngineHandlerTest, TheConsoleKeyIsConsumedEvenWithTheConsoleDisabled) {
  IConsole* console = Cfg().GetConsole();
  ASSERT_NE(console, nullptr);
  app->m_consoleEnabled = false;
  // Both scan codes count as the console key. While the console is disabled the key is still
  // swallowed, but the focus stays with the application.
  for (int scan : {0x29, 0x94}) {
    EXPECT_EQ(Key(true, '`', scan), 1);
    EXPECT_EQ(app->GetFocusHandler(), app->GetEventFace());
    EXPECT_FALSE(console->IsOpen());
  }
  app->m_consoleEnabled = true;
  EXPECT_EQ(Key(true, '`', 0x29), 1);
  // The focus is held as an IEventHandler pointer, so the console is cast to that base before the
  // addresses are compared.
  EXPECT_EQ(app->GetFocusHandler(), static_cast<IEventHandler*>(console));
  EXPECT_TRUE(console->IsOpen());
  EXPECT_EQ(Key(true, '`', 0x29), 1);
  EXPECT_EQ(app->GetFocusHandler(), app->GetEventFace());
  EXPECT_FALSE(console->IsOpen());
}

TEST_F(EngineHandlerTest, Character20RequestsAScreenshot) {
  EXPECT_EQ(Key(true, keys::kF12, 0x58), 1);
  EXPECT_EQ(app->m_screenshotRequested, 1);
  // Cleared by hand so that the press with Shift has to set the flag itself.
  app->m_screenshotRequested = 0;
  EXPECT_EQ(Key(true, keys::kLeftShift | keys::kF12, 0x58), 1);
  EXPECT_EQ(app->m_screenshotRequested, 1);
  // A plain key goes on to the station.
  EXPECT_EQ(Key(true, 'q', 0x10), 0);
}

TEST_F(EngineHandlerTest, WhatNoWindowTakesAndEveryKeyReachTheKeyBindings) {
  // Handed over as a raw pointer that the test does not delete. Its recorded calls are read before
  // DoneImpulses().
  auto* impulses = new tln_test::TestImpulses();
  app->SetImpulses(impulses);
  auto* w = new ui::Wnd();
  w->Create(CStr(), 0x204, ui::UIRect{0, 0, 100, 100}, 0);
  app->GetStation().AddChild(w);
  app->GetStation().SetFocus(w);
  // Pixels are units in a 1024 x 768 window with a 1024 x 768 back buffer.
  app->m_clientRect[2] = 1024;
  app->m_clientRect[3] = 768;
  app->GetRenderer()->ResetDevice(window, 1024, 768, false);
  // The point (500, 500) lies outside the 100 x 100 window, so the click is unhandled and goes to
  // the bindings with the station as target. The point (50, 50) is inside: the window takes it and
  // the bindings hear nothing. The key arrives with the focused window as target, which makes two
  // calls, not three.
  EXPECT_EQ(app->SendEvent(kEventMouseButton0, AppEvent::Pack16(500, 500), AppEvent::Pack16(1, 0)), 0);
  EXPECT_EQ(app->SendEvent(kEventMouseButton0, AppEvent::Pack16(50, 50), AppEvent::Pack16(1, 0)), 1);
  Key(true, 'q', 0x10);
  ASSERT_EQ(impulses->inputCalls.size(), 2u);
  EXPECT_EQ(impulses->inputCalls[0].type, kEventMouseButton0);
  EXPECT_EQ(impulses->inputCalls[0].target, static_cast<ui::Wnd*>(&app->GetStation()));
  EXPECT_EQ(impulses->inputCalls[1].type, kEventKeyDown);
  EXPECT_EQ(impulses->inputCalls[1].target, w);
  app->DoneImpulses();
}

// ---- activation --------------------------------------------------------------------------------

TEST_F(EngineHandlerTest, DeactivationGoesIdleAndActivationRestoresThePriorityInForce) {
  // Something other than the normal class set in SetUp, so that activation must bring back the
  // value it found and cannot pass by setting a fixed default.
  win::SetPriorityClass(0x80);
  control->EnableCallLog(true);
  EXPECT_EQ(app->SendEvent(kEventActivate, 0), 1);
  EXPECT_EQ(win::GetPriorityClass(), win::kIdlePriorityClass);
  EXPECT_EQ(input->lastActive, 0);
  EXPECT_EQ(app->IsActive(), 0);
  EXPECT_EQ(app->SendEvent(kEventActivate, 1), 1);
  EXPECT_EQ(win::GetPriorityClass(), 0x80u);
  EXPECT_EQ(input->lastActive, 1);
  EXPECT_EQ(input->activations, 2);
  // The software cursor is in use: the system's is hidden.
  EXPECT_LT(win::GetCursorCount(), 0);
  // Keeps only the activation and cursor calls, since their order is what matters here. The
  // hardware cursor is turned off both times because r_dxcursor is 0.
  std::vector<std::string> calls;
  for (int i = 0; i < control->CallCount(); ++i) {
    const std::string c = control->Call(i);
    if (c.rfind("SetActive", 0) == 0 || c.rfind("ShowHardwareCursor", 0) == 0) calls.push_back(c);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"SetActive(0)", "ShowHardwareCursor(0)", "SetActive(1)",
                                             "ShowHardwareCursor(0)"}));
}

// ---- display modes --------------------------------------------------------------------------------

TEST_F(EngineHandlerTest, TheCurrentModeWithoutForceChangesNothing) {
  // The event asks for the mode already in force: it is answered as handled, without a device
  // reset or a viewport event.
  control->EnableCallLog(true);
  EXPECT_EQ(app->SendEvent(kEventDisplayMode, 800, 600, 0), 1);
  EXPECT_TRUE(Resets().empty());
  EXPECT_EQ(app->Seen(kEventViewportChanged), 0);
  // Forced, the same mode is set again.
  EXPECT_EQ(app->SwitchDisplayMode(window, 800, 600, false, true), 1);
  EXPECT_EQ(Resets(), std::vector<std::string>{"ResetDevice(ptr, 800, 600, 0)"});
  EXPECT_EQ(app->Seen(kEventViewportChanged), 1);
  EXPECT_EQ(app->m_viewportChanged, 1);
  // Windowed: the window is placed at the origin with the mode's client size.
  int width = 0;
  int height = 0;
  win::GetClientSize(window, &width, &height);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  EXPECT_TRUE(win::IsWindowVisible(window));
  EXPECT_FALSE(win::IsTopmost(window));
}

TEST_F(EngineHandlerTest, AFullscreenSizeTheAdapterDoesNotOfferBecomesTheDesktopSize) {
  win::SetScreenSize(1280, 1024);
  // The application keeps its own copy of the desktop size, so it has to read the new one before
  // the switch can fall back to it.
  app->ReadScreenSize();
  // A mode is packed with the width in the upper 16 bits and the height in the lower: 800 x 600 is
  // 800 * 65536 + 600 = 52429400.
  const uint32_t modes[] = {800u * 65536 + 600, 1024u * 65536 + 768};
  control->SetDisplayModes(modes, 2);
  control->EnableCallLog(true);
  // 1234 x 777 is not in the list, so the desktop's 1280 x 1024 is used, even though that is not
  // listed either. The later 1024 x 768 is listed and is taken as asked.
  EXPECT_EQ(app->SwitchDisplayMode(window, 1234, 777, true, false), 1);
  EXPECT_EQ(Cfg().r_width.GetInt(), 1280);
  EXPECT_EQ(Cfg().r_height.GetInt(), 1024);
  EXPECT_TRUE(Cfg().r_fullScreen.GetBool());
  EXPECT_EQ(win::GetWindowStyle(window), win::kStylePopup | win::kStyleVisible | win::kStyleSysMenu);
  EXPECT_EQ(app->SwitchDisplayMode(window, 1024, 768, true, false), 1);
  EXPECT_EQ(Resets(), (std::vector<std::string>{"ResetDevice(ptr, 1280, 1024, 1)", "ResetDevice(ptr, 1024, 768, 1)"}));
  // TearDown does not restore the screen size, so the test does it for those that follow.
  win::SetScreenSize(1024, 768);
}

TEST_F(EngineHandlerTest, AFailedResetFallsBackToThePreviousMode) {
  control->EnableCallLog(true);
  // A queued answer is used up by one call: the reset to 1024 x 768 fails and the one back to 800
  // x 600 succeeds. The configuration must then show the old mode again and no quit may be posted.
  control->QueueAnswer(RendererAnswer::ResetDevice, 0);
  LogTail log;
  EXPECT_EQ(app->SwitchDisplayMode(window, 1024, 768, false, false), 1);
  EXPECT_EQ(Cfg().r_width.GetInt(), 800);
  EXPECT_EQ(Cfg().r_height.GetInt(), 600);
  EXPECT_FALSE(Cfg().r_fullScreen.GetBool());
  EXPECT_EQ(Resets(), (std::vector<std::string>{"ResetDevice(ptr, 1024, 768, 0)", "ResetDevice(ptr, 800, 600, 0)"}));
  EXPECT_TRUE(log.Has("trying to fallback to previous mode")) << log.Text();
  EXPECT_FALSE(log.Has("failed to recover")) << log.Text();
  EXPECT_EQ(Count(Posted(), kEventQuit), 0);
}

TEST_F(EngineHandlerTest, AFailedFallbackPostsQuitAndAnswersZero) {
  control->EnableCallLog(true);
  // Unlike a queued answer, this one stays until ClearAnswers(), so the fallback's reset fails
  // too. Two resets in the log show that the fallback does not start another fallback.
  control->SetAnswer(RendererAnswer::ResetDevice, 0);
  LogTail log;
  EXPECT_EQ(app->SwitchDisplayMode(window, 1024, 768, false, false), 0);
  // The fallback is tried once, and falls back no further.
  EXPECT_EQ(Resets().size(), 2u);
  EXPECT_TRUE(log.Has("trying to fallback to previous mode")) << log.Text();
  EXPECT_TRUE(log.Has("ERROR! Application::SwitchDisplayMode() failed to recover")) << log.Text();
  // Both are information lines.
  for (const std::string& line : tln_test::SplitLines(log.Text())) EXPECT_EQ(line.rfind("I ", 0), 0u) << line;
  EXPECT_EQ(Count(Posted(), kEventQuit), 1);
  control->ClearAnswers();
}

TEST_F(EngineHandlerTest, AHardwareCursorTheRendererCannotShowIsSwitchedOff) {
  Cfg().r_dxcursor.SetInt(1, true);
  control->SetAnswer(RendererAnswer::SupportsHardwareCursor, 1);
  app->SwitchDisplayMode(window, 1024, 768, false, false);
  EXPECT_TRUE(Cfg().r_dxcursor.GetBool());
  control->SetAnswer(RendererAnswer::SupportsHardwareCursor, 0);
  // The size differs from the mode just set, so the switch is really carried out and the cursor
  // support is asked for again.
  app->SwitchDisplayMode(window, 800, 600, false, false);
  EXPECT_FALSE(Cfg().r_dxcursor.GetBool());
  control->ClearAnswers();
}

// ---- the window procedure -------------------------------------------------------------------------

TEST_F(EngineHandlerTest, ScreenSaverAndMonitorPowerAreRefused) {
  win::ClearDefaultSysCommands();
  // The low four bits of a system command are reserved for the system, so 0xF14F is still the
  // screen saver's 0xF140, and 0xF172 the monitor's 0xF170. The handler has to ignore those bits
  // when it compares.
  for (unsigned command : {0xF140u, 0xF14Fu, 0xF170u, 0xF172u}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(win::SendMessage(window, win::kMsgSysCommand, command, 0), 0);
  }
  EXPECT_TRUE(win::DefaultSysCommands().empty());
  win::SendMessage(window, win::kMsgSysCommand, 0xF020, 0);  // minimise goes on
  EXPECT_EQ(win::DefaultSysCommands(), std::vector<unsigned>{0xF020});
  EXPECT_EQ(win::SendMessage(window, win::kMsgPowerBroadcast, 0, 0), win::kBroadcastQueryDeny);
}

TEST_F(EngineHandlerTest, WindowMessagesActivateFocusAndShowTheCursor) {
  Cfg().ui_killFocus.SetInt(0, true);
  // The focus is taken away first, so finding it on the window afterwards proves that the message
  // put it there. The same is done again before the mouse activation.
  win::SetFocus(nullptr);
  win::SendMessage(window, win::kMsgActivate, 1, 0);
  EXPECT_EQ(app->IsActive(), 1);
  EXPECT_EQ(win::GetFocus(), window);
  win::SendMessage(window, win::kMsgActivate, 0, 0);
  EXPECT_EQ(app->IsActive(), 0);

  win::SetFocus(nullptr);
  EXPECT_EQ(win::SendMessage(window, win::kMsgMouseActivate, 0, 0), win::kMouseActivate);
  EXPECT_EQ(win::GetFocus(), window);

  win::SendMessage(window, win::kMsgNcMouseMove, 0, 0);
  // The system cursor is visible while its display count is 0 or more and hidden below that, hence
  // the comparisons with 0 instead of an exact count.
  EXPECT_GE(win::GetCursorCount(), 0);
  EXPECT_EQ(win::GetCursor(), win::LoadArrowCursor());
  EXPECT_EQ(win::SendMessage(window, win::kMsgSetCursor, 0, 0), 1);
  EXPECT_EQ(win::GetCursor(), nullptr);
  win::SendMessage(window, win::kMsgNcMouseLeave, 0, 0);
  EXPECT_LE(win::GetCursorCount(), 0);
  app->ShowSystemCursor(false);
  EXPECT_LT(win::GetCursorCount(), 0);
}

}  // namespace
}  // namespace tln
