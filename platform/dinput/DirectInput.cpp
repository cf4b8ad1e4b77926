// The DirectInput stand-in: one system state (key bytes, mouse, controllers, planned
// failures, the call log) under one lock, and the DirectInput and device objects over it.
// Notification events are signalled under that lock; nothing that waits on them takes it.
// Game controllers are the scripted ones and, once started, SDL's: SDL is called under the
// lock too, and calls nothing of ours back.
#include <SDL.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/dinput/InputControl.h"
#include "platform/dinput/dinput.h"
#include "platform/win/Desktop.h"
#include "platform/win/Sync.h"
#include "platform/win/Window.h"

namespace tln::dinput {

// Feeding functions such as SetKey and MoveMouse change the shared state, add items to the buffers
// of acquired devices of that kind and then signal their events; readers fetch the result through
// GetDeviceState or GetDeviceData. A device needs a data format before Acquire and must be
// acquired before it can be read. Most interface calls first consult the planned failures, then do
// their work, then log their answer. SDL controllers are opened when game controllers are
// enumerated, and SDL is asked for fresh values again in Poll.
constexpr GUID MakeGuid(uint32_t n) { return GUID{0x7E1A0000u + n, 0x7A11, 0x4E57, {0x8D, 0x11, 0, 0, 0, 0, 0, 0}}; }

const GUID IID_IDirectInput8 = MakeGuid(1);
const GUID IID_IDirectInputDevice8 = MakeGuid(2);
const GUID GUID_SysKeyboard = MakeGuid(3);
const GUID GUID_SysMouse = MakeGuid(4);
const GUID GUID_XAxis = MakeGuid(5);
const GUID GUID_YAxis = MakeGuid(6);
const GUID GUID_ZAxis = MakeGuid(7);
const GUID GUID_RxAxis = MakeGuid(8);
const GUID GUID_RyAxis = MakeGuid(9);
const GUID GUID_RzAxis = MakeGuid(10);
const GUID GUID_Slider = MakeGuid(11);
const GUID GUID_POV = MakeGuid(12);
const GUID GUID_Button = MakeGuid(13);

// SetDataFormat compares addresses, so a caller has to pass one of these three objects itself; a
// copy with the same contents is refused. The size is what GetDeviceState later demands of the
// caller's buffer.
const DIDATAFORMAT c_dfDIKeyboard = {256};
const DIDATAFORMAT c_dfDIMouse2 = {sizeof(DIMOUSESTATE2)};
const DIDATAFORMAT c_dfDIJoystick2 = {sizeof(DIJOYSTATE2)};

namespace {

constexpr size_t kCallLogSize = 4096;
// First dimension of the counts table: every Device value handed to Record has to be below it.
constexpr int kDeviceKinds = 5;
// Sizes the counts table by the value of kRelease, so a call kind numbered after it would index
// past the row.
constexpr int kCallKinds = static_cast<int>(Call::kRelease) + 1;
constexpr int kJoystickAxes = 6;

// Carries the controller's id in the first field, so CreateDevice can match a GUID against the
// registered controllers without storing one for each.
GUID JoystickGuid(int id) { return GUID{0x4A4F0000u + static_cast<uint32_t>(id), 0x5354, 0x4943, {'K', 0, 0, 0, 0, 0, 0, 0}}; }

struct Joystick {
  int id = 0;
  JoystickDesc desc;
  // Holds its own copy of the name; desc.name is left null once the controller is registered, so
  // no borrowed pointer is kept.
  char name[64] = {};
  DIJOYSTATE2 state{};
  // One of SDL's, read at each poll; null for a scripted controller.
  SDL_GameController* pad = nullptr;
  // SDL's instance id stays with a controller while it is connected, whereas its device index can
  // shift as others come and go. RefreshPads uses it to tell which controllers are already open.
  SDL_JoystickID instance = -1;
};

// SDL's controllers read as the classic pad does: the left stick on X and Y, the triggers
// together on Z (left towards the maximum), the right stick on X and Y rotation, the d-pad as
// the first point of view, and these buttons in this order. The engine's moves read X, Y, Z
// and the rotations, and its button events come from the first ten buttons.
constexpr SDL_GameControllerButton kPadButtons[] = {
    SDL_CONTROLLER_BUTTON_A,         SDL_CONTROLLER_BUTTON_B,          SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,         SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_BACK,      SDL_CONTROLLER_BUTTON_START,      SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK};
constexpr int kPadButtonCount = static_cast<int>(sizeof kPadButtons / sizeof kPadButtons[0]);
constexpr int kPadAxes = 5;  // X, Y, Z, X rotation, Y rotation: the axis objects in order
// An axis's range until its reader sets one, as DirectInput gives a controller.
constexpr AxisRange kPadDefaultRange{0, 65535};

// Five axes without the sixth, Z rotation, matching kPadAxes. The axis flags are contiguous from
// X, so an axis's instance number equals its place in PadState's arrays.
JoystickDesc PadDesc() {
  JoystickDesc desc;
  desc.name = nullptr;
  const bool axes[kJoystickAxes] = {true, true, true, true, true, false};
  for (int i = 0; i < kJoystickAxes; ++i) desc.axes[i] = axes[i];
  desc.sliders = 0;
  desc.povs = 1;
  desc.buttons = kPadButtonCount;
  return desc;
}

// SDL's -32768..32767 onto the range, ends onto ends and the centre onto its middle.
LONG ScaleAxis(int value, const AxisRange& range) {
  // Worked in 64 bits because the span times 65535 can exceed 32. For the range -1000..1000 the
  // span is 2000: -32768 gives -1000, 32767 gives 1000, and 0 gives -1000 + 32768 * 2000 / 65535 =
  // 0 after truncation.
  const int64_t span = int64_t(range.max) - range.min;
  return static_cast<LONG>(range.min + (int64_t(value) + 32768) * span / 65535);
}

// Hundredths of a degree clockwise from up; opposite directions held together cancel.
DWORD PadPov(SDL_GameController* pad) {
  const int up = SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP);
  const int down = SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  const int left = SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
  const int right = SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
  // Each difference is -1, 0 or 1. Up and right held give y = 1 and x = 1, so index 8 and 4500; up
  // and down together give y = 0, the same as neither.
  const int y = up - down;
  const int x = right - left;
  // Indexed by (y + 1) * 3 + (x + 1).
  static const DWORD kPov[9] = {22500, 18000, 13500, 27000, 0xFFFFFFFFu, 9000, 31500, 0, 4500};
  return kPov[(y + 1) * 3 + (x + 1)];
}

// What the controller reports now, in the ranges of its device's axis objects.
DIJOYSTATE2 PadState(SDL_GameController* pad, const std::vector<AxisRange>& ranges) {
  DIJOYSTATE2 state{};
  // All bits set means centred. A zero would read as a hat held up, so the three views the pad
  // doesn't have need this too.
  for (DWORD& pov : state.rgdwPOV) pov = 0xFFFFFFFFu;
  const auto axis = [pad](SDL_GameControllerAxis a) { return int(SDL_GameControllerGetAxis(pad, a)); };
  // Each trigger runs from 0 to 32767, so the difference stays within -32767..32767 and fits
  // ScaleAxis. Both triggers pulled equally read as the centre.
  const int triggers = axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT) - axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
  const int values[kPadAxes] = {axis(SDL_CONTROLLER_AXIS_LEFTX), axis(SDL_CONTROLLER_AXIS_LEFTY), triggers,
                                axis(SDL_CONTROLLER_AXIS_RIGHTX), axis(SDL_CONTROLLER_AXIS_RIGHTY)};
  LONG* const targets[kPadAxes] = {&state.lX, &state.lY, &state.lZ, &state.lRx, &state.lRy};
  for (size_t i = 0; i < kPadAxes && i < ranges.size(); ++i) *targets[i] = ScaleAxis(values[i], ranges[i]);
  state.rgdwPOV[0] = PadPov(pad);
  for (int i = 0; i < kPadButtonCount; ++i) {
    state.rgbButtons[i] = SDL_GameControllerGetButton(pad, kPadButtons[i]) ? 0x80 : 0;
  }
  return state;
}

