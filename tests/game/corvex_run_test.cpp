// The program end to end: the real executable on a copy of the sample data folder (whole or
// damaged), and beside plug-in folders that lack a library; the log's start-up and shutdown
// lines in their order; the sample level's objects as they walk and are released.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/renderer/EffectContainer.h"
#include "tests/support/child_run.h"
#include "tests/support/compiled_effects.h"
#include "tests/support/file_read.h"
#include "tests/support/golden_image.h"
#include "tests/support/model_samples.h"
#include "tests/support/temp_folder.h"

namespace {

namespace stdfs = std::filesystem;
using tln_test::ReadFile;
using tln_test::WriteFile;

const stdfs::path kExe = TLN_CORVEX_EXE;
const stdfs::path kSample = TLN_SAMPLE_DIR;

struct RunResult {
  int status = -1;
  std::string log;
  stdfs::path profile;
};

// Starts the executable at exe on the data folder `data` in this (forked) process, with the
// user's folders under root and no display.
[[noreturn]] void ExecCorvex(const stdfs::path& exe, const stdfs::path& data, const stdfs::path& root,
                             const std::string& display = {}) {
  setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  if (display.empty()) {
    unsetenv("DISPLAY");
  } else {
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("QT_QPA_PLATFORM");
  }
  unsetenv("WAYLAND_DISPLAY");
  execl(exe.c_str(), exe.c_str(), "-path", data.c_str(), static_cast<char*>(nullptr));
  _exit(3);
}

stdfs::path LogOf(const stdfs::path& root) { return root / "home" / "corvex" / "Corvex.log"; }

// Runs the executable at exe on the data folder `data` to its end, started in the working
// folder `from` (the data folder itself when empty).
RunResult RunCorvex(const stdfs::path& exe, const stdfs::path& data, const stdfs::path& root,
                    const stdfs::path& from = {}) {
  RunResult run;
  run.profile = root / "home" / "corvex";
  stdfs::create_directories(root / "run");
  // A first start compiles the sample's effects: a few seconds here, minutes in the sanitizer
  // builds on a loaded machine.
  run.status = tln_test::RunInChild(from.empty() ? data : from, [&] { ExecCorvex(exe, data, root); }, 400);
  run.log = ReadFile(LogOf(root));
  return run;
}

// A copy of the sample data folder under root.
// The copy starts without the start-up videos (showStartVideo "false"): the runs here time
// their frames from the start, which the videos' stopped time would shift.
stdfs::path CopySample(const stdfs::path& root) {
  const stdfs::path data = root / "sample";
  stdfs::copy(kSample, data, stdfs::copy_options::recursive);
  tln_test::UseCompiledSampleEffects(data / "shaders");
  const stdfs::path config = data / "data/config.cfg";
  std::string text = tln_test::ReadFile(config.string());
  const size_t at = text.find("<config");
  if (at != std::string::npos) text.insert(at + 7, "\n\tshowStartVideo=\"false\"");
  tln_test::WriteFile(config.string(), text);
  return data;
}

// The copy's start-up script also runs the script (a name under the data folder) through the
// console, as its own lines run the sample's others.
void RunAtStartUp(const stdfs::path& data, const std::string& script) {
  const stdfs::path autoexec = data / "scripts/autoexec.lua";
  WriteFile(autoexec.string(),
            ReadFile(autoexec.string()) + "\nGET_GLOBAL_OBJECT(\"console\"):InputLine(\"/conScript " + script + "\")\n");
}

// Starts the executable on the data folder `data` in a child of its own that runs on (from
// inside that folder); its process id.
pid_t StartCorvex(const stdfs::path& data, const stdfs::path& root, const std::string& display = {}) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(data.c_str()) != 0) _exit(2);
    ExecCorvex(kExe, data, root, display);
  }
  return child;
}

// A child started by StartCorvex, killed and reaped when the test leaves it running (a failed
// assertion), so that no run outlives its test.
class RunningChild {
 public:
  explicit RunningChild(pid_t pid) : m_pid(pid) {}
  ~RunningChild() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  pid_t pid() const { return m_pid; }
  // The child has been reaped by the test.
  void Reaped() { m_pid = -1; }

 private:
  pid_t m_pid;
};

// Waits for text to appear in the log under root, as long as RunCorvex waits for a whole run
// (a first start before the text may compile effects) or until the child ends; the log then.
std::string WaitForLog(const stdfs::path& root, const std::string& text, pid_t child) {
  std::string log;
  for (int i = 0; i < 40000 && log.find(text) == std::string::npos; ++i) {
    // Looked at, not reaped: the test still waits for the child's status.
    siginfo_t info{};
    if (waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) {
      return ReadFile(LogOf(root));
    }
    usleep(10000);
    log = ReadFile(LogOf(root));
  }
  return log;
}

// Whether every text appears in the log, each after the one before.
::testing::AssertionResult InOrder(const std::string& log, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& text : texts) {
    const size_t found = log.find(text, at);
    if (found == std::string::npos) return ::testing::AssertionFailure() << "\"" << text << "\" missing after offset " << at;
    at = found + text.size();
  }
  return ::testing::AssertionSuccess();
}

const std::vector<std::string> kStartUp = {
    "Log begins on ", "Path: ",       "Exe: ",           "Computer name: ",
    "Cpu: ",        "Cpu clock: ~",    "Processor is mmx able",
    "WARNING! Application::init -- cannot open cfg: ",
    "NOTE! renderer is bind to rendrix.dll",
    "Key bindings: were bind from defaults",
    "----------------------- Engine inited in: "};
// The sample's start-up scripts, which end a run without a display.
const std::vector<std::string> kScripts = {
    "core.lua: engine scripts started on ",
    "autoexec.lua: window title Corvex.",
    "mainMenu.lua: MainMenu \"Corvex\" holds NewGame \"New game\", Options \"Options\", Quit \"Quit\"",
    "netProfilers.lua: profilers stack true",
    // The start-up command reaches the scripts in the first frame.
    "autoexec.lua: OnApplicationStart", "server.lua: the level is loaded", "autoexec.lua: no display, the run ends"};
