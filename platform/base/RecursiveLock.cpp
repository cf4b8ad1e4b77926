#include "platform/base/RecursiveLock.h"

#include <sched.h>

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tln {
namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Critical sections guarded by this lock last tens of nanoseconds: spinning this long
// usually sees the holder leave before a sleep would even start.
constexpr int kSpinRounds = 32;
// Shared entries in a row by one thread before it is given the bias: long enough that a
// thread allocating now and then from time to time does not make the owner pay for a
// revoke barrier often.
constexpr unsigned kBiasGrantRun = 16384;

#if defined(__linux__)
// std::atomic<int> is a plain int in memory, as the futex call needs.
static_assert(sizeof(std::atomic<int>) == sizeof(int));

inline int* FutexWord(std::atomic<int>& a) { return reinterpret_cast<int*>(&a); }

void FutexWait(std::atomic<int>& a, int expected) {
  syscall(SYS_futex, FutexWord(a), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWakeOne(std::atomic<int>& a) { syscall(SYS_futex, FutexWord(a), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

// Registers the process for expedited membarrier once; false when the kernel lacks it.
bool MembarrierReady() {
  static const bool ready = syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  return ready;
}

// A full memory barrier on every running thread of the process (a thread that is not
// running passed one when it was switched out): afterwards the biased thread's mark is
// visible to the caller, or the biased thread's next load sees its bias gone.
// A forked child starts unregistered: register again there. The global command needs no
// registration and is the last resort (slower, but it only runs on a revoke).
void HeavyBarrier() {
  if (syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) return;
  if (syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 &&
      syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
    return;
  syscall(SYS_membarrier, MEMBARRIER_CMD_GLOBAL, 0, 0);
}
#else
bool MembarrierReady() { return false; }
void HeavyBarrier() {}
#endif

}  // namespace

void RecursiveLock::LockShared(ThreadRecord* self) {
  int expected = kFree;
  if (!m_state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
    LockContended();
  // The owner fields belong to a biased holder until it has left: settle the bias first.
  if (m_biasOwner.load(std::memory_order_relaxed) != nullptr || m_biasEnabled) AfterSharedEntry(self, true);
  EnterOwned(nullptr);
}

void RecursiveLock::LockContended() {
  for (int i = 0; i < kSpinRounds; ++i) {
    CpuRelax();
    int state = m_state.load(std::memory_order_relaxed);
    // Taking a free word as kHeld is safe with sleepers around: a woken sleeper marks
    // the word again before it sleeps anew, so the next release still wakes one.
    if (state == kFree &&
        m_state.compare_exchange_weak(state, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
      return;
  }
  // Mark the lock as having sleepers; whoever gets it this way keeps the mark, so the
  // next release wakes the remaining sleepers one at a time.
  while (m_state.exchange(kHeldWithWaiters, std::memory_order_acquire) != kFree) {
#if defined(__linux__)
    FutexWait(m_state, kHeldWithWaiters);
#else
    m_state.wait(kHeldWithWaiters, std::memory_order_relaxed);
#endif
  }
}

void RecursiveLock::WakeOne() {
#if defined(__linux__)
  FutexWakeOne(m_state);
#else
  m_state.notify_one();
#endif
}

bool RecursiveLock::EnterBiasedOtherMark(ThreadRecord* self) {
  for (std::atomic<RecursiveLock*>& mark : self->inside) {
    if (mark.load(std::memory_order_relaxed) == nullptr) return EnterBiasedAt(self, mark);
  }
  return false;  // inside too many biased locks at once: the shared way
}

RecursiveLock::ThreadRecord* RecursiveLock::NewThreadRecord() {
  // Kept reachable from one list, so leak checkers see them as held on purpose.
  static std::atomic<ThreadRecord*> all{nullptr};
  void* memory = std::aligned_alloc(alignof(ThreadRecord), sizeof(ThreadRecord));
  if (!memory) std::abort();  // a thread that cannot get 64 bytes cannot run anything
  auto* r = ::new (memory) ThreadRecord{};
  r->nextRecord = all.load(std::memory_order_relaxed);
  while (!all.compare_exchange_weak(r->nextRecord, r, std::memory_order_release, std::memory_order_relaxed)) {
  }
  t_record = r;
  return r;
}

bool RecursiveLock::AfterSharedEntry(ThreadRecord* self, bool wait) {
  ThreadRecord* const biased = m_biasOwner.load(std::memory_order_relaxed);
  if (biased) {
    m_biasOwner.store(nullptr, std::memory_order_seq_cst);
    // Our own bias needs no wait: we did not hold the lock, so we are not inside.
    if (biased != self) {
      HeavyBarrier();
      // Now the holder's mark is visible, or its next entry sees the bias gone.
      for (std::atomic<RecursiveLock*>& mark : biased->inside) {
        for (int spins = 0; mark.load(std::memory_order_acquire) == this; ++spins) {
          if (!wait) {
            m_biasOwner.store(biased, std::memory_order_relaxed);  // the next entrant revokes
            return false;
          }
          if (spins < kSpinRounds)
            CpuRelax();
          else
            sched_yield();
        }
      }
    }
    m_lastShared = self;
    m_sharedRun = 0;
    return true;
  }
  if (!m_biasEnabled) return true;
  if (m_lastShared == self) {
    ++m_sharedRun;
  } else {
    m_lastShared = self;
    m_sharedRun = 1;
  }
  if (m_sharedRun >= kBiasGrantRun) {
    m_sharedRun = 0;
    if (MembarrierReady())
      m_biasOwner.store(self, std::memory_order_relaxed);
    else
      m_biasEnabled = false;
  }
  return true;
}

}  // namespace tln
