// The input worker: sets up DirectInput and its devices, then waits on the keyboard and mouse
// notifications, the shutdown event and the wake event, and turns what it reads into key
// records, key repeats, mouse totals and mouse buttons (from the devices' buffered changes,
// so that none is lost between two reads).
//
// It reports through the log callback only: the host's assertion report would release this
// plug-in and unload its code under the running worker. Every wait and retry also watches
// the shutdown event, and whatever the worker made is released however it ends.
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/ITimer.h"
#include "core/Kernel.h"
#include "platform/base/Thread.h"
#include "platform/dinput/dinput.h"
#include "platform/win/Sync.h"
#include "plugins/tactor/Layout.h"
#include "plugins/tactor/Tactor.h"

namespace tln::input {

using namespace dinput;

class InputWorker {
 public:
  explicit InputWorker(CTactor& tactor) : t(tactor) {}
  InputWorker(const InputWorker&) = delete;
  InputWorker& operator=(const InputWorker&) = delete;
  ~InputWorker() { ReleaseAll(); }

  void Run() {
    if (SetUp()) Loop();
  }

 private:
  enum Wait : uint32_t { kKeyboardEvent = 0, kShutdown = 1, kMouseEvent = 2, kWake = 3, kHandleCount = 4 };
  // A pause of the retries: 1 ms, or less when shutdown comes.
  static constexpr uint32_t kRetryPauseMs = 1;
  static constexpr int kStartupAttempts = 1000;
  static constexpr DWORD kBufferSize = 1023;

  // ---- set-up ----
  bool Fail(const char* message) {
    LogText(message);
    return false;
  }

  bool SetUp() {
    PluginState& p = Plugin();
    void* directInput = nullptr;
    if (Failed(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8, &directInput, nullptr)) ||
        !directInput)
      return Fail("Cant create di8");
    m_di = static_cast<IDirectInput8*>(directInput);
    m_handles[kShutdown] = win::DuplicateHandle(p.shutdown);
    if (!m_handles[kShutdown]) return Fail("Cant duplicate handle 1");
    m_handles[kWake] = win::DuplicateHandle(p.wake);
    if (!m_handles[kWake]) return Fail("Cant duplicate handle 2");

    if (Failed(m_di->CreateDevice(GUID_SysKeyboard, &m_keyboard, nullptr))) return Fail("Cant create device");
    if (Failed(m_keyboard->SetDataFormat(&c_dfDIKeyboard))) return Fail("Cant set dtf");
    if (Failed(m_keyboard->SetCooperativeLevel(t.m_mainWnd, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND)))
      return Fail("Cant set coop level");
    m_handles[kKeyboardEvent] = win::CreateEvent(false, false);
    if (!m_handles[kKeyboardEvent]) return Fail("Cant create event");
    if (Failed(m_keyboard->SetEventNotification(m_handles[kKeyboardEvent]))) return Fail("Cant set notify");
    if (!SetBufferSize(m_keyboard)) return Fail("Cant set kbd buffersize");
    if (!StartupAcquire(m_keyboard)) return Fail("Di thread kbd acquisition failed, leaving by command\n");

    if (Failed(m_di->CreateDevice(GUID_SysMouse, &m_mouse, nullptr))) return Fail("Cant create mouse");
    if (Failed(m_mouse->SetDataFormat(&c_dfDIMouse2))) return Fail("Cant set ms dtf");
    if (Failed(m_mouse->SetCooperativeLevel(t.m_mainWnd, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND)))
      return Fail("Cant set ms coop level");
    m_handles[kMouseEvent] = win::CreateEvent(false, false);
    if (!m_handles[kMouseEvent]) return Fail("Cant create ms event");
    if (Failed(m_mouse->SetEventNotification(m_handles[kMouseEvent]))) return Fail("Cant set ms notfi");
    if (!SetBufferSize(m_mouse)) return Fail("Cant set ms buffersize");
    if (!StartupAcquire(m_mouse)) return Fail("Di thread mouse acquisition failed, leaving by command");

    SetUpJoystick();

    t.m_joystick.store(m_joystick, std::memory_order_release);
    t.m_directInput.store(m_di, std::memory_order_release);
    return true;
  }

  static bool SetBufferSize(IDirectInputDevice8* device) {
    const DIPROPDWORD size = DeviceWordProperty(kBufferSize);
    return Succeeded(device->SetProperty(DIPROP_BUFFERSIZE, &size.diph));
  }

