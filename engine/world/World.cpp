/*
 * Ties the level, terrain, weather, roads, sun flare and scene graph into one world and draws it.
 * Load reads the level description first, since the steps after it take their file names from it.
 * Update then moves weather, sun, marks, terrain and nodes on by a frame. Render finds what is
 * visible, draws the shadow map and the water reflection, and ends with RenderScene for the main
 * view. These passes share the scene graph's current queue (0 main view, 1 shadows, 2 reflection,
 * 3 cube faces, 5 overview), so the right queue has to be selected before a visibility or render
 * pass.
 */
#include "engine/world/World.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "engine/scene/servers/Model/RenderBlocks.h"
#include "engine/scene/servers/serverModels.h"
#include "engine/script/FuncArg.h"
#include "engine/script/Profiler.h"
#include "engine/script/ScriptServer.h"
#include "engine/world/LandscapeDecalTerrain.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {

// The variable is named by a pointer to member, so one helper serves all settings of its type. The
// fallback counts only when there is no kernel or no configuration; a variable that exists is
// taken as it stands.
bool ReadCfgBool(CVar EngineConfig::*var, bool fallback) {
  EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  return cfg ? (cfg->*var).GetBool() : fallback;
}
int ReadCfgInt(CVar EngineConfig::*var, int fallback) {
  EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  return cfg ? (cfg->*var).GetInt() : fallback;
}
float ReadCfgFloat(CVar EngineConfig::*var, float fallback) {
  EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  return cfg ? (cfg->*var).GetFloat() : fallback;
}

namespace {

const char kSource[] = "world";

void LogInfo(unsigned line, const CStr& text) { KernelLog(kSource, line, text.c_str(), kLogInfo); }

// The side of one split of the shadow texture; a size the device could not make or that leaves
// nothing to see is clamped, with a line.
int ShadowTextureSize() {
  // The constructor sizes the texture with this result and RenderShadowMap its viewports, so the
  // clamp holds for both. A setting of 20 gives 64, and 10000 gives 4096.
  const int asked = ReadCfgInt(&EngineConfig::lgtShadowTexSz, 512);
  const int size = std::clamp(asked, 64, 4096);
  if (size != asked) {
    char line[96];
    std::snprintf(line, sizeof line, "lgtShadowTexSz %d lies outside 64..4096; %d is used", asked, size);
    KernelLog(kSource, __LINE__, line, kLogWarning);
  }
  return size;
}

EngineConfig* Config() { return g_Kernel ? g_Kernel->m_engineCfg : nullptr; }
IConsole* Console() {
  EngineConfig* cfg = Config();
  return cfg ? cfg->GetConsole() : nullptr;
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
    // The first empty position ends the list, so a server placed after a gap would not be found.
    // The bound of 256 stops the loop if no position is ever empty.
    DataServer* server = GetSceneDataServer(position);
    if (!server) break;
    list.push_back(server);
  }
  return list;
}

// The handle becomes -1 even without a renderer, so a second release does nothing and later tests
// for a valid handle fail.
void ReleaseTexture(IRenderer* renderer, int& handle) {
  if (renderer && handle >= 0) renderer->ReleaseTexture(&handle);
  handle = -1;
}

// The names stand in the order of the enum below, which also indexes m_profilers; a new entry
// needs the same place in both, and the array sizes and the constructor's loop changed with it.
constexpr const char* kProfilerNames[3] = {"SceneGraph Update", "Scene Visibility", "Scene render"};
enum { kProfUpdate, kProfVisibility, kProfRender };

}  // namespace

