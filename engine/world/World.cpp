#include "engine/world/World.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/console/IConsole.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/core/Timer.h"
#include "engine/file/DataPath.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/ClipVolume.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/FixedFunction.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/servers/Model/RenderBlocks.h"
#include "engine/scene/servers/serverModels.h"
#include "engine/script/FuncArg.h"
#include "engine/script/Profiler.h"
#include "engine/script/ScriptServer.h"
#include "render/IRenderer.h"

namespace tln {

namespace {

const char kSource[] = "world";

void LogInfo(unsigned line, const CStr& text) { KernelLog(kSource, line, text.c_str(), kLogInfo); }

EngineConfig* Config() { return g_Kernel ? g_Kernel->m_engineCfg : nullptr; }
IConsole* Console() {
  EngineConfig* cfg = Config();
  return cfg ? cfg->GetConsole() : nullptr;
}

bool CfgBool(CVar EngineConfig::*var, bool fallback) {
  EngineConfig* cfg = Config();
  return cfg ? (cfg->*var).GetBool() : fallback;
}
int CfgInt(CVar EngineConfig::*var, int fallback) {
  EngineConfig* cfg = Config();
  return cfg ? (cfg->*var).GetInt() : fallback;
}

// The scaled kernel clock in whole milliseconds.
int NowMs() {
  cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  return timer ? static_cast<int>(timer->GetCurTime()) : 0;
}

// The application's resource servers in list order (positions are contiguous from 0).
std::vector<DataServer*> ResourceServers() {
  std::vector<DataServer*> list;
  for (int position = 0; position < 256; ++position) {
    DataServer* server = GetSceneDataServer(position);
    if (!server) break;
    list.push_back(server);
  }
  return list;
}

void ReleaseTexture(IRenderer* renderer, int& handle) {
  if (renderer && handle >= 0) renderer->ReleaseTexture(&handle);
  handle = -1;
}

constexpr const char* kProfilerNames[3] = {"SceneGraph Update", "Scene Visibility", "Scene render"};
enum { kProfUpdate, kProfVisibility, kProfRender };

}  // namespace

World::World() {
  m_skyIC.Init("skyIC", "50", CVar::kInt, 1);
  m_skyOC.Init("skyOC", "50", CVar::kInt, 1);
  m_sunColorR.Init("sunColorR", "100", CVar::kInt, 1);
  m_sunColorG.Init("sunColorG", "40", CVar::kInt, 1);
  m_sunColorB.Init("sunColorB", "10", CVar::kInt, 1);

  m_ownLandscape = new Landscape();
  m_landscape = m_ownLandscape;
  m_sceneGraph = new SceneGraph();
  if (m_sceneGraph) m_sceneGraph->SetWorld(this);
  if (m_landscape) m_landscape->SetWorld(this);
  m_weather.SetWorld(this);
  m_idSlots.SetWorld(this);

  // The level description comes from the class factory by the name "Level". The application
  // registers the level's record under that name; a world made without the application
  // registers it here.
  if (ClassManager* classes = g_Kernel ? g_Kernel->m_classManager : nullptr) {
    if (!classes->FindClass(CStr("Level"))) classes->RegisterClass(&Level::StaticClass());
    // Checked all the same: a cast of something else would write past it.
    IScriptable* made = g_Kernel->New("Level");
    if (made && made->IsKindOf(&Level::StaticClass())) {
      m_ownLevel = static_cast<Level*>(made);
    } else {
      delete made;
    }
  }
  if (!m_ownLevel) m_ownLevel = new Level();
  m_ownLevel->SetWorldOwned(true);
  m_level = m_ownLevel;
  if (g_Kernel) {
    g_Kernel->UnregisterObject("CurrentLevel");
    g_Kernel->RegisterObject(m_ownLevel, "CurrentLevel");
  }

  if (IConsole* console = Console()) {
    for (CVar* var : {&m_skyIC, &m_skyOC, &m_sunColorR, &m_sunColorG, &m_sunColorB}) console->RegisterVariable(var, nullptr);
  }
  if (ProfilerStack* stack = GetSceneProfilers()) {
    for (int i = 0; i < 3; ++i) m_profilers[i] = stack->AddProfiler(kProfilerNames[i], 30, 0.0, 0);
  }

  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  if (CfgInt(&EngineConfig::dsShadows, 2) > 0) {
    const int size = CfgInt(&EngineConfig::lgtShadowTexSz, 512);
    renderer->CreateRenderTexture(&m_shadowTexture, size * 4, size, 9, 0);
    renderer->SetTextureState(&m_shadowTexture, 3, 4);
    renderer->SetTextureState(&m_shadowTexture, 4, 4);
    renderer->SetTextureState(&m_shadowTexture, 6, -1);
  }
  int width = 0;
  int height = 0;
  renderer->GetBackBufferSize(&width, &height);
  CreateScreenTargets(width, height);
  if (!CfgBool(&EngineConfig::r_enableFFP, false)) {
    for (int i = 0; i < 5; ++i) {
      for (int& texture : m_squareTextures[i]) renderer->CreateRenderTexture(&texture, 32 << i, 32 << i, 0, 0);
    }
  }
  m_quadVertices = renderer->CreateVertexBuffer(tln::IRenderer::kVertexScreenQuad, 4, 0);
  if (auto* v = static_cast<float*>(m_quadVertices >= 0 ? renderer->LockVertexBuffer(m_quadVertices, 0, 0, 0) : nullptr)) {
    const float corners[4][2] = {{1, -1}, {1, 1}, {-1, -1}, {-1, 1}};
    for (int i = 0; i < 4; ++i) {
      float* out = v + 5 * i;
      out[0] = corners[i][0];
      out[1] = corners[i][1];
      out[2] = 0.9f;
      out[3] = 1.0f;
      out[4] = 1.0f;
    }
    renderer->UnlockVertexBuffer(m_quadVertices);
  }
  m_quadIndices = renderer->CreateIndexBuffer(4, 0);
  if (auto* idx = static_cast<uint16_t*>(m_quadIndices >= 0 ? renderer->LockIndexBuffer(m_quadIndices, 0, 0, 0) : nullptr)) {
    for (uint16_t i = 0; i < 4; ++i) idx[i] = i;
    renderer->UnlockIndexBuffer(m_quadIndices);
  }
}

World::~World() {
  if (IConsole* console = Console()) {
    for (CVar* var : {&m_skyIC, &m_skyOC, &m_sunColorR, &m_sunColorG, &m_sunColorB}) console->UnregisterVariable(var);
  }
  IRenderer* renderer = CurrentRenderer();
  ReleaseTexture(renderer, m_shadowTexture);
  ReleaseTexture(renderer, m_sceneTarget);
  for (int& target : m_featureTargets) ReleaseTexture(renderer, target);
  for (auto& pair : m_squareTextures) {
    for (int& texture : pair) ReleaseTexture(renderer, texture);
  }
  ReleaseTexture(renderer, m_topDownMap);
  ReleaseLightMaps();
  if (renderer && m_quadVertices >= 0) renderer->ReleaseVertexBuffer(m_quadVertices);
  if (renderer && m_quadIndices >= 0) renderer->ReleaseIndexBuffer(m_quadIndices);
  m_quadVertices = -1;
  m_quadIndices = -1;

  // The registry must not keep a level that is gone.
  if (g_Kernel && m_ownLevel && g_Kernel->FindObject("CurrentLevel") == m_ownLevel) g_Kernel->UnregisterObject("CurrentLevel");
  // The nodes the scene graph deletes still find it, the level and the terrain while it clears.
  delete m_sceneGraph;
  m_sceneGraph = nullptr;
  m_landscape = nullptr;
  delete m_ownLandscape;
  m_ownLandscape = nullptr;
  m_level = nullptr;
  delete m_ownLevel;
  m_ownLevel = nullptr;
}

SceneGround* World::GetGround() const { return m_landscape; }

int World::GetLevelSize() const { return m_level ? m_level->GetLevelSize() : kSceneCellsPerSide; }

CStr World::GetLevelName() const { return m_level ? m_level->GetLevelName() : CStr(); }

void World::SetLandscape(Landscape* landscape) { m_landscape = landscape ? landscape : m_ownLandscape; }

void World::SetCurrentLevel(Level* level) { m_level = level ? level : m_ownLevel; }

CStr World::GetMapFilePath(const CStr& fileName) const {
  if (!m_mapFolder.IsEmpty() || !m_level) return m_mapFolder + CStr("/") + fileName;
  return m_level->GetFullPathName(fileName);
}

void World::CreateScreenTargets(int width, int height) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  for (int& target : m_featureTargets) ReleaseTexture(renderer, target);
  ReleaseTexture(renderer, m_sceneTarget);
  if (!CfgBool(&EngineConfig::r_enableFFP, false)) renderer->CreateRenderTexture(&m_sceneTarget, width, height, 8, 0);
  if (CfgBool(&EngineConfig::lsDrawFeature, true)) {
    const int formats[5] = {0, 18, 18, 0, 0};
    for (int i = 0; i < 5; ++i) renderer->CreateRenderTexture(&m_featureTargets[i], width / 2, height / 2, formats[i], 0);
  }
  if (renderer->SetRenderTarget(&m_sceneTarget, 0)) {
    renderer->Clear(IRenderer::kClearTarget, 0xFFFFFFFFu);
    renderer->RestoreRenderTarget();
  }
}

