#pragma once
// The input plug-in's interface ("tactor.dll", factory createIInput). The executable holds
// one object and reaches it only through these virtual operations, so their order is part
// of the plug-in boundary:
//   0-3 IBase, 4 Init, 5 Update, 6 SetKeyRepeatDelay, 7 ClearKeys, 8 GetKey,
//   9 GetMouseDX, 10 GetMouseDY, 11 GetMouseWheel, 12 IsMouseButtonDown, 13 GetParam,
//   14 SetActive, 15 ToggleUserLayout, 16 SetLayoutTables.
// The plug-in's reference count starts at 0 and the executable never adds one, so its one
// Release at shutdown destroys the object.
#include <cstdint>

#include "core/IBase.h"

class CStr;

namespace tln {
class Kernel;
}

namespace tln::input {

// Called from the plug-in's worker thread.
using LogCallback = void (*)(const CStr& text);
using MouseMoveCallback = void (*)(int dx, int dy);

// Values of GetParam.
enum InputParam : unsigned {
  kParamMouseDX = 0,
  kParamMouseDY = 1,
  kParamWheel = 2,
  kParamMouseButtons = 3,
  kParamJoyX = 4,  // 4..9: the axes X, Y, Z and the rotations X, Y, Z, -1000..1000
  kParamJoyRotZ = 9,
  kParamJoyButtons = 10,  // bit n while joystick button n is down
  kParamCount = 17
};

// Control keys come as small codes in the low byte of a key code.
enum ControlKey : uint8_t {
  kKeyEscape = 1,
  kKeyBackspace = 2,
  kKeyTab = 3,
  kKeyEnter = 4,  // the numeric pad's too
  kKeyControl = 5,
  kKeyAlt = 6,
  kKeyShift = 7,
  kKeyCapsLock = 8,
  kKeyF1 = 9,  // F1..F10 are 9..18
  kKeyF11 = 19,
  kKeyF12 = 20,
  kKeyNumLock = 21,
  kKeyInsert = 22,
  kKeyHome = 23,
  kKeyEnd = 24,
  kKeyLeft = 25,
  kKeyRight = 26,
  kKeyUp = 27,
  kKeyDown = 28,
  kKeyPageUp = 29,
  kKeyPageDown = 30,
  kKeyDelete = 31
};

// Modifier bits in the high byte of a key code.
enum KeyModifier : uint16_t {
  kModLeftCtrl = 0x8000,
  kModRightCtrl = 0x4000,
  kModLeftShift = 0x2000,
  kModRightShift = 0x1000,
  kModLeftAlt = 0x0800,
  kModRightAlt = 0x0400,
  kModLeftWin = 0x0200,
  kModRightWin = 0x0100
};

class IInput : public IBase {
 protected:
  ~IInput() override = default;

 public:
  // Opens the devices on the main window and starts the worker; 1 on success.
  virtual int Init(Kernel* kernel, LogCallback log, MouseMoveCallback mouseMove) = 0;
  // Takes the devices' state once per frame (mouse and wheel deltas, joystick).
  virtual int Update() = 0;
  // Clamped to 100..1000 ms; returns the stored value.
  virtual int SetKeyRepeatDelay(int ms) = 0;
  // Drops every queued key; keys still held come again as new presses. Returns 0.
  virtual int ClearKeys() = 0;
  // The oldest queued key (removed when `remove` is set); false when none is queued, and
  // the outputs are then left alone. The code's high byte holds the modifier bits, its low
  // byte the layout character or a control code; time is the kernel timer's milliseconds.
  virtual bool GetKey(uint16_t& code, uint8_t& scan, uint8_t& pressed, double& time, bool remove) = 0;
  virtual int GetMouseDX() = 0;
  virtual int GetMouseDY() = 0;
  virtual int GetMouseWheel() = 0;
  // Non-zero while mouse button 0..2 is down.
  virtual int IsMouseButtonDown(int button) = 0;
  // One of the InputParam values; 0 for an unknown index.
  virtual int GetParam(unsigned index) = 0;
  // The application's activation state: while 0 the plug-in neither polls the joystick nor
  // re-acquires lost devices. Returns 1.
  virtual int SetActive(int active) = 0;
  // Switches between the built-in and the user keyboard layout tables.
  virtual int ToggleUserLayout() = 0;
  // Copies two 256-byte tables (character by scan code, plain then shifted); 1, or 0 when
  // either is null.
  virtual int SetLayoutTables(const uint8_t* plain, const uint8_t* shifted) = 0;

  // The application's name for passing its activation state.
  int EnableJoystick(bool active) { return SetActive(active ? 1 : 0); }
};

}  // namespace tln::input

// Exported by the plug-in with C linkage.
using CreateIInputFn = tln::input::IInput* (*)(tln::Kernel* kernel);
