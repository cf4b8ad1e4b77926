// The desktop back end of the window layer on SDL's offscreen video driver: the display's
// events (fed through the back end's control face) come out of the queue as the window
// messages the application handles, and keys and buttons reach the DirectInput devices the
// input plug-in reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/base/QuitSignal.h"
#include "platform/dinput/InputControl.h"
#include "platform/dinput/dinput.h"
#include "platform/win/Desktop.h"
#include "platform/win/DesktopControl.h"
#include "platform/win/Window.h"

namespace tln::win {
namespace {

using namespace tln::dinput;

struct Seen {
  unsigned type;
  intptr_t wParam;
  intptr_t lParam;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{0x" << std::hex << s.type << ", 0x" << s.wParam << ", 0x" << s.lParam << "}";
}

class DesktopWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_TRUE(UseWindowBackend(WindowBackend::kDesktop));
    dinput::ResetInput();
    window = CreateMainWindow("Corvex desktop", 320, 240, nullptr);
    // What the display said of the new window is not under test.
    Drain();
  }
  void TearDown() override {
    DestroyWindow(window);
    ClearMessages();
    UseWindowBackend(WindowBackend::kHeadless);
    dinput::ResetInput();
  }
  // The messages for the window waiting in the queue, taken off it.
  std::vector<Seen> Drain() {
    std::vector<Seen> out;
    Message m;
    while (PeekMessage(m, true)) {
      if (m.window == window) out.push_back(Seen{m.type, m.wParam, m.lParam});
    }
    return out;
  }

  Handle window = nullptr;
};

// A termination signal before any window exists (or after the last went) is not lost: with
// no window to close it is a quit message.
TEST_F(DesktopWindowTest, ATerminationSignalWithoutAWindowQueuesAQuitMessage) {
  DestroyWindow(window);
  Drain();
  WatchQuitSignals();
  ASSERT_EQ(raise(SIGTERM), 0);
  std::vector<unsigned> types;
  Message m;
  while (PeekMessage(m, true)) types.push_back(m.type);
  EXPECT_NE(std::find(types.begin(), types.end(), unsigned(kMsgQuit)), types.end());
}

TEST_F(DesktopWindowTest, EachWindowHasItsDesktopWindowWhileItExists) {
  EXPECT_EQ(CurrentWindowBackend(), WindowBackend::kDesktop);
  EXPECT_NE(GetNativeWindow(window), nullptr);
  EXPECT_EQ(GetWindowTitle(window), "Corvex desktop");
  Handle other = CreateMainWindow("second", 100, 100, nullptr);
  EXPECT_NE(GetNativeWindow(other), nullptr);
  EXPECT_NE(GetNativeWindow(other), GetNativeWindow(window));
  DestroyWindow(other);
  EXPECT_EQ(GetNativeWindow(other), nullptr);
  EXPECT_FALSE(desktop::PushKey(other, 4, true));
  // The screen is the display's, whatever a headless screen was set to.
  SetScreenSize(10, 10);
  int w = 0, h = 0;
  GetScreenSize(&w, &h);
  EXPECT_GT(w, 10);
  EXPECT_GT(h, 10);
  SetScreenSize(1024, 768);
}