// Objects that need no device are made first, because the constructor returns early when there is
// no renderer. Such a world still has a level, a terrain and a scene graph.
World::World() {
  m_skyIC.Init("skyIC", "50", CVar::kInt, 1);
  m_skyOC.Init("skyOC", "50", CVar::kInt, 1);
  m_sunColorR.Init("sunColorR", "100", CVar::kInt, 1);
  m_sunColorG.Init("sunColorG", "40", CVar::kInt, 1);
  m_sunColorB.Init("sunColorB", "10", CVar::kInt, 1);

  // Two pointers are kept: m_ownLandscape is the one the destructor deletes, while m_landscape is
  // the one in use and may point to a landscape lent through SetLandscape.
  m_ownLandscape = new Landscape();
  m_landscape = m_ownLandscape;
  m_sceneGraph = new SceneGraph();
  if (m_sceneGraph) m_sceneGraph->SetWorld(this);
  if (m_landscape) m_landscape->SetWorld(this);
  // The weather asks for the level through this call rather than keeping a pointer, so it follows
  // SetCurrentLevel.
  m_weather.SetLevelSource([this] { return m_level; });
  RegisterWeatherClasses();
  m_idSlots.SetWorld(this);
  m_roads.SetWorld(this);
  m_roads.InitMedia();
  m_roads.LoadRoadSets("data/Roads.xml");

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
      // An object of another class is not kept, and deleting null does nothing. In both cases
      // m_ownLevel stays null and the plain constructor below supplies the level.
      delete made;
    }
  }
  if (!m_ownLevel) m_ownLevel = new Level();
  m_ownLevel->SetWorldOwned(true);
  m_level = m_ownLevel;
  if (g_Kernel) {
    // The name is freed first so that it ends up on this world's level even if an earlier world
    // had registered its own.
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
  if (ReadCfgInt(&EngineConfig::dsShadows, 2) > 0) {
    const int size = ShadowTextureSize();
    // The four splits lie side by side in one texture: with a size of 512 it is 2048 by 512, and
    // split i starts at x = i * 512.
    renderer->CreateRenderTexture(&m_shadowTexture, size * 4, size, 9, 0);
    renderer->SetTextureState(&m_shadowTexture, 3, 4);
    renderer->SetTextureState(&m_shadowTexture, 4, 4);
    renderer->SetTextureState(&m_shadowTexture, 6, -1);
  }
  int width = 0;
  int height = 0;
  renderer->GetBackBufferSize(&width, &height);
  CreateScreenTargets(width, height);
  if (!ReadCfgBool(&EngineConfig::r_enableFFP, false)) {
    // The pairs have sides of 32, 64, 128, 256 and 512. RenderCubeMap picks a pair by the cube's
    // size, and RenderWaterReflection uses the pairs of 256 and 128.
    for (int i = 0; i < 5; ++i) {
      for (int& texture : m_squareTextures[i]) renderer->CreateRenderTexture(&texture, 32 << i, 32 << i, 0, 0);
    }
  }
  m_quadVertices = renderer->CreateVertexBuffer(tln::IRenderer::kVertexScreenQuad, 4, 0);
  // The buffer is locked only if it was created, and a failed lock gives null, so the fill is
  // skipped in both cases.
  if (auto* v = static_cast<float*>(m_quadVertices >= 0 ? renderer->LockVertexBuffer(m_quadVertices, 0, 0, 0) : nullptr)) {
    // In this order the corners cover the whole screen as a triangle strip: corners 0, 1, 2 make
    // one half and 1, 2, 3 the other.
    const float corners[4][2] = {{1, -1}, {1, 1}, {-1, -1}, {-1, 1}};
    for (int i = 0; i < 4; ++i) {
      // A vertex takes five floats, so corner 2 starts at float 10.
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
    // The variables are members of this object, so the console has to let go of them before they
    // are destroyed.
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
  // Only forgotten, not deleted: this may be a lent landscape. The world's own one is deleted
  // through m_ownLandscape, after the scene graph has been cleared.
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

// Null brings back the world's own landscape, so m_landscape is not left empty by this call. A
// lent landscape stays the caller's and must outlive its use here.
void World::SetLandscape(Landscape* landscape) { m_landscape = landscape ? landscape : m_ownLandscape; }

// Works like SetLandscape: null returns to the world's own level, and a lent level is not deleted
// by the world.
void World::SetCurrentLevel(Level* level) { m_level = level ? level : m_ownLevel; }

CStr World::GetMapFilePath(const CStr& fileName) const {
  // A map folder that is set goes before the level's own path. The test for a missing level also
  // keeps the line below from using a null pointer.
  if (!m_mapFolder.IsEmpty() || !m_level) return m_mapFolder + CStr("/") + fileName;
  return m_level->GetFullPathName(fileName);
}

// Old targets are released before new ones are made, so this can be called again when the back
// buffer changes size. Targets that the settings leave out keep the handle -1, and the passes that
// would use them fail to bind.
void World::CreateScreenTargets(int width, int height) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  for (int& target : m_featureTargets) ReleaseTexture(renderer, target);
  ReleaseTexture(renderer, m_sceneTarget);
  if (!ReadCfgBool(&EngineConfig::r_enableFFP, false)) renderer->CreateRenderTexture(&m_sceneTarget, width, height, 8, 0);
  if (ReadCfgBool(&EngineConfig::lsDrawFeature, true)) {
    // The order is that in which Render hands the targets out: 0 terrain normals, 1 light, 2 light
    // depth, 3 shadow mask, 4 smoothing. Changing a place here means changing it there too.
    const int formats[5] = {0, 18, 18, 0, 0};
    // These targets have half the screen's sides, so a back buffer of 1280 by 720 gives 640 by
    // 360.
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

// Returns 1 on success and 0 on failure, with the reason left in m_loadError. A failure does not
// undo the steps already done. With full off, the terrain and the weather are left as they are,
// and only the level, servers, roads, flare, visibility data and light maps are read.
int World::Load(const CStr& levelFile, LevelCamera* camera, bool full) {
  const int start = NowMs();
  LogInfo(__LINE__, CStr("----------------------- World Loading"));
  EngineConfig* cfg = Config();
  // The name goes through the configuration variable and is read back from it, so the level that
  // is loaded is the one the setting now shows.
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

  // Reached only once the level file has been read, so a level that is missing or broken does not
  // start the splash screen. The script's table is passed to its own function as the first
  // argument, as a Lua method call would do.
  if (ScriptServer::GetState()) {
    FuncArg splash = FuncArg::Global(CStr("SplashViewer"));
    Table table = splash.GetTable();
    if (!table.IsEmpty()) table.Call1(CStr("StartLoading"), FuncArg(table));
  }

  const int serversStart = NowMs();
  const std::vector<DataServer*> servers = ResourceServers();
  bool serversLoaded = false;
  // The level's own list is tried first. The common list below serves both a level that names none
  // and one whose list failed to load.
  if (!m_level->GetServers().IsEmpty()) serversLoaded = DataServer::LoadServerList(servers, m_level->GetServers());
  if (!serversLoaded) serversLoaded = DataServer::LoadServerList(servers, CStr("data/servers.xml"));
  const int serversTime = NowMs() - serversStart;

  if (full) m_weather.CreateCloudBuffers();
  const int landscapeStart = NowMs();
  // A partial load counts the terrain as loaded without touching it; a full load without a
  // landscape counts as failed.
  const int landscapeLoaded = !full || (m_landscape && m_landscape->Load());
  LogInfo(__LINE__, CStr("----------------------- Landscape loaded in: ") + CStr(full ? NowMs() - landscapeStart : 0));
  if (!landscapeLoaded) return refuse(__LINE__, CStr("was read, but its terrain failed to load"));
  // The servers' failure is reported only here, after the terrain has had its turn, so when both
  // fail the terrain is the one named.
  if (!serversLoaded) {
    const CStr lists = m_level->GetServers().IsEmpty() ? CStr() : m_level->GetServers() + CStr(" and ");
    return refuse(__LINE__, CStr("was read, but its server list failed to load: ") + lists + CStr("data/servers.xml"));
  }
  LogInfo(__LINE__, CStr("----------------------- Servers loaded in: ") + CStr(serversTime));
  // No node step runs here: scene nodes come from the game logic and scene files later.
  LogInfo(__LINE__, CStr("----------------------- Nodes loaded in: ") + CStr(0));
  if (full) {
    // The weather file is read before the level's weather types are handed over, so the types are
    // set on top of what the file brought.
    m_weather.Load(cfg ? cfg->weather_ConfigFile.GetText() : CStr("data/Weather.xml"));
    m_weather.SetLevelWeathers(m_level->GetWeatherTypes());
  }
  LogInfo(__LINE__, CStr("----------------------- World loaded in: ") + CStr(NowMs() - start));
  // The results are not used: a level without roads loads all the same. A name that leaves the
  // map folder could reach any file and is refused.
  const CStr roadSet = m_level->GetText("RoadSet");
  const CStr roadMap = m_level->GetText("RoadMap");
  if (fs::LeavesDataFolder(roadSet) || fs::LeavesDataFolder(roadMap)) {
    LogInfo(__LINE__, CStr("Error: the level's RoadSet or RoadMap names a file outside the map folder: ") + roadSet +
                          CStr(", ") + roadMap);
  } else {
    m_roads.LoadRoadSets(m_level->GetFullPathName(roadSet).c_str());
    m_roads.LoadRoads(m_level->GetFullPathName(roadMap).c_str());
  }

  LensFlare::LoadTextures(m_level->GetText("FlareFolder"));
  // The halo pass tests whether the sun is hidden against this scene graph, unless a test of its
  // own has been set.
  m_lensFlare.SetSceneGraph(m_sceneGraph);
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
  // The light maps of the level before are let go first; loading over their handles would lose
  // them.
  ReleaseLightMaps();
  if (m_sceneGraph) m_sceneGraph->LoadLightUvSets(m_level->GetFullPathName(CStr("textures/lightUvSet.bin")));
  if (IRenderer* renderer = CurrentRenderer()) {
    renderer->LoadTexture(&m_lightMaps[0], m_level->GetFullPathName(CStr("textures/lightmap0.tai")), 0);
    renderer->LoadTexture(&m_lightMaps[1], m_level->GetFullPathName(CStr("textures/lightmap1.tai")), 0);
  }
  return 1;
}

// The order matters: the sun is turned before the nodes are updated, so they see this frame's
// direction, and the scene graph comes last, after weather, marks and terrain have moved on.
void World::Update() {
  m_weather.Update();
  UpdateSunDirection();
  m_idSlots.Update();
  {
    // The marks are fitted to the landscape of this frame.
    const LandscapeDecalTerrain terrain(m_landscape);
    m_decals.SetTerrain(m_landscape ? &terrain : nullptr);
    m_decals.Update();
    // The terrain adapter lives only to the end of this block, so the marks must not keep a
    // pointer to it.
    m_decals.SetTerrain(nullptr);
  }
  if (m_landscape) {
    cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
    // The timer counts in milliseconds and the landscape takes seconds: a frame of 16 ms is passed
    // as 0.016. Without a timer no time passes.
    m_landscape->UpdateLandscape(timer ? float(timer->GetLastFrameTime() / 1000.0) : 0.0f);
  }
  if (!m_sceneGraph) return;
  if (ReadCfgBool(&EngineConfig::dbg_doNotUpdateAI, false)) {
    m_sceneGraph->Update();
    return;
  }
  ProfilerStack* stack = GetSceneProfilers();
  ProfilerScope timed(stack ? stack->GetProfiler(m_profilers[kProfUpdate]) : nullptr);
  m_sceneGraph->Update();
}

namespace {

// The projection with its far distance changed: the field of view, aspect and near distance
// stay those of the renderer's left-handed perspective.
Matrix44 WithFar(const Matrix44& projection, float farDistance) {
  Matrix44 out = projection;
  // In this kind of projection _33 is far / (far - near) and _43 is -near * _33, so their quotient
  // gives the near distance back. With near 0.5 and far 100 they are about 1.00503 and -0.50251,
  // which yields 0.5 again.
  const float nearDistance = projection._33 != 0.0f ? -projection._43 / projection._33 : 0.0f;
  // A far distance at or before the near one would divide by zero or turn the depth range round,
  // so the projection then stays as it was.
  if (farDistance > nearDistance) {
    out._33 = farDistance / (farDistance - nearDistance);
    out._43 = -nearDistance * out._33;
  }
  return out;
}

// The profiler of an index, or null without a stack.
Profiler* WorldProfiler(const unsigned (&profilers)[3], int index) {
  ProfilerStack* stack = GetSceneProfilers();
  return stack ? stack->GetProfiler(profilers[index]) : nullptr;
}

// Start and Stop accept null, so the render code can time its passes without asking whether there
// is a profiler stack.
void Start(Profiler* profiler) {
  if (profiler) profiler->Start();
}
void Stop(Profiler* profiler) {
  if (profiler) profiler->Stop();
}

}  // namespace

// Builds the main view's volume from the renderer's current camera, cut off at the view distance.
// Without a renderer the volume is returned untouched.
ClipVolume* World::BuildViewFrustum(ClipVolume* out) {
  IRenderer* renderer = CurrentRenderer();
  if (!out || !renderer) return out;
  EngineConfig* cfg = Config();
  const float view = cfg ? cfg->worldViewDistance.GetFloat() : 100.0f;
  // A NaN distance fails both tests and takes the largest.
  const float farDistance = view >= 0.0f ? std::min(view, 2000.0f) : (view < 0.0f ? 0.0f : 2000.0f);
  CMatrix camera;
  CMatrix projection;
  renderer->GetCameraMatrix(&camera);
  renderer->GetProjectionMatrix(&projection);
  out->BuildFromCamera(WithFar(projection, farDistance), camera);
  return out;
}

// Turns the settings into the switches of one RenderScene call. The render targets are not set
// here; the caller fills them in and may switch parts off again, as RenderCubeMap does with water,
// shadows and light maps.
WorldRenderParams World::ViewParams() {
  WorldRenderParams p;
  p.sky = ReadCfgBool(&EngineConfig::g_drawSky, true);
  p.sun = ReadCfgBool(&EngineConfig::g_drawSun, true);
  p.landscape = ReadCfgBool(&EngineConfig::g_drawLandscape, true);
  p.roads = ReadCfgBool(&EngineConfig::g_drawRoads, true);
  p.grass = p.water = p.sceneObjects = true;
  p.shadows = ReadCfgInt(&EngineConfig::dsShadows, 2) > 0;
  p.dynamicLights = ReadCfgBool(&EngineConfig::g_dynamicLight, true);
  p.staticLights = ReadCfgBool(&EngineConfig::g_staticLight, true);
  p.lightMaps = ReadCfgBool(&EngineConfig::g_lightMaps, true);
  p.fog = ReadCfgBool(&EngineConfig::r_enableFog, true);
  p.shadowSmoothing = ReadCfgInt(&EngineConfig::dsShadowsSmooth, 1);
  return p;
}

// Aims the shadow map at the player alone, from a direction mixed from the sun and the lights that
// reach the player. False means that no player node was found, and Render then fits the shadow map
// to the view in splits. The scene graph must exist, which Render checks beforehand.
bool World::PlayerShadowCamera() {
  ScriptServer* scripts = ScriptServer::GetState() ? ScriptServer::Get() : nullptr;
  if (!scripts) return false;
  FuncArg person;
  const int code = scripts->GetField(CStr("g_Player"), FuncArg(CStr("m_Pers")), person);
  // 9: no such table or field, which is no script error.
  if (code != 0 && code != 9) KernelLog(kSource, __LINE__, scripts->FormatError(code).c_str(), kLogError);
  if (code != 0 || person.GetType() != kArgTable) return false;
  Table table = person.GetTable();
  const FuncArg kernel = table.GetByName(CStr("Kernel"));
  SgNode* node = GetGameObjectNode(kernel.GetObjectPtr());
  if (!node) return false;

  const CVector centre = node->GetBoundSphereCentre();
  const float bottom = node->GetBounds().min.y;
  // The sun vector points towards the sun, so its negative is the way the light travels. The sun
  // counts with a weight of only 0.1, which lets a nearby lamp outweigh it.
  CVector direction = m_sunVector * -0.1f;
  float distance = 10.0f;
  for (const std::vector<SgLightNode*>* lights : {&node->GetDynamicLights(), &node->GetStaticLights()}) {
    for (const SgLightNode* light : *lights) {
      // Lights below the player's feet are left out, as they would throw the shadow upwards.
      if (!light || light->GetWorldOrigin().y < bottom) continue;
      const CVector v = centre - light->GetWorldOrigin();
      const float w = light->GetIntensityAt(centre, true);
      const float length = v.Length();
      // Adds the unit vector from the light to the player, weighted by the light's strength there.
      // A lamp straight above with strength 0.5 adds (0, -0.5, 0), five times the sun's share. A
      // light exactly at the centre has no direction and is passed over.
      if (length > 0.0f) direction += v * (w / length);
      // The camera moves in to the nearest light that has any effect; a light of strength 0 does
      // not count.
      if (w != 0.0f && length < distance) distance = length;
    }
  }
  // Keeps the camera from coming too close: a lamp 1.5 away still gives 3. The upper limit of 10,
  // with the far plane at 30, leaves room behind the player for the shadow to fall.
  distance = std::clamp(distance, 3.0f, 10.0f);
  // Lights that cancel the sun leave no direction: straight down, as the sun overhead gives.
  if (direction.LengthSq() > 0.0f) {
    direction.Normalize();
  } else {
    direction = CVector(0.0f, -1.0f, 0.0f);
  }
  const CVector eye = centre - direction * distance;
  // Looking straight down leaves the y hint no side axis: z stands in for it then.
  const bool vertical = std::fabs(direction.x) < 1e-6f && std::fabs(direction.z) < 1e-6f;
  Matrix44 view;
  view.LookAtLH(eye, centre, vertical ? CVector(0.0f, 0.0f, 1.0f) : CVector(0.0f, 1.0f, 0.0f));
  Matrix44 projection;
  // The angle is a quarter turn in radians, so at a distance of 3 the map covers 6 units across at
  // the player.
  projection.SetPerspectiveFovLH(1.5707964f, 1.0f, 0.01f, 30.0f);
  m_shadowMap.SetCamera(view, projection, 30.0f);
  // Queue 1 starts from the player's node (and the horse's); the visibility pass of the shadow
  // map then fills it from the player-centred light frustum.
  m_sceneGraph->SetCurrentQueue(1);
  m_sceneGraph->ClearQueueNodes();
  m_sceneGraph->QueueNode(node, false);
  FuncArgs none;
  FuncArg horse;
  // A script without this function, or one that fails, leaves the value empty, and only the player
  // is queued.
  if (scripts->CallFunction(CStr("GetHorseModelNode"), none) == 0) horse = none.GetResult(0);
  if (Object* object = dynamic_cast<Object*>(horse.GetObjectPtr())) {
    // The class is compared exactly, so a class derived from the model node is not taken. The
    // comparison is also what makes the cast below valid.
    if (object->GetClass() == &SgModelNode::StaticClass()) m_sceneGraph->QueueNode(static_cast<SgNode*>(object), false);
  }
  return true;
}

// Finds the nodes of the overview queue, which RenderScene draws with pass 10. They are seen
// through a second camera that turns with the main one but moves only an eighth as far, so they
// shift slowly, like something very distant.
void World::OverviewVisibility(bool viewChanged) {
  IRenderer* renderer = CurrentRenderer();
  const float h = static_cast<float>(GetLevelSize()) * GetSceneGridScale().cellSize * 0.5f;
  float box[6] = {0.0f, 255.0f, 0.0f, 2.0f * h, 300.0f, 2.0f * h};
  if (m_landscape) m_landscape->GetBoxHeightRange(box, 0.0f);
  CMatrix camera;
  CMatrix projection;
  renderer->GetCameraMatrix(&camera);
  renderer->GetProjectionMatrix(&projection);
  // h is half the level's side, so the camera is drawn in towards the middle. With h = 512, a
  // camera at x = 1024 lands at 512 + 512 / 8 = 576.
  camera._41 = h + (camera._41 - h) / 8.0f;
  camera._42 = (camera._42 - box[1]) / 8.0f - 255.0f;
  camera._43 = h + (camera._43 - h) / 8.0f;
  ClipVolume volume;
  volume.BuildFromCamera(projection, camera);
  CMatrix view;
  D3DXMatrixInverse(&view, nullptr, &camera);
  // The visibility pass must see the same view as the volume it is given, so the shifted view is
  // set for its length and then taken back.
  renderer->PushViewMatrix();
  renderer->SetViewMatrix(view);
  m_sceneGraph->SetCurrentQueue(5);
  m_sceneGraph->VisibilityPass(&volume, viewChanged, true);
  renderer->PopViewMatrix(0);
}

// Fills queue 2 with what the water mirrors and leaves the mirrored view in m_reflectedView.
// RenderWaterReflection draws with that view, so this has to run before it in the frame.
void World::WaterReflectionVisibility(bool viewChanged) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || !m_landscape || !m_landscape->GetWater()) return;
  const float* plane = m_landscape->GetWater()->GetReflectionPlane();
  const float a = plane[0], b = plane[1], c = plane[2], d = plane[3];
  // Mirrors a point at the plane a * x + b * y + c * z = d, whose normal must have length 1. For
  // water at height 5 the plane is (0, 1, 0, 5) and y becomes 10 - y, so a point at 7 goes to 3.
  const CMatrix mirror(1.0f - 2.0f * a * a, -2.0f * a * b, -2.0f * a * c, 0.0f, -2.0f * a * b, 1.0f - 2.0f * b * b,
                       -2.0f * b * c, 0.0f, -2.0f * a * c, -2.0f * b * c, 1.0f - 2.0f * c * c, 0.0f, 2.0f * a * d,
                       2.0f * b * d, 2.0f * c * d, 1.0f);
  CMatrix view;
  renderer->GetViewMatrix(&view);
  // The world is mirrored first and then seen through the normal view; the other order would
  // mirror it in camera space.
  D3DXMatrixMultiply(&m_reflectedView, &mirror, &view);
  CMatrix projection;
  renderer->GetProjectionMatrix(&projection);
  const float farDistance = ReadCfgFloat(&EngineConfig::worldWaterReflectionDistance, 20.0f);
  CMatrix camera;
  D3DXMatrixInverse(&camera, nullptr, &m_reflectedView);
  ClipVolume volume;
  volume.BuildFromCamera(WithFar(projection, farDistance), camera);
  m_sceneGraph->SetCurrentQueue(2);
  m_sceneGraph->VisibilityPass(&volume, viewChanged, false);
}

// Draws the mirrored scene into small square targets. It needs the view and the queue that
// WaterReflectionVisibility prepared in the same frame.
void World::RenderWaterReflection() {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || !m_landscape || !m_landscape->GetWater()) return;
  WorldRenderParams p;
  p.sky = p.sun = p.fog = true;
  // Simple water mirrors only the sky and the sun; terrain and objects are left out.
  p.landscape = p.sceneObjects = !ReadCfgBool(&EngineConfig::g_simpleWater, false);
  // Mirroring turns the winding of the triangles round, so this view names its own cull modes for
  // the feature passes and the main pass.
  p.featureCull = 2;
  p.mainCull = 1;
  p.mainTarget = m_squareTextures[3][0];
  p.shadowMaskTarget = m_squareTextures[2][0];
  p.smoothingTarget = p.lightTarget = m_squareTextures[2][1];
  p.lightDepth = -1;
  m_landscape->GetWaterTarget1(&p.cubeTarget);
  EngineConfig* cfg = Config();
  CVar* shadows = cfg ? &cfg->dsShadows : nullptr;
  const CStr saved = shadows ? shadows->GetText() : CStr();
  // The reflection is drawn without shadows; a read-only setting stays as it is.
  if (shadows && !shadows->IsReadOnly()) shadows->SetFromText("0", false);
  renderer->PushViewMatrix();
  renderer->PushProjectionMatrix();
  renderer->SetViewMatrix(m_reflectedView);
  m_sceneGraph->SetCurrentQueue(2);
  RenderScene(&p);
  renderer->PopProjectionMatrix();
  renderer->PopViewMatrix(0);
  // Guarded by the same test as the change above, so the setting gets its text back exactly when
  // it was replaced.
  if (shadows && !shadows->IsReadOnly()) shadows->SetFromText(saved.c_str(), false);
}

// Works on the queue that is current and on the shadow map's present light matrix. Both have to be
// chosen before the call, and the call has to be repeated when either changes, as happens for each
// shadow split.
void World::PrepareModels() {
  // The models server takes its frame state for the queue's visible lists before its passes.
  if (DataServer* models = GetSceneDataServer(ModelsServer::kServerNumber)) {
    const Matrix44 lightViewProj = m_shadowMap.GetLightViewProj();
    models->PrepareFrame(&m_sceneGraph->GetQueue(m_sceneGraph->GetCurrentQueue()).nodes, &lightViewProj);
  }
}

void World::RenderShadowMap(bool viewChanged, float distance) {
  IRenderer* renderer = CurrentRenderer();
  m_sceneGraph->SetCurrentQueue(1);
  m_sceneGraph->VisibilityPass(m_shadowMap.GetLightFrustum(), viewChanged, false);
  // Without the texture there is nothing to draw into; the function leaves before it has changed
  // fog, bias or viewport.
  if (!renderer->SetRenderTarget(&m_shadowTexture, 1)) return;
  renderer->Clear(IRenderer::kClearDepth, 0xFFFFFFFFu);
  renderer->Clear(IRenderer::kClearTarget, 0xFFFFFFFFu);
  SetFog(false, GetFogColor());
  // The shadow pass's own render states are the renderer's: the model renderer's shadow blocks
  // set what they draw with.
  const int s = ShadowTextureSize();
  if (m_playerShadow) {
    PrepareModels();
    m_sceneGraph->RenderPass(2);
  } else {
    // The bias pushes the stored depths away a little, so that lit surfaces do not shadow
    // themselves. It is set back after the loop, or the passes that follow would be shifted too.
    renderer->SetDepthBias(0.0005f, 3.0f);
    for (int i = 0; i < 4; ++i) {
      // A split that is left out keeps the white of the clear above.
      if (!m_shadowMap.IsBeyondSplit(i, distance)) continue;
      m_shadowMap.SetCurrentSplit(i);
      // Each split has its own light frustum, so the queue is filled afresh. The view counts as
      // changed because the volume differs from the one before.
      m_sceneGraph->VisibilityPass(m_shadowMap.GetLightFrustum(), true, false);
      RendererViewport viewport;
      // With s = 512 the four splits start at x = 0, 512, 1024 and 1536.
      viewport.x = i * s;
      viewport.width = viewport.height = s;
      renderer->SetViewport(viewport);
      PrepareModels();
      m_sceneGraph->RenderPass(2);
    }
    renderer->SetDepthBias(0.0f, 0.0f);
    // The receivers read the nearest split's matrices.
    m_shadowMap.SetCurrentSplit(0);
  }
  // Only the bind that succeeded is undone.
  renderer->RestoreRenderTarget();
}

// Draws one frame. Visibility comes before drawing, and the shadow map and the reflection come
// before the main view, which reads both. Without a renderer or a scene graph nothing happens.
void World::Render() {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || !m_sceneGraph) return;
  Profiler* visibility = WorldProfiler(m_profilers, kProfVisibility);
  WorldRenderParams main = ViewParams();
  // The frame's model draws are filed into the block pools from their start again; glow draws
  // that no glow pass drained go with them.
  ResetModelRenderCounters();

  CMatrix view;
  renderer->GetViewMatrix(&view);
  if (!m_lastViewTaken) {
    m_lastView = view;
    m_lastViewTaken = true;
  }
  // Compared once, before the stored matrix is replaced, and handed on to the visibility passes of
  // this frame, so that they agree on whether the camera moved.
  const bool viewChanged = !Matrix44::Equals(&view, &m_lastView);
  if (viewChanged) m_lastView = view;

  Start(visibility);
  ClipVolume frustum;
  BuildViewFrustum(&frustum);
  m_sceneGraph->SetCurrentQueue(0);
  m_sceneGraph->VisibilityPass(&frustum, viewChanged, ReadCfgBool(&EngineConfig::sg_useVisObjects, true));
  if (viewChanged && m_landscape) m_landscape->UpdateVisibleTiles(&frustum);
  // The profiler pauses here so that the drawing of pass 9 is not counted as visibility time; it
  // starts again right after.
  Stop(visibility);

  // While the flag is up, a RenderScene called from within this pass leaves out the overview nodes
  // and does not go back to queue 0, so the queue chosen for a cube face stays selected.
  m_renderingCubeMap = true;
  m_sceneGraph->RenderPass(9);
  m_renderingCubeMap = false;
  Start(visibility);

  const float distance = ReadCfgFloat(&EngineConfig::worldDynamicShadowDistance, 30.0f);
  m_playerShadow = false;
  if (main.shadows) {
    // The player's own shadow camera is tried only when asked for. If it finds no player, the
    // usual four splits are fitted to the view instead.
    if (ReadCfgBool(&EngineConfig::dsSuperpositionShadows, false)) m_playerShadow = PlayerShadowCamera();
    if (!m_playerShadow) {
      CMatrix camera;
      CMatrix projection;
      renderer->GetCameraMatrix(&camera);
      renderer->GetProjectionMatrix(&projection);
      m_shadowMap.Update(camera, projection, m_sunVector, distance, 4);
    }
  }
  WaterReflectionVisibility(viewChanged);
  OverviewVisibility(viewChanged);
  Stop(visibility);

  if (main.shadows) RenderShadowMap(viewChanged, distance);
  RenderWaterReflection();

  const bool texturing = ReadCfgBool(&EngineConfig::r_enableTexturing, true);
  if (!texturing) {
    for (int stage = 0; stage < 4; ++stage) renderer->SetTexture(stage, nullptr, -1.0);
  }
  renderer->EnableTexturing(texturing);

  main.multisampling = ReadCfgInt(&EngineConfig::r_multiSampling, 0) > 0;
  // The numbers follow the table of formats in CreateScreenTargets.
  main.featureTarget = m_featureTargets[0];
  main.shadowMaskTarget = m_featureTargets[3];
  main.smoothingTarget = m_featureTargets[4];
  main.lightTarget = m_featureTargets[1];
  main.lightDepth = m_featureTargets[2];
  // Placeholder: the post effects' scene target replaces mainTarget once the world reaches the
  // post effects; until then the main view draws into the current target.
  m_sceneGraph->SetCurrentQueue(0);
  RenderScene(&main);

  RenderGameObjectGizmos();
  if (m_landscape) m_landscape->DebugDraw();
  m_sceneGraph->RenderPass(11);
}

