// The worker against scripted devices: set-up and its failures, key records and repeats,
// mouse totals, activation, the joystick, and ending promptly wherever it waits.
#include <unistd.h>

#include <cmath>
#include <atomic>
#include <string>

#include "engine/core/Timer.h"
#include "tests/plugins/tactor/tactor_fixture.h"
#include "tests/support/log_read.h"
#include "tests/support/virtual_pad.h"

namespace tln_test {
namespace {

using di::Call;
using di::Device;

// Release on another thread must come back well before the 3 s the worker was once given.
bool ReleasesPromptly(IInput*& input) {
  IInput* object = input;
  input = nullptr;
  std::atomic<bool> done{false};
  std::thread releaser([&] {
    object->Release();
    done = true;
  });
  const bool prompt = WaitUntil([&] { return done.load(); }, 2000);
  releaser.join();
  return prompt;
}

// A process that exits while the object and its worker are alive ends: the library's own
// state tells the worker before joining it (it once waited for good). The alarm turns a hang
// into a failed exit.
TEST_F(TactorTest, AProcessExitingWithTheWorkerAliveEnds) {
  EXPECT_EXIT(
      {
        ::alarm(10);
        IInput* object = factory(g_Kernel);
        if (!object || object->Init(g_Kernel, &LogCallback, &MoveCallback) != 1) std::_Exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- set-up ----------------------------------------------------------------------------------

struct SetUpFailure {
  const char* message;
  Device device;
  Call call;  // a DirectInput call, or (device kAny) a kernel call: kCreate events, kRelease duplicates
  int skip;
};

TEST_F(TactorTest, FailedSetUpStepLogsEndsTheWorkerAndReleasesAll) {
  const SetUpFailure cases[] = {
      {"Cant create di8", Device::kSystem, Call::kCreate, 0},
      {"Cant duplicate handle 1", Device::kAny, Call::kRelease, 0},
      {"Cant duplicate handle 2", Device::kAny, Call::kRelease, 1},
      {"Cant create device", Device::kKeyboard, Call::kCreateDevice, 0},
      {"Cant set dtf", Device::kKeyboard, Call::kSetDataFormat, 0},
      {"Cant set coop level", Device::kKeyboard, Call::kSetCooperativeLevel, 0},
      {"Cant create event", Device::kAny, Call::kCreate, 2},
      {"Cant set notify", Device::kKeyboard, Call::kSetEventNotification, 0},
      {"Cant set kbd buffersize", Device::kKeyboard, Call::kSetProperty, 0},
      {"Cant create mouse", Device::kMouse, Call::kCreateDevice, 0},
      {"Cant set ms dtf", Device::kMouse, Call::kSetDataFormat, 0},
      {"Cant set ms coop level", Device::kMouse, Call::kSetCooperativeLevel, 0},
      {"Cant create ms event", Device::kAny, Call::kCreate, 3},
      {"Cant set ms notfi", Device::kMouse, Call::kSetEventNotification, 0},
      {"Cant set ms buffersize", Device::kMouse, Call::kSetProperty, 0},
  };
  for (const SetUpFailure& c : cases) {
    SCOPED_TRACE(c.message);
    {
      std::lock_guard<std::mutex> hold(Host().mutex);
      Host().texts.clear();
    }
    if (c.device != Device::kAny) {
      di::FailCalls(c.device, c.call, di::E_FAIL, 1, c.skip);
    } else {
      tln::win::FailSyncCalls(c.call == Call::kCreate ? tln::win::SyncCall::kCreateEvent : tln::win::SyncCall::kDuplicateHandle,
                              c.skip, 1);
    }
    ASSERT_NE(Create(), nullptr);
    ASSERT_EQ(input->Init(g_Kernel, &LogCallback, &MoveCallback), 1);
    EXPECT_TRUE(WaitUntil([&] { return HasText(c.message); }));
    // What the worker made is gone while the object lives on: only its two events are open.
    EXPECT_TRUE(WaitUntil([&] {
      return di::LiveObjects(Device::kAny) == 0 && tln::win::OpenHandleCount() == handlesBefore + 2;
    }));
    EXPECT_FALSE(HasText("Joystick not found"));
    EXPECT_EQ(Assertions(), 0) << "the worker never calls the host's report";
    // The object still answers: an empty ring, no mouse.
    input->Update();
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(input->GetParam(0), 0);
    ReleaseInput();
    tln::win::ClearSyncFailures();
    di::ResetInput();
  }
}

TEST_F(TactorTest, WithoutAJoystickKeyboardAndMouseWork) {
  ASSERT_NE(Start(), nullptr);
  EXPECT_TRUE(HasText("Joystick not found"));
  std::vector<Key> keys = Change(kScanA, true);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].pressed, 1);
  di::MoveMouse(3, 4);
  EXPECT_TRUE(WaitUntil([&] {
    input->Update();
    return input->GetMouseDX() == 3;
  }));
}

// ---- key records ---------------------------------------------------------------------------

TEST_F(TactorTest, KeyHeldAtStartGivesOnePressAndNoReleases) {
  di::SetKey(kScanA, true);
  ASSERT_NE(Start(), nullptr);
  di::SetKey(kScanB, true);
  std::vector<Key> keys = Collect(2);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].scan, kScanA);
  EXPECT_EQ(keys[1].scan, kScanB);
  EXPECT_EQ(keys[0].pressed, 1);
  EXPECT_EQ(keys[1].pressed, 1);
  EXPECT_TRUE(Drain().empty());
}

TEST_F(TactorTest, LeftShiftThenAGivesTwoRecordsWithTheShiftBit) {
  ASSERT_NE(Start(), nullptr);
  std::vector<Key> shift = Change(kScanLeftShift, true);
  std::vector<Key> a = Change(kScanA, true);
  ASSERT_EQ(shift.size(), 1u);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(shift[0].code, 0x2000 | 7);
  EXPECT_EQ(a[0].code, 0x2000 | 'A');
}

// Keys pressed and released in one go, as the window layer posts them from one pump: every
// change gives its record, in order, with the modifiers held at that moment.
TEST_F(TactorTest, KeysTappedBetweenTwoReadsGiveEveryRecordInOrder) {
  ASSERT_NE(Start(), nullptr);
  // The first read gives the keys held (none) and is not what this case is about.
  ASSERT_EQ(Change(kScanC, true).size(), 1u);
  ASSERT_TRUE(Lift(kScanC));
  const auto post = [&](int scan, bool down) {
    tln::win::PostMessage(window, down ? tln::win::kMsgKeyDown : tln::win::kMsgKeyUp, 0, scan << 16);
  };
  post(kScanA, true);
  post(kScanA, false);
  post(kScanLeftShift, true);
  post(kScanA, true);
  post(kScanA, false);
  post(kScanLeftShift, false);
  post(kScanB, true);
  post(kScanB, false);
  tln::win::ClearMessages();
  const std::vector<Key> keys = Collect(8);
  struct Expected {
    uint8_t scan;
    uint8_t pressed;
    uint16_t code;
  };
  const Expected expected[] = {
      {kScanA, 1, 'a'},
      {kScanA, 0, 'a'},
      {kScanLeftShift, 1, 0x2000 | 7},
      {kScanA, 1, 0x2000 | 'A'},
      {kScanA, 0, 0x2000 | 'A'},
      {kScanLeftShift, 0, 7},
      {kScanB, 1, 'b'},
      {kScanB, 0, 'b'},
  };
  ASSERT_EQ(keys.size(), std::size(expected));
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(keys[i].scan, expected[i].scan);
    EXPECT_EQ(keys[i].pressed, expected[i].pressed);
    EXPECT_EQ(keys[i].code, expected[i].code);
  }
  Settle();
  EXPECT_TRUE(Drain().empty());
}

