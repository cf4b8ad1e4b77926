#pragma once
// The application's event record, its type codes, the engine key codes it carries, and the
// handler interface events are delivered to.
#include <cstdint>

#include "core/stringtln.h"

namespace tln {

// Event type codes. The comments give what the parameters carry; "lo"/"hi" are the signed
// 16-bit halves of a parameter word.
enum AppEventType : int {
  kEventQuit = 1,
  kEventActivate = 2,         // p1 non-zero: the window became active
  kEventDisplayMode = 3,      // p1 width, p2 height, p3 non-zero: fullscreen
  kEventViewportChanged = 4,
  kEventFocusLost = 5,        // p1: the handler that gets the focus
  kEventFocusGained = 6,      // p1: the handler that had the focus
  kEventKeyDown = 7,          // p1 bits 0-15 key code, bits 24-31 scan code
  kEventKeyUp = 8,            // as kEventKeyDown
  kEventMouseMove = 9,        // p1 lo x, hi y; p2 lo dx, hi dy (pixels)
  kEventMouseButton0 = 10,    // p1 lo x, hi y; p2 lo 1 pressed, 0 released
  kEventMouseButton1 = 11,
  kEventMouseButton2 = 12,
  kEventMouseWheel = 15,      // p1 lo x, hi y; p2 lo wheel delta / 120
  kEventJoystickButton0 = 16, // 16 + N for button N (0..9); p2 lo 1 pressed, 0 released
  kEventJoystickButton9 = 25,
  kEventJoystickXY = 38,      // p1 lo axis X, hi axis Y; p2 lo axis Z
  kEventJoystickZ = 39,       // as kEventJoystickXY
  kEventJoystickRotation = 40,  // p1 lo rotation X, hi rotation Y
  kEventModalResult = 43,     // p1 modal window, p2 result
  kEventWindowNotify = 44,    // p1 window, p2 receiver, p3 and p4 values
  kEventModalRemoved = 45,    // p1 modal window
  kEventTooltipShow = 48,     // p1 window
  kEventTooltipHide = 49,     // p1 window
  kEventBindingsChanged = 50, // p1 impulse id, -1 for all
  kEventVideoStarted = 51,    // p1 video file object
  kEventVideoFinished = 52,   // p1 video file object
  kEventStartCommand = 53,
  kEventFirstWidgetCommand = 65536,  // and above: widget commands, p1..p4 the widget
};

// One event. Every parameter word is pointer-wide: handlers, windows, videos and widgets
// travel in them. Words that are 32-bit values hold them sign-extended, so that
// static_cast<int32_t>(p) gives the value back.
struct AppEvent {
  double time = 0.0;  // seconds of the kernel timer; key events: the input's stamp in milliseconds
  int type = 0;
  CStr text;
  intptr_t p1 = 0;
  intptr_t p2 = 0;
  intptr_t p3 = 0;
  intptr_t p4 = 0;

  // A 32-bit word of two 16-bit halves (lo in bits 0-15, hi in bits 16-31).
  static constexpr intptr_t Pack16(int lo, int hi) {
    return static_cast<int32_t>((static_cast<uint32_t>(hi) & 0xFFFFu) << 16 | (static_cast<uint32_t>(lo) & 0xFFFFu));
  }
  static constexpr int Low16(intptr_t word) { return static_cast<int16_t>(static_cast<uint32_t>(word) & 0xFFFFu); }
  static constexpr int High16(intptr_t word) {
    return static_cast<int16_t>((static_cast<uint32_t>(word) >> 16) & 0xFFFFu);
  }
  // Key events: the 16-bit key code and the scan code of p1.
  static constexpr intptr_t PackKey(int code, int scanCode) {
    return static_cast<int32_t>((static_cast<uint32_t>(scanCode) & 0xFFu) << 24 | (static_cast<uint32_t>(code) & 0xFFFFu));
  }
  int KeyCode() const { return static_cast<int>(static_cast<uint32_t>(p1) & 0xFFFFu); }
  int ScanCode() const { return static_cast<int>((static_cast<uint32_t>(p1) >> 24) & 0xFFu); }

  // Copies every field; two empty texts are left alone, so events without text copy without
  // touching the heap.
  void CopyFrom(const AppEvent& from) {
    time = from.time;
    type = from.type;
    if (!(from.text.IsEmpty() && text.IsEmpty())) text = from.text;
    p1 = from.p1;
    p2 = from.p2;
    p3 = from.p3;
    p4 = from.p4;
  }
};

// Receives events; a non-zero result means the event was consumed.
class IEventHandler {
 public:
  virtual int OnEvent(const AppEvent& event) = 0;

 protected:
  ~IEventHandler() = default;
};

// Key codes are 16 bits: the engine key number in the low byte, modifier bits in the high byte.
namespace keys {

inline constexpr int kEscape = 1;
inline constexpr int kBackspace = 2;
inline constexpr int kTab = 3;
inline constexpr int kEnter = 4;  // the numeric-pad Enter too
inline constexpr int kControl = 5;
inline constexpr int kAlt = 6;
inline constexpr int kShiftKey = 7;
inline constexpr int kCapsLock = 8;
inline constexpr int kF1 = 9;     // F1..F10 are 9..18
inline constexpr int kF11 = 19;
inline constexpr int kF12 = 20;   // also what the print-screen key gives
inline constexpr int kNumLock = 21;
inline constexpr int kInsert = 22;
inline constexpr int kHome = 23;
inline constexpr int kEnd = 24;
inline constexpr int kLeft = 25;
inline constexpr int kRight = 26;
inline constexpr int kUp = 27;
inline constexpr int kDown = 28;
inline constexpr int kPageUp = 29;
inline constexpr int kPageDown = 30;
inline constexpr int kDelete = 31;
inline constexpr int kFirstChar = 32;  // 32-126: the character the key gives under the current Shift state
inline constexpr int kLastChar = 126;

inline constexpr int kLeftCtrl = 0x8000;
inline constexpr int kRightCtrl = 0x4000;
inline constexpr int kLeftShift = 0x2000;
inline constexpr int kRightShift = 0x1000;
inline constexpr int kLeftAlt = 0x0800;
inline constexpr int kRightAlt = 0x0400;
inline constexpr int kLeftWin = 0x0200;
inline constexpr int kRightWin = 0x0100;
inline constexpr int kCtrl = kLeftCtrl | kRightCtrl;
inline constexpr int kShift = kLeftShift | kRightShift;
inline constexpr int kModifiers = 0xFF00;

// Keyboard scan codes the engine looks at.
inline constexpr int kScanKeypadEnter = 0x9C;

inline constexpr int KeyNumber(int code) { return code & 0xFF; }

}  // namespace keys

}  // namespace tln
