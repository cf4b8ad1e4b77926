#pragma once
// The world with its parts, and the client registry that holds it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/console/CVar.h"
#include "engine/scene/ClipVolume.h"
#include "engine/scene/DecalList.h"
#include "engine/scene/SceneWorld.h"
#include "engine/world/CascadedShadowMap.h"
#include "engine/landscape/LandscapeUnits.h"
#include "engine/Weather/WeatherManager.h"
#include "engine/world/LensFlare.h"
#include "engine/level/Level.h"

namespace tln {

class Landscape;
class IRendererShader;
class EngineConfig;

// A variable of the engine configuration, or the fallback while there is no configuration.
bool ReadCfgBool(CVar EngineConfig::*var, bool fallback);
int ReadCfgInt(CVar EngineConfig::*var, int fallback);
float ReadCfgFloat(CVar EngineConfig::*var, float fallback);

class SceneGraph;
class CClient;
class World;

// What one World::RenderScene draws and into which targets; the defaults draw nothing into the
// current target. Handles are renderer textures, -1 none.
struct WorldRenderParams {
  bool sky = false;
  bool sun = false;
  bool landscape = false;
  bool roads = false;
  bool grass = false;
  bool water = false;
  bool sceneObjects = false;
  bool shadows = false;
  bool dynamicLights = false;
  bool staticLights = false;
  bool lightMaps = false;
  bool sceneDepth = false;
  bool fog = false;
  // Clears depth and stencil too and puts the render states back at the end.
  bool multisampling = false;
  int shadowSmoothing = 1;
  int featureCull = 1;
  int mainCull = 2;
  int mainTarget = -1;
  int featureTarget = -1;
  int shadowMaskTarget = -1;
  int smoothingTarget = -1;
  int lightTarget = -1;
  int lightDepth = -1;
  // Drawn into instead of mainTarget; cubeFace -1 binds the cube as a whole.
  int cubeTarget = -1;
  int cubeFace = -1;
};

// The running game's per-level container: the level description, the terrain, the scene graph
// and the parts and renderer resources the world's frame needs. One world lives as long as its
// client; between levels it is emptied (Unload) and filled again (Load).
class World final : public SceneWorld {
 public:
  // Makes every part, the level description (class "Level", registered as "CurrentLevel"), the
  // console variables, the profilers and the renderer resources.
  World();
  // Releases the renderer resources and unregisters the variables, then deletes the parts.
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  void SetClient(CClient* client);
  CClient* GetClient() const { return m_client; }

  // Reads the level file and loads what it names; 1 when loaded. full false skips the terrain
  // and the weather.
  int Load(const CStr& levelFile, LevelCamera* camera, bool full);
  // Why the last Load gave 0, worded to follow the level file's name; empty after a load
  // that succeeded.
  const CStr& GetLoadError() const { return m_loadError; }
  // The per-frame step: weather, sun direction, id slots, decals, terrain, then the scene graph
  // (timed while AI updates run).
  void Update();
  // The frame: visibility of the camera, shadow, reflection and overview views, the cube-map
  // pass, the sun's shadow map, then the main view through RenderScene.
  void Render();
  // One scene drawing into the record's targets; the CPU milliseconds it took.
  int RenderScene(WorldRenderParams* params);
  // The six faces of a cube from position: mode 0 depth through a temporary depth texture, 1
  // depth straight into the faces, 2 the whole scene. False for a negative handle.
  bool RenderCubeMap(int cube, const CVector* position, float farDistance, int mode) override;
  // The level from above into the top-down map texture (size x size); always true.
  bool RenderTopDownMap(int size);
  // The camera's clip volume as far as the view distance (0..2000).
  ClipVolume* BuildViewFrustum(ClipVolume* out);
  // Binds the main target (main set) or the cube target (or its face); false when none is
  // bound.
  bool BindTargetTexture(const WorldRenderParams* params, bool main, bool withStencil);
  // Whether the last frame's sun shadow was centred on the player.
  bool IsShadowPlayerCentred() const { return m_playerShadow; }
  // The target the model passes read as the shadow mask; -1 outside RenderScene.
  int GetCurrentTarget() const { return m_currentTarget; }
  // Empties the world between levels; full also empties the terrain and the weather.
  void Unload(bool full);
  void Clear(bool full) { Unload(full); }
  // (Re)makes the screen-size targets for a back buffer of that size.
  void CreateScreenTargets(int width, int height);
  // The sun vector from the level's sun angles.
  void UpdateSunDirection();
  // The fog constants of the terrain, grass and model passes: 1/t, s/(1 - s), the view
  // distance and 1 / (D - s*D); see the source.
  float* GetFogTerm(float out[4]) const override;
  // The weather class records, once before any world loads a weather file.
  static void RegisterWeatherClasses();
  // The renderer's notifications: the terrain's device hook and its rebuild flag.
  void TerrainDeviceHook();
  void MarkTerrainForRebuild();

