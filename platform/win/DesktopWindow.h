#pragma once
// The desktop back end of the window layer: SDL2 windows whose events become the window
// layer's messages. Only Window.cpp uses it; every call is made on the main thread.
#include <string>

#include "platform/win/Window.h"

namespace tln::win::desktop {

// Starts SDL's video; false (with the reason in *why) when it cannot.
bool Start(std::string* why);
void Stop();
// A resizable window of that client size, shown; null when SDL cannot make one.
void* CreateNative(const std::string& title, int width, int height);
void DestroyNative(void* native);
void SetTitle(void* native, const std::string& title);
void SetSize(void* native, int width, int height);
void Show(void* native, bool show);
// The desktop's size in pixels (its display's current mode); false when SDL cannot tell.
bool DesktopSize(int* width, int* height);

// What one SDL event means for the window layer: a message for the native window (type 0:
// nothing).
struct Translated {
  void* native = nullptr;
  unsigned type = kMsgNull;
  intptr_t wParam = 0;
  intptr_t lParam = 0;
};
// Queues the system's quit request, which the main window gets as its close; false when it
// cannot be queued.
bool RequestQuit();
// Takes the next waiting SDL event; false when none waits.
bool NextEvent(Translated& out);

// The keyboard scan code (extended keys | 0x80) of an SDL scan code; 0 for a key without one.
int ScanCodeOf(int sdlScancode);

}  // namespace tln::win::desktop
