// The grass store: its model table over the models server, instances on the tile grid, the
// removals, and the grass file read back and written, good and bad.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/BlockFields.h"
#include "engine/file/ChunkFile.h"
#include "engine/landscape/Grass.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/serverModels.h"
#include "tests/engine/scene/servers/Model/game_model_fixture.h"
#include "tests/engine/scene/servers/Model/model_meshes.h"
#include "tests/support/log_read.h"
#include "tests/support/model_file.h"
#include "tests/support/stub_data_server.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/NameRegistry.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/script/Profiler.h"
#include "engine/world/World.h"
#include "tests/engine/landscape/terrain_world.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/terrain_draw_recorder.h"

namespace tln_test {
namespace {

using tln::Grass;

// Models by name, each a description the test loaded; other names are no item.
class GrassModels : public StubDataServer {
 public:
  GrassModels() : StubDataServer("ModelsServer") {}
  // Keeps the bare pointer without owning it, so the model has to live as long as lookups can
  // reach it. The fixture holds the models in its loaded list.
  void Add(const std::string& name, const tln::cGameModel* model) {
    Put(name);
    models[name] = model;
  }
  // Answers a request for a model's description. Another parameter or a name that was not added
  // gives 0 and leaves out untouched.
  int GetItemParam(int handle, int id, void* out) override {
    if (id != tln::ModelsServer::kParamDescription) return 0;
    const auto it = models.find(CopyItemName(handle).c_str());
    if (it == models.end()) return 0;
    // What is copied is the pointer itself, not the model, so out must have room for a pointer.
    std::memcpy(out, &it->second, sizeof it->second);
    return 1;
  }
  std::map<std::string, const tln::cGameModel*> models;
};

// The grass as text: per tile "index/reserved:" then per group "m<model>[x,z ...]" in vector
// order, null entries left out.
std::string Dump(const Grass& g) {
  std::ostringstream out;
  // Walking the tiles by index makes the text independent of the order in which instances were
  // added to different tiles.
  for (int i = 0; i < Grass::kTileCount; ++i) {
    const tln::GrassTile* t = g.GetTile(i);
    if (!t) continue;
    out << i << "/" << t->reserved << ":";
    for (const tln::GrassGroup* group : t->groups) {
      // Removals leave empty places in the vectors. Skipping them lets a store with holes compare
      // equal to the same grass loaded afresh.
      if (!group) continue;
      out << " m" << group->modelIndex << "[";
      for (const tln::GrassInstance* s : group->instances) {
        if (s) out << s->x << "," << s->y << "," << s->z << "," << s->sinYaw << "," << s->cosYaw << ";";
      }
      out << "]";
    }
    out << "\n";
  }
  return out.str();
}

// A grass file written by hand: the counts, names, lighting (unless absent) and raw tile bytes.
struct GrassFile {
  int models = -1;  // -1: the number of names
  // Tile counts this up; a test can overwrite it afterwards to make the header disagree with the
  // records.
  int tiles = 0;
  std::vector<std::string> names;
  // Two values for each model, in the order of the names.
  std::vector<float> lighting;
  bool hasLighting = true;
  std::vector<uint8_t> records;
  // This name and the version below are the ones the loader accepts; a test changes them to have
  // the file refused.
  std::string name = "Grass";
  int version = 1;

