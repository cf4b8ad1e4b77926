// The game's script functions: their registration, the game-mode names, the time scales, the
// sound rows against a recording sound interface, the impulse names, the debugger's break, the
// scene's state file and the guards against bad arguments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Timer.h"
#include "engine/script/ScriptServer.h"
#include "game/Talon3d.h"
#include "tests/support/null_sound.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/own_file_root.h"

namespace {

using game::CTalon3d;

// Every call as one line of text, answering with fixed results.
class RecordingSound : public tln_test::NullSound {
 public:
  bool SetVolume(int channel, float volume, int reserved) override {
    // The text keeps the order of the arguments, so "SetVolume 2 0 0" reads as channel 2, volume
    // 0, reserved 0.
    return Add("SetVolume " + std::to_string(channel) + " " + Num(volume) + " " + std::to_string(reserved), true);
  }
  bool SetCueVolume(int channel, float volume) override {
    return Add("SetCueVolume " + std::to_string(channel) + " " + Num(volume), true);
  }
  int SetGroupVolume(const CStr& group, float volume) override {
    Add("SetGroupVolume " + std::string(group.c_str()) + " " + Num(volume), true);
    // Scripts do not get to see this 1: the SetSoundGroupVolume row is expected to give no result.
    return 1;
  }
  bool IsPlaying(int channel) override { return Add("IsPlaying " + std::to_string(channel), true); }
  int Play(int id, int group, bool looped, int reserved) override {
    Add("Play " + std::to_string(id) + " " + std::to_string(group) + (looped ? " looped " : " once ") +
            std::to_string(reserved),
        true);
    // Ties the channel to the cue: cue 3 plays on channel 43, the number that PlayCue, PlayMusic
    // and PlayDialog are expected to hand on.
    return 40 + id;
  }
  bool Set3D(int channel, const CVector& p, const CVector& v) override {
    return Add("Set3D " + std::to_string(channel) + " " + Num(p.x) + " " + Num(v.x), true);
  }
  // Answers false where IsPlaying answers true, so the "false" of StopChannel(4) shows that the
  // row passes on the sound's own answer. StopCue(3) makes the same call but gives no result.
  bool Stop(int channel) override { return Add("Stop " + std::to_string(channel), false); }
  int AddSound(const CStr& name, int a, int b, int c, int d) override {
    Add("AddSound " + std::string(name.c_str()) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
            std::to_string(c) + " " + std::to_string(d),
        true);
    // "missing" plays a sound that cannot be added: PlayMusic then gives -1 and makes no Play
    // call. Other names become cue 3.
    return name == CStr("missing") ? -1 : 3;
  }
  bool ReleaseCue(int id) override { return Add("ReleaseCue " + std::to_string(id), true); }
  // Leaves no entry in the record. The index shows up as the second number of the Play call
  // instead: 5 for PlayMusic, 6 for PlayDialog.
  int GetGroupIndex(const CStr& name) override { return name == CStr("Music") ? 5 : name == CStr("DialogGroup") ? 6 : 0; }

