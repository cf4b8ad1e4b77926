// The level's visibility objects: the terrain's cells and portals, the global area, the
// objects file, the objects scripts make and move, and the per-cell visibility bits.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include "engine/scene/ClipVolume.h"
#include "engine/scene/VisibilityObject.h"
#include "platform/d3dx/d3dxmath.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/temp_folder.h"

namespace tln_test {
namespace {

using tln::Portal;
using tln::VisibilityObject;

// Appends one record field by field: 4 bytes of kind, 1 flag byte and 10 floats, so 4 + 1 + 40 =
// 45 bytes with no padding. Writing a struct whole would bring in alignment bytes after the flag
// and shift the floats.
void PutRecord(std::string& out, int kind, uint8_t flag, const CVector& pos, const Quaternion& rot, const CVector& size) {
  const float f[10] = {pos.x, pos.y, pos.z, rot.x, rot.y, rot.z, rot.w, size.x, size.y, size.z};
  out.append(reinterpret_cast<const char*>(&kind), 4);
  out.push_back(static_cast<char>(flag));
  out.append(reinterpret_cast<const char*>(f), sizeof f);
}

// Hands the world a level and a landscape that are members of the fixture. Both are still empty
// after SetUp, so a test that needs tiles or a level size sets them itself.
class VisObjectsTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    client->GetWorld()->SetCurrentLevel(&level);
    client->GetWorld()->SetLandscape(&land);
  }
  void TearDown() override {
    // Detached in the reverse order of SetUp and before the base tears down, because the world was
    // given addresses of members that die with the fixture right after TearDown.
    client->GetWorld()->SetLandscape(nullptr);
    client->GetWorld()->SetCurrentLevel(nullptr);
    SceneTest::TearDown();
  }
  size_t Count() { return sg->GetVisibilityObjects().size(); }
  tln::Level level;
  tln::Landscape land;
  // Expected positions are worked out from this size. The literals 15.36 and 35.84 used below are
  // 1.5 and 3.5 times 10.24, the middles of cells (1, 1) and (3, 3) for cells of that size.
  const float c = tln::GetSceneGridScale().cellSize;
};

TEST_F(VisObjectsTest, TheTerrainGetsACellPerSlotAndAPortalBetweenNeighbours) {
  // A flat terrain of 8 x 8 tiles at 10 whose first tile rises to 19 (its record's top is 20).
  level.SetLevelSize(8);
  // The terrain is made once for a level of 8 and then serves the smaller levels of the loop, so
  // its tiles cover every cell that is built.
  ASSERT_TRUE(land.CreateFlat(10.0f));
  land.SetGridHeight(3, 3, 19.0f);
  // Has to follow the height change: the cell heights checked below come from the tile records,
  // which must already hold the 19.
  land.BuildTileRecords();
  const float cell = land.GetCellSize();
  for (int size : {1, 2, 5}) {
    SCOPED_TRACE(size);
    sg->Clear();
    level.SetLevelSize(size);
    sg->BuildTerrainVisCells();
    // Each of the size rows has size - 1 neighbouring pairs, and so has each column: 0 portals for
    // size 1, 4 for size 2, 40 for size 5.
    EXPECT_EQ(static_cast<size_t>(2 * size * (size - 1)), Count());
    for (VisibilityObject* o : sg->GetVisibilityObjects()) {
      // Fatal on purpose: the cast on the next line is unchecked and holds for portals only.
      ASSERT_EQ(VisibilityObject::kTypePortal1, o->GetType());
      EXPECT_EQ(2u, static_cast<Portal*>(o)->GetCells().Size());
    }
    tln::VisCell& first = sg->GetVisCell(0, 0);
    // The middle of the first tile's 10 to 20. The extra 40 cells of height are split evenly about
    // it, so they widen m_min without moving the position.
    EXPECT_FLOAT_EQ(15.0f, first.m_position.y);
    EXPECT_FLOAT_EQ(-(10.0f + 40.0f * cell) / 2.0f, first.m_min.y);  // (20 - 10 + 40 x cell) / 2
    EXPECT_FLOAT_EQ(c * 0.5f, first.m_position.x);
    // Started at -1, which is no slot, so a GetGridPos that wrote nothing would not pass for size
    // 1, where the answer is 0.
    int gx = -1, gz = -1;
    sg->GetVisCell(size - 1, size - 1).GetGridPos(gx, gz);
    EXPECT_EQ(size - 1, gx);
    EXPECT_EQ(size - 1, gz);
    if (size > 1) {
      // The flat tile next to it spans 10 and 11.
      EXPECT_FLOAT_EQ(10.5f, sg->GetVisCell(1, 0).m_position.y);
    }
    // The global area is centred on the level in x and z but keeps a reach of 8 cells each way
    // whatever the size. Its box stands on its position, not about it: y runs from -285 to -285 +
    // 250 = -35.
    const tln::VisArea& global = sg->GetGlobalArea();
    EXPECT_FLOAT_EQ(size * c * 0.5f, global.m_position.x);
    EXPECT_FLOAT_EQ(-285.0f, global.m_position.y);
    EXPECT_FLOAT_EQ(size * c * 0.5f, global.m_position.z);
    EXPECT_FLOAT_EQ(-8.0f * c, global.m_min.x);
    EXPECT_FLOAT_EQ(0.0f, global.m_min.y);
    EXPECT_FLOAT_EQ(250.0f, global.m_max.y);
    EXPECT_FLOAT_EQ(8.0f * c, global.m_max.z);
  }
}