  // A tile record with its groups: {model, {x, y, z, sin, cos}...}.
  struct Group {
    int model;
    std::vector<std::array<float, 5>> instances;
  };
  // Appends one record: 12 bytes of index, group count and reserved value, then 8 bytes for each
  // group's model and instance count, then 20 bytes for each instance. Nothing is checked, so bad
  // indexes can be written too. Tests that patch the bytes rely on these offsets: the group count
  // is at 4 and the first group's instance count at 16.
  void Tile(int index, int reserved, const std::vector<Group>& groups) {
    ++tiles;
    tln::block::AppendU32(records, uint32_t(index));
    tln::block::AppendU32(records, uint32_t(groups.size()));
    tln::block::AppendU32(records, uint32_t(reserved));
    for (const Group& g : groups) {
      tln::block::AppendU32(records, uint32_t(g.model));
      tln::block::AppendU32(records, uint32_t(g.instances.size()));
      for (const auto& s : g.instances)
        for (float v : s) tln::block::AppendF32(records, v);
    }
  }
  // Turns the fields into a chunk file: counts in chunk 1, names in 2, lighting in 4 and tile
  // records in 3. The counts come from the models and tiles fields, not from the data, so a file
  // can claim more than it holds.
  void Write(const std::string& path) const {
    tln::fs::ChunkFile f;
    ASSERT_EQ(f.Open(path.c_str(), 5), 0);
    f.SetName(name.c_str());
    f.SetValue(version);
    std::vector<uint8_t> counts, text, light;
    tln::block::AppendU32(counts, uint32_t(models < 0 ? int(names.size()) : models));
    tln::block::AppendU32(counts, uint32_t(tiles));
    // The extra character is the terminating zero, which separates one name from the next.
    for (const std::string& n : names) text.insert(text.end(), n.c_str(), n.c_str() + n.size() + 1);
    for (float v : lighting) tln::block::AppendF32(light, v);
    const auto put = [&](int id, const std::vector<uint8_t>& bytes) {
      ASSERT_EQ(f.AddChunk(id), 0);
      // The chunk is added even when it has no bytes. Such an empty chunk differs from a missing
      // one, which only hasLighting produces, and only for chunk 4.
      if (bytes.empty()) return;
      ASSERT_EQ(f.WriteChunkCopy(id, int(bytes.size()), bytes.data()), 0);
    };
    put(1, counts);
    put(2, text);
    if (hasLighting) put(4, light);
    put(3, records);
    ASSERT_EQ(f.Save(), 0);
  }
};

// Gives the tests a grass store with a grid and three models that it can ask for by name. The
// store reaches them through the scene host, whose data server is the stub; the models themselves
// are real ones, written to files and loaded back.
class GrassStoreTest : public GameModelTest {
 protected:
  void SetUp() override {
    GameModelTest::SetUp();
    Models() = &server;
    // The lambda captures nothing, so it finds the server through the static pointer behind
    // Models. Other server positions get null.
    host.dataServer = [](int position) -> tln::DataServer* {
      return position == tln::ModelsServer::kServerNumber ? Models() : nullptr;
    };
    // The host has to be in place before a test calls AddModel on the store, since that is how the
    // models server is found.
    tln::SetSceneHost(&host);
    AddModel("grass_a", 4);
    AddModel("grass_b", 3);
    AddModel("grass_c", 5);
    grass.Init();
    ASSERT_TRUE(grass.HasGrid());
  }
  void TearDown() override {
    // The store is emptied while the host and the models still exist. Then the host is withdrawn,
    // and the models are freed last, before the base fixture is taken down.
    grass.Clear();
    tln::SetSceneHost(nullptr);
    Models() = nullptr;
    loaded.clear();
    GameModelTest::TearDown();
  }
  // Holds the server for the host's lambda. TearDown sets it back to null so that no later test
  // sees a server that is gone.
  static tln::DataServer*& Models() {
    static tln::DataServer* m = nullptr;
    return m;
  }
  // A model of one strip mesh of that many vertices, listed under the name.
  void AddModel(const std::string& name, int vertices) {
    ModelFileSpec bin;
    bin.meshes.push_back(Strip("blade", vertices));
    PutModel(name, Xml(""), WriteModelFile(bin));
    auto model = std::make_unique<tln::cGameModel>();
    ASSERT_TRUE(model->LoadFromXml(CStr(Path(name).c_str()), false)) << name;
    // The server gets the raw address. Moving the unique_ptr into the list on the next line does
    // not move the model, so the address stays valid until TearDown.
    server.Add(name, model.get());
    loaded.push_back(std::move(model));
  }
  // A name under the data folder.
  static std::string FilePath(const std::string& name) { return "data/" + name; }
  // Chunk 1's counts and the G and N of every record of chunk 3 against the records there.
  void ExpectCountsMatch(const std::string& path, int models, int tiles, int instances) {
    tln::fs::ChunkFile f;
    ASSERT_EQ(f.Open(path.c_str(), 0), 0);
    void* counts = nullptr;
    ASSERT_EQ(f.GetChunk(1, &counts), 0);
    EXPECT_EQ(tln::block::GetI32(static_cast<uint8_t*>(counts), 0), models);
    EXPECT_EQ(tln::block::GetI32(static_cast<uint8_t*>(counts), 4), tiles);
    tln::fs::ChunkEntry entry;
    ASSERT_EQ(f.GetChunkInfo(3, &entry), 0);
    void* data = nullptr;
    ASSERT_EQ(f.GetChunk(3, &data), 0);
    const auto* p = static_cast<const uint8_t*>(data);
    size_t at = 0;
    int total = 0;
    for (int t = 0; t < tiles; ++t) {
      const int groups = tln::block::GetI32(p, at + 4);
      // Past the 12 byte head of the record: index, group count and reserved value.
      at += 12;
      for (int g = 0; g < groups; ++g) {
        const int n = tln::block::GetI32(p, at + 4);
        // A group emptied by removals must not be written at all.
        EXPECT_GT(n, 0);
        total += n;
        // 8 bytes for the model and the count, then five floats of 4 bytes for each instance.
        at += 8 + size_t(n) * 20;
      }
    }
    // Ending exactly at the chunk's length proves that the counts account for all its bytes, with
    // nothing left over.
    EXPECT_EQ(at, size_t(entry.length));
    EXPECT_EQ(total, instances);
  }

