// The model node and its physics objects: "PhysicType" chooses the physics user (or releases
// the objects), the first think activates a dynamic decoration that then falls and tells the
// node's AI object where it is, contacts become "EVN_CONTACT_OCCURED" events, the contact
// responses, the pushes at a mesh or a geometry, and a saved scene of a fallen crate and
// ragdoll restored where they lay.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ai/Obj.h"
#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/scene/nodes/PhysicUsers.h"
#include "physics/IPhysicRigidBody.h"
#include "physics/engine/EngineNovodex.h"
#include "physics/objects/PhysicObject.h"
#include "tests/engine/scene/nodes/model_node_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

using tln::SgModelNode;
using tln_test::ModelFileSpec;

struct PostedEvent {
  int id;
  std::string event;
  int value;
  std::string type;
  double contactWithId;
  std::string state;
  double meshId;
  CVector originOnMesh, normalForce, tangentForce, impulse;
};

class ModelNodePhysicsTest : public tln_test::ModelNodeTest {
 protected:
  void SetUp() override {
    ModelNodeTest::SetUp();
    engine.SetLogFolder(logs.path());
    ASSERT_TRUE(engine.InitEngine(0, 0));
    ASSERT_TRUE(engine.CreateScene(false));
    Engine() = &engine;
    Posted().clear();
    AppClass() = "CTalon3d";
    host.physics = [] { return Engine(); };
    host.applicationClassName = [] { return AppClass().c_str(); };
    host.postObjEvent = [](int id, const char* event, int value, const tln::Table& data) {
      tln::Table t = data;
      const tln::FuncArg type = t.GetByName(CStr("type"));
      const tln::FuncArg with = t.GetByName(CStr("contactWithId"));
      const tln::FuncArg state = t.GetByName(CStr("state"));
      const auto vector = [&t](const char* key) {
        CVector v;
        t.GetByName(CStr(key)).GetVector(v);
        return v;
      };
      Posted().push_back({id, event, value, type.GetString() ? type.GetString() : "", with.ToNumber(),
                          state.GetString() ? state.GetString() : "", t.GetByName(CStr("meshId")).ToNumber(),
                          vector("originOnMesh"), vector("normalForce"), vector("tangentForce"), vector("impulse")});
    };
    host.aiObjNodeById = [](int id) -> tln::SgNode* { return id == 40 ? Other() : nullptr; };
    Commands().clear();
    host.postPlayerCommand = [](int player, int type, int recipient) { Commands().push_back({player, type, recipient}); };
  }
  void TearDown() override {
    models.clear();
    host.physics = nullptr;
    host.postObjEvent = nullptr;
    host.aiObjNodeById = nullptr;
    host.postPlayerCommand = nullptr;
    Other() = nullptr;
    Engine() = nullptr;
    ModelNodeTest::TearDown();
  }
  static std::string& AppClass() {
    static std::string name;
    return name;
  }
  // The player commands posted: {player, type, recipient}.
  static std::vector<std::array<int, 3>>& Commands() {
    static std::vector<std::array<int, 3>> commands;
    return commands;
  }
  // The node of the game object 40.
  static tln::SgNode*& Other() {
    static tln::SgNode* node = nullptr;
    return node;
  }
  static std::vector<PostedEvent>& Posted() {
    static std::vector<PostedEvent> events;
    return events;
  }
  // A crate: one mesh and one geometry in one convex body.
  int Crate() {
    ModelFileSpec bin;
    bin.meshes = {tln_test::WriteMeshBlock(tln_test::BoxMesh("a", {-1, -1, -1}, {1, 1, 1}))};
    bin.geometries = {tln_test::WriteGeometryBlock(tln_test::BoxGeometry("g", {-1, -1, -1}, {1, 1, 1}))};
    return AddModel("crate", bin,
                    "<Physics type=\"decoration\"><RigidBodies><RigidBody name=\"r\"><Geometries>"
                    "<Geometry name=\"g\"/></Geometries><Meshes><Mesh name=\"a\"/></Meshes></RigidBody>"
                    "</RigidBodies></Physics>");
  }