// With a level of 16 the global area spans the level exactly, 8 cells each way from its middle.
// The node's y of -101 to -100 lies inside the area's -285 to -35, so the area takes it although
// its x and z fall in an ordinary cell.
TEST_F(VisObjectsTest, ANodeMeetingTheGlobalAreaIsRegisteredThereOnly) {
  level.SetLevelSize(16);
  sg->BuildTerrainVisCells();
  Node* deep = Placed(&log, "deep");
  deep->hasShape = true;
  deep->shape = Aabb(CVector(80, -101, 80), CVector(81, -100, 81));
  // The shape is given by hand, so the transforms are updated before InsertNode, which places the
  // node by its box.
  deep->UpdateXForms(false, true);
  sg->InsertNode(deep);
  const std::vector<tln::SgNode*>& inArea = sg->GetGlobalArea().GetNodeList(0);
  // Counting the entries catches a node listed twice as well as one not listed.
  EXPECT_EQ(1u, static_cast<size_t>(std::count(inArea.begin(), inArea.end(), deep)));
  // By x and z alone the node belongs here: 80 to 81 lies in 7 x 10.24 = 71.68 to 81.92.
  EXPECT_TRUE(sg->GetVisCell(7, 7).GetNodeList(0).empty());
  sg->RemoveNodeFromGrid(deep);
  EXPECT_TRUE(sg->GetGlobalArea().GetNodeList(0).empty());
}

