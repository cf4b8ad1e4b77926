#pragma once
// Worker threads: every worker gets a stop request and is joined; none is ever killed.
#include <signal.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>

namespace tln {

// An alternate signal stack for the calling thread, so that a fatal signal is still handled
// (and reported) when the thread's own stack is exhausted. Remove puts back the stack that
// was in place before Install, but only while this one is still the installed one; a stack
// someone installed over it since keeps this one mapped, as a handler may still run on it.
class SignalStack {
 public:
  // Room for the crash reporter, which runs on it; a guard page lies below.
  static constexpr size_t kBytes = size_t{1} << 20;

  SignalStack() = default;
  ~SignalStack() { Remove(); }
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

  bool Install();
  void Remove();
  bool IsInstalled() const { return m_mapping != nullptr; }
  // The lowest usable byte, null when not installed.
  const void* Base() const;

 private:
  void* m_mapping = nullptr;
  stack_t m_previous{};
};

class Thread {
 public:
  // The body receives the thread so it can poll StopRequested().
  using Body = std::function<void(Thread&)>;

  Thread() = default;
  ~Thread() { Join(); }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the body on a thread with an alternate signal stack of its own; false when a body
  // is already running.
  bool Start(Body body);
  void RequestStop() { m_stop.store(true, std::memory_order_release); }
  bool StopRequested() const { return m_stop.load(std::memory_order_acquire); }
  bool IsRunning() const { return m_thread.joinable(); }
  // Requests a stop and waits for the body to return.
  void Join();

 private:
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
};

// Sleeps the calling thread.
void SleepMs(unsigned ms);

}  // namespace tln