  // Null only when it could not be made.
  SceneGraph* GetSceneGraph() const override { return m_sceneGraph; }
  DecalList& GetDecals() override { return m_decals; }
  RoadManager& GetRoadManager() { return m_roads; }
  WeatherManager& GetWeatherManager() { return m_weather; }
  IdSlotPool& GetIdSlotPool() { return m_idSlots; }
  LensFlare& GetLensFlare() { return m_lensFlare; }
  CascadedShadowMap& GetLandscapeRender() { return m_shadowMap; }
  CascadedShadowMap& GetShadowMap() { return m_shadowMap; }
  // The world's terrain, or the one a caller put in its place; null only when none could be
  // made.
  Landscape* GetLandscape() const { return m_landscape; }
  SceneGround* GetGround() const override;
  // Puts another terrain in place of the world's own (the world does not own it); null gives
  // the world's own back.
  void SetLandscape(Landscape* landscape);
  // The world's level description, or the one a caller put in its place.
  Level* GetCurrentLevel() const { return m_level; }
  int GetLevelSize() const override;
  CStr GetLevelName() const override;
  // Puts another level in place of the world's own (not owned); null gives the own one back.
  void SetCurrentLevel(Level* level);
  // Every per-map file: the level's folder + "/" + fileName (the folder set here, when one is).
  CStr GetMapFilePath(const CStr& fileName) const;
  void SetMapFolder(const CStr& folder) { m_mapFolder = folder; }

  const CVector& GetSunVector() const override { return m_sunVector; }
  float GetSunAzimuth() const { return m_sunAzimuth; }
  float GetSunAscension() const { return m_sunAscension; }

  bool IsRenderingCubeMap() const override { return m_renderingCubeMap; }
  void SetRenderingCubeMap(bool on) override { m_renderingCubeMap = on; }
  int* GetRenderHandle16(int* out) const override { return Put(out, m_shadowTexture); }
  Matrix44 GetShadowLightViewProj() const override { return m_shadowMap.GetLightViewProj(); }
  Matrix44 GetShadowTexMatrix() const override { return m_shadowMap.GetShadowTexMatrix(); }
  bool RenderBakeShadowMap(int target, const CVector corners[8], Matrix44* textureMatrix) override;
  CStr GetLevelFilePath(const CStr& name) const override;
  void BakeTerrainStaticLightMaps(const std::vector<SgNode*>& nodes, const int targets[5], int size) override;
  int* GetShadowMaskTexture(int* out) const { return Put(out, m_shadowMask); }
  int* GetSceneTargetTexture(int* out) const { return Put(out, m_sceneTarget); }
  int* GetTopDownMapTexture(int* out) const { return Put(out, m_topDownMap); }
  // Light-map texture 0 or 1 of the loaded level (-1 none, and for another index).
  int* GetLightMapTexture(int index, int* out) const { return Put(out, index == 0 || index == 1 ? m_lightMaps[index] : -1); }