TEST_F(VisObjectsTest, TheObjectsFileMakesOneObjectPerWholeGoodRecord) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::string two = ReadFile(DataPath("scene/visobjects_two.bin"));
  // Two records of 45 bytes. The cases below append to this text, so their counts and the record
  // number in the log depend on it.
  ASSERT_EQ(90u, two.size());
  std::string kindTwo = two;
  // 2 is the type flag of a cell, and the file makes no cells: the record is passed over and the
  // two good objects before it stay.
  PutRecord(kindTwo, 2, 1, CVector(5, 5, 5), Quaternion(), CVector(1, 1, 1));
  std::string badValues = two;
  // One bad field per record, in turn position, rotation and size, so each check has to work
  // without help from the other two.
  PutRecord(badValues, 1, 1, CVector(nan, 5, 5), Quaternion(), CVector(1, 1, 1));
  PutRecord(badValues, 1, 1, CVector(5, 5, 5), Quaternion(0, 0, 0, nan), CVector(1, 1, 1));
  PutRecord(badValues, 4, 1, CVector(5, 5, 5), Quaternion(), CVector(1, std::numeric_limits<float>::infinity(), 1));
  struct Case {
    const char* name;
    std::string bytes;
    size_t objects;
    // Null means that the log is not looked at, not that it must be empty.
    const char* logged;
  } cases[] = {
      {"two records", two, 2, nullptr},
      {"empty", "", 0, nullptr},
      {"kind 2", kindTwo, 2, nullptr},
      {"partial tail", two + std::string(44, '\x01'), 2, " : 44 bytes after the last whole record dropped"},
      {"non-finite", badValues, 2, " : record 3 has a non-finite position, rotation or size; skipped"},
  };
  TempFolder folder("tln_visobj_");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    sg->Clear();
    const std::string path = folder.path() + "/visObjects.bin";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the load opens it. Binary mode keeps the bytes and the length as they are.
    std::ofstream(path, std::ios::binary).write(k.bytes.data(), static_cast<std::streamsize>(k.bytes.size()));
    LogTail tail;
    sg->LoadVisibilityObjects(CStr((":" + path).c_str()));
    // Fatal, since the block below indexes objects 0 and 1.
    ASSERT_EQ(k.objects, Count());
    if (k.objects == 2) {
      // Objects keep the order of the file, and the records appended after the two good ones must
      // not disturb them.
      VisibilityObject* area = sg->GetVisibilityObjects()[0];
      VisibilityObject* occluder = sg->GetVisibilityObjects()[1];
      EXPECT_EQ(VisibilityObject::kTypeArea, area->GetType());
      EXPECT_TRUE(area->GetFileFlag());
      EXPECT_EQ(VisibilityObject::kTypeOccluder, occluder->GetType());
      EXPECT_FALSE(occluder->GetFileFlag());
      EXPECT_FLOAT_EQ(40.0f, occluder->m_position.x);
      EXPECT_FLOAT_EQ(-3.0f, occluder->m_min.y);
      // Both lie in cells they were linked into.
      EXPECT_TRUE(sg->GetVisCell(1, 1).GetObjectList().Contains(static_cast<tln::VisArea*>(area)));
      EXPECT_TRUE(sg->GetVisCell(3, 3).GetOccluderSet().Contains(static_cast<tln::Occluder*>(occluder)));
    }
    if (k.logged) {
      EXPECT_TRUE(tail.Has("[ Scene Graph ] :" + path + k.logged)) << tail.Text();
    }
  }
  LogTail tail;
  // A file that can't be opened ends in a log line that repeats the path as given, its leading
  // colon included.
  sg->LoadVisibilityObjects(CStr(":/no/such/visObjects.bin"));
  EXPECT_TRUE(tail.Has("[ Scene Graph ] Can't open file : :/no/such/visObjects.bin")) << tail.Text();
}

