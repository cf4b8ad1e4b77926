/*
 * Runs the window layer's desktop windows on SDL: it creates and changes them, and turns SDL's
 * events into window messages. NextEvent polls the queue and passes each event through Translate,
 * which fills a Translated with the native window, the message type and its packed parameters;
 * events without a message or a window are dropped. On X11 it also handles windows the display
 * destroys by itself, through an error handler and a set of lost window ids. The Push functions at
 * the end queue made-up SDL events, which take the same path as real ones. Start comes before any
 * window is created.
 */
#include "platform/win/DesktopWindow.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include "platform/win/Desktop.h"
#include "platform/win/DesktopControl.h"
#include "platform/win/GlWindows.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <vector>

namespace tln::win::desktop {

namespace {

// One row of the key table. The up arrow, for example, is 0xC8: code 0x48 with the extended bit
// 0x80 set.
struct KeyPair {
  SDL_Scancode sdl;
  int scan;  // DirectInput's: extended keys carry 0x80
};

// SDL scan codes onto the keyboard scan codes the input plug-in's layout tables read.
constexpr KeyPair kKeys[] = {
    {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_2, 0x03}, {SDL_SCANCODE_3, 0x04},
    {SDL_SCANCODE_4, 0x05}, {SDL_SCANCODE_5, 0x06}, {SDL_SCANCODE_6, 0x07}, {SDL_SCANCODE_7, 0x08},
    {SDL_SCANCODE_8, 0x09}, {SDL_SCANCODE_9, 0x0A}, {SDL_SCANCODE_0, 0x0B}, {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D}, {SDL_SCANCODE_BACKSPACE, 0x0E}, {SDL_SCANCODE_TAB, 0x0F}, {SDL_SCANCODE_Q, 0x10},
    {SDL_SCANCODE_W, 0x11}, {SDL_SCANCODE_E, 0x12}, {SDL_SCANCODE_R, 0x13}, {SDL_SCANCODE_T, 0x14},
    {SDL_SCANCODE_Y, 0x15}, {SDL_SCANCODE_U, 0x16}, {SDL_SCANCODE_I, 0x17}, {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19}, {SDL_SCANCODE_LEFTBRACKET, 0x1A}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_LCTRL, 0x1D}, {SDL_SCANCODE_A, 0x1E}, {SDL_SCANCODE_S, 0x1F},
    {SDL_SCANCODE_D, 0x20}, {SDL_SCANCODE_F, 0x21}, {SDL_SCANCODE_G, 0x22}, {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_J, 0x24}, {SDL_SCANCODE_K, 0x25}, {SDL_SCANCODE_L, 0x26}, {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28}, {SDL_SCANCODE_GRAVE, 0x29}, {SDL_SCANCODE_LSHIFT, 0x2A},
    {SDL_SCANCODE_BACKSLASH, 0x2B}, {SDL_SCANCODE_NONUSHASH, 0x2B}, {SDL_SCANCODE_Z, 0x2C}, {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_C, 0x2E}, {SDL_SCANCODE_V, 0x2F}, {SDL_SCANCODE_B, 0x30}, {SDL_SCANCODE_N, 0x31},
    {SDL_SCANCODE_M, 0x32}, {SDL_SCANCODE_COMMA, 0x33}, {SDL_SCANCODE_PERIOD, 0x34}, {SDL_SCANCODE_SLASH, 0x35},
    {SDL_SCANCODE_RSHIFT, 0x36}, {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_SPACE, 0x39}, {SDL_SCANCODE_CAPSLOCK, 0x3A}, {SDL_SCANCODE_F1, 0x3B}, {SDL_SCANCODE_F2, 0x3C},
    {SDL_SCANCODE_F3, 0x3D}, {SDL_SCANCODE_F4, 0x3E}, {SDL_SCANCODE_F5, 0x3F}, {SDL_SCANCODE_F6, 0x40},
    {SDL_SCANCODE_F7, 0x41}, {SDL_SCANCODE_F8, 0x42}, {SDL_SCANCODE_F9, 0x43}, {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45}, {SDL_SCANCODE_SCROLLLOCK, 0x46}, {SDL_SCANCODE_KP_7, 0x47},
    {SDL_SCANCODE_KP_8, 0x48}, {SDL_SCANCODE_KP_9, 0x49}, {SDL_SCANCODE_KP_MINUS, 0x4A}, {SDL_SCANCODE_KP_4, 0x4B},
    {SDL_SCANCODE_KP_5, 0x4C}, {SDL_SCANCODE_KP_6, 0x4D}, {SDL_SCANCODE_KP_PLUS, 0x4E}, {SDL_SCANCODE_KP_1, 0x4F},
    {SDL_SCANCODE_KP_2, 0x50}, {SDL_SCANCODE_KP_3, 0x51}, {SDL_SCANCODE_KP_0, 0x52}, {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56}, {SDL_SCANCODE_F11, 0x57}, {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_KP_ENTER, 0x9C}, {SDL_SCANCODE_RCTRL, 0x9D}, {SDL_SCANCODE_KP_DIVIDE, 0xB5},
    {SDL_SCANCODE_PRINTSCREEN, 0xB7}, {SDL_SCANCODE_RALT, 0xB8}, {SDL_SCANCODE_PAUSE, 0xC5},
    {SDL_SCANCODE_HOME, 0xC7}, {SDL_SCANCODE_UP, 0xC8}, {SDL_SCANCODE_PAGEUP, 0xC9}, {SDL_SCANCODE_LEFT, 0xCB},
    {SDL_SCANCODE_RIGHT, 0xCD}, {SDL_SCANCODE_END, 0xCF}, {SDL_SCANCODE_DOWN, 0xD0}, {SDL_SCANCODE_PAGEDOWN, 0xD1},
    {SDL_SCANCODE_INSERT, 0xD2}, {SDL_SCANCODE_DELETE, 0xD3}, {SDL_SCANCODE_LGUI, 0xDB}, {SDL_SCANCODE_RGUI, 0xDC},
    {SDL_SCANCODE_APPLICATION, 0xDD},
};

// Turns the pair list into an array indexed by SDL scan code, built at compile time, so a lookup
// is one read. Keys not listed stay 0, which callers take as no key. Two SDL keys may share a
// code, as BACKSLASH and NONUSHASH do with 0x2B.
constexpr std::array<uint8_t, SDL_NUM_SCANCODES> BuildScanTable() {
  std::array<uint8_t, SDL_NUM_SCANCODES> table{};
  for (const KeyPair& k : kKeys) table[size_t(k.sdl)] = uint8_t(k.scan);
  return table;
}
constexpr std::array<uint8_t, SDL_NUM_SCANCODES> kScanTable = BuildScanTable();

// The message words carry 16-bit sizes and positions.
int Word(int value) { return std::clamp(value, -32768, 32767); }

// Null once the window is destroyed, so events still queued for it are dropped in NextEvent.
void* NativeOf(Uint32 windowId) { return SDL_GetWindowFromID(windowId); }

// The first desktop window still open: the main window, which a quit request of the system
// (SIGINT or SIGTERM, which the window layer turns into SDL's quit event) closes through the
// engine's own quit path.
SDL_Window* g_first = nullptr;

// ---- windows the display destroys ----
// The display may destroy a window under the program (a window manager's "destroy", xdotool's
// windowclose). Its loss becomes the window's close, after whoever draws into it has left it;
// the requests still on their way to it fail, which Xlib's own error handler would answer by
// ending the process: ours lets those go.

// The windows made here, while they live (main thread only).
std::vector<SDL_Window*> g_natives;
// Guards g_lostWindows, because Xlib calls the error handler on whichever thread meets the error,
// which need not be the main one.
std::mutex g_lostMutex;
std::set<unsigned long> g_lostWindows;  // the X windows of SDL windows the display destroyed
XErrorHandler g_previousXHandler = nullptr;
bool g_xHandlerSet = false;

// Drops an error when its code says the window or drawable is gone, or when the resource it names
// is a window known to be lost, whatever the code. Other errors go to the handler that was
// installed before. Xlib ignores the returned value.
int TolerateLostWindows(Display* display, XErrorEvent* error) {
  bool lost = error->error_code == BadWindow || error->error_code == BadDrawable;
  {
    std::lock_guard<std::mutex> hold(g_lostMutex);
    lost = lost || g_lostWindows.count(error->resourceid) != 0;
  }
  if (lost) return 0;
  return g_previousXHandler ? g_previousXHandler(display, error) : 0;
}

// Returns 0 for a null window or one that is not on X11; no X window has that id. SDL needs the
// version filled in before the query, as it uses it to check the structure's layout.
unsigned long X11WindowOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return static_cast<unsigned long>(info.info.x11.window);
}