  // A ragdoll of two boxes on a chain of three bones: "pelvis" on the root, centred on the hip,
  // and "shin" on the hip, centred on the knee, hinged to the pelvis.
  int Ragdoll() {
    tln_test::SkeletonBlockSpec skeleton = tln_test::SkeletonBlockSpec::Chain({"root", "hip", "knee"});
    skeleton.SetRestPose({{CVector(0, 1.0f, 0), Quaternion()},
                          {CVector(0, -0.5f, 0), Quaternion()},
                          {CVector(0, -0.5f, 0), Quaternion()}});
    ModelFileSpec bin;
    bin.skeleton = tln_test::WriteSkeletonBlock(skeleton);
    for (int bone = 0; bone < 2; ++bone) {
      tln_test::MeshBlockSpec mesh = tln_test::BoxMesh("m" + std::to_string(bone), {-0.2f, -0.24f, -0.2f},
                                                       {0.2f, 0.24f, 0.2f});
      mesh.type = 2;
      mesh.skeletonBone = bone;
      bin.meshes.push_back(tln_test::WriteMeshBlock(mesh));
    }
    const auto part = [](const char* name, int bone) {
      tln_test::GeometryBlockSpec g = tln_test::BoxGeometry(name, {-0.2f, -0.24f, -0.2f}, {0.2f, 0.24f, 0.2f});
      g.shapeType = 1;
      g.bone = bone;
      return tln_test::WriteGeometryBlock(g);
    };
    bin.geometries = {part("pelvis", 0), part("shin", 1)};
    return AddModel("doll", bin,
                    "<Physics type=\"ragdoll\"><Geometries>"
                    "<Geometry index=\"0\" materialFromMeshIndex=\"0\" collisionGroup=\"Dynamic\"/>"
                    "<Geometry index=\"1\" materialFromMeshIndex=\"1\" collisionGroup=\"Dynamic\"/></Geometries><Joints><Joint name=\"root\" ageo=\"pelvis\" type=\"hip\"/>"
                    "<Joint name=\"hip\" ageo=\"shin\" type=\"hinge\" geo1=\"pelvis\" geo2=\"shin\">"
                    "<Limits limit1=\"30\" limit2=\"60\" rotation=\"0 0 0 1\"/></Joint></Joints></Physics>");
  }
  // The sample's crate: a box 1 high standing on its origin, its shape in the group "Dynamic".
  int StandingCrate() {
    ModelFileSpec bin;
    bin.meshes = {tln_test::WriteMeshBlock(tln_test::BoxMesh("crate", {-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}))};
    bin.geometries = {tln_test::WriteGeometryBlock(tln_test::BoxGeometry("crate", {-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}))};
    return AddModel("standing", bin,
                    "<Physics type=\"decoration\"><Geometries><Geometry index=\"0\" materialFromMeshIndex=\"0\" "
                    "collisionGroup=\"Dynamic\"/></Geometries><RigidBodies><RigidBody name=\"crate\"><Geometries>"
                    "<Geometry name=\"crate\"/></Geometries><Meshes><Mesh name=\"crate\"/></Meshes></RigidBody>"
                    "</RigidBodies></Physics>");
  }
  // A static slab of the group "Landscape", which meets "Dynamic", whose top is the plane y = 0.
  void Ground() {
    ASSERT_NE(engine.CreateCollisionGroup("Landscape"), nullptr);
    ASSERT_NE(engine.CreateCollisionGroup("Dynamic"), nullptr);
    engine.SetGroupsCollide("Landscape", "Dynamic");
    tln::IPhysicRigidBody* body = engine.CreateRigidBody(nullptr);
    body->AddBox(0, nullptr, engine.FindCollisionGroup("Landscape"), 0.0f, CVector(), Quaternion(), CVector(1, 1, 1), 20.0f, 0.5f, 20.0f);
    body->SetPosition(0.0f, -0.5f, 0.0f);
    body->SetState(0);
    engine.ActivateRigidBody(body);
  }
  // The positions of every part body of the node's decoration or ragdoll.
  static std::vector<CVector> PartPositions(SgModelNode& node) {
    std::vector<CVector> out;
    tln::ModelInstance& state = node.GetModelState();
    tln::IPhysicObject* object = state.decoration ? static_cast<tln::IPhysicObject*>(state.decoration)
                                                  : static_cast<tln::IPhysicObject*>(state.ragdoll);
    if (!object) return out;
    for (int32_t part = 0; part < object->GetPartCount(); ++part) {
      CVector at;
      if (tln::IPhysicRigidBody* body = object->GetPartBody(part)) body->GetPosition(at);
      out.push_back(at);
    }
    return out;
  }

