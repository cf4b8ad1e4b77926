#pragma once
// The script machine's call lock: one process-wide recursive lock that every thread holds while
// it is inside the script machine, so that no two threads ever run scripts at once. The main
// thread holds it through start-up and each frame; a worker that calls a script handler takes
// it first, counted as waiting meanwhile, and the main thread lets such waiters in between
// frames.
#include <mutex>

namespace tln {

std::recursive_mutex& ScriptCallLock();

// A worker's wait for the lock, counted while it lasts.
class ScriptCallWaiting {
 public:
  ScriptCallWaiting();
  ~ScriptCallWaiting();
  ScriptCallWaiting(const ScriptCallWaiting&) = delete;
  ScriptCallWaiting& operator=(const ScriptCallWaiting&) = delete;
};

// Called without the lock: while a worker waits for it, gives it a short moment (bounded) to
// take it.
void LetScriptCallsThrough();

}  // namespace tln
