// The visibility objects: their links to each other and to cells, the traversal marks, the
// cell's tall overlap and height growth, node lists and the regrid hand-over.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "render/IRenderer.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/texture_table_renderer.h"
#include "tests/engine/scene/view_fixture.h"

namespace {

using tln::Occluder;
using tln::Portal;
using tln::VisArea;
using tln::VisCell;
using tln::VisibilityObject;

using tln_test::Place;

// A cell of the grid: 10 x 10 about its centre, 10 high.
void PlaceCell(VisCell& cell, float x, float z) { Place(cell, CVector(x, 0, z), CVector(5, 5, 5)); }

// The portal's constructor number is not in the order of the flags: 0 gives 8, 1 gives 32 and 2
// gives 16.
TEST(VisibilityObjects, TypeFlagsFollowTheKind) {
  const struct {
    std::unique_ptr<VisibilityObject> object;
    int want;
  } cases[] = {
      {std::make_unique<Portal>(0), 8}, {std::make_unique<Portal>(1), 32}, {std::make_unique<Portal>(2), 16},
      {std::make_unique<Occluder>(), 4}, {std::make_unique<VisArea>(), 1},  {std::make_unique<VisCell>(), 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, c.object->GetType());
    EXPECT_TRUE(c.object->IsEnabled());
    EXPECT_EQ(0, c.object->GetVisibleFrame());
    // Whatever its kind, a new object starts enabled, with visible frame 0 and as its own owner.
    EXPECT_EQ(c.object.get(), c.object->GetOwner());
  }
  EXPECT_EQ(0u, Portal(1).GetClip().planeCount);
}

// Areas and portals find each other through a shared cell: whichever is linked second meets the
// first there. A link needs overlapping boxes and a portal of kind 0 or 2, and both sides record
// it.
TEST(VisibilityObjects, AreaPortalLinksAreTheSameInEitherOrder) {
  const struct {
    const char* name;
    int kind;
    bool portalFirst;
    bool overlapping;
    bool linked;
  } cases[] = {
      {"kind 0, portal first", 0, true, true, true},     {"kind 0, area first", 0, false, true, true},
      {"kind 2, portal first", 2, true, true, true},     {"kind 2, area first", 2, false, true, true},
      {"kind 1, portal first", 1, true, true, false},    {"kind 1, area first", 1, false, true, false},
      {"apart, portal first", 2, true, false, false},    {"apart, area first", 2, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VisCell cell;
    PlaceCell(cell, 5, 5);
    VisArea area;
    Place(area, CVector(4, 0, 4), CVector(2, 2, 2));
    Portal portal(c.kind);
    // The area spans 2 to 6 in x and z. The near portal starts at x 5.5 and overlaps it; the far
    // one starts at 8.5 and does not, though it is still inside the cell's 0 to 10.
    Place(portal, c.overlapping ? CVector(6, 0, 4) : CVector(9, 0, 9), CVector(0.5f, 1, 0.5f));
    if (c.portalFirst) {
      EXPECT_TRUE(portal.Link(&cell));
      EXPECT_TRUE(area.Link(&cell));
    } else {
      EXPECT_TRUE(area.Link(&cell));
      EXPECT_TRUE(portal.Link(&cell));
    }
    // Kind 1 has no set in an area, so for it this picks the set of kind 2, which must stay empty.
    const tln::ObjectSet<Portal>& areaPortals = c.kind == 0 ? area.GetPortals0() : area.GetPortals2();
    EXPECT_EQ(c.linked, areaPortals.Contains(&portal));
    EXPECT_EQ(c.linked, portal.GetAreas().Contains(&area));
    // The sum also catches a portal filed in the set of the wrong kind, which the check on one set
    // would miss.
    EXPECT_EQ(static_cast<size_t>(c.linked), area.GetPortals0().Size() + area.GetPortals2().Size());
    // Both are in the cell, whatever they link to.
    EXPECT_TRUE(cell.GetPortalSet(c.kind)->Contains(&portal));
    EXPECT_TRUE(cell.GetObjectList().Contains(&area));
    EXPECT_TRUE(portal.GetCells().Contains(&cell));
    EXPECT_TRUE(area.GetCells().Contains(&cell));
  }
  VisArea area;
  Portal landscape(1);
  // Asked directly, without a cell between them, the area refuses a kind 1 portal as well.
  EXPECT_FALSE(area.AddPortal(&landscape));
  EXPECT_TRUE(area.GetPortals0().Empty());
  EXPECT_TRUE(area.GetPortals2().Empty());
  VisCell cell;
  // Kinds run from 0 to 2; any caller passing a kind from elsewhere has to expect null.
  EXPECT_EQ(nullptr, cell.GetPortalSet(3));
}

// The cells meet at x = 10 and all three objects straddle that line, so each is linked to both
// cells and an Unlink has two cells to leave.
TEST(VisibilityObjects, UnlinkUndoesEveryLink) {
  VisCell a, b;
  PlaceCell(a, 5, 5);
  PlaceCell(b, 15, 5);
  VisArea area;
  Place(area, CVector(10, 0, 5), CVector(3, 2, 2));
  Portal door(2);
  Place(door, CVector(10, 0, 5), CVector(0.5f, 1, 0.5f));
  Occluder wall;
  Place(wall, CVector(10, 0, 5), CVector(1, 1, 1));
  for (VisCell* cell : {&a, &b}) {
    area.Link(cell);
    door.Link(cell);
    wall.Link(cell);
  }
  // Makes sure there are links to undo; without them the empty sets below would prove nothing.
  ASSERT_TRUE(area.GetPortals2().Contains(&door));
  ASSERT_EQ(2u, wall.GetCells().Size());

  // The portal must go from both cells and from the area's set, and forget them itself, or one
  // side would keep a pointer to an object that is no longer linked.
  door.Unlink();
  EXPECT_TRUE(area.GetPortals2().Empty());
  EXPECT_TRUE(door.GetAreas().Empty());
  EXPECT_TRUE(door.GetCells().Empty());
  EXPECT_TRUE(a.GetPortalSet(2)->Empty());
  EXPECT_TRUE(b.GetPortalSet(2)->Empty());
  door.Unlink();  // twice does nothing

  wall.Unlink();
  EXPECT_TRUE(a.GetOccluderSet().Empty());
  EXPECT_TRUE(b.GetOccluderSet().Empty());
  EXPECT_TRUE(wall.GetCells().Empty());

  // Linked again, the door meets the area still listed in cell a. The link between them can now be
  // taken apart from the area's side.
  door.Link(&a);
  area.Unlink();
  EXPECT_TRUE(a.GetObjectList().Empty());
  EXPECT_TRUE(b.GetObjectList().Empty());
  EXPECT_TRUE(door.GetAreas().Empty());
  EXPECT_TRUE(area.GetCells().Empty());
  EXPECT_TRUE(area.GetPortals2().Empty());
}

// The marks belong to the object's visible frame. For that frame a marked index is refused; for
// another frame the marks are out of date and don't count.
TEST(VisibilityObjects, CanTraverseAdmitsAnIndexOncePerFrame) {
  Portal p(0);
  const int f = 7;
  p.SetVisibleFrame(f);
  p.MarkVisited(5, true);
  const struct {
    int frame;
    unsigned index;
    // Index 5 is refused in frame 7 but admitted in frame 8. Index 2000 has no mark to look up, so
    // it is refused in the marks' own frame and admitted in a new one.
    bool want;
  } cases[] = {{f, 5, false}, {f, 6, true}, {f + 1, 5, true}, {f, 2000, false}, {f + 1, 2000, true}};
  for (const auto& c : cases) EXPECT_EQ(c.want, p.CanTraverse(c.frame, c.index)) << c.frame << " " << c.index;

  // A first visit of a frame clears the marks of the last one.
  p.MarkVisited(6, true);
  EXPECT_TRUE(p.CanTraverse(f, 5));
  EXPECT_FALSE(p.CanTraverse(f, 6));
  // Indexes past the marks set none.
  p.MarkVisited(2000, false);
  // Passing false keeps the earlier marks, so 6 is still the single one set, and 2000 must not
  // have landed on another index.
  for (unsigned i = 0; i < VisibilityObject::kVisitedIndexes; ++i) EXPECT_EQ(i == 6, p.IsVisited(i)) << i;

  p.SetTraversing(true);
  // Index 1 in frame 8 would be admitted otherwise, so the refusal comes from the traversing flag
  // alone. The same question is used for the disabled state.
  EXPECT_FALSE(p.CanTraverse(f + 1, 1));
  p.SetTraversing(false);
  p.SetEnabled(false);
  EXPECT_FALSE(p.CanTraverse(f + 1, 1));
}

// The extents 1, 2 and 3 differ, so swapped axes would show. Corners 0 to 3 are the bottom face
// and 4 to 7 the top in the same order, which makes 0 the minimum and 6 the maximum.
TEST(VisibilityObjects, WorldCornersTakeTheBoxOrderAndFollowTheBox) {
  Occluder box;
  Matrix44 at;
  at._41 = 100;
  box.Set(CVector(0, 0, 0), CVector(1, 2, 3), &at, true);
  const CVector* c = box.GetWorldCorners();
  const CVector want[8] = {{100, 0, 0}, {100, 0, 3}, {101, 0, 3}, {101, 0, 0},
                           {100, 2, 0}, {100, 2, 3}, {101, 2, 3}, {101, 2, 0}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(want[i].x, c[i].x) << i;
    EXPECT_FLOAT_EQ(want[i].y, c[i].y) << i;
    EXPECT_FLOAT_EQ(want[i].z, c[i].z) << i;
  }
  // Set through the box's slot (SetFromAabb) recomputes them as well.
  box.SetFromAabb(Aabb(CVector(-1, -1, -1), CVector(1, 1, 1)), nullptr, true);
  // The old offset of 100 must be gone too: with no matrix given the box stands about the origin.
  EXPECT_FLOAT_EQ(-1.0f, box.GetWorldCorners()[0].x);
  EXPECT_FLOAT_EQ(1.0f, box.GetWorldCorners()[6].z);
}

// The cell's own height is only -5 to 5, but the overlap test takes it as far taller. In x and z
// it stays exact: a box from 19 to 21 misses the square's 0 to 10.
TEST(VisibilityObjects, CellOverlapsWithinAThousandUnitsAboveAndBelow) {
  VisCell cell;
  PlaceCell(cell, 5, 5);
  const struct {
    const char* name;
    CVector centre;
    bool want;
  } cases[] = {
      {"900 above its square", CVector(5, 900, 5), true},
      {"900 below", CVector(5, -900, 5), true},
      {"1100 above its position", CVector(5, 1100, 5), false},
      {"beside the square", CVector(20, 0, 5), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Occluder box;
    Place(box, c.centre, CVector(1, 1, 1));
    EXPECT_EQ(c.want, cell.Intersects(box));
  }
  // The cell keeps its own height.
  EXPECT_FLOAT_EQ(-5.0f, cell.m_min.y);
  EXPECT_FLOAT_EQ(5.0f, cell.m_max.y);
}

// A box above lifts the top to its own (5 to 30) and one reaching through the bottom lowers it (-5
// to -8), but a box wholly below changes nothing. The portal is judged by its own range: -3 to 7
// lowers its bottom from -2 to -3 while the cell's stays at -5.
TEST(VisibilityObjects, CellGrowsToBoxesAndItsNeighbourPortalsFollow) {
  // Cell y -5 .. 5; its kind-1 portal y -2 .. 2.
  const struct {
    const char* name;
    Aabb box;
    float cellMin, cellMax, portalMin, portalMax;
  } cases[] = {
      {"wholly below", Aabb(CVector(0, -30, 0), CVector(1, -20, 1)), -5, 5, -2, 2},
      {"wholly above", Aabb(CVector(0, 20, 0), CVector(1, 30, 1)), -5, 30, -2, 30},
      {"reaching through the bottom", Aabb(CVector(0, -8, 0), CVector(1, 0, 1)), -8, 5, -8, 2},
      {"above the top and below the portal", Aabb(CVector(0, -3, 0), CVector(1, 7, 1)), -5, 7, -3, 7},
      {"inside", Aabb(CVector(0, -1, 0), CVector(1, 1, 1)), -5, 5, -2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, since growth carried over would spoil the next one's numbers.
    VisCell cell;
    PlaceCell(cell, 5, 5);
    Portal side(1);
    Place(side, CVector(10, 0, 5), CVector(0.01f, 2, 5));
    // Must come before the growth, which the cell passes on to the portals linked to it.
    side.Link(&cell);
    cell.GrowHeightRange(c.box);
    EXPECT_FLOAT_EQ(c.cellMin, cell.m_min.y);
    EXPECT_FLOAT_EQ(c.cellMax, cell.m_max.y);
    EXPECT_FLOAT_EQ(c.portalMin, side.m_min.y);
    EXPECT_FLOAT_EQ(c.portalMax, side.m_max.y);
    // The corners moved with the box: bottom face at min, top face at max.
    EXPECT_FLOAT_EQ(c.cellMin, cell.GetWorldCorners()[0].y);
    EXPECT_FLOAT_EQ(c.cellMax, cell.GetWorldCorners()[6].y);
    EXPECT_FLOAT_EQ(c.portalMin, side.GetWorldCorners()[3].y);
    EXPECT_FLOAT_EQ(c.portalMax, side.GetWorldCorners()[5].y);
  }
  // An area linked to a cell raises it to the area's world box.
  VisCell cell;
  PlaceCell(cell, 5, 5);
  VisArea tower;
  Place(tower, CVector(5, 20, 5), CVector(2, 20, 2));
  tower.Link(&cell);
  // The tower spans 20 - 20 = 0 to 20 + 20 = 40, so Link alone takes the cell's top from 5 to 40.
  EXPECT_FLOAT_EQ(40.0f, cell.m_max.y);
}

// The query links form a ring in which a link on its own points at itself, so leaving it needs no
// test for null.
TEST(VisibilityObjects, QueryLinkIsSelfLinkedAndLeftOnDestruction) {
  VisArea kept;
  VisibilityObject::QueryLink& link = kept.GetQueryLink();
  EXPECT_EQ(&link, link.next);
  EXPECT_EQ(&link, link.prev);
  EXPECT_EQ(&kept, link.owner);
  {
    Portal gone(0);
    VisibilityObject::QueryLink& other = gone.GetQueryLink();
    // Builds a ring of two by hand. When the block ends the portal's destructor must close the
    // ring again, or the kept link would point into a dead object.
    link.next = link.prev = &other;
    other.next = other.prev = &link;
  }
  EXPECT_EQ(&link, link.next);
  EXPECT_EQ(&link, link.prev);
}

// Keeps the colours of the line vertices written and counts the lines drawn.
class LineRenderer : public tln_test::TextureTableRenderer {
 public:
  std::vector<uint32_t> colours;
  int lines = 0;
  // Room for the two vertices of one line, 16 bytes each: 12 of position, then 4 of colour.
  unsigned char vertices[16 * 2] = {};

  int GetDynamicVertexBuffer(int) override { return 5; }
  void* LockDynamicVertices(int, int count, unsigned, int* first) override {
    // Asking for more than one line at a time gets no buffer, so a box drawn in one batch would
    // count no lines.
    if (count > 2) return nullptr;
    *first = 0;
    return vertices;
  }
  void DrawPrimitive(int, int, int) override {
    ++lines;
    // The colour is read at each draw, because the next line overwrites the same buffer. It is
    // taken from the first vertex only, at offset 12.
    uint32_t colour;
    std::memcpy(&colour, vertices + 12, 4);
    colours.push_back(colour);
  }
};

// A box has 12 edges, so each object must give 12 lines, all in the colour of its kind.
TEST(VisibilityObjects, DebugDrawOutlinesTheBoxInTheKindsColour) {
  LineRenderer renderer;
  tln_test::RendererScope scope(&renderer);
  const struct {
    std::unique_ptr<VisibilityObject> object;
    uint32_t colour;
  } cases[] = {
      {std::make_unique<VisArea>(), 0xFFFF0000u},
      {std::make_unique<VisCell>(), 0xFFFFFF00u},
      {std::make_unique<Portal>(2), 0xFF0000FFu},
      {std::make_unique<Occluder>(), 0xFF00FFFFu},
  };
  for (const auto& c : cases) {
    // The renderer is shared by the cases, so what it gathered is dropped before each one.
    renderer.colours.clear();
    renderer.lines = 0;
    c.object->Set(CVector(-1, -1, -1), CVector(1, 1, 1), nullptr, true);
    c.object->DebugDraw();
    EXPECT_EQ(12, renderer.lines);
    EXPECT_EQ(std::vector<uint32_t>(12, c.colour), renderer.colours);
  }
}

// A light node kind of the test's with a class record of its own: its nearest scene class is
// the light's.
class TestLamp : public tln::SgLightNode {
 public:
  TLN_DECLARE_CLASS()
};
// The parent is named by a function because constinit needs a constant initialiser: the address of
// a function is one, while the call to StaticClass waits until the parent is asked for.
const tln::Class* LampParent() { return &tln::SgLightNode::StaticClass(); }
constinit tln::Class g_classTestLamp = tln::MakeClass("TestLamp", sizeof(TestLamp), nullptr, &LampParent);
tln::Class& TestLamp::StaticClass() { return g_classTestLamp; }

using VisibilityContainerTest = tln_test::SceneTest;

// The list index comes from the class or, failing that, its nearest base with a list: the lamp has
// none of its own and lands with the lights in 4. An object with no scene class among its bases
// gets -1.
TEST_F(VisibilityContainerTest, NodesGoToTheListOfTheirClassOrNearestSceneBase) {
  tln_test::Node plain;
  tln::SgModelNode model;
  TestLamp lamp;
  tln::Object stranger;
  EXPECT_EQ(0, tln::SceneClassIndex(plain.GetClass()));
  EXPECT_EQ(6, tln::SceneClassIndex(model.GetClass()));
  EXPECT_EQ(4, tln::SceneClassIndex(lamp.GetClass()));
  EXPECT_EQ(-1, tln::SceneClassIndex(stranger.GetClass()));

  VisCell cell;
  PlaceCell(cell, 5, 5);
  // The plain node is added twice with another between, showing that lists keep duplicates and
  // order. With a null box the cell's height is left alone.
  cell.AddNode(&plain, nullptr);
  cell.AddNode(&lamp, nullptr);
  cell.AddNode(&plain, nullptr);
  cell.AddNode(&model, nullptr);
  EXPECT_EQ((std::vector<tln::SgNode*>{&plain, &plain}), cell.GetNodeList(0));
  EXPECT_EQ((std::vector<tln::SgNode*>{&lamp}), cell.GetNodeList(4));
  EXPECT_EQ((std::vector<tln::SgNode*>{&model}), cell.GetNodeList(6));
  // One entry goes per removal.
  cell.RemoveNode(&plain);
  EXPECT_EQ(1u, cell.GetNodeList(0).size());
  // A cell grows to the box it is given with a node.
  const Aabb tall(CVector(0, 0, 0), CVector(1, 50, 1));
  cell.AddNode(&model, &tall);
  EXPECT_FLOAT_EQ(50.0f, cell.m_max.y);

  Portal side(1);
  Occluder wall;
  VisArea area;
  // Fills the portal, occluder and object sets, so that finding them empty after Clear means
  // something.
  side.Link(&cell);
  wall.Link(&cell);
  area.Link(&cell);
  // Empties the node lists and the object sets together.
  cell.Clear();
  for (int i = 0; i < tln::VisibilityContainer::kNodeListCount; ++i) EXPECT_TRUE(cell.GetNodeList(i).empty());
  for (int kind = 0; kind < 3; ++kind) EXPECT_TRUE(cell.GetPortalSet(kind)->Empty());
  EXPECT_TRUE(cell.GetOccluderSet().Empty());
  EXPECT_TRUE(cell.GetObjectList().Empty());
}

TEST_F(VisibilityContainerTest, UnlinkedAreaHandsItsNodesToTheRegridSet) {
  // Only nodes in the grid join the regrid set: these stand for two of them.
  int record = 0;
  tln_test::Node* a = Placed(&log, "a");
  // A light, so it sits in another list than the plain node: Unlink has to go through all the
  // lists and not just the first.
  tln::SgNode* b = Placed<tln_test::TestNode<tln::SgLightNode>>(&log, "b");
  for (tln::SgNode* n : {static_cast<tln::SgNode*>(a), static_cast<tln::SgNode*>(b)})
    n->SetGridRecord(reinterpret_cast<tln::NodeGridRecord*>(&record));
  VisCell cell;
  PlaceCell(cell, 5, 5);
  VisArea area;
  Place(area, CVector(5, 0, 5), CVector(2, 2, 2));
  area.Link(&cell);
  area.AddNode(a, nullptr);
  area.AddNode(b, nullptr);
  // Linking and adding nodes must not queue them; the two entries found later come from Unlink.
  ASSERT_TRUE(sg->GetRegridSet().Empty());
  area.Unlink();
  EXPECT_TRUE(sg->GetRegridSet().Contains(a));
  EXPECT_TRUE(sg->GetRegridSet().Contains(b));
  EXPECT_EQ(2u, sg->GetRegridSet().Size());
  // The false records are taken back before the nodes and the graph are torn down, so that nothing
  // treats them as real.
  for (tln::SgNode* n : {static_cast<tln::SgNode*>(a), static_cast<tln::SgNode*>(b)}) n->SetGridRecord(nullptr);
}

}  // namespace
