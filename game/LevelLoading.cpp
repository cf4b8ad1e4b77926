// The game's client and level loading: the client made on the first level and deleted with the
// media, LoadLevel and StartLevel in their fixed order, CleanLevel, the press-any-key screen,
// demo playback, the script methods LoadMap and CleanLevel, and the script function
// CreateNodeWithoutObj.
#include <cstring>
#include <vector>

#include "ai/AIServer.h"
#include "core/Kernel.h"
#include "engine/app/Cinematic.h"
#include "engine/app/Demo.h"
#include "engine/app/GameImpulse.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/console/IConsole.h"
#include "engine/core/Log.h"
#include "engine/core/Timer.h"
#include "engine/file/DataPath.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SgNode.h"
#include "engine/script/Binder.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptVector.h"
#include "engine/world/World.h"
#include "game/Talon3d.h"
#include "physics/IPhysicEngine.h"
#include "platform/base/QuitSignal.h"
#include "sound/ISound.h"

namespace game {
namespace {

void Say(const CStr& text) { tln::KernelLog(".\\game\\Talon3d", 0, text.c_str(), tln::kLogInfo); }

// A termination signal that came while the level loads stops the load between two of its
// stages; the frame loop then ends the program through its normal shutdown.
bool StopForQuit(const CStr& path) {
  if (!tln::QuitSignalPending()) return false;
  Say(CStr("-- Loading Level stopped: ") + path + CStr(" (the program is ending) --"));
  return true;
}

tln::EngineConfig* Cfg() { return g_Kernel ? &g_Kernel->GetEngineCfg() : nullptr; }
tln::cmn::Timer* Timer() { return g_Kernel ? g_Kernel->GetTimer() : nullptr; }
tln::IConsole* Console() { return Cfg() ? Cfg()->GetConsole() : nullptr; }

std::vector<tln::DataServer*> ResourceServers() {
  std::vector<tln::DataServer*> servers;
  for (int position = 0; tln::DataServer* server = tln::GetSceneDataServer(position); ++position) servers.push_back(server);
  return servers;
}

tln::World* WorldOf(const CTalon3d& game) { return game.GetClient() ? game.GetClient()->GetWorld() : nullptr; }

using tln::fs::LeavesDataFolder;

CStr ForwardSlashes(const CStr& name) {
  CStr out(name);
  for (int i = 0; i < out.Length(); ++i)
    if (out.data[i] == '\\') out.data[i] = '/';
  return out;
}

// The level's attributes that name files of its map folder: one that would leave the folder
// is dropped with a line, so that no file outside it is read.
void KeepMapFilesInFolder(tln::Level& level) {
  struct Attribute {
    const char* name;
    const CStr& (tln::Level::*get)() const;
    void (tln::Level::*set)(const CStr&);
  };
  const Attribute attributes[] = {{"ServerDyn", &tln::Level::GetServerDyn, &tln::Level::SetServerDyn},
                                  {"TriggersScript", &tln::Level::GetTriggersScript, &tln::Level::SetTriggersScript}};
  for (const Attribute& a : attributes) {
    const CStr name = ForwardSlashes((level.*a.get)());
    if (!LeavesDataFolder(name)) continue;
    Say(CStr("Error: the level's ") + CStr(a.name) + CStr(" names a file outside the map folder: ") + name);
    (level.*a.set)(CStr());
  }
}

// The map file of the level's "Dialogs"; empty for none or one outside the map folder.
CStr DialogsFile(tln::World& world) {
  tln::Level* level = world.GetCurrentLevel();
  const CStr name = level ? ForwardSlashes(level->GetText("Dialogs")) : CStr();
  if (name.IsEmpty()) return CStr();
  if (LeavesDataFolder(name)) {
    Say(CStr("Error: the level's Dialogs names a file outside the map folder: ") + name);
    return CStr();
  }
  return world.GetMapFilePath(name);
}

// Empty when the file opens for reading; else why not ("not found" only when it is not there).
CStr WhyNotReadable(const CStr& path) {
  tln::fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  tln::fs::FileStream* stream = server ? server->CreateStream() : nullptr;
  if (!stream) return CStr("cannot be opened");
  const bool open = stream->Open(path, tln::fs::FileStream::kModeRead, nullptr);
  if (open) stream->Close();
  delete stream;
  return open ? CStr() : CStr(tln::fs::ReadFailureReason(server, path));
}

}  // namespace

tln::SgNode* CreateModelNode(const CStr& name, const CVector& position, const Quaternion& rotation, const CVector& scale,
                             bool removeWhenFinished) {
  tln::SceneGraph* sg = tln::GetSceneGraph();
  tln::EngineConfig* cfg = Cfg();
  if (!sg || !cfg || !tln::g_Client) return nullptr;
  tln::SgNode* node = tln::g_Client->CreateNode(cfg->GetModelId(name.c_str()));
  if (!node) return nullptr;
  node->SetTtl(-1.0);
  node->SetSaveFlag(false);
  sg->GetRoot().AddChild(node);
  node->SetScale(scale);
  node->SetOriginAbs(position);
  node->SetRotation(rotation);
  node->UpdateXForms(false, true);
  node->OnPlaced();
  sg->InsertNode(node);
  if (removeWhenFinished) sg->AddToRemoveList(node);
  return node;
}

namespace {

// CreateNodeWithoutObj (model name, position, rotation, scale [, properties]) -> the node, or
// nothing.
int ScriptCreateNodeWithoutObj(lua_State* L) {
  if (lua_gettop(L) < 4) return 0;
  const CStr name = tln::bind::Arg<CStr>::Get(L, 1);
  tln::SgNode* node = CreateModelNode(name, tln::GetVectorArg(L, 2), tln::GetQuaternionArg(L, 3), tln::GetVectorArg(L, 4));
  if (!node) return 0;
  if (lua_istable(L, 5)) {
    tln::Table properties;
    if (properties.FromStack(L, 5)) node->UpdateEngineProperties(properties);
  }
  node->PushToScript(L);
  return 1;
}

// GAME:LoadMap(mapName, dynamicSceneFileName, fromSave) -> CTalon3d::LoadLevel's result.
int LoadMap(CTalon3d& game, CStr map, CStr dynamicScene, bool fromSave) {
  return game.LoadLevel(map, dynamicScene, fromSave);
}
int CleanLevel(CTalon3d& game, bool full) { return game.CleanLevel(full); }
void SetControlMode(CTalon3d& game, float mode) { game.SetControlMode(static_cast<int>(mode)); }
int GetControlMode(CTalon3d& game) { return game.GetControlMode(); }
int OnGameSelect(CTalon3d& game, bool pressed, float x, float y) { return game.GameSelect(pressed, x, y); }
int OnGameAction(CTalon3d& game, bool pressed, float x, float y) { return game.GameAction(pressed, x, y); }

}  // namespace

constinit const tln::ScriptEntry g_talon3dScriptEntries[] = {
    {"LoadMap", 0, tln::bind::Method<&LoadMap>, nullptr, "int",
     "const CStr& mapName, const CStr& dynamicSceneFileName, bool fromSave", ""},
    {"CleanLevel", 0, tln::bind::Method<&CleanLevel>, nullptr, "int", "bool full", ""},
    {"SetControlMode", 0, tln::bind::Method<&SetControlMode>, nullptr, "void", "int mode", ""},
    {"GetControlMode", 0, tln::bind::Method<&GetControlMode>, nullptr, "int", "", ""},
    {"OnGameSelect", 0, tln::bind::Method<&OnGameSelect>, nullptr, "int", "bool pressed, float x, float y", ""},
    {"OnGameAction", 0, tln::bind::Method<&OnGameAction>, nullptr, "int", "bool pressed, float x, float y", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

CStr MapFileOfName(const CStr& mapName) {
  const CStr name = ForwardSlashes(mapName);
  if (name.IsEmpty() || LeavesDataFolder(name)) return CStr();
  if (name.Find(".ssl") < 0) return CStr("data/maps/") + name + CStr(".ssl");
  return name;
}

// ---- the level's parts -----------------------------------------------------------------------

void LevelParts::ResetUseCounts() { tln::DataServer::ResetAllUseCounts(ResourceServers()); }

bool LevelParts::WorldLoad(const CStr& path, bool newMap) {
  tln::World* world = WorldOf(m_game);
  tln::LevelCamera camera;
  if (!world || !world->Load(path, &camera, newMap)) return false;
  tln::CCamera& own = m_game.GetCamera();
  own.SetWorldOrigin(camera.worldOrigin);
  own.SetRotation(camera.yaw, camera.pitch, camera.roll);
  return true;
}

// The terrain's trigger map, then its collision (height field, water, static geometry): the
// physics scene exists by now.
void LevelParts::CreateTriggerMap() {
  tln::World* world = WorldOf(m_game);
  tln::Landscape* landscape = world ? world->GetLandscape() : nullptr;
  if (!landscape) return;
  landscape->CreateTriggerMap();
  landscape->CreateCollision();
}

void LevelParts::ServerInit() {
  if (ai::g_AIServer) ai::g_AIServer->Init(WorldOf(m_game));
}

void LevelParts::ServerLoad(const CStr& dynamicScene, bool fromSave) {
  if (ai::g_AIServer) ai::g_AIServer->Load(dynamicScene, fromSave);
}

// Placeholder: the terrain has no step after the game logic's load yet.
void LevelParts::AfterServerLoad() {}

void LevelParts::LoadCinematicTracks(const CStr& file) {
  if (tln::Cinematic* cinematic = m_game.GetCinematic()) cinematic->LoadFromLua(file);
}

void LevelParts::LoadDialogs(const CStr& file) { m_game.LoadDialogs(file); }
void LevelParts::LoadQuests(const CStr& file) { m_game.LoadQuests(file); }
void LevelParts::FinishLoading() { tln::DataServer::FinishLoading(ResourceServers()); }

void LevelParts::LoadKeyBindings() {
  if (tln::GameImpulse* impulses = m_game.GetImpulses()) impulses->LoadProfile();
}

void LevelParts::ClearCinematic() {
  if (tln::Cinematic* cinematic = m_game.GetCinematic()) cinematic->Clear();
}

void LevelParts::ClearScreen() { m_game.ClearScreen(); }

void LevelParts::ServerUnload() {
  if (ai::g_AIServer) ai::g_AIServer->Unload();
}

void LevelParts::ClientClear() {
  if (tln::CClient* client = m_game.GetClient()) client->Clear();
}

void LevelParts::WorldClear(bool full) {
  if (tln::World* world = WorldOf(m_game)) world->Clear(full);
}

// After a full clean no scene node holds an item, and a server drops its items only all at
// once (handles must stay valid until then): every item goes, and each server's built-in items
// come back at their fixed indices, so that the next level's server files define their items
// afresh.
void LevelParts::ReleaseIdleItems() { tln::DataServer::ClearAll(ResourceServers()); }

void LevelParts::ClearDecals() {
  if (tln::World* world = WorldOf(m_game)) world->GetDecals().Clear();
}

// ---- the client and the level ----------------------------------------------------------------

void CTalon3d::SetLevelParts(LevelParts* parts) { m_levelParts = parts ? parts : &m_ownLevelParts; }

lua_CFunction CreateNodeWithoutObjFunction() { return &ScriptCreateNodeWithoutObj; }

void CTalon3d::CreateClient() {
  m_client = new tln::CClient();
  m_client->CreateWorld();
  tln::g_Client = m_client;
  m_flash.active = false;
}

void CTalon3d::DestroyClient() {
  if (tln::g_Client == m_client) tln::g_Client = nullptr;
  delete m_client;
  m_client = nullptr;
  if (tln::EngineConfig* cfg = Cfg()) cfg->levFileName.SetFromText("Empty", true);
}

int CTalon3d::LoadLevel(const CStr& mapName, const CStr& dynamicScene, bool fromSave) {
  const CStr path = MapFileOfName(mapName);
  const CStr why = path.IsEmpty() ? CStr("not found") : WhyNotReadable(path);
  if (!why.IsEmpty()) {
    if (tln::IConsole* console = Console()) console->Print(CStr("Map ") + mapName + CStr(" ") + why + CStr("\n"));
    // The console is not the log: the log gets the line the world gives a level it cannot read.
    Say(CStr("Level file ") + (path.IsEmpty() ? mapName : path) + CStr(" ") + why);
    return 0;
  }
  if (m_levelParts->NetworkMode() == 0) g_GameState = GS_GAME;
  GetStation().SetCapture(nullptr);
  if (!m_client) CreateClient();
  int started = 0;
  if (m_client) {
    // The current level's file is the one the world last loaded, which it names in
    // levFileName ("Empty" while no client exists).
    CStr current = Cfg() ? Cfg()->levFileName.GetText() : CStr();
    CStr requested = path;
    NormalizePath(current);
    NormalizePath(requested);
    const bool newMap = !(current == requested);
    CleanLevel(newMap);
    started = StartLevel(path, newMap, dynamicScene, fromSave);
  }
  if (tln::IConsole* console = Console()) console->Show(false);
  SetFocusHandler(GetEventFace());
  // A level the world could not load is no success: the caller's script must not go on to
  // use it (the quit it asked for comes at the next frame).
  return started;
}

int CTalon3d::StartLevel(const CStr& path, bool newMap, const CStr& dynamicScene, bool fromSave) {
  if (!m_client) return 0;
  FlushInput();
  if (newMap && GetSound()) GetSound()->Unload(false);
  m_levelParts->ResetUseCounts();
  Say(CStr("-- Loading Level: ") + path + CStr(" --"));
  tln::World* world = WorldOf(*this);
  if (!m_levelParts->WorldLoad(path, newMap)) {
    // The world has logged why when it knows; the line is not said twice.
    if (!world || world->GetLoadError().IsEmpty()) Say(CStr("Level file ") + path + CStr(" not found"));
    PostEvent(tln::kEventQuit, 0, 0, 0, 0);
    return 0;
  }
  if (StopForQuit(path)) return 0;
  tln::Level* level = world ? world->GetCurrentLevel() : nullptr;
  if (level) KeepMapFilesInFolder(*level);
  if (newMap) m_levelParts->CreateTriggerMap();
  m_levelParts->ServerInit();
  if (StopForQuit(path)) return 0;
  // The server's second argument only tells its script whether the level comes from a save.
  m_levelParts->ServerLoad(dynamicScene, fromSave);
  if (StopForQuit(path)) return 0;
  if (newMap) m_levelParts->AfterServerLoad();
  if (world) {
    m_levelParts->LoadCinematicTracks(world->GetMapFilePath(CStr("cinTracks.lua")));
    m_levelParts->LoadDialogs(DialogsFile(*world));
    m_levelParts->LoadQuests(world->GetMapFilePath(CStr("quests.xml")));
  }
  if (StopForQuit(path)) return 0;
  m_levelParts->FinishLoading();
  m_levelParts->LoadKeyBindings();
  if (!fromSave) {
    tln::FuncArg levelArg;
    if (level) levelArg = tln::FuncArg(static_cast<tln::IScriptable*>(level));
    CallScriptMethod("CameraManager", "OnStartLevel",
                     {levelArg, tln::FuncArg(static_cast<tln::IScriptable*>(&GetCamera()))});
  }
  if (tln::cmn::Timer* timer = Timer()) timer->ResetFrameStart(true);
  if (m_levelParts->NetworkMode() != 0) {
    CallScriptMethod("SplashViewer", "FinishLoading");
    AllowRendering();
  } else if (level && level->IsNotWaitForAnyKey()) {
    CallScriptMethod("SplashViewer", "FinishLoading");
    ForbidRendering();
  } else {
    AllowRendering();
    BeginWaitForAnyKey();
  }
  m_faderPending = true;
  return 1;
}

int CTalon3d::CleanLevel(bool full) {
  m_levelParts->ClearCinematic();
  m_traceHitPoint = CVector(0.0f, 0.0f, 0.0f);
  m_traceHitNormal = CVector(0.0f, 1.0f, 0.0f);
  m_cameraNode = nullptr;
  m_cameraNodeId = -1;
  m_levelParts->ClearScreen();
  if (m_client) {
    if (tln::cmn::Timer* timer = Timer()) timer->SetTimeScale(1.0f);
    m_levelParts->ServerUnload();
    m_levelParts->ClientClear();
    m_levelParts->WorldClear(full);
    if (full) m_levelParts->ReleaseIdleItems();
    m_levelParts->ClearDecals();
  }
  return 1;
}

// ---- the press-any-key screen and demos ------------------------------------------------------

void CTalon3d::BeginWaitForAnyKey() {
  if (m_waitingForAnyKey) return;
  m_waitingForAnyKey = true;
  tln::FuncArg on;
  on.SetBool(true);
  CallScriptMethod("g_MI", "ShowWaitForAnykey", {on});
  FlushInput();
}

void CTalon3d::EndWaitForAnyKey() {
  if (!m_waitingForAnyKey) return;
  if (tln::cmn::Timer* timer = Timer()) timer->ResetFrameStart(true);
  m_waitingForAnyKey = false;
  tln::FuncArg off;
  off.SetBool(false);
  CallScriptMethod("g_MI", "ShowWaitForAnykey", {off});
  ForbidRendering();
}

void CTalon3d::PlayDemo(const CStr& fileName) {
  CStr map;
  tln::cmn::Timer* timer = Timer();
  // A playback that replaces another keeps the step from before the first.
  if (!m_demoStepsTimer && timer) m_stepBeforeDemo = timer->GetFixedFrameTime();
  m_demoStepsTimer = timer != nullptr;
  if (!tln::StartDemoPlayback(*this, fileName, &map)) return;
  LoadLevel(map, CStr(), false);
}

}  // namespace game
