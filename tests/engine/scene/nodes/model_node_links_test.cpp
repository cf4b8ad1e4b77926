// The model node's carried nodes: effects spawned through the scene's spawn hook on its
// geometries, meshes and bones (and the description's effect records of a key), existing
// objects hung on a bone, and the rope records it hands to its physics object.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ref_ptr.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/scene/servers/Model/XmlRead.h"
#include "tests/engine/scene/nodes/model_node_fixture.h"
#include "tests/support/recording_templates.h"

namespace tln_test {
namespace {

using tln::AttachLink;
using tln::SgModelNode;
using tln::SgNode;

// Position 0 of the resource servers: its items spawn plain nodes, which it remembers.
class EffectServer : public StubDataServer {
 public:
  EffectServer() : StubDataServer("SpritesServer") {}
  // Records the item index in call order, so that a test can tell both what was spawned and how
  // often.
  SgNode* CreateNode(int item) override {
    spawned.push_back(item);
    return new SgNode();
  }
  std::vector<int> spawned;
};

// Geometry 0 as a part id: the kind, 1, sits above the low 24 bits, which hold the index. A plain
// number such as 1 is a mesh.
constexpr int kGeometryPart = 1 << 24;

class ModelNodeLinksTest : public ModelNodeTest {
 protected:
  void SetUp() override {
    // The base comes first because it sets its own dataServer, which would otherwise overwrite the
    // one below.
    ModelNodeTest::SetUp();
    Effects() = &effects;
    // The order fixes the item indices the tests count on: spark.dds is 0 and smoke.dds is 1.
    effects.Put("spark.dds");
    effects.Put("smoke.dds");
    // This replaces the base's lookup, so it must still answer position 1, or the nodes would lose
    // the models server.
    host.dataServer = [](int position) -> tln::DataServer* {
      return position == 0 ? Effects() : position == 1 ? Server() : nullptr;
    };
    host.spawnNode = &tln::ClientSpawnDetachedNode;
  }
  void TearDown() override {
    // The base destroys the client and the models while the effect server can still be looked up;
    // only then is its pointer cleared.
    ModelNodeTest::TearDown();
    Effects() = nullptr;
  }
  // A static, because the lookup lambda captures nothing and cannot reach the fixture's member.
  static EffectServer*& Effects() {
    static EffectServer* e = nullptr;
    return e;
  }

  // Bones root, spine (2 up) and hand (1 further up), two box meshes and one geometry.
  std::unique_ptr<SgModelNode> Carrier(const std::string& xml = "") {
    // The client must exist before the node is made, since a node finds its scene graph through
    // it.
    Scene();
    SkeletonBlockSpec spec = SkeletonBlockSpec::Chain({"root", "spine", "hand"});
    spec.SetRestPose({{CVector(0, 0, 0), Quaternion()}, {CVector(0, 2, 0), Quaternion()}, {CVector(0, 1, 0), Quaternion()}});
    spec.animations = {{"idle", 2}};
    ModelFileSpec bin;
    bin.skeleton = WriteSkeletonBlock(spec);
    for (const char* name : {"m0", "m1"}) bin.meshes.push_back(WriteMeshBlock(BoxMesh(name, {-1, -1, -1}, {1, 1, 1})));
    bin.geometries.push_back(WriteGeometryBlock(BoxGeometry("g0", {-1, -1, -1}, {1, 1, 1})));
    auto node = NodeOf(AddModel("carrier", bin, xml));
    // Away from the world origin, so that an effect placed in world instead of node coordinates
    // would be 10 units off.
    node->SetOriginAbs(CVector(10, 0, 0));
    node->UpdateXForms(true, true);
    return node;
  }
  // The last spawned effect's node: the node's newest child.
  static SgNode* Newest(SgModelNode& node) { return SgNode::FromObject(node.GetLastChild()); }
  // The spawned effects go before the node.
  void Release(std::unique_ptr<SgModelNode>& node) {
    // Asks for the first child again on each turn, as the previous one is gone after DeleteNode.
    // The loop ends only because each deletion shortens the child list.
    while (tln::Object* child = node->GetFirstChild()) {
      SgNode* n = SgNode::FromObject(child);
      tln::SceneGraph* sg = tln::GetSceneGraph();
      sg->DeleteNode(n, true);
    }
    node.reset();
  }

