// The DirectInput stand-in: devices over the system's key bytes, mouse and controllers, the
// foreground rule, lost input, properties, enumeration, planned failures, and the window
// layer's messages feeding it.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dinput/InputControl.h"
#include "platform/dinput/dinput.h"
#include "platform/win/Desktop.h"
#include "platform/win/Sync.h"
#include "platform/win/Window.h"
#include "tests/support/scoped_env.h"
#include "tests/support/virtual_pad.h"

namespace {

using namespace tln::dinput;
namespace win = tln::win;

// The fixture gives a test one window, one IDirectInput8 and a list of devices to release. The
// input state behind them is shared by the whole process, so it is reset both before and after
// each test.
class DInputTest : public ::testing::Test {
 protected:
  // ASSERT_EQ leaves SetUp when creation fails. The test body is then skipped, but TearDown still
  // runs and finds di null, which is why it checks di before releasing it.
  void SetUp() override {
    ResetInput();
    window = win::CreateMainWindow("dinput", 320, 200, nullptr);
    void* out = nullptr;
    ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8, &out, nullptr), DI_OK);
    di = static_cast<IDirectInput8*>(out);
  }
  // Devices go before the interface that made them, and the window goes after both. The closing
  // count of zero catches a reference somebody kept.
  void TearDown() override {
    for (IDirectInputDevice8* d : devices) d->Release();
    if (di) di->Release();
    win::DestroyWindow(window);
    win::ClearMessages();
    ResetInput();
    EXPECT_EQ(LiveObjects(Device::kAny), 0);
  }

  // A device set up as the input plug-in sets its keyboard and mouse up.
  IDirectInputDevice8* Open(const GUID& guid, const DIDATAFORMAT& format, win::Handle event, DWORD flags) {
    // The device joins the list before its set-up calls, so it is released even when one of those
    // fails. The checks are EXPECT, so a device whose set-up failed is still returned; null comes
    // back only when CreateDevice produced nothing.
    IDirectInputDevice8* device = nullptr;
    EXPECT_EQ(di->CreateDevice(guid, &device, nullptr), DI_OK);
    if (!device) return nullptr;
    devices.push_back(device);
    EXPECT_EQ(device->SetDataFormat(&format), DI_OK);
    // The cooperative level is tied to whatever the window member holds at this moment. A test
    // that needs another window must swap the member before it calls Open.
    EXPECT_EQ(device->SetCooperativeLevel(window, flags), DI_OK);
    if (event) {
      EXPECT_EQ(device->SetEventNotification(event), DI_OK);
    }
    return device;
  }

  void* window = nullptr;
  IDirectInput8* di = nullptr;
  // Nothing else releases a device, so a test that calls CreateDevice itself has to push the
  // result in here.
  std::vector<IDirectInputDevice8*> devices;
};

constexpr DWORD kForeground = DISCL_NONEXCLUSIVE | DISCL_FOREGROUND;

TEST_F(DInputTest, CreationChecksVersionAndInterface) {
  void* out = nullptr;
  // Each of the two calls is wrong in one argument only: first an older version with the right
  // interface, then the right version with a GUID that names a device. Neither may write to out.
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0700, IID_IDirectInput8, &out, nullptr), DIERR_OLDDIRECTINPUTVERSION);
  EXPECT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, GUID_SysMouse, &out, nullptr), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  IDirectInputDevice8* device = nullptr;
  // GUID_XAxis names a kind of axis, not a device, so it is refused as unregistered and the device
  // pointer stays null.
  EXPECT_EQ(di->CreateDevice(GUID_XAxis, &device, nullptr), DIERR_DEVICENOTREG);
  EXPECT_EQ(device, nullptr);
}

TEST_F(DInputTest, KeyboardReadsTheKeyBytesAndSignalsChanges) {
  // The event resets itself: one successful wait uses the signal up. The later wait of 0 ms can
  // therefore prove that no second signal came.
  win::Handle event = win::CreateEvent(false, false);
  IDirectInputDevice8* keyboard = Open(GUID_SysKeyboard, c_dfDIKeyboard, event, kForeground);
  BYTE state[256];
  EXPECT_EQ(keyboard->GetDeviceState(sizeof state, state), DIERR_NOTACQUIRED);
  EXPECT_EQ(keyboard->Acquire(), DI_OK);
  // Acquiring twice is no error, but S_FALSE tells the caller that the device was already held.
  EXPECT_EQ(keyboard->Acquire(), S_FALSE);
  // The size has to match the data format, which is 256 bytes for the keyboard. A buffer of 100 is
  // refused rather than filled in part.
  EXPECT_EQ(keyboard->GetDeviceState(100, state), DIERR_INVALIDPARAM);
  SetKey(0x1E, true);
  SetKey(0x11E, true);  // masked to 0x1E: no change, no signal
  EXPECT_EQ(win::WaitForSingleObject(event, 1000), win::kWaitObject0);
  EXPECT_EQ(win::WaitForSingleObject(event, 0), win::kWaitTimeout);
  ASSERT_EQ(keyboard->GetDeviceState(sizeof state, state), DI_OK);
  EXPECT_EQ(state[0x1E], 0x80);
  EXPECT_EQ(state[0x1F], 0);
  // The window layer's key messages: scan code bits 16..23, extended keys | 0x80.
  win::PostMessage(window, win::kMsgKeyDown, 0, (0x1D << 16) | (1 << 24));
  win::PostMessage(window, win::kMsgKeyUp, 0, 0x1E << 16);
  ASSERT_EQ(keyboard->GetDeviceState(sizeof state, state), DI_OK);
  // Scan code 0x1D with the extended bit 24 set lands at 0x1D | 0x80 = 0x9D. The key-up message
  // clears 0x1E, which SetKey had pressed, so messages and SetKey work on the same key bytes.
  EXPECT_EQ(state[0x9D], 0x80);
  EXPECT_EQ(state[0x1E], 0);
  // Closing the handle given to the device leaves the device's own.
  EXPECT_TRUE(win::CloseHandle(event));
  // Nothing is checked after this call. It makes the keyboard signal a change once the caller's
  // handle is gone, which must work through the device's own handle.
  SetKey(0x20, true);
}

