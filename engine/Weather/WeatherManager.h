#pragma once
// The world's weather authority: reads the weather file, keeps the level's states, changes and
// blends them on the game clock, evaluates their colours and answers the colour, fog and
// common-setting queries; it also builds the cloud dome's grid and draws the sky.
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/Weather/Weather.h"

namespace tln {

class Level;

// One vertex of the cloud dome (vertex format 14).
struct CloudVertex {
  float x, y, z;
  uint32_t color;  // alpha in the top byte
  float u1, v1;    // with the scroll
  float u2, v2;    // without
};
static_assert(sizeof(CloudVertex) == 32);

// One vertex of the sky box (vertex format 7).
struct SkyBoxVertex {
  float x, y, z;
  uint32_t color;
  float u, v;
};
static_assert(sizeof(SkyBoxVertex) == 24);
// The box's buffer; the six faces drawn are its first 24.
inline constexpr int kSkyBoxVertices = 54;

inline constexpr int kCloudGridSide = 20;
inline constexpr int kCloudVertices = kCloudGridSide * kCloudGridSide;
inline constexpr int kCloudTriangles = 2 * (kCloudGridSide - 1) * (kCloudGridSide - 1);
inline constexpr int kCloudIndices = 3 * kCloudTriangles;

// The script functions of the class "WeatherManager".
extern const ScriptEntry g_weatherManagerScriptEntries[];

class WeatherManager : public IScriptable {
 public:
  enum ColorType { kSky = 0, kFog = 1, kAmbient = 2, kDiffuse = 3, kSun = 4, kPlant = 5, kUnderWater = 6, kShadow = 7 };
  // Seconds since midnight of the game clock; without a hook the time is 00:00:00.
  using GameDateHook = std::function<void(int out[3])>;
  using LevelSource = std::function<Level*()>;

  WeatherManager();
  WeatherManager(const WeatherManager&) = delete;
  WeatherManager& operator=(const WeatherManager&) = delete;
  ~WeatherManager() override;

  TLN_DECLARE_CLASS()

  void SetLevelSource(LevelSource source) { m_level = std::move(source); }
  void SetGameDateHook(GameDateHook hook) { m_gameDate = std::move(hook); }

  bool Load(const char* path);
  bool Load(const CStr& path) { return Load(path.c_str()); }
  // 1 when written; 0 (with a line) when not. The file is replaced through "<path>.tmp".
  int Save(const char* path);
  // The document Save writes.
  cmn::XmlFile* BuildXml() const;
  void SetLevelWeathers(const CStr& names);
  bool Update();
  void SetActiveWeather(int index);
  void AddWeather(const CStr& name, const CStr& className);
  uint32_t GetColor(int item) const;
  float GetReduceDistFactor() const;
  float GetCommonParam(int index) const;
  void SetCommonParam(int index, float seconds);
  int Render();
  int GetLevelWeatherIndex(int i) const;
  void Clear();
  void ReleaseMedia();

  // The sky.
  int CreateCloudBuffers();
  void LoadSkyTextures();
  void SetStarsTexture(const CStr& name);
  int FillCloudGrid();
  int RenderClouds();
  float GetStarsFactor() const;
  // The grid as last filled.
  const CloudVertex* GetCloudGrid() const { return m_grid; }
  static const uint16_t* GetCloudIndices();

  int GetStateCount() const { return static_cast<int>(m_weathers.size()); }
  Weather* GetWeather(int index) const;
  Weather* GetCurrent() const { return m_current; }
  Weather* GetNext() const { return m_next; }
  const std::vector<int>& GetLevelWeathers() const { return m_levelWeathers; }
  float GetBlend() const { return m_blend; }
  int GetTimeOfDay() const { return m_timeOfDay; }
  int GetElapsed() const { return m_elapsed; }
  float GetCloudScroll() const { return m_cloudScroll; }
  const CStr& GetStarsTextureName() const { return m_starsName; }
  bool GetChangedFlag() const { return m_changed; }
  void SetChangedFlag(bool changed) { m_changed = changed; }

  // Without a level: SkyType 1 and the level size of the scene grid.
  int SkyType() const;

 private:
  void ChangeWeather();
  void EvaluateColors();
  void SetLevelWeatherName(const CStr& name);
  void FillSkyBox(uint32_t top, uint32_t bottom);
  void DrawSkyBox();

  std::vector<Weather*> m_weathers;
  std::vector<int> m_levelWeathers;
  Weather* m_current = nullptr;
  Weather* m_next = nullptr;
  float m_cloudScroll = 0.0f;
  int m_timeOfDay = -1;
  int m_elapsed = 1000000;
  float m_blend = 0.0f;
  bool m_skyChanged = false;
  int m_cloudVb = -1;
  int m_cloudIb = -1;
  int m_skyVb = -1;
  uint32_t m_skyTop = 0;
  int m_skyTextures[12];
  int m_starsTexture = -1;
  CStr m_starsName;
  float m_common[kWeatherCommonSettings] = {};
  bool m_changed = false;
  LevelSource m_level;
  GameDateHook m_gameDate;
  CloudVertex m_grid[kCloudVertices] = {};
};

}  // namespace tln
