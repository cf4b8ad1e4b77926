// Weather states, their kinds, the weather manager and its file, and the cloud dome's grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "core/random.h"
#include "core/ref_ptr.h"
#include "engine/Weather/Weather.h"
#include "engine/Weather/WeatherClock.h"
#include "engine/Weather/WeatherManager.h"
#include "engine/console/EngineConfig.h"
#include "engine/file/XmlFile.h"
#include "engine/level/Level.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"
#include "engine/core/Timer.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/null_renderer.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/temp_folder.h"

namespace {

using tln::CloudVertex;
using tln::Weather;
using tln::WeatherManager;
using tln_test::ReadFile;
using tln_test::WriteFile;

// The clock lambdas set in SetUp read these globals, so a test moves time by assigning to them.
// The date holds hour, minute and second. They outlive a single test, which is why SetUp puts them
// back to zero.
double g_nowMs = 0.0;
double g_frameMs = 0.0;
int g_date[3] = {0, 0, 0};

// The test's clocks in place of the kernel timer's.
class WeatherFixture : public ::testing::Test {
 protected:
  // Prepares what the states and the manager draw on: class records, clocks, random numbers, the
  // level and the game date. The records come before any test loads a file, because items name
  // their class by text.
  void SetUp() override {
    ASSERT_TRUE(m_dir.made());
    tln::RegisterWeatherClassRecords();
    g_nowMs = 0.0;
    g_frameMs = 0.0;
    g_date[0] = g_date[1] = g_date[2] = 0;
    tln::SetWeatherClock([] { return g_nowMs; }, [] { return g_frameMs; });
    // A fixed seed makes the random wind and lightning values the same on each run.
    tln::SRand(1);
    m_manager.SetLevelSource([this] { return &m_level; });
    m_manager.SetGameDateHook([](int out[3]) {
      for (int i = 0; i < 3; ++i) out[i] = g_date[i];
    });
  }
  // The clock functions are global, so they are taken out again; otherwise a later test would go
  // on reading g_nowMs and g_frameMs.
  void TearDown() override { tln::SetWeatherClock(nullptr, nullptr); }

  std::string Put(const std::string& text, const char* name = "Weather.xml") {
    const std::string path = m_dir.path() + "/" + name;
    WriteFile(path, text);
    return path;
  }
  // A file with the given common settings (hours) and items.
  std::string File(const std::string& common, const std::string& items) {
    return Put("<Weather><WeatherCommonSets " + common + "/>" + items + "</Weather>");
  }
  // One item read from its element text.
  template <class T>
  void Read(T& weather, const std::string& element) {
    // The item goes to a file name of its own, so reading one does not overwrite a Weather.xml
    // written by File. The ASSERTs below leave just this function on failure, not the test that
    // called it.
    const std::string path = Put("<Weather>" + element + "</Weather>", "item.xml");
    CStr error;
    tln::cmn::XmlFile* doc = ReadXmlFile(CStr(path.c_str()), &error, false);
    ASSERT_NE(doc, nullptr) << error.c_str();
    // Holds the document until the function ends. It is declared before the two nodes, so they are
    // released first.
    ref_ptr<tln::cmn::XmlFile> keep(doc);
    ref_ptr<tln::cmn::XmlNode> root(doc->CreateNode(0, nullptr));
    ref_ptr<tln::cmn::XmlNode> item(doc->CreateNode(0, nullptr));
    ASSERT_TRUE(doc->FirstChild(root.get(), "Weather"));
    ASSERT_TRUE(root->FirstChild(item.get(), "WeatherItem"));
    EXPECT_TRUE(weather.LoadFromXml(doc, item.get()));
  }
  // The element weather saves, as text.
  std::string Saved(Weather& weather) {
    // Goes the whole way through a file: the state fills a detached element, the element is linked
    // into a new document, and the document is written and read back as text. The tests can then
    // look for attributes exactly as they are spelled on disk.
    ref_ptr<tln::cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
    ref_ptr<tln::cmn::XmlNode> item(xml->CreateNode(2, "WeatherItem"));
    weather.SaveToXml(xml.get(), item.get());
    xml->LinkEndChild(item.get());
    const std::string path = m_dir.path() + "/saved.xml";
    EXPECT_TRUE(WriteXmlFile(CStr(path.c_str()), xml.get(), nullptr));
    return ReadFile(path);
  }
  tln::EngineConfig& Cfg() { return *g_Kernel->m_engineCfg; }

