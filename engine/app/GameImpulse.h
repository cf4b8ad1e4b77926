#pragma once
// The key-binding manager as the application reaches it: it keeps the state of every
// impulse and hands each change of a state to its dispatcher; and the two handlers that turn
// the player's pause and ability impulses into player commands.
#include <cstdint>
#include <deque>

#include "engine/core/AppEvent.h"

namespace tln {

namespace ui { class Wnd; }

// One change of an impulse's state, as the impulse table hands it to a handler.
struct InputEvent {
  int impulse = 0;
  // Non-zero: the impulse has just become active; 0: it has ended.
  uint8_t state = 0;
  int16_t mouse[4] = {0, 0, 0, 0};
};

// Impulse ids of the game's table that the handlers below serve.
enum GameImpulseId : int {
  IM_USE_PRIMARY_WEAPON = 34,
  IM_USE_PRIMARY_ABILITY = 35,
  IM_USE_SECONDARY_ABILITY = 36,
  IM_USE_TERTIARY_ABILITY = 37,
  IM_USE_QUATERNARY_ABILITY = 38,
  IM_PLAYER_PAUSE = 47,
};

class GameImpulse {
 public:
  // Impulse ids the table keeps a state for: 0 .. kMaxImpulses - 1.
  static constexpr int kMaxImpulses = 256;

  GameImpulse() = default;
  GameImpulse(const GameImpulse&) = delete;
  GameImpulse& operator=(const GameImpulse&) = delete;
  virtual ~GameImpulse() = default;

  // Releases every held impulse: every stored state becomes 0 (no handler is told).
  virtual void ResetImpulses();
  int GetResetCount() const { return m_resets; }

  // A new state of event.impulse for the receiving window: the dispatcher sees it only
  // when it differs from the stored state, which it then replaces. The dispatcher's result,
  // or 0 when the state did not change or the id has no state.
  int OnImpulseState(InputEvent& event, ui::Wnd* receiver);
  // The stored state (0 for an id without one).
  uint8_t GetState(int impulse) const;

  // What the window station hands on: every key event, mouse events no window took, joystick
  // events, with the window that received the input. (Placeholder: least form until the key
  // bindings land: each call is recorded, the newest kMaxInputCalls kept, and answered 0.)
  virtual int OnInputEvent(const AppEvent& event, ui::Wnd* target);
  struct InputCall {
    int type = 0;
    intptr_t p1 = 0;
    intptr_t p2 = 0;
    ui::Wnd* target = nullptr;
  };
  static constexpr size_t kMaxInputCalls = 1024;
  const std::deque<InputCall>& GetInputCalls() const { return m_inputCalls; }
  void ClearInputCalls() { m_inputCalls.clear(); }

 protected:
  // The game's table decides where each change goes; 0 here.
  virtual int DispatchImpulse(InputEvent& /*event*/, ui::Wnd* /*receiver*/) { return 0; }

 private:
  int m_resets = 0;
  uint8_t m_states[kMaxImpulses] = {};
  std::deque<InputCall> m_inputCalls;
};

// The game's dispatcher for these impulses: a negative id gives 0; the pause impulse goes to
// OnPlayerPauseImpulse whichever window receives it; the ability impulses go to
// OnUseAbilityImpulse when the window station receives them (otherwise to the receiving
// window, which takes none yet: 0). Other ids: 0.
int DispatchGameImpulse(InputEvent& event, ui::Wnd* receiver);

// Posts command type 10 for player -1, parameter 1 BOOL asking for the opposite of the game
// logic's pause flag, when the impulse has just become active. 1 always.
int OnPlayerPauseImpulse(InputEvent* event);
// Posts command type impulse - 21 (13 .. 17) for the current container's player when the
// impulse has just become active; nothing when there is no container. 1 always.
int OnUseAbilityImpulse(InputEvent* event);

}  // namespace tln