const std::vector<std::string> kShutdown = {"Done Proc tex Thread", "Done fonts",    "Done UI",
                                            "Done Sound",           "Done Input",    "Done Physic",
                                            "Done Render",          "Done Impulses", "Done Hooks"};

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CorvexRun, SampleAndDamagedFoldersStartAndShutDownInOrder) {
  struct Case {
    const char* name;
    std::function<void(const stdfs::path&)> damage;
    std::vector<std::string> lines;  // in order, besides start-up and shutdown
    std::vector<std::string> absent = {};
    bool elsewhere = false;  // started from the folder above the data folder
  };
  const std::vector<Case> cases = {
      // The scripts' lines lie between the end of initialisation and the shutdown.
      {"sample", [](const stdfs::path&) {},
       Joined(Joined({"Key bindings: were loaded successfully from file scripts/UserKeyBindings.lua",
                      "----------------------- Engine inited in: "},
                     kScripts),
              {"Done Proc tex Thread"}),
       // The fallback model is the sample's own.
       {"Can't create BOX model"}},
      // From another working folder the data folder's aliases still lead into it.
      {"started elsewhere", [](const stdfs::path&) {},
       Joined(kScripts, {"Done Proc tex Thread"}),
       {"Can't create BOX model", "[ ERROR ]Material manager", "Font::LoadFromFile", "ERROR! Application"},
       true},
      {"no box model", [](const stdfs::path& d) { stdfs::remove_all(d / "data/models/crvdGizmo"); },
       {"Error: Can't create BOX model!!! from %data_engine%/data/models/crvdGizmo/error/model.xml"}},
      {"no file-server configuration", [](const stdfs::path& d) { stdfs::remove(d / "data/FileServer.cfg"); },
       {"Error reading FileServer initalization file"}},
      {"font cut short",
       [](const stdfs::path& d) { WriteFile(d / "data/Fonts/default.fnt", ReadFile(d / "data/Fonts/default.fnt").substr(0, 10)); },
       {"Font::LoadFromFile -- cannot use %data_engine%/data/Fonts/default.fnt"}},
      {"no console font", [](const stdfs::path& d) { stdfs::remove(d / "data/Fonts/console.fnt"); },
       {"Font::LoadFromFile -- cannot open %data_engine%/data/Fonts/console.fnt"}},
      {"schema with unknown elements",
       [](const stdfs::path& d) {
         WriteFile(d / "data/gamedata/Interface/frames/uiSchema2.xml",
                   "<?xml version=\"1.0\" ?>\n<schema><Bogus a=\"1\"/><Nothing/></schema>\n");
       },
       {"GfxServer:: Create cannot find resources"}},
  };
  const tln_test::TempFolder temp("tln_corvex_");
  ASSERT_FALSE(temp.path().empty());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const stdfs::path root = stdfs::path(temp.path()) / std::to_string(n++);
    const stdfs::path data = root / "sample";
    stdfs::create_directories(root);
    stdfs::copy(kSample, data, stdfs::copy_options::recursive);
    tln_test::UseCompiledSampleEffects(data / "shaders");
    c.damage(data);
    const RunResult run = RunCorvex(kExe, data, root, c.elsewhere ? root : stdfs::path());
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    // A run that ends normally exits with 0.
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_TRUE(InOrder(run.log, Joined(kStartUp, kShutdown)));
    EXPECT_TRUE(InOrder(run.log, c.lines));
    for (const std::string& line : c.absent) EXPECT_EQ(run.log.find(line), std::string::npos) << line;
    // The configuration is written back into the user's own folder, closed to others.
    EXPECT_NE(ReadFile(run.profile / "config.cfg").find("<config"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(run.profile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

TEST(CorvexRun, TheSampleLevelLoadsAndTheRunEndsAfterItsFrames) {
  const tln_test::TempFolder temp("tln_corvex_level_");
  ASSERT_FALSE(temp.path().empty());
  const stdfs::path root = temp.path();
  const RunResult run = RunCorvex(kExe, CopySample(root), root);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_TRUE(InOrder(run.log, {"autoexec.lua: OnApplicationStart", "-- Loading Level: data/maps/sample.ssl --",
                                "----------------------- World Loading", "----------------------- Landscape loaded in: ",
                                "----------------------- Servers loaded in: ", "----------------------- Nodes loaded in: ",
                                "----------------------- World loaded in: ", "AI: Loading Server...",
                                "server.lua: loading data/maps/sample/", "\tAI: Loading GlobalProperties",
                                "server.lua: dynamic scene data/maps/sample/",
                                "server.lua: the level is loaded", "AI: Finished Loading Server",
                                "autoexec.lua: LoadMap sample gives 1", "autoexec.lua: no display, the run ends",
                                "server.lua: update", "server.lua: update", "server.lua: update",
                                "autoexec.lua: the frames ran, the run ends", "--- Done Media ---",
                                "--- Done Media: Ok ---", "Done Proc tex Thread", "Done Render", "Done Hooks"}));
  // The media come up before the scripts run, and the level loads behind no key screen.
  EXPECT_TRUE(InOrder(run.log, {"--- Init Media ---", "----------------------- Engine inited in: "}));
  // The sample's fire is a particle item and is placed; a misspelt effect is the log's only
  // particle error.
  EXPECT_TRUE(InOrder(run.log, {"autoexec.lua: 3 model nodes placed", "autoexec.lua: fire.psm is particle item ",
                                "Error: PS: Can't open file: data/effects/fire/fier.psm",
                                "autoexec.lua: fier.psm is particle item -1", "autoexec.lua: fire placed at ("}));
  EXPECT_EQ(run.log.find("autoexec.lua: fire.psm is particle item -1"), std::string::npos);
  const size_t particleError = run.log.find("Error: PS:");
  ASSERT_NE(particleError, std::string::npos);
  EXPECT_EQ(run.log.find("Error: PS:", particleError + 1), std::string::npos);
  EXPECT_EQ(run.log.find("New: wrong class name"), std::string::npos);
  // The level's physics groups and ground material are made once the engine's container exists,
  // before the dynamic scene places its bodies; the container is never asked for before it.
  EXPECT_TRUE(InOrder(run.log, {"AI: Loading Server...", "server.lua: loading data/maps/sample/",
                                "physics_groups.lua: Landscape true, Dynamic true, terrain_material true",
                                "server.lua: dynamic scene data/maps/sample/"}));
  EXPECT_EQ(run.log.find("cound not find global g_ObjContainer"), std::string::npos);
  // A plain run drops no box: it ends five frames after the level is in.
  EXPECT_EQ(run.log.find("physics_drop.lua"), std::string::npos);
  // From the start of the level load to the end of the run, nothing failed, and the renderer
  // found every file of the level.
  const size_t start = run.log.find("-- Loading Level: ");
  ASSERT_NE(start, std::string::npos);
  for (const char* bad : {"Cannot", "cannot load", "cannot open", "Unknown model", "[ ERROR ]", " AI Table ", "no such function"})
    EXPECT_EQ(run.log.find(bad, start), std::string::npos) << bad << "\n" << run.log.substr(start);
  // The physics logs lie beside the game's, none in the data folder: the SDK was made without an
  // error, and the start-up script's dump lists the terrain's height field.
  const std::string physics = ReadFile(run.profile / "physics.log");
  EXPECT_NE(physics.find("Creating Engine..."), std::string::npos) << physics;
  EXPECT_EQ(physics.find("Error"), std::string::npos) << physics;
  EXPECT_NE(ReadFile(run.profile / "physics_resources.log").find(": part of height field"), std::string::npos);
  EXPECT_FALSE(stdfs::exists(root / "sample" / "physics.log"));
}

// The box the sample drops without a display: 300 frames of 17 ms after its drop, the physics
// dump lists its one body as dynamic, resting on the ground under its drop point and part of its
// decoration; the run then ends cleanly.
TEST(CorvexRun, TheSamplesDroppedBoxLiesOnTheGroundAsADynamicDecoration) {
  const tln_test::TempFolder temp("tln_corvex_drop_");
  ASSERT_FALSE(temp.path().empty());
  const stdfs::path root = temp.path();
  const stdfs::path data = CopySample(root);
  // Only a run that asks for the drop makes it: the other runs stay five frames long.
  RunAtStartUp(data, "scripts/physics_drop.lua");
  const RunResult run = RunCorvex(kExe, data, root);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_TRUE(InOrder(run.log, {"autoexec.lua: no display, the run ends", "physics_drop.lua: box dropped at (50.000000, ",
                                "physics_drop.lua: 300 frames after the drop, physics_resources.log written",
                                "autoexec.lua: the frames ran, the run ends", "Done Physic"}));
  const std::string marker = " over ground ";
  const size_t at = run.log.find(marker, run.log.find("physics_drop.lua: box dropped at ("));
  ASSERT_NE(at, std::string::npos) << run.log;
  const float ground = std::stof(run.log.substr(at + marker.size()));
  const std::regex body(R"(rigid body #\d+: [^,]+, (\w+), CVector\( (-?[\d.]+), (-?[\d.]+), (-?[\d.]+) \)\tpart of: (.+)$)");
  int dropped = 0;
  for (const std::string& line : tln_test::SplitLines(ReadFile(run.profile / "physics_resources.log"))) {
    std::smatch m;
    if (!std::regex_search(line, m, body)) continue;
    const float x = std::stof(m[2].str()), y = std::stof(m[3].str()), z = std::stof(m[4].str());
    if (std::fabs(x - 50.0f) > 2.0f || std::fabs(z - 40.0f) > 2.0f) continue;
    ++dropped;
    EXPECT_EQ(m[1].str(), "dynamic") << line;
    EXPECT_NEAR(y, ground, 0.1f) << line;
    // The decoration is named after its model.
    EXPECT_EQ(m[5].str(), "data/models/sample/crate/model.xml") << line;
  }
  EXPECT_EQ(dropped, 1) << ReadFile(run.profile / "physics_resources.log");
}

// A script of the test's own for the sample's run without a display: it takes the start-up's
// hook for extra frames, puts an AI object with the sample's crate ({PhysicType = "DYNAMIC"}) 3
// above the ground at (50, 50) and moves the object wherever its box's position events say;
// each event and the object's place 150 frames later are logged.
constexpr const char* kFollowScript = R"lua(
local kCrate = "data/models/sample/crate/model.xml"
-- An id no object of the sample takes: the level's clear releases it with the others.
local kId = 77
local kX, kZ, kDrop, kFrames = 50, 50, 3, 150
local kNoTurn, kUnit = Quaternion(0, 0, 0, 1), CVector(1, 1, 1)
local framesLeft, entry = nil, nil
SamplePhysicsDrop = {}
function SamplePhysicsDrop:Start()
  SetFixedFrameTime(17)
  local o = g_ObjContainer:CreateKernelObj()
  local ground = GetHeight(kX, kZ)
  local at = CVector(kX, ground + kDrop, kZ)
  o:SetStartProperties("SampleWalker", 1, at, kNoTurn, kUnit, CVector(2, 2, 2), CVector(0, 0, 0))
  o:SetId(kId)
  o:SetModelNode(kCrate)
  o:GetNode():UpdateEngineProperties({PhysicType = "DYNAMIC"})
  o:TransferParamsToSceneGraphNode(at, kNoTurn, kUnit, true)
  entry = {Kernel = o, Events = 0}
  function entry.OnEvent(e, event, value, data)
    if event ~= "EVN_UPDATEPOS_BY_DECORATION" then return end
    e.Events = e.Events + 1
    e.Kernel:TransferParamsToSceneGraphNode(data.Pos, data.Quat, kUnit, false)
    LOG(string.format("follow: event %d for %d at (%.6f, %.6f, %.6f)", e.Events, value, data.Pos.x, data.Pos.y,
                      data.Pos.z))
  end
  g_ObjContainer.Objects[kId] = entry
  LOG(string.format("follow: object 77 placed at (%.6f, %.6f, %.6f) over ground %.6f", at.x, at.y, at.z, ground))
  framesLeft = kFrames
  return kFrames
end
function SamplePhysicsDrop:OnFrame()
  if framesLeft == nil then return end
  framesLeft = framesLeft - 1
  if framesLeft > 0 then return end
  framesLeft = nil
  local p = entry.Kernel:GetNode():GetOriginWorldAbs()
  LOG(string.format("follow: object 77 stands at (%.6f, %.6f, %.6f) after %d events", p.x, p.y, p.z, entry.Events))
end
)lua";

// An AI object holding the sample's crate as a dynamic decoration follows its box down by the
// box's position events: each event names the object, the heights fall from the drop to the
// ground and the object ends where the last event put it, on the ground.
TEST(CorvexRun, AnAiObjectWithTheSamplesCrateFollowsItsBoxDownByItsPositionEvents) {
  const tln_test::TempFolder temp("tln_corvex_follow_");
  ASSERT_FALSE(temp.path().empty());
  const stdfs::path root = temp.path();
  const stdfs::path data = CopySample(root);
  WriteFile((data / "scripts/follow_test.lua").string(), kFollowScript);
  RunAtStartUp(data, "scripts/follow_test.lua");
  const RunResult run = RunCorvex(kExe, data, root);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_TRUE(InOrder(run.log, {"follow: object 77 placed at (50.000000, ", "follow: event 1 for 77 at (",
                                "follow: object 77 stands at (", "autoexec.lua: the frames ran, the run ends"}))
      << run.log;

  const std::string number = "(-?[0-9]+\\.[0-9]+)";
  const std::string at = "\\(" + number + ", " + number + ", " + number + "\\)";
  const std::regex placed("follow: object 77 placed at " + at + " over ground " + number);
  const std::regex event("follow: event ([0-9]+) for ([0-9-]+) at " + at);
  const std::regex stands("follow: object 77 stands at " + at + " after ([0-9]+) events");
  float ground = NAN, dropY = NAN, lastY = NAN, lastX = NAN, lastZ = NAN;
  int events = 0, told = -1;
  CVector end(NAN, NAN, NAN);
  std::vector<CVector> positions;
  for (const std::string& line : tln_test::SplitLines(run.log)) {
    std::smatch m;
    if (std::regex_search(line, m, placed)) {
      dropY = std::stof(m[2].str());
      ground = std::stof(m[4].str());
    } else if (std::regex_search(line, m, event)) {
      ++events;
      EXPECT_EQ(std::stoi(m[1].str()), events) << line;
      EXPECT_EQ(m[2].str(), "77") << line;
      const float y = std::stof(m[4].str());
      // Down, never up by more than a bounce's worth, and never below the drop point's ground.
      if (events == 1) {
        EXPECT_NEAR(y, dropY, 0.1f) << line;
      } else {
        EXPECT_LT(y, lastY + 0.05f) << line;
      }
      EXPECT_GT(y, ground - 0.1f) << line;
      lastX = std::stof(m[3].str());
      lastY = y;
      lastZ = std::stof(m[5].str());
      positions.emplace_back(lastX, lastY, lastZ);
    } else if (std::regex_search(line, m, stands)) {
      end = CVector(std::stof(m[1].str()), std::stof(m[2].str()), std::stof(m[3].str()));
      told = std::stoi(m[4].str());
    }
  }
  ASSERT_FALSE(std::isnan(ground)) << run.log;
  // A fall of 3 at 17 ms a frame takes some 45 frames: at least that many events.
  EXPECT_GE(events, 40);
  EXPECT_NEAR(lastY, ground, 0.1f);
  EXPECT_NEAR(lastX, 50.0f, 0.5f);
  EXPECT_NEAR(lastZ, 50.0f, 0.5f);
  // The object stands where the box's latest events before it put it (the box at rest moves by
  // less than a millimetre a frame).
  ASSERT_GE(told, 1);
  ASSERT_LE(size_t(told), positions.size());
  const CVector& put = positions[size_t(told) - 1];
  EXPECT_NEAR(end.x, put.x, 0.01f);
  EXPECT_NEAR(end.y, put.y, 0.01f);
  EXPECT_NEAR(end.z, put.z, 0.01f);
}

// A sample level that is missing, a FIFO or damaged: one line names the file and the reason,
// and the run ends on its own without the level.
// A video driver without GL (SDL's "dummy"): the renderer cannot make its device, says why,
// and the engine's start ends with its own line.
TEST(CorvexRun, WithoutGlTheStartEndsWithTheDriversReason) {
  const tln_test::TempFolder temp("tln_corvex_nogl_");
  ASSERT_FALSE(temp.path().empty());
  const stdfs::path root = temp.path();
  const stdfs::path data = CopySample(root);
  stdfs::create_directories(root / "run");
  const int status = tln_test::RunInChild(data, [&] {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ExecCorvex(kExe, data, root);
  }, 60);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_NE(WEXITSTATUS(status), 0);
  const std::string log = ReadFile(LogOf(root));
  EXPECT_TRUE(InOrder(log, {"NOTE! renderer is bind to rendrix.dll", "ERROR! rendrix::CreateDevice -- cannot draw: ",
                            "(dummy)", "ERROR! Application::init -- cannot initialize 3d"}))
      << log;
}

TEST(CorvexRun, ASampleLevelThatCannotBeReadEndsTheRunWithItsReason) {
  const struct {
    const char* name;
    std::function<void(const stdfs::path&)> damage;
    std::string line;
  } cases[] = {
      {"missing", [](const stdfs::path& level) { stdfs::remove(level); },
       "Level file data/maps/sample.ssl not found"},
      {"fifo",
       [](const stdfs::path& level) {
         stdfs::remove(level);
         ASSERT_EQ(::mkfifo(level.c_str(), 0600), 0);
       },
       "Level file data/maps/sample.ssl is not a regular file"},
      {"damaged", [](const stdfs::path& level) { WriteFile(level, ReadFile(level).substr(0, 120)); },
       "Level file data/maps/sample.ssl is not valid XML: "},
  };
  const tln_test::TempFolder temp("tln_corvex_broken_");
  ASSERT_FALSE(temp.path().empty());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const stdfs::path root = stdfs::path(temp.path()) / std::to_string(n++);
    stdfs::create_directories(root);
    const stdfs::path data = CopySample(root);
    c.damage(data / "data/maps/sample.ssl");
    const RunResult run = RunCorvex(kExe, data, root);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_TRUE(InOrder(run.log, {"autoexec.lua: OnApplicationStart", c.line, "--- Done Media ---", "Done Hooks"}))
        << run.log;
    // Said once, and "not found" only for the file that is not there.
    EXPECT_EQ(run.log.find(c.line, run.log.find(c.line) + 1), std::string::npos);
    EXPECT_EQ(run.log.find("not found\n") != std::string::npos && run.log.find("sample.ssl not found") != std::string::npos,
              std::string(c.name) == "missing");
    EXPECT_EQ(run.log.find("autoexec.lua: model node on the ground"), std::string::npos);
  }
}

// A point the scripts logged: "<prefix><id> ... (x, y, z)", with what follows it.
struct Logged {
  int id = 0;
  double step = 0.0;
  double x = 0.0, y = 0.0, z = 0.0;
  int neighbours = -1;
};

// Every line of the log that matches re, in order, read by make.
template <class Make>
std::vector<Logged> Matches(const std::string& log, const std::regex& re, Make make) {
  std::vector<Logged> out;
  for (const std::string& line : tln_test::SplitLines(log)) {
    std::smatch m;
    if (std::regex_search(line, m, re)) out.push_back(make(m));
  }
  return out;
}

// The sample's dynamic scene on a terrain whose heights are known everywhere: a plane, so that
// the ground under any point is a formula whatever the cells' triangles.
TEST(CorvexRun, TheSampleSceneWalksItsObjectsOnTheGroundAndClearReleasesThem) {
  const tln_test::TempFolder temp("tln_corvex_scene_");
  ASSERT_FALSE(temp.path().empty());
  const stdfs::path root = temp.path();
  const stdfs::path data = CopySample(root);
  // 128 x 128 samples of 4-byte floats (level size 8), rising along x twice as fast as along z.
  constexpr int kSamples = 128;
  constexpr double kCell = 0.64;  // the terrain's cell at the sample's scale
  const auto sampleHeight = [](int c, int r) { return 2.0f + 0.25f * float(c) + 0.125f * float(r); };
  std::string field(size_t(kSamples) * kSamples * sizeof(float), '\0');
  for (int r = 0; r < kSamples; ++r)
    for (int c = 0; c < kSamples; ++c) {
      const float h = sampleHeight(c, r);
      std::memcpy(&field[(size_t(r) * kSamples + size_t(c)) * sizeof(float)], &h, sizeof h);
    }
  WriteFile(data / "data/maps/sample/height.raw", field);
  const auto ground = [](double x, double z) { return 2.0 + (0.25 * x + 0.125 * z) / kCell; };

  const RunResult run = RunCorvex(kExe, data, root);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  // The level names its dynamic scene; the server runs it while it loads, its objects think at
  // each server step, and clearing the level releases every one before the shutdown.
  EXPECT_TRUE(InOrder(run.log, {"\tAI: Loading DynamicScene",
                                "server.lua: dynamic scene data/maps/sample/DynamicScene.lua",
                                "DynamicScene.lua: object 1 placed at ", "DynamicScene.lua: object 2 placed at ",
                                "DynamicScene.lua: object 3 placed at ", "DynamicScene.lua: object 4 placed at ",
                                "GroundMarks.lua: data/sprites/ground_ring.tga placed at ",
                                "GroundMarks.lua: light_1 placed at ", "Beacon.lua: placed at ",
                                "\tAI: DynamicScene loaded", "AI: Finished Loading Server",
                                "autoexec.lua: 3 model nodes placed", "server.lua: update", "DynamicScene.lua: think 1 ",
                                "Beacon.lua: switched to its glowing skin: true", "--- Done Media ---",
                                "server.lua: the level's objects are cleared, 16 released", "--- Done Media: Ok ---",
                                "Done Proc tex Thread", "Done Render", "Done Hooks"}));
  const size_t start = run.log.find("-- Loading Level: ");
  ASSERT_NE(start, std::string::npos);
  for (const char* bad : {"Cannot", "Unknown model", "[ ERROR ]", "Can't create node", "Can't load file",
                          "AI Table Obj not found", "AI Table SampleWalker not found", "AHTUNG"})
    EXPECT_EQ(run.log.find(bad, start), std::string::npos) << bad;

  const std::string number = "(-?[0-9]+\\.[0-9]+)";
  const std::string at = "\\(" + number + ", " + number + ", " + number + "\\)";
  const auto point = [](const std::smatch& m, size_t first) {
    Logged p;
    p.x = std::stod(m[first]);
    p.y = std::stod(m[first + 1]);
    p.z = std::stod(m[first + 2]);
    return p;
  };
  const std::vector<Logged> placed =
      Matches(run.log, std::regex("DynamicScene\\.lua: object ([0-9]+) placed at " + at), [&](const std::smatch& m) {
        Logged p = point(m, 2);
        p.id = std::stoi(m[1]);
        return p;
      });
  const std::vector<Logged> nodes = Matches(run.log, std::regex("autoexec\\.lua: model node on the ground at " + at),
                                            [&](const std::smatch& m) { return point(m, 1); });
  const std::vector<Logged> thoughts = Matches(
      run.log, std::regex("DynamicScene\\.lua: think ([0-9]+) step " + number + " at " + at + " neighbours ([0-9]+)"),
      [&](const std::smatch& m) {
        Logged p = point(m, 3);
        p.id = std::stoi(m[1]);
        p.step = std::stod(m[2]);
        p.neighbours = std::stoi(m[6]);
        return p;
      });
  ASSERT_EQ(placed.size(), 4u);
  EXPECT_EQ(nodes.size(), 3u);
  // Everything stands on the ground; object 3 on its character controller's capsule, whose
  // base rests on the terrain within the controller's skin.
  for (const std::vector<Logged>* list : {&placed, &nodes, &thoughts})
    for (const Logged& p : *list) {
      const double tolerance = list == &thoughts && p.id == 3 ? 0.05 : 1e-3;
      EXPECT_NEAR(p.y, ground(p.x, p.z), tolerance) << p.id << " at " << p.x << ", " << p.z;
    }
  const std::vector<Logged> bases =
      Matches(run.log, std::regex("DynamicScene\\.lua: controller 3 base at " + at + " ground " + number),
              [&](const std::smatch& m) {
                Logged p = point(m, 1);
                p.step = std::stod(m[4]);  // the ground GetHeight gives there
                return p;
              });
  EXPECT_GE(bases.size(), 3u);
  for (const Logged& p : bases) {
    EXPECT_NEAR(p.step, ground(p.x, p.z), 1e-3) << p.x << ", " << p.z;
    EXPECT_NEAR(p.y, p.step, 0.05) << p.x << ", " << p.z;
  }

  // Two objects walk side by side and two alone: each sees the other of its pair, the lone ones
  // none, at every step, as all walk at 20 units a second along x.
  const int expectedNeighbours[] = {1, 1, 0, 0};
  for (const Logged& start : placed) {
    SCOPED_TRACE(start.id);
    ASSERT_GE(start.id, 1);
    ASSERT_LE(start.id, 4);
    double x = start.x;
    int steps = 0;
    // The walker moves by its own root travel (checked by the walker's test).
    for (const Logged& t : start.id == 4 ? std::vector<Logged>() : thoughts) {
      if (t.id != start.id) continue;
      ++steps;
      EXPECT_GT(t.step, 0.0);
      EXPECT_NEAR(t.x, x + 20.0 * t.step, 1e-4);
      EXPECT_EQ(t.z, start.z);
      EXPECT_EQ(t.neighbours, expectedNeighbours[start.id - 1]);
      x = t.x;
    }
    if (start.id != 4) {
      EXPECT_GE(steps, 3);
    }
    // Released by the level's clearing, after its last step.
    const size_t released = run.log.find("server.lua: object " + std::to_string(start.id) + " released");
    EXPECT_NE(released, std::string::npos);
    EXPECT_GT(released, run.log.rfind("DynamicScene.lua: think "));
  }
}

// The sample's walker mixes "idle" into "walk" by its rising speed through its own blend tree:
// the weights it logs sum to 1, idle's falling from 1 as walk's rises to 1; every hand position
// is the writer's reference blend of the two poses at the logged times and weights, placed
// where the walker stands; and each step moves it by the walk's share of its root travel.
TEST(CorvexRun, TheSampleWalkerBlendsIdleIntoWalkAndMovesByItsRootTravel) {
  const tln_test::TempFolder temp("tln_corvex_walker_");
  ASSERT_FALSE(temp.path().empty());
  const stdfs::path root = temp.path();
  const stdfs::path data = CopySample(root);
  const RunResult run = RunCorvex(kExe, data, root);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.log.find("No animation"), std::string::npos);
  EXPECT_EQ(run.log.find("is absent"), std::string::npos);

  const tln_test::SkeletonBlockSpec walker = model_writer::WalkerSkeleton();
  const int hand = 3;
  const size_t idle = 0, walk = 1;
  ASSERT_EQ(walker.bones[size_t(hand)].name, "hand");
  ASSERT_EQ(walker.animations[idle].name, "idle");
  ASSERT_EQ(walker.animations[walk].name, "walk");
  const double kStride = 1.5;  // the sample's root travel of one walk cycle
  const std::string number = "(-?[0-9]+\\.[0-9]+)";
  const std::string at = "\\(" + number + ", " + number + ", " + number + "\\)";
  const std::regex blend("DynamicScene\\.lua: object 4 idle " + number + " at " + number + " walk " + number + " at " +
                         number + " hand at " + at + " standing at " + at);
  const std::regex step("DynamicScene\\.lua: walker 4 step " + number + " moved " + number + " to " + at);
  const Matrix44& bind = walker.bones[size_t(hand)].bind;
  const CVector rest(bind._41, bind._42, bind._43);
  int logged = 0;
  double previousIdle = 2.0, previousWalk = -1.0, walkWeight = 0.0, x = 30.0;
  std::vector<double> moves;
  for (const std::string& text : tln_test::SplitLines(run.log)) {
    std::smatch m;
    if (std::regex_search(text, m, blend)) {
      ++logged;
      const double wi = std::stod(m[1]), ti = std::stod(m[2]), ww = std::stod(m[3]), tw = std::stod(m[4]);
      EXPECT_NEAR(wi + ww, 1.0, 1e-5) << text;
      // Rising until it walks at full speed.
      if (previousWalk < 1.0 - 1e-5) {
        EXPECT_LT(wi, previousIdle) << text;
        EXPECT_GT(ww, previousWalk) << text;
      } else {
        EXPECT_NEAR(ww, 1.0, 1e-5) << text;
      }
      if (logged == 1) {
        EXPECT_NEAR(wi, 1.0, 1e-5) << text;
      }
      previousIdle = wi;
      previousWalk = ww;
      walkWeight = ww;
      tln_test::PoseShare a{idle, 0, 0, 0.0f, float(wi)}, b{walk, 0, 0, 0.0f, float(ww)};
      tln_test::ReferenceFrames(walker.animations[idle].frames, float(ti), a.frame0, a.frame1, a.fraction);
      tln_test::ReferenceFrames(walker.animations[walk].frames, float(tw), b.frame0, b.frame1, b.fraction);
      const CVector want = tln_test::ReferenceBlendOrigins(walker, a, b)[size_t(hand)];
      const CVector got(float(std::stod(m[5]) - std::stod(m[8])), float(std::stod(m[6]) - std::stod(m[9])),
                        float(std::stod(m[7]) - std::stod(m[10])));
      EXPECT_NEAR(got.x, want.x, 1e-3) << text;
      EXPECT_NEAR(got.y, want.y, 1e-3) << text;
      EXPECT_NEAR(got.z, want.z, 1e-3) << text;
      const CVector off = got - rest;
      if (ww > 0.5) {
        EXPECT_GT(off.Length(), 1e-2) << text;  // walking: out of the bind pose
      }
    } else if (std::regex_search(text, m, step)) {
      const double dt = std::stod(m[1]), moved = std::stod(m[2]);
      EXPECT_NEAR(moved, walkWeight * kStride * dt, 1e-5) << text;
      EXPECT_NEAR(std::stod(m[3]), x + moved, 1e-4) << text;
      x = std::stod(m[3]);
      moves.push_back(moved);
    }
  }
  EXPECT_GE(logged, 6) << run.log;
  EXPECT_NEAR(previousIdle, 0.0, 1e-5);
  EXPECT_NEAR(previousWalk, 1.0, 1e-5);
  ASSERT_GE(moves.size(), 3u);
  EXPECT_EQ(moves.front(), 0.0);  // standing still at speed 0
  EXPECT_GT(moves.back(), moves[1]);  // faster as it walks more
}

TEST(CorvexRun, MissingPluginsEndInitialisationWithItsLine) {
  struct Case {
    const char* name;
    std::vector<const char*> beside;  // libraries copied beside the executable
    const char* line;
    bool noFactory = false;  // the renderer is a library without exports
  };
  const Case cases[] = {
      {"no renderer", {"libtln_system.so"}, "ERROR! Application::CreateRenderer -- cannot locate renderer driver"},
      {"renderer without factory", {"libtln_system.so"}, "ERROR! Application::CreateRenderer -- cannot get factory",
       true},
      {"no input", {"libtln_system.so", "rendrix.so"}, "ERROR! Application::init -- cannot initialize input"},
  };
  const tln_test::TempFolder temp("tln_corvex_plugins_");
  ASSERT_FALSE(temp.path().empty());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const stdfs::path root = stdfs::path(temp.path()) / std::to_string(n++);
    const stdfs::path bin = root / "bin";
    const stdfs::path data = root / "sample";
    stdfs::create_directories(bin);
    stdfs::copy(kSample, data, stdfs::copy_options::recursive);
    tln_test::UseCompiledSampleEffects(data / "shaders");
    stdfs::copy_file(kExe, bin / "Corvex");
    for (const char* lib : c.beside) stdfs::copy_file(kExe.parent_path() / lib, bin / lib);
    if (c.noFactory) stdfs::copy_file(TLN_NOEXPORTS_LIB, bin / "rendrix.so");
    const RunResult run = RunCorvex(bin / "Corvex", data, root);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_TRUE(InOrder(run.log, {"Processor is mmx able", c.line}));
    EXPECT_EQ(run.log.find("Engine inited in: "), std::string::npos);
    EXPECT_EQ(run.log.find("Done "), std::string::npos);
    // Initialisation let its renderer go: no PhysX message.
    EXPECT_EQ(run.log.find("PhysX"), std::string::npos);
  }
}

