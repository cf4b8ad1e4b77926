// "tactor.dll": an input object that records its initialisation, layout tables, activations
// and user layout toggles.
#include <cstring>
#include <new>

#include "core/Kernel.h"
#include "tests/engine/app/plugins/FakePlugins.h"
#include "tests/support/null_input.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

fakeplug::InputControl g_control;

class FakeInput : public tln_test::NullInput {
 public:
  // The tally is kept in the library's static record, not in the object, so it adds up over
  // objects and can be read after they are deleted.
  FakeInput() { ++g_control.created; }
  int Release() override {
    // The count starts at 1 for the factory's caller: one Release deletes, while after an AddRef
    // the first returns 1 and the second deletes.
    if (--m_refs > 0) return m_refs;
    ++g_control.released;
    delete this;
    return 0;
  }
  int AddRef() override { return ++m_refs; }
  int Init(tln::Kernel* kernel, tln::input::LogCallback log, tln::input::MouseMoveCallback mouseMove) override {
    ++g_control.inits;
    g_control.initKernel = kernel;
    g_control.log = log;
    g_control.mouseMove = mouseMove;
    return 1;
  }
  int SetActive(int active) override {
    ++g_control.activations;
    g_control.lastActive = active;
    return 1;
  }
  int ToggleUserLayout() override {
    ++g_control.layoutToggles;
    return 1;
  }
  int SetLayoutTables(const uint8_t* plain, const uint8_t* shifted) override {
    ++g_control.layoutCalls;
    // A refused call has already been counted, and it leaves both recorded tables as they were.
    if (!plain || !shifted) return 0;
    // The length comes from the destination, so the caller must supply 256 readable bytes per
    // table.
    std::memcpy(g_control.plain, plain, sizeof g_control.plain);
    std::memcpy(g_control.shifted, shifted, sizeof g_control.shifted);
    return 1;
  }

 private:
  ~FakeInput() override = default;
  int m_refs = 1;
};

}  // namespace

FAKE_EXPORT tln::input::IInput* createIInput(tln::Kernel* kernel) {
  // Set before the null answer, so even a refusing factory stores the kernel.
  g_Kernel = kernel;
  if (g_control.factoryReturnsNull) return nullptr;
  return new (std::nothrow) FakeInput();
}

FAKE_EXPORT fakeplug::InputControl* fakeInputControl() { return &g_control; }
