/*
 * Passes the input that a worker thread collects on to the host, and manages that worker's life.
 * Init stores the callbacks, creates two events and starts the thread; StopWorker signals it,
 * joins it and closes the events. Key records wait in a ring and are translated by the layout
 * tables only when GetKey reads them. Update turns mouse totals and joystick state into the
 * parameter array, so the host calls it once a frame before reading movement through GetParam.
 */
#include "plugins/tactor/Tactor.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>

#include "core/IEngineConfig.h"
#include "core/Kernel.h"
#include "core/stringtln.h"
#include "platform/win/Window.h"
#include "plugins/tactor/Layout.h"

namespace tln::input {

void RunInputWorker(CTactor& tactor);

namespace {

using Hold = std::lock_guard<std::recursive_mutex>;

int NextSlot(int index) { return index == kRingSize - 1 ? 0 : index + 1; }

// Sums that wrap as the original 32-bit words do, without signed overflow.
int32_t WrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

void* MainWindowOf(Kernel* kernel) {
  if (!kernel) return nullptr;
  // IEngineConfig is the configuration's first base: its fields stand at its address.
  return reinterpret_cast<IEngineConfig*>(&kernel->GetEngineCfg())->m_mainWnd;
}

}  // namespace

PluginState& Plugin() {
  static PluginState state;
  return state;
}

// Gives null while no kernel is set. The class's operator new is noexcept and built on this, so a
// null here makes new CTactor yield null without running the constructor.
void* KernelAlloc(size_t size) { return g_Kernel ? g_Kernel->m_fnAlloc(size, nullptr, 0) : nullptr; }
void KernelFree(void* p) {
  if (p && g_Kernel) g_Kernel->m_fnFree(p, nullptr, 0);
}

// The text goes in as an argument, not as the format, so a percent sign in it prints as it is.
// With neither a callback nor a kernel the text is dropped.
void LogText(const char* text) {
  if (LogCallback log = Plugin().log) {
    log(CStr(text));
  } else if (g_Kernel) {
    g_Kernel->LogPrintf("input: %s", text);
  }
}

// ---- life ----------------------------------------------------------------------------------

void* CTactor::operator new(size_t size) noexcept { return KernelAlloc(size); }
void CTactor::operator delete(void* p) noexcept { KernelFree(p); }

// The ring is null if the allocator gives nothing; AddRecord and GetKey both test for that, and
// the object then simply delivers no keys.
CTactor::CTactor() {
  m_ring = static_cast<KeyRecord*>(KernelAlloc(sizeof(KeyRecord) * kRingSize));
  Plugin().log = nullptr;
  Plugin().mouseMove = nullptr;
}

// The worker runs with a reference to this object, so it has to end before the tables and the ring
// are freed.
CTactor::~CTactor() {
  StopWorker();
  {
    Hold hold(m_ringLock);
    KernelFree(m_userPlain);
    KernelFree(m_userShifted);
    m_userPlain = nullptr;
    m_userShifted = nullptr;
  }
  Plugin().mouseMove = nullptr;
  KernelFree(m_ring);
  m_ring = nullptr;
}

// Also cleans up after a failed Init, so either event may be null here. Clearing the handles lets
// the destructor call this again without closing them twice.
void CTactor::StopWorker() {
  PluginState& p = Plugin();
  // The worker watches the shutdown event in every wait and retry, so the join is prompt;
  // only then are the events and the object's memory given back.
  if (p.shutdown) win::SetEvent(p.shutdown);
  p.worker.Join();
  if (p.shutdown) win::CloseHandle(p.shutdown);
  if (p.wake) win::CloseHandle(p.wake);
  p.shutdown = nullptr;
  p.wake = nullptr;
}

// The count starts at 0, so AddRef followed by Release deletes the object, and so does a Release
// with no AddRef before it (count -1). The owner is released first because m_owner is gone after
// the delete.
int CTactor::Release() {
  const int count = --m_refs;
  if (m_owner) m_owner->Release();
  if (count <= 0) {
    delete this;
    return 0;
  }
  return count;
}

int CTactor::AddRef() {
  if (m_owner) m_owner->AddRef();
  return ++m_refs;
}

void* CTactor::QueryInterface(int id) { return m_owner ? m_owner->QueryInterface(id) : nullptr; }

// Returns 1 once the worker runs, else 0. The log callback is stored before the window check so
// that a failure there already reaches it, and the events exist before the thread that uses this
// object starts.
int CTactor::Init(Kernel* kernel, LogCallback log, MouseMoveCallback mouseMove) {
  PluginState& p = Plugin();
  if (p.worker.IsRunning()) return 0;  // one worker per object
  if (kernel) g_Kernel = kernel;
  p.log = log;
  void* window = MainWindowOf(kernel);
  if (!win::IsWindow(window)) {
    LogText("IsWindow( kernel->GetEngineCfg().m_mainWnd )");
    return 0;
  }
  m_mainWnd = window;
  p.mouseMove = mouseMove;
  p.shutdown = win::CreateEvent(false, false);
  p.wake = win::CreateEvent(false, false);
  bool started = false;
  // Only the shutdown event is required, as the worker could not be told to end without it;
  // SetActive tests the wake event before setting it.
  if (p.shutdown) {
    try {
      started = p.worker.Start([this](Thread&) { RunInputWorker(*this); });
    } catch (const std::system_error&) {
      started = false;
    }
  }
  if (!started) {
    LogText("eventShutdown && threadH");
    StopWorker();
    p.mouseMove = nullptr;
    return 0;
  }
  return 1;
}

// ---- per frame -----------------------------------------------------------------------------

int CTactor::Update() {
  Hold hold(m_stateLock);
  for (int i = 0; i < 3; ++i) {
    // Movement is the difference of running totals: a total going from -2 to 5 gives 7, and one
    // that wraps from 2147483647 to -2147483648 still gives 1.
    m_params[i] = WrapSub(m_mouse[i], m_prevMouse[i]);
    m_prevMouse[i] = m_mouse[i];
  }
  dinput::IDirectInput8* directInput = m_directInput.load(std::memory_order_acquire);
  dinput::IDirectInputDevice8* joystick = m_joystick.load(std::memory_order_acquire);
  // While the flag is 0 or no device is published, the joystick parameters keep their last values.
  if (directInput && joystick && m_active.load(std::memory_order_acquire)) {
    Hold inner(m_stateLock);  // recursive, as the joystick read has always taken it
    ReadJoystick(joystick);
  }
  return 1;
}

void CTactor::ReadJoystick(dinput::IDirectInputDevice8* joystick) {
  using namespace dinput;
  HRESULT hr = joystick->Poll();
  // A failed poll leads to one Acquire and up to ten more, 1 ms apart. Update holds the state lock
  // meanwhile, so other users of that lock wait too.
  if (Failed(hr)) {
    hr = joystick->Acquire();
    for (int attempt = 0; Failed(hr) && attempt < 10; ++attempt) {
      SleepMs(1);
      hr = joystick->Acquire();
    }
  }
  DIJOYSTATE2 state{};
  if (Failed(hr) || Failed(joystick->GetDeviceState(sizeof state, &state))) {
    // No fresh state this frame: the controller reads as centred and released.
    for (unsigned i = kParamJoyX; i < kParamCount; ++i) m_params[i] = 0;
    return;
  }
  const LONG axes[6] = {state.lX, state.lY, state.lZ, state.lRx, state.lRy, state.lRz};
  for (int i = 0; i < 6; ++i) {
    const LONG v = axes[i];
    // Values from -239 to 239 become 0; 240 passes through unchanged, without rescaling.
    m_params[kParamJoyX + i] = v > -kJoystickDeadZone && v < kJoystickDeadZone ? 0 : v;
  }
  m_params[11] = state.rglSlider[0];
  m_params[12] = state.rglSlider[1];
  for (int i = 0; i < 4; ++i) m_params[13 + i] = static_cast<int32_t>(state.rgdwPOV[i]);
  uint32_t buttons = 0;
  for (int i = 0; i < 32; ++i) {
    if (state.rgbButtons[i]) buttons |= 1u << i;
  }
  m_params[kParamJoyButtons] = static_cast<int32_t>(buttons);
}

int CTactor::SetKeyRepeatDelay(int ms) {
  const int delay = ms < kMinRepeatDelay ? kMinRepeatDelay : ms > kMaxRepeatDelay ? kMaxRepeatDelay : ms;
  m_repeatDelay.store(delay, std::memory_order_release);
  return delay;
}

// Emptying the ring only resets the indices; the flag set afterwards asks the worker to clear as
// well.
int CTactor::ClearKeys() {
  {
    Hold hold(m_ringLock);
    m_write = 0;
    m_read = 0;
    m_pending.store(false, std::memory_order_relaxed);
  }
  m_clearRequest.store(true, std::memory_order_release);
  return 0;
}

void CTactor::AddRecord(const KeyRecord& record) {
  Hold hold(m_ringLock);
  if (!m_ring) return;
  const int next = NextSlot(m_write);
  // With the write index at 4095 and the read index at 0, next is 0 and the new record is dropped.
  // Filling that last slot would make a full ring look empty.
  if (next == m_read) return;  // full: the older records stay
  m_ring[m_write] = record;
  m_write = next;
  m_pending.store(true, std::memory_order_release);
}

// With remove false the record stays and the next call returns it again. Translation happens here,
// so a layout change also affects records already waiting. With the built-in tables, code 0x201E
// gives 0x2041 ('A' with left Shift) and scan 0x1E.
bool CTactor::GetKey(uint16_t& code, uint8_t& scan, uint8_t& pressed, double& time, bool remove) {
  if (!m_pending.load(std::memory_order_acquire)) return false;
  Hold hold(m_ringLock);
  // The test is repeated under the lock because ClearKeys may have emptied the ring since the
  // unlocked check.
  if (!m_ring || m_read == m_write) return false;
  const KeyRecord& record = m_ring[m_read];
  code = TranslateCode(record.code, m_userLayout == 1, m_userPlain, m_userShifted);
  scan = static_cast<uint8_t>(record.code & 0xFFu);
  pressed = record.pressed ? 1 : 0;
  time = record.time;
  if (remove) {
    m_read = NextSlot(m_read);
    m_pending.store(m_read != m_write, std::memory_order_relaxed);
  }
  return true;
}

int CTactor::GetMouseDX() { return GetParam(kParamMouseDX); }
int CTactor::GetMouseDY() { return GetParam(kParamMouseDY); }
int CTactor::GetMouseWheel() { return GetParam(kParamWheel); }

int CTactor::IsMouseButtonDown(int button) {
  // A negative number counts modulo 32 as unsigned: -1 is button 31.
  const uint32_t bit = 1u << (static_cast<uint32_t>(button) % 32u);
  Hold hold(m_stateLock);
  // The result is the button's mask, not 1: button 3 gives 8 when down.
  const int down = static_cast<int>(static_cast<uint32_t>(m_params[kParamMouseButtons]) & bit);
  // Only this button counts as read: the host that asks for one button after the other must
  // not have another's change taken back in between.
  SeeButtons(bit);
  return down;
}

// A press and release between two reads: the press shows at once and is marked unseen, the release
// raises the flip count to 1. The first read returns down and lets the release show; the second
// returns up.
void CTactor::SetButtons(uint32_t buttons) {
  uint32_t shown = static_cast<uint32_t>(m_params[kParamMouseButtons]);
  for (int b = 0; b < kMouseButtons; ++b) {
    const uint32_t bit = 1u << b;
    uint8_t& flips = m_buttonFlips[b];
    // The newest known state is the shown one inverted once per waiting flip, so an odd count
    // means the opposite of what is shown.
    const bool last = ((shown & bit) != 0) != ((flips & 1u) != 0);
    if (last == ((buttons & bit) != 0)) continue;
    if (flips == 0 && !(m_unseenButtons & bit)) {
      shown ^= bit;
      m_unseenButtons |= bit;
    } else if (flips < kMaxButtonFlips) {
      ++flips;
    } else {
      --flips;  // a flood: this change and the one before cancel, the end state is kept
    }
  }
  m_params[kParamMouseButtons] = static_cast<int32_t>(shown);
}

void CTactor::SeeButtons(uint32_t bits) {
  uint32_t shown = static_cast<uint32_t>(m_params[kParamMouseButtons]);
  for (int b = 0; b < kMouseButtons; ++b) {
    const uint32_t bit = 1u << b;
    if (!(bits & bit) || !(m_unseenButtons & bit)) continue;
    m_unseenButtons &= ~bit;
    if (m_buttonFlips[b] == 0) continue;
    --m_buttonFlips[b];
    shown ^= bit;
    // The change just shown is unread in turn, so the next one waits for another read.
    m_unseenButtons |= bit;
  }
  m_params[kParamMouseButtons] = static_cast<int32_t>(shown);
}

int CTactor::GetParam(unsigned index) {
  if (index >= kParamCount) {
    if (g_Kernel) g_Kernel->LogPrintf("input: Invalid param query in GetParam(): %d", static_cast<int>(index));
    return 0;
  }
  Hold hold(m_stateLock);
  const int32_t value = m_params[index];
  // Runs after the value is copied, since it may already switch the word to the next waiting
  // change.
  if (index == kParamMouseButtons) SeeButtons(~0u);
  return value;
}

// The flag is stored before the event is set, so a thread woken by it finds the new value.
int CTactor::SetActive(int active) {
  m_active.store(active, std::memory_order_release);
  if (win::Handle wake = Plugin().wake) win::SetEvent(wake);
  return 1;
}

int CTactor::ToggleUserLayout() {
  Hold hold(m_ringLock);
  m_userLayout = m_userLayout == 0 ? 1 : 0;
  return 1;
}

// Copies 256 bytes from each table, so the caller keeps its own. The old copies are freed first:
// if allocation fails, the former user layout is gone too and GetKey falls back to the built-in
// tables.
int CTactor::SetLayoutTables(const uint8_t* plain, const uint8_t* shifted) {
  if (!plain || !shifted) return 0;
  Hold hold(m_ringLock);
  KernelFree(m_userPlain);
  KernelFree(m_userShifted);
  m_userPlain = static_cast<uint8_t*>(KernelAlloc(kLayoutSize));
  m_userShifted = static_cast<uint8_t*>(KernelAlloc(kLayoutSize));
  if (!m_userPlain || !m_userShifted) {
    // Half a layout would mix the user's and the built-in tables: keep neither.
    KernelFree(m_userPlain);
    KernelFree(m_userShifted);
    m_userPlain = nullptr;
    m_userShifted = nullptr;
    return 0;
  }
  std::memcpy(m_userPlain, plain, kLayoutSize);
  std::memcpy(m_userShifted, shifted, kLayoutSize);
  return 1;
}

bool CTactor::HasJoystick() { return m_joystick.load(std::memory_order_acquire) != nullptr; }

}  // namespace tln::input
