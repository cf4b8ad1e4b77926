// The object's rows beyond its node and state: the class's whole table as the console shows it,
// the character controller's and activator's rows over the physics engine's probes (and their
// neutral results without them), and the model rows on an object whose node is no model.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ai/ContainerScript.h"
#include "ai/Obj.h"
#include "ai/ObjContainer.h"
#include "ai/ObjScript.h"
#include "ai/ServerScript.h"
#include "engine/script/Binder.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"
#include "physics/IPhysicActivator.h"
#include "physics/IPhysicCharacterController.h"
#include "physics/engine/EngineNovodex.h"
#include "tests/ai/obj_fixture.h"
#include "tests/support/case_table.h"
#include "tests/support/temp_folder.h"

namespace {

tln::IPhysicEngine* g_probePhysics = nullptr;

class ObjProbeTest : public tln_test::ObjWorldTest {
 protected:
  void SetUp() override {
    ObjWorldTest::SetUp();
    tln_test::SetGlobalObject(State(), "c", &container);
    models.Add("crate", Aabb(CVector(-1, -1, -1), CVector(1, 1, 1)));
  }
  void TearDown() override {
    Eval("if o then o:Release() end if p then p:Release() end o = nil p = nil c = nil");
    host.physics = nullptr;
    g_probePhysics = nullptr;
    ObjWorldTest::TearDown();
  }
  // A physics engine with a scene, reached by the objects as the scene's.
  bool UsePhysics() {
    engine.SetLogFolder(logs.path());
    if (!engine.InitEngine(0, 0) || !engine.CreateScene(false)) return false;
    g_probePhysics = &engine;
    host.physics = [] { return g_probePhysics; };
    return true;
  }
  ai::Obj* Global(const char* name) {
    lua_getglobal(State(), name);
    ai::Obj* obj = tln::bind::Arg<ai::Obj*>::Get(State(), -1);
    lua_pop(State(), 1);
    return obj;
  }

