/*
 * Checks Cinematic, the engine object that hands tracks, dialog sets, the camera and file work to
 * a Lua table in the global "Cinematic". The fixture installs a table that records calls: a case
 * sets the answers, calls the object from C++ or from script, then compares the recorded calls,
 * the game mode requests and the object's own state. Reading the calls or the requests also
 * empties them, so each check sees just what happened since the one before. The capture cases run
 * inside a temporary working folder, and the two sample cases replace the recording table with the
 * one from the sample data.
 */
#include "engine/app/Cinematic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "engine/app/Application.h"
#include "engine/app/GameImpulse.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"
#include "engine/ui/Wnd.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

using tln::Cinematic;
using tln::ScriptServer;

lua_State* State() { return ScriptServer::GetState(); }
std::string Eval(const std::string& code) { return tln_test::EvalOn(State(), code); }

// The application's two hooks the cinematic reaches.
class CinematicApp : public tln::Application {
 public:
  // Keeps a copy of the event and answers 1 without changing any mode, so a case can compare which
  // requests were made and in what order.
  int RequestGameMode(tln::InputEvent& e) override {
    requests.push_back(e);
    return 1;
  }
  int IsCinematicActive() override { return active; }
  std::vector<tln::InputEvent> requests;
  int active = 0;
};

// A "Cinematic" table that records every method call ("Name self arg arg", functions as "fn",
// engine objects as "obj") in the global "calls" and answers from the global "answers".
constexpr char kRecordingTable[] = R"(
calls = {}
answers = {}
Cinematic = {}
local function text(v)
  local t = type(v)
  if t == "function" then return "fn" end
  if t == "userdata" then return "obj" end
  return tostring(v)
end
for _, name in ipairs({"Clear", "LoadFromLua", "SaveToLua", "StartTrack", "GetCinematicWnd", "Stop", "Render",
                       "Update", "GetCamera", "StartDialogSet", "UpdateDialogSet", "FinishDialogSet"}) do
  local n = name
  Cinematic[n] = function(self, a, b)
    local line = n .. (self == Cinematic and " self" or " other")
    if a ~= nil then line = line .. " " .. text(a) end
    if b ~= nil then line = line .. " " .. text(b) end
    table.insert(calls, line)
    return answers[n]
  end
end
)";

// The application, the cinematic and the window are plain members, while the script state, g_App
// and the station hold references to them. TearDown has to cut those references while the members
// still exist.
class CinematicTest : public tln_test::ScriptServerTest {
 protected:
  // A fatal failure in the base SetUp returns only from that function, so it is checked again here
  // before the script state is used. BindScript is deliberately not called: the camera case
  // depends on starting with no table bound.
  void SetUp() override {
    ScriptServerTest::SetUp();
    if (HasFatalFailure()) return;
    tln::g_App = &m_app;
    ASSERT_EQ(Eval(std::string(kRecordingTable) + " return 'ok'"), "ok");
    tln_test::SetGlobalObject(State(), "cin", &m_cinematic);
    tln_test::SetGlobalObject(State(), "wnd", &m_wnd);
    // The window starts visible so that a case can tell that Stop is what hid it.
    m_wnd.Show(true, 0);
  }
  // Undoes SetUp while the script state still runs, which is why the base TearDown comes last. The
  // station may still point at m_wnd after a case that left a track running, so its exclusive
  // paint window is cleared as well.
  void TearDown() override {
    tln_test::SetGlobalObject(State(), "cin", nullptr);
    tln_test::SetGlobalObject(State(), "wnd", nullptr);
    Eval("Cinematic = nil calls = nil answers = nil return ''");
    m_app.GetStation().SetExclusivePaintWnd(nullptr);
    tln::g_App = nullptr;
    ScriptServerTest::TearDown();
  }
  // The calls recorded since the last look, joined by "; ".
  std::string Calls() { return Eval("local s = table.concat(calls, '; ') calls = {} return s"); }
  // The value is Lua source, not a string result: "true", "nil" and "wnd" become a boolean, no
  // answer and the window object. An answer stays in force until it is replaced, so one call can
  // serve several steps.
  void Answer(const std::string& method, const std::string& value) {
    Eval("answers." + method + " = " + value + " return ''");
  }
  // The requests' kinds since the last look; each must be state true, mode -1, values 0.
  std::vector<int> Requests() {
    std::vector<int> kinds;
    for (const tln::InputEvent& e : m_app.requests) {
      // These are EXPECT checks because a gtest ASSERT returns without a value, which does not
      // compile in a function that returns a vector.
      EXPECT_TRUE(e.state);
      EXPECT_EQ(e.gameMode, -1);
      EXPECT_EQ(e.value1, 0);
      EXPECT_EQ(e.value2, 0);
      kinds.push_back(e.impulse);
    }
    m_app.requests.clear();
    return kinds;
  }