// A failure prepared by FailCalls: the first skip matching calls run normally, then count calls
// answer with result. A negative count never runs out, and zero leaves the plan spent.
struct Plan {
  Device device;
  Call call;
  HRESULT result;
  int skip;
  int count;
};

class DeviceImpl;

struct System {
  std::mutex mutex;
  BYTE keys[256] = {};
  BYTE buttons[8] = {};
  std::vector<Joystick> joysticks;
  // Ids start at 1, so 0 can stand for no controller in CreateDevice. They aren't reused after a
  // detach or a ResetInput, so an old GUID doesn't come to mean a newer controller.
  int nextJoystick = 1;
  // Borrowed pointers: CreateDevice adds a device and its last Release takes it out, both under
  // the lock. Feeding walks this list, so an object must leave it before it is deleted.
  std::vector<DeviceImpl*> devices;
  int liveDirectInputs = 0;
  std::vector<Plan> plans;
  // The call log, a ring of fixed size: recording allocates nothing.
  CallRecord log[kCallLogSize];
  size_t logStart = 0;
  size_t logCount = 0;
  int counts[kDeviceKinds][kCallKinds] = {};
  DWORD sequence = 0;  // of the last buffered item, across every device
  bool padsStarted = false;  // SDL's game-controller subsystem, ours to quit
};

System& S() {
  // Built on first use, so it is ready for callers that run while other static objects are still
  // being initialised.
  static System system;
  return system;
}

// Under the lock: the planned answer of this call, if any.
bool Planned(System& s, Device device, Call call, HRESULT* result) {
  for (Plan& plan : s.plans) {
    // A spent plan is passed over, so a later plan for the same call can still apply. Otherwise
    // the earliest matching plan in the list decides, whether it names the device or kAny.
    if (plan.call != call || (plan.device != Device::kAny && plan.device != device) || plan.count == 0) continue;
    // With skip 2 and count 1, the first two calls come here and proceed normally, the third gets
    // the planned result and the fourth finds the plan spent. While a plan is skipping, later
    // plans for the call aren't looked at.
    if (plan.skip > 0) {
      --plan.skip;
      return false;
    }
    // Only a positive count is used up; a negative one keeps answering until the plan is replaced
    // or ResetInput clears it.
    if (plan.count > 0) --plan.count;
    *result = plan.result;
    return true;
  }
  return false;
}

// Under the lock.
HRESULT Record(System& s, Device device, Call call, HRESULT result) {
  // Returns the result it was given, so a method can log and answer in one statement. Every caller
  // holds the lock, which keeps the log's order the order of the calls.
  const CallRecord record{device, call, result};
  if (s.logCount < kCallLogSize) {
    s.log[(s.logStart + s.logCount++) % kCallLogSize] = record;
  } else {
    // When full, logStart is the oldest record: it is overwritten and the start moves on. After
    // 4097 calls slot 0 holds the newest and slot 1 the oldest.
    s.log[s.logStart] = record;
    s.logStart = (s.logStart + 1) % kCallLogSize;
  }
  // Counted apart from the ring, so CallCount stays right after old records have been overwritten.
  ++s.counts[static_cast<int>(device)][static_cast<int>(call)];
  return result;
}

// A scripted controller has no pad and so never counts as unplugged; it goes away only through
// DetachJoystick or ResetInput.
bool Unplugged(const Joystick& j) { return j.pad && !SDL_GameControllerGetAttached(j.pad); }

// Closes SDL's handle before the entry that owns it disappears. Erasing shifts the later entries,
// so pointers and references into joysticks must not be used afterwards, and loops that call this
// run from the end.
void Forget(System& s, size_t index) {
  if (s.joysticks[index].pad) SDL_GameControllerClose(s.joysticks[index].pad);
  s.joysticks.erase(s.joysticks.begin() + static_cast<std::ptrdiff_t>(index));
}

// An SDL controller that was unplugged is forgotten here: its devices read as lost from then on.
Joystick* FindJoystick(System& s, int id) {
  // The pointer returned is into the vector: it holds only under the lock and until a controller
  // is added or forgotten.
  for (size_t i = 0; i < s.joysticks.size(); ++i) {
    Joystick& j = s.joysticks[i];
    if (j.id != id) continue;
    if (Unplugged(j)) {
      Forget(s, i);
      return nullptr;
    }
    return &j;
  }
  return nullptr;
}

// Closes SDL's controllers and leaves the scripted ones registered. It has to run before the SDL
// subsystem is quit.
void ClosePads(System& s) {
  for (size_t i = s.joysticks.size(); i-- > 0;) {
    if (s.joysticks[i].pad) Forget(s, i);
  }
}