// A window made after another measures the mouse from its own corner: what the mouse did in
// the window before it is no movement.
TEST_F(DInputTest, ANewWindowMeasuresTheMouseFromItsCorner) {
  // This leaves the old window's last position at (300, 150). Were that carried over, the later
  // move to (10, 20) would read as -290 and -130 instead of 10 and 20.
  win::PostMessage(window, win::kMsgMouseMove, 0, win::MakeLParam(300, 150));
  win::DestroyWindow(window);
  // The new window replaces the member, so Open ties the mouse to it and TearDown destroys it.
  window = win::CreateMainWindow("dinput", 320, 200, nullptr);
  IDirectInputDevice8* mouse = Open(GUID_SysMouse, c_dfDIMouse2, nullptr, kForeground);
  ASSERT_EQ(mouse->Acquire(), DI_OK);
  win::PostMessage(window, win::kMsgMouseMove, 0, win::MakeLParam(10, 20));
  DIMOUSESTATE2 state{};
  ASSERT_EQ(mouse->GetDeviceState(sizeof state, &state), DI_OK);
  EXPECT_EQ(state.lX, 10);
  EXPECT_EQ(state.lY, 20);
}

TEST_F(DInputTest, MouseReportsMovementSinceTheLastRead) {
  IDirectInputDevice8* mouse = Open(GUID_SysMouse, c_dfDIMouse2, nullptr, kForeground);
  MoveMouse(50, 50);  // not acquired: lost
  ASSERT_EQ(mouse->Acquire(), DI_OK);
  // Move messages carry positions, while the device reports the sum of the steps between them.
  // From the corner, (10, 20) and then (15, 12) give 10 + 5 = 15 across and 20 - 8 = 12 down.
  win::PostMessage(window, win::kMsgMouseMove, 0, win::MakeLParam(10, 20));
  win::PostMessage(window, win::kMsgMouseMove, 0, win::MakeLParam(15, 12));
  // The wheel amount travels in the high word of the first parameter, hence the shift by 16. 240
  // is two notches of 120 and reaches lZ unscaled.
  win::PostMessage(window, win::kMsgMouseWheel, static_cast<intptr_t>(240) << 16, 0);
  win::PostMessage(window, win::kMsgRButtonDown, 0, 0);
  DIMOUSESTATE2 state{};
  ASSERT_EQ(mouse->GetDeviceState(sizeof state, &state), DI_OK);
  EXPECT_EQ(state.lX, 15);
  EXPECT_EQ(state.lY, 12);
  EXPECT_EQ(state.lZ, 240);
  EXPECT_EQ(state.rgbButtons[1], 0x80);
  // The first read used the movement up, so the axes are now 0. Buttons are a level and not a
  // movement: the right one is still held and still reads 0x80.
  ASSERT_EQ(mouse->GetDeviceState(sizeof state, &state), DI_OK);
  EXPECT_EQ(state.lX, 0);
  EXPECT_EQ(state.lZ, 0);
  EXPECT_EQ(state.rgbButtons[1], 0x80);
  win::PostMessage(window, win::kMsgMouseMove, 0, win::MakeLParam(0, 0));
}

