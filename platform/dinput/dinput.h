#pragma once
// DirectInput 8 as the input plug-in uses it: the system keyboard and mouse and attached game
// controllers, with data formats, cooperative levels, event notification, the buffer-size and
// range properties, acquisition, polling, immediate state reads and buffered data, and the
// result codes the plug-in handles. Devices are fed by the window layer (keys, mouse movement, wheel, buttons,
// activation) or by a test through InputControl.h; game controllers are scripted there or are
// SDL's. Part of the process's shared system
// library; every object may be called from any thread.
//
// The layouts the plug-in reads keep the original 32-bit LONG and DWORD fields; window and
// event handles and interface pointers are pointer-sized.
#include <cstdint>

namespace tln::dinput {

using HRESULT = int32_t;
using DWORD = uint32_t;
using LONG = int32_t;
using BYTE = uint8_t;

constexpr HRESULT MakeResult(uint32_t code) { return static_cast<HRESULT>(code); }
constexpr bool Failed(HRESULT hr) { return hr < 0; }
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }

constexpr HRESULT DI_OK = 0;
constexpr HRESULT S_FALSE = 1;  // also: already acquired, not acquired (no effect)
constexpr HRESULT DI_NOEFFECT = S_FALSE;
constexpr HRESULT E_FAIL = MakeResult(0x80004005u);
constexpr HRESULT E_NOINTERFACE = MakeResult(0x80004002u);
constexpr HRESULT E_POINTER = MakeResult(0x80004003u);
constexpr HRESULT E_HANDLE = MakeResult(0x80070006u);
constexpr HRESULT DIERR_INPUTLOST = MakeResult(0x8007001Eu);
constexpr HRESULT DIERR_NOTACQUIRED = MakeResult(0x8007000Cu);
constexpr HRESULT DIERR_INVALIDPARAM = MakeResult(0x80070057u);
constexpr HRESULT DIERR_OTHERAPPHASPRIO = MakeResult(0x80070005u);
constexpr HRESULT DIERR_ACQUIRED = MakeResult(0x800700AAu);
constexpr HRESULT DIERR_DEVICENOTREG = MakeResult(0x80040154u);
constexpr HRESULT DIERR_OBJECTNOTFOUND = MakeResult(0x80070002u);
constexpr HRESULT DIERR_OLDDIRECTINPUTVERSION = MakeResult(0x8007047Eu);
constexpr HRESULT DIERR_NOTBUFFERED = MakeResult(0x80040207u);
constexpr HRESULT DI_BUFFEROVERFLOW = S_FALSE;  // some buffered data was lost

constexpr DWORD DIRECTINPUT_VERSION = 0x0800;

struct GUID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.data4[i] != b.data4[i]) return false;
  }
  return true;
}

// Interfaces, devices and object types.
extern const GUID IID_IDirectInput8;
extern const GUID IID_IDirectInputDevice8;
extern const GUID GUID_SysKeyboard;
extern const GUID GUID_SysMouse;
extern const GUID GUID_XAxis;
extern const GUID GUID_YAxis;
extern const GUID GUID_ZAxis;
extern const GUID GUID_RxAxis;
extern const GUID GUID_RyAxis;
extern const GUID GUID_RzAxis;
extern const GUID GUID_Slider;
extern const GUID GUID_POV;
extern const GUID GUID_Button;

// Data formats: a device reads states of its format's size only.
struct DIDATAFORMAT {
  DWORD dwDataSize;
};
extern const DIDATAFORMAT c_dfDIKeyboard;   // 256 bytes, one per scan code, 0x80 while down
extern const DIDATAFORMAT c_dfDIMouse2;     // DIMOUSESTATE2
extern const DIDATAFORMAT c_dfDIJoystick2;  // DIJOYSTATE2

struct DIMOUSESTATE2 {
  LONG lX;  // movement since the last read
  LONG lY;
  LONG lZ;  // wheel, 120 a notch
  BYTE rgbButtons[8];
};
static_assert(sizeof(DIMOUSESTATE2) == 20);

// Offsets of the mouse's objects in DIMOUSESTATE2, as buffered data names them; a keyboard
// item's offset is its scan code.
constexpr DWORD DIMOFS_X = 0;
constexpr DWORD DIMOFS_Y = 4;
constexpr DWORD DIMOFS_Z = 8;
constexpr DWORD DIMOFS_BUTTON0 = 12;  // buttons 0..7 at 12..19

