// The key-binding manager: key names, the modifier merge, impulse states from input, binding
// and unbinding, binding files and the script class "GameImpulse".
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/app/GameImpulse.h"
#include "engine/console/EngineConfig.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"
#include "tests/support/case_table.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/script_eval.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_impulses.h"

namespace tln {
namespace {

using tln_test::TestImpulses;

// Scan codes the cases press. For Q, W and E the same number is also the code in a binding, so kW
// stands both in events and in expected code lists; the two Shift codes reach the bindings merged,
// as KEY_SHIFT.
constexpr int kQ = 16;
constexpr int kW = 17;
constexpr int kE = 18;
constexpr int kLShift = 42;
constexpr int kRShift = 54;

// Builds the event for one key edge: the scan code is packed into p1 with 0 as the other part, and
// p2 keeps its default.
AppEvent Key(bool down, int scan) {
  AppEvent e;
  e.type = down ? kEventKeyDown : kEventKeyUp;
  e.p1 = AppEvent::PackKey(0, scan);
  return e;
}

// Also builds joystick, video and unknown events, since the type is a plain number. Each pair
// shares one value at 16 bits apiece, so a dx of -1 is held as 0xFFFF in its half.
AppEvent Mouse(int type, int x, int y, int dx, int dy) {
  AppEvent e;
  e.type = type;
  e.p1 = AppEvent::Pack16(x, y);
  e.p2 = AppEvent::Pack16(dx, dy);
  return e;
}

// Runs code on the script server's one state and joins the results with commas. Globals set in one
// call are still there in the next, which is why cases set theirs back to nil.
std::string Lua(const std::string& code) { return tln_test::EvalAllOn(ScriptServer::GetState(), code); }

// An application in GS_GAME (0) with an initialised manager that scripts reach as "IMPULSES".
class KeyBindings : public ::testing::Test {
 protected:
  // Init comes first because a manager without it refuses to bind. The profile folder is turned to
  // the scratch folder so that SaveProfile writes there, and the last call drops events the set-up
  // may have posted, so a case counts its own.
  void SetUp() override {
    ASSERT_EQ(imp.Init(), 1);
    imp.profileFolder = folder.path();
    Lua("IMPULSES = GET_GLOBAL_OBJECT 'IMPULSES'");
    Drain();
  }
  // The script state outlives the fixture, so the global must let go of the manager before it is
  // destroyed.
  void TearDown() override { Lua("IMPULSES = nil"); }

  // Answers -1 for a name that no bind, unbind or script handler has made an impulse of.
  int Id(const char* name) { return imp.GetImpulseId(CStr(name)); }
  // The bindings-changed events posted since the last call: their impulse ids.
  std::vector<int> Drain() {
    // Passing true takes each event off the queue, which is what ends the loop. Events of other
    // types are dropped on the way. An id of -1 stands for all bindings at once.
    std::vector<int> ids;
    AppEvent e;
    while (app.PeekEvent(e, true)) {
      if (e.type == kEventBindingsChanged) ids.push_back(static_cast<int>(e.p1));
    }
    return ids;
  }
  // One inner list per combination, with its codes in ascending order however they were bound: W
  // with Shift reads as {17, 263}. Mode 0 is GS_GAME.
  std::vector<std::vector<int>> Keys(const char* impulse, int mode = 0) { return imp.GetImpulseKeys(Id(impulse), mode); }