// Every change of the mouse's buttons and of the keys is kept in order while acquired, even
// a press and its release that no state read comes between.
TEST_F(DInputTest, BufferedDataKeepsEveryChangeInOrder) {
  IDirectInputDevice8* mouse = Open(GUID_SysMouse, c_dfDIMouse2, nullptr, kForeground);
  IDirectInputDevice8* keyboard = Open(GUID_SysKeyboard, c_dfDIKeyboard, nullptr, kForeground);
  // Four items is exactly what the mouse produces below, so the first part fills its buffer
  // without overflowing. The six changes made later are what overflow it.
  const DIPROPDWORD size = DeviceWordProperty(4);
  ASSERT_EQ(mouse->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DI_OK);
  ASSERT_EQ(keyboard->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DI_OK);
  DIDEVICEOBJECTDATA items[8] = {};
  DWORD count = 8;
  EXPECT_EQ(mouse->GetDeviceData(sizeof items[0], items, &count, 0), DIERR_NOTACQUIRED);
  SetMouseButton(0, true);  // not acquired: not kept
  SetMouseButton(0, false);
  ASSERT_EQ(mouse->Acquire(), DI_OK);
  ASSERT_EQ(keyboard->Acquire(), DI_OK);
  // The keyboard and mouse messages are mixed on purpose: the key goes down between the left
  // button's press and release, and the sequence checks below rely on that place.
  win::PostMessage(window, win::kMsgLButtonDown, 0, 0);
  win::PostMessage(window, win::kMsgKeyDown, 0, 0x1E << 16);
  win::PostMessage(window, win::kMsgLButtonUp, 0, 0);
  win::PostMessage(window, win::kMsgMouseWheel, static_cast<intptr_t>(-120) << 16, 0);
  win::PostMessage(window, win::kMsgRButtonDown, 0, 0);
  // The count is the room on the way in and the number of items on the way out. It is not set
  // again after the refused call, so that call must not have lowered it below 4.
  EXPECT_EQ(mouse->GetDeviceData(sizeof items[0], items, &count, DIGDD_PEEK), DI_OK);
  EXPECT_EQ(count, 4u);
  // Room for two takes the two oldest and leaves the rest for the next call. Finding all four in
  // these two reads also proves that the peek removed nothing.
  count = 2;
  ASSERT_EQ(mouse->GetDeviceData(sizeof items[0], items, &count, 0), DI_OK);
  ASSERT_EQ(count, 2u);
  count = 8;
  ASSERT_EQ(mouse->GetDeviceData(sizeof items[0], items + 2, &count, 0), DI_OK);
  ASSERT_EQ(count, 2u);
  // Each row is an offset and its data. The wheel's -120 is stored in an unsigned field, so the
  // expected value needs the same cast. The right button is one byte after DIMOFS_BUTTON0.
  const DWORD expected[4][2] = {
      {DIMOFS_BUTTON0, 0x80}, {DIMOFS_BUTTON0, 0}, {DIMOFS_Z, static_cast<DWORD>(-120)}, {DIMOFS_BUTTON0 + 1, 0x80}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].dwOfs, expected[i][0]);
    EXPECT_EQ(items[i].dwData, expected[i][1]);
    if (i > 0) {
      EXPECT_GT(items[i].dwSequence, items[i - 1].dwSequence);
    }
  }
  DIDEVICEOBJECTDATA key{};
  count = 1;
  ASSERT_EQ(keyboard->GetDeviceData(sizeof key, &key, &count, 0), DI_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(key.dwOfs, 0x1Eu);
  EXPECT_EQ(key.dwData, 0x80u);
  // The sequence orders the two devices' changes.
  EXPECT_GT(key.dwSequence, items[0].dwSequence);
  // With the check above, this places the key between items[0], the left press, and items[1], the
  // left release. That can hold only if both devices draw on one counter.
  EXPECT_LT(key.dwSequence, items[1].dwSequence);
  // Keys set together changed at once: one sequence number, in scan order.
  BYTE keys[256] = {};
  // 0x1E is already down from the key message, so only 0x10 and 0x30 change. That is why two items
  // are expected and not three.
  keys[0x10] = keys[0x1E] = keys[0x30] = 0x80;
  SetKeys(keys);
  DIDEVICEOBJECTDATA together[4] = {};
  count = 4;
  ASSERT_EQ(keyboard->GetDeviceData(sizeof together[0], together, &count, 0), DI_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(together[0].dwOfs, 0x10u);
  EXPECT_EQ(together[1].dwOfs, 0x30u);
  EXPECT_EQ(together[0].dwSequence, together[1].dwSequence);
  EXPECT_GT(together[0].dwSequence, items[3].dwSequence);

  // A full buffer drops the newest and says so once; null items take without copying.
  for (int i = 0; i < 3; ++i) {
    // Three presses and three releases make six changes for a buffer of four, so the last two are
    // dropped.
    SetMouseButton(2, true);
    SetMouseButton(2, false);
  }
  // With no item array and an unlimited count, the call empties the buffer and reports how many
  // items it held. The read after it returns plain DI_OK with 0, so the overflow is not reported
  // again.
  count = kInfiniteItems;
  EXPECT_EQ(mouse->GetDeviceData(sizeof items[0], nullptr, &count, 0), DI_BUFFEROVERFLOW);
  EXPECT_EQ(count, 4u);
  count = 8;
  EXPECT_EQ(mouse->GetDeviceData(sizeof items[0], items, &count, 0), DI_OK);
  EXPECT_EQ(count, 0u);
  // Acquiring again starts from an empty buffer.
  SetMouseButton(1, false);
  // The right button's release is waiting in the buffer at this point. The count of 0 after
  // acquiring again therefore shows that old items are dropped, not merely that none came.
  EXPECT_EQ(mouse->Unacquire(), DI_OK);
  ASSERT_EQ(mouse->Acquire(), DI_OK);
  count = 8;
  EXPECT_EQ(mouse->GetDeviceData(sizeof items[0], items, &count, 0), DI_OK);
  EXPECT_EQ(count, 0u);

  // Each row spoils one argument and keeps the others valid. The mouse is acquired and buffered
  // here, so the bad argument is the only ground for refusal.
  const struct {
    const char* what;
    DWORD itemSize;
    DWORD* count;
    DWORD flags;
    HRESULT result;
  } bad[] = {
      {"item size", sizeof items[0] - 1, &count, 0, DIERR_INVALIDPARAM},
      {"no count", sizeof items[0], nullptr, 0, DIERR_INVALIDPARAM},
      {"unknown flag", sizeof items[0], &count, 2, DIERR_INVALIDPARAM},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mouse->GetDeviceData(c.itemSize, items, c.count, c.flags), c.result);
  }
  // Without a buffer size nothing is buffered.
  IDirectInputDevice8* unbuffered = Open(GUID_SysMouse, c_dfDIMouse2, nullptr, kForeground);
  // This is a second device on the same system mouse. The first one has a buffer and this one does
  // not, so the buffer size belongs to the device object and not to the mouse.
  ASSERT_EQ(unbuffered->Acquire(), DI_OK);
  count = 8;
  EXPECT_EQ(unbuffered->GetDeviceData(sizeof items[0], items, &count, 0), DIERR_NOTBUFFERED);
  std::memset(keys, 0, sizeof keys);
  SetKeys(keys);
  win::PostMessage(window, win::kMsgRButtonUp, 0, 0);
}

