// The scene graph's upkeep: the forced transform refresh of a rectangle of cells, the nodes
// whose spheres hold a point, and the file of the level's visibility objects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/scene/VisibilityObject.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/temp_folder.h"

namespace tln_test {
namespace {

using tln::SgNode;

// Places nodes with known boxes in the scene grid, asks the scene graph to refresh, collect, save
// or load, and compares the outcome. Placed is the common way in: it sizes, moves, updates and
// inserts a node, in that order. The refresh case reads its result from a call list filled by the
// probes, the point query from an output vector. The visibility object cases reuse the fixture
// with a temporary folder and decode the written bytes themselves, so the writer is checked apart
// from the loader.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Notes each transform update: the node's tag, the arguments and the dirty bits it found.
template <class Base>
class Probe : public TestNode<Base> {
 public:
  Probe(std::vector<std::string>* log, const char* tag) : TestNode<Base>(nullptr, tag), m_calls(log), m_tag(tag) {}
  // Notes the call before handing it on, so the dirty bits are those found on entry, whatever the
  // base then does to them. Node 3,3 refreshed with onlyChanged false, force true and bits 7 gives
  // "3,3 01 7".
  int UpdateXForms(bool onlyChanged, bool force) override {
    if (m_calls)
      m_calls->push_back(m_tag + " " + std::to_string(onlyChanged) + std::to_string(force) + " " +
                         std::to_string(this->GetDirtyBits()));
    return TestNode<Base>::UpdateXForms(onlyChanged, force);
  }

 private:
  std::vector<std::string>* m_calls;
  std::string m_tag;
};

class SceneUpkeepTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    client->GetWorld()->SetCurrentLevel(&level);
  }
  // A node of class N with a box of half extents `half` at `at`, in the grid.
  template <class N>
  N* Placed(const CVector& at, const CVector& half, std::vector<std::string>* log, const char* tag) {
    N* n = new N(log, tag);
    sg->GetRoot().AddChild(n);
    n->hasShape = true;
    n->shape = Aabb(-half, half);
    n->SetOriginAbs(at);
    // Box and origin must be set by now, so that InsertNode finds the node up to date with its new
    // place. A probe logs this call too.
    n->UpdateXForms(false, true);
    sg->InsertNode(n);
    return n;
  }
  // The half puts the point in the middle of the cell: cell 3 gives 3.5 cell sizes, so a small box
  // there keeps clear of the neighbouring cells.
  static CVector CellCentre(int x, int z) {
    const float c = tln::GetSceneGridScale().cellSize;
    return CVector((float(x) + 0.5f) * c, 1.0f, (float(z) + 0.5f) * c);
  }
  tln::Level level;
};

TEST_F(SceneUpkeepTest, TheRefreshTakesTheCellsOfTheRectangleWithinTheLevel) {
  std::vector<std::string> calls;
  // Cells on both sides of the corner (3, 3), and the last cells of a level of 16, (15, 15), and
  // of 64, (63, 63).
  const std::pair<int, int> cells[] = {{0, 0}, {3, 0}, {0, 3}, {3, 3}, {4, 3}, {3, 4}, {15, 15}, {60, 60}, {63, 63}};
  for (auto [x, z] : cells) {
    const std::string tag = std::to_string(x) + "," + std::to_string(z);
    Placed<Probe<SgNode>>(CellCentre(x, z), CVector(1, 1, 1), &calls, tag.c_str())->SetName(CStr(tag.c_str()));
  }
  // A light beside the node of cell (3, 3): kinds go in order, the light's after the node's.
  Placed<Probe<tln::SgLightNode>>(CellCentre(3, 3), CVector(1, 1, 1), &calls, "light");
  struct Case {
    int levelSize;
    int x0, z0, x1, z1;
    std::vector<std::string> refreshed;
  } cases[] = {
      {64, -5, -5, 3, 3, {"0,0", "3,0", "0,3", "3,3", "light"}},
      {64, 60, 60, 70, 70, {"60,60", "63,63"}},
      {64, 64, 0, 70, 3, {}},
      {64, 0, 64, 3, 70, {}},
      {64, -9, -9, -1, 5, {}},
      {64, 4, 3, 3, 4, {}},
      {64, 3, 5, 4, 4, {}},
      {16, 0, 0, 100, 100, {"0,0", "3,0", "0,3", "3,3", "light", "4,3", "3,4", "15,15"}},
  };
  // Both corners are inclusive and cut to the level: -5 to 3 takes cells 0 to 3, and 0 to 100 in a
  // level of 16 ends at 15. A rectangle wholly outside, or with its first corner past its second
  // on either axis, refreshes nothing. In the expected order x runs fastest, then z.
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.levelSize << ": " << k.x0 << "," << k.z0 << " " << k.x1 << "," << k.z1);
    level.SetLevelSize(k.levelSize);
    // Drops the lines left by Placed and by the case before.
    calls.clear();
    sg->RefreshNodesInCells(k.x0, k.z0, k.x1, k.z1);
    std::vector<std::string> expected;
    // Each update is to be forced, not limited to changed nodes, and to find bits 7 set, even on
    // nodes an earlier case has refreshed.
    for (const std::string& tag : k.refreshed) expected.push_back(tag + " 01 7");
    EXPECT_EQ(expected, calls);
  }
}