void World::ReleaseLightMaps() {
  IRenderer* renderer = CurrentRenderer();
  for (int& texture : m_lightMaps) ReleaseTexture(renderer, texture);
}

int World::Load(const CStr& levelFile, LevelCamera* camera, bool full) {
  const int start = NowMs();
  LogInfo(__LINE__, CStr("----------------------- World Loading"));
  EngineConfig* cfg = Config();
  if (cfg) cfg->levFileName.SetFromText(levelFile.c_str(), true);
  const CStr name = cfg ? cfg->levFileName.GetText() : levelFile;
  m_loadError = CStr();
  // One line says why the level did not load, naming the file.
  auto refuse = [&](unsigned line, const CStr& why) {
    m_loadError = why;
    LogInfo(line, CStr("Level file ") + name + CStr(" ") + why);
    return 0;
  };
  if (!m_level) return refuse(__LINE__, CStr("not found"));
  if (!m_level->Load(name, camera)) return refuse(__LINE__, m_level->GetLoadError());

  if (ScriptServer::GetState()) {
    FuncArg splash = FuncArg::Global(CStr("SplashViewer"));
    Table table = splash.GetTable();
    if (!table.IsEmpty()) table.Call1(CStr("StartLoading"), FuncArg(table));
  }

  const int serversStart = NowMs();
  const std::vector<DataServer*> servers = ResourceServers();
  bool serversLoaded = false;
  if (!m_level->GetServers().IsEmpty()) serversLoaded = DataServer::LoadServerList(servers, m_level->GetServers());
  if (!serversLoaded) serversLoaded = DataServer::LoadServerList(servers, CStr("data/servers.xml"));
  const int serversTime = NowMs() - serversStart;

  if (full) m_weather.CreateCloudBuffers();
  const int landscapeStart = NowMs();
  const int landscapeLoaded = !full || (m_landscape && m_landscape->Load());
  LogInfo(__LINE__, CStr("----------------------- Landscape loaded in: ") + CStr(full ? NowMs() - landscapeStart : 0));
  if (!landscapeLoaded) return refuse(__LINE__, CStr("was read, but its terrain failed to load"));
  if (!serversLoaded) {
    const CStr lists = m_level->GetServers().IsEmpty() ? CStr() : m_level->GetServers() + CStr(" and ");
    return refuse(__LINE__, CStr("was read, but its server list failed to load: ") + lists + CStr("data/servers.xml"));
  }
  LogInfo(__LINE__, CStr("----------------------- Servers loaded in: ") + CStr(serversTime));
  // No node step runs here: scene nodes come from the game logic and scene files later.
  LogInfo(__LINE__, CStr("----------------------- Nodes loaded in: ") + CStr(0));
  if (full) {
    m_weather.Load(cfg ? cfg->weather_ConfigFile.GetText() : CStr("data/Weather.xml"));
    m_weather.SetLevelWeathers(m_level->GetWeatherTypes());
  }
  LogInfo(__LINE__, CStr("----------------------- World loaded in: ") + CStr(NowMs() - start));
  // Placeholder: the road sets and the road map (the level's "RoadSet" and "RoadMap") wait for
  // the road manager.

  m_lensFlare.LoadTextures();
  if (m_sceneGraph) {
    m_sceneGraph->BuildTerrainVisCells();
    // A name that leaves the map folder could reach any file: the level goes on with the
    // terrain's cells only, as without the file.
    const CStr& visObjects = m_level->GetVisibilityObjectsFileName();
    if (fs::LeavesDataFolder(visObjects)) {
      LogInfo(__LINE__, CStr("Error: the level's VisibilityObjects names a file outside the map folder: ") + visObjects);
    } else {
      m_sceneGraph->LoadVisibilityObjects(m_level->GetFullPathName(visObjects));
    }
  }
  ReleaseLightMaps();
  if (m_sceneGraph) m_sceneGraph->LoadLightUvSets(m_level->GetFullPathName(CStr("textures/lightUvSet.bin")));
  if (IRenderer* renderer = CurrentRenderer()) {
    renderer->LoadTexture(&m_lightMaps[0], m_level->GetFullPathName(CStr("textures/lightmap0.tai")), 0);
    renderer->LoadTexture(&m_lightMaps[1], m_level->GetFullPathName(CStr("textures/lightmap1.tai")), 0);
  }
  return 1;
}

