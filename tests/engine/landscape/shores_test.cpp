// Beach sets, the shore file, traced shores, the strip mesh and the waves that run on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/random.h"
#include "engine/file/ChunkFile.h"
#include "engine/landscape/Shores.h"
#include "tests/engine/landscape/landscape_fixture.h"
#include "tests/support/log_read.h"
#include "tests/support/temp_folder.h"

namespace tln_test {
namespace {

using tln::BeachSet;
using tln::BeachWave;
using tln::Shore;
using tln::Shores;

// Every test starts on a flat terrain of level size 8 at height 0, drawn through the real renderer
// plug-in, so buffers can be read back and renderer calls counted. The shores under test belong to
// that terrain.
class ShoresTest : public LandscapeTest {
 protected:
  void SetUp() override {
    LandscapeTest::SetUp();
    Flat(8, 0.0f);
  }
  Shores& S() { return land->GetShores(); }
  // A disk path of the scratch folder as the file server takes it.
  std::string Disk(const std::string& name) const { return ":" + folder.path() + "/" + name; }
  // Goes through the same file path as a real load: the text is written to the scratch folder and
  // read back under its ":" name. The result is that of LoadBeachsets, so tests can assert on it
  // before they look at the sets.
  bool LoadSets(const std::string& xml) {
    folder.Put("beach.xml", xml);
    return S().LoadBeachsets(CStr(Disk("beach.xml").c_str()));
  }
  // A shore of the points with the set of that index (-1 none).
  void AddShore(const std::vector<CVector>& points, int set) {
    // The shore is put in place by hand, without tracing or a file, and no strip is built for it.
    // A test that needs vertices or drawn waves has to call BuildMesh afterwards. The points go in
    // before the set is assigned, and the index passed on is that of the shore just added.
    S().GetShores().push_back(Shore());
    S().GetShores().back().points = points;
    S().AssignBeachSet(int(S().GetShores().size()) - 1, set);
  }
  // Reads the built strip back out of the vertex buffer. The buffer does not tell its length here,
  // so it is worked out from the shores: two vertices per point, summed over all shores. The
  // shores must therefore be unchanged since the last BuildMesh, or the copy would run over the
  // wrong number of vertices.
  std::vector<Shores::StripVertex> Strip() {
    std::vector<Shores::StripVertex> out;
    const int vb = S().GetVertexBuffer();
    auto* v = static_cast<Shores::StripVertex*>(plugin.renderer->LockVertexBuffer(vb, 0, 0, 0));
    // A lock that yields no memory gives an empty list, which the size checks in the tests then
    // report, instead of a read through null.
    if (!v) return out;
    size_t n = 0;
    for (const Shore& s : S().GetShores()) n += 2 * s.points.size();
    out.assign(v, v + n);
    plugin.renderer->UnlockVertexBuffer(vb);
    return out;
  }
  // The log is cleared after it is switched on and switched off before it is read, so the list
  // holds the renderer calls of run alone and none from the set-up or from earlier recordings.
  std::vector<std::string> Record(const std::function<void()>& run) {
    plugin.control->EnableCallLog(true);
    plugin.control->ClearCalls();
    run();
    plugin.control->EnableCallLog(false);
    return plugin.Calls();
  }
  static std::vector<std::string> With(const std::vector<std::string>& calls, const std::string& head) {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
      // Looking backwards from position 0 can only match at the very start, so this is a test for
      // a prefix. "SetIndices" inside a longer line does not count.
      if (c.rfind(head, 0) == 0) out.push_back(c);
    }
    return out;
  }
  TempFolder folder{"TlnShores_"};
};

// A constant component (tcomp, scomp) of 0 or more switches off the level and frequency of its
// axis, so their attributes are ignored and the defaults stay. Wave 0 has both components, wave 1
// has neither and takes its levels and frequencies, and the empty wave 2 shows the plain defaults.
// Note that scomp 0 already counts as given: slevel stays 2 although the file says 4.
TEST_F(ShoresTest, BeachSetsTakeTheAttributesTheCompRulesAllowAndTheDefaultsOtherwise) {
  ASSERT_TRUE(LoadSets(
      "<Beachsets>\n"
      " <Beach name=\"calm\">\n"
      "  <Wave tcomp=\"0.5\" tlevel=\"3\" tfreq=\"9\" scomp=\"0\" slevel=\"4\" randomAngle=\"90\" ttl=\"4\"/>\n"
      "  <Wave tlevel=\"3\" slevel=\"4.5\" tfreq=\"0\" sfreq=\"5000\" rate=\" 8\" fadeTime=\"1\" ttl=\"4,5\"/>\n"
      "  <Wave/>\n"
      " </Beach>\n"
      " <Beach name=\"rough\"/>\n"
      "</Beachsets>\n"));
  const std::vector<BeachSet>& sets = S().GetBeachSets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_STREQ(sets[0].name.c_str(), "calm");
  EXPECT_STREQ(sets[1].name.c_str(), "rough");
  EXPECT_TRUE(sets[1].waves.empty());
  ASSERT_EQ(sets[0].waves.size(), 3u);
  const BeachWave& a = sets[0].waves[0];
  const BeachWave& b = sets[0].waves[1];
  const BeachWave& c = sets[0].waves[2];
  const struct {
    const char* what;
    float got, want;
  } cases[] = {
      {"tcomp read", a.tcomp, 0.5f},       {"tlevel kept under tcomp", a.tlevel, 0.1f},
      {"tfreq kept under tcomp", a.tfreq, 0.2f},
      {"slevel kept under scomp 0", a.slevel, 2.0f}, {"randomAngle in radians", a.randomAngle, 1.5707963f},
      {"ttl read", a.ttl, 4.0f},           {"tlevel read", b.tlevel, 3.0f},
      {"slevel read", b.slevel, 4.5f},     {"tfreq 0 taken at the lower bound", b.tfreq, Shores::kMinFrequency},
      {"sfreq over 1000 taken at 1000", b.sfreq, 1000.0f},
      {"rate", b.rate, 8.0f},              {"fadeTime", b.fadeTime, 1.0f},
      {"a decimal comma ends the number", b.ttl, 4.0f},
      {"default tcomp", c.tcomp, -1.0f},   {"default tamplitude", c.tamplitude, 0.25f},
      {"default scomp", c.scomp, -1.0f},   {"default samplitude", c.samplitude, 0.9f},
      {"default sphase", c.sphase, 0.15f}, {"default sfreq", c.sfreq, 0.2f},
      {"a wave without ttl lives no time", c.ttl, 0.0f},
  };
  // The label is printed on a mismatch, as every row fails on this same line.
  for (const auto& k : cases) EXPECT_NEAR(k.got, k.want, 1e-6f) << k.what;
  // Without a texture attribute the handle is -1, the same value a refused texture leaves.
  EXPECT_EQ(c.texture, -1);
}

// An empty path is an ordinary "nothing to load" and stays silent, while a path that names no file
// is reported. Both return false and leave the list of sets empty. The order matters: the check
// for silence has to come before the call that logs.
TEST_F(ShoresTest, BeachSetsFromNoPathOrNoFileAreRefusedAndOnlyAMissingFileIsLogged) {
  LogTail log;
  EXPECT_FALSE(S().LoadBeachsets(CStr("")));
  EXPECT_FALSE(log.Has("Error:No Beachset.xml file"));
  EXPECT_FALSE(S().LoadBeachsets(CStr(Disk("none.xml").c_str())));
  EXPECT_TRUE(log.Has("Error:No Beachset.xml file"));
  EXPECT_TRUE(S().GetBeachSets().empty());
}

// A bad texture path costs the wave its texture and nothing more: the load still succeeds and both
// waves are kept with handle -1. One path climbs out with "..", the other is absolute, and each
// gets its own line in the log.
TEST_F(ShoresTest, WaveTexturesOutsideTheDataFolderAreRefusedWithALine) {
  LogTail log;
  ASSERT_TRUE(LoadSets("<Beachsets><Beach name=\"x\"><Wave texture=\"../../etc/passwd\"/>"
                       "<Wave texture=\"/etc/passwd\"/></Beach></Beachsets>"));
  ASSERT_EQ(S().GetBeachSets().at(0).waves.size(), 2u);
  EXPECT_EQ(S().GetBeachSets()[0].waves[0].texture, -1);
  EXPECT_TRUE(log.Has("texture lies outside the data folder: ../../etc/passwd"));
  EXPECT_TRUE(log.Has("texture lies outside the data folder: /etc/passwd"));
}

TEST_F(ShoresTest, TheShoreFileKeepsNamesAndPointsAndFindsTheirBeachSets) {
  ASSERT_TRUE(LoadSets("<Beachsets><Beach name=\"calm\"><Wave/><Wave/></Beach></Beachsets>"));
  AddShore({CVector(1, 2, 3), CVector(4.5f, 5, 6), CVector(7, 8, 9.25f)}, 0);
  AddShore({CVector(10, 0, 10), CVector(20, 0, 10)}, -1);
  // The second shore is given an empty name, so that the file also holds a name of length zero and
  // the reader has to cope with it between two point lists.
  S().GetShores()[1].name = CStr("");
  ASSERT_TRUE(S().Save(CStr(Disk("shores.xml").c_str())));
  // A full copy, since the list it came from is emptied on the next line and then filled again
  // from the file.
  const std::vector<Shore> saved = S().GetShores();
  S().GetShores().clear();
  ASSERT_TRUE(S().Load(CStr(Disk("shores.xml").c_str())));
  const std::vector<Shore>& read = S().GetShores();
  ASSERT_EQ(read.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_STREQ(read[i].name.c_str(), saved[i].name.c_str());
    ASSERT_EQ(read[i].points.size(), saved[i].points.size());
    for (size_t j = 0; j < read[i].points.size(); ++j) {
      // The coordinates are compared byte for byte and not within a tolerance, so a save and load
      // must not round them.
      EXPECT_EQ(std::memcmp(&read[i].points[j], &saved[i].points[j], sizeof(CVector)), 0) << i << " " << j;
    }
  }
  // The name "calm" read from the file leads back to set 0. That set has two waves, and so the
  // shore gets two spawn timers, both at zero. The nameless shore finds no set and has no timers.
  EXPECT_EQ(read[0].beachSet, 0);
  EXPECT_EQ(read[0].spawnTimers, std::vector<float>(2, 0.0f));
  EXPECT_EQ(read[1].beachSet, -1);
  EXPECT_TRUE(read[1].spawnTimers.empty());
  // Nothing here calls BuildMesh, so the buffer shows that Load builds the strip itself.
  EXPECT_NE(S().GetVertexBuffer(), -1);
}

// A chunk file of the name, value and record bytes.
void WriteShoreFile(const std::string& path, const char* name, int value, int32_t count, const std::string& records) {
  // Chunk 1 carries the shore count and chunk 3 the records one after another. The count is
  // written as given and is not checked against the records, which lets the tests write files that
  // contradict themselves.
  tln::fs::ChunkFile f;
  ASSERT_EQ(f.Open(path.c_str(), 5), 0);
  f.SetName(name);
  f.SetValue(value);
  f.AddChunk(1);
  f.WriteChunkCopy(1, 4, &count);
  f.AddChunk(3);
  if (!records.empty()) f.WriteChunkCopy(3, int(records.size()), records.data());
  ASSERT_EQ(f.Save(), 0);
}

// The four bytes of the number as they lie in memory, for putting records together by hand.
std::string I32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

TEST_F(ShoresTest, ShoreFilesThatCannotBeReadOrDoNotHoldTheirRecordsAreRefusedWithALine) {
  // One complete record: name length 4, the name, a point count of 1, and twelve zero bytes for
  // the three floats of that point. Cases that spoil only the header or the count reuse it, so the
  // records cannot be what is refused.
  const std::string good = I32(4) + "calm" + I32(1) + std::string(12, '\0');
  const struct {
    const char* what;
    const char* name;
    int value;
    int32_t count;
    std::string records;
    const char* line;
  } cases[] = {
      {"another kind of chunk file", "Grass", 1, 1, good, "Shores::Load - bad format for file "},
      {"another version", "Shores", 2, 1, good, "Shores::Load - bad format version for file "},
      {"more records than bytes", "Shores", 1, 2, good, "Shores::Load - bad record 1 in file "},
      {"a name past the chunk", "Shores", 1, 1, I32(100) + "calm", "Shores::Load - bad record 0 in file "},
      {"a negative name length", "Shores", 1, 1, I32(-1), "Shores::Load - bad record 0 in file "},
      {"more points than bytes", "Shores", 1, 1, I32(0) + I32(0x7FFFFFFF), "Shores::Load - bad record 0 in file "},
      {"a negative shore count", "Shores", 1, -1, good, "Shores::Load - bad format for file "},
  };
  // Each round overwrites the same file and opens its own log tail, so a line logged by an earlier
  // case cannot satisfy a later one. The point count 0x7FFFFFFF times 12 bytes does not fit in 32
  // bits, so the reader must not be fooled by a wrapped size.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Disk("bad.xml");
    WriteShoreFile(path, c.name, c.value, c.count, c.records);
    LogTail log;
    EXPECT_FALSE(S().Load(CStr(path.c_str())));
    EXPECT_TRUE(log.Has(std::string(c.line) + path)) << log.Text();
    // A refused file leaves no shores at all. In the case with count 2 the first record is good
    // and only record 1 fails, yet the first shore is not kept either.
    EXPECT_TRUE(S().GetShores().empty());
  }
  LogTail log;
  EXPECT_FALSE(S().Load(CStr(Disk("missing.xml").c_str())));
  EXPECT_TRUE(log.Has("Shores::Load - could not read file " + Disk("missing.xml")));
}

