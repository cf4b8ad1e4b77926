#pragma once
// The key-binding manager as the application reaches it. (Least form until game impulses
// land: only the reset the window station's input-state reset calls, counted.)

namespace tln {

class GameImpulse {
 public:
  GameImpulse() = default;
  GameImpulse(const GameImpulse&) = delete;
  GameImpulse& operator=(const GameImpulse&) = delete;
  virtual ~GameImpulse() = default;

  // Releases every held impulse.
  virtual void ResetImpulses() { ++m_resets; }
  int GetResetCount() const { return m_resets; }

 private:
  int m_resets = 0;
};

}  // namespace tln