  tln_test::TempFolder logs{"tln_model_physics_"};
  tln::cEngineNovodex engine;
};

TEST_F(ModelNodePhysicsTest, PhysicTypeChoosesTheUserAndStaticInTheGameReleasesTheObjects) {
  const int handle = Crate();
  struct Case {
    const char* properties;
    const char* application;
    int state;  // -1: no user, the decoration released
  };
  const Case cases[] = {
      {"{PhysicType = \"DYNAMIC\"}", "CTalon3d", 3},
      {"{PhysicType = \"DYNAMIC\"}", "CEditor", 2},
      {"{PhysicType = \"KINEMATIC\"}", "CTalon3d", 2},
      {"{PhysicType = \"ALLWAYS_KINEMATIC\"}", "CTalon3d", 2},
      {"{PhysicType = \"STATIC\"}", "CEditor", 1},
      {"{PhysicType = \"STATIC\"}", "CTalon3d", -1},
      {"{PhysicType = \"dynamic\"}", "CTalon3d", 0},
      {"{PhysicType = 3}", "CTalon3d", 0},
      {"{}", "CTalon3d", 0},
  };
  for (const Case& c : cases) {
    AppClass() = c.application;
    auto node = NodeOf(handle);
    ASSERT_NE(node->GetModelState().decoration, nullptr) << c.properties;
    node->UpdateEngineProperties(LuaTable(c.properties));
    if (c.state == -1) {
      EXPECT_EQ(node->GetPhysicsUser(), nullptr) << c.properties;
      EXPECT_EQ(node->GetModelState().decoration, nullptr) << c.properties;
      EXPECT_EQ(engine.GetDecorationCount(), 0u) << c.properties;
      continue;
    }
    ASSERT_NE(node->GetPhysicsUser(), nullptr) << c.properties << " " << c.application;
    EXPECT_EQ(node->GetPhysicsUser()->GetPhysicState(), c.state) << c.properties << " " << c.application;
  }
}

