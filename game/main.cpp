// The program entry: builds the game's application, pre-initialises it on the data folder,
// initialises the engine, runs its frame loop and shuts it down.
// Placeholder: the least form of the game's application until the game layer lands: its media
// steps say what they stand for.
#include <cstdio>
#include <string>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/app/Application.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/ui/UISerialization.h"
#include "game/impulses/PlanetImpulse.h"
#include "platform/win/Window.h"

namespace {

// The icon resource the entry hands to initialisation.
constexpr intptr_t kIconResource = 101;

void LogLine(const char* text) { tln::KernelLog(".\\game\\main", 0, text, tln::kLogInfo); }

// The main menu's layout, which the game shows first.
constexpr const char* kMainMenuLayout = "data/gamedata/Interface/MainMenu/mainMenu.xml";

class CorvexApp : public tln::Application {
 public:
  CorvexApp() {
    if (g_Kernel && g_Kernel->m_classManager) {
      g_Kernel->m_classManager->RegisterClass(&tln::GameImpulse::StaticClass());
      g_Kernel->m_classManager->RegisterClass(&game::PlanetImpulse::StaticClass());
    }
  }
  // The game's impulses, made by class name; a class that cannot be made fails the start.
  int InitImpulses() override {
    tln::IScriptable* made = g_Kernel ? g_Kernel->New("PlanetImpulse") : nullptr;
    if (!made || !made->IsKindOf(&game::PlanetImpulse::StaticClass())) {
      delete made;
      return 0;
    }
    auto* impulses = static_cast<game::PlanetImpulse*>(made);
    SetImpulses(impulses);
    return impulses->Init();
  }
  // The key bindings and the main menu; the rest of the game's media is not loaded.
  int InitMedia() override {
    LogLine("Placeholder: CTalon3d::InitMedia -- only the key bindings and the main menu are loaded");
    if (tln::GameImpulse* impulses = GetImpulses()) impulses->LoadProfile();
    if (tln::ui::Wnd* menu = tln::ui::LoadDialog(CStr(kMainMenuLayout))) AddChild(menu);
    return 1;
  }
  void DoneMedia() override { LogLine("Placeholder: CTalon3d::DoneMedia -- nothing to release"); }
  // The frame's three render stages, as the game's frame step calls them.
  void FrameUpdate() override {
    for (int stage = 0; stage < 3; ++stage) RenderCallback(stage, false);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }

  tln::win::ChooseWindowBackend();
  auto* app = new CorvexApp();
  // Pre-initialisation tells its own failures on standard error.
  bool started = app->PreInit(nullptr, CStr("Corvex.log"), CStr(commandLine.c_str()), CStr("data\\config.cfg"));
  if (started) {
    started = app->init(nullptr, reinterpret_cast<void*>(kIconResource), CStr("config.cfg"), nullptr);
    if (!started) std::fprintf(stderr, "Corvex: initialisation failed (see %s)\n", app->GetLogPath().c_str());
  }
  if (started) {
    // The first display-mode switch shows the main window.
    tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
    app->SwitchDisplayMode(app->GetMainWindow(), cfg.r_width.GetInt(), cfg.r_height.GetInt(), cfg.r_fullScreen.GetBool(),
                           true);
    app->Run();
    app->Shutdown();
    std::printf("Corvex: log written to %s\n", app->GetLogPath().c_str());
  }
  delete app;
  return started ? 0 : 1;
}