void World::SetFog(bool on, uint32_t colour) const {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  // Linear fog over the terrain and model passes' range: from s x D to the view distance D.
  float term[4];
  GetFogTerm(term);
  const float end = term[2];
  // term[3] is one over the length of the fog range, so taking its inverse from the end gives the
  // start. With an end of 100 and a range of 90 the fog starts at 10. A term of 0 means no range,
  // and start and end fall together.
  const float start = term[3] != 0.0f ? end - 1.0f / term[3] : end;
  renderer->SetFog(on, colour, start, end);
}

// Binds either the flat main target or one face of the cube target. The result tells whether
// something was bound, and the caller may restore the render target only then. With the handle -1
// nothing is bound and drawing goes on into the current target.
bool World::BindTargetTexture(const WorldRenderParams* p, bool main, bool withStencil) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || !p) return false;
  if (main) {
    if (p->mainTarget < 0) return false;
    return renderer->SetRenderTarget(&p->mainTarget, (p->multisampling ? 7 : 3) | (withStencil ? 24 : 0));
  }
  if (p->cubeTarget < 0) return false;
  return renderer->SetCubeRenderTarget(&p->cubeTarget, p->cubeFace, 3);
}

// Draws one view with the queue that is current. Terrain normals, light and shadow mask go into
// their own targets first; then come sky, terrain, the lighting composite, objects, water,
// weather, grass and the sun's halos. The blend mode is put back at the end. Returns the
// milliseconds spent, or 0 if it could not draw.
int World::RenderScene(WorldRenderParams* p) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || !m_sceneGraph || !p) return 0;
  const int64_t started = GetCpuTimeMs();
  SetFixedFunctionFrame(ReadCfgBool(&EngineConfig::r_enableFFP, false));
  const bool ground = p->landscape || p->roads || p->grass;
  const bool shadowScene = p->shadows && p->sceneObjects;
  m_currentTarget = p->shadowMaskTarget;
  const uint32_t fog = GetFogColor();
  Profiler* timer = WorldProfiler(m_profilers, kProfRender);
  Start(timer);
  if (m_landscape) m_landscape->ClearTileLists();
  // The start render states: opaque, whatever the interface or a pass before left blending
  // (given back at the end).
  renderer->PushBlendMode(IRenderer::kBlendOpaque);
  renderer->SetCullMode(p->mainCull, 0);
  SetFog(p->fog, fog);

  if (renderer->SetRenderTarget(&m_sceneTarget, 0)) {
    renderer->Clear(IRenderer::kClearTarget, 0xFFFFFFFFu);
    renderer->RestoreRenderTarget();
  }
  PrepareModels();

  if (ReadCfgBool(&EngineConfig::lsDrawFeature, true)) {
    // The terrain's normals; the clear is the upright normal.
    const bool featureDrawn = p->landscape && renderer->SetRenderTarget(&p->featureTarget, 1);
    if (featureDrawn) {
      renderer->Clear(IRenderer::kClearTarget, 0xFF7FFF7Fu);
      if (m_landscape) m_landscape->Render(3, 0);
      renderer->RestoreRenderTarget();
    }
    if ((p->dynamicLights || p->staticLights || p->lightMaps) && renderer->SetRenderTarget(&p->lightTarget, 1)) {
      const bool depth = p->lightDepth >= 0 && renderer->PushDepthTarget(&p->lightDepth);
      // After the normals pass the terrain's depth is still in place, and the lights are tested
      // against it, so only the colour is cleared. If that pass was skipped, the depth belongs to
      // something older and is cleared as well.
      renderer->Clear(featureDrawn ? IRenderer::kClearTarget : IRenderer::kClearTarget | IRenderer::kClearDepth, 0);
      renderer->SetTexture(4, &p->featureTarget, -1.0);
      if (p->lightMaps && m_landscape && m_landscape->HasLightMaps()) {
        renderer->SetCullMode(p->featureCull, 0);
        m_landscape->Render(7, 0);
      }
      if (p->dynamicLights || p->staticLights) m_sceneGraph->RenderPass(7);
      if (depth) renderer->PopDepthTarget();
      renderer->RestoreRenderTarget();
    }
    if (shadowScene || ground) {
      if (renderer->SetRenderTarget(&p->shadowMaskTarget, p->multisampling ? 5 : 1)) {
        renderer->Clear(IRenderer::kClearTarget, 0xFF0000FFu);
        renderer->SetTexture(4, &p->featureTarget, -1.0);
        if (p->shadows && ground && m_landscape) {
          renderer->SetCullMode(p->featureCull, 0);
          m_landscape->Render(4, 0);
        }
        if (p->shadows && shadowScene) m_sceneGraph->RenderPass(4);
        // The terrain pass into the mask also runs with shadows off, because the composite further
        // down reads this target either way.
        if (ground && p->landscape && m_landscape) {
          renderer->SetCullMode(p->featureCull, 0);
          m_landscape->Render(5, 0);
        }
        renderer->RestoreRenderTarget();
      }
      // Placeholder: the shadow smoothing of the post effects waits for the world to reach them.
    }
  }

  // With terrain the scene goes to the flat main target first, since the composite reads it as a
  // texture. Without terrain there is no composite, and the sky is drawn straight into the cube
  // face if there is one.
  const bool mainBound = BindTargetTexture(p, p->landscape, false);
  // The background takes the fog colour, so that terrain fading out at the view distance runs into
  // it without an edge.
  renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, fog);
  if (p->sky) {
    m_weather.FillCloudGrid();
    m_weather.RenderClouds();
  }
  // The glow belongs to the sky and is drawn before the terrain, which can then cover it. The
  // halos follow near the end, over the finished scene.
  if (p->sun) m_lensFlare.Draw(1, &m_sunVector, 1.0f, 1.0f);
  if (p->landscape) {
    if (m_landscape) m_landscape->Render(0, 0);
    if (p->roads) m_roads.Render();
    m_sceneGraph->RenderPass(6);
    // The main target has to be unbound here, because the composite below reads it as a texture.
    if (mainBound) renderer->RestoreRenderTarget();
    // The terrain lighting composite into the cube target (or its face) when there is one.
    const bool cubeBound = BindTargetTexture(p, false, false);
    renderer->SetTexture(3, &m_featureTargets[0], -1.0);
    const bool lit = p->dynamicLights || p->staticLights || p->lightMaps;
    // A handle of -1 tells the composite that this view has no light target.
    const int none = -1;
    if (m_landscape)
      m_landscape->BindLightingShaders(&p->mainTarget, &p->shadowMaskTarget, lit ? &p->lightTarget : &none,
                                       lit ? &p->lightDepth : &none);
    if (cubeBound) renderer->RestoreRenderTarget();
  } else if (mainBound) {
    // Without the composite only the bind this call made is undone.
    renderer->RestoreRenderTarget();
  }

  const bool finalBound = BindTargetTexture(p, p->multisampling, p->multisampling);
  SetFog(p->fog, fog);
  // Without terrain the first bind did not use the main target, so in this call its depth has not
  // been cleared before this point.
  if (p->multisampling && !p->landscape) renderer->Clear(IRenderer::kClearDepth, 0);
  if (!m_renderingCubeMap) {
    m_sceneGraph->SetCurrentQueue(5);
    m_sceneGraph->RenderPass(10);
    m_sceneGraph->SetCurrentQueue(0);
  }
  if (p->sceneObjects) {
    const bool depth = p->sceneDepth && renderer->PushDepthTarget(&m_sceneTarget);
    m_sceneGraph->RenderPass(0);
    if (depth) renderer->PopDepthTarget();
  }
  // Water lies between the two object passes: pass 0 is already behind it, and pass 1 is drawn
  // over it.
  if (p->water && m_landscape) {
    if (Water* water = m_landscape->GetWater()) water->RenderFrame();
  }
  if (p->sceneObjects) m_sceneGraph->RenderPass(1);
  m_weather.Render();
  if (p->grass) {
    renderer->SetAlphaRef(ReadCfgInt(&EngineConfig::g_grassAlphatest, 0));
    renderer->SetCullMode(p->mainCull, 0);
    if (m_landscape && !ReadCfgBool(&EngineConfig::r_enableFFP, false)) {
      if (p->shadows) m_landscape->GetGrass().RenderShadowed();
      m_landscape->GetGrass().Render();
    }
  }
  if (p->sun) m_lensFlare.Draw(4, &m_sunVector, 1.0f, 1.0f);
  if (finalBound) renderer->RestoreRenderTarget();
  if (p->multisampling) {
    // Unbinds stages 1 to 7 so that a target drawn into later is not still bound there as a
    // texture.
    for (int stage = 1; stage < 8; ++stage) renderer->SetTexture(stage, nullptr, -1.0);
  }
  renderer->PopBlendMode();
  Stop(timer);
  m_currentTarget = -1;
  return static_cast<int>(GetCpuTimeMs() - started);
}