TEST(CorvexRun, SecondInstanceStopsAtPreInitialisationAndLeavesTheLog) {
  const tln_test::TempFolder temp("tln_corvex_second_");
  ASSERT_FALSE(temp.path().empty());
  const stdfs::path root = temp.path();
  const stdfs::path data = root / "sample";
  stdfs::copy(kSample, data, stdfs::copy_options::recursive);
  tln_test::UseCompiledSampleEffects(data / "shaders");
  stdfs::create_directories(root / "run");
  // The first instance's start-up script does not end its run: it runs frames until it is told
  // to stop.
  WriteFile(data / "scripts/autoexec.lua", "LOG(\"autoexec.lua: running until stopped\")\n");
  RunningChild first(StartCorvex(data, root));
  ASSERT_GE(first.pid(), 0);
  const std::string before = WaitForLog(root, "autoexec.lua: running until stopped", first.pid());
  ASSERT_NE(before.find("autoexec.lua: running until stopped"), std::string::npos);

  const RunResult second = RunCorvex(kExe, data, root);
  const std::string during = ReadFile(LogOf(root));
  kill(first.pid(), SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(first.pid(), &status, 0), first.pid());
  first.Reaped();
  ASSERT_TRUE(WIFEXITED(second.status)) << second.status;
  // A failed pre-initialisation is a failed start.
  EXPECT_EQ(WEXITSTATUS(second.status), 1);
  // The second one wrote nothing into the first one's log, which ends with the shutdown.
  EXPECT_EQ(during.substr(0, before.size()), before);
  EXPECT_EQ(during.find("Log begins on ", during.find("Log begins on ") + 1), std::string::npos);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(InOrder(ReadFile(LogOf(root)), Joined({"autoexec.lua: running until stopped"}, kShutdown)));
}

