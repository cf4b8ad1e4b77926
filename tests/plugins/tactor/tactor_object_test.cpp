// The input object's own operations: life, the key ring, the repeat delay, parameters and
// mouse buttons, and the character layouts applied by GetKey.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "core/IEngineConfig.h"
#include "core/ITimer.h"
#include "engine/core/Timer.h"
#include "tests/plugins/tactor/tactor_fixture.h"
#include "tests/support/log_read.h"

namespace tln_test {
namespace {

// ---- life ----------------------------------------------------------------------------------

// Counts the kernel blocks alive, so that a release can be seen to give back all it took.
std::atomic<long> g_liveBlocks{0};
tln::AllocHook g_alloc = nullptr;
tln::FreeHook g_free = nullptr;
void* CountingAlloc(size_t size, const char* file, int line) {
  void* p = g_alloc(size, file, line);
  if (p) ++g_liveBlocks;
  return p;
}
void CountingFree(void* p, const char* file, int line) {
  if (p) --g_liveBlocks;
  g_free(p, file, line);
}

TEST_F(TactorTest, OneReleaseDestroysAFreshObjectWithOrWithoutInit) {
  // Once first, so that what the system keeps for good (its device list) exists already.
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(input->Init(g_Kernel, [](const CStr&) {}, nullptr), 1);
  ASSERT_TRUE(WaitUntil([] { return di::CallCount(di::Device::kSystem, di::Call::kEnumDevices) > 0; }));
  ReleaseInput();
  for (bool init : {false, true}) {
    g_alloc = g_Kernel->m_fnAlloc;
    g_free = g_Kernel->m_fnFree;
    g_liveBlocks = 0;
    g_Kernel->m_fnAlloc = &CountingAlloc;
    g_Kernel->m_fnFree = &CountingFree;
    IInput* object = factory(g_Kernel);
    const long held = g_liveBlocks.load();
    int initResult = -1;
    // Host callbacks that keep nothing, so that every block counted is the plug-in's.
    if (object && init) initResult = object->Init(g_Kernel, [](const CStr&) {}, nullptr);
    const int released = object ? object->Release() : -1;
    const long left = g_liveBlocks.load();
    g_Kernel->m_fnAlloc = g_alloc;
    g_Kernel->m_fnFree = g_free;

    ASSERT_NE(object, nullptr);
    EXPECT_GE(held, 2) << "the object and its ring come from the kernel's hooks";
    if (init) {
      EXPECT_EQ(initResult, 1);
    }
    EXPECT_EQ(released, 0);
    EXPECT_EQ(left, 0) << (init ? "with Init" : "without Init");
    EXPECT_EQ(di::LiveObjects(di::Device::kAny), 0) << "the worker is joined before Release returns";
  }
}

TEST_F(TactorTest, AddRefKeepsTheObjectForOneMoreRelease) {
  ASSERT_NE(Create(), nullptr);
  EXPECT_EQ(input->AddRef(), 1);
  EXPECT_EQ(input->Release(), 0);
  input = nullptr;
  EXPECT_EQ(factory(nullptr), nullptr);
}

// The plug-in reads the main window and the timer through these heads of the engine's
// objects: they must stand where it looks.
TEST_F(TactorTest, HostObjectsHaveThePluginHeadsFirst) {
  tln::EngineConfig& cfg = Cfg();
  EXPECT_EQ(static_cast<void*>(static_cast<tln::IEngineConfig*>(&cfg)), static_cast<void*>(&cfg));
  EXPECT_EQ(reinterpret_cast<tln::IEngineConfig*>(&cfg)->m_mainWnd, window);
  tln::cmn::Timer* timer = g_Kernel->GetTimer();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(static_cast<const void*>(static_cast<const tln::cmn::ITimer*>(timer)), static_cast<const void*>(timer));
  EXPECT_EQ(reinterpret_cast<const tln::cmn::ITimer*>(timer)->_GetCurTime(), timer->_GetCurTime());
}

// ---- Init ----------------------------------------------------------------------------------

TEST_F(TactorTest, InitWithoutAMainWindowLogsAndLeavesNothingRunning) {
  Cfg().m_mainWnd = nullptr;
  ASSERT_NE(Create(), nullptr);
  EXPECT_EQ(input->Init(g_Kernel, &LogCallback, &MoveCallback), 0);
  EXPECT_TRUE(HasText("IsWindow( kernel->GetEngineCfg().m_mainWnd )"));
  EXPECT_EQ(Assertions(), 0);
  EXPECT_EQ(tln::win::OpenHandleCount(), handlesBefore);
  EXPECT_EQ(di::CallCount(di::Device::kSystem, di::Call::kCreate), 0);
  // A destroyed window is no window either.
  void* gone = tln::win::CreateMainWindow("gone", 10, 10, nullptr);
  tln::win::DestroyWindow(gone);
  Cfg().m_mainWnd = gone;
  EXPECT_EQ(input->Init(g_Kernel, &LogCallback, &MoveCallback), 0);
  EXPECT_EQ(TextCount("IsWindow( kernel->GetEngineCfg().m_mainWnd )"), 2);
}

TEST_F(TactorTest, InitWhoseShutdownEventFailsLogsAndLeavesNothingRunning) {
  ASSERT_NE(Create(), nullptr);
  tln::win::FailSyncCalls(tln::win::SyncCall::kCreateEvent, 0, 1);
  EXPECT_EQ(input->Init(g_Kernel, &LogCallback, &MoveCallback), 0);
  EXPECT_TRUE(HasText("eventShutdown && threadH"));
  EXPECT_EQ(Assertions(), 0);
  EXPECT_EQ(tln::win::OpenHandleCount(), handlesBefore);
  EXPECT_EQ(di::CallCount(di::Device::kSystem, di::Call::kCreate), 0);
}

// ---- the ring ------------------------------------------------------------------------------

TEST_F(TactorTest, EmptyRingLeavesTheOutputsAlone) {
  ASSERT_NE(Create(), nullptr);
  uint16_t code = 0xBEEF;
  uint8_t scan = 7;
  uint8_t pressed = 9;
  double time = -3.5;
  EXPECT_FALSE(input->GetKey(code, scan, pressed, time, true));
  EXPECT_FALSE(input->GetKey(code, scan, pressed, time, false));
  EXPECT_EQ(code, 0xBEEF);
  EXPECT_EQ(scan, 7);
  EXPECT_EQ(pressed, 9);
  EXPECT_EQ(time, -3.5);
}

TEST_F(TactorTest, PeekReturnsTheSameRecordUntilRemoved) {
  ASSERT_NE(Start(), nullptr);
  di::SetKey(kScanA, true);
  Key first;
  Key again;
  ASSERT_TRUE(WaitUntil([&] { return input->GetKey(first.code, first.scan, first.pressed, first.time, false); }));
  ASSERT_TRUE(input->GetKey(again.code, again.scan, again.pressed, again.time, false));
  EXPECT_EQ(first.scan, kScanA);
  EXPECT_EQ(again.scan, kScanA);
  EXPECT_EQ(again.code, first.code);
  ASSERT_TRUE(input->GetKey(again.code, again.scan, again.pressed, again.time, true));
  EXPECT_EQ(again.scan, kScanA);
  std::vector<Key> next = Change(kScanB, true);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].scan, kScanB);
}