  // Holds plain pointers into the loaded list below.
  GrassModels server;
  tln::SceneHost host;
  std::vector<std::unique_ptr<tln::cGameModel>> loaded;
  Grass grass;
};

TEST_F(GrassStoreTest, ModelsAreBuiltOnceByNameUpToFifty) {
  // The item is listed as grass_a, so the lookup has to ignore case; the table then keeps the name
  // in lower case.
  EXPECT_TRUE(grass.AddModel(CStr("Grass_A"), 0.5f, 0.6f));
  EXPECT_EQ(grass.GetModelCount(), 1);
  EXPECT_EQ(std::string(grass.GetModelName(0).c_str()), "grass_a");
  const tln::GrassModel& m = grass.GetModel(0);
  EXPECT_EQ(m.vertexCount, 4);
  EXPECT_EQ(m.triangleCount, 1);
  EXPECT_EQ(m.indexCount, 3);
  EXPECT_GE(m.vertexBuffer, 0);
  EXPECT_GE(m.indexBuffer, 0);
  // Again, in another case: true, and its lighting stays.
  EXPECT_TRUE(grass.AddModel(CStr("GRASS_a"), 0.1f, 0.2f));
  EXPECT_EQ(grass.GetModelCount(), 1);
  EXPECT_FLOAT_EQ(grass.GetModelLighting(0).x, 0.5f);
  EXPECT_FLOAT_EQ(grass.GetModelLighting(0).y, 0.6f);
  EXPECT_EQ(grass.FindModel(CStr("GRASS_A")), 0);
  EXPECT_EQ(grass.FindModel(CStr("grass_b")), -1);
  // An unknown model takes no entry.
  EXPECT_FALSE(grass.AddModel(CStr("no_such_model"), 0.3f, 0.9f));
  EXPECT_EQ(grass.GetModelCount(), 1);
  // Lighting past the count is zero and cannot be set.
  grass.SetModelLighting(1, 5.0f, 5.0f);
  EXPECT_EQ(grass.GetModelLighting(1).x, 0.0f);
  for (int i = 1; i < 50; ++i) {
    // The 49 extra names share one description. The table tells models apart by name, so each
    // still takes an entry.
    server.Add("extra" + std::to_string(i), loaded[0].get());
    ASSERT_TRUE(grass.AddModel(CStr(("extra" + std::to_string(i)).c_str()), 0.3f, 0.9f)) << i;
  }
  EXPECT_EQ(grass.GetModelCount(), 50);
  // The name is known to the server, so the refusal can only come from the full table.
  EXPECT_FALSE(grass.AddModel(CStr("grass_b"), 0.3f, 0.9f));
  EXPECT_EQ(grass.GetModelCount(), 50);
}

TEST_F(GrassStoreTest, AMeshTooLargeForTwentyFiveCopiesIsRefusedByName) {
  // 25 copies of 2621 vertices make 65525, which a 16 bit index can still address. With 2622 they
  // make 65550, past the 65536 values such an index has.
  AddModel("meadow", 2621);
  AddModel("forest", 2622);
  LogTail log;
  EXPECT_TRUE(grass.AddModel(CStr("meadow"), 0.3f, 0.9f));
  EXPECT_FALSE(grass.AddModel(CStr("forest"), 0.3f, 0.9f));
  EXPECT_EQ(grass.GetModelCount(), 1);
  EXPECT_TRUE(log.Has("forest")) << log.Text();
}

TEST_F(GrassStoreTest, InstancesShareAGroupPerModelAndTile) {
  ASSERT_TRUE(grass.AddModel(CStr("grass_a"), 0.3f, 0.9f));
  ASSERT_TRUE(grass.AddModel(CStr("grass_b"), 0.3f, 0.9f));
  const float side = grass.GetTileSide();
  // Tile (2, 3).
  const CVector spot(2.5f * side, 1.0f, 3.5f * side);
  // Tiles are numbered row by row with 256 to a row, so column 2 of row 3 is tile 770.
  const int tile = 3 * 256 + 2;
  // An id packs three numbers: the tile in the upper 16 bits, the group within the tile in the
  // next 8 and the instance within the group in the lowest 8. The second instance therefore adds
  // 1, and the first of another model adds 256.
  EXPECT_EQ(grass.AddInstance(0, spot, 0.0f, false), (tile << 16) + 0);
  EXPECT_EQ(grass.AddInstance(0, spot, 1.0f, false), (tile << 16) + 1);
  EXPECT_EQ(grass.AddInstance(1, spot, 0.0f, false), (tile << 16) + (1 << 8));
  const tln::GrassTile* t = grass.GetTile(tile);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->groupCount, 2);
  EXPECT_EQ(t->reserved, 0);
  EXPECT_EQ(t->groups[0]->instanceCount, 2);
  EXPECT_FLOAT_EQ(t->groups[0]->instances[1]->sinYaw, std::sin(1.0f));
  EXPECT_FLOAT_EQ(t->groups[0]->instances[1]->cosYaw, std::cos(1.0f));
  // A freed slot is taken again; its group and tile go with the last instance.
  grass.RemoveInstance((tile << 16) + 0);
  // The new instance takes the empty place 0 and is not appended as 2, so the id of the instance
  // at place 1 stays valid.
  EXPECT_EQ(grass.AddInstance(0, spot, 0.0f, false), (tile << 16) + 0);
  EXPECT_EQ(grass.FindNearestInstance(CVector(spot.x + 1.0f, 1.0f, spot.z)), (tile << 16) + 0);
  // The grid ends well before 1000 and no grass is near, so there is no instance to return.
  EXPECT_EQ(grass.FindNearestInstance(CVector(1000.0f, 0.0f, 1000.0f)), -1);
  for (int id : {(tile << 16) + 0, (tile << 16) + 1}) grass.RemoveInstance(id);
  // The group of model 0 has lost its last instance and is gone.
  EXPECT_EQ(grass.GetTile(tile)->groupCount, 1);
  // The group of model 1 is still reached as group 1. Removing group 0 did not move it down, which
  // would have broken ids handed out earlier.
  grass.RemoveInstance((tile << 16) + (1 << 8));
  EXPECT_EQ(grass.GetTile(tile), nullptr);
}

// Positions off the grid and models not in the table are refused with a line.
TEST_F(GrassStoreTest, InstancesOutsideTheGridOrTableAreRefused) {
  ASSERT_TRUE(grass.AddModel(CStr("grass_a"), 0.3f, 0.9f));
  const float side = grass.GetTileSide();
  // A NaN compares false with everything, so a range check written the wrong way round would let
  // it through.
  const float nan = std::nanf("");
  const struct {
    int model;
    CVector at;
    int tile;  // -1: refused
  } cases[] = {
      {0, {-0.5f * side, 0, 0}, 0},  // truncation toward zero keeps it in column 0
      {0, {-1.5f * side, 0, 0}, -1},
      {0, {255.5f * side, 0, 255.5f * side}, 65535},
      {0, {256.0f * side, 0, 0}, -1},
      {0, {0, 0, 1e30f}, -1},
      {0, {nan, 0, 0}, -1},
      {1, {0, 0, 0}, -1},
      {-1, {0, 0, 0}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.at.x) + ", " + std::to_string(c.at.z) + " model " + std::to_string(c.model));
    LogTail log;
    const int id = grass.AddInstance(c.model, c.at, 0.0f, false);
    if (c.tile < 0) {
      // The test is for exactly -1 and not for any negative value: the first id of tile 65535 is
      // 0xFFFF0000, which is negative as an int but valid.
      EXPECT_EQ(id, -1);
      EXPECT_TRUE(log.Has("AddGrassInstance")) << log.Text();
    } else {
      // The cast comes before the shift because shifting a negative int would bring in sign bits
      // and turn tile 65535 into -1.
      EXPECT_EQ(int(uint32_t(id) >> 16), c.tile);
    }
  }
}