  ai::ObjContainer container;
  tln_test::TempFolder logs{"tln_obj_probe_"};
  tln::cEngineNovodex engine;
};

using ai::Obj;

TEST(ObjClassTable, EveryRowInOrderWithItsTexts) {
  const tln::ScriptEntry* entries = Obj::StaticClass().m_entries;
  ASSERT_NE(entries, nullptr);
  size_t count = 0;
  while (entries[count].name) ++count;
  ASSERT_EQ(count, 157u);
  // Rows whose texts do not match what they read keep them; rows with a description show it.
  const struct {
    size_t row;
    const char* name;
    const char* result;
    const char* arguments;
    const char* help;
  } rows[] = {
      {1, "GetAnimations", "", "", ""},
      {14, "HasBone", "string", "bool", "Returns true if node has bone"},
      {29, "AddMeshLinkedEffect", "void",
       "const CStr& EffectName, const CStr& EffectNodeName, CVector Origin, Quaternion Quat", ""},
      {37, "SetAnimation", "void", "CStr, bool, bool", ""},
      {52, "RenderDebugInfo", "void", "void", ""},
      {72, "CreateActivator", "void", "void", ""},
      {100, "DeleteActivatroCustomSweep", "void", "void", ""},
      {136, "GetNearestPointToPoint", "Table", "CVector, bool", ""},
      {153, "CalculateNodeMove", "void", "CStr", ""},
      {157, "ClearTraceArray", "void", "", ""},
  };
  for (const auto& r : rows) {
    const tln::ScriptEntry& e = entries[r.row - 1];
    EXPECT_EQ((std::vector<std::string>{e.name, e.returnText, e.argumentText, e.helpText}),
              (std::vector<std::string>{r.name, r.result, r.arguments, r.help}))
        << r.row;
  }
}

TEST_F(ObjProbeTest, WithoutProbesEveryProbeRowGivesItsNeutralResult) {
  Eval("o = c:CreateKernelObj() o:SetStartProperties('Obj', 1, CVector(1, 2, 3), Quaternion(0, 0, 0, 1), "
       "CVector(1, 1, 1), CVector(1, 1, 1), CVector(0, 0, 0)) o:SetId(4) "
       "o:CreateActivator(1) o:CreateCharacterController(0, 1, 2, 0.5, 45, 0)");
  tln_test::ExpectEach(
      {
          {"return o:GetCharacterControllerNumContacts()", "-1"},
          {"return o:GetCharacterControllerContactOrigin(0).x", "0"},
          {"return o:GetCharacterControllerContactObjId(0)", "-1"},
          {"return o:GetCharacterControllerCollisionGroupName()", ""},
          {"local p = o:GetCharacterControllerPos() return p.x, p.y, p.z", "1,2,3"},
          {"return o:MoveCharacterController(CVector(5, 5, 5), 1)", "0"},
          {"return o:GetSweepCollisionGroupName(), o:GetActivatorIntersectCollisionGroupName()", ","},
          {"return o:SweepGetNumContacts(), o:SweepGetContactHitTime(0), o:SweepGetContactObjId(0)", "0,1,-1"},
          {"local n = o:SweepGetContactNormal(0) return n.x, n.y, n.z", "1,0,0"},
          {"return o:GetNumActivatorTriggerIntersections(), o:GetActivatorTriggerIntersectionId(0)", "0,0"},
          {"return o:RayTraceGetNumContacts(), o:RayTraceGetContactHitDistance(0), o:RayTraceGetContactId(0)",
           "0,-1,-1"},
          {"local n = o:RayTraceGetContactHitNormal(0) return n.x, n.y, n.z", "0,0,1"},
          {"o:IntersectSphere(CVector(0, 0, 0), 5) return o:IntersectGetNumCollisions(), "
           "o:IntersectGetCollisionObjId(0), table.getn(o:IntersectGetCollisionGeometryIds(0))",
           "0,-1,0"},
          // The last move is kept: the sweep's target comes back.
          {"o:SweepCapsule(0.5, 2, CVector(7, 2, 3)) local p = o:ProcessLatestSweepTest() return p.x, p.y, p.z",
           "7,2,3"},
          {"o:SweepBoxFromPoint(1, 1, 1, CVector(0, 0, 0), CVector(0, 4, 0)) local p = o:ProcessLatestSweepTest() "
           "return p.x, p.y, p.z",
           "1,6,3"},
          {"o:SweepGeometriesFromCustomSweep(CVector(9, 9, 9), Quaternion(0, 0, 0, 1), CVector(9, 9, 9), "
           "Quaternion(0, 0, 0, 1), CVector(0, 0, -3)) local p = o:ProcessLatestSweepTest() return p.x, p.y, p.z",
           "1,2,0"},
      },
      [](const std::string& code) { return EvalAll(code); });
  // Another receiver gets nothing that belongs to o.
  EXPECT_EQ(EvalAll("o:SweepCapsule(0.5, 2, CVector(7, 2, 3)) local p = o.ProcessLatestSweepTest(c) "
                    "return p.x + p.y + p.z, o.GetCharacterControllerNumContacts(c), o.SweepGetContactHitTime(c, 0), "
                    "o.GetCharacterControllerPos(c).x, o.IntersectGetCollisionObjId(c, 0)"),
            "0,-1,1,0,-1");
}

TEST_F(ObjProbeTest, TheProbesComeFromTheEngineConfiguredForCharacters) {
  ASSERT_TRUE(UsePhysics());
  Eval("o = c:CreateKernelObj() o:SetStartProperties('Obj', 1, CVector(1, 2, 3), Quaternion(0, 0, 0, 1), "
       "CVector(1, 1, 1), CVector(1, 1, 1), CVector(0, 0, 0)) o:SetId(4) "
       "o:CreateActivator(1) o:CreateCharacterController(0.5, 1, 2, 0.5, 45, 0)");
  Obj* o = Global("o");
  ASSERT_NE(o, nullptr);
  tln::IPhysicActivator* activator = o->GetActivator();
  tln::IPhysicCharacterController* controller = o->GetController();
  ASSERT_NE(activator, nullptr);
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(activator->GetId(), 4);
  EXPECT_EQ(controller->GetId(), 4);
  EXPECT_FLOAT_EQ(activator->GetSize(), 1.0f);
  EXPECT_EQ(activator->GetMode(), 2);
  tln_test::ExpectEach(
      {
          {"return o:GetSweepCollisionGroupName(), o:GetActivatorIntersectCollisionGroupName()",
           "CharacterController,CharacterController"},
          {"return o:GetCharacterControllerCollisionGroupName()", "CharacterController"},
          {"local p = o:GetCharacterControllerPos() return p.x, p.y, p.z", "1,2.5,3"},
          // The object alone: no move.
          {"return o:MoveCharacterController()", "0"},
          {"local p = o:GetCharacterControllerPos() return p.y", "2.5"},
          // A group of the call's own leaves the earlier sweep group in both slots after it.
          {"o:SetActivatorIntersectCollisionGroupName('Other') "
           "o:SweepCapsuleFromPoint(0.5, 2, CVector(0, 0, 0), CVector(0, 0, 1), 'Walls') "
           "return o:GetActivatorSweepCollisionGroupName(), o:GetActivatorIntersectCollisionGroupName()",
           "CharacterController,CharacterController"},
          {"o:SweepCapsuleFromPoint(0.5, 2, CVector(0, 0, 0), CVector(0, 0, 1), '') "
           "o:SetActivatorIntersectCollisionGroupName('Other') "
           "o:SweepCapsuleFromPoint(0.5, 2, CVector(0, 0, 0), CVector(0, 0, 1)) "
           "return o:GetActivatorIntersectCollisionGroupName()",
           "Other"},
          {"o:SetSweepCollisionGroupName('Both') "
           "return o:GetSweepCollisionGroupName(), o:GetActivatorIntersectCollisionGroupName()",
           "Both,Both"},
          {"o:CreateCharacterControllerKinematicCapsule(1, 2) return o:GetCharacterControllerKinematicCollisionGroupName()",
           "CharacterKinematic"},
          {"o:CreateActivatorKinematicCapsule(1, 2) return o:GetActivatorKinematicCollisionGroupName()",
           "CharacterKinematic"},
          {"return o:IntersectGetCollisionObjId(-1), o:IntersectGetCollisionObjId(o:IntersectGetNumCollisions())",
           "-1,-1"},
      },
      [](const std::string& code) { return EvalAll(code); });
  // Released through the engine, the rows are neutral again.
  Eval("o:RemoveActivator() o:RemoveCharacterController()");
  EXPECT_EQ(o->GetActivator(), nullptr);
  EXPECT_EQ(o->GetController(), nullptr);
  EXPECT_EQ(EvalAll("return o:GetSweepCollisionGroupName(), o:GetCharacterControllerNumContacts()"), ",-1");
}

TEST_F(ObjProbeTest, ModelRowsOnANodeThatIsNoModelGiveTheirNeutralResults) {
  for (const char* setup : {"o = c:CreateKernelObj()", "o = c:CreateKernelObj() o:SetModelNode('crate')"}) {
    Eval(setup);
    tln_test::ExpectEach(
        {
            {"return table.getn(o:GetAnimations()), o:GetAnimationIndex('walk'), o:GetAnimationName(0)", "0,-1,"},
            {"return o:GetAnimationLength('walk'), o:GetVertexAnimationLength('walk'), o:HasPhysicGeometries()",
             "0,0,false"},
            {"return o:HasBone('hand'), o:GetBoneAbsDir('hand').z, o:GetBoneRelPos('hand').x", "false,0,0"},
            {"local q = o:GetBoneAbsRot('hand') return q.x, q.y, q.z, q.w", "0,0,0,1"},
            {"local q = o:CalculateRootTurning() local b = o:CalculateRootBaseTurning() return q.w, b.w", "1,1"},
            {"local v = o:CalculateRootBaseMove() local w = o:CalculateNodeOrigin('n') return v.x + v.y + v.z, w.x",
             "0,0"},
            {"return next(o:GetNearestPointToPoint(CVector(0, 0, 0), true)), "
             "next(o:GetNearestBoneToArrow(CVector(0, 0, 0), Quaternion(0, 0, 0, 1), 1, 1))",
             "nil,nil"},
            // The default point and normal come back as given, with or without a hit.
            {"local hit, p, n = o:RayIntersectNode(CVector(0, 5, 0), CVector(0, -5, 0), CVector(1, 2, 3), "
             "CVector(0, 1, 0)) return hit, p.x, p.y, p.z, n.y",
             "false,1,2,3,1"},
            {"return o:AddMeshLinkedEffect('crate', 0, CVector(0, 0, 0), Quaternion(0, 0, 0, 1)) == nil", "true"},
        },
        [](const std::string& code) { return EvalAll(code); });
    Eval("o:Release() o = nil");
  }
}

TEST_F(ObjProbeTest, LinkedObjectsNeedAModelNodeAndABoneName) {
  Eval("o = c:CreateKernelObj() o:SetModelNode('crate') p = c:CreateKernelObj() p:SetModelNode('crate')");
  EXPECT_EQ(EvalAll("return o:AddLinkedObj(p, 'hand', CVector(0, 0, 0), Quaternion(0, 0, 0, 1)), "
                    "o:AddLinkedObj(p, '', CVector(0, 0, 0), Quaternion(0, 0, 0, 1)), o:RemoveLinkedObj(p), "
                    "o:AddLinkedObj(c, 'hand'), o:RemoveLinkedObj(c)"),
            "false,false,false,false,false");
}

}  // namespace

