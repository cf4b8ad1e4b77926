#include "game/Entry.h"

#include <cstdio>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "game/Talon3d.h"

namespace game {

void ShowMessageBox(const CStr& caption, const CStr& text) {
  tln::KernelLog(".\\game\\Entry", 0, (caption + CStr(": ") + text).c_str(), tln::kLogError);
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

CStr InitFailureMessage(const CTalon3d& app) {
  if (!app.GetRenderer() || app.GetPhysicEngine()) return CStr();
  return CStr(kPhysXMessageHead) + app.GetPhysXDriverPage() + CStr(kPhysXMessageTail);
}

// The exit status follows the system's convention: 0 after a run that ended normally, 1 when
// the start failed (a second instance, no data folder, or initialisation), so that a failed
// start is never taken for success.
int RunGame(CTalon3d& app, const CStr& commandLine) {
  // Pre-initialisation tells its own failures on standard error.
  if (!app.PreInit(nullptr, CStr("Corvex.log"), commandLine, CStr("data\\config.cfg"))) return 1;
  // The window icon is resource 101; windows here carry none.
  void* const icon = nullptr;
  if (!app.init(nullptr, icon, CStr("config.cfg"), nullptr)) {
    const CStr message = InitFailureMessage(app);
    if (!message.IsEmpty()) ShowMessageBox(CStr("Error"), message);
    std::fprintf(stderr, "Corvex: initialisation failed (see %s)\n", app.GetLogPath().c_str());
    return 1;
  }
  // The first display-mode switch shows the main window.
  tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
  app.SwitchDisplayMode(app.GetMainWindow(), cfg.r_width.GetInt(), cfg.r_height.GetInt(), cfg.r_fullScreen.GetBool(),
                        true);
  app.PostEvent(tln::kEventStartCommand, 0, 0, 0, 0);
  // The frame loop's own result (1) only says that it ended.
  app.Run();
  app.Shutdown();
  std::printf("Corvex: log written to %s\n", app.GetLogPath().c_str());
  return 0;
}

}  // namespace game