  CinematicApp m_app;
  Cinematic m_cinematic;
  tln::ui::Wnd m_wnd;
};

using Kinds = std::vector<int>;

TEST(CinematicClass, RecordAndScriptFunctions) {
  const tln::Class& cls = Cinematic::StaticClass();
  EXPECT_STREQ(cls.m_name, "Cinematic");
  EXPECT_TRUE(cls.IsDerivedFrom(&tln::Object::StaticClass()));
  ASSERT_NE(cls.m_fnCreateObject, nullptr);
  tln::IScriptable* made = cls.m_fnCreateObject();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetClass(), &cls);
  auto* cinematic = static_cast<Cinematic*>(made);
  EXPECT_TRUE(cinematic->GetTrackName().IsEmpty());
  EXPECT_EQ(cinematic->GetFrameCounter(), -1);
  EXPECT_EQ(cinematic->GetCaptureState(), 0);
  EXPECT_FALSE(cinematic->IsMenuTrack());
  // Gives the source a state other than the default, so the 0 read from the clone below shows that
  // the state was not copied.
  cinematic->SetCaptureState(3);
  tln::Object* clone = cinematic->Clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetClass(), &cls);
  EXPECT_EQ(static_cast<Cinematic*>(clone)->GetCaptureState(), 0);  // nothing of the source
  delete clone;
  delete made;

  struct Row {
    const char* name;
    const char* returns;
    const char* args;
  };
  const Row rows[] = {
      {"StartTrack", "bool", "const char* trackName, function eventer"},
      {"StartMenuTrack", "bool", "const char* trackName, function eventer"},
      {"Reload", "int", ""},
      {"Stop", "void", ""},
      {"Start", "int", "int time"},
      {"Update", "void", "int time"},
      {"EnableCapture", "void", "int state"},
      {"GetCaptureState", "int", ""},
      {"StartDialogSet", "bool", "const CStr& name"},
      {"FinishDialogSet", "void", ""},
      {"GetDialogInfo", "Table", "CStr name"},
  };
  const tln::ScriptEntry* entry = cls.m_entries;
  ASSERT_NE(entry, nullptr);
  // Walks the record's entries in step with the rows, so the order counts as well as the content.
  // The null name check stops the case if the record is shorter than the list, before a null name
  // is compared; the check after the loop catches a record that is longer.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NE(entry->name, nullptr);
    EXPECT_STREQ(entry->name, row.name);
    EXPECT_STREQ(entry->returnText, row.returns);
    EXPECT_STREQ(entry->argumentText, row.args);
    EXPECT_STREQ(entry->helpText, "");
    ++entry;
  }
  EXPECT_EQ(entry->name, nullptr);
}