// A tap that wakes the worker for a first read (the start, then after ClearKeys) is up again
// when the state is read: the buffer still gives its press and release.
TEST_F(TactorTest, AKeyTappedBeforeAFirstReadGivesItsPressAndRelease) {
  ASSERT_NE(Start(), nullptr);
  const auto tap = [&](int scan) {
    tln::win::PostMessage(window, tln::win::kMsgKeyDown, 0, scan << 16);
    tln::win::PostMessage(window, tln::win::kMsgKeyUp, 0, scan << 16);
    tln::win::ClearMessages();
    return Collect(2);
  };
  const int scans[] = {kScanA, kScanB};
  for (const int scan : scans) {
    SCOPED_TRACE(scan == kScanA ? "the first read after the start" : "the first read after ClearKeys");
    const std::vector<Key> keys = tap(scan);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].scan, scan);
    EXPECT_EQ(keys[0].pressed, 1);
    EXPECT_EQ(keys[1].scan, scan);
    EXPECT_EQ(keys[1].pressed, 0);
    Settle();
    EXPECT_TRUE(Drain().empty());
    input->ClearKeys();
  }
}

TEST_F(TactorTest, RecordsOfOneReadShareTheTruncatedTimerTime) {
  tln::cmn::Timer* timer = g_Kernel->GetTimer();
  ASSERT_NE(timer, nullptr);
  // A fixed step stops the clock; half-millisecond steps leave a fraction to cut off.
  timer->SetFixedFrameTime(1);
  timer->SetTimeScale(0.5f);
  for (int i = 0; i < 4 && std::fabs(timer->_GetCurTime() - std::trunc(timer->_GetCurTime()) - 0.5) > 0.25; ++i)
    timer->Update();
  const double now = timer->_GetCurTime();
  ASSERT_NE(Start(), nullptr);
  di::BYTE state[256] = {};
  state[kScanA] = state[kScanB] = 0x80;
  di::SetKeys(state);
  std::vector<Key> keys = Collect(2);
  timer->Update();
  const double later = timer->_GetCurTime();
  di::SetKey(kScanA, false);
  std::vector<Key> release = Collect(1);
  timer->SetFixedFrameTime(0);
  timer->SetTimeScale(1.0f);

  ASSERT_EQ(keys.size(), 2u);
  EXPECT_GT(now - std::trunc(now), 0.2);
  EXPECT_EQ(keys[0].time, std::trunc(now));
  EXPECT_EQ(keys[1].time, std::trunc(now));
  ASSERT_EQ(release.size(), 1u);
  EXPECT_EQ(release[0].time, std::trunc(later));
}

