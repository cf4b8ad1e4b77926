// The application's console commands: argument handling, the events they post, the switches
// they flip, the renderer operations and messages, the script descriptions they ask for, the
// file-server reload, the beach sets; and the station font and the localisation table the
// application provides to its neighbours.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/console/ConsoleImp.h"
#include "engine/console/EngineConfig.h"
#include "engine/file/FileServer.h"
#include "engine/landscape/Landscape.h"
#include "engine/client/Client.h"
#include "engine/world/World.h"
#include "engine/ui/Font.h"
#include "tests/engine/app/app_command.h"
#include "tests/support/temp_folder.h"
#include "tests/support/null_renderer.h"

namespace tln {
namespace {

namespace stdfs = std::filesystem;

// Null if the kernel's console is of another class; SetUp asserts on it before any case uses the
// pointer.
ConsoleImp* KernelConsole() { return dynamic_cast<ConsoleImp*>(g_Kernel->m_engineCfg->GetConsole()); }

// Strips blanks only, not tabs or line ends; a line of nothing but blanks becomes the empty
// string, which is how the expected lists write an empty console line.
std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Records what the commands ask of the renderer; the reloads answer as told.
class CommandRenderer : public tln_test::NullRenderer {
 public:
  // The reference counts are constants because these renderers live in the fixture or on the
  // stack: a Release must not lead to a delete.
  int Release() override { return 0; }
  int AddRef() override { return 1; }
  void* QueryInterface(int) override { return nullptr; }

  void SetMultiSampling(int samples) override { multiSampling.push_back(samples); }
  bool ReloadTextures() override {
    ++textureReloads;
    return reloadResult;
  }
  void DumpTextures() override { ++textureDumps; }
  bool ReloadShaders() override {
    ++shaderReloads;
    return reloadResult;
  }

  bool reloadResult = true;
  std::vector<int> multiSampling;
  int textureReloads = 0;
  int textureDumps = 0;
  int shaderReloads = 0;
};

// Records the description requests and the command numbers the console dispatches.
class CommandApp : public Application {
 public:
  // Stands in for the real export: no file is written, the answer is exportResult. A case that
  // wants the real one calls Application::DescExport by its qualified name.
  bool DescExport(const CStr& fileName, bool skipEmpty) override {
    exports.push_back({std::string(fileName.c_str()), skipEmpty});
    return exportResult;
  }
  void DescNative(CStr* out, const char* name) override {
    // Building a std::string from a null pointer is undefined, so a null name is recorded as text
    // that a comparison can show.
    natives.emplace_back(name ? name : "(null)");
    *out = CStr(descText.c_str());
  }
  void DescClass(CStr* out, const Class* cls) override {
    classes.push_back(cls);
    *out = CStr(descText.c_str());
  }
  int OnConsoleCommand(int id, ConsoleArgs* args) override {
    dispatched.push_back(id);
    // With forward off the number is recorded and the command itself does not run, so commands
    // with side effects can be dispatched just to check their numbers.
    return forward ? Application::OnConsoleCommand(id, args) : 0;
  }