// Under the lock: forgets the controllers SDL has lost and opens those it has gained.
void RefreshPads(System& s) {
  if (!s.padsStarted) return;
  // Brings SDL's view of connected controllers up to date first; the checks for lost and new ones
  // below rely on it.
  SDL_GameControllerUpdate();
  for (size_t i = s.joysticks.size(); i-- > 0;) {
    if (Unplugged(s.joysticks[i])) Forget(s, i);
  }
  const int count = SDL_NumJoysticks();
  for (int index = 0; index < count; ++index) {
    if (!SDL_IsGameController(index)) continue;
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
    bool known = false;
    // Without this check, each enumeration would open a connected controller again and list it
    // twice.
    for (const Joystick& j : s.joysticks) known = known || (j.pad && j.instance == instance);
    if (known) continue;
    SDL_GameController* pad = SDL_GameControllerOpen(index);
    if (!pad) continue;
    Joystick j;
    j.id = s.nextJoystick++;
    j.desc = PadDesc();
    const char* name = SDL_GameControllerName(pad);
    // Copied and cut to the buffer, since SDL's string belongs to the open controller. The
    // fallback covers a controller for which SDL has no name.
    std::snprintf(j.name, sizeof j.name, "%s", name ? name : "Game controller");
    j.pad = pad;
    j.instance = instance;
    s.joysticks.push_back(j);
  }
}

// A controller's objects, in enumeration order: axes, sliders, points of view, buttons.
struct ObjectInfo {
  GUID type;
  DWORD offset;
  DWORD id;
};
std::vector<ObjectInfo> JoystickObjects(const JoystickDesc& desc) {
  static const GUID* const axisTypes[kJoystickAxes] = {&GUID_XAxis,  &GUID_YAxis,  &GUID_ZAxis,
                                                       &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis};
  std::vector<ObjectInfo> objects;
  DWORD axis = 0;
  for (int i = 0; i < kJoystickAxes; ++i) {
    if (!desc.axes[i]) continue;
    // The offset comes from the axis's fixed place, the instance number from a running count of
    // axes present. With only X, Y and Z rotation, the last has offset 20 but instance 2.
    // AxisIndex uses that instance number to index the ranges.
    objects.push_back({*axisTypes[i], static_cast<DWORD>(i * sizeof(LONG)), DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(axis++)});
  }
  for (int i = 0; i < desc.sliders && i < 2; ++i) {
    // Sliders continue the axis numbering, so they have ranges too. With two axes before it, the
    // first slider is instance 2.
    objects.push_back({GUID_Slider, static_cast<DWORD>(offsetof(DIJOYSTATE2, rglSlider) + i * sizeof(LONG)),
                       DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(axis++)});
  }
  for (int i = 0; i < desc.povs && i < 4; ++i) {
    objects.push_back({GUID_POV, static_cast<DWORD>(offsetof(DIJOYSTATE2, rgdwPOV) + i * sizeof(DWORD)),
                       DIDFT_POV | DIDFT_MAKEINSTANCE(static_cast<DWORD>(i))});
  }
  for (int i = 0; i < desc.buttons && i < 128; ++i) {
    objects.push_back({GUID_Button, static_cast<DWORD>(offsetof(DIJOYSTATE2, rgbButtons) + i),
                       DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(static_cast<DWORD>(i))});
  }
  return objects;
}

// Must count exactly what JoystickObjects numbers as axes, with the same limit of two sliders,
// because it sets how many ranges a device holds. Three axes and five sliders give 5.
int AxisObjectCount(const JoystickDesc& desc) {
  int n = 0;
  for (bool present : desc.axes) n += present;
  return n + (desc.sliders < 0 ? 0 : desc.sliders > 2 ? 2 : desc.sliders);
}

// The interface queries and references both kinds of object answer alike.
template <class T>
HRESULT AnswerQuery(T* self, const GUID& iid, const GUID& own, void** out) {
  // Each object answers only to its own interface. The output is cleared before the comparison, so
  // a refused query leaves null rather than an old pointer.
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!(iid == own)) return E_NOINTERFACE;
  // AddRef takes the system lock, which is not recursive, so this must not be called with the lock
  // held.
  self->AddRef();
  *out = self;
  return DI_OK;
}

// Reference counts are plain integers guarded by the system lock; the Release methods lower them
// under the same lock.
uint32_t AddReference(uint32_t& refs) {
  std::lock_guard<std::mutex> hold(S().mutex);
  return ++refs;
}

class DeviceImpl final : public IDirectInputDevice8 {
 public:
  DeviceImpl(Device kind, int joystick) : m_kind(kind), m_joystick(joystick) {}

