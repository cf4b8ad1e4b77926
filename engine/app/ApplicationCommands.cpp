// The application as a console handler: its developer commands (quitting, display mode,
// statistics switches, dumps, reloads, script descriptions) and their registration.
//
// The renderer operations the commands call, by their slot in the renderer's table:
//
//   slot  operation (IRenderer)         used by
//   245   SetMultiSampling (samples)    r_setMultiSampling, only for a count other than 0
//   250   ReloadTextures () -> bool     r_reloadTextures (true: every texture reloaded)
//   276   DumpTextures ()               dumpTextures
//   352   ReloadShaders () -> bool      r_reloadShaders (true: every shader reloaded)
#include <memory>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/file/DiskFs.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/landscape/Landscape.h"
#include "engine/world/World.h"

namespace tln {

namespace {

EngineConfig* Cfg() { return g_Kernel ? g_Kernel->m_engineCfg : nullptr; }

IConsole* Console() {
  EngineConfig* cfg = Cfg();
  return cfg ? cfg->GetConsole() : nullptr;
}

void Print(const CStr& text) {
  if (IConsole* console = Console()) console->Print(text);
}

void Print(const char* text) { Print(CStr(text)); }

// Token index as an owned text: the parser's token buffer is overwritten by its next call.
CStr Token(ConsoleArgs& args, int index) { return CStr(args.GetArg(index)); }

// Number tokens read like atoi but saturate at the int range instead of overflowing.
int NumberToken(ConsoleArgs& args, int index) { return args.GetArgInt(index); }

int Flip(bool& flag) {
  flag = !flag;
  return flag ? 1 : 0;
}

// "\nDescription:\n", the text or the not-found line, "\n".
void PrintDescription(const CStr& text, const char* notFound) {
  Print("\nDescription:\n");
  if (text.IsEmpty()) {
    Print(notFound);
  } else {
    Print(text + CStr("\n"));
  }
  Print("\n");
}

void ReloadBeachsets() {
  World* world = GetClientWorld();
  if (!world) return;
  Landscape* terrain = world->GetLandscape();
  if (!terrain) return;
  const Level* level = world->GetCurrentLevel();
  const CStr path = world->GetMapFilePath(level ? level->GetBeachSetsFileName() : CStr(""));
  terrain->GetShores().ClearBeachsets();
  terrain->GetShores().LoadBeachsets(path);
  // The old list's indexes and timer counts mean nothing in the new one.
  terrain->GetShores().ReassignBeachSets();
}

}  // namespace

const Application::ConsoleCommandEntry Application::kConsoleCommands[kConsoleCommandCount] = {
    {"quit", kCmdQuit},
    {"exit", kCmdQuit},
    {"benchmark", kCmdBenchmark},
    {"mem_footprint", kCmdMemFootprint},
    {"mem_debug", kCmdMemDebug},
    {"mem_showstats", kCmdMemShowStats},
    {"net_showstats", kCmdNetShowStats},
    {"showProfilers", kCmdShowProfilers},
    {"showCounters", kCmdShowCounters},
    {"resetFilesystem", kCmdResetFilesystem},
    {"descExport", kCmdDescExport},
    {"descNative", kCmdDescNative},
    {"descClass", kCmdDescClass},
    {"dumpTextures", kCmdDumpTextures},
    {"r_videomode", kCmdVideoMode},
    {"r_reloadShaders", kCmdReloadShaders},
    {"r_showStats", kCmdRendererShowStats},
    {"r_reloadTextures", kCmdReloadTextures},
    {"r_setMultiSampling", kCmdSetMultiSampling},
    {"reloadBeashes", kCmdReloadBeachsets},
    {"physics_showStats", kCmdPhysicsShowStats},
    {"s_drawPlayingcues", kCmdDrawPlayingCues},
    {"lua_profiler", kCmdLuaProfiler},
    {"lua_profiler_dump", kCmdLuaProfilerDump},
};

void Application::RegisterConsoleCommands() {
  IConsole* console = Console();
  if (!console) return;
  for (const ConsoleCommandEntry& command : kConsoleCommands) console->RegisterCommand(command.name, command.id, this);
}

// ---- the commands that take arguments or do more than one thing ---------------------------

namespace {

// "r_videomode <width> <height> [<fullscreen>]": posts the display-mode event.
int PostVideoMode(Application& app, ConsoleArgs& args) {
  const int count = args.GetArgCount();
  if (count < 3) {
    Print("Usage: /videomode <width> <heigth> [<fullscreen>]\n");
    return 0;
  }
  const int width = NumberToken(args, 1);
  const int height = NumberToken(args, 2);
  // Only a line of exactly four tokens carries the full-screen flag.
  const int fullscreen = count == 4 ? NumberToken(args, 3) : 0;
  app.PostEvent(kEventDisplayMode, width, height, fullscreen, 0, CStr());
  return 0;
}

int ResetFilesystem(const Application& app) {
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  if (!server) return 0;
  server->Reset();
  // The root the application started with: an empty root would leave every alias
  // pointing below the working folder instead of the data folder.
  return server->LoadConfig(CStr("data/FileServer.cfg"), app.GetDataFolder()) ? 1 : 0;
}

int ExportDescriptions(Application& app, ConsoleArgs& args) {
  const int count = args.GetArgCount();
  if (count < 2) {
    Print("Usage: /descExport <file name> [skip empty? (yes by default)]\n");
    return 0;
  }
  const CStr file = Token(args, 1);
  const bool skipEmpty = count < 3 || NumberToken(args, 2) == 1;
  if (!app.DescExport(file, skipEmpty)) return 0;
  // An absolute path is a name below the data folder: the line tells where that is.
  CStr written = file;
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  CStr disk;
  if (file.c_str()[0] == '/' && server) server->GetDiskPath(file, disk);
  if (!disk.IsEmpty()) written = CStr(fs::disk::LexicalAbsolute(disk.c_str()).c_str());
  Print(CStr("Export description is saved to ") + written + CStr("\n"));
  return 1;
}

// "<command> <name>": the description describe gives of the name, or the usage line.
template <typename Describe>
int PrintNamedDescription(ConsoleArgs& args, const char* usage, const char* notFound, Describe describe) {
  if (args.GetArgCount() < 2) {
    Print(usage);
    return 0;
  }
  const CStr name = Token(args, 1);
  CStr text;
  describe(name, text);
  PrintDescription(text, notFound);
  return 0;
}

const Class* FindClassByName(const CStr& name) {
  if (!g_Kernel || !g_Kernel->m_classManager) return nullptr;
  for (const Class* cls : g_Kernel->m_classManager->GetClasses()) {
    if (cls && cls->m_name && name == cls->m_name) return cls;
  }
  return nullptr;
}

// A renderer reload with its line on the console; 1 when everything reloaded.
int Reload(IRenderer* renderer, bool (IRenderer::*reload)(), const char* done, const char* failed) {
  const bool ok = renderer && (renderer->*reload)();
  Print(ok ? done : failed);
  return ok ? 1 : 0;
}

int SetMultiSampling(IRenderer* renderer, ConsoleArgs& args) {
  if (args.GetArgCount() < 2) {
    Print("Usage: /r_setMultiSampling <num samples> \n");
    return 0;
  }
  const int samples = NumberToken(args, 1);
  // Forced: the variable is read-only to the console's variable lines.
  if (EngineConfig* cfg = Cfg()) cfg->r_multiSampling.SetInt(samples, true);
  if (samples != 0 && renderer) renderer->SetMultiSampling(samples);
  Print("Set multi sampling - OK\n");
  return 1;
}

}  // namespace

int Application::OnConsoleCommand(int id, ConsoleArgs* args) {
  if (!args) return 0;
  switch (id) {
    case kCmdQuit:
      PostEvent(kEventQuit, 0, 0, 0, 0, CStr());
      return 0;
    case kCmdBenchmark:
      return RunBenchmark();
    case kCmdVideoMode:
      return PostVideoMode(*this, *args);
    case kCmdMemFootprint:
      if (g_Kernel) g_Kernel->DumpMemoryFootprint(0);
      return 0;
    case kCmdMemShowStats:
      return Flip(m_showMemStats);
    case kCmdNetShowStats:
      return Flip(m_showNetStats);
    case kCmdShowProfilers:
      return Flip(m_showProfilers);
    case kCmdShowCounters:
      return Flip(m_showCounters);
    case kCmdResetFilesystem:
      return ResetFilesystem(*this);
    case kCmdDescExport:
      return ExportDescriptions(*this, *args);
    case kCmdDescNative:
      return PrintNamedDescription(*args, "Usage: /descNative <native function name>\n", "No such native found...\n",
                                   [this](const CStr& name, CStr& text) { DescNative(&text, name.c_str()); });
    case kCmdDescClass:
      return PrintNamedDescription(*args, "Usage: /descClass <class name>\n", "No such class found...\n",
                                   [this](const CStr& name, CStr& text) {
                                     if (const Class* cls = FindClassByName(name)) DescClass(&text, cls);
                                   });
    case kCmdDumpTextures:
      if (m_renderer) m_renderer->DumpTextures();
      return 0;
    case kCmdReloadShaders:
      return Reload(m_renderer, &IRenderer::ReloadShaders, "Reloaded shaders OK\n",
                    "Some errors occured while reloading shaders. See log...\n");
    case kCmdRendererShowStats:
      return Flip(m_showRendererStats);
    case kCmdSetMultiSampling:
      return SetMultiSampling(m_renderer, *args);
    case kCmdReloadTextures:
      return Reload(m_renderer, &IRenderer::ReloadTextures, "Reloaded textures OK\n",
                    "Some errors occured while reloading textures. See log...\n");
    case kCmdReloadBeachsets:
      ReloadBeachsets();
      return 0;
    case kCmdPhysicsShowStats:
      return Flip(m_showPhysicsStats);
    case kCmdDrawPlayingCues:
      return Flip(m_showPlayingCues);
    case kCmdLuaProfiler:
      return Flip(m_showLuaProfiler);
    // Registered so that the names complete and list; they do nothing here.
    case kCmdMemDebug:
    case kCmdLuaProfilerDump:
    default:
      return 0;
  }
}

bool Application::OnConsoleVariable(CVar* /*var*/, ConsoleArgs* /*args*/) { return false; }

}  // namespace tln
