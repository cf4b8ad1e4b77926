// The AI object: its defaults, its box frame and sphere test, its scene node (made from a model,
// empty, taken from the loaded scene, moved, hidden, selected, deleted by the object or by the
// scene), its grid cells and its destruction.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ai/AIScriptClass.h"
#include "ai/Obj.h"
#include "tests/ai/obj_fixture.h"
#include "tests/support/log_read.h"

namespace {

using ai::Obj;
using tln::SgNode;
using tln_test::BoxNode;

// Adds nothing to the shared fixture; it only gives these cases a suite name of their own.
class ObjTest : public tln_test::ObjWorldTest {};

// Compares component by component without stopping the case, so one wrong vector reports all its
// bad axes, and "what" tells several calls in one test apart.
void ExpectVector(const CVector& v, float x, float y, float z, const char* what = "") {
  EXPECT_FLOAT_EQ(v.x, x) << what;
  EXPECT_FLOAT_EQ(v.y, y) << what;
  EXPECT_FLOAT_EQ(v.z, z) << what;
}

int Hidden(SgNode* node) {
  // The start value is neither 0 nor 1, so a read that leaves the word untouched cannot pass for a
  // valid answer.
  int32_t word = -7;
  EXPECT_TRUE(node->GetParam(SgNode::kParamHidden, &word));
  return word;
}

// The defaults matter because callers may read an object before SetStartProperties. They agree
// with each other: no rotation, facing +z with +y up, unit scale and an empty box, which is what
// later lets a model fill it.
TEST_F(ObjTest, ANewObjectHasTheDefaultsOfItsFields) {
  Obj obj;
  ExpectVector(obj.GetPosition(), 0, 0, 0, "position");
  const Quaternion& q = obj.GetRotation();
  EXPECT_EQ((std::vector<float>{q.x, q.y, q.z, q.w}), (std::vector<float>{0, 0, 0, 1}));
  ExpectVector(obj.GetDirection(), 0, 0, 1, "direction");
  ExpectVector(obj.GetUp(), 0, 1, 0, "up");
  ExpectVector(obj.GetScale(), 1, 1, 1, "scale");
  ExpectVector(obj.GetBoundBox(), 0, 0, 0, "box");
  EXPECT_EQ(obj.GetBelong(), -1);
  EXPECT_FALSE(obj.GetAliveStatus());
  EXPECT_FALSE(obj.IsHiddenNode());
  EXPECT_FALSE(obj.HasNode());
  // Even an object nobody has configured has the script class "Obj". The check stops the case
  // here, because the next line reads through the pointer.
  ASSERT_NE(obj.GetScriptClass(), nullptr);
  EXPECT_STREQ(obj.GetScriptClass()->name.c_str(), "Obj");
  EXPECT_STREQ(obj.GetClass()->m_name, "Obj");
  // The engine's class record holds no creation function, so an Obj cannot be made through that
  // record.
  EXPECT_EQ(obj.GetClass()->m_fnCreateObject, nullptr);
}

TEST_F(ObjTest, TheBoxLiesInTheObjectsOwnAxes) {
  Obj obj;
  // The two ways to set a box differ: SetBoundBox exchanges x and z, SetStartProperties does not.
  // Swapping one call for the other turns a long object by a quarter.
  obj.SetBoundBox(CVector(1, 2, 3));
  ExpectVector(obj.GetBoundBox(), 3, 2, 1, "SetBoundBox swaps x and z");
  obj.SetStartProperties(CStr("Obj"), 1.0f, CVector(), Quaternion(), CVector(1, 1, 1), CVector(1, 2, 3), CVector());
  ExpectVector(obj.GetBoundBox(), 1, 2, 3, "SetStartProperties keeps the order");

  // Box (4, 2, 2): 4 along the direction, 2 along up and along the side.
  struct Case {
    CVector position;
    CVector direction;
    CVector centre;
    float radius;
    bool hit;
  };
  // Distances run from the sphere's centre to the nearest point of the box, and touching counts as
  // a hit: at z = 2.5 the face is 0.5 away, so radius 0.5 hits and 0.49 misses. At the corner the
  // squared distance is 0.5, between 0.70 squared (0.49) and 0.71 squared (0.5041).
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 1}, {0, 0, 2.5f}, 0.5f, true},   // touches the face at z = 2
      {{0, 0, 0}, {0, 0, 1}, {0, 0, 2.5f}, 0.49f, false},
      {{0, 0, 0}, {0, 0, 1}, {2.5f, 0, 0}, 1.0f, false},  // the side half extent is 1
      {{0, 0, 0}, {0, 0, 1}, {2.0f, 0, 0}, 1.0f, true},
      {{0, 0, 0}, {0, 0, 1}, {0, 0, 0}, 0.0f, true},      // inside
      {{0, 0, 0}, {1, 0, 0}, {2.5f, 0, 0}, 0.5f, true},   // turned: the length lies along x
      {{0, 0, 0}, {1, 0, 0}, {0, 0, 2.5f}, 0.5f, false},
      {{10, 0, 0}, {0, 0, 1}, {10, 0, 2.5f}, 0.5f, true},  // the position moves the box
      {{10, 0, 0}, {0, 0, 1}, {0, 0, 2.5f}, 0.5f, false},
      {{0, 0, 0}, {0, 0, 1}, {0, 1.5f, 2.5f}, 0.70f, false},  // corner: 0.25 + 0.25 > 0.49
      {{0, 0, 0}, {0, 0, 1}, {0, 1.5f, 2.5f}, 0.71f, true},
  };
  for (const Case& c : cases) {
    Obj o;
    // The box goes in through SetStartProperties so that (4, 2, 2) keeps its order; SetBoundBox
    // would store it as (2, 2, 4) and lay the length across the direction.
    o.SetStartProperties(CStr("Obj"), 0.0f, c.position, Quaternion(), CVector(1, 1, 1), CVector(4, 2, 2), CVector());
    o.SetDirection(c.direction);
    EXPECT_EQ(o.IntersectsSphere(c.centre, c.radius), c.hit)
        << c.centre.x << " " << c.centre.y << " " << c.centre.z << " r " << c.radius << " dir " << c.direction.x;
  }
}