  // Members are destroyed in reverse order, so the application, whose game mode and event queue
  // the manager uses, outlives it.
  tln_test::GameModeApp app;
  TestImpulses imp;
  tln_test::TempFolder folder{"TlnImpulses_"};
};

// ---- names ---------------------------------------------------------------------------------

TEST(KeyNames, EveryRowRoundTripsAndOthersHaveNone) {
  // Without Init the lookups find nothing. The name starts as "x" so that the empty result proves
  // GetKeyName clears its argument and does not just leave it alone.
  TestImpulses fresh;
  EXPECT_EQ(fresh.GetKeyCode(CStr("KEY_W")), -1);  // not initialised
  CStr name("x");
  fresh.GetKeyName(name, 17);
  EXPECT_TRUE(name.IsEmpty());

  ASSERT_EQ(fresh.Init(), 1);
  std::vector<int> codes;
  // Each row is looked up in both directions, so two rows sharing a name or a code would fail here
  // for one of them.
  for (const KeyName& row : kKeyNames) {
    EXPECT_EQ(fresh.GetKeyCode(CStr(row.name)), row.code) << row.name;
    fresh.GetKeyName(name, row.code);
    EXPECT_STREQ(name.c_str(), row.name);
    codes.push_back(row.code);
  }
  // std::unique finds only neighbouring repeats, hence the sort. It erases nothing, so the size
  // checked afterwards is still the number of rows.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(std::unique(codes.begin(), codes.end()), codes.end());
  EXPECT_EQ(codes.size(), 180u);
  // Fixed points of the table, so that a shifted row is noticed even though it would still
  // round-trip. Names match exactly: lower case, an empty name and a trailing blank all give -1.
  const struct {
    const char* name;
    int code;
  } spots[] = {{"KEY_ESCAPE", 1},     {"KEY_RCONTROL", 157}, {"KEY_F13", 100},       {"KEY_MEDIASELECT", 237},
               {"KEY_LBUTTON", 256},  {"KEY_SHIFT", 263},    {"JOY_X_AXIS_+", 276},  {"VIDEO_FINISHED", 292},
               {"key_w", -1},         {"", -1},              {"KEY_W ", -1}};
  for (const auto& s : spots) EXPECT_EQ(fresh.GetKeyCode(CStr(s.name)), s.code) << s.name;
  // Codes without a row, among them 275 just before JOY_X_AXIS_+ (276) and 293 just after
  // VIDEO_FINISHED (292). The name still holds the previous lookup's text, which must be cleared.
  for (int code : {275, -1, 0, 84, 293}) {
    fresh.GetKeyName(name, code);
    EXPECT_TRUE(name.IsEmpty()) << code;
  }
}

// ---- the modifier merge ----------------------------------------------------------------------

TEST(KeyMerge, LeftAndRightGoOffTogether) {
  const struct {
    int left;
    int right;
    int merged;
  } pairs[] = {{KEY_LSHIFT, KEY_RSHIFT, KEY_SHIFT}, {KEY_LALT, KEY_RALT, KEY_ALT}, {KEY_LCONTROL, KEY_RCONTROL, KEY_CONTROL}};
  // Each pair gets its own manager, so no side held by an earlier pair can affect the result.
  for (const auto& p : pairs) {
    TestImpulses merge;
    int code = p.left;
    // Both arguments are passed by reference and may be rewritten, so they are variables that
    // every step sets afresh.
    bool pressed = true;
    EXPECT_FALSE(merge.MergeModifier(code, pressed));  // not initialised
    ASSERT_EQ(merge.Init(), 1);
    struct Step {
      int code;
      bool pressed;
      bool passes;
    };
    // The merged key is down while either side is down. Left down passes as the merged press,
    // right down adds nothing, left up is swallowed because right is still held, and right up
    // passes as the release. The last two steps show that one side alone works again afterwards.
    const Step steps[] = {{p.left, true, true}, {p.right, true, false}, {p.left, false, false}, {p.right, false, true},
                          {p.right, true, true}, {p.right, false, true}};
    for (const Step& s : steps) {
      code = s.code;
      pressed = s.pressed;
      ASSERT_EQ(merge.MergeModifier(code, pressed), s.passes) << s.code << " " << s.pressed;
      // A swallowed event must not be used by the caller, so what the two variables hold then is
      // not checked.
      if (!s.passes) continue;
      EXPECT_EQ(code, p.merged);
      EXPECT_EQ(pressed, s.pressed);
    }
    // A key that is no modifier passes with its code unchanged.
    code = kW;
    pressed = true;
    EXPECT_TRUE(merge.MergeModifier(code, pressed));
    EXPECT_EQ(code, kW);
  }
}

// ---- states from input ------------------------------------------------------------------------

TEST_F(KeyBindings, ShiftAndShiftWTakeTurns) {
  // Shift is bound alone and also as part of a pair, so the set of held codes decides which of the
  // two impulses is on.
  ASSERT_EQ(imp.BindKey(CStr("GS_GAME"), CStr("KEY_SHIFT"), CStr("A")), 1);
  ASSERT_EQ(imp.BindKey(CStr("GS_GAME"), CStr("KEY_W"), CStr("KEY_SHIFT"), CStr("B")), 1);
  // Ids are read after binding, because binding is what creates the impulses.
  const int a = Id("A");
  const int b = Id("B");
  // Each step lists the changes it must cause, in order, with the impulse that ends before the one
  // that begins. Pressing W turns the held set from {Shift} into {W, Shift}, so A goes off and B
  // on; releasing W leaves {Shift} and A comes back.
  const struct {
    AppEvent event;
    std::vector<std::pair<int, bool>> changes;
  } steps[] = {
      {Key(true, kLShift), {{a, true}}},
      {Key(true, kRShift), {}},  // merged away
      {Key(true, kW), {{a, false}, {b, true}}},
      {Key(true, kW), {}},  // the keyboard's repeat
      {Key(false, kW), {{b, false}, {a, true}}},
      {Key(false, kLShift), {}},  // right Shift still held
      {Key(false, kRShift), {{a, false}}},
  };
  for (const auto& s : steps) {
    imp.changes.clear();
    // The answer is 1 even for a repeat or a merged event that changes no impulse; 0 is for events
    // without a code or a usable mode.
    EXPECT_EQ(imp.OnInputEvent(s.event, &app.GetStation()), 1);
    EXPECT_EQ(imp.States(), s.changes) << s.event.type << " " << s.event.ScanCode();
    for (const auto& c : imp.changes) {
      EXPECT_EQ(c.mode, 0);
      EXPECT_EQ(c.target, static_cast<ui::Wnd*>(&app.GetStation()));
    }
  }
  // A code left here after its release would be part of every later combination.
  EXPECT_TRUE(imp.GetHeldCodes().empty());
}

// A longer combination replaces the shorter one inside it: with Q and W held TWO is on, and E
// makes the set {Q, W, E}, so TWO ends before THREE begins.
TEST_F(KeyBindings, TwoHeldCodesAndAThirdMakeTheThreeCodeImpulse) {
  imp.BindKey(CStr("GS_GAME"), CStr("KEY_Q"), CStr("ONE"));
  imp.BindKey(CStr("GS_GAME"), CStr("KEY_Q"), CStr("KEY_W"), CStr("TWO"));
  imp.BindKey(CStr("GS_GAME"), CStr("KEY_Q"), CStr("KEY_W"), CStr("KEY_E"), CStr("THREE"));
  imp.OnInputEvent(Key(true, kQ), nullptr);
  imp.OnInputEvent(Key(true, kW), nullptr);
  // Drops the changes of the first two presses, so that the third is judged alone.
  imp.changes.clear();
  imp.OnInputEvent(Key(true, kE), nullptr);
  EXPECT_EQ(imp.States(), (std::vector<std::pair<int, bool>>{{Id("TWO"), false}, {Id("THREE"), true}}));
  imp.changes.clear();
  imp.OnInputEvent(Key(false, kQ), nullptr);
  // Without Q nothing is bound to W and E: the three-code impulse ends alone.
  EXPECT_EQ(imp.States(), (std::vector<std::pair<int, bool>>{{Id("THREE"), false}}));
}

TEST_F(KeyBindings, AMouseMoveGoesOnAndOffInOneCallAndReachesItsScript) {
  imp.BindKey(CStr("GS_GAME"), CStr("KEY_MOUSE_MOVE"), CStr("LOOK"));
  // The handler receives the value captured at binding first, then the state, then five numbers.
  // It stores each call as one line of text.
  Lua("seen = {} IMPULSES:BindScript('LOOK', function(tag, on, a, b, c, d, e) "
      "table.insert(seen, table.concat({tag, tostring(on), a, b, c, d, e}, ' ')) end, 'look')");
  EXPECT_EQ(imp.OnInputEvent(Mouse(kEventMouseMove, 300, 200, -4, 7), &app.GetStation()), 1);
  // A move has no release event, so the manager reports on and off itself within the call. The on
  // change carries both pairs still packed, as they were in the event.
  const int look = Id("LOOK");
  ASSERT_EQ(imp.changes.size(), 2u);
  EXPECT_EQ(imp.changes[0], (TestImpulses::Change{look, true, 0, static_cast<int>(AppEvent::Pack16(300, 200)),
                                                  static_cast<int>(AppEvent::Pack16(-4, 7)), &app.GetStation()}));
  EXPECT_FALSE(imp.changes[1].state);
  EXPECT_EQ(Lua("return seen[1], seen[2], seen[3]"), "look true 300 200 -4 7 -4,look false 300 200 -4 7 -4,nil");
  // A move must not stay among the held codes, or it would join the next key press as a
  // combination.
  EXPECT_TRUE(imp.GetHeldCodes().empty());
  Lua("seen = nil");
}

TEST_F(KeyBindings, EventsMapToTheirCodes) {
  // Rows marked momentary have no release and give two changes, the others one. value2 depends on
  // the event: for the wheel a dx of -1 arrives as 0xFFFF, that is 65535, for JOY_XY_MOVE it is dx
  // alone, and for KEY_MOUSE_MOVE_ON_UI both halves stay packed.
  const struct {
    const char* key;
    AppEvent event;
    bool momentary;
    int value2;
  } cases[] = {
      {"KEY_LBUTTON", Mouse(kEventMouseButton0, 5, 6, 1, 0), false, 0},
      {"KEY_MBUTTON", Mouse(kEventMouseButton2, 5, 6, 1, 0), false, 0},
      {"KEY_MWHEEL", Mouse(kEventMouseWheel, 5, 6, -1, 0), true, 0xFFFF},  // zero-extended
      {"JOY_BUTTON_9", Mouse(kEventJoystickButton9, 0, 0, 1, 0), false, 0},
      {"JOY_XY_MOVE", Mouse(kEventJoystickXY, 5, 6, 3, 9), true, 3},
      {"JOY_Z_MOVE", Mouse(kEventJoystickZ, 5, 6, 3, 9), true, 3},
      {"JOY_XY_ROT_MOVE", Mouse(kEventJoystickRotation, 5, 6, 3, 9), true, 0},
      {"KEY_MOUSE_MOVE_ON_UI", Mouse(42, 5, 6, 3, 9), true, static_cast<int>(AppEvent::Pack16(3, 9))},
      {"VIDEO_FINISHED", Mouse(kEventVideoFinished, 5, 6, 3, 9), true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The rows share one manager, so the earlier row's key is unbound first and the changes
    // counted below come from this row's key.
    imp.UnbindAll();
    imp.changes.clear();
    imp.BindKey(CStr("GS_GAME"), CStr(c.key), CStr("IMP"));
    EXPECT_EQ(imp.OnInputEvent(c.event, nullptr), 1);
    ASSERT_EQ(imp.changes.size(), c.momentary ? 2u : 1u);
    EXPECT_TRUE(imp.changes[0].state);
    EXPECT_EQ(imp.changes[0].value2, c.value2);
  }
  // Other types have no code: nothing changes.
  EXPECT_EQ(imp.OnInputEvent(Mouse(41, 1, 1, 1, 1), nullptr), 0);
}

TEST_F(KeyBindings, TriggeredImpulsesAnswerOnOnce) {
  imp.BindKey(CStr("GS_GAME"), CStr("KEY_E"), CStr("USE"));
  const int use = Id("USE");
  // The event itself says false, yet the impulse reads as on. The first read uses the trigger up,
  // so the second one answers off without any key having been released.
  imp.TriggerImpulse(InputEvent(use, false, 3, 0, 0));
  EXPECT_TRUE(imp.GetImpulseState(use));
  EXPECT_FALSE(imp.GetImpulseState(use));
  ASSERT_EQ(imp.States(), (std::vector<std::pair<int, bool>>{{use, true}, {use, false}}));
  // The off change comes from no binding mode, so its mode is -1.
  EXPECT_EQ(imp.changes[1].mode, -1);
  EXPECT_EQ(imp.changes[1].target, static_cast<ui::Wnd*>(&app.GetStation()));  // the station
  // Never named: false, nobody told.
  imp.changes.clear();
  // The id 77 belongs to no impulse, and triggering it must not create one.
  EXPECT_FALSE(imp.GetImpulseState(77));
  imp.TriggerImpulse(InputEvent(77, true, 0, 0, 0));
  EXPECT_FALSE(imp.GetImpulseState(77));
  EXPECT_TRUE(imp.changes.empty());
}

TEST_F(KeyBindings, NoModeOfTheGameNoChange) {
  imp.BindKey(CStr("GS_GAME"), CStr("KEY_W"), CStr("RUN"));
  // Without a mode there is no set of bindings to search. The press is not recorded as held
  // either, so a release that comes in another mode has nothing to end.
  app.gameMode = -1;
  EXPECT_EQ(imp.OnInputEvent(Key(true, kW), nullptr), 0);
  app.gameMode = 5;  // a mode without bindings
  EXPECT_EQ(imp.OnInputEvent(Key(true, kW), nullptr), 0);
  EXPECT_TRUE(imp.changes.empty());
  EXPECT_TRUE(imp.GetHeldCodes().empty());
  TestImpulses off;
  EXPECT_EQ(off.OnInputEvent(Key(true, kW), nullptr), 0);
}

// ---- binding ---------------------------------------------------------------------------------

TEST_F(KeyBindings, ACombinationMovesAndADoubleStaysDouble) {
  // The two binds name the same keys in a different order. Codes are kept sorted, so they are one
  // combination, and within a mode it belongs to the impulse bound last: RUN loses it to SPRINT.
  imp.BindKey(CStr("GS_GAME"), CStr("KEY_W"), CStr("KEY_SHIFT"), CStr("RUN"));
  imp.BindKey(CStr("GS_GAME"), CStr("KEY_SHIFT"), CStr("KEY_W"), CStr("SPRINT"));
  using Lists = std::vector<std::vector<int>>;
  EXPECT_EQ(Keys("RUN"), Lists{});
  EXPECT_EQ(Keys("SPRINT"), (Lists{{kW, KEY_SHIFT}}));
  EXPECT_EQ(imp.GetImpulseByKeys({KEY_SHIFT, kW}, 0), Id("SPRINT"));
  // Binding a combination again to the impulse that already has it adds a second copy, and one
  // unbind takes away one copy.
  imp.BindKey(CStr("GS_GAME"), CStr("KEY_W"), CStr("KEY_SHIFT"), CStr("SPRINT"));
  EXPECT_EQ(Keys("SPRINT"), (Lists{{kW, KEY_SHIFT}, {kW, KEY_SHIFT}}));
  imp.UnbindKey(CStr("GS_GAME"), CStr("KEY_W"), CStr("KEY_SHIFT"), CStr("SPRINT"));
  EXPECT_EQ(Keys("SPRINT"), (Lists{{kW, KEY_SHIFT}}));
  EXPECT_EQ(Keys("SPRINT", 3), Lists{});  // another mode
  // A name not in the table is dropped; equal codes collapse.
  EXPECT_EQ(imp.BindKey(CStr("GS_CINEMATIC"), CStr("KEY_W"), CStr("KEY_WW"), CStr("KEY_W"), CStr("SKIP")), 1);
  EXPECT_EQ(Keys("SKIP", 2), (Lists{{kW}}));
}

TEST_F(KeyBindings, FailedBindsSayWhy) {
  tln_test::LogTail log;
  // Names are matched with their case, so key_q is unknown like KEY_X1. The empty name in the
  // middle still takes its place in the message, hence the two blanks.
  EXPECT_EQ(imp.BindKey(CStr("GS_GAME"), CStr("KEY_X1"), CStr(""), CStr("key_q"), CStr("RUN")), 0);
  EXPECT_TRUE(log.Has("UnbindKey failed because not any valid keys were specified: KEY_X1  key_q\n") ||
              log.Has("UnbindKey failed because not any valid keys were specified: KEY_X1  key_q"));
  EXPECT_EQ(imp.UnbindKey(CStr("GS_NOWHERE"), CStr("KEY_W"), CStr("RUN")), 0);
  EXPECT_TRUE(log.Has("UnbindKey failed because invalid game mode was specified: GS_NOWHERE"));
  EXPECT_EQ(Id("RUN"), -1);  // nothing was created
  TestImpulses off;
  EXPECT_EQ(off.BindKey(CStr("GS_GAME"), CStr("KEY_W"), CStr("RUN")), 0);
  EXPECT_TRUE(log.Has("Key bindings: error bind key cause impulses were not inited"));
  EXPECT_EQ(off.UnbindKey(CStr("GS_GAME"), CStr("KEY_W"), CStr("KEY_E"), CStr("KEY_Q"), CStr("RUN")), 0);
  EXPECT_TRUE(log.Has("Key bindings: error unbind key cause impulses were not inited"));
  // A second Init is refused and leaves the first one's state in place; SetUp has already made the
  // first call.
  EXPECT_EQ(imp.Init(), 0);
  EXPECT_TRUE(log.Has("Key bindings: fail to init because already is inited"));
  // The manager's lines name their own source, not that of the line written before them.
  tln::KernelLog(".\\elsewhere\\unit", 7, "a line of another unit", tln::kLogInfo);
  EXPECT_EQ(imp.Init(), 0);
  EXPECT_NE(log.LineWith("Key bindings: fail to init").find("game_impulse[0000]"), std::string::npos) << log.Text();
}

TEST_F(KeyBindings, BindsPostTheirImpulseAndUnbindAllPostsAll) {
  tln_test::LogTail log;
  // A bind and an unbind each post one event with the id of their impulse, in the order of the
  // calls.
  imp.BindKey(CStr("GS_GAME"), CStr("KEY_W"), CStr("RUN"));
  // Unbinding a name the game does not know makes the impulse, with an off state.
  imp.UnbindKey(CStr("GS_GAME"), CStr("KEY_E"), CStr("NEW"));
  ASSERT_NE(Id("NEW"), -1);
  EXPECT_EQ(imp.GetImpulseStates().at(Id("NEW")), false);
  EXPECT_EQ(Drain(), (std::vector<int>{Id("RUN"), Id("NEW")}));
  EXPECT_TRUE(imp.GetBindingsChanged());
  // Unbinding everything posts a single -1 in place of one event per impulse. It also clears the
  // changed flag and the stored states.
  imp.UnbindAll();
  EXPECT_EQ(Drain(), (std::vector<int>{-1}));
  EXPECT_TRUE(log.Has("Key bindings: unbind all is done"));
  EXPECT_FALSE(imp.GetBindingsChanged());
  EXPECT_TRUE(imp.GetImpulseStates().empty());
}

// ---- files -----------------------------------------------------------------------------------

TEST_F(KeyBindings, SavedFilesHoldEachCombinationUnderItsImpulse) {
  const std::string path = folder / "bindings.lua";
  // With nothing bound the file is its header alone. The header unbinds everything first, so
  // loading a file replaces the current bindings and does not add to them.
  ASSERT_EQ(imp.SaveToFile(CStr(path.c_str())), 1);
  EXPECT_EQ(tln_test::ReadFile(path), "IMPULSES = GET_GLOBAL_OBJECT \"IMPULSES\"\n\nIMPULSES:UnbindAll()\n\n");

  imp.BindKey(CStr("GS_GAME"), CStr("KEY_W"), CStr("KEY_SHIFT"), CStr("IM_RUN"));   // 10
  imp.BindKey(CStr("GS_GAME"), CStr("KEY_Q"), CStr("IM_MOVED"));                  // 50, moves on
  imp.BindKey(CStr("GS_GAME"), CStr("KEY_Q"), CStr("IM_TWICE"));                  // 51
  imp.BindKey(CStr("GS_GAME"), CStr("KEY_Q"), CStr("IM_TWICE"));
  // The same impulse in a second mode: mode 5, where its combination is {1}, checked after
  // loading.
  imp.BindKey(CStr("GS_MAINMENU"), CStr("KEY_ESCAPE"), CStr("IM_RUN"));
  imp.UnbindKey(CStr("GS_GAME"), CStr("KEY_E"), CStr("IM_NONE"));                 // 53, no combination
  ASSERT_EQ(imp.SaveToFile(CStr(path.c_str())), 1);
  EXPECT_EQ(tln_test::ReadFile(path), tln_test::ReadFile(tln_test::DataPath("impulses/saved.lua")));
  // The text is written to a .tmp file that then takes the real name, so after a success none may
  // remain.
  EXPECT_FALSE(tln_test::Exists(path + ".tmp"));

  // Loading gives every mode the same combinations in the same order, all states off.
  const auto before = imp.GetBindings();
  // One state is switched on before loading, since otherwise the check that all states are off
  // would pass without the load doing anything.
  imp.TriggerImpulse(InputEvent(Id("IM_RUN"), true, 0, 0, 0));
  Drain();
  ASSERT_EQ(imp.LoadFromFile(CStr(path.c_str())), 1);
  EXPECT_EQ(Drain(), (std::vector<int>{-1}));  // one event for the whole file
  ASSERT_EQ(imp.GetBindings().size(), before.size());
  for (const auto& [mode, bindings] : before) {
    for (const auto& binding : bindings.impulses) {
      std::vector<std::vector<int>> lists;
      // Only the first count codes of a combination belong to it, so the list is built from that
      // range and not from the whole array.
      for (const auto& c : binding.combinations) lists.emplace_back(c.codes, c.codes + c.count);
      EXPECT_EQ(imp.GetImpulseKeys(binding.impulse, mode), lists) << mode << " " << binding.impulse;
    }
  }
  EXPECT_EQ(Keys("IM_TWICE"), (std::vector<std::vector<int>>{{kQ}, {kQ}}));
  EXPECT_EQ(Keys("IM_RUN"), (std::vector<std::vector<int>>{{kW, KEY_SHIFT}}));
  EXPECT_EQ(Keys("IM_RUN", 5), (std::vector<std::vector<int>>{{1}}));
  EXPECT_EQ(Keys("IM_MOVED"), (std::vector<std::vector<int>>{}));
  for (const auto& [id, state] : imp.GetImpulseStates()) EXPECT_FALSE(state) << id;
}

TEST_F(KeyBindings, NamesFromScriptsCannotBreakTheFile) {
  const std::string path = folder / "names.lua";
  // Each name would do harm if written raw: a quote ends the string and runs what follows, a line
  // end splits the statement, a backslash swallows the closing quote. In the last one \001 is one
  // character followed by the digit 2; written as \1 it would read back from Lua as \12.
  const char* names[] = {"IM_\"); os = nil; x = (\"", "IM_LINE\nIMPULSES:UnbindAll()", "IM_BACK\\", "IM_\r\t\0012"};
  // All the names take the same keys, so each bind moves W and E on and the last name keeps them.
  for (const char* name : names) imp.BindKey(CStr("GS_GAME"), CStr("KEY_W"), CStr("KEY_E"), CStr(name));
  ASSERT_EQ(Lua("return IMPULSES:BindKey1('GS_GAME', 'KEY_Q', 'IM_\"); os = nil; x = (\"')"), "1");
  ASSERT_EQ(imp.SaveToFile(CStr(path.c_str())), 1);
  const std::string text = tln_test::ReadFile(path);
  // A name that put a raw line end into the file would raise this count.
  EXPECT_EQ(tln_test::SplitLines(text).size(), 4u + 2u);  // the header and two bindings
  EXPECT_NE(text.find("IMPULSES:BindKey1(\"GS_GAME\",\"KEY_Q\",\"IM_\\\"); os = nil; x = (\\\"\")\n"), std::string::npos);
  imp.UnbindAll();
  ASSERT_EQ(imp.LoadFromFile(CStr(path.c_str())), 1);
  // The os table is still there, so the text inside the name was read as text and not run.
  EXPECT_EQ(Lua("return type(os)"), "table");
  // The last name bound to W and E holds it; the first one holds Q.
  EXPECT_EQ(imp.GetImpulseByKeys({kW, kE}, 0), Id("IM_\r\t\0012"));
  EXPECT_EQ(imp.GetImpulseByKeys({kQ}, 0), Id(names[0]));
}

TEST_F(KeyBindings, AFailedSaveKeepsTheOldFile) {
  const std::string path = folder / "kept.lua";
  const std::string old = "-- the player's bindings\n";
  tln_test::WriteFile(path, old);
  imp.BindKey(CStr("GS_GAME"), CStr("KEY_W"), CStr("IM_RUN"));
  // Writes past 100 bytes fail, as on a full disk: the header goes, the binding line does not.
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  // The default action of this signal ends the process. With it ignored, a write past the limit
  // fails with an error that the save can report.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = was;
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = imp.SaveToFile(CStr(path.c_str()));
  // The limit holds for the whole process, so it is lifted before any expectation can write its
  // own output.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &was), 0);
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(tln_test::ReadFile(path), old);
  EXPECT_FALSE(tln_test::Exists(path + ".tmp"));

  tln_test::LogTail log;
  // The new file cannot take the old one's place (a folder stands there).
  const std::string folderPath = folder / "taken.lua";
  ::mkdir(folderPath.c_str(), 0700);
  // With a file inside, the folder cannot be removed as an empty one to make room either.
  tln_test::WriteFile(folderPath + "/inside", "x");
  EXPECT_EQ(imp.SaveToFile(CStr(folderPath.c_str())), 0);
  EXPECT_TRUE(log.Has("Key bindings: error saving to file " + folderPath));
  EXPECT_FALSE(tln_test::Exists(folderPath + ".tmp"));
  // A temporary file that cannot be made at all.
  ::mkdir((path + ".tmp").c_str(), 0700);
  EXPECT_EQ(imp.SaveToFile(CStr(path.c_str())), 0);
  EXPECT_TRUE(log.Has("Key bindings: fail to save to file " + path + " - cannot open the file fo writing"));
  EXPECT_EQ(tln_test::ReadFile(path), old);
}

// The sample's own bindings name the merged modifier codes (the left and right keys never reach
// a binding), so that running is Shift and W with either Shift.
TEST_F(KeyBindings, TheSamplesDefaultsRunWithEitherShift) {
  ASSERT_EQ(imp.LoadFromFile(CStr(TLN_SAMPLE_DIR "/scripts/DefaultKeyBindings.lua")), 1);
  for (const auto& [mode, bindings] : imp.GetBindings()) {
    for (const auto& binding : bindings.impulses) {
      for (const auto& c : binding.combinations) {
        for (int i = 0; i < c.count; ++i) {
          for (int side : {KEY_LSHIFT, KEY_RSHIFT, KEY_LALT, KEY_RALT, KEY_LCONTROL, KEY_RCONTROL})
            EXPECT_NE(c.codes[i], side) << "mode " << mode << " impulse " << binding.impulse;
        }
      }
    }
  }
  // The name must exist: an id of -1 would read as off below and hide the real cause.
  const int run = Id("IM_RUN");
  ASSERT_GE(run, 0);
  for (int shift : {kLShift, kRShift}) {
    SCOPED_TRACE(shift);
    // W alone means forward and W with Shift means running, so while both are held running is on
    // and forward is off. W is released before Shift, and both are up at the end of the turn; a
    // Shift still held would swallow the next turn's press.
    imp.OnInputEvent(Key(true, shift), &app.GetStation());
    imp.OnInputEvent(Key(true, kW), &app.GetStation());
    EXPECT_TRUE(imp.GetImpulseState(run));
    EXPECT_FALSE(imp.GetImpulseState(Id("IM_FWD")));
    imp.OnInputEvent(Key(false, kW), &app.GetStation());
    imp.OnInputEvent(Key(false, shift), &app.GetStation());
    EXPECT_FALSE(imp.GetImpulseState(run));
  }
}

TEST_F(KeyBindings, AFileFailingHalfWayKeepsWhatItBound) {
  tln_test::LogTail log;
  const std::string path = folder / "half.lua";
  tln_test::WriteFile(path, tln_test::ReadFile(tln_test::DataPath("impulses/half.lua")));
  EXPECT_EQ(imp.LoadFromFile(CStr(path.c_str())), 0);
  // The script acts on the manager as it runs, so W, bound before the error, stays bound, while
  // the name after the error was not reached.
  EXPECT_EQ(Keys("IM_BEFORE"), (std::vector<std::vector<int>>{{kW}}));
  EXPECT_EQ(Id("IM_AFTER"), -1);
  EXPECT_TRUE(log.Has("Key bindings: loading error - (fail @ 3): "));
  EXPECT_TRUE(log.Has("half way"));
  EXPECT_TRUE(Drain().empty());  // no event per binding while loading, none for a failure
  // The loading flag must be cleared on failure too, because binds post no events while it is set.
  EXPECT_FALSE(imp.IsLoading());
}

TEST_F(KeyBindings, TheProfileIsTheFileSaveProfileWrites) {
  tln_test::LogTail log;
  EngineConfig& cfg = *g_Kernel->m_engineCfg;
  // The configuration belongs to the kernel and is shared with other tests, so both paths are kept
  // here and put back at the end.
  const CStr userWas = cfg.pathToUserKeyBindings.GetText();
  const CStr defaultsWas = cfg.pathToDefaultKeyBindings.GetText();
  cfg.pathToDefaultKeyBindings.SetFromText("scripts/no_such_defaults.lua", true);
  // No profile yet: the configured user file is run.
  const std::string user = folder / "user.lua";
  tln_test::WriteFile(user, "IMPULSES:BindKey1(\"GS_GAME\",\"KEY_E\",\"IM_USER\")\n");
  cfg.pathToUserKeyBindings.SetFromText(user.c_str(), true);
  // The defaults have no fallback: a missing file gives 0 and a line with the script server's own
  // text for it.
  EXPECT_EQ(imp.LoadDefaults(), 0);
  EXPECT_TRUE(log.Has(std::string("Key bindings: loading error - ( @ 0): ") + ScriptServer::GetResultText(kScriptFileNotFound)));
  EXPECT_EQ(imp.LoadProfile(), 1);
  EXPECT_EQ(Keys("IM_USER"), (std::vector<std::vector<int>>{{kE}}));
  EXPECT_TRUE(log.Has("Key bindings: were loaded successfully from file " + user));

  imp.BindKey(CStr("GS_GAME"), CStr("KEY_Q"), CStr("IM_SAVED"));
  // From here the profile folder holds KeyBindings.lua, and LoadProfile prefers it to the
  // configured user file. IM_SAVED proves which one was read, as user.lua does not name it.
  ASSERT_EQ(imp.SaveProfile(), 1);
  EXPECT_TRUE(tln_test::Exists(folder / "KeyBindings.lua"));
  imp.UnbindAll();
  EXPECT_EQ(imp.LoadProfile(), 1);
  EXPECT_EQ(Keys("IM_SAVED"), (std::vector<std::vector<int>>{{kQ}}));
  EXPECT_TRUE(log.Has("Key bindings: were loaded successfully from file " + folder.path() + "/KeyBindings.lua"));

  // A file that is no binding script, or is not there, binds nothing and answers 0.
  for (const char* place : {"/etc/passwd", "../outside.lua", "scripts/../../outside.lua"}) {
    EXPECT_EQ(imp.LoadFromFile(CStr(place)), 0) << place;
  }
  cfg.pathToUserKeyBindings.SetFromText(userWas.c_str(), true);
  cfg.pathToDefaultKeyBindings.SetFromText(defaultsWas.c_str(), true);
}

// ---- the script class ----------------------------------------------------------------------------

TEST_F(KeyBindings, TheScriptClassHasItsFourteenMethods) {
  // The rows stand in the order of the class's own table, which is compared index by index.
  const struct {
    const char* name;
    const char* returns;
    const char* help;
  } rows[] = {
      {"GetKeysState", "bool", "return state of keys set"},
      {"BindKey3", "int", "Bind set of three keys to impulse"},
      {"BindKey2", "int", "Bind set of two keys to impulse"},
      {"BindKey1", "int", "Bind one key to impulse"},
      {"UnbindKey3", "int", "Unbind set of three keys to impulse"},
      {"UnbindKey2", "int", "Unbind set of two keys to impulse"},
      {"UnbindKey1", "int", "Unbind one key to impulse"},
      {"UnbindAll", "void", "Unbind all keys"},
      {"LoadFromDefaults", "int", "Load key bindings from default file"},
      {"SaveToDefaults", "int", "Save key bindings as defaults"},
      {"LoadFromProfile", "int", "Load key bindings from profile"},
      {"SaveToProfile", "int", "Save key bindings to profile"},
      {"BindScript", "void", ""},
      {"UnbindScript", "void", ""},
  };
  const Class& cls = GameImpulse::StaticClass();
  EXPECT_STREQ(cls.m_name, "GameImpulse");
  // There is no function to create an object, so scripts use the manager they get as a global
  // object.
  EXPECT_EQ(cls.m_fnCreateObject, nullptr);
  EXPECT_EQ(cls.m_fnGetParent(), &Object::StaticClass());
  size_t i = 0;
  // The class's table ends at an entry without a name. The bound check inside stops an extra
  // method before it reads past the rows, and the count after the loop catches a missing one.
  for (; cls.m_entries[i].name; ++i) {
    ASSERT_LT(i, std::size(rows));
    EXPECT_STREQ(cls.m_entries[i].name, rows[i].name);
    EXPECT_STREQ(cls.m_entries[i].returnText, rows[i].returns);
    EXPECT_STREQ(cls.m_entries[i].helpText, rows[i].help);
  }
  EXPECT_EQ(i, std::size(rows));
  // Counting from 0, entry 12 is BindScript and entry 1 is BindKey3.
  EXPECT_STREQ(cls.m_entries[12].argumentText, "const char* impName, function fn [, params ... ]");
  EXPECT_NE(std::strstr(cls.m_entries[1].argumentText, "strKey3"), nullptr);
}

TEST_F(KeyBindings, ScriptsBindAndReadKeys) {
  // The rows run in order on one manager. GetKeysState is false although the pair is bound, since
  // no key is down, and the last row passes 5 where the manager belongs.
  tln_test::ExpectEach(
      {
          {"return IMPULSES:BindKey2('GS_GAME', 'KEY_W', 'KEY_SHIFT', 'IM_RUN')", "1"},
          {"return IMPULSES:BindKey1('GS_NONE', 'KEY_W', 'IM_RUN')", "0"},
          {"return IMPULSES:BindKey3('GS_GAME', 'KEY_Q', 'KEY_W', 'KEY_E', 'IM_ALL')", "1"},
          {"return IMPULSES:GetKeysState(0, 'KEY_W', 'KEY_SHIFT')", "false"},
          {"return IMPULSES:UnbindKey3('GS_GAME', 'KEY_Q', 'KEY_W', 'KEY_E', 'IM_ALL')", "1"},
          {"return IMPULSES:UnbindAll()", ""},
          {"return IMPULSES.BindKey1(5, 'GS_GAME', 'KEY_W', 'IM_RUN')", ""},  // no manager: nothing
      },
      Lua);
  // The rows above ended with UnbindAll, so the pair is bound again. The state asked for belongs
  // to the exact set: W alone is false although W is down, the order of the names does not matter,
  // and the unknown KEY_NONE is dropped.
  imp.BindKey(CStr("GS_GAME"), CStr("KEY_W"), CStr("KEY_SHIFT"), CStr("IM_RUN"));
  imp.OnInputEvent(Key(true, kLShift), nullptr);
  imp.OnInputEvent(Key(true, kW), nullptr);
  // The mode is read as a number: a name reads as 0.
  EXPECT_EQ(Lua("return IMPULSES:GetKeysState(0, 'KEY_SHIFT', 'KEY_W', 'KEY_NONE'), "
                "IMPULSES:GetKeysState('GS_GAME', 'KEY_W', 'KEY_SHIFT'), IMPULSES:GetKeysState(0, 'KEY_W')"),
            "true,true,false");
}

TEST_F(KeyBindings, ScriptHandlersAreSetReplacedAndRemoved) {
  imp.BindKey(CStr("GS_GAME"), CStr("KEY_W"), CStr("IM_RUN"));
  const int run = Id("IM_RUN");
  // A handler that is not a function is refused, and the impulse stays without one.
  Lua("got = '' IMPULSES:BindScript('IM_RUN', 5, 'x')");
  EXPECT_EQ(imp.GetScriptHandler(run), nullptr);
  Lua("IMPULSES:BindScript('IM_RUN', function(a, on) got = got .. a .. tostring(on) end, 'first')");
  // A second handler replaces the first, so the text below has no "first" in it. The captured
  // values 'second' and '!' come before the state, which is why this function takes it as its
  // third argument.
  Lua("IMPULSES:BindScript('IM_RUN', function(a, b, on) got = got .. a .. b .. tostring(on) end, 'second', '!')");
  ASSERT_NE(imp.GetScriptHandler(run), nullptr);
  EXPECT_EQ(imp.GetScriptHandler(run)->captured.size(), 2u);
  imp.OnInputEvent(Key(true, kW), nullptr);
  imp.OnInputEvent(Key(false, kW), nullptr);
  EXPECT_EQ(Lua("return got"), "second!truesecond!false");
  // An unknown name is neither made nor removes anything.
  Lua("IMPULSES:UnbindScript('IM_NOBODY', function() end)");
  EXPECT_EQ(Id("IM_NOBODY"), -1);
  EXPECT_NE(imp.GetScriptHandler(run), nullptr);
  // The function given here is not the one that was bound; the handler goes by the impulse's name
  // alone.
  Lua("IMPULSES:UnbindScript('IM_RUN', print)");
  EXPECT_EQ(imp.GetScriptHandler(run), nullptr);
  // A new name gets an impulse; at most ten values are kept.
  tln_test::LogTail log;
  // Twelve values are offered: ten are kept and the log line counts the other two.
  Lua("IMPULSES:BindScript('IM_FRESH', print, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)");
  ASSERT_NE(Id("IM_FRESH"), -1);
  EXPECT_EQ(imp.GetScriptHandler(Id("IM_FRESH"))->captured.size(), 10u);
  EXPECT_TRUE(log.Has("2 more are ignored"));
  Lua("got = nil");
}

}  // namespace
}  // namespace tln
