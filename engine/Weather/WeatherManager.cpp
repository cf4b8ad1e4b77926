/*
 * Loads the weather states and the common day timings from XML, blends from one state to the next
 * as game time passes, and draws the sky from the result. Load fills the states, SetLevelWeathers
 * or SetActiveWeather picks those in play, and Update then moves the blend and evaluates the
 * colours that GetColor and RenderClouds read. m_current and m_next only point into m_weathers,
 * which owns the states. CreateCloudBuffers has to make the buffers and FillCloudGrid to fill the
 * vertices before RenderClouds draws the clouds.
 */
#include "engine/Weather/WeatherManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "core/random.h"
#include "core/ref_ptr.h"
#include "engine/Weather/WeatherClock.h"
#include "engine/console/CVar.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/file/XmlFile.h"
#include "engine/level/Level.h"
#include "engine/scene/SceneGraph.h"
#include "render/IRenderer.h"

namespace tln {

namespace {

const char kSource[] = "weather";

void LogLine(unsigned line, const CStr& text) { KernelLog(kSource, line, text.c_str(), kLogInfo); }

EngineConfig* Config() { return g_Kernel ? g_Kernel->m_engineCfg : nullptr; }

// Callers put the file name straight after this text, so the folder has to end in a slash, as the
// built-in one does.
CStr TexturesFolder() {
  const EngineConfig* cfg = Config();
  return cfg ? cfg->weather_PathToTextures.GetText() : CStr("data/weatherTexs/");
}

// The caller names the setting by member pointer; the fallback counts only while there is no
// configuration at all.
float ConfigFloat(CVar EngineConfig::*var, float fallback) {
  const EngineConfig* cfg = Config();
  return cfg ? (cfg->*var).GetFloat() : fallback;
}

// The order is the index into m_common, on which the Common values and WindowRow rely. The file is
// read and written by these names, so a renamed entry is no longer found in existing files.
const char* const kCommonNames[kWeatherCommonSettings] = {
    "sunriseTime",           "sunsetTime",            "sunriseDuration",        "sunsetDuration",
    "skyPreSunriseTime",     "skyPostSunriseTime",    "skyPreSunsetTime",       "skyPostSunsetTime",
    "fogPreSunriseTime",     "fogPostSunriseTime",    "fogPreSunsetTime",       "fogPostSunsetTime",
    "ambientPreSunriseTime", "ambientPostSunriseTime", "ambientPreSunsetTime",  "ambientPostSunsetTime",
    "sunPreSunriseTime",     "sunPostSunriseTime",    "sunPreSunsetTime",       "sunPostSunsetTime",
    "shadowPostSunriseDelay", "shadowPreSunSetDelay", "starsPreSunriseDelay",   "starsPostSunSetDelay",
    "hoursBetweenWeatherChanges", "weatherChangePeriod", "timeBetweenLightnings"};

// Positions in kCommonNames, to be changed together with it. The values they reach in m_common are
// in seconds, not in the file's hours.
enum Common {
  kSunriseTime = 0,
  kSunsetTime = 1,
  kSunriseDuration = 2,
  kSunsetDuration = 3,
  kStarsPreSunrise = 22,
  kStarsPostSunset = 23,
  kHoursBetweenChanges = 24,
  kChangePeriod = 25,
};

// The first of the four transition windows of each colour item.
int WindowRow(int item) {
  // Each result starts four neighbouring settings that EvaluateColors reads as p[0] to p[3]. Item
  // 0 gets rows 4 to 7, the sky's times, and item 1 rows 8 to 11, the fog's.
  switch (item) {
    case 0:
      return 4;
    case 1:
      return 8;
    case 4:
      return 20;
    default:
      return 12;
  }
}

// The colour evaluation reads the table at this fixed time of day (07:00:14).
constexpr int kColorTime = 25214;

// The caller owns the stream and has to close and delete it. Null means there is no file server,
// no stream, or a file that would not open.
fs::FileStream* OpenForReading(const char* path) {
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  fs::FileStream* stream = server ? server->CreateStream() : nullptr;
  if (stream && !stream->Open(CStr(path), 1, nullptr)) {
    delete stream;
    stream = nullptr;
  }
  return stream;
}

// A share of a transition window; a window of no length is passed at once.
float WindowShare(float into, float window) { return window != 0.0f ? into / window : 1.0f; }

uint8_t Channel(float v) {
  // NaN fails both tests and counts as 0.
  if (!(v > 0.0f)) return 0;
  // Converting a float outside the byte's range is undefined, so both limits are tested before the
  // cast. The fraction is dropped: 127.9 gives 127.
  return v < 255.0f ? static_cast<uint8_t>(v) : 255;
}

// x, y and z become red, green and blue under a full alpha: (255, 128, 0) gives 0xFFFF8000.
uint32_t Pack(const CVector& c) {
  return 0xFF000000u | static_cast<uint32_t>(Channel(c.x)) << 16 | static_cast<uint32_t>(Channel(c.y)) << 8 |
         Channel(c.z);
}

struct CloudIndices {
  uint16_t index[kCloudIndices];
  CloudIndices() {
    int n = 0;
    for (int r = 0; r < kCloudGridSide - 1; ++r) {
      for (int c = 0; c < kCloudGridSide - 1; ++c) {
        const int v = r * kCloudGridSide + c;
        // Two triangles for each grid cell, sharing the diagonal from v to v + 21: cell 0 gives 0,
        // 21, 20 and 0, 1, 21. The offsets 20 and 21 reach the next row only in a grid of 20
        // vertices a side.
        const int tri[6] = {v, v + 21, v + 20, v, v + 1, v + 21};
        for (int t : tri) index[n++] = static_cast<uint16_t>(t);
      }
    }
  }
};

// The class record takes the parent as a function, so it can be initialised as a constant without
// calling StaticClass at that point.
const Class* ManagerParentClass() { return &IScriptable::StaticClass(); }

}  // namespace


constinit Class g_classWeatherManager = MakeClass("WeatherManager", sizeof(WeatherManager), nullptr,
                                                  &ManagerParentClass, g_weatherManagerScriptEntries);
Class& WeatherManager::StaticClass() { return g_classWeatherManager; }

// Zero is a valid handle, as the tests for a held texture are ">= 0"; -1 therefore marks an empty
// slot.
WeatherManager::WeatherManager() {
  for (int& t : m_skyTextures) t = -1;
}

// Frees the states only. The manager's renderer handles are given back by Clear, which also lets
// the states release their media before they are deleted.
WeatherManager::~WeatherManager() {
  for (Weather* w : m_weathers) delete w;
}

// ---- the file ------------------------------------------------------------------------------

bool WeatherManager::Load(const char* path) {
  // The states read are added to those already held, so Clear has to come first when a file is to
  // replace them.
  if (!path) path = "";
  fs::FileStream* stream = OpenForReading(path);
  if (!stream) {
    LogLine(__LINE__, CStr("Error:WeatherManager can't read file: ") + CStr(path));
    return false;
  }
  ref_ptr<cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  const bool parsed = xml && xml->Load(stream, false) && !xml->GetError();
  // The stream is freed before the result is looked at, so success and failure share one clean-up.
  stream->Close();
  delete stream;
  if (!parsed) {
    const char* why = xml ? xml->GetError() : nullptr;
    LogLine(__LINE__, CStr("WeatherManager: error in parsing: ") + CStr(path) + CStr(" (") +
                          CStr(why ? why : "out of memory") + CStr(") "));
    return false;
  }
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  if (!root || !xml->FirstChild(root.get(), "Weather")) {
    LogLine(__LINE__, CStr("Error: WeatherManager can't find Root node in ") + CStr(path));
    return false;
  }
  ref_ptr<cmn::XmlNode> common(xml->CreateNode(0, nullptr));
  const bool hasCommon = common && root->FirstChild(common.get(), "WeatherCommonSets");
  if (!hasCommon)
    LogLine(__LINE__, CStr("Error: WeatherManager can't find WeatherCommonSets node in ") + CStr(path));
  // The load changes the manager from here on; a failure above leaves its settings and states as
  // they were. A missing common node is logged but does not stop the load, and its settings all
  // become 0.
  m_changed = false;
  for (int i = 0; i < kWeatherCommonSettings; ++i) {
    float hours = 0.0f;
    const char* text = hasCommon ? common->GetAttribute(kCommonNames[i]) : nullptr;
    // An absent attribute is taken as 0 without a message, while text that is not a finite number
    // of zero or more is logged first; "-1" becomes 0 this way.
    if (text && (cscan::ScanFloat(text, &hours) != 1 || !std::isfinite(hours) || hours < 0.0f)) {
      LogLine(__LINE__, CStr("WeatherManager: ") + CStr(kCommonNames[i]) + CStr(" \"") + CStr(text) +
                            CStr("\" is no count of hours, counts as 0"));
      hours = 0.0f;
    }
    // Whole seconds; far beyond a day the count would not fit an int.
    const double seconds = static_cast<double>(hours) * 3600.0;
    // 5.5 hours are stored as 19800; 0.0001 hours, 0.36 seconds, as 0.
    m_common[i] = seconds < 2.0e9 ? static_cast<float>(static_cast<int>(seconds)) : 2.0e9f;
  }
  CStr stars;
  // Without the attribute the name held before stays in use.
  if (hasCommon && ReadXmlString(&stars, common.get(), "starsTexture")) m_starsName = stars;
  if (IRenderer* renderer = CurrentRenderer();
      !m_starsName.IsEmpty() && WeatherTextureNameAllowed(m_starsName, "stars texture") && renderer) {
    // The load below overwrites the handle, so a texture from an earlier load has to be released
    // first.
    if (m_starsTexture >= 0) renderer->ReleaseTexture(&m_starsTexture);
    renderer->LoadTexture(&m_starsTexture, TexturesFolder() + m_starsName, 0);
  }
  ClassManager* classes = g_Kernel ? g_Kernel->m_classManager : nullptr;
  // One node object serves the whole loop: FirstChild and NextSibling refill it with the item
  // found, and nothing of the previous item can be read after that.
  ref_ptr<cmn::XmlNode> item(xml->CreateNode(0, nullptr));
  bool more = item && root->FirstChild(item.get(), "WeatherItem");
  while (more) {
    const char* cls = item->GetAttribute("class");
    const CStr className(cls ? cls : "");
    const Class* record = classes ? classes->FindClass(className) : nullptr;
    if (!record) {
      LogLine(__LINE__, CStr("Class not registered: ") + className);
    } else if (!record->IsDerivedFrom(&Weather::StaticClass())) {
      // Any other class would be read and driven as a weather it is not.
      LogLine(__LINE__, CStr("WeatherManager: class ") + className + CStr(" is no weather, item skipped"));
    } else if (IScriptable* made = g_Kernel->New(className.c_str())) {
      // The cast is valid only because the record was found to derive from Weather above.
      Weather* weather = static_cast<Weather*>(made);
      if (weather->LoadFromXml(xml.get(), item.get())) {
        weather->SetCommonSettings(m_common);
        m_weathers.push_back(weather);
      } else {
        // A state that could not be read never enters m_weathers, so nothing else would free it.
        weather->ReleaseMedia();
        delete weather;
      }
    }
    more = item->NextSibling(item.get(), "WeatherItem");
  }
  // Skipped items do not make the load fail, so m_weathers can still be empty here; Update and the
  // drawing methods test for that.
  return true;
}

// The caller takes over the returned file, as Save does with its ref_ptr. Null comes back when no
// file could be made, and a file without content when its first nodes could not.
cmn::XmlFile* WeatherManager::BuildXml() const {
  cmn::XmlFile* xml = g_Kernel ? g_Kernel->CreateXmlFile() : nullptr;
  if (!xml) return nullptr;
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(2, "Weather"));
  ref_ptr<cmn::XmlNode> common(xml->CreateNode(2, "WeatherCommonSets"));
  if (!root || !common) return xml;
  for (int i = 0; i < kWeatherCommonSettings; ++i) {
    char text[64];
    // Turns the stored seconds back into the file's hours. Three decimals are steps of 3.6
    // seconds, so small values can shift: 5 seconds are written as 0.001 and read back as 3.
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(m_common[i]) / 3600.0);
    common->SetAttribute(kCommonNames[i], text);
  }
  common->SetAttribute("starsTexture", m_starsName.c_str());
  root->LinkEndChild(common.get());
  for (Weather* weather : m_weathers) {
    ref_ptr<cmn::XmlNode> item(xml->CreateNode(2, "WeatherItem"));
    if (!item) continue;
    item->SetAttribute("class", weather->GetClassName());
    weather->SaveToXml(xml, item.get());
    root->LinkEndChild(item.get());
  }
  xml->LinkEndChild(root.get());
  return xml;
}