TEST_F(DInputTest, ForegroundDevicesBelongToTheActiveWindow) {
  win::Handle event = win::CreateEvent(false, false);
  IDirectInputDevice8* keyboard = Open(GUID_SysKeyboard, c_dfDIKeyboard, event, kForeground);
  // The background keyboard is the control: it reads the same keys but must keep working when the
  // window loses the foreground.
  IDirectInputDevice8* background = Open(GUID_SysKeyboard, c_dfDIKeyboard, nullptr, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
  ASSERT_EQ(keyboard->Acquire(), DI_OK);
  ASSERT_EQ(background->Acquire(), DI_OK);
  // Deactivation takes foreground devices away and says so.
  win::PostMessage(window, win::kMsgActivate, 0, 0);
  EXPECT_EQ(win::GetForegroundWindow(), nullptr);
  // No key has changed, so the signal can only come from the loss itself. It wakes a reader that
  // waits on the event and would otherwise not learn that it must acquire again.
  EXPECT_EQ(win::WaitForSingleObject(event, 0), win::kWaitObject0);
  BYTE state[256];
  // The loss is reported once as DIERR_INPUTLOST. From then on the device is simply not acquired,
  // and a reader has to handle both answers.
  EXPECT_EQ(keyboard->GetDeviceState(sizeof state, state), DIERR_INPUTLOST);
  EXPECT_EQ(keyboard->GetDeviceState(sizeof state, state), DIERR_NOTACQUIRED);
  EXPECT_EQ(keyboard->Poll(), DIERR_NOTACQUIRED);
  // While the window is inactive a foreground device cannot be taken back. Activation alone does
  // not restore it either: the caller has to acquire it again, as happens below.
  EXPECT_EQ(keyboard->Acquire(), DIERR_OTHERAPPHASPRIO);
  EXPECT_EQ(background->GetDeviceState(sizeof state, state), DI_OK);
  win::PostMessage(window, win::kMsgActivate, 1, 0);
  EXPECT_EQ(win::GetForegroundWindow(), window);
  EXPECT_EQ(keyboard->Acquire(), DI_OK);
  EXPECT_EQ(keyboard->Unacquire(), DI_OK);
  EXPECT_EQ(keyboard->Unacquire(), DI_NOEFFECT);
  EXPECT_EQ(keyboard->GetDeviceState(sizeof state, state), DIERR_NOTACQUIRED);
  // A destroyed window has no foreground.
  EXPECT_EQ(keyboard->Acquire(), DI_OK);
  // Creating a window brings it to the foreground, so the keyboard tied to the first window is
  // lost without any activation message being posted here.
  void* other = win::CreateMainWindow("other", 10, 10, nullptr);
  EXPECT_EQ(win::GetForegroundWindow(), other);
  EXPECT_EQ(keyboard->GetDeviceState(sizeof state, state), DIERR_INPUTLOST);
  win::DestroyWindow(other);
  // Destroying the front window does not hand the foreground back to the fixture's window,
  // although that one still exists.
  EXPECT_EQ(win::GetForegroundWindow(), nullptr);
  EXPECT_FALSE(win::IsWindow(other));
  win::CloseHandle(event);
}

TEST_F(DInputTest, SetUpCallsCheckTheirArguments) {
  IDirectInputDevice8* device = nullptr;
  ASSERT_EQ(di->CreateDevice(GUID_SysKeyboard, &device, nullptr), DI_OK);
  devices.push_back(device);
  EXPECT_EQ(device->Acquire(), DIERR_INVALIDPARAM) << "no data format yet";
  // A format is checked against the kind of device, so the mouse layout is refused on a keyboard.
  // The refusal does no lasting harm: the right format is accepted next.
  EXPECT_EQ(device->SetDataFormat(&c_dfDIMouse2), DIERR_INVALIDPARAM);
  EXPECT_EQ(device->SetDataFormat(&c_dfDIKeyboard), DI_OK);
  EXPECT_EQ(device->SetCooperativeLevel(nullptr, kForeground), E_HANDLE);
  // Exclusive and nonexclusive contradict each other, so a level that carries both is refused even
  // though its foreground part is valid.
  EXPECT_EQ(device->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND),
            DIERR_INVALIDPARAM);
  EXPECT_EQ(device->SetCooperativeLevel(window, kForeground), DI_OK);
  DIPROPDWORD size = DeviceWordProperty(1023);
  EXPECT_EQ(device->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DI_OK);
  // The value is cleared first so that reading 1023 back proves GetProperty wrote it.
  size.dwData = 0;
  EXPECT_EQ(device->GetProperty(DIPROP_BUFFERSIZE, &size.diph), DI_OK);
  EXPECT_EQ(size.dwData, 1023u);
  // The header must state the size of the whole property structure. With 4 there, the call is
  // refused before its value counts.
  size.diph.dwSize = 4;
  EXPECT_EQ(device->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DIERR_INVALIDPARAM);
  ASSERT_EQ(device->Acquire(), DI_OK);
  // The data format is fixed while the device is acquired; even setting the same format again is
  // refused.
  EXPECT_EQ(device->SetDataFormat(&c_dfDIKeyboard), DIERR_ACQUIRED);
}

