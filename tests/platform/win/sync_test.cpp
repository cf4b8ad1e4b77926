// Kernel events and waits of the system library: auto-reset and manual events, duplicated
// handles, waiting for any of several handles, time-outs and failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win/Sync.h"

namespace {

using namespace tln::win;

TEST(SyncTest, AutoResetEventLetsOneWaitThroughPerSignal) {
  // The first argument picks manual reset and the second the starting state, so this auto-reset
  // event begins signalled and the first wait passes without a SetEvent. That wait uses the signal
  // up, and the next one times out.
  Handle event = CreateEvent(false, true);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), kWaitObject0);
  EXPECT_EQ(WaitForSingleObject(event, 0), kWaitTimeout);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_TRUE(SetEvent(event));  // signals do not add up
  EXPECT_EQ(WaitForSingleObject(event, 10), kWaitObject0);
  EXPECT_EQ(WaitForSingleObject(event, 10), kWaitTimeout);
  EXPECT_TRUE(CloseHandle(event));
}

TEST(SyncTest, ManualEventStaysSignalledUntilReset) {
  Handle event = CreateEvent(true, false);
  EXPECT_EQ(WaitForSingleObject(event, 0), kWaitTimeout);
  SetEvent(event);
  // A wait on a manual event leaves the signal in place, so the same wait passes twice and only
  // ResetEvent ends it.
  EXPECT_EQ(WaitForSingleObject(event, 0), kWaitObject0);
  EXPECT_EQ(WaitForSingleObject(event, 0), kWaitObject0);
  ResetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 0), kWaitTimeout);
  CloseHandle(event);
}

TEST(SyncTest, DuplicateIsAnotherHandleToTheSameEvent) {
  // The count is compared with this starting value, so handles already open elsewhere in the
  // process do not matter.
  const int open = OpenHandleCount();
  Handle event = CreateEvent(false, false);
  Handle copy = DuplicateHandle(event);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, event);
  EXPECT_EQ(OpenHandleCount(), open + 2);
  SetEvent(event);
  EXPECT_EQ(WaitForSingleObject(copy, 0), kWaitObject0);
  // The event lives on while a handle is open.
  EXPECT_TRUE(CloseHandle(event));
  // The wait on the copy used up the earlier signal, so the next wait can pass only through this
  // new one, set after the first handle was closed.
  SetEvent(copy);
  EXPECT_EQ(WaitForSingleObject(copy, 0), kWaitObject0);
  EXPECT_TRUE(CloseHandle(copy));
  EXPECT_EQ(OpenHandleCount(), open);
  EXPECT_EQ(DuplicateHandle(nullptr), nullptr);
  EXPECT_FALSE(CloseHandle(nullptr));
}

TEST(SyncTest, WaitAnyGivesTheLowestSignalledIndex) {
  Handle events[4];
  for (Handle& e : events) e = CreateEvent(false, false);
  // Signalled in the order 3, 1 so that index and not signalling order decides. Each wait resets
  // just the event it reports: the first gives 1, the second still finds 3, and the third has
  // nothing left and times out.
  SetEvent(events[3]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(4, events, kInfinite), kWaitObject0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(4, events, kInfinite), kWaitObject0 + 3);
  EXPECT_EQ(WaitForMultipleObjects(4, events, 20), kWaitTimeout);
  for (Handle e : events) CloseHandle(e);
}

TEST(SyncTest, WaitWakesWhenAnotherThreadSignals) {
  Handle events[2] = {CreateEvent(false, false), CreateEvent(false, false)};
  std::atomic<uint32_t> result{0};
  std::thread waiter([&] { result = WaitForMultipleObjects(2, events, kInfinite); });
  // Gives the waiter time to block first. If it starts late, the auto-reset event holds the signal
  // and the result is the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  SetEvent(events[1]);
  waiter.join();
  EXPECT_EQ(result.load(), kWaitObject0 + 1);
  // Both signal while two threads wait: each wait takes one.
  std::atomic<int> woken{0};
  std::thread a([&] { woken += WaitForSingleObject(events[0], 5000) == kWaitObject0; });
  std::thread b([&] { woken += WaitForSingleObject(events[0], 5000) == kWaitObject0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  SetEvent(events[0]);
  // One waiter has to take the first signal before the second is set. Back to back, the two could
  // merge into one, leaving the other thread to time out and woken at 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  SetEvent(events[0]);
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
  for (Handle e : events) CloseHandle(e);
}

TEST(SyncTest, BadWaitsFail) {
  Handle event = CreateEvent(false, true);
  Handle none[1] = {nullptr};
  Handle many[kMaxWaitObjects + 1];
  // Each entry is a valid handle, so only the count, one above the limit, is wrong.
  for (Handle& h : many) h = event;
  EXPECT_EQ(WaitForMultipleObjects(0, &event, 0), kWaitFailed);
  EXPECT_EQ(WaitForMultipleObjects(kMaxWaitObjects + 1, many, 0), kWaitFailed);
  EXPECT_EQ(WaitForMultipleObjects(1, none, 0), kWaitFailed);
  EXPECT_EQ(WaitForMultipleObjects(1, nullptr, 0), kWaitFailed);
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_EQ(WaitForSingleObject(event, 0), kWaitObject0) << "a failed wait took nothing";
  CloseHandle(event);
}

TEST(SyncTest, PlannedFailuresSkipThenFail) {
  // Skips one call, then fails two: the first and fourth creations succeed, the second and third
  // return null.
  FailSyncCalls(SyncCall::kCreateEvent, 1, 2);
  Handle first = CreateEvent(false, false);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(CreateEvent(false, false), nullptr);
  EXPECT_EQ(CreateEvent(false, false), nullptr);
  Handle fourth = CreateEvent(false, false);
  EXPECT_NE(fourth, nullptr);
  FailSyncCalls(SyncCall::kDuplicateHandle, 0, 1);
  EXPECT_EQ(DuplicateHandle(first), nullptr);
  Handle shared = ShareHandle(first);
  EXPECT_NE(shared, nullptr) << "the system's own copies are not planned calls";
  FailSyncCalls(SyncCall::kWait, 0, -1);
  SetEvent(first);
  EXPECT_EQ(WaitForSingleObject(first, 0), kWaitFailed);
  // With the plan cleared, the next wait still finds the signal set before the planned failure, so
  // the failed wait did not consume it.
  ClearSyncFailures();
  EXPECT_EQ(WaitForSingleObject(first, 0), kWaitObject0);
  for (Handle h : {first, fourth, shared}) CloseHandle(h);
}

}  // namespace
