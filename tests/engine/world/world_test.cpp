// The world's per-frame sun vector and fog constants.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/world/World.h"

namespace {

// Sets the fog variables for one test and puts their texts back after it.
class FogTerm : public ::testing::Test {
 protected:
  // Keeps copies of the texts, since each case overwrites the variables in the shared
  // configuration.
  void SetUp() override {
    tln::EngineConfig& c = g_Kernel->GetEngineCfg();
    m_saved[0] = c.worldViewDistance.GetText().c_str();
    m_saved[1] = c.worldMinFogDistance.GetText().c_str();
    m_saved[2] = c.r_enableFog.GetText().c_str();
  }
  // Runs after a failed test too, so the variables get their texts back either way.
  void TearDown() override {
    tln::EngineConfig& c = g_Kernel->GetEngineCfg();
    c.worldViewDistance.SetFromText(m_saved[0].c_str(), true);
    c.worldMinFogDistance.SetFromText(m_saved[1].c_str(), true);
    c.r_enableFog.SetFromText(m_saved[2].c_str(), true);
  }
  // In order: view distance, minimum fog distance, fog switch.
  std::string m_saved[3];
};

TEST_F(FogTerm, ClampsTheMinimumAndHandlesNoFogAndNoDistance) {
  // With V the view distance, R the weather's factor and s the clamped minimum, t is V * (1 - s)
  // and D is V * R. For V 200, R 0.5 and s 0.5, D is 100 and the last term 1 / (100 - 50) = 0.02;
  // with fog off the first two terms are -1 and 0. A V of 0 gives four zeros and an R of 0 a last
  // term of 0, where the formulas would divide by zero.
  struct Case {
    const char* view;
    const char* minFog;
    const char* fog;
    float reduce;
    float out[4];
  };
  // s = 0 for -1, 0.999 for 5; 1/t, s/(1 - s), V*R, 1/(D - s*D).
  const Case cases[] = {
      {"100", "-1", "1", 1.0f, {0.01f, 0.0f, 100.0f, 0.01f}},
      {"100", "5", "1", 1.0f, {1.0f / (100.0f * (1.0f - 0.999f)), 0.999f / (1.0f - 0.999f), 100.0f,
                               1.0f / (100.0f - 0.999f * 100.0f)}},
      {"200", "0.5", "0", 0.5f, {-1.0f, 0.0f, 100.0f, 0.02f}},
      {"0", "0.5", "1", 1.0f, {0.0f, 0.0f, 0.0f, 0.0f}},
      {"100", "0.5", "1", 0.0f, {0.02f, 1.0f, 0.0f, 0.0f}},
  };
  tln::EngineConfig& c = g_Kernel->GetEngineCfg();
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.view) + " " + k.minFog + " " + k.fog);
    c.worldViewDistance.SetFromText(k.view, true);
    c.worldMinFogDistance.SetFromText(k.minFog, true);
    c.r_enableFog.SetFromText(k.fog, true);
    tln::World world;
    // A factor other than 1 comes from the world's current weather.
    if (k.reduce != 1.0f) {
      tln::WeatherManager& weather = world.GetWeatherManager();
      weather.AddWeather(CStr("w"), CStr("WeatherFoggy"));
      weather.GetWeather(0)->SetReduceDistFactor(k.reduce);
      weather.SetActiveWeather(0);
    }
    // The sevens match no expected term, so an entry left unwritten shows up.
    float out[4] = {7, 7, 7, 7};
    EXPECT_EQ(world.GetFogTerm(out), out);
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(std::isfinite(out[i])) << i;
      // The tolerance grows with the value, about 1 for the expected 999, and the added 1e-6
      // leaves some room where 0 is expected.
      EXPECT_NEAR(out[i], k.out[i], std::fabs(k.out[i]) * 1e-3f + 1e-6f) << i;
    }
  }
}