  HRESULT QueryInterface(const GUID& iid, void** out) override {
    return AnswerQuery(this, iid, IID_IDirectInputDevice8, out);
  }
  uint32_t AddRef() override { return AddReference(m_refs); }
  uint32_t Release() override {
    System& s = S();
    win::Handle event = nullptr;
    {
      std::lock_guard<std::mutex> hold(s.mutex);
      Record(s, m_kind, Call::kRelease, DI_OK);
      // Every Release is logged, the last or not, and the planned failures aren't consulted, so a
      // release can't be made to fail.
      if (--m_refs > 0) return m_refs;
      // Taken off the list while the lock is held, so feeding and foreground changes can't reach
      // the object once it is about to be deleted.
      for (size_t i = 0; i < s.devices.size(); ++i) {
        if (s.devices[i] == this) {
          s.devices.erase(s.devices.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
      event = m_event;
      m_event = nullptr;
    }
    // The handle is the device's own, obtained in SetEventNotification. It is closed after the
    // lock is released, and the object is deleted last because no member may be touched
    // afterwards.
    if (event) win::CloseHandle(event);
    delete this;
    return 0;
  }

  HRESULT GetCapabilities(DIDEVCAPS* caps) override {
    return Run(Call::kGetCapabilities, [&](System& s) -> HRESULT {
      // The caller has to fill in dwSize beforehand; it is checked, wiped with the rest of the
      // structure and then written back.
      if (!caps || caps->dwSize != sizeof(DIDEVCAPS)) return DIERR_INVALIDPARAM;
      std::memset(caps, 0, sizeof *caps);
      caps->dwSize = sizeof(DIDEVCAPS);
      caps->dwFlags = DIDC_ATTACHED;
      switch (m_kind) {
        case Device::kKeyboard:
          caps->dwDevType = DI8DEVTYPE_KEYBOARD;
          caps->dwButtons = 128;
          break;
        case Device::kMouse:
          caps->dwDevType = DI8DEVTYPE_MOUSE;
          caps->dwAxes = 3;
          caps->dwButtons = 8;
          break;
        default: {
          Joystick* j = FindJoystick(s, m_joystick);
          if (!j) return DIERR_INPUTLOST;
          caps->dwDevType = DI8DEVTYPE_JOYSTICK;
          caps->dwAxes = static_cast<DWORD>(AxisObjectCount(j->desc));
          caps->dwButtons = static_cast<DWORD>(j->desc.buttons < 0 ? 0 : j->desc.buttons);
          caps->dwPOVs = static_cast<DWORD>(j->desc.povs < 0 ? 0 : j->desc.povs);
          if (j->desc.forceFeedback) caps->dwFlags |= DIDC_FORCEFEEDBACK;
        }
      }
      return DI_OK;
    });
  }

  HRESULT EnumObjects(EnumObjectsCallback callback, void* ref, DWORD kinds) override {
    std::vector<ObjectInfo> objects;
    {
      System& s = S();
      std::lock_guard<std::mutex> hold(s.mutex);
      HRESULT hr = DI_OK;
      // Written out instead of going through Run, because the callbacks have to run after the lock
      // is released. Objects are gathered under the lock and handed out from the local copy.
      if (Planned(s, m_kind, Call::kEnumObjects, &hr)) return Record(s, m_kind, Call::kEnumObjects, hr);
      if (!callback) return Record(s, m_kind, Call::kEnumObjects, DIERR_INVALIDPARAM);
      // A keyboard or mouse lists no objects: the call succeeds without the callback being run.
      if (m_kind == Device::kJoystick) {
        Joystick* j = FindJoystick(s, m_joystick);
        if (!j) return Record(s, m_kind, Call::kEnumObjects, DIERR_INPUTLOST);
        for (const ObjectInfo& o : JoystickObjects(j->desc)) {
          // The low byte of an id holds the object's type bits, with the instance number above it,
          // so the mask compares types only.
          if (kinds == DIDFT_ALL || (o.id & kinds & 0xFFu) != 0) objects.push_back(o);
        }
      }
      Record(s, m_kind, Call::kEnumObjects, DI_OK);
    }
    // The callback may call back into the device: the lock is not held.
    for (const ObjectInfo& o : objects) {
      DIDEVICEOBJECTINSTANCE instance{};
      instance.dwSize = sizeof instance;
      instance.guidType = o.type;
      instance.dwOfs = o.offset;
      instance.dwType = o.id;
      if (callback(&instance, ref) == DIENUM_STOP) break;
    }
    return DI_OK;
  }

  HRESULT GetProperty(DWORD property, DIPROPHEADER* header) override {
    return Run(Call::kGetProperty, [&](System&) -> HRESULT {
      if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
      if (property == DIPROP_BUFFERSIZE && header->dwSize == sizeof(DIPROPDWORD)) {
        // The header is the first part of the larger property structure, and the dwSize check
        // confirms which one the caller passed before the cast.
        reinterpret_cast<DIPROPDWORD*>(header)->dwData = m_bufferSize;
        return DI_OK;
      }
      if (property == DIPROP_RANGE && header->dwSize == sizeof(DIPROPRANGE)) {
        const int index = AxisIndex(header->dwObj);
        if (index < 0) return DIERR_OBJECTNOTFOUND;
        auto* range = reinterpret_cast<DIPROPRANGE*>(header);
        range->lMin = m_ranges[static_cast<size_t>(index)].min;
        range->lMax = m_ranges[static_cast<size_t>(index)].max;
        return DI_OK;
      }
      return DIERR_INVALIDPARAM;
    });
  }

  HRESULT SetProperty(DWORD property, const DIPROPHEADER* header) override {
    return Run(Call::kSetProperty, [&](System&) -> HRESULT {
      if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
      // The size can be set only for the device as a whole and not while acquired. Zero, the
      // starting value, leaves the device unbuffered, and GetDeviceData then answers
      // DIERR_NOTBUFFERED.
      if (property == DIPROP_BUFFERSIZE) {
        if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE || header->dwObj != 0)
          return DIERR_INVALIDPARAM;
        if (m_acquired) return DIERR_ACQUIRED;
        m_bufferSize = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
        return DI_OK;
      }
      if (property == DIPROP_RANGE) {
        if (header->dwSize != sizeof(DIPROPRANGE)) return DIERR_INVALIDPARAM;
        const auto* range = reinterpret_cast<const DIPROPRANGE*>(header);
        // Keeps every range at least one unit wide and the right way round, which ScaleAxis needs
        // for a positive span.
        if (range->lMin >= range->lMax) return DIERR_INVALIDPARAM;
        // A device-wide range goes to every axis, sliders included. A keyboard or mouse has no
        // ranges, so it answers that the object wasn't found.
        if (header->dwHow == DIPH_DEVICE && header->dwObj == 0) {
          if (m_ranges.empty()) return DIERR_OBJECTNOTFOUND;
          for (AxisRange& r : m_ranges) r = AxisRange{range->lMin, range->lMax};
          return DI_OK;
        }
        if (header->dwHow != DIPH_BYID) return DIERR_INVALIDPARAM;
        const int index = AxisIndex(header->dwObj);
        if (index < 0) return DIERR_OBJECTNOTFOUND;
        // Unlike the buffer size, a range may change while the device is acquired; an SDL
        // controller's next state is scaled to it.
        m_ranges[static_cast<size_t>(index)] = AxisRange{range->lMin, range->lMax};
        return DI_OK;
      }
      return DIERR_INVALIDPARAM;
    });
  }

  HRESULT Acquire() override {
    return Run(Call::kAcquire, [&](System& s) -> HRESULT {
      // A format must be set first, since reading takes its size from it.
      if (!m_format) return DIERR_INVALIDPARAM;
      // A second Acquire changes nothing: motion and buffered items gathered so far are kept.
      if (m_acquired) return S_FALSE;
      if (m_kind == Device::kJoystick && !FindJoystick(s, m_joystick)) return DIERR_INPUTLOST;
      // Foreground devices belong to their window while it is active, and only then.
      if ((m_flags & DISCL_FOREGROUND) && win::GetForegroundWindow() != m_window) return DIERR_OTHERAPPHASPRIO;
      m_acquired = true;
      m_lost = false;
      // A fresh acquisition starts empty, so motion and items left from an earlier one aren't
      // delivered now.
      m_dx = m_dy = m_dz = 0;
      m_buffer.clear();
      m_overflow = false;
      return DI_OK;
    });
  }

  HRESULT Unacquire() override {
    return Run(Call::kUnacquire, [&](System&) -> HRESULT {
      // Cleared even when the device isn't acquired, so after an explicit Unacquire the next read
      // says not acquired rather than lost.
      m_lost = false;
      if (!m_acquired) return DI_NOEFFECT;
      m_acquired = false;
      return DI_OK;
    });
  }

  HRESULT GetDeviceState(DWORD size, void* data) override {
    return Run(Call::kGetDeviceState, [&](System& s) -> HRESULT {
      if (!m_format || !data || size != m_format->dwDataSize) return DIERR_INVALIDPARAM;
      if (!m_acquired) return NotAcquiredResult();
      switch (m_kind) {
        case Device::kKeyboard:
          // Keys held are shared system state, so every acquired keyboard device sees the same
          // bytes, including keys pressed before it was acquired.
          std::memcpy(data, s.keys, sizeof s.keys);
          break;
        case Device::kMouse: {
          DIMOUSESTATE2 state{};
          state.lX = m_dx;
          state.lY = m_dy;
          state.lZ = m_dz;
          std::memcpy(state.rgbButtons, s.buttons, sizeof s.buttons);
          // Motion is relative and consumed by the read: moves of 3 and 4 read once as 7, and then
          // as 0 until the mouse moves again. Buttons are levels and stay.
          m_dx = m_dy = m_dz = 0;
          std::memcpy(data, &state, sizeof state);
          break;
        }
        default: {
          Joystick* j = FindJoystick(s, m_joystick);
          if (!j) {
            // The device drops its acquisition but isn't marked lost, so this call answers input
            // lost and the next one answers not acquired.
            m_acquired = false;
            return DIERR_INPUTLOST;
          }
          // An SDL controller is read as SDL last updated it and scaled to this device's ranges. A
          // scripted state is handed over exactly as it was set, with no scaling.
          const DIJOYSTATE2 state = j->pad ? PadState(j->pad, m_ranges) : j->state;
          std::memcpy(data, &state, sizeof state);
        }
      }
      return DI_OK;
    });
  }

  HRESULT GetDeviceData(DWORD itemSize, DIDEVICEOBJECTDATA* items, DWORD* count, DWORD flags) override {
    return Run(Call::kGetDeviceData, [&](System&) -> HRESULT {
      if (itemSize != sizeof(DIDEVICEOBJECTDATA) || !count || (flags & ~DIGDD_PEEK)) return DIERR_INVALIDPARAM;
      if (!m_format) return DIERR_INVALIDPARAM;
      if (m_kind == Device::kJoystick || m_bufferSize == 0) return DIERR_NOTBUFFERED;
      if (!m_acquired) return NotAcquiredResult();
      // count holds the room on entry and the number of items on return: room for 10 with 3
      // waiting gives 3, and room for 2 takes the oldest two and leaves one.
      const size_t n = *count < m_buffer.size() ? *count : m_buffer.size();
      // With no item array, the count is still returned, and without DIGDD_PEEK that many items
      // are removed, which lets a caller flush the buffer.
      if (items) std::memcpy(items, m_buffer.data(), n * sizeof(DIDEVICEOBJECTDATA));
      *count = static_cast<DWORD>(n);
      // Copied before it may be cleared, so the overflow is reported by the read that takes items.
      // A peek reports it too but leaves it set.
      const bool overflow = m_overflow;
      if (!(flags & DIGDD_PEEK)) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(n));
        m_overflow = false;
      }
      return overflow ? DI_BUFFEROVERFLOW : DI_OK;
    });
  }