// Every key byte flips at once: one read gives 256 records.
void FlipAllKeys(int times) {
  di::BYTE state[256];
  for (int i = 0; i < times; ++i) {
    const int reads = di::CallCount(di::Device::kKeyboard, di::Call::kGetDeviceState);
    std::memset(state, i % 2 == 0 ? 0x80 : 0, sizeof state);
    di::SetKeys(state);
    ASSERT_TRUE(WaitUntil([&] { return di::CallCount(di::Device::kKeyboard, di::Call::kGetDeviceState) > reads; }));
  }
}

TEST_F(TactorTest, FullRingDropsNewRecordsAndWrapsBothIndices) {
  ASSERT_NE(Start(), nullptr);
  input->SetKeyRepeatDelay(1000);  // no repeat read between the flips
  FlipAllKeys(16);  // 4096 records offered: the last one finds the ring full
  // Full: this press is lost.
  int reads = di::CallCount(di::Device::kKeyboard, di::Call::kGetDeviceState);
  di::SetKey(kScanA, true);
  ASSERT_TRUE(WaitUntil([&] { return di::CallCount(di::Device::kKeyboard, di::Call::kGetDeviceState) > reads; }));
  Settle();
  Key k;
  ASSERT_TRUE(input->GetKey(k.code, k.scan, k.pressed, k.time, true));
  EXPECT_EQ(k.scan, 0);
  EXPECT_EQ(k.pressed, 1);
  // One slot free again: the release is kept.
  reads = di::CallCount(di::Device::kKeyboard, di::Call::kGetDeviceState);
  di::SetKey(kScanA, false);
  ASSERT_TRUE(WaitUntil([&] { return di::CallCount(di::Device::kKeyboard, di::Call::kGetDeviceState) > reads; }));
  Settle();

  std::vector<Key> keys = Drain();
  ASSERT_EQ(keys.size(), 4095u);
  EXPECT_EQ(keys[0].scan, 1);
  EXPECT_EQ(keys[254].scan, 255);  // the first flip: every key pressed, in scan order
  EXPECT_EQ(keys[254].pressed, 1);
  EXPECT_EQ(keys[4093].scan, 254);  // the last flip's release of 255 was dropped
  EXPECT_EQ(keys[4093].pressed, 0);
  EXPECT_EQ(keys[4094].scan, kScanA);
  EXPECT_EQ(keys[4094].pressed, 0);
  // Both indices wrapped to 0: the ring works on.
  std::vector<Key> next = Change(kScanB, true);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].scan, kScanB);
  EXPECT_FALSE(input->GetKey(k.code, k.scan, k.pressed, k.time, true));
}

