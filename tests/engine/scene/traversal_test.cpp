// The visibility pass's steps: the portal traversal (landscape flood, doors, cycles,
// occluders), the grid collection and the node collection.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/scene/ClipVolume.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/scene/VisibleSet.h"
#include "engine/scene/nodes/sgNodeSoundSource.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/texture_table_renderer.h"
#include "tests/engine/scene/view_fixture.h"

namespace {

using tln::ClipVolume;
using tln::Occluder;
using tln::Portal;
using tln::VisArea;
using tln::VisCell;
using tln::VisibleSet;

using tln_test::Place;

using tln_test::Projection;

// The camera at the origin looking along +z, as the narrowing asks it; records the occluder
// draws.
class CameraRenderer : public tln_test::TextureTableRenderer {
 public:
  // The calls are kept as text in the order they arrive, so one vector comparison checks the
  // order, the arguments and the number of draws together.
  std::vector<std::string> calls;
  std::vector<Matrix44> worlds;

  CVector GetCameraPosition() override { return CVector(); }
  void GetCameraMatrix(CMatrix* out) override { *out = CMatrix(); }
  void GetProjectionMatrix(CMatrix* out) override { *out = Projection(); }
  void GetViewProjMatrix(CMatrix* out) override { *out = Projection(); }
  void SetDrawState(int a, int b) override { calls.push_back("draw state " + std::to_string(a) + " " + std::to_string(b)); }
  void PushWorldMatrix(const CMatrix* world) override {
    calls.push_back("push world");
    // Stores a copy, so the matrix can still be read after the traversal has returned.
    worlds.push_back(*world);
  }
  void DrawIndexedPrimitive(int kind, int minVertex, int vertices, int startIndex, int primitives) override {
    calls.push_back("draw " + std::to_string(kind) + " " + std::to_string(minVertex) + " " + std::to_string(vertices) +
                    " " + std::to_string(startIndex) + " " + std::to_string(primitives));
  }
  void PopWorldMatrix() override { calls.push_back("pop world"); }
};

// Uses the same projection as CameraRenderer and a default matrix for the camera, so the volume
// handed to the traversal and the answers the renderer gives describe one view.
ClipVolume CameraVolume() {
  ClipVolume v;
  v.BuildFromCamera(Projection(), Matrix44());
  return v;
}

// Links a door both ways with an area, as the cell links would.
void Join(Portal& door, VisArea& area) {
  // Both directions are needed: an area finds its doors through its own portal list, and a door
  // finds the areas behind it through its area list.
  door.AddArea(&area);
  area.AddPortal(&door);
}

// Duplicates and order are lost here, so a test that cares about "listed once" also compares the
// set's size or the expected number with the raw count.
template <class T>
std::set<T*> AsSet(T* const* list, int count) {
  return std::set<T*>(list, list + count);
}

// A landscape of n x n cells of 10 units (y -5 .. 5), each joined to its neighbour in x and in
// z by a thin kind-1 portal, as the scene graph builds its grid.
struct Landscape {
  int n;
  // Stored row by row, cell (x, z) at index z * n + x. Cells and portals refer to each other by
  // address, so each is allocated separately and stays put while the vectors grow.
  std::vector<std::unique_ptr<VisCell>> cells;
  std::vector<std::unique_ptr<Portal>> portals;