// Pins the content of the seed file: it has to stay a file that Load accepts, with three points in
// the first shore and two in the second. A change of the format that breaks the seed shows up
// here.
TEST_F(ShoresTest, TheFuzzSeedIsAShoreFileOfTwoShores) {
  ASSERT_TRUE(S().Load(CStr((":" + DataPath("fuzz/fuzz_shore_file/two_shores.xml")).c_str())));
  ASSERT_EQ(S().GetShores().size(), 2u);
  EXPECT_STREQ(S().GetShores()[0].name.c_str(), "calm");
  EXPECT_EQ(S().GetShores()[0].points.size(), 3u);
  EXPECT_EQ(S().GetShores()[1].points.size(), 2u);
}

TEST_F(ShoresTest, NameLengthZeroGivesAnEmptyNameWithoutABeachSet) {
  ASSERT_TRUE(LoadSets("<Beachsets><Beach name=\"calm\"><Wave/></Beach></Beachsets>"));
  // A record with name length 0, two points and 24 zero bytes, that is 12 for each point. The
  // loaded set is there to show that an empty name does not fall back to the first set.
  WriteShoreFile(Disk("s.xml"), "Shores", 1, 1, I32(0) + I32(2) + std::string(24, '\0'));
  ASSERT_TRUE(S().Load(CStr(Disk("s.xml").c_str())));
  ASSERT_EQ(S().GetShores().size(), 1u);
  EXPECT_STREQ(S().GetShores()[0].name.c_str(), "");
  EXPECT_EQ(S().GetShores()[0].beachSet, -1);
}