// Draws the six faces of a cube around a position. Mode 2 draws the whole scene through
// RenderScene, mode 1 draws shadow depths straight into the faces, and mode 0 draws them into a
// flat texture that is then copied to each face. False means bad arguments or no renderer or scene
// graph.
bool World::RenderCubeMap(int cube, const CVector* position, float farDistance, int mode) {
  IRenderer* renderer = CurrentRenderer();
  if (cube < 0 || !position || !renderer || !m_sceneGraph) return false;
  int w = 0;
  int h = 0;
  renderer->GetTextureSize(&cube, &w, &h);
  int colourPair = 0;
  int smallPair = 1;
  if (mode == 2) {
    // The side rounded up to a power of two in 32..512 picks the pair of that side for colour
    // and the pair of half of it (64 for 32) for the shadow mask and the light target.
    int k = 0;
    while (k < 4 && (32 << k) < std::max(w, h)) ++k;
    colourPair = k;
    smallPair = k == 0 ? 1 : k - 1;
  }
  int depth = -1;
  if (mode == 0) renderer->CreateRenderTexture(&depth, w, h, 8, 0);
  Matrix44 projection;
  // A quarter turn with equal sides makes the six views meet edge to edge without gaps or overlap.
  projection.SetPerspectiveFovLH(1.5707964f, 1.0f, 0.01f, farDistance);
  renderer->PushViewMatrix();
  renderer->PushProjectionMatrix();
  renderer->SetProjectionMatrix(projection);
  const CVector axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  // Looking along y, the up vector cannot be y as well, so those two faces take z.
  const CVector ups[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
  for (int f = 0; f < 6; ++f) {
    Matrix44 view;
    view.LookAtLH(*position, *position + axes[f], ups[f]);
    renderer->SetViewMatrix(view);
    Matrix44 camera;
    D3DXMatrixInverse(&camera, nullptr, &view);
    ClipVolume clip;
    clip.BuildFromCamera(projection, camera);
    m_sceneGraph->SetCurrentQueue(3);
    if (mode == 2) {
      // Each face looks another way, so the view counts as changed for all six, and the terrain's
      // visible tiles are chosen again for each.
      m_sceneGraph->VisibilityPass(&clip, true, true);
      if (m_landscape) m_landscape->UpdateVisibleTiles(&clip);
      WorldRenderParams p = ViewParams();
      p.water = p.shadows = p.lightMaps = false;
      p.mainTarget = m_squareTextures[colourPair][0];
      p.shadowMaskTarget = m_squareTextures[smallPair][1];
      p.smoothingTarget = p.lightTarget = m_squareTextures[smallPair][0];
      p.lightDepth = -1;
      p.cubeTarget = cube;
      p.cubeFace = f;
      RenderScene(&p);
      continue;
    }
    m_sceneGraph->VisibilityPass(&clip, true, false);
    // Puts the face's view in place of the light's, so that PrepareModels hands the models this
    // face's matrix. The shadow map stays aimed at the last face afterwards; Render fits it anew
    // only after pass 9.
    m_shadowMap.SetCamera(view, projection, farDistance);
    const bool bound = mode == 1 ? renderer->SetCubeRenderTarget(&cube, f, 1) : renderer->SetRenderTarget(&depth, 1);
    // A face that cannot be bound is skipped, and the others are still tried.
    if (!bound) continue;
    renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, 0xFFFFFFFFu);
    MaterialManager* materials = MaterialManager::Get();
    if (IEffect* effect = materials ? materials->GetUtilityEffect(2) : nullptr) {
      effect->SetTechnique(effect->FindTechnique(3072));
      // The effect gets one over the range, so that distances can be scaled to 0..1: with a range
      // of 20 it is 0.05. A range of 0 would give an infinity and is not passed on.
      if (farDistance != 0.0f && effect->HasParameter(57)) effect->SetFloat(57, 1.0f / farDistance);
    }
    // The pass's render states are the renderer's; the shadow blocks set what they draw with.
    PrepareModels();
    m_sceneGraph->RenderPass(mode == 1 ? 2 : 3);
    renderer->RestoreRenderTarget();
    // Copied after the target is restored, since a texture should not be read while it is still
    // being drawn into.
    if (mode == 0) renderer->CopyDepthToCubeFace(&depth, &cube, f);
  }
  renderer->PopProjectionMatrix();
  renderer->PopViewMatrix(0);
  ReleaseTexture(renderer, depth);
  return true;
}

