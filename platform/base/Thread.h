#pragma once
// Worker threads: every worker gets a stop request and is joined; none is ever killed.
#include <atomic>
#include <functional>
#include <thread>

namespace tln {

class Thread {
 public:
  // The body receives the thread so it can poll StopRequested().
  using Body = std::function<void(Thread&)>;

  Thread() = default;
  ~Thread() { Join(); }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the body; false when a body is already running.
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