// The chain in use is Tank, Unit, Obj, with Tree on a branch of its own. The test works upwards
// only: a Tank is a Unit, but a Unit is no Tank. Both overloads, by class pointer and by name,
// must agree.
TEST_F(ObjTest, IsOfScriptClassFollowsTheBaseChain) {
  Obj tank;
  tank.SetStartProperties(CStr("Tank"), 0.0f, CVector(), Quaternion(), CVector(1, 1, 1), CVector(), CVector());
  for (const char* name : {"Tank", "Unit", "Obj"}) {
    EXPECT_TRUE(tank.IsOfScriptClass(ai::GetAIScriptClass(CStr(name)))) << name;
    EXPECT_TRUE(tank.IsOfScriptClass(name)) << name;
  }
  EXPECT_FALSE(tank.IsOfScriptClass(ai::GetAIScriptClass(CStr("Tree"))));
  EXPECT_FALSE(tank.IsOfScriptClass("Tree"));
  // The cast picks the overload that takes a name, as a bare nullptr would fit both. A null name
  // matches no class.
  EXPECT_FALSE(tank.IsOfScriptClass(static_cast<const char*>(nullptr)));
  Obj unit;
  unit.SetStartProperties(CStr("Unit"), 0.0f, CVector(), Quaternion(), CVector(1, 1, 1), CVector(), CVector());
  EXPECT_FALSE(unit.IsOfScriptClass("Tank"));
  // A class the scripts do not have leaves the object without one.
  Obj none;
  // A new object starts with the class "Obj", so an unknown name does not merely fail to change
  // it: the old class is dropped, and afterwards not even "Obj" matches.
  none.SetStartProperties(CStr("Nope"), 0.0f, CVector(), Quaternion(), CVector(1, 1, 1), CVector(), CVector());
  EXPECT_FALSE(none.IsOfScriptClass("Obj"));
  EXPECT_FALSE(none.IsOfScriptClass(ai::GetAIScriptClass(CStr("Obj"))));
}