void World::Update() {
  m_weather.Update();
  UpdateSunDirection();
  m_idSlots.Update();
  // Placeholder: the decals' and the terrain's per-frame steps come with the decals and the
  // terrain's rendering units.
  if (!m_sceneGraph) return;
  if (CfgBool(&EngineConfig::dbg_doNotUpdateAI, false)) {
    m_sceneGraph->Update();
    return;
  }
  ProfilerStack* stack = GetSceneProfilers();
  ProfilerScope timed(stack ? stack->GetProfiler(m_profilers[kProfUpdate]) : nullptr);
  m_sceneGraph->Update();
}

void World::Render() {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || !m_sceneGraph) return;
  ProfilerStack* stack = GetSceneProfilers();
  // The frame's model draws are filed into the block pools from their start again; glow draws
  // that no glow pass drained go with them.
  ResetModelRenderCounters();
  // Placeholder: the least scene render until the world's full frame lands: the camera's view
  // into queue 0, then the opaque and blended passes.
  CMatrix camera;
  CMatrix projection;
  renderer->GetCameraMatrix(&camera);
  renderer->GetProjectionMatrix(&projection);
  ClipVolume volume;
  volume.BuildFromCamera(projection, camera);
  {
    ProfilerScope timed(stack ? stack->GetProfiler(m_profilers[kProfVisibility]) : nullptr);
    m_sceneGraph->SetCurrentQueue(0);
    m_sceneGraph->VisibilityPass(&volume, true, CfgBool(&EngineConfig::sg_useVisObjects, true));
  }
  ProfilerScope timed(stack ? stack->GetProfiler(m_profilers[kProfRender]) : nullptr);
  // The scene's draw latches the fixed-function switch for the frame; the models server takes
  // its frame state for the visible lists before the passes.
  SetFixedFunctionFrame(CfgBool(&EngineConfig::r_enableFFP, false));
  if (DataServer* models = GetSceneDataServer(ModelsServer::kServerNumber)) {
    // Placeholder: the identity until the sun's shadow map gives its light view-projection.
    const Matrix44 lightViewProj;
    models->PrepareFrame(&m_sceneGraph->GetQueue(0).nodes, &lightViewProj);
  }
  m_sceneGraph->RenderPass(0);
  m_sceneGraph->RenderPass(1);
}