// Ground rising along z from 0 at the first row to 2 at the last, water at level over all but the
// last two water columns (a lake that does not reach the terrain's edge).
void Slope(tln::Landscape& land, float level) {
  // There is one more row and column of heights than there are cells, hence the loops up to and
  // including n. With n = 32, row 16 would get height 1.
  const int n = land.GetCellsPerSide();
  for (int r = 0; r <= n; ++r) {
    for (int c = 0; c <= n; ++c) land.SetGridHeight(c, r, 2.0f * float(r) / float(n));
  }
  for (int r = 0; r < land.GetWaterGridSize(); ++r) {
    for (int c = 0; c + 2 < land.GetWaterGridSize(); ++c) land.SetWaterHeight(c, r, level);
  }
}

TEST_F(ShoresTest, TracingFollowsTheWaterLineAboveLevelOneWithPointsMoreThanThreeUnitsApart) {
  Slope(*land, 0.5f);
  S().Generate();
  // Water at 0.5 does cross the slope, but it lies below level 1, so no shore is traced.
  EXPECT_TRUE(S().GetShores().empty());

  Slope(*land, 1.5f);
  S().Generate();
  ASSERT_FALSE(S().GetShores().empty());
  // The level is read back from the terrain, because water heights are kept in steps of a water
  // unit and may differ a little from the 1.5 that was set.
  const float level = land->GetWaterHeight(0, 0);
  // The ground reaches height 2 at the far side, so it meets the water at the fraction level / 2
  // of the side length. For 1.5 that is three quarters of the way along z.
  const float lineZ = level / 2.0f * float(land->GetCellsPerSide()) * Cell();
  for (const Shore& s : S().GetShores()) {
    EXPECT_STREQ(s.name.c_str(), "NONE");
    EXPECT_EQ(s.beachSet, -1);
    ASSERT_GT(s.points.size(), 1u);
    for (size_t j = 0; j < s.points.size(); ++j) {
      EXPECT_NEAR(s.points[j].y, level, 1e-3f);
      EXPECT_NEAR(s.points[j].z, lineZ, Cell());
      if (j > 0) {
        // The squared distance is compared, so 9 stands for the three units.
        EXPECT_GT((s.points[j] - s.points[j - 1]).LengthSq(), 9.0f);
      }
    }
  }
  // With a beach set the traced shores take the first one.
  ASSERT_TRUE(LoadSets("<Beachsets><Beach name=\"calm\"><Wave/></Beach></Beachsets>"));
  S().Generate();
  ASSERT_FALSE(S().GetShores().empty());
  EXPECT_STREQ(S().GetShores()[0].name.c_str(), "calm");
  EXPECT_EQ(S().GetShores()[0].beachSet, 0);
}

