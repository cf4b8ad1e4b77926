#pragma once
// A weather state: the scene's eight colours at the four day segments, a cloud layer and a wind
// that changes by itself; the foggy, inclement and thunderstorm kinds add fog distance,
// precipitation and lightning. The weather manager owns them and drives them every frame.
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/script/Scriptable.h"

namespace tln {

inline constexpr int kWeatherColorItems = 8;
inline constexpr int kWeatherSegments = 4;
inline constexpr int kWeatherCommonSettings = 27;

// The colour items' names as the file writes them, and the day segments' attributes.
extern const char* const kWeatherColorItemNames[kWeatherColorItems];
extern const char* const kWeatherSegmentNames[kWeatherSegments];

struct WindInfo {
  float windMaxVel = 0.0f;
  float windMinVel = 0.0f;
  float windChangeVelTime = 100000.0f;
  float windChangeDirTime = 100000.0f;
  CVector previous{0.01f, 0.0f, 0.01f};
  CVector current{0.01f, 0.0f, 0.01f};
  CVector change{0.0f, 0.0f, 0.0f};
  float speedTimer = 0.0f;
  float directionTimer = 0.0f;

  void LoadFromXml(cmn::XmlNode* node);
  void SaveToXml(cmn::XmlNode* node) const;
  void Update(float dt);
};

class Weather : public Object {
 public:
  Weather();
  explicit Weather(const CStr& name);
  ~Weather() override;

  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  bool LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* item) override;
  bool SaveToXml(cmn::XmlFile* file, cmn::XmlNode* item) override;

  virtual void SetCommonSettings(const float* common);
  virtual void ReleaseMedia();
  virtual int Update(float weight, int timeOfDay);
  virtual int Render();
  virtual int Apply();
  virtual int ComputeColor(int item, int segment, int kind, float t);

  // Ignored outside the table.
  void SetColor(int item, int segment, const CVector& color);
  // Null outside the table.
  const CVector* GetColor(int item, int segment) const;
  const CVector* CurrentColor(int item) const;
  void ChangeCloudTexture(const CStr& name);

  const CStr& GetWeatherName() const { return m_weatherName; }
  void SetWeatherName(const CStr& name) { m_weatherName = name; }
  const CStr& GetCloudTextureName() const { return m_cloudTextureName; }
  int GetCloudTexture() const { return m_cloudTexture; }
  float GetCloudsSpeed() const { return m_cloudsSpeed; }
  void SetCloudsSpeed(float speed) { m_cloudsSpeed = speed; }
  float GetReduceDistFactor() const { return m_reduceDistFactor; }
  void SetReduceDistFactor(float factor) { m_reduceDistFactor = factor; }
  float GetWeight() const { return m_weight; }
  const CVector& GetSunDistSunsetColor() const { return m_sunDistSunsetColor; }
  WindInfo& GetWind() { return m_wind; }
  const WindInfo& GetWind() const { return m_wind; }

 protected:
  // Loads the cloud texture of the stored name from the weather texture folder.
  void LoadCloudTexture();

  CStr m_weatherName;
  CVector m_colors[kWeatherColorItems][kWeatherSegments];
  CVector m_sunDistSunsetColor{128.0f, 128.0f, 128.0f};
  CVector m_current[kWeatherColorItems];
  float m_cloudsSpeed = 0.1f;
  float m_reduceDistFactor = 1.0f;
  float m_weight = 1.0f;
  int m_cloudTexture = -1;
  CStr m_cloudTextureName;
  WindInfo m_wind;
};

class WeatherClear : public Weather {
 public:
  using Weather::Weather;
  TLN_DECLARE_CLASS()
  Object* Clone() const override;
};

class WeatherFoggy : public Weather {
 public:
  WeatherFoggy() = default;
  explicit WeatherFoggy(const CStr& name) : Weather(name) {}
  TLN_DECLARE_CLASS()
  Object* Clone() const override;
  bool LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* item) override;
  bool SaveToXml(cmn::XmlFile* file, cmn::XmlNode* item) override;
};

