#pragma once
// The application's event record, the engine key codes it carries, and the handler
// interface events are delivered to. (Least form: what the console reads of them.)
#include <cstdint>

#include "core/stringtln.h"

namespace tln {

// Event types.
enum AppEventType : int {
  kEventQuit = 1,
  kEventActivate = 2,
  kEventDisplayMode = 3,
  kEventConsoleHide = 5,
  kEventConsoleShow = 6,
  kEventKeyDown = 7,     // p1: key code in bits 0-15, raw scan code in bits 24-31
  kEventKeyUp = 8,       // p1 as for kEventKeyDown
  kEventMouseWheel = 15, // p2: notches (raw wheel value / 120), positive away from the user
  kEventStartupCommand = 53,
};

// One queued event. The parameter words are pointer-sized: some event kinds carry pointers.
struct AppEvent {
  float time = 0.0f;  // seconds
  int type = 0;
  CStr text;
  intptr_t p1 = 0;
  intptr_t p2 = 0;
  intptr_t p3 = 0;
  intptr_t p4 = 0;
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

inline constexpr int KeyNumber(int code) { return code & 0xFF; }

}  // namespace keys

}  // namespace tln