TEST_F(CinematicTest, ScriptFunctionsNeedACinematicFirst) {
  // With these answers a call that slipped past the check on the first argument would succeed, and
  // would show up in the recorded calls or in the track name.
  Answer("StartTrack", "true");
  Answer("StartDialogSet", "true");
  for (const char* name : {"StartTrack", "StartMenuTrack", "Reload", "Stop", "Start", "Update", "EnableCapture",
                           "GetCaptureState", "StartDialogSet", "FinishDialogSet", "GetDialogInfo"}) {
    SCOPED_TRACE(name);
    const std::string f = std::string("cin.") + name;
    // Counts the returned values instead of looking at them, because a function that returns
    // nothing and one that returns nil look the same in most expressions. The Lua vararg table
    // keeps the count, so a single nil would give 1 and not 0.
    const std::string count = "local function count(...) return table.getn(arg) end return count(";
    EXPECT_EQ(Eval(count + f + "(wnd, 'x', 1))"), "0");
    EXPECT_EQ(Eval(count + f + "(5, 'x', 1))"), "0");
  }
  EXPECT_EQ(Calls(), "");
  EXPECT_TRUE(m_cinematic.GetTrackName().IsEmpty());
  // Start answers 1 whatever it is given and changes nothing.
  EXPECT_EQ(Eval("return cin:Start(40)"), "1");
  EXPECT_EQ(Eval("return cin:Start()"), "1");
  EXPECT_EQ(Calls(), "");
  // Script numbers reach the integer arguments without overflow.
  EXPECT_EQ(Eval("cin:EnableCapture(1e300) return ''"), "");
  // 1e300 is far beyond an int and ends at INT_MAX, and the NaN from 0/0 ends at 0. The state is
  // read from C++ because the script's GetCaptureState answers 0 while no track runs.
  EXPECT_EQ(m_cinematic.GetCaptureState(), INT_MAX);
  EXPECT_EQ(Eval("cin:EnableCapture(0/0) return ''"), "");
  EXPECT_EQ(m_cinematic.GetCaptureState(), 0);
  // Update uses the table as last bound.
  m_cinematic.BindScript();
  // The true answer keeps Update from stopping the cinematic, which would add two more calls to
  // the list. The time -1e300 is limited to the smallest int, -2147483648.
  EXPECT_EQ(Eval("answers.Update = true cin:Update(-1e300) return ''"), "");
  EXPECT_EQ(Calls(), "Update self -2147483648");
}

