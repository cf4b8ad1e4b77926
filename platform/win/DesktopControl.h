#pragma once
// What tests feed the desktop back end: events of the display, made from plain values and
// queued in SDL's event queue as the display would queue them, for a desktop window of the
// window layer. They become messages when the queue is next read. Main thread only.
#include "platform/win/Window.h"

namespace tln::win::desktop {

// kQuitRequest: the system asks the program to end (a signal), for no window in particular.
enum class WindowChange { kClose, kResize, kMinimise, kRestore, kFocusGained, kFocusLost, kQuitRequest };

// False when the window has no desktop window or SDL refuses the event.
bool PushWindowChange(Handle window, WindowChange change, int width = 0, int height = 0);
// sdlScancode: SDL's scan code (the USB usage of the key).
bool PushKey(Handle window, int sdlScancode, bool down, bool repeat = false);
bool PushMouseMotion(Handle window, int x, int y);
// button: 1 left, 2 middle, 3 right (SDL's numbers).
bool PushMouseButton(Handle window, int button, bool down, int x, int y);
bool PushWheel(Handle window, int notches);

}  // namespace tln::win::desktop