TEST_F(TactorTest, HeldKeyRepeatsAfterTheDelayThenEveryDelay) {
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(input->SetKeyRepeatDelay(100), 100);
  di::SetKey(kScanA, true);
  std::vector<Key> keys = Collect(3);
  ASSERT_GE(keys.size(), 3u);
  for (const Key& k : keys) {
    EXPECT_EQ(k.scan, kScanA);
    EXPECT_EQ(k.pressed, 1);
  }
  di::SetKey(kScanA, false);
  EXPECT_TRUE(WaitUntil([&] {
    std::vector<Key> more = Drain();
    return !more.empty() && more.back().pressed == 0;
  }));
  // Released: nothing more comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(Drain().empty());
}

TEST_F(TactorTest, MouseInputHoldsBackTheRepeat) {
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(input->SetKeyRepeatDelay(1000), 1000);
  ASSERT_EQ(Change(kScanA, true).size(), 1u);
  // Each mouse notification starts the repeat interval again.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < end) {
    di::MoveMouse(1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(Drain().empty());
  // Left alone, it repeats.
  std::vector<Key> keys = Collect(1);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].scan, kScanA);
  EXPECT_EQ(keys[0].pressed, 1);
}

TEST_F(TactorTest, ReleasingTheLastPressedKeyStopsTheRepeat) {
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(input->SetKeyRepeatDelay(100), 100);
  ASSERT_EQ(Change(kScanA, true).size(), 1u);
  ASSERT_GE(Change(kScanB, true).size(), 1u);
  di::SetKey(kScanB, false);
  std::vector<Key> keys;
  ASSERT_TRUE(WaitUntil([&] {
    for (const Key& k : Drain()) keys.push_back(k);
    return !keys.empty() && keys.back().scan == kScanB && keys.back().pressed == 0;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  for (const Key& k : Drain()) keys.push_back(k);
  EXPECT_EQ(keys.back().scan, kScanB) << "nothing after B's release";
  EXPECT_EQ(keys.back().pressed, 0);
  for (const Key& k : keys) EXPECT_NE(k.scan, kScanA) << "A was pressed before B and does not repeat";
}

// ---- mouse ---------------------------------------------------------------------------------

TEST_F(TactorTest, MouseTotalsGiveTheMovementSinceTheLastUpdate) {
  ASSERT_NE(Start(), nullptr);
  const auto moves = [] {
    std::lock_guard<std::mutex> hold(Host().mutex);
    return Host().moves;
  };
  di::MoveMouse(10, 5);
  ASSERT_TRUE(WaitUntil([&] { return moves().size() == 1; }));
  // The wheel before the move: the read that shows the move has the wheel too.
  di::TurnWheel(240);
  di::MoveMouse(3, -1);
  ASSERT_TRUE(WaitUntil([&] { return !moves().empty() && moves().back() == std::make_pair(13, 4); }));
  input->Update();
  EXPECT_EQ(input->GetMouseDX(), 13);
  EXPECT_EQ(input->GetMouseDY(), 4);
  EXPECT_EQ(input->GetMouseWheel(), 240);
  input->Update();
  EXPECT_EQ(input->GetParam(0), 0);
  EXPECT_EQ(input->GetParam(1), 0);
  EXPECT_EQ(input->GetParam(2), 0);
  // The callback counts from the last Update on.
  di::MoveMouse(-2, 7);
  ASSERT_TRUE(WaitUntil([&] { return moves().back() == std::make_pair(-2, 7); }));
  di::SetMouseButton(0, true);
  di::SetMouseButton(2, true);
  EXPECT_TRUE(WaitUntil([&] { return input->GetParam(3) == 5; }));
  EXPECT_NE(input->IsMouseButtonDown(2), 0);
  di::SetMouseButton(0, false);
  EXPECT_TRUE(WaitUntil([&] { return input->GetParam(3) == 4; }));
}

// Returns once the worker has read every mouse change made so far. A mouse read that ends
// after the changes may have begun before them; the one after it began later.
void SettleMouse() {
  const auto reads = [] {
    std::lock_guard<std::mutex> hold(Host().mutex);
    return Host().moves.size();
  };
  for (int step = 0; step < 2; ++step) {
    const size_t before = reads();
    di::MoveMouse(1, 0);
    EXPECT_TRUE(WaitUntil([&] { return reads() > before; }));
  }
}

// Clicks shorter than a frame, as the window layer posts them in one pump: the host that reads
// the buttons once a frame, as the application does, sees each press and then its release.
TEST_F(TactorTest, ClicksBetweenTwoReadsShowAsPressesThenReleases) {
  using tln::win::kMsgLButtonDown;
  using tln::win::kMsgLButtonUp;
  using tln::win::kMsgMButtonDown;
  using tln::win::kMsgMButtonUp;
  ASSERT_NE(Start(), nullptr);
  struct Case {
    const char* what;
    std::vector<unsigned> messages;
    std::vector<unsigned> frames;  // the buttons 0-2 as each frame reads them, changes only
  };
  const Case cases[] = {
      {"one click", {kMsgLButtonDown, kMsgLButtonUp}, {1, 0}},
      {"a double click", {kMsgLButtonDown, kMsgLButtonUp, kMsgLButtonDown, kMsgLButtonUp}, {1, 0, 1, 0}},
      {"two buttons", {kMsgLButtonDown, kMsgMButtonDown, kMsgLButtonUp, kMsgMButtonUp}, {5, 0}},
      {"a press held after a click", {kMsgMButtonDown, kMsgMButtonUp, kMsgMButtonDown}, {4, 0, 4}},
      {"its release", {kMsgMButtonUp}, {0}},
  };
  unsigned last = 0;  // as the case before left them
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (unsigned m : c.messages) tln::win::PostMessage(window, m, 0, 0);
    tln::win::ClearMessages();
    SettleMouse();
    std::vector<unsigned> frames;
    for (size_t frame = 0; frame < c.frames.size() + 3; ++frame) {
      input->Update();
      unsigned buttons = 0;
      for (int b = 0; b < 3; ++b) {
        if (input->IsMouseButtonDown(b)) buttons |= 1u << b;
      }
      if (buttons != last) frames.push_back(buttons);
      last = buttons;
    }
    EXPECT_EQ(frames, c.frames);
  }
}

// A button's held-back change waits for a read of that button, and only of that one.
TEST_F(TactorTest, AHeldBackChangeWaitsForAReadOfItsButton) {
  ASSERT_NE(Start(), nullptr);
  di::SetMouseButton(1, true);
  di::SetMouseButton(1, false);
  SettleMouse();
  for (int b : {0, 2, 0, 2}) EXPECT_EQ(input->IsMouseButtonDown(b), 0) << b;
  EXPECT_EQ(input->GetMouseWheel(), 0);
  EXPECT_NE(input->IsMouseButtonDown(1), 0);
  EXPECT_EQ(input->IsMouseButtonDown(1), 0);
  // The whole word counts as a read of every button.
  di::SetMouseButton(0, true);
  di::SetMouseButton(1, true);
  di::SetMouseButton(0, false);
  di::SetMouseButton(1, false);
  SettleMouse();
  EXPECT_EQ(input->GetParam(3), 3);
  EXPECT_EQ(input->GetParam(3), 0);
  // A flood of clicks that is never read keeps the state it ends in and shows one change a
  // read, pressed and released in turn.
  for (int i = 0; i < 300; ++i) {
    di::SetMouseButton(2, true);
    di::SetMouseButton(2, false);
  }
  SettleMouse();
  std::vector<int> seen;
  for (int i = 0; i < 200; ++i) seen.push_back(input->IsMouseButtonDown(2) ? 1 : 0);
  int presses = 0;
  while (presses < 100 && seen[static_cast<size_t>(2 * presses)] == 1) ++presses;
  EXPECT_GE(presses, 1);
  EXPECT_LE(presses, 33);  // a bounded wait, not one read per click of the flood
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], i < static_cast<size_t>(2 * presses) && i % 2 == 0 ? 1 : 0) << i;
  }
}