TEST_F(DesktopWindowTest, DisplayEventsBecomeWindowMessages) {
  using desktop::WindowChange;
  const auto key = [](int scan, bool extended, bool up) {
    uint32_t bits = uint32_t(scan) << 16 | 1u;
    if (extended) bits |= 1u << 24;
    if (up) bits |= 0xC0000000u;
    return intptr_t(bits);
  };
  const struct Case {
    const char* name;
    std::function<bool()> push;
    std::vector<Seen> messages;
  } cases[] = {
      {"close button", [&] { return desktop::PushWindowChange(window, WindowChange::kClose); }, {{kMsgClose, 0, 0}}},
      {"a quit signal closes the main window",
       [&] { return desktop::PushWindowChange(window, WindowChange::kQuitRequest); }, {{kMsgClose, 0, 0}}},
      {"a termination signal closes the main window",
       [&] {
         WatchQuitSignals();
         return raise(SIGTERM) == 0;
       },
       {{kMsgClose, 0, 0}}},
      {"resized", [&] { return desktop::PushWindowChange(window, WindowChange::kResize, 640, 360); },
       {{kMsgSize, 0, MakeLParam(640, 360)}}},
      // Sizes travel in 16 bits: a huge one is cut to the largest, not wrapped.
      {"resized huge", [&] { return desktop::PushWindowChange(window, WindowChange::kResize, 100000, 5); },
       {{kMsgSize, 0, MakeLParam(0xFFFF, 5)}}},
      {"minimised", [&] { return desktop::PushWindowChange(window, WindowChange::kMinimise); }, {{kMsgSize, 0, 0}}},
      {"focus gained", [&] { return desktop::PushWindowChange(window, WindowChange::kFocusGained); },
       {{kMsgActivate, 1, 0}}},
      {"focus lost", [&] { return desktop::PushWindowChange(window, WindowChange::kFocusLost); },
       {{kMsgActivate, 0, 0}}},
      {"A pressed", [&] { return desktop::PushKey(window, 4, true); }, {{kMsgKeyDown, 0x1E, key(0x1E, false, false)}}},
      {"console key", [&] { return desktop::PushKey(window, 53, true); }, {{kMsgKeyDown, 0x29, key(0x29, false, false)}}},
      {"right Ctrl released", [&] { return desktop::PushKey(window, 228, false); },
       {{kMsgKeyUp, 0x9D, key(0x1D, true, true)}}},
      {"print screen", [&] { return desktop::PushKey(window, 70, true); }, {{kMsgKeyDown, 0xB7, key(0x37, true, false)}}},
      {"keypad Enter", [&] { return desktop::PushKey(window, 88, true); }, {{kMsgKeyDown, 0x9C, key(0x1C, true, false)}}},
      {"a repeat of the system", [&] { return desktop::PushKey(window, 4, true, true); }, {}},
      {"a key without a scan code (F13)", [&] { return desktop::PushKey(window, 104, true); }, {}},
      {"mouse moved", [&] { return desktop::PushMouseMotion(window, 12, 34); }, {{kMsgMouseMove, 0, MakeLParam(12, 34)}}},
      {"left button", [&] { return desktop::PushMouseButton(window, 1, true, 5, 6); },
       {{kMsgLButtonDown, 0, MakeLParam(5, 6)}}},
      {"right button released", [&] { return desktop::PushMouseButton(window, 3, false, 5, 6); },
       {{kMsgRButtonUp, 0, MakeLParam(5, 6)}}},
      {"middle button", [&] { return desktop::PushMouseButton(window, 2, true, 0, 0); },
       {{kMsgMButtonDown, 0, MakeLParam(0, 0)}}},
      {"wheel two notches back", [&] { return desktop::PushWheel(window, -2); },
       {{kMsgMouseWheel, intptr_t(uint32_t(-240 & 0xFFFF) << 16), 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.push());
    EXPECT_EQ(Drain(), c.messages);
  }
  // The size message's size is the window's client size from then on.
  ASSERT_TRUE(desktop::PushWindowChange(window, desktop::WindowChange::kResize, 400, 300));
  Drain();
  int w = 0, h = 0;
  ASSERT_TRUE(GetClientSize(window, &w, &h));
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 300);
}

TEST_F(DesktopWindowTest, KeysAndButtonsReachTheInputDevices) {
  void* out = nullptr;
  ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8, &out, nullptr), DI_OK);
  auto* di = static_cast<IDirectInput8*>(out);
  IDirectInputDevice8* keyboard = nullptr;
  IDirectInputDevice8* mouse = nullptr;
  ASSERT_EQ(di->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
  ASSERT_EQ(di->CreateDevice(GUID_SysMouse, &mouse, nullptr), DI_OK);
  ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
  ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse2), DI_OK);
  for (IDirectInputDevice8* d : {keyboard, mouse}) {
    ASSERT_EQ(d->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    ASSERT_EQ(d->Acquire(), DI_OK);
  }
  DIMOUSESTATE2 state = {};
  // From (10, 10) on, the mouse's movement counts.
  ASSERT_TRUE(desktop::PushMouseMotion(window, 10, 10));
  Drain();
  ASSERT_EQ(mouse->GetDeviceState(sizeof state, &state), DI_OK);
  ASSERT_TRUE(desktop::PushKey(window, 53, true));    // the console key
  ASSERT_TRUE(desktop::PushKey(window, 228, true));   // right Ctrl
  ASSERT_TRUE(desktop::PushMouseMotion(window, 13, 6));
  ASSERT_TRUE(desktop::PushMouseButton(window, 3, true, 13, 6));
  ASSERT_TRUE(desktop::PushWheel(window, 1));
  Drain();
  BYTE keys[256] = {};
  ASSERT_EQ(keyboard->GetDeviceState(sizeof keys, keys), DI_OK);
  EXPECT_EQ(keys[0x29], 0x80);
  EXPECT_EQ(keys[0x9D], 0x80);
  EXPECT_EQ(keys[0x1D], 0);
  ASSERT_EQ(mouse->GetDeviceState(sizeof state, &state), DI_OK);
  EXPECT_EQ(state.lX, 3);
  EXPECT_EQ(state.lY, -4);
  EXPECT_EQ(state.lZ, 120);
  EXPECT_EQ(state.rgbButtons[1], 0x80);
  EXPECT_EQ(state.rgbButtons[0], 0);
  mouse->Release();
  keyboard->Release();
  di->Release();
}

}  // namespace
}  // namespace tln::win