  // All cells are created before the first portal, since a portal links a cell to its neighbour at
  // x + 1 or z + 1, which must already exist. Edge cells get no portal outwards, which makes 2 * n
  // * (n - 1) portals: 480 for n = 16 and 8064 for n = 64.
  explicit Landscape(int size) : n(size) {
    for (int z = 0; z < n; ++z) {
      for (int x = 0; x < n; ++x) {
        cells.push_back(std::make_unique<VisCell>());
        Place(*cells.back(), CVector(10.0f * x + 5, 0, 10.0f * z + 5), CVector(5, 5, 5));
        cells.back()->SetGridPos(x, z);
      }
    }
    for (int z = 0; z < n; ++z) {
      for (int x = 0; x < n; ++x) {
        // The portal lies on the face the two cells share. Cells (0, 0) and (1, 0) are centred at
        // x = 5 and x = 15 with half size 5, so their portal is at x = 10, z = 5, and spans the
        // full face in y and z.
        if (x + 1 < n) Join(Cell(x, z), Cell(x + 1, z), CVector(10.0f * (x + 1), 0, 10.0f * z + 5), CVector(0.0025f, 5, 5));
        if (z + 1 < n) Join(Cell(x, z), Cell(x, z + 1), CVector(10.0f * x + 5, 0, 10.0f * (z + 1)), CVector(5, 5, 0.0025f));
      }
    }
  }
  VisCell& Cell(int x, int z) { return *cells[static_cast<size_t>(z * n + x)]; }
  // Inside the struct this overload hides the free Join. It also links differently: a grid portal
  // is tied to its cells with Link, while a door and an area are added to each other's lists.
  void Join(VisCell& a, VisCell& b, const CVector& at, const CVector& half) {
    portals.push_back(std::make_unique<Portal>(1));
    Place(*portals.back(), at, half);
    portals.back()->Link(&a);
    portals.back()->Link(&b);
  }
};

// The kind-1 portal test as the flood makes it: the portal's world box, a little wider.
bool PortalPasses(const ClipVolume& frustum, const Portal& p) {
  const float e = 1.1920929e-7f;
  // The box is laid out as the three minimums followed by the three maximums. m_min and m_max are
  // relative to the portal's position, so the position is added to both.
  const float box[6] = {p.m_position.x + p.m_min.x - e, p.m_position.y + p.m_min.y - e, p.m_position.z + p.m_min.z - e,
                        p.m_position.x + p.m_max.x + e, p.m_position.y + p.m_max.y + e, p.m_position.z + p.m_max.z + e};
  return frustum.TestAabb(false, box, CVector()) != 0;
}

// Computes the expected cells with a plain breadth-first search and compares them with what
// Traverse lists. The two may visit cells in different orders, so the comparison is made on sets.
TEST(Traversal, LandscapeFloodReachesTheConnectedCellsWhosePortalsPassEachOnce) {
  Landscape land(16);
  Matrix44 camera;  // at (80, 2, 15) looking along +z
  camera._41 = 80, camera._42 = 2, camera._43 = 15;
  Matrix44 projection;
  D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 1.0f, 60.0f);
  ClipVolume frustum;
  frustum.BuildFromCamera(projection, camera);
  // A closed door cuts one way through.
  for (const auto& p : land.portals) {
    // This is the portal at z = 30 straight ahead of the camera. Cells beyond it, such as (8, 5),
    // can then be reached only by a detour through neighbouring columns.
    if (p->GetCells().Contains(&land.Cell(8, 2)) && p->GetCells().Contains(&land.Cell(8, 3))) p->SetEnabled(false);
  }

  // Cell (8, 1) covers x 80 to 90 and z 10 to 20, so the camera at (80, 2, 15) is on its left
  // face. The search and the traversal must start from the same cell for their results to be
  // comparable.
  VisCell& start = land.Cell(8, 1);
  // Connected through passing, enabled portals, breadth first from the camera's cell.
  std::set<VisCell*> want{&start};
  std::deque<VisCell*> open{&start};
  while (!open.empty()) {
    VisCell* cell = open.front();
    open.pop_front();
    for (Portal* p : *cell->GetPortalSet(1)) {
      if (!p->IsEnabled() || !PortalPasses(frustum, *p)) continue;
      for (VisCell* next : p->GetCells()) {
        // insert reports true only for a cell not seen before, so each cell is queued once and the
        // loop ends. A portal's cells include the one being expanded, which is already in the set
        // and is skipped the same way.
        if (want.insert(next).second) open.push_back(next);
      }
    }
  }
  // Guards the comparison below against being trivial: the view must take in a fair number of
  // cells, yet stay well short of the grid's 256, so that both reaching and rejecting are
  // exercised.
  ASSERT_GT(want.size(), 10u);
  ASSERT_LT(want.size(), 100u);