TEST_F(GrassStoreTest, RemovingARectangleKeepsWhatLiesOnItsEdge) {
  ASSERT_TRUE(grass.AddModel(CStr("grass_a"), 0.3f, 0.9f));
  // Two instances on the edges at 10 and 12, one between them and one beyond.
  for (float x : {10.0f, 11.0f, 12.0f, 20.0f}) grass.AddInstance(0, CVector(x, 0, 5.0f), 0.0f, false);
  // The comparison is strict on both sides, so of the four just the one at x = 11 is removed.
  grass.RemoveRectangle(CVector(10.0f, 0, 0), CVector(12.0f, 0, 10.0f));
  const std::string left = Dump(grass);
  EXPECT_NE(left.find("10,0,5"), std::string::npos) << left;
  EXPECT_NE(left.find("12,0,5"), std::string::npos) << left;
  EXPECT_EQ(left.find("11,0,5"), std::string::npos) << left;
  grass.RemoveRectangle(CVector(0, 0, 0), CVector(30.0f, 0, 10.0f));
  // An empty text means that the tiles are gone too; a tile left without instances would still
  // print its index.
  EXPECT_EQ(Dump(grass), "");
}

TEST_F(GrassStoreTest, RemovingAModelReindexesTheOthersGroups) {
  for (const char* name : {"grass_a", "grass_b", "grass_c"}) ASSERT_TRUE(grass.AddModel(CStr(name), 0.3f, 0.9f));
  grass.AddInstance(0, CVector(1, 0, 1), 0.0f, false);   // tile 0: only model 0
  grass.AddInstance(0, CVector(10, 0, 1), 0.0f, false);  // tile 3: models 0, 1, 2
  grass.AddInstance(1, CVector(10, 0, 1), 0.0f, false);
  grass.AddInstance(2, CVector(10, 0, 1), 0.0f, false);
  // Removing entry 0 moves the later models down by one, so the model index kept in each remaining
  // group has to go down with them.
  EXPECT_TRUE(grass.RemoveModel(CStr("GRASS_A")));
  EXPECT_FALSE(grass.RemoveModel(CStr("grass_a")));
  EXPECT_EQ(grass.GetModelCount(), 2);
  EXPECT_EQ(std::string(grass.GetModelName(0).c_str()), "grass_b");
  // Its only group belonged to the removed model, so the tile goes as well.
  EXPECT_EQ(grass.GetTile(0), nullptr);
  // Model 0 here is the former grass_b and model 1 the former grass_c.
  EXPECT_EQ(Dump(grass), "3/0: m0[10,0,1,0,1;] m1[10,0,1,0,1;]\n");
  EXPECT_EQ(grass.GetTile(3)->groupCount, 2);
}

TEST_F(GrassStoreTest, TheFileRoundTripsAlsoAfterRemovalsLeftHoles) {
  GrassFile file;
  file.names = {"grass_a", "grass_b"};
  file.lighting = {0.1f, 0.2f, 0.3f, 0.4f};
  // The reserved values 77 and -4 mean nothing to the test beyond having to come back unchanged,
  // sign included.
  file.Tile(5, 77, {{0, {{12.0f, 1.0f, 0.5f, 0.0f, 1.0f}, {12.5f, 2.0f, 0.5f, 1.0f, 0.0f}}}, {1, {{13.0f, 3.0f, 0.6f, 0.0f, 1.0f}}}});
  // The position (1, 3) lies nowhere near column 44 of row 1, which is tile 300. The load files
  // the instance under the index in the record, not under its position.
  file.Tile(300, -4, {{1, {{1.0f, 0.0f, 3.0f, 0.0f, 1.0f}}}});
  file.Write(FilePath("in.grass"));
  ASSERT_TRUE(grass.Load(CStr(FilePath("in.grass").c_str())));
  const std::string first = Dump(grass);
  EXPECT_EQ(first, "5/77: m0[12,1,0.5,0,1;12.5,2,0.5,1,0;] m1[13,3,0.6,0,1;]\n300/-4: m1[1,0,3,0,1;]\n");
  EXPECT_FLOAT_EQ(grass.GetModelLighting(1).x, 0.3f);
  EXPECT_FLOAT_EQ(grass.GetModelLighting(1).y, 0.4f);
  // Holes: the first instance of tile 5's first group and the whole of tile 300's group.
  grass.RemoveRectangle(11.9f, 0.4f, 12.1f, 0.55f);
  // This instance is found by its position although it is stored under tile 300. Were it missed,
  // the save below would count four instances, not three.
  grass.RemoveRectangle(0.5f, 2.5f, 1.5f, 3.5f);
  // An added instance goes to the tile its position gives, so tile 300 stays empty while the
  // number of tiles is two again.
  grass.AddInstance(1, CVector(1.0f, 0.0f, 3.0f), 0.0f, false);
  const std::string holes = Dump(grass);
  ASSERT_TRUE(grass.Save(CStr(FilePath("out.grass").c_str())));
  // Tile 5 keeps one instance of each model and the new tile has one, which makes two tiles and
  // three instances. The holes must not be counted.
  ExpectCountsMatch(FilePath("out.grass"), 2, 2, 3);
  // The store is emptied first, so the text compared below can only come from the saved file.
  grass.Clear();
  grass.Init();
  ASSERT_TRUE(grass.Load(CStr(FilePath("out.grass").c_str())));
  EXPECT_EQ(Dump(grass), holes);
  EXPECT_FLOAT_EQ(grass.GetModelLighting(0).y, 0.2f);
}

