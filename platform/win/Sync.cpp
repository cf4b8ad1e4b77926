/*
 * Builds events and waits from mutexes and condition variables. A handle points to a record, the
 * record to a reference-counted event object that several handles can share. A wait looks for a
 * signalled object, then registers itself with the objects and sleeps; SetEvent marks the object
 * and wakes every registered thread, and each of them looks again to see who gets the signal.
 * Failures planned by tests are checked before creating, duplicating or waiting does its work.
 */
#include "platform/win/Sync.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

namespace tln::win {

namespace {

// A thread blocked in a wait, registered with every object it waits for.
struct Waiter {
  // Guards woken. SetEvent takes it while holding an object's mutex, so a wait must not take an
  // object's mutex while holding this one, or the two could deadlock.
  std::mutex mutex;
  std::condition_variable wake;
  bool woken = false;
};

struct EventObject {
  std::atomic<int> refs{1};
  std::mutex mutex;
  bool manual = false;
  bool signalled = false;
  std::vector<Waiter*> waiters;  // under mutex
};

// Each handle is a record of its own, so a duplicate is a different value, as handles are.
constexpr uint32_t kLiveHandle = 0x54484E44u;
struct HandleRecord {
  uint32_t tag = kLiveHandle;
  EventObject* object = nullptr;
};

std::atomic<int> g_openHandles{0};

void Retain(EventObject* object) { object->refs.fetch_add(1, std::memory_order_relaxed); }
void Drop(EventObject* object) {
  // The thread that drops the last reference deletes the object; acquire-release ordering makes
  // the other threads' earlier use of it complete before that.
  if (object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

EventObject* Resolve(Handle handle) {
  auto* record = static_cast<HandleRecord*>(handle);
  return record && record->tag == kLiveHandle ? record->object : nullptr;
}

Handle NewHandle(EventObject* object) {
  auto* record = new (std::nothrow) HandleRecord;
  if (!record) return nullptr;
  record->object = object;
  g_openHandles.fetch_add(1, std::memory_order_relaxed);
  return record;
}

// ---- planned failures ---------------------------------------------------------------------
struct Plan {
  int skip = 0;
  int count = 0;
};
// The number of SyncCall values, which index g_plans; a new kind of call needs a larger count
// here.
constexpr int kCallKinds = 3;
std::mutex g_planMutex;
Plan g_plans[kCallKinds];
// Lets calls skip the plan mutex while no failure has been planned.
std::atomic<bool> g_planned{false};

bool PlannedFailure(SyncCall call) {
  if (!g_planned.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> hold(g_planMutex);
  Plan& plan = g_plans[static_cast<int>(call)];
  if (plan.count == 0) return false;
  if (plan.skip > 0) {
    --plan.skip;
    return false;
  }
  // With skip 1 and count 2 the first call passes, the next two fail and later ones pass. A count
  // of -1 is not lowered, so it fails calls until the plan is replaced or cleared.
  if (plan.count > 0) --plan.count;
  return true;
}

// Takes the lowest signalled object, clearing an auto-reset one; -1 when none is signalled.
// With a waiter, registers it with every object it passes.
int TakeSignalled(EventObject* const* objects, uint32_t count, Waiter* waiter) {
  for (uint32_t i = 0; i < count; ++i) {
    EventObject* object = objects[i];
    std::lock_guard<std::mutex> hold(object->mutex);
    if (object->signalled) {
      if (!object->manual) object->signalled = false;
      // Objects after this one are neither cleared nor registered with, so their signals stay for
      // a later wait.
      return static_cast<int>(i);
    }
    if (waiter) object->waiters.push_back(waiter);
  }
  return -1;
}

void Unregister(EventObject* const* objects, uint32_t count, Waiter* waiter) {
  for (uint32_t i = 0; i < count; ++i) {
    EventObject* object = objects[i];
    std::lock_guard<std::mutex> hold(object->mutex);
    auto& list = object->waiters;
    // Removes every entry of the waiter, since an object given twice in one wait has registered it
    // twice.
    list.erase(std::remove(list.begin(), list.end(), waiter), list.end());
  }
}

}  // namespace

Handle CreateEvent(bool manualReset, bool initiallySignalled) {
  if (PlannedFailure(SyncCall::kCreateEvent)) return nullptr;
  auto* object = new (std::nothrow) EventObject;
  if (!object) return nullptr;
  object->manual = manualReset;
  object->signalled = initiallySignalled;
  Handle handle = NewHandle(object);
  if (!handle) delete object;
  return handle;
}

bool SetEvent(Handle event) {
  EventObject* object = Resolve(event);
  if (!object) return false;
  std::lock_guard<std::mutex> hold(object->mutex);
  object->signalled = true;
  // Waiters unregister under the object's mutex, so each one listed here still exists.
  for (Waiter* waiter : object->waiters) {
    {
      // Setting the flag under the waiter's mutex keeps the wake-up from falling between the
      // waiter's check of the flag and its going to sleep.
      std::lock_guard<std::mutex> waiterHold(waiter->mutex);
      waiter->woken = true;
    }
    waiter->wake.notify_one();
  }
  return true;
}

bool ResetEvent(Handle event) {
  EventObject* object = Resolve(event);
  if (!object) return false;
  std::lock_guard<std::mutex> hold(object->mutex);
  object->signalled = false;
  return true;
}

Handle DuplicateHandle(Handle handle) {
  // The handle is checked first, so an invalid one does not use up a planned failure.
  if (!Resolve(handle) || PlannedFailure(SyncCall::kDuplicateHandle)) return nullptr;
  return ShareHandle(handle);
}

Handle ShareHandle(Handle handle) {
  EventObject* object = Resolve(handle);
  if (!object) return nullptr;
  Retain(object);
  Handle copy = NewHandle(object);
  if (!copy) Drop(object);
  return copy;
}

bool CloseHandle(Handle handle) {
  auto* record = static_cast<HandleRecord*>(handle);
  if (!record || record->tag != kLiveHandle) return false;
  EventObject* object = record->object;
  record->tag = 0;
  delete record;
  g_openHandles.fetch_sub(1, std::memory_order_relaxed);
  Drop(object);
  return true;
}

uint32_t WaitForMultipleObjects(uint32_t count, const Handle* handles, uint32_t timeoutMs) {
  if (count == 0 || count > kMaxWaitObjects || !handles) return kWaitFailed;
  EventObject* objects[kMaxWaitObjects];
  for (uint32_t i = 0; i < count; ++i) {
    objects[i] = Resolve(handles[i]);
    if (!objects[i]) return kWaitFailed;
  }
  if (PlannedFailure(SyncCall::kWait)) return kWaitFailed;
  // The objects stay alive for the wait even when another thread closes their handles.
  for (uint32_t i = 0; i < count; ++i) Retain(objects[i]);
  // A fixed point in time, so waking up and losing the signal to another thread does not lengthen
  // the wait. It goes unused for kInfinite.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);

  uint32_t result = kWaitTimeout;
  int taken = TakeSignalled(objects, count, nullptr);
  if (taken >= 0) {
    result = kWaitObject0 + static_cast<uint32_t>(taken);
  } else if (timeoutMs != 0) {
    Waiter waiter;
    for (;;) {
      // Each object is checked and registered with under one hold of its mutex, so a signal set
      // after the check finds the waiter in the list and is not lost.
      taken = TakeSignalled(objects, count, &waiter);
      bool timedOut = false;
      if (taken < 0) {
        std::unique_lock<std::mutex> hold(waiter.mutex);
        const auto woken = [&waiter] { return waiter.woken; };
        if (timeoutMs == kInfinite) {
          waiter.wake.wait(hold, woken);
        } else {
          // Gives the value of woken at the end, so it is false only when the time ran out with no
          // signal sent.
          timedOut = !waiter.wake.wait_until(hold, deadline, woken);
        }
        waiter.woken = false;
      }
      // Needed on every path, since the waiter lives on this stack and may be registered with the
      // objects before the one taken.
      Unregister(objects, count, &waiter);
      // Another thread may have taken an auto-reset signal first, and then the loop registers
      // again. After a time-out this last look still catches a signal that came late.
      if (taken < 0) taken = TakeSignalled(objects, count, nullptr);
      if (taken >= 0) {
        result = kWaitObject0 + static_cast<uint32_t>(taken);
        break;
      }
      if (timedOut) break;
    }
  }
  for (uint32_t i = 0; i < count; ++i) Drop(objects[i]);
  return result;
}

uint32_t WaitForSingleObject(Handle handle, uint32_t timeoutMs) { return WaitForMultipleObjects(1, &handle, timeoutMs); }

void FailSyncCalls(SyncCall call, int skip, int count) {
  std::lock_guard<std::mutex> hold(g_planMutex);
  // Replaces the earlier plan for this kind of call; a negative skip counts as 0.
  g_plans[static_cast<int>(call)] = Plan{skip < 0 ? 0 : skip, count};
  g_planned.store(true, std::memory_order_release);
}

int PendingSyncFailures(SyncCall call) {
  std::lock_guard<std::mutex> hold(g_planMutex);
  return g_plans[static_cast<int>(call)].count;
}

void ClearSyncFailures() {
  std::lock_guard<std::mutex> hold(g_planMutex);
  for (Plan& plan : g_plans) plan = Plan{};
  g_planned.store(false, std::memory_order_release);
}

int OpenHandleCount() { return g_openHandles.load(std::memory_order_relaxed); }

}  // namespace tln::win