  auto set = std::make_unique<VisibleSet>();
  // Restarts the index counter before the first index is drawn, so the run does not depend on
  // indexes handed out by earlier tests.
  tln::ResetPortalIndex();
  start.Traverse(&frustum, nullptr, 1, tln::NextPortalIndex(), set.get());
  EXPECT_EQ(want, AsSet(set->cells, set->cellCount));
  EXPECT_EQ(want.size(), static_cast<size_t>(set->cellCount));  // each once
  EXPECT_FALSE(want.count(&land.Cell(8, 0)));                    // behind the eye
  EXPECT_TRUE(want.count(&land.Cell(8, 5)));
  for (int i = 0; i < set->portalCount; ++i) EXPECT_TRUE(PortalPasses(frustum, *set->portals[i]));
  EXPECT_EQ(static_cast<size_t>(set->portalCount), AsSet(set->portals, set->portalCount).size());
  for (VisCell* cell : want) EXPECT_EQ(1, cell->GetVisibleFrame());
}

TEST(Traversal, FloodOverTheWholeGridListsEveryCellAndDropsPortalsBeyondTheList) {
  // 64 x 64 cells and 8064 portals in view: the flood goes 4096 cells deep.
  Landscape land(64);
  // A default volume has no planes and holds every point, so no portal is rejected and only the
  // links limit the flood.
  const ClipVolume everything;
  auto set = std::make_unique<VisibleSet>();
  land.Cell(0, 0).Traverse(&everything, nullptr, 1, 1, set.get());
  EXPECT_EQ(4096, set->cellCount);
  EXPECT_EQ(4096u, AsSet(set->cells, set->cellCount).size());
  // The 8064 portals do not fit, so the list stops at its capacity. The cell checks around this
  // one show that a full portal list does not stop the flood itself.
  EXPECT_EQ(VisibleSet::kPortalCapacity, set->portalCount);
  for (const auto& cell : land.cells) EXPECT_EQ(1, cell->GetVisibleFrame());
  // With 4096 cells listed, a further add is refused with false and leaves the count unchanged.
  EXPECT_FALSE(set->AddCell(land.cells[0].get()));
  EXPECT_EQ(4096, set->cellCount);
}

// An area that records the indexes it is entered with.
class CountingArea : public VisArea {
 public:
  std::vector<unsigned> entries;
  void Traverse(const ClipVolume* frustum, tln::VisibilityObject* from, int frame, unsigned index,
                VisibleSet* out) override {
    // Asked before the base call, while the area's state is still that of the arrival. A refused
    // entry is passed on to the base class but not recorded, so entries counts accepted entries.
    if (CanTraverse(frame, index)) entries.push_back(index);
    VisArea::Traverse(frustum, from, frame, index, out);
  }
};

// Runs the same scene for two frames, because the door keeps its clip volume from one frame to the
// next and the result of frame 2 depends on what frame 1 left in it.
TEST(Traversal, FarAreasAreTestedAgainstTheDoorsNarrowedFrustum) {
  CameraRenderer renderer;
  tln_test::RendererScope scope(&renderer);
  const ClipVolume camera = CameraVolume();
  VisArea room, ahead, aside, behindRoom;
  // Spans z -0.5 to 10.5, so the room holds both the eye at the origin and the door at z = 10.
  Place(room, CVector(0, 0, 5), CVector(5, 5, 5.5f));
  Portal door(0), backDoor(0);
  Place(door, CVector(0, 0, 10), CVector(0.5f, 0.5f, 0.1f));
  Place(backDoor, CVector(0, 0, -10), CVector(0.5f, 0.5f, 0.1f));
  // Seen from the origin, the door's half width of 0.5 at z = 10 widens to about 1.5 at z = 30 and
  // 2 at z = 40. This box reaches x = 1 and fits inside; the next one starts at x = 14 and is well
  // outside.
  Place(ahead, CVector(0, 0, 35), CVector(1, 1, 5));   // straight through the door
  Place(aside, CVector(15, 0, 35), CVector(1, 1, 5));  // in view, but not through the door
  Place(behindRoom, CVector(0, 0, -30), CVector(5, 5, 5));
  for (VisArea* area : {&room, &ahead, &aside}) Join(door, *area);
  Join(backDoor, room);
  Join(backDoor, behindRoom);

  // The rows must run in this order on the same door. In frame 1 the area to the side still
  // passes, as the door's volume is no tighter than the camera's; in frame 2 the door's own
  // narrowing shuts it out.
  const struct {
    int frame;
    std::set<VisArea*> want;
  } frames[] = {
      // A door's volume starts holding every point: its first narrowing copies the camera's.
      {1, {&room, &ahead, &aside}},
      {2, {&room, &ahead}},
  };
  for (const auto& f : frames) {
    SCOPED_TRACE(f.frame);
    auto set = std::make_unique<VisibleSet>();
    tln::ResetPortalIndex();
    room.Traverse(&camera, nullptr, f.frame, tln::NextPortalIndex(), set.get());
    EXPECT_EQ(f.want, AsSet(set->areas, set->areaCount));
    EXPECT_EQ(std::set<Portal*>{&door}, AsSet(set->portals, set->portalCount));
    // The door behind the eye narrows nothing.
    EXPECT_EQ(0u, backDoor.GetClip().planeCount);
  }
  EXPECT_EQ(6u, door.GetClip().planeCount);
  EXPECT_EQ(2, door.GetVisibleFrame());
}

