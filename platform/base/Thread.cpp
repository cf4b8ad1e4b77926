#include "platform/base/Thread.h"

#include <chrono>

namespace tln {

bool Thread::Start(Body body) {
  if (m_thread.joinable()) return false;
  m_stop.store(false, std::memory_order_release);
  m_thread = std::thread([this, body = std::move(body)]() { body(*this); });
  return true;
}

void Thread::Join() {
  if (!m_thread.joinable()) return;
  RequestStop();
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();  // a body that ends its own thread object cannot join itself
    return;
  }
  m_thread.join();
}

void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace tln