// Draws the level from above into m_topDownMap, which the world keeps until Unload or the next
// call. Terrain colour and shadow mask go into two passing textures and are then joined by the
// lighting composite, as in RenderScene. The result is true in every case, so it does not tell
// whether a map was made.
bool World::RenderTopDownMap(int size) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || !m_sceneGraph) return true;
  ReleaseTexture(renderer, m_topDownMap);
  renderer->CreateRenderTexture(&m_topDownMap, size, size, 0, 0);
  int full = -1;
  int half = -1;
  renderer->CreateRenderTexture(&full, size, size, 0, 0);
  renderer->CreateRenderTexture(&half, size / 2, size / 2, 0, 0);
  // Only a frame this call opened is closed here: a caller's frame stays open for its own end.
  const bool opened = !renderer->IsInScene() && renderer->BeginScene();

  const float grid = m_landscape ? static_cast<float>(m_landscape->GetGridSize()) : 0.0f;
  // Half the terrain's side less one percent, which crops the outermost edge. A terrain 1000 units
  // wide gives 495.
  const float h = grid * GetSceneGridScale().tile * 0.5f * 0.99f;
  Matrix44 view;
  // The camera looks straight down, so y cannot serve as the up vector; with z instead, the map's
  // top edge points along z.
  view.LookAtLH(CVector(h, 20000.0f, h), CVector(h, 0.0f, h), CVector(0.0f, 0.0f, 1.0f));
  const float inverse = h != 0.0f ? 1.0f / h : 0.0f;
  // A parallel projection: 1 / h brings h units to the edge of the picture. Depth runs from 0 at a
  // distance of 10 to 1 at about 50000, so ground at height 0, which is 20000 below the camera,
  // gets about 0.4.
  const Matrix44 projection(inverse, 0, 0, 0, 0, inverse, 0, 0, 0, 0, 2.0004e-05f, 0, 0, 0, -0.00020004f, 1);
  renderer->PushViewMatrix();
  renderer->PushProjectionMatrix();
  renderer->SetViewMatrix(view);
  renderer->SetProjectionMatrix(projection);
  renderer->Clear(IRenderer::kClearTarget | IRenderer::kClearDepth, 0);
  SetFog(false, GetFogColor());
  renderer->SetAlphaRef(0);
  // Placeholder: the terrain's detail distances and the models' full-detail choice wait for
  // their levels of detail.
  if (renderer->SetRenderTarget(&full, 1)) {
    renderer->Clear(IRenderer::kClearTarget, 0);
    if (m_landscape) m_landscape->Render(0, 1);
    renderer->RestoreRenderTarget();
  }
  if (renderer->SetRenderTarget(&half, 1)) {
    renderer->Clear(IRenderer::kClearTarget, 0xFFFFFFFFu);
    if (m_landscape) m_landscape->Render(5, 1);
    renderer->RestoreRenderTarget();
  }
  if (renderer->SetRenderTarget(&m_topDownMap, 1)) {
    const int none = -1;
    if (m_landscape) m_landscape->BindLightingShaders(&full, &half, &none, &none);
    PrepareModels();
    m_sceneGraph->RenderPass(5);
    renderer->RestoreRenderTarget();
  }
  renderer->PopProjectionMatrix();
  renderer->PopViewMatrix(0);
  if (opened) renderer->EndScene();
  ReleaseTexture(renderer, full);
  ReleaseTexture(renderer, half);
  return true;
}