TEST_F(ObjTest, SetModelNodeMakesThePlacedNodeAndFillsOnlyAnEmptyBox) {
  models.Add("crate", Aabb(CVector(-1, -2, -3), CVector(1, 2, 3)));
  Obj obj;
  obj.SetStartProperties(CStr("Obj"), 1.0f, CVector(20, 4, 30), Quaternion(), CVector(1, 1, 1), CVector(), CVector());
  // The crate measures 2 x 4 x 6, and the box comes out as (6, 4, 2) because x and z change
  // places. The same vector is both returned and stored, since the object's box was empty.
  ExpectVector(obj.SetModelNode(CStr("crate")), 6, 4, 2, "returned");
  ExpectVector(obj.GetBoundBox(), 6, 4, 2, "stored");
  SgNode* node = obj.GetNode();
  ASSERT_NE(node, nullptr);
  // The new node is linked in several places at once: under the scene's root, in the cell grid and
  // back to its object. It is also kept out of saving and placed at the object's position.
  EXPECT_EQ(node->GetParent(), &Scene().GetRoot());
  EXPECT_TRUE(Scene().IsNodeInGrid(node));
  EXPECT_EQ(node->GetAiObject(), &obj);
  EXPECT_FALSE(node->GetSaveFlag());
  ExpectVector(node->GetOrigin(), 20, 4, 30, "node origin");
  EXPECT_EQ(Hidden(node), 0);

  // A box already set is kept; the old node goes at once.
  const std::string first = node->GetName().c_str();
  // A non-empty box stops the model from overwriting it; the zero vector returned next means
  // "nothing filled", not an empty model.
  obj.SetBoundBox(CVector(1, 1, 1));
  ExpectVector(obj.SetModelNode(CStr("crate")), 0, 0, 0, "kept");
  ExpectVector(obj.GetBoundBox(), 1, 1, 1, "kept box");
  // Exactly one death, that of the first node, already unlinked from its object when it died. The
  // name was copied beforehand because the node is gone by now.
  EXPECT_EQ(models.deaths, (std::vector<std::string>{first + " detached"}));
  EXPECT_NE(obj.GetNode(), nullptr);

  // "" deletes the node and leaves none.
  ExpectVector(obj.SetModelNode(CStr("")), 0, 0, 0);
  EXPECT_FALSE(obj.HasNode());
  EXPECT_EQ(Scene().GetRoot().GetNumChildren(), 0);
}

// Two failures that must be told apart: a model that is known but yields no node leaves the object
// bare and logs a line, while an unknown name falls back to a box of 2 x 2 x 2 and does give a
// node.
TEST_F(ObjTest, AModelThatGivesNoNodeIsLoggedAndLeavesNoNode) {
  models.Add("ghost", Aabb());
  // Makes the fixture's model source refuse to build this one, although the name is registered.
  models.refused.insert("ghost");
  Obj obj;
  tln_test::LogTail log;
  ExpectVector(obj.SetModelNode(CStr("ghost")), 0, 0, 0);
  EXPECT_FALSE(obj.HasNode());
  EXPECT_NE(log.LineWith("Can't create node with modelname ghost"), "");
  // An unknown name takes the box model: its resolver warns, the object gets a node.
  ExpectVector(obj.SetModelNode(CStr("nothing_of_that_name")), 2, 2, 2);
  EXPECT_TRUE(obj.HasNode());
  // The fallback succeeded, so the object's own message must not appear for this name.
  EXPECT_EQ(log.LineWith("Can't create node with modelname nothing"), "");
}