TEST_F(SceneUpkeepTest, LightsAtAPointAreThoseWhoseSpheresHoldIt) {
  // Lights whose spheres are their boxes' as a plain node's are. Spheres of radius 5: the
  // boxes' half extents are (3, 4, 0).
  struct Light : TestNode<tln::SgLightNode> {
    Light(std::vector<std::string>* log, const char* tag) : TestNode<tln::SgLightNode>(log, tag) {}
    void UpdateBoundSphere() override { tln::SgNode::UpdateBoundSphere(); }
  };
  const CVector half(3, 4, 0);
  Light* a = Placed<Light>(CVector(2, 1, 2), half, nullptr, "a");
  Light* b = Placed<Light>(CVector(7, 1, 2), half, nullptr, "b");
  Light* c = Placed<Light>(CVector(652, 1, 650), half, nullptr, "c");
  Placed<Light>(CVector(kNan, kNan, kNan), half, nullptr, "nan");
  Node* other = Placed<Node>(CVector(2, 1, 2), half, nullptr, "node");
  SgNode* const kept = &sg->GetRoot();
  struct Case {
    const char* name;
    CVector point;
    std::vector<SgNode*> lights;
  } cases[] = {
      {"inside two", CVector(4.5f, 1, 2), {a, b}},
      {"on b's sphere", CVector(2, 1, 2), {a}},
      {"left of the level: cell 0", CVector(-1, 1, 2), {a}},
      {"beyond the level: the last cell", CVector(656, 1, 650), {c}},
      {"NaN point", CVector(kNan, 1, 2), {}},
  };
  // Distances along x against the radius 5: 4.5 is 2.5 from both a and b; 2 is exactly 5 from b,
  // and the edge counts as outside; -1 is 3 from a but 8 from b; 656 is 4 from c.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Starts with one entry, to show that the query appends and leaves what the vector held.
    std::vector<SgNode*> out{kept};
    sg->CollectLightsAtPoint(k.point, tln::SgLightNode::StaticClass(), out);
    std::vector<SgNode*> expected{kept};
    expected.insert(expected.end(), k.lights.begin(), k.lights.end());
    EXPECT_EQ(expected, out);
  }
  // The class picks the kind's list.
  std::vector<SgNode*> nodes;
  // Light a is centred on this very point, yet it is not collected: lights are not listed under
  // the plain node class.
  sg->CollectLightsAtPoint(CVector(2, 1, 2), SgNode::StaticClass(), nodes);
  EXPECT_EQ(std::vector<SgNode*>{other}, nodes);
}

// The file's little-endian record fields.
struct Record {
  int kind;
  int flag;
  float values[10];
};
// A record takes 45 bytes: 4 of kind, 1 of flag and ten floats of 4. A shorter tail is ignored.
std::vector<Record> Records(const std::string& bytes) {
  std::vector<Record> out;
  for (size_t at = 0; at + 45 <= bytes.size(); at += 45) {
    Record r{};
    uint32_t kind = 0;
    for (int i = 0; i < 4; ++i) kind |= uint32_t(uint8_t(bytes[at + size_t(i)])) << (8 * i);
    r.kind = int(kind);
    r.flag = uint8_t(bytes[at + 4]);
    // Copied bytewise because the floats start at offset 5 of the record, which is not aligned for
    // a float.
    std::memcpy(r.values, bytes.data() + at + 5, 40);
    out.push_back(r);
  }
  return out;
}

class VisObjectFileTest : public SceneUpkeepTest {
 protected:
  // The scene graph takes the disk path behind a colon; the test's own file helpers take it bare,
  // from DiskPath.
  CStr Path(const std::string& name) const { return CStr((":" + folder / name).c_str()); }
  std::string DiskPath(const std::string& name) const { return folder / name; }
  TempFolder folder{"tln_visobjects_"};
};