  // False when shutdown came first. After the last attempt the worker goes on as if the device
  // were acquired: the lost-input handling acquires it later.
  bool StartupAcquire(IDirectInputDevice8* device) {
    for (int attempt = 0; attempt < kStartupAttempts; ++attempt) {
      if (Succeeded(device->Acquire())) return true;
      if (Pause(kRetryPauseMs)) return false;
    }
    return true;
  }

  // A faulty controller only costs the controller: it is logged and released, and keyboard
  // and mouse go on.
  void SetUpJoystick() {
    m_di->EnumDevices(DI8DEVCLASS_GAMECTRL, &InputWorker::OnDevice, this, DIEDFL_ATTACHEDONLY);
    if (!m_joystick) {
      LogText("Joystick not found");
      return;
    }
    LogText("Joystick found");
    const char* failure = ConfigureJoystick();
    if (!failure) return;
    LogText(failure);
    m_joystick->Release();
    m_joystick = nullptr;
  }

  static int OnDevice(const DIDEVICEINSTANCE* instance, void* ref) {
    auto* self = static_cast<InputWorker*>(ref);
    IDirectInputDevice8* device = nullptr;
    if (Failed(self->m_di->CreateDevice(instance->guidInstance, &device, nullptr)) || !device) return DIENUM_CONTINUE;
    self->m_joystick = device;
    return DIENUM_STOP;
  }

  const char* ConfigureJoystick() {
    if (Failed(m_joystick->SetDataFormat(&c_dfDIJoystick2))) return "Cant set joystick dataformat";
    if (Failed(m_joystick->SetCooperativeLevel(t.m_mainWnd, DISCL_EXCLUSIVE | DISCL_FOREGROUND)))
      return "Cant set joystick coop level";
    DIDEVCAPS caps{};
    caps.dwSize = sizeof caps;
    if (Failed(m_joystick->GetCapabilities(&caps))) return "Cant get caps for joystick";
    if (g_Kernel) {
      g_Kernel->LogPrintf("input: dwAxis = %d", static_cast<int>(caps.dwAxes));
      g_Kernel->LogPrintf("input: dwButtons = %d", static_cast<int>(caps.dwButtons));
      g_Kernel->LogPrintf("input: dwPOVs = %d", static_cast<int>(caps.dwPOVs));
    }
    if (caps.dwFlags & DIDC_FORCEFEEDBACK) LogText("Force feedback = yes");
    m_axes = AxisCounts{};
    if (Failed(m_joystick->EnumObjects(&InputWorker::OnObject, this, DIDFT_AXIS | DIDFT_POV))) return "Cant setup axes";
    if (g_Kernel) {
      g_Kernel->LogPrintf("input: Axes X:%d Y:%d Z:%d", m_axes.present[0], m_axes.present[1], m_axes.present[2]);
      g_Kernel->LogPrintf("input: RotAxes Rx:%d Ry:%d Rz:%d", m_axes.present[3], m_axes.present[4], m_axes.present[5]);
      g_Kernel->LogPrintf("input: NumSliders: %d", m_axes.sliders);
      g_Kernel->LogPrintf("input: NumPOVS: %d", m_axes.povs);
    }
    return nullptr;
  }

  static int OnObject(const DIDEVICEOBJECTINSTANCE* object, void* ref) {
    auto* self = static_cast<InputWorker*>(ref);
    if (object->dwType & DIDFT_AXIS) {
      const DIPROPRANGE range = ObjectRangeProperty(object->dwType, -1000, 1000);
      if (Failed(self->m_joystick->SetProperty(DIPROP_RANGE, &range.diph))) return DIENUM_STOP;
    }
    static const GUID* const kAxisTypes[6] = {&GUID_XAxis,  &GUID_YAxis,  &GUID_ZAxis,
                                              &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis};
    for (int i = 0; i < 6; ++i) {
      if (object->guidType == *kAxisTypes[i]) self->m_axes.present[i] = 1;
    }
    if (object->guidType == GUID_Slider) ++self->m_axes.sliders;
    if (object->guidType == GUID_POV) ++self->m_axes.povs;
    return DIENUM_CONTINUE;
  }