TEST_F(ShoresTest, ATraceStopsOnceItHoldsMoreThanTwoAndAHalfThousandPoints) {
  // A snake of low ground through high ground on a 64-tile terrain: sixteen bands joined at
  // alternate ends, its water line some 19,000 units long, under water everywhere but the edge.
  Flat(64, 3.0f);
  const int n = land->GetCellsPerSide();
  const float cell = Cell();
  // Tells low ground from high. A band is 40 units deep: 20 of channel, then 20 of wall with a gap
  // at one end. At z = 50 the band is 0 and inBand 30, so only x from 600 on is low; at z = 90 the
  // band is 1 and inBand again 30, and the gap lies at x up to 40. The alternating gaps make one
  // long channel.
  auto low = [&](float x, float z) {
    if (x < 20.0f || x > 620.0f || z < 20.0f) return false;
    const int band = int((z - 20.0f) / 40.0f);
    if (band >= 15) return false;
    const float inBand = z - 20.0f - 40.0f * float(band);
    if (inBand <= 20.0f) return true;
    return band % 2 == 0 ? x >= 600.0f : x <= 40.0f;
  };
  for (int r = 0; r <= n; ++r) {
    // Low ground is 0 and high ground 3, with the water at 1.5 between them, so the water line
    // runs along the channel banks.
    for (int c = 0; c <= n; ++c) land->SetGridHeight(c, r, low(float(c) * cell, float(r) * cell) ? 0.0f : 3.0f);
  }
  const int w = land->GetWaterGridSize();
  for (int r = 1; r + 1 < w; ++r) {
    for (int c = 1; c + 1 < w; ++c) land->SetWaterHeight(c, r, 1.5f);
  }
  S().Generate();
  size_t longest = 0;
  for (const Shore& s : S().GetShores()) longest = std::max(longest, s.points.size());
  // One point more than the limit: a trace ends only when it has gone past the maximum, not when
  // it reaches it. The water line is long enough for the limit to end the trace and not the end of
  // the line.
  EXPECT_EQ(longest, size_t(Shores::kMaxTracePoints) + 1);
}