// The index tells one arrival from another within a frame: the hall is entered again when it is
// reached with a new index, while the visible set still lists it a single time.
TEST(Traversal, AnAreaSeenThroughTwoDoorsIsEnteredOncePerDoor) {
  const ClipVolume everything;  // every narrowing of it copies it
  VisArea room;
  CountingArea hall;
  Place(room, CVector(0, 0, 5), CVector(5, 5, 5));
  Place(hall, CVector(0, 0, 40), CVector(20, 5, 10));
  Portal left(0), right(0), shut(0);
  Place(left, CVector(-2, 0, 10), CVector(0.5f, 1, 0.1f));
  Place(right, CVector(2, 0, 10), CVector(0.5f, 1, 0.1f));
  Place(shut, CVector(0, 0, 10), CVector(0.5f, 1, 0.1f));
  shut.SetEnabled(false);
  for (Portal* door : {&left, &right, &shut}) {
    Join(*door, room);
    Join(*door, hall);
  }
  auto set = std::make_unique<VisibleSet>();
  tln::ResetPortalIndex();
  room.Traverse(&everything, nullptr, 1, tln::NextPortalIndex(), set.get());
  ASSERT_EQ(2u, hall.entries.size());
  EXPECT_NE(hall.entries[0], hall.entries[1]);
  // The room and the hall. The portal count below is also 2, since the disabled door is neither
  // passed nor listed.
  EXPECT_EQ(2, set->areaCount);  // listed once
  EXPECT_EQ(2, set->portalCount);
}

// The ring is walked both ways from a: through ab to b and bc to c, and through ca to c and bc to
// b. Each walk ends at the door leading back to a, which is still being traversed and refuses
// entry. That gives one entry for a and two each for b and c.
TEST(Traversal, APortalCycleDoesNotReenterAnAreaItIsInside) {
  const ClipVolume everything;
  CountingArea a, b, c;
  for (CountingArea* area : {&a, &b, &c}) Place(*area, CVector(0, 0, 10), CVector(10, 10, 10));
  Portal ab(0), bc(0), ca(0);
  for (Portal* door : {&ab, &bc, &ca}) Place(*door, CVector(0, 0, 10), CVector(1, 1, 1));
  Join(ab, a), Join(ab, b), Join(bc, b), Join(bc, c), Join(ca, c), Join(ca, a);
  auto set = std::make_unique<VisibleSet>();
  tln::ResetPortalIndex();
  a.Traverse(&everything, nullptr, 1, tln::NextPortalIndex(), set.get());
  EXPECT_EQ(1u, a.entries.size());
  // The other two are reached from either side of the ring.
  EXPECT_EQ(2u, b.entries.size());
  EXPECT_EQ(2u, c.entries.size());
  EXPECT_EQ(3, set->areaCount);
  EXPECT_EQ(3, set->portalCount);
  // The traversing mark must be lowered on the way out; an object left marked would be refused as
  // if it were still being walked. One area and one door are checked through their common base.
  for (tln::VisibilityObject* o : {static_cast<tln::VisibilityObject*>(&a), static_cast<tln::VisibilityObject*>(&ab)})
    EXPECT_FALSE(o->IsTraversing());
}

