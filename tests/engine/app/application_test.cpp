// The application object: construction, pre-initialisation on scratch folders, destruction,
// its drawing helpers and assertion reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/SceneGraph.h"
#include "engine/app/ApplicationClasses.h"
#include "engine/app/ApplicationWiring.h"
#include "engine/app/GameImpulse.h"
#include "tests/support/test_impulses.h"
#include "engine/core/Assertion.h"
#include "engine/app/NetManager.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/file/FileServer.h"
#include "engine/core/Timer.h"
#include "engine/scene/SceneHost.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "physics/engine/EngineNovodex.h"
#include "platform/win/SingleInstance.h"
#include "platform/win/Window.h"
#include "tests/support/file_read.h"
#include "tests/support/scoped_env.h"
#include "tests/support/font_recording.h"
#include "tests/support/script_eval.h"
#include "tests/support/temp_folder.h"
#include "tests/support/texture_table_renderer.h"

namespace tln {
namespace {

namespace stdfs = std::filesystem;

// Asks the script server for its state on each call and keeps no pointer, so the helpers here work
// on whatever state is current at that moment.
lua_State* State() { return ScriptServer::GetState(); }

// Runs the chunk on the script server's state and hands back its result as text, which is why the
// script tests compare strings such as "4.000 5.000 6.000" or "nil".
std::string Eval(const std::string& code) { return tln_test::EvalOn(State(), code); }

// Deletes the kernel's log and clears the pointer. Deleting null is harmless, so this may run when
// no log was made. Clearing matters twice: a second call must not delete the same object again,
// and the tests read a null m_Log as "no log was started".
void DropLog() {
  delete g_Kernel->m_Log;
  g_Kernel->m_Log = nullptr;
}

using tln_test::ReadFile;
using tln_test::SplitLines;
using tln_test::WriteFile;

using tln_test::ScopedEnv;

// A scratch error stream in a file of its own, read back whole.
class ErrorStream {
 public:
  // The process id keeps parallel test programs apart and the counter keeps two streams of one
  // process apart, as when err and again are open together in the per-user lock test.
  ErrorStream()
      : m_path(stdfs::path(testing::TempDir()) /
               ("tln_preinit_err_" + std::to_string(::getpid()) + "_" + std::to_string(s_count++))),
        m_file(std::fopen(m_path.c_str(), "w")) {}
  // The file is closed before it is removed. m_file is null when fopen failed, and fclose must not
  // be given null.
  ~ErrorStream() {
    if (m_file) std::fclose(m_file);
    stdfs::remove(m_path);
  }
  // A copy would hold the same FILE pointer, and the second destructor would close it again.
  ErrorStream(const ErrorStream&) = delete;
  ErrorStream& operator=(const ErrorStream&) = delete;
  std::FILE* get() const { return m_file; }
  std::string Text() const {
    // Written text may still sit in the stdio buffer, while ReadFile opens the file by its path.
    // Without the flush the newest lines would be missing from the result.
    if (m_file) std::fflush(m_file);
    return ReadFile(m_path);
  }

 private:
  static inline int s_count = 0;
  // Must stay declared before m_file: members are initialised in declaration order, and fopen uses
  // this path.
  stdfs::path m_path;
  std::FILE* m_file;
};

// The first line holding the text, or -1.
int FindLine(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  }
  // -1 lies below any real index, so a check such as "at least 0" tests that the line was found as
  // well as where it is.
  return -1;
}

// ---- construction ------------------------------------------------------------------------

TEST(ApplicationConstruction, StartsWithTheDocumentedStateAndUndoesItWhenDestroyed) {
  EngineConfig& cfg = g_Kernel->GetEngineCfg();
  // The setting lives in the kernel and outlasts the application, so it is emptied before
  // construction. The check further down relies on the constructor meeting an empty name.
  cfg.net_NickName.SetFromText("", true);
  {
    // The inner block ends the application's life before the checks that follow it, which look at
    // what the destructor left in the globals.
    Application app;
    EXPECT_EQ(g_App, &app);
    EXPECT_EQ(ui::GetWndStation(), &app.GetStation());
    EXPECT_EQ(g_Kernel->FindObject("UI"), static_cast<IScriptable*>(&app.GetStation()));
    EXPECT_EQ(app.GetMouseX(), 100);
    EXPECT_EQ(app.GetMouseY(), 100);
    EXPECT_EQ(app.GetDesktopWidth(), 800);
    EXPECT_EQ(app.GetDesktopHeight(), 600);
    EXPECT_EQ(app.GetFocusHandler(), app.GetEventFace());
    EXPECT_FALSE(app.IsQuitting());
    EXPECT_TRUE(app.IsRenderingAllowed());
    EXPECT_FALSE(app.m_consoleEnabled);
    EXPECT_TRUE(app.GetSoundInited());
    EXPECT_EQ(app.GetDemoMode(), 0);
    // Equal write and read positions mean an empty event queue.
    EXPECT_EQ(app.m_eventWrite, app.m_eventRead);
    ASSERT_NE(app.GetWindowTitle(), nullptr);
    // Builds the string from the full buffer length and not up to the first terminator, so a stray
    // byte anywhere in the title buffer fails the test.
    EXPECT_EQ(std::string(app.GetWindowTitle(), Application::kTitleSize), std::string(Application::kTitleSize, '\0'));
    EXPECT_EQ(app.GetStartDirectory(), stdfs::current_path().string().c_str());
    // On Linux /proc/self/exe is a link to the running executable, which gives an expected path
    // that does not depend on the application's own code.
    EXPECT_EQ(app.GetModulePath(), stdfs::read_symlink("/proc/self/exe").string().c_str());
    EXPECT_NE(app.GetVideoManager(), nullptr);
    EXPECT_EQ(app.m_cameraNodeId, -1);

    // An empty nick name became the computer's name.
    EXPECT_EQ(cfg.net_NickName.GetText(), win::GetComputerName().c_str());

    // Four profilers with 30 samples; the first two in the object, the others and the stack
    // in globals.
    struct ProfilerCase {
      const char* name;
      double limit;
      int flag;
    } profilers[] = {{"OneFrame", 50.0, 0}, {"Render", 30.0, 1}, {"BeginScene", 0.0, 0}, {"EndScene", 0.0, 0}};
    ProfilerStack& stack = app.GetProfilerStack();
    ASSERT_EQ(stack.GetCount(), 4u);
    EXPECT_EQ(g_Profilers, &stack);
    // The order follows the table above: entry i of this list must lead to the profiler named in
    // entry i, whatever index the stack gave it.
    const unsigned indices[] = {app.m_profOneFrame, app.m_profRender, g_profBeginScene, g_profEndScene};
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(profilers[i].name);
      Profiler* p = stack.GetProfiler(indices[i]);
      ASSERT_NE(p, nullptr);
      EXPECT_STREQ(p->GetName(), profilers[i].name);
      EXPECT_EQ(p->GetAverageFrames(), 30);
      EXPECT_EQ(p->GetLimit(), profilers[i].limit);
      EXPECT_EQ(p->GetFlag(), profilers[i].flag);
    }

    // The 24 classes, registered in table order.
    const auto table = ApplicationClassTable();
    const char* names[kApplicationClassCount] = {
        "Wnd", "ImageWnd", "EditWnd", "SliderWnd", "ScrollWnd", "ButtonWnd", "ProgressButtonWnd", "GlyphButton",
        "CheckWnd", "ModalWnd", "MenuWnd", "StringsListBoxWnd", "FormattedStringsListBoxWnd", "TextBoxWnd",
        "MsgBoxDlg", "ArtDlg", "LineWnd", "TabWnd", "ComboBoxWnd", "ProgressBarWnd", "WndsListBoxWnd", "MozillaWnd",
        "Level", "Cinematic"};
    // Starts at -1 so that a first index of 0 passes. From there the indices must rise strictly,
    // though they need not be adjacent, since other classes may be registered between them.
    int previous = -1;
    for (int i = 0; i < kApplicationClassCount; ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_STREQ(table[static_cast<size_t>(i)]->m_name, names[i]);
      const Class* found = g_Kernel->m_classManager->FindClass(CStr(names[i]));
      // Compares addresses: the manager must hand back the very object of the table, not another
      // class of the same name. It is an ASSERT because the next line reads through the pointer.
      ASSERT_EQ(found, table[static_cast<size_t>(i)]);
      EXPECT_GT(found->m_index, previous);
      previous = found->m_index;
    }

    // The network managers, as scripts see them.
    const char* nets[] = {"g_Network", "g_ListenNet", "g_ConnectNet"};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(nets[i]);
      ASSERT_NE(app.GetNetManager(i), nullptr);
      lua_getglobal(State(), nets[i]);
      EXPECT_EQ(GetScriptObject(State(), -1, &NetManager::StaticClass()), app.GetNetManager(i));
      // Removes the global pushed by lua_getglobal, so the shared script state's stack is as high
      // after the loop as before it.
      lua_pop(State(), 1);
    }
    // 3 is one past the last manager, and an index out of range answers null.
    EXPECT_EQ(app.GetNetManager(3), nullptr);
  }
  EXPECT_EQ(g_App, nullptr);
  EXPECT_EQ(ui::GetWndStation(), nullptr);
  EXPECT_EQ(g_Kernel->FindObject("UI"), nullptr);
  EXPECT_EQ(g_Profilers, nullptr);
  // With the application gone, assertion reports go to the plain writer again and not to a handler
  // that would need the destroyed object.
  EXPECT_EQ(GetAssertionHandler(), &WriteAssertionReport);

  // A nick name that is set stays.
  cfg.net_NickName.SetFromText("Bob", true);
  { Application app; }
  EXPECT_EQ(cfg.net_NickName.GetText(), "Bob");
}