// Vertices come in pairs, the land side at the even index 2j and the water side at 2j + 1. The
// land side carries the opacity and the water side is transparent, and the land side fades out at
// both ends of the shore too.
TEST_F(ShoresTest, TheStripOfAThreePointShoreHasALandAndAWaterVertexPerPoint) {
  AddShore({CVector(10, 0, 20), CVector(20, 0, 20), CVector(30, 0, 20)}, -1);
  S().BuildMesh();
  const std::vector<Shores::StripVertex> v = Strip();
  ASSERT_EQ(v.size(), 6u);
  // The configured opacity is moved into the top byte, where the colour keeps its alpha. Of the
  // three points only the middle one has it.
  const uint32_t opaque = uint32_t(Cfg().g_shoresOpaque.GetInt()) << 24;
  const uint32_t landAlpha[3] = {0, opaque, 0};
  const float u[3] = {0, 1, 0};
  // The strip stores its positions relative to this centre, so the checks add it back to get world
  // coordinates: the x values 10, 20 and 30 lie in the buffer as -10, 0 and 10.
  const CVector centre(20, 0, 20);
  for (int j = 0; j < 3; ++j) {
    SCOPED_TRACE(j);
    const Shores::StripVertex& g = v[size_t(2 * j)];
    const Shores::StripVertex& w = v[size_t(2 * j + 1)];
    EXPECT_EQ(g.colour & 0xFF000000u, landAlpha[j]);
    EXPECT_EQ(w.colour, 0x00FFFFFFu);
    EXPECT_EQ(g.u, u[j]);
    EXPECT_EQ(w.u, u[j]);
    EXPECT_EQ(g.v, 1.0f);
    EXPECT_EQ(w.v, 0.0f);
    // Along +x the water side is -z (7 units), the land side +z (3 units, 1 unit up).
    EXPECT_FLOAT_EQ(w.x + centre.x, 10.0f + 10.0f * float(j));
    EXPECT_FLOAT_EQ(w.z + centre.z, 13.0f);
    EXPECT_FLOAT_EQ(g.z + centre.z, 23.0f);
    EXPECT_FLOAT_EQ(g.y, 1.0f);
  }
  // Ground above the water-side vertex turns the strip over.
  for (int c = 0; c <= land->GetCellsPerSide(); ++c) {
    // Raises the rows up to about z = 13 to height 5. The water-side vertex lies at z = 13, so it
    // would now be under the ground, while the shore line at 20 stays flat.
    for (int r = 0; r < int(13.5f / Cell()); ++r) land->SetGridHeight(c, r, 5.0f);
  }
  S().BuildMesh();
  const std::vector<Shores::StripVertex> turned = Strip();
  ASSERT_EQ(turned.size(), 6u);
  // The sides have changed places with their distances kept: water at 20 + 7 = 27 and land at 20 -
  // 3 = 17.
  EXPECT_FLOAT_EQ(turned[1].z + centre.z, 27.0f);
  EXPECT_FLOAT_EQ(turned[0].z + centre.z, 17.0f);
}