// The window layer feeds the same devices: scan codes with the extended bit, relative moves.
TEST_F(TactorTest, WindowMessagesReachTheWorker) {
  ASSERT_NE(Start(), nullptr);
  tln::win::PostMessage(window, tln::win::kMsgKeyDown, 0, (0x1C << 16) | (1 << 24));
  std::vector<Key> keys = Collect(1);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].scan, 0x9C);
  EXPECT_EQ(keys[0].code & 0xFF, 0);
  tln::win::PostMessage(window, tln::win::kMsgKeyUp, 0, (0x1C << 16) | (1 << 24));
  ASSERT_EQ(Collect(1).size(), 1u);
  tln::win::PostMessage(window, tln::win::kMsgMouseMove, 0, tln::win::MakeLParam(100, 50));
  tln::win::PostMessage(window, tln::win::kMsgMouseMove, 0, tln::win::MakeLParam(90, 60));
  tln::win::PostMessage(window, tln::win::kMsgMouseWheel, static_cast<intptr_t>(-120) << 16, 0);
  tln::win::ClearMessages();
  EXPECT_TRUE(WaitUntil([&] {
    input->Update();
    return input->GetMouseWheel() == -120;
  }));
  input->Update();
}

// ---- activation ------------------------------------------------------------------------------

// The keyboard's calls from the log's position on.
std::vector<di::CallRecord> KeyboardCalls(size_t from) {
  std::vector<di::CallRecord> calls;
  std::vector<di::CallRecord> log = di::CallLog();
  for (size_t i = from; i < log.size(); ++i) {
    if (log[i].device == Device::kKeyboard) calls.push_back(log[i]);
  }
  return calls;
}