class SgNode;
class SgParticlesNode;

// Makes the node tree a resource name stands for (a model or a prefab that holds particle
// nodes); the client installs it, as making scene nodes by name is the client's. Null, or a
// maker that gives null: the precipitation pool stays empty.
using PrecipitationNodeMaker = SgNode* (*)(const CStr& name);
void SetPrecipitationNodeMaker(PrecipitationNodeMaker maker);

class WeatherInclement : public Weather {
 public:
  WeatherInclement() = default;
  explicit WeatherInclement(const CStr& name) : Weather(name) {}
  ~WeatherInclement() override;
  TLN_DECLARE_CLASS()
  Object* Clone() const override;
  bool LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* item) override;
  bool SaveToXml(cmn::XmlFile* file, cmn::XmlNode* item) override;
  int Apply() override;
  int Render() override;

  float GetPsDist() const { return m_psDist; }
  int GetPrecipitationDensity() const { return m_density; }
  const CStr& GetPrecipitationResource() const { return m_psName; }
  int GetParticlesPerCopy() const { return m_particlesPerCopy; }
  // The pool's size and how many of its nodes the current density draws.
  int GetPoolSize() const { return static_cast<int>(m_pool.size()); }
  int GetDrawCount() const;
  SgParticlesNode* GetPoolNode(int index) const;

 protected:
  // Ten copies of each particle node the resource holds, copy after copy.
  void BuildPool();
  void ClearPool();

  float m_psDist = 30.0f;
  int m_particlesPerCopy = 0;
  CStr m_psName;
  int m_density = 1;
  std::vector<SgParticlesNode*> m_pool;
};

class WeatherThunderstorm : public WeatherInclement {
 public:
  WeatherThunderstorm();
  explicit WeatherThunderstorm(const CStr& name);
  TLN_DECLARE_CLASS()
  Object* Clone() const override;
  bool LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* item) override;
  bool SaveToXml(cmn::XmlFile* file, cmn::XmlNode* item) override;
  void SetCommonSettings(const float* common) override;
  int Update(float weight, int timeOfDay) override;
  int ComputeColor(int item, int segment, int kind, float t) override;

  bool IsFlashing() const { return m_flashOn; }
  float GetFlashProgress() const { return m_flashProgress; }
  int GetFlashDuration() const { return m_flashDuration; }
  int GetFlashPeriod() const { return m_flashPeriod; }
  int GetLightningInterval() const { return m_lightningInterval; }
  int GetMinThunderDuty() const { return m_minDuty; }
  int GetMaxThunderDuty() const { return m_maxDuty; }
  int GetMinThunderPeriod() const { return m_minPeriod; }
  int GetMaxThunderPeriod() const { return m_maxPeriod; }
  const std::vector<CStr>& GetThunderSounds() const { return m_thunderSounds; }

 private:
  void TakeEngineThunderSettings();

  int m_lightningInterval = 108;
  int m_lastFlash = 0;
  int m_flashPeriod = 0;
  int m_flashDuration = 0;
  int m_flashStart = 0;
  bool m_flashOn = false;
  float m_flashProgress = 0.0f;
  int m_maxDuty = 300;
  int m_minDuty = 75;
  int m_minPeriod = 30000;
  int m_maxPeriod = 60000;
  std::vector<CStr> m_thunderSounds;
};

// False, with a line naming what the name is for, when a texture name would leave its folder
// (an absolute name or one that climbs with "..").
bool WeatherTextureNameAllowed(const CStr& name, const char* what);

// The script functions of the class "Weather".
extern const ScriptEntry g_weatherScriptEntries[];

// The classes the weather file may name, registered once with the kernel's class manager.
void RegisterWeatherClassRecords();

}  // namespace tln