// The scene graph is cleared first, while its nodes can still find the terrain. With full off,
// terrain, weather and flare textures stay for the next level, which matches a Load with full off.
void World::Unload(bool full) {
  if (m_sceneGraph) m_sceneGraph->Clear();
  if (full && m_landscape) m_landscape->Unload();
  m_idSlots.Clear();
  IRenderer* renderer = CurrentRenderer();
  ReleaseTexture(renderer, m_topDownMap);
  ReleaseLightMaps();
  if (full) {
    m_weather.Clear();
    LensFlare::ReleaseTextures();
  }
  m_roads.ReleaseMedia();
}

void World::RegisterWeatherClasses() { RegisterWeatherClassRecords(); }

// The terrain's device hook is empty.
void World::TerrainDeviceHook() {}

// Placeholder: the terrain's rebuild flag comes with its rendering units.
void World::MarkTerrainForRebuild() {}

// Turns the level's two angles, given in degrees, into a unit vector towards the sun. Without a
// level the angles last used stay in force.
void World::UpdateSunDirection() {
  if (m_level) {
    m_sunAzimuth = m_level->GetSunAzimuth();
    m_sunAscension = m_level->GetSunAscension();
  }
  constexpr float kDegToRad = 0.017453292f;
  const float up = m_sunAscension * kDegToRad;
  const float a = std::cos(up);
  const float z = m_sunAzimuth * kDegToRad;
  // An azimuth of 0 and an ascension of 30 give a direction of about (0.866, 0.5, 0). The factor
  // of 20000 drops out when the vector is brought to length 1.
  CVector sun(a * std::cos(z) * 20000.0f, std::sin(up) * 20000.0f, a * std::sin(z) * 20000.0f);
  const float length = std::sqrt(sun.x * sun.x + sun.y * sun.y + sun.z * sun.z);
  if (length > 0.0f) m_sunVector = CVector(sun.x / length, sun.y / length, sun.z / length);
}