TEST_F(ObjTest, HidingReachesThreeLevelsAndCarriesOverToANewNode) {
  models.Add("crate", Aabb(CVector(-1, -1, -1), CVector(1, 1, 1)));
  Obj obj;
  // Without a node only the flag changes; the next node is made hidden.
  obj.HideNode();
  EXPECT_TRUE(obj.IsHiddenNode());
  obj.SetModelNode(CStr("crate"));
  ASSERT_TRUE(obj.HasNode());
  EXPECT_EQ(Hidden(obj.GetNode()), 1);

  // Shown again before the children are added, so that the chain starts visible and the next
  // HideNode has to reach each level itself.
  obj.ShowNode();
  std::vector<SgNode*> chain{obj.GetNode()};
  // Four levels are built below the object's node, one more than hiding reaches, so that the last
  // one marks the limit.
  for (int level = 1; level <= 4; ++level) {
    auto* child = new SgNode();
    chain.back()->AddChild(child);
    chain.push_back(child);
  }
  obj.HideNode();
  // The node and three levels under it are hidden; the fourth keeps its 0.
  EXPECT_EQ((std::vector<int>{Hidden(chain[0]), Hidden(chain[1]), Hidden(chain[2]), Hidden(chain[3]),
                              Hidden(chain[4])}),
            (std::vector<int>{1, 1, 1, 1, 0}));
  obj.ShowNode();
  EXPECT_FALSE(obj.IsHiddenNode());
  EXPECT_EQ((std::vector<int>{Hidden(chain[0]), Hidden(chain[3]), Hidden(chain[4])}), (std::vector<int>{0, 0, 0}));
}

TEST_F(ObjTest, TheSelectionMarkerIsOneChildScaledByTheRadius) {
  models.Add("crate", Aabb(CVector(-1, -1, -1), CVector(1, 1, 1)));
  models.Add("ring", Aabb(CVector(-1, 0, -1), CVector(1, 0, 1)));
  Obj obj;
  obj.SelectNode(CStr("ring"), 2.0f);  // no node: nothing
  obj.SetModelNode(CStr("crate"));
  SgNode* node = obj.GetNode();
  obj.DeselectNode();  // no marker: nothing
  EXPECT_EQ(node->GetNumChildren(), 0);
  obj.SelectNode(CStr("ring"), 3.0f);
  // A second call while a marker exists changes nothing. There is still one child, and its scale
  // is still the 3 of the first call, not 5. To change the radius, deselect first.
  obj.SelectNode(CStr("ring"), 5.0f);
  ASSERT_EQ(node->GetNumChildren(), 1);
  auto* marker = static_cast<SgNode*>(node->GetFirstChild());
  EXPECT_STREQ(marker->GetName().c_str(), Obj::kSelectionName);
  // The radius stretches the marker in the ground plane only; y stays 1.
  ExpectVector(marker->GetScale(), 3, 1, 3, "scale");
  obj.DeselectNode();
  EXPECT_EQ(node->GetNumChildren(), 0);
  // The coloured marker is made opaque.
  obj.SelectNodeColored(CStr("ring"), 1.0f, 0x00123456u);
  ASSERT_EQ(node->GetNumChildren(), 1);
  // The top byte of the colour is forced to ff whatever the caller passed, so 0x00123456 arrives
  // as 0xff123456.
  EXPECT_EQ(static_cast<BoxNode*>(node->GetFirstChild())->colours, (std::vector<unsigned>{0xff123456u}));
}