// A termination signal ends a run whose main thread is stuck in a script that never returns,
// at start-up or while a level loads: the script stops with an error, the load stops between
// two of its stages, and the normal shutdown follows, ending with status 0.
TEST(CorvexRun, ATerminationSignalEndsARunStuckInAScriptThroughTheShutdown) {
  struct Case {
    const char* name;
    int signal;
    const char* file;    // in the data folder, begun with a script that never returns
    const char* marker;  // the line that script logs before its loop
    std::vector<std::string> lines;  // after the marker, before the shutdown
  };
  const Case cases[] = {
      {"SIGTERM at start-up", SIGTERM, "scripts/autoexec.lua", "autoexec.lua: looping", {"interrupted!"}},
      {"SIGINT at start-up", SIGINT, "scripts/autoexec.lua", "autoexec.lua: looping", {"interrupted!"}},
      {"SIGTERM in a level load", SIGTERM, "data/maps/sample/DynamicScene.lua", "DynamicScene.lua: looping",
       {"interrupted!", "-- Loading Level stopped: data/maps/sample.ssl (the program is ending) --"}},
  };
  const tln_test::TempFolder temp("tln_corvex_signal_");
  ASSERT_FALSE(temp.path().empty());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const stdfs::path root = stdfs::path(temp.path()) / std::to_string(n++);
    stdfs::create_directories(root / "run");
    const stdfs::path data = CopySample(root);
    const std::string script = std::string("LOG(\"") + c.marker + "\") while true do end\n";
    WriteFile(data / c.file, script + ReadFile(data / c.file));
    RunningChild child(StartCorvex(data, root));
    ASSERT_GE(child.pid(), 0);
    EXPECT_NE(WaitForLog(root, c.marker, child.pid()).find(c.marker), std::string::npos);
    kill(child.pid(), c.signal);
    int status = -1;
    pid_t ended = 0;
    for (int i = 0; i < 6000 && (ended = waitpid(child.pid(), &status, WNOHANG)) == 0; ++i) usleep(10000);
    if (ended != child.pid()) {
      ADD_FAILURE() << "the run did not end";
      continue;
    }
    child.Reaped();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = ReadFile(LogOf(root));
    EXPECT_TRUE(InOrder(log, Joined(Joined({c.marker}, c.lines), kShutdown))) << log;
  }
}

}  // namespace