TEST_F(ShoresTest, AStripBeyondSixteenBitIndicesIsRefusedWithALineAndDrawsNothing) {
  // A small strip is built first, so that the -1 handles below show that a refused build also
  // gives up the earlier buffers.
  AddShore({CVector(1, 0, 1), CVector(2, 0, 1)}, -1);
  S().BuildMesh();
  ASSERT_NE(S().GetVertexBuffer(), -1);
  // Half the vertex limit plus one point, at two vertices each, goes past the limit alone. These
  // 32768 points give 65536 vertices, and the four of the small shore make the 65540 in the log
  // line.
  std::vector<CVector> many(Shores::kMaxStripVertices / 2 + 1);
  for (size_t i = 0; i < many.size(); ++i) many[i] = CVector(float(i), 0, 5);
  AddShore(many, -1);
  LogTail log;
  S().BuildMesh();
  EXPECT_TRUE(log.Has("Shores: the strip of 65540 vertices"));
  EXPECT_EQ(S().GetVertexBuffer(), -1);
  EXPECT_EQ(S().GetIndexBuffer(), -1);
  EXPECT_TRUE(Record([&] { S().DrawWaves(); }).empty());
}

// The period is cut to whole milliseconds and the time is taken modulo it. Frequency 0.2 has a
// period of 5000 ms, so 2.5 s is half a turn and 5 s is back at 0, while 0.3 gives 3333 ms.
// Negative time gives phase 0. Frequency 0 is raised to the minimum, a period of 1000000 ms, and
// 5000 is cut to 1000, a period of 1 ms in which every whole millisecond has phase 0.
TEST_F(ShoresTest, WavePhaseCountsWholeMillisecondsOfTheFrequencysPeriod) {
  const float pi = 3.14159265f;
  const struct {
    float f, t, want;
  } cases[] = {
      {0.2f, 2.5f, pi},
      {0.2f, 5.0f, 0.0f},
      {0.3f, 1.0f, 1000.0f * 2.0f * pi / 3333.0f},
      {0.2f, -1.0f, 0.0f},
      {0.0f, 1.0f, 1000.0f * 2.0f * pi / 1000000.0f},
      {5000.0f, 0.0015f, 0.0f},
  };
  for (const auto& c : cases) EXPECT_NEAR(Shores::WavePhase(c.f, c.t), c.want, 1e-5f) << c.f << " " << c.t;
}

class ShoreWavesTest : public ShoresTest {
 protected:
  // One set of the wave, one shore of three points with it.
  void OneWave(const BeachWave& w) {
    // The set has to be in the list before AddShore, which assigns it by index 0. The strip is
    // built last, when the points are there.
    BeachSet set;
    set.name = CStr("calm");
    set.waves.push_back(w);
    S().GetBeachSets().push_back(set);
    AddShore({CVector(10, 0, 20), CVector(20, 0, 20), CVector(30, 0, 20)}, 0);
    S().BuildMesh();
  }
  const std::vector<tln::ShoreWave>& Waves() { return S().GetShores()[0].waves; }
};

// A rate of 8 means a wave every 125 ms, but spawning happens only at frame ends. The first wave
// comes at once, as timers start at zero; the next needs three frames of 50 ms. The 25 ms
// overshoot is not carried over, or the third wave would come at 300 and not at 350.
TEST_F(ShoreWavesTest, ARateOfEightAtFiftyMillisecondFramesSpawnsEveryHundredFiftyMilliseconds) {
  BeachWave w;
  w.rate = 8.0f;
  // A lifetime far beyond the test keeps waves from dying, so a longer list always means a spawn.
  w.ttl = 100.0f;
  OneWave(w);
  std::vector<int> spawnedAt;
  for (int frame = 1; frame <= 8; ++frame) {
    const size_t before = Waves().size();
    S().UpdateWaves(0.05f);
    if (Waves().size() > before) spawnedAt.push_back(frame * 50);
  }
  EXPECT_EQ(spawnedAt, (std::vector<int>{50, 200, 350}));
}

// The alpha of the texture factor is the remaining life over the fade time, held at full before
// the fade begins. With ttl 4 and fadeTime 1, age 3.5 leaves 0.5 and so alpha 0x7F. At exactly 4
// the wave is still drawn, with alpha 0.
TEST_F(ShoreWavesTest, AWaveFadesOverItsLastSecondAndGoesInTheFirstUpdatePastItsLifetime) {
  BeachWave w;
  w.rate = 0.01f;  // one wave only
  w.ttl = 4.0f;
  w.fadeTime = 1.0f;
  OneWave(w);
  S().UpdateWaves(0.05f);
  ASSERT_EQ(Waves().size(), 1u);
  const struct {
    float age;
    const char* factor;
  } cases[] = {{0.0f, "0xFFFFFFFF"}, {3.0f, "0xFFFFFFFF"}, {3.5f, "0x7FFFFFFF"}, {4.0f, "0x00FFFFFF"}};
  for (const auto& c : cases) {
    // The age is set directly, so each row tests the drawing alone and does not depend on how
    // frame times add up.
    S().GetShores()[0].waves[0].age = c.age;
    const auto calls = With(Record([&] { S().DrawWaves(); }), "SetTextureFactor");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::string("SetTextureFactor(") + c.factor + ", 0)") << c.age;
  }
  S().GetShores()[0].waves[0].age = 3.99f;
  S().UpdateWaves(0.02f);  // 4.01: past its lifetime only after this step
  EXPECT_EQ(Waves().size(), 1u);
  // The lifetime is checked before the age is advanced, so the wave at 4.01 goes only now. With a
  // rate of 0.01 no new wave can take its place, and the list is empty.
  S().UpdateWaves(0.02f);
  EXPECT_TRUE(Waves().empty());
}