// AddEffect answers with the name of the new child, and an empty name is its way of saying that
// nothing was attached. The later calls find the effect by that name, not by pointer.
TEST_F(ObjTest, EffectsHangUnderTheNodeAndLeaveAsAsked) {
  models.Add("crate", Aabb(CVector(-1, -1, -1), CVector(1, 1, 1)));
  models.Add("spark", Aabb(CVector(-1, -1, -1), CVector(1, 1, 1)));
  models.Add("ring", Aabb(CVector(-1, 0, -1), CVector(1, 0, 1)));
  Obj obj;
  EXPECT_EQ(obj.AddEffect(CStr("spark"), CStr("")), CStr(""));  // no node
  // The uneven scale is there for the effect: a child inherits its parent's scale, so the effect
  // is given the inverse, 1/2, 1/4 and 1/2, and appears at its own size.
  obj.SetStartProperties(CStr("Obj"), 1.0f, CVector(), Quaternion(), CVector(2, 4, 2), CVector(1, 1, 1), CVector());
  obj.SetModelNode(CStr("crate"));
  SgNode* node = obj.GetNode();
  EXPECT_EQ(obj.AddEffect(CStr(""), CStr("")), CStr(""));            // no model
  EXPECT_EQ(obj.AddEffect(CStr("spark"), CStr("hand")), CStr(""));  // a bone: none yet
  EXPECT_EQ(node->GetNumChildren(), 0);

  const CStr name = obj.AddEffect(CStr("spark"), CStr(""));
  auto* effect = static_cast<BoxNode*>(tln::SgNode::FromObject(obj.GetNodeChildByName(name)));
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->GetParent(), node);
  ExpectVector(effect->GetScale(), 0.5f, 0.25f, 0.5f, "keeps its own size");
  // Being in the remove set decides how RemoveEffect treats the child later: it is asked to end
  // and is left in place unless the caller insists.
  EXPECT_TRUE(effect->IsInRemoveSet());
  EXPECT_EQ(obj.GetNodeChildByName(CStr("no such child")), nullptr);

  obj.StopEmittingEffect(name);
  EXPECT_EQ(effect->kills, 1);
  // In the remove list it is killed, not deleted, unless asked to go at once.
  obj.RemoveEffect(name, false);
  // The second kill comes from RemoveEffect itself, after the one from StopEmittingEffect. The
  // child stays under the node until the call with true takes it away.
  EXPECT_EQ(effect->kills, 2);
  EXPECT_EQ(node->GetNumChildren(), 1);
  obj.RemoveEffect(name, true);
  EXPECT_EQ(node->GetNumChildren(), 0);
  // A child outside the remove list goes at once.
  obj.SelectNode(CStr("ring"), 1.0f);
  // The selection marker serves as a child that is not in the remove set, so the same false that
  // spared the effect deletes this one.
  obj.RemoveEffect(CStr(Obj::kSelectionName), false);
  EXPECT_EQ(node->GetNumChildren(), 0);
}

TEST_F(ObjTest, TransferMovesTheNodeAtOnceOrOverOneServerStep) {
  models.Add("crate", Aabb(CVector(-1, -1, -1), CVector(1, 1, 1)));
  // Gives the server a known step of 0.05, which is the time an unforced move is later expected to
  // take.
  server.Tick(true, 0.05f);
  Obj obj;
  // Without a node the transform is stored all the same.
  obj.TransferParamsToSceneGraphNode(CVector(1, 2, 3), Quaternion(), CVector(2, 2, 2), false);
  ExpectVector(obj.GetPosition(), 1, 2, 3);
  ExpectVector(obj.GetScale(), 2, 2, 2);
  obj.SetModelNode(CStr("crate"));
  SgNode* node = obj.GetNode();
  // The transform stored while there was no node is not lost: the node made afterwards starts from
  // it.
  ExpectVector(node->GetOrigin(), 1, 2, 3, "made at the position");

  // The object's own position changes at once in both modes; the flag decides only how the node
  // follows. Code that reads the node right after an unforced transfer still sees the old place.
  obj.TransferParamsToSceneGraphNode(CVector(5, 2, 3), Quaternion(), CVector(2, 2, 2), false);
  ExpectVector(obj.GetPosition(), 5, 2, 3);
  ExpectVector(node->GetOrigin(), 1, 2, 3, "unforced: not yet there");
  EXPECT_FLOAT_EQ(node->GetLatencyTime(), 0.05f);

  obj.TransferParamsToSceneGraphNode(CVector(9, 2, 3), Quaternion(), CVector(1, 1, 1), true);
  ExpectVector(node->GetOrigin(), 9, 2, 3, "forced: there at once");
  ExpectVector(node->GetScale(), 1, 1, 1);
  // A forced move leaves -1 as the latency, which also ends the glide started by the unforced
  // transfer before it.
  EXPECT_FLOAT_EQ(node->GetLatencyTime(), -1.0f);

  // A node the scene means to remove is moved all the same, with a line.
  tln_test::LogTail log;
  // Being on the remove list does not block the transfer; the node moves and the log names it.
  Scene().AddToRemoveList(node);
  obj.TransferParamsToSceneGraphNode(CVector(7, 2, 3), Quaternion(), CVector(1, 1, 1), true);
  ExpectVector(node->GetOrigin(), 7, 2, 3);
  EXPECT_NE(log.LineWith(std::string("AHTUNG!!!!! ") + node->GetName().c_str() + " inserted in remove if free"), "");
}