// One change of one object, in the order the changes came. Sequence numbers grow across all
// devices, so the changes of two devices can be put in one order; the objects that changed at
// once (keys set together, a move with the wheel) share theirs.
struct DIDEVICEOBJECTDATA {
  DWORD dwOfs;
  DWORD dwData;       // a button's or key's byte (0x80 down), or an axis's movement
  DWORD dwTimeStamp;  // milliseconds of a monotonic clock, wrapping
  DWORD dwSequence;
  uintptr_t uAppData;
};
constexpr DWORD DIGDD_PEEK = 0x00000001u;  // leave the items in the buffer
constexpr DWORD kInfiniteItems = 0xFFFFFFFFu;

struct DIJOYSTATE2 {
  LONG lX, lY, lZ, lRx, lRy, lRz;
  LONG rglSlider[2];
  DWORD rgdwPOV[4];  // hundredths of a degree, 0xFFFFFFFF when centred
  BYTE rgbButtons[128];
  LONG lVX, lVY, lVZ, lVRx, lVRy, lVRz;
  LONG rglVSlider[2];
  LONG lAX, lAY, lAZ, lARx, lARy, lARz;
  LONG rglASlider[2];
  LONG lFX, lFY, lFZ, lFRx, lFRy, lFRz;
  LONG rglFSlider[2];
};
static_assert(sizeof(DIJOYSTATE2) == 272);

struct DIDEVCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwDevType;
  DWORD dwAxes;
  DWORD dwButtons;
  DWORD dwPOVs;
  DWORD dwFFSamplePeriod;
  DWORD dwFFMinTimeResolution;
  DWORD dwFirmwareRevision;
  DWORD dwHardwareRevision;
  DWORD dwFFDriverVersion;
};
constexpr DWORD DIDC_ATTACHED = 0x00000001u;
constexpr DWORD DIDC_FORCEFEEDBACK = 0x00000100u;

constexpr DWORD DI8DEVTYPE_KEYBOARD = 0x13;
constexpr DWORD DI8DEVTYPE_MOUSE = 0x12;
constexpr DWORD DI8DEVTYPE_JOYSTICK = 0x14;

struct DIDEVICEINSTANCE {
  DWORD dwSize;
  GUID guidInstance;
  GUID guidProduct;
  DWORD dwDevType;
  char tszInstanceName[260];
  char tszProductName[260];
};

struct DIDEVICEOBJECTINSTANCE {
  DWORD dwSize;
  GUID guidType;
  DWORD dwOfs;
  DWORD dwType;  // DIDFT_ kind bits | DIDFT_MAKEINSTANCE(n): the object's id
  DWORD dwFlags;
  char tszName[260];
};

// Object kinds of EnumObjects and of object ids.
constexpr DWORD DIDFT_ALL = 0x00000000u;
constexpr DWORD DIDFT_RELAXIS = 0x00000001u;
constexpr DWORD DIDFT_ABSAXIS = 0x00000002u;
constexpr DWORD DIDFT_AXIS = 0x00000003u;
constexpr DWORD DIDFT_PSHBUTTON = 0x00000004u;
constexpr DWORD DIDFT_BUTTON = 0x0000000Cu;
constexpr DWORD DIDFT_POV = 0x00000010u;
constexpr DWORD DIDFT_MAKEINSTANCE(DWORD n) { return (n & 0xFFFFu) << 8; }
constexpr DWORD DIDFT_GETINSTANCE(DWORD type) { return (type >> 8) & 0xFFFFu; }

// Properties.
struct DIPROPHEADER {
  DWORD dwSize;        // of the whole property structure
  DWORD dwHeaderSize;  // sizeof(DIPROPHEADER)
  DWORD dwObj;         // 0 for the device, else an object id (DIPH_BYID)
  DWORD dwHow;
};
struct DIPROPDWORD {
  DIPROPHEADER diph;
  DWORD dwData;
};
struct DIPROPRANGE {
  DIPROPHEADER diph;
  LONG lMin;
  LONG lMax;
};
enum DIPROP : DWORD { DIPROP_BUFFERSIZE = 1, DIPROP_RANGE = 4 };
constexpr DWORD DIPH_DEVICE = 0;
constexpr DWORD DIPH_BYOFFSET = 1;
constexpr DWORD DIPH_BYID = 2;

