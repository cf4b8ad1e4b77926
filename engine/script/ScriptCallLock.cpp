#include "engine/script/ScriptCallLock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tln {
namespace {

std::atomic<int> g_waiting{0};
std::atomic<unsigned> g_taken{0};

}  // namespace

std::recursive_mutex& ScriptCallLock() {
  static std::recursive_mutex lock;
  return lock;
}

ScriptCallWaiting::ScriptCallWaiting() { g_waiting.fetch_add(1); }
ScriptCallWaiting::~ScriptCallWaiting() {
  g_waiting.fetch_sub(1);
  g_taken.fetch_add(1);
}

void LetScriptCallsThrough() {
  if (g_waiting.load() == 0) return;
  const unsigned taken = g_taken.load();
  // A waiter that gets the lock leaves the count; at most a few milliseconds are given.
  for (int i = 0; i < 40 && g_waiting.load() > 0 && g_taken.load() == taken; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace tln