// The SDL window of an X window the display destroyed, marked lost; null for another.
SDL_Window* LostWindowOf(const SDL_SysWMmsg& message) {
  if (message.subsystem != SDL_SYSWM_X11 || message.msg.x11.event.type != DestroyNotify) return nullptr;
  const unsigned long gone = static_cast<unsigned long>(message.msg.x11.event.xdestroywindow.window);
  for (SDL_Window* window : g_natives) {
    // A window that DestroyNative took down has already left g_natives, so its own DestroyNotify
    // matches nothing here and causes no second close.
    if (X11WindowOf(window) != gone) continue;
    std::lock_guard<std::mutex> hold(g_lostMutex);
    g_lostWindows.insert(gone);
    return window;
  }
  return nullptr;
}

bool TranslateWindowEvent(const SDL_WindowEvent& e, Translated& out) {
  out.native = NativeOf(e.windowID);
  switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE:
      out.type = kMsgClose;
      return true;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      out.type = kMsgSize;
      // Each size has 16 bits in the message, so it is clamped rather than left to wrap: a width
      // of 70000 becomes 65535, not 4464.
      out.lParam = MakeLParam(std::clamp(e.data1, 0, 0xFFFF), std::clamp(e.data2, 0, 0xFFFF));
      return true;
    case SDL_WINDOWEVENT_MINIMIZED:
      // A minimised window has no client area.
      out.type = kMsgSize;
      out.lParam = 0;
      return true;
    case SDL_WINDOWEVENT_RESTORED: {
      int w = 0, h = 0;
      // The restored event carries no size, so the window is asked for its current one. This
      // undoes the zero size sent when it was minimised.
      if (SDL_Window* window = SDL_GetWindowFromID(e.windowID)) SDL_GetWindowSize(window, &w, &h);
      out.type = kMsgSize;
      out.lParam = MakeLParam(std::clamp(w, 0, 0xFFFF), std::clamp(h, 0, 0xFFFF));
      return true;
    }
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      out.type = kMsgActivate;
      out.wParam = 1;
      return true;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      out.type = kMsgActivate;
      out.wParam = 0;
      return true;
    default:
      return false;
  }
}

