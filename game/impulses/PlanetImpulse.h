#pragma once
// The game's impulses: the names and numbers of the impulses and of the game modes, the
// routing of impulse changes to the window that takes the input or to the game's handlers, and
// the folder of the player's key bindings.
#include <map>
#include <string>

#include "engine/app/GameImpulse.h"

namespace game {

// The game's impulse ids that the executable itself acts on.
enum PlanetImpulseId : int {
  IM_FWD = 6,
  IM_BK = 7,
  IM_LEFT = 8,
  IM_RIGHT = 9,
  IM_GAME_MS_MOVE = 11,
  IM_GAME_MS_MOVE_ON_UI = 12,
  IM_GAME_DRAG_CAMERA = 14,
  IM_DEBUG_0 = 15,
  IM_DEBUG_9 = 24,
  IM_DEBUG_WIREFRAME = 25,
  IM_DEBUG_STOP_REPLAY = 26,
  IM_GAME_SELECT = 32,
  IM_GAME_ACTION = 33,
  IM_PAUSE = 46,
};

class PlanetImpulse : public tln::GameImpulse {
 public:
  PlanetImpulse();
  TLN_DECLARE_CLASS()

  int GetImpulseId(const CStr& name) override;
  int AddImpulse(const CStr& name) override;
  void GetImpulseName(CStr& out, int impulse) override;
  int GetGameModeId(const CStr& name) override;
  void GetGameModeName(CStr& out, int mode) override;
  // A window other than the window station gets every impulse but the player's pause by name;
  // the rest reaches the game's handlers.
  int OnImpulse(const tln::InputEvent& e, tln::ui::Wnd* target) override;
  void GetImpulseProfileFolder(CStr& out) override;

 private:
  // Ordered by name, byte-wise, so that a name lookup by id finds the first name in that order.
  std::map<std::string, int> m_ids;
  int m_next = 50;
};

}  // namespace game