TEST_F(ModelNodePhysicsTest, TheFirstThinkActivatesADynamicCrateThatFallsAndItsContactsBecomeEvents) {
  const int handle = Crate();
  auto node = NodeOf(handle);
  ai::Obj obj;
  obj.id = 12;
  ai::Obj* objPtr = &obj;
  node->SetParam(tln::SgNode::kParamAiObject, &objPtr);
  node->SetOriginAbs(CVector(0, 5, 0));
  node->UpdateEngineProperties(LuaTable("{PhysicType = \"DYNAMIC\"}"));
  tln::IPhysicDecoration* decoration = node->GetModelState().decoration;
  ASSERT_NE(decoration, nullptr);
  EXPECT_EQ(decoration->GetPartBody(0), nullptr);
  ASSERT_TRUE(node->IsJustLoaded());
  node->Think(16.0f, 0.0, true);
  EXPECT_FALSE(node->IsJustLoaded());
  tln::IPhysicRigidBody* body = decoration->GetPartBody(0);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->GetState(), 2);
  EXPECT_TRUE(decoration->HasSingleDynamicPart());
  for (int frame = 0; frame < 20; ++frame) {
    engine.Simulate(1.0f / 60.0f, false);
    node->Think(16.0f, 0.0, true);
  }
  CVector at;
  decoration->GetSingleDynamicPartPosition(at);
  EXPECT_LT(at.y, 5.0f);

  // Contacts: keys in order, the kind's text, nothing while contacts to script are off.
  tln::cPhysicUserBase* user = node->GetPhysicsUser();
  ASSERT_NE(user, nullptr);
  tln::PhysicContact contact;
  contact.type = static_cast<tln::PhysicContactType>(7);
  contact.contactWithId = 40;
  user->OnContact(contact);
  contact.type = tln::WithStatic;
  user->OnContact(contact);
  ASSERT_EQ(Posted().size(), 2u);
  EXPECT_EQ(Posted()[0].id, 12);
  EXPECT_EQ(Posted()[0].event, "EVN_CONTACT_OCCURED");
  EXPECT_EQ(Posted()[0].value, -1);
  EXPECT_EQ(Posted()[0].type, "undefined");
  EXPECT_EQ(Posted()[0].contactWithId, 40.0);
  EXPECT_EQ(Posted()[1].type, "WithStatic");

  // A new user for the running object: the object hears its contacts through it, not through
  // the one it replaced; a table without the key keeps it.
  node->UpdateEngineProperties(LuaTable("{PhysicType = \"KINEMATIC\"}"));
  node->UpdateEngineProperties(LuaTable("{}"));
  ASSERT_NE(node->GetPhysicsUser(), nullptr);
  EXPECT_EQ(node->GetPhysicsUser()->GetPhysicState(), tln::PHYSIC_STATE_KINEMATIC);
  void* base = nullptr;
  ASSERT_TRUE(decoration->QueryInterface(1, &base));
  auto* object = static_cast<tln::cObject*>(static_cast<tln::cObjectEvents*>(base));
  ASSERT_TRUE(object->IsActive());
  ASSERT_TRUE(object->QueueContactReport(contact));
  object->FlushContactReports();
  ASSERT_EQ(Posted().size(), 3u);
  EXPECT_EQ(Posted()[2].id, 12);
  node->SetParam(tln::SgNode::kParamAiObject, nullptr);
}

void ExpectVector(const CVector& v, float x, float y, float z) {
  EXPECT_NEAR(v.x, x, 1e-4f);
  EXPECT_NEAR(v.y, y, 1e-4f);
  EXPECT_NEAR(v.z, z, 1e-4f);
}