// Returns false for an event that has no message. The result is cleared first, so nothing of an
// earlier event remains, but it may be partly filled on false and counts only on true.
bool Translate(const SDL_Event& e, Translated& out) {
  out = Translated();
  switch (e.type) {
    case SDL_WINDOWEVENT:
      return TranslateWindowEvent(e.window, out);
    case SDL_SYSWMEVENT: {
      // Only Start's X11 branch enables these events. LostWindowOf also records the window's id,
      // so from here on errors naming it are tolerated.
      SDL_Window* lost = e.syswm.msg ? LostWindowOf(*e.syswm.msg) : nullptr;
      if (!lost) return false;
      // Nothing may draw into it any more, then it closes as its close button would.
      NativeWindowGoing(lost);
      out.native = lost;
      out.type = kMsgClose;
      return true;
    }
    case SDL_QUIT:
      // A quit event names no window, so it is addressed to g_first. With g_first null, NextEvent
      // drops it.
      out.native = g_first;
      out.type = kMsgClose;
      return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      // The system's own repeats change no key state.
      if (e.key.repeat) return false;
      const int scan = ScanCodeOf(e.key.keysym.scancode);
      if (!scan) return false;
      out.native = NativeOf(e.key.windowID);
      out.type = e.type == SDL_KEYDOWN ? kMsgKeyDown : kMsgKeyUp;
      out.wParam = scan;
      // Packs the key details as Windows does: repeat count 1 in the low word, the 7-bit scan code
      // from bit 16, the extended flag in bit 24, and for a release the top two bits. Up arrow,
      // 0xC8, gives 0x01480001 when pressed and 0xC1480001 when released.
      uint32_t bits = uint32_t(scan & 0x7F) << 16 | 1u;
      if (scan & 0x80) bits |= 1u << 24;
      if (e.type == SDL_KEYUP) bits |= 0xC0000000u;
      out.lParam = intptr_t(bits);
      return true;
    }
    case SDL_MOUSEMOTION:
      out.native = NativeOf(e.motion.windowID);
      out.type = kMsgMouseMove;
      out.lParam = MakeLParam(Word(e.motion.x), Word(e.motion.y));
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const bool down = e.type == SDL_MOUSEBUTTONDOWN;
      out.native = NativeOf(e.button.windowID);
      out.lParam = MakeLParam(Word(e.button.x), Word(e.button.y));
      switch (e.button.button) {
        case SDL_BUTTON_LEFT: out.type = down ? kMsgLButtonDown : kMsgLButtonUp; return true;
        case SDL_BUTTON_RIGHT: out.type = down ? kMsgRButtonDown : kMsgRButtonUp; return true;
        case SDL_BUTTON_MIDDLE: out.type = down ? kMsgMButtonDown : kMsgMButtonUp; return true;
        default: return false;
      }
    }
    case SDL_MOUSEWHEEL: {
      if (e.wheel.y == 0) return false;
      out.native = NativeOf(e.wheel.windowID);
      out.type = kMsgMouseWheel;
      // One notch counts 120. The clamp to 273 keeps the product within a signed 16-bit word: 273
      // * 120 is 32760, while 274 * 120 would be 32880 and change sign.
      const int delta = std::clamp(e.wheel.y, -273, 273) * 120;
      // The delta sits in the high word as two's complement: one notch up gives 0x00780000, one
      // down 0xFF880000.
      out.wParam = intptr_t(uint32_t(delta & 0xFFFF) << 16);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// Returns 0 for a code outside SDL's range as well as for a key without an entry, so a caller
// needs only one test.
int ScanCodeOf(int sdlScancode) {
  if (sdlScancode < 0 || sdlScancode >= SDL_NUM_SCANCODES) return 0;
  return kScanTable[size_t(sdlScancode)];
}

// Both hints are set before the video subsystem starts, since SDL decides about its signal
// handlers during initialisation. On failure why, if given, receives SDL's error text.
bool Start(std::string* why) {
  // Closing the last window is the close button's message alone; SDL's quit event then
  // means a signal.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // The termination signals are the engine's own (QuitSignal.h), which asks for the quit
  // through RequestQuit.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (why) *why = SDL_GetError();
    return false;
  }
  // The driver name can be null, and a std::string must not be built from a null pointer.
  if (std::string(SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "") == "x11") {
    // The display's own messages tell of a window it destroyed.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    // Installed once per process, even if Start runs again after Stop. A second installation would
    // return our own handler as the previous one, and it would then call itself without end.
    if (!g_xHandlerSet) {
      g_previousXHandler = XSetErrorHandler(&TolerateLostWindows);
      g_xHandlerSet = true;
    }
  }
  return true;
}