TEST_F(DInputTest, JoysticksAreEnumeratedWithTheirObjectsAndRanges) {
  // Only axes[3] and one slider are set here, yet four axes are expected below, so JoystickDesc's
  // defaults count towards the total.
  JoystickDesc desc;
  desc.name = "Pad";
  desc.axes[3] = true;
  desc.sliders = 1;
  desc.povs = 2;
  desc.buttons = 6;
  desc.forceFeedback = true;
  const int id = AttachJoystick(desc);
  // The enumeration callback is a lambda without captures, because it has to convert to a plain
  // function pointer. Everything it needs or returns goes through this struct, passed as the
  // reference pointer.
  struct Found {
    IDirectInput8* di;
    IDirectInputDevice8* device = nullptr;
    int seen = 0;
  } found{di};
  ASSERT_EQ(di->EnumDevices(
                DI8DEVCLASS_GAMECTRL,
                [](const DIDEVICEINSTANCE* instance, void* ref) {
                  auto* f = static_cast<Found*>(ref);
                  ++f->seen;
                  EXPECT_STREQ(instance->tszProductName, "Pad");
                  // The callback creates the device while the enumeration is still running and
                  // stops at the first success, so the count of calls should end at 1.
                  return f->di->CreateDevice(instance->guidInstance, &f->device, nullptr) == DI_OK ? DIENUM_STOP
                                                                                                    : DIENUM_CONTINUE;
                },
                &found, DIEDFL_ATTACHEDONLY),
            DI_OK);
  ASSERT_NE(found.device, nullptr);
  devices.push_back(found.device);
  EXPECT_EQ(found.seen, 1);
  IDirectInputDevice8* pad = found.device;
  DIDEVCAPS caps{};
  EXPECT_EQ(pad->GetCapabilities(&caps), DIERR_INVALIDPARAM) << "dwSize unset";
  caps.dwSize = sizeof caps;
  ASSERT_EQ(pad->GetCapabilities(&caps), DI_OK);
  EXPECT_EQ(caps.dwAxes, 4u);
  EXPECT_EQ(caps.dwButtons, 6u);
  EXPECT_EQ(caps.dwPOVs, 2u);
  EXPECT_TRUE(caps.dwFlags & DIDC_FORCEFEEDBACK);

  // Axes and hats, not buttons; each axis gets its range by id.
  struct Seen {
    IDirectInputDevice8* pad;
    int axes = 0;
    int povs = 0;
    int other = 0;
  } seen{pad};
  ASSERT_EQ(pad->EnumObjects(
                [](const DIDEVICEOBJECTINSTANCE* object, void* ref) {
                  auto* s = static_cast<Seen*>(ref);
                  if (object->dwType & DIDFT_AXIS) {
                    ++s->axes;
                    // dwType holds the object's kind together with its instance number, so it
                    // serves as the id that aims the range at this one axis.
                    const DIPROPRANGE range = ObjectRangeProperty(object->dwType, -1000, 1000);
                    EXPECT_EQ(s->pad->SetProperty(DIPROP_RANGE, &range.diph), DI_OK);
                  } else if (object->dwType & DIDFT_POV) {
                    ++s->povs;
                  } else {
                    ++s->other;
                  }
                  return DIENUM_CONTINUE;
                },
                &seen, DIDFT_AXIS | DIDFT_POV),
            DI_OK);
  EXPECT_EQ(seen.axes, 4);
  EXPECT_EQ(seen.povs, 2);
  // The pad has six buttons. None may reach the callback, because the filter asks for axes and
  // hats only.
  EXPECT_EQ(seen.other, 0);
  // The ranges are read back from the control side by joystick id, which shows that setting them
  // through the device reached the joystick itself.
  std::vector<AxisRange> ranges = JoystickRanges(id);
  ASSERT_EQ(ranges.size(), 4u);
  for (const AxisRange& r : ranges) EXPECT_EQ(r.max, 1000);

  // Exclusive and foreground: polled and read once acquired.
  ASSERT_EQ(pad->SetDataFormat(&c_dfDIJoystick2), DI_OK);
  ASSERT_EQ(pad->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
  EXPECT_EQ(pad->Poll(), DIERR_NOTACQUIRED);
  ASSERT_EQ(pad->Acquire(), DI_OK);
  DIJOYSTATE2 state{};
  state.lRx = -300;
  // The state is fed in the reader's own units: -300 comes back as -300, with no scaling into
  // -1000..1000.
  SetJoystickState(id, state);
  EXPECT_EQ(pad->Poll(), DI_OK);
  DIJOYSTATE2 read{};
  ASSERT_EQ(pad->GetDeviceState(sizeof read, &read), DI_OK);
  EXPECT_EQ(read.lRx, -300);
  // Unplugged: lost.
  DetachJoystick(id);
  EXPECT_EQ(pad->Poll(), DIERR_INPUTLOST);
  void* none = nullptr;
  EXPECT_EQ(di->EnumDevices(DI8DEVCLASS_GAMECTRL, [](const DIDEVICEINSTANCE*, void* ref) {
    *static_cast<bool*>(ref) = true;
    return DIENUM_CONTINUE;
  }, &none, DIEDFL_ATTACHEDONLY), DI_OK);
  EXPECT_EQ(none, nullptr);
}

TEST_F(DInputTest, PlannedFailuresAnswerWithoutActingAndAreLogged) {
  IDirectInputDevice8* keyboard = Open(GUID_SysKeyboard, c_dfDIKeyboard, nullptr, kForeground);
  // The last two arguments mean two failures after one call let through. Acquire therefore
  // succeeds, fails, fails and succeeds again.
  FailCalls(Device::kKeyboard, Call::kAcquire, DIERR_OTHERAPPHASPRIO, 2, 1);
  EXPECT_EQ(keyboard->Acquire(), DI_OK);
  // The keyboard is let go first. Otherwise it would still be held during the failing calls, and
  // the check that they did not acquire it would prove nothing.
  keyboard->Unacquire();
  EXPECT_EQ(keyboard->Acquire(), DIERR_OTHERAPPHASPRIO);
  EXPECT_EQ(keyboard->Acquire(), DIERR_OTHERAPPHASPRIO);
  EXPECT_FALSE(IsAcquired(Device::kKeyboard));
  EXPECT_EQ(keyboard->Acquire(), DI_OK);
  // All four calls count, the two planned failures included.
  EXPECT_EQ(CallCount(Device::kKeyboard, Call::kAcquire), 4);
  std::vector<CallRecord> log = CallLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().call, Call::kAcquire);
  EXPECT_EQ(log.back().result, DI_OK);
  FailCalls(Device::kSystem, Call::kCreate, E_FAIL);
  void* out = nullptr;
  EXPECT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8, &out, nullptr), E_FAIL);
  EXPECT_EQ(out, nullptr);
}

// One thread feeds while another reads: the stand-in is safe from two threads.
TEST_F(DInputTest, FeedingAndReadingRunOnTwoThreads) {
  win::Handle event = win::CreateEvent(false, false);
  IDirectInputDevice8* keyboard = Open(GUID_SysKeyboard, c_dfDIKeyboard, event, kForeground);
  IDirectInputDevice8* mouse = Open(GUID_SysMouse, c_dfDIMouse2, nullptr, kForeground);
  ASSERT_EQ(keyboard->Acquire(), DI_OK);
  ASSERT_EQ(mouse->Acquire(), DI_OK);
  std::atomic<bool> done{false};
  // A plain long is enough: only the reader thread writes it, and the main thread looks at it
  // after join.
  long moved = 0;
  std::thread reader([&] {
    BYTE state[256];
    DIMOUSESTATE2 m{};
    while (!done.load()) {
      // The wait ends after 1 ms even without a key change, so the loop keeps reading the mouse
      // and notices done promptly.
      win::WaitForSingleObject(event, 1);
      keyboard->GetDeviceState(sizeof state, state);
      if (mouse->GetDeviceState(sizeof m, &m) == DI_OK) moved += m.lX;
    }
    // Movement may arrive between the last read in the loop and done being set. This last read
    // collects it; without it the sum could fall short of 2000.
    if (mouse->GetDeviceState(sizeof m, &m) == DI_OK) moved += m.lX;
  });
  for (int i = 0; i < 2000; ++i) {
    // The low eight bits walk through all 256 keys and bit 0x100 picks the direction: i from 0 to
    // 255 presses them, 256 to 511 releases them, and so on.
    SetKey(i & 0xFF, (i & 0x100) == 0);
    MoveMouse(1, 0);
  }
  done = true;
  reader.join();
  // Each of the 2000 steps moves by 1 and each read takes what has gathered. A lost step would
  // make the sum smaller and one read twice would make it larger.
  EXPECT_EQ(moved, 2000);
  win::CloseHandle(event);
}