  tln_test::WorkFolder m_dir{"weather_test_" + tln_test::CaseName()};
  // Declared before the manager and so destroyed after it, since the manager's level source hands
  // out this object's address.
  tln::Level m_level;
  WeatherManager m_manager;
};

void ExpectVector(const CVector& v, float x, float y, float z, const char* what = "") {
  EXPECT_FLOAT_EQ(v.x, x) << what;
  EXPECT_FLOAT_EQ(v.y, y) << what;
  EXPECT_FLOAT_EQ(v.z, z) << what;
}

// ---- states ------------------------------------------------------------------------------

using WeatherState = WeatherFixture;

// Missing colour elements do not fail the load: Read expects LoadFromXml to return true, and the
// log names the items that were absent.
TEST_F(WeatherState, AnItemWithoutColoursLogsEachItemAndKeeps128) {
  tln_test::LogTail log;
  tln::WeatherClear weather;
  Read(weather, "<WeatherItem class=\"WeatherClear\" name=\"x\"/>");
  for (const char* item : tln::kWeatherColorItemNames) {
    EXPECT_TRUE(log.Has(std::string("Colorset for ") + item + "not found")) << item;
    for (int s = 0; s < tln::kWeatherSegments; ++s) ExpectVector(*weather.GetColor(0, s), 128, 128, 128);
  }
  EXPECT_STREQ(weather.GetWeatherName().c_str(), "x");
}

// A short attribute and an absent one differ: "10 20" fills the third part with 0, while a segment
// without its attribute keeps the default 128 in all three parts. Item 1 is Fog; segment 0 is read
// from sunriseColor and segment 1 from dayColor.
TEST_F(WeatherState, ColourAttributesReadMissingPartsAsZeroOrDefault) {
  tln::WeatherClear weather;
  Read(weather, "<WeatherItem name=\"a\"><Fog sunriseColor=\"10 20\" dayColor=\"1 2 3\"/></WeatherItem>");
  ExpectVector(*weather.GetColor(1, 0), 10, 20, 0, "two numbers");
  ExpectVector(*weather.GetColor(1, 1), 1, 2, 3, "three");
  ExpectVector(*weather.GetColor(1, 2), 128, 128, 128, "missing attribute");
}

// Update measures the periods, which are in seconds, against the frame time in milliseconds. The
// three states cover periods shorter than a frame, periods far out of reach, and a speed change
// without a change of direction.
TEST_F(WeatherState, TheWindChangesOnlyAtItsPeriods) {
  // Equal speeds of 0: the first speed change leaves no wind, and it stays so.
  tln::WeatherClear calm;
  Read(calm, "<WeatherItem name=\"c\"><WindInfo windMaxVel=\"0\" windMinVel=\"0\" windChangeVelTime=\"0.01\" "
             "windChangeDirTime=\"0.01\"/></WeatherItem>");
  // A frame of 20 ms is longer than both periods of 10 ms, so they run out at once.
  g_frameMs = 20.0;
  for (int i = 0; i < 5; ++i) calm.Update(1.0f, 0);
  ExpectVector(calm.GetWind().current, 0, 0, 0, "calm");
  // The default periods of 100000 s keep the first vector.
  tln::WeatherClear steady;
  steady.GetWind().windMaxVel = steady.GetWind().windMinVel = 5.0f;
  // A thousand frames of 66 ms make 66 s, far short of the default 100000 s, so the starting
  // vector (0.01, 0, 0.01) must survive although the speeds were set to 5.
  g_frameMs = 66.0;
  for (int i = 0; i < 1000; ++i) steady.Update(1.0f, 0);
  ExpectVector(steady.GetWind().current, 0.01f, 0, 0.01f, "steady");
  // A speed change keeps the direction and takes a speed between the two.
  tln::WeatherClear gusty;
  // Starts from the default wind, so the direction period stays long and only the speed period of
  // 10 ms runs out within the 66 ms frame still set from above. The starting direction has x equal
  // to z, so equal parts afterwards show that the direction was kept.
  gusty.GetWind() = tln::WindInfo{};
  gusty.GetWind().windMinVel = 2.0f;
  gusty.GetWind().windMaxVel = 4.0f;
  gusty.GetWind().windChangeVelTime = 0.01f;
  gusty.Update(1.0f, 0);
  const float speed = gusty.GetWind().current.Length();
  EXPECT_GE(speed, 2.0f);
  EXPECT_LT(speed, 4.0f);
  EXPECT_NEAR(gusty.GetWind().current.x, gusty.GetWind().current.z, 1e-5f);
}

// The table has items 0 to 7 and segments 0 to 3. The refused indices lie just outside these
// limits, and the last cell (7, 3) is written at the end to show that the limit is not one too
// tight. Reads outside give null.
TEST_F(WeatherState, SetColorOutsideTheTableChangesNothing) {
  tln::WeatherClear weather;
  weather.SetColor(8, 0, CVector(1, 1, 1));
  weather.SetColor(0, 4, CVector(1, 1, 1));
  weather.SetColor(-1, 0, CVector(1, 1, 1));
  for (int i = 0; i < tln::kWeatherColorItems; ++i)
    for (int s = 0; s < tln::kWeatherSegments; ++s) ExpectVector(*weather.GetColor(i, s), 128, 128, 128);
  EXPECT_EQ(weather.GetColor(8, 0), nullptr);
  EXPECT_EQ(weather.CurrentColor(8), nullptr);
  weather.SetColor(7, 3, CVector(1, 2, 3));
  ExpectVector(*weather.GetColor(7, 3), 1, 2, 3);
}

// The segments hold red 0, 100, 200 and 300, so a result tells which two were mixed. Kinds 0 and 2
// go from the segment to the next: segment 1 at 0.25 gives 100 + 100 * 0.25 = 125. Kinds 1 and 3
// come from the previous one: segment 0 at 0.5 mixes 300 and 0 to 150.
TEST_F(WeatherState, ComputeColorLerpsByKind) {
  tln::WeatherClear weather;
  for (int s = 0; s < 4; ++s) weather.SetColor(2, s, CVector(100.0f * s, 0, 0));
  const struct {
    int segment, kind;
    float t, red;
  } cases[] = {
      {0, 0, 0.5f, 50},  {1, 2, 0.25f, 125}, {3, 0, 0.5f, 150},  // towards the next, 3 wraps to 0
      {1, 1, 0.5f, 50},  {0, 3, 0.5f, 150},  {2, 1, 1.0f, 200},  // from the previous, 0 wraps to 3
      {2, 0, -0.5f, 200}, {3, 1, -1.0f, 300},                     // t < 0: the segment's own
  };
  for (const auto& c : cases) {
    weather.ComputeColor(2, c.segment, c.kind, c.t);
    EXPECT_FLOAT_EQ(weather.CurrentColor(2)->x, c.red) << c.segment << " " << c.kind << " " << c.t;
  }
  // This first call puts the current red at 0. Had kind 7 been handled like one of the known
  // kinds, the next call would have left 50 or 150.
  weather.ComputeColor(2, 0, 0, -1.0f);
  weather.ComputeColor(2, 1, 7, 0.5f);  // another kind leaves it
  EXPECT_FLOAT_EQ(weather.CurrentColor(2)->x, 0.0f);
}

// Numbers are saved with three decimals. The cloud speed was not set here, so its 0.100 shows that
// defaults are written out too.
TEST_F(WeatherState, SaveWritesTheTableAndWind) {
  tln::WeatherClear weather(CStr("w"));
  weather.SetColor(0, 1, CVector(1, 2, 3));
  weather.GetWind().windMaxVel = 2.5f;
  const std::string text = Saved(weather);
  EXPECT_NE(text.find("dayColor=\"1.000 2.000 3.000\""), std::string::npos) << text;
  EXPECT_NE(text.find("windMaxVel=\"2.500\""), std::string::npos) << text;
  EXPECT_NE(text.find("cloudsSpeed=\"0.100\""), std::string::npos) << text;
}

// ---- kinds -------------------------------------------------------------------------------

using WeatherKinds = WeatherFixture;

// thunderSound2 stands before thunderSound1 in the element, so the sounds must be matched by
// attribute name and not by their order. maxThunderDuty was not given and is saved with its
// default of 300.
TEST_F(WeatherKinds, AStormSavesItsOwnThunderValues) {
  tln::WeatherThunderstorm storm;
  Read(storm, "<WeatherItem name=\"s\" minThunderPeriod=\"20000\" maxThunderPeriod=\"45000\" thunderSound2=\"b\" "
              "thunderSound1=\"a\"/>");
  const std::string text = Saved(storm);
  EXPECT_NE(text.find("minThunderPeriod=\"20000\""), std::string::npos) << text;
  EXPECT_NE(text.find("maxThunderPeriod=\"45000\""), std::string::npos) << text;
  EXPECT_NE(text.find("maxThunderDuty=\"300\""), std::string::npos) << text;
  EXPECT_NE(text.find("thunderSound1=\"a\""), std::string::npos) << text;
  EXPECT_NE(text.find("thunderSound2=\"b\""), std::string::npos) << text;
}

// Zero, a negative number and text that is no number leave the defaults in place. The minimum is
// then compared with the maximum that was kept, not with the refused -5: 90000 is above 60000 and
// is lowered to it.
TEST_F(WeatherKinds, ThunderValuesThatWouldDivideByZeroKeepTheSettings) {
  tln_test::LogTail log;
  tln::WeatherThunderstorm storm;
  Read(storm, "<WeatherItem name=\"s\" maxThunderDuty=\"0\" maxThunderPeriod=\"-5\" minThunderDuty=\"x\" "
              "minThunderPeriod=\"90000\"/>");
  EXPECT_EQ(storm.GetMaxThunderDuty(), 300);
  EXPECT_EQ(storm.GetMaxThunderPeriod(), 60000);
  EXPECT_EQ(storm.GetMinThunderDuty(), 75);
  EXPECT_EQ(storm.GetMinThunderPeriod(), 60000) << "a minimum above the maximum is lowered to it";
  EXPECT_TRUE(log.Has("maxThunderDuty 0 is not positive")) << log.Text();
  EXPECT_TRUE(log.Has("minThunderPeriod 90000 is above its maximum")) << log.Text();
  // It flashes without dividing by zero.
  g_nowMs = 1.0;
  storm.Update(1.0f, 0);
  EXPECT_TRUE(storm.IsFlashing());
}

// Apply carries the state's values into the kernel's engine settings, which hold them as text: the
// distance with two decimals, the density as a whole number. The settings belong to the kernel, so
// SetUp does not put them back between tests.
TEST_F(WeatherKinds, InclementDefaultsReachTheEngineSettings) {
  tln::WeatherInclement rain;
  Read(rain, "<WeatherItem name=\"r\"/>");
  EXPECT_FLOAT_EQ(rain.GetPsDist(), 30.0f);
  EXPECT_EQ(rain.GetPrecipitationDensity(), 1);
  rain.Apply();
  EXPECT_STREQ(Cfg().WeatherDist.GetText().c_str(), "30.00");
  EXPECT_STREQ(Cfg().WeatherDensity.GetText().c_str(), "1");
}

// The engine settings have room for one weather at a time. Once the snow is applied they hold 40
// and 7, so a save that read them instead of the state's own members would write the snow's values
// into the rain's item.
TEST_F(WeatherKinds, EachInclementStateSavesItsOwnPrecipitation) {
  tln::WeatherInclement rain, snow;
  Read(rain, "<WeatherItem name=\"r\" weatherPsDist=\"12.5\" precipitationDensity=\"3\"/>");
  Read(snow, "<WeatherItem name=\"s\" weatherPsDist=\"40\" precipitationDensity=\"7\"/>");
  snow.Apply();  // the engine settings now hold the snow's values
  const std::string text = Saved(rain);
  EXPECT_NE(text.find("weatherPsDist=\"12.500\""), std::string::npos) << text;
  EXPECT_NE(text.find("precipitationDensity=\"3\""), std::string::npos) << text;
}

// Fog falls back to 0.5 and inclement weather to 0.8 when the attribute is absent. The storm takes
// the given 0.25, while the clear state is given the same 0.25 and stays at 1.
TEST_F(WeatherKinds, ReduceDistFactorDefaultsByKind) {
  tln::WeatherFoggy fog;
  tln::WeatherInclement rain;
  tln::WeatherThunderstorm storm;
  tln::WeatherClear clear;
  Read(fog, "<WeatherItem name=\"f\"/>");
  Read(rain, "<WeatherItem name=\"r\"/>");
  Read(storm, "<WeatherItem name=\"s\" reduceDistFactor=\"0.25\"/>");
  Read(clear, "<WeatherItem name=\"c\" reduceDistFactor=\"0.25\"/>");
  EXPECT_FLOAT_EQ(fog.GetReduceDistFactor(), 0.5f);
  EXPECT_FLOAT_EQ(rain.GetReduceDistFactor(), 0.8f);
  EXPECT_FLOAT_EQ(storm.GetReduceDistFactor(), 0.25f);
  EXPECT_FLOAT_EQ(clear.GetReduceDistFactor(), 1.0f) << "the clear state reads no factor";
}

// The weight must be above 0.85 for a flash to start; exactly 0.85 is not enough. During a flash
// the computed colour begins at white and returns to the segment's own as the flash runs out.
TEST_F(WeatherKinds, LightningFlashesAboveItsWeightAndWhitens) {
  tln::WeatherThunderstorm held;
  g_nowMs = 1000.0;
  held.Update(0.85f, 0);
  EXPECT_FALSE(held.IsFlashing()) << "weight exactly 0.85";

  tln::WeatherThunderstorm storm;
  storm.SetColor(3, 1, CVector(55, 155, 255));
  g_nowMs = 1000.0;
  storm.Update(1.0f, 0);
  ASSERT_TRUE(storm.IsFlashing());
  EXPECT_GE(storm.GetFlashDuration(), storm.GetMinThunderDuty());
  EXPECT_LE(storm.GetFlashDuration(), storm.GetMaxThunderDuty());
  EXPECT_GE(storm.GetFlashPeriod(), storm.GetMinThunderPeriod());
  const double start = g_nowMs;
  const int duration = storm.GetFlashDuration();
  // Elapsed time counts in whole milliseconds, hence the integer division in k below. With a
  // duration of 101 the 50.5 ms passed count as 50, k is 50/101, and red becomes 255 - 200 *
  // 0.495, about 156. Update comes before ComputeColor so that the flash is at the new time.
  g_nowMs = start + duration / 2.0;
  storm.Update(1.0f, 0);
  storm.ComputeColor(3, 1, 0, -1.0f);
  const float k = static_cast<float>(duration / 2) / static_cast<float>(duration);
  ExpectVector(*storm.CurrentColor(3), 255 + (55 - 255) * k, 255 + (155 - 255) * k, 255, "half-way to white");
  g_nowMs = start + duration + 1;
  storm.Update(1.0f, 0);
  EXPECT_FALSE(storm.IsFlashing());
  storm.ComputeColor(3, 1, 0, -1.0f);
  ExpectVector(*storm.CurrentColor(3), 55, 155, 255, "after the flash");
}

// Milliseconds since the start pass the range of a 32-bit int after almost 25 days. Differences
// between two times must stay right across that point, or a flash would never end or the next
// would not begin.
TEST_F(WeatherKinds, LightningGoesOnWhenTheMillisecondsPassTheIntRange) {
  tln::WeatherThunderstorm storm;
  g_nowMs = 2147483000.0;  // 647 ms below 2^31
  storm.Update(1.0f, 0);
  ASSERT_TRUE(storm.IsFlashing());
  // Adds at least 1037 ms, as the shortest flash lasts 75. That passes both 2^31 and the end of
  // the flash, which lasts 300 ms at most.
  g_nowMs += storm.GetFlashDuration() / 2 + 1000;  // past 2^31
  storm.Update(1.0f, 0);
  EXPECT_FALSE(storm.IsFlashing()) << "the flash ends across the wrap";
  g_nowMs += storm.GetFlashPeriod() + 1;
  storm.Update(1.0f, 0);
  EXPECT_TRUE(storm.IsFlashing()) << "and the next one follows its period";
  // Progress 0 shows that this flash has just begun and is not the earlier one still running.
  EXPECT_FLOAT_EQ(storm.GetFlashProgress(), 0.0f);
}

// This item names no particle resource, so the pool stays empty; a density of 50 must not produce
// a count that would index into it.
TEST_F(WeatherKinds, AnEmptyPoolDrawsNothingWhateverTheDensity) {
  tln::WeatherInclement rain;
  Read(rain, "<WeatherItem name=\"r\" precipitationDensity=\"50\"/>");
  rain.Apply();
  EXPECT_EQ(rain.GetDrawCount(), 0);
  EXPECT_LE(rain.GetDrawCount(), rain.GetPoolSize());
}

// The resource a precipitation names, as the client would make it: particle nodes of items 5,
// 7 and 3 within three levels below the root, one of item 9 a level further down, a plain node
// between them.
int g_treesDeleted = 0;
// Used for the root alone, so the counter goes up once for each resource tree that is deleted.
class CountedNode : public tln::SgNode {
 public:
  ~CountedNode() override { ++g_treesDeleted; }
};
// Builds a particle node that carries its item number, so that a copy of it can be recognised in
// the pool. The number is passed by the address of the parameter, which is valid only until this
// function returns.
tln::SgNode* Particles(int item, tln::SgNode* child = nullptr) {
  auto* node = new tln::SgParticlesNode();
  node->SetParam(tln::SgNode::kParamReserved, static_cast<const void*>(&item));
  if (child) node->AddChild(child);
  return node;
}
// The tree is root > 5 > plain > 7 > 9, with 3 as a second child of the root. Node 7 sits on the
// third level and is still taken; 9 sits on the fourth and is left out. Depth first, this gives
// the order 5, 7, 3. Whoever asks for the tree must delete it, and names other than rain give
// null.
tln::SgNode* RainTree(const CStr& name) {
  if (name != CStr("rain")) return nullptr;
  auto* root = new CountedNode();
  auto* plain = new tln::SgNode();
  plain->AddChild(Particles(7, Particles(9)));
  tln::SgNode* first = Particles(5, plain);
  root->AddChild(first);
  root->AddChild(Particles(3));
  return root;
}

// Places its camera at (10, 0, 0) looking along +z.
class RainRenderer : public tln_test::NullRenderer {
 public:
  void GetViewMatrix(CMatrix* out) override {
    *out = CMatrix();
    // A view matrix moves the world against the camera: with no rotation, a camera at x = 10 has a
    // translation of -10.
    out->_41 = -10.0f;
  }
};

class WeatherRain : public WeatherFixture {
 protected:
  // The node maker is global, as the clocks are: it is set after the base has prepared the test
  // and taken out again in TearDown. The deletion counter starts anew, since an earlier test may
  // have raised it.
  void SetUp() override {
    WeatherFixture::SetUp();
    g_treesDeleted = 0;
    tln::SetPrecipitationNodeMaker(&RainTree);
  }
  void TearDown() override {
    tln::SetPrecipitationNodeMaker(nullptr);
    WeatherFixture::TearDown();
  }
  int PoolItem(const tln::WeatherInclement& rain, int i) {
    // Starts at -1, which no node in the tree carries, so a node that does not answer is noticed.
    int32_t item = -1;
    rain.GetPoolNode(i)->GetParam(tln::SgNode::kParamReserved, static_cast<void*>(&item));
    return item;
  }
};

// Three nodes times ten copies make a pool of 30. The copies lie one after another, so node i
// holds the item at i % 3 of the list 5, 7, 3: node 4 is the 7 of the second copy.
TEST_F(WeatherRain, ThePoolHoldsTenCopiesOfTheResourcesParticleNodes) {
  tln::WeatherInclement rain;
  Read(rain, "<WeatherItem name=\"r\" inclementWeatherPS=\"rain\"/>");
  EXPECT_EQ(g_treesDeleted, 1) << "the resource's tree goes once read";
  ASSERT_EQ(rain.GetParticlesPerCopy(), 3);
  ASSERT_EQ(rain.GetPoolSize(), 30);
  const int items[3] = {5, 7, 3};
  for (int i = 0; i < 30; ++i) EXPECT_EQ(PoolItem(rain, i), items[i % 3]) << i;
  // Read again, the pool is made anew, not added to.
  Read(rain, "<WeatherItem name=\"r\" inclementWeatherPS=\"rain\"/>");
  EXPECT_EQ(rain.GetPoolSize(), 30);
  const struct {
    const char* resource;
  } empty[] = {{"snow"}, {""}};
  for (const auto& c : empty) {
    tln::WeatherInclement other;
    Read(other, std::string("<WeatherItem name=\"s\" inclementWeatherPS=\"") + c.resource + "\"/>");
    EXPECT_EQ(other.GetPoolSize(), 0) << c.resource;
  }
}

// Density 2 with three nodes per copy draws the first six nodes. They are moved to the camera's x
// of 10 and 12 units along its view, the state's distance; the rest of the pool keeps its origin.
// Drawn nodes carry the number of the frame before the current one, the others still 0.
TEST_F(WeatherRain, TheDensityPlacesThatManyCopiesInFrontOfTheCamera) {
  RainRenderer renderer;
  tln_test::RendererScope scope(&renderer);
  tln::WeatherInclement rain;
  Read(rain, "<WeatherItem name=\"r\" inclementWeatherPS=\"rain\" weatherPsDist=\"12\" precipitationDensity=\"2\"/>");
  rain.Apply();
  const int frame = g_Kernel->GetTimer()->GetCurFrame();
  EXPECT_EQ(rain.Render(), 1);
  for (int i = 0; i < rain.GetPoolSize(); ++i) {
    const bool drawn = i < 6;
    const CVector at = rain.GetPoolNode(i)->GetWorldOrigin();
    EXPECT_EQ(at.x, drawn ? 10.0f : 0.0f) << i;
    EXPECT_EQ(at.z, drawn ? 12.0f : 0.0f) << i;
    EXPECT_EQ(rain.GetPoolNode(i)->GetLastCollectedFrame(), drawn ? frame - 1 : 0) << i;
  }
  // The setting is changed without another Apply, so the count follows the engine settings. Fifty
  // copies of three nodes would be 150, which is cut to the pool's 30.
  Cfg().WeatherDensity.SetFromText("50", true);
  EXPECT_EQ(rain.GetDrawCount(), 30) << "no more than the pool";
}

// ---- the manager -------------------------------------------------------------------------

using WeatherManagerFile = WeatherFixture;

// A change every 2 h with a blend of 0.5 h: the blend rises from 1:30 to 2:00 after the last
// change.
const char kTwoHours[] = "hoursBetweenWeatherChanges=\"2\" weatherChangePeriod=\"0.5\"";

std::string Item(const char* cls, const char* name, const std::string& extra = "") {
  return std::string("<WeatherItem class=\"") + cls + "\" name=\"" + name + "\" " + extra + "/>";
}

// The list keeps the order of the names, not that of the file: "Storm storm Clear" gives states 1
// and 0, the repeated name dropped. The first becomes current and the second next. With a single
// name there is no next, and with no match the current weather falls back to state 0. The rows use
// one manager, so each call must replace the earlier list.
TEST_F(WeatherManagerFile, LevelWeathersMatchNamesOnceAndIgnoringCase) {
  ASSERT_TRUE(m_manager.Load(File(kTwoHours, Item("WeatherClear", "clear") + Item("WeatherThunderstorm", "STORM") +
                                                 Item("WeatherFoggy", "fog")).c_str()));
  const struct {
    const char* types;
    std::vector<int> level;
    int current, next;
  } cases[] = {{"Storm storm Clear", {1, 0}, 1, 0},
               {"fog  clear", {2, 0}, 2, 0},
               {" ", {}, 0, -1},
               {"rain", {}, 0, -1},
               {"fog", {2}, 2, -1}};
  for (const auto& c : cases) {
    m_manager.SetLevelWeathers(CStr(c.types));
    EXPECT_EQ(m_manager.GetLevelWeathers(), c.level) << c.types;
    EXPECT_EQ(m_manager.GetCurrent(), m_manager.GetWeather(c.current)) << c.types;
    EXPECT_EQ(m_manager.GetNext(), m_manager.GetWeather(c.next)) << c.types;
    EXPECT_STREQ(m_level.GetWeatherName().c_str(), m_manager.GetCurrent()->GetWeatherName().c_str());
  }
  EXPECT_EQ(m_manager.GetLevelWeatherIndex(0), 2);
  EXPECT_EQ(m_manager.GetLevelWeatherIndex(1), -1);
}

// With a window from 1:30 to 2:00, 1:45 is 15 of 30 minutes, a blend of 0.5. The times must rise,
// because Update adds up the time between its calls and takes a step back as a passing of
// midnight.
TEST_F(WeatherManagerFile, TheBlendRisesBeforeEachChange) {
  ASSERT_TRUE(m_manager.Load(File(kTwoHours, Item("WeatherClear", "a") + Item("WeatherFoggy", "b")).c_str()));
  m_manager.SetLevelWeathers(CStr("a b"));
  Weather* first = m_manager.GetCurrent();
  Weather* second = m_manager.GetNext();
  const struct {
    int h, m;
    float blend;
  } steps[] = {{0, 0, 0.0f}, {1, 0, 0.0f}, {1, 30, 0.0f}, {1, 45, 0.5f}};
  for (const auto& s : steps) {
    g_date[0] = s.h;
    g_date[1] = s.m;
    ASSERT_TRUE(m_manager.Update());
    EXPECT_FLOAT_EQ(m_manager.GetBlend(), s.blend) << s.h << ":" << s.m;
    EXPECT_EQ(m_manager.GetCurrent(), first);
  }
  // At the full two hours the next weather becomes current, the time since the change starts again
  // at 0, and with two weathers the next one wraps round to the first. The level is told the new
  // name.
  g_date[0] = 2;
  g_date[1] = 0;
  m_manager.Update();
  EXPECT_EQ(m_manager.GetCurrent(), second);
  EXPECT_EQ(m_manager.GetNext(), first);
  EXPECT_FLOAT_EQ(m_manager.GetBlend(), 0.0f);
  EXPECT_EQ(m_manager.GetElapsed(), 0);
  EXPECT_STREQ(m_level.GetWeatherName().c_str(), "b");
}

// Twenty-three hours pass against an interval of two, so a change would have come due many times
// if there were another weather to change to.
TEST_F(WeatherManagerFile, ASingleLevelWeatherNeverChanges) {
  ASSERT_TRUE(m_manager.Load(File(kTwoHours, Item("WeatherClear", "a") + Item("WeatherFoggy", "b")).c_str()));
  m_manager.SetLevelWeathers(CStr("b"));
  for (int h = 0; h < 24; ++h) {
    g_date[0] = h;
    m_manager.Update();
    EXPECT_EQ(m_manager.GetCurrent(), m_manager.GetWeather(1));
    EXPECT_EQ(m_manager.GetNext(), nullptr);
    EXPECT_FLOAT_EQ(m_manager.GetBlend(), 0.0f);
  }
}

// The first Update just notes the time, so the jump from nothing to 23:59:50 does not count. From
// there to 00:00:10 a plain difference is 10 - 86390 = -86380; adding a day of 86400 seconds gives
// the 20 expected. The interval of 10 h keeps a change from resetting the count.
TEST_F(WeatherManagerFile, MidnightAddsTheSecondsAcrossIt) {
  ASSERT_TRUE(m_manager.Load(File("hoursBetweenWeatherChanges=\"10\"", Item("WeatherClear", "a")).c_str()));
  m_manager.SetLevelWeathers(CStr("a"));
  g_date[0] = 23;
  g_date[1] = 59;
  g_date[2] = 50;
  m_manager.Update();
  EXPECT_EQ(m_manager.GetElapsed(), 0);
  g_date[0] = g_date[1] = 0;
  g_date[2] = 10;
  m_manager.Update();
  EXPECT_EQ(m_manager.GetElapsed(), 20);
}

// 1.5 h is kept as 5400 s and saved as 1.500 again. A negative number and nan are refused with a
// log line and leave 0. Loading the saved file once more shows that the conversion is not applied
// twice.
TEST_F(WeatherManagerFile, HoursAreStoredAsSecondsAndSavedAsHours) {
  tln_test::LogTail log;
  ASSERT_TRUE(m_manager.Load(File("sunriseDuration=\"1.5\" sunsetTime=\"-3\" sunriseTime=\"nan\" starsTexture=\"s.tga\"",
                                  Item("WeatherClear", "a")).c_str()));
  EXPECT_FLOAT_EQ(m_manager.GetCommonParam(2), 5400.0f);
  EXPECT_FLOAT_EQ(m_manager.GetCommonParam(1), 0.0f);
  EXPECT_FLOAT_EQ(m_manager.GetCommonParam(0), 0.0f);
  EXPECT_TRUE(log.Has("sunsetTime \"-3\" is no count of hours")) << log.Text();
  EXPECT_TRUE(log.Has("sunriseTime \"nan\" is no count of hours")) << log.Text();
  const std::string out = m_dir.path() + "/out.xml";
  m_manager.SetChangedFlag(true);
  EXPECT_EQ(m_manager.Save(out.c_str()), 1);
  EXPECT_FALSE(m_manager.GetChangedFlag());
  const std::string text = ReadFile(out);
  EXPECT_NE(text.find("sunriseDuration=\"1.500\""), std::string::npos) << text;
  EXPECT_NE(text.find("starsTexture=\"s.tga\""), std::string::npos) << text;
  EXPECT_NE(text.find("class=\"WeatherClear\""), std::string::npos) << text;
  // What is saved loads back the same.
  WeatherManager again;
  ASSERT_TRUE(again.Load(out.c_str()));
  ASSERT_EQ(again.GetStateCount(), 1);
  EXPECT_STREQ(again.GetWeather(0)->GetClassName(), "WeatherClear");
  EXPECT_FLOAT_EQ(again.GetCommonParam(2), 5400.0f);
}

// The folder has a file in it, so it cannot simply be replaced by the new file. The changed flag
// must stay set after the failure, since the changes exist nowhere but in memory; a good save
// clears it.
TEST_F(WeatherManagerFile, AFailedSaveReportsItAndKeepsTheChangedFlag) {
  ASSERT_TRUE(m_manager.Load(File(kTwoHours, Item("WeatherClear", "a")).c_str()));
  tln_test::LogTail log;
  m_manager.SetChangedFlag(true);
  // A folder with a file in it stands where the file should go.
  const std::string out = m_dir.path() + "/taken";
  WriteFile(out + "/inside.txt", "x");
  EXPECT_EQ(m_manager.Save(out.c_str()), 0);
  EXPECT_TRUE(m_manager.GetChangedFlag());
  EXPECT_TRUE(log.Has("Could not save Weather.xml into file " + out)) << log.Text();
  EXPECT_EQ(ReadFile(out + "/inside.txt"), "x");
}

// Parts are limited to 0..255 and then cut to whole numbers under a full alpha: 128.9 becomes 0x80
// and 254.99 becomes 0xFE. The limit must come before the conversion, as turning a float outside
// the integer's range into an integer is undefined in C++; NaN counts as 0.
TEST_F(WeatherManagerFile, ColoursPackClampedAndBlended) {
  ASSERT_TRUE(m_manager.Load(File(kTwoHours, Item("WeatherClear", "a") + Item("WeatherClear", "b")).c_str()));
  m_manager.SetLevelWeathers(CStr("a"));
  Weather* a = m_manager.GetWeather(0);
  const struct {
    CVector color;
    uint32_t packed;
  } cases[] = {{CVector(128.9f, 64.0f, 0.5f), 0xFF804000u},
               {CVector(300.0f, -20.0f, 256.0f), 0xFFFF00FFu},
               {CVector(NAN, 255.0f, 254.99f), 0xFF00FFFEu}};
  for (const auto& c : cases) {
    // The same colour in all four segments makes the result independent of the time of day.
    for (int s = 0; s < 4; ++s) a->SetColor(0, s, c.color);
    m_manager.Update();
    EXPECT_EQ(m_manager.GetColor(0), c.packed) << std::hex << c.packed;
  }
  // Index 8 is one past the last colour item and gives the grey that also stands for a manager
  // without states.
  EXPECT_EQ(m_manager.GetColor(8), 0x7F7F7F7Fu);
}

// A text that does not parse and a document without the Weather root give different messages, both
// ending in the path. Afterwards the manager has no current weather, so Update, the drawing calls
// and GetColor must answer without one.
TEST_F(WeatherManagerFile, LoadFailuresLeaveNoStates) {
  const struct {
    std::string text;
    const char* line;
  } cases[] = {{"<Weather><", "WeatherManager: error in parsing: "},
               {"<Other/>", "Error: WeatherManager can't find Root node in "}};
  for (const auto& c : cases) {
    tln_test::LogTail log;
    WeatherManager manager;
    const std::string path = Put(c.text, "bad.xml");
    EXPECT_FALSE(manager.Load(path.c_str()));
    EXPECT_TRUE(log.Has(c.line + path)) << log.Text();
    EXPECT_FALSE(manager.Update());
    EXPECT_EQ(manager.GetColor(0), 0x7F7F7F7Fu);
    EXPECT_EQ(manager.Render(), 0);
    EXPECT_EQ(manager.FillCloudGrid(), 0);
    EXPECT_EQ(manager.RenderClouds(), 0);
  }
  tln_test::LogTail log;
  const std::string missing = m_dir.path() + "/missing.xml";
  EXPECT_FALSE(m_manager.Load(missing.c_str()));
  EXPECT_TRUE(log.Has("Error:WeatherManager can't read file: " + missing));
}

TEST_F(WeatherManagerFile, OnlyWeatherClassesAreKept) {
  // With Level registered, its item names a class that exists but is no weather. Unregistered, it
  // would be refused for the same reason as NoSuchClass and the first check would go untested.
  g_Kernel->m_classManager->RegisterClass(&tln::Level::StaticClass());
  tln_test::LogTail log;
  ASSERT_TRUE(m_manager.Load(File(kTwoHours, Item("Level", "notweather") + Item("NoSuchClass", "x") +
                                                 Item("WeatherThunderstorm", "s")).c_str()));
  // Refused items leave no gaps: the storm, third in the file, becomes state 0.
  ASSERT_EQ(m_manager.GetStateCount(), 1);
  EXPECT_STREQ(m_manager.GetWeather(0)->GetClassName(), "WeatherThunderstorm");
  EXPECT_TRUE(log.Has("class Level is no weather")) << log.Text();
  EXPECT_TRUE(log.Has("Class not registered: NoSuchClass")) << log.Text();
}

// Covers the different ways out of a folder: an absolute path, a climb with slashes, a climb with
// backslashes after one step down, and a drive letter. Names come in through Load, LoadSkyTextures
// and SetStarsTexture, so the log is opened before the first of them. The messages repeat the name
// as it was given.
TEST_F(WeatherManagerFile, TextureNamesThatLeaveTheirFolderAreRefused) {
  tln_test::LogTail log;
  ASSERT_TRUE(m_manager.Load(File("starsTexture=\"/etc/stars.tga\"",
                                  Item("WeatherClear", "a", "cloudTexture=\"../../clouds.tga\"")).c_str()));
  m_level.SetSkyFace(0, CStr("data\\..\\..\\sky.dds"));
  m_manager.LoadSkyTextures();
  m_manager.SetStarsTexture(CStr("C:/stars.tga"));
  for (const char* line : {"the stars texture name /etc/stars.tga leaves its folder",
                           "the cloud texture name ../../clouds.tga leaves its folder",
                           "the sky texture name data\\..\\..\\sky.dds leaves its folder",
                           "the stars texture name C:/stars.tga leaves its folder"})
    EXPECT_TRUE(log.Has(line)) << line << "\n" << log.Text();
}

TEST_F(WeatherManagerFile, ColoursFollowTheDaySegmentsAtTheFixedTime) {
  // Sunrise at 6 h for 1 h: 07:00:14 is 14 s into the day segment, inside a 28 s window after
  // sunrise (half-way from sunrise into day); a zero window is passed at once.
  const std::string common = "sunriseTime=\"6\" sunriseDuration=\"1\" sunsetTime=\"18\" sunsetDuration=\"1\" "
                             "skyPostSunriseTime=\"0.00777778\" fogPostSunriseTime=\"0\" "
                             "ambientPostSunriseTime=\"0\"";
  ASSERT_TRUE(m_manager.Load(File(common, Item("WeatherClear", "a")).c_str()));
  m_manager.SetLevelWeathers(CStr("a"));
  Weather* a = m_manager.GetWeather(0);
  for (int item : {0, 1, 2}) {
    a->SetColor(item, 0, CVector(0, 0, 0));
    a->SetColor(item, 1, CVector(200, 200, 200));
  }
  // The colours are computed for 07:00:14 whatever the game clock says. If they followed it, noon
  // would lie far outside the 28 s window and the sky would have the day's full 200.
  g_date[0] = 12;  // the game clock does not move the colours
  m_manager.Update();
  // 14 of 28 s is 0.5, half-way from 0 to 200. The window is written in rounded hours, hence the
  // wide tolerance.
  EXPECT_NEAR(a->CurrentColor(0)->x, 100.0f, 0.5f) << "sky half-way";
  EXPECT_FLOAT_EQ(a->CurrentColor(1)->x, 200.0f) << "a zero window takes the day's colour";
  EXPECT_FLOAT_EQ(a->CurrentColor(2)->x, 200.0f);
  EXPECT_EQ(m_manager.GetTimeOfDay(), 12 * 3600) << "the game time is kept";
}

TEST_F(WeatherManagerFile, AZeroWindowAtItsBoundaryIsPassed) {
  // Sunrise exactly at the colour time (07:00:14): the night segment's pre-sunrise window of
  // length 0 ends there.
  ASSERT_TRUE(m_manager.Load(File("sunriseTime=\"7.0038889\" sunriseDuration=\"1\" sunsetTime=\"18\" "
                                  "sunsetDuration=\"1\" fogPreSunriseTime=\"0\"",
                                  Item("WeatherClear", "a")).c_str()));
  // The case depends on the sunrise falling exactly on the colour time, 7 * 3600 + 14 = 25214 s,
  // so the conversion from hours is checked first.
  ASSERT_FLOAT_EQ(m_manager.GetCommonParam(0), 25214.0f);
  m_manager.SetLevelWeathers(CStr("a"));
  Weather* a = m_manager.GetWeather(0);
  a->SetColor(1, 3, CVector(10, 10, 10));
  a->SetColor(1, 0, CVector(90, 90, 90));
  m_manager.Update();
  // A window of no length must count as finished without a division by it: the colour goes all the
  // way from the night's 10 to the sunrise's 90, which is 0x5A when packed below.
  ExpectVector(*a->CurrentColor(1), 90, 90, 90, "night into sunrise, all the way");
  EXPECT_EQ(m_manager.GetColor(1), 0xFF5A5A5Au);
}

// AddWeather takes the derived kinds but not the base class Weather, so two states remain. The
// factor comes from the active state, 0.9 and not the 0.5 of state 0. An index outside the list
// leaves the active weather as it was.
TEST_F(WeatherManagerFile, ReduceFactorAndAddedWeathers) {
  m_manager.AddWeather(CStr("f"), CStr("WeatherFoggy"));
  m_manager.AddWeather(CStr("r"), CStr("WeatherInclement"));
  m_manager.AddWeather(CStr("x"), CStr("Weather"));
  ASSERT_EQ(m_manager.GetStateCount(), 2);
  m_manager.GetWeather(0)->SetReduceDistFactor(0.5f);
  m_manager.GetWeather(1)->SetReduceDistFactor(0.9f);
  m_manager.SetActiveWeather(1);
  EXPECT_FLOAT_EQ(m_manager.GetReduceDistFactor(), 0.9f);
  EXPECT_STREQ(m_level.GetWeatherName().c_str(), "r");
  m_manager.SetActiveWeather(5);
  EXPECT_EQ(m_manager.GetCurrent(), m_manager.GetWeather(1));
}

// ---- the sky -----------------------------------------------------------------------------

using WeatherSky = WeatherFixture;

// The grid has 20 vertices to a row and spans e, the level size plus two tiles. Its height is e /
// 8 less the squared distance from the centre divided by 20000; at the corner that distance is 2 *
// h * h. The colour goes from 0 at the rim to opaque black in the centre, so the dome's edge is
// not seen.
TEST_F(WeatherSky, TheCloudGridCurvesAndFadesToItsRim) {
  m_manager.AddWeather(CStr("a"), CStr("WeatherClear"));
  m_manager.SetLevelWeathers(CStr("a"));
  m_level.SetSkyType(1);
  const float tile = 16.0f * tln::GetSceneGridScale().tile;
  const int size = 8;
  m_level.SetLevelSize(size);
  ASSERT_EQ(m_manager.FillCloudGrid(), 1);
  const float e = (size + 2) * tile, h = e / 2;
  const CloudVertex* g = m_manager.GetCloudGrid();
  EXPECT_FLOAT_EQ(g[0].x, -h);
  EXPECT_FLOAT_EQ(g[0].z, -h);
  EXPECT_FLOAT_EQ(g[0].y, e / 8 - 2 * h * h / 20000.0f);
  EXPECT_EQ(g[0].color, 0u);
  const CloudVertex& centre = g[10 * 20 + 10];
  EXPECT_FLOAT_EQ(centre.x, 0.0f);
  EXPECT_FLOAT_EQ(centre.y, e / 8);
  EXPECT_EQ(centre.color, 0xFF000000u);
  EXPECT_FLOAT_EQ(g[21].u2, 0.25f);
  EXPECT_FLOAT_EQ(g[21].v2, 0.25f);
  m_level.SetSkyType(0);
  EXPECT_EQ(m_manager.FillCloudGrid(), 1);
}

// The grid is filled first and the scroll moved on afterwards, so the first fill shows 0 and the
// second 0.5 per second * 0.1 s = 0.05. The second texture coordinates do not scroll, which the
// difference between v1 and v2 shows.
TEST_F(WeatherSky, TheCloudsScrollWithTheFrameTime) {
  m_manager.AddWeather(CStr("a"), CStr("WeatherClear"));
  m_manager.SetLevelWeathers(CStr("a"));
  m_manager.GetCurrent()->SetCloudsSpeed(0.5f);
  m_level.SetSkyType(1);
  g_frameMs = 100.0;
  m_manager.FillCloudGrid();
  EXPECT_FLOAT_EQ(m_manager.GetCloudGrid()[0].u1, 0.0f) << "the scroll shows the next frame";
  m_manager.FillCloudGrid();
  EXPECT_FLOAT_EQ(m_manager.GetCloudGrid()[0].u1, 0.05f);
  EXPECT_FLOAT_EQ(m_manager.GetCloudGrid()[0].v1 - m_manager.GetCloudGrid()[0].v2, 0.05f);
}

// Between 20 by 20 vertices lie 19 by 19 squares of two triangles: 722. The square at vertex v
// uses v, v + 21, v + 20 and v, v + 1, v + 21. The last square starts at 18 * 20 + 18 = 378 and
// ends at 399, the last vertex, so the indices stay inside the buffer.
TEST_F(WeatherSky, TheIndexListHoldsTheGridsTriangles) {
  const uint16_t* index = WeatherManager::GetCloudIndices();
  EXPECT_EQ(tln::kCloudTriangles, 722);
  const uint16_t first[6] = {0, 21, 20, 0, 1, 21};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(index[i], first[i]);
  const int last = (18 * 20 + 18);
  EXPECT_EQ(index[tln::kCloudIndices - 1], last + 21);
  EXPECT_EQ(index[tln::kCloudIndices - 6], last);
  for (int i = 0; i < tln::kCloudIndices; ++i) ASSERT_LT(index[i], tln::kCloudVertices);
}

// Sunset lasts until 19:00 and the stars then take an hour to appear, so 19:30 gives 0.5. Before
// the sunrise at 6:00 they fade over an hour, so 5:30 gives 0.5 as well.
TEST_F(WeatherSky, StarsShowAtNightOnly) {
  ASSERT_TRUE(m_manager.Load(File("sunriseTime=\"6\" sunriseDuration=\"1\" sunsetTime=\"18\" sunsetDuration=\"1\" "
                                  "starsPreSunriseDelay=\"1\" starsPostSunSetDelay=\"1\"",
                                  Item("WeatherClear", "a")).c_str()));
  m_manager.SetLevelWeathers(CStr("a"));
  const struct {
    int h, m;
    float factor;
  } cases[] = {{12, 0, 0.0f}, {0, 0, 1.0f}, {5, 30, 0.5f}, {19, 30, 0.5f}, {21, 0, 1.0f}};
  for (const auto& c : cases) {
    g_date[0] = c.h;
    g_date[1] = c.m;
    m_manager.Update();
    EXPECT_FLOAT_EQ(m_manager.GetStarsFactor(), c.factor) << c.h << ":" << c.m;
  }
  g_date[0] = 0;
  g_date[1] = 0;
  m_manager.Update();
  // The cast cuts off decimals, so a factor just below 1 would give 127; at midnight it must be
  // exactly 1.
  EXPECT_EQ(static_cast<int>(m_manager.GetStarsFactor() * 128), 128);
}

// ---- the sky drawn ------------------------------------------------------------------------

// Keeps what the sky pass asks of the renderer: the calls as text in order, and the vertices
// written into the one vertex buffer it hands out.
class SkyRenderer : public tln_test::NullRenderer {
 public:
  using tln_test::NullRenderer::CreateVertexBuffer;
  using tln_test::NullRenderer::LockVertexBuffer;
  // A handle is 100 plus the name's place in the list, which lets WeatherSkyDrawn::Handle find it
  // again by name.
  int LoadTexture(int* handle, const CStr& file, unsigned /*flags*/) override {
    names.push_back(file.c_str());
    return *handle = 100 + static_cast<int>(names.size()) - 1;
  }
  // The format doubles as the buffer's handle, so LockVertexBuffer knows the sky box buffer by its
  // 7. Other buffers get no memory here and lock to null, so their contents are not kept.
  int CreateVertexBuffer(int format, int count, unsigned /*flags*/) override {
    if (format == 7) vertices.assign(static_cast<size_t>(count), tln::SkyBoxVertex{});
    return format;
  }
  void* LockVertexBuffer(int buffer, int /*first*/, int /*count*/, unsigned /*flags*/) override {
    return buffer == 7 ? vertices.data() : nullptr;
  }
  CVector GetCameraPosition() override { return CVector(1, 2, 3); }
  void GetProjectionMatrix(CMatrix* out) override {
    *out = CMatrix();
    out->_11 = 0.75f;
    out->_22 = 1.5f;
  }
  void PushWorldMatrix(const CMatrix* world) override {
    Log("world " + std::to_string(world->_41) + " " + std::to_string(world->_42) + " " + std::to_string(world->_43));
  }
  // Kept as a value and not logged; the test reads the last matrix set, even after the push and
  // pop have been balanced.
  void SetProjectionMatrix(const CMatrix& p) override { projection = p; }
  void PushProjectionMatrix() override { ++depth; }
  void PopProjectionMatrix() override { --depth; }
  void PopWorldMatrix() override { Log("pop world"); }
  void PushBlendMode(int code) override { Log("blend " + std::to_string(code)); }
  void PopBlendMode() override { Log("pop blend"); }
  void SetTexture(int stage, const int* handle, double /*value*/) override {
    Log("texture " + std::to_string(stage) + " " + std::to_string(handle ? *handle : -1));
  }
  void SetTextureStageOp(int stage, int channel, int op) override {
    Log("op " + std::to_string(stage) + " " + std::to_string(channel) + " " + std::to_string(op));
  }
  void SetTextureFactor(unsigned argb, int /*flags*/) override {
    char text[32];
    std::snprintf(text, sizeof text, "factor %08X", argb);
    Log(text);
  }
  void DrawIndexedPrimitive(int kind, int minVertex, int count, int startIndex, int primitives) override {
    Log("grid " + std::to_string(kind) + " " + std::to_string(minVertex) + " " + std::to_string(count) + " " +
        std::to_string(startIndex) + " " + std::to_string(primitives));
  }
  void DrawPrimitive(int kind, int first, int primitives) override {
    Log("strip " + std::to_string(kind) + " " + std::to_string(first) + " " + std::to_string(primitives));
  }
  void Log(const std::string& line) { calls.push_back(line); }
  // The calls that start with the prefix.
  std::vector<std::string> Only(const std::string& prefix) const {
    std::vector<std::string> out;
    // A search backwards from position 0 can match at the start of the text alone, so this is a
    // test for the prefix.
    for (const std::string& c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }

  std::vector<std::string> names;
  std::vector<std::string> calls;
  std::vector<tln::SkyBoxVertex> vertices;
  CMatrix projection;
  int depth = 0;
};

// Loads two weathers with different sky colours and cloud textures while a recording renderer is
// in place. The renderer and its scope are members, so they stand before SetUp runs and the
// handles of textures loaded there are recorded.
class WeatherSkyDrawn : public WeatherFixture {
 protected:
  void SetUp() override {
    WeatherFixture::SetUp();
    m_level.SetSkyType(1);
    ASSERT_TRUE(m_manager.Load(File(std::string(kTwoHours) + " sunriseTime=\"6\" sunriseDuration=\"1\" sunsetTime=\"18\" "
                                    "sunsetDuration=\"1\" starsPreSunriseDelay=\"1\" starsPostSunSetDelay=\"1\" "
                                    "starsTexture=\"stars.tga\"",
                                    Item("WeatherClear", "a", "cloudTexture=\"a.tga\"") +
                                        Item("WeatherFoggy", "b", "cloudTexture=\"b.tga\""))
                                   .c_str()));
    // The four segments get one colour, so the expected factors do not depend on the time of day.
    for (int s = 0; s < 4; ++s) {
      m_manager.GetWeather(0)->SetColor(WeatherManager::kSky, s, CVector(10, 20, 30));
      m_manager.GetWeather(1)->SetColor(WeatherManager::kSky, s, CVector(40, 50, 60));
      m_manager.GetWeather(0)->SetColor(WeatherManager::kFog, s, CVector(200, 100, 50));
    }
    m_manager.CreateCloudBuffers();
  }
  // Moves the game clock, updates, and then empties the call list, so that a test sees what its
  // own draw call adds. The texture names are not emptied, since the handles count on their
  // places.
  void At(int h, int m, int sec = 0) {
    g_date[0] = h;
    g_date[1] = m;
    g_date[2] = sec;
    m_manager.Update();
    m_renderer.calls.clear();
  }
  int Handle(const char* name) const {
    // Looks for the name as a part of the loaded one, so a folder in front of it does not matter.
    // An unknown name gives -1, which is also what SetTexture logs for a null handle.
    for (size_t i = 0; i < m_renderer.names.size(); ++i)
      if (m_renderer.names[i].find(name) != std::string::npos) return 100 + static_cast<int>(i);
    return -1;
  }
  SkyRenderer m_renderer;
  // Declared after the renderer, so it is undone before the renderer it points to is destroyed.
  tln_test::RendererScope m_scope{&m_renderer};
};

// 13:37:30 is 7.5 minutes into the 30-minute window, a blend of 0.25. The current weather is drawn
// first with alpha 0.75 * 255, cut to 0xBF, and the next over it with 0.25 * 255, cut to 0x3F; the
// low bytes are their sky colours. The first factor has no grid of its own and is replaced before
// anything is drawn.
TEST_F(WeatherSkyDrawn, TheDomeCrossFadesTheCloudsOfTheTwoWeathers) {
  m_manager.SetLevelWeathers(CStr("a b"));
  At(12, 0);
  At(13, 37, 30);  // a quarter into the window from 1:30 to 2:00 after the start
  ASSERT_FLOAT_EQ(m_manager.GetBlend(), 0.25f);
  ASSERT_EQ(m_manager.RenderClouds(), 1);
  const std::vector<std::string> drawn = {"factor FF0A141E", "factor BF0A141E", "grid 3 0 400 0 722",
                                          "factor 3F28323C", "grid 3 0 400 0 722"};
  EXPECT_EQ(m_renderer.Only("factor").size() + m_renderer.Only("grid").size(), drawn.size());
  std::vector<std::string> seen;
  for (const std::string& c : m_renderer.calls)
    if (c.rfind("factor", 0) == 0 || c.rfind("grid", 0) == 0) seen.push_back(c);
  EXPECT_EQ(seen, drawn);
  const std::vector<std::string> textures = {"texture 0 " + std::to_string(Handle("a.tga")),
                                             "texture 0 " + std::to_string(Handle("b.tga"))};
  EXPECT_EQ(m_renderer.Only("texture"), textures);
  // The dome is placed at the camera's position, so it moves along with the camera.
  EXPECT_EQ(m_renderer.Only("world"), std::vector<std::string>{"world 1.000000 2.000000 3.000000"});
  EXPECT_EQ(m_renderer.Only("blend"), std::vector<std::string>{"blend 2"});
  EXPECT_EQ(m_renderer.Only("pop").size(), 2u);
  EXPECT_EQ(m_renderer.depth, 0) << "the projection is put back";
  // The camera's x and y scales with the sky's own near and far planes.
  const CMatrix& p = m_renderer.projection;
  EXPECT_FLOAT_EQ(p._11, 0.75f);
  EXPECT_FLOAT_EQ(p._22, 1.5f);
  EXPECT_FLOAT_EQ(p._34, 1.0f);
  // With near 0.1 and far 800 these are far / (far - near) and, below, -near * far / (far - near).
  EXPECT_FLOAT_EQ(p._33, 800.0f / 799.9f);
  EXPECT_FLOAT_EQ(p._43, -0.1f * 800.0f / 799.9f);
}

// The stars take a second grid, drawn last, with alpha 1 * 128 = 0x80. At 5:00 the fade before the
// 6:00 sunrise is only beginning, so they still have their full strength; at noon the second grid
// is left out.
TEST_F(WeatherSkyDrawn, StarsLayOverTheCloudsAtNight) {
  m_manager.SetLevelWeathers(CStr("a"));
  const struct {
    int h;
    const char* factor;
    size_t grids;
  } cases[] = {{12, nullptr, 1}, {0, "factor 80000000", 2}, {5, "factor 80000000", 2}};
  for (const auto& c : cases) {
    At(c.h, 0);
    m_manager.RenderClouds();
    EXPECT_EQ(m_renderer.Only("grid").size(), c.grids) << c.h;
    const std::vector<std::string> factors = m_renderer.Only("factor");
    if (c.factor) {
      EXPECT_EQ(factors.back(), c.factor) << c.h;
      EXPECT_EQ(m_renderer.Only("texture").back(), "texture 0 " + std::to_string(Handle("stars.tga")));
    } else {
      EXPECT_EQ(factors.back(), "factor FF0A141E");
    }
  }
}

// Upper corners take the sky colour (10, 20, 30), lower corners half the fog colour: (200, 100,
// 50) becomes (100, 50, 25), or 0x643219. Sky type 0 picks the box in place of the dome that the
// fixture chose.
TEST_F(WeatherSkyDrawn, TheBoxFollowsTheSkyAndFogColours) {
  m_level.SetSkyType(0);
  for (int i = 0; i < 12; ++i) m_level.SetSkyFace(i, CStr(("face" + std::to_string(i) + ".tga").c_str()));
  m_manager.LoadSkyTextures();
  m_manager.SetLevelWeathers(CStr("a"));
  At(12, 0);
  ASSERT_EQ(m_manager.RenderClouds(), 1);
  ASSERT_EQ(m_renderer.vertices.size(), 54u);
  const uint32_t top = 0xFF0A141Eu, bottom = 0xFF643219u;
  const struct {
    int vertex;
    float x, y, z;
    uint32_t color;
    bool uHigh, vHigh;
  } cases[] = {{0, -1, 1, 1, top, false, false},  {1, -1, -1, 1, bottom, false, true}, {3, -1, -1, -1, bottom, true, true},
               {6, 1, 1, 1, top, true, false},    {9, -1, 1, -1, top, false, true},   {13, -1, -1, -1, bottom, false, true},
               {16, 1, 1, 1, top, false, false},  {20, -1, -1, 1, bottom, false, false}, {23, 1, -1, -1, bottom, true, true}};
  for (const auto& c : cases) {
    const tln::SkyBoxVertex& v = m_renderer.vertices[static_cast<size_t>(c.vertex)];
    EXPECT_EQ(v.x, c.x) << c.vertex;
    EXPECT_EQ(v.y, c.y) << c.vertex;
    EXPECT_EQ(v.z, c.z) << c.vertex;
    EXPECT_EQ(v.color, c.color) << c.vertex;
    // Texture coordinates stop half a 255th short of 0 and 1, so that sampling at a face's border
    // stays inside its own texture and no seam shows.
    EXPECT_FLOAT_EQ(v.u, c.uHigh ? 1.0f - 0.5f / 255 : 0.5f / 255) << c.vertex;
    EXPECT_FLOAT_EQ(v.v, c.vHigh ? 1.0f - 0.5f / 255 : 0.5f / 255) << c.vertex;
  }
  // Faces -X, +X, +Y, +Z, -Z, -Y, each a strip of two triangles.
  const int faces[6] = {1, 0, 2, 4, 5, 3};
  std::vector<std::string> expected;
  // Face f starts at vertex 4 * f and is a strip of four vertices, two triangles. Twelve names
  // were set, but the box uses the textures 0 to 5, in the order given by faces.
  for (int f = 0; f < 6; ++f) {
    expected.push_back("texture 0 " + std::to_string(Handle(("face" + std::to_string(faces[f]) + ".tga").c_str())));
    expected.push_back("strip 4 " + std::to_string(4 * f) + " 2");
  }
  std::vector<std::string> seen;
  for (const std::string& c : m_renderer.calls)
    if (c.rfind("texture", 0) == 0 || c.rfind("strip", 0) == 0) seen.push_back(c);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(m_renderer.Only("world"), std::vector<std::string>{"world 1.000000 2.000000 3.000000"});
  EXPECT_EQ(m_renderer.depth, 0);
}

// The fixture's renderer is in place here, so a manager that drew without having a weather would
// leave a grid or a strip in the call list.
TEST_F(WeatherSkyDrawn, NothingIsDrawnWithoutStates) {
  WeatherManager empty;
  EXPECT_EQ(empty.RenderClouds(), 0);
  EXPECT_EQ(empty.FillCloudGrid(), 0);
  EXPECT_TRUE(m_renderer.Only("grid").empty());
  EXPECT_TRUE(m_renderer.Only("strip").empty());
}

}  // namespace