// File models that fail or repeat take no entry: their groups go to the entry the name has, or
// are dropped with a line, and a save writes the table's indexes.
TEST_F(GrassStoreTest, FileModelIndexesMapOntoTheTable) {
  const struct {
    const char* what;
    std::vector<std::string> names;
    bool lighting;
    std::string grass;
    bool dropped;
    std::vector<std::string> table;
    // The first lighting value expected for entry 0 of the table. It shows which pair of the
    // file's lighting ended up there.
    float light0;
  } cases[] = {
      {"the first model fails", {"missing", "grass_b"}, true, "1/0: m0[2,0,0,0,1;]\n", true, {"grass_b"}, 0.3f},
      {"a model twice", {"grass_a", "grass_a"}, true, "1/0: m0[1,0,0,0,1;] m0[2,0,0,0,1;]\n", false, {"grass_a"}, 0.1f},
      {"no lighting chunk", {"grass_a", "grass_b"}, false, "1/0: m0[1,0,0,0,1;] m1[2,0,0,0,1;]\n", false,
       {"grass_a", "grass_b"}, 0.3f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    grass.Clear();
    grass.Init();
    GrassFile file;
    file.names = c.names;
    file.hasLighting = c.lighting;
    // Pairs (0.1, 0.2) and (0.3, 0.4) belong to the file's models 0 and 1. When the first model
    // fails, grass_b becomes entry 0 and must bring its own 0.3 along. Without the chunk the
    // values are left out and the defaults 0.3 and 0.9 apply.
    file.lighting = {0.1f, 0.2f, 0.3f, 0.4f};
    // The x of each instance tells which of the file's groups it came from: 1 for the file's model
    // 0 and 2 for its model 1.
    file.Tile(1, 0, {{0, {{1.0f, 0.0f, 0.0f, 0.0f, 1.0f}}}, {1, {{2.0f, 0.0f, 0.0f, 0.0f, 1.0f}}}});
    file.Write(FilePath("map.grass"));
    LogTail log;
    ASSERT_TRUE(grass.Load(CStr(FilePath("map.grass").c_str())));
    EXPECT_EQ(Dump(grass), c.grass);
    EXPECT_EQ(log.Has("Error loading level grass: could not load model missing"), c.dropped) << log.Text();
    // A group is dropped when its model failed. With a repeated name both groups are kept and both
    // point to entry 0.
    EXPECT_EQ(log.Has("dropped"), c.dropped) << log.Text();
    std::vector<std::string> table;
    for (int i = 0; i < grass.GetModelCount(); ++i) table.emplace_back(grass.GetModelName(i).c_str());
    EXPECT_EQ(table, c.table);
    EXPECT_FLOAT_EQ(grass.GetModelLighting(0).x, c.light0);
    if (!c.lighting) {
      EXPECT_FLOAT_EQ(grass.GetModelLighting(1).y, 0.9f);
    }
    // The entry past the end must not have received the lighting of a model that took no place.
    EXPECT_EQ(grass.GetModelLighting(grass.GetModelCount()).x, 0.0f);
  }
}

TEST_F(GrassStoreTest, BadFilesAreRefusedWithALineNamingThem) {
  const std::string path = FilePath("bad.grass");
  const struct {
    const char* what;
    GrassFile file;
    const char* line;
    std::string grass;  // what stays loaded
  } cases[] = {
      {"another name record", [] { GrassFile f; f.name = "Grazz"; return f; }(), "Grass::Load - bad format for file ", ""},
      {"another version", [] { GrassFile f; f.version = 2; return f; }(), "Grass::Load - bad format version for file ", ""},
      {"51 models", [] { GrassFile f; f.names.assign(51, "grass_a"); return f; }(), "bad model or tile count", ""},
      {"more names than the chunk holds", [] { GrassFile f; f.names = {"grass_a"}; f.models = 2; return f; }(),
       "model names run past", ""},
      {"a short lighting chunk", [] { GrassFile f; f.names = {"grass_a"}; f.lighting = {0.5f}; return f; }(),
       "lighting chunk is short", ""},
      {"a tile outside the grid", [] {
         GrassFile f;
         f.names = {"grass_a"};
         f.lighting = {0.3f, 0.9f};
         // 65536 is the first index past the grid and -1 the last one before it. The good record
         // after them must still load, so a bad tile has to be skipped by its full length.
         f.Tile(65536, 0, {{0, {{1, 0, 0, 0, 1}}}});
         f.Tile(-1, 0, {{0, {{1, 0, 0, 0, 1}}}});
         f.Tile(2, 0, {{0, {{3, 0, 0, 0, 1}}}});
         return f;
       }(), "outside 0..65535", "2/0: m0[3,0,0,0,1;]\n"},
      {"a model index past the table", [] {
         GrassFile f;
         f.names = {"grass_a"};
         f.lighting = {0.3f, 0.9f};
         // The table has just entry 0, so the first group is dropped and the second one of the
         // same tile is kept.
         f.Tile(2, 0, {{1, {{1, 0, 0, 0, 1}}}, {0, {{3, 0, 0, 0, 1}}}});
         return f;
       }(), "dropped", "2/0: m0[3,0,0,0,1;]\n"},
      {"more tiles than bytes", [] {
         GrassFile f;
         f.names = {"grass_a"};
         f.lighting = {0.3f, 0.9f};
         f.Tile(2, 0, {{0, {{3, 0, 0, 0, 1}}}});
         // Set after Tile, which had counted 1. The loader reads the one record that is there,
         // stops when the bytes run out and keeps what it has.
         f.tiles = 1000;
         return f;
       }(), "tile records run past", "2/0: m0[3,0,0,0,1;]\n"},
      {"more instances than bytes", [] {
         GrassFile f;
         f.names = {"grass_a"};
         f.lighting = {0.3f, 0.9f};
         f.Tile(2, 0, {{0, {{3, 0, 0, 0, 1}}}});
         // Offset 16 is the first group's instance count, after the 12 byte head and the group's
         // model. At 20 bytes each the product is far beyond 32 bits, where it would come out as
         // -20, so the size check must not be done in that width.
         tln::block::PutU32(f.records.data(), 16, 0x7FFFFFFFu);
         return f;
       }(), "instances run past", ""},
      {"more groups than bytes", [] {
         GrassFile f;
         f.names = {"grass_a"};
         f.lighting = {0.3f, 0.9f};
         f.Tile(2, 0, {{0, {{3, 0, 0, 0, 1}}}});
         // Offset 4 is the tile's group count. Times the 8 bytes of a group's head it gives 2 to
         // the 33rd, which is 0 in 32 bits and would pass a careless check.
         tln::block::PutU32(f.records.data(), 4, 0x40000000u);
         return f;
       }(), "group count runs past", ""},
      {"an instance that is not a number", [] {
         GrassFile f;
         f.names = {"grass_a"};
         f.lighting = {0.3f, 0.9f};
         // The bad instance is left out and its neighbour in the same group stays.
         f.Tile(2, 0, {{0, {{std::nanf(""), 0, 0, 0, 1}, {3, 0, 0, 0, 1}}}});
         return f;
       }(), "not numbers", "2/0: m0[3,0,0,0,1;]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    grass.Clear();
    grass.Init();
    c.file.Write(path);
    LogTail log;
    // The result is not checked here because it differs between the cases; the log line and the
    // remaining grass are what tell them apart.
    grass.Load(CStr(path.c_str()));
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
    // The line must name the file, so that a broken one can be found from the log alone.
    EXPECT_TRUE(log.Has(path)) << log.Text();
    EXPECT_EQ(Dump(grass), c.grass);
  }
  LogTail log;
  EXPECT_FALSE(grass.Load(CStr(FilePath("absent.grass").c_str())));
  EXPECT_TRUE(log.Has("Grass::Load - could not read file " + FilePath("absent.grass"))) << log.Text();
}

TEST_F(GrassStoreTest, ShiftMovesTilesAndDropsThoseThatLeaveTheGrid) {
  ASSERT_TRUE(grass.AddModel(CStr("grass_a"), 0.3f, 0.9f));
  const float side = grass.GetTileSide();
  grass.AddInstance(0, CVector(0.5f * side, 0, 0.5f * side), 0.0f, false);      // tile 0
  grass.AddInstance(0, CVector(255.5f * side, 0, 0.5f * side), 0.0f, false);    // tile 255
  LogTail log;
  // One column and two rows on, and 1 up: the height of the instances moves along with x and z.
  grass.Shift(CVector(side, 1.0f, 2.0f * side));
  // Tile 0 moves to column 1, row 2; tile 255 would leave the grid.
  const tln::GrassTile* moved = grass.GetTile(2 * 256 + 1);
  ASSERT_NE(moved, nullptr);
  EXPECT_FLOAT_EQ(moved->groups[0]->instances[0]->x, 1.5f * side);
  EXPECT_FLOAT_EQ(moved->groups[0]->instances[0]->y, 1.0f);
  EXPECT_EQ(grass.GetTile(0), nullptr);
  // Index 768 is column 0 of row 3. Tile 255 would land there if its index were just raised by
  // 513, wrapping round to the other side of the grid.
  EXPECT_EQ(grass.GetTile(2 * 256 + 256), nullptr);
  EXPECT_TRUE(log.Has("1 tiles left the grass grid")) << log.Text();
}

// A second Init starts from an empty store.
TEST_F(GrassStoreTest, InitOnAnExistingGridClearsIt) {
  ASSERT_TRUE(grass.AddModel(CStr("grass_a"), 0.3f, 0.9f));
  grass.AddInstance(0, CVector(1, 0, 1), 0.0f, false);
  grass.Init();
  EXPECT_TRUE(grass.HasGrid());
  // The model table is emptied along with the tiles, so models have to be added again after a
  // second Init.
  EXPECT_EQ(grass.GetModelCount(), 0);
  EXPECT_EQ(Dump(grass), "");
}


// ---- the grass passes, over a recording renderer ----

class GrassPassTest : public GrassStoreTest {
 protected:
  void SetUp() override {
    GrassStoreTest::SetUp();
    Lines() = &lines;
    host.nameRegistry = [] { return Lines(); };
    Profilers() = &profilers;
    host.profilers = [] { return Profilers(); };
    // Handed over again because the host has gained two lookups since the base set it.
    tln::SetSceneHost(&host);
    // The draw distance is shared configuration that some of these tests change; its text is kept
    // here and put back in TearDown.
    drawDist = Cfg()->g_grassDrawDist.GetText().c_str();
    MakeTerrainWorld(client, land);
    level.SetLevelSize(8);
    client->GetWorld()->SetCurrentLevel(&level);
    ASSERT_TRUE(land->CreateFlat(0.0f));
    // The landscape's store is separate from the one the base filled, so it needs its own models.
    // They end up as entries 0 and 1.
    for (const char* name : {"grass_a", "grass_b"}) ASSERT_TRUE(Store().AddModel(CStr(name), 0.3f, 0.9f));
  }
  void TearDown() override {
    Cfg()->g_grassDrawDist.SetFromText(drawDist.c_str(), true);
    // The world goes first, while the profilers, the text lines and the host it may still reach
    // are in place.
    DropTerrainWorld(client, land);
    host.profilers = nullptr;
    Profilers() = nullptr;
    Lines() = nullptr;
    GrassStoreTest::TearDown();
  }
  static tln::NameRegistry*& Lines() {
    static tln::NameRegistry* r = nullptr;
    return r;
  }
  static tln::ProfilerStack*& Profilers() {
    static tln::ProfilerStack* p = nullptr;
    return p;
  }
  Grass& Store() { return land->GetGrass(); }
  tln::SceneGraph& Scene() { return *client->GetWorld()->GetSceneGraph(); }
  // The terrain tiles the current queue sees.
  void See(const std::vector<std::pair<int, int>>& tiles) {
    // Replaces the visible tiles of the current queue rather than adding to them, so a second call
    // starts over.
    tln::VisibleSet& set = Scene().GetQueue(Scene().GetCurrentQueue()).set;
    set.Clear();
    for (const auto& [x, z] : tiles) {
      tln::VisCell& cell = Scene().GetVisCell(x, z);
      cell.SetGridPos(x, z);
      set.AddCell(&cell);
    }
    // The passes append their lines, so the old ones are cleared here to let Report show just what
    // follows.
    lines.ResetTextLines();
  }
  // "DrawShaded(3, 0, <b x vertices>, 0, <b x triangles>)" of b instances of model m.
  std::string Draw(int m, int b) {
    const tln::GrassModel& model = Store().GetModel(m);
    return "DrawShaded(3, 0, " + std::to_string(b * model.vertexCount) + ", 0, " + std::to_string(b * model.triangleCount) + ")";
  }
  // The lines of the passes since See.
  std::vector<std::string> Report() const {
    std::vector<std::string> out;
    for (int i = 0; i < lines.GetTextLineCount(); ++i) out.emplace_back(lines.GetTextLine(i));
    return out;
  }
  // The nine lines one pass writes, in their order. Those fixed at 0 stay 0 in these tests, whose
  // counts differ only in the four numbers passed in and the draw calls.
  static std::vector<std::string> Nine(int polys, int dips, int instances, int far, int behind) {
    return {"grass polys = " + std::to_string(polys),
            "grass dips = " + std::to_string(dips),
            "grass tiles = 0",
            "grass instances = " + std::to_string(instances),
            "grass tiles cull s = 0",
            "grass tiles cull b = 0",
            "grass instances far away = " + std::to_string(far),
            "grass instances behind cam = " + std::to_string(behind),
            "grass instances cull = 0"};
  }

  // Declared before the scope that points to it, so it is destroyed after it.
  TerrainDrawRecorder recorder;
  RendererScope scope{&recorder};
  tln::NameRegistry lines;
  tln::ProfilerStack profilers;
  std::unique_ptr<tln::CClient> client;
  std::unique_ptr<tln::Landscape> land;
  tln::Level level;
  std::string drawDist;
};

// The camera sits at the origin looking along +z.
TEST_F(GrassPassTest, InstancesDrawFarthestFirstInBatchesOfTwentyFive) {
  // Sixty instances one unit apart in z, so distance order and z order are the same and the
  // batches come out as 25, 25 and 10.
  for (int i = 1; i <= 60; ++i) Store().AddInstance(0, CVector(1.0f, 0.0f, float(i)), 0.5f, false);
  See({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}});
  // Cleared last, so the log holds calls of the pass alone and none from the setup.
  recorder.log.clear();
  Store().Render();
  EXPECT_EQ(recorder.Lines({"DrawShaded"}), (std::vector<std::string>{Draw(0, 25), Draw(0, 25), Draw(0, 10)}));
  // An instance takes two registers, starting at 20: 25 of them fill 50, the last 10 fill 20. The
  // single register 9 is set once for the whole run of one model.
  EXPECT_EQ(recorder.Lines({"Registers"}),
            (std::vector<std::string>{"Registers(9, 1)", "Registers(20, 50)", "Registers(20, 50)", "Registers(20, 20)"}));
  // The last batch holds the ten nearest, the farthest of them first.
  EXPECT_EQ(recorder.registers[20], (std::vector<float>{1.0f, 0.0f, 10.0f, recorder.registers[20][3]}));
  EXPECT_EQ(recorder.registers[21], (std::vector<float>{std::sin(0.5f), std::cos(0.5f), 1.0f, 0.0f}));
  // The tenth instance of the batch sits at 20 + 2 * 9 = 38 and is the nearest one, at z = 1.
  EXPECT_EQ(recorder.registers[38], (std::vector<float>{1.0f, 0.0f, 1.0f, recorder.registers[38][3]}));
  // The model's bounds: x and z centres, the lowest y, and 0 for a model of no height.
  const tln::GrassModel& m = Store().GetModel(0);
  // The strip is flat, which makes the height 0; the last value expected below depends on it.
  ASSERT_EQ(m.boundsMax.y, m.boundsMin.y);
  EXPECT_EQ(recorder.registers[9], (std::vector<float>{(m.boundsMin.x + m.boundsMax.x) * 0.5f, m.boundsMin.y,
                                                       (m.boundsMin.z + m.boundsMax.z) * 0.5f, 0.0f}));
  // One triangle to an instance gives 60 polygons, drawn in 3 calls.
  EXPECT_EQ(Report(), Nine(60, 3, 60, 0, 0));
}

TEST_F(GrassPassTest, EachChangeOfModelStartsARun) {
  // Odd z gets model 0 and even z model 1, so going from far to near the models alternate.
  for (int i = 1; i <= 5; ++i) Store().AddInstance(i % 2 == 1 ? 0 : 1, CVector(1.0f, 0.0f, float(i)), 0.0f, false);
  See({{0, 0}});
  recorder.log.clear();
  Store().Render();
  // The distance order wins over fewer calls: instances of one model are not gathered across
  // another model between them.
  EXPECT_EQ(recorder.Lines({"DrawShaded"}),
            (std::vector<std::string>{Draw(0, 1), Draw(1, 1), Draw(0, 1), Draw(1, 1), Draw(0, 1)}));
  const std::vector<std::string> streams = recorder.Lines({"Stream"});
  ASSERT_EQ(streams.size(), 5u);
  // The farthest instance, at z = 5, is of model 0, so its vertices are bound first.
  EXPECT_EQ(streams[0], "Stream(0, " + std::to_string(Store().GetModel(0).vertexBuffer) + ")");
  EXPECT_EQ(streams[1], "Stream(0, " + std::to_string(Store().GetModel(1).vertexBuffer) + ")");
}

// At the draw distance is drawn; level with the camera's plane is not behind; behind is.
TEST_F(GrassPassTest, TheDistanceAndTheCameraPlaneBoundWhatIsCollected) {
  Cfg()->g_grassDrawDist.SetFromText("5", true);
  Store().AddInstance(0, CVector(0.0f, 0.0f, 5.0f), 0.0f, false);   // exactly at 5
  Store().AddInstance(0, CVector(4.0f, 0.0f, 0.0f), 0.0f, false);   // on the camera plane
  // Its distance is the root of 26, about 5.1.
  Store().AddInstance(0, CVector(1.0f, 0.0f, 5.0f), 0.0f, false);   // past 5
  Store().AddInstance(0, CVector(1.0f, 0.0f, -1.0f), 0.0f, false);  // behind
  See({{0, 0}});
  Store().Render();
  // Two instances are drawn in one call, one is counted as too far and one as behind the camera.
  EXPECT_EQ(Report(), Nine(2, 1, 2, 1, 1));
}

TEST_F(GrassPassTest, NothingHappensBelowADrawDistanceOfOne) {
  Store().AddInstance(0, CVector(1.0f, 0.0f, 1.0f), 0.0f, false);
  See({{0, 0}});
  // The "ls grass" profiler is not even started.
  tln::Profiler* timed = land->GetGrassProfiler();
  ASSERT_NE(timed, nullptr);
  for (const char* distance : {"0.5", "-3"}) {
    Cfg()->g_grassDrawDist.SetFromText(distance, true);
    recorder.log.clear();
    Store().RenderShadowed();
    Store().Render();
    // Nothing at all is sent, not even shader binds or registers.
    EXPECT_TRUE(recorder.log.empty()) << distance;
    // The report lines are left out as well, which differs from a pass that runs and finds no
    // grass: that one would write zeros.
    EXPECT_TRUE(Report().empty()) << distance;
    EXPECT_EQ(timed->GetStartStamp(), 0) << distance;
  }
  // Not a number counts as the default.
  Cfg()->g_grassDrawDist.SetFromText("nan", true);
  Store().Render();
  EXPECT_EQ(recorder.Lines({"DrawShaded"}).size(), 1u);
  EXPECT_NE(timed->GetStartStamp(), 0);
}

// The shadowed pass takes the frame's shadow tiles and flags them; the plain pass skips them.
TEST_F(GrassPassTest, AShadowedTileIsNotDrawnAgainByThePlainPass) {
  Store().AddInstance(0, CVector(1.0f, 0.0f, 1.0f), 0.0f, false);    // terrain tile (0, 0)
  Store().AddInstance(1, CVector(1.0f, 0.0f, 12.0f), 0.0f, false);   // terrain tile (0, 1)
  land->ClearTileLists();
  See({{0, 0}});
  // Drawing the terrain while just tile (0, 0) is seen puts that tile alone on the frame's list of
  // shadow tiles. Seeing both tiles afterwards does not add the second one.
  land->Render(4, 0);
  See({{0, 0}, {0, 1}});
  recorder.log.clear();
  // The order matters: the flags the plain pass looks at are set by the shadowed one.
  Store().RenderShadowed();
  Store().Render();
  // Each pass binds its own shaders and draws one tile. Model 0 stands on the shadowed tile and
  // model 1 on the other, so the draws show which tile went where.
  EXPECT_EQ(recorder.Lines({"DrawShaded", "Bind(grass"}),
            (std::vector<std::string>{"Bind(grassTest_sm_vs11.vs)", "Bind(grassTest_sm_ps20.ps)", Draw(0, 1),
                                      "Bind(grassTest_vs11.vs)", "Bind(grassTest_ps11.ps)", Draw(1, 1)}));
  // The shadowed pass places its instances from register 40 and the plain pass from 20.
  EXPECT_EQ(recorder.Lines({"Registers(40", "Registers(20"}),
            (std::vector<std::string>{"Registers(40, 2)", "Registers(20, 2)"}));
  // Each pass writes its own nine lines, and nothing clears them in between.
  std::vector<std::string> both = Nine(1, 1, 1, 0, 0);
  const std::vector<std::string> plain = Nine(1, 1, 1, 0, 0);
  both.insert(both.end(), plain.begin(), plain.end());
  EXPECT_EQ(Report(), both);
  // The shadowed pass reads the splits and the shadow texture.
  EXPECT_TRUE(recorder.Has("Set(grassTest_sm_ps20.ps, planesDist)"));
  EXPECT_TRUE(recorder.Has("Set(grassTest_sm_vs11.vs, g_ShadowMapMatrix)"));
}

// The passes' draw order: ascending on the upper half, equal keys in the order given, whatever
// the lower half holds; each case is checked against a stable comparison sort.
TEST(GrassDrawOrder, SortsOnTheKeyAndKeepsTheOrderOfEqualKeys) {
  // A fixed seed makes every run sort the same numbers, so a failure can be repeated.
  uint32_t seed = 12345u;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  const struct {
    const char* name;
    int count;
    // Clearing bits forces ties or leaves whole key bytes equal, which are the cases a sort by
    // bytes could get wrong.
    uint32_t keyMask;  // which key bits vary
  } cases[] = {
      {"empty", 0, 0xFFFFFFFFu},          {"one", 1, 0xFFFFFFFFu},
      {"all equal", 300, 0u},             {"lowest byte only", 700, 0x000000FFu},
      {"highest byte only", 700, 0xFF000000u}, {"middle bytes with ties", 2000, 0x00FF0F00u},
      {"any bits", 5000, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    std::vector<uint64_t> order;
    for (int i = 0; i < c.count; ++i) {
      // The lower half falls as the index rises, so that an order by the whole word would show.
      order.push_back((uint64_t(next() & c.keyMask) << 32) | uint64_t(uint32_t(c.count - i)));
    }
    std::vector<uint64_t> expected = order;
    // The reference looks at the key alone and is stable by definition, so ties keep the order in
    // which they were pushed.
    std::stable_sort(expected.begin(), expected.end(), [](uint64_t a, uint64_t b) { return (a >> 32) < (b >> 32); });
    // Passed in empty, so the sort has to size it. Whatever passes it makes between the two
    // vectors, the result must end up in order and not here.
    std::vector<uint64_t> scratch;
    Grass::SortByKey(order, scratch);
    EXPECT_EQ(order, expected) << c.name;
  }
}

}  // namespace
}  // namespace tln_test