void World::Unload(bool full) {
  if (m_sceneGraph) m_sceneGraph->Clear();
  if (full && m_landscape) m_landscape->Unload();
  m_idSlots.Clear();
  IRenderer* renderer = CurrentRenderer();
  ReleaseTexture(renderer, m_topDownMap);
  ReleaseLightMaps();
  if (full) {
    m_weather.Clear();
    m_lensFlare.ReleaseTextures();
  }
  m_roads.Clear();
}

void World::RegisterWeatherClasses() {
  // Placeholder: the weather classes ("Weather", "WeatherClear", "WeatherInclement",
  // "WeatherThunderstorm", "WeatherFoggy") are registered when the weather lands.
}

// The terrain's device hook is empty.
void World::TerrainDeviceHook() {}

// Placeholder: the terrain's rebuild flag comes with its rendering units.
void World::MarkTerrainForRebuild() {}

void World::UpdateSunDirection() {
  if (m_level) {
    m_sunAzimuth = m_level->GetSunAzimuth();
    m_sunAscension = m_level->GetSunAscension();
  }
  constexpr float kDegToRad = 0.017453292f;
  const float up = m_sunAscension * kDegToRad;
  const float a = std::cos(up);
  const float z = m_sunAzimuth * kDegToRad;
  CVector sun(a * std::cos(z) * 20000.0f, std::sin(up) * 20000.0f, a * std::sin(z) * 20000.0f);
  const float length = std::sqrt(sun.x * sun.x + sun.y * sun.y + sun.z * sun.z);
  if (length > 0.0f) m_sunVector = CVector(sun.x / length, sun.y / length, sun.z / length);
}

