#pragma once
// An input interface that does nothing: no keys, no mouse, no controller, every setting taken.
// Test fakes derive from it and override what they feed or watch.
#include "input/IInput.h"

namespace tln_test {

class NullInput : public tln::input::IInput {
 public:
  int Release() override { return 0; }
  int AddRef() override { return 1; }
  void* QueryInterface(int) override { return nullptr; }
  int Init(tln::Kernel*, tln::input::LogCallback, tln::input::MouseMoveCallback) override { return 1; }
  int Update() override { return 1; }
  int SetKeyRepeatDelay(int ms) override { return ms; }
  int ClearKeys() override { return 0; }
  bool GetKey(uint16_t&, uint8_t&, uint8_t&, double&, bool) override { return false; }
  int GetMouseDX() override { return 0; }
  int GetMouseDY() override { return 0; }
  int GetMouseWheel() override { return 0; }
  int IsMouseButtonDown(int) override { return 0; }
  int GetParam(unsigned) override { return 0; }
  int SetActive(int) override { return 1; }
  int ToggleUserLayout() override { return 1; }
  int SetLayoutTables(const uint8_t*, const uint8_t*) override { return 1; }
};

}  // namespace tln_test