// A static contact whose other object has a plain model node tells that object too: the type
// "WithRigidBody", the state static, the point of its geometry nearest the contact, the forces
// negated and the own object's id. Another kind, or an id without a node, tells only the own.
TEST_F(ModelNodePhysicsTest, AStaticContactWithAPlainModelNodeAlsoTellsItsObjectWithTheForcesNegated) {
  const int handle = Crate();
  auto node = NodeOf(handle);
  auto other = NodeOf(handle);
  Other() = other.get();
  ai::Obj obj;
  obj.id = 12;
  ai::Obj* objPtr = &obj;
  node->SetParam(tln::SgNode::kParamAiObject, &objPtr);
  node->UpdateEngineProperties(LuaTable("{PhysicType = \"DYNAMIC\"}"));
  tln::cPhysicUserBase* user = node->GetPhysicsUser();
  ASSERT_NE(user, nullptr);
  tln::PhysicContact contact;
  contact.type = tln::WithStatic;
  contact.contactWithId = 40;
  contact.origin = CVector(0.5f, 3, 0.25f);
  contact.normalForce = CVector(1, 2, 3);
  contact.tangentForce = CVector(4, 5, 6);
  contact.impulse = CVector(7, 8, 9);
  user->OnContact(contact);
  ASSERT_EQ(Posted().size(), 2u);
  EXPECT_EQ(Posted()[0].id, 12);
  EXPECT_EQ(Posted()[0].type, "WithStatic");
  ExpectVector(Posted()[0].normalForce, 1, 2, 3);
  const PostedEvent& told = Posted()[1];
  EXPECT_EQ(told.id, 40);
  EXPECT_EQ(told.event, "EVN_CONTACT_OCCURED");
  EXPECT_EQ(told.value, -1);
  EXPECT_EQ(told.type, "WithRigidBody");
  EXPECT_EQ(told.state, "PHYSIC_STATE_STATIC");
  EXPECT_EQ(told.contactWithId, 12.0);
  EXPECT_EQ(told.meshId, 0.0);
  // The top of the other crate's box, under the contact.
  ExpectVector(told.originOnMesh, 0.5f, 1, 0.25f);
  ExpectVector(told.normalForce, -1, -2, -3);
  ExpectVector(told.tangentForce, -4, -5, -6);
  ExpectVector(told.impulse, 7, 8, 9);

  contact.type = tln::WithHeightField;
  user->OnContact(contact);
  contact.type = tln::WithStatic;
  contact.contactWithId = 41;
  user->OnContact(contact);
  ASSERT_EQ(Posted().size(), 4u);
  EXPECT_EQ(Posted()[2].id, 12);
  EXPECT_EQ(Posted()[3].id, 12);

  // Contacts to scripts switched off: no event at all.
  ASSERT_TRUE(g_Kernel && g_Kernel->m_engineCfg);
  tln::CVar& send = g_Kernel->m_engineCfg->physics_sendContactsToScript;
  send.SetFromText("false", true);
  contact.contactWithId = 40;
  user->OnContact(contact);
  send.SetFromText("true", true);
  EXPECT_EQ(Posted().size(), 4u);
  node->SetParam(tln::SgNode::kParamAiObject, nullptr);
}