// ---- SDL's game controllers ----------------------------------------------------------------

struct Found {
  GUID guid;
  std::string name;
};
// Collects every attached controller's instance GUID and name. The name goes into a std::string,
// so the result does not depend on the instance data after the callback returns.
std::vector<Found> GameControllers(IDirectInput8* di) {
  std::vector<Found> found;
  EXPECT_EQ(di->EnumDevices(
                DI8DEVCLASS_GAMECTRL,
                [](const DIDEVICEINSTANCE* instance, void* ref) {
                  EXPECT_EQ(instance->dwDevType, DI8DEVTYPE_JOYSTICK);
                  static_cast<std::vector<Found>*>(ref)->push_back({instance->guidInstance, instance->tszInstanceName});
                  return DIENUM_CONTINUE;
                },
                &found, DIEDFL_ATTACHEDONLY),
            DI_OK);
  return found;
}

TEST_F(DInputTest, WithoutADisplayNoPartOfSdlRunsAndNoControllerIsRead) {
  ASSERT_EQ(win::CurrentWindowBackend(), win::WindowBackend::kHeadless);
  EXPECT_TRUE(GameControllers(di).empty());
  // The enumeration just before this must not have started SDL on its own. The check covers every
  // subsystem, so a test that left SDL running would also fail it.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING), 0u);
}

// The window layer starts the controllers with the display and stops them with it. What the
// display's own focus is does not matter: the device's foreground rule decides.
TEST_F(DInputTest, TheDesktopReadsSdlControllersWhileItRuns) {
  // SDL picks its video driver when video starts, so the variable has to be set before the desktop
  // backend is switched on.
  tln_test::ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
  ASSERT_TRUE(win::UseWindowBackend(win::WindowBackend::kDesktop));
  void* shown = win::CreateMainWindow("dinput desktop", 320, 200, nullptr);
  tln_test::VirtualPad pad;
  std::string why;
  // From here on, results are kept in locals and asserted only after the clean-up. An ASSERT in
  // between would leave the test with the desktop backend still on for the tests that follow.
  const bool plugged = pad.Plug(&why);
  const std::vector<Found> found = GameControllers(di);
  DIJOYSTATE2 state{};
  if (found.size() == 1) {
    // Open ties the device to the window member, so the shown window is swapped in for that one
    // call. Swapping back at once leaves TearDown the window that SetUp made.
    std::swap(window, shown);  // the device belongs to the window on the display
    IDirectInputDevice8* device = Open(found[0].guid, c_dfDIJoystick2, nullptr, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
    std::swap(window, shown);
    EXPECT_EQ(device->Acquire(), DI_OK);
    pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    EXPECT_EQ(device->Poll(), DI_OK);
    EXPECT_EQ(device->GetDeviceState(sizeof state, &state), DI_OK);
  }
  pad.Unplug();
  win::DestroyWindow(shown);
  win::ClearMessages();
  win::UseWindowBackend(win::WindowBackend::kHeadless);
  ASSERT_TRUE(plugged) << why;
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "Virtual Controller");
  // No range was set, so the default 0..65535 applies and a stick at 32767 reads as its upper end.
  EXPECT_EQ(state.lX, 65535);
  // Nothing here stops the controllers directly; switching back to the headless backend must have
  // done it.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
}

