/*
 * Keeps one process-wide record of the existing windows, the foreground window and each window's
 * native object, behind a single mutex. A window has to be registered before it can take the
 * foreground or carry a native object, and unregistering it clears both. Foreground changes go
 * through one helper, which updates the record under the lock and calls the watcher after
 * releasing it.
 */
#include "platform/win/Desktop.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/win/Window.h"

namespace tln::win {

namespace {

struct DesktopState {
  std::mutex mutex;
  std::set<Handle> windows;
  Handle foreground = nullptr;
  std::map<Handle, void*> natives;
  std::vector<std::pair<NativeWindowWatcher, void*>> nativeWatchers;
};

DesktopState& D() {
  static DesktopState state;
  return state;
}

std::atomic<ForegroundWatcher> g_watcher{nullptr};

// With onlyIfForeground set, the change happens only while ifThis still holds the foreground, so
// closing a background window takes it from nobody.
void ChangeForeground(Handle next, bool onlyIfForeground, Handle ifThis) {
  Handle lost = nullptr;
  {
    DesktopState& d = D();
    std::lock_guard<std::mutex> hold(d.mutex);
    if (onlyIfForeground && d.foreground != ifThis) return;
    if (next && !d.windows.count(next)) next = nullptr;
    if (d.foreground == next) return;
    lost = d.foreground;
    d.foreground = next;
  }
  // The lock is released by now, so the watcher can call back into these functions; the mutex is
  // not recursive.
  if (ForegroundWatcher watcher = g_watcher.load(std::memory_order_acquire)) watcher(lost, next);
}

}  // namespace

void RegisterDesktopWindow(Handle window) {
  if (!window) return;
  DesktopState& d = D();
  std::lock_guard<std::mutex> hold(d.mutex);
  d.windows.insert(window);
}

void UnregisterDesktopWindow(Handle window) {
  if (!window) return;
  // Runs before the erase, so the foreground watcher hears of the loss while the window is still
  // registered.
  ChangeForeground(nullptr, true, window);
  DesktopState& d = D();
  std::lock_guard<std::mutex> hold(d.mutex);
  d.windows.erase(window);
  d.natives.erase(window);
}

bool IsWindow(Handle window) {
  if (!window) return false;
  DesktopState& d = D();
  std::lock_guard<std::mutex> hold(d.mutex);
  return d.windows.count(window) != 0;
}

Handle GetForegroundWindow() {
  DesktopState& d = D();
  std::lock_guard<std::mutex> hold(d.mutex);
  return d.foreground;
}

void SetNativeWindow(Handle window, void* native) {
  DesktopState& d = D();
  std::lock_guard<std::mutex> hold(d.mutex);
  // Without this check a late call could leave an entry for a window already unregistered.
  if (!d.windows.count(window)) return;
  if (native) {
    d.natives[window] = native;
  } else {
    d.natives.erase(window);
  }
}

void* GetNativeWindow(Handle window) {
  DesktopState& d = D();
  std::lock_guard<std::mutex> hold(d.mutex);
  auto it = d.natives.find(window);
  return it == d.natives.end() ? nullptr : it->second;
}

void WatchNativeWindows(NativeWindowWatcher watcher, void* context) {
  if (!watcher) return;
  DesktopState& d = D();
  std::lock_guard<std::mutex> hold(d.mutex);
  d.nativeWatchers.emplace_back(watcher, context);
}

void UnwatchNativeWindows(NativeWindowWatcher watcher, void* context) {
  DesktopState& d = D();
  std::lock_guard<std::mutex> hold(d.mutex);
  auto& w = d.nativeWatchers;
  // Function and context must both match; the same function watching with another context stays.
  w.erase(std::remove(w.begin(), w.end(), std::make_pair(watcher, context)), w.end());
}

void NativeWindowGoing(void* native) {
  if (!native) return;
  std::vector<std::pair<NativeWindowWatcher, void*>> watchers;
  {
    DesktopState& d = D();
    std::lock_guard<std::mutex> hold(d.mutex);
    // Calling from a copy lets a watcher add or remove watchers without deadlock or a broken
    // iteration.
    watchers = d.nativeWatchers;
  }
  for (const auto& [watcher, context] : watchers) watcher(native, context);
}

void SetForegroundWindow(Handle window) { ChangeForeground(window, false, nullptr); }

void SetForegroundWatcher(ForegroundWatcher watcher) { g_watcher.store(watcher, std::memory_order_release); }

}  // namespace tln::win