  struct Export {
    std::string file;
    bool skipEmpty;
  };
  std::vector<Export> exports;
  bool exportResult = true;
  std::vector<std::string> natives;
  std::vector<const Class*> classes;
  std::string descText;
  std::vector<int> dispatched;
  bool forward = true;
};

// A copy of the posted event's five values that can be compared as a whole; the stream operator
// lets a failed expectation print the numbers instead of raw bytes.
struct Event {
  int type;
  int64_t p1, p2, p3, p4;
  bool operator==(const Event&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << "{" << e.type << ", " << e.p1 << ", " << e.p2 << ", " << e.p3 << ", " << e.p4 << "}";
  }
};

// Each case gets its own application and recording renderer, but the console, the configuration
// and the file server belong to the kernel and are shared with the rest of the program. What a
// case changes there has to be put back, and console output is judged only from a mark onwards.
class AppCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console = KernelConsole();
    ASSERT_NE(console, nullptr);
    // A negative line width is taken as a console that has not been set up yet. An earlier case
    // may have done it already, so Init runs only when needed.
    if (console->GetLineWidth() < 0) console->Init(1024, 768);
    app.SetRenderer(&renderer);
    savedMultiSampling = g_Kernel->m_engineCfg->r_multiSampling.GetInt();
    // The console shows what the commands print: the lines of a log that an earlier test of
    // the program started stay out of it.
    savedLogToConsole = g_Kernel->m_engineCfg->u_logToConsole.GetBool();
    g_Kernel->m_engineCfg->u_logToConsole.SetFromText("0", true);
    Mark();
  }
  void TearDown() override {
    app.SetRenderer(nullptr);
    // The configuration outlives the fixture, so later tests would see a changed sample count or a
    // silenced log if the values saved in SetUp were not written back.
    g_Kernel->m_engineCfg->r_multiSampling.SetInt(savedMultiSampling, true);
    g_Kernel->m_engineCfg->u_logToConsole.SetFromText(savedLogToConsole ? "1" : "0", true);
  }

  int Run(const std::string& line) { return tln_test::RunAppCommand(app, line); }

  void Mark() { mark = console->GetLastLine(); }
  // The lines printed since the mark, without their trailing blanks.
  std::vector<std::string> Printed() const {
    std::vector<std::string> out;
    for (int64_t n = mark + 1; n <= console->GetLastLine(); ++n) out.push_back(TrimRight(console->GetLine(n).c_str()));
    return out;
  }

  std::vector<Event> Posted() {
    std::vector<Event> out;
    // Passing true takes the event out of the queue, which is what ends the loop. Posted therefore
    // also empties the queue, so the next table row starts with no events left over.
    AppEvent e;
    while (app.PeekEvent(e, true)) out.push_back({e.type, e.p1, e.p2, e.p3, e.p4});
    return out;
  }

  ConsoleImp* console = nullptr;
  // Declared before app, so it is destroyed after it and the application cannot outlive the
  // renderer it was given.
  CommandRenderer renderer;
  CommandApp app;
  int64_t mark = 0;
  int savedMultiSampling = 0;
  bool savedLogToConsole = true;
};

using Lines = std::vector<std::string>;
using Events = std::vector<Event>;

