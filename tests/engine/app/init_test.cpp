// Engine initialisation and shutdown in this process: an existing window, the windowed size,
// the crash reporter's settings, the failure rows and what they release, and a shutdown that
// releases each thing once. The renderer is the real plug-in, the input the fake one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/app/CrashReporter.h"
#include "engine/app/Splash.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/CrashHandler.h"
#include "engine/core/Log.h"
#include "engine/scene/SceneGraph.h"
#include "engine/script/Profiler.h"
#include "platform/base/Library.h"
#include "platform/renderer/RendererControl.h"
#include "platform/win/SystemInfo.h"
#include "platform/win/Window.h"
#include "tests/support/file_read.h"
#include "tests/support/temp_folder.h"

namespace tln {
namespace {

namespace stdfs = std::filesystem;
using tln_test::ReadFile;
using tln_test::WriteFile;

// The game's answers to its two start-up hooks.
class HookedApp : public Application {
 public:
  int impulses = 1;
  int media = 1;
  int InitImpulses() override { return impulses; }
  int InitMedia() override { return media; }
};

// A data folder and the user's folders of their own under a scratch root; the configuration
// the profile folder holds is the case's.
class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_temp.path().empty());
    m_oldCwd = stdfs::current_path();
    for (const char* name : {"XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
      const char* old = std::getenv(name);
      m_oldEnv.emplace_back(name, old ? old : "");
    }
    for (CVar* var : Touched()) m_saved.emplace_back(var->GetText().c_str());
    DropLog();
  }
  void TearDown() override {
    stdfs::current_path(m_oldCwd);
    for (const auto& [name, value] : m_oldEnv) {
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    RemoveCrashSignalHandlers();
    DropLog();
    Restore();
  }

  static EngineConfig& Cfg() { return g_Kernel->GetEngineCfg(); }
  // What the cases' configurations and initialisation change.
  static std::vector<CVar*> Touched() {
    EngineConfig& cfg = Cfg();
    return {&cfg.r_fullScreen, &cfg.r_width, &cfg.r_height, &cfg.lsScaleMultiplier, &cfg.r_resolutionSelector,
            &cfg.levFileName, &cfg.r_dxcursor};
  }
  // Each case starts from the configuration the test found.
  void Restore() {
    const std::vector<CVar*> touched = Touched();
    for (size_t i = 0; i < touched.size() && i < m_saved.size(); ++i) touched[i]->SetFromText(m_saved[i].c_str(), true);
    SetSceneGridScale(Cfg().lsScaleMultiplier.GetFloat());
  }
  static void DropLog() {
    delete g_Kernel->m_Log;
    g_Kernel->m_Log = nullptr;
  }

  // A fresh tree; the configuration text goes into the profile folder (none when empty).
  void NewTree(const std::string& name, const std::string& config) {
    stdfs::current_path(m_oldCwd);
    DropLog();
    Restore();
    m_root = stdfs::path(m_temp.path()) / name;
    WriteFile(m_root / "game/data/config.cfg", "<config/>\n");
    WriteFile(m_root / "game/data/FileServer.cfg",
              "<?xml version=\"1.0\" ?>\n<FileServer enableMapping=\"0\">\n"
              "<Folder name=\"data_engine\" path=\"\" gdpPath=\"\" />\n</FileServer>\n");
    stdfs::create_directories(m_root / "run");
    ::setenv("XDG_DATA_HOME", (m_root / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
    if (!config.empty()) WriteFile(m_root / "home/corvex/config.cfg", config);
    stdfs::current_path(m_root / "game");
  }
  std::string LogText(const Application& app) const {
    return ReadFile(app.GetLogPath().c_str());
  }

  const tln_test::TempFolder m_temp{"tln_init_"};
  stdfs::path m_root;
  stdfs::path m_oldCwd;
  std::vector<std::pair<std::string, std::string>> m_oldEnv;
  std::vector<std::string> m_saved;
};

// Whether the texts appear in the text in this order.
bool InOrder(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const std::string& part : parts) {
    const size_t found = text.find(part, at);
    if (found == std::string::npos) return false;
    at = found + part.size();
  }
  return true;
}

TEST_F(InitTest, ExistingWindowKeepsItsSizeAndLoadsNoInput) {
  NewTree("existing", "<config r_fullScreen=\"0\" r_width=\"1024\" r_height=\"768\" lsScaleMultiplier=\"-2\"/>\n");
  HookedApp app;
  ASSERT_TRUE(app.PreInit(nullptr, CStr("Corvex.log"), CStr("-path ."), CStr("data\\config.cfg")));
  void* window = win::CreateMainWindow("host", 320, 200, nullptr);
  ASSERT_TRUE(app.init(nullptr, nullptr, CStr("config.cfg"), window));

  EXPECT_EQ(app.GetInput(), nullptr);
  EXPECT_NE(app.GetRenderer(), nullptr);
  EXPECT_NE(app.GetPhysicEngine(), nullptr);
  EXPECT_EQ(app.GetMainWindow(), window);
  // Windowed: the configured size gives way to the window's client size.
  EXPECT_EQ(Cfg().r_width.GetInt(), 320);
  EXPECT_EQ(Cfg().r_height.GetInt(), 200);
  // A multiplier below zero counts as 1.
  EXPECT_FLOAT_EQ(GetSceneGridScale().tile, 0.64f);
  ASSERT_NE(app.GetSplash(), nullptr);
  EXPECT_FALSE(app.GetSplash()->IsRunning());
  EXPECT_EQ(Cfg().levFileName.GetText(), CStr("Empty"));

  // The crash reporter was told the log this run really writes.
  const CrashReporterSettings& crash = GetCrashReporterSettings();
  EXPECT_TRUE(crash.filterInstalled);
  EXPECT_EQ(crash.appName, "Corvex");
  EXPECT_EQ(crash.logFiles, std::vector<std::string>{app.GetLogPath().c_str()});
  EXPECT_EQ(crash.reportFolder, (m_root / "home/corvex").string());
  EXPECT_EQ(crash.supportPort, 9999);
  EXPECT_TRUE(crash.supportEmail.empty());

  const std::string log = LogText(app);
  EXPECT_TRUE(InOrder(log, {"Path: ", "Exe: ", "Computer name: ", "Cpu: ", "Cpu clock: ~", "Processor is mmx able",
                            "NOTE! Application::init -- input module was not inited deliberately",
                            "----------------------- Engine inited in: "}));
  EXPECT_EQ(log.find("WARNING! Application::init -- cannot open cfg: "), std::string::npos);

  app.Shutdown();
  EXPECT_EQ(app.GetRenderer(), nullptr);
  // The physics engine goes at shutdown too.
  EXPECT_EQ(app.GetPhysicEngine(), nullptr);
  const std::vector<std::string> done = {"Done Proc tex Thread", "Done fonts", "Done UI", "Done Sound", "Done Input",
                                         "Done Physic", "Done Render", "Done Impulses", "Done Hooks"};
  EXPECT_TRUE(InOrder(LogText(app), done));
  // The configuration went back to the profile folder.
  EXPECT_NE(ReadFile(m_root / "home/corvex/config.cfg").find("r_width=\"320\""), std::string::npos);
  // A second shutdown finds everything released already.
  app.Shutdown();
  EXPECT_EQ(app.GetRenderer(), nullptr);
}

// Sets or clears an answer of every renderer the plug-in makes from now on (initialisation
// makes its own).
void SetNewRendererAnswer(tln::Library& plugin, RendererAnswer op, int value, bool set) {
  using Setter = void (*)(int, int, bool);
  auto setter = reinterpret_cast<Setter>(plugin.GetSymbol("rendrixSetNewRendererAnswer"));
  ASSERT_NE(setter, nullptr);
  setter(static_cast<int>(op), value, set);
}

TEST_F(InitTest, FailureRowsCloseTheSplashAndReleaseWhatTheyMade) {
  struct Case {
    const char* name;
    int impulses;
    int media;
    int rendererInit;   // the renderer's answers (1 as it would)
    int createDevice;
    const char* line;  // "" for a row without a message
    bool messageBox;   // "cannot initialize 3d" told to the user
  };
  const Case cases[] = {
      {"renderer initialisation fails", 1, 1, 0, 1, "ERROR! Application::init -- cannot create device", false},
      {"device cannot be created", 1, 1, 1, 0, "ERROR! Application::init -- cannot initialize 3d", true},
      {"impulses fail", 0, 1, 1, 1, "Error: fail to init impulses", false},
      {"media fail", 1, 0, 1, 1, "", false},
  };
  tln::Library plugin;
  ASSERT_TRUE(plugin.Load("rendrix.dll")) << plugin.LastError();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewTree("row" + std::to_string(n++), "");
    SetNewRendererAnswer(plugin, RendererAnswer::Init, c.rendererInit, c.rendererInit != 1);
    SetNewRendererAnswer(plugin, RendererAnswer::CreateDevice, c.createDevice, c.createDevice != 1);
    win::ClearShownErrorMessages();
    HookedApp app;
    app.impulses = c.impulses;
    app.media = c.media;
    ASSERT_TRUE(app.PreInit(nullptr, CStr("Corvex.log"), CStr("-path ."), CStr("data\\config.cfg")));
    EXPECT_FALSE(app.init(nullptr, nullptr, CStr("config.cfg"), nullptr));
    SetNewRendererAnswer(plugin, RendererAnswer::Init, 0, false);
    SetNewRendererAnswer(plugin, RendererAnswer::CreateDevice, 0, false);
    ASSERT_NE(app.GetSplash(), nullptr);
    EXPECT_FALSE(app.GetSplash()->IsRunning());
    const std::string log = LogText(app);
    EXPECT_TRUE(InOrder(log, {"WARNING! Application::init -- cannot open cfg: ", c.line}));
    EXPECT_EQ(log.find("Engine inited in: "), std::string::npos);
    using Shown = std::vector<std::pair<std::string, std::string>>;
    const Shown told = c.messageBox ? Shown{{"cannot initialize 3d", "error"}} : Shown{};
    EXPECT_EQ(win::ShownErrorMessages(), told);
    // A device that cannot be made releases the renderer (one that fails its initialisation
    // goes at shutdown); a failure once the input runs releases everything, since the entry
    // calls no shutdown after a failed start.
    const bool afterInput = c.impulses == 0 || c.media == 0;
    if (c.createDevice != 1 || afterInput) {
      EXPECT_EQ(app.GetRenderer(), nullptr);
    }
    if (afterInput) {
      EXPECT_EQ(app.GetInput(), nullptr);
      EXPECT_EQ(app.GetPhysicEngine(), nullptr);
      EXPECT_EQ(app.GetSound(), nullptr);
    }
    // A shutdown after the failure releases nothing twice.
    app.Shutdown();
    EXPECT_EQ(app.GetRenderer(), nullptr);
    EXPECT_EQ(app.GetPhysicEngine(), nullptr);
  }
}

TEST_F(InitTest, CursorStepAndProfilersOfTheFinishedStart) {
  struct Case {
    const char* config;
    bool systemCursorHidden;
  };
  const Case cases[] = {
      {"<config r_dxcursor=\"0\"/>\n", true},
      {"<config r_dxcursor=\"1\"/>\n", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    NewTree("cursor" + std::to_string(n++), c.config);
    while (win::ShowCursor(true) < 0) {
    }
    HookedApp app;
    ASSERT_TRUE(app.PreInit(nullptr, CStr("Corvex.log"), CStr("-path ."), CStr("data\\config.cfg")));
    ASSERT_TRUE(app.init(nullptr, nullptr, CStr("config.cfg"), nullptr));
    // Without the renderer's cursor the system's is hidden and none is current.
    EXPECT_EQ(win::GetCursorCount() < 0, c.systemCursorHidden);
    if (c.systemCursorHidden) {
      EXPECT_EQ(win::GetCursor(), nullptr);
    }
    EXPECT_EQ(Cfg().r_dxcursor.GetBool(), !c.systemCursorHidden);

    // The two profilers the start adds, the first one's index kept for the physics step.
    const ProfilerStack& stack = app.GetProfilerStack();
    const Profiler* physics = stack.GetProfiler(g_profPhysicSimulate);
    ASSERT_NE(physics, nullptr);
    EXPECT_STREQ(physics->GetName(), "Physic Simulate");
    EXPECT_EQ(physics->GetAverageFrames(), 30);
    EXPECT_EQ(physics->GetLimit(), 5.0);
    EXPECT_EQ(physics->GetFlag(), 1);
    const Profiler* net = stack.GetProfiler(g_profPhysicSimulate + 1);
    ASSERT_NE(net, nullptr);
    EXPECT_STREQ(net->GetName(), "NetManager");
    EXPECT_EQ(net->GetAverageFrames(), 30);
    EXPECT_EQ(net->GetLimit(), 10.0);
    EXPECT_EQ(net->GetFlag(), 0);
    app.Shutdown();
  }
  while (win::ShowCursor(true) < 0) {
  }
}

TEST_F(InitTest, ZeroSizedWindowGrowsAndTheResolutionDialogKeepsOrFails) {
  struct Case {
    const char* name;
    const char* config;
    int windowSize;            // of the existing window
    std::vector<int> answers;  // of the resolution dialog
    bool ok;
    int width;  // r_width afterwards
    const char* line;
  };
  const char* const kSelector =
      "<config r_resolutionSelector=\"1\" r_fullScreen=\"1\" r_width=\"1024\" r_height=\"768\"/>";
  const Case cases[] = {
      {"zero window, windowed", "<config r_fullScreen=\"0\"/>", 0, {}, true, 800,
       "WARNING! Application::init -- zero window rect, expanding"},
      {"dialog keeps the configuration", kSelector, 320, {0}, true, 1024, "----------------------- Engine inited in: "},
      {"dialog cancelled", kSelector, 320, {-1}, false, 1024, "Processor is mmx able"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewTree("window" + std::to_string(n++), c.config);
    win::ClearShownListDialogs();
    win::SetScriptedListChoices(c.answers);
    HookedApp app;
    ASSERT_TRUE(app.PreInit(nullptr, CStr("Corvex.log"), CStr("-path ."), CStr("data\\config.cfg")));
    void* window = win::CreateMainWindow("host", c.windowSize, c.windowSize, nullptr);
    EXPECT_EQ(app.init(nullptr, nullptr, CStr("config.cfg"), window), c.ok);
    win::SetScriptedListChoices({});
    EXPECT_EQ(Cfg().r_width.GetInt(), c.width);
    EXPECT_TRUE(InOrder(LogText(app), {c.line}));
    if (!c.answers.empty()) {
      ASSERT_EQ(win::ShownListDialogs().size(), 1u);
      EXPECT_EQ(win::ShownListDialogs()[0].caption, "Choose resolution ");
      ASSERT_FALSE(win::ShownListDialogs()[0].items.empty());
      EXPECT_EQ(win::ShownListDialogs()[0].items[0], "1024x768, fullscreen,from config file");
    }
    app.Shutdown();
    win::DestroyWindow(window);
  }
}

}  // namespace
}  // namespace tln
