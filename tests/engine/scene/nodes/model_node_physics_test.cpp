// The model node and its physics objects: "PhysicType" chooses the physics user (or releases
// the objects), the first think activates a dynamic decoration that then falls and tells the
// node's AI object where it is, contacts become "EVN_CONTACT_OCCURED" events, the contact
// responses, and the pushes at a mesh or a geometry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ai/Obj.h"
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
      Posted().push_back({id, event, value, type.GetString() ? type.GetString() : "", with.ToNumber()});
    };
  }
  void TearDown() override {
    models.clear();
    host.physics = nullptr;
    host.postObjEvent = nullptr;
    Engine() = nullptr;
    ModelNodeTest::TearDown();
  }
  static std::string& AppClass() {
    static std::string name;
    return name;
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

}  // namespace
