// The game's console commands and the object inspector's "vivisect": the table, the usage
// texts, the demo name search, the debugger window's switch, the plug-in load, the game
// logic's restart and the names a command refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/AIServer.h"
#include "core/Kernel.h"
#include "engine/client/Client.h"
#include "engine/console/ConsoleArgs.h"
#include "engine/console/ConsoleImp.h"
#include "engine/console/EngineConfig.h"
#include "game/Talon3d.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/own_file_root.h"
#include "tests/support/script_fixture.h"

namespace {

using game::CTalon3d;

// Drives the game's console commands and checks them by what they print, return or leave behind.
// Most cases call the game object's command handler directly with a numeric id and a command line,
// then compare the console lines added by that call. A few send a slash command through the
// console itself, which also exercises the registered table. The console and the AI server pointer
// are shared through globals, so a case that replaces the server pointer puts the old one back
// before it ends.
class GameConsoleTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    // The console belongs to the kernel's configuration and not to the fixture, so it is set up
    // only while its line width is still negative.
    if (Console().GetLineWidth() < 0) Console().Init(4096, 1024);
  }
  static tln::ConsoleImp& Console() { return *static_cast<tln::ConsoleImp*>(g_Kernel->GetEngineCfg().GetConsole()); }
  // Runs the command line and gives what it printed, lines joined by '|'.
  static std::string Run(CTalon3d& app, int id, const char* line, int* result = nullptr) {
    tln::ConsoleImp& console = Console();
    // Remembers the last line before the command runs; the loop below starts one past it, so
    // output of earlier commands is not picked up.
    const int64_t mark = console.GetLastLine();
    tln::ConsoleArgs args(line);
    const int r = app.OnConsoleCommand(id, &args);
    if (result) *result = r;
    std::string out;
    for (int64_t n = mark + 1; n <= console.GetLastLine(); ++n) {
      std::string text = console.GetLine(n).c_str();
      // For a line of spaces only, find_last_not_of gives npos, and npos + 1 wraps to 0. The whole
      // text is then erased and the line is skipped as empty.
      text.erase(text.find_last_not_of(' ') + 1);
      if (text.empty()) continue;
      out += (out.empty() ? "" : "|") + text;
    }
    return out;
  }
};

TEST_F(GameConsoleTest, TheCommandsAreRegisteredWithTheirIds) {
  CTalon3d app;
  app.RegisterConsoleCommands();
  const std::vector<std::string> names = {"map",          "music",         "reload",          "debug",
                                          "noclip",       "goto",          "saveWorld",       "resetUnits",
                                          "cinematic",    "setProfile",    "netStartStats",   "netPrintStats",
                                          "miniDump",     "nextmap",       "g_rebuildshores", "showPlayerStats",
                                          "scriptDebug",  "modelsStat",    "showVideo",       "newScriptDebug",
                                          "saveDemo",     "playDemo",      "stopDemo"};
  for (const std::string& name : names) EXPECT_GE(Console().FindCommand(name.c_str()), 0) << name;
  // The game's object takes its commands with it.
  {
    CTalon3d gone;
    gone.RegisterConsoleCommands();
  }
  tln::ConsoleArgs args("map");
  // Runs after the inner object is destroyed, so a table entry still pointing at it would be
  // called here.
  Console().ExecuteCommand(CStr("/map"));
  // Commands without an action print nothing; unknown ids give id - 4096.
  for (int id : {4097, 4098, 4099, 4100, 4101, 4102, 4104, 4105, 4106, 4107, 4111}) {
    // Starts at -1 so that the 0 expected below has to come from the command.
    int result = -1;
    EXPECT_EQ(Run(app, id, "music x", &result), "") << id;
    EXPECT_EQ(result, 0) << id;
  }
  int result = 0;
  // 4200 - 4096 = 104.
  Run(app, 4200, "x", &result);
  EXPECT_EQ(result, 104);
  Console().UnregisterCommands(&app);
}

TEST_F(GameConsoleTest, MissingWordsGetTheUsageTexts) {
  CTalon3d app;
  struct Case {
    int id;
    const char* line;
    const char* printed;
  };
  // The nextmap row expects the same text as map. The refused names either climb out with ".." or
  // start at the root, and for saveDemo it is the second word, the demo file, that is refused.
  const Case cases[] = {
      {4096, "map", "Usage: /map <map_name>"},
      {4109, "nextmap", "Usage: /map <map_name>"},
      {4114, "showVideo", "Using: showVideo <videoName>"},
      {4116, "saveDemo", "Using: saveDemo <mapName> [<demoFileName>]"},
      {4117, "playDemo", "Using: playDemo <demoFileName>"},
      {4103, "resetUnits", "Well, I think you should wait until the Server is loaded..."},
      {4096, "map ../outside", "map: the name ../outside leaves the data folder and is refused"},
      {4117, "playDemo /etc/passwd", "playDemo: the name /etc/passwd leaves the data folder and is refused"},
      {4116, "saveDemo sample ../x.dem", "saveDemo: the name ../x.dem leaves the data folder and is refused"},
      {4114, "showVideo ../intro", "showVideo: the name ../intro leaves the data folder and is refused"},
  };
  ai::AIServer* const before = ai::g_AIServer;
  // The resetUnits row expects the answer given while no server exists, so the global is cleared
  // for the whole table and restored after it.
  ai::g_AIServer = nullptr;
  for (const Case& c : cases) EXPECT_EQ(Run(app, c.id, c.line), c.printed) << c.line;
  ai::g_AIServer = before;
}