TEST(Traversal, CellsDrawTheirOccludersOnceAFrame) {
  CameraRenderer renderer;
  tln_test::RendererScope scope(&renderer);
  const ClipVolume everything;
  VisCell near, far;
  Place(near, CVector(5, 0, 5), CVector(5, 5, 5));
  Place(far, CVector(5, 0, 15), CVector(5, 5, 5));
  Portal side(1);
  Place(side, CVector(5, 0, 10), CVector(5, 5, 0.0025f));
  side.Link(&near);
  side.Link(&far);
  Occluder shared, turned;
  Place(shared, CVector(5, 0, 10), CVector(1, 1, 1));
  Matrix44 m;
  D3DXMatrixRotationY(&m, 1.5707964f);
  // The translation sits in the fourth row of the matrix, set after the rotation has filled it in.
  m._41 = 10, m._43 = 5;
  turned.Set(CVector(0, 0, 0), CVector(2, 4, 6), &m, true);
  // The shared occluder hangs on both cells and the turned one on the far cell alone, so three
  // links must yield two draws. The near cell draws first, which makes the turned occluder's
  // matrix the second one recorded.
  shared.Link(&near);
  shared.Link(&far);
  turned.Link(&far);

  auto set = std::make_unique<VisibleSet>();
  near.Traverse(&everything, nullptr, 1, 1, set.get());
  const std::string draw = "draw 3 0 14 0 12";
  EXPECT_EQ((std::vector<std::string>{"draw state 1 0", "push world", draw, "pop world", "draw state 1 0",
                                      "push world", draw, "pop world"}),
            renderer.calls);
  EXPECT_EQ((std::set<Occluder*>{&shared, &turned}), AsSet(set->occluders, set->occluderCount));
  EXPECT_EQ(2, set->occluderCount);
  // The unit box's matrix: the axes times the size, at the position plus the unturned centre.
  ASSERT_EQ(2u, renderer.worlds.size());
  const Matrix44& w = renderer.worlds[1];
  // The box from (0, 0, 0) to (2, 4, 6) has size (2, 4, 6) and centre (1, 2, 3). The rows are the
  // columns of m times the size: (0, 0, 1) * 2, (0, 1, 0) * 4 and (-1, 0, 0) * 6. The last row is
  // (10, 0, 5) + (1, 2, 3) = (11, 2, 8), with the centre added as it is, not rotated.
  const float want[4][4] = {{0, 0, 2, 0}, {0, 4, 0, 0}, {-6, 0, 0, 0}, {11, 2, 8, 1}};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(want[r][c], w.m[r][c], 1e-5f) << r << " " << c;
  }
}

// Here the cells are visited one by one, without walking through portals. The objects around x = 0
// are linked to both cells and would be listed twice if the frame stamp did not stop the second
// cell.
TEST(Traversal, GridCollectionListsEachObjectOnceAFrame) {
  const ClipVolume camera = CameraVolume();
  VisCell a, b;
  Place(a, CVector(-5, 0, 30), CVector(5, 5, 5));
  Place(b, CVector(5, 0, 30), CVector(5, 5, 5));
  VisArea across, behind;
  Place(across, CVector(0, 0, 30), CVector(3, 2, 2));
  Place(behind, CVector(0, 0, -30), CVector(3, 2, 2));
  Portal door(2), side(1);
  Place(door, CVector(0, 0, 30), CVector(0.5f, 1, 0.5f));
  Place(side, CVector(0, 0, 30), CVector(0.0025f, 5, 5));
  Occluder wall;
  Place(wall, CVector(0, 0, 30), CVector(1, 1, 1));
  for (VisCell* cell : {&a, &b}) {
    across.Link(cell);
    door.Link(cell);
    side.Link(cell);
    wall.Link(cell);
  }
  // Linked to a cell that is collected, but placed at z = -30 behind the camera, so its absence
  // from the lists shows that linked areas are tested against the frustum.
  behind.Link(&a);
  // The second round uses the same objects with a new frame number: a stamp from frame 1 must not
  // keep them out of frame 2.
  for (int frame : {1, 2}) {
    SCOPED_TRACE(frame);
    auto set = std::make_unique<VisibleSet>();
    a.CollectVisible(&camera, frame, set.get());
    b.CollectVisible(&camera, frame, set.get());
    EXPECT_EQ((std::vector<VisCell*>{&a, &b}), std::vector<VisCell*>(set->cells, set->cells + set->cellCount));
    EXPECT_EQ((std::vector<VisArea*>{&across}), std::vector<VisArea*>(set->areas, set->areas + set->areaCount));
    EXPECT_EQ((std::set<Portal*>{&door, &side}), AsSet(set->portals, set->portalCount));
    EXPECT_EQ(2, set->portalCount);
    EXPECT_EQ((std::vector<Occluder*>{&wall}), std::vector<Occluder*>(set->occluders, set->occluders + set->occluderCount));
    EXPECT_EQ(frame, across.GetVisibleFrame());
  }
  // Cells are not stamped by the grid collection; the door narrowed nothing.
  EXPECT_EQ(0, a.GetVisibleFrame());
  EXPECT_EQ(0u, door.GetClip().planeCount);
}