  // ---- the loop ----
  void Loop() {
    for (;;) {
      const uint32_t result = win::WaitForMultipleObjects(kHandleCount, m_handles, m_timeout);
      bool goOn = true;
      switch (result) {
        case win::kWaitObject0 + kKeyboardEvent:
          goOn = OnKeyboard();
          break;
        case win::kWaitObject0 + kShutdown:
          goOn = false;
          break;
        case win::kWaitObject0 + kMouseEvent:
          goOn = OnMouse();
          break;
        case win::kWaitObject0 + kWake:
          goOn = OnWake();
          break;
        case win::kWaitTimeout:
          goOn = OnTimeout();
          break;
        default:
          Sick(m_sickReported, "Sick shit");
          goOn = !Pause(kRetryPauseMs);
      }
      if (!goOn) return;
    }
  }

  bool OnKeyboard() {
    m_stamp = TimeStamp();
    if (t.m_clearRequest.exchange(false, std::memory_order_acq_rel)) {
      std::memset(m_previous, 0, sizeof m_previous);
      m_firstScan = true;
    }
    // The buffered changes first, then the state, as for the mouse: the state finds what the
    // buffer lost, and a change it found comes from the buffer again as no change.
    DrainKeys();
    if (!ReadDevice(m_keyboard, sizeof m_current, m_current, m_sickInputReported, "Sick shit in input")) return false;
    {
      std::lock_guard<std::recursive_mutex> hold(t.m_keyStateLock);
      std::memcpy(t.m_keyState, m_current, sizeof m_current);
    }
    for (int scan = 0; scan < 256; ++scan) {
      const bool down = (m_current[scan] & 0x80) != 0;
      if (m_firstScan ? down : m_current[scan] != m_previous[scan]) KeyChange(scan, down);
    }
    // A key pressed and already released again before this first read (a tap that woke the
    // worker) is up in the state; its press and release still come, after the held keys.
    for (int scan = 0; scan < 256; ++scan) {
      if (!m_tappedBeforeFirstScan[scan]) continue;
      m_tappedBeforeFirstScan[scan] = false;
      if (!m_firstScan || (m_current[scan] & 0x80)) continue;
      KeyChange(scan, true);
      KeyChange(scan, false);
    }
    m_firstScan = false;
    std::memcpy(m_previous, m_current, sizeof m_current);
    return true;
  }

  void KeyChange(int scan, bool down) {
    AddRecord(scan, down);
    if (down) {
      m_repeatKey = scan;
      m_timeout = static_cast<uint32_t>(t.m_repeatDelay.load(std::memory_order_acquire));
    }
  }

  // Turns the keyboard's buffered changes into key records, in order, so that a key pressed
  // and released between two reads gives both. The keys of one change (one sequence number)
  // enter the key-state snapshot together before their records, in increasing scan codes as
  // a state read gives them: each record carries the modifiers held at its change. A first
  // scan (after the start or ClearKeys) takes the state, held keys as new presses in scan
  // order, and of the buffer only the keys pressed in it that are up again (taps).
  void DrainKeys() {
    EachBuffered(m_keyboard, [&](const DIDEVICEOBJECTDATA& item) {
      const uint8_t scan = static_cast<uint8_t>(item.dwOfs & 0xFFu);
      if (m_firstScan) {
        if (item.dwData & 0x80) m_tappedBeforeFirstScan[scan] = true;
        return;
      }
      // A key that comes twice is a change of its own.
      if (m_groupCount && (item.dwSequence != m_groupSequence || m_inGroup[scan])) KeyGroup();
      m_groupSequence = item.dwSequence;
      m_inGroup[scan] = true;
      m_groupValue[scan] = (item.dwData & 0x80) ? 0x80 : 0;
      ++m_groupCount;
    });
    KeyGroup();
  }

  // Hands the device's buffered changes to `each`, oldest first. A buffer's worth at most: a
  // device that never stops does not hold the worker here. A failed read leaves the rest to
  // the state read.
  template <class Each>
  static void EachBuffered(IDirectInputDevice8* device, Each each) {
    constexpr DWORD kItems = 64;
    DIDEVICEOBJECTDATA items[kItems];
    for (DWORD round = 0; round <= kBufferSize / kItems; ++round) {
      DWORD count = kItems;
      if (Failed(device->GetDeviceData(sizeof items[0], items, &count, 0))) return;
      for (DWORD i = 0; i < count && i < kItems; ++i) each(items[i]);
      if (count < kItems) return;
    }
  }