// The interrupt and termination signals stay the engine's: SDL installs no handler of its own.
TEST_F(DInputTest, StartingSdlControllersLeavesTheSignalsAlone) {
  struct sigaction was {};
  struct sigaction plain {};
  // SDL puts in its own handler only where it finds the default one. With some other handler in
  // place the test would pass without proving anything.
  plain.sa_handler = SIG_DFL;
  ASSERT_EQ(sigaction(SIGINT, &plain, &was), 0);
  std::string why;
  const bool started = StartGameControllers(&why);
  struct sigaction now {};
  // One call restores the earlier handler and reads the current one into now. It comes before the
  // assertions, so a failed start cannot leave SIGINT changed.
  sigaction(SIGINT, &was, &now);
  StopGameControllers();
  ASSERT_TRUE(started) << why;
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// Adds a running SDL controller layer and one virtual pad to the base fixture, for tests that read
// a controller without a display.
class DInputPadTest : public DInputTest {
 protected:
  void SetUp() override {
    DInputTest::SetUp();
    std::string why;
    // Plug is tried only once the controllers have started. If either fails, the test is skipped
    // rather than failed, and TearDown still runs.
    if (!StartGameControllers(&why) || !pad.Plug(&why)) GTEST_SKIP() << "no SDL game controller: " << why;
  }
  void TearDown() override {
    // The base part goes first, so the devices are released and the input reset while the pad is
    // still plugged in. The pad is then unplugged before SDL's controllers stop.
    DInputTest::TearDown();
    pad.Unplug();
    StopGameControllers();
  }
  // The one controller enumerated, set up as the input plug-in sets it up (ranges left alone).
  IDirectInputDevice8* OpenPad() {
    const std::vector<Found> found = GameControllers(di);
    EXPECT_EQ(found.size(), 1u);
    if (found.size() != 1) return nullptr;
    // The GUID is kept in a member so that a test can compare one opening with the next. Each call
    // overwrites it.
    guid = found[0].guid;
    IDirectInputDevice8* device = Open(guid, c_dfDIJoystick2, nullptr, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
    if (device) {
      EXPECT_EQ(device->Acquire(), DI_OK);
    }
    return device;
  }
  DIJOYSTATE2 Read(IDirectInputDevice8* device) {
    DIJOYSTATE2 state{};
    EXPECT_EQ(device->Poll(), DI_OK);
    EXPECT_EQ(device->GetDeviceState(sizeof state, &state), DI_OK);
    return state;
  }
  // Every axis object gets the range, as the input plug-in gives its -1000..1000.
  void SetRanges(IDirectInputDevice8* device, LONG min, LONG max) {
    // The pair lives on this stack frame, which is enough because the callback runs inside
    // EnumObjects. The ASSERT below leaves only this helper, so a failure is recorded but the
    // calling test goes on.
    std::pair<IDirectInputDevice8*, AxisRange> setting{device, AxisRange{min, max}};
    ASSERT_EQ(device->EnumObjects(
                  [](const DIDEVICEOBJECTINSTANCE* object, void* ref) {
                    auto* self = static_cast<std::pair<IDirectInputDevice8*, AxisRange>*>(ref);
                    const DIPROPRANGE range = ObjectRangeProperty(object->dwType, self->second.min, self->second.max);
                    EXPECT_EQ(self->first->SetProperty(DIPROP_RANGE, &range.diph), DI_OK);
                    return DIENUM_CONTINUE;
                  },
                  &setting, DIDFT_AXIS),
              DI_OK);
  }

  tln_test::VirtualPad pad;
  GUID guid{};
};

TEST_F(DInputPadTest, ItsObjectsAreTheClassicPadsWithDirectInputsDefaultRange) {
  IDirectInputDevice8* device = OpenPad();
  ASSERT_NE(device, nullptr);
  DIDEVCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(device->GetCapabilities(&caps), DI_OK);
  EXPECT_EQ(caps.dwDevType, DI8DEVTYPE_JOYSTICK);
  // Two sticks take four axes and both triggers share the fifth, which is why there are five and
  // not six.
  EXPECT_EQ(caps.dwAxes, 5u);
  EXPECT_EQ(caps.dwPOVs, 1u);
  EXPECT_EQ(caps.dwButtons, 10u);
  std::vector<DIDEVICEOBJECTINSTANCE> objects;
  ASSERT_EQ(device->EnumObjects(
                [](const DIDEVICEOBJECTINSTANCE* object, void* ref) {
                  static_cast<std::vector<DIDEVICEOBJECTINSTANCE>*>(ref)->push_back(*object);
                  return DIENUM_CONTINUE;
                },
                &objects, DIDFT_AXIS | DIDFT_POV),
            DI_OK);
  const GUID* const kinds[] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis, &GUID_RxAxis, &GUID_RyAxis, &GUID_POV};
  ASSERT_EQ(objects.size(), 6u);
  // Objects are compared by position, so the order of enumeration is part of what is checked: five
  // axes, then the point of view.
  for (size_t i = 0; i < objects.size(); ++i) EXPECT_TRUE(objects[i].guidType == *kinds[i]) << i;
  // Until ranges are set: 0..65535, centred in the middle, each end at its end.
  DIPROPRANGE range = ObjectRangeProperty(objects[0].dwType, 0, 0);
  // The range starts as 0, 0 with the first axis's id in its header; the call has to fill in both
  // ends.
  ASSERT_EQ(device->GetProperty(DIPROP_RANGE, &range.diph), DI_OK);
  EXPECT_EQ(range.lMin, 0);
  EXPECT_EQ(range.lMax, 65535);
  pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
  pad.SetAxis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
  const DIJOYSTATE2 state = Read(device);
  // The three axis values all fit the SDL value plus 32768: the resting X gives 32768, -32768
  // gives 0, and 32767 gives 65535.
  EXPECT_EQ(state.lX, 32768);
  EXPECT_EQ(state.lY, 0);
  EXPECT_EQ(state.lRx, 65535);
  EXPECT_EQ(state.rgdwPOV[0], 0xFFFFFFFFu);
  EXPECT_EQ(state.rgdwPOV[1], 0xFFFFFFFFu) << "no second point of view";
}

TEST_F(DInputPadTest, SticksAndTriggersAreScaledIntoTheReadersRanges) {
  IDirectInputDevice8* device = OpenPad();
  ASSERT_NE(device, nullptr);
  SetRanges(device, -1000, 1000);
  struct Case {
    SDL_GameControllerAxis axis;
    Sint16 value;
    // A member pointer names the field a case should move, so one loop can check that field and
    // every other axis alike.
    LONG DIJOYSTATE2::*field;
    LONG read;
  };
  // Both ends of SDL's uneven span must reach the range exactly: -32768 gives -1000 and 32767
  // gives 1000. Half way, 16384 gives 500. The triggers share lZ, the left pulling it up and the
  // right pulling it down.
  const Case cases[] = {
      {SDL_CONTROLLER_AXIS_LEFTX, -32768, &DIJOYSTATE2::lX, -1000},
      {SDL_CONTROLLER_AXIS_LEFTX, 32767, &DIJOYSTATE2::lX, 1000},
      {SDL_CONTROLLER_AXIS_LEFTX, 16384, &DIJOYSTATE2::lX, 500},
      {SDL_CONTROLLER_AXIS_LEFTY, -16384, &DIJOYSTATE2::lY, -500},  // up is the minimum
      {SDL_CONTROLLER_AXIS_RIGHTX, 32767, &DIJOYSTATE2::lRx, 1000},
      {SDL_CONTROLLER_AXIS_RIGHTY, -32768, &DIJOYSTATE2::lRy, -1000},
      {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, &DIJOYSTATE2::lZ, 1000},
      {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, &DIJOYSTATE2::lZ, -1000},
  };
  LONG DIJOYSTATE2::*const axes[] = {&DIJOYSTATE2::lX, &DIJOYSTATE2::lY, &DIJOYSTATE2::lZ, &DIJOYSTATE2::lRx,
                                     &DIJOYSTATE2::lRy, &DIJOYSTATE2::lRz};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "SDL axis " << c.axis << " at " << c.value);
    // The loop expects every axis but one at 0, so the pad must be at rest before each case;
    // otherwise the previous case's axis would still be deflected.
    pad.Rest();
    pad.SetAxis(c.axis, c.value);
    const DIJOYSTATE2 state = Read(device);
    for (LONG DIJOYSTATE2::*axis : axes) EXPECT_EQ(state.*axis, axis == c.field ? c.read : 0);
  }
  // Both triggers at once cancel.
  pad.SetAxis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
  // The last case left the right trigger fully pressed and no Rest followed, so adding the left
  // one gives 1000 - 1000 = 0.
  EXPECT_EQ(Read(device).lZ, 0);
}

