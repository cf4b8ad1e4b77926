#pragma once
// The level description: what a level file says about a level, read and written as XML.
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/script/Scriptable.h"

namespace tln {

// The folder of effect textures a level description starts with (one object for the program,
// here so that every unit building a description has it).
inline const CStr g_effectTextureFolder("data/textures/fx/");

namespace cmn {
class XmlFile;
}

// The start camera a level file carries; the caller keeps it.
struct LevelCamera {
  CVector worldOrigin;
  float yaw = 0.0f;
  float pitch = 0.0f;
  float roll = 0.0f;
};

// The script class "Level"'s functions.
extern const ScriptEntry g_levelScriptEntries[];

// The world's current level description; scripts see it as the class "Level".
class Level : public Object {
 public:
  Level() = default;
  Level(const Level&) = default;
  ~Level() override = default;

  TLN_DECLARE_CLASS()

  // A new level with every text (the flare folder too) and every track list empty; nothing of
  // this level is copied.
  Object* Clone() const override;
  // The level a world holds: scripts may not remove it (the world would keep a dangling level).
  bool IsWorldOwned() const { return m_worldOwned; }
  void SetWorldOwned(bool owned) { m_worldOwned = owned; }

  enum MusicKind { kAmbient, kCombat, kWeather, kMusicKinds = 4 };
  enum SkyFace { kSkyXPos, kSkyXNeg, kSkyYPos, kSkyYNeg, kSkyZPos, kSkyZNeg, kSkyFaces = 12 };

  // 1 when the file opened, parsed and had its inner "Level" element; 0 leaves the level as it
  // was (a file that cannot be opened also logs a line) and says why in GetLoadError.
  int Load(const CStr& path, LevelCamera* camera);
  // Why the last Load gave 0, worded to follow the file's name ("not found", "is not valid
  // XML: ... at line 3, column 7", ...); empty after a load that succeeded.
  const CStr& GetLoadError() const { return m_loadError; }
  // 1 when written; the old file stays whole when the write fails (0 and a line).
  int Save(const CStr& path, const LevelCamera* camera);
  // The map folder, "/" and the name.
  CStr GetFullPathName(const CStr& name) const { return m_path + CStr("/") + name; }

  // Texts and numbers by their key in the level file; "" and 0 for a key the level lacks.
  CStr GetText(const char* key) const;
  float GetNumber(const char* key) const;
  const std::vector<CStr>& GetTracks(int kind) const { return m_tracks[kind]; }
  void SetTracks(int kind, const std::vector<CStr>& tracks) { m_tracks[kind] = tracks; }
  const CStr& GetWeatherName() const { return m_weatherName; }
  void SetWeatherName(const CStr& name) { m_weatherName = name; }
  const CStr& GetWeatherTypes() const { return m_weatherTypes; }
  void SetWeatherTypes(const CStr& names) { m_weatherTypes = names; }
  const CStr& GetLevelName() const { return m_levelName; }
  const CStr& GetLevelTitle() const { return m_title; }
  const CStr& GetLevelTitleWide() const { return m_titleWide; }
  const CStr& GetLevelBriefing() const { return m_briefing; }
  const CStr& GetLevelSplashTexName() const { return m_splashTexName; }
  int GetLevelBriefingPos() const { return m_briefingPos; }
  void SetLevelBriefingPos(int pos) { m_briefingPos = pos; }
  bool IsMultiplayer() const { return m_multiplayer; }
  // "notWaitForAnyKey": the level starts without the press-any-key screen.
  bool IsNotWaitForAnyKey() const { return m_noWaitForKey; }
  int GetSkyType() const { return m_skyType; }
  void SetSkyType(int type) { m_skyType = type; }
  const CStr& GetSkyFace(int face) const { return m_sky[face]; }
  void SetSkyFace(int face, const CStr& name) { m_sky[face] = name; }
  // Min x, min z, max x, max z.
  const float* GetSafeBounds() const { return m_safeBounds; }
  float GetMaxHeight() const { return m_maxHeight; }
  const CStr& GetServers() const { return m_servers; }
  void SetServers(const CStr& name) { m_servers = name; }
  const CStr& GetCinematicFile() const { return m_cinematicFile; }
  void SetCinematicFile(const CStr& name) { m_cinematicFile = name; }
  float GetSkyRotateSpeed() const { return m_skyRotateSpeed; }
  float GetSkyScrollSpeed() const { return m_skyScrollSpeed; }
  // "LevelSize": the level's side in grid cells; 64 until a level file sets it.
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
  const CStr& GetPath() const { return m_path; }
  const CStr& GetMiniMap() const { return m_miniMap; }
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
  // "SUN_AZIMUTH" (45) and "SUN_ASCENTION" (53), in degrees.
  float GetSunAzimuth() const { return m_sunAzimuth; }
  void SetSunAzimuth(float v) { m_sunAzimuth = v; }
  float GetSunAscension() const { return m_sunAscension; }
  void SetSunAscension(float v) { m_sunAscension = v; }

 private:
  struct TextKey {
    const char* key;
    CStr Level::*field;
  };
  struct NumberKey {
    const char* key;
    float Level::*field;
  };
  static const TextKey kTextKeys[];
  static const NumberKey kNumberKeys[];
  int Read(cmn::XmlFile* xml, LevelCamera* camera);

  std::vector<CStr> m_tracks[kMusicKinds];
  CStr m_loadError;
  CStr m_weatherName;
  CStr m_weatherTypes;
  CStr m_levelName;
  CStr m_cameraMap;
  CStr m_roadSet;
  CStr m_roadMap;
  CStr m_wayPoints;
  CStr m_shoreLine;
  CStr m_flareFolder = g_effectTextureFolder;
  CStr m_questStates;
  CStr m_quests;
  CStr m_gameObj;
  CStr m_resourceTypes;
  CStr m_externalPaths;
  CStr m_servers;
  CStr m_staticServers;
  CStr m_passMap;
  CStr m_blockMap;
  CStr m_triggersName;
  CStr m_dialogs;
  CStr m_title;
  CStr m_titleWide;
  CStr m_briefing;
  CStr m_splashTexName;
  CStr m_miniMap;
  CStr m_cinematicFile;
  CStr m_sky[kSkyFaces];
  int m_passMapCellSize = 0;
  int m_briefingPos = 0;
  int m_skyType = 0;
  int m_cloudsEnabled = 0;
  bool m_noWaitForKey = false;
  bool m_multiplayer = false;
  float m_safeBounds[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float m_maxHeight = 2500.0f;
  float m_skyScaleS = 0.0f;
  float m_skyScaleT = 0.0f;
  float m_skyScrollSpeed = 0.0f;
  float m_skyRotateSpeed = 0.0f;
  float m_effectsBrightness = 1.0f;
  float m_grassBrightness = 1.0f;
  float m_sunAzimuthSpeed = 0.0f;
  float m_cloudsSpeed = 1.0f;
  float m_cloudsAngle = 0.0f;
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
  float m_sunAzimuth = 45.0f;
  float m_sunAscension = 53.0f;
  int m_levelSize = 64;
  CStr m_visObjectsFile = CStr("visObjects.bin");
  bool m_worldOwned = false;
};

}  // namespace tln
