// The light-map layout: the atlas placement of the bake's meshes and the coordinate file
// "lightUvSet.bin" (written in key order, read back record by record, damaged files refused
// at their first bad record with a line naming the file).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "geometry/RectPacker.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/temp_folder.h"

namespace tln_test {
namespace {

using tln::LightMapMeshEntry;
using tln::LightMapObject;
using tln::LightUvSet;

// The file's little-endian words.
struct Bytes {
  std::string s;
  Bytes& Int(int32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(static_cast<uint32_t>(v) >> (8 * i)));
    return *this;
  }
  Bytes& Float(float f) {
    int32_t v;
    std::memcpy(&v, &f, 4);
    return Int(v);
  }
};

class LightUvSetTest : public SceneTest {
 protected:
  CStr Path(const std::string& name) const { return CStr((":" + folder / name).c_str()); }
  std::string DiskPath(const std::string& name) const { return folder / name; }
  std::vector<int> Keys() const {
    std::vector<int> keys;
    for (const auto& [key, set] : sg->GetLightUvSets()) keys.push_back(key);
    return keys;
  }
  TempFolder folder{"tln_lightuv_"};
};

TEST_F(LightUvSetTest, SavedFileHoldsEveryEntryInKeyOrder) {
  sg->GetLightUvSet(7)->meshes = {{0.25f, 0.5f}};
  // A mesh without a light map (type 1) and one of two vertices.
  sg->GetLightUvSet(3)->meshes = {{}, {0.0f, 1.0f, 0.125f, 0.75f}};
  // Asked for by a node, never filled: an empty record.
  EXPECT_EQ(0, sg->GetLightUvSet(5)->GetMeshCount());
  ASSERT_TRUE(sg->SaveLightUvSets(Path("lightUvSet.bin")));
  Bytes want;
  want.Int(3);
  want.Int(3).Int(2).Int(0).Int(2).Float(0.0f).Float(1.0f).Float(0.125f).Float(0.75f);
  want.Int(5).Int(0);
  want.Int(7).Int(1).Int(1).Float(0.25f).Float(0.5f);
  EXPECT_EQ(want.s, ReadFile(DiskPath("lightUvSet.bin")));
  EXPECT_FALSE(Exists(DiskPath("lightUvSet.bin.tmp")));
}

TEST_F(LightUvSetTest, LoadReplacesTheFilesKeysAndKeepsTheOthers) {
  sg->GetLightUvSet(9)->meshes = {{1.0f, 2.0f}};
  sg->GetLightUvSet(4)->meshes = {{7.0f, 7.0f}, {}};
  Bytes file;
  file.Int(3);
  file.Int(4).Int(1).Int(1).Float(0.5f).Float(0.5f);
  file.Int(-2).Int(0);
  // The same key again: the later record holds; its first mesh has no light map.
  file.Int(4).Int(2).Int(0).Int(2).Float(0.1f).Float(0.2f).Float(0.3f).Float(0.4f);
  WriteFile(DiskPath("lightUvSet.bin"), file.s);
  LogTail tail;
  sg->LoadLightUvSets(Path("lightUvSet.bin"));
  EXPECT_EQ(0, tail.Count()) << tail.Text();
  EXPECT_EQ((std::vector<int>{-2, 4, 9}), Keys());
  EXPECT_EQ((std::vector<std::vector<float>>{{}, {0.1f, 0.2f, 0.3f, 0.4f}}), sg->GetLightUvSet(4)->meshes);
  EXPECT_EQ(0, sg->GetLightUvSet(-2)->GetMeshCount());
  EXPECT_EQ((std::vector<std::vector<float>>{{1.0f, 2.0f}}), sg->GetLightUvSet(9)->meshes);

  // What was read is written again, byte for byte the same records.
  ASSERT_TRUE(sg->SaveLightUvSets(Path("again.bin")));
  sg->Clear();
  EXPECT_TRUE(Keys().empty());
  sg->LoadLightUvSets(Path("again.bin"));
  EXPECT_EQ((std::vector<int>{-2, 4, 9}), Keys());
  EXPECT_EQ((std::vector<std::vector<float>>{{}, {0.1f, 0.2f, 0.3f, 0.4f}}), sg->GetLightUvSet(4)->meshes);
}

TEST_F(LightUvSetTest, DamagedFilesStopAtTheirFirstBadRecord) {
  const std::string good = Bytes().Int(1).Int(1).Int(1).Float(0.5f).Float(0.25f).s;  // key 1, one vertex
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> keys;  // what the map holds afterwards
    const char* logged;     // after "Warning: Bad file: <path>"
  } cases[] = {
      {"empty", "", {}, ": the object count is cut off"},
      {"count above the bytes", Bytes().Int(-1).s + good, {1}, ": 4294967295 objects do not fit its 24 bytes"},
      {"count above the records", Bytes().Int(2).s + good, {1}, ": record 1: the record's key and mesh count are cut off"},
      {"negative mesh count", Bytes().Int(2).s + good + Bytes().Int(2).Int(-1).s, {1},
       ": record 1: its mesh count does not fit the bytes left"},
      {"mesh count above the bytes", Bytes().Int(1).Int(2).Int(0x7FFFFFFF).Int(0).s, {},
       ": record 0: its mesh count does not fit the bytes left"},
      {"vertex count above the bytes", Bytes().Int(1).Int(2).Int(1).Int(0x10000000).Float(1.0f).s, {},
       ": record 0: a mesh's vertex count does not fit the bytes left"},
      {"negative vertex count", Bytes().Int(1).Int(2).Int(1).Int(-3).s, {},
       ": record 0: a mesh's vertex count does not fit the bytes left"},
      {"vertex count cut off", Bytes().Int(1).Int(2).Int(2).Int(1).Float(1.0f).Float(1.0f).s, {}, ": record 0: a mesh's vertex count is cut off"},
      {"bytes after the records", Bytes().Int(1).s + good + "xyz", {1}, ": 3 bytes after the last record are not read"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    sg->Clear();
    WriteFile(DiskPath("bad.bin"), k.bytes);
    LogTail tail;
    sg->LoadLightUvSets(Path("bad.bin"));
    EXPECT_EQ(k.keys, Keys());
    const std::string line = tail.LineWith("Warning: Bad file: " + std::string(Path("bad.bin").c_str()));
    EXPECT_NE(std::string::npos, line.find(k.logged)) << tail.Text();
    if (!k.keys.empty()) {
      EXPECT_EQ((std::vector<std::vector<float>>{{0.5f, 0.25f}}), sg->GetLightUvSet(1)->meshes);
    }
  }
}

TEST_F(LightUvSetTest, MissingAndUnwritableFilesKeepWhatThereWas) {
  sg->GetLightUvSet(2)->meshes = {{0.5f, 0.5f}};
  {
    LogTail tail;
    sg->LoadLightUvSets(Path("none.bin"));
    EXPECT_TRUE(tail.Has("Warning: Can't open file: " + std::string(Path("none.bin").c_str()))) << tail.Text();
    EXPECT_EQ((std::vector<int>{2}), Keys());
  }
  // The temporary name is taken by a folder: nothing can be created.
  WriteFile(DiskPath("kept.bin"), "old");
  std::filesystem::create_directory(DiskPath("kept.bin.tmp"));
  {
    LogTail tail;
    EXPECT_FALSE(sg->SaveLightUvSets(Path("kept.bin")));
    EXPECT_TRUE(tail.Has("Error: Can't create file: " + std::string(Path("kept.bin").c_str()))) << tail.Text();
    EXPECT_EQ("old", ReadFile(DiskPath("kept.bin")));
  }
  // The target is a folder: the written bytes cannot replace it and go.
  std::filesystem::create_directory(DiskPath("folder.bin"));
  EXPECT_FALSE(sg->SaveLightUvSets(Path("folder.bin")));
  EXPECT_FALSE(Exists(DiskPath("folder.bin.tmp")));
  EXPECT_TRUE(std::filesystem::is_directory(DiskPath("folder.bin")));
}

TEST_F(LightUvSetTest, AtlasPlacesTheFlaggedMeshesAndRefusesTooBigOnes) {
  tln::SgNode node;
  node.SetName(CStr("Obj12"));
  std::vector<LightMapObject> objects(2);
  objects[0].node = &node;
  objects[0].flags = 2;
  objects[0].meshes.resize(2);
  objects[0].meshes[0].width = 100;
  objects[0].meshes[0].height = 50;
  objects[0].meshes[1].meshIndex = 1;
  objects[0].meshes[1].width = 4096;
  objects[0].meshes[1].height = 2;
  // Not flagged: no rectangle, yet its entry is still set from the packer's answers.
  objects[1].meshes.resize(1);
  objects[1].meshes[0].width = 8;
  objects[1].meshes[0].height = 8;
  objects[1].meshes[0].u = 0.5f;
  RectPacker packer(2048, 2048);
  packer.SetBorder(3);
  LogTail tail;
  ASSERT_TRUE(sg->AddToLightMapAtlas(objects, packer));
  EXPECT_TRUE(tail.Has("[ ERROR ] Can't add mesh to light map : Obj12, meshId = 1 ! Too big size !")) << tail.Text();
  const LightMapMeshEntry& placed = objects[0].meshes[0];
  EXPECT_EQ(0, placed.rectId);
  EXPECT_EQ(0, placed.page);
  EXPECT_EQ(128, placed.pageWidth);
  EXPECT_EQ(128, placed.pageHeight);
  EXPECT_FLOAT_EQ(3.0f / 128, placed.u);
  EXPECT_FLOAT_EQ(3.0f / 128, placed.v);
  EXPECT_FLOAT_EQ(100.0f / 128, placed.du);
  EXPECT_FLOAT_EQ(50.0f / 128, placed.dv);
  for (const LightMapMeshEntry* none : {&objects[0].meshes[1], &objects[1].meshes[0]}) {
    EXPECT_EQ(-1, none->rectId);
    EXPECT_EQ(-1, none->page);
    EXPECT_EQ(0.0f, none->u);
    EXPECT_EQ(0.0f, none->v);
    EXPECT_EQ(1.0f, none->du);
    EXPECT_EQ(1.0f, none->dv);
  }

  // A side that fits the page but not inside its borders: no atlas.
  RectPacker tight(64, 64);
  tight.SetBorder(3);
  std::vector<LightMapObject> wide(1);
  wide[0].flags = 1;
  wide[0].meshes.resize(1);
  wide[0].meshes[0].width = 64;
  wide[0].meshes[0].height = 2;
  LogTail failed;
  EXPECT_FALSE(sg->AddToLightMapAtlas(wide, tight));
  EXPECT_TRUE(failed.Has("[ ERROR ]Can't create atlas for this map !!!")) << failed.Text();
}

}  // namespace
}  // namespace tln_test
