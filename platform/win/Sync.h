#pragma once
// Kernel events and waits as the input plug-in and the DirectInput stand-in use them: events
// (auto-reset or manual), duplicated handles, and a wait for any of several handles with a
// time-out. Part of the process's shared system library, so a handle made in one library
// (the plug-in) can be signalled from another (DirectInput). Every call is safe from any
// thread.
#include <cstdint>

namespace tln::win {

using Handle = void*;  // null for none

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
// Wait results: kWaitObject0 + index of the handle that ended the wait.
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
constexpr uint32_t kMaxWaitObjects = 64;

// A new unnamed event; null when it cannot be made. An auto-reset event lets one wait through
// per signal and is then clear again; a manual one stays signalled until reset.
Handle CreateEvent(bool manualReset, bool initiallySignalled);
bool SetEvent(Handle event);
bool ResetEvent(Handle event);
// A second handle to the same object, which lives until its last handle is closed; null for
// an invalid handle (or a failure).
Handle DuplicateHandle(Handle handle);
// False for an invalid handle. A closed handle must not be used again.
bool CloseHandle(Handle handle);

// Waits until one of the handles is signalled (the lowest signalled index wins; an auto-reset
// event is cleared by the wait it ends) or the time runs out (kInfinite: never). kWaitFailed
// for a count of 0 or above kMaxWaitObjects, or an invalid handle.
uint32_t WaitForMultipleObjects(uint32_t count, const Handle* handles, uint32_t timeoutMs);
uint32_t WaitForSingleObject(Handle handle, uint32_t timeoutMs);

// A second handle to the same object for the system's own keeping (a device's notification
// event): planned failures do not touch it. Null for an invalid handle.
Handle ShareHandle(Handle handle);

// ---- for tests ----------------------------------------------------------------------------
enum class SyncCall { kCreateEvent, kDuplicateHandle, kWait };
// The calls of that kind after the next `skip` ones fail, `count` of them (-1: all): creation
// and duplication return null, a wait returns kWaitFailed.
void FailSyncCalls(SyncCall call, int skip, int count);
// How many planned failures of that kind are still to come (-1: all of them).
int PendingSyncFailures(SyncCall call);
// Forgets every planned failure.
void ClearSyncFailures();
// Handles open in the process.
int OpenHandleCount();

}  // namespace tln::win