// The command name counts as a token, so "r_videomode 800 600 1" has four and its flag is read,
// while a fifth token makes the flag 0 again. Numbers too large for an int stop at INT_MAX or
// INT_MIN, and words read as 0 but still post the event. With fewer than three tokens only the
// usage line appears.
TEST_F(AppCommandsTest, VideoModeReadsTheFlagOnlyFromFourTokensAndSaturates) {
  const struct {
    const char* line;
    Events events;
    Lines printed;
  } cases[] = {
      {"r_videomode 800 600", {{3, 800, 600, 0, 0}}, {}},
      {"r_videomode 800 600 1", {{3, 800, 600, 1, 0}}, {}},
      {"r_videomode 800 600 1 1", {{3, 800, 600, 0, 0}}, {}},
      {"r_videomode 99999999999 1", {{3, INT_MAX, 1, 0, 0}}, {}},
      {"r_videomode -99999999999 1 99999999999999999999999", {{3, INT_MIN, 1, INT_MAX, 0}}, {}},
      {"r_videomode wide high", {{3, 0, 0, 0, 0}}, {}},
      {"r_videomode 800", {}, {"Usage: /videomode <width> <heigth> [<fullscreen>]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A new mark for each row keeps the output of the rows before it out of the comparison.
    Mark();
    Run(c.line);
    EXPECT_EQ(Posted(), c.events);
    EXPECT_EQ(Printed(), c.printed);
  }
}

TEST_F(AppCommandsTest, QuitAndExitThroughTheConsolePostTheQuitEvent) {
  {
    // An application that is gone takes its commands with it.
    CommandApp gone;
    // This application registers and is destroyed at the closing brace. The fixture's own
    // application exists by now but has not registered, so "/quit" must find no command at all.
    gone.RegisterConsoleCommands();
  }
  console->ExecuteCommand(CStr("/quit"));
  EXPECT_EQ(Printed(), Lines{"No command or variable found"});

  app.RegisterConsoleCommands();
  for (const char* line : {"/quit", "/exit"}) {
    SCOPED_TRACE(line);
    console->ExecuteCommand(CStr(line));
    // Posted drains the queue, so this also proves that each of the two names posts exactly one
    // event, and the same one.
    EXPECT_EQ(Posted(), (Events{{1, 0, 0, 0, 0}}));
  }
}

TEST_F(AppCommandsTest, EveryRegisteredNameReachesTheApplicationWithItsNumber) {
  const struct {
    const char* name;
    int id;
  } table[] = {
      {"quit", 0},           {"exit", 0},           {"benchmark", 1},          {"mem_footprint", 3},
      {"mem_debug", 4},      {"mem_showstats", 5},  {"net_showstats", 6},      {"showProfilers", 7},
      {"showCounters", 8},   {"resetFilesystem", 9}, {"descExport", 10},       {"descNative", 11},
      {"descClass", 12},     {"dumpTextures", 13},  {"r_videomode", 2},        {"r_reloadShaders", 14},
      {"r_showStats", 15},   {"r_reloadTextures", 17}, {"r_setMultiSampling", 16}, {"reloadBeashes", 18},
      {"physics_showStats", 19}, {"s_drawPlayingcues", 20}, {"lua_profiler", 21}, {"lua_profiler_dump", 22},
  };
  // Ties the table to the number of registered commands: adding a command without a row here fails
  // to compile. There are 24 names for the numbers 0 to 22, because quit and exit share 0.
  static_assert(std::size(table) == Application::kConsoleCommandCount);
  app.forward = false;  // numbers only: nothing runs
  app.RegisterConsoleCommands();
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    app.dispatched.clear();
    // The console expects the leading slash that Run leaves out. This goes through the console's
    // own lookup, whereas Run calls the application directly.
    console->ExecuteCommand(CStr("/") + CStr(c.name));
    EXPECT_EQ(app.dispatched, std::vector<int>{c.id});
  }
}

// The third token decides: "1" or no token asks to skip, "2" or a word does not. An empty skip
// list means that no export was asked for, as in the usage row, and an export that fails prints no
// line of its own.
TEST_F(AppCommandsTest, DescExportSkipsEmptyClassesOnlyForOneOrNoThirdToken) {
  const struct {
    const char* line;
    bool result;
    std::vector<bool> skip;  // one entry per export asked for
    Lines printed;
  } cases[] = {
      {"descExport f yes", true, {false}, {"Export description is saved to f"}},
      {"descExport f 1", true, {true}, {"Export description is saved to f"}},
      {"descExport f", true, {true}, {"Export description is saved to f"}},
      {"descExport f 2", true, {false}, {"Export description is saved to f"}},
      {"descExport f", false, {true}, {}},
      {"descExport", true, {}, {"Usage: /descExport <file name> [skip empty? (yes by default)]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    app.exports.clear();
    app.exportResult = c.result;
    Mark();
    Run(c.line);
    std::vector<bool> skip;
    for (const CommandApp::Export& e : app.exports) {
      EXPECT_EQ(e.file, "f");
      skip.push_back(e.skipEmpty);
    }
    EXPECT_EQ(skip, c.skip);
    EXPECT_EQ(Printed(), c.printed);
  }
}

// The file server takes an absolute path as a name below the data folder; the line names the
// file where it is.
TEST_F(AppCommandsTest, DescExportOfAnAbsolutePathTellsWhereTheFileIs) {
  const tln_test::TempFolder root;
  std::ofstream(root / "FileServer.cfg") << "<FileServer/>\n";
  fs::FileServer* server = g_Kernel->GetFileServer();
  // The slash operator binds before the plus, so the colon is put in front of the finished path.
  // The server is shared by the program and is given this temporary root for the length of the
  // case.
  ASSERT_TRUE(server->LoadConfig(CStr((":" + root / "FileServer.cfg").c_str()), CStr(root.path().c_str())));
  const struct {
    const char* line;
    std::string printed;
  } cases[] = {
      {"descExport /d.txt", "Export description is saved to " + root / "d.txt"},
      {"descExport d.txt", "Export description is saved to d.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Mark();
    Run(c.line);
    EXPECT_EQ(Printed(), Lines{c.printed});
  }
  // Takes the temporary root out of the shared server again, so that later cases do not resolve
  // names below it.
  server->Reset();
}

TEST_F(AppCommandsTest, TheExportWritesItsFileOrFails) {
  // The process id in the name keeps test programs that run at the same time from writing or
  // removing each other's file.
  const stdfs::path file = stdfs::temp_directory_path() / ("appcmd_export_" + std::to_string(::getpid()) + ".txt");
  // A file left from an earlier run would let the existence check below pass without any export.
  stdfs::remove(file);
  // The qualified name goes past CommandApp's recording override and runs the real export.
  EXPECT_TRUE(app.Application::DescExport(CStr((":" + file.string()).c_str()), true));
  EXPECT_TRUE(stdfs::exists(file));
  stdfs::remove(file);
  // Neither name can be created: /proc takes no new folders or files, and the empty string names
  // no file.
  for (const char* name : {":/proc/no_such_folder/export.txt", ""}) {
    EXPECT_FALSE(app.Application::DescExport(CStr(name), false)) << name;
  }
}

TEST_F(AppCommandsTest, DescNativeAndDescClassPrintTheDescriptionOrTheNotFoundLine) {
  // The lookup result is kept so that the class rows can compare the very pointer handed to
  // DescClass. Without a registered SgNode those rows would mean nothing, hence the assertion.
  const Class* sgNode = g_Kernel->m_classManager->FindClass(CStr("SgNode"));
  ASSERT_NE(sgNode, nullptr);
  const struct {
    const char* line;
    const char* text;
    Lines printed;
    std::vector<std::string> natives;
    std::vector<const Class*> classes;
  } cases[] = {
      {"descNative GetCurTime", "int GetCurTime()", {"", "Description:", "int GetCurTime()", ""}, {"GetCurTime"}, {}},
      {"descNative nothing", "", {"", "Description:", "No such native found...", ""}, {"nothing"}, {}},
      {"descNative", "x", {"Usage: /descNative <native function name>"}, {}, {}},
      {"descClass SgNode", "class SgNode", {"", "Description:", "class SgNode", ""}, {}, {sgNode}},
      // The name must match exactly: no class, no request, the not-found line.
      {"descClass sgnode", "class SgNode", {"", "Description:", "No such class found...", ""}, {}, {}},
      {"descClass", "x", {"Usage: /descClass <class name>"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    app.natives.clear();
    app.classes.clear();
    // The usage rows set a text too. If a command without an argument still asked for a
    // description, that text would appear among the printed lines.
    app.descText = c.text;
    console->Print(CStr("\n"));  // the description starts on a fresh line
    Mark();
    Run(c.line);
    // A description is framed by an empty line and "Description:" above and an empty line below.
    // An empty answer, as for "descNative nothing", puts the not-found line in the place of the
    // text.
    EXPECT_EQ(Printed(), c.printed);
    EXPECT_EQ(app.natives, c.natives);
    EXPECT_EQ(app.classes, c.classes);
  }
}

TEST_F(AppCommandsTest, SetMultiSamplingForcesTheReadOnlyVariableAndCallsTheRendererOnlyForACount) {
  CVar& var = g_Kernel->m_engineCfg->r_multiSampling;
  // The rest of the case rests on this: the command has to get past a protection that the plain
  // console line further down does not.
  ASSERT_TRUE(var.IsReadOnly());
  Landscape terrain;
  CClient client;
  client.CreateWorld();
  client.GetWorld()->SetLandscape(&terrain);
  g_Client = &client;
  terrain.GetShores().GetBeachSets().emplace_back();
  terrain.GetShores().GetBeachSets()[0].name = CStr("kept");

  const struct {
    const char* line;
    // The value after the row has run. The rows build on each other: the usage row expects 0
    // because the row before it left 0, not because the command sets it.
    int value;
    // A count of 0 is stored in the variable but does not reach the renderer, so its list stays
    // empty although the command reports OK.
    std::vector<int> rendererCalls;
    Lines printed;
  } cases[] = {
      {"r_setMultiSampling 4", 4, {4}, {"Set multi sampling - OK"}},
      {"r_setMultiSampling 0", 0, {}, {"Set multi sampling - OK"}},
      {"r_setMultiSampling", 0, {}, {"Usage: /r_setMultiSampling <num samples>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    renderer.multiSampling.clear();
    Mark();
    Run(c.line);
    EXPECT_EQ(var.GetInt(), c.value);
    EXPECT_EQ(renderer.multiSampling, c.rendererCalls);
    EXPECT_EQ(Printed(), c.printed);
  }
  // Nothing else happens: the beach sets stay as they were.
  ASSERT_EQ(terrain.GetShores().GetBeachSets().size(), 1u);
  EXPECT_STREQ(terrain.GetShores().GetBeachSets()[0].name.c_str(), "kept");

  // The console's own variable line is refused; only the command sets it.
  console->ExecuteCommand(CStr("/r_multiSampling 8"));
  // Still the 0 from the second row; an accepted line would have made it 8.
  EXPECT_EQ(var.GetInt(), 0);
  // The client is a local of this case, so the global pointer must be cleared before it goes out
  // of scope.
  g_Client = nullptr;
}

TEST_F(AppCommandsTest, SwitchCommandsFlipOnlyTheirSwitchAndReportIt) {
  const struct {
    const char* name;
    // A pointer to member lets one loop switch, read and compare the flags of all rows on the same
    // application.
    bool Application::*flag;
  } cases[] = {
      {"mem_showstats", &Application::m_showMemStats},
      {"net_showstats", &Application::m_showNetStats},
      {"showProfilers", &Application::m_showProfilers},
      {"showCounters", &Application::m_showCounters},
      {"r_showStats", &Application::m_showRendererStats},
      {"physics_showStats", &Application::m_showPhysicsStats},
      {"s_drawPlayingcues", &Application::m_showPlayingCues},
      {"lua_profiler", &Application::m_showLuaProfiler},
  };
  for (const auto& c : cases) EXPECT_FALSE(app.*c.flag) << c.name << " starts on";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the low byte of the result is compared with the new state of the switch: 1 after the
    // first run, 0 after the second.
    EXPECT_EQ(Run(c.name) & 0xFF, 1);
    // Checks all the flags after each switch, so a command that flips a neighbour's flag as well
    // is caught, not just one that misses its own.
    for (const auto& other : cases) EXPECT_EQ(app.*other.flag, other.flag == c.flag) << other.name;
    EXPECT_EQ(Run(c.name) & 0xFF, 0);
    EXPECT_FALSE(app.*c.flag);
  }
  EXPECT_TRUE(Printed().empty());
  EXPECT_TRUE(Posted().empty());
}

TEST_F(AppCommandsTest, RendererReloadsReportTheirOutcome) {
  const struct {
    const char* line;
    bool hasRenderer;
    bool result;
    Lines printed;
  } cases[] = {
      {"r_reloadShaders", true, true, {"Reloaded shaders OK"}},
      {"r_reloadShaders", true, false, {"Some errors occured while reloading shaders. See log..."}},
      {"r_reloadShaders", false, true, {"Some errors occured while reloading shaders. See log..."}},
      {"r_reloadTextures", true, true, {"Reloaded textures OK"}},
      {"r_reloadTextures", true, false, {"Some errors occured while reloading textures. See log..."}},
      {"r_reloadTextures", false, true, {"Some errors occured while reloading textures. See log..."}},
      {"dumpTextures", true, true, {}},
      {"dumpTextures", false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line) + (c.hasRenderer ? "" : " without renderer"));
    // A new renderer for each row starts its counters at 0, so the exact counts below need no
    // resetting.
    CommandRenderer fresh;
    fresh.reloadResult = c.result;
    // Without a renderer both reload commands report the error line, just as for a failed reload,
    // while dumpTextures stays silent.
    app.SetRenderer(c.hasRenderer ? &fresh : nullptr);
    Mark();
    Run(c.line);
    EXPECT_EQ(Printed(), c.printed);
    const std::string line = c.line;
    const int expected = c.hasRenderer ? 1 : 0;
    // Each counter is 1 only for its own command and only when there was a renderer to ask. A
    // reload of textures that also reloaded the shaders would fail here.
    EXPECT_EQ(fresh.shaderReloads, line == "r_reloadShaders" ? expected : 0);
    EXPECT_EQ(fresh.textureReloads, line == "r_reloadTextures" ? expected : 0);
    EXPECT_EQ(fresh.textureDumps, line == "dumpTextures" ? expected : 0);
  }
  // The last row leaves the application without a renderer, and those of the earlier rows are
  // gone, so the fixture's own is set again.
  app.SetRenderer(&renderer);
}

TEST_F(AppCommandsTest, InertCommandsAndUnknownNumbersDoNothing) {
  for (const char* line : {"mem_debug", "lua_profiler_dump", "mem_debug 1 2 3"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Run(line), 0);
  }
  ConsoleArgs args("anything 1 2");
  // The highest command number is 22, so 23 is the first one past the end; the others try a
  // negative number and far larger ones.
  for (int id : {23, -1, 4096, INT_MAX}) EXPECT_EQ(app.OnConsoleCommand(id, &args), 0) << id;
  // The video mode command reads its arguments, which makes it the one to try with none at all: it
  // must return 0 and post no event.
  EXPECT_EQ(app.OnConsoleCommand(Application::kCmdVideoMode, nullptr), 0);
  EXPECT_FALSE(app.OnConsoleVariable(&g_Kernel->m_engineCfg->r_width, &args));
  EXPECT_TRUE(Printed().empty());
  EXPECT_TRUE(Posted().empty());
  EXPECT_TRUE(app.exports.empty());
  EXPECT_TRUE(renderer.multiSampling.empty());
}

TEST_F(AppCommandsTest, ReloadBeachsetsReadsTheLevelsFileFromTheMapFolderAndGivesTheShoresTheirSetsAgain) {
  // This renderer has no shaders: a terrain's construction (the world makes one of its own)
  // logs its shader groups as failed, and the log echoes them to the console once any earlier
  // case of this program has started it. The check is of what the commands print, so it
  // starts after the terrains are made.
  Landscape terrain;
  Level level;
  // The level gives only the file name and the world the folder, so the command has to join the
  // two to find the file written below.
  level.SetBeachSetsFileName(CStr("beach.xml"));
  CClient client;
  client.CreateWorld();
  tln_test::TempFolder map("TlnBeach_");
  map.Put("beach.xml", "<Beachsets><Beach name=\"b\"><Wave ttl=\"3\"/></Beach></Beachsets>");
  client.GetWorld()->SetMapFolder(CStr((":" + map.path()).c_str()));
  client.GetWorld()->SetCurrentLevel(&level);
  // Before: "a" then "b" of three waves, and a shore on "b" with its three timers.
  Shores& shores = terrain.GetShores();
  shores.GetBeachSets().resize(2);
  shores.GetBeachSets()[0].name = CStr("a");
  shores.GetBeachSets()[1].name = CStr("b");
  // Three waves here against one in the file, so the reloaded set cannot be mistaken for the old
  // one.
  shores.GetBeachSets()[1].waves.resize(3);
  shores.GetShores().emplace_back();
  // Shore 0 takes the set at index 1, which is "b". The file holds "b" alone, so after the reload
  // the same set stands at index 0.
  ASSERT_TRUE(shores.AssignBeachSet(0, 1));
  shores.GetShores()[0].waves.resize(3);
  Mark();

  Run("reloadBeashes");  // no client registry: nothing to reach, nothing breaks
  g_Client = &client;
  // The two sets must survive a reload that has no terrain to work on; the count below checks
  // that.
  Run("reloadBeashes");  // no terrain yet
  EXPECT_EQ(shores.GetBeachsetCount(), 2);
  client.GetWorld()->SetLandscape(&terrain);
  Run("reloadBeashes");
  // The second run must end in the same state as the first: one set and one timer. A reload that
  // added to the sets instead of replacing them would give two.
  Run("reloadBeashes");
  g_Client = nullptr;

  ASSERT_EQ(shores.GetBeachsetCount(), 1);
  EXPECT_FLOAT_EQ(shores.GetBeachSets()[0].waves.at(0).ttl, 3.0f);
  const Shore& shore = shores.GetShores()[0];
  // The shore's index has moved from 1 to 0, following its set "b" to the new place. Its timers
  // went from three to one, to match the waves of the new set, and its running waves are dropped.
  EXPECT_EQ(shore.beachSet, 0);
  EXPECT_EQ(shore.spawnTimers.size(), 1u);
  EXPECT_TRUE(shore.waves.empty());
  EXPECT_EQ(Printed(), Lines{});
  // The terrain and the level are locals of this case, so the world is made to let go of both
  // before the scope ends.
  client.GetWorld()->SetLandscape(nullptr);
  client.GetWorld()->SetCurrentLevel(nullptr);
}

TEST_F(AppCommandsTest, ResetFilesystemReloadsTheConfigurationWithTheStartUpRoot) {
  const stdfs::path root = stdfs::temp_directory_path() / ("appcmd_root_" + std::to_string(::getpid()));
  stdfs::create_directories(root / "data" / "levels");
  // One folder is configured below the root. Together with the root itself that makes the two
  // entries expected after the reload.
  std::ofstream(root / "data" / "FileServer.cfg")
      << "<FileServer enableMapping=\"false\">\n  <Folder name=\"levels\" path=\"data/levels\"/>\n</FileServer>\n";
  std::ofstream(root / "data" / "levels" / "one.txt") << "1";

  // The working folder holds no configuration: only the start-up root finds it.
  ASSERT_FALSE(stdfs::exists("data/FileServer.cfg"));
  fs::FileServer* server = g_Kernel->GetFileServer();
  // The command takes its root from this member, so it is set before the command runs.
  app.m_dataFolder = CStr(root.string().c_str());
  EXPECT_EQ(Run("resetFilesystem"), 1);
  ASSERT_FALSE(server->GetFolders().empty());
  // The first entry is the root itself, kept with a slash at its end; the configured folders
  // follow it. The list is checked for being empty first, because indexing an empty one is
  // undefined.
  EXPECT_EQ(stdfs::path(server->GetFolders()[0].path.c_str()), stdfs::path(root.string() + "/"));
  ASSERT_EQ(server->GetFolders().size(), 2u);
  EXPECT_STREQ(server->GetFolders()[1].name.c_str(), "levels");
  EXPECT_TRUE(server->FileExists("data/levels/one.txt"));

  // The server is shared, so it forgets the root before the folder is deleted from the disk.
  server->Reset();
  stdfs::remove_all(root);
}

// ---- what the application provides to its neighbours ----------------------------------------

TEST(StationFont, SetFontByNameMakesTheRegistryFontCurrent) {
  CommandApp app;
  EXPECT_EQ(app.GetStation().GetCurrentFont(), nullptr);  // no font before the first selection

  // Fonts live as long as the program: a face no other test asks for, so that each new font
  // shows in the count.
  const int before = ui::GetRegisteredFontCount();
  EXPECT_EQ(app.GetStation().SetFontByName(CStr("Station Face"), 20.0f, 0), 20);
  ui::Font* face = app.GetStation().GetCurrentFont();
  ASSERT_NE(face, nullptr);
  EXPECT_STREQ(face->GetName().c_str(), "Station Face");

  // The same face, size and flags find the same font; any difference makes another.
  EXPECT_EQ(app.GetStation().SetFontByName(CStr("Station Face"), 20.0f, 0), 20);
  EXPECT_EQ(app.GetStation().GetCurrentFont(), face);
  // The result is the size rounded to a whole height, and 12.5 goes up to 13.
  EXPECT_EQ(app.GetStation().SetFontByName(CStr("Station Face"), 12.5f, 0), 13);
  EXPECT_NE(app.GetStation().GetCurrentFont(), face);
  EXPECT_EQ(app.GetStation().SetFontByName(CStr("Station Face"), 20.0f, 1), 20);
  EXPECT_EQ(app.GetStation().SetFontByName(CStr("station face"), 20.0f, 0), 20);
  // Four new fonts in all: size 20, size 12.5, size 20 with flags 1, and the name in small
  // letters, since the case of a name counts. The repeated first request added none.
  EXPECT_EQ(ui::GetRegisteredFontCount(), before + 4);

  // Sizes that make no sense give a font of height 0, found again on the next call.
  for (float size : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(app.GetStation().SetFontByName(CStr("Odd"), size, 0), 0) << size;
    ui::Font* odd = app.GetStation().GetCurrentFont();
    app.GetStation().SetFontByName(CStr("Odd"), size, 0);
    // NaN does not equal itself, so a search by the raw size would miss the font just made and add
    // another on each call. The same pointer shows that the second request found the first font.
    EXPECT_EQ(app.GetStation().GetCurrentFont(), odd) << size;
  }
}

TEST(StationFont, NestedStationsLeaveNoNameBehind) {
  {
    auto outer = std::make_unique<CommandApp>();
    {
      CommandApp inner;
      // The station made last is the current one for as long as it lives.
      EXPECT_EQ(ui::GetWndStation(), &inner.GetStation());
    }
    // When the inner application is gone, the name "UI" leads back to the outer station. The cast
    // is needed to compare the same base pointer that the kernel holds.
    EXPECT_EQ(g_Kernel->FindObject("UI"), static_cast<IScriptable*>(&outer->GetStation()));
  }
  // With the outer application destroyed as well, neither the kernel's name nor the station
  // pointer may lead to a dead object.
  EXPECT_EQ(g_Kernel->FindObject("UI"), nullptr);
  EXPECT_EQ(ui::GetWndStation(), nullptr);
}

TEST(Localisation, TheApplicationStartsWithTheButtonTexts) {
  CommandApp app;
  LocalisationTable& table = app.GetLocalisation();
  EXPECT_STREQ(table[CStr("ok")].c_str(), "Ok");
  EXPECT_STREQ(table[CStr("cancel")].c_str(), "Cancel");
  // Puts a different text in place first, so the check below can tell that the default was written
  // again and not just left from the start. The call takes no table, yet it changes the one this
  // application owns.
  table[CStr("no")] = CStr("no");
  ui::WndStation::InitDefaultButtonTexts();
  EXPECT_STREQ(table[CStr("no")].c_str(), "No");
}

}  // namespace
}  // namespace tln