// The kind a script passes is the object's type flag itself. 2, the flag of a cell, is refused
// along with 0 and 64, which name no kind.
TEST_F(VisObjectsTest, ScriptMadeObjectsTakeTheirKindAndRefuseBadValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const CVector at(15.36f, 2, 15.36f), size(4, 4, 4), bad(nan, 0, 0);
  const Quaternion turn, badTurn(0, 0, 0, nan);
  struct Case {
    int kind;
    int type;  // 0: refused
  } cases[] = {{1, VisibilityObject::kTypeArea},     {4, VisibilityObject::kTypeOccluder},
               {8, VisibilityObject::kTypePortal0},  {16, VisibilityObject::kTypePortal2},
               {32, VisibilityObject::kTypePortal1}, {2, 0}, {0, 0}, {64, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.kind);
    // A new object goes to the end of the list, so its index equals the count from before; a
    // refused one leaves the count alone.
    const size_t before = Count();
    const int index = sg->CreateVisibilityObject(k.kind, &at, &turn, &size);
    if (k.type == 0) {
      EXPECT_EQ(-1, index);
      EXPECT_EQ(before, Count());
      continue;
    }
    ASSERT_EQ(static_cast<int>(before), index);
    EXPECT_EQ(k.type, sg->GetVisibilityObjects()[static_cast<size_t>(index)]->GetType());
  }
  // One bad argument at a time with the others good: position, rotation, size, then a missing
  // position.
  EXPECT_EQ(-1, sg->CreateVisibilityObject(1, &bad, &turn, &size));
  EXPECT_EQ(-1, sg->CreateVisibilityObject(1, &at, &badTurn, &size));
  EXPECT_EQ(-1, sg->CreateVisibilityObject(1, &at, &turn, &bad));
  EXPECT_EQ(-1, sg->CreateVisibilityObject(1, nullptr, &turn, &size));

  // Moving an area to cell (3, 3): out of its old cell, into the new one, every queue dirty.
  for (int q = 0; q < tln::SceneGraph::kRenderQueueCount; ++q) sg->SetQueueDirty(q, false);
  const CVector there(35.84f, 2, 35.84f);
  // Count() is the first index past the end.
  EXPECT_FALSE(sg->TransformVisibilityObject(static_cast<unsigned>(Count()), &there, &turn, &size));
  EXPECT_FALSE(sg->TransformVisibilityObject(0, &bad, &turn, &size));
  // Refused moves must leave the queues clean. This has to be checked before the move that
  // succeeds, which marks them all.
  EXPECT_FALSE(sg->IsQueueDirty(0));
  // Object 0 is the area made by the first case of the table.
  auto* area = static_cast<tln::VisArea*>(sg->GetVisibilityObjects()[0]);
  ASSERT_TRUE(sg->TransformVisibilityObject(0, &there, &turn, &size));
  for (int q = 0; q < tln::SceneGraph::kRenderQueueCount; ++q) EXPECT_TRUE(sg->IsQueueDirty(q)) << q;
  EXPECT_FALSE(sg->GetVisCell(1, 1).GetObjectList().Contains(area));
  EXPECT_TRUE(sg->GetVisCell(3, 3).GetObjectList().Contains(area));
}

// A node is listed in its cell until an area is made over it. Making the area only puts the node
// in the regrid set; the change of lists comes with the next frame.
TEST_F(VisObjectsTest, ANewAreaSendsTheNodesOfItsCellsToBePlacedAgain) {
  Node* n = Placed(&log, "n");
  n->hasShape = true;
  n->shape = Aabb(CVector(15, 1, 15), CVector(16, 2, 16));
  n->UpdateXForms(false, true);
  sg->InsertNode(n);
  ASSERT_TRUE(sg->GetVisCell(1, 1).GetNodeList(0).size() == 1);
  const CVector at(15.36f, 2, 15.36f), size(4, 4, 4);
  const Quaternion turn;
  // Checked before the area exists, so that the entry found afterwards can only come from making
  // it.
  EXPECT_FALSE(sg->GetRegridSet().Contains(n));
  sg->CreateVisibilityObject(1, &at, &turn, &size);
  EXPECT_TRUE(sg->GetRegridSet().Contains(n));
  // Runs the placement: the node leaves the list of cell (1, 1) and appears once in the area's.
  Frame();
  auto* area = static_cast<tln::VisArea*>(sg->GetVisibilityObjects()[0]);
  EXPECT_EQ(1u, area->GetNodeList(0).size());
  EXPECT_TRUE(sg->GetVisCell(1, 1).GetNodeList(0).empty());
}

// A camera at (x, 1, z) looking along +z, 90 degrees wide, near 1, far 30.
tln::ClipVolume Camera(float x, float z) {
  Matrix44 projection, camera;
  D3DXMatrixPerspectiveFovLH(&projection, 1.5707964f, 1.0f, 1.0f, 30.0f);
  camera._41 = x, camera._42 = 1.0f, camera._43 = z;
  tln::ClipVolume v;
  v.BuildFromCamera(projection, camera);
  return v;
}