TEST_F(ShoreWavesTest, AConstantComponentKeepsTheTextureOffsetAtEveryAge) {
  BeachWave w;
  w.tcomp = 0.5f;
  w.scomp = 1.0f;
  w.ttl = 100.0f;
  w.rate = 0.01f;
  OneWave(w);
  S().UpdateWaves(0.05f);
  for (float age : {0.0f, 1.3f, 2.5f, 77.0f}) {
    S().GetShores()[0].waves[0].age = age;
    const auto calls = With(Record([&] { S().DrawWaves(); }), "SetTextureMatrix");
    ASSERT_EQ(calls.size(), 1u);
    // The last two numbers are the offsets along s and t. They stay at 0 and 0.5 for every age,
    // since with tcomp and scomp given no oscillation enters.
    EXPECT_EQ(calls[0], "SetTextureMatrix(0, 1, 0, 0, 1, 0, 0.5)") << age;
  }
}

TEST_F(ShoreWavesTest, AShoreWithoutABeachSetDrawsNothingButTheNextShoreStartsAfterIt) {
  BeachWave w;
  w.ttl = 100.0f;
  OneWave(w);
  // A second shore of two points with the set, after a first one of three without.
  S().GetShores().push_back(Shore());
  S().GetShores().back().points = {CVector(40, 0, 40), CVector(50, 0, 40)};
  S().AssignBeachSet(1, 0);
  // The first shore loses its set but keeps its points, so its six vertices still stand at the
  // front of the strip.
  S().AssignBeachSet(0, -1);
  S().BuildMesh();
  S().UpdateWaves(0.05f);
  const auto calls = Record([&] { S().DrawWaves(); });
  const std::string ib = std::to_string(S().GetIndexBuffer());
  // The base vertex is 6, past the two vertices for each of the three points of the skipped shore.
  // The second shore then draws its own 4 vertices as 2 triangles.
  EXPECT_EQ(With(calls, "SetIndices"), (std::vector<std::string>{"SetIndices(" + ib + ", 6)"}));
  EXPECT_EQ(With(calls, "DrawIndexedPrimitive"), (std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 4, 0, 2)"}));
}

TEST_F(ShoreWavesTest, WithoutAStripNothingIsDrawnAndNoStateTouched) {
  BeachSet set;
  set.waves.resize(1);
  S().GetBeachSets().push_back(set);
  S().GetShores().push_back(Shore());
  S().AssignBeachSet(0, 0);
  // The shore has a set with a wave, so the update has something to work on; the missing strip
  // alone has to keep DrawWaves from calling the renderer.
  S().UpdateWaves(0.05f);
  ASSERT_EQ(S().GetVertexBuffer(), -1);
  EXPECT_TRUE(Record([&] { S().DrawWaves(); }).empty());
}

TEST_F(ShoreWavesTest, UpdatesWalkOnlyTheWaveTypesTheShoresSetAndTimersBothHave) {
  BeachWave w;
  w.ttl = 100.0f;
  OneWave(w);
  // Timers and an index left over from a longer list, as a reload of the beach sets leaves them.
  Shore& s = S().GetShores()[0];
  s.spawnTimers.assign(3, 0.0f);
  // A wave of type 2 points past the set's single wave type. The update has to drop it and must
  // not use it as an index, so only the newly spawned wave of type 0 is left.
  s.waves.push_back(tln::ShoreWave{0.0f, 0.0f, 2});
  S().UpdateWaves(0.05f);
  ASSERT_EQ(Waves().size(), 1u);
  EXPECT_EQ(Waves()[0].type, 0);
  // A set index outside the list makes the update pass the shore by: nothing is spawned and
  // nothing removed.
  s.beachSet = 5;
  S().UpdateWaves(0.05f);
  EXPECT_EQ(Waves().size(), 1u);
}

// Set indices are worth nothing after a reload, so shores are matched again by name. "b" moves
// from index 1 to 0 and shrinks from three waves to one; running waves are thrown away, since
// their types refer to the old list.
TEST_F(ShoreWavesTest, ReassigningAfterAReloadGivesEachShoreTheSetOfItsNameWithFreshTimers) {
  BeachSet a, b;
  a.name = CStr("a");
  b.name = CStr("b");
  b.waves.resize(3);
  S().GetBeachSets() = {a, b};
  AddShore({CVector(1, 0, 1), CVector(5, 0, 1)}, 1);
  AddShore({CVector(1, 0, 9), CVector(5, 0, 9)}, 0);
  S().UpdateWaves(0.05f);
  ASSERT_EQ(S().GetShores()[0].waves.size(), 3u);
  // The new list has "b" first with one wave, and no "a".
  S().ClearBeachsets();
  b.waves.resize(1);
  S().GetBeachSets() = {b};
  S().ReassignBeachSets();
  const std::vector<Shore>& shores = S().GetShores();
  EXPECT_EQ(shores[0].beachSet, 0);
  EXPECT_EQ(shores[0].spawnTimers, std::vector<float>(1, 0.0f));
  EXPECT_TRUE(shores[0].waves.empty());
  EXPECT_EQ(shores[1].beachSet, -1);
  EXPECT_TRUE(shores[1].spawnTimers.empty());
  // The name outlives the lost set, as it is what the matching goes by.
  EXPECT_STREQ(shores[1].name.c_str(), "a");
}

TEST_F(ShoresTest, EditingMovesInsertsSplitsAndDeletesPoints) {
  AddShore({CVector(0, 0, 0), CVector(10, 0, 0), CVector(20, 0, 0), CVector(30, 0, 0), CVector(40, 0, 0)}, -1);
  int point = -1;
  EXPECT_EQ(S().FindNearestPoint(CVector(19, 0, 1), &point), 0);
  // The nearest point is (20, 0, 0), index 2. The shore index is the return value and the point
  // index comes back through the pointer.
  EXPECT_EQ(point, 2);
  EXPECT_FLOAT_EQ(S().MovePoint(0, 2, CVector(0, 1, 0)).y, 1.0f);
  EXPECT_TRUE(S().InsertPoint(0, CVector(12, 0, 0)));  // after point 1, before point 2
  ASSERT_EQ(S().GetShores()[0].points.size(), 6u);
  EXPECT_FLOAT_EQ(S().GetShores()[0].points[2].x, 12.0f);
  // Split 1..3 out of the middle: three shores share the end points.
  EXPECT_FALSE(S().Split(0, 2, 2));
  EXPECT_TRUE(S().Split(0, 1, 3));
  ASSERT_EQ(S().GetShores().size(), 3u);
  // The six points are cut into 0..1, 1..3 and 3..5, which makes 2, 3 and 3. Points 1 and 3 each
  // appear in two shores, so the line has no gaps.
  EXPECT_EQ(S().GetShores()[0].points.size(), 2u);
  EXPECT_EQ(S().GetShores()[1].points.size(), 3u);
  EXPECT_EQ(S().GetShores()[2].points.size(), 3u);
  S().DeletePoint(0, 0);
  // The first shore had two points. One point makes no line, so deleting the other removes the
  // whole shore.
  EXPECT_EQ(S().GetShores().size(), 2u);
}

}  // namespace
}  // namespace tln_test

