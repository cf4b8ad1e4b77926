#pragma once
// The input plug-in's object. A worker thread (InputWorker) owns the DirectInput devices: it
// turns keyboard changes into key records in this object's ring and adds up mouse movement;
// the host's main thread calls Update once a frame, drains the ring with GetKey and reads
// buttons, wheel and joystick through GetParam. Keys and mouse buttons come from the devices'
// buffered changes, so a click or a key tap shorter than a frame still shows as a press and
// then a release. The main thread never waits for a device except the joystick's poll in
// Update.
//
// Locks: the key-state lock guards the key-state snapshot; the ring lock the ring, its
// indices, the user-layout flag and the user tables; the state lock the mouse totals, the
// previous totals, the parameters and the held-back button changes. No operation holds two
// of them at once. The words the main thread writes for the worker (repeat delay, active
// flag, clear request) and the devices the worker publishes are atomic.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "input/IInput.h"
#include "platform/base/Thread.h"
#include "platform/dinput/dinput.h"
#include "platform/win/Sync.h"

namespace tln::input {

class InputWorker;

// One entry of the key ring.
struct KeyRecord {
  uint16_t code;    // modifier bits 8-15, scan code 0-7
  double time;      // the kernel timer's milliseconds, truncated to a whole number
  int32_t pressed;  // 1 press or repeat, 0 release
};
static_assert(sizeof(KeyRecord) == 24);

constexpr int kRingSize = 4096;  // one slot stays free: 4095 records wait at most
constexpr int kMinRepeatDelay = 100;
constexpr int kMaxRepeatDelay = 1000;
constexpr int kDefaultRepeatDelay = 200;
constexpr int kJoystickDeadZone = 240;
constexpr int kMouseButtons = 8;
constexpr int kMaxButtonFlips = 64;  // changes of one button that wait for the host to read it

class CTactor final : public IInput {
 public:
  CTactor();
  CTactor(const CTactor&) = delete;
  CTactor& operator=(const CTactor&) = delete;

  // The object's own memory comes from the kernel's allocator hooks; null when it has none.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  int Release() override;
  int AddRef() override;
  void* QueryInterface(int id) override;

  int Init(Kernel* kernel, LogCallback log, MouseMoveCallback mouseMove) override;
  int Update() override;
  int SetKeyRepeatDelay(int ms) override;
  int ClearKeys() override;
  bool GetKey(uint16_t& code, uint8_t& scan, uint8_t& pressed, double& time, bool remove) override;
  int GetMouseDX() override;
  int GetMouseDY() override;
  int GetMouseWheel() override;
  int IsMouseButtonDown(int button) override;
  int GetParam(unsigned index) override;
  int SetActive(int active) override;
  int ToggleUserLayout() override;
  int SetLayoutTables(const uint8_t* plain, const uint8_t* shifted) override;
  // Whether the worker has published a joystick (the executable does not ask).
  virtual bool HasJoystick();

 private:
  friend class InputWorker;
  ~CTactor() override;

  // Reads the joystick into parameters 4-16; they become 0 when it gives no state.
  void ReadJoystick(dinput::IDirectInputDevice8* joystick);
  // Under the state lock, from the worker: the buttons as the mouse now has them. A button's
  // change shows at once unless its last change has not been read yet; then it waits, so a
  // press and its release between two reads of the host are both seen, in order.
  void SetButtons(uint32_t buttons);
  // Under the state lock: the host has read these buttons; each one's next waiting change
  // shows.
  void SeeButtons(uint32_t bits);
  // Under the ring lock: appends a record unless the ring is full.
  void AddRecord(const KeyRecord& record);
  // Ends the worker and closes the events.
  void StopWorker();

  int32_t m_refs = 0;
  IBase* m_owner = nullptr;
  void* m_mainWnd = nullptr;
  uint8_t m_keyState[256] = {};
  int32_t m_prevMouse[3] = {};
  int32_t m_mouse[3] = {};
  int32_t m_params[kParamCount] = {};
  // Button changes held back (guarded by the state lock): per button the changes that wait,
  // and the buttons whose shown change the host has not read.
  uint8_t m_buttonFlips[kMouseButtons] = {};
  uint32_t m_unseenButtons = 0;
  std::atomic<int32_t> m_active{1};
  int32_t m_userLayout = 1;
  // Recursive for their owner, as the joystick read in Update relies on. (The base layer's
  // RecursiveLock keeps a record for good per thread that takes it, which a worker of a
  // library that is loaded and unloaded again would leave behind each time.)
  std::recursive_mutex m_keyStateLock;
  std::recursive_mutex m_ringLock;
  std::recursive_mutex m_stateLock;
  KeyRecord* m_ring = nullptr;
  int32_t m_write = 0;
  int32_t m_read = 0;
  // Whether the ring holds records, set with the indices under the ring lock: GetKey sees an
  // empty ring without taking the lock, so a host that polls it does not hold the worker's
  // records up.
  std::atomic<bool> m_pending{false};
  std::atomic<int32_t> m_repeatDelay{kDefaultRepeatDelay};
  std::atomic<bool> m_clearRequest{false};
  uint8_t* m_userPlain = nullptr;
  uint8_t* m_userShifted = nullptr;
  std::atomic<dinput::IDirectInput8*> m_directInput{nullptr};
  std::atomic<dinput::IDirectInputDevice8*> m_joystick{nullptr};
};

// ---- the library's own state (one object at a time) --------------------------------------

struct PluginState {
  // A process that exits with the object still alive (a library that ends the process on a
  // lost display, say) must not hang joining the worker: the worker waits on the shutdown
  // event, not on the thread's stop request, so it is told here before the join.
  ~PluginState() {
    if (worker.IsRunning() && shutdown) win::SetEvent(shutdown);
  }
  LogCallback log = nullptr;
  MouseMoveCallback mouseMove = nullptr;
  win::Handle shutdown = nullptr;  // auto-reset, set by the destructor
  win::Handle wake = nullptr;      // auto-reset, set by SetActive
  Thread worker;
};
PluginState& Plugin();

// Blocks from the kernel's hooks (file null, line 0).
void* KernelAlloc(size_t size);
void KernelFree(void* p);
// Writes a text through the host's log callback (the kernel's log without one).
void LogText(const char* text);

}  // namespace tln::input