TEST_F(DInputPadTest, ButtonsComeInTheClassicOrderAndTheDpadIsThePointOfView) {
  IDirectInputDevice8* device = OpenPad();
  ASSERT_NE(device, nullptr);
  // The place in this array is the DirectInput button number the SDL button must appear as: A is 0
  // and the right stick's click is 9.
  const SDL_GameControllerButton buttons[] = {
      SDL_CONTROLLER_BUTTON_A,          SDL_CONTROLLER_BUTTON_B,          SDL_CONTROLLER_BUTTON_X,
      SDL_CONTROLLER_BUTTON_Y,          SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
      SDL_CONTROLLER_BUTTON_BACK,       SDL_CONTROLLER_BUTTON_START,      SDL_CONTROLLER_BUTTON_LEFTSTICK,
      SDL_CONTROLLER_BUTTON_RIGHTSTICK};
  for (int n = 0; n < 10; ++n) {
    pad.Rest();
    pad.SetButton(buttons[n], true);
    const DIJOYSTATE2 state = Read(device);
    // All 128 bytes are looked at, so a button that also showed up under a second number would
    // fail.
    for (int i = 0; i < 128; ++i) EXPECT_EQ(state.rgbButtons[i], i == n ? 0x80 : 0) << "SDL button " << buttons[n] << ", byte " << i;
    EXPECT_EQ(state.rgdwPOV[0], 0xFFFFFFFFu);
  }
  struct Hat {
    std::vector<SDL_GameControllerButton> held;
    DWORD pov;
  };
  // Angles are hundredths of a degree clockwise from up, so up and right together give 4500. Up
  // and down cancel out and read as centred, the same value as nothing held.
  const Hat hats[] = {
      {{SDL_CONTROLLER_BUTTON_DPAD_UP}, 0},
      {{SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_RIGHT}, 4500},
      {{SDL_CONTROLLER_BUTTON_DPAD_RIGHT}, 9000},
      {{SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_RIGHT}, 13500},
      {{SDL_CONTROLLER_BUTTON_DPAD_DOWN}, 18000},
      {{SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT}, 22500},
      {{SDL_CONTROLLER_BUTTON_DPAD_LEFT}, 27000},
      {{SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_LEFT}, 31500},
      {{SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN}, 0xFFFFFFFFu},
  };
  for (const Hat& hat : hats) {
    pad.Rest();
    for (SDL_GameControllerButton b : hat.held) pad.SetButton(b, true);
    const DIJOYSTATE2 state = Read(device);
    EXPECT_EQ(state.rgdwPOV[0], hat.pov) << hat.held.size() << " held, first " << hat.held[0];
    // The d-pad must show only as the point of view, and never as extra buttons.
    for (BYTE b : state.rgbButtons) EXPECT_EQ(b, 0);
  }
}

TEST_F(DInputPadTest, AnUnpluggedControllerReadsLostAndANewOneComesAtTheNextEnumeration) {
  const std::vector<Found> before = GameControllers(di);
  ASSERT_EQ(before.size(), 1u);
  IDirectInputDevice8* device = OpenPad();
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(guid == before[0].guid) << "enumerated again, the same one";
  // OpenPad overwrites the guid member later, so the first identity is saved here for the
  // comparison after the pad is plugged in again.
  const GUID first = guid;
  // Unplugged, then asked for by the device or by its instance before anything else looks.
  pad.Unplug();
  IDirectInputDevice8* stale = nullptr;
  // No enumeration has run since the pad was unplugged, so CreateDevice has to notice the absence
  // by itself.
  EXPECT_EQ(di->CreateDevice(first, &stale, nullptr), DIERR_DEVICENOTREG);
  EXPECT_EQ(stale, nullptr);
  EXPECT_EQ(device->Poll(), DIERR_INPUTLOST);
  DIJOYSTATE2 state{};
  // Poll has already reported the loss, so the state read now says only that the device is not
  // acquired. Acquire answers lost again, because there is no controller to take back.
  EXPECT_EQ(device->GetDeviceState(sizeof state, &state), DIERR_NOTACQUIRED);
  EXPECT_EQ(device->Acquire(), DIERR_INPUTLOST);
  DIDEVCAPS caps{};
  caps.dwSize = sizeof caps;
  EXPECT_EQ(device->GetCapabilities(&caps), DIERR_INPUTLOST);

  std::string why;
  ASSERT_TRUE(pad.Plug(&why)) << why;
  IDirectInputDevice8* again = OpenPad();
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(guid == first) << "a new device";
  pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
  EXPECT_EQ(Read(again).lX, 65535);
  // Unplugged, then enumerated first.
  pad.Unplug();
  EXPECT_TRUE(GameControllers(di).empty());
  // This time the enumeration notices the absence first. The open device must still report its own
  // loss on its next poll.
  EXPECT_EQ(again->Poll(), DIERR_INPUTLOST);
}

// Stopped, or the layer reset, the controllers are let go: their devices read lost.
TEST_F(DInputPadTest, StoppingOrResettingLetsTheControllersGo) {
  // SetUp has already started the controllers. Starts are not counted: the single
  // StopGameControllers below has to end them despite this second call.
  ASSERT_TRUE(StartGameControllers(nullptr)) << "started again: still started once";
  IDirectInputDevice8* device = OpenPad();
  ASSERT_NE(device, nullptr);
  ResetInput();
  // SDL finds a controller by instance id only while it is open, so null shows that the reset
  // closed it and did not merely forget it.
  EXPECT_EQ(SDL_GameControllerFromInstanceID(pad.Instance()), nullptr) << "closed";
  EXPECT_EQ(device->Poll(), DIERR_INPUTLOST);
  IDirectInputDevice8* again = OpenPad();
  ASSERT_NE(again, nullptr) << "still plugged in: the next enumeration opens it anew";
  // TearDown unplugs the pad and stops the controllers once more after this, so both calls have to
  // cope with a layer that is already stopped.
  StopGameControllers();
  EXPECT_TRUE(GameControllers(di).empty());
  EXPECT_EQ(again->Poll(), DIERR_INPUTLOST);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
}

}  // namespace