int WeatherManager::Save(const char* path) {
  ref_ptr<cmn::XmlFile> xml(BuildXml());
  CStr error;
  if (!xml || !WriteXmlFile(CStr(path ? path : ""), xml.get(), &error)) {
    LogLine(__LINE__, CStr("Could not save Weather.xml into file ") + CStr(path ? path : ""));
    return 0;
  }
  // Only a written file leaves nothing to save.
  m_changed = false;
  return 1;
}

// ---- the level's states --------------------------------------------------------------------

void WeatherManager::SetLevelWeatherName(const CStr& name) {
  // The level is asked for through m_level at each call, so no pointer to it is kept; without a
  // level the name goes nowhere.
  if (Level* level = m_level ? m_level() : nullptr) level->SetWeatherName(name);
}

// Turns a list of names parted by spaces into indices of m_weathers, ignoring case. The first
// becomes the current state and the second the next. With states "Clear" and "Rain", the text
// "rain  clear Rain" gives 1, 0: the doubled space makes an empty word, which is passed over, and
// the repeat is dropped. Names no state has are left out.
void WeatherManager::SetLevelWeathers(const CStr& names) {
  m_levelWeathers.clear();
  const char* text = names.c_str();
  for (const char* p = text;;) {
    const char* end = std::strchr(p, ' ');
    const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (length > 0) {
      for (size_t i = 0; i < m_weathers.size(); ++i) {
        const CStr& name = m_weathers[i]->GetWeatherName();
        if (name.IsEmpty()) break;
        // The lengths have to agree first, as strncasecmp looks at the word's length only and
        // would let "rain" match "rainstorm".
        if (std::strlen(name.c_str()) == length && strncasecmp(name.c_str(), p, length) == 0) {
          bool listed = false;
          for (int index : m_levelWeathers) listed = listed || index == static_cast<int>(i);
          // ChangeWeather avoids repeating a state by moving one entry on, which works only while
          // each index is listed once.
          if (!listed) m_levelWeathers.push_back(static_cast<int>(i));
          break;
        }
      }
    }
    if (!end) break;
    p = end + 1;
  }
  m_blend = 0.0f;
  m_elapsed = 0;
  m_skyChanged = false;
  if (m_weathers.empty()) return;
  if (!m_levelWeathers.empty()) {
    m_current = m_weathers[m_levelWeathers[0]];
    m_next = m_levelWeathers.size() >= 2 ? m_weathers[m_levelWeathers[1]] : nullptr;
  } else {
    // With no name matched the first state stands alone, and without a next state there is nothing
    // to blend towards.
    m_current = m_weathers[0];
    m_next = nullptr;
  }
  m_current->Apply();
  SetLevelWeatherName(m_current->GetWeatherName());
}