// The scene reaches the application's counters and profilers, and tells it of destroyed nodes,
// while the application exists.
TEST(ApplicationConstruction, TheSceneReachesTheApplicationWhileItExists) {
  {
    Application app;
    EXPECT_EQ(GetSceneNameRegistry(), &app.GetNameRegistry());
    EXPECT_EQ(GetSceneProfilers(), &app.GetProfilerStack());
    ASSERT_NE(GetSceneHost(), nullptr);
    EXPECT_NE(GetSceneHost()->forgetNode, nullptr);
    // The terrain sees the application's class and physics engine.
    EXPECT_STREQ(GetSceneApplicationClassName(), app.GetClassName());
    tln::cEngineNovodex physics;
    app.SetPhysicEngine(&physics);
    EXPECT_EQ(GetScenePhysics(), &physics);
    // physics is declared after app and so dies first. Taking it back here keeps the application
    // from holding a pointer to a dead engine during its own destruction.
    app.SetPhysicEngine(nullptr);
  }
  EXPECT_EQ(GetSceneHost(), nullptr);
  EXPECT_EQ(GetSceneNameRegistry(), nullptr);
  // Without an application the class name is an empty string and not null, so it can be compared
  // as text without a check.
  EXPECT_STREQ(GetSceneApplicationClassName(), "");
}

// The program's wiring joins an application once it is the current one and parts it after it
// no longer is; without a wiring the layers below reach nothing of it.
TEST(ApplicationConstruction, TheWiringJoinsTheCurrentApplicationAndPartsItAsItGoes) {
  // The installed wiring is global to the test program. It is kept here and put back near the end,
  // because other tests expect the scene to be joined to their applications.
  const ApplicationWiring* engine = GetApplicationWiring();
  ASSERT_NE(engine, nullptr);
  // The lambdas below capture nothing, and they can still reach these variables because the
  // variables are static.
  static Application* joined;
  static Application* currentAtJoin;
  static Application* parted;
  static Application* currentAtPart;
  // Static locals keep their values if the test is run again in the same process, so they are
  // cleared before use.
  joined = currentAtJoin = parted = currentAtPart = nullptr;
  // The first function runs on joining and the second on parting. Both note g_App as well, which
  // shows when they run in relation to the application becoming, and ceasing to be, the current
  // one.
  const ApplicationWiring probe{[](Application& app) {
                                  joined = &app;
                                  currentAtJoin = g_App;
                                },
                                [](Application& app) {
                                  parted = &app;
                                  currentAtPart = g_App;
                                }};
  SetApplicationWiring(&probe);
  // The address only: the application is gone when it is compared.
  std::uintptr_t made = 0;
  {
    Application app;
    made = reinterpret_cast<std::uintptr_t>(&app);
    EXPECT_EQ(joined, &app);
    EXPECT_EQ(currentAtJoin, &app);
    // The probe does not connect the scene, so a null host here shows that this connection comes
    // from the installed wiring and not from the constructor itself.
    EXPECT_EQ(GetSceneHost(), nullptr);
    EXPECT_EQ(parted, nullptr);
  }
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(parted), made);
  // By the time of parting g_App is already null, so a parting function has to work with the
  // reference it is given and cannot go through g_App.
  EXPECT_EQ(currentAtPart, nullptr);
  // Null means no wiring at all: the application on the next line must still be built and
  // destroyed without calling through it.
  SetApplicationWiring(nullptr);
  { Application app; }
  SetApplicationWiring(engine);
  {
    Application app;
    EXPECT_NE(GetSceneHost(), nullptr);
  }
}

// ---- the global script functions -----------------------------------------------------------

TEST(ApplicationScript, GlobalFunctionsAnswerAsDocumented) {
  Application app;
  // This prelude is put in front of the code of each case, which gives them four distinct points
  // and S, a shortcut that turns a vector into comparable text.
  const std::string points = "local p0, p1, p2, p3 = CVector(1, 2, 3), CVector(4, 5, 6), CVector(7, 8, 9), "
                             "CVector(10, 11, 12) local function S(x) return x:ToString() end ";
  // With these points the ends tell the two curves apart. Catmull-Rom runs between the inner
  // points: t = 0 gives p1 (4, 5, 6) and t = 1 gives p2 (7, 8, 9). The other function runs between
  // the outer ones: t = 0 gives p0 (1, 2, 3) and t = 1 gives p3 (10, 11, 12).
  struct Case {
    const char* code;
    const char* want;
  } cases[] = {
      {"return S(CatmullRomSubdivide(0, p0, p1, p2, p3))", "4.000 5.000 6.000"},
      {"return S(CatmullRomSubdivide(1, p0, p1, p2, p3))", "7.000 8.000 9.000"},
      {"return S(BSplineSubdivide(0, p0, p1, p2, p3))", "1.000 2.000 3.000"},
      {"return S(BSplineSubdivide(1, p0, p1, p2, p3))", "10.000 11.000 12.000"},
      // Points that are not vectors count as (0, 0, 0); a missing t as 0.
      {"return S(CatmullRomSubdivide(0, p0, 'x', p2, {}))", "0.000 0.000 0.000"},
      {"return S(BSplineSubdivide(1, p0, p1, p2))", "0.000 0.000 0.000"},
      {"return S(BSplineSubdivide(nil, p0))", "1.000 2.000 3.000"},
      // A new vector each time: changing the result leaves the argument alone.
      {"local v = BSplineSubdivide(0, p0, p1, p2, p3) v.x = 99 return S(p0)", "1.000 2.000 3.000"},
      {"return type(GetCurTime())", "number"},
      {"return GetCurTimeUnscaled() == math.floor(GetCurTimeUnscaled()) and 'whole' or 'fraction'", "whole"},
      {"return GetProfilersStack() == GetProfilersStack() and 'same' or 'other'", "same"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Eval(points + c.code), c.want);
  }
  EXPECT_EQ(Eval("return GetComputerName()"), win::GetComputerName());
  lua_State* L = State();
  lua_getglobal(L, "GetProfilersStack");
  // Called from C++ with no arguments and one result, which stays on the stack so that the object
  // behind it can be compared by address. The text that Eval returns could not show that.
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
  EXPECT_EQ(GetScriptObject(L, -1, &ProfilerStack::StaticClass()), &app.GetProfilerStack());
  lua_pop(L, 1);

  // The help texts scripts and tools read.
  const ScriptFunctionMap& help = g_Kernel->GetScriptServer()->GetFunctions();
  struct HelpCase {
    const char* name;
    const char* returnType;
  } helpCases[] = {{"GetComputerName", "const char*"}, {"GetCurTime", "int"},          {"GetCurTimeUnscaled", "int"},
                   {"CatmullRomSubdivide", ""},        {"BSplineSubdivide", ""},        {"GetProfilersStack", "ProfilerStack*"}};
  for (const HelpCase& h : helpCases) {
    SCOPED_TRACE(h.name);
    auto it = help.find(CStr(h.name));
    // An ASSERT, since the next line would otherwise read through the end iterator.
    ASSERT_NE(it, help.end());
    EXPECT_EQ(it->second.returnType, h.returnType);
  }
  EXPECT_EQ(help.find(CStr("GetComputerName"))->second.description, "returns network name for the current computer");
}