namespace {

// The compiled effects of the sample's shaders.xml: made at the first start, kept at the next.
TEST(CorvexRun, AFirstStartGeneratesTheSevenEffectsAndTheNextKeepsThem) {
  const tln_test::TempFolder temp("tln_corvex_shaders_");
  ASSERT_FALSE(temp.path().empty());
  const stdfs::path root = temp.path();
  const stdfs::path data = root / "sample";
  stdfs::copy(kSample, data, stdfs::copy_options::recursive);
  stdfs::remove_all(data / "shaders/compiledshaders");
  const char* const shaders[] = {"diffuse", "diffuse_tiling", "specular", "tree", "bump", "env_cube_map", "bump_env_cube_map"};
  std::vector<stdfs::file_time_type> made;
  for (int start = 0; start < 2; ++start) {
    const RunResult run = RunCorvex(kExe, data, root);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(run.log.find("[ Shader builder error ]"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("[ ERROR ]Material manager"), std::string::npos) << run.log;
    int n = 0;
    for (const char* shader : shaders) {
      const stdfs::path fx = data / "shaders/compiledshaders" / (std::string(shader) + ".fx");
      // A compiled effect of the renderer's own container, with every technique of the two
      // combinations: 32 of the first (four subsets of its modifications, each plain, with all
      // lights in one technique, with one to three lights and with one to three in high
      // quality) and 2 new of the second.
      const std::string bytes = ReadFile(fx);
      tln::render::CompiledEffect effect;
      std::string line;
      ASSERT_TRUE(tln::render::ReadEffectContainer(bytes.data(), bytes.size(), fx.string(), effect, line)) << line;
      EXPECT_EQ(effect.description.techniques.size(), 34u) << shader;
      if (start == 0) {
        made.push_back(stdfs::last_write_time(fx));
      } else {
        EXPECT_EQ(stdfs::last_write_time(fx), made[size_t(n)]) << shader;
      }
      ++n;
    }
    EXPECT_EQ(std::distance(stdfs::directory_iterator(data / "shaders/compiledshaders"), stdfs::directory_iterator()), 7);
    // No failed technique left its text behind.
    EXPECT_FALSE(stdfs::exists(data / "shader_test.txt"));
  }
}

}  // namespace

namespace {

// A port no socket of this machine holds now, of the given kind, on the loopback interface.
int FreeLoopbackPort(int type) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

// Waits for the child to end, at most about two minutes; its wait status, or -1.
int WaitForEnd(RunningChild& child) {
  int status = 0;
  for (int i = 0; i < 12000; ++i) {
    if (waitpid(child.pid(), &status, WNOHANG) == child.pid()) {
      child.Reaped();
      return status;
    }
    usleep(10000);
  }
  return -1;
}

}  // namespace

// Two games on this machine, each with its own user folders, as a player would run them with
// the sample: the first hosts, the second finds it on the local network, connects, says hello
// with a vector and is welcomed; both runs then end.
TEST(CorvexRun, TwoGamesFindEachOtherOnTheLoopbackNetworkAndTalk) {
  const tln_test::TempFolder temp("tln_corvex_lan_");
  ASSERT_FALSE(temp.path().empty());
  const int gamePort = FreeLoopbackPort(SOCK_STREAM);
  const int locatorPort = FreeLoopbackPort(SOCK_DGRAM);
  struct Side {
    stdfs::path root;
    stdfs::path data;
  };
  Side sides[2];
  const char* const lines[2] = {"HostLanGame()", "JoinLanGame()"};
  for (int i = 0; i < 2; ++i) {
    sides[i].root = stdfs::path(temp.path()) / (i == 0 ? "host" : "join");
    stdfs::create_directories(sides[i].root / "run");
    sides[i].data = CopySample(sides[i].root);
    // The ports of this run, so that runs beside it do not meet; the console line a player
    // would type, run at the end of the start-up script.
    const stdfs::path cfg = sides[i].data / "data/config.cfg";
    std::string text = ReadFile(cfg);
    const std::string ports = " net_DefaultPort=\"" + std::to_string(gamePort) + "\" net_LocatorPort=\"" +
                              std::to_string(locatorPort) + "\"\n/>";
    text.replace(text.rfind("/>"), 2, ports);
    WriteFile(cfg, text);
    const stdfs::path autoexec = sides[i].data / "scripts/autoexec.lua";
    WriteFile(autoexec, ReadFile(autoexec) + "console:InputLine(\"" + lines[i] + "\")\n");
  }
  RunningChild host(StartCorvex(sides[0].data, sides[0].root));
  ASSERT_GE(host.pid(), 0);
  const std::string hosting = WaitForLog(sides[0].root, "lan.lua: hosting", host.pid());
  ASSERT_NE(hosting.find("lan.lua: hosting \"Corvex\" on map \"sample\" at port " + std::to_string(gamePort)),
            std::string::npos)
      << hosting;
  RunningChild join(StartCorvex(sides[1].data, sides[1].root));
  ASSERT_GE(join.pid(), 0);
  const int joinStatus = WaitForEnd(join);
  const int hostStatus = WaitForEnd(host);
  const std::string hostLog = ReadFile(LogOf(sides[0].root));
  const std::string joinLog = ReadFile(LogOf(sides[1].root));
  EXPECT_TRUE(WIFEXITED(joinStatus) && WEXITSTATUS(joinStatus) == 0) << joinStatus;
  EXPECT_TRUE(WIFEXITED(hostStatus) && WEXITSTATUS(hostStatus) == 0) << hostStatus;
  const std::string hostName = "127.0.0.1:" + std::to_string(gamePort);
  EXPECT_TRUE(InOrder(joinLog, {"lan.lua: looking for hosts on port " + std::to_string(locatorPort),
                                "lan.lua: found host 127.0.0.1 game \"Corvex\" map \"sample\" port " +
                                    std::to_string(gamePort),
                                "lan.lua: joined " + hostName, "lan.lua: joiner got \"welcome\" from " + hostName,
                                "lan.lua: the join session ends: welcomed"}))
      << joinLog;
  EXPECT_TRUE(InOrder(hostLog, {"lan.lua: host accepted 127.0.0.1:",
                                "lan.lua: host got \"hello\" and (1.0, 2.0, 3.0) from 127.0.0.1:",
                                "lan.lua: the host session ends: 127.0.0.1:"}))
      << hostLog;
}

namespace {

// An X server of the test's own on a free display, gone with the test.
class OwnXServer {
 public:
  OwnXServer() {
    for (int n = 60 + int(getpid() % 100); n < 400 && m_pid <= 0; n += 7) {
      if (stdfs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      m_display = ":" + std::to_string(n);
      std::fflush(nullptr);
      m_pid = fork();
      if (m_pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", m_display.c_str(), "-screen", "0", "1960x1080x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(3);
      }
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      for (int i = 0; i < 1000 && !stdfs::exists(socket); ++i) usleep(10000);
      if (!stdfs::exists(socket)) Stop();
    }
  }
  ~OwnXServer() { Stop(); }
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;
  bool ok() const { return m_pid > 0; }
  const std::string& display() const { return m_display; }
  // Runs an X tool on this display; its standard output.
  std::string Run(const std::string& command) const {
    std::string out;
    FILE* pipe = popen(("DISPLAY=" + m_display + " " + command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  // The first window whose name matches, waiting for it; empty when none comes.
  std::string Window(const std::string& name) const {
    for (int i = 0; i < 600; ++i) {
      std::string found = Run("xdotool search --name '" + name + "'");
      if (!found.empty()) return found.substr(0, found.find('\n'));
      usleep(100000);
    }
    return {};
  }

 private:
  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  std::string m_display;
  pid_t m_pid = -1;
};

// The debugger's window as the display shows it, with what changes from run to run blanked:
// the locals' value column (the frame's dt), the editor's blinking caret and its scroll bar.
bool CaptureDebugger(const OwnXServer& x, const std::string& window, const stdfs::path& file, tln_test::Picture& out) {
  x.Run("import -window " + window + " " + file.string());
  if (!tln_test::ReadPng(file.string(), out)) return false;
  for (int y = 0; y < out.height; ++y)
    for (int xx = 0; xx < out.width; ++xx) {
      const bool value = y >= out.height - 320 && xx >= 150 && xx < 300;
      const bool caret = y >= 40 && y < out.height - 360 && xx >= 56 && xx < 60;
      // The scroll bar's thumb follows the script's length, which the sample's edits change.
      const bool scrollBar = y >= 40 && y < out.height - 360 && xx >= out.width - 16;
      if (value || caret || scrollBar) out.pixels[size_t(y) * size_t(out.width) + size_t(xx)] = 0xFF808080u;
    }
  return true;
}

// Pixels further apart than the tolerance.
int Differing(const tln_test::Picture& a, const tln_test::Picture& b) {
  if (a.width != b.width || a.height != b.height) return a.width * a.height + 1;
  int n = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) n += tln_test::ChannelDistance(a.pixels[i], b.pixels[i]) > 24 ? 1 : 0;
  return n;
}

// Waits until the debugger shows the golden picture (a few glyph pixels may differ); with
// TLN_UPDATE_GOLDENS=1 it waits a while and writes the golden instead.
::testing::AssertionResult DebuggerShows(const OwnXServer& x, const std::string& window, const stdfs::path& folder,
                                         const std::string& name) {
  const std::string golden = tln_test::DataPath("frames/" + name + ".png");
  const char* update = std::getenv("TLN_UPDATE_GOLDENS");
  tln_test::Picture frame, expected;
  if (update && std::string(update) == "1") {
    sleep(6);
    if (!CaptureDebugger(x, window, folder / (name + ".png"), frame)) return ::testing::AssertionFailure() << "no capture";
    return tln_test::WritePng(golden, frame) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "cannot write";
  }
  if (!tln_test::ReadPng(golden, expected)) return ::testing::AssertionFailure() << "no golden " << golden;
  int differing = 0;
  for (int i = 0; i < 240; ++i) {
    if (CaptureDebugger(x, window, folder / (name + ".png"), frame) && (differing = Differing(frame, expected)) <= 40)
      return ::testing::AssertionSuccess();
    usleep(250000);
  }
  // Beside the test, as the frame tests leave theirs, with the whole display.
  const std::string actual = name + ".actual.png";
  tln_test::WritePng(actual, frame);
  x.Run("import -window root " + name + ".display.png");
  return ::testing::AssertionFailure() << name << ": " << differing << " pixels differ; see " << actual;
}

// The script debugger beside the game on a display of its own: shown and armed from the
// console, it stops the game-logic server's update at its breakpoint once "New game" lets the
// server run, with the current-line arrow and the update's locals; F10 steps to the next
// line, F5 runs on until the breakpoint stops the next update; a termination signal then ends
// the stopped run through the shutdown.
TEST(CorvexRun, TheDebuggerStopsTheGameAtABreakpointStepsAndResumes) {
  const OwnXServer x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  ASSERT_FALSE(x.Run("command -v xdotool").empty()) << "xdotool is missing";
  const tln_test::TempFolder temp("tln_corvex_debugger_");
  const stdfs::path root = temp.path();
  stdfs::create_directories(root / "run");
  const stdfs::path data = CopySample(root);
  // What the developer types in the console once the main menu shows.
  const stdfs::path autoexec = data / "scripts/autoexec.lua";
  WriteFile(autoexec, ReadFile(autoexec) +
                          "local startGame = OnApplicationStart\n"
                          "function OnApplicationStart()\n"
                          "  startGame()\n"
                          "  GET_GLOBAL_OBJECT(\"console\"):InputLine(\"/scriptDebug 1\")\n"
                          "  EnableDebuggerBreak(\"scripts/server.lua\", 34)\n"
                          "  LOG(\"debugger test: armed\")\n"
                          "end\n");
  RunningChild child(StartCorvex(data, root, x.display()));
  ASSERT_GE(child.pid(), 0);
  const std::string armed = WaitForLog(root, "debugger test: armed", child.pid());
  ASSERT_NE(armed.find("debugger test: armed"), std::string::npos) << armed;
  const std::string game = x.Window("^Corvex$"), debugger = x.Window("^Script debugger$");
  ASSERT_FALSE(game.empty());
  ASSERT_FALSE(debugger.empty());
  // Side by side: the debugger on the left at the size it opens with (a resize racing the stop
  // would scroll the editor elsewhere), the game on the right.
  x.Run("xdotool windowmove " + debugger + " 0 0");
  x.Run("xdotool windowmove " + game + " 936 0");
  usleep(500000);
  // The main menu's "New game".
  x.Run("xdotool mousemove --window " + game + " 511 293 click 1");
  EXPECT_TRUE(DebuggerShows(x, debugger, root, "debugger_stop"));
  x.Run("xdotool windowfocus --sync " + debugger + " key F10");
  EXPECT_TRUE(DebuggerShows(x, debugger, root, "debugger_step"));
  // The arrow leaves line 35 only when the update runs on: the breakpoint then stops the next
  // update at its line again.
  x.Run("xdotool key F5");
  EXPECT_TRUE(DebuggerShows(x, debugger, root, "debugger_stop"));
  kill(child.pid(), SIGTERM);
  int status = -1;
  pid_t ended = 0;
  for (int i = 0; i < 6000 && (ended = waitpid(child.pid(), &status, WNOHANG)) == 0; ++i) usleep(10000);
  ASSERT_EQ(ended, child.pid()) << "the run did not end";
  child.Reaped();
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_TRUE(InOrder(ReadFile(LogOf(root)), Joined({"debugger test: armed"}, kShutdown)));
}

// The sample's path walker: the level's path graph and creature type come from the files
// map-writer writes, the wall across the walker's straight way blocks the straight search,
// and the group search leads it round the wall to its goal.
TEST(CorvexRun, ThePathWalkerFindsItsWayRoundTheWall) {
  const tln_test::TempFolder temp("tln_corvex_path_");
  ASSERT_FALSE(temp.path().empty());
  const stdfs::path root = temp.path();
  const RunResult run = RunCorvex(kExe, CopySample(root), root);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.log.find("could't open"), std::string::npos);
  // Every script the sample runs compiles.
  EXPECT_EQ(run.log.find("syntax error"), std::string::npos);
  EXPECT_EQ(run.log.find("Error cannot find root"), std::string::npos);
  EXPECT_EQ(run.log.find("trace predicate"), std::string::npos);
  // 160 lattice points of the file, then the two work points.
  EXPECT_TRUE(InOrder(run.log, {"\tAI: Loading PathGraph", "PathWalk.lua: a wall of 3 boxes from (39, 73) to (41, 79)",
                                "PathWalk.lua: walker 5 placed at ", "AI: Finished Loading Server",
                                "PathWalk.lua: the path graph holds 162 points",
                                "PathWalk.lua: StraightPathFind south: Path is found leaving itself out, Position is "
                                "unreachable with itself",
                                "PathWalk.lua: StraightPathFind: Position is unreachable",
                                "PathWalk.lua: TestPathFinder: Path is found, ", "PathWalk.lua: way point 1 at ",
                                "PathWalk.lua: walker 5 at ", "PathWalk.lua: walker 5 reached its goal at (60.000000, ",
                                "server.lua: the level's objects are cleared, 16 released"}))
      << run.log;
  const std::string number = "(-?[0-9]+\\.[0-9]+)";
  const std::string at = "\\(" + number + ", " + number + ", " + number + "\\)";
  const auto point = [](const std::smatch& m) {
    Logged p;
    p.x = std::stod(m[1]);
    p.y = std::stod(m[2]);
    p.z = std::stod(m[3]);
    return p;
  };
  // A group search reports what the move tests met since the last one and empties the record:
  // the first, the walker's own box (the straight search south without the ignore table) and
  // the wall's middle box twice (the straight search to the goal and its own straight test);
  // the second, only its own meeting with the wall.
  std::vector<std::string> met;
  for (const std::string& line : tln_test::SplitLines(run.log)) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex("PathWalk\\.lua: search [12] met ([0-9]+) times the objects ([0-9 ]+)$"))) {
      met.push_back(std::string(m[1]) + ":" + std::string(m[2]));
    }
  }
  EXPECT_EQ(met, (std::vector<std::string>{"3:5 7", "1:7"})) << run.log;
  const std::vector<Logged> way = Matches(run.log, std::regex("PathWalk\\.lua: way point [0-9]+ at " + at), point);
  const std::vector<Logged> steps = Matches(run.log, std::regex("PathWalk\\.lua: walker 5 at " + at), point);
  ASSERT_GE(way.size(), 3u);
  ASSERT_FALSE(steps.empty());
  // The way starts and ends where the walker was sent, and goes round the wall's south end.
  EXPECT_EQ(way.front().x, 20.0);
  EXPECT_EQ(way.back().x, 60.0);
  EXPECT_EQ(way.back().z, 76.0);
  double southmost = 1e9;
  for (const Logged& p : way) southmost = std::min(southmost, p.z);
  EXPECT_LT(southmost, 72.0);
  // No stride ends inside the wall's box, and the last one is the goal.
  for (const Logged& p : steps) EXPECT_FALSE(p.x >= 39 && p.x <= 41 && p.z >= 73 && p.z <= 79) << p.x << ", " << p.z;
  EXPECT_EQ(steps.back().x, 60.0);
  EXPECT_EQ(steps.back().z, 76.0);
}

// The sample level's visibility objects put the box of PortalView.lua in an area that a
// segment from the camera reaches only through the terrain's cells, the near area's opening
// and the portal between the areas: the script's trace from the camera hits the box; the same
// level without that portal leaves the box out of the camera's reach.
TEST(CorvexRun, ATraceFromTheCameraPassesThroughTheSamplePortalToTheBoxBehindIt) {
  constexpr size_t kRecord = 45;
  const std::string number = "(-?[0-9]+\\.[0-9]+)";
  const std::regex hit("PortalView\\.lua: the trace from the camera at \\(" + number + ", " + number + ", " + number +
                       "\\) hits object ([0-9]+) at " + number);
  for (const bool withPortal : {true, false}) {
    SCOPED_TRACE(withPortal);
    const tln_test::TempFolder temp("tln_corvex_portal_");
    ASSERT_FALSE(temp.path().empty());
    const stdfs::path root = temp.path();
    const stdfs::path data = CopySample(root);
    const stdfs::path objects = data / "data/maps/sample/visObjects.bin";
    std::string records = ReadFile(objects);
    // Areas near and far, the portal between them, the near area's opening.
    ASSERT_EQ(records.size(), 4 * kRecord);
    if (!withPortal) {
      records.erase(2 * kRecord, kRecord);
      WriteFile(objects, records);
    }
    const RunResult run = RunCorvex(kExe, data, root);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(run.log.find("[ Scene Graph ] Can't open file"), std::string::npos);
    EXPECT_TRUE(InOrder(run.log, {"PortalView.lua: box 201 placed at ", "server.lua: update", "PortalView.lua: the trace"}))
        << run.log;
    const std::vector<Logged> hits = Matches(run.log, hit, [](const std::smatch& m) {
      Logged p;
      p.x = std::stod(m[1]);
      p.y = std::stod(m[2]);
      p.z = std::stod(m[3]);
      p.id = std::stoi(m[4]);
      p.step = std::stod(m[5]);
      return p;
    });
    if (!withPortal) {
      EXPECT_TRUE(hits.empty()) << run.log;
      EXPECT_NE(run.log.find("PortalView.lua: the trace from the camera at (40.000, 25.000, 8.000) hits nothing"),
                std::string::npos);
      continue;
    }
    ASSERT_EQ(hits.size(), 1u) << run.log;
    // From the level's camera, on the box's near face: the box is a unit cube standing on the
    // ground at (41, 33), whose face z = 32.5 the segment to (41, ground + 0.25, 33) meets at
    // 24.5 / 25 of its 29.25 units.
    EXPECT_NEAR(hits[0].x, 40.0, 1e-3);
    EXPECT_NEAR(hits[0].y, 25.0, 1e-3);
    EXPECT_NEAR(hits[0].z, 8.0, 1e-3);
    EXPECT_EQ(hits[0].id, 201);
    EXPECT_NEAR(hits[0].step, 28.66, 0.01);
  }
}

}  // namespace

