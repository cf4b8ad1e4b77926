#pragma once
// What feeds the DirectInput stand-in, and what tests see of it. The window layer reports
// keys, mouse movement, buttons and the wheel here as they are posted, and starts SDL's game
// controllers when a display exists; tests set key bytes, move the mouse, attach scripted game
// controllers, make chosen calls fail and read back the calls made. Every call is safe from
// any thread.
#include <string>
#include <vector>

#include "platform/dinput/dinput.h"

namespace tln::dinput {

// ---- the system's devices -----------------------------------------------------------------
// Scan codes are DirectInput's (extended keys | 0x80), masked to 0..255.
void SetKey(int scan, bool down);
// All 256 key bytes at once (0x80 down), as one change.
void SetKeys(const BYTE state[256]);
void MoveMouse(int dx, int dy);
void SetMouseButton(int button, bool down);  // 0..7; others are ignored
void TurnWheel(int delta);                   // 120 a notch

struct JoystickDesc {
  const char* name = "Joystick";
  bool axes[6] = {true, true, false, false, false, false};  // X, Y, Z, X, Y, Z rotation
  int sliders = 0;                                           // 0..2
  int povs = 0;                                              // 0..4
  int buttons = 4;                                           // 0..128
  bool forceFeedback = false;
};
// Attaches a game controller; its id.
int AttachJoystick(const JoystickDesc& desc);
void DetachJoystick(int id);
// What the controller reports from now on (in the ranges its reader set).
void SetJoystickState(int id, const DIJOYSTATE2& state);
// The range property of each axis object (X, Y, Z, rotations, then sliders, as enumerated);
// {0, 0} until set.
struct AxisRange {
  LONG min = 0;
  LONG max = 0;
};
std::vector<AxisRange> JoystickRanges(int id);

// SDL's game controllers, offered beside the scripted ones from the next enumeration of game
// controllers on: each is opened when first enumerated, polled by Poll, and reads as lost once
// unplugged. Its axis objects are X, Y, Z, X rotation and Y rotation (the left stick, both
// triggers, the right stick), 0..65535 until the reader sets their ranges; one point of view
// (the d-pad) and ten buttons. Starting twice is starting once; false, with SDL's reason in
// *why, when SDL cannot start them. Stopping closes them (their devices read as lost) and quits
// what was started. Until started, no part of SDL runs.
bool StartGameControllers(std::string* why);
void StopGameControllers();

// ---- failures ------------------------------------------------------------------------------
enum class Device { kAny, kSystem, kKeyboard, kMouse, kJoystick };
enum class Call {
  kCreate,  // DirectInput8Create (device kSystem)
  kCreateDevice,
  kEnumDevices,
  kSetDataFormat,
  kSetCooperativeLevel,
  kSetEventNotification,
  kGetProperty,
  kSetProperty,
  kGetCapabilities,
  kEnumObjects,
  kAcquire,
  kUnacquire,
  kPoll,
  kGetDeviceState,
  kGetDeviceData,
  kRelease,
};
// The calls of that kind on that device after the next `skip` ones answer `result` without
// acting, `count` of them (-1: all). A later plan for the same call replaces this one.
void FailCalls(Device device, Call call, HRESULT result, int count = 1, int skip = 0);

// ---- what happened -------------------------------------------------------------------------
struct CallRecord {
  Device device;
  Call call;
  HRESULT result;
};
// The last calls made (at most 4096), oldest first.
std::vector<CallRecord> CallLog();
int CallCount(Device device, Call call);
// Devices alive (made and not yet released), of one kind or all (kAny); the DirectInput
// objects count as kSystem.
int LiveObjects(Device device);
// Whether any live device of that kind is acquired.
bool IsAcquired(Device device);

// Back to the start: keys up, mouse still, no controllers (SDL's are closed; started, the next
// enumeration opens those still plugged in), no planned failures, no calls recorded. Live
// objects stay alive.
void ResetInput();

}  // namespace tln::dinput