// A moved node has to be sorted into its cells again, so the transfer puts it on the scene's
// regrid list. This must happen in both modes, but only for nodes that the grid knows.
TEST_F(ObjTest, ATransferAsksTheSceneToRegridANodeOfTheCellGridOnly) {
  models.Add("crate", Aabb(CVector(-1, -1, -1), CVector(1, 1, 1)));
  Obj obj;
  obj.SetModelNode(CStr("crate"));
  SgNode* node = obj.GetNode();
  ASSERT_TRUE(Scene().IsNodeInGrid(node));
  for (bool forced : {false, true}) {
    SCOPED_TRACE(forced ? "forced" : "gliding");
    Scene().Update();  // the frame's regrid empties the list
    // Checked in each round, because an entry left by the round before would make the expectation
    // below pass by itself.
    ASSERT_FALSE(Scene().GetRegridSet().Contains(node));
    obj.TransferParamsToSceneGraphNode(CVector(30, 2, 30), Quaternion(), CVector(1, 1, 1), forced);
    EXPECT_TRUE(Scene().GetRegridSet().Contains(node));
  }
  // A node outside the grid stays out of the list.
  obj.DeleteNode();
  // An empty node is not placed in the grid, which makes it the counterexample; the crate goes
  // first because CreateEmptyNode does nothing while a node exists.
  obj.CreateEmptyNode();
  SgNode* empty = obj.GetNode();
  ASSERT_FALSE(Scene().IsNodeInGrid(empty));
  obj.TransferParamsToSceneGraphNode(CVector(40, 2, 40), Quaternion(), CVector(1, 1, 1), true);
  EXPECT_FALSE(Scene().GetRegridSet().Contains(empty));
  obj.DeleteNode();
}

TEST_F(ObjTest, AnEmptyNodeOrALoadedOneCanStandForTheModel) {
  models.Add("crate", Aabb(CVector(-1, -2, -3), CVector(1, 2, 3)));
  Obj obj;
  obj.SetStartProperties(CStr("Obj"), 1.0f, CVector(3, 0, 3), Quaternion(), CVector(2, 2, 2), CVector(), CVector());
  // The empty node takes the object's position but neither its scale nor a place in the scene: it
  // has no parent and is in no cell. The object's box also stays empty, which the loaded node
  // needs further down.
  obj.CreateEmptyNode();
  ASSERT_TRUE(obj.HasNode());
  SgNode* empty = obj.GetNode();
  EXPECT_EQ(empty->GetParent(), nullptr);
  EXPECT_FALSE(Scene().IsNodeInGrid(empty));
  ExpectVector(empty->GetScale(), 1, 1, 1, "not the object's scale");
  ExpectVector(empty->GetOrigin(), 3, 0, 3);
  obj.CreateEmptyNode();  // has a node: nothing
  EXPECT_EQ(obj.GetNode(), empty);
  obj.DeleteNode();
  EXPECT_FALSE(obj.HasNode());

  // A loaded node: found by its id, linked, its box taken when the object has none.
  SgNode* loaded = client->SpawnNodeByName(CStr("crate"), nullptr, nullptr, true);
  ASSERT_NE(loaded, nullptr);
  // The id map is what FindLoadedNodeByPtr searches. Id 77 is entered and 78 is not, so a failed
  // lookup can be seen to give a zero vector and link no node.
  Scene().MapNodeId(77, loaded);
  ExpectVector(obj.FindLoadedNodeByPtr(78), 0, 0, 0, "unknown id");
  EXPECT_FALSE(obj.HasNode());
  ExpectVector(obj.FindLoadedNodeByPtr(77), 6, 4, 2, "box of the loaded node");
  EXPECT_EQ(obj.GetNode(), loaded);
  EXPECT_EQ(loaded->GetAiObject(), &obj);
  // Drops the entry again, so that the map does not keep naming a node that goes with its object.
  Scene().ClearIdMap();
}