namespace tln_test {
namespace {

// Loading twice into the same terrain must replace the sets and shores and not add to them, so the
// counts after the second load equal those after the first.
TEST_F(ShoresTest, ALoadOverALoadedTerrainReadsTheBeachSetsAndShoresOnce) {
  MapFolder map(8);
  const int n = map.N();
  // Ground rising along z under water of level 1.5 on the lower rows: one traced water line.
  map.PutHeights(MapBytes::HeightsFloat(n, [&](int, int r) { return 3.0f * float(r) / float(n); }));
  // The map stores water as whole steps of the water unit, hence the division. The last two rows
  // and columns stay at 0, so the lake does not touch the terrain's edge.
  map.PutWater(MapBytes::WaterU16(map.W(), [&](int c, int r) {
    return int16_t(c + 2 < map.W() && r + 2 < map.W() ? 1.5f / land->GetWaterUnit() : 0);
  }));
  map.Put("Beachsets.xml", "<Beachsets><Beach name=\"calm\"><Wave/></Beach></Beachsets>");
  ASSERT_TRUE(LoadFrom(map));
  const size_t shores = S().GetShores().size();
  ASSERT_GT(shores, 0u);
  // A traced shore takes the first beach set, so this name also shows that the sets were read
  // before the shores were traced.
  EXPECT_STREQ(S().GetShores()[0].name.c_str(), "calm");
  ASSERT_TRUE(LoadFrom(map));
  EXPECT_EQ(S().GetBeachsetCount(), 1);
  EXPECT_EQ(S().GetShores().size(), shores);
}

}  // namespace
}  // namespace tln_test