// Until the weather has a state to take colours from, fixed greys stand in: about 35 percent for
// ambient, 75 for diffuse and 30 for shadow. Any other item is black.
uint32_t World::WeatherColor(int item) const {
  if (m_weather.GetStateCount() > 0) return m_weather.GetColor(item);
  switch (item) {
    case WeatherManager::kAmbient:
      return 0xFF595959u;
    case WeatherManager::kDiffuse:
      return 0xFFBFBFBFu;
    case WeatherManager::kShadow:
      return 0xFF4C4C4Cu;
    default:
      return 0xFF000000u;
  }
}

// Fills two pairs of fog values: out[0] and out[1] come from the plain view distance, out[2] and
// out[3] from the distance shortened by the weather. SetFog uses only the second pair.
float* World::GetFogTerm(float out[4]) const {
  const EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  const float view = cfg ? cfg->worldViewDistance.GetFloat() : 100.0f;
  const float minFog = cfg ? cfg->worldMinFogDistance.GetFloat() : 0.1f;
  const bool fog = cfg ? cfg->r_enableFog.GetBool() : true;
  // A NaN minimum fails both tests and would reach the passes: it counts as none.
  const float s = minFog > 0.0f ? (minFog < 0.999f ? minFog : 0.999f) : 0.0f;
  if (fog) {
    // With a view of 100 and s = 0.1, t is 90, so out[0] is about 0.0111 and out[1] about 0.1111.
    // Then x * out[0] - out[1] is 0 at distance 10 and 1 at 100. Since s stays below 1, t is zero
    // only without a view distance.
    const float t = view * (1.0f - s);
    out[0] = t != 0.0f ? 1.0f / t : 0.0f;
    out[1] = t != 0.0f ? s * view * out[0] : 0.0f;
  } else {
    out[0] = -1.0f;
    out[1] = 0.0f;
  }
  // A factor of 0.5 on a view of 100 ends the fog at 50. With s = 0.1 it starts at 5, and out[3]
  // becomes 1 / 45.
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
  // Made on first use, so a world can be listed even while other static objects are still being
  // built. The list holds bare pointers and owns nothing, so a world has to be taken off it before
  // it is deleted.
  static std::vector<World*> worlds;
  return worlds;
}

}  // namespace

