#include "engine/app/GameImpulse.h"

#include <cstring>

#include "engine/ai/GameLogic.h"
#include "engine/ui/WndStation.h"

namespace tln {

namespace {

constexpr int kCommandPause = 10;
// Ability impulses 34 .. 38 become commands 13 .. 17.
constexpr int kAbilityCommandOffset = 21;
constexpr int kNoRecipient = -1;
constexpr int kNoPlayer = -1;

}  // namespace

void GameImpulse::ResetImpulses() {
  ++m_resets;
  std::memset(m_states, 0, sizeof(m_states));
}

int GameImpulse::OnImpulseState(InputEvent& event, ui::Wnd* receiver) {
  if (event.impulse < 0 || event.impulse >= kMaxImpulses) return 0;
  uint8_t& stored = m_states[event.impulse];
  if (stored == event.state) return 0;
  stored = event.state;
  return DispatchImpulse(event, receiver);
}

int GameImpulse::OnInputEvent(const AppEvent& event, ui::Wnd* target) {
  if (m_inputCalls.size() >= kMaxInputCalls) m_inputCalls.pop_front();
  m_inputCalls.push_back(InputCall{event.type, event.p1, event.p2, target});
  return 0;
}

uint8_t GameImpulse::GetState(int impulse) const {
  return impulse >= 0 && impulse < kMaxImpulses ? m_states[impulse] : 0;
}

int DispatchGameImpulse(InputEvent& event, ui::Wnd* receiver) {
  const int id = event.impulse;
  if (id < 0) return 0;
  if (id == IM_PLAYER_PAUSE) return OnPlayerPauseImpulse(&event);
  if (id >= IM_USE_PRIMARY_WEAPON && id <= IM_USE_QUATERNARY_ABILITY) {
    ui::WndStation* station = ui::GetWndStation();
    if (receiver && receiver == station) return OnUseAbilityImpulse(&event);
  }
  return 0;
}

int OnPlayerPauseImpulse(InputEvent* event) {
  if (!event || event->state == 0) return 1;
  const bool paused = ai::g_AIServer && ai::g_AIServer->IsPaused();
  ai::PostPlayerCommand(kNoPlayer, kCommandPause, kNoRecipient, AIParam(!paused), AIParam(), AIParam());
  return 1;
}

int OnUseAbilityImpulse(InputEvent* event) {
  if (!event || event->state == 0) return 1;
  // No container (the game logic has not made one, or it was released): nobody to act for.
  const ai::ContainerPlayerInfo* container = ai::g_CurrentContainer;
  if (!container) return 1;
  ai::PostPlayerCommand(container->playerId, event->impulse - kAbilityCommandOffset, kNoRecipient, AIParam(),
                        AIParam(), AIParam());
  return 1;
}

}  // namespace tln
