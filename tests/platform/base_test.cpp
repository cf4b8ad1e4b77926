/*
 * Exercises the operating system layer against the real system: threads and their signal stacks,
 * the clock, locks, shared libraries, mapped files and the clipboard. The tests stand alone, but
 * threads also serve the lock test, since only a second thread can show that a lock is held. Some
 * state belongs to the whole process, such as the clock source, and the test that replaces it puts
 * the old one back. Files are made in the working directory and removed at the end of their test,
 * and the library test needs its plug-in beside the executable.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/base/Clipboard.h"
#include "platform/base/Clock.h"
#include "platform/base/FileMapping.h"
#include "platform/base/Library.h"
#include "platform/base/RecursiveLock.h"
#include "platform/base/Thread.h"

namespace {

// The process id keeps two runs of the tests in the same folder from writing each other's files.
std::string TempFile(const char* tag) { return std::string("platform_") + tag + "_" + std::to_string(getpid()); }

TEST(Thread, StopRequestReachesTheBodyAndJoinWaits) {
  std::atomic<int> loops{0};
  tln::Thread t;
  ASSERT_TRUE(t.Start([&](tln::Thread& self) {
    while (!self.StopRequested()) {
      ++loops;
      tln::SleepMs(1);
    }
  }));
  EXPECT_FALSE(t.Start([](tln::Thread&) {}));  // one body at a time
  while (loops.load() < 3) tln::SleepMs(1);
  t.Join();
  EXPECT_FALSE(t.IsRunning());
  // The body counts about once a millisecond, so one still running would move the count during the
  // 5 ms sleep.
  int after = loops.load();
  tln::SleepMs(5);
  EXPECT_EQ(loops.load(), after);
  // It can run again after a join.
  std::atomic<bool> ran{false};
  ASSERT_TRUE(t.Start([&](tln::Thread&) { ran = true; }));
  t.Join();
  EXPECT_TRUE(ran.load());
}

// A fatal signal must find a stack even when the thread's own is used up: every thread the
// platform layer starts has an alternate stack of its own, gone again when the thread ends.
TEST(Thread, EachThreadHasItsOwnSignalStack) {
  stack_t callerBefore{};
  ASSERT_EQ(sigaltstack(nullptr, &callerBefore), 0);
  stack_t seen[2]{};
  {
    // The bodies run until a stop is requested and nothing here joins them, so leaving this block
    // must both stop and join the threads. The stacks they saw are kept outside it to be checked
    // afterwards.
    tln::Thread threads[2];
    std::atomic<int> ready{0};
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(threads[i].Start([&, i](tln::Thread& self) {
        // With a null first argument sigaltstack changes nothing and only reports the calling
        // thread's stack.
        sigaltstack(nullptr, &seen[i]);
        ++ready;
        while (!self.StopRequested()) tln::SleepMs(1);
      }));
    }
    while (ready.load() < 2) tln::SleepMs(1);
  }
  for (const stack_t& s : seen) {
    EXPECT_FALSE(s.ss_flags & SS_DISABLE);
    EXPECT_NE(s.ss_sp, nullptr);
    EXPECT_GE(s.ss_size, tln::SignalStack::kBytes);
    EXPECT_NE(s.ss_sp, callerBefore.ss_sp);
    // Unmapped with its thread.
    unsigned char resident = 0;
    // mincore wants an address on a page boundary, so the stack's start is rounded down to its
    // page. It fails with -1 when the page isn't mapped, which shows that the stack was released.
    const uintptr_t page = reinterpret_cast<uintptr_t>(s.ss_sp) & ~static_cast<uintptr_t>(sysconf(_SC_PAGESIZE) - 1);
    EXPECT_EQ(mincore(reinterpret_cast<void*>(page), 1, &resident), -1);
  }
  EXPECT_NE(seen[0].ss_sp, seen[1].ss_sp);
  stack_t callerAfter{};
  ASSERT_EQ(sigaltstack(nullptr, &callerAfter), 0);
  // The test's own thread must keep its signal stack: starting others may not replace it.
  EXPECT_EQ(callerAfter.ss_sp, callerBefore.ss_sp);
  EXPECT_EQ(callerAfter.ss_flags, callerBefore.ss_flags);
}

TEST(Clock, TestsCanReplaceTheSource) {
  uint64_t a = tln::MonotonicMicros();
  uint64_t b = tln::MonotonicMicros();
  EXPECT_LE(a, b);
  static uint64_t fake = 0;
  // The value is static because a lambda without captures can read it, and 2500 microseconds must
  // read as 2.5 ms.
  fake = 2500;
  tln::ClockFn old = tln::SetClockSource([]() { return fake; });
  EXPECT_EQ(tln::MonotonicMicros(), 2500u);
  EXPECT_DOUBLE_EQ(tln::MonotonicMs(), 2.5);
  tln::SetClockSource(old);
  EXPECT_GE(tln::MonotonicMicros(), b);
}

TEST(RecursiveLock, SameThreadEntersTwice) {
  tln::RecursiveLock lock;
  lock.lock();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
  lock.unlock();
  std::atomic<bool> got{false};
  lock.lock();
  tln::Thread other;
  other.Start([&](tln::Thread&) {
    // The owner could always enter again, so exclusion is tried from another thread. try_lock is
    // used because lock would block there while this thread waits in Join.
    got = lock.try_lock();
    if (got) lock.unlock();
  });
  other.Join();
  EXPECT_FALSE(got.load());  // held by this thread
  lock.unlock();
}

TEST(Library, NamesMapToSharedObjectsBesideTheExecutable) {
  std::string folder = tln::ExecutableFolder();
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {{"tactor.dll", "tactor.so"}, {"Sonvox.dll", "Sonvox.so"}, {"rendrix.DLL", "rendrix.so"},
               {"plugins\\scryer.dll", "scryer.so"}, {"noext", "noext.so"}};
  // The extension is replaced whatever its case, a name without one gains .so, and a folder before
  // a backslash is dropped: "plugins\scryer.dll" becomes scryer.so beside the executable.
  for (const Case& c : cases) EXPECT_EQ(tln::Library::ResolvePath(c.name), folder + "/" + c.file) << c.name;
}

TEST(Library, MissingLibrarySaysWhy) {
  tln::Library lib;
  EXPECT_FALSE(lib.Load("no_such_plugin.dll"));
  EXPECT_FALSE(lib.IsLoaded());
  EXPECT_FALSE(lib.LastError().empty());
  EXPECT_EQ(lib.GetSymbol("createIInput"), nullptr);
}

TEST(Library, LoadsByFullPathAndFindsSymbols) {
  tln::Library lib;
  ASSERT_TRUE(lib.Load("test_plugin.dll")) << lib.LastError();
  using Fn = int (*)(int);
  Fn fn = reinterpret_cast<Fn>(lib.GetSymbol("testPluginTwice"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(21), 42);
  EXPECT_EQ(lib.GetSymbol("missingSymbol"), nullptr);
  EXPECT_FALSE(lib.LastError().empty());
  lib.Unload();
  EXPECT_FALSE(lib.IsLoaded());
}

TEST(FileMapping, MapsWholeFilesAndRefusesMissingOnes) {
  std::string path = TempFile("map");
  {
    // The inner block closes the stream, so all 12 bytes are in the file before it is mapped.
    std::ofstream out(path, std::ios::binary);
    out << "mapped bytes";
  }
  tln::FileMapping map;
  ASSERT_TRUE(map.Open(path));
  ASSERT_EQ(map.Size(), 12u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(map.Data()), map.Size()), "mapped bytes");
  map.Close();
  EXPECT_FALSE(map.IsOpen());

  std::string empty = TempFile("empty");
  { std::ofstream out(empty, std::ios::binary); }
  // mmap refuses a length of 0, so an empty file must open without a real mapping and report size
  // 0.
  ASSERT_TRUE(map.Open(empty));
  EXPECT_EQ(map.Size(), 0u);
  EXPECT_FALSE(map.Open(path + ".missing"));
  EXPECT_FALSE(map.Open("."));  // a folder is no file
  std::remove(path.c_str());
  std::remove(empty.c_str());
}

TEST(Clipboard, InProcessTextRoundTrip) {
  ASSERT_TRUE(tln::clipboard::Open());
  ASSERT_TRUE(tln::clipboard::Empty());
  std::string out = "unchanged";
  // An empty clipboard gives false and leaves the caller's string as it was.
  EXPECT_FALSE(tln::clipboard::GetText(out));
  EXPECT_EQ(out, "unchanged");
  EXPECT_TRUE(tln::clipboard::SetText("abc"));
  EXPECT_TRUE(tln::clipboard::GetText(out));
  EXPECT_EQ(out, "abc");
  tln::clipboard::Close();
}

}  // namespace