namespace {

// The intro track typed in the console as a player would, once the level has loaded: from the
// next frame on the view follows the track's first leg, from its first key at (0, 5, -20) on
// the straight way towards its second key at (10, 6, -10), a step of the same length per frame.
// The track plays in game time, which follows the clock: on a loaded machine one frame longer than
// the track's four seconds ends it, and the view then stays where the track's first frame put it.
// The run therefore steps its game time by a fixed 50 ms a frame, as a demo's playback does.
TEST(CorvexRun, TheIntroTrackTypedInTheConsoleMovesTheView) {
  const tln_test::TempFolder temp("tln_corvex_cinematic_");
  ASSERT_FALSE(temp.path().empty());
  const stdfs::path root = temp.path();
  const stdfs::path data = CopySample(root);
  const stdfs::path autoexec = data / "scripts/autoexec.lua";
  WriteFile(autoexec, ReadFile(autoexec) +
                          "local startGame = OnApplicationStart\n"
                          "function OnApplicationStart()\n"
                          "  startGame()\n"
                          "  SetFixedFrameTime(50)\n"
                          "  GET_GLOBAL_OBJECT(\"console\"):InputLine(\"Cinematic:StartTrack(\\\"intro\\\")\")\n"
                          "  LOG(\"cinematic test: started\")\n"
                          "end\n"
                          "local startFrame = CameraManager.OnStartFrame\n"
                          "local frames = 0\n"
                          "function CameraManager:OnStartFrame()\n"
                          "  local p = GetCameraPosCPP()\n"
                          "  local s = GAME:Project(CVector(10, 8, 0))\n"
                          "  LOG(string.format(\"cinematic test: view at (%.4f, %.4f, %.4f) shows the end at (%.4f, %.4f)\",\n"
                          "                    p.x, p.y, p.z, s.x, s.y))\n"
                          // The run's own count of frames to its end starts after 20 of the test's:
                          // 25 frames of 50 ms stay on the first leg.
                          "  frames = frames + 1\n"
                          "  if frames > 20 then startFrame(self) end\n"
                          "end\n");
  const RunResult run = RunCorvex(kExe, data, root);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  const size_t started = run.log.find("cinematic test: started");
  ASSERT_NE(started, std::string::npos) << run.log;
  const std::string number = "(-?[0-9]+\\.[0-9]+)";
  // Each frame's camera and the screen point of the track's last key.
  struct View {
    double x, y, z, sx, sy;
  };
  std::vector<View> views;
  const std::regex viewLine("cinematic test: view at \\(" + number + ", " + number + ", " + number +
                            "\\) shows the end at \\(" + number + ", " + number + "\\)");
  for (const std::string& line : tln_test::SplitLines(run.log.substr(started))) {
    std::smatch m;
    if (std::regex_search(line, m, viewLine))
      views.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), std::stod(m[5])});
  }
  // The frame after the start shows the first key, each later one a step further on.
  ASSERT_GE(views.size(), 5u) << run.log;
  EXPECT_DOUBLE_EQ(views[0].x, 0.0);
  EXPECT_DOUBLE_EQ(views[0].y, 5.0);
  EXPECT_DOUBLE_EQ(views[0].z, -20.0);
  for (size_t i = 1; i < views.size(); ++i) {
    // 50 ms of the leg's 2000 ms: a quarter of a unit in x, a fortieth in y and a quarter in z.
    EXPECT_NEAR(views[i].x - views[i - 1].x, 0.25, 1e-3) << i;
    EXPECT_NEAR(views[i].y - views[i - 1].y, 0.025, 1e-3) << i;
    EXPECT_NEAR(views[i].z - views[i - 1].z, 0.25, 1e-3) << i;
    // The renderer's view moves with the camera: the track's last key shows elsewhere on screen.
    EXPECT_TRUE(views[i].sx != views[i - 1].sx || views[i].sy != views[i - 1].sy) << i;
  }
  // Still on the first leg at the run's end.
  EXPECT_LE(views.back().x, 10.0);
  if (::testing::Test::HasFailure()) ADD_FAILURE() << run.log;
}

}  // namespace