TEST_F(VisObjectsTest, VisibleCellsGetTheBitAndOthersLoseItWhileOtherBitsStay) {
  // With no landscape the cells are tested as flat squares at height 0, which is what the probe
  // boxes below are.
  client->GetWorld()->SetLandscape(nullptr);
  struct Case {
    int levelSize;
    float camX, camZ;
  } cases[] = {{4, 20.0f, -5.0f}, {8, 3.0f, 30.0f}, {1, 5.0f, -1.0f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.levelSize);
    level.SetLevelSize(k.levelSize);
    tln::ClipVolume volume = Camera(k.camX, k.camZ);
    // Every cell starts with bits 1 and 4; a second run must clear what the first set.
    tln::ClipVolume everything;
    // A default volume has no planes, so no cell is outside it and the bit given is set
    // everywhere.
    sg->UpdateVisibleCells(&everything, 1);
    sg->UpdateVisibleCells(&everything, 4);
    // Only bit 1 is up for change here: a visible cell ends at 1 + 4 = 5 and a hidden one at 4.
    sg->UpdateVisibleCells(&volume, 1);
    int seen = 0;
    for (int z = 0; z < k.levelSize; ++z) {
      for (int x = 0; x < k.levelSize; ++x) {
        const float box[6] = {x * c, 0, z * c, (x + 1) * c, 0, (z + 1) * c};
        // Each cell is tested with its own copy and a full plane mask, so that nothing a test
        // leaves in the volume reaches the next cell.
        tln::ClipVolume probe = volume;
        probe.ResetPlaneMask();
        const bool visible = probe.TestAabb(false, box, CVector()) != 0;
        seen += visible;
        EXPECT_EQ(visible ? 5 : 4, sg->GetCellBits(x, z)) << x << "," << z;
      }
    }
    // Keeps the comparison meaningful: the camera must see some cells and miss others. A level of
    // one cell can't do both, so the second half is skipped there.
    EXPECT_GT(seen, 0);
    if (k.levelSize > 1) {
      EXPECT_LT(seen, k.levelSize * k.levelSize);
    }
  }
}

TEST_F(VisObjectsTest, AnObjectReachingPastTheLevelIsLinkedToTheLevelsCellsOnly) {
  level.SetLevelSize(8);
  ASSERT_TRUE(land.CreateFlat(10.0f));
  land.BuildTileRecords();
  // Shrinking the level after the terrain was made for 8 leaves tiles past the level's edge, so it
  // is the level's size that must stop the linking.
  level.SetLevelSize(4);
  sg->BuildTerrainVisCells();
  // Over the whole level and far past it on every side, the grid's origin included.
  const CVector at(2 * c, 10, 2 * c), size(100 * c, 100, 100 * c);
  const Quaternion turn;
  const int index = sg->CreateVisibilityObject(1, &at, &turn, &size);
  // Fatal, because a refusal's -1 would turn into a huge index in the cast below.
  ASSERT_GE(index, 0);
  auto* area = static_cast<tln::VisArea*>(sg->GetVisibilityObjects()[static_cast<size_t>(index)]);
  // 4 x 4 cells, though the box reaches many more slots of the grid.
  EXPECT_EQ(area->GetCells().Size(), 16u);
  for (const auto& [x, z] : {std::pair{0, 0}, std::pair{3, 0}, std::pair{0, 3}, std::pair{3, 3}})
    EXPECT_TRUE(sg->GetVisCell(x, z).GetObjectList().Contains(area)) << x << "," << z;
  // Cells past the level's size are never placed: no object is linked to them.
  for (const auto& [x, z] : {std::pair{4, 0}, std::pair{0, 4}, std::pair{63, 63}})
    EXPECT_FALSE(sg->GetVisCell(x, z).GetObjectList().Contains(area)) << x << "," << z;
}

}  // namespace
}  // namespace tln_test