float* World::GetFogTerm(float out[4]) const {
  const EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  const float view = cfg ? cfg->worldViewDistance.GetFloat() : 100.0f;
  const float minFog = cfg ? cfg->worldMinFogDistance.GetFloat() : 0.1f;
  const bool fog = cfg ? cfg->r_enableFog.GetBool() : true;
  // A NaN minimum fails both tests and would reach the passes: it counts as none.
  const float s = minFog > 0.0f ? (minFog < 0.999f ? minFog : 0.999f) : 0.0f;
  if (fog) {
    const float t = view * (1.0f - s);
    out[0] = t != 0.0f ? 1.0f / t : 0.0f;
    out[1] = t != 0.0f ? s * view * out[0] : 0.0f;
  } else {
    out[0] = -1.0f;
    out[1] = 0.0f;
  }
  const float d = view * m_weather.GetReduceDistFactor();
  out[2] = d;
  // No view distance leaves no fog range: 0 rather than an infinity in the shader constant.
  const float range = d - s * d;
  out[3] = range != 0.0f ? 1.0f / range : 0.0f;
  return out;
}

namespace {

// The worlds of the live client registries; each knows its client by its back link.
std::vector<World*>& ClientWorlds() {
  static std::vector<World*> worlds;
  return worlds;
}

}  // namespace

World* GetClientWorld() {
  if (!g_Client) return nullptr;
  for (World* world : ClientWorlds()) {
    if (world->GetClient() == g_Client) return world;
  }
  return nullptr;
}

void ListClientWorld(World* world) {
  if (world && std::find(ClientWorlds().begin(), ClientWorlds().end(), world) == ClientWorlds().end()) {
    ClientWorlds().push_back(world);
  }
}

void UnlistClientWorld(World* world) {
  auto& worlds = ClientWorlds();
  worlds.erase(std::remove(worlds.begin(), worlds.end(), world), worlds.end());
}


}  // namespace tln