  HRESULT SetDataFormat(const DIDATAFORMAT* format) override {
    return Run(Call::kSetDataFormat, [&](System&) -> HRESULT {
      if (m_acquired) return DIERR_ACQUIRED;
      const DIDATAFORMAT* own = m_kind == Device::kKeyboard ? &c_dfDIKeyboard
                                : m_kind == Device::kMouse  ? &c_dfDIMouse2
                                                            : &c_dfDIJoystick2;
      // An identity check: each kind of device accepts just its own format object, so the sizes
      // copied in GetDeviceState always match the kind.
      if (format != own) return DIERR_INVALIDPARAM;
      m_format = format;
      return DI_OK;
    });
  }

  HRESULT SetEventNotification(void* event) override {
    // Stays null when the call is refused or planned to fail, so nothing is closed then and the
    // earlier event remains in use.
    win::Handle old = nullptr;
    HRESULT hr = Run(Call::kSetEventNotification, [&](System&) -> HRESULT {
      if (m_acquired) return DIERR_ACQUIRED;
      win::Handle own = nullptr;
      if (event) {
        // The device holds a handle of its own, so it doesn't depend on the caller keeping the
        // original open. A null event instead removes the notification.
        own = win::ShareHandle(event);
        if (!own) return DIERR_INVALIDPARAM;
      }
      old = m_event;
      m_event = own;
      return DI_OK;
    });
    if (old) win::CloseHandle(old);
    return hr;
  }

  HRESULT SetCooperativeLevel(void* window, DWORD flags) override {
    return Run(Call::kSetCooperativeLevel, [&](System&) -> HRESULT {
      // Exactly one flag of each pair is required: neither exclusive nor non-exclusive, or both,
      // is refused, and likewise for foreground and background.
      const DWORD share = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
      const DWORD place = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
      if (share == 0 || share == (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE) || place == 0 ||
          place == (DISCL_FOREGROUND | DISCL_BACKGROUND))
        return DIERR_INVALIDPARAM;
      if (!win::IsWindow(window)) return E_HANDLE;
      m_window = window;
      m_flags = flags;
      return DI_OK;
    });
  }

  HRESULT Poll() override {
    return Run(Call::kPoll, [&](System& s) -> HRESULT {
      if (!m_acquired) return NotAcquiredResult();
      // Fetches SDL's current values and connections before the lookup, so a controller pulled out
      // since the last poll is noticed here.
      if (m_kind == Device::kJoystick && s.padsStarted) SDL_GameControllerUpdate();
      if (m_kind == Device::kJoystick && !FindJoystick(s, m_joystick)) {
        m_acquired = false;
        return DIERR_INPUTLOST;
      }
      // Success for a controller; a keyboard or mouse has nothing to poll and says so with
      // DI_NOEFFECT.
      return m_kind == Device::kJoystick ? DI_OK : DI_NOEFFECT;
    });
  }

  // ---- the system's side, under its lock ----
  Device Kind() const { return m_kind; }
  int JoystickId() const { return m_joystick; }
  bool Acquired() const { return m_acquired; }
  // Gives one range to each axis object. CreateDevice calls it before the device is handed out,
  // and the count must agree with AxisObjectCount.
  void SetAxisRanges(int n, AxisRange range) { m_ranges.assign(static_cast<size_t>(n), range); }
  const std::vector<AxisRange>& Ranges() const { return m_ranges; }
  // An unacquired device isn't signalled, since its reader couldn't fetch anything.
  void Notify() {
    if (m_acquired && m_event) win::SetEvent(m_event);
  }
  // Each mouse device sums motion for itself, so reading one doesn't take motion from another.
  // Movement while a device isn't acquired is dropped for it.
  void AddMouse(int dx, int dy, int dz, DWORD sequence) {
    if (!m_acquired) return;
    m_dx += dx;
    m_dy += dy;
    m_dz += dz;
    // An axis that didn't move adds no item. A negative step is stored in two's complement, so -3
    // becomes 0xFFFFFFFD and reads back as -3 when cast to LONG.
    if (dx) Buffer(DIMOFS_X, static_cast<DWORD>(dx), sequence);
    if (dy) Buffer(DIMOFS_Y, static_cast<DWORD>(dy), sequence);
    if (dz) Buffer(DIMOFS_Z, static_cast<DWORD>(dz), sequence);
  }
  // A key's or button's new byte; the objects of one change share its sequence number.
  void AddChange(DWORD offset, BYTE value, DWORD sequence) {
    if (m_acquired) Buffer(offset, value, sequence);
  }
  void DropBuffer() {
    m_buffer.clear();
    m_overflow = false;
  }
  // The window lost the foreground: a foreground device is taken away.
  void OnForeground(win::Handle gained) {
    if (!m_acquired || !(m_flags & DISCL_FOREGROUND) || gained == m_window) return;
    // Wakes a reader waiting for input, whose next read then answers input lost, so it learns that
    // it has to acquire the device again.
    if (m_event) win::SetEvent(m_event);
    m_acquired = false;
    m_lost = true;
  }