TEST_F(CinematicTest, TracksRequestGameModesAndOwnThePaintWindow) {
  struct Step {
    const char* what;
    const char* script;
    const char* result;
    const char* calls;
    Kinds requests;
    bool exclusiveIsWnd;
    const char* trackName;
    bool menuTrack;
  };
  // The steps run in order on one object, and each starts from what the one before left: the menu
  // track still shows the window that t1 claimed, although it never asks for one itself. A normal
  // track requests 1, a menu track 0, and stopping a normal track requests 2. The two steps that
  // damage the table come last because nothing after them could use it.
  const Step steps[] = {
      {"a refused track", "answers.StartTrack = false return cin:StartTrack('t0', function() end)", "false",
       "StartTrack self t0 fn", {}, false, "", false},
      {"a track that starts", "answers.StartTrack = true answers.GetCinematicWnd = wnd return cin:StartTrack('t1', function() end)",
       "true", "StartTrack self t1 fn; GetCinematicWnd self", {1}, true, "t1", false},
      {"a menu track keeps the paint window", "return cin:StartMenuTrack('m1')", "true", "StartTrack self m1", {0},
       true, "m1", true},
      {"a menu track stops without a request", "cin:Stop() return ''", "", "GetCinematicWnd self; Stop self", {},
       false, "", false},
      {"a track without a window", "answers.GetCinematicWnd = 5 return cin:StartTrack('t2')", "true",
       "StartTrack self t2; GetCinematicWnd self", {1}, false, "t2", false},
      {"a track's stop requests 2", "cin:Stop() return ''", "", "GetCinematicWnd self; Stop self", {2}, false, "",
       false},
      {"an update that goes on", "answers.GetCinematicWnd = wnd cin:StartTrack('t3') answers.Update = 1 cin:Update(40) return ''",
       "", "StartTrack self t3; GetCinematicWnd self; Update self 40", {1}, true, "t3", false},
      {"an update that answers false stops", "answers.Update = 0.0000001 cin:Update(80.7) return ''", "",
       "Update self 80; GetCinematicWnd self; Stop self", {2}, false, "", false},
      {"a missing method is false", "Cinematic.StartTrack = nil return cin:StartTrack('t4')", "false", "", {},
       false, "", false},
      {"a Cinematic that is no table", "Cinematic = 7 return cin:StartTrack('t5')", "false", "", {}, false, "",
       false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Script numbers are judged by their integer value here, not by Lua's rule that every number
    // is true. The answer 0.0000001 therefore becomes 0 and counts as false, so that update stops
    // the track, while the answer 1 lets it go on. The time 80.7 reaches the table as 80 in the
    // same way.
    EXPECT_EQ(Eval(s.script), s.result);
    EXPECT_EQ(Calls(), s.calls);
    EXPECT_EQ(Requests(), s.requests);
    EXPECT_EQ(m_app.GetStation().GetExclusivePaintWnd(), s.exclusiveIsWnd ? &m_wnd : nullptr);
    EXPECT_STREQ(m_cinematic.GetTrackName().c_str(), s.trackName);
    EXPECT_EQ(m_cinematic.IsMenuTrack(), s.menuTrack);
  }
}

TEST_F(CinematicTest, StopHidesTheWindowAndClearsTheNames) {
  Answer("StartTrack", "true");
  Answer("StartDialogSet", "true");
  Answer("GetCinematicWnd", "wnd");
  // Starting a dialog set writes its name into both the dialog set name and the track name, so
  // Stop has two names to clear. The recorded calls show that Stop does this without calling
  // FinishDialogSet on the table.
  EXPECT_EQ(Eval("return cin:StartDialogSet('d1')"), "true");
  EXPECT_STREQ(m_cinematic.GetDialogSetName().c_str(), "d1");
  EXPECT_STREQ(m_cinematic.GetTrackName().c_str(), "d1");
  ASSERT_TRUE(m_wnd.IsVisible());
  m_cinematic.Stop();
  EXPECT_FALSE(m_wnd.IsVisible());
  EXPECT_TRUE(m_cinematic.GetTrackName().IsEmpty());
  EXPECT_TRUE(m_cinematic.GetDialogSetName().IsEmpty());
  EXPECT_EQ(Calls(), "StartDialogSet self d1; GetCinematicWnd self; Stop self");
}

TEST_F(CinematicTest, DialogSetsKeepTheTrackNameWhenTheyFinish) {
  Answer("StartDialogSet", "false");
  EXPECT_EQ(Eval("return cin:StartDialogSet('d0')"), "false");
  EXPECT_TRUE(m_cinematic.GetTrackName().IsEmpty());
  m_cinematic.UpdateDialogSet(10);  // no set runs: no call
  EXPECT_EQ(Calls(), "StartDialogSet self d0");

  Answer("StartDialogSet", "true");
  Answer("UpdateDialogSet", "true");
  EXPECT_EQ(Eval("return cin:StartDialogSet('d1')"), "true");
  m_cinematic.UpdateDialogSet(10);
  EXPECT_STREQ(m_cinematic.GetDialogSetName().c_str(), "d1");
  // A nil answer counts as false, so the next update finishes the set by itself: the calls show
  // FinishDialogSet right after the update with 20. The name of the set goes, but the track name
  // stays "d1" until the next start.
  Answer("UpdateDialogSet", "nil");
  m_cinematic.UpdateDialogSet(20);
  EXPECT_TRUE(m_cinematic.GetDialogSetName().IsEmpty());
  EXPECT_STREQ(m_cinematic.GetTrackName().c_str(), "d1");
  EXPECT_EQ(Eval("return cin:StartDialogSet('d2')"), "true");
  EXPECT_EQ(Eval("cin:FinishDialogSet() return ''"), "");
  EXPECT_TRUE(m_cinematic.GetDialogSetName().IsEmpty());
  EXPECT_STREQ(m_cinematic.GetTrackName().c_str(), "d2");
  EXPECT_EQ(Calls(),
            "StartDialogSet self d1; UpdateDialogSet self 10; UpdateDialogSet self 20; FinishDialogSet self; "
            "StartDialogSet self d2; FinishDialogSet self");
  // Dialog sets, unlike tracks, start and finish without asking the game for another mode.
  EXPECT_TRUE(Requests().empty());
}

TEST_F(CinematicTest, FilesClearReloadAndSave) {
  tln_test::LogTail log;
  struct Step {
    const char* what;
    std::function<int()> run;
    int result;
    const char* calls;
    const char* fileName;
    const char* logLine;
  };
  Cinematic& c = m_cinematic;
  // Each step relies on the file name left by the one before. The name changes only when the
  // script accepts the file: the refused load of a.lua leaves it empty and the refused save to
  // c.lua leaves b.lua, while the accepted save to d.lua moves it, so the reload then reads d.lua.
  const Step steps[] = {
      {"a save without any file", [&] { return c.SaveToLua(CStr()); }, 0, "", "",
       "Error: No file for Cinematic::SaveToLua"},
      {"a load the script refuses", [&] { Answer("LoadFromLua", "false"); return c.LoadFromLua(CStr("a.lua")); }, 0,
       "Clear self; LoadFromLua self a.lua", "", nullptr},
      {"a load", [&] { Answer("LoadFromLua", "true"); return c.LoadFromLua(CStr("b.lua")); }, 1,
       "Clear self; LoadFromLua self b.lua", "b.lua", nullptr},
      {"a save without a name goes to the loaded file", [&] { Answer("SaveToLua", "true"); return c.SaveToLua(CStr()); },
       1, "SaveToLua self b.lua", "b.lua", nullptr},
      {"a save the script refuses", [&] { Answer("SaveToLua", "false"); return c.SaveToLua(CStr("c.lua")); }, 0,
       "SaveToLua self c.lua", "b.lua", "Error: Cinematic::SaveToLua can't write to c.lua"},
      {"a save under a new name", [&] { Answer("SaveToLua", "1"); return c.SaveToLua(CStr("d.lua")); }, 1,
       "SaveToLua self d.lua", "d.lua", nullptr},
      {"a reload stops, then loads the file again", [&] { return static_cast<int>(std::stoi(Eval("return cin:Reload()"))); },
       1, "GetCinematicWnd self; Stop self; Clear self; LoadFromLua self d.lua", "d.lua", nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(s.run(), s.result);
    EXPECT_EQ(Calls(), s.calls);
    EXPECT_STREQ(c.GetFileName().c_str(), s.fileName);
    if (s.logLine) {
      EXPECT_TRUE(log.Has(s.logLine)) << log.Text();
    }
  }
  // Only the two failed saves expect a log line, so a total of 2 shows that the refused load and
  // the steps that succeed log nothing.
  EXPECT_EQ(log.Count(), 2);
  Requests();
  // Clear ends a menu track and the capture, and keeps the names.
  Answer("StartTrack", "true");
  c.StartMenuTrack(CStr("m"), tln::LuaFunction());
  c.SetCaptureState(1);
  // Drops the call made by starting the menu track, so the next check sees only what Clear does.
  Calls();
  c.Clear();
  EXPECT_EQ(Calls(), "Clear self");
  EXPECT_FALSE(c.IsMenuTrack());
  EXPECT_EQ(c.GetCaptureState(), 0);
  EXPECT_STREQ(c.GetTrackName().c_str(), "m");
  EXPECT_STREQ(c.GetFileName().c_str(), "d.lua");
}

TEST_F(CinematicTest, CameraAndRenderGoToTheScript) {
  tln::CCamera& camera = m_app.GetCamera();
  // Both use the table as last bound: none yet, so both are false and call nothing.
  EXPECT_FALSE(m_cinematic.GetCamera(&camera));
  m_cinematic.Render();
  EXPECT_EQ(Calls(), "");
  m_cinematic.BindScript();
  Answer("GetCamera", "true");
  EXPECT_TRUE(m_cinematic.GetCamera(&camera));
  // The number 0 is true in Lua but counts as false here, as with the answers to Update.
  Answer("GetCamera", "0");
  EXPECT_FALSE(m_cinematic.GetCamera(&camera));
  m_cinematic.Render();
  EXPECT_EQ(Calls(), "GetCamera self obj; GetCamera self obj; Render self");
}

TEST_F(CinematicTest, DialogInfoComesFromTheDialogTable) {
  m_app.GetTextTables().dialogs[CStr("hello")] = tln::DialogEntry{CStr("Hi there"), CStr("Guard"), 12, 34, CStr("hi.wav")};
  struct Case {
    const char* id;
    const char* texts;
    int left, right;
  };
  const Case cases[] = {{"hello", "Hi there|Guard|hi.wav", 12, 34}, {"unknown", "||", -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Joining a nil with a string raises an error in Lua, so this also shows that an unknown id
    // still gives all three texts, as empty strings. The images reach the script as userdata even
    // when the handle is -1; their numbers are compared from C++ below.
    EXPECT_EQ(Eval(std::string("local t = cin:GetDialogInfo('") + c.id +
                   "') return t.Text .. '|' .. t.Header .. '|' .. t.Sound .. '|' .. type(t.ImageLeft) .. type(t.ImageRight)"),
              std::string(c.texts) + "|userdatauserdata");
    tln::Table info = m_cinematic.GetDialogInfo(CStr(c.id));
    EXPECT_EQ(info.GetByName(CStr("ImageLeft")).GetTexHandle(), c.left);
    EXPECT_EQ(info.GetByName(CStr("ImageRight")).GetTexHandle(), c.right);
  }
}

// ---- frame capture ---------------------------------------------------------------------------

class CinematicCapture : public CinematicTest {
 protected:
  void SetUp() override {
    CinematicTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(m_dir.path().empty());
    // The working folder belongs to the whole process, so the old one is kept for TearDown to
    // restore; otherwise later cases would run in this case's folder.
    m_cwd = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.path());
    // Capture folders are made through the file server: from the working folder alone, whatever
    // folders an earlier case of this program configured.
    g_Kernel->GetFileServer()->Reset();
    Answer("StartTrack", "true");
  }
  void TearDown() override {
    std::filesystem::current_path(m_cwd);
    CinematicTest::TearDown();
  }
  // The name relative to the case's folder.
  std::string Next() {
    // Asking for a name uses up a frame number, so this is not a plain read. The root is made
    // canonical to match names whose symbolic links are already resolved. An empty name, or one
    // outside the case's folder, comes back unchanged and so shows up in the comparison.
    const std::string name = m_cinematic.NextCaptureFileName().c_str();
    const std::string root = std::filesystem::canonical(m_dir.path()).string() + "/";
    return name.compare(0, root.size(), root) == 0 ? name.substr(root.size()) : name;
  }
  void Start(const char* track) { ASSERT_TRUE(m_cinematic.StartTrack(CStr(track), tln::LuaFunction())); }

  tln_test::TempFolder m_dir{"tln_capture_"};
  std::filesystem::path m_cwd;
};

TEST_F(CinematicCapture, EachRunTakesAFreshFolderAndCountsFromZero) {
  EXPECT_EQ(m_cinematic.IsCapturing(), 0);
  // The state 2 is stored at once but reported as 0 until a track runs, which is why the same
  // request reads 2 after the start below.
  EXPECT_EQ(Eval("cin:EnableCapture(2) return cin:GetCaptureState()"), "0");  // no track
  EXPECT_EQ(Next(), "");
  Start("intro");
  EXPECT_EQ(m_cinematic.IsCapturing(), 2);
  EXPECT_EQ(Eval("return cin:GetCaptureState()"), "2");
  EXPECT_EQ(Next(), "CapturedCinematics/intro/frame_000000.tga");
  EXPECT_EQ(Next(), "CapturedCinematics/intro/frame_000001.tga");
  EXPECT_TRUE(std::filesystem::is_directory("CapturedCinematics/intro"));
  Start("intro");
  EXPECT_EQ(Next(), "CapturedCinematics/intro_001/frame_000000.tga");
  Start("intro");
  EXPECT_EQ(Next(), "CapturedCinematics/intro_002/frame_000000.tga");
  // The suffix is added to the track's own folder name, never to a previous try.
  std::filesystem::remove("CapturedCinematics/intro_001");
  Start("intro");
  EXPECT_EQ(Next(), "CapturedCinematics/intro_001/frame_000000.tga");
  // A script's name stays one folder inside the capture folder.
  Start("../up/and\\over..");
  // Each ".." and each separator becomes one underscore: "..", "/", "up", "/", "and", "\", "over",
  // ".." gives "__up_and_over_". Left as it was, the name would have climbed out of the capture
  // folder, which the check for "up" rules out.
  EXPECT_EQ(Next(), "CapturedCinematics/__up_and_over_/frame_000000.tga");
  EXPECT_FALSE(std::filesystem::exists("up"));
  m_cinematic.SetCaptureState(0);
  EXPECT_EQ(Next(), "");
}

TEST_F(CinematicCapture, AFolderThatCannotBeMadeGivesNoName) {
  // A plain file with the capture folder's name makes creating the folder fail. The two failed
  // tries use up no frame number, so the first name after the file is removed is still
  // frame_000000.
  tln_test::WriteFile("CapturedCinematics", "a file where the folder would be");
  m_cinematic.SetCaptureState(1);
  Start("intro");
  EXPECT_EQ(Next(), "");
  EXPECT_EQ(Next(), "");  // the next frame tries again
  std::filesystem::remove("CapturedCinematics");
  EXPECT_EQ(Next(), "CapturedCinematics/intro/frame_000000.tga");
}

}  // namespace

// ---- the sample data folder's table ----------------------------------------------------------

std::string SampleScripts() {
  return tln_test::DataPath("../../sample/data/scripts");
}
// The sample level's folder, which holds its cinematic tracks.
std::string SampleTracks() { return tln_test::DataPath("../../sample/data/maps/sample/cinTracks.lua"); }

TEST_F(CinematicTest, TheSampleTableHonoursTheContract) {
  ASSERT_EQ(Eval("dofile('" + SampleScripts() + "/cinematic.lua') events = {} return 'ok'"), "ok");
  Cinematic& c = m_cinematic;
  ASSERT_EQ(c.LoadFromLua(CStr(SampleTracks().c_str())), 1);
  EXPECT_EQ(c.LoadFromLua(CStr("/no/such/tracks.lua")), 0);
  // A load clears the table before it reads, so the failed one above has thrown the tracks away
  // and they must be loaded again.
  ASSERT_EQ(c.LoadFromLua(CStr(SampleTracks().c_str())), 1);
  tln::CCamera camera;
  const auto cameraText = [&] {
    const CVector& o = camera.GetWorldOrigin();
    return std::to_string(o.x) + " " + std::to_string(o.y) + " " + std::to_string(o.z) + " " +
           std::to_string(camera.GetRotYaw()) + " " + std::to_string(camera.GetFov());
  };

  EXPECT_EQ(Eval("return cin:StartTrack('nope', function() end)"), "false");
  EXPECT_EQ(Eval("return cin:StartTrack('intro', function(what, name) table.insert(events, what .. ' ' .. name) end)"),
            "true");
  EXPECT_EQ(Requests(), Kinds{1});
  EXPECT_EQ(m_app.GetStation().GetExclusivePaintWnd(), nullptr);
  c.Update(1000);  // the track's clock starts at its first update
  ASSERT_TRUE(c.GetCamera(&camera));
  EXPECT_EQ(cameraText(), "0.000000 5.000000 -20.000000 0.000000 70.000000");
  c.Update(2000);
  ASSERT_TRUE(c.GetCamera(&camera));
  EXPECT_EQ(cameraText(), "5.000000 5.500000 -15.000000 0.400000 65.000000");
  // The clock started at 1000, so 4999 is 3999 into the track and still inside it, while 5000 is
  // 4000 into it and ends it. The two updates pin the end to a single step.
  c.Update(4999);
  EXPECT_STREQ(c.GetTrackName().c_str(), "intro");
  c.Update(5000);  // the duration has passed
  EXPECT_TRUE(c.GetTrackName().IsEmpty());
  EXPECT_FALSE(c.GetCamera(&camera));
  EXPECT_EQ(Requests(), Kinds{2});
  EXPECT_EQ(Eval("return table.concat(events, '; ')"), "start intro; end intro");

  EXPECT_EQ(Eval("return cin:StartDialogSet('nope')"), "false");
  EXPECT_EQ(Eval("return cin:StartDialogSet('greeting')"), "true");
  c.UpdateDialogSet(100);
  EXPECT_EQ(Eval("return Cinematic:GetCurrentDialog()"), "dlg_sample_hello");
  c.UpdateDialogSet(2600);
  EXPECT_EQ(Eval("return Cinematic:GetCurrentDialog()"), "dlg_sample_reply");
  c.UpdateDialogSet(4600);
  EXPECT_TRUE(c.GetDialogSetName().IsEmpty());
  EXPECT_STREQ(c.GetTrackName().c_str(), "greeting");

  // What it saves it loads again.
  tln_test::TempFolder dir("tln_cinematic_");
  const CStr saved((dir / "saved.lua").c_str());
  ASSERT_EQ(c.SaveToLua(saved), 1);
  EXPECT_STREQ(c.GetFileName().c_str(), saved.c_str());
  c.Clear();
  // Shows that the table is really empty after Clear. The track and the dialog set found after the
  // reload must therefore come from the saved file, whose name Clear keeps.
  EXPECT_EQ(Eval("return cin:StartTrack('intro')"), "false");
  ASSERT_EQ(c.Reload(), 1);
  EXPECT_EQ(Eval("return cin:StartTrack('intro')"), "true");
  EXPECT_EQ(Eval("return cin:StartDialogSet('greeting')"), "true");
  c.Stop();
  Requests();
  EXPECT_EQ(c.SaveToLua(CStr("/no/such/folder/x.lua")), 0);
}

// A line typed in the console calls the sample's table: the track starts through the engine's
// object (the game's cinematic request, the running name) and plays the table's camera; the
// engine object's own call starts it once.
TEST_F(CinematicTest, TheSampleTableStartsATypedTrackThroughTheEngineObject) {
  ASSERT_EQ(Eval("dofile('" + SampleScripts() + "/cinematic.lua') return 'ok'"), "ok");
  Cinematic& c = m_cinematic;
  ASSERT_EQ(c.LoadFromLua(CStr(SampleTracks().c_str())), 1);
  ASSERT_NE(g_Kernel, nullptr);
  g_Kernel->RegisterObject(&c, "Cinematic");
  struct Case {
    const char* line;
    const char* answer;
    std::vector<int> requests;
    const char* running;
  };
  // The first line has no return statement and so answers nil, yet it must start the track just
  // like the second. One request of kind 1 in each row that starts shows that the way through the
  // table and the engine object starts the track once; a second start would give two requests.
  const Case cases[] = {
      {"Cinematic:StartTrack('intro')", "nil", {1}, "intro"},
      {"ok = Cinematic:StartTrack('intro') return tostring(ok)", "true", {1}, "intro"},
      {"ok = Cinematic:StartTrack('nope') return tostring(ok)", "false", {}, ""},
      {"ok = Cinematic:StartTrack('intro', function() end) return tostring(ok)", "true", {1}, "intro"},
      {"return cin:StartTrack('intro')", "true", {1}, "intro"},
      {"return cin:StartTrack('intro', function() end)", "true", {1}, "intro"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    EXPECT_EQ(Eval(k.line), k.answer);
    EXPECT_EQ(Requests(), k.requests);
    EXPECT_STREQ(c.GetTrackName().c_str(), k.running);
    // A track that runs is updated once to start its clock, and the field of view of 70 shows that
    // its own camera is playing. Stopping it here leaves nothing running, so the next row's
    // requests are its own.
    if (!c.GetTrackName().IsEmpty()) {
      tln::CCamera camera;
      c.Update(1000);
      ASSERT_TRUE(c.GetCamera(&camera));
      EXPECT_FLOAT_EQ(camera.GetFov(), 70.0f);
      c.Stop();
      EXPECT_EQ(Requests(), Kinds{2});
    }
  }
  // The registered name refers to a member of this fixture, so it must go before the fixture is
  // destroyed.
  g_Kernel->UnregisterObject("Cinematic");
}