TEST_F(ObjTest, GridCellsAreAddedPerCallAndLeftAtOnce) {
  Obj obj;
  obj.SetStartProperties(CStr("Obj"), 1.0f, CVector(20, 4, 20), Quaternion(), CVector(1, 1, 1), CVector(2, 2, 2),
                         CVector());
  // The 2 x 2 x 2 box around this point lies within a single cell, hence one registration.
  obj.AllocateByBoundCube(CVector(20, 4, 20), 1.0f);
  const size_t once = obj.GetCellRegistrationCount();
  EXPECT_EQ(once, 1u);
  obj.AllocateByBoundCube(CVector(20, 4, 20), 1.0f);
  // Registration does not look for earlier entries, so calling it twice lists the object twice.
  // Whoever moves an object must Deallocate first, or the old cells keep it; one Deallocate
  // removes every entry.
  EXPECT_EQ(obj.GetCellRegistrationCount(), 2 * once);
  EXPECT_EQ(CellObjects(CVector(20, 4, 20)), (std::vector<Obj*>{&obj, &obj}));
  // A sphere query finds it once however often it is listed.
  ::ObjectGrid::ObjectList found;
  grid->CollectObjectsInSphere(found, CVector(20, 4, 20), 2.0f);
  EXPECT_EQ(found, (std::vector<Obj*>{&obj}));
  obj.Deallocate();
  EXPECT_EQ(obj.GetCellRegistrationCount(), 0u);
  EXPECT_TRUE(CellObjects(CVector(20, 4, 20)).empty());

  // The displacement moves the cube in the heading frame: (0, 0, 16) ahead of an object that
  // faces +x lands 16 along x.
  obj.SetStartProperties(CStr("Obj"), 1.0f, CVector(20, 4, 20), Quaternion(), CVector(1, 1, 1), CVector(2, 2, 2),
                         CVector(0, 0, 16));
  obj.SetDirection(CVector(1, 0, 0));
  obj.AllocateByBoundCube(CVector(20, 4, 20), 1.0f);
  // The query point handed in is the undisplaced one, yet the object is not listed there: 20 + 16
  // = 36 along x is where its cube ended up.
  EXPECT_TRUE(CellObjects(CVector(20, 4, 20)).empty());
  EXPECT_EQ(CellObjects(CVector(36, 4, 20)), (std::vector<Obj*>{&obj}));
  obj.Deallocate();
}