TEST_F(VisObjectFileTest, TheWrittenObjectsReadBackWithoutTheTerrainsPortals) {
  const CVector at(20, 3, 30), size(4, 6, 8), one(1, 1, 1);
  // Quaternions hold half angles: 0.3 here is a turn of 0.6 radians about y.
  Quaternion turn(0.0f, std::sin(0.3f), 0.0f, std::cos(0.3f));
  Quaternion still;
  const struct {
    int kind;
    CVector position;
    Quaternion rotation;
    CVector size;
    bool flag;
  } objects[] = {
      {32, CVector(10, 0, 10), still, one, false},
      {1, at, turn, size, true},
      {32, CVector(12, 0, 10), still, one, false},
      {4, CVector(5, 5, 5), still, CVector(2, 3, 1), false},
  };
  for (const auto& o : objects) {
    const int index = sg->CreateVisibilityObject(o.kind, &o.position, &o.rotation, &o.size);
    ASSERT_GE(index, 0);
    sg->GetVisibilityObjects()[size_t(index)]->SetFileFlag(o.flag);
  }
  sg->SaveVisibilityObjects(Path("visObjects.bin"));
  const std::string bytes = ReadFile(DiskPath("visObjects.bin"));
  // Four objects were made, but the two of kind 32 are left out: 2 records of 45 bytes.
  ASSERT_EQ(90u, bytes.size());
  EXPECT_FALSE(Exists(DiskPath("visObjects.bin.tmp")));
  const std::vector<Record> records = Records(bytes);
  EXPECT_EQ(1, records[0].kind);
  EXPECT_EQ(1, records[0].flag);
  EXPECT_EQ(4, records[1].kind);
  EXPECT_EQ(0, records[1].flag);

  // Read back into an empty list: kind, flag, position, size and rotation (up to its sign).
  for (tln::VisibilityObject* o : sg->GetVisibilityObjects()) delete o;
  // The list holds bare pointers: its objects are deleted just above, and it must be emptied
  // before the load fills it.
  sg->GetVisibilityObjects().clear();
  sg->LoadVisibilityObjects(Path("visObjects.bin"));
  ASSERT_EQ(2u, sg->GetVisibilityObjects().size());
  for (size_t i = 0; i < 2; ++i) {
    const auto& o = objects[i == 0 ? 1 : 3];
    SCOPED_TRACE(o.kind);
    const tln::VisibilityObject& got = *sg->GetVisibilityObjects()[i];
    EXPECT_EQ(o.kind, got.GetType());
    EXPECT_EQ(o.flag, got.GetFileFlag());
    const CVector gotSize = got.m_max - got.m_min;
    const float position[3] = {got.m_position.x, got.m_position.y, got.m_position.z};
    const float want[3] = {o.position.x, o.position.y, o.position.z};
    const float sizes[3][2] = {{gotSize.x, o.size.x}, {gotSize.y, o.size.y}, {gotSize.z, o.size.z}};
    for (int j = 0; j < 3; ++j) {
      EXPECT_FLOAT_EQ(want[j], position[j]);
      EXPECT_NEAR(sizes[j][1], sizes[j][0], 1e-5f);
    }
    const Quaternion& q = o.rotation;
    const float* r = records[i].values + 3;
    // A quaternion and its negation are the same rotation. A negative dot product means the file
    // holds the negated one, so its parts are flipped before comparing.
    const float sign = r[3] * q.w + r[0] * q.x + r[1] * q.y + r[2] * q.z < 0.0f ? -1.0f : 1.0f;
    EXPECT_NEAR(q.x, sign * r[0], 1e-6f);
    EXPECT_NEAR(q.y, sign * r[1], 1e-6f);
    EXPECT_NEAR(q.z, sign * r[2], 1e-6f);
    EXPECT_NEAR(q.w, sign * r[3], 1e-6f);
  }
}

TEST_F(VisObjectFileTest, AFileThatCannotBeCreatedIsLoggedAndTheOldOneKept) {
  const CVector at(1, 1, 1);
  const Quaternion still;
  ASSERT_EQ(0, sg->CreateVisibilityObject(1, &at, &still, &at));
  WriteFile(DiskPath("kept.bin"), "old");
  // A folder in the place of the temporary file makes its creation fail, before the old file is
  // touched.
  std::filesystem::create_directory(DiskPath("kept.bin.tmp"));
  LogTail tail;
  sg->SaveVisibilityObjects(Path("kept.bin"));
  EXPECT_TRUE(tail.Has("Scene Graph error: Can't create file: " + std::string(Path("kept.bin").c_str())))
      << tail.Text();
  EXPECT_EQ("old", ReadFile(DiskPath("kept.bin")));
}

}  // namespace
}  // namespace tln_test