TEST_F(GameConsoleTest, SaveDemoRecordsIntoTheFirstFreeName) {
  tln_test::OwnFileRoot root("TlnConsoleDemo_");
  ASSERT_TRUE(root.ok());
  CTalon3d app;
  root.folder().Put("demo000.dem", "x");
  root.folder().Put("demo001.dem", "x");
  // 000 and 001 are taken, so the search stops at 002.
  EXPECT_STREQ(CTalon3d::FreeDemoName().c_str(), "demo002.dem");
  Run(app, 4116, "saveDemo sample");
  EXPECT_TRUE(app.GetDemoMode() == 1);
  // The recording is ended before the file is looked up and read back.
  app.StopDemo();
  ASSERT_TRUE(root.Exists("demo002.dem"));
  // The file begins with the map's name.
  EXPECT_EQ(tln_test::ReadFile(root.folder() / "demo002.dem").substr(0, 10), std::string("\x06\0\0\0sample", 10));
  // A name given is taken as it is.
  Run(app, 4116, "saveDemo sample mine.dem");
  app.StopDemo();
  EXPECT_TRUE(root.Exists("mine.dem"));
  // All thousand names taken: a message, and nothing recorded.
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "demo%03i.dem", i);
    root.folder().Put(name, "x");
  }
  // An empty name is how the search reports that no number is free, and the command turns it into
  // the message below.
  EXPECT_TRUE(CTalon3d::FreeDemoName().IsEmpty());
  EXPECT_EQ(Run(app, 4116, "saveDemo sample"), "saveDemo: demo000.dem to demo999.dem all exist; name the demo file");
  EXPECT_FALSE(app.GetDemoMode() == 1);
}

TEST_F(GameConsoleTest, ScriptDebugShowsHidesAndTogglesTheWindow) {
  CTalon3d app;
  struct Step {
    const char* line;
    bool shown;
  };
  // The order matters, since each step starts from the state the one before left. Without an
  // argument the command flips the window: hidden after "0", then shown, then hidden again.
  const Step steps[] = {{"scriptDebug 1", true}, {"scriptDebug 0", false}, {"scriptDebug", true},
                        {"scriptDebug", false},  {"scriptDebug yes", true}, {"scriptDebug 0x", false}};
  for (const Step& s : steps) {
    Run(app, 4112, s.line);
    EXPECT_EQ(app.GetDbgWindow()->IsShown(), s.shown) << s.line;
  }
}

TEST_F(GameConsoleTest, TheDebuggerPluginsLoadFailsCleanly) {
  CTalon3d app;
  tln_test::LogTail log;
  // Preset to 1 so that the 0 checked below is known to be written by the command.
  int result = 1;
  Run(app, 4115, "newScriptDebug", &result);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(app.IsDebuggerPluginLoaded());
  EXPECT_TRUE(log.Has("Scryer.dll")) << log.Text();
}

TEST_F(GameConsoleTest, ResetUnitsReloadsTheGameLogicOnTheWorld) {
  CTalon3d app;
  ai::AIServer server;
  ai::AIServer* const before = ai::g_AIServer;
  ai::g_AIServer = &server;
  app.CreateClient();
  // Opened after the client is made, so that the loading message looked for below is the one from
  // resetUnits.
  tln_test::LogTail log;
  const std::string printed = Run(app, 4103, "resetUnits");
  EXPECT_EQ(printed.find("Well, I think"), std::string::npos);
  // Unloaded, made anew on the client's world and loaded again.
  EXPECT_TRUE(log.Has("AI: Finished Loading Server")) << log.Text();
  // Teardown runs in reverse: the client goes while the server is still the global one, and the
  // pointer is restored before the local server leaves scope.
  app.DestroyClient();
  server.Unload();
  ai::g_AIServer = before;
}

TEST_F(GameConsoleTest, VivisectWritesTheGrassFileOnlyWithALevel) {
  tln_test::OwnFileRoot root("TlnVivisect_");
  ASSERT_TRUE(root.ok());
  // The new root starts without a data folder, and the grass file is expected inside it.
  std::filesystem::create_directories(root.folder() / "data");
  CTalon3d app;
  ASSERT_TRUE(game::VivisectorInit());
  tln_test::LogTail log;
  EXPECT_FALSE(game::VivisectorInit());
  EXPECT_TRUE(log.Has("Vivisector is already initialized..."));
  // There is no client yet, so the command must leave no file; the same command after CreateClient
  // must write it.
  Console().ExecuteCommand(CStr("/vivisect"));
  tln::fs::FileServer& files = *g_Kernel->GetFileServer();
  EXPECT_FALSE(files.FileExists("data/testGrass.xml"));
  app.CreateClient();
  Console().ExecuteCommand(CStr("/vivisect"));
  EXPECT_TRUE(files.FileExists("data/testGrass.xml"));
  app.DestroyClient();
  EXPECT_TRUE(game::VivisectorDone());
  // A repeated shutdown also reports success, unlike a repeated init, which returns false.
  EXPECT_TRUE(game::VivisectorDone());
}

}  // namespace
