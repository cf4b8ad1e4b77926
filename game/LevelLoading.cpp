// The game's client and level loading: the client made on the first level and deleted with the
// media, LoadMap ("data/maps/" + name + ".ssl", then the world's load), and the script function
// CreateNodeWithoutObj. (Placeholder: least forms until the level-loading issue: no game-logic
// load, cinematic tracks, dialogs, quests, key-binding reload or press-any-key screen.)
#include <vector>

#include "core/Kernel.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/console/IConsole.h"
#include "engine/core/Log.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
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

namespace game {
namespace {

void Say(const CStr& text) { tln::KernelLog(".\\game\\Talon3d", 0, text.c_str(), tln::kLogInfo); }

tln::EngineConfig* Cfg() { return g_Kernel ? &g_Kernel->GetEngineCfg() : nullptr; }

bool FileExists(const CStr& name) {
  tln::fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  tln::fs::FileStream* stream = server ? server->CreateStream() : nullptr;
  if (!stream) return false;
  const bool open = stream->Open(name, 1, nullptr);
  if (open) stream->Close();
  delete stream;
  return open;
}

// The client's node for the model id of the name (the engine configuration's model lookup),
// placed under the scene root and in the grid; null when the id gives no node.
tln::SgNode* CreateModelNode(const CStr& name, const CVector& position, const Quaternion& rotation,
                             const CVector& scale) {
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
  return node;
}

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

}  // namespace

constinit const tln::ScriptEntry g_talon3dScriptEntries[] = {
    {"LoadMap", 0, tln::bind::Method<&LoadMap>, nullptr, "int",
     "const CStr& mapName, const CStr& dynamicSceneFileName, bool fromSave", ""},
    {"CleanLevel", 0, tln::bind::Method<&CleanLevel>, nullptr, "int", "bool full", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

void CTalon3d::RegisterLevelFunctions() {
  tln::ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
  if (server && server->IsInitialised())
    server->RegisterFunction(&ScriptCreateNodeWithoutObj, "CreateNodeWithoutObj", "SgNode* ", "", "");
}

void CTalon3d::CreateClient() {
  m_client = new tln::CClient();
  m_client->CreateWorld();
  tln::g_Client = m_client;
}

void CTalon3d::DestroyClient() {
  if (tln::g_Client == m_client) tln::g_Client = nullptr;
  delete m_client;
  m_client = nullptr;
  if (tln::EngineConfig* cfg = Cfg()) cfg->levFileName.SetFromText("Empty", true);
}

int CTalon3d::LoadLevel(const CStr& mapName, const CStr& /*dynamicScene*/, bool /*fromSave*/) {
  CStr path = mapName;
  if (path.Find(".ssl") < 0) path = CStr("data/maps/") + mapName + CStr(".ssl");
  if (!FileExists(path)) {
    if (tln::IConsole* console = Cfg() ? Cfg()->GetConsole() : nullptr)
      console->Print(CStr("Map ") + path + CStr(" not found\n"));
    return 0;
  }
  if (!m_client) CreateClient();
  tln::World* made = m_client ? m_client->GetWorld() : nullptr;
  if (!made) return 0;
  tln::World& world = *made;
  CStr current = world.GetCurrentLevel() ? world.GetCurrentLevel()->GetLevelName() + CStr(".ssl") : CStr();
  CStr requested = path;
  NormalizePath(current);
  NormalizePath(requested);
  const bool newMap = !(current == requested);
  CleanLevel(newMap);
  Say(CStr("-- Loading Level: ") + path + CStr(" --"));
  tln::LevelCamera camera;
  if (!world.Load(path, &camera, newMap)) {
    Say(CStr("Level file ") + path + CStr(" not found"));
    PostEvent(tln::kEventQuit, 0, 0, 0, 0);
    return 0;
  }
  std::vector<tln::DataServer*> servers;
  for (int position = 0; tln::DataServer* server = tln::GetSceneDataServer(position); ++position) servers.push_back(server);
  tln::DataServer::FinishLoading(servers);
  return 1;
}

int CTalon3d::CleanLevel(bool full) {
  if (tln::World* world = m_client ? m_client->GetWorld() : nullptr) world->Clear(full);
  return 1;
}

}  // namespace game