void WeatherManager::SetActiveWeather(int index) {
  // An index out of range changes nothing. Otherwise the chosen state stays, as ChangeWeather
  // neither blends nor switches while m_next is null; SetLevelWeathers starts the changes again.
  if (index < 0 || index >= GetStateCount()) return;
  m_blend = 0.0f;
  m_current = m_weathers[index];
  m_next = nullptr;
  m_elapsed = 0;
  m_skyChanged = false;
  SetLevelWeatherName(m_current->GetWeatherName());
  m_current->Apply();
}

void WeatherManager::AddWeather(const CStr& name, const CStr& className) {
  // Builds the state directly from its class, without the class manager that Load uses. A class
  // name other than these four adds nothing and gives no message.
  Weather* weather = nullptr;
  if (className == CStr("WeatherClear")) weather = new WeatherClear(name);
  else if (className == CStr("WeatherThunderstorm")) weather = new WeatherThunderstorm(name);
  else if (className == CStr("WeatherFoggy")) weather = new WeatherFoggy(name);
  else if (className == CStr("WeatherInclement")) weather = new WeatherInclement(name);
  if (weather) m_weathers.push_back(weather);
}

Weather* WeatherManager::GetWeather(int index) const {
  return index >= 0 && index < GetStateCount() ? m_weathers[index] : nullptr;
}

