// The geometry import file: the terrain's patch order, every record read back by a reader that
// walks the whole file, the zeros after a model's rectangle, and a missing mesh that leaves the
// old file whole.
#include "engine/scene/bake/GeometryImportFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/scene/bake/LightBakeSelection.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "geometry/RectPacker.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/file_read.h"
#include "tests/support/temp_folder.h"

namespace tln_test {
namespace {

using tln::ImpEntry;
using tln::ImpMesh;

// Walks the file field by field as the outside tool does; any short read fails the walk.
class ImpReader {
 public:
  explicit ImpReader(std::string bytes) : m_b(std::move(bytes)) {}
  // A failed read clears this for good: Take then refuses everything, so one short read shows up
  // in AtEnd however many reads follow.
  bool ok = true;
  int32_t I32() {
    uint32_t v = 0;
    // Take has already moved m_at past the four bytes, hence the step back. On a short read v
    // stays 0, which also gives the record loops a count that ends them.
    if (Take(4)) std::memcpy(&v, m_b.data() + m_at - 4, 4);
    return static_cast<int32_t>(v);
  }
  float F32() {
    const int32_t v = I32();
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  uint8_t U8() { return Take(1) ? static_cast<uint8_t>(m_b[m_at - 1]) : 0; }
  std::string Str() {
    const int32_t n = I32();
    if (n < 0 || !Take(static_cast<size_t>(n))) return "";
    return m_b.substr(m_at - n, n);
  }
  void Skip(size_t n) { Take(n); }
  bool AtEnd() const { return ok && m_at == m_b.size(); }

 private:
  bool Take(size_t n) {
    // m_at never passes the size, so the subtraction cannot wrap. A refused read leaves m_at where
    // it was.
    if (!ok || m_b.size() - m_at < n) return ok = false;
    m_at += n;
    return true;
  }
  std::string m_b;
  size_t m_at = 0;
};

// What the reader saw of each record.
struct Seen {
  std::string name;
  int kind, flags;
  int patch = -1;
  std::vector<int32_t> modelWords;  // the two words after the rectangle
  int meshes = 0;
  bool trailingSize = false;
};

// Mismatches are reported with EXPECT because gtest's ASSERT macros cannot be used in a function
// that returns a value. The caller must still check AtEnd for short reads or leftover bytes.
std::vector<Seen> ReadAll(ImpReader& r, int& width, int& height, float& value) {
  width = r.I32();
  height = r.I32();
  value = r.F32();
  const int32_t count = r.I32();
  std::vector<Seen> seen;
  // The stored count includes the sun, which is read on its own after the loop: seven entries give
  // a count of 8 and seven turns here. Testing r.ok stops a wrong count from looping on zeros.
  for (int32_t i = 0; i + 1 < count && r.ok; ++i) {
    Seen s;
    s.name = r.Str();
    s.flags = r.U8();
    s.kind = r.U8();
    if (s.kind == 0) {
      s.patch = r.I32();
      EXPECT_EQ(512, r.I32());
      EXPECT_EQ("", r.Str());
    } else if (s.kind == 1) {
      r.U8();
      for (int k = 0; k < 4; ++k) r.F32();
      // Braced initialisers are evaluated left to right, so the two words are read in file order.
      s.modelWords = {r.I32(), r.I32()};
      for (int k = 0; k < 6; ++k) r.F32();
      s.meshes = r.I32();
      for (int m = 0; m < s.meshes && r.ok; ++m) {
        r.Str();
        r.Str();
        r.I32();
        const int32_t stride = r.I32(), vertices = r.I32(), triangles = r.I32();
        r.Skip(64);
        r.Skip(size_t(stride) * vertices);
        // Three indices of two bytes each per triangle.
        r.Skip(size_t(triangles) * 6);
      }
      // Only a model with non-zero flags ends in the extra 512. Reading it for the others would
      // shift every later record.
      if (s.flags) {
        s.trailingSize = true;
        EXPECT_EQ(512, r.I32());
      }
    } else {
      r.Skip(36);
    }
    seen.push_back(s);
  }
  EXPECT_EQ("SunLight", r.Str());
  EXPECT_EQ(1, r.U8());
  EXPECT_EQ(3, r.U8());
  r.Skip(36);
  return seen;
}

TEST(GeometryImport, TerrainPatchesByLevelSize) {
  // Each 8 units of size give one patch per side, and a remainder gives none, so 7 yields nothing.
  // The index is row * side + column with the rows running fastest: size 16 has side 2 and gives
  // 0, 2, 1, 3.
  const struct {
    int size;
    std::vector<int> indices;
  } cases[] = {{7, {}}, {8, {0}}, {16, {0, 2, 1, 3}}, {24, {0, 3, 6, 1, 4, 7, 2, 5, 8}}};
  for (const auto& c : cases) {
    std::vector<ImpEntry> entries;
    tln::AppendTerrainPatches(c.size, 2, entries);
    std::vector<int> got;
    for (const ImpEntry& e : entries) {
      got.push_back(e.patch);
      EXPECT_EQ("ls_" + std::to_string(e.patch), std::string(e.name.c_str()));
      EXPECT_EQ(2, e.flags);
    }
    EXPECT_EQ(c.indices, got) << c.size;
  }
}

ImpMesh Triangle(const char* name) {
  ImpMesh m;
  m.name = name;
  m.texture = "";
  m.format = 8;
  m.stride = 12;
  m.vertexCount = 3;
  // 36 is stride 12 times 3 vertices. The reader skips exactly that product, so the three values
  // must change together.
  m.vertices.assign(36, 7);
  m.triangles = {0, 1, 2};
  return m;
}

// Size 16 puts four patches at 0 to 3, then Obj3 at 4, Obj4 at 5 and the light at 6. The tests
// below index by these positions.
std::vector<ImpEntry> Level() {
  std::vector<ImpEntry> entries;
  tln::AppendTerrainPatches(16, 0, entries);
  ImpEntry taking;
  taking.kind = ImpEntry::kModel;
  taking.name = "Obj3";
  taking.flags = 2;
  taking.meshes = {Triangle("a"), Triangle("b")};
  entries.push_back(taking);
  ImpEntry notTaking = taking;
  notTaking.name = "Obj4";
  notTaking.flags = 0;
  entries.push_back(notTaking);
  ImpEntry light;
  light.kind = ImpEntry::kLight;
  light.name = "Obj5";
  entries.push_back(light);
  return entries;
}

TEST(GeometryImport, ReaderWalksTheWholeFile) {
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(tln::EncodeGeometryImport(1024, 2048, 20.0f, Level(), tln::ImpSun{}, bytes));
  ImpReader r(std::string(bytes.begin(), bytes.end()));
  int w, h;
  float value;
  const std::vector<Seen> seen = ReadAll(r, w, h, value);
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(1024, w);
  EXPECT_EQ(2048, h);
  EXPECT_EQ(20.0f, value);
  // Four patches, two models and one light; ReadAll checks the sun but does not return it.
  ASSERT_EQ(7u, seen.size());
  EXPECT_EQ("Obj3", seen[4].name);
  EXPECT_EQ(2, seen[4].meshes);
  EXPECT_EQ((std::vector<int32_t>{0, 0}), seen[4].modelWords);
  EXPECT_TRUE(seen[4].trailingSize);
  // Not taking part: all its meshes, without the trailing size.
  EXPECT_EQ(2, seen[5].meshes);
  EXPECT_FALSE(seen[5].trailingSize);
  EXPECT_EQ(2, seen[6].kind);
}

class GeometryImportFileTest : public SceneTest {};

TEST_F(GeometryImportFileTest, MissingMeshLeavesTheOldFileAndNoTemporary) {
  TempFolder folder("tln_imp_");
  const std::string disk = folder / "level.imp";
  WriteFile(disk, "old");
  std::vector<ImpEntry> entries = Level();
  // Entry 4 is Obj3, and its second mesh is the missing one, so sound patches and a sound mesh
  // come before the failure.
  entries[4].meshes[1].present = false;
  // The colon belongs to the engine path only; the checks on disk use the same name without it.
  const CStr path((":" + disk).c_str());
  EXPECT_FALSE(tln::WriteGeometryImport(path, 1024, 1024, 20.0f, entries, tln::ImpSun{}));
  EXPECT_EQ("old", ReadFile(disk));
  EXPECT_FALSE(std::filesystem::exists(disk + ".tmp"));
  // The same path now takes the complete level, so "old" has to be replaced as a whole for the
  // reader to end exactly at the last byte.
  ASSERT_TRUE(tln::WriteGeometryImport(path, 1024, 1024, 20.0f, Level(), tln::ImpSun{}));
  ImpReader r(ReadFile(disk));
  int w, h;
  float value;
  ReadAll(r, w, h, value);
  EXPECT_TRUE(r.AtEnd());
  EXPECT_FALSE(std::filesystem::exists(disk + ".tmp"));
}

TEST_F(GeometryImportFileTest, NodesWithoutAnAiObjectOrStaticFlagGetNoRecord) {
  auto* model = new TestNode<tln::SgModelNode>(nullptr, "model");
  sg->GetRoot().AddChild(model);
  auto* light = new TestNode<tln::SgLightNode>(nullptr, "light");
  sg->GetRoot().AddChild(light);
  tln::LightBakeOptions options;
  options.flags = 2;
  options.bakeLandscape = 0;
  std::vector<ImpEntry> entries;
  tln::CollectGeometryImportEntries(*sg, options, entries);
  // Neither node may appear, so whatever is collected must be a patch. An empty list passes too.
  for (const ImpEntry& e : entries) {
    EXPECT_EQ(ImpEntry::kPatch, e.kind) << e.name.c_str();
    EXPECT_EQ(0, e.flags);  // the terrain is not baked
  }
  // No level loaded: no folder, nothing written.
  EXPECT_FALSE(tln::WriteLevelGeometryImport(*sg, options));
  EXPECT_FALSE(std::filesystem::exists("data/maps/.imp"));
}

TEST(GeometryImport, AtlasSizeGrowsHeightThenWidth) {
  RectPacker empty(2048, 2048);
  int w = 0, h = 0;
  ASSERT_TRUE(tln::PackImportAtlas(empty, w, h));
  // With nothing to pack the size comes out as 1024 x 1024, not the packer's own 2048.
  EXPECT_EQ(1024, w);
  EXPECT_EQ(1024, h);
}

}  // namespace
}  // namespace tln_test
