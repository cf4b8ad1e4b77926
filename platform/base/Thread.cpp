#include "platform/base/Thread.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>

namespace tln {

namespace {

size_t PageBytes() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : 4096;
}

}  // namespace

bool SignalStack::Install() {
  if (m_mapping) return true;
  const size_t guard = PageBytes();
  void* mapping = mmap(nullptr, guard + kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
  if (mapping == MAP_FAILED) return false;
  // A handler that outgrows the stack faults on the guard instead of writing below it.
  mprotect(mapping, guard, PROT_NONE);
  stack_t ours{};
  ours.ss_sp = static_cast<char*>(mapping) + guard;
  ours.ss_size = kBytes;
  if (sigaltstack(&ours, &m_previous) != 0) {
    munmap(mapping, guard + kBytes);
    return false;
  }
  m_mapping = mapping;
  return true;
}

void SignalStack::Remove() {
  if (!m_mapping) return;
  const size_t guard = PageBytes();
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == Base() && !(current.ss_flags & SS_ONSTACK)) {
    stack_t previous = m_previous;
    if (previous.ss_flags & SS_DISABLE) previous = stack_t{nullptr, SS_DISABLE, 0};
    if (sigaltstack(&previous, nullptr) == 0) munmap(m_mapping, guard + kBytes);
  }
  m_mapping = nullptr;
}

const void* SignalStack::Base() const { return m_mapping ? static_cast<char*>(m_mapping) + PageBytes() : nullptr; }

bool Thread::Start(Body body) {
  if (m_thread.joinable()) return false;
  m_stop.store(false, std::memory_order_release);
  m_thread = std::thread([this, body = std::move(body)]() {
    // Set up at the thread's start and gone at its end (a new thread has none of its own).
    SignalStack stack;
    stack.Install();
    body(*this);
  });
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
