#include "platform/base/QuitSignal.h"

#include <signal.h>

namespace tln {

namespace {

std::atomic<int> g_quitRequested{0};
static_assert(std::atomic<int>::is_always_lock_free, "stored from a signal handler");

// Runs in signal context: one store, nothing else.
extern "C" void OnQuitSignal(int) { g_quitRequested.store(1, std::memory_order_relaxed); }

}  // namespace

void WatchQuitSignals() {
  struct sigaction action {};
  action.sa_handler = &OnQuitSignal;
  sigemptyset(&action.sa_mask);
  // A system call the signal interrupts goes on; the flag is read at the next safe point.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool QuitSignalPending() { return g_quitRequested.load(std::memory_order_relaxed) != 0; }

bool TakeQuitSignal() { return g_quitRequested.exchange(0, std::memory_order_relaxed) != 0; }

const std::atomic<int>* QuitSignalFlag() { return &g_quitRequested; }

}  // namespace tln
