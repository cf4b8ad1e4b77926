#pragma once
// The client registry, its world, the world's terrain and the current level as the
// application's console commands reach them. (Placeholder: least forms until the world and
// its level land: the world makes its scene graph and holds its decal list and road manager,
// and the terrain's shores record the beach-set requests they get instead of reading the files.)
#include <cstdio>
#include <string>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/scene/DecalList.h"
#include "engine/landscape/LandscapeUnits.h"

namespace tln {

// The terrain's beach sets.
class Shores {
 public:
  // Reads the shore file; false when it cannot. (Placeholder: there is no shore file reader yet:
  // always false, so the shore lines would come from the water grid.)
  bool Load(const CStr& /*path*/) { return false; }
  // Writes the shore file. (Placeholder: writes nothing.)
  bool Save(const CStr& /*path*/) { return false; }
  // Shore lines from the water grid, the wave step and the release of the shore data.
  // (Placeholder: nothing to derive, step or free.)
  void DeriveFromWater() {}
  void UpdateWaves(float /*dt*/) {}
  void Clear() {}
  // Frees every beach set and empties the list.
  void ClearBeachsets() {
    ++m_clearCount;
    m_beachsetCount = 0;
  }
  // Reads the beach sets of the file path; 0 at once for an empty path. (Placeholder: least form: the
  // path is recorded and counts as one beach set; 1.)
  int LoadBeachsets(const CStr& path) {
    if (path.IsEmpty()) return 0;
    m_loadedPaths.push_back(path);
    ++m_beachsetCount;
    return 1;
  }

  int GetBeachsetCount() const { return m_beachsetCount; }
  int GetClearCount() const { return m_clearCount; }
  const std::vector<CStr>& GetLoadedPaths() const { return m_loadedPaths; }

 private:
  int m_beachsetCount = 0;
  int m_clearCount = 0;
  std::vector<CStr> m_loadedPaths;
};

class Landscape;

// The world's current level description.
class Level {
 public:
  // "LevelSize": the level's side in grid cells. (Placeholder: least form until the level
  // description lands; 64 until set.)
  int GetLevelSize() const { return m_levelSize; }
  void SetLevelSize(int size) { m_levelSize = size; }
  // "VisibilityObjects": the file of the level's visibility objects.
  const CStr& GetVisibilityObjectsFileName() const { return m_visObjectsFile; }
  void SetVisibilityObjectsFileName(const CStr& name) { m_visObjectsFile = name; }
  // The level file's "BeachSets" attribute: the name of the map's beach-set file.
  const CStr& GetBeachSetsFileName() const { return m_beachSetsFile; }
  void SetBeachSetsFileName(const CStr& name) { m_beachSetsFile = name; }
  // The game-logic server's files: "ServerGlobProp" (taken as it stands), "ServerDyn" and
  // "TriggersScript" (in the map folder; none when empty).
  const CStr& GetServerGlobProp() const { return m_serverGlobProp; }
  void SetServerGlobProp(const CStr& name) { m_serverGlobProp = name; }
  const CStr& GetServerDyn() const { return m_serverDyn; }
  void SetServerDyn(const CStr& name) { m_serverDyn = name; }
  const CStr& GetTriggersScript() const { return m_triggersScript; }
  void SetTriggersScript(const CStr& name) { m_triggersScript = name; }
  // The terrain's files and settings: "Path" (the level folder), "HighMap", "DetMap",
  // "LightMap", "StaticGeometry" (map files), "LS_CLOUDS_TEX", "UNDERWATER_FOG_START" (0),
  // "UNDERWATER_FOG_END" (30) and "WaterLevel", which the terrain also writes.
  // (Placeholder: least forms until the level description lands; set by whoever loads.)
  const CStr& GetPath() const { return m_path; }
  void SetPath(const CStr& path) { m_path = path; }
  const CStr& GetHighMap() const { return m_highMap; }
  void SetHighMap(const CStr& name) { m_highMap = name; }
  const CStr& GetDetMap() const { return m_detMap; }
  void SetDetMap(const CStr& name) { m_detMap = name; }
  const CStr& GetLightMap() const { return m_lightMap; }
  void SetLightMap(const CStr& name) { m_lightMap = name; }
  const CStr& GetStaticGeometry() const { return m_staticGeometry; }
  void SetStaticGeometry(const CStr& name) { m_staticGeometry = name; }
  const CStr& GetCloudsTexture() const { return m_cloudsTexture; }
  void SetCloudsTexture(const CStr& name) { m_cloudsTexture = name; }
  float GetUnderwaterFogStart() const { return m_fogStart; }
  void SetUnderwaterFogStart(float v) { m_fogStart = v; }
  float GetUnderwaterFogEnd() const { return m_fogEnd; }
  void SetUnderwaterFogEnd(float v) { m_fogEnd = v; }
  float GetWaterLevel() const { return m_waterLevel; }
  void SetWaterLevel(float v) { m_waterLevel = v; }

 private:
  CStr m_beachSetsFile;
  CStr m_serverGlobProp = CStr("data/gamedata/GlobalProperties.xml");
  CStr m_serverDyn = CStr("DynamicScene.lua");
  CStr m_triggersScript;
  CStr m_path;
  CStr m_highMap;
  CStr m_detMap;
  CStr m_lightMap;
  CStr m_staticGeometry;
  CStr m_cloudsTexture;
  float m_fogStart = 0.0f;
  float m_fogEnd = 30.0f;
  float m_waterLevel = 0.0f;
  int m_levelSize = 64;
  CStr m_visObjectsFile = CStr("visObjects.bin");
};

class SceneGraph;

class World {
 public:
  // Makes the world's one scene graph and gives it the back pointer.
  World();
  // Deletes the scene graph (which clears it first).
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Null only when it could not be made.
  SceneGraph* GetSceneGraph() const { return m_sceneGraph; }
  DecalList& GetDecals() { return m_decals; }
  RoadManager& GetRoadManager() { return m_roads; }
  // Recomputes the sun vector from the weather and the level's sun angles. (Placeholder: no
  // weather yet: nothing to recompute.)
  void UpdateSunDirection() {}
  // Null while the world has no terrain.
  Landscape* GetLandscape() const { return m_landscape; }
  void SetLandscape(Landscape* landscape) { m_landscape = landscape; }
  // Null while no level is loaded.
  Level* GetCurrentLevel() const { return m_level; }
  void SetCurrentLevel(Level* level) { m_level = level; }
  // The current map's folder + "/" + fileName.
  CStr GetMapFilePath(const CStr& fileName) const { return m_mapFolder + CStr("/") + fileName; }
  void SetMapFolder(const CStr& folder) { m_mapFolder = folder; }

 private:
  Landscape* m_landscape = nullptr;
  Level* m_level = nullptr;
  CStr m_mapFolder;
  DecalList m_decals;
  RoadManager m_roads;
  SceneGraph* m_sceneGraph = nullptr;
};

// The client registry: holds the world.
class CClient {
 public:
  World& GetWorld() { return m_world; }

 private:
  World m_world;
};

// The one client registry, made by the application; null before.
inline CClient* g_Client = nullptr;

}  // namespace tln
