// The game's console commands (maps, the game logic's restart, demos, videos, the script
// debuggers, statistics and dumps) and the object inspector's "vivisect".
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "ai/AIServer.h"
#include "core/Kernel.h"
#include "engine/client/Client.h"
#include "engine/console/ConsoleArgs.h"
#include "engine/console/EngineConfig.h"
#include "engine/console/IConsole.h"
#include "engine/core/Log.h"
#include "engine/file/DataPath.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/SceneHost.h"
#include "engine/world/World.h"
#include "game/Talon3d.h"

namespace game {
namespace {

// Turns words typed on the console into game actions. A static table pairs each word with an id,
// RegisterConsoleCommands gives the pairs to the console with the game as their handler, and
// OnConsoleCommand switches on the id that comes back. File and map names pass through NameAllowed
// before they are loaded, played or written. The small helpers look up the kernel afresh on each
// call and give null without it, so callers test the result. The "vivisect" command has a handler
// object of its own, whose lifetime runs from VivisectorInit to VivisectorDone.
struct Command {
  const char* name;
  int id;
};
// An id must lie between kCmdMap and kCmdStopDemo, or OnConsoleCommand turns it away before its
// switch. Entries with a plain number have no named case there.
constexpr Command kCommands[] = {
    {"map", CTalon3d::kCmdMap},
    {"music", 4097},
    {"reload", 4099},
    {"debug", 4098},
    {"noclip", 4100},
    {"goto", 4101},
    {"saveWorld", 4102},
    {"resetUnits", CTalon3d::kCmdResetUnits},
    {"cinematic", 4104},
    {"setProfile", 4105},
    {"netStartStats", 4106},
    {"netPrintStats", 4107},
    {"miniDump", CTalon3d::kCmdMiniDump},
    {"nextmap", CTalon3d::kCmdNextMap},
    {"g_rebuildshores", CTalon3d::kCmdRebuildShores},
    {"showPlayerStats", 4111},
    {"scriptDebug", CTalon3d::kCmdScriptDebug},
    {"modelsStat", CTalon3d::kCmdModelsStat},
    {"showVideo", CTalon3d::kCmdShowVideo},
    {"newScriptDebug", CTalon3d::kCmdNewScriptDebug},
    {"saveDemo", CTalon3d::kCmdSaveDemo},
    {"playDemo", CTalon3d::kCmdPlayDemo},
    {"stopDemo", CTalon3d::kCmdStopDemo},
};

tln::EngineConfig* Cfg() { return g_Kernel ? &g_Kernel->GetEngineCfg() : nullptr; }
tln::IConsole* Console() { return Cfg() ? Cfg()->GetConsole() : nullptr; }
// Without a kernel or a console the text is dropped silently.
void Print(const CStr& text) {
  if (tln::IConsole* console = Console()) console->Print(text);
}
tln::fs::FileServer* Files() { return g_Kernel ? g_Kernel->GetFileServer() : nullptr; }

// Collects servers from position 0 up to the first null, so the positions must be contiguous. The
// pointers are borrowed; nothing here deletes them.
std::vector<tln::DataServer*> ResourceServers() {
  std::vector<tln::DataServer*> servers;
  for (int position = 0; tln::DataServer* server = tln::GetSceneDataServer(position); ++position) servers.push_back(server);
  return servers;
}

// A name typed on the console stays inside the data folder; a refused one gets a line.
bool NameAllowed(CTalon3d& game, const char* command, const CStr& name) {
  // Both tests must pass, and the second is asked only for names that passed the first. The
  // command word goes along and also heads the refusal line.
  if (!tln::fs::LeavesDataFolder(name) && game.IsScriptPathAllowed(name, command)) return true;
  Print(CStr(command) + CStr(": the name ") + name + CStr(" leaves the data folder and is refused\n"));
  return false;
}

}  // namespace

void CTalon3d::RegisterConsoleCommands() {
  // The console must exist by now: without one the call returns with nothing registered and does
  // not retry.
  tln::IConsole* console = Console();
  if (!console) return;
  for (const Command& c : kCommands) console->RegisterCommand(c.name, c.id, this);
}

// Probes the numbers upwards and returns the first name not on disk: with demo000.dem and
// demo001.dem present it gives demo002.dem. No file is created, so a second call before one is
// written gives the same name. Without a file server the first name is returned unprobed; an empty
// result means all 1000 are taken.
CStr CTalon3d::FreeDemoName() {
  tln::fs::FileServer* files = Files();
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "demo%03i.dem", i);
    if (!files || !files->FileExists(name)) return CStr(name);
  }
  return CStr();
}

