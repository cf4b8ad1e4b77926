/*
 * Keeps the windows, the message queue and the cursor, focus and screen state in one unlocked
 * State, so its calls belong on one thread. PostMessage feeds the input devices at once and queues
 * the message; PeekMessage hands it out later and DispatchMessage calls the window's procedure. On
 * the desktop back end PeekMessage first turns waiting desktop events into posts on that same
 * path. A window gets its native counterpart only when it is created, so the back end has to be
 * chosen before that.
 */
#include "platform/win/Window.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>

#include "platform/base/QuitSignal.h"
#include "platform/dinput/InputControl.h"
#include "platform/win/Desktop.h"
#include "platform/win/DesktopWindow.h"

namespace tln::win {

namespace {

struct WindowRecord {
  std::string title;
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  uint32_t style = 0;
  WindowProc proc = nullptr;
  bool topmost = false;
  int updates = 0;
  void* native = nullptr;  // the desktop window, null when headless
};

struct State {
  // The key is the record's own address. The unique_ptr keeps that address fixed while other
  // windows come and go.
  std::map<Handle, std::unique_ptr<WindowRecord>> windows;
  std::deque<Message> queue;
  int screenWidth = 1024;
  int screenHeight = 768;
  bool clipped = false;
  // Left, top, right, bottom, used only while clipped is true.
  int clip[4] = {0, 0, 0, 0};
  int cursorX = 0;
  int cursorY = 0;
  // The last mouse position posted: DirectInput reports movement relative to it.
  int mouseX = 0;
  int mouseY = 0;
  int cursorCount = 0;
  Handle currentCursor = nullptr;
  Handle capture = nullptr;
  Handle active = nullptr;
  Handle focus = nullptr;
  unsigned priorityClass = kNormalPriorityClass;
  std::vector<unsigned> sysCommands;
  std::deque<int> scriptedChoices;
  // Stays true after the last scripted answer is used, so later dialogs cancel instead of asking
  // on the terminal.
  bool scripted = false;
  std::vector<ShownListDialog> shownDialogs;
  WindowBackend backend = WindowBackend::kHeadless;
};

// Built on first use, so that callers from static initialisers find it.
State& S() {
  static State state;
  return state;
}

WindowRecord* Find(Handle window) {
  auto it = S().windows.find(window);
  return it == S().windows.end() ? nullptr : it->second.get();
}

// Makes window (null or a window that exists) what slot holds; the previous one.
Handle Exchange(Handle& slot, Handle window) {
  Handle previous = slot;
  // A handle that is not in the table leaves the slot as it was, and the caller still gets the
  // current holder.
  if (!window || Find(window)) slot = window;
  return previous;
}

Handle FindByNative(void* native) {
  for (const auto& [handle, record] : S().windows) {
    // Headless windows have a null native, so a null argument would match the first of them
    // without this test.
    if (native && record->native == native) return handle;
  }
  return nullptr;
}

// Turns what the desktop reported since the last look into queued messages.
void PumpDesktop() {
  if (S().backend != WindowBackend::kDesktop) return;
  desktop::Translated t;
  while (desktop::NextEvent(t)) {
    Handle window = FindByNative(t.native);
    // Events of a native window that is not in the table are dropped.
    if (!window) continue;
    if (t.type == kMsgSize) {
      WindowRecord* record = Find(window);
      // The mask undoes the sign of a 16-bit word: a width of 40000 read as -25536 becomes 40000
      // again. The record is updated before the post, so GetClientSize already agrees when the
      // message is handled.
      record->width = LowWordSigned(t.lParam) & 0xFFFF;
      record->height = HighWordSigned(t.lParam) & 0xFFFF;
    }
    PostMessage(window, t.type, t.wParam, t.lParam);
  }
}

}  // namespace

// ---- back ends ----------------------------------------------------------------------------

WindowBackend ChooseWindowBackend() {
  // A variable that is set but empty counts as no display.
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool display = (x && *x) || (wayland && *wayland);
  // The engine's own handler in either back end: a script or a level load that runs long on
  // the main thread reads the request, which the desktop's event queue would only show later.
  WatchQuitSignals();
  // The result is not needed: when the desktop cannot start, the back end stays as it was and the
  // line below reports that one.
  UseWindowBackend(display ? WindowBackend::kDesktop : WindowBackend::kHeadless);
  return S().backend;
}

bool UseWindowBackend(WindowBackend backend) {
  State& s = S();
  // Asking for the current back end again must not start or stop the desktop a second time.
  if (backend == s.backend) return true;
  if (backend == WindowBackend::kDesktop) {
    std::string why;
    // Failure here leaves the back end unchanged, while missing game controllers are only reported
    // and the desktop is still used.
    if (!desktop::Start(&why)) {
      std::fprintf(stderr, "Corvex: no desktop window (%s); running headless\n", why.c_str());
      return false;
    }
    // Game controllers are read only where there is a display to play at.
    if (!dinput::StartGameControllers(&why)) std::fprintf(stderr, "Corvex: no game controllers (%s)\n", why.c_str());
  } else {
    // Stopped in the reverse order of starting, controllers before the desktop.
    dinput::StopGameControllers();
    desktop::Stop();
  }
  s.backend = backend;
  return true;
}

WindowBackend CurrentWindowBackend() { return S().backend; }

// ---- windows ------------------------------------------------------------------------------

Handle CreateMainWindow(const std::string& title, int width, int height, WindowProc proc) {
  auto record = std::make_unique<WindowRecord>();
  record->title = title;
  record->width = std::max(0, width);
  record->height = std::max(0, height);
  record->proc = proc;
  // When no native window can be made this stays null, and the window still exists in the table.
  if (S().backend == WindowBackend::kDesktop) record->native = desktop::CreateNative(title, width, height);
  Handle handle = record.get();
  // Read now because the next statement moves the record into the table and leaves this pointer
  // empty.
  void* native = record->native;
  S().windows.emplace(handle, std::move(record));
  // Positions are the new window's own: its first move is measured from its corner, not from
  // where the mouse last was in a window that came before.
  S().mouseX = 0;
  S().mouseY = 0;
  RegisterDesktopWindow(handle);
  SetNativeWindow(handle, native);
  SetForegroundWindow(handle);
  return handle;
}

void DestroyWindow(Handle window) {
  WindowRecord* record = Find(window);
  if (!record) return;
  // Called while the window is still in the table, so the procedure can still ask about it. The
  // queue is cleared afterwards, which also removes what the procedure posts to this window.
  if (record->proc) record->proc(window, kMsgDestroy, 0, 0);
  auto& q = S().queue;
  q.erase(std::remove_if(q.begin(), q.end(), [window](const Message& m) { return m.window == window; }), q.end());
  State& s = S();
  // Whoever draws into the desktop window leaves it before it goes.
  NativeWindowGoing(record->native);
  desktop::DestroyNative(record->native);
  s.windows.erase(window);
  // No slot may keep the handle, since the record it points to is gone.
  if (s.active == window) s.active = nullptr;
  if (s.focus == window) s.focus = nullptr;
  if (s.capture == window) s.capture = nullptr;
  UnregisterDesktopWindow(window);
}

intptr_t DefWindowProc(Handle window, unsigned type, intptr_t wParam, intptr_t) {
  // A close becomes a destroy only here, so a procedure can keep its window open by not passing
  // the close on.
  if (type == kMsgClose) DestroyWindow(window);
  if (type == kMsgSysCommand) S().sysCommands.push_back(static_cast<unsigned>(wParam) & kSysCommandMask);
  return 0;
}

intptr_t SendMessage(Handle window, unsigned type, intptr_t wParam, intptr_t lParam) {
  WindowRecord* record = Find(window);
  if (!record) return 0;
  // Runs the procedure at once, past the queue and without feeding the input devices.
  return record->proc ? record->proc(window, type, wParam, lParam) : DefWindowProc(window, type, wParam, lParam);
}

void SetWindowTitle(Handle window, const std::string& title) {
  if (WindowRecord* record = Find(window)) {
    record->title = title;
    desktop::SetTitle(record->native, title);
  }
}

std::string GetWindowTitle(Handle window) {
  WindowRecord* record = Find(window);
  return record ? record->title : std::string();
}

bool GetClientSize(Handle window, int* width, int* height) {
  WindowRecord* record = Find(window);
  if (!record) return false;
  if (width) *width = record->width;
  if (height) *height = record->height;
  return true;
}

void SetClientSize(Handle window, int width, int height) {
  WindowRecord* record = Find(window);
  if (!record) return;
  // The size message carries each side in 16 bits, so a width of 70000 is held to 65535.
  record->width = std::clamp(width, 0, 0xFFFF);
  record->height = std::clamp(height, 0, 0xFFFF);
  desktop::SetSize(record->native, record->width, record->height);
  // Posted rather than sent: the procedure hears of the new size at a later dispatch, while
  // GetClientSize gives it straight away.
  PostMessage(window, kMsgSize, 0, MakeLParam(record->width, record->height));
}

void ClientToScreen(Handle window, int* x, int* y) {
  WindowRecord* record = Find(window);
  if (!record) return;
  // The window's position is also its client corner, as no frame is counted; a client x of 10 in a
  // window at 200 gives 210.
  if (x) *x += record->x;
  if (y) *y += record->y;
}

void SetWindowPosition(Handle window, int x, int y) {
  if (WindowRecord* record = Find(window)) {
    // Only the record changes; the native window is not moved.
    record->x = x;
    record->y = y;
  }
}

uint32_t GetWindowStyle(Handle window) {
  WindowRecord* record = Find(window);
  return record ? record->style : 0;
}

void SetWindowStyle(Handle window, uint32_t style) {
  // The visible flag is one of these bits, so a style without it makes IsWindowVisible false
  // although the native window is not hidden.
  if (WindowRecord* record = Find(window)) record->style = style;
}

int WindowCount() { return static_cast<int>(S().windows.size()); }

void ShowWindow(Handle window, bool show) {
  if (WindowRecord* record = Find(window)) {
    if (show) {
      record->style |= kStyleVisible;
    } else {
      record->style &= ~kStyleVisible;
    }
    desktop::Show(record->native, show);
  }
}

bool IsWindowVisible(Handle window) {
  WindowRecord* record = Find(window);
  return record && (record->style & kStyleVisible) != 0;
}

void UpdateWindow(Handle window) {
  // Nothing is drawn here; the calls are only counted for UpdateCount.
  if (WindowRecord* record = Find(window)) ++record->updates;
}

int UpdateCount(Handle window) {
  WindowRecord* record = Find(window);
  return record ? record->updates : 0;
}

void SetWindowPos(Handle window, int x, int y, int width, int height, bool topmost) {
  WindowRecord* record = Find(window);
  if (!record) return;
  record->x = x;
  record->y = y;
  record->topmost = topmost;
  // Posts a size message even when the size is the same as before.
  SetClientSize(window, width, height);
}

bool IsTopmost(Handle window) {
  WindowRecord* record = Find(window);
  return record && record->topmost;
}

// Leaves the rectangle alone, so the outer size equals the client size.
void AdjustWindowRect(int* /*rect*/, uint32_t /*style*/) {}

Handle SetActiveWindow(Handle window) { return Exchange(S().active, window); }

Handle GetActiveWindow() { return S().active; }

Handle SetFocus(Handle window) { return Exchange(S().focus, window); }

Handle GetFocus() { return S().focus; }

const std::vector<unsigned>& DefaultSysCommands() { return S().sysCommands; }

void ClearDefaultSysCommands() { S().sysCommands.clear(); }

// ---- the message queue -------------------------------------------------------------------

namespace {

// What the system's input devices see of a posted message.
void FeedInput(Handle window, unsigned type, intptr_t wParam, intptr_t lParam) {
  State& s = S();
  switch (type) {
    case kMsgActivate:
      if (window) {
        // A low word of 0 means deactivation. It clears the foreground only while this window
        // still has it, so a late message cannot take it from the window activated since.
        if (wParam & 0xFFFF) {
          SetForegroundWindow(window);
        } else if (GetForegroundWindow() == window) {
          SetForegroundWindow(nullptr);
        }
      }
      break;
    case kMsgKeyDown:
    case kMsgKeyUp: {
      const auto bits = static_cast<uint32_t>(lParam);
      // Bits 16 to 23 hold the scan code and bit 24 marks an extended key: 0x011D0000 gives 0x1D |
      // 0x80 = 0x9D.
      const int scan = static_cast<int>(((bits >> 16) & 0xFF) | ((bits >> 24) & 1 ? 0x80 : 0));
      dinput::SetKey(scan, type == kMsgKeyDown);
      break;
    }
    case kMsgMouseMove: {
      const int x = LowWordSigned(lParam);
      const int y = HighWordSigned(lParam);
      // Messages carry positions but the device wants movement: from (100, 80) to (110, 75) it
      // gets 10, -5.
      dinput::MoveMouse(x - s.mouseX, y - s.mouseY);
      s.mouseX = x;
      s.mouseY = y;
      break;
    }
    case kMsgLButtonDown:
    case kMsgLButtonUp:
      dinput::SetMouseButton(0, type == kMsgLButtonDown);
      break;
    case kMsgRButtonDown:
    case kMsgRButtonUp:
      dinput::SetMouseButton(1, type == kMsgRButtonDown);
      break;
    case kMsgMButtonDown:
    case kMsgMButtonUp:
      dinput::SetMouseButton(2, type == kMsgMButtonDown);
      break;
    case kMsgMouseWheel:
      // The turn is the signed high word, so the two directions differ in sign.
      dinput::TurnWheel(HighWordSigned(wParam));
      break;
    default:
      break;
  }
}

}  // namespace

void PostMessage(Handle window, unsigned type, intptr_t wParam, intptr_t lParam) {
  // A null window is accepted as a message for no window in particular; a handle that is not in
  // the table is dropped.
  if (window && !Find(window)) return;
  S().queue.push_back(Message{window, type, wParam, lParam});
  // Fed when posted, not when taken, so the devices can be ahead of the queue, and a peek that
  // leaves the message in place does not feed it twice.
  FeedInput(window, type, wParam, lParam);
}

// Queued behind the messages already waiting, so those are handed out first.
void PostQuitMessage(int exitCode) { S().queue.push_back(Message{nullptr, kMsgQuit, exitCode, 0}); }

bool PeekMessage(Message& out, bool remove) {
  // A termination signal: on the desktop the close of the main window, as the system's own
  // quit request gives it; headless, or before any window exists, a quit message.
  if (TakeQuitSignal()) {
    const bool closes = S().backend == WindowBackend::kDesktop && !S().windows.empty();
    // When the desktop cannot queue its own request, the quit message takes its place. This runs
    // before the pump below so that the request can be picked up in the same call.
    if (!closes || !desktop::RequestQuit()) PostQuitMessage(0);
  }
  PumpDesktop();
  auto& q = S().queue;
  if (q.empty()) return false;
  out = q.front();
  // Without removal the message stays in front and the next call returns it again.
  if (remove) q.pop_front();
  return true;
}

intptr_t DispatchMessage(const Message& message) {
  if (!message.window || message.type == kMsgQuit) return 0;
  return SendMessage(message.window, message.type, message.wParam, message.lParam);
}

void ClearMessages() { S().queue.clear(); }

int PendingMessageCount() { return static_cast<int>(S().queue.size()); }

// ---- screen and cursor -------------------------------------------------------------------

void GetScreenSize(int* width, int* height) {
  int w = S().screenWidth, h = S().screenHeight;
  // On a desktop the display tells its own size.
  if (S().backend == WindowBackend::kDesktop) desktop::DesktopSize(&w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

void SetScreenSize(int width, int height) {
  S().screenWidth = std::max(0, width);
  S().screenHeight = std::max(0, height);
}

void ClipCursor(const int* rect) {
  State& s = S();
  s.clipped = rect != nullptr;
  if (!rect) return;
  std::copy(rect, rect + 4, s.clip);
  // The upper bound is raised to the lower one because std::clamp needs them in order: a rectangle
  // from 50 to 20 holds the cursor at 50. The right and bottom edges themselves are allowed.
  s.cursorX = std::clamp(s.cursorX, s.clip[0], std::max(s.clip[0], s.clip[2]));
  s.cursorY = std::clamp(s.cursorY, s.clip[1], std::max(s.clip[1], s.clip[3]));
}

bool GetClipCursor(int* rect) {
  if (!S().clipped) return false;
  if (rect) std::copy(S().clip, S().clip + 4, rect);
  return true;
}

void SetCursorPos(int x, int y) {
  State& s = S();
  // The same limits as in ClipCursor, so the cursor stays inside however it is moved.
  if (s.clipped) {
    x = std::clamp(x, s.clip[0], std::max(s.clip[0], s.clip[2]));
    y = std::clamp(y, s.clip[1], std::max(s.clip[1], s.clip[3]));
  }
  s.cursorX = x;
  s.cursorY = y;
}

void GetCursorPos(int* x, int* y) {
  if (x) *x = S().cursorX;
  if (y) *y = S().cursorY;
}

int ShowCursor(bool show) {
  int& count = S().cursorCount;
  // Calls add up: two hides from 0 give -2, and it takes two shows to get back to 0.
  count += show ? 1 : -1;
  return count;
}

int GetCursorCount() { return S().cursorCount; }

Handle LoadArrowCursor() {
  static int arrow = 0;
  // The address serves as a handle that is not null and is the same on each call; the value behind
  // it is not used.
  return &arrow;
}

Handle SetCursor(Handle cursor) {
  State& s = S();
  Handle previous = s.currentCursor;
  s.currentCursor = cursor;
  return previous;
}

Handle GetCursor() { return S().currentCursor; }

Handle SetCapture(Handle window) { return Exchange(S().capture, window); }

void ReleaseCapture() { S().capture = nullptr; }

Handle GetCapture() { return S().capture; }

// ---- the process ---------------------------------------------------------------------------

unsigned GetPriorityClass() { return S().priorityClass; }

void SetPriorityClass(unsigned priorityClass) { S().priorityClass = priorityClass; }

// ---- the system ---------------------------------------------------------------------------

std::string GetComputerName() {
  char name[256] = {};
  // The last byte is kept back because a name cut short may arrive without a terminator.
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  name[sizeof name - 1] = 0;
  return name;
}

// ---- the list-choice dialog ---------------------------------------------------------------

namespace {

// Reads one answer from the terminal: 1..count gives the index; anything else, Cancel.
int PromptOnTerminal(const std::string& caption, const std::vector<std::string>& items) {
  // With no terminal to ask, the dialog is cancelled at once instead of waiting for input.
  if (!isatty(STDIN_FILENO)) return -1;
  std::fprintf(stderr, "%s\n", caption.c_str());
  for (size_t i = 0; i < items.size(); ++i) std::fprintf(stderr, "  %zu) %s\n", i + 1, items[i].c_str());
  std::fprintf(stderr, "number (anything else cancels): ");
  std::fflush(stderr);
  char line[64];
  if (!std::fgets(line, sizeof line, stdin)) return -1;
  char* end = nullptr;
  const long n = std::strtol(line, &end, 10);
  if (end == line) return -1;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  // With three items "2" gives index 1, while "0", "4" and "2x" all cancel.
  if (*end != 0 || n < 1 || n > static_cast<long>(items.size())) return -1;
  return static_cast<int>(n - 1);
}

}  // namespace

int ChooseFromList(const std::string& caption, const std::vector<std::string>& items) {
  State& s = S();
  // Recorded before an answer is sought, so cancelled and empty dialogs are listed too.
  s.shownDialogs.push_back(ShownListDialog{caption, items});
  if (s.scripted) {
    int answer = -1;
    if (!s.scriptedChoices.empty()) {
      answer = s.scriptedChoices.front();
      s.scriptedChoices.pop_front();
    }
    // A scripted answer is an index from 0; with three items 2 is accepted and 3 becomes -1, as
    // does an empty script.
    return answer >= 0 && answer < static_cast<int>(items.size()) ? answer : -1;
  }
  if (items.empty()) return -1;
  return PromptOnTerminal(caption, items);
}

void SetScriptedListChoices(const std::vector<int>& answers) {
  State& s = S();
  s.scriptedChoices.assign(answers.begin(), answers.end());
  // An empty list ends scripting, and the next dialog asks on the terminal again.
  s.scripted = !answers.empty();
}

const std::vector<ShownListDialog>& ShownListDialogs() { return S().shownDialogs; }

void ClearShownListDialogs() { S().shownDialogs.clear(); }

}  // namespace tln::win
