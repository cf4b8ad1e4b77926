#pragma once
// A recursive lock for short critical sections (the allocator's above all), usable with
// std::lock_guard / std::unique_lock.
//
// Re-entering costs no atomic read-modify-write. Otherwise there are two ways in:
// - The shared way: one compare-exchange to take the lock word, one exchange to release
//   it. A contended caller spins briefly, then sleeps on a futex.
// - The biased way: a thread that has taken the lock many times in a row with nobody else
//   in between is given the bias. It then enters with plain loads and stores only: it
//   marks itself inside (in a record of its own), then checks that it still has the
//   bias. This is what makes a lock on every allocation affordable.
//   Another thread that wants the lock takes the lock word, clears the bias, forces a
//   memory barrier on every thread of the process (membarrier), and waits for the
//   holder's mark to clear: after the barrier the holder's mark is visible, or the
//   holder sees that its bias is gone. Only the first foreign entry after a grant pays
//   for the barrier. Where membarrier is unavailable no bias is ever granted.
#include <atomic>
#include <cstdint>

namespace tln {

class RecursiveLock {
 public:
  RecursiveLock() = default;
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  __attribute__((always_inline)) void lock() {
    if (m_owner.load(std::memory_order_relaxed) == ThreadTag()) {
      ++m_depth;
      return;
    }
    ThreadRecord* self = CurrentThread();
    if (m_biasOwner.load(std::memory_order_relaxed) == self && EnterBiased(self)) return;
    LockShared(self);
  }

  bool try_lock() {
    if (m_owner.load(std::memory_order_relaxed) == ThreadTag()) {
      ++m_depth;
      return true;
    }
    ThreadRecord* self = CurrentThread();
    if (m_biasOwner.load(std::memory_order_relaxed) == self && EnterBiased(self)) return true;
    int expected = kFree;
    if (!m_state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
      return false;
    if ((m_biasOwner.load(std::memory_order_relaxed) != nullptr || m_biasEnabled) && !AfterSharedEntry(self, false)) {
      ReleaseShared();
      return false;
    }
    EnterOwned(nullptr);
    return true;
  }

  // Enters only where that needs no waiting and no call: a nested entry or the bias
  // holder's. False: nothing changed, use lock(). Lets a hot caller keep its fast path
  // free of calls.
  __attribute__((always_inline)) bool TryLockFast() {
    if (m_owner.load(std::memory_order_relaxed) == ThreadTag()) {
      ++m_depth;
      return true;
    }
    ThreadRecord* self = t_record;
    if (!self || m_biasOwner.load(std::memory_order_relaxed) != self) return false;
    std::atomic<RecursiveLock*>& first = self->inside[0];
    return first.load(std::memory_order_relaxed) == nullptr && EnterBiasedAt(self, first);
  }

  // Only the owning thread may call it, once per lock()/successful try_lock().
  __attribute__((always_inline)) void unlock() {
    if (--m_depth != 0) return;
    m_owner.store(0, std::memory_order_relaxed);
    if (std::atomic<RecursiveLock*>* mark = m_heldMark) {  // held the biased way
      mark->store(nullptr, std::memory_order_release);
      return;
    }
    ReleaseShared();
  }

 private:
  enum : int { kFree = 0, kHeld = 1, kHeldWithWaiters = 2 };
  static constexpr int kMarks = 4;

  // Names the calling thread among the live ones, the same in every library of the
  // process: the thread pointer (the address of the thread's control block).
  static uintptr_t ThreadTag() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }

  // One per thread (per library that links this code), made on its first lock and never
  // freed, so revokers may read it after the thread has ended. `inside` holds the locks
  // the thread holds the biased way; only the thread writes it.
  struct alignas(64) ThreadRecord {
    std::atomic<RecursiveLock*> inside[kMarks];
    ThreadRecord* nextRecord;
  };

  // Initial-exec: position-independent code reaches it without a call (a plug-in that
  // links this takes 8 bytes of the static TLS reserve).
  static inline thread_local ThreadRecord* t_record __attribute__((tls_model("initial-exec"))) = nullptr;
  static ThreadRecord* CurrentThread() {
    ThreadRecord* r = t_record;
    return r ? r : NewThreadRecord();
  }
  static ThreadRecord* NewThreadRecord();

  // `mark`: the holder's mark when it enters the biased way, null the shared way.
  void EnterOwned(std::atomic<RecursiveLock*>* mark) {
    m_owner.store(ThreadTag(), std::memory_order_relaxed);
    m_depth = 1;
    m_heldMark = mark;
  }

  // The bias holder's entry: mark itself inside, then check that the bias still stands.
  // The signal fence only keeps the compiler from swapping the store and the load; the
  // processor-level ordering comes from the revoker's membarrier. (A nested entry never
  // gets here: the holder finds itself in m_owner first, also after a revoke began.)
  __attribute__((always_inline)) bool EnterBiased(ThreadRecord* self) {
    std::atomic<RecursiveLock*>& first = self->inside[0];
    if (first.load(std::memory_order_relaxed) != nullptr) return EnterBiasedOtherMark(self);
    return EnterBiasedAt(self, first);
  }

  __attribute__((always_inline)) bool EnterBiasedAt(ThreadRecord* self, std::atomic<RecursiveLock*>& mark) {
    mark.store(this, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (m_biasOwner.load(std::memory_order_relaxed) == self) {
      EnterOwned(&mark);
      return true;
    }
    mark.store(nullptr, std::memory_order_release);
    return false;
  }
  bool EnterBiasedOtherMark(ThreadRecord* self);

  void ReleaseShared() {
    if (m_state.exchange(kFree, std::memory_order_release) == kHeldWithWaiters) WakeOne();
  }

  void LockShared(ThreadRecord* self);
  void LockContended();
  void WakeOne();
  // Bias bookkeeping after taking the lock word: revokes a bias (false, with the bias
  // left as it was, when `wait` is false and its holder is still inside), or grants the
  // caller the bias after a long enough run of entries.
  bool AfterSharedEntry(ThreadRecord* self, bool wait);

  // The owner is only ever compared with the caller's own tag: a thread finds itself
  // there exactly when it holds the lock, whatever other threads write meanwhile.
  std::atomic<uintptr_t> m_owner{0};
  std::atomic<int> m_state{kFree};
  unsigned m_depth = 0;                             // the holder's
  std::atomic<RecursiveLock*>* m_heldMark = nullptr;  // the holder's: its mark when biased
  // Bias state: changes only under the lock word.
  std::atomic<ThreadRecord*> m_biasOwner{nullptr};
  bool m_biasEnabled = true;  // cleared for good when membarrier is unavailable
  ThreadRecord* m_lastShared = nullptr;
  unsigned m_sharedRun = 0;
};

}  // namespace tln