TEST_F(TactorTest, SetActiveReleasesAndTakesTheDevicesAgain) {
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(input->SetActive(0), 1);
  EXPECT_TRUE(WaitUntil([] { return !di::IsAcquired(Device::kKeyboard) && !di::IsAcquired(Device::kMouse); }));
  EXPECT_EQ(input->SetActive(1), 1);
  EXPECT_TRUE(WaitUntil([] { return di::IsAcquired(Device::kKeyboard) && di::IsAcquired(Device::kMouse); }));
  // Still acquired: the device is let go and taken once more.
  const size_t from = di::CallLog().size();
  const int unacquired = di::CallCount(Device::kMouse, Call::kUnacquire);
  EXPECT_EQ(input->SetActive(1), 1);
  ASSERT_TRUE(WaitUntil([&] { return di::CallCount(Device::kMouse, Call::kUnacquire) > unacquired; }));
  ASSERT_TRUE(WaitUntil([] { return di::IsAcquired(Device::kMouse); }));
  std::vector<di::CallRecord> calls = KeyboardCalls(from);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].call, Call::kAcquire);
  EXPECT_EQ(calls[0].result, di::S_FALSE);
  EXPECT_EQ(calls[1].call, Call::kUnacquire);
  EXPECT_EQ(calls[1].result, di::DI_OK);
  EXPECT_EQ(calls[2].call, Call::kAcquire);
  EXPECT_EQ(calls[2].result, di::DI_OK);
  ASSERT_EQ(Change(kScanA, true).size(), 1u);
}

TEST_F(TactorTest, LostDeviceWhileInactiveIsRetriedWithAPause) {
  ASSERT_NE(Start(), nullptr);
  // The window goes to the background: the devices are taken away, the worker reads lost input.
  tln::win::PostMessage(window, tln::win::kMsgActivate, 0, 0);
  input->SetActive(0);
  di::SetKey(kScanA, true);
  const int before = di::CallCount(Device::kKeyboard, Call::kGetDeviceState);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int reads = di::CallCount(Device::kKeyboard, Call::kGetDeviceState) - before;
  EXPECT_LT(reads, 1000) << "a spin would read thousands of times";
  // Back in the foreground: acquired again, and the held key comes.
  tln::win::PostMessage(window, tln::win::kMsgActivate, 1, 0);
  input->SetActive(1);
  std::vector<Key> keys = Collect(1);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].scan, kScanA);
  tln::win::ClearMessages();
}

// ---- ending wherever the worker waits --------------------------------------------------------

TEST_F(TactorTest, ReleaseEndsTheStartUpAcquisitionOfTheKeyboard) {
  tln::win::SetForegroundWindow(nullptr);
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(input->Init(g_Kernel, &LogCallback, &MoveCallback), 1);
  ASSERT_TRUE(WaitUntil([] { return di::CallCount(Device::kKeyboard, Call::kAcquire) >= 3; }));
  EXPECT_TRUE(ReleasesPromptly(input));
  EXPECT_TRUE(HasText("Di thread kbd acquisition failed, leaving by command\n"));
}

TEST_F(TactorTest, ReleaseEndsTheStartUpAcquisitionOfTheMouse) {
  di::FailCalls(Device::kMouse, Call::kAcquire, di::DIERR_OTHERAPPHASPRIO, -1);
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(input->Init(g_Kernel, &LogCallback, &MoveCallback), 1);
  ASSERT_TRUE(WaitUntil([] { return di::CallCount(Device::kMouse, Call::kAcquire) >= 3; }));
  EXPECT_TRUE(ReleasesPromptly(input));
  EXPECT_TRUE(HasText("Di thread mouse acquisition failed, leaving by command"));
}