int WeatherManager::GetLevelWeatherIndex(int i) const {
  return i >= 0 && i < static_cast<int>(m_levelWeathers.size()) ? m_levelWeathers[i] : -1;
}

// ---- every frame ---------------------------------------------------------------------------

void WeatherManager::ChangeWeather() {
  // The callback fills in hours, minutes and seconds; without one the time stays at midnight and
  // no weather time passes.
  int date[3] = {0, 0, 0};
  if (m_gameDate) m_gameDate(date);
  const int now = date[0] * 3600 + date[1] * 60 + date[2];
  // -1 means that no time has been taken yet, so the first frame counts nothing as elapsed.
  if (m_timeOfDay == -1) m_timeOfDay = now;
  int delta = now - m_timeOfDay;
  // The clock passed midnight: from 86390 to 10 the difference is -86380, which becomes 20
  // seconds. A clock set back is counted the same way, as the rest of a day.
  if (delta < 0) delta += 86400;
  m_elapsed += delta;
  m_timeOfDay = now;
  const int levelCount = static_cast<int>(m_levelWeathers.size());
  if (!m_current) {
    if (levelCount > 0) {
      const int index = m_levelWeathers[Rand() % levelCount];
      // The list holds indices, so one that no longer fits the table falls back to the first
      // state.
      m_current = m_weathers[index < GetStateCount() ? index : 0];
    } else {
      // Update calls this method only while there are states, which keeps the remainder from being
      // taken by zero.
      m_current = m_weathers[Rand() % GetStateCount()];
    }
    SetLevelWeatherName(m_current->GetWeatherName());
  }
  const float between = m_common[kHoursBetweenChanges];
  const float period = m_common[kChangePeriod];
  float a = 0.0f;
  // Without a change period the division is left out, and the next state takes over at once when
  // the interval ends.
  if (period != 0.0f && m_next) {
    // The blend runs over the last part of the interval. With 7200 seconds between changes and a
    // period of 600 it stays 0 up to 6600, is 0.5 at 6900 and reaches 1 at 7200; the clamp covers
    // the time before and after.
    a = (static_cast<float>(m_elapsed) + period - between) / period;
    a = a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;
  }
  // The state that was being blended in becomes the current one as the share returns to 0, so the
  // picture carries on from the end of the blend. Seconds beyond the interval are dropped.
  if (static_cast<float>(m_elapsed) >= between) {
    m_elapsed = 0;
    a = 0.0f;
    if (levelCount >= 2 && m_next) {
      m_current = m_next;
      int i = Rand() % levelCount;
      // The list has at least two different entries here, so one step on, wrapping at the end,
      // gives another state: with the list 3, 5 and 5 current, a drawn 5 becomes 3.
      if (m_weathers[m_levelWeathers[i]] == m_current) i = (i + 1) % levelCount;
      m_next = m_weathers[m_levelWeathers[i]];
      m_current->Apply();
      SetLevelWeatherName(m_current->GetWeatherName());
    }
  }
  // The two weights add up to 1, and a current state without a next one has the full weight.
  m_current->Update(1.0f - a, m_timeOfDay);
  if (m_next) m_next->Update(a, m_timeOfDay);
  m_blend = a;
}

void WeatherManager::EvaluateColors() {
  const float t = static_cast<float>(m_timeOfDay);
  const float sunrise = m_common[kSunriseTime], sunset = m_common[kSunsetTime];
  const float sunriseEnd = sunrise + m_common[kSunriseDuration];
  const float sunsetEnd = sunset + m_common[kSunsetDuration];
  // Segment 0 is the sunrise, 1 the day, 2 the sunset and 3 the night on both sides of midnight.
  // The chain of tests counts on sunrise, its end, sunset and its end coming in that order.
  int s = 3;
  if (t <= sunrise) s = 3;
  else if (t <= sunriseEnd) s = 0;
  else if (t <= sunset) s = 1;
  else if (t <= sunsetEnd) s = 2;
  int k = 1;
  for (Weather* weather : {m_current, m_next}) {
    if (!weather) continue;
    for (int i = 0; i < kWeatherColorItems; ++i) {
      const float* p = &m_common[WindowRow(i)];
      // -1 tells ComputeColor that the time lies in no transition window. During sunrise and
      // sunset themselves no window is looked for, so it stays -1 there.
      float u = -1.0f;
      if (s == 3) {
        if (sunrise - p[0] <= t && t <= sunrise) {
          k = 0;
          // The share grows from 0 to 1 across the window. With sunrise at 21600 and a window of
          // 3600, the time 19800 is 1800 seconds in and gives 0.5.
          u = WindowShare(t - (sunrise - p[0]), p[0]);
        }
        if (sunsetEnd <= t && t < sunsetEnd + p[3]) {
          k = 3;
          u = WindowShare(t - sunsetEnd, p[3]);
        }
      } else if (s == 1) {
        if (t >= sunset - p[2]) {
          k = 2;
          u = WindowShare(t - (sunset - p[2]), p[2]);
        }
        // Tested after the window before sunset, so this one wins on a day so short that the two
        // overlap.
        if (sunriseEnd <= t && t < sunriseEnd + p[1]) {
          k = 1;
          u = WindowShare(t - sunriseEnd, p[1]);
        }
      }
      weather->ComputeColor(i, s, k, std::min(u, 1.0f));
    }
  }
}

