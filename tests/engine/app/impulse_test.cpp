#include "engine/app/GameImpulse.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/app/SmallFunctions.h"
#include "ai/GameLogic.h"
#include "engine/console/EngineConfig.h"
#include "input/IInput.h"
#include "platform/win/Window.h"
#include "sound/ISound.h"
#include "tests/support/null_input.h"
#include "tests/support/null_sound.h"
#include "tests/support/test_impulses.h"

namespace {

using tln::AIParam;
using tln::InputEvent;

// The command log is global: each case starts it empty and recording, and leaves it so.
class Impulses : public ::testing::Test {
 protected:
  void SetUp() override {
    ai::GetCommandLog().ClearPending();
    ai::GetCommandLog().SetMode(ai::CommandLog::kRecording);
  }
  // Tests point these two globals at objects on their own stack. Clearing them here also covers a
  // test that a failed ASSERT ended early, so the next one doesn't start with a dangling pointer.
  void TearDown() override {
    ai::g_AIServer = nullptr;
    ai::g_CurrentContainer = nullptr;
    ai::GetCommandLog().ClearPending();
    ai::GetCommandLog().SetMode(ai::CommandLog::kRecording);
  }
  static const std::vector<ai::PlayerCommand>& Posted() { return ai::GetCommandLog().GetPending().Commands(); }
};

// The state byte collapses to a bool, so 0x80 and 1 both mean a started impulse and only 0 means
// an ended one.
InputEvent Event(int impulse, uint8_t state) {
  InputEvent e;
  e.impulse = impulse;
  e.state = state != 0;
  return e;
}

TEST_F(Impulses, PauseAsksForTheOppositeOfThePauseFlag) {
  struct Case {
    const char* what;
    bool hasServer;
    bool paused;
    uint8_t state;
    bool posts;
    bool param1;
  };
  // The posted flag is the one wanted next: a running game asks for true, a paused one for false.
  // With no server the game counts as not paused, so the request is true.
  const Case cases[] = {
      {"not paused", true, false, 1, true, true},
      {"paused", true, true, 1, true, false},
      {"any non-zero state", true, false, 0x80, true, true},
      {"impulse ended", true, false, 0, false, false},
      {"no server yet", false, false, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ai::GetCommandLog().ClearPending();
    ai::AIServer server;
    // Setting the flag while no application exists touches nothing else.
    server.SetPause(c.paused);
    // The server lasts for one pass only, and the next pass sets the pointer again. The last row
    // leaves it null, so the call after the loop runs without a server.
    ai::g_AIServer = c.hasServer ? &server : nullptr;
    InputEvent e = Event(tln::IM_PLAYER_PAUSE, c.state);
    // The answer is 1 even for an ended impulse that posts nothing, so the result alone can't show
    // whether a command was made.
    EXPECT_EQ(tln::OnPlayerPauseImpulse(&e), 1);
    ASSERT_EQ(Posted().size(), c.posts ? 1u : 0u);
    if (!c.posts) continue;
    const ai::PlayerCommand& cmd = Posted()[0];
    EXPECT_EQ(cmd.commandType, 10);
    EXPECT_EQ(cmd.playerId, -1);
    EXPECT_EQ(cmd.recipientObjId, -1);
    ASSERT_EQ(cmd.param1.GetType(), tln::BOOL);
    EXPECT_EQ(cmd.param1.GetBool(), c.param1);
    EXPECT_EQ(cmd.param2.GetType(), tln::UNDEFINE);
    EXPECT_EQ(cmd.param3.GetType(), tln::UNDEFINE);
  }
  // A null event is accepted and still answered with 1.
  EXPECT_EQ(tln::OnPlayerPauseImpulse(nullptr), 1);
}

TEST_F(Impulses, AbilitiesBecomeCommandsOfTheContainersPlayer) {
  ai::ContainerPlayerInfo container;
  container.playerId = 3;
  ai::g_CurrentContainer = &container;
  const int ids[] = {tln::IM_USE_PRIMARY_WEAPON, tln::IM_USE_PRIMARY_ABILITY, tln::IM_USE_SECONDARY_ABILITY,
                     tln::IM_USE_TERTIARY_ABILITY, tln::IM_USE_QUATERNARY_ABILITY};
  for (int id : ids) {
    InputEvent e = Event(id, 1);
    EXPECT_EQ(tln::OnUseAbilityImpulse(&e), 1);
    InputEvent ended = Event(id, 0);
    EXPECT_EQ(tln::OnUseAbilityImpulse(&ended), 1);  // ends post nothing
  }
  // Ten calls were made, a start and an end for each of five ids, and only the starts count.
  ASSERT_EQ(Posted().size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const ai::PlayerCommand& cmd = Posted()[i];
    EXPECT_EQ(cmd.commandType, 13 + static_cast<int>(i));  // 36, the secondary ability, is 15
    EXPECT_EQ(cmd.playerId, 3);
    EXPECT_EQ(cmd.recipientObjId, -1);
    EXPECT_EQ(cmd.param1.GetType(), tln::UNDEFINE);
    EXPECT_EQ(cmd.param2.GetType(), tln::UNDEFINE);
    EXPECT_EQ(cmd.param3.GetType(), tln::UNDEFINE);
  }

  // Without a container there is no player to act for: nothing is posted.
  ai::g_CurrentContainer = nullptr;
  InputEvent e = Event(tln::IM_USE_SECONDARY_ABILITY, 1);
  EXPECT_EQ(tln::OnUseAbilityImpulse(&e), 1);
  EXPECT_EQ(Posted().size(), 5u);
}

TEST_F(Impulses, TheLogKeepsCommandsOnlyWhileRecording) {
  ai::GetCommandLog().SetMode(0);
  InputEvent e = Event(tln::IM_PLAYER_PAUSE, 1);
  EXPECT_EQ(tln::OnPlayerPauseImpulse(&e), 1);
  ai::PostPlayerCommand(1, 2, 3, AIParam(4), AIParam("five"), AIParam(6.0f));
  EXPECT_TRUE(Posted().empty());

  ai::GetCommandLog().SetMode(ai::CommandLog::kRecording);
  ai::PostPlayerCommand(1, 2, 3, AIParam(4), AIParam("five"), AIParam(6.0f));
  // Exactly one command shows that the two posted in mode 0 were dropped, not held back until
  // recording resumed.
  ASSERT_EQ(Posted().size(), 1u);
  EXPECT_EQ(Posted()[0].param1.GetInt(), 4);
  EXPECT_STREQ(Posted()[0].param2.ToString().c_str(), "five");
  EXPECT_EQ(Posted()[0].param3.GetFloat(), 6.0f);
}

TEST_F(Impulses, OnlyChangesOfStateReachTheGame) {
  tln_test::TestImpulses table;
  // Seven differs from the table's own answers, so each result tells its path: 7 comes from the
  // game's handler, 1 means the state didn't change, 0 means the id has no state.
  table.onImpulseResult = 7;
  ASSERT_EQ(table.Init(), 1);
  // An impulse has a state once a binding operation named it: the game's 47, off.
  ASSERT_EQ(table.UnbindKey(CStr("GS_GAME"), CStr("KEY_P"), CStr("IM_PLAYER_PAUSE")), 1);
  const int id = table.GetImpulseId(CStr("IM_PLAYER_PAUSE"));
  ASSERT_EQ(id, 47);
  struct Step {
    int impulse;
    bool state;
    int result;
  };
  const Step steps[] = {
      {id, false, 1},  // already off
      {id, true, 7},   {id, true, 1},  // held: one change
      {id, false, 7},  {-1, true, 0}, {99, true, 0},  // ids without a state
  };
  for (const Step& s : steps) {
    EXPECT_EQ(table.SetImpulseState(InputEvent(s.impulse, s.state, 0, 0, 0), nullptr), s.result)
        << s.impulse << " " << s.state;
  }
  EXPECT_EQ(table.States(), (std::vector<std::pair<int, bool>>{{id, true}, {id, false}}));

  // Released impulses: pressing again is a change, and the release told nobody.
  EXPECT_EQ(table.SetImpulseState(InputEvent(id, true, 0, 0, 0), nullptr), 7);
  table.ResetImpulses();
  EXPECT_FALSE(table.GetImpulseState(id));
  // Two changes from the steps and one from the press make three. The reset turned the state off
  // without adding a fourth.
  EXPECT_EQ(table.changes.size(), 3u);
  EXPECT_EQ(table.SetImpulseState(InputEvent(id, true, 0, 0, 0), nullptr), 7);
}

TEST_F(Impulses, TheDispatcherRoutesPauseAnywhereAndAbilitiesFromTheStation) {
  tln::Application app;  // the window station
  tln::ui::Wnd other;
  ai::ContainerPlayerInfo container;
  container.playerId = 2;
  ai::g_CurrentContainer = &container;

  struct Case {
    int impulse;
    tln::ui::Wnd* receiver;
    int result;
    int commandType;  // 0: nothing posted
  };
  // Pause is taken whatever the receiver, even null. The secondary ability posts only when the
  // receiver is the application's station, and the unhandled ids return 0 there too.
  const Case cases[] = {
      {tln::IM_PLAYER_PAUSE, &other, 1, 10},
      {tln::IM_PLAYER_PAUSE, nullptr, 1, 10},
      {tln::IM_USE_SECONDARY_ABILITY, &app.GetStation(), 1, 15},
      {tln::IM_USE_SECONDARY_ABILITY, &other, 0, 0},  // the receiving window's; it takes none
      {33, &app.GetStation(), 0, 0},
      {39, &app.GetStation(), 0, 0},
      {-5, &app.GetStation(), 0, 0},
  };
  for (const Case& c : cases) {
    ai::GetCommandLog().ClearPending();
    InputEvent e = Event(c.impulse, 1);
    EXPECT_EQ(tln::DispatchGameImpulse(e, c.receiver), c.result) << c.impulse;
    if (c.commandType) {
      ASSERT_EQ(Posted().size(), 1u) << c.impulse;
      EXPECT_EQ(Posted()[0].commandType, c.commandType);
    } else {
      EXPECT_TRUE(Posted().empty()) << c.impulse;
    }
  }
}

// ---- flushing the queued input -------------------------------------------------------------

class KeyInput : public tln_test::NullInput {
 public:
  int ClearKeys() override {
    ++clears;
    return 0;
  }
  int clears = 0;
};

class CountingApp : public tln::Application {
 public:
  int OnEvent(const tln::AppEvent& event) override {
    handled.push_back(event.type);
    return 1;
  }
  std::vector<int> handled;
};

TEST(FlushInput, DropsTheWaitingEventsAndTheKeys) {
  struct Case {
    const char* what;
    int writeAt;  // where the ring's positions stand before the ten events
    bool withInput;
  };
  // In the wrapping case the first four events fill the ring up to its end and the other six go on
  // from its start.
  const Case cases[] = {
      {"fresh ring", 0, true},
      {"wrapping ring", tln::Application::kEventRingSize - 4, true},
      {"no input plug-in", 123, false},
  };
  // An application an earlier test destroyed left its window's quit message in the thread's
  // queue: these frames are not to read it.
  tln::win::ClearMessages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingApp app;
    KeyInput input;
    if (c.withInput) app.m_input = &input;
    app.m_eventRead = app.m_eventWrite = c.writeAt;
    for (int i = 0; i < 10; ++i) app.PostEvent(80000 + i);

    app.FlushInput();
    // Both positions go back to zero, rather than the read position catching up with the write
    // position, which is why the next event lands in slot 0.
    EXPECT_EQ(app.m_eventRead, 0);
    EXPECT_EQ(app.m_eventWrite, 0);
    EXPECT_EQ(input.clears, c.withInput ? 1 : 0);  // the plug-in's slot 7

    app.OneFrame();
    EXPECT_TRUE(app.handled.empty());  // none of the ten

    app.PostEvent(90000, 5);
    EXPECT_EQ(app.m_eventRing[0].type, 90000);  // the first slot
    EXPECT_EQ(app.m_eventRing[0].p1, 5);
    EXPECT_EQ(app.m_eventWrite, 1);
    // The input object is declared after the application and so destroyed before it; the pointer
    // must not outlast it.
    app.m_input = nullptr;
    app.OneFrame();
    EXPECT_EQ(app.handled, (std::vector<int>{90000}));
  }
}

// ---- the application's registries --------------------------------------------------------

TEST(AppRegistries, ButtonTextsAndNamedRecords) {
  tln::Application app;
  tln::LocalisationTable& table = app.GetLocalisation();
  // A text set beforehand shows that the defaults overwrite existing entries.
  table[CStr("no")] = CStr("Nein");
  tln::ui::WndStation::InitDefaultButtonTexts();
  EXPECT_STREQ(table[CStr("no")].c_str(), "No");
  EXPECT_STREQ(table[CStr("ok")].c_str(), "Ok");
  EXPECT_STREQ(table[CStr("error")].c_str(), "Error");

  // The first lookup of an unknown name creates its record; the second returns the same one, so
  // the count stays at 1.
  tln::NamedRecord* record = app.FindNamedRecord("Visible nodes");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(app.FindNamedRecord("Visible nodes"), record);
  EXPECT_EQ(app.GetNameRegistry().GetCount(), 1);
}

// ---- pausing every sound -----------------------------------------------------------------

class PauseSound : public tln_test::NullSound {
 public:
  bool PauseAll(int reserved, int pause) override {
    calls.emplace_back(reserved, pause);
    return true;
  }
  std::vector<std::pair<int, int>> calls;
};

TEST(SoundPause, FollowsTheSoundSetting) {
  tln::CVar& enable = g_Kernel->m_engineCfg->snd_Enable;
  // The setting belongs to the shared kernel configuration, so its value is kept here and put back
  // at the end.
  const bool was = enable.GetBool();
  tln::Application app;
  PauseSound sound;
  app.m_sound = &sound;

  enable.SetFromText("yes", true);
  tln::PauseAllSounds();
  tln::ResumeAllSounds();
  // The second number is the pause flag: 1 from pausing, 0 from resuming.
  EXPECT_EQ(sound.calls, (std::vector<std::pair<int, int>>{{0, 1}, {0, 0}}));

  enable.SetFromText("no", true);
  tln::PauseAllSounds();
  tln::ResumeAllSounds();
  // The count is still the two calls from before, so with sound disabled neither function reaches
  // the plug-in.
  EXPECT_EQ(sound.calls.size(), 2u);

  enable.SetFromText("yes", true);
  app.m_sound = nullptr;
  tln::PauseAllSounds();  // no plug-in: nothing to tell
  enable.SetFromText(was ? "yes" : "no", true);
}

TEST(SafeRelease, DeletesThroughTheVirtualDestructor) {
  struct Watched : tln::IScriptable {
    explicit Watched(int* d) : deaths(d) {}
    ~Watched() override { ++*deaths; }
    // The counter lives outside the object, so it can still be read after the deletion.
    int* deaths;
  };
  int deaths = 0;
  tln::SafeRelease(new Watched(&deaths));
  EXPECT_EQ(deaths, 1);
  tln::SafeRelease(nullptr);
  EXPECT_EQ(deaths, 1);
}

}  // namespace