// ---- node collection --------------------------------------------------------------------------

using tln_test::Node;

// Inherits the constructors, so Make can build it like any other node. Its answer to
// IsAlphaBlended sends it to the blended list instead of a class list.
class BlendedNode : public Node {
 public:
  using Node::Node;
  bool IsAlphaBlended() override { return true; }
};
using SoundNode = tln_test::TestNode<tln::SgSoundSourceNode>;
using LightNode = tln_test::TestNode<tln::SgLightNode>;

class NodeCollectionTest : public tln_test::SceneTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first; the tests and Make rely on the scene graph and log it
    // provides.
    tln_test::SceneTest::SetUp();
    lists = std::make_unique<tln::VisibleNodeLists>();
  }
  // A node with a box of half size 1 at at, under parent (the root when null).
  template <class N = Node>
  N* Make(const char* tag, const CVector& at, tln::SgNode* parent = nullptr) {
    N* n = new N(&log, tag);
    (parent ? parent : &sg->GetRoot())->AddChild(n);
    n->hasShape = true;
    n->shape = Aabb(CVector(-1, -1, -1), CVector(1, 1, 1));
    n->SetOriginAbs(at);
    n->UpdateXForms(false, true);
    n->RebuildObb();
    return n;
  }
  // The names of the nodes listed, class lists in order, then the blended list.
  std::vector<std::string> Listed() const {
    // Entries read like "4 lamp" or "blended glass". Sorting by class hides the order of
    // collection across classes: a deep node of class 0 comes out ahead of its parent of class 4.
    std::vector<std::string> out;
    for (int c = 0; c < tln::VisibleNodeLists::kClassCount; ++c) {
      for (int i = 0; i < lists->classCounts[c]; ++i)
        out.push_back(std::to_string(c) + " " + lists->classLists[c][i].node->GetName().c_str());
    }
    for (int i = 0; i < lists->blendedCount; ++i)
      out.push_back(std::string("blended ") + lists->blendedList[i].node->GetName().c_str());
    return out;
  }
  void Collect(VisCell& cell, const ClipVolume* frustum, int tick, const std::set<int>& classes) {
    // Resets the counts but not the marks on the nodes, so a test that collects again calls
    // ClearCollectedMarks first, while the lists still hold the earlier nodes. Distances are
    // measured from the origin, passed as the first argument.
    lists->ClearCounts();
    cell.CollectNodes(CVector(), frustum, tick, classes, lists.get());
  }

  std::unique_ptr<tln::VisibleNodeLists> lists;
  VisCell cell;
};