TEST_F(TactorTest, ClearKeysEmptiesTheRingAndStartsAFirstScan) {
  ASSERT_NE(Start(), nullptr);
  ASSERT_EQ(Change(kScanA, true).size(), 1u);
  di::SetKey(kScanB, true);
  ASSERT_TRUE(WaitUntil([&] {
    uint16_t c;
    uint8_t s, p;
    double t;
    return input->GetKey(c, s, p, t, false);
  }));
  EXPECT_EQ(input->ClearKeys(), 0);
  EXPECT_TRUE(Drain().empty());
  // The next read reports every held key as pressed, and no releases.
  di::SetKey(kScanC, true);
  std::vector<Key> keys = Collect(3);
  ASSERT_EQ(keys.size(), 3u);
  const int held[] = {kScanA, kScanC, kScanB};  // in scan order
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(keys[static_cast<size_t>(i)].scan, held[i]);
    EXPECT_EQ(keys[static_cast<size_t>(i)].pressed, 1);
  }
  EXPECT_TRUE(Drain().empty());
}

// ClearKeys and the worker's record writer meet on the ring's indices: run under
// ThreadSanitizer, an unguarded access is reported.
TEST_F(TactorTest, ClearKeysWhileTheWorkerWritesRecords) {
  ASSERT_NE(Start(), nullptr);
  std::atomic<bool> stop{false};
  std::thread typist([&] {
    for (int i = 0; !stop.load(); ++i) {
      di::SetKey(kScanA + (i & 7), (i & 8) == 0);
      std::this_thread::yield();
    }
  });
  Key k;
  for (int i = 0; i < 2000; ++i) {
    input->ClearKeys();
    input->GetKey(k.code, k.scan, k.pressed, k.time, true);
    input->SetKeyRepeatDelay(100 + i % 900);
    if (i % 100 == 0) input->SetActive(1);
    std::this_thread::yield();
  }
  stop = true;
  typist.join();
  const di::BYTE up[256] = {};
  di::SetKeys(up);
  Settle();
  Drain();
  EXPECT_FALSE(input->GetKey(k.code, k.scan, k.pressed, k.time, true));
}

// ---- repeat delay, parameters, buttons -----------------------------------------------------

TEST_F(TactorTest, RepeatDelayIsClampedTo100Through1000) {
  ASSERT_NE(Create(), nullptr);
  const int cases[][2] = {{50, 100}, {99, 100}, {100, 100}, {300, 300}, {1000, 1000}, {5000, 1000}, {-7, 100}};
  for (const auto& c : cases) EXPECT_EQ(input->SetKeyRepeatDelay(c[0]), c[1]) << c[0];
}

TEST_F(TactorTest, GetParamBeyond16LogsAndGivesZero) {
  ASSERT_NE(Create(), nullptr);
  LogTail log;
  EXPECT_EQ(input->GetParam(16), 0);
  EXPECT_FALSE(log.Has("Invalid param query"));
  EXPECT_EQ(input->GetParam(17), 0);
  EXPECT_TRUE(log.Has("input: Invalid param query in GetParam(): 17"));
}

TEST_F(TactorTest, MouseButtonNumbersCountModulo32) {
  ASSERT_NE(Start(), nullptr);
  di::SetMouseButton(1, true);
  ASSERT_TRUE(WaitUntil([&] { return input->GetParam(3) == 2; }));
  EXPECT_NE(input->IsMouseButtonDown(1), 0);
  EXPECT_NE(input->IsMouseButtonDown(33), 0);
  EXPECT_NE(input->IsMouseButtonDown(-31), 0);  // -31 taken as unsigned is 1 modulo 32
  EXPECT_EQ(input->IsMouseButtonDown(0), 0);
  EXPECT_EQ(input->IsMouseButtonDown(-1), 0);  // button 31
  EXPECT_EQ(input->IsMouseButtonDown(32), 0);
}

}  // namespace
}  // namespace tln_test