  static std::string Num(float f) {
    char text[32];
    // %g drops trailing zeros, so 3.0f is written "3" and 0.5f "0.5", the form used in the
    // expected texts.
    std::snprintf(text, sizeof text, "%g", static_cast<double>(f));
    return text;
  }
  // Hands the given result back so that an override can record and answer in one statement. Calls
  // are joined by "; " in the order they came.
  bool Add(const std::string& call, bool result) {
    calls += (calls.empty() ? "" : "; ") + call;
    return result;
  }
  std::string Take() {
    std::string out;
    // The swap leaves the record empty, so the next Take shows just the calls made after this one.
    out.swap(calls);
    return out;
  }
  std::string calls;
};

// The tests change settings that outlive their own CTalon3d: the music switch, the timer's scale
// and fixed frame time, and the game state. TearDown puts fixed values back so that the next test
// does not inherit them.
class GameScriptApiTest : public tln_test::ScriptServerTest {
 protected:
  void TearDown() override {
    Cfg().mus_Enable.SetFromText("yes", true);
    g_Kernel->GetTimer()->SetTimeScale(1.0f);
    g_Kernel->GetTimer()->SetFixedFrameTime(0);
    game::g_GameState = game::GS_GAME;
    ScriptServerTest::TearDown();
  }
  static tln::EngineConfig& Cfg() { return g_Kernel->GetEngineCfg(); }
  static std::string Eval(const std::string& code) { return tln_test::EvalOn(State(), code); }
  // Every result of the expression list, blank-separated; "" for none.
  static std::string All(const std::string& expressions) {
    // arg holds the values J was called with and table.getn their count, nils included. A nil
    // result therefore becomes the text "nil" and can be told from no result.
    Eval("function J(...) local s = '' for i = 1, table.getn(arg) do s = s .. (i > 1 and ' ' or '') .. tostring(arg[i]) end "
         "return s end");
    // A call in the last place passes on its whole result list, which may be empty and then gives
    // "". Lua cuts a call before the last to one result.
    return Eval("return J(" + expressions + ")");
  }
};

TEST_F(GameScriptApiTest, TheFunctionsAreRegisteredWithTheirTexts) {
  CTalon3d app;
  app.RegisterGameFunctions();
  const tln::ScriptFunctionMap& functions = g_Kernel->GetScriptServer()->GetFunctions();
  struct Row {
    const char* name;
    const char* returns;
    const char* arguments;
    const char* description;
  };
  // A row of each group, the ones with descriptions, and the two of the constructor.
  const Row rows[] = {
      {"GetCurCamera", "CCamera", "", ""},
      {"SetFixedFrameTime", "void", "uint time", ""},
      {"GetMaxTimescale", "float", "", "returns current max timescale value"},
      {"SetNormalTimescale", "void", "float newNormalTimescale", "sets new normal timescale value"},
      {"CreateCueIndex", "int", "const char * cueName", ""},
      {"CreateNodeWithoutObj", "SgNode* ", "", ""},
      {"EnableDebuggerBreak", "", "void", ""},
      {"SetBelongColor", "void", "float StartFade, float EndFade", "remaps given belong to new index"},
      {"DumpSceneGraph", "void", "const char* filename", "Dump current scene into file"},
      {"GenError", "", "", ""},
      {"CallSlowMo", "void", "slowMoDuration, slowMoStartDuration, maxBlur, timeScale", ""},
      {"StartFlashEffect", "void", "flashTime, entryFlashTime, flashColor, worldPos", ""},
  };
  for (const Row& r : rows) {
    auto it = functions.find(CStr(r.name));
    ASSERT_NE(it, functions.end()) << r.name;
    // Finding the entry in the server's map does not show that scripts can reach it, so the Lua
    // global of that name is looked at too.
    EXPECT_EQ(Eval(std::string("return type(") + r.name + ")"), "function") << r.name;
  }
}

TEST_F(GameScriptApiTest, ChangeModeMapsItsArgumentToAGameModeImpulse) {
  CTalon3d app;
  app.RegisterGameFunctions();
  struct Case {
    const char* argument;
    int from;
    int to;
  };
  // Numbers run from 0 to 8 and are positions in a table of names, not mode ids. The range is
  // checked before the fraction is cut: -0.5 and 8.9 change nothing although they would truncate
  // to 0 and 8, while 0.9 counts as 0. Values that are neither text nor number act like 0.
  const Case cases[] = {
      {"'GS_WINDOW'", game::GS_GAME, game::GS_WINDOW},
      {"'GS_NETWAIT'", game::GS_GAME, game::GS_NETWAIT},
      {"'GS_CINEMATIC'", game::GS_GAME, game::GS_CINEMATIC},
      {"3", game::GS_GAME, game::GS_MAINMENU},           // index 3 is id 0
      {"'GS_MAINMENU'", game::GS_WINDOW, game::GS_MAINMENU},
      {"nil", game::GS_MAINMENU, game::GS_GAME},          // index 0 is id 2
      {"true", game::GS_MAINMENU, game::GS_GAME},
      {"{}", game::GS_MAINMENU, game::GS_GAME},
      {"'GS_INITIALIZATION'", game::GS_GAME, game::GS_INITIALIZATION},
      {"'gs_game'", game::GS_WINDOW, game::GS_WINDOW},    // exact names only
      {"'GS_SLOWMO'", game::GS_WINDOW, game::GS_WINDOW},
      {"9", game::GS_WINDOW, game::GS_WINDOW},             // beyond the table
      {"-1", game::GS_WINDOW, game::GS_WINDOW},            // before it
      {"-0.5", game::GS_WINDOW, game::GS_WINDOW},
      {"8.9", game::GS_GAME, game::GS_GAME},
      {"8", game::GS_GAME, game::GS_WINDOW},
      {"0.9", game::GS_MAINMENU, game::GS_GAME},           // truncates to index 0
  };
  for (const Case& c : cases) {
    // Where a change is expected, the start differs from the target. Where none is expected, both
    // are the same, so a wrongly accepted argument would show, such as 8.9 taken as 8 and giving
    // GS_WINDOW.
    game::g_GameState = c.from;
    Eval(std::string("ChangeMode(") + c.argument + ")");
    EXPECT_EQ(game::g_GameState, c.to) << c.argument;
  }
}

TEST_F(GameScriptApiTest, TimeScalesCameraAndImpulseRowsReadTheirArguments) {
  CTalon3d app;
  app.RegisterGameFunctions();
  app.InitImpulses();
  EXPECT_EQ(All("GetMaxTimescale(), GetMinTimescale(), GetNormalTimescale()"), "2 0 1");
  // The last call has one argument too many and is ignored, so the maximum stays 3 and does not
  // become 9.
  Eval("SetMaxTimescale(3) SetMinTimescale(0.25) SetNormalTimescale(0.5) SetMaxTimescale(9, 9)");
  EXPECT_EQ(All("GetMaxTimescale(), GetMinTimescale(), GetNormalTimescale()"), "3 0.25 0.5");
  // The call with two arguments and the one with a text are both ignored, which leaves the 0.5 of
  // the first.
  Eval("SetGameSpeed(0.5) SetGameSpeed(0.25, 1) SetGameSpeed('x')");
  EXPECT_EQ(Eval("return GetGameSpeed()"), "0.5");
  tln::cmn::Timer* timer = g_Kernel->GetTimer();
  // Fractions are cut (40.9 gives 40), and a negative or missing time gives 0. The row with 40
  // stands before the missing argument so that the last 0 is a visible change.
  for (const auto& [call, fixed] : std::vector<std::pair<std::string, double>>{
           {"SetFixedFrameTime(40.9)", 40.0}, {"SetFixedFrameTime(-5)", 0.0}, {"SetFixedFrameTime(40)", 40.0},
           {"SetFixedFrameTime()", 0.0}}) {
    Eval(call);
    EXPECT_EQ(timer->GetFixedFrameTime(), fixed) << call;
  }
  Eval("SetCameraLookAt(CVector(1, 2, 3))");
  // The stored point lies 10 above the one given: y 2 becomes 12.
  EXPECT_EQ(app.GetPlayerState().GameLookAt.y, 12.0f);
  // Bad positions place nothing.
  Eval("SetCameraPos(CVector(4, 5, 6)) SetCameraPos(CVector(0/0, 1, 1)) SetCameraPos(CVector(1/0, 1, 1)) "
       "SetCameraPos(7) SetCameraLookAt(CVector(1, 0/0, 3))");
  // Still the first position: not-a-number (0/0), infinity (1/0) and a plain number in place of a
  // vector were all refused.
  EXPECT_EQ(All("GetCameraPosCPP().x, GetCameraPosCPP().y, GetCameraPosCPP().z"), "4 5 6");
  EXPECT_EQ(app.GetPlayerState().GameLookAt.y, 12.0f);
  // The lookup works both ways, name to number and number to name. A name in the wrong case gives
  // -1. Number 49 gives an empty text, which is why the expected string ends in a blank.
  EXPECT_EQ(All("GetImpulseId('IM_PAUSE'), GetImpulseId(46), GetImpulseId('im_pause'), GetImpulseId(49)"),
            "46 IM_PAUSE -1 ");
  EXPECT_EQ(All("GetImpulseState('IM_PAUSE'), GetImpulseState(46)"), "false false");
  // The debugger's window opens the file and toggles its breakpoint.
  tln_test::TempFolder scripts("TlnBreak_");
  std::string lines;
  for (int i = 1; i <= 20; ++i) lines += "x = " + std::to_string(i) + "\n";
  scripts.Put("a.lua", lines);
  const std::string script = scripts / "a.lua";
  EXPECT_EQ(All("EnableDebuggerBreak('" + script + "', 12)"), "true");
  ASSERT_NE(app.GetDbgWindow()->ActiveDocument(), nullptr);
  EXPECT_TRUE(app.GetDbgWindow()->IsShown());
  EXPECT_EQ(app.GetDbgWindow()->ActiveDocument()->FileName().c_str(), script);
  // Script line 12 is the editor's line 11.
  EXPECT_EQ(app.GetDbgWindow()->ActiveDocument()->Breakpoints().size(), 1u);
  EXPECT_TRUE(app.GetDbgWindow()->ActiveDocument()->HasBreakpoint(11));
  app.GetDbgWindow()->Show(false);
  // The date differs from run to run, so just the type of the year and the lengths of the two
  // texts are compared.
  EXPECT_EQ(All("type(GetSystemLocalDate().year), string.len(GetSystemLocalDate().dateStr), "
                "string.len(GetSystemLocalDate().timeWithoutSecStr)"),
            "number 10 5");
}

TEST_F(GameScriptApiTest, SoundRowsMakeTheirCallsAndGiveTheirResults) {
  CTalon3d app;
  app.RegisterGameFunctions();
  // Declared after app and so destroyed before it. The test sets m_sound back to null further
  // down, so app does not end with a pointer to a dead object.
  RecordingSound sound;
  struct Case {
    const char* code;
    const char* results;
    const char* calls;
  };
  // Wrong argument counts mostly give no result and no call, but CreateCueIndex answers -1 and
  // SetCueVolume false. The second argument of CreateCueIndex arrives reversed: false makes the
  // first number of AddSound 1, true makes it 0. Negative cue ids are answered without asking the
  // sound.
  const Case cases[] = {
      {"SetChannelVolume(2, 0.75)", "true", "SetVolume 2 0 0"},
      {"SetChannelVolume(2, 1.5)", "true", "SetVolume 2 1 0"},
      {"SetChannelVolume(2)", "", ""},
      {"StopChannel(4)", "false", "Stop 4"},
      {"IsChannelPlaying(4)", "true", "IsPlaying 4"},
      {"IsChannelPlaying(4, 5)", "", ""},
      {"SetSoundPos(CVector(3, 0, 0))", "", "Set3D -1 3 0"},
      {"SetSoundPos(CVector(0/0, 0, 0))", "", ""},
      {"CreateCueIndex('cue')", "-1", ""},
      {"CreateCueIndex('cue', false)", "3", "AddSound cue 1 1 128 0"},
      {"CreateCueIndex('cue', true)", "3", "AddSound cue 0 1 128 0"},
      {"PlayCue(3)", "43", "Play 3 0 once 0"},
      {"PlayCue(-1)", "-1", ""},
      {"SetCueVolume(3, 0.5)", "true", "SetCueVolume 3 0.5"},
      {"SetCueVolume(3)", "false", ""},
      {"SetCueVolume(-1, 0.5)", "false", ""},
      {"StopCue(-1)", "false", ""},
      {"StopCue(3)", "", "Stop 3"},
      {"DeleteCueIndex(-1)", "false", ""},
      {"DeleteCueIndex(3)", "", "ReleaseCue 3"},
      {"SetSoundGroupVolume('Music', 0.5)", "", "SetGroupVolume Music 0.5"},
      {"PlayMusic('song', true)", "43", "AddSound song 1 1 128 0; Play 3 5 looped 0"},
      {"PlayMusic('missing', true)", "-1", "AddSound missing 1 1 128 0"},
      {"PlayMusic('song')", "", ""},
      {"PlayDialog('talk', false)", "43", "AddSound talk 1 1 128 0; Play 3 6 once 0"},
  };
  app.m_sound = &sound;
  for (const Case& c : cases) {
    EXPECT_EQ(All(c.code), c.results) << c.code;
    // Taken after every case, even one that expects no call, so that a stray call is blamed on the
    // row that made it.
    EXPECT_EQ(sound.Take(), c.calls) << c.code;
  }
  // The music switch off: nothing is played.
  Cfg().mus_Enable.SetFromText("no", true);
  // Not even AddSound is recorded, so the switch is looked at before the cue is made.
  EXPECT_EQ(All("PlayMusic('song', true)"), "");
  EXPECT_EQ(sound.Take(), "");
  Cfg().mus_Enable.SetFromText("yes", true);
  // Without a sound plug-in no row gives a result.
  app.m_sound = nullptr;
  // This includes rows such as PlayCue(-1), which gave -1 above: the sound is checked for before
  // the arguments are.
  for (const Case& c : cases) EXPECT_EQ(All(c.code), "") << c.code;
}

TEST_F(GameScriptApiTest, TheSceneRowsNeedALevelAndSaveStatesToTheDefaultFile) {
  CTalon3d app;
  app.RegisterGameFunctions();
  // No level: nothing, and the landscape is nil.
  EXPECT_EQ(All("GetLandscape()"), "nil");
  EXPECT_EQ(All("CreateEffectCPP('x', CVector(0, 0, 0), CVector(0, 1, 0))"), "");
  tln_test::OwnFileRoot root("TlnScriptApi_");
  // The saves below are looked for and removed in this folder, so the test cannot go on without
  // it.
  ASSERT_TRUE(root.ok());
  Eval("physics_Save()");
  EXPECT_FALSE(root.Exists("scenegraph.sav"));
  app.CreateClient();
  Eval("physics_Save()");
  EXPECT_TRUE(root.Exists("scenegraph.sav"));
  // Removed so that the next check proves a new write. An empty name then has to lead to the same
  // default file as no argument.
  std::filesystem::remove(root.folder() / "scenegraph.sav");
  Eval("physics_Save('')");
  EXPECT_TRUE(root.Exists("scenegraph.sav"));
  Eval("physics_Save('other.sav')");
  EXPECT_TRUE(root.Exists("other.sav"));
  app.DestroyClient();
}

}  // namespace