 private:
  // Private, so a device can be destroyed only by its own last Release.
  ~DeviceImpl() = default;

  // The common path of most device methods: lock, planned answer or body, log. A planned answer
  // skips the body, so the device's state stays untouched. The body runs with the lock held and
  // must not call AddRef, Release or another method that goes through Run.
  template <class Body>
  HRESULT Run(Call call, Body body) {
    System& s = S();
    std::lock_guard<std::mutex> hold(s.mutex);
    HRESULT hr = DI_OK;
    if (!Planned(s, m_kind, call, &hr)) hr = body(s);
    return Record(s, m_kind, call, hr);
  }

  // Taken away by the system: lost, reported once; otherwise not acquired.
  HRESULT NotAcquiredResult() {
    if (!m_lost) return DIERR_NOTACQUIRED;
    m_lost = false;
    return DIERR_INPUTLOST;
  }

  // The buffer grows as items come, up to its size: a large size costs nothing until used.
  void Buffer(DWORD offset, DWORD data, DWORD sequence) {
    if (m_kind == Device::kJoystick || m_bufferSize == 0) return;
    // When full, the new item is dropped and the older ones are kept. With size 2, a third change
    // before a read sets the overflow flag and isn't stored.
    if (m_buffer.size() >= m_bufferSize) {
      m_overflow = true;
      return;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // The millisecond time is cut to 32 bits and wraps after about 49.7 days, so times are meant
    // to be compared by difference.
    m_buffer.push_back(DIDEVICEOBJECTDATA{offset, data, static_cast<DWORD>(ms.count()), sequence, 0});
  }

  // Maps an object id to its place in m_ranges, or -1 for an id without an axis bit or with an
  // instance past the end. With three ranges, instance 2 gives 2 and instance 3 gives -1. Callers
  // check for -1 before indexing.
  int AxisIndex(DWORD id) const {
    if (!(id & DIDFT_AXIS)) return -1;
    const DWORD index = DIDFT_GETINSTANCE(id);
    return index < m_ranges.size() ? static_cast<int>(index) : -1;
  }

  const Device m_kind;
  const int m_joystick;
  // Starts at 1 for the caller that created the object, who owes a matching Release.
  uint32_t m_refs = 1;
  const DIDATAFORMAT* m_format = nullptr;
  void* m_window = nullptr;
  DWORD m_flags = 0;
  win::Handle m_event = nullptr;
  bool m_acquired = false;
  // Set only when the foreground moved away. The first read or poll afterwards clears it while
  // answering input lost, and later ones answer not acquired.
  bool m_lost = false;
  DWORD m_bufferSize = 0;
  LONG m_dx = 0;
  LONG m_dy = 0;
  LONG m_dz = 0;
  std::vector<DIDEVICEOBJECTDATA> m_buffer;
  bool m_overflow = false;
  // One entry per axis object, indexed by the object's instance number; empty for a keyboard or
  // mouse.
  std::vector<AxisRange> m_ranges;
};

class DirectInputImpl final : public IDirectInput8 {
 public:
  HRESULT QueryInterface(const GUID& iid, void** out) override { return AnswerQuery(this, iid, IID_IDirectInput8, out); }
  uint32_t AddRef() override { return AddReference(m_refs); }
  uint32_t Release() override {
    System& s = S();
    {
      std::lock_guard<std::mutex> hold(s.mutex);
      Record(s, Device::kSystem, Call::kRelease, DI_OK);
      if (--m_refs > 0) return m_refs;
      // Devices hold no reference to this object, so they stay usable after it is gone and are
      // counted separately.
      --s.liveDirectInputs;
    }
    delete this;
    return 0;
  }

  HRESULT CreateDevice(const GUID& instance, IDirectInputDevice8** out, void* outer) override {
    System& s = S();
    std::lock_guard<std::mutex> hold(s.mutex);
    // kSystem also marks a GUID that matches nothing, so a failed creation is logged under it.
    Device kind = Device::kSystem;
    int joystick = 0;
    const Joystick* found = nullptr;
    if (instance == GUID_SysKeyboard) {
      kind = Device::kKeyboard;
    } else if (instance == GUID_SysMouse) {
      kind = Device::kMouse;
    } else {
      for (const Joystick& j : s.joysticks) {
        // Only the id is noted in this loop. FindJoystick may erase an entry, which would break
        // the iteration.
        if (instance == JoystickGuid(j.id)) joystick = j.id;
      }
      // A controller unplugged since it was enumerated is no longer registered.
      found = joystick ? FindJoystick(s, joystick) : nullptr;
      if (found) kind = Device::kJoystick;
    }
    HRESULT hr = DI_OK;
    // Checked once the kind is known, so a failure can be planned for creating a mouse alone, say.
    // A planned answer leaves the output pointer untouched.
    if (Planned(s, kind, Call::kCreateDevice, &hr)) return Record(s, kind, Call::kCreateDevice, hr);
    if (!out || outer) return Record(s, kind, Call::kCreateDevice, out ? DIERR_INVALIDPARAM : E_POINTER);
    *out = nullptr;
    if (kind == Device::kSystem) return Record(s, kind, Call::kCreateDevice, DIERR_DEVICENOTREG);
    auto* device = new (std::nothrow) DeviceImpl(kind, joystick);
    if (!device) return Record(s, kind, Call::kCreateDevice, E_FAIL);
    // Sets up the ranges before the device joins the list. An SDL controller starts at 0..65535,
    // while a scripted one takes AxisRange's own defaults.
    if (found) device->SetAxisRanges(AxisObjectCount(found->desc), found->pad ? kPadDefaultRange : AxisRange{});
    s.devices.push_back(device);
    *out = device;
    return Record(s, kind, Call::kCreateDevice, DI_OK);
  }