bool WeatherManager::Update() {
  if (m_weathers.empty()) return false;
  ChangeWeather();
  // The game time is put aside while the colours are read at the fixed hour, then put back.
  // Otherwise ChangeWeather would take the constant for the previous frame's time and count false
  // seconds, and GetStarsFactor would not follow the clock.
  const int gameTime = m_timeOfDay;
  m_timeOfDay = kColorTime;
  EvaluateColors();
  m_timeOfDay = gameTime;
  return true;
}

uint32_t WeatherManager::GetColor(int item) const {
  // Without a state, or for an item outside the table, the colour is a mid grey.
  if (!m_current || item < 0 || item >= kWeatherColorItems) return 0x7F7F7F7Fu;
  CVector c = *m_current->CurrentColor(item);
  // The colours are mixed as floats and packed afterwards, so the fraction is dropped once, at the
  // end.
  if (m_blend > 0.0f && m_next) c = LerpVectors(c, *m_next->CurrentColor(item), m_blend);
  return Pack(c);
}

float WeatherManager::GetReduceDistFactor() const {
  if (!m_current) return 1.0f;
  const float f = m_current->GetReduceDistFactor();
  // Moves from the current factor towards the next by the blend: from 1.0 to 0.5 at a blend of
  // 0.25 gives 0.875.
  if (m_blend > 0.0f && m_next) return f + m_blend * (m_next->GetReduceDistFactor() - f);
  return f;
}

float WeatherManager::GetCommonParam(int index) const {
  return index >= 0 && index < kWeatherCommonSettings ? m_common[index] : 0.0f;
}

void WeatherManager::SetCommonParam(int index, float seconds) {
  // Takes seconds, as Load stores them; an index outside the table is ignored.
  if (index >= 0 && index < kWeatherCommonSettings) m_common[index] = seconds;
}

int WeatherManager::Render() {
  if (!m_current) return 0;
  int result = m_current->Render();
  // The next state is drawn only once its share is above zero, and the bits of both results are
  // joined.
  if (m_next && m_blend != 0.0f) result |= m_next->Render();
  return result;
}

void WeatherManager::Clear() {
  IRenderer* renderer = CurrentRenderer();
  if (renderer) {
    if (m_cloudVb >= 0) renderer->ReleaseVertexBuffer(m_cloudVb);
    if (m_cloudIb >= 0) renderer->ReleaseIndexBuffer(m_cloudIb);
  }
  // The handles are forgotten even without a renderer, so that CreateCloudBuffers makes new
  // buffers later.
  m_cloudVb = m_cloudIb = -1;
  for (Weather* weather : m_weathers) {
    weather->ReleaseMedia();
    delete weather;
  }
  m_weathers.clear();
  m_levelWeathers.clear();
  // Both pointed at states that were just deleted.
  m_current = m_next = nullptr;
  // More than eleven days of elapsed seconds lie beyond any shorter interval, so the next
  // ChangeWeather starts a fresh one; -1 makes it take the time anew.
  m_elapsed = 1000000;
  m_timeOfDay = -1;
  ReleaseMedia();
}

void WeatherManager::ReleaseMedia() {
  IRenderer* renderer = CurrentRenderer();
  if (renderer) {
    for (int& t : m_skyTextures)
      if (t >= 0) renderer->ReleaseTexture(&t);
    if (m_starsTexture >= 0) renderer->ReleaseTexture(&m_starsTexture);
    if (m_skyVb >= 0) renderer->ReleaseVertexBuffer(m_skyVb);
  }
  // The slots are emptied whether or not a renderer could release them. The cloud buffers are left
  // to Clear, and m_starsName is kept for saving.
  for (int& t : m_skyTextures) t = -1;
  m_starsTexture = -1;
  m_skyVb = -1;
}

// ---- the sky -------------------------------------------------------------------------------

const uint16_t* WeatherManager::GetCloudIndices() {
  // Built at the first call and shared by all managers; the pointer stays valid until the program
  // ends.
  static const CloudIndices indices;
  return indices.index;
}

int WeatherManager::SkyType() const {
  const Level* level = m_level ? m_level() : nullptr;
  // Type 0 is the textured box, and the other types draw the cloud grid. Without a level the
  // answer is 1, the clouds.
  return level ? level->GetSkyType() : 1;
}

int WeatherManager::CreateCloudBuffers() {
  if (IRenderer* renderer = CurrentRenderer()) {
    // A buffer is made only while its handle is negative, so repeated calls do not pile up
    // buffers. The indices are written once here, as they never change; the vertices are written
    // by FillCloudGrid.
    if (m_cloudVb < 0) m_cloudVb = renderer->CreateVertexBuffer(14, kCloudVertices, 512);
    if (m_cloudIb < 0) {
      m_cloudIb = renderer->CreateIndexBuffer(kCloudIndices, 0);
      if (m_cloudIb >= 0) {
        if (void* out = renderer->LockIndexBuffer(m_cloudIb, 0, kCloudIndices, 0)) {
          std::memcpy(out, GetCloudIndices(), sizeof(uint16_t) * kCloudIndices);
          renderer->UnlockIndexBuffer(m_cloudIb);
        }
      }
    }
  }
  LoadSkyTextures();
  return 1;
}