void Stop() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

bool RequestQuit() {
  SDL_Event e = {};
  e.type = SDL_QUIT;
  // SDL returns 1 only for a queued event; 0 means an event filter dropped it and a negative value
  // is an error.
  return SDL_PushEvent(&e) == 1;
}

// Returns null when SDL cannot create the window; a failed window is neither remembered as the
// first nor listed. Sizes below 1 are raised to 1.
void* CreateNative(const std::string& title, int width, int height) {
  // The renderer shows its frames in it through its GL context; a window of SDL's off-screen
  // or dummy driver shows nothing, and so takes no GL surface.
  const char* driver = SDL_GetCurrentVideoDriver();
  const bool shown = driver && std::string(driver) != "offscreen" && std::string(driver) != "dummy";
  // Has to come before SDL_CreateWindow, because SDL applies its GL attributes when the window is
  // created.
  if (shown) PrepareGlWindows();
  SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        std::max(1, width), std::max(1, height),
                                        SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN | (shown ? SDL_WINDOW_OPENGL : 0));
  if (!g_first) g_first = window;
  if (window) g_natives.push_back(window);
  return window;
}

void DestroyNative(void* native) {
  if (!native) return;
  if (native == g_first) g_first = nullptr;
  g_natives.erase(std::remove(g_natives.begin(), g_natives.end(), static_cast<SDL_Window*>(native)), g_natives.end());
  // The X id is read while the SDL window still exists. It leaves the lost set only after the
  // destruction, so errors arriving during SDL_DestroyWindow are still tolerated. Removing it also
  // matters because the X server may give the same id to a later window.
  const unsigned long x11 = X11WindowOf(static_cast<SDL_Window*>(native));
  SDL_DestroyWindow(static_cast<SDL_Window*>(native));
  std::lock_guard<std::mutex> hold(g_lostMutex);
  g_lostWindows.erase(x11);
}

