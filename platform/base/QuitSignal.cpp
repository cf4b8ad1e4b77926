#include "platform/base/QuitSignal.h"

#include <signal.h>

namespace tln {

namespace {

volatile std::sig_atomic_t g_quitRequested = 0;

// Runs in signal context: one store, nothing else.
extern "C" void OnQuitSignal(int) { g_quitRequested = 1; }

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

bool QuitSignalPending() { return g_quitRequested != 0; }

bool TakeQuitSignal() {
  if (!g_quitRequested) return false;
  g_quitRequested = 0;
  return true;
}

const volatile std::sig_atomic_t* QuitSignalFlag() { return &g_quitRequested; }

}  // namespace tln