  // The weather's colours, 0xFFRRGGBB. Without weather states: black, but for the ambient,
  // diffuse and shadow colours, which are the fixed lighting the model passes take then (0.35,
  // 0.75 and 0.3 grey), so that the terrain and the fixed-function sun light match them.
  uint32_t GetFogColor() const override { return WeatherColor(WeatherManager::kFog); }
  uint32_t GetAmbientColor() const override { return WeatherColor(WeatherManager::kAmbient); }
  uint32_t GetDiffuseColor() const override { return WeatherColor(WeatherManager::kDiffuse); }
  uint32_t GetPlantColor() const override { return WeatherColor(WeatherManager::kPlant); }
  uint32_t GetShadowColor() const override { return WeatherColor(WeatherManager::kShadow); }
  int GetWeatherStateCount() const override { return m_weather.GetStateCount(); }
  uint32_t GetUnderWaterColor() const { return WeatherColor(WeatherManager::kUnderWater); }
  uint32_t GetSunColor() const { return WeatherColor(WeatherManager::kSun); }
  uint32_t WeatherColor(int item) const;

 private:
  static int* Put(int* out, int handle) {
    if (out) *out = handle;
    return out;
  }
  void ReleaseLightMaps();
  // Steps of Render: the player-centred shadow camera (false: no node to centre on), the
  // overview camera's visibility and the shadow map.
  bool PlayerShadowCamera();
  void OverviewVisibility(bool viewChanged);
  // The water's reflection: what the view mirrored in the water plane sees, and its drawing
  // into the water's reflection target.
  void WaterReflectionVisibility(bool viewChanged);
  void RenderWaterReflection();
  void RenderShadowMap(bool viewChanged, float distance);
  // Fog on or off in that colour over the fog range of GetFogTerm.
  void SetFog(bool on, uint32_t colour) const;
  // The models server's frame state for the current queue's lists, before that queue's passes.
  void PrepareModels();
  // The parameters every full view starts from (Render's step 1, the environment cube).
  static WorldRenderParams ViewParams();

  Level* m_level = nullptr;
  CClient* m_client = nullptr;
  Landscape* m_landscape = nullptr;
  SceneGraph* m_sceneGraph = nullptr;
  RoadManager m_roads;
  WeatherManager m_weather;
  IdSlotPool m_idSlots;
  DecalList m_decals;
  LensFlare m_lensFlare;
  CascadedShadowMap m_shadowMap;
  CVector m_sunVector{1.0f, 1.0f, 1.0f};
  float m_sunAzimuth = 45.0f;
  float m_sunAscension = 53.0f;
  // Renderer handles, -1 = none.
  int m_shadowTexture = -1;
  int m_sceneTarget = -1;
  int m_featureTargets[5] = {-1, -1, -1, -1, -1};
  int m_squareTextures[5][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
  // The view mirrored in the water plane, made by the reflection's visibility each frame.
  CMatrix m_reflectedView;
  int m_topDownMap = -1;
  int m_lightMaps[2] = {-1, -1};
  CStr m_loadError;
  int m_shadowMask = -1;
  int m_quadVertices = -1;
  int m_quadIndices = -1;
  bool m_renderingCubeMap = false;
  bool m_playerShadow = false;
  int m_currentTarget = -1;
  // The view of the previous frame, taken at the first.
  Matrix44 m_lastView;
  bool m_lastViewTaken = false;
  CVar m_skyIC;
  CVar m_skyOC;
  CVar m_sunColorR;
  CVar m_sunColorG;
  CVar m_sunColorB;
  // Indices in the application's profiler stack: "SceneGraph Update", "Scene Visibility",
  // "Scene render"; unsigned(-1) when there was no stack.
  unsigned m_profilers[3] = {~0u, ~0u, ~0u};
  // What the world made itself and deletes.
  Level* m_ownLevel = nullptr;
  Landscape* m_ownLandscape = nullptr;
  CStr m_mapFolder;
};

// The one client registry (engine/client), made by the game layer at start-up; null before
// and after. The world's layer and those above reach the client's world through GetClientWorld;
// the scene, below them, through GetSceneWorld, which the composition answers with it.
inline CClient* g_Client = nullptr;
// The world of the client in g_Client; null while there is none or it has made no world.
World* GetClientWorld();
// A client registry lists the world it makes and takes it off before deleting it.
void ListClientWorld(World* world);
void UnlistClientWorld(World* world);

}  // namespace tln