// An object remembers the cells it is in, and those cells may be freed before it. Each step below
// frees or replaces the grid while a registration is still held.
TEST_F(ObjTest, CellsOfAGridThatHasGoneAreForgottenNotFollowed) {
  Obj obj;
  obj.AllocateByBoundCube(CVector(20, 4, 20), 1.0f);
  ASSERT_EQ(obj.GetCellRegistrationCount(), 1u);
  // The level's grid built anew (its old cells freed) and then freed for good.
  ASSERT_TRUE(grid->Init(8.0f, 8.0f, 8.0f, 64.0f, 64.0f, 64.0f));
  obj.AllocateByBoundCube(CVector(20, 4, 20), 1.0f);
  // One and not two: the registration in the freed cells is dropped when the object is entered
  // into the rebuilt grid.
  EXPECT_EQ(obj.GetCellRegistrationCount(), 1u);
  EXPECT_EQ(CellObjects(CVector(20, 4, 20)), (std::vector<Obj*>{&obj}));
  grid->FreeCells();
  // The cells are gone at this point, so leaving them may only clear the object's own list and not
  // reach into the grid.
  obj.Deallocate();
  EXPECT_EQ(obj.GetCellRegistrationCount(), 0u);
  ASSERT_TRUE(grid->Init(8.0f, 8.0f, 8.0f, 64.0f, 64.0f, 64.0f));
  obj.AllocateByBoundCube(CVector(20, 4, 20), 1.0f);
  ::ObjectGrid::SetInstance(nullptr);
  obj.Deallocate();  // no grid: nothing to leave
  // Without a current grid the count still returns to zero, so the object holds no stale entry
  // once a grid is set again.
  EXPECT_EQ(obj.GetCellRegistrationCount(), 0u);
  ::ObjectGrid::SetInstance(grid.get());
}

TEST_F(ObjTest, DestructionUnlinksTheNodeBeforeDeletingItAndLeavesTheCells) {
  models.Add("crate", Aabb(CVector(-1, -1, -1), CVector(1, 1, 1)));
  models.Add("ring", Aabb(CVector(-1, 0, -1), CVector(1, 0, 1)));
  // Held by pointer so that the case can choose the moment of destruction and look at the scene
  // and the grid afterwards.
  auto obj = std::make_unique<Obj>();
  obj->SetModelNode(CStr("crate"));
  obj->SelectNode(CStr("ring"), 1.0f);
  const std::string name = obj->GetNode()->GetName().c_str();
  // Both names are copied while the nodes are alive, since the death list is compared with them
  // after they are gone.
  const std::string marker = obj->GetNode()->GetFirstChild()->GetName().c_str();
  obj->AllocateByBoundCube(CVector(20, 4, 20), 1.0f);
  obj.reset();
  // The order is part of the check: the object's node dies first and its marker after it, and both
  // are already detached from the object, so neither can call back into one that is half
  // destroyed.
  EXPECT_EQ(models.deaths, (std::vector<std::string>{name + " detached", marker + " detached"}));
  EXPECT_EQ(Scene().GetRoot().GetNumChildren(), 0);
  EXPECT_TRUE(CellObjects(CVector(20, 4, 20)).empty());
}

// The opposite direction of the previous case: here the scene ends the node first, singly or by
// clearing everything, and the object must drop its pointer in time.
TEST_F(ObjTest, ANodeTheSceneDeletesLeavesItsObjectFirst) {
  models.Add("crate", Aabb(CVector(-1, -1, -1), CVector(1, 1, 1)));
  struct Case {
    const char* how;
    void (*destroy)(tln::SceneGraph& sg, SgNode* node);
  };
  const Case cases[] = {
      {"DeleteNode", [](tln::SceneGraph& sg, SgNode* node) { sg.DeleteNode(node, true); }},
      {"Clear", [](tln::SceneGraph& sg, SgNode*) { sg.Clear(); }},
  };
  for (const Case& c : cases) {
    // The list belongs to the fixture and would otherwise carry the death from the first round
    // into the second.
    models.deaths.clear();
    auto obj = std::make_unique<Obj>();
    obj->SetModelNode(CStr("crate"));
    c.destroy(Scene(), obj->GetNode());
    EXPECT_FALSE(obj->HasNode()) << c.how;
    // The single death recorded here is the baseline: destroying the object next must leave the
    // count at 1.
    ASSERT_EQ(models.deaths.size(), 1u) << c.how;
    // The object then has nothing to delete: no node dies twice.
    obj.reset();
    EXPECT_EQ(models.deaths.size(), 1u) << c.how;
  }
}

}  // namespace