void SetTitle(void* native, const std::string& title) {
  if (native) SDL_SetWindowTitle(static_cast<SDL_Window*>(native), title.c_str());
}

// Sizes below 1 are ignored, and so is the size the window already has, which spares the display a
// needless request.
void SetSize(void* native, int width, int height) {
  if (!native || width < 1 || height < 1) return;
  auto* window = static_cast<SDL_Window*>(native);
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  if (w != width || h != height) SDL_SetWindowSize(window, width, height);
}

void Show(void* native, bool show) {
  if (!native) return;
  if (show) {
    SDL_ShowWindow(static_cast<SDL_Window*>(native));
  } else {
    SDL_HideWindow(static_cast<SDL_Window*>(native));
  }
}

// Asks about display 0 only. On failure the outputs keep their old values.
bool DesktopSize(int* width, int* height) {
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0 || mode.w < 1 || mode.h < 1) return false;
  *width = mode.w;
  *height = mode.h;
  return true;
}

// Skips events that give no message or no window and returns the first usable one. False means
// that the queue is empty, and out is then not to be used.
bool NextEvent(Translated& out) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (Translate(e, out) && out.native) return true;
  }
  return false;
}

// ---- events made for tests ----

namespace {

// SDL's window ids start at 1, so 0 can stand for a window that is unknown or headless.
Uint32 IdOf(Handle window) {
  auto* native = static_cast<SDL_Window*>(GetNativeWindow(window));
  return native ? SDL_GetWindowID(native) : 0;
}

bool Push(SDL_Event& e) { return SDL_PushEvent(&e) == 1; }

}  // namespace

// Only a resize uses width and height: minimising reports a zero size, and restoring reads the
// window's real one.
bool PushWindowChange(Handle window, WindowChange change, int width, int height) {
  const Uint32 id = IdOf(window);
  if (!id) return false;
  SDL_Event e = {};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = id;
  e.window.data1 = width;
  e.window.data2 = height;
  switch (change) {
    case WindowChange::kClose: e.window.event = SDL_WINDOWEVENT_CLOSE; break;
    case WindowChange::kResize: e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED; break;
    case WindowChange::kMinimise: e.window.event = SDL_WINDOWEVENT_MINIMIZED; break;
    case WindowChange::kRestore: e.window.event = SDL_WINDOWEVENT_RESTORED; break;
    case WindowChange::kFocusGained: e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED; break;
    case WindowChange::kFocusLost: e.window.event = SDL_WINDOWEVENT_FOCUS_LOST; break;
    // Replaces the event type set above, so the event becomes a quit for the whole program. The
    // window must still be a desktop one, as the id is checked first.
    case WindowChange::kQuitRequest: e.type = SDL_QUIT; break;
  }
  return Push(e);
}

// True says only that the event was queued. Translate later drops a repeat, and also a key that
// has no entry in the scan table.
bool PushKey(Handle window, int sdlScancode, bool down, bool repeat) {
  const Uint32 id = IdOf(window);
  if (!id) return false;
  SDL_Event e = {};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = id;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.scancode = static_cast<SDL_Scancode>(sdlScancode);
  return Push(e);
}

bool PushMouseMotion(Handle window, int x, int y) {
  const Uint32 id = IdOf(window);
  if (!id) return false;
  SDL_Event e = {};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = id;
  e.motion.x = x;
  e.motion.y = y;
  return Push(e);
}

// Buttons other than left, middle and right can be queued too, but Translate gives them no
// message.
bool PushMouseButton(Handle window, int button, bool down, int x, int y) {
  const Uint32 id = IdOf(window);
  if (!id) return false;
  SDL_Event e = {};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = id;
  e.button.button = static_cast<Uint8>(button);
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.x = x;
  e.button.y = y;
  return Push(e);
}

// Positive notches turn the wheel up and negative ones down. Zero is queued but yields no message.
bool PushWheel(Handle window, int notches) {
  const Uint32 id = IdOf(window);
  if (!id) return false;
  SDL_Event e = {};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = id;
  e.wheel.y = notches;
  return Push(e);
}

}  // namespace tln::win::desktop