// An application is built and dropped first, so the script function is called after its
// application has gone. It must answer nil then and not a pointer into the destroyed object.
TEST(ApplicationScript, ProfilerStackIsNilWithoutAnApplication) {
  { Application app; }
  EXPECT_EQ(Eval("return GetProfilersStack()"), "nil");
}

// The timer's milliseconds leave the int range after about 24.8 days: the script clocks stop
// at its ends rather than wrap.
TEST(ApplicationScript, TimesSaturateAtTheEndsOfTheIntRange) {
  Application app;
  cmn::Timer* timer = g_Kernel->GetTimer();
  ASSERT_NE(timer, nullptr);
  // The timer belongs to the kernel and is shared, so the whole object is copied. Assigning it
  // back at the end undoes the fixed frame time, the scale and the huge clock values in one step.
  const cmn::Timer saved = *timer;
  // Each step adds 4e9 ms to the unscaled clock and 4e9 ms times the scale to the scaled one.
  timer->SetFixedFrameTime(4000000000u);
  // The cases build on one another, so their order matters. Apart from the small time already on
  // the clock, the scaled clock reads 4e9 after the first and 4e9 - 12e9 = -8e9 after the second,
  // beyond either end of int. The unscaled clock goes 4e9, 8e9, 12e9 and stays at the top. NaN
  // comes last, because a sum that has met NaN remains NaN; it is reported as 0.
  struct Case {
    const char* name;
    float scale;
    const char* scaled;
    const char* unscaled;
  } cases[] = {
      {"past the top", 1.0f, "2147483647", "2147483647"},
      {"below the bottom", -3.0f, "-2147483648", "2147483647"},
      {"not a number", std::numeric_limits<float>::quiet_NaN(), "0", "2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    timer->SetTimeScale(c.scale);
    timer->Update();
    EXPECT_EQ(Eval("return GetCurTime()"), c.scaled);
    EXPECT_EQ(Eval("return GetCurTimeUnscaled()"), c.unscaled);
  }
  *timer = saved;
}

// ---- pre-initialisation --------------------------------------------------------------------

// A scratch tree: <root>/work is the working folder, siblings sit beside it; the lock and the
// profile folder live under <root> too, so parallel test programs never meet.
class PreInitTest : public ::testing::Test {
 protected:
  // Notes the working folder before a case changes it, and drops a log left by an earlier test, so
  // that a null m_Log later on really speaks about this test's start.
  void SetUp() override {
    ASSERT_FALSE(m_temp.path().empty());
    m_oldCwd = stdfs::current_path();
    DropLog();
  }
  // Runs before the fixture's members are destroyed, so the process has left the scratch tree by
  // the time m_temp goes.
  void TearDown() override {
    stdfs::current_path(m_oldCwd);
    DropLog();
    // The scripted answers are global to the window layer; one left unused would otherwise answer
    // a dialog of a later test.
    win::SetScriptedListChoices({});
    // The start configured the kernel's file server with this case's folders, gone with it.
    g_Kernel->GetFileServer()->Reset();
  }

  // A fresh tree for one case; the working folder becomes current.
  void NewTree(const std::string& name) {
    // Steps out of the previous case's work folder first. m_base was taken from m_temp once, so
    // the new tree becomes a sibling of the earlier ones and not a child of them.
    stdfs::current_path(m_oldCwd);
    m_root = m_base / name;
    stdfs::create_directories(m_root / "work");
    stdfs::create_directories(m_root / "run");
    // The old settings go first, so that each case restores what it found.
    m_dataEnv.reset();
    m_runEnv.reset();
    // make_unique finishes before the assignment destroys the old holder. Were the old one still
    // there, its destructor would run after the new setting was made and overwrite it with the
    // earlier value; hence the two resets above.
    m_runEnv = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", (m_root / "run").c_str());
    m_dataEnv = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (m_root / "home").c_str());
    stdfs::current_path(m_root / "work");
    // The record of shown dialogs is global too. Emptying it lets a case count just its own
    // dialogs.
    win::ClearShownListDialogs();
  }
  // A sibling data folder whose configuration sits at the relative path.
  void AddSibling(const std::string& name, const std::string& config = "data/config.cfg") {
    // An empty file will do, as a folder becomes a candidate by the presence of its configuration,
    // not by the content.
    WriteFile(m_root / name / config, "");
    WriteFile(m_root / name / "data/FileServer.cfg",
              "<?xml version=\"1.0\" ?>\n<FileServer enableMapping=\"0\">\n"
              "<Folder name=\"data_engine\" path=\"\" gdpPath=\"\" />\n</FileServer>\n");
  }
  // Files in the profile folder.
  size_t ProfileFiles() const {
    std::error_code ec;
    size_t n = 0;
    // The error-code forms do not throw. When the profile folder was not created, the iterator is
    // at its end at once and the count is 0, which is what the tests of failed starts look for.
    for (stdfs::directory_iterator it(m_root / "home" / "corvex", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }

  // Declared first because m_base is built from it, and so destroyed last, after the environment
  // holders below.
  const tln_test::TempFolder m_temp{"tln_preinit_"};
  const stdfs::path m_base{m_temp.path()};
  stdfs::path m_root;
  stdfs::path m_oldCwd;
  std::unique_ptr<ScopedEnv> m_runEnv;
  std::unique_ptr<ScopedEnv> m_dataEnv;
};

// Runs the start once per row, each in a tree of its own, and checks the order in which the
// sources of a data folder are tried: -path, then a "*.gdp" file in the working folder, then the
// siblings, with a dialog when there are several.
TEST_F(PreInitTest, ChoosesTheDataFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> siblings;
    bool gdp;               // a "*.gdp" file in the working folder
    const char* commandLine;
    // An answer is an index into the list as shown, or -1 for Cancel. In "second chosen" the
    // folders are created as beta, alpha but shown as alpha, beta, so answer 1 must give
    // "../beta"; an index into creation order would give "../alpha".
    std::vector<int> answers;  // scripted dialog answers
    bool ok;
    const char* folder;     // "" with ok: the working folder itself
    size_t dialogs;
  } cases[] = {
      {"gdp wins over siblings", {"alpha", "beta"}, true, "", {}, true, "", 0},
      {"one sibling", {"alpha"}, false, "", {}, true, "../alpha", 0},
      {"two siblings, Cancel", {"alpha", "beta"}, false, "", {-1}, false, nullptr, 1},
      {"two siblings, second chosen", {"beta", "alpha"}, false, "", {1}, true, "../beta", 1},
      {"-path as the last token is ignored", {"alpha"}, false, "-window -path", {}, true, "../alpha", 0},
      {"-path names the folder", {"alpha", "beta"}, true, "-path ../beta", {}, true, "../beta", 0},
      {"-path to a missing folder", {"alpha"}, false, "-path ../nowhere", {}, false, nullptr, 0},
      {"no candidate", {}, false, "", {}, false, nullptr, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewTree("case" + std::to_string(n++));
    for (const std::string& s : c.siblings) AddSibling(s);
    // The upper-case extension is deliberate test input: the search for "*.gdp" has to match it in
    // any case.
    if (c.gdp) WriteFile(m_root / "work" / "Game.GDP", "x");
    // Must come before PreInit, which opens the dialog and takes its answer within the call.
    win::SetScriptedListChoices(c.answers);
    // A row that succeeded leaves its log in the kernel, and the rows expected to fail check for a
    // null m_Log.
    DropLog();
    // Declared inside the loop so that its destructor frees the single-instance lock before the
    // next row.
    Application app;
    const bool ok = app.PreInit(nullptr, CStr("Corvex.log"), CStr(c.commandLine), CStr("data\\config.cfg"));
    ASSERT_EQ(ok, c.ok);
    EXPECT_EQ(win::ShownListDialogs().size(), c.dialogs);
    if (c.dialogs) {
      EXPECT_EQ(win::ShownListDialogs()[0].caption, "Choose data folder");
      EXPECT_EQ(win::ShownListDialogs()[0].items, (std::vector<std::string>{"alpha", "beta"}));  // name order
    }
    if (!c.ok) {
      EXPECT_EQ(ProfileFiles(), 0u);
      EXPECT_EQ(g_Kernel->m_Log, nullptr);
      continue;
    }
    // An empty expected folder stands for the working folder, which the application reports by its
    // full path and not as "" or ".".
    const std::string folder = *c.folder ? c.folder : app.GetStartDirectory().c_str();
    EXPECT_EQ(app.GetDataFolder(), folder.c_str());
    EXPECT_EQ(std::string(app.GetWindowTitle()),
              "Corvex.  release build v1.000 (Mar  2 2010 19:50:28) (Data: " + folder + ")");
    // One log file, in the profile folder, emptied and begun.
    EXPECT_EQ(ProfileFiles(), 1u);
    EXPECT_EQ(stdfs::path(app.GetLogPath().c_str()).parent_path(), m_root / "home" / "corvex");
    EXPECT_NE(g_Kernel->m_Log, nullptr);
    EXPECT_NE(ReadFile(app.GetLogPath().c_str()).find("Log begins"), std::string::npos);
  }
}

TEST_F(PreInitTest, SiblingsCountOnlyWithTheirConfiguration) {
  NewTree("decoys");
  // Complete apart from its name: the leading dot alone has to rule this folder out.
  AddSibling(".hidden");
  // AddSibling writes data/FileServer.cfg here as well, so the folder does have a data folder. It
  // must be turned down because the configuration itself is in another place.
  AddSibling("nodata", "other/config.cfg");
  // On a case-sensitive file system this sibling holds both DATA, with the configuration, and
  // data, with FileServer.cfg. The search must therefore not settle for the exact-case folder that
  // lacks the file.
  AddSibling("Shouting", "DATA/Config.CFG");  // names are found in any case
  WriteFile(m_root / "plainfile", "x");
  Application app;
  // The configuration argument is empty here, yet siblings are still judged by data/config.cfg.
  // One candidate is left of the four entries, so it is taken without a dialog.
  ASSERT_TRUE(app.PreInit(nullptr, CStr("Corvex.log"), CStr(""), CStr("")));
  EXPECT_EQ(app.GetDataFolder(), "../Shouting");
  EXPECT_TRUE(win::ShownListDialogs().empty());
}

TEST_F(PreInitTest, SecondInstanceEndsWithoutALog) {
  NewTree("second");
  AddSibling("alpha");
  // Held through a pointer so that the lock can be given up in the middle of the test. It uses the
  // same name as the application's own lock, which makes the two compete.
  auto first = std::make_unique<win::SingleInstanceLock>(kBuildBanner);
  ASSERT_TRUE(first->Acquire());
  {
    Application app;
    EXPECT_FALSE(app.PreInit(nullptr, CStr("Corvex.log"), CStr(""), CStr("")));
    EXPECT_EQ(ProfileFiles(), 0u);
    EXPECT_EQ(g_Kernel->m_Log, nullptr);
    // An empty data folder shows that the lock is tried before any folder is chosen, so a second
    // instance stops without a dialog or a file.
    EXPECT_TRUE(app.GetDataFolder().IsEmpty());
  }
  // The lock of a destroyed application is free again.
  first.reset();
  {
    Application app;
    ASSERT_TRUE(app.PreInit(nullptr, CStr("Corvex.log"), CStr(""), CStr("")));
    win::SingleInstanceLock other(kBuildBanner);
    EXPECT_FALSE(other.Acquire());  // held until destruction
  }
  // The log belongs to the kernel and not to the application, so it is still there after the block
  // and has to be dropped by hand.
  DropLog();
  win::SingleInstanceLock after(kBuildBanner);
  EXPECT_TRUE(after.Acquire());
}

TEST_F(PreInitTest, KeepsTheCommandLineTokens) {
  NewTree("tokens");
  AddSibling("alpha");
  Application app;
  ASSERT_TRUE(app.PreInit(nullptr, CStr("Corvex.log"), CStr("  -window\t-path ../alpha  -x"), CStr("")));
  // Tokens are split at spaces and tabs, with runs of them counting as one gap, and an option must
  // equal a whole token. So "-win" fails as a mere prefix, "window" for its missing dash, "-window
  // -path" because it spans two tokens, and "" despite the doubled spaces.
  struct Case {
    const char* text;
    bool has;
  } cases[] = {{"-window", true}, {"-path", true}, {"../alpha", true}, {"-x", true},
               {"-win", false},   {"window", false}, {"", false},        {"-window -path", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(app.HasCommandLineOption(CStr(c.text)), c.has);
  }
}

// Another user's run never keeps a user out: each user's lock lives in a folder of their own,
// the run folder when there is one, else the profile folder; none in the shared temporary
// folder.
TEST_F(PreInitTest, OneInstancePerUserNeverAcrossUsers) {
  struct Case {
    const char* name;
    bool runFolder;
    const char* lockFolder;  // below the user's folder
  } cases[] = {{"per-user run folder", true, "run"}, {"no run folder", false, "data/corvex"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewTree("users" + std::to_string(n++));
    AddSibling("alpha");
    stdfs::create_directories(m_root / "tmp");
    // Points the shared temporary folder into the scratch tree, so that a lock file put there by
    // mistake would be seen by the check at the end of the loop.
    ScopedEnv tmp("TMPDIR", (m_root / "tmp").c_str());
    std::vector<std::unique_ptr<ScopedEnv>> env;
    // Switches the environment to another user's folders. The old settings are cleared before new
    // ones are made, so that the new holders save the fixture's values and not those of the
    // previous user.
    auto become = [&](const std::string& user) {
      env.clear();
      const stdfs::path home = m_root / user;
      stdfs::create_directories(home / "run");
      env.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", c.runFolder ? (home / "run").c_str() : nullptr));
      env.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", (home / "data").c_str()));
    };
    // Declared before the applications that write to it, so it outlives them. Both users share it,
    // and it must still be empty at the end: neither start may complain.
    ErrorStream err;
    become("ann");
    // Stays alive until the end of the loop body, so Ann's lock is still held while Bob starts.
    // That overlap is the point of the test.
    Application ann;
    ann.SetErrorStream(err.get());
    ASSERT_TRUE(ann.PreInit(nullptr, CStr("Corvex.log"), CStr(""), CStr(""))) << err.Text();
    DropLog();
    become("bob");
    Application bob;
    bob.SetErrorStream(err.get());
    ASSERT_TRUE(bob.PreInit(nullptr, CStr("Corvex.log"), CStr(""), CStr(""))) << err.Text();
    DropLog();
    {
      // Bob's second start meets his first.
      ErrorStream again;
      Application second;
      second.SetErrorStream(again.get());
      // The environment is still Bob's, so this start looks for its lock in the same folder as his
      // first one and finds it taken.
      EXPECT_FALSE(second.PreInit(nullptr, CStr("Corvex.log"), CStr(""), CStr("")));
      EXPECT_EQ(again.Text(), "Corvex: another instance is running\n");
    }
    for (const char* user : {"ann", "bob"}) {
      // Asks for the lock's path in the expected folder of each user, which proves where the file
      // lies and not merely that the two starts did not collide.
      EXPECT_TRUE(stdfs::exists(win::SingleInstanceLock::PathFor(kBuildBanner, (m_root / user / c.lockFolder).string())))
          << user;
    }
    for (const stdfs::directory_entry& entry : stdfs::directory_iterator(m_root / "tmp")) {
      EXPECT_NE(entry.path().extension(), ".lock") << entry.path();
    }
    EXPECT_EQ(err.Text(), "");
  }
}

// Each failure says what it is in one line of its own; none leaves a log behind.
TEST_F(PreInitTest, EachFailureHasALineOfItsOwn) {
  // Kept outside the loop because the setup functions fill them, and what they hold must last
  // through PreInit. Both are emptied at the end of each case.
  std::unique_ptr<win::SingleInstanceLock> held;
  std::vector<std::unique_ptr<ScopedEnv>> env;
  struct Case {
    const char* name;
    // Called after NewTree, so that m_root, which the lambdas read by reference, already names
    // this case's tree.
    std::function<void()> setup;
    const char* commandLine;
    std::vector<int> answers;
    // A function and not a string, since several messages contain paths under m_root, which is not
    // known when the table is built.
    std::function<std::string()> lastLine;
    bool onlyLine;  // else lines logged before the log existed come first
  };
  const Case cases[] = {
      {"another instance",
       [&] {
         AddSibling("alpha");
         held = std::make_unique<win::SingleInstanceLock>(kBuildBanner);
         // A failed ASSERT returns from the lambda alone; the case itself would go on and fail at
         // the PreInit check.
         ASSERT_TRUE(held->Acquire());
       },
       "", {}, [] { return std::string("Corvex: another instance is running"); }, true},
      {"lock file cannot be made",
       [&] { stdfs::create_directories(win::SingleInstanceLock::PathFor(kBuildBanner, (m_root / "run").string())); },
       "", {},
       [&] {
         // The setup made a directory at the exact path of the lock file, so opening it for
         // writing fails and the system's text "Is a directory" ends the line.
         return "Corvex: single-instance lock cannot be created at " +
                win::SingleInstanceLock::PathFor(kBuildBanner, (m_root / "run").string()) + ": Is a directory";
       },
       true},
      {"no per-user folder",
       [&] {
         // Null removes a variable. All three have to go: with the first missing the lock falls
         // back to the profile folder, which is looked for under the second and then under the
         // third.
         env.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", nullptr));
         env.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", nullptr));
         env.push_back(std::make_unique<ScopedEnv>("HOME", nullptr));
       },
       "", {},
       [] {
         return std::string("Corvex: no per-user folder for the single-instance lock (no $XDG_RUNTIME_DIR, and no "
                            "profile folder can be made under $XDG_DATA_HOME or $HOME/.local/share)");
       },
       true},
      {"no data folder", [] {}, "", {},
       [] {
         return std::string("Corvex: no data folder found (none given with -path, no \"*.gdp\" file in the working "
                            "folder, no sibling folder holding \"data/config.cfg\")");
       },
       true},
      {"-path to a missing folder", [&] { AddSibling("alpha"); }, "-path ../nowhere", {},
       [] {
         return std::string(
             "Data folder \"../nowhere\" not found (a folder name may hold printable ASCII only: other bytes split it)");
       },
       true},
      {"no data folder chosen",
       [&] {
         AddSibling("alpha");
         AddSibling("beta");
       },
       "", {-1}, [] { return std::string("Corvex: no data folder chosen"); }, true},
      {"log cannot be made",
       [&] {
         AddSibling("alpha");
         // A directory in the log's place makes its creation fail, this time after the data folder
         // has been chosen. Messages held back since then are printed first, so this case does not
         // ask for a single line.
         stdfs::create_directories(m_root / "home" / "corvex" / "Corvex.log");
       },
       "", {},
       [&] {
         return "Corvex: log cannot be created at " + (m_root / "home" / "corvex" / "Corvex.log").string() +
                ": Is a directory";
       },
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewTree("fail" + std::to_string(n++));
    c.setup();
    win::SetScriptedListChoices(c.answers);
    ErrorStream err;
    {
      // The application is destroyed before the stream is read, so anything its destructor writes
      // counts as well. The stream, declared outside the block, outlives it.
      Application app;
      app.SetErrorStream(err.get());
      EXPECT_FALSE(app.PreInit(nullptr, CStr("Corvex.log"), CStr(c.commandLine), CStr("data\\config.cfg")));
      EXPECT_EQ(g_Kernel->m_Log, nullptr);
    }
    const std::vector<std::string> lines = SplitLines(err.Text());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.lastLine());
    if (c.onlyLine) {
      EXPECT_EQ(lines.size(), 1u) << err.Text();
    }
    held.reset();
    // These settings lie on top of the ones made by NewTree and must be undone before the next
    // NewTree drops its own. In the other order, clearing them later would bring back the paths of
    // the finished case.
    env.clear();
  }
}

// What the file server and the configuration say before the log exists reaches the log, in
// order and with its kind, once it starts; when it cannot start, the error stream has it.
TEST_F(PreInitTest, EarlyMessagesWaitForTheLog) {
  struct Case {
    const char* name;
    bool logBlocked;
  } cases[] = {{"the log starts", false}, {"the log cannot start", true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewTree("early" + std::to_string(n++));
    AddSibling("alpha");
    // Both files are cut off in the middle of a tag, so the XML parser must reject them, and each
    // reader reports it before there is a log to write to.
    WriteFile(m_root / "alpha" / "data" / "FileServer.cfg", "<FileServer enableMapping=");
    WriteFile(m_root / "alpha" / "data" / "config.cfg", "<config");
    if (c.logBlocked) stdfs::create_directories(m_root / "home" / "corvex" / "Corvex.log");
    ErrorStream err;
    Application app;
    app.SetErrorStream(err.get());
    const bool ok = app.PreInit(nullptr, CStr("Corvex.log"), CStr(""), CStr("data\\config.cfg"));
    ASSERT_EQ(ok, !c.logBlocked);
    // The messages end up in one of two places, and the same checks run on either: the log file
    // after a good start, the error stream otherwise.
    const std::vector<std::string> lines = SplitLines(ok ? ReadFile(app.GetLogPath().c_str()) : err.Text());
    const int server = FindLine(lines, "can't parse FileServer initalization file \"data/FileServer.cfg\"");
    const int config = FindLine(lines, "Console:: cannot load data\\config.cfg err: ");
    // A log begins with its opening line, so a kept message can be at index 1 at the earliest. The
    // error stream has no such line and index 0 is fine. Both limits also reject -1, the answer
    // for a line that was not found.
    ASSERT_GE(server, ok ? 1 : 0) << (ok ? "after the opening line" : "");
    ASSERT_GT(config, server);
    // The kind letter opens a log line, while on the error stream the program's name comes before
    // it.
    const std::string kind = ok ? "I " : "Corvex: I ";
    // rfind with position 0 can match at the start of the line alone, so a result of 0 means
    // "begins with".
    EXPECT_EQ(lines[static_cast<size_t>(server)].rfind(kind, 0), 0u) << lines[static_cast<size_t>(server)];
    EXPECT_EQ(lines[static_cast<size_t>(config)].rfind(kind, 0), 0u) << lines[static_cast<size_t>(config)];
    if (ok) {
      // A kept message carries the source position of its writer and not that of the code which
      // passes it on later.
      EXPECT_NE(lines[static_cast<size_t>(server)].find("fileServer[0270]"), std::string::npos);
      EXPECT_EQ(err.Text(), "");
      // The kept lines leave no source position behind for the next writer.
      g_Kernel->m_Log->Write(CStr("a later line"), kLogInfo);
      const std::string last = SplitLines(ReadFile(app.GetLogPath().c_str())).back();
      // Blanks and [0000] stand where a source position would be. If the position of the last kept
      // message were still set, this line would show it.
      EXPECT_EQ(last.rfind("I                     [0000]", 0), 0u) << last;
    } else {
      EXPECT_EQ(lines.back().rfind("Corvex: log cannot be created at ", 0), 0u);
    }
    DropLog();
  }
}

// The data folder's configuration is applied before the log is made, so its g_gameName names
// the profile folder; only a plain folder name is taken, else the default, with a warning.
TEST_F(PreInitTest, ConfigurationNamesTheProfileFolder) {
  // The variable belongs to the kernel's configuration, so every round ends by setting it back to
  // its default; otherwise the next case would start from the value just loaded.
  CVar& game = g_Kernel->GetEngineCfg().g_gameName;
  struct Case {
    const char* value;  // as the XML attribute holds it
    const char* shown;  // as the warning shows it
    const char* folder;
    bool refused;
  } cases[] = {
      {"Other", "Other", "other", false},
      {"../../escaped", "../../escaped", "corvex", true},
      {"a/b", "a/b", "corvex", true},
      {"a\\b", "a\\b", "corvex", true},
      {".", ".", "corvex", true},
      {"..", "..", "corvex", true},
      {"", "", "corvex", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    NewTree("game" + std::to_string(n++));
    AddSibling("alpha");
    WriteFile(m_root / "alpha" / "data" / "config.cfg",
              std::string("<?xml version=\"1.0\" ?>\n<config g_gameName=\"") + c.value + "\" />\n");
    Application app;
    ASSERT_TRUE(app.PreInit(nullptr, CStr("Corvex.log"), CStr(""), CStr("data\\config.cfg")));
    // The variable keeps the text as loaded even when it is refused. The default replaces it for
    // the folder name alone.
    EXPECT_STREQ(game.GetText().c_str(), c.value);
    // The folder is the game name in lower case: "Other" gives "other", and the default "Corvex"
    // gives "corvex".
    EXPECT_EQ(stdfs::path(app.GetLogPath().c_str()).parent_path(), m_root / "home" / c.folder);
    const std::vector<std::string> lines = SplitLines(ReadFile(app.GetLogPath().c_str()));
    const int warning = FindLine(lines, std::string("WARNING! Application::GetProfileFolder -- g_gameName \"") +
                                            c.shown + "\" is not a plain folder name, \"Corvex\" is used");
    if (c.refused) {
      // At least 1, because the warning has to follow the log's opening line; it was raised while
      // the log's own folder was being worked out.
      ASSERT_GE(warning, 1);
      EXPECT_EQ(lines[static_cast<size_t>(warning)].rfind("W ", 0), 0u);
    } else {
      EXPECT_EQ(warning, -1);
    }
    // Followed literally, "../../escaped" leads from <base>/<case>/home up two levels to
    // <base>/escaped, which is the path checked here.
    EXPECT_FALSE(stdfs::exists(m_base / "escaped"));
    DropLog();
    game.SetFromText(game.GetDefault(), true);
  }
}

// The cell grid's scale comes from the configuration's lsScaleMultiplier once the start has
// read it; a multiplier of 0 or below counts as 1.
TEST_F(PreInitTest, TheConfigurationSetsTheGridScale) {
  CVar& multiplier = g_Kernel->GetEngineCfg().lsScaleMultiplier;
  // The cell size is 10.24 times the multiplier: 2 gives 20.48 and 0.5 gives 5.12. Both 0 and -3
  // count as 1 and give 10.24, which also keeps the reciprocal checked below finite and positive.
  struct Case {
    const char* value;
    float cellSize;
  } cases[] = {{"2", 20.48f}, {"0.5", 5.12f}, {"0", 10.24f}, {"-3", 10.24f}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    NewTree("scale" + std::to_string(n++));
    AddSibling("alpha");
    WriteFile(m_root / "alpha" / "data" / "config.cfg",
              std::string("<?xml version=\"1.0\" ?>\n<config lsScaleMultiplier=\"") + c.value + "\" />\n");
    Application app;
    ASSERT_TRUE(app.PreInit(nullptr, CStr("Corvex.log"), CStr(""), CStr("data\\config.cfg")));
    EXPECT_FLOAT_EQ(c.cellSize, tln::GetSceneGridScale().cellSize);
    EXPECT_FLOAT_EQ(1.0f / c.cellSize, tln::GetSceneGridScale().cellsPerUnit);
    DropLog();
    // Both the variable and the scale derived from it are global. Resetting the variable is
    // followed by setting the scale as well, so that later tests measure with the plain grid.
    multiplier.SetFromText(multiplier.GetDefault(), true);
    tln::SetSceneGridScale(1.0f);
  }
}

TEST(WindowTitle, RevisionAndCut) {
  // The revision is the text after "dir " up to a newline or the end: "$Id: dir 1234\nrest" gives
  // 1234. A resource that ends right after "dir" must give an empty revision, seen as two blanks
  // in the title, without reading past its terminator.
  struct Case {
    const char* name;
    const char* resource;
    std::string folder;
    std::string want;
  } cases[] = {
      {"no resource", nullptr, "../game", "B (Data: ../game)"},
      {"resource without dir", "Revision 12\n", "../game", "B (Data: ../game)"},
      {"revision to the newline", "$Id: dir 1234\nrest", "g", "B.Revision: 1234 (Data: g)"},
      {"revision to the end", "xxdir 77", "g", "B.Revision: 77 (Data: g)"},
      {"dir at the very end", "dir", "g", "B.Revision:  (Data: g)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char out[Application::kTitleSize];
    BuildWindowTitle(out, sizeof out, "B", c.resource, CStr(c.folder.c_str()));
    EXPECT_EQ(std::string(out), c.want);
  }
  // A long folder is cut to 511 characters.
  char out[Application::kTitleSize];
  // Far longer than the buffer, so the cut is certain to happen. strlen below also depends on the
  // cut title still being terminated.
  const std::string folder(2000, 'f');
  BuildWindowTitle(out, sizeof out, kBuildBanner, nullptr, CStr(folder.c_str()));
  EXPECT_EQ(std::strlen(out), 511u);
  // The banner and the start of the folder survive, so the cut takes characters from the end.
  EXPECT_EQ(std::string(out).rfind(std::string(kBuildBanner) + " (Data: fff", 0), 0u);
}

// ---- drawing helpers and assertion reports -------------------------------------------------

// Records the scene and 2D calls of the helpers; coordinates in interface units are doubled.
class SceneRenderer : public tln_test::TextureTableRenderer {
 public:
  bool IsInScene() override { return m_inScene; }
  // Does not touch m_inScene: what IsInScene answers is fixed by the test, and the record of calls
  // alone shows whether the code under test opened a scene.
  bool BeginScene() override {
    m_calls.push_back("Begin");
    return m_beginWorks;
  }
  void Clear(unsigned flags, unsigned argb) override {
    char text[64];
    // Flags in decimal and colour as eight hex digits, so opaque black with flags 3 reads "Clear 3
    // FF000000" in the expected lists.
    std::snprintf(text, sizeof text, "Clear %u %08X", flags, argb);
    m_calls.push_back(text);
  }
  void EndScene() override { m_calls.push_back("End"); }
  void Present() override { m_calls.push_back("Present"); }
  void UIToScreen(float* x, float* y) override {
    *x *= 2.0f;
    *y *= 2.0f;
  }
  void DrawQuad2D(const RendererVertex2D* corners, float depth, unsigned argb) override {
    // Copies the four corners, since the pointer may lead to an array that ends with the caller.
    m_quads.push_back({corners[0], corners[1], corners[2], corners[3]});
    m_quadDepth = depth;
    m_quadColour = argb;
  }

  bool m_inScene = false;
  bool m_beginWorks = true;
  std::vector<std::string> m_calls;
  std::vector<std::vector<RendererVertex2D>> m_quads;
  // Starts at a depth no helper is expected to pass, so reading 0 later proves that a quad was
  // really drawn.
  float m_quadDepth = -1.0f;
  unsigned m_quadColour = 0;
};

// Remembers its destruction, so that a test sees whether the engine was released.
class RecordingPhysicEngine : public tln::cEngineNovodex {
 public:
  // The flag belongs to the caller and must outlive the engine, whose destructor writes to it.
  explicit RecordingPhysicEngine(bool* destroyed) : m_destroyed(destroyed) {}
  ~RecordingPhysicEngine() override { *m_destroyed = true; }

 private:
  bool* m_destroyed;
};

TEST(ApplicationDrawing, ClearScreenOpensAndClosesOnlyItsOwnScene) {
  // Without a window nothing is called. With a scene already open neither Begin nor End appears,
  // as the scene is someone else's. When Begin fails, Clear and End are left out but Present still
  // comes.
  struct Case {
    const char* name;
    bool window;
    bool inScene;
    bool beginWorks;
    std::vector<std::string> calls;
  } cases[] = {
      {"no window", false, false, true, {}},
      {"scene already open", true, true, true, {"Clear 3 FF000000", "Present"}},
      {"scene begun here", true, false, true, {"Begin", "Clear 3 FF000000", "End", "Present"}},
      {"scene cannot begin", true, false, false, {"Begin", "Present"}},
  };
  EngineConfig& cfg = g_Kernel->GetEngineCfg();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Application app;
    SceneRenderer renderer;
    renderer.m_inScene = c.inScene;
    renderer.m_beginWorks = c.beginWorks;
    app.SetRenderer(&renderer);
    void* window = c.window ? win::CreateMainWindow("t", 64, 64, nullptr) : nullptr;
    cfg.m_mainWnd = window;
    app.ClearScreen();
    // The configuration lets go of the window before it is destroyed, so nothing can reach the old
    // handle through it. In the "no window" row both steps work on null.
    cfg.m_mainWnd = nullptr;
    win::DestroyWindow(window);
    EXPECT_EQ(renderer.m_calls, c.calls);
    // The renderer is declared after the application and dies first, so it is detached while it
    // still exists.
    app.SetRenderer(nullptr);
  }
}

TEST(ApplicationDrawing, StringsGoToTheFontAndRectanglesToPixels) {
  tln_test::FontRecording recording;
  Application app;
  SceneRenderer renderer;
  app.SetRenderer(&renderer);
  // The font list is the font registry: fonts 0 and 1 made by name.
  ui::Font::ReleaseAll();
  ASSERT_EQ(ui::Font::FindFont(CStr("default"), 16, 0), 0);
  ASSERT_EQ(ui::Font::FindFont(CStr("big"), 16, 0), 1);

  // Interface units: the pixel-coordinates flag is cleared; -1 is the station's current font.
  ASSERT_GT(app.GetStation().SetFontByName(CStr("Lucida Console"), 16, 1), 0);
  ui::Font* current = app.GetStation().GetCurrentFont();
  // Forgets earlier calls on this font, so that the count of 1 below speaks of the next draw
  // alone.
  current->ClearCalls();
  // Flags go in as 8 | 1 = 9 and reach the font as 1: the 8 is the pixel-coordinates flag being
  // cleared, and the remaining bit passes through unchanged.
  EXPECT_EQ(app.DrawString2D(10.0f, 20.0f, 0xFF00FF00u, CStr("hello"), 8 | 1, -1, 0.5f, 2.0f), 1);
  EXPECT_EQ(app.DrawString2D(1.0f, 2.0f, 7u, CStr("big"), 2, 1, 0.0f, 0.0f), 1);
  EXPECT_EQ(app.DrawString2D(1.0f, 2.0f, 7u, CStr("none"), 0, 9, 0.0f, 0.0f), 0);  // no such font
  // Shows that -1 means the station's current font and not entry 0 of the list.
  EXPECT_TRUE(app.GetFontList().GetDefaultFont()->Calls().empty());
  const auto& def = current->Calls();
  ASSERT_EQ(def.size(), 1u);
  EXPECT_EQ(def[0].text, "hello");
  EXPECT_EQ(def[0].x, 10.0f);
  EXPECT_EQ(def[0].y, 20.0f);
  EXPECT_EQ(def[0].colour, 0xFF00FF00u);
  EXPECT_EQ(def[0].flags, 1);
  EXPECT_EQ(def[0].a, 0.5f);
  EXPECT_EQ(def[0].b, 2.0f);
  ASSERT_EQ(app.GetFontList().GetFontByIndex(1)->Calls().size(), 1u);
  EXPECT_EQ(app.GetFontList().GetFontByIndex(1)->Calls()[0].text, "big");

  // The third pair of coordinates is the bottom-right corner and not a size. The renderer doubles
  // units, so x 10 and 30 become 20 and 60, and y 20 and 40 become 40 and 80; taken as a width, 30
  // would have ended at 80.
  EXPECT_EQ(app.DrawRect2D(10.0f, 20.0f, 0.25f, 0.5f, 30.0f, 40.0f, 0.75f, 1.0f, 0x80FFFFFFu), 1);
  ASSERT_EQ(renderer.m_quads.size(), 1u);
  const std::vector<RendererVertex2D>& q = renderer.m_quads[0];
  // Corners top-left, top-right, bottom-left, bottom-right, in pixels, with their coordinates.
  const RendererVertex2D want[4] = {{20, 40, 0.25f, 0.5f}, {60, 40, 0.75f, 0.5f}, {20, 80, 0.25f, 1.0f},
                                    {60, 80, 0.75f, 1.0f}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(q[static_cast<size_t>(i)].x, want[i].x);
    EXPECT_EQ(q[static_cast<size_t>(i)].y, want[i].y);
    EXPECT_EQ(q[static_cast<size_t>(i)].u, want[i].u);
    EXPECT_EQ(q[static_cast<size_t>(i)].v, want[i].v);
  }
  EXPECT_EQ(renderer.m_quadDepth, 0.0f);
  EXPECT_EQ(renderer.m_quadColour, 0x80FFFFFFu);
  app.SetRenderer(nullptr);
  EXPECT_EQ(app.DrawRect2D(0, 0, 0, 0, 1, 1, 1, 1, 0), 0);  // no renderer: nothing drawn
}

TEST(ApplicationAssertion, ReportIsLoggedAndTheDevicesStay) {
  const stdfs::path logPath = stdfs::path(testing::TempDir()) / ("tln_assert_" + std::to_string(::getpid()) + ".log");
  DropLog();
  ASSERT_TRUE(g_Kernel->CreateLog(CStr(logPath.string().c_str())));
  // Declared outside the block because the engine's destructor writes to it and it is read after
  // the block.
  bool destroyed = false;
  {
    Application app;
    SceneRenderer renderer;
    // The test owns this engine. Were the report to release it, the flag would already be set at
    // the check below.
    auto* physics = new RecordingPhysicEngine(&destroyed);
    app.SetRenderer(&renderer);
    app.SetPhysicEngine(physics);
    // The kernel's assertion operation hands reports to the application.
    g_Kernel->ReportAssertion(CStr("game/world.cpp:42"), CStr("count >= 0"));
    EXPECT_EQ(app.GetRenderer(), &renderer);
    EXPECT_EQ(app.GetPhysicEngine(), physics);
    EXPECT_FALSE(destroyed);
    // The loop goes on drawing with the same renderer.
    app.ClearScreen();
    app.SetRenderer(nullptr);
    app.SetPhysicEngine(nullptr);
    delete physics;
  }
  // Proves that the recorder works, which gives the earlier "not destroyed" check its meaning.
  EXPECT_TRUE(destroyed);
  // Drops the log before its file is read, so that nothing it still holds back is missed.
  DropLog();
  const std::string text = ReadFile(logPath);
  EXPECT_NE(text.find("Assertion failed at game/world.cpp:42"), std::string::npos) << text;
  EXPECT_NE(text.find("expression count >= 0"), std::string::npos) << text;
  stdfs::remove(logPath);
}

// ---- the event face and the game subclass -------------------------------------------------

// The game's application: its handler sees every event first and keeps type 100 to itself.
class GameApp : public Application {
 public:
  // Returning 1 marks the event as taken and stops it here. Any other type goes on to the base
  // class, which handles activation itself and passes what is left to the station.
  int OnEvent(const AppEvent& event) override {
    m_seen.push_back(event.type);
    if (event.type == 100) return 1;
    return Application::OnEvent(event);
  }
  // What the station hands the game.
  int OnUnhandledEvent(const AppEvent& event) override {
    // 0 says that the game did not take the event either; that becomes the result of SendEvent for
    // the mouse button in the test below.
    m_unhandled.push_back(event.type);
    return 0;
  }
  std::vector<int> m_seen;
  std::vector<int> m_unhandled;
};

TEST(ApplicationEvents, GameSeesEventsFirstAndTheBaseKeepsActivation) {
  GameApp app;
  EXPECT_EQ(app.SendEvent(100), 1);
  EXPECT_TRUE(app.m_unhandled.empty());  // kept by the game
  EXPECT_EQ(app.SendEvent(kEventActivate, 1), 1);
  EXPECT_EQ(app.IsActive(), 1);
  EXPECT_EQ(app.SendEvent(kEventActivate, 0), 1);
  EXPECT_EQ(app.IsActive(), 0);
  EXPECT_TRUE(app.m_unhandled.empty());
  EXPECT_EQ(app.SendEvent(kEventMouseButton0), 0);  // the station: no window takes it
  EXPECT_EQ(app.m_unhandled, (std::vector<int>{kEventMouseButton0}));
  EXPECT_EQ(app.m_seen, (std::vector<int>{100, kEventActivate, kEventActivate, kEventMouseButton0}));
}

TEST(ApplicationEvents, QuitClosesTheMainWindowAndEndsTheLoop) {
  // Messages are kept outside the application, so a quit message left by an earlier test could end
  // the loop before the posted events are handled.
  win::ClearMessages();
  GameApp app;
  EngineConfig& cfg = g_Kernel->GetEngineCfg();
  // The callback captures nothing and finds the application through g_App, with a check for the
  // times when a message arrives and there is none.
  void* window = win::CreateMainWindow("t", 64, 64, [](void* w, unsigned m, intptr_t a, intptr_t b) -> intptr_t {
    return g_App ? g_App->WindowProc(w, m, a, b) : 0;
  });
  cfg.m_mainWnd = window;
  // Posting merely queues the events; they are handled inside Run, in the order they were posted.
  app.PostEvent(kEventStartCommand);
  app.PostEvent(kEventQuit);
  EXPECT_EQ(app.Run(), 1);  // close, destroy, quit message: the loop ends by itself
  EXPECT_FALSE(win::IsWindow(window));
  EXPECT_EQ(app.m_seen, (std::vector<int>{kEventStartCommand, kEventQuit}));
  // Run has already destroyed the window, so the configuration must not keep its handle for later
  // tests.
  cfg.m_mainWnd = nullptr;
  win::ClearMessages();
}

TEST(ApplicationEvents, InputStateResetReachesTheImpulses) {
  Application app;
  auto* impulses = new tln_test::TestImpulses();
  app.SetImpulses(impulses);
  app.OnKillFocus();
  app.OnKillFocus();
  // Read before DoneImpulses, after which the application no longer has this object. Two calls of
  // OnKillFocus give two resets, so a repeated loss of focus is not filtered out.
  EXPECT_EQ(impulses->resets, 2);
  EXPECT_FALSE(app.GetStation().IsWndActive());
  app.DoneImpulses();
  EXPECT_EQ(app.GetImpulses(), nullptr);
  app.OnKillFocus();  // without impulses: only the window's state
}

TEST(ApplicationEvents, FocusMovesWithLostAndGained) {
  // Notes each event with its first parameter and returns 0, so it watches without taking anything
  // from the handlers behind it.
  struct Handler : IEventHandler {
    int OnEvent(const AppEvent& e) override {
      events.push_back({e.type, e.p1});
      return 0;
    }
    std::vector<std::pair<int, intptr_t>> events;
  };
  Application app;
  Handler console;
  app.SetFocusHandler(&console);
  EXPECT_EQ(app.GetFocusHandler(), &console);
  ASSERT_EQ(console.events.size(), 1u);
  EXPECT_EQ(console.events[0].first, kEventFocusGained);
  // The gained event carries the handler that had the focus before, here the application's own
  // event face.
  EXPECT_EQ(console.events[0].second, reinterpret_cast<intptr_t>(app.GetEventFace()));
  // Keys reach the focus handler before the station.
  app.SendEvent(kEventKeyDown, 'a');
  EXPECT_EQ(console.events.back().first, kEventKeyDown);
  app.SetFocusHandler(app.GetEventFace());
  EXPECT_EQ(console.events.back().first, kEventFocusLost);
  // The lost event carries the opposite side: the handler that receives the focus next.
  EXPECT_EQ(console.events.back().second, reinterpret_cast<intptr_t>(app.GetEventFace()));
  app.SetFocusHandler(nullptr);  // no handler: nothing is told
  app.SetFocusHandler(&console);
  // The focus was with nobody before this change, so the gained event reports a previous handler
  // of 0.
  EXPECT_EQ(console.events.back().second, 0);
  // console is declared after app and is destroyed first, so the application must let go of it
  // before the test ends.
  app.SetFocusHandler(nullptr);
}

}  // namespace
}  // namespace tln