namespace {

// The world last found and the client it was found for: the passes over nodes ask for it per
// node. Forgotten when a world leaves the list or changes its client; a world listed later
// comes after the one found, which stays the first of its client.
struct FoundWorld {
  const CClient* client = nullptr;
  World* world = nullptr;
};
FoundWorld g_found;

}  // namespace

// Finds the world of the current client, or null without a client or a match. The last answer is
// used again only while g_Client is still the client it was found for.
World* GetClientWorld() {
  if (!g_Client) return nullptr;
  if (g_found.world && g_found.client == g_Client) return g_found.world;
  for (World* world : ClientWorlds()) {
    if (world->GetClient() == g_Client) {
      g_found = {g_Client, world};
      return world;
    }
  }
  return nullptr;
}

void World::SetClient(CClient* client) {
  m_client = client;
  // The remembered pair may no longer be true after this, so the next lookup searches the list
  // again.
  g_found = {};
}

void ListClientWorld(World* world) {
  // Null and a world already listed are ignored, so calling this twice does no harm and one
  // removal is enough.
  if (world && std::find(ClientWorlds().begin(), ClientWorlds().end(), world) == ClientWorlds().end()) {
    ClientWorlds().push_back(world);
  }
}

void UnlistClientWorld(World* world) {
  auto& worlds = ClientWorlds();
  // A world that is not listed leaves the list unchanged.
  worlds.erase(std::remove(worlds.begin(), worlds.end(), world), worlds.end());
  g_found = {};
}


}  // namespace tln