TEST(World, SunVectorFollowsTheLevelAngles) {
  struct Case {
    float azimuth, ascension;
    float sun[3];
  };
  const float h = std::sqrt(0.5f);
  // Angles are in degrees. The expected vector is (cos az * cos asc, sin asc, sin az * cos asc):
  // azimuth 90 and ascension 45 give (0, h, h), with h about 0.7071.
  const Case cases[] = {
      {0.0f, 90.0f, {0.0f, 1.0f, 0.0f}},
      {0.0f, 0.0f, {1.0f, 0.0f, 0.0f}},
      {90.0f, 45.0f, {0.0f, h, h}},
  };
  for (const Case& k : cases) {
    tln::World world;
    tln::Level level;
    EXPECT_FLOAT_EQ(world.GetSunVector().x, 1.0f);  // (1, 1, 1) until the first update
    level.SetSunAzimuth(k.azimuth);
    level.SetSunAscension(k.ascension);
    // The level must be current before Update, which works out the vector from its angles.
    world.SetCurrentLevel(&level);
    world.Update();
    EXPECT_NEAR(world.GetSunVector().x, k.sun[0], 1e-5f);
    EXPECT_NEAR(world.GetSunVector().y, k.sun[1], 1e-5f);
    EXPECT_NEAR(world.GetSunVector().z, k.sun[2], 1e-5f);
    EXPECT_FLOAT_EQ(world.GetSunAzimuth(), k.azimuth);
    // The level is declared after the world and so destroyed first; this detaches it while it
    // still exists.
    world.SetCurrentLevel(nullptr);
  }
}

TEST(World, HandlesAreNoneUntilMade) {
  tln::World world;
  int handle = 5;
  for (int* (tln::World::*get)(int*) const :
       {&tln::World::GetRenderHandle16, &tln::World::GetShadowMaskTexture, &tln::World::GetSceneTargetTexture,
        &tln::World::GetTopDownMapTexture}) {
    // Set again for each getter, so one that writes nothing is not hidden by the -1 of the getter
    // before it.
    handle = 5;
    EXPECT_EQ((world.*get)(&handle), &handle);
    EXPECT_EQ(handle, -1);
  }
}

// Without weather states the lighting colours are the models' fixed lighting and the others
// black; with one, every colour type is the current weather's.
TEST(World, WeatherColoursComeFromTheCurrentWeather) {
  tln::World world;
  const struct {
    int type;
    uint32_t (tln::World::*get)() const;
    uint32_t initial;
  } cases[] = {{tln::WeatherManager::kFog, &tln::World::GetFogColor, 0xFF000000u},
               {tln::WeatherManager::kAmbient, &tln::World::GetAmbientColor, 0xFF595959u},
               {tln::WeatherManager::kDiffuse, &tln::World::GetDiffuseColor, 0xFFBFBFBFu},
               {tln::WeatherManager::kPlant, &tln::World::GetPlantColor, 0xFF000000u},
               {tln::WeatherManager::kUnderWater, &tln::World::GetUnderWaterColor, 0xFF000000u},
               {tln::WeatherManager::kShadow, &tln::World::GetShadowColor, 0xFF4C4C4Cu}};
  // Checked before any weather is added, while the world still gives its fixed colours.
  for (const auto& c : cases) EXPECT_EQ((world.*c.get)(), c.initial) << c.type;
  tln::WeatherManager& weather = world.GetWeatherManager();
  weather.AddWeather(CStr("w"), CStr("WeatherClear"));
  weather.SetActiveWeather(0);
  tln::Weather* w = weather.GetWeather(0);
  for (const auto& c : cases) {
    // All four entries get the same colour, and its blue is the type's own number, so a getter
    // that read another type's colour would fail.
    for (int s = 0; s < 4; ++s) w->SetColor(c.type, s, CVector(16.0f, 32.0f, static_cast<float>(c.type)));
    w->ComputeColor(c.type, 1, 0, -1.0f);
    // Red 16 is 0x10 and green 32 is 0x20, under an alpha of 0xFF; the type adds to the lowest
    // byte, so type 3 would give 0xFF102003.
    EXPECT_EQ((world.*c.get)(), 0xFF102000u + uint32_t(c.type)) << c.type;
  }
}

}  // namespace
