#pragma once
// The client registry, its world, the world's terrain and the current level as the
// application's console commands reach them. (Placeholder: least forms until the world and
// the landscape land: the world makes its scene graph and holds its decal list, and the
// terrain's shores record the beach-set requests they get instead of reading the files.)
#include <cstdio>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/scene/DecalList.h"

namespace tln {

// The terrain's beach sets.
class Shores {
 public:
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

// The world's terrain node. (Placeholder: least form until the terrain lands: the height
// ranges of its grid cells come from a table that callers fill.)
class Landscape {
 public:
  Landscape();

  Shores& GetShores() { return m_shores; }
  void SetTileHeightRange(int x, int z, float min, float max) { m_tileHeights[{x, z}] = {min, max}; }
  // The lowest and highest height of grid cell (x, z); the outputs stay as they are when the
  // terrain has none for it.
  void GetTileHeightRange(float& min, float& max, int x, int z) const;
  // box = {min x, min y, min z, max x, max y, max z}: its heights become the lowest and
  // highest of the cells under its x and z range (cells clamped to the grid; unchanged when
  // none has a range), then the top rises by the cell size plus margin.
  void GetBoxHeightRange(float box[6], float margin) const;
  // The heightfield's cell size.
  float GetCellSize() const { return m_cellSize; }
  void SetCellSize(float size) { m_cellSize = size; }
  // "lockVis": while on, the visibility pass keeps the containers of its last fresh test.
  bool GetLockVis() const { return m_lockVis; }
  void SetLockVis(bool on) { m_lockVis = on; }

  // What the resource servers draw onto the terrain. (Placeholder: least forms until the
  // terrain's passes land: each call is recorded as text, "Name(arg, ...)" with %g numbers,
  // and the ground height is the one set.)
  float GetGroundHeight(float x, float z, int layer, bool withWater) {
    Note("GetGroundHeight(%g, %g, %d, %d)", x, z, layer, withWater ? 1 : 0);
    return m_groundHeight;
  }
  void SetGroundHeight(float height) { m_groundHeight = height; }
  void SetShaderPass(int pass) { Note("SetShaderPass(%d)", pass); }
  void DrawTerrainSprite(const float colour[4], const CVector& centre, const float inverseSize[2], float angle) {
    Note("DrawTerrainSprite(%g, %g, %g, %g, %g, %g, %g, %g, %g, %g)", colour[0], colour[1], colour[2], colour[3],
         centre.x, centre.y, centre.z, inverseSize[0], inverseSize[1], angle);
  }
  // place: position and inverse outer radius; colour: r, g, b, radius ratio; spot: direction
  // and cone cosine.
  void DrawTerrainLight(const float place[4], const float colour[4], const float spot[4], float radius, bool shadow) {
    Note("DrawTerrainLight(%g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %d)", place[0], place[1], place[2],
         place[3], colour[0], colour[1], colour[2], colour[3], spot[0], spot[1], spot[2], spot[3], radius,
         shadow ? 1 : 0);
  }
  std::vector<std::string>& GetDrawCalls() { return m_drawCalls; }

 private:
  template <class... A>
  void Note(const char* format, A... args) {
    char line[512];
    std::snprintf(line, sizeof line, format, static_cast<typename std::conditional<std::is_floating_point_v<A>, double, A>::type>(args)...);
    m_drawCalls.emplace_back(line);
  }
  std::vector<std::string> m_drawCalls;
  float m_groundHeight = 0.0f;
  Shores m_shores;
  std::map<std::pair<int, int>, std::pair<float, float>> m_tileHeights;
  float m_cellSize;
  bool m_lockVis = false;
};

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

 private:
  CStr m_beachSetsFile;
  CStr m_serverGlobProp = CStr("data/gamedata/GlobalProperties.xml");
  CStr m_serverDyn = CStr("DynamicScene.lua");
  CStr m_triggersScript;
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