  EffectServer effects;
};

TEST_F(ModelNodeLinksTest, EffectsSpawnOnceOnTheirGeometryMeshOrBone) {
  const CVector offset(0.5f, 0.0f, 0.0f);
  // Two cases fall back rather than fail. Mesh 7 is past the two meshes, so its effect still
  // spawns and is linked, but with mesh -1. Bone -1 also spawns, at the node's origin, yet leaves
  // no link. Of these cases only the geometry's effect stays out of the remove set.
  const struct Case {
    const char* what;
    bool bone;     // AddBoneEffect, else AddMeshLinkedEffect
    int where;     // bone or part
    int links;     // entries recorded
    int geometry;  // of the link
    int mesh;
    int linkBone;
    bool removable;  // in the scene graph's remove set
  } cases[] = {
      {"geometry part", false, kGeometryPart, 1, 0, -1, -1, false},
      {"no part", false, -1, 1, -1, -1, -1, true},
      {"mesh part", false, 1, 1, -1, 1, -1, true},
      {"mesh part past the meshes", false, 7, 1, -1, -1, -1, true},
      {"bone -1", true, -1, 0, -1, -1, -1, true},
      {"hand bone", true, 2, 1, -1, -1, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh node for each case, so that the newest child and the first link can only come from
    // the call under test.
    auto node = Carrier();
    effects.spawned.clear();
    const int id = 1;  // "smoke.dds" of server 0
    // The last vector of AddBoneEffect is a scale, while AddMeshLinkedEffect takes an offset and a
    // rotation; the checks at the end of the loop differ accordingly.
    const CStr name = c.bone ? node->AddBoneEffect(id, c.where, CVector(2, 2, 2))
                             : node->AddMeshLinkedEffect(id, c.where, offset, Quaternion());
    ASSERT_EQ(effects.spawned, std::vector<int>{1});
    SgNode* effect = Newest(*node);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(name, effect->GetName());
    EXPECT_FALSE(name.IsEmpty());
    EXPECT_FALSE(effect->GetSaveFlag());
    EXPECT_EQ(effect->IsInRemoveSet(), c.removable);
    const std::vector<AttachLink>& links = node->GetMeshLinks();
    // An assertion rather than an expectation, because links[0] is read next.
    ASSERT_EQ(static_cast<int>(links.size()), c.links);
    if (c.links == 1) {
      EXPECT_EQ(links[0].node, effect);
      EXPECT_EQ(links[0].geometry, c.geometry);
      EXPECT_EQ(links[0].mesh, c.mesh);
      EXPECT_EQ(links[0].bone, c.linkBone);
      EXPECT_EQ(links[0].enabled, 1);
    }
    if (c.bone) {
      // Bone -1 has no origin to ask for, so the node's own origin is expected.
      const CVector at = c.where == -1 ? CVector(0, 0, 0) : node->CalcCurBoneOriginRel(c.where);
      EXPECT_NEAR((effect->GetOrigin() - at).Length(), 0.0f, 1e-5f);
      EXPECT_NEAR((effect->GetScale() - CVector(2, 2, 2)).Length(), 0.0f, 1e-6f);
    } else {
      // An effect on no mesh stays at its offset from the node.
      EXPECT_NEAR((effect->GetOrigin() - offset).Length(), 0.0f, 1e-6f);
    }
    Release(node);
  }
  // The hand is above the root: a bone effect does not sit at the node's origin.
  auto node = Carrier();
  // Without this the hand case could pass with the bone ignored. The rest pose puts the hand 2 + 1
  // = 3 above the root, far from the node's origin.
  EXPECT_GT(node->CalcCurBoneOriginRel(2).Length(), 0.5f);
  Release(node);
}

TEST_F(ModelNodeLinksTest, NothingIsRecordedWhenNothingSpawns) {
  auto node = Carrier();
  // The high byte of an effect id is the server position, and for 5 the host's lookup returns
  // null.
  const int unknown = 5 << 24;  // a server position the scene does not have
  // A failed spawn is reported by an empty name, and it must leave neither a link nor a child
  // behind, whichever kind of part or bone was asked for.
  EXPECT_TRUE(node->AddMeshLinkedEffect(unknown, -1, CVector(), Quaternion()).IsEmpty());
  EXPECT_TRUE(node->AddMeshLinkedEffect(unknown, kGeometryPart, CVector(), Quaternion()).IsEmpty());
  EXPECT_TRUE(node->AddBoneEffect(unknown, 2, CVector(1, 1, 1)).IsEmpty());
  EXPECT_TRUE(node->GetMeshLinks().empty());
  EXPECT_EQ(node->GetFirstChild(), nullptr);
  // Without a model a bone effect spawns nothing.
  auto bare = NodeOf(-1);
  // Id 0 is a valid item, spark.dds, so it is the missing model that stops the call. The empty
  // spawned list shows that the server was not even asked.
  EXPECT_TRUE(bare->AddBoneEffect(0, -1, CVector(1, 1, 1)).IsEmpty());
  EXPECT_TRUE(effects.spawned.empty());
  Release(node);
}

TEST_F(ModelNodeLinksTest, AnObjectHangsOnABoneOnce) {
  auto node = Carrier();
  tln::SceneGraph& sg = Scene();
  SgNode* object = new SgNode();
  auto* light = new tln::SgLightNode();
  object->AddChild(light);
  // The object starts as a full member of the scene: a child of the root, in the grid and waiting
  // to be regridded. Hanging it on the bone must undo all three.
  sg.GetRoot().AddChild(object);
  sg.InsertNode(object);
  sg.AddToRegridList(object);
  // Makes sure the object really is in the set, or its absence after the call would prove nothing.
  ASSERT_TRUE(sg.GetRegridSet().Contains(object));
  const CVector offset(1, 0, 0);
  EXPECT_TRUE(node->AddLinkedObject(object, 2, offset, Quaternion()));
  EXPECT_EQ(object->GetParent(), node.get());
  EXPECT_FALSE(sg.IsNodeInGrid(object));
  EXPECT_FALSE(sg.GetRegridSet().Contains(object));
  // Its light still lights its surroundings.
  EXPECT_TRUE(sg.IsNodeInGrid(light));
  EXPECT_FALSE(object->GetSaveFlag());
  // The rotations here are identity, so the offset simply adds to the bone's origin in node
  // coordinates.
  const CVector at = node->CalcCurBoneOriginRel(2) + offset;
  EXPECT_NEAR((object->GetOrigin() - at).Length(), 0.0f, 1e-5f);
  ASSERT_EQ(node->GetMeshLinks().size(), 1u);
  EXPECT_EQ(node->GetMeshLinks()[0].bone, 2);
  EXPECT_EQ(node->GetMeshLinks()[0].mesh, -1);
  // A second time changes nothing.
  EXPECT_FALSE(node->AddLinkedObject(object, 1, CVector(), Quaternion()));
  EXPECT_EQ(node->GetMeshLinks().size(), 1u);
  EXPECT_FALSE(node->AddLinkedObject(nullptr, 1, CVector(), Quaternion()));
  Release(node);
}

TEST_F(ModelNodeLinksTest, KeyEffectsSpawnTheRecordsOfTheKeyOnTheirBones) {
  auto node = Carrier();
  // Three records share the key "physic": one on a real bone, one on a bone the skeleton lacks,
  // one without a bone. The "fire" record must stay untouched.
  dir.Put("data/models/carrier/actions.xml",
          "<?xml version=\"1.0\" ?>\n<Actions>"
          "<Effect action=\"physic\" id=\"spark.dds\" bone=\"hand\" origin=\"5 5 5\"/>"
          "<Effect action=\"physic\" id=\"smoke.dds\" bone=\"tail\"/>"
          "<Effect action=\"physic\" id=\"smoke.dds\"/>"
          "<Effect action=\"fire\" id=\"spark.dds\" bone=\"hand\"/></Actions>");
  ref_ptr<tln::cmn::XmlFile> doc(ReadXmlFile(CStr("data/models/carrier/actions.xml"), nullptr, true));
  ASSERT_TRUE(doc);
  ref_ptr<tln::cmn::XmlNode> element(doc->CreateNode(0, nullptr));
  // The Actions element need not be the first child, as the XML declaration stands before it, so
  // the walk goes on through the siblings until a node of type 2.
  bool found = doc->FirstChild(element.get());
  while (found && !element->IsType(2)) found = element->NextSibling(element.get());
  ASSERT_TRUE(found);
  // Carrier has just added this model, so the records loaded here go into the very description the
  // node shows.
  tln::cGameModel& model = *models.back();
  ASSERT_TRUE(model.LoadEffects(doc.get(), element.get()));

  // A record that resolved once spawns what it resolved to.
  const_cast<tln::ModelEffect*>(model.GetEffect(CStr("physic"), 2))->boneSlot = 0;
  node->SpawnKeyEffects(CStr("physic"));
  // The first two records resolve by name to 0 and 1. The third names smoke.dds, item 1, but its
  // slot was set to 0 above, so 0 shows that a stored id wins over the name.
  EXPECT_EQ(effects.spawned, (std::vector<int>{0, 1, 0}));
  const std::vector<AttachLink>& links = node->GetMeshLinks();
  ASSERT_EQ(links.size(), 3u);
  // The unknown bone and the missing one both become -1. Unlike AddBoneEffect with -1, these
  // effects are still linked.
  const int bones[3] = {2, -1, -1};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(links[size_t(i)].bone, bones[i]);
    EXPECT_EQ(links[size_t(i)].mesh, -1);
    EXPECT_EQ(links[size_t(i)].node->GetParent(), node.get());
    EXPECT_TRUE(links[size_t(i)].node->IsInRemoveSet());
    EXPECT_FALSE(links[size_t(i)].node->GetSaveFlag());
    // The record's own origin is not used.
    const CVector at = bones[i] == -1 ? CVector(0, 0, 0) : node->CalcCurBoneOriginRel(bones[i]);
    EXPECT_NEAR((links[size_t(i)].node->GetOrigin() - at).Length(), 0.0f, 1e-5f);
  }
  // Each record keeps the model id it resolved to.
  EXPECT_EQ(model.GetEffect(CStr("physic"), 0)->boneSlot, 0);
  EXPECT_EQ(model.GetEffect(CStr("physic"), 1)->boneSlot, 1);
  // Records are resolved only when their key is spawned, so this one still holds -1.
  EXPECT_EQ(model.GetEffect(CStr("fire"), 0)->boneSlot, -1);
  // A key without records spawns nothing.
  node->SpawnKeyEffects(CStr("none"));
  EXPECT_EQ(effects.spawned.size(), 3u);
  Release(node);
}

TEST_F(ModelNodeLinksTest, RopeTablesReachThePhysicsObject) {
  tln::test::RecordingTemplateEngine engine;
  // The engine is reached through a static because the lambda captures nothing. Both are set
  // before Carrier runs, so that the node can get its decoration from it.
  Engine() = &engine;
  host.physics = [] { return Engine(); };
  {
    auto node = Carrier(
        "<Physics type=\"decoration\"><RigidBodies><RigidBody name=\"r\"><Geometries>"
        "<Geometry name=\"g0\"/></Geometries><Meshes><Mesh name=\"m0\"/></Meshes></RigidBody>"
        "</RigidBodies></Physics>");
    ASSERT_NE(node->GetModelState().decoration, nullptr);
    // The six numbers are minimum distance, maximum distance, spring and the velocity's x, y and
    // z. A missing field or one of the wrong type counts as 0: the velocity 5 is no vector and the
    // distance "far" no number. The origin has no place in a motion and is dropped, so the second
    // begin table gives all zeros.
    const struct {
      const char* begin;
      const char* end;
      const char* motion;
    } cases[] = {
        {"{minDistance = 1, maxDistance = 2, spring = 3, velocity = CVector(4, 5, 6)}", "{velocity = 5}",
         "decoration.SetRopeMotion(\"rope\", {1 2 3 4 5 6}, {0 0 0 0 0 0}, 0.5, 1)"},
        {"{minDistance = \"far\", origin = CVector(1, 1, 1)}", "{spring = 0.25}",
         "decoration.SetRopeMotion(\"rope\", {0 0 0 0 0 0}, {0 0 0.25 0 0 0}, 0.5, 1)"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.begin);
      // Creating the node and the case before it write to the same log, and the comparison below
      // expects exactly two rope lines.
      engine.log.lines.clear();
      node->SetRopeAutoBehavior(CStr("rope"), LuaTable(c.begin), LuaTable(c.end), 0.5f, true);
      EXPECT_EQ(engine.log.With("decoration.SetRope"),
                (std::vector<std::string>{"decoration.SetRopeEnabled(\"rope\", 1)", c.motion}));
    }
    engine.log.lines.clear();
    // Here the last three numbers are the origin, and the velocity is ignored: {0 7 0 1 2 3}. In
    // the next call the origin is a number instead of a vector, so everything is 0.
    node->SetRopeUserControlBehavior(CStr("rope"), LuaTable("{maxDistance = 7, origin = CVector(1, 2, 3), velocity = CVector(9, 9, 9)}"));
    node->SetRopeUserControlBehavior(CStr("rope"), LuaTable("{origin = 5}"));
    EXPECT_EQ(engine.log.With("decoration.SetRope"),
              (std::vector<std::string>{"decoration.SetRopeDistancesAndPosition(\"rope\", {0 7 0 1 2 3})",
                                        "decoration.SetRopeDistancesAndPosition(\"rope\", {0 0 0 0 0 0})"}));
    Release(node);
  }
  // Without a physics object nothing is asked.
  engine.log.lines.clear();
  // The engine is still set, but this model has no Physics element and so the node has no
  // decoration to pass the tables to.
  auto bare = Carrier();
  bare->SetRopeAutoBehavior(CStr("rope"), LuaTable("{}"), LuaTable("{}"), 1.0f, false);
  bare->SetRopeUserControlBehavior(CStr("rope"), LuaTable("{}"));
  EXPECT_TRUE(engine.log.With("decoration.SetRope").empty());
  Release(bare);
  // The engine is a local and dies before TearDown would clear the models, so the descriptions
  // loaded while it was in use go first.
  models.clear();
  host.physics = nullptr;
  // The static outlives the test and would otherwise point to a dead engine.
  Engine() = nullptr;
}

}  // namespace
}  // namespace tln_test