  HRESULT EnumDevices(DWORD deviceClass, EnumDevicesCallback callback, void* ref, DWORD) override {
    std::vector<DIDEVICEINSTANCE> found;
    {
      System& s = S();
      std::lock_guard<std::mutex> hold(s.mutex);
      HRESULT hr = DI_OK;
      if (Planned(s, Device::kSystem, Call::kEnumDevices, &hr)) return Record(s, Device::kSystem, Call::kEnumDevices, hr);
      if (!callback) return Record(s, Device::kSystem, Call::kEnumDevices, DIERR_INVALIDPARAM);
      // The place where newly connected SDL controllers get registered. CreateDevice doesn't look
      // for them, so a controller has to be enumerated before a device can be made for it.
      if (deviceClass == DI8DEVCLASS_ALL || deviceClass == DI8DEVCLASS_GAMECTRL) RefreshPads(s);
      const auto add = [&found](const GUID& guid, DWORD type, const char* name) {
        DIDEVICEINSTANCE instance{};
        instance.dwSize = sizeof instance;
        instance.guidInstance = guid;
        instance.guidProduct = guid;
        instance.dwDevType = type;
        std::snprintf(instance.tszInstanceName, sizeof instance.tszInstanceName, "%s", name);
        std::snprintf(instance.tszProductName, sizeof instance.tszProductName, "%s", name);
        found.push_back(instance);
      };
      if (deviceClass == DI8DEVCLASS_ALL || deviceClass == DI8DEVCLASS_KEYBOARD)
        add(GUID_SysKeyboard, DI8DEVTYPE_KEYBOARD, "Keyboard");
      if (deviceClass == DI8DEVCLASS_ALL || deviceClass == DI8DEVCLASS_POINTER)
        add(GUID_SysMouse, DI8DEVTYPE_MOUSE, "Mouse");
      if (deviceClass == DI8DEVCLASS_ALL || deviceClass == DI8DEVCLASS_GAMECTRL) {
        for (const Joystick& j : s.joysticks) add(JoystickGuid(j.id), DI8DEVTYPE_JOYSTICK, j.name);
      }
      Record(s, Device::kSystem, Call::kEnumDevices, DI_OK);
    }
    // Runs on the copied list with the lock released, so a callback may create a device straight
    // away. Stopping early still counts as success.
    for (const DIDEVICEINSTANCE& instance : found) {
      if (callback(&instance, ref) == DIENUM_STOP) break;
    }
    return DI_OK;
  }

 private:
  ~DirectInputImpl() = default;
  uint32_t m_refs = 1;
};

// Called with the window that gained the foreground. Every device is told, and each decides by its
// own flags and window whether it is lost.
void OnForegroundChange(win::Handle, win::Handle gained) {
  System& s = S();
  std::lock_guard<std::mutex> hold(s.mutex);
  for (DeviceImpl* device : s.devices) device->OnForeground(gained);
}

// Watches the desktop from the moment the library is loaded.
const bool g_watching = (win::SetForegroundWatcher(&OnForegroundChange), true);

// Callers update the shared state and the buffers first. As the lock is held throughout, a woken
// reader finds both already in place.
void NotifyAll(System& s, Device kind) {
  for (DeviceImpl* device : s.devices) {
    if (device->Kind() == kind) device->Notify();
  }
}

void BufferChange(System& s, Device kind, DWORD offset, BYTE value, DWORD sequence) {
  for (DeviceImpl* device : s.devices) {
    if (device->Kind() == kind) device->AddChange(offset, value, sequence);
  }
}

}  // namespace

HRESULT DirectInput8Create(void*, DWORD version, const GUID& iid, void** out, void* outer) {
  System& s = S();
  std::lock_guard<std::mutex> hold(s.mutex);
  HRESULT hr = DI_OK;
  if (Planned(s, Device::kSystem, Call::kCreate, &hr)) return Record(s, Device::kSystem, Call::kCreate, hr);
  // The output is tested before it is cleared, and cleared before the remaining checks, so those
  // later refusals leave null in it.
  if (!out) return Record(s, Device::kSystem, Call::kCreate, E_POINTER);
  *out = nullptr;
  if (outer) return Record(s, Device::kSystem, Call::kCreate, DIERR_INVALIDPARAM);
  if (version != DIRECTINPUT_VERSION) return Record(s, Device::kSystem, Call::kCreate, DIERR_OLDDIRECTINPUTVERSION);
  if (!(iid == IID_IDirectInput8)) return Record(s, Device::kSystem, Call::kCreate, E_NOINTERFACE);
  auto* object = new (std::nothrow) DirectInputImpl;
  if (!object) return Record(s, Device::kSystem, Call::kCreate, E_FAIL);
  ++s.liveDirectInputs;
  *out = static_cast<IDirectInput8*>(object);
  return Record(s, Device::kSystem, Call::kCreate, DI_OK);
}

// ---- feeding -------------------------------------------------------------------------------

void SetKey(int scan, bool down) {
  System& s = S();
  std::lock_guard<std::mutex> hold(s.mutex);
  // Only the low eight bits select the key, so any scan value stays inside the table: 0x11C lands
  // on 0x1C.
  BYTE& key = s.keys[static_cast<unsigned>(scan) & 0xFFu];
  const BYTE value = down ? 0x80 : 0;
  // A repeated press or release changes nothing: no item, no new sequence number and no signal.
  if (key == value) return;
  key = value;
  BufferChange(s, Device::kKeyboard, static_cast<unsigned>(scan) & 0xFFu, value, ++s.sequence);
  NotifyAll(s, Device::kKeyboard);
}

void SetKeys(const BYTE state[256]) {
  if (!state) return;
  System& s = S();
  std::lock_guard<std::mutex> hold(s.mutex);
  if (std::memcmp(s.keys, state, sizeof s.keys) == 0) return;
  // All keys that differ share one sequence number, as parts of a single change.
  const DWORD sequence = ++s.sequence;
  for (DWORD scan = 0; scan < 256; ++scan) {
    if (s.keys[scan] != state[scan]) BufferChange(s, Device::kKeyboard, scan, state[scan], sequence);
  }
  // Copied only after the comparison, which needs the old bytes to find which keys changed.
  std::memcpy(s.keys, state, sizeof s.keys);
  NotifyAll(s, Device::kKeyboard);
}

namespace {
// The two callers filter out moves of zero, so each call here is a real change with its own
// sequence number. Motion isn't kept in System, only in the devices.
void AddMouse(int dx, int dy, int dz) {
  System& s = S();
  std::lock_guard<std::mutex> hold(s.mutex);
  const DWORD sequence = ++s.sequence;
  for (DeviceImpl* device : s.devices) {
    if (device->Kind() == Device::kMouse) device->AddMouse(dx, dy, dz, sequence);
  }
  NotifyAll(s, Device::kMouse);
}
}  // namespace

