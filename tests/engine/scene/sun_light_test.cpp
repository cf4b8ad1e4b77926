// The fixed-function sun light of model drawing without shaders, as the renderer plug-in
// records it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/scene/servers/serverModels.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/renderer_plugin.h"
#include "tests/support/renderer_reach.h"

namespace tln_test {
namespace {

using SunLightTest = SceneTest;

TEST_F(SunLightTest, LightZeroTakesTheWorldsColoursAgainstTheSun) {
  tln::WeatherManager& weather = client->GetWorld()->GetWeatherManager();
  // The colours come from the world's current weather.
  weather.AddWeather(CStr("w"), CStr("WeatherClear"));
  weather.SetActiveWeather(0);
  tln::Weather* state = weather.GetWeather(0);
  // The channels run from 0 to 255, and the recorded light holds them divided by 255: 128 becomes
  // 0.501961 and 64 becomes 0.25098.
  state->SetColor(tln::WeatherManager::kDiffuse, 0, CVector(128, 64, 32));
  state->SetColor(tln::WeatherManager::kAmbient, 0, CVector(16, 32, 48));
  state->ComputeColor(tln::WeatherManager::kDiffuse, 0, 0, -1.0f);
  state->ComputeColor(tln::WeatherManager::kAmbient, 0, 0, -1.0f);
  // Without a renderer there is nothing to set.
  sg->ApplySunLight();

  PluginRenderer plugin;
  ASSERT_NE(plugin.control, nullptr);
  // Declared after the plugin, so it is destroyed first and the renderer outlives the scope.
  RendererScope scope(plugin.renderer);
  // Logging starts just before the call under test, so setup calls can't enter the exact list
  // below.
  plugin.control->EnableCallLog(true);
  sg->ApplySunLight();
  // The sun vector starts at (1, 1, 1).
  const std::vector<std::string> expected = {
      "SetFixedLight(0, type 2, diffuse (0.501961, 0.25098, 0.12549, 1), specular (0, 0, 0, 0), "
      "ambient (0.0627451, 0.12549, 0.188235, 1), position (-1, -1, -1), direction (-1, -1, -1), "
      "range 1000, falloff 0, attenuation (0, 0, 0), theta 0, phi 0)",
      "EnableFixedLight(0, 1)",
      "SetMaterial(diffuse (0.5, 0.5, 0.5, 0.5), ambient (0.5, 0.5, 0.5, 0.5), specular (0, 0, 0, 0), "
      "emissive (0, 0, 0, 0), power 0)",
  };
  // Compares the whole log, so an extra, missing or reordered call fails, as does a changed digit
  // in the text.
  EXPECT_EQ(expected, plugin.Calls());
}

// Checks that the scene pass reaches the light setup; the values are left to the test above.
TEST_F(SunLightTest, TheModelsScenePassSetsTheSunLight) {
  PluginRenderer plugin;
  ASSERT_NE(plugin.control, nullptr);
  RendererScope scope(plugin.renderer);
  tln::ModelsServer models;
  plugin.control->EnableCallLog(true);
  models.PreparePass(tln::ModelsServer::kPassScene);
  // Holds one copy of the log, so both iterators below belong to the same vector.
  const std::vector<std::string> calls = plugin.Calls();
  // Searches for the one call, since other calls the pass records don't matter here.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "EnableFixedLight(0, 1)"), calls.end());
}

}  // namespace
}  // namespace tln_test