  void KeyGroup() {
    if (!m_groupCount) return;
    bool changed[256] = {};
    {
      std::lock_guard<std::recursive_mutex> hold(t.m_keyStateLock);
      for (int scan = 0; scan < 256; ++scan) {
        if (!m_inGroup[scan] || m_groupValue[scan] == (m_previous[scan] & 0x80)) continue;
        m_previous[scan] = m_groupValue[scan];
        t.m_keyState[scan] = m_groupValue[scan];
        changed[scan] = true;
      }
    }
    for (int scan = 0; scan < 256; ++scan) {
      if (changed[scan]) KeyChange(scan, m_groupValue[scan] != 0);
    }
    std::memset(m_inGroup, 0, sizeof m_inGroup);
    m_groupCount = 0;
  }

  bool OnMouse() {
    // The buffered changes first, then the state: a change that comes between the two is in
    // the state now and in the buffer again next time, where it changes nothing.
    DrainButtons();
    DIMOUSESTATE2 state{};
    if (!ReadDevice(m_mouse, sizeof state, &state, m_sickReported, "Sick shit")) return false;
    std::lock_guard<std::recursive_mutex> hold(t.m_stateLock);
    t.m_mouse[0] = Add(t.m_mouse[0], state.lX);
    t.m_mouse[1] = Add(t.m_mouse[1], state.lY);
    t.m_mouse[2] = Add(t.m_mouse[2], state.lZ);
    if (MouseMoveCallback moved = Plugin().mouseMove) {
      moved(Add(t.m_mouse[0], -t.m_prevMouse[0]), Add(t.m_mouse[1], -t.m_prevMouse[1]));
    }
    for (int i = 0; i < m_stepCount; ++i) t.SetButtons(m_steps[i]);
    m_stepCount = 0;
    uint32_t buttons = 0;
    for (int i = 0; i < kMouseButtons; ++i) {
      if (state.rgbButtons[i]) buttons |= 1u << i;
    }
    // The state has the last word: a change the buffer lost (full, or not acquired) shows.
    m_buttons = buttons;
    t.SetButtons(buttons);
    return true;
  }

  // Turns the mouse's buffered button changes into button masks, in order.
  void DrainButtons() {
    EachBuffered(m_mouse, [&](const DIDEVICEOBJECTDATA& item) {
      const DWORD button = item.dwOfs - DIMOFS_BUTTON0;
      if (item.dwOfs < DIMOFS_BUTTON0 || button >= kMouseButtons || m_stepCount >= static_cast<int>(kBufferSize))
        return;
      const uint32_t bit = 1u << button;
      const uint32_t next = (item.dwData & 0x80) ? (m_buttons | bit) : (m_buttons & ~bit);
      if (next == m_buttons) return;
      m_buttons = next;
      m_steps[m_stepCount++] = static_cast<uint8_t>(next);
    });
  }

  bool OnWake() {
    if (!t.m_active.load(std::memory_order_acquire)) {
      m_keyboard->Unacquire();
      m_mouse->Unacquire();
      if (m_joystick) m_joystick->Unacquire();
      return true;
    }
    HRESULT keyboard = m_keyboard->Acquire();
    HRESULT mouse = m_mouse->Acquire();
    if (!AcquireUntilDone(m_keyboard, keyboard) || !AcquireUntilDone(m_mouse, mouse)) return !m_stopping;
    // A device still acquired from before is taken anew, so it starts from a fresh state.
    if (keyboard == S_FALSE) {
      m_keyboard->Unacquire();
      m_keyboard->Acquire();
    }
    if (mouse == S_FALSE) {
      m_mouse->Unacquire();
      m_mouse->Acquire();
    }
    if (m_joystick) m_joystick->Acquire();
    return true;
  }

  // Repeats the acquisition until it answers DI_OK or S_FALSE; false when shutdown came or the
  // active flag was cleared meanwhile (the window may stay in the background for good).
  bool AcquireUntilDone(IDirectInputDevice8* device, HRESULT& result) {
    while (result != DI_OK && result != S_FALSE) {
      if (Pause(kRetryPauseMs) || !t.m_active.load(std::memory_order_acquire)) return false;
      result = device->Acquire();
    }
    return true;
  }

  bool OnTimeout() {
    if (m_repeatKey < 0) {
      m_timeout = win::kInfinite;
      return true;
    }
    m_stamp = TimeStamp();
    uint8_t state[256];
    if (!ReadDevice(m_keyboard, sizeof state, state, m_sickReported, "Sick shit")) return false;
    if (state[m_repeatKey] & 0x80) {
      m_timeout = static_cast<uint32_t>(t.m_repeatDelay.load(std::memory_order_acquire));
      AddRecord(m_repeatKey, true);
    } else {
      m_timeout = win::kInfinite;
      m_repeatKey = -1;
    }
    return true;
  }