void WeatherManager::LoadSkyTextures() {
  IRenderer* renderer = CurrentRenderer();
  const Level* level = m_level ? m_level() : nullptr;
  for (int i = 0; i < 12; ++i) {
    if (renderer && m_skyTextures[i] >= 0) renderer->ReleaseTexture(&m_skyTextures[i]);
    // The slot is emptied before the name is tested, so a missing or refused name leaves no old
    // handle behind.
    m_skyTextures[i] = -1;
    const CStr name = level ? level->GetSkyFace(i) : CStr();
    if (name.IsEmpty() || !WeatherTextureNameAllowed(name, "sky texture") || !renderer) continue;
    // A face's name is passed on as the level gives it, without the weather texture folder that
    // the stars' name gets.
    renderer->LoadTexture(&m_skyTextures[i], name, 0);
    renderer->SetTextureState(&m_skyTextures[i], 3, 3);
    renderer->SetTextureState(&m_skyTextures[i], 4, 3);
  }
  // The buffer is kept when the textures are loaded again; FillSkyBox writes its corners before
  // each drawing.
  if (renderer && m_skyVb < 0) m_skyVb = renderer->CreateVertexBuffer(7, kSkyBoxVertices, 0);
}

void WeatherManager::SetStarsTexture(const CStr& name) {
  if (name.IsEmpty()) return;
  IRenderer* renderer = CurrentRenderer();
  if (renderer && m_starsTexture >= 0) renderer->ReleaseTexture(&m_starsTexture);
  m_starsTexture = -1;
  // The name is kept even if its texture cannot be loaded, as BuildXml writes it to the file.
  m_starsName = name;
  if (!WeatherTextureNameAllowed(name, "stars texture") || !renderer) return;
  renderer->LoadTexture(&m_starsTexture, TexturesFolder() + name, 0);
  renderer->SetTextureState(&m_starsTexture, 3, 1);
  renderer->SetTextureState(&m_starsTexture, 4, 1);
}

int WeatherManager::FillCloudGrid() {
  if (m_weathers.empty()) return 0;
  // The sky box has its own vertices, so there is no grid to fill.
  if (SkyType() == 0) return 1;
  const Level* level = m_level ? m_level() : nullptr;
  const float tile = 16.0f * GetSceneGridScale().tile;
  const float size = static_cast<float>(level ? level->GetLevelSize() : kSceneCellsPerSide);
  const float atmo = ConfigFloat(&EngineConfig::weather_AtmoRadius, 20000.0f);
  const float divider = ConfigFloat(&EngineConfig::weather_SkydomeDivider, 8.0f);
  // The grid reaches one tile past the level on each side: 62 cells of 16 units give (62 + 2) * 16
  // = 1024, so h is 512, the fade radius about 362 and, with a divider of 8, the top 128.
  const float extent = (size + 2.0f) * tile;
  const float h = extent / 2.0f, step = extent / kCloudGridSide;
  const float radius = h * 0.707f, inner = radius * 0.25f;
  const float top = divider != 0.0f ? extent / divider : 0.0f;
  for (int r = 0; r < kCloudGridSide; ++r) {
    for (int c = 0; c < kCloudGridSide; ++c) {
      CloudVertex& v = m_grid[r * kCloudGridSide + c];
      v.x = static_cast<float>(c) * step - h;
      v.z = static_cast<float>(r) * step - h;
      const float d2 = v.x * v.x + v.z * v.z;
      const float dist = std::sqrt(d2);
      int alpha = 255;
      if (dist > inner) {
        // Clouds are opaque up to a quarter of the radius and gone at the full radius, which hides
        // the grid's square outline. Halfway between, at 0.625 of the radius, f is 0.5 and the
        // alpha 127.
        float f = radius != 0.0f ? (dist - inner) / (radius * 0.75f) : 1.0f;
        f = f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f;
        alpha = static_cast<int>(255.0f - 255.0f * f);
      }
      // The dome sinks with the square of the distance from its centre: with a radius setting of
      // 20000, a vertex 200 units out lies 40000 / 20000 = 2 units below the top. A setting of 0
      // gives a flat layer.
      v.y = atmo != 0.0f ? top - d2 / atmo : top;
      v.color = static_cast<uint32_t>(alpha) << 24;
      v.u2 = 0.25f * static_cast<float>(c);
      v.v2 = 0.25f * static_cast<float>(r);
      // The texture repeats every four vertices. Only the first pair of coordinates moves with the
      // scroll; the second stays fixed to the grid.
      v.u1 = v.u2 + m_cloudScroll;
      v.v1 = v.v2 + m_cloudScroll;
    }
  }
  IRenderer* renderer = CurrentRenderer();
  if (renderer && m_cloudVb >= 0) {
    if (void* out = renderer->LockVertexBuffer(m_cloudVb, 0, kCloudVertices, 0)) {
      std::memcpy(out, m_grid, sizeof m_grid);
      renderer->UnlockVertexBuffer(m_cloudVb);
    }
  }
  // The scroll moves on after the vertices are written, so it shows from the next fill. A speed of
  // 0.1 shifts the texture by 0.0016 in a frame of 16 milliseconds.
  if (m_current) m_cloudScroll += static_cast<float>(WeatherFrameMs() / 1000.0) * m_current->GetCloudsSpeed();
  return 1;
}