namespace {

// A demo's round trip on a display of its own, as a player makes it: "/saveDemo sample" records
// while W is held and let go, "/stopDemo" ends the recording, and "/playDemo demo000.dem"
// gives the game the same movement keys on the same frames counted from each one's start.
TEST(CorvexRun, ADemoRecordedWhileWIsHeldPlaysBackTheSameKeysOnTheSameFrames) {
  const OwnXServer x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  ASSERT_FALSE(x.Run("command -v xdotool").empty()) << "xdotool is missing";
  const tln_test::TempFolder temp("tln_corvex_demo_");
  const stdfs::path root = temp.path();
  stdfs::create_directories(root / "run");
  const stdfs::path data = CopySample(root);
  // The test's two console lines wait for a file of its own each, looked for once a frame.
  const stdfs::path stop = root / "stop", play = root / "play";
  const stdfs::path autoexec = data / "scripts/autoexec.lua";
  WriteFile(autoexec, ReadFile(autoexec) +
                          "local startGame = OnApplicationStart\n"
                          "function OnApplicationStart()\n"
                          "  startGame()\n"
                          "  GET_GLOBAL_OBJECT(\"console\"):InputLine(\"/saveDemo sample\")\n"
                          "  LOG(\"demo test: recording\")\n"
                          "end\n"
                          "local demoFrame, demoForward = 0, nil\n"
                          "local controls = CameraManager.OnGameControls\n"
                          "function CameraManager:OnGameControls(forward, back, right, left)\n"
                          "  demoFrame = demoFrame + 1\n"
                          "  if forward ~= demoForward then\n"
                          "    demoForward = forward\n"
                          "    LOG(string.format(\"demo test: frame %d forward=%s\", demoFrame, tostring(forward)))\n"
                          "  end\n"
                          "  controls(self, forward, back, right, left)\n"
                          "end\n"
                          "local startFrame = CameraManager.OnStartFrame\n"
                          "local steps = {{\"" + stop.string() + "\", \"/stopDemo\"}, {\"" + play.string() +
                          "\", \"/playDemo demo000.dem\"}}\n"
                          "function CameraManager:OnStartFrame()\n"
                          "  for i, step in ipairs(steps) do\n"
                          "    local f = io.open(step[1])\n"
                          "    if f then\n"
                          "      f:close()\n"
                          "      os.remove(step[1])\n"
                          "      if i == 2 then demoFrame, demoForward = 0, nil end\n"
                          "      LOG(\"demo test: \" .. step[2])\n"
                          "      GET_GLOBAL_OBJECT(\"console\"):InputLine(step[2])\n"
                          "    end\n"
                          "  end\n"
                          "  startFrame(self)\n"
                          "end\n");
  RunningChild child(StartCorvex(data, root, x.display()));
  ASSERT_GE(child.pid(), 0);
  const std::string recording = WaitForLog(root, "demo test: frame 1 forward=false", child.pid());
  ASSERT_NE(recording.find("demo test: recording"), std::string::npos) << recording;
  const std::string game = x.Window("^Corvex$");
  ASSERT_FALSE(game.empty());
  x.Run("xdotool windowfocus --sync " + game);
  x.Run("xdotool keydown w");
  WaitForLog(root, "forward=true", child.pid());
  usleep(500000);
  x.Run("xdotool keyup w");
  usleep(500000);
  WriteFile(stop, "");
  ASSERT_NE(WaitForLog(root, "demo test: /stopDemo", child.pid()).find("demo test: /stopDemo"), std::string::npos);
  EXPECT_TRUE(stdfs::exists(data / "demo000.dem"));
  WriteFile(play, "");
  ASSERT_NE(WaitForLog(root, "demo test: /playDemo", child.pid()).find("demo test: /playDemo"), std::string::npos);
  // The playback has let W go once the log shows its third line after the start.
  std::string log;
  for (int i = 0; i < 3000; ++i) {
    log = ReadFile(LogOf(root));
    size_t lines = 0;
    for (size_t at = log.find("demo test: frame", log.find("demo test: /playDemo")); at != std::string::npos;
         at = log.find("demo test: frame", at + 1))
      ++lines;
    if (lines >= 3) break;
    usleep(10000);
  }
  kill(child.pid(), SIGTERM);
  WaitForEnd(child);
  const size_t stopped = log.find("demo test: /stopDemo"), played = log.find("demo test: /playDemo");
  ASSERT_NE(played, std::string::npos) << log;
  const std::regex frameLine("demo test: (frame [0-9]+ forward=(true|false))");
  const auto framesIn = [&](const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& line : tln_test::SplitLines(text)) {
      std::smatch m;
      if (std::regex_search(line, m, frameLine)) out.push_back(m[1]);
    }
    return out;
  };
  const std::vector<std::string> recorded = framesIn(log.substr(0, stopped));
  ASSERT_EQ(recorded.size(), 3u) << log;
  EXPECT_EQ(recorded[0], "frame 1 forward=false");
  EXPECT_NE(recorded[1].find("forward=true"), std::string::npos);
  EXPECT_EQ(framesIn(log.substr(played)), recorded) << log;
}

}  // namespace
