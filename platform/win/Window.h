#pragma once
// The window layer the application runs on: a main window with a message queue, the screen
// size, the cursor (clip rectangle, display counter, current cursor), the keyboard focus,
// window placement, the process priority class and the list-choice dialog.
//
// Two back ends, chosen at start-up. Headless (the default, and what tests use): windows are
// records, and messages come from whoever posts them (the window layer itself for close and
// destroy, tests, the input stand-in). Desktop: each window is also an SDL2 window on the
// display, whose events (close button, size, focus, keys, mouse) the queue turns into the same
// messages as it is read. The queue belongs to the process's main thread; every call here is
// made on it, except IsWindow.
//
// The desktop (Desktop.h) knows every window. A new window takes the foreground; a posted
// activation message gives it to its window or takes it away, and posted key, mouse and wheel
// messages reach DirectInput's system devices as they are posted.
#include <cstdint>
#include <string>
#include <vector>

namespace tln::win {

using Handle = void*;  // a window; null for none

// Message codes (the words mean what they mean for the same messages of the original system).
enum MessageType : unsigned {
  kMsgNull = 0,
  kMsgDestroy = 0x0002,      // the window is being destroyed
  kMsgSize = 0x0005,         // lParam: width low 16 bits, height high 16 bits
  kMsgActivate = 0x0006,     // wParam low word: non-zero when activated
  kMsgSetFocus = 0x0007,
  kMsgKillFocus = 0x0008,
  kMsgClose = 0x0010,        // asks the window to close; default handling destroys it
  kMsgQuit = 0x0012,         // ends the message loop; never dispatched to a window
  kMsgSetCursor = 0x0020,
  kMsgMouseActivate = 0x0021,
  kMsgNcActivate = 0x0086,   // wParam: non-zero when the title bar shows active
  kMsgNcMouseMove = 0x00A0,
  kMsgKeyDown = 0x0100,      // wParam: key, lParam: bits 16..23 scan code, bit 24 extended key
  kMsgKeyUp = 0x0101,
  kMsgChar = 0x0102,
  kMsgMouseMove = 0x0200,    // lParam: x low 16 bits, y high 16 bits (signed)
  kMsgLButtonDown = 0x0201,
  kMsgLButtonUp = 0x0202,
  kMsgRButtonDown = 0x0204,
  kMsgRButtonUp = 0x0205,
  kMsgMButtonDown = 0x0207,
  kMsgMButtonUp = 0x0208,
  kMsgMouseWheel = 0x020A,   // wParam high 16 bits: signed wheel delta
  kMsgSysCommand = 0x0112,   // wParam: the command (low 4 bits are the system's own)
  kMsgPowerBroadcast = 0x0218,
  kMsgNcMouseLeave = 0x02A2,
};

// System commands (kMsgSysCommand's wParam without its low 4 bits).
inline constexpr unsigned kSysCommandMask = 0xFFF0;
inline constexpr unsigned kSysScreenSave = 0xF140;
inline constexpr unsigned kSysMonitorPower = 0xF170;
// The answer to a power broadcast that refuses a suspend.
inline constexpr intptr_t kBroadcastQueryDeny = 0x424D5144;
// The answer to kMsgMouseActivate that activates the window.
inline constexpr intptr_t kMouseActivate = 1;

// Window styles.
inline constexpr uint32_t kStylePopup = 0x80000000u;
inline constexpr uint32_t kStyleVisible = 0x10000000u;
inline constexpr uint32_t kStyleSysMenu = 0x00080000u;

// Process priority classes.
inline constexpr unsigned kNormalPriorityClass = 0x20;
inline constexpr unsigned kIdlePriorityClass = 0x40;

struct Message {
  Handle window = nullptr;
  unsigned type = kMsgNull;
  intptr_t wParam = 0;
  intptr_t lParam = 0;
};

// A window's message procedure; its result goes back to SendMessage.
using WindowProc = intptr_t (*)(Handle window, unsigned type, intptr_t wParam, intptr_t lParam);

// Packs two signed 16-bit words as the mouse and size messages carry them.
inline intptr_t MakeLParam(int low, int high) {
  return static_cast<intptr_t>((static_cast<uint32_t>(high & 0xFFFF) << 16) | static_cast<uint32_t>(low & 0xFFFF));
}
inline int LowWordSigned(intptr_t value) { return static_cast<int16_t>(static_cast<uint32_t>(value) & 0xFFFF); }
inline int HighWordSigned(intptr_t value) {
  return static_cast<int16_t>((static_cast<uint32_t>(value) >> 16) & 0xFFFF);
}

// ---- back ends ----------------------------------------------------------------------------
enum class WindowBackend { kHeadless, kDesktop };
// Picks the back end of the windows made from now on: the desktop when a display is named
// (DISPLAY or WAYLAND_DISPLAY) and SDL's video starts on it, else headless. The choice.
// From then on an interrupt or termination signal makes the next PeekMessage queue a quit
// message (headless) or the main window's close (desktop).
WindowBackend ChooseWindowBackend();
// Sets the back end outright; false (headless kept) when the desktop's video cannot start.
bool UseWindowBackend(WindowBackend backend);
WindowBackend CurrentWindowBackend();

// ---- windows ------------------------------------------------------------------------------
// A new top-level window of that client size; proc null gets default handling only.
Handle CreateMainWindow(const std::string& title, int width, int height, WindowProc proc);
// Sends destroy to the window's procedure and forgets the window; its queued messages are
// dropped. Unknown handles are ignored.
void DestroyWindow(Handle window);
// Whether the window exists; answered by the desktop, so any library and any thread may ask.
bool IsWindow(Handle window);
// Default handling: close destroys the window; everything else answers 0.
intptr_t DefWindowProc(Handle window, unsigned type, intptr_t wParam, intptr_t lParam);
// Calls the window's procedure at once; 0 for an unknown window.
intptr_t SendMessage(Handle window, unsigned type, intptr_t wParam, intptr_t lParam);
void SetWindowTitle(Handle window, const std::string& title);
std::string GetWindowTitle(Handle window);
// Client rectangle: 0, 0, width, height. False for an unknown window.
bool GetClientSize(Handle window, int* width, int* height);
// Changes the client size and queues a size message; a desktop window is resized too.
void SetClientSize(Handle window, int width, int height);
// Client point to screen point (the window stands at its screen position).
void ClientToScreen(Handle window, int* x, int* y);
void SetWindowPosition(Handle window, int x, int y);
uint32_t GetWindowStyle(Handle window);
void SetWindowStyle(Handle window, uint32_t style);
// How many windows exist.
int WindowCount();
// Shows (true) or hides the window: its kStyleVisible bit.
void ShowWindow(Handle window, bool show);
bool IsWindowVisible(Handle window);
// Repaints nothing (headless); counts the calls.
void UpdateWindow(Handle window);
int UpdateCount(Handle window);
// Moves and sizes the window (its client size; headless windows have no frame) and queues a
// size message; topmost is recorded.
void SetWindowPos(Handle window, int x, int y, int width, int height, bool topmost);
bool IsTopmost(Handle window);
// The outer rectangle (left, top, right, bottom) a client rectangle needs under a style: the
// same rectangle, as headless windows have no frame.
void AdjustWindowRect(int* rect, uint32_t style);
// The active window and the window with the keyboard focus (null: none); each returns the
// previous one.
Handle SetActiveWindow(Handle window);
Handle GetActiveWindow();
Handle SetFocus(Handle window);
Handle GetFocus();
// The system commands default handling carried out, oldest first; a test clears them.
const std::vector<unsigned>& DefaultSysCommands();
void ClearDefaultSysCommands();

// ---- the message queue -------------------------------------------------------------------
// Appends a message (window null: a thread message). Messages for unknown windows are dropped.
void PostMessage(Handle window, unsigned type, intptr_t wParam = 0, intptr_t lParam = 0);
void PostQuitMessage(int exitCode);
// The oldest message; false when none waits. remove takes it off the queue.
bool PeekMessage(Message& out, bool remove);
// Hands the message to its window's procedure (thread messages go nowhere); the result.
intptr_t DispatchMessage(const Message& message);
// Empties the queue.
void ClearMessages();
int PendingMessageCount();

// ---- screen and cursor -------------------------------------------------------------------
// The primary screen's size in pixels: headless 1024 x 768 unless set, on a desktop the
// display's.
void GetScreenSize(int* width, int* height);
void SetScreenSize(int width, int height);
// Confines the cursor to a screen rectangle (left, top, right, bottom); null releases it.
void ClipCursor(const int* rect);
// The current clip rectangle; false when the cursor is free.
bool GetClipCursor(int* rect);
void SetCursorPos(int x, int y);
void GetCursorPos(int* x, int* y);
// The cursor's display counter: show raises it, hiding lowers it; the cursor shows while it is
// 0 or more. Returns the new count (0 at start).
int ShowCursor(bool show);
int GetCursorCount();
// The standard arrow cursor's handle (the same every call).
Handle LoadArrowCursor();
// Makes a cursor current (null: none); the previous one.
Handle SetCursor(Handle cursor);
Handle GetCursor();
// The mouse capture of the system (null: none).
Handle SetCapture(Handle window);
void ReleaseCapture();
Handle GetCapture();

// ---- the process -------------------------------------------------------------------------
// The priority class is recorded, not applied: an unprivileged process could not raise it back.
unsigned GetPriorityClass();
void SetPriorityClass(unsigned priorityClass);

// ---- the system ---------------------------------------------------------------------------
// The computer's network name (empty when the system gives none).
std::string GetComputerName();

// ---- the list-choice dialog ---------------------------------------------------------------
// A modal choice among the items: the chosen index, or -1 for Cancel and Close. With a
// scripted answer the dialog takes it (an index outside the list counts as Cancel); else a
// numbered prompt on the terminal (1..n, anything else Cancel); without a terminal: Cancel.
int ChooseFromList(const std::string& caption, const std::vector<std::string>& items);
// Scripts the next answers of ChooseFromList (consumed in order); an empty list restores the
// terminal prompt. Records every dialog shown.
void SetScriptedListChoices(const std::vector<int>& answers);
struct ShownListDialog {
  std::string caption;
  std::vector<std::string> items;
};
const std::vector<ShownListDialog>& ShownListDialogs();
void ClearShownListDialogs();

}  // namespace tln::win