  // Reads a device's state until it succeeds; false when shutdown came. Lost input is
  // acquired again while the active flag is set; otherwise, and after any failure, the next
  // attempt waits a pause.
  bool ReadDevice(IDirectInputDevice8* device, DWORD size, void* data, bool& sickLogged, const char* sickText) {
    for (;;) {
      const HRESULT hr = device->GetDeviceState(size, data);
      if (Succeeded(hr)) return true;
      bool pause = true;
      if (hr == DIERR_INPUTLOST || hr == DIERR_NOTACQUIRED) {
        if (t.m_active.load(std::memory_order_acquire)) pause = Failed(device->Acquire());
      } else {
        Sick(sickLogged, sickText);
      }
      if (Pause(pause ? kRetryPauseMs : 0)) return false;
    }
  }

  // A failure the worker cannot mend: logged once, then retried.
  static void Sick(bool& logged, const char* text) {
    if (logged) return;
    logged = true;
    LogText(text);
  }

  // Waits up to ms for the shutdown event (0: only looks); true when it came. A wait that
  // fails still pauses, so a retry never spins.
  bool Pause(uint32_t ms) {
    if (m_stopping) return true;
    const uint32_t result = win::WaitForSingleObject(m_handles[kShutdown], ms);
    if (result == win::kWaitFailed && ms) SleepMs(ms);
    m_stopping = result == win::kWaitObject0;
    return m_stopping;
  }

  void AddRecord(int scan, bool pressed) {
    uint16_t modifiers;
    {
      std::lock_guard<std::recursive_mutex> hold(t.m_keyStateLock);
      modifiers = ModifierBits(t.m_keyState);
    }
    KeyRecord record{};
    record.code = static_cast<uint16_t>(modifiers | static_cast<uint16_t>(scan));
    record.time = m_stamp;
    record.pressed = pressed ? 1 : 0;
    t.AddRecord(record);
  }

  static double TimeStamp() {
    if (!g_Kernel) return 0.0;
    // Timer is ITimer's only subclass and ITimer its only base.
    const auto* timer = reinterpret_cast<const cmn::ITimer*>(g_Kernel->GetTimer());
    return timer ? std::trunc(timer->_GetCurTime()) : 0.0;
  }

  static int32_t Add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
  }

  void ReleaseAll() {
    t.m_directInput.store(nullptr, std::memory_order_release);
    t.m_joystick.store(nullptr, std::memory_order_release);
    if (m_keyboard) m_keyboard->Unacquire();
    if (m_mouse) m_mouse->Unacquire();
    if (m_joystick) m_joystick->Unacquire();
    for (win::Handle& handle : m_handles) {
      if (handle) win::CloseHandle(handle);
      handle = nullptr;
    }
    if (m_keyboard) m_keyboard->Release();
    if (m_mouse) m_mouse->Release();
    if (m_joystick) m_joystick->Release();
    if (m_di) m_di->Release();
    m_keyboard = m_mouse = m_joystick = nullptr;
    m_di = nullptr;
  }

  struct AxisCounts {
    int present[6] = {};
    int sliders = 0;
    int povs = 0;
  };

  CTactor& t;
  IDirectInput8* m_di = nullptr;
  IDirectInputDevice8* m_keyboard = nullptr;
  IDirectInputDevice8* m_mouse = nullptr;
  IDirectInputDevice8* m_joystick = nullptr;
  win::Handle m_handles[kHandleCount] = {};
  uint8_t m_current[256] = {};
  uint8_t m_previous[256] = {};
  bool m_firstScan = true;
  // Keys pressed in the buffer a first scan drains.
  bool m_tappedBeforeFirstScan[256] = {};
  int m_repeatKey = -1;
  uint32_t m_timeout = win::kInfinite;
  double m_stamp = 0.0;
  bool m_stopping = false;
  bool m_sickReported = false;       // "Sick shit"
  bool m_sickInputReported = false;  // "Sick shit in input"
  AxisCounts m_axes;
  // The keys of one buffered change and their new bytes.
  bool m_inGroup[256] = {};
  uint8_t m_groupValue[256] = {};
  int m_groupCount = 0;
  DWORD m_groupSequence = 0;
  uint32_t m_buttons = 0;  // the mouse buttons as the last buffered change or state left them
  uint8_t m_steps[kBufferSize] = {};
  int m_stepCount = 0;
};

void RunInputWorker(CTactor& tactor) {
  InputWorker worker(tactor);
  worker.Run();
}

}  // namespace tln::input
