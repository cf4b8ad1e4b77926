#pragma once
// The desktop as every library of the process sees it: which windows exist and which one is
// in the foreground. The window layer registers its windows here and reports activation;
// IsWindow (Window.h) answers from here, and DirectInput's foreground rule reads it. Part of
// the process's shared system library; every call is safe from any thread.
#include <cstdint>

namespace tln::win {

using Handle = void*;

void RegisterDesktopWindow(Handle window);
void UnregisterDesktopWindow(Handle window);
// The window that has the foreground (null for none: another program's, say).
Handle GetForegroundWindow();
// Makes a registered window the foreground one; null, or an unknown window, leaves none.
void SetForegroundWindow(Handle window);

// The drawing surface a desktop window stands on (the window system's own window object),
// for the renderer plug-in, which is handed only the window layer's handle. Null for a
// headless window or an unknown one.
void SetNativeWindow(Handle window, void* native);
void* GetNativeWindow(Handle window);
// Who draws into desktop windows hears of each one before it goes, to leave it first (the
// window system takes the window's drawing with it). Watchers are called outside the
// desktop's lock, on the thread that destroys the window.
using NativeWindowWatcher = void (*)(void* native, void* context);
void WatchNativeWindows(NativeWindowWatcher watcher, void* context);
void UnwatchNativeWindows(NativeWindowWatcher watcher, void* context);
void NativeWindowGoing(void* native);

// Watches the foreground: called after every change, with the window that lost it and the
// one that has it now (either may be null), outside the desktop's own lock.
using ForegroundWatcher = void (*)(Handle lost, Handle gained);
void SetForegroundWatcher(ForegroundWatcher watcher);

}  // namespace tln::win
