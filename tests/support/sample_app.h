#pragma once
// The engine started as the game starts it, on a copy of the sample data folder: a scratch
// root holding the copy ("sample", the working folder while the object lives) and the user's
// folders, and an application whose two game hooks answer without the game.
#include <filesystem>
#include <memory>
#include <string>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/core/CrashHandler.h"
#include "engine/core/Log.h"
#include "platform/win/Window.h"
#include "tests/support/compiled_effects.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace tln_test {

// The game's two start-up hooks, answered without the game.
class HookedApp : public tln::Application {
 public:
  int InitImpulses() override { return 1; }
  int InitMedia() override { return 1; }
};

class SampleAppFolder {
 public:
  // prefix names the scratch root.
  explicit SampleAppFolder(const std::string& prefix) : m_temp(prefix) {
    if (m_temp.path().empty()) return;
    m_oldCwd = std::filesystem::current_path();
    const std::filesystem::path root = m_temp.path();
    std::filesystem::copy(TLN_SAMPLE_DIR, root / "sample", std::filesystem::copy_options::recursive);
    UseCompiledSampleEffects(root / "sample/shaders");
    std::filesystem::create_directories(root / "run");
    m_home = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (root / "home").c_str());
    m_run = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", (root / "run").c_str());
    std::filesystem::current_path(root / "sample");
    DropLog();
    m_ready = true;
  }
  ~SampleAppFolder() {
    if (!m_ready) return;
    std::filesystem::current_path(m_oldCwd);
    m_home.reset();
    m_run.reset();
    tln::RemoveCrashSignalHandlers();
    DropLog();
    // The main window's end posted the thread's quit message: the next application of the
    // program must not read it as its own.
    tln::win::ClearMessages();
  }
  SampleAppFolder(const SampleAppFolder&) = delete;
  SampleAppFolder& operator=(const SampleAppFolder&) = delete;

  bool ready() const { return m_ready; }
  std::filesystem::path root() const { return m_temp.path(); }
  // Starts the application on the copy as the game does; false when a step fails.
  static bool Start(tln::Application& app) {
    return app.PreInit(nullptr, CStr("Corvex.log"), CStr("-path ."), CStr("data\\config.cfg")) &&
           app.init(nullptr, nullptr, CStr("config.cfg"), nullptr);
  }

 private:
  static void DropLog() {
    delete g_Kernel->m_Log;
    g_Kernel->m_Log = nullptr;
  }

  const TempFolder m_temp;
  std::filesystem::path m_oldCwd;
  std::unique_ptr<ScopedEnv> m_home;
  std::unique_ptr<ScopedEnv> m_run;
  bool m_ready = false;
};

}  // namespace tln_test
