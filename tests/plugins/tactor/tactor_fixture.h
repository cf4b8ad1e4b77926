#pragma once
// The input plug-in as the application meets it: "tactor.dll" loaded from beside the test
// program, created through createIInput with the kernel and used through IInput's slots
// only; its devices are the DirectInput stand-in's, scripted through InputControl.h.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Assertion.h"
#include "input/IInput.h"
#include "platform/base/Library.h"
#include "platform/dinput/InputControl.h"
#include "platform/win/Desktop.h"
#include "platform/win/Sync.h"
#include "platform/win/Window.h"

namespace tln_test {

namespace di = tln::dinput;
using tln::input::IInput;

// Scan codes the cases use.
constexpr int kScanA = 0x1E;
constexpr int kScanB = 0x30;
constexpr int kScanC = 0x2E;
constexpr int kScanLeftShift = 0x2A;
constexpr int kScanRightShift = 0x36;
constexpr int kScanLeftCtrl = 0x1D;
constexpr int kScanCapsLock = 0x3A;
constexpr int kScanF1 = 0x3B;

struct Key {
  uint16_t code = 0;
  uint8_t scan = 0;
  uint8_t pressed = 0;
  double time = 0.0;
};

// What the plug-in passed to the host's callbacks; the worker calls them.
struct HostRecord {
  std::mutex mutex;
  std::vector<std::string> texts;
  std::vector<std::pair<int, int>> moves;
  int assertions = 0;
};
inline HostRecord& Host() {
  static HostRecord record;
  return record;
}
inline void LogCallback(const CStr& text) {
  std::lock_guard<std::mutex> hold(Host().mutex);
  Host().texts.emplace_back(text.c_str());
}
inline void MoveCallback(int dx, int dy) {
  std::lock_guard<std::mutex> hold(Host().mutex);
  Host().moves.emplace_back(dx, dy);
}
inline void CountAssertion(const CStr&, const CStr&) {
  std::lock_guard<std::mutex> hold(Host().mutex);
  ++Host().assertions;
}

// Waits (up to a generous bound, for slow sanitizer builds) until the condition holds.
inline bool WaitUntil(const std::function<bool()>& condition, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class TactorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library.Load("tactor.dll")) << library.LastError();
    factory = reinterpret_cast<CreateIInputFn>(library.GetSymbol("createIInput"));
    ASSERT_NE(factory, nullptr);
    di::ResetInput();
    tln::win::ClearSyncFailures();
    {
      std::lock_guard<std::mutex> hold(Host().mutex);
      Host().texts.clear();
      Host().moves.clear();
      Host().assertions = 0;
    }
    previousHandler = tln::SetAssertionHandler(&CountAssertion);
    window = tln::win::CreateMainWindow("tactor test", 640, 480, nullptr);
    Cfg().m_mainWnd = window;
    handlesBefore = tln::win::OpenHandleCount();
  }

  void TearDown() override {
    if (input) input->Release();
    input = nullptr;
    Cfg().m_mainWnd = nullptr;
    tln::win::DestroyWindow(window);
    tln::win::ClearSyncFailures();
    di::ResetInput();
    tln::SetAssertionHandler(previousHandler);
    EXPECT_EQ(di::LiveObjects(di::Device::kAny), 0);
    EXPECT_EQ(tln::win::OpenHandleCount(), handlesBefore);
  }

  static tln::EngineConfig& Cfg() { return *g_Kernel->m_engineCfg; }

  IInput* Create() {
    input = factory(g_Kernel);
    return input;
  }
  // Created and initialised; keyboard and mouse acquired, the controller step done.
  IInput* Start() {
    if (!Create()) return nullptr;
    EXPECT_EQ(input->Init(g_Kernel, &LogCallback, &MoveCallback), 1);
    EXPECT_TRUE(WaitUntil([] { return HasText("Joystick not found") || HasText("Joystick found"); }));
    // No repeats unless a case asks for them: a slow run must not see extra records.
    input->SetKeyRepeatDelay(1000);
    return input;
  }
  void ReleaseInput() {
    if (input) input->Release();
    input = nullptr;
  }

  static bool HasText(const std::string& text) {
    std::lock_guard<std::mutex> hold(Host().mutex);
    for (const std::string& t : Host().texts) {
      if (t == text) return true;
    }
    return false;
  }
  static int TextCount(const std::string& text) {
    std::lock_guard<std::mutex> hold(Host().mutex);
    int n = 0;
    for (const std::string& t : Host().texts) n += t == text;
    return n;
  }
  static int Assertions() {
    std::lock_guard<std::mutex> hold(Host().mutex);
    return Host().assertions;
  }

  // Every record queued now.
  std::vector<Key> Drain() {
    std::vector<Key> keys;
    Key k;
    while (input->GetKey(k.code, k.scan, k.pressed, k.time, true)) keys.push_back(k);
    return keys;
  }
  // At least n records, taken as they come (fewer when they do not come).
  std::vector<Key> Collect(size_t n, int ms = 5000) {
    std::vector<Key> keys;
    WaitUntil(
        [&] {
          Key k;
          while (input->GetKey(k.code, k.scan, k.pressed, k.time, true)) keys.push_back(k);
          return keys.size() >= n;
        },
        ms);
    return keys;
  }
  // Returns once the worker has finished with every keyboard read it began: its mouse read,
  // which comes after them, has been made.
  static void Settle() {
    const int reads = di::CallCount(di::Device::kMouse, di::Call::kGetDeviceState);
    di::MoveMouse(1, 0);
    EXPECT_TRUE(WaitUntil([&] { return di::CallCount(di::Device::kMouse, di::Call::kGetDeviceState) > reads; }));
  }
  // Presses (or releases) a key and takes the records of that change.
  std::vector<Key> Change(int scan, bool down, size_t records = 1) {
    di::SetKey(scan, down);
    return Collect(records);
  }

  // Lets a held key go and takes every record up to its release: a held key repeats after
  // at most a second, which a slow run may reach, so repeats before the release are dropped.
  bool Lift(int scan) {
    di::SetKey(scan, false);
    bool released = false;
    WaitUntil([&] {
      Key k;
      while (!released && input->GetKey(k.code, k.scan, k.pressed, k.time, true)) {
        released = k.scan == scan && !k.pressed;
      }
      return released;
    });
    return released;
  }

  tln::Library library;
  CreateIInputFn factory = nullptr;
  IInput* input = nullptr;
  void* window = nullptr;
  int handlesBefore = 0;
  tln::AssertionHandler previousHandler = nullptr;
};

}  // namespace tln_test