// The decoration's state callback: with the node's game object, a part taken by the physics
// (code B -1) posts the player commands 150 and 200 to the object and brings the node into the
// think set, a mesh turned dynamic (code B 3) no longer follows the animation, and either stops
// the sway; a settled object (code A 2) leaves the transform set and, when it does not sway, the
// think set. Without a game object code A 0 does nothing.
TEST_F(ModelNodePhysicsTest, TheDecorationsStateCallbackPostsCommandsStopsMeshesAndSettles) {
  tln::SceneGraph& sg = Scene();
  const int handle = AddBoxModel("pair", 2, 0);
  auto* node = new SgModelNode();
  node->SetParam(SgModelNode::kParamModel, &handle);
  sg.GetRoot().AddChild(node);
  const intptr_t self = reinterpret_cast<intptr_t>(node);
  const float sway = 0.5f;
  node->SetParam(SgModelNode::kParamShearAmplitude, &sway);
  sg.RemoveFromThinkList(node);
  std::vector<uint8_t>& enabled = node->GetModelState().meshEnabled;
  ASSERT_EQ(enabled, (std::vector<uint8_t>{1, 1}));

  CVector out(7, 7, 7);
  EXPECT_EQ(SgModelNode::OnDecorationState(&out, self, -1, 0, -1), &out);
  EXPECT_TRUE(Commands().empty());
  EXPECT_FALSE(node->IsInThinkSet());
  EXPECT_EQ(node->GetRenderParam(SgModelNode::kParamShearAmplitude), [&] {
    int32_t w;
    std::memcpy(&w, &sway, 4);
    return w;
  }());
  ExpectVector(out, 0, 0, 0);

  ai::Obj obj;
  obj.id = 12;
  ai::Obj* objPtr = &obj;
  node->SetParam(tln::SgNode::kParamAiObject, &objPtr);
  SgModelNode::OnDecorationState(&out, self, 1, 0, 3);
  EXPECT_EQ(enabled, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(node->GetRenderParam(SgModelNode::kParamShearAmplitude), 0);
  node->SetParam(SgModelNode::kParamShearAmplitude, &sway);
  SgModelNode::OnDecorationState(&out, self, -1, 0, -1);
  EXPECT_EQ(Commands(), (std::vector<std::array<int, 3>>{{-1, 150, 12}, {-1, 200, 12}}));
  EXPECT_TRUE(node->IsInThinkSet());
  EXPECT_EQ(node->GetRenderParam(SgModelNode::kParamShearAmplitude), 0);
  // Other codes B change nothing.
  SgModelNode::OnDecorationState(&out, self, 0, 0, 6);
  EXPECT_EQ(enabled, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(Commands().size(), 2u);

  // Settled while it sways: out of the transform set, kept for thinking.
  node->SetParam(SgModelNode::kParamShearAmplitude, &sway);
  sg.AddToXFormList(node);
  SgModelNode::OnDecorationState(&out, self, -1, 2, -1);
  EXPECT_EQ(sg.GetXFormSet().Contains(node), false);
  EXPECT_EQ(sg.GetDropFromThinkSet().Contains(node), false);
  const int32_t still = 0;
  node->SetParam(SgModelNode::kParamShearAmplitude, &still);
  SgModelNode::OnDecorationState(&out, self, -1, 2, -1);
  EXPECT_EQ(sg.GetDropFromThinkSet().Contains(node), true);
  EXPECT_FALSE(node->GetModelState().physicsFlag);
  node->SetParam(tln::SgNode::kParamAiObject, nullptr);
}

// The ragdoll's state callback: a bone taken by the physics (code B 3) stops the meshes carried
// by it and the bones below; a settled ragdoll (code A 2) sets the model state's physics flag.
TEST_F(ModelNodePhysicsTest, TheRagdollsStateCallbackStopsTheMeshesBelowItsBoneAndSettles) {
  tln::SceneGraph& sg = Scene();
  const int handle = Ragdoll();
  auto* node = new SgModelNode();
  node->SetParam(SgModelNode::kParamModel, &handle);
  sg.GetRoot().AddChild(node);
  const intptr_t self = reinterpret_cast<intptr_t>(node);
  std::vector<uint8_t>& enabled = node->GetModelState().meshEnabled;
  ASSERT_EQ(enabled, (std::vector<uint8_t>{1, 1}));
  // Without a game object: nothing.
  SgModelNode::OnRagdollState(self, 0, 0, 3);
  EXPECT_EQ(enabled, (std::vector<uint8_t>{1, 1}));

  ai::Obj obj;
  obj.id = 12;
  ai::Obj* objPtr = &obj;
  node->SetParam(tln::SgNode::kParamAiObject, &objPtr);
  SgModelNode::OnRagdollState(self, -1, 0, 3);
  EXPECT_EQ(enabled, (std::vector<uint8_t>{1, 1}));
  SgModelNode::OnRagdollState(self, 1, 0, 3);
  EXPECT_EQ(enabled, (std::vector<uint8_t>{1, 0}));
  SgModelNode::OnRagdollState(self, 0, 0, 3);
  EXPECT_EQ(enabled, (std::vector<uint8_t>{0, 0}));
  sg.RemoveFromThinkList(node);
  SgModelNode::OnRagdollState(self, -1, 0, -1);
  EXPECT_TRUE(node->IsInThinkSet());
  EXPECT_TRUE(Commands().empty());

  EXPECT_FALSE(node->GetModelState().physicsFlag);
  SgModelNode::OnRagdollState(self, -1, 2, -1);
  EXPECT_TRUE(node->GetModelState().physicsFlag);
  EXPECT_EQ(sg.GetDropFromThinkSet().Contains(node), true);
  node->SetParam(tln::SgNode::kParamAiObject, nullptr);
}

TEST_F(ModelNodePhysicsTest, AContactResponseAnswersTwoWhenTouchedAndThreeForAPartnerPushingHarder) {
  auto node = NodeOf(-1);
  auto partner = NodeOf(-1);
  ai::Obj obj, other;
  ai::Obj* objPtr = &obj;
  ai::Obj* otherPtr = &other;
  node->SetParam(tln::SgNode::kParamAiObject, &objPtr);
  partner->SetParam(tln::SgNode::kParamAiObject, &otherPtr);
  auto* physics = reinterpret_cast<tln::IPhysicObject*>(&obj);
  struct Case {
    const char* what;
    std::vector<int> kinds;  // the reports before the question (kind 5)
    float force;
    int answer;
  };
  const Case cases[] = {
      {"no entry", {}, 0.0f, 0},
      {"touched, no partner", {2}, 0.0f, 2},
      {"a partner pushing harder", {1}, 9.0f, 3},
      {"a partner pushing less", {1}, 1.0f, 2},
      {"cleared by kind 0", {2, 0}, 0.0f, 0},
  };
  for (const Case& c : cases) {
    node->GetContacts().clear();
    for (int kind : c.kinds) SgModelNode::OnPhysicsContact(node.get(), physics, 7, 1, partner.get(), 5.0f, c.force, kind);
    EXPECT_EQ(SgModelNode::OnPhysicsContact(node.get(), physics, 7, 1, partner.get(), 5.0f, 0.0f, 5), c.answer) << c.what;
  }
  // A part id of 0 or a flag of 0 asks nothing.
  EXPECT_EQ(SgModelNode::OnPhysicsContact(node.get(), physics, 0, 1, partner.get(), 5.0f, 0.0f, 5), 0);
  node->SetParam(tln::SgNode::kParamAiObject, nullptr);
  partner->SetParam(tln::SgNode::kParamAiObject, nullptr);
}

TEST_F(ModelNodePhysicsTest, APushAtNoPartDoesNothingAndAtAGeometryPushesItsPart) {
  const int handle = Crate();
  auto node = NodeOf(handle);
  node->UpdateEngineProperties(LuaTable("{PhysicType = \"DYNAMIC\"}"));
  node->Think(16.0f, 0.0, true);
  tln::IPhysicDecoration* decoration = node->GetModelState().decoration;
  tln::IPhysicRigidBody* body = decoration->GetPartBody(0);
  ASSERT_NE(body, nullptr);
  CVector before;
  body->GetLinearVelocity(before);
  node->AddVelocityAtPointToMesh(-1, CVector(0, 0, 50), CVector(0, 0, 0), false);
  CVector v;
  body->GetLinearVelocity(v);
  EXPECT_FLOAT_EQ(v.z, before.z);
  // Geometry 0 (kind 1 in the top byte) belongs to part 0.
  node->AddVelocityAtPointToMesh(1 << 24, CVector(0, 0, 50), CVector(0, 5, 0), false);
  body->GetLinearVelocity(v);
  EXPECT_NEAR(v.z, before.z + 50.0f, 1e-3f);
}

}  // namespace

namespace {

// The model instance reads its decoration's record within the record's own length: a name
// claimed longer than the record is refused even when a zero lies behind the block.
TEST_F(ModelNodePhysicsTest, AModelInstanceReadsItsDecorationWithinTheRecordsLength) {
  const int handle = Crate();
  auto node = NodeOf(handle);
  tln::ModelInstance& state = node->GetModelState();
  ASSERT_NE(state.decoration, nullptr);
  const std::string name = state.decoration->GetName();
  const auto size = static_cast<size_t>(state.GetSavedStateSize());
  std::vector<uint8_t> block(size + 512, 0);
  state.SaveState(block.data());
  size_t at = 0;
  for (size_t o = 0; o + 8 <= size; ++o) {
    uint32_t word, length;
    std::memcpy(&word, block.data() + o, 4);
    std::memcpy(&length, block.data() + o + 4, 4);
    if (word == 106 && length == name.size() && o + 106 + name.size() <= size &&
        std::memcmp(block.data() + o + 106, name.data(), name.size()) == 0) {
      at = o;
    }
  }
  ASSERT_NE(at, 0u);
  const uint32_t claimed = 200;
  std::memcpy(block.data() + at + 4, &claimed, 4);
  for (size_t i = at + 106; i < at + 106 + claimed; ++i) block[i] = i < size ? block[i] | 1 : 'x';
  int consumed = 0;
  state.LoadState(node->GetModel(), block.data(), size, &consumed);
  ASSERT_NE(state.decoration, nullptr);
  EXPECT_STREQ(state.decoration->GetName(), "decoration");
}

// A crate and a ragdoll fall onto the ground and come to rest; the scene saved then
// ("scenegraph.sav"), both nodes deleted and the file restored, the restored nodes' first think
// activates them where they lay, with as many bodies in the engine as before the save.
TEST_F(ModelNodePhysicsTest, ASavedSceneRestoresAFallenCrateAndRagdollWhereTheyLayWithTheirBodies) {
  tln::SceneGraph& sg = Scene();
  Ground();
  const int handles[2] = {StandingCrate(), Ragdoll()};
  SgModelNode* nodes[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    nodes[i] = new SgModelNode();
    nodes[i]->SetName(CStr(i == 0 ? "crate" : "doll"));
    nodes[i]->SetParam(SgModelNode::kParamModel, &handles[i]);
    sg.GetRoot().AddChild(nodes[i]);
    nodes[i]->SetOriginAbs(CVector(6.0f * float(i), 3.0f, 0.0f));
    nodes[i]->UpdateEngineProperties(LuaTable("{PhysicType = \"DYNAMIC\"}"));
  }
  ASSERT_NE(nodes[0]->GetModelState().decoration, nullptr);
  ASSERT_NE(nodes[1]->GetModelState().ragdoll, nullptr);
  for (int frame = 0; frame < 240; ++frame) {
    for (SgModelNode* node : nodes) node->Think(16.0f, 0.0, true);
    engine.Simulate(1.0f / 60.0f, false);
  }
  std::vector<CVector> lay[2];
  int ids[2];
  for (int i = 0; i < 2; ++i) lay[i] = PartPositions(*nodes[i]);
  ASSERT_EQ(lay[0].size(), 1u);
  ASSERT_EQ(lay[1].size(), 2u);
  // Fallen: the crate's body (its origin at the box's foot) on the ground, the ragdoll's parts
  // below where they started.
  EXPECT_NEAR(lay[0][0].y, 0.0f, 0.05f);
  for (const CVector& p : lay[1]) EXPECT_LT(p.y, 2.0f);
  const int bodies = engine.GetRigidBodyCount();
  ASSERT_EQ(bodies, 1 + 1 + 2);

  const std::string file = ":" + (std::filesystem::path(logs.path()) / "scenegraph.sav").string();
  ASSERT_TRUE(sg.SaveNodeStates(file.c_str()));
  for (int i = 0; i < 2; ++i) ids[i] = nodes[i]->GetSaveId();
  for (SgModelNode*& node : nodes) {
    tln::SgNode* gone = node;
    sg.DeleteNode(gone, true);
    node = nullptr;
  }
  EXPECT_EQ(engine.GetRigidBodyCount(), 1);
  sg.RestoreNodeStates(file.c_str());
  for (int i = 0; i < 2; ++i) {
    auto* restored = dynamic_cast<SgModelNode*>(sg.FindNodeById(ids[i]));
    ASSERT_NE(restored, nullptr) << i;
    restored->Think(16.0f, 0.0, true);
    const std::vector<CVector> now = PartPositions(*restored);
    ASSERT_EQ(now.size(), lay[i].size()) << i;
    for (size_t p = 0; p < now.size(); ++p) {
      EXPECT_NEAR(now[p].x, lay[i][p].x, 0.01f) << i << " part " << p;
      EXPECT_NEAR(now[p].y, lay[i][p].y, 0.01f) << i << " part " << p;
      EXPECT_NEAR(now[p].z, lay[i][p].z, 0.01f) << i << " part " << p;
    }
  }
  EXPECT_EQ(engine.GetRigidBodyCount(), bodies);
}

}  // namespace
