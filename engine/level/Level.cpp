/*
 * Turns a level file into the fields of a level and back again. Load checks the file name, parses
 * the XML and hands the document to Read, which makes all its refusals before it changes a
 * setting, so a refused file leaves the old description in place. Read then fills the fields and
 * passes some values on to the engine's config variables; Save takes those values back from the
 * config, so the file records what is in use at that moment. Tables that pair attribute names with
 * members serve reading, clearing and lookup by key, while Save lists the keys it writes itself.
 */
#include "engine/level/Level.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/StaticInit.h"
#include "engine/file/DataPath.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/SceneGraph.h"

namespace tln {

// The row compares the shared folder with a literal, so a change of the folder in the header needs
// the same change here.
TLN_STATIC_ROW(15, "world", "folder of effect textures used by the level description",
               [] { return g_effectTextureFolder == CStr("data/textures/fx/"); });

namespace {

const char kSource[] = "level";
// Upper limit for LevelSize in Read. The refusal text there spells out "1..64" by hand, so the two
// must change together.
constexpr int kMaxLevelSize = 64;

void LogInfo(unsigned line, const CStr& text) { KernelLog(kSource, line, text.c_str(), kLogInfo); }

// Gives an opened stream that the caller must close and delete, or null when there is no file
// server, no stream could be made or the file did not open. g_Kernel must be set.
fs::FileStream* OpenForReading(const CStr& name) {
  fs::FileServer* server = g_Kernel->GetFileServer();
  fs::FileStream* stream = server ? server->CreateStream() : nullptr;
  if (stream && !stream->Open(name, 1, nullptr)) {
    delete stream;
    stream = nullptr;
  }
  return stream;
}

// A missing attribute and an empty one both read as "", so the fallback names in Read apply to
// either.
CStr Text(cmn::XmlNode* node, const char* key) {
  const char* text = node->GetAttribute(key);
  return CStr(text ? text : "");
}

// Numbers in the C locale; text that is no finite number reads as 0.
float Number(const char* text) {
  float value = 0.0f;
  if (cscan::ScanFloat(text, &value) != 1 || !std::isfinite(value)) return 0.0f;
  return value;
}

// Text that does not scan as an integer reads as 0. A LevelSize of "abc" therefore becomes 0 and
// is refused by the range check in Read.
int Integer(const char* text) {
  int value = 0;
  return cscan::ScanInt(text, &value) == 1 ? value : 0;
}

// Without the attribute, out keeps its value and the result is false. An attribute that is present
// but unreadable stores 0 and still counts as read.
bool ReadNumber(cmn::XmlNode* node, const char* key, float* out) {
  const char* text = node->GetAttribute(key);
  if (!text) return false;
  *out = Number(text);
  return true;
}

// The integer form of ReadNumber, with the same rule for a missing attribute; Read uses the result
// to check the range of LevelSize only when the file gives one.
bool ReadInteger(cmn::XmlNode* node, const char* key, int* out) {
  const char* text = node->GetAttribute(key);
  if (!text) return false;
  *out = Integer(text);
  return true;
}

// The fallback parameter is a local copy that ReadNumber overwrites. The fallback covers a missing
// attribute only: MaxHeight="abc" gives 0, not 2500.
float NumberOr(cmn::XmlNode* node, const char* key, float fallback) {
  ReadNumber(node, key, &fallback);
  return fallback;
}

// The clouds' values that are not finite numbers count as their defaults.
float FiniteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// Rounds to two decimals, so 0.126 reaches a config variable as "0.13". The longest finite float
// needs 43 characters (sign, 39 digits, point, two decimals), which fits the buffer.
CStr Format2(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
  return CStr(text);
}

// Null without a kernel or a config; Read and Save then skip the exchange with the config
// variables.
EngineConfig* Config() { return g_Kernel ? g_Kernel->m_engineCfg : nullptr; }

// Without force: a read-only variable keeps its value.
void PushFloat(CVar& var, float value) { var.SetFromText(Format2(value).c_str(), false); }

// A level file name that climbs a folder ("..") could reach any file: refused. Absolute names
// stay allowed: they are the caller's own choice, not a level's.
bool ClimbsAFolder(const CStr& path) {
  // Goes through the parts between slashes of either kind. "maps/../a.xml" has the part ".." and
  // is refused; "a..b/c.xml" passes, because only a part of exactly two dots counts.
  const char* p = path.c_str();
  for (const char* part = p; *part;) {
    const char* end = part + std::strcspn(part, "/\\");
    if (end - part == 2 && part[0] == '.' && part[1] == '.') return true;
    // Steps over the separator, or stays on the terminating zero so that the loop ends.
    part = *end ? end + 1 : end;
  }
  return false;
}

// The unit of the default safe bounds in Read, where each step of LevelSize counts for 16 of these
// lengths.
float TileSize() { return 16.0f * GetSceneGridScale().tile; }

// Indexed by SkyFace, so the order must match the enum. The second six repeat the order of the
// first, which lets 6 + face reach the backdrop key of the same direction.
const char* const kSkyKeys[Level::kSkyFaces] = {
    "ENV_SKY_X_POS",   "ENV_SKY_X_NEG",   "ENV_SKY_Y_POS",   "ENV_SKY_Y_NEG",   "ENV_SKY_Z_POS",   "ENV_SKY_Z_NEG",
    "ENV_BDROP_X_POS", "ENV_BDROP_X_NEG", "ENV_BDROP_Y_POS", "ENV_BDROP_Y_NEG", "ENV_BDROP_Z_POS", "ENV_BDROP_Z_NEG"};
// The files name the faces z, y, x, each positive then negative.
const int kSkyFileOrder[6] = {Level::kSkyZPos, Level::kSkyZNeg, Level::kSkyYPos,
                              Level::kSkyYNeg, Level::kSkyXPos, Level::kSkyXNeg};
// Indexed by MusicKind. The enum reserves four lists, but only these three have a key and are read
// or written.
const char* const kMusicKeys[3] = {"Ambient", "Combat", "Weather"};

// Two digits are a minimum width: index 7 gives "Track07" and index 100 gives "Track100". Read and
// Save both build their keys here, so they agree.
CStr TrackKey(size_t index) {
  char key[32];
  std::snprintf(key, sizeof key, "Track%02zu", index);
  return CStr(key);
}

// Passed as a function, so the parent class is not needed while g_classLevel is being
// constant-initialised.
const Class* LevelParentClass() { return &Object::StaticClass(); }

}  // namespace

// constinit makes the compiler insist on constant initialisation, so the class record is complete
// before any dynamic initialiser in another unit can use it.
constinit Class g_classLevel =
    MakeClass("Level", sizeof(Level), &CreateInstance<Level>, &LevelParentClass, g_levelScriptEntries);
Class& Level::StaticClass() { return g_classLevel; }

// Read fills these members, Clone empties them and GetText finds them by key. A new row is thus
// loaded without more code, but Save writes it only when its key is added to the lists there.
const Level::TextKey Level::kTextKeys[] = {
    {"levelTitle", &Level::m_title},
    {"levelTitleWide", &Level::m_titleWide},
    {"levelBriefing", &Level::m_briefing},
    {"levelSplashTexName", &Level::m_splashTexName},
    {"Path", &Level::m_path},
    {"LevelName", &Level::m_levelName},
    {"HighMap", &Level::m_highMap},
    {"DetMap", &Level::m_detMap},
    {"CameraMap", &Level::m_cameraMap},
    {"StaticGeometry", &Level::m_staticGeometry},
    {"RoadMap", &Level::m_roadMap},
    {"RoadSet", &Level::m_roadSet},
    {"LightMap", &Level::m_lightMap},
    {"VisibilityObjects", &Level::m_visObjectsFile},
    {"WayPoints", &Level::m_wayPoints},
    {"BeachSets", &Level::m_beachSetsFile},
    {"ShoreLine", &Level::m_shoreLine},
    {"ServerDyn", &Level::m_serverDyn},
    {"ServerQuestStates", &Level::m_questStates},
    {"ServerQuests", &Level::m_quests},
    {"ServerGameObj", &Level::m_gameObj},
    {"ServerResourceTypes", &Level::m_resourceTypes},
    {"ServerExternalPaths", &Level::m_externalPaths},
    {"ServerGlobProp", &Level::m_serverGlobProp},
    {"Servers", &Level::m_servers},
    {"StaticServers", &Level::m_staticServers},
    {"PassMap", &Level::m_passMap},
    {"BlockMap", &Level::m_blockMap},
    {"TriggersName", &Level::m_triggersName},
    {"TriggersScript", &Level::m_triggersScript},
    {"Dialogs", &Level::m_dialogs},
    {"MiniMap", &Level::m_miniMap},
    {"CinematicFile", &Level::m_cinematicFile},
    {"FlareFolder", &Level::m_flareFolder},
    {"LS_CLOUDS_TEX", &Level::m_cloudsTexture},
    {"WeatherTypes", &Level::m_weatherTypes},
};

// Used by GetNumber only. Read handles each number by itself, because some have a default and
// others keep their old value, so a new row here does not make a number load.
const Level::NumberKey Level::kNumberKeys[] = {
    {"MaxHeight", &Level::m_maxHeight},
    {"WaterLevel", &Level::m_waterLevel},
    {"ENV_SKY_SCALE_S", &Level::m_skyScaleS},
    {"ENV_SKY_SCALE_T", &Level::m_skyScaleT},
    {"ENV_SKY_SCROLL_SPEED", &Level::m_skyScrollSpeed},
    {"ENV_SKY_ROTATE_SPEED", &Level::m_skyRotateSpeed},
    {"SUN_AZIMUTH_SPEED", &Level::m_sunAzimuthSpeed},
    {"SUN_AZIMUTH", &Level::m_sunAzimuth},
    {"SUN_ASCENTION", &Level::m_sunAscension},
    {"UNDERWATER_FOG_START", &Level::m_fogStart},
    {"UNDERWATER_FOG_END", &Level::m_fogEnd},
    {"EFFECTS_BRIGHTNESS", &Level::m_effectsBrightness},
    {"GRASS_BRIGHTNESS", &Level::m_grassBrightness},
    {"LS_CLOUDS_SPEED", &Level::m_cloudsSpeed},
    {"LS_CLOUDS_ANGLE", &Level::m_cloudsAngle},
};

// The constructor gives some texts a value, such as the flare folder and "DynamicScene.lua", so
// they are emptied one by one through the table. Numbers stay at their class defaults, for example
// a level size of 64.
Object* Level::Clone() const {
  auto* level = new Level();
  for (const TextKey& k : kTextKeys) level->*k.field = CStr();
  for (CStr& face : level->m_sky) face = CStr();
  level->m_weatherName = CStr();
  return level;
}

// Searches the text table first, then the twelve sky keys. The backdrop faces answer for any sky
// type, even one for which Read and Save pass them over.
CStr Level::GetText(const char* key) const {
  for (const TextKey& k : kTextKeys)
    if (std::strcmp(k.key, key) == 0) return this->*k.field;
  for (int face = 0; face < kSkyFaces; ++face)
    if (std::strcmp(kSkyKeys[face], key) == 0) return m_sky[face];
  return CStr();
}

// The float members come from the table; integers and the elements of the bounds array cannot be
// reached through a float member pointer and are matched by hand below.
float Level::GetNumber(const char* key) const {
  for (const NumberKey& k : kNumberKeys)
    if (std::strcmp(k.key, key) == 0) return this->*k.field;
  if (std::strcmp(key, "LevelSize") == 0) return static_cast<float>(m_levelSize);
  if (std::strcmp(key, "MinSafeX") == 0) return m_safeBounds[0];
  // The Y of the file's key is the world's z: the bounds are stored as min x, min z, max x, max z.
  if (std::strcmp(key, "MinSafeY") == 0) return m_safeBounds[1];
  if (std::strcmp(key, "MaxSafeX") == 0) return m_safeBounds[2];
  if (std::strcmp(key, "MaxSafeY") == 0) return m_safeBounds[3];
  if (std::strcmp(key, "PassMapCellSize") == 0) return static_cast<float>(m_passMapCellSize);
  if (std::strcmp(key, "SkyType") == 0) return static_cast<float>(m_skyType);
  if (std::strcmp(key, "ENV_SKY_CLOUDS_ENABLE") == 0) return static_cast<float>(m_cloudsEnabled);
  return 0.0f;
}

// Clears the old error first, so the text left after the call belongs to this load alone.
int Level::Load(const CStr& path, LevelCamera* camera) {
  m_loadError = CStr();
  if (ClimbsAFolder(path)) {
    m_loadError = CStr("has a name that climbs out of its folder");
    return 0;
  }
  fs::FileStream* stream = OpenForReading(path);
  if (!stream) {
    LogInfo(__LINE__, CStr("Error: could't open ") + path + CStr(" file"));
    m_loadError = CStr(fs::ReadFailureReason(g_Kernel ? g_Kernel->GetFileServer() : nullptr, path));
    return 0;
  }
  ref_ptr<cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  const bool parsed = xml && xml->Load(stream, true) && !xml->GetError();
  // The stream is released before the parse result is looked at, so the failure path and the
  // success path both leave nothing open.
  stream->Close();
  delete stream;
  if (!parsed) {
    const char* why = xml ? xml->GetError() : nullptr;
    m_loadError = CStr("is not valid XML: ") + CStr(why ? why : "out of memory");
    int line = 0, column = 0;
    if (GetXmlErrorPosition(xml.get(), &line, &column))
      m_loadError = m_loadError + CStr(" at line ") + CStr(line) + CStr(", column ") + CStr(column);
    return 0;
  }
  return Read(xml.get(), camera);
}

int Level::Read(cmn::XmlFile* xml, LevelCamera* camera) {
  // Two empty handles that FirstChild fills: root takes the outer Level element, node the inner
  // one that carries the attributes. Camera and Music are looked up under root, beside the inner
  // element.
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> node(xml->CreateNode(0, nullptr));
  if (!root || !node || !xml->FirstChild(root.get(), "Level") || !root->FirstChild(node.get(), "Level")) {
    m_loadError = CStr("has no Level element inside its Level root");
    return 0;
  }
  cmn::XmlNode* n = node.get();
  // A size outside the grid's range would make every per-cell table wrong, and a map folder
  // outside the data folder would let the level read any file: both refuse the file before
  // anything changes.
  int levelSize = m_levelSize;
  // The value goes into a local first, so a refused size never reaches the member. Without the
  // attribute the present size stays and is not checked; 0 and 65 are both refused.
  if (ReadInteger(n, "LevelSize", &levelSize) && (levelSize < 1 || levelSize > kMaxLevelSize)) {
    m_loadError = CStr("has a LevelSize of \"") + Text(n, "LevelSize") + CStr("\"; it must be 1..64");
    return 0;
  }
  if (fs::LeavesDataFolder(Text(n, "Path"))) {
    m_loadError = CStr("has a Path outside the data folder: ") + Text(n, "Path");
    return 0;
  }
  // The first setting to change. No refusal may follow this point, or Load could return 0 with a
  // half-replaced level.
  m_levelSize = levelSize;

  // Reset before reading, so a flag from an earlier file does not carry over into one that lacks
  // the attribute.
  m_noWaitForKey = false;
  m_multiplayer = false;
  ReadXmlBool(&m_noWaitForKey, n, "notWaitForAnyKey");
  ReadXmlBool(&m_multiplayer, n, "isMultiplayer");
  // A missing attribute empties its field, including those that start with a name: a file without
  // ServerDyn leaves m_serverDyn empty, not "DynamicScene.lua".
  for (const TextKey& k : kTextKeys)
    if (k.field != &Level::m_flareFolder) this->*k.field = Text(n, k.key);
  m_briefingPos = 0;
  ReadInteger(n, "levelBriefingPos", &m_briefingPos);
  // The flare folder keeps its value when the file names none.
  if (const char* flare = n->GetAttribute("FlareFolder")) m_flareFolder = CStr(flare);
  struct Default {
    CStr* field;
    const char* name;
  };
  // Applied after the texts are read, so BlockMap="" also becomes "blockmap.raw". Fields not
  // listed, such as HighMap and PassMap, stay empty when the file names none.
  const Default defaults[] = {
      {&m_cameraMap, "cameraMap.raw"}, {&m_staticGeometry, "static_collisions.bin"}, {&m_roadMap, "roadMap.xml"},
      {&m_roadSet, "Roads.xml"},       {&m_lightMap, "lightmap.raw"},                {&m_visObjectsFile, "visObjects.bin"},
      {&m_wayPoints, "Ways.xml"},      {&m_beachSetsFile, "Beachsets.xml"},          {&m_shoreLine, "ShoreLine.xml"},
      {&m_blockMap, "blockmap.raw"}};
  for (const Default& d : defaults)
    if (d.field->IsEmpty()) *d.field = CStr(d.name);

  EngineConfig* cfg = Config();
  bool drawLandscape = true;
  ReadXmlBool(&drawLandscape, n, "drawLandscape");
  // A file without a view distance puts the variable back to its own default, where it has one, so
  // that the previous level's distance does not linger.
  if (cfg) {
    cfg->g_drawLandscape.SetFromText(drawLandscape ? "1" : "0", false);
    if (const char* view = n->GetAttribute("worldViewDistance"))
      cfg->worldViewDistance.SetFromText(Format2(Number(view)).c_str(), false);
    else if (cfg->worldViewDistance.GetDefault())
      cfg->worldViewDistance.SetFromText(cfg->worldViewDistance.GetDefault(), false);
  }

  const float t = TileSize();
  m_maxHeight = NumberOr(n, "MaxHeight", 2500.0f);
  // The safe area keeps five tiles from each edge. With a LevelSize of 64 the side is 64 x 16 =
  // 1024 tiles, so the default bounds run from 5 to 1019 tiles.
  const float far = static_cast<float>(m_levelSize * 16) * t - 5.0f * t;
  m_safeBounds[0] = NumberOr(n, "MinSafeX", 5.0f * t);
  m_safeBounds[1] = NumberOr(n, "MinSafeY", 5.0f * t);
  m_safeBounds[2] = NumberOr(n, "MaxSafeX", far);
  m_safeBounds[3] = NumberOr(n, "MaxSafeY", far);
  // These three have no default: a file that leaves one out keeps the level's current value.
  // SkyType must be known before the faces are read, since it decides about the backdrop.
  ReadNumber(n, "WaterLevel", &m_waterLevel);
  ReadInteger(n, "PassMapCellSize", &m_passMapCellSize);
  ReadInteger(n, "SkyType", &m_skyType);
  for (int i = 0; i < 6; ++i) m_sky[kSkyFileOrder[i]] = Text(n, kSkyKeys[kSkyFileOrder[i]]);
  // Only sky type 0 has its backdrop faces read; for other types entries 6 to 11 keep what they
  // held.
  if (m_skyType == 0)
    for (int i = 0; i < 6; ++i) m_sky[6 + kSkyFileOrder[i]] = Text(n, kSkyKeys[6 + kSkyFileOrder[i]]);

  ReadNumber(n, "ENV_SKY_SCALE_S", &m_skyScaleS);
  ReadNumber(n, "ENV_SKY_SCALE_T", &m_skyScaleT);
  ReadNumber(n, "ENV_SKY_SCROLL_SPEED", &m_skyScrollSpeed);
  ReadNumber(n, "ENV_SKY_ROTATE_SPEED", &m_skyRotateSpeed);
  // Zero stands for "not given" in both speeds and becomes 1, so a file that states 0 also gets 1.
  if (m_skyRotateSpeed == 0.0f) m_skyRotateSpeed = 1.0f;
  if (m_skyScrollSpeed == 0.0f) m_skyScrollSpeed = 1.0f;
  ReadInteger(n, "ENV_SKY_CLOUDS_ENABLE", &m_cloudsEnabled);
  ReadNumber(n, "SUN_AZIMUTH_SPEED", &m_sunAzimuthSpeed);
  m_fogStart = NumberOr(n, "UNDERWATER_FOG_START", 0.0f);
  m_fogEnd = NumberOr(n, "UNDERWATER_FOG_END", 30.0f);
  m_effectsBrightness = NumberOr(n, "EFFECTS_BRIGHTNESS", 1.0f);
  m_grassBrightness = NumberOr(n, "GRASS_BRIGHTNESS", 1.0f);
  m_cloudsSpeed = NumberOr(n, "LS_CLOUDS_SPEED", 1.0f);
  m_cloudsAngle = NumberOr(n, "LS_CLOUDS_ANGLE", 0.0f);
  // The members keep the exact values from the file, while the variables receive them rounded to
  // two decimals.
  if (cfg) {
    PushFloat(cfg->g_effectsBrightness, m_effectsBrightness);
    PushFloat(cfg->g_grassBrightness, m_grassBrightness);
    PushFloat(cfg->lsCloudsAngle, m_cloudsAngle);
    PushFloat(cfg->lsCloudsSpeed, m_cloudsSpeed);
  }
  m_sunAzimuth = NumberOr(n, "SUN_AZIMUTH", 45.0f);
  m_sunAscension = NumberOr(n, "SUN_ASCENTION", 53.0f);
  // The weather name is not an attribute of the file; it is whatever was set before the load,
  // brought to lower case, or "none".
  if (m_weatherName.IsEmpty())
    m_weatherName = CStr("none");
  else
    m_weatherName.ToLower();

  ref_ptr<cmn::XmlNode> child(xml->CreateNode(0, nullptr));
  // Skipped when the caller passes no camera. Attributes that are absent leave the caller's values
  // alone.
  if (child && camera && root->FirstChild(child.get(), "Camera")) {
    cmn::XmlNode* c = child.get();
    if (const char* origin = c->GetAttribute("WorldOrigin")) {
      const CVector v = ParseVector(origin);
      // One component that is not finite rejects the whole origin, so the camera never gets a mix
      // of old and new coordinates.
      if (std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) camera->worldOrigin = v;
    }
    ReadNumber(c, "Yaw", &camera->yaw);
    ReadNumber(c, "Pitch", &camera->pitch);
    ReadNumber(c, "Roll", &camera->roll);
  }
  ref_ptr<cmn::XmlNode> kind(xml->CreateNode(0, nullptr));
  // A missing Music element, or a missing kind inside it, leaves the existing track lists as they
  // were.
  if (child && kind && root->FirstChild(child.get(), "Music")) {
    for (int k = 0; k < 3; ++k) {
      if (!child->FirstChild(kind.get(), kMusicKeys[k])) continue;
      std::vector<CStr>& list = m_tracks[k];
      // The list's size doubles as the next track number, so it must start empty. Reading ends at
      // the first gap: Track00, Track01 and Track03 give two tracks.
      list.clear();
      while (const char* track = kind->GetAttribute(TrackKey(list.size()).c_str())) list.push_back(CStr(track));
    }
  }
  return 1;
}

// Builds the whole document in memory before the file is touched. It also updates four members
// from the config, which is why it is not const.
int Level::Save(const CStr& path, const LevelCamera* camera) {
  ref_ptr<cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  ref_ptr<cmn::XmlNode> root(xml ? xml->CreateNode(2, "Level") : nullptr);
  ref_ptr<cmn::XmlNode> inner(xml ? xml->CreateNode(2, "Level") : nullptr);
  ref_ptr<cmn::XmlNode> cam(xml ? xml->CreateNode(2, "Camera") : nullptr);
  ref_ptr<cmn::XmlNode> music(xml ? xml->CreateNode(2, "Music") : nullptr);
  if (!root || !inner || !cam || !music) return 0;
  if (ClimbsAFolder(path)) {
    LogInfo(__LINE__, CStr("Error: level file name climbs a folder: ") + path);
    return 0;
  }
  cmn::XmlNode* n = inner.get();
  auto text = [n](const char* key, const CStr& value) { n->SetAttribute(key, value.c_str()); };
  auto integer = [n](const char* key, int value) { n->SetAttribute(key, CStr(value).c_str()); };
  auto number = [n](const char* key, float value) { n->SetAttribute(key, CStr(value).c_str()); };
  // Looks up each key through GetText, which gives "" for an unknown key, so a misspelt key here
  // would write an empty attribute without an error.
  auto texts = [this, &text](std::initializer_list<const char*> keys) {
    for (const char* key : keys) text(key, GetText(key));
  };
  EngineConfig* cfg = Config();

  integer("notWaitForAnyKey", m_noWaitForKey ? 1 : 0);
  integer("isMultiplayer", m_multiplayer ? 1 : 0);
  texts({"levelTitle", "levelTitleWide", "levelBriefing"});
  // Left out when 0, which is also what Read assumes without the attribute.
  if (m_briefingPos != 0) integer("levelBriefingPos", m_briefingPos);
  texts({"levelSplashTexName", "Path", "LevelName", "HighMap", "DetMap", "CameraMap", "StaticGeometry",
         "VisibilityObjects", "LightMap", "RoadMap", "RoadSet", "WayPoints", "BeachSets", "ShoreLine"});
  integer("LevelSize", m_levelSize);
  // The level has no members for the landscape switch and the view distance; they live in the
  // config variables alone.
  integer("drawLandscape", cfg && cfg->g_drawLandscape.GetBool() ? 1 : 0);
  text("worldViewDistance", cfg ? cfg->worldViewDistance.GetText() : CStr());
  number("MaxHeight", m_maxHeight);
  number("MinSafeX", m_safeBounds[0]);
  number("MinSafeY", m_safeBounds[1]);
  number("MaxSafeX", m_safeBounds[2]);
  number("MaxSafeY", m_safeBounds[3]);
  number("WaterLevel", m_waterLevel);
  texts({"ServerDyn", "ServerQuestStates", "ServerQuests", "ServerGameObj", "ServerResourceTypes",
         "ServerExternalPaths", "ServerGlobProp", "Servers", "StaticServers", "PassMap", "BlockMap"});
  integer("PassMapCellSize", m_passMapCellSize);
  texts({"TriggersName", "TriggersScript", "Dialogs", "MiniMap"});
  // Written only when set; a file without the attribute reads back as an empty name.
  if (!m_cinematicFile.IsEmpty()) text("CinematicFile", m_cinematicFile);
  // Written even when empty, because Read keeps the old folder unless the attribute is present.
  text("FlareFolder", m_flareFolder);
  integer("SkyType", m_skyType);
  for (int i = 0; i < 6; ++i) text(kSkyKeys[kSkyFileOrder[i]], m_sky[kSkyFileOrder[i]]);
  // The same condition as in Read: backdrop names are stored for sky type 0 only.
  if (m_skyType == 0)
    for (int i = 0; i < 6; ++i) text(kSkyKeys[6 + kSkyFileOrder[i]], m_sky[6 + kSkyFileOrder[i]]);
  number("ENV_SKY_SCALE_S", m_skyScaleS);
  number("ENV_SKY_SCALE_T", m_skyScaleT);
  number("ENV_SKY_SCROLL_SPEED", m_skyScrollSpeed);
  number("ENV_SKY_ROTATE_SPEED", m_skyRotateSpeed);
  integer("ENV_SKY_CLOUDS_ENABLE", m_cloudsEnabled);
  number("SUN_AZIMUTH_SPEED", m_sunAzimuthSpeed);
  number("SUN_AZIMUTH", m_sunAzimuth);
  number("SUN_ASCENTION", m_sunAscension);
  number("UNDERWATER_FOG_START", m_fogStart);
  number("UNDERWATER_FOG_END", m_fogEnd);
  // Values changed in the config since the load win over those from the file. Without a config the
  // members are written as they stand.
  if (cfg) {
    m_effectsBrightness = cfg->g_effectsBrightness.GetFloat();
    m_grassBrightness = cfg->g_grassBrightness.GetFloat();
    m_cloudsAngle = FiniteOr(cfg->lsCloudsAngle.GetFloat(), 0.0f);
    m_cloudsSpeed = FiniteOr(cfg->lsCloudsSpeed.GetFloat(), 1.0f);
  }
  number("EFFECTS_BRIGHTNESS", m_effectsBrightness);
  number("GRASS_BRIGHTNESS", m_grassBrightness);
  text("LS_CLOUDS_TEX", m_cloudsTexture);
  number("LS_CLOUDS_ANGLE", m_cloudsAngle);
  number("LS_CLOUDS_SPEED", m_cloudsSpeed);
  text("WeatherTypes", m_weatherTypes);
  root->LinkEndChild(inner.get());

  // Without a camera the element is still written, from a default one whose angles are 0.
  const LevelCamera none;
  const LevelCamera& c = camera ? *camera : none;
  char origin[128];
  // Three numbers with spaces between them, the form Read hands to ParseVector, rounded to
  // thousandths: 12.5 becomes "12.500".
  std::snprintf(origin, sizeof origin, "%.3f %.3f %.3f", static_cast<double>(c.worldOrigin.x),
                static_cast<double>(c.worldOrigin.y), static_cast<double>(c.worldOrigin.z));
  cam->SetAttribute("WorldOrigin", origin);
  cam->SetAttribute("Yaw", CStr(c.yaw).c_str());
  cam->SetAttribute("Pitch", CStr(c.pitch).c_str());
  cam->SetAttribute("Roll", CStr(c.roll).c_str());
  root->LinkEndChild(cam.get());

  bool anyTracks = false;
  for (int k = 0; k < 3; ++k) {
    if (m_tracks[k].empty()) continue;
    ref_ptr<cmn::XmlNode> list(xml->CreateNode(2, kMusicKeys[k]));
    if (!list) continue;
    // Numbers run from 0 without gaps, since Read stops at the first missing key.
    for (size_t i = 0; i < m_tracks[k].size(); ++i) list->SetAttribute(TrackKey(i).c_str(), m_tracks[k][i].c_str());
    music->LinkEndChild(list.get());
    anyTracks = true;
  }
  // Linked only when some kind has tracks, so a level without music gets no empty Music element.
  if (anyTracks) root->LinkEndChild(music.get());
  xml->LinkEndChild(root.get());

  // Through a temporary file: a failed write keeps the old level file whole.
  CStr error;
  if (!WriteXmlFile(path, xml.get(), &error)) {
    LogInfo(__LINE__, CStr("Error: could't open") + path + CStr(" file"));
    return 0;
  }
  return 1;
}

}  // namespace tln