TEST_F(TactorTest, WakeAcquisitionStopsForShutdownAndForInactivity) {
  ASSERT_NE(Start(), nullptr);
  input->SetActive(0);
  ASSERT_TRUE(WaitUntil([] { return !di::IsAcquired(Device::kKeyboard) && !di::IsAcquired(Device::kMouse); }));
  // Activated while the window is in the background: the acquisition waits for the foreground.
  tln::win::SetForegroundWindow(nullptr);
  const int unacquires = di::CallCount(Device::kKeyboard, Call::kUnacquire);
  int acquires = di::CallCount(Device::kKeyboard, Call::kAcquire);
  input->SetActive(1);
  ASSERT_TRUE(WaitUntil([&] { return di::CallCount(Device::kKeyboard, Call::kAcquire) > acquires + 3; }));
  // Cleared flag: the worker gives up waiting and handles the deactivation.
  input->SetActive(0);
  ASSERT_TRUE(WaitUntil([&] { return di::CallCount(Device::kKeyboard, Call::kUnacquire) > unacquires; }));
  acquires = di::CallCount(Device::kKeyboard, Call::kAcquire);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(di::CallCount(Device::kKeyboard, Call::kAcquire), acquires);
  // Waiting again, then released.
  input->SetActive(1);
  ASSERT_TRUE(WaitUntil([&] { return di::CallCount(Device::kKeyboard, Call::kAcquire) > acquires + 3; }));
  EXPECT_TRUE(ReleasesPromptly(input));
}

TEST_F(TactorTest, ReleaseEndsTheLostInputRetry) {
  ASSERT_NE(Start(), nullptr);
  tln::win::SetForegroundWindow(nullptr);
  input->SetActive(0);
  const int reads = di::CallCount(Device::kKeyboard, Call::kGetDeviceState);
  ASSERT_TRUE(WaitUntil([&] { return di::CallCount(Device::kKeyboard, Call::kGetDeviceState) > reads + 3; }));
  EXPECT_TRUE(ReleasesPromptly(input));
}

// ---- failures in the loop ------------------------------------------------------------------

TEST_F(TactorTest, ReadAndWaitFailuresAreLoggedOnceAndTheWorkerGoesOn) {
  ASSERT_NE(Start(), nullptr);
  di::FailCalls(Device::kKeyboard, Call::kGetDeviceState, di::E_FAIL, 5);
  std::vector<Key> keys = Change(kScanA, true);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(TextCount("Sick shit in input"), 1);
  tln::win::FailSyncCalls(tln::win::SyncCall::kWait, 0, 3);
  keys = Change(kScanB, true);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].scan, kScanB);
  EXPECT_EQ(TextCount("Sick shit"), 1);
  EXPECT_EQ(Assertions(), 0);
  ASSERT_TRUE(Lift(kScanA));
  ASSERT_TRUE(Lift(kScanB));
  // Failing waits are retried after a pause, not in a spin: 200 of them take far longer
  // than 20 ms (a spin would be through them at once).
  tln::win::FailSyncCalls(tln::win::SyncCall::kWait, 0, 200);
  // The worker may be inside a wait that began before the plan; once one planned wait has
  // failed it is in the failing ones.
  ASSERT_TRUE(WaitUntil([] { return tln::win::PendingSyncFailures(tln::win::SyncCall::kWait) < 200; }));
  di::SetKey(kScanC, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(Drain().empty());
  keys = Collect(1);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].scan, kScanC);
  EXPECT_EQ(TextCount("Sick shit"), 1);
}

// ---- joystick ------------------------------------------------------------------------------

class TactorJoystickTest : public TactorTest {
 protected:
  int Attach(const di::JoystickDesc& desc) {
    joystick = di::AttachJoystick(desc);
    return joystick;
  }
  // Updates until the published controller gives parameter 4 the value.
  bool UpdateUntilX(int x) {
    return WaitUntil([&] {
      input->Update();
      return input->GetParam(4) == x;
    });
  }
  int joystick = 0;
};

TEST_F(TactorJoystickTest, AScriptedJoystickIsSetUpAndLogged) {
  di::JoystickDesc desc;
  desc.axes[2] = true;
  desc.axes[4] = true;
  desc.sliders = 2;
  desc.povs = 3;
  desc.buttons = 12;
  desc.forceFeedback = true;
  Attach(desc);
  LogTail log;
  ASSERT_NE(Start(), nullptr);
  EXPECT_TRUE(HasText("Joystick found"));
  // The worker goes on setting the joystick up after saying it found one: its last line comes
  // after the force-feedback one.
  EXPECT_TRUE(WaitUntil([&] { return log.Has("input: NumPOVS: 3"); }));
  EXPECT_TRUE(HasText("Force feedback = yes"));
  for (const char* line : {"input: dwAxis = 6", "input: dwButtons = 12", "input: dwPOVs = 3", "input: Axes X:1 Y:1 Z:1",
                           "input: RotAxes Rx:0 Ry:1 Rz:0", "input: NumSliders: 2"})
    EXPECT_TRUE(log.Has(line)) << line;
  std::vector<di::AxisRange> ranges = di::JoystickRanges(joystick);
  ASSERT_EQ(ranges.size(), 6u);
  for (const di::AxisRange& r : ranges) {
    EXPECT_EQ(r.min, -1000);
    EXPECT_EQ(r.max, 1000);
  }
}

