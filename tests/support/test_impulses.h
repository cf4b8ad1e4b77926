#pragma once
// The game layer's part of the key bindings as tests play it, until the game layer lands: an
// impulse table whose new names count from 50, the game's modes, a profile folder of the
// test's choosing, and a record of every change of state the manager reports. Also an
// application whose game mode a test sets.
#include <map>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/app/Application.h"
#include "engine/app/GameImpulse.h"
#include "engine/core/Log.h"

namespace tln_test {

class TestImpulses : public tln::GameImpulse {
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

  int GetImpulseId(const CStr& name) override {
    auto it = m_ids.find(name.c_str());
    return it == m_ids.end() ? -1 : it->second;
  }
  int AddImpulse(const CStr& name) override {
    auto it = m_ids.find(name.c_str());
    if (it != m_ids.end()) {
      if (g_Kernel && g_Kernel->m_Log) {
        g_Kernel->m_Log->Write(CStr("Warning: AddImpulse - Impulse alredy exist ") + name, tln::kLogInfo);
      }
      return it->second;
    }
    const int id = m_next++;
    m_ids[name.c_str()] = id;
    m_names[id] = name.c_str();
    return id;
  }
  void GetImpulseName(CStr& out, int impulse) override {
    auto it = m_names.find(impulse);
    out = it == m_names.end() ? CStr() : CStr(it->second.c_str());
  }
  int GetGameModeId(const CStr& name) override {
    for (const Mode& m : kModes) {
      if (name == CStr(m.name)) return m.id;
    }
    return -1;
  }
  void GetGameModeName(CStr& out, int mode) override {
    out = CStr();
    for (const Mode& m : kModes) {
      if (m.id == mode) out = CStr(m.name);
    }
  }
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

 private:
  struct Mode {
    const char* name;
    int id;
  };
  static constexpr Mode kModes[] = {{"GS_GAME", 0},       {"GS_FOLLOW", 1},  {"GS_SLOW_MOTION", 3},
                                    {"GS_CINEMATIC", 2},  {"GS_MAINMENU", 5}, {"GS_NETWAIT", 6},
                                    {"GS_INITIALIZATION", 7}, {"GS_WINDOW", 8}};
  std::map<std::string, int> m_ids;
  std::map<int, std::string> m_names;
  int m_next = 50;
};

// An application in a game mode of the test's choosing (the base one answers -1).
class GameModeApp : public tln::Application {
 public:
  int GetGameMode() override { return gameMode; }
  int gameMode = 0;
};

}  // namespace tln_test