// Property blocks with their header filled in: a word for the whole device, a range for one
// object (by id).
inline DIPROPDWORD DeviceWordProperty(DWORD value) {
  DIPROPDWORD p{};
  p.diph = DIPROPHEADER{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE};
  p.dwData = value;
  return p;
}
inline DIPROPRANGE ObjectRangeProperty(DWORD objectId, LONG min, LONG max) {
  DIPROPRANGE p{};
  p.diph = DIPROPHEADER{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), objectId, DIPH_BYID};
  p.lMin = min;
  p.lMax = max;
  return p;
}

// Cooperative levels.
constexpr DWORD DISCL_EXCLUSIVE = 0x00000001u;
constexpr DWORD DISCL_NONEXCLUSIVE = 0x00000002u;
constexpr DWORD DISCL_FOREGROUND = 0x00000004u;
constexpr DWORD DISCL_BACKGROUND = 0x00000008u;

// Device enumeration.
constexpr DWORD DI8DEVCLASS_ALL = 0;
constexpr DWORD DI8DEVCLASS_DEVICE = 1;
constexpr DWORD DI8DEVCLASS_POINTER = 2;
constexpr DWORD DI8DEVCLASS_KEYBOARD = 3;
constexpr DWORD DI8DEVCLASS_GAMECTRL = 4;
constexpr DWORD DIEDFL_ALLDEVICES = 0;
constexpr DWORD DIEDFL_ATTACHEDONLY = 1;
constexpr int DIENUM_STOP = 0;
constexpr int DIENUM_CONTINUE = 1;

using EnumDevicesCallback = int (*)(const DIDEVICEINSTANCE* instance, void* ref);
using EnumObjectsCallback = int (*)(const DIDEVICEOBJECTINSTANCE* object, void* ref);

class IDirectInputDevice8 {
 public:
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual HRESULT GetCapabilities(DIDEVCAPS* caps) = 0;
  virtual HRESULT EnumObjects(EnumObjectsCallback callback, void* ref, DWORD kinds) = 0;
  virtual HRESULT GetProperty(DWORD property, DIPROPHEADER* header) = 0;
  virtual HRESULT SetProperty(DWORD property, const DIPROPHEADER* header) = 0;
  virtual HRESULT Acquire() = 0;
  virtual HRESULT Unacquire() = 0;
  virtual HRESULT GetDeviceState(DWORD size, void* data) = 0;
  virtual HRESULT SetDataFormat(const DIDATAFORMAT* format) = 0;
  // An event handle (Sync.h) signalled when the state changes or acquisition is lost; null
  // stops the notification.
  virtual HRESULT SetEventNotification(void* event) = 0;
  virtual HRESULT SetCooperativeLevel(void* window, DWORD flags) = 0;
  virtual HRESULT Poll() = 0;
  // The keyboard's and the mouse's changes since the last call, oldest first, kept while the
  // device is acquired in a buffer of DIPROP_BUFFERSIZE items (0: none, DIERR_NOTBUFFERED).
  // `count` gives the most to take and receives the number taken; null `items` takes them
  // without copying. DI_BUFFEROVERFLOW when changes were dropped because the buffer was full
  // (the newest are the ones dropped). Game controllers keep no buffer.
  virtual HRESULT GetDeviceData(DWORD itemSize, DIDEVICEOBJECTDATA* items, DWORD* count, DWORD flags) = 0;

 protected:
  ~IDirectInputDevice8() = default;
};

class IDirectInput8 {
 public:
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual HRESULT CreateDevice(const GUID& instance, IDirectInputDevice8** out, void* outer) = 0;
  virtual HRESULT EnumDevices(DWORD deviceClass, EnumDevicesCallback callback, void* ref, DWORD flags) = 0;

 protected:
  ~IDirectInput8() = default;
};

// Creates the DirectInput object: version DIRECTINPUT_VERSION, interface IID_IDirectInput8.
HRESULT DirectInput8Create(void* instance, DWORD version, const GUID& iid, void** out, void* outer);

}  // namespace tln::dinput