int CTalon3d::OnConsoleCommand(int id, tln::ConsoleArgs* args) {
  // The base class sees each id first; its result is not used.
  tln::Application::OnConsoleCommand(id, args);
  // A foreign id is answered with its distance from kCmdMap, so one below it gives -1.
  if (id < kCmdMap || id > kCmdStopDemo) return id - kCmdMap;
  if (!args) return 0;
  // The count includes the command word itself: "map arena" has 2 words, and the name is word 1.
  const int words = args->GetArgCount(' ');
  const CStr word1 = words > 1 ? CStr(args->GetArg(1, ' ')) : CStr();
  switch (id) {
    case kCmdMap:
    case kCmdNextMap:
      if (words < 2) {
        Print(CStr("Usage: /map <map_name>\n"));
        return 0;
      }
      if (!NameAllowed(*this, "map", word1)) return 0;
      return LoadLevel(word1, CStr(), false);
    case kCmdResetUnits:
      // The client is emptied before the AI server unloads, and Init receives the client's world,
      // or null without a client, before Load runs.
      if (ai::g_AIServer) {
        if (m_client) m_client->Clear();
        ai::g_AIServer->Unload();
        ai::g_AIServer->Init(m_client ? m_client->GetWorld() : nullptr);
        ai::g_AIServer->Load(CStr(), true);
      } else {
        Print(CStr("Well, I think you should wait until the Server is loaded...\n"));
      }
      return 0;
    case kCmdMiniDump:
      return WriteMiniDump();
    case kCmdRebuildShores:
      // Placeholder: the shores are rebuilt once the terrain's water lands.
      return 0;
    case kCmdScriptDebug:
      if (words > 1) {
        // Only the first character counts: "0" and "01" hide the window, other words show it.
        // Without a word the window toggles.
        m_dbgWindow->Show(word1.c_str()[0] != '0');
      } else {
        m_dbgWindow->Show(!m_dbgWindow->IsShown());
      }
      return 0;
    case kCmdModelsStat: {
      // An empty name is valid here and skips the check, which would otherwise judge a name nobody
      // typed.
      if (!word1.IsEmpty() && !NameAllowed(*this, "modelsStat", word1)) return 0;
      tln::DumpResourceServers(ResourceServers(), word1);
      if (word1.IsEmpty()) Print(CStr("If wanna print to file, use: /modelsStat <fileName>\n"));
      return 0;
    }
    case kCmdShowVideo:
      if (words < 2) {
        Print(CStr("Using: showVideo <videoName>\n"));
        return 0;
      }
      if (!NameAllowed(*this, "showVideo", word1)) return 0;
      if (PlayVideo(word1, 0)) {
        FlushInput();
        if (tln::IConsole* console = Console()) console->Show(false);
      }
      return 0;
    case kCmdNewScriptDebug:
      if (IsDebuggerPluginLoaded()) return UnloadDebuggerPlugin();
      return LoadDebuggerPlugin(CStr("Scryer.dll"));
    case kCmdSaveDemo: {
      if (words < 2) {
        Print(CStr("Using: saveDemo <mapName> [<demoFileName>]\n"));
        return 0;
      }
      CStr demo = words > 2 ? CStr(args->GetArg(2, ' ')) : CStr();
      // Both names are checked before recording starts, so a refusal leaves nothing half begun. An
      // omitted demo name is not checked, as FreeDemoName supplies it next.
      if (!NameAllowed(*this, "saveDemo", word1) || (!demo.IsEmpty() && !NameAllowed(*this, "saveDemo", demo))) return 0;
      if (demo.IsEmpty()) demo = FreeDemoName();
      if (demo.IsEmpty()) {
        Print(CStr("saveDemo: demo000.dem to demo999.dem all exist; name the demo file\n"));
        return 0;
      }
      // Recording is started first so that it is already set up when the level load begins.
      StartDemoRecording(demo, word1);
      return LoadLevel(word1, CStr(), false);
    }
    case kCmdPlayDemo:
      if (words < 2) {
        Print(CStr("Using: playDemo <demoFileName>\n"));
        return 0;
      }
      if (!NameAllowed(*this, "playDemo", word1)) return 0;
      PlayDemo(word1);
      return 0;
    case kCmdStopDemo:
      StopDemo();
      return 0;
    default:
      // Registered and accepted without effect.
      return 0;
  }
}

// ---- the object inspector --------------------------------------------------------------------

namespace {

constexpr const char* kGrassTestFile = "data/testGrass.xml";

class Vivisector final : public tln::IConHandler {
 public:
  Vivisector() = default;
  Vivisector(const Vivisector&) = delete;
  Vivisector& operator=(const Vivisector&) = delete;
  ~Vivisector() = default;
  int OnConsoleCommand(int id, tln::ConsoleArgs*) override {
    if (id != 0) return 0;
    tln::World* world = tln::g_Client ? tln::g_Client->GetWorld() : nullptr;
    if (!world || !world->GetLandscape()) return 0;
    // Placeholder: the grass store has no save of its own yet: the file is written empty.
    tln::fs::FileServer* files = Files();
    // The stream belongs to this function and is deleted whether or not it opened; deleting null
    // does nothing.
    tln::fs::FileStream* stream = files ? files->CreateStream() : nullptr;
    if (stream && stream->Open(CStr(kGrassTestFile), tln::fs::FileStream::kModeWrite)) stream->Close();
    delete stream;
    return 0;
  }
  bool OnConsoleVariable(tln::CVar*, tln::ConsoleArgs*) override { return true; }
};

// Non-null from a successful VivisectorInit until VivisectorDone; both use it to tell whether the
// handler exists.
Vivisector* g_vivisector = nullptr;

}  // namespace

// A second call warns, keeps the existing handler and returns false, as does a failed allocation.
// A missing console is no failure: the handler then exists without its command.
bool VivisectorInit() {
  if (g_vivisector) {
    tln::KernelLog("vivisectionBlock", 62, "Vivisector is already initialized...", tln::kLogWarning);
    return false;
  }
  g_vivisector = new (std::nothrow) Vivisector();
  if (!g_vivisector) return false;
  if (tln::IConsole* console = Console()) console->RegisterCommand("vivisect", 0, g_vivisector);
  return true;
}

bool VivisectorDone() {
  if (!g_vivisector) return true;
  // Unregistering must come before the delete, or the console would keep a pointer to a destroyed
  // handler.
  if (tln::IConsole* console = Console()) console->UnregisterCommands(g_vivisector);
  delete g_vivisector;
  g_vivisector = nullptr;
  return true;
}

}  // namespace game