float WeatherManager::GetStarsFactor() const {
  // The stars are full at night, fade out over the sunrise duration from a, and fade in over the
  // sunset duration from b. With a at 18000 and a duration of 1800, the time 18900 gives 0.5. A
  // duration of 0 switches them at once.
  const float t = static_cast<float>(m_timeOfDay);
  const float a = m_common[kSunriseTime] - m_common[kStarsPreSunrise];
  const float b = m_common[kSunsetTime] + m_common[kStarsPostSunset];
  const float d1 = m_common[kSunriseDuration], d2 = m_common[kSunsetDuration];
  if (a + d1 < t && t < b) return 0.0f;
  if (t > b + d2 || t < a) return 1.0f;
  if (a <= t && t <= a + d1) return d1 != 0.0f ? 1.0f - (t - a) / d1 : 0.0f;
  if (b <= t && t <= b + d2) return d2 != 0.0f ? (t - b) / d2 : 1.0f;
  return 0.0f;
}

namespace {

// The sky is drawn behind everything: it neither tests nor writes depth, so the scene drawn
// after it, under its own projection, is never hidden by the dome or the box.
constexpr int kDepthIgnored = 3;
constexpr float kSkyNear = 0.1f;
constexpr float kSkyFar = 800.0f;
// Stage operations of the sky (the renderer's codes): the box's texture doubled by its vertex
// colour; the clouds tinted by the texture factor, their alpha the texture's times the vertex's
// times the factor's; the stars as their texture, faded the same way.
constexpr int kOpModulate2x = 5;
constexpr int kOpTexture = 2;
constexpr int kOpTintedByFactor = 30;
constexpr int kOpAlphaByFactor = 23;
// The box's faces in drawing order, as indices of the level's sky texture names.
constexpr int kSkyFaceTexture[6] = {1, 0, 2, 4, 5, 3};

// The current projection with the sky's near and far planes: the camera's field of view and
// aspect ratio (its x and y scales) are kept.
CMatrix SkyProjection(IRenderer* renderer) {
  CMatrix current;
  renderer->GetProjectionMatrix(&current);
  // With this q the near plane lands at depth 0 and the far plane at 1: at z = 800 the result is q
  // * 799.9 = 800, which the division by w = z brings to 1.
  const float q = kSkyFar / (kSkyFar - kSkyNear);
  CMatrix p(current._11, 0, 0, 0, 0, current._22, 0, 0, 0, 0, q, 1, 0, 0, -q * kSkyNear, 0);
  return p;
}

CMatrix Translation(const CVector& at) {
  CMatrix m;
  m._41 = at.x;
  m._42 = at.y;
  m._43 = at.z;
  return m;
}

// Leaves the alpha byte empty, so that RenderClouds can put its blend share there.
uint32_t Rgb(const CVector& c) { return Pack(c) & 0xFFFFFFu; }

}  // namespace

void WeatherManager::FillSkyBox(uint32_t top, uint32_t bottom) {
  // Recorded before the tests, so it holds the last colour asked for even when there is no buffer
  // to fill.
  m_skyTop = top;
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || m_skyVb < 0) return;
  auto* out = static_cast<uint8_t*>(renderer->LockVertexBuffer(m_skyVb, 0, kSkyBoxVertices, 0));
  if (!out) return;
  // Keeps the texture coordinates a little inside 0 to 1, about half a texel of a face 256 wide,
  // so that sampling stays off the very edge, where seams between faces would show.
  constexpr float e = 0.5f / 255.0f, f = 1.0f - e;
  // Per face, four corners in strip order: x, y, z, top (1) or bottom (0), u, v.
  static constexpr float kCorners[6][4][6] = {
      {{-1, 1, 1, 1, e, e}, {-1, -1, 1, 0, e, f}, {-1, 1, -1, 1, f, e}, {-1, -1, -1, 0, f, f}},
      {{1, 1, -1, 1, e, e}, {1, -1, -1, 0, e, f}, {1, 1, 1, 1, f, e}, {1, -1, 1, 0, f, f}},
      {{-1, 1, 1, 1, e, e}, {-1, 1, -1, 1, e, f}, {1, 1, 1, 1, f, e}, {1, 1, -1, 1, f, f}},
      {{-1, 1, -1, 1, e, e}, {-1, -1, -1, 0, e, f}, {1, 1, -1, 1, f, e}, {1, -1, -1, 0, f, f}},
      {{1, 1, 1, 1, e, e}, {1, -1, 1, 0, e, f}, {-1, 1, 1, 1, f, e}, {-1, -1, 1, 0, f, f}},
      {{-1, -1, 1, 0, e, e}, {1, -1, 1, 0, e, f}, {-1, -1, -1, 0, f, e}, {1, -1, -1, 0, f, f}},
  };
  std::memset(out, 0, sizeof(SkyBoxVertex) * kSkyBoxVertices);
  for (int face = 0; face < 6; ++face) {
    for (int i = 0; i < 4; ++i) {
      const float* c = kCorners[face][i];
      const SkyBoxVertex v{c[0], c[1], c[2], c[3] != 0.0f ? top : bottom, c[4], c[5]};
      // Face n fills the vertices from 4 * n on, which is where DrawSkyBox starts its strip for
      // that face.
      std::memcpy(out + sizeof(SkyBoxVertex) * static_cast<size_t>(face * 4 + i), &v, sizeof v);
    }
  }
  renderer->UnlockVertexBuffer(m_skyVb);
}