TEST_F(TactorJoystickTest, WithoutForceFeedbackNothingIsSaidOfIt) {
  Attach(di::JoystickDesc{});
  LogTail log;
  ASSERT_NE(Start(), nullptr);
  EXPECT_TRUE(HasText("Joystick found"));
  // Once the set-up's last line is out, a force-feedback line would have come.
  EXPECT_TRUE(WaitUntil([&] { return log.Has("input: NumPOVS: 0"); }));
  EXPECT_FALSE(HasText("Force feedback = yes"));
}

TEST_F(TactorJoystickTest, UpdateReadsAxesWithADeadZoneSlidersHatsAndButtons) {
  di::JoystickDesc desc;
  for (bool& axis : desc.axes) axis = true;
  desc.sliders = 2;
  desc.povs = 4;
  desc.buttons = 40;
  Attach(desc);
  ASSERT_NE(Start(), nullptr);
  di::DIJOYSTATE2 state{};
  for (di::DWORD& pov : state.rgdwPOV) pov = 0xFFFFFFFFu;
  // A value outside the dead zone: a joystick not yet set up reads 0 as well.
  state.lX = 500;
  di::SetJoystickState(joystick, state);
  ASSERT_TRUE(UpdateUntilX(500));
  state.lX = 0;

  struct AxisCase {
    di::LONG value;
    int read;
  };
  const AxisCase cases[] = {{239, 0}, {-239, 0}, {240, 240}, {-240, -240}, {1000, 1000}, {-1000, -1000}, {0, 0}};
  for (int axis = 0; axis < 6; ++axis) {
    for (const AxisCase& c : cases) {
      di::DIJOYSTATE2 s = state;
      di::LONG* axes[6] = {&s.lX, &s.lY, &s.lZ, &s.lRx, &s.lRy, &s.lRz};
      *axes[axis] = c.value;
      di::SetJoystickState(joystick, s);
      input->Update();
      EXPECT_EQ(input->GetParam(4u + static_cast<unsigned>(axis)), c.read) << "axis " << axis << " at " << c.value;
    }
  }
  state.rglSlider[0] = 17;
  state.rglSlider[1] = -5;
  state.rgdwPOV[0] = 9000;
  state.rgbButtons[0] = 0x80;
  state.rgbButtons[31] = 0x80;
  state.rgbButtons[32] = 0x80;  // beyond the 32 bits
  di::SetJoystickState(joystick, state);
  input->Update();
  EXPECT_EQ(input->GetParam(11), 17);
  EXPECT_EQ(input->GetParam(12), -5);
  EXPECT_EQ(input->GetParam(13), 9000);
  EXPECT_EQ(input->GetParam(14), -1) << "a centred hat";
  EXPECT_EQ(input->GetParam(16), -1);
  EXPECT_EQ(static_cast<unsigned>(input->GetParam(10)), 0x80000001u);
  // Inactive: not read.
  input->SetActive(0);
  state.rglSlider[0] = 99;
  di::SetJoystickState(joystick, state);
  input->Update();
  EXPECT_EQ(input->GetParam(11), 17);
  input->SetActive(1);
}

TEST_F(TactorJoystickTest, NoFreshStateClearsTheJoystickParameters) {
  Attach(di::JoystickDesc{});
  ASSERT_NE(Start(), nullptr);
  di::DIJOYSTATE2 state{};
  state.lX = 500;
  state.lY = -700;
  state.rgbButtons[1] = 1;
  di::SetJoystickState(joystick, state);
  ASSERT_TRUE(UpdateUntilX(500));

  // Not acquired again in ten tries: one Acquire after the failed poll, ten more.
  di::FailCalls(Device::kJoystick, Call::kPoll, di::DIERR_INPUTLOST, 1);
  di::FailCalls(Device::kJoystick, Call::kAcquire, di::DIERR_OTHERAPPHASPRIO, 11);
  const int acquires = di::CallCount(Device::kJoystick, Call::kAcquire);
  input->Update();
  EXPECT_EQ(di::CallCount(Device::kJoystick, Call::kAcquire) - acquires, 11);
  for (unsigned i = 4; i <= 16; ++i) EXPECT_EQ(input->GetParam(i), 0) << i;
  ASSERT_TRUE(UpdateUntilX(500));
  EXPECT_EQ(input->GetParam(10), 2);

  // A read that fails.
  di::FailCalls(Device::kJoystick, Call::kGetDeviceState, di::E_FAIL, 1);
  input->Update();
  for (unsigned i = 4; i <= 16; ++i) EXPECT_EQ(input->GetParam(i), 0) << i;
  ASSERT_TRUE(UpdateUntilX(500));
}

