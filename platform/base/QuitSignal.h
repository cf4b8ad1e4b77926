#pragma once
// The termination signals of the process (SIGINT, Ctrl+C at a terminal, and SIGTERM): their
// handler only notes the request; the message queue turns it into a quit, and code that can
// run long on the main thread (a script, a level load) reads it to stop early, so that the
// program ends through its normal shutdown.
#include <atomic>

namespace tln {

// Installs the handler of SIGINT and SIGTERM (again on each call, over whatever is there).
void WatchQuitSignals();
// A termination signal came that the message queue has not taken yet.
bool QuitSignalPending();
// The message queue's: true once for each signal that came since the last call.
bool TakeQuitSignal();
// The request itself, non-zero while one is pending: read where no call may be made. (The
// handler may run on any thread; a lock-free atomic is safe to store from it.)
const std::atomic<int>* QuitSignalFlag();

}  // namespace tln