void WeatherManager::DrawSkyBox() {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return;
  // The box is centred on the camera, so its sides never come nearer as the camera moves.
  const CMatrix eye = Translation(renderer->GetCameraPosition());
  renderer->PushWorldMatrix(&eye);
  const CMatrix projection = SkyProjection(renderer);
  renderer->PushProjectionMatrix();
  renderer->SetProjectionMatrix(projection);
  renderer->PushCullMode(0);
  renderer->PushParticleMode(0);
  renderer->PushDepthMode(kDepthIgnored);
  renderer->SetTextureStageOp(0, IRenderer::kChannelColour, kOpModulate2x);
  renderer->SetTextureStageOp(0, IRenderer::kChannelAlpha, kOpTexture);
  renderer->SetTextureStageOp(1, IRenderer::kChannelColour, 0);
  renderer->SetTextureStageOp(1, IRenderer::kChannelAlpha, 0);
  renderer->SetStreamSource(m_skyVb);
  for (int face = 0; face < 6; ++face) {
    renderer->SetTexture(0, &m_skyTextures[kSkyFaceTexture[face]], -1.0);
    renderer->DrawPrimitive(IRenderer::kTriangleStrip, 4 * face, 2);
  }
  // Each state pushed above is popped once; one left over would carry the sky's settings into
  // whatever is drawn next.
  renderer->PopDepthMode();
  renderer->PopProjectionMatrix();
  renderer->PopWorldMatrix();
  renderer->PopCullMode();
  renderer->PopParticleMode();
}

int WeatherManager::RenderClouds() {
  if (m_weathers.empty()) return 0;
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || !m_current) return 1;
  if (SkyType() == 0) {
    const CVector fog = *m_current->CurrentColor(kFog);
    // The box's stage doubles texture times vertex colour, so half the fog colour under a white
    // texture shows the fog's own colour at the bottom.
    FillSkyBox(Pack(*m_current->CurrentColor(kSky)), Pack(CVector(fog.x * 0.5f, fog.y * 0.5f, fog.z * 0.5f)));
    DrawSkyBox();
    return 1;
  }
  renderer->SetStreamSource(m_cloudVb);
  renderer->PushCullMode(0);
  renderer->PushParticleMode(0);
  renderer->PushBlendMode(IRenderer::kBlendAlpha);
  renderer->PushDepthMode(kDepthIgnored);
  const CMatrix eye = Translation(renderer->GetCameraPosition());
  renderer->PushWorldMatrix(&eye);
  const CMatrix projection = SkyProjection(renderer);
  renderer->PushProjectionMatrix();
  renderer->SetProjectionMatrix(projection);
  renderer->SetIndices(m_cloudIb, 0);
  renderer->SetStageParams(0, 0, 0);
  renderer->SetTextureStageOp(0, IRenderer::kChannelColour, kOpTintedByFactor);
  renderer->SetTextureStageOp(0, IRenderer::kChannelAlpha, kOpAlphaByFactor);
  renderer->SetTextureStageOp(1, IRenderer::kChannelColour, 0);
  renderer->SetTextureStageOp(1, IRenderer::kChannelAlpha, 0);
  const auto drawGrid = [renderer] {
    renderer->DrawIndexedPrimitive(IRenderer::kTriangleList, 0, kCloudVertices, 0, kCloudTriangles);
  };
  // SetTexture takes a pointer to the handle, so the value returned by the getter needs a variable
  // of its own.
  int clouds = m_current->GetCloudTexture();
  renderer->SetTexture(0, &clouds, -1.0);
  const uint32_t sky = Rgb(*m_current->CurrentColor(kSky));
  renderer->SetTextureFactor(0xFF000000u | sky, 0);
  if (m_next) {
    // The shares become the top byte of the factor; a value outside 0 to 1 would not fit that
    // byte.
    const float blend = std::clamp(m_blend, 0.0f, 1.0f);
    // The change is drawn as two layers, the current state's clouds fading out beneath the next
    // one's fading in: a blend of 0.25 gives the alphas 191 and 63.
    renderer->SetTextureFactor(static_cast<uint32_t>(255.0f - 255.0f * blend) << 24 | sky, 0);
    drawGrid();
    renderer->SetTextureFactor(static_cast<uint32_t>(255.0f * blend) << 24 | Rgb(*m_next->CurrentColor(kSky)), 0);
    clouds = m_next->GetCloudTexture();
    renderer->SetTexture(0, &clouds, -1.0);
  }
  // Draws the next state's layer during a change, or else the current state's clouds at the full
  // factor set before the test.
  drawGrid();
  // The alpha reaches 128 at most, about half strength, and at 0, as by day, the pass is skipped.
  const int stars = static_cast<int>(GetStarsFactor() * 128.0f);
  if (stars > 0) {
    renderer->SetTextureFactor(static_cast<uint32_t>(stars) << 24, 0);
    // The renderer's code 1 ends the stage chain and would leave the stars their vertices'
    // black: they take their texture's colour.
    renderer->SetTextureStageOp(0, IRenderer::kChannelColour, kOpTexture);
    renderer->SetTextureStageOp(0, IRenderer::kChannelAlpha, kOpAlphaByFactor);
    renderer->SetTexture(0, &m_starsTexture, -1.0);
    renderer->SetStageParams(1, 0, 0);
    drawGrid();
  }
  renderer->PopProjectionMatrix();
  renderer->PopWorldMatrix();
  renderer->PopDepthMode();
  renderer->PopCullMode();
  renderer->PopParticleMode();
  renderer->PopBlendMode();
  // The stage settings are not pushed, so they are cleared by hand once the states are popped.
  renderer->ClearStageOption(0);
  renderer->ClearStageOption(1);
  return 1;
}

}  // namespace tln
