// The script classes "Weather" and "WeatherManager": their answers, the indices outside their
// tables, and the names that would leave their folders.
#include <gtest/gtest.h>

#include <string>

#include "core/Kernel.h"
#include "engine/Weather/WeatherManager.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

using tln_test::EvalOn;

// Gives scripts a manager as the global wm. The states are added as clear, storm but the level
// lists them as storm, clear, so the two numberings differ: level index 1 is state 0. A lookup
// that mixed them up would show in the answers.
class WeatherScript : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    ASSERT_TRUE(m_dir.made());
    // AddWeather names its class by text, so the class records are registered before it.
    tln::RegisterWeatherClassRecords();
    m_manager.AddWeather(CStr("clear"), CStr("WeatherClear"));
    m_manager.AddWeather(CStr("storm"), CStr("WeatherThunderstorm"));
    m_manager.SetLevelWeathers(CStr("storm clear"));
    tln_test::SetGlobalObject(State(), "wm", &m_manager);
  }
  // The global points at a member of this fixture, so it is set to nil while the script state
  // still stands and before the manager is destroyed.
  void TearDown() override {
    lua_pushnil(State());
    lua_setglobal(State(), "wm");
    ScriptServerTest::TearDown();
  }
  tln_test::WorkFolder m_dir{"weather_script_test_" + tln_test::CaseName()};
  tln::WeatherManager m_manager;
};

// The rows share one manager and run in order, so a row that changes it must come after those that
// expect the old state: the active weather is read as storm before SetActiveWeather(0), and the
// third weather is added last. The row that passes 5 as a colour expects x = 0 where the row
// before stored 1, which shows that the call wrote.
TEST_F(WeatherScript, FunctionsAnswerAndOutOfRangeGivesNil) {
  const struct {
    const char* code;
    const char* result;
  } cases[] = {
      {"return wm:GetNumWeathers()", "2"},
      {"return wm:GetActiveWeather():GetName()", "storm"},
      {"return wm:GetWeather(0):GetName()", "clear"},
      {"return wm:GetWeather(2) == nil", "true"},
      {"return wm:CurrentWeatherIdToAbsId(1)", "0"},
      {"return wm:CurrentWeatherIdToAbsId(2)", "-1"},
      {"return wm:GetColorItemsNum()", "8"},
      {"return wm:GetColorTypesNum()", "4"},
      {"return wm:GetColorItemName(7)", "ShadowColor"},
      {"return wm:GetColorItemName(8) == nil", "true"},
      {"return wm:GetColorItemName(-1) == nil", "true"},
      {"return wm:GetColorTypeName(1)", "dayColor"},
      {"return wm:GetColorTypeName(4) == nil", "true"},
      {"wm:SetChangedFlag(true) return wm:GetChangedFlag()", "1"},
      {"local w = wm:GetWeather(0) w:SetColor(2, 1, CVector(1, 2, 3)) return w:GetColor(2, 1).y", "2"},
      {"local w = wm:GetWeather(0) w:SetColor(2, 1, 5) return w:GetColor(2, 1).x", "0"},
      {"return wm:GetWeather(0):GetColor(8, 0) == nil", "true"},
      {"return wm:GetWeather(0):GetColor(0, 4) == nil", "true"},
      {"return wm:GetWeather(0):CurrentColor(3).z", "128"},
      {"return wm:GetWeather(0):CurrentColor(8) == nil", "true"},
      {"local w = wm:GetWeather(0) w:SetCloudsSpeed(0.5) return w:GetCloudsSpeed()", "0.5"},
      {"wm:SetActiveWeather(0) return wm:GetActiveWeather():GetName()", "clear"},
      {"wm:AddWeather('mist', 'WeatherFoggy') return wm:GetNumWeathers()", "3"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalOn(State(), c.code), c.result) << c.code;
}

TEST_F(WeatherScript, NamesThatLeaveTheirFolderAreRefused) {
  const struct {
    const char* code;
    const char* result;
  } cases[] = {
      {"return wm:WriteToXmlFile('/tmp/weather_script_test.xml')", "0"},
      {"return wm:WriteToXmlFile('../Weather.xml')", "0"},
      {"return wm:WriteToXmlFile('data/../../Weather.xml')", "0"},
      {"local w = wm:GetWeather(0) w:ChangeCloudTexture('../../secret.tga') return w:GetCloudTextureName()", ""},
      {"local w = wm:GetWeather(0) w:ChangeCloudTexture('/etc/passwd') return w:GetCloudTextureName()", ""},
  };
  for (const auto& c : cases) {
    // A new tail for each row keeps the message of an earlier row from passing for this one's.
    tln_test::LogTail log;
    EXPECT_EQ(EvalOn(State(), c.code), c.result) << c.code;
    EXPECT_TRUE(log.Has("which leaves its folder")) << c.code << log.Text();
  }
  EXPECT_FALSE(tln_test::Exists("/tmp/weather_script_test.xml"));
  // The counterpart to the refusals: a path inside the work folder is written and answers 1, so
  // the zeros above do not come from a writer that fails on everything.
  const std::string inside = m_dir.path() + "/w.xml";
  EXPECT_EQ(EvalOn(State(), "return wm:WriteToXmlFile('" + inside + "')"), "1");
  EXPECT_NE(tln_test::ReadFile(inside).find("name=\"storm\""), std::string::npos);
}

}  // namespace
