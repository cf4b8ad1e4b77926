#pragma once
// The game's impulses as tests play them: the game's names and modes, a profile folder of the
// test's choosing, and a record of every change of state the manager reports. Also an
// application whose game mode a test sets.
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/app/Application.h"
#include "engine/app/GameImpulse.h"
#include "engine/core/Log.h"
#include "game/impulses/PlanetImpulse.h"

namespace tln_test {

class TestImpulses : public game::PlanetImpulse {
 public:
  struct Change {
    int impulse;
    bool state;
    int mode;
    int value1;
    int value2;
    tln::ui::Wnd* target;
    bool operator==(const Change&) const = default;
  };
  struct InputCall {
    int type;
    tln::ui::Wnd* target;
  };

  int OnImpulse(const tln::InputEvent& e, tln::ui::Wnd* target) override {
    changes.push_back({e.impulse, e.state, e.gameMode, e.value1, e.value2, target});
    return onImpulseResult;
  }
  void GetImpulseProfileFolder(CStr& out) override { out = CStr(profileFolder.c_str()); }
  void ResetImpulses() override {
    ++resets;
    GameImpulse::ResetImpulses();
  }
  int OnInputEvent(const tln::AppEvent& event, tln::ui::Wnd* target) override {
    inputCalls.push_back({event.type, target});
    return GameImpulse::OnInputEvent(event, target);
  }

  // The changes as (impulse, state) pairs.
  std::vector<std::pair<int, bool>> States() const {
    std::vector<std::pair<int, bool>> out;
    for (const Change& c : changes) out.emplace_back(c.impulse, c.state);
    return out;
  }

  std::vector<Change> changes;
  std::vector<InputCall> inputCalls;
  int onImpulseResult = 1;
  int resets = 0;
  std::string profileFolder = "/nonexistent-profile";
};

// An application in a game mode of the test's choosing (the base one answers -1).
class GameModeApp : public tln::Application {
 public:
  int GetGameMode() override { return gameMode; }
  int gameMode = 0;
};

}  // namespace tln_test