TEST_F(TactorJoystickTest, AFaultyJoystickIsDroppedAndKeyboardAndMouseGoOn) {
  const std::pair<Call, const char*> cases[] = {
      {Call::kSetDataFormat, "Cant set joystick dataformat"},
      {Call::kSetCooperativeLevel, "Cant set joystick coop level"},
      {Call::kGetCapabilities, "Cant get caps for joystick"},
      {Call::kEnumObjects, "Cant setup axes"},
  };
  for (const auto& c : cases) {
    const char* message = c.second;
    SCOPED_TRACE(message);
    Attach(di::JoystickDesc{});
    di::FailCalls(Device::kJoystick, c.first, di::E_FAIL, 1);
    {
      std::lock_guard<std::mutex> hold(Host().mutex);
      Host().texts.clear();
    }
    ASSERT_NE(Start(), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return HasText(message); }));
    EXPECT_TRUE(WaitUntil([] { return di::LiveObjects(Device::kJoystick) == 0; }));
    std::vector<Key> keys = Change(kScanA, true);
    ASSERT_EQ(keys.size(), 1u);
    di::MoveMouse(2, 2);
    EXPECT_TRUE(WaitUntil([&] {
      input->Update();
      return input->GetMouseDX() == 2;
    }));
    EXPECT_EQ(input->GetParam(4), 0);
    EXPECT_EQ(Assertions(), 0);
    ReleaseInput();
    di::ResetInput();
  }
}

TEST_F(TactorJoystickTest, SetActiveReleasesAndTakesTheJoystick) {
  Attach(di::JoystickDesc{});
  ASSERT_NE(Start(), nullptr);
  ASSERT_TRUE(WaitUntil([&] {
    input->Update();
    return di::IsAcquired(Device::kJoystick);
  }));
  input->SetActive(0);
  EXPECT_TRUE(WaitUntil([] { return !di::IsAcquired(Device::kJoystick); }));
  input->SetActive(1);
  EXPECT_TRUE(WaitUntil([] { return di::IsAcquired(Device::kJoystick); }));
}

// ---- an SDL game controller -------------------------------------------------------------

class TactorPadTest : public TactorTest {
 protected:
  void SetUp() override {
    TactorTest::SetUp();
    if (HasFatalFailure()) return;
    std::string why;
    if (!di::StartGameControllers(&why) || !pad.Plug(&why)) GTEST_SKIP() << "no SDL game controller: " << why;
  }
  void TearDown() override {
    TactorTest::TearDown();
    pad.Unplug();
    di::StopGameControllers();
  }
  VirtualPad pad;
};

TEST_F(TactorPadTest, AnSdlControllerIsReadThroughTheParametersUntilItIsUnplugged) {
  LogTail log;
  ASSERT_NE(Start(), nullptr);
  EXPECT_TRUE(HasText("Joystick found"));
  EXPECT_TRUE(WaitUntil([&] { return log.Has("input: NumPOVS: 1"); }));
  for (const char* line : {"input: dwAxis = 5", "input: dwButtons = 10", "input: dwPOVs = 1", "input: Axes X:1 Y:1 Z:1",
                           "input: RotAxes Rx:1 Ry:1 Rz:0", "input: NumSliders: 0"})
    EXPECT_TRUE(log.Has(line)) << line;
  // Read once the worker has published it.
  pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
  ASSERT_TRUE(WaitUntil([&] {
    input->Update();
    return input->GetParam(4) == 1000;
  }));

  pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTX, 7000);  // 214 of 1000: inside the dead zone
  pad.SetAxis(SDL_CONTROLLER_AXIS_LEFTY, -16384);
  pad.SetAxis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
  pad.SetAxis(SDL_CONTROLLER_AXIS_RIGHTX, -32768);
  pad.SetAxis(SDL_CONTROLLER_AXIS_RIGHTY, 16384);
  pad.SetButton(SDL_CONTROLLER_BUTTON_A, true);
  pad.SetButton(SDL_CONTROLLER_BUTTON_RIGHTSTICK, true);
  pad.SetButton(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
  input->Update();
  const int expected[] = {0, -500, 1000, -1000, 500, 0, 0x201, 0, 0, 9000, -1, -1, -1};
  for (unsigned i = 4; i <= 16; ++i) EXPECT_EQ(input->GetParam(i), expected[i - 4]) << "parameter " << i;

  // Unplugged: lost, not re-acquired, so no fresh state; every frame goes on without it.
  pad.Unplug();
  for (int frame = 0; frame < 2; ++frame) {
    input->Update();
    for (unsigned i = 4; i <= 16; ++i) EXPECT_EQ(input->GetParam(i), 0) << "parameter " << i;
  }
  di::MoveMouse(3, 0);
  EXPECT_TRUE(WaitUntil([&] {
    input->Update();
    return input->GetMouseDX() == 3;
  }));
}

}  // namespace
}  // namespace tln_test