void MoveMouse(int dx, int dy) {
  if (dx || dy) AddMouse(dx, dy, 0);
}

void TurnWheel(int delta) {
  if (delta) AddMouse(0, 0, delta);
}

void SetMouseButton(int button, bool down) {
  // The bound is the size of the buttons array; other numbers are ignored.
  if (button < 0 || button >= 8) return;
  System& s = S();
  std::lock_guard<std::mutex> hold(s.mutex);
  BYTE& b = s.buttons[button];
  const BYTE value = down ? 0x80 : 0;
  if (b == value) return;
  b = value;
  BufferChange(s, Device::kMouse, DIMOFS_BUTTON0 + static_cast<DWORD>(button), value, ++s.sequence);
  NotifyAll(s, Device::kMouse);
}

int AttachJoystick(const JoystickDesc& desc) {
  System& s = S();
  std::lock_guard<std::mutex> hold(s.mutex);
  Joystick j;
  j.id = s.nextJoystick++;
  j.desc = desc;
  std::snprintf(j.name, sizeof j.name, "%s", desc.name ? desc.name : "");
  // The name has been copied, so the caller's pointer, which may not outlive this call, isn't
  // kept.
  j.desc.name = nullptr;
  // A new controller starts with its points of view centred, since the zero left by initialisation
  // would mean held up.
  for (DWORD& pov : j.state.rgdwPOV) pov = 0xFFFFFFFFu;
  s.joysticks.push_back(j);
  return j.id;
}

// An unknown id is ignored. An SDL controller can be removed this way too, but while it stays
// connected the next enumeration registers it again under a new id.
void DetachJoystick(int id) {
  System& s = S();
  std::lock_guard<std::mutex> hold(s.mutex);
  for (size_t i = 0; i < s.joysticks.size(); ++i) {
    if (s.joysticks[i].id == id) {
      Forget(s, i);
      return;
    }
  }
}

void SetJoystickState(int id, const DIJOYSTATE2& state) {
  System& s = S();
  std::lock_guard<std::mutex> hold(s.mutex);
  // No event is signalled; the state is seen at the next read. For an SDL controller the stored
  // state isn't used, because its reads come from SDL.
  if (Joystick* j = FindJoystick(s, id)) j->state = state;
}

// Returns a copy of the ranges held by the earliest created live device for this controller, or an
// empty list if there is none.
std::vector<AxisRange> JoystickRanges(int id) {
  System& s = S();
  std::lock_guard<std::mutex> hold(s.mutex);
  for (DeviceImpl* device : s.devices) {
    if (device->Kind() == Device::kJoystick && device->JoystickId() == id) return device->Ranges();
  }
  return {};
}

bool StartGameControllers(std::string* why) {
  System& s = S();
  std::lock_guard<std::mutex> hold(s.mutex);
  // Starts aren't counted: a second start does nothing, and one stop ends it.
  if (s.padsStarted) return true;
  // Whether the game's window has the foreground is the devices' own rule (their cooperative
  // level), and the termination signals are the engine's.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The hints are set before this because SDL reads them while starting. No controller is opened
  // yet; that waits for an enumeration.
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    if (why) *why = SDL_GetError();
    return false;
  }
  s.padsStarted = true;
  return true;
}

void StopGameControllers() {
  System& s = S();
  std::lock_guard<std::mutex> hold(s.mutex);
  if (!s.padsStarted) return;
  // The open controllers are closed while the subsystem still runs. Scripted ones stay, and
  // devices made for SDL's find their controller gone at the next poll or read.
  ClosePads(s);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  s.padsStarted = false;
}

// ---- failures and records ----------------------------------------------------------------

void FailCalls(Device device, Call call, HRESULT result, int count, int skip) {
  System& s = S();
  std::lock_guard<std::mutex> hold(s.mutex);
  for (Plan& plan : s.plans) {
    // One plan per pair of device and call: a new one replaces the old in place, with its skip and
    // count starting afresh. A plan for kAny is a separate entry from one for a named device.
    if (plan.device == device && plan.call == call) {
      plan = Plan{device, call, result, skip < 0 ? 0 : skip, count};
      return;
    }
  }
  s.plans.push_back(Plan{device, call, result, skip < 0 ? 0 : skip, count});
}

std::vector<CallRecord> CallLog() {
  System& s = S();
  std::lock_guard<std::mutex> hold(s.mutex);
  std::vector<CallRecord> calls;
  calls.reserve(s.logCount);
  // Walks the ring from the oldest record, so the copy is in call order even after it has wrapped.
  for (size_t i = 0; i < s.logCount; ++i) calls.push_back(s.log[(s.logStart + i) % kCallLogSize]);
  return calls;
}

int CallCount(Device device, Call call) {
  System& s = S();
  std::lock_guard<std::mutex> hold(s.mutex);
  // A named device reads one cell; kAny adds up that call over every kind, including kSystem.
  if (device != Device::kAny) return s.counts[static_cast<int>(device)][static_cast<int>(call)];
  int n = 0;
  for (const auto& perDevice : s.counts) n += perDevice[static_cast<int>(call)];
  return n;
}

int LiveObjects(Device device) {
  System& s = S();
  std::lock_guard<std::mutex> hold(s.mutex);
  // DirectInput objects are counted for kSystem and kAny. No device in the list has the kind
  // kSystem, so the loop adds to the total only for kAny or that device's own kind.
  int n = device == Device::kSystem || device == Device::kAny ? s.liveDirectInputs : 0;
  for (DeviceImpl* d : s.devices) n += device == Device::kAny || d->Kind() == device;
  return n;
}

bool IsAcquired(Device device) {
  System& s = S();
  std::lock_guard<std::mutex> hold(s.mutex);
  for (DeviceImpl* d : s.devices) {
    if ((device == Device::kAny || d->Kind() == device) && d->Acquired()) return true;
  }
  return false;
}

// Clears input, controllers, plans and records, but leaves live objects as they are, with their
// formats, events and acquisition. No event is signalled. If SDL's controllers were started they
// remain so, and the next enumeration opens them again under new ids.
void ResetInput() {
  System& s = S();
  std::lock_guard<std::mutex> hold(s.mutex);
  std::memset(s.keys, 0, sizeof s.keys);
  std::memset(s.buttons, 0, sizeof s.buttons);
  for (DeviceImpl* device : s.devices) device->DropBuffer();
  ClosePads(s);
  s.joysticks.clear();
  s.plans.clear();
  s.logStart = 0;
  s.logCount = 0;
  std::memset(s.counts, 0, sizeof s.counts);
}

}  // namespace tln::dinput