namespace {

std::vector<std::string> g_fenced;
bool RecordingFence(const CStr& name, const char* operation) {
  g_fenced.push_back(std::string(operation) + " " + name.c_str());
  return name.c_str()[0] != '/';
}

class ContainerRowsTest : public ObjProbeTest {
 protected:
  void TearDown() override {
    ai::SetScriptPathFence(nullptr);
    g_fenced.clear();
    ObjProbeTest::TearDown();
  }
};

TEST(ObjContainerClassTable, EveryRowInOrderWithItsTexts) {
  const tln::ScriptEntry* entries = ai::ObjContainer::StaticClass().m_entries;
  ASSERT_NE(entries, nullptr);
  size_t count = 0;
  while (entries[count].name) ++count;
  ASSERT_EQ(count, 46u);
  const struct {
    size_t row;
    const char* name;
    const char* arguments;
  } rows[] = {
      {17, "DebugText", "CVector pos, float size, uint color, CStr text, uint bgColor"},
      {23, "DebugCircle", "CVector center, float radius, color"},
      {25, "GetLightModelInfo", ""},
      {39, "LoadDecalsFromFile", "CStr& fileName"},
      {40, "StartPhysicLoading", "void"},
      {42, "MakeScreenShot", "Cstr& fileName, int width, int height"},
      {45, "RenderLightMap", "void"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ((std::vector<std::string>{entries[r.row].name, entries[r.row].argumentText}),
              (std::vector<std::string>{r.name, r.arguments}))
        << r.row;
  }
}

TEST_F(ContainerRowsTest, LightVisibilityAndImportRows) {
  Eval("o = c:CreateKernelObj() p = c:CreateKernelObj() p:SetModelNode('crate')");
  tln_test::ExpectEach(
      {
          // No node: only the 0 under key 1.
          {"local t = c:GetLightNodeProps(o) return t[1], table.getn(t)", "0,1"},
          // A node that is no light answers not all queries.
          {"local t = c:GetLightNodeProps(p) return t[1], table.getn(t)", "0,1"},
          {"return c:SetLightNodeProps(o, 1, CVector(1, 1, 1), 2, 'x', 3), c:SetLightNodeProps(p, 1)", "0,1"},
          {"return c:ImportGeometryData({p, 42, o}, 'x'), c:ImportGeometryData({})", "1,1"},
          {"return c:CreateVisibilityObject(2, CVector(0, 0, 0), Quaternion(0, 0, 0, 1), CVector(1, 1, 1))", "-1"},
          {"local i = c:CreateVisibilityObject(1, CVector(0, 0, 0), Quaternion(0, 0, 0, 1), CVector(1, 1, 1)) "
           "return i >= 0, c:TransformVisibilityObject(i, CVector(1, 0, 0), Quaternion(0, 0, 0, 1), "
           "CVector(2, 2, 2)), c:RemoveVisibilityObject(i), c:RemoveVisibilityObject(-1)",
           "true,true,true,false"},
      },
      [](const std::string& code) { return EvalAll(code); });
}

TEST_F(ContainerRowsTest, ScriptNamedFilesPassTheFence) {
  const tln_test::TempFolder temp("tln_container_fence_");
  const std::string refused = temp / "nodes.xml";
  // Without a fence nothing is written.
  Eval("c:SaveNodesToFile('" + refused + "')");
  EXPECT_FALSE(std::filesystem::exists(refused));
  ai::SetScriptPathFence(&RecordingFence);
  Eval("c:SaveNodesToFile('" + refused + "') c:LoadNodesFromFile('nodes.xml') c:SaveDecalsToFile('d.bin') "
       "c:LoadDecalsFromFile('d.bin') c:MakeScreenShot('shot.png', 64, 64) c:MakeMiniMap('map.tga', 64)");
  EXPECT_FALSE(std::filesystem::exists(refused)) << "the fence refused the absolute name";
  EXPECT_EQ(g_fenced, (std::vector<std::string>{"SaveNodesToFile " + refused, "LoadNodesFromFile nodes.xml",
                                                "SaveDecalsToFile d.bin", "LoadDecalsFromFile d.bin",
                                                "MakeMiniMap map.tga"}))
      << "the screenshot needs a renderer first";
}

}  // namespace

namespace {

class ServerGlobalsTest : public ObjProbeTest {
 protected:
  void SetUp() override {
    ObjProbeTest::SetUp();
    ai::RegisterServerScriptFunctions(*Server());
  }
};

TEST_F(ServerGlobalsTest, RayIntersectAndAddToCinematicTakeTheirArgumentCounts) {
  tln_test::ExpectEach(
      {
          {"return table.getn({RayIntersect(CVector(0, 1, 0))})", "0"},
          {"return table.getn({RayIntersect(CVector(0, 1, 0), CVector(1, 1, 1), nil, false, false, 6)})", "0"},
          // Nothing in the way: a fresh empty table at each call.
          {"local a, b = RayIntersect(CVector(1, 1, 1), CVector(9, 1, 9)), RayIntersect(CVector(1, 1, 1), "
           "CVector(9, 1, 9), function() return true, false end, true) return type(a), next(a), a ~= b",
           "table,nil,true"},
          {"return table.getn({AddToCinematic(5)}), table.getn({AddToCinematic('x', true)}), "
           "table.getn({AddToCinematic()})",
           "0,0,0"},
      },
      [](const std::string& code) { return EvalAll(code); });
}

}  // namespace
