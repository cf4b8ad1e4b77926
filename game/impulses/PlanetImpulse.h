#pragma once
// The game's impulses: the names and numbers of the impulses and of the game modes, the
// reaction to impulse changes and the folder of the player's key bindings.
// Placeholder: least form until the game's impulse table lands: the game's own impulse
// names (ids 6 to 48) are not known yet, so every name a binding file brings is added from
// 50 on, and impulse changes go nowhere.
#include <map>
#include <string>

#include "engine/app/GameImpulse.h"

namespace game {

class PlanetImpulse : public tln::GameImpulse {
 public:
  TLN_DECLARE_CLASS()

  int GetImpulseId(const CStr& name) override;
  int AddImpulse(const CStr& name) override;
  void GetImpulseName(CStr& out, int impulse) override;
  int GetGameModeId(const CStr& name) override;
  void GetGameModeName(CStr& out, int mode) override;
  int OnImpulse(const tln::InputEvent& e, tln::ui::Wnd* target) override;
  void GetImpulseProfileFolder(CStr& out) override;

 private:
  std::map<std::string, int> m_ids;
  std::map<int, std::string> m_names;
  int m_next = 50;
};

}  // namespace game