// The class filter applies to nodes listed in the cell, not to their descendants: with only class
// 0 asked for, the lamp is left out while the light below "seen" is taken. Depth is limited to
// four levels, so "great" is the last one and its child is dropped.
TEST_F(NodeCollectionTest, SeenNodesBringFourLevelsAndHiddenOnesNothing) {
  Node* hidden = Make("hidden", CVector(1, 0, 0));
  Make("under hidden", CVector(), hidden);
  const int one = 1;
  hidden->SetParam(tln::SgNode::kParamHidden, &one);
  Node* seen = Make("seen", CVector(3, 4, 0));
  Node* child = Make("child", CVector(), seen);
  LightNode* grandchild = Make<LightNode>("grandchild", CVector(), child);
  Node* great = Make("great", CVector(), grandchild);
  Make("too deep", CVector(), great);
  BlendedNode* glass = Make<BlendedNode>("glass", CVector(0, 0, 2));
  LightNode* lamp = Make<LightNode>("lamp", CVector());
  cell.AddNode(hidden, nullptr);
  cell.AddNode(seen, nullptr);
  cell.AddNode(seen, nullptr);  // listed twice, collected once
  cell.AddNode(glass, nullptr);
  cell.AddNode(lamp, nullptr);

  Collect(cell, nullptr, 9, {0});
  EXPECT_EQ((std::vector<std::string>{"0 seen", "0 child", "0 great", "4 grandchild", "blended glass"}), Listed());
  // The distance is kept squared: (3, 4, 0) gives 9 + 16 = 25, and the glass at (0, 0, 2) gives 4.
  EXPECT_FLOAT_EQ(25.0f, lists->classLists[0][0].distanceSq);
  EXPECT_FLOAT_EQ(4.0f, lists->blendedList[0].distanceSq);
  EXPECT_EQ(9, seen->GetLastCollectedFrame());
  EXPECT_TRUE(seen->GetCollected());
  EXPECT_FALSE(hidden->GetCollected());
  EXPECT_FALSE(lamp->GetCollected());  // its class was not asked for

  lists->ClearCollectedMarks();
  EXPECT_FALSE(seen->GetCollected());
  EXPECT_FALSE(glass->GetCollected());
  // Asking for class 4 as well brings in the lamp. It follows the grandchild because "seen" was
  // added to the cell before it.
  Collect(cell, nullptr, 10, {0, 4});
  EXPECT_EQ((std::vector<std::string>{"0 seen", "0 child", "0 great", "4 grandchild", "4 lamp", "blended glass"}),
            Listed());
}

TEST_F(NodeCollectionTest, SoundSourcesTwoLevelsBelowACulledNodeAreCollected) {
  ClipVolume leftHalf;  // x <= 0
  // The normal points out of the volume: points with positive x are outside. The plane is written
  // by hand here, so the count, the mask and the corner indices have to be set to match it.
  leftHalf.planes[0] = Plane(CVector(1, 0, 0), 0.0f);
  leftHalf.planeCount = 1;
  leftHalf.activeMask = 0xFFFFFFFFu;
  leftHalf.UpdateCornerIndices();
  // Its box spans x 9 to 11, wholly outside. The sound sources below it share one position, so
  // what separates the one that is collected from the others is depth alone. It is also collected
  // although class 3 was not asked for.
  Node* culled = Make("culled", CVector(10, 0, 0));
  Make<SoundNode>("one level", CVector(), culled);
  Node* child = Make("child", CVector(), culled);
  SoundNode* two = Make<SoundNode>("two levels", CVector(), child);
  Make<SoundNode>("three levels", CVector(), two);
  Node* seen = Make("seen", CVector(-10, 0, 0));
  cell.AddNode(culled, nullptr);
  cell.AddNode(seen, nullptr);
  Collect(cell, &leftHalf, 1, {0});
  EXPECT_EQ((std::vector<std::string>{"0 seen", "3 two levels"}), Listed());
}

TEST_F(NodeCollectionTest, ANodeBeyondAFullListIsDroppedAndTakenInTheNextPass) {
  std::vector<Node*> nodes;
  // Runs to the capacity inclusive, which makes one node more than the list can hold.
  for (int i = 0; i <= tln::VisibleNodeLists::kListCapacity; ++i) {
    nodes.push_back(new Node());
    sg->GetRoot().AddChild(nodes.back());
    cell.AddNode(nodes.back(), nullptr);
  }
  Node* last = nodes.back();
  Collect(cell, nullptr, 1, {0});
  EXPECT_EQ(tln::VisibleNodeLists::kListCapacity, lists->classCounts[0]);
  // The two marks differ: the frame stamp is set once the node has been visited, even if the list
  // was full, while the collected mark is set only when it was really listed.
  EXPECT_FALSE(last->GetCollected());
  EXPECT_EQ(1, last->GetLastCollectedFrame());
  lists->ClearCollectedMarks();

  const int one = 1;
  // Hiding the first node frees one place, so the last node now lands in the final slot. The new
  // tick is needed because the last node already carries the stamp of pass 1.
  nodes.front()->SetParam(tln::SgNode::kParamHidden, &one);
  Collect(cell, nullptr, 2, {0});
  EXPECT_EQ(tln::VisibleNodeLists::kListCapacity, lists->classCounts[0]);
  EXPECT_TRUE(last->GetCollected());
  EXPECT_EQ(last, lists->classLists[0][tln::VisibleNodeLists::kListCapacity - 1].node);
  lists->ClearCollectedMarks();
}

}  // namespace
