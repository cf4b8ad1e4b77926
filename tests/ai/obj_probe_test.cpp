// The object's rows beyond its node and state: the class's whole table as the console shows it,
// the character controller's and activator's rows over the physics engine's probes (and their
// neutral results without them), and the model rows on an object whose node is no model.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ai/ContainerScript.h"
#include "ai/Obj.h"
#include "ai/ObjContainer.h"
#include "ai/ObjScript.h"
#include "ai/ServerScript.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/script/Binder.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"
#include "physics/IPhysicActivator.h"
#include "physics/IPhysicCharacterController.h"
#include "physics/engine/EngineNovodex.h"
#include "tests/ai/obj_fixture.h"
#include "tests/support/case_table.h"
#include "tests/support/physics_fakes.h"
#include "tests/support/temp_folder.h"

namespace {

// The lambdas put into host.physics capture nothing, so they reach the fixture's engine through
// this pointer. They read it at each call, which lets a fixture point it at another engine or
// clear it.
tln::IPhysicEngine* g_probePhysics = nullptr;

// Gives each case a container bound as the Lua global c and a crate model whose box runs from -1
// to 1 on each axis. Physics is left out until a case calls UsePhysics, so the same script rows
// can be checked with probes and without them.
class ObjProbeTest : public tln_test::ObjWorldTest {
 protected:
  void SetUp() override {
    ObjWorldTest::SetUp();
    tln_test::SetGlobalObject(State(), "c", &container);
    models.Add("crate", Aabb(CVector(-1, -1, -1), CVector(1, 1, 1)));
  }
  void TearDown() override {
    // Objects are released while host.physics still answers, so anything they hand back to the
    // engine on the way out can reach it. The globals are then set to nil because container is a
    // member of the fixture and must not stay reachable from Lua once the fixture goes.
    Eval("if o then o:Release() end if p then p:Release() end o = nil p = nil c = nil");
    host.physics = nullptr;
    g_probePhysics = nullptr;
    ObjWorldTest::TearDown();
  }
  // A physics engine with a scene, reached by the objects as the scene's.
  bool UsePhysics() {
    // The log folder is set before InitEngine so that logging from the very start goes to the
    // temporary folder.
    engine.SetLogFolder(logs.path());
    // The scene needs an initialised engine, hence the order. If either step fails, host.physics
    // is left as it was and the caller has to stop, which is why cases wrap this in ASSERT_TRUE.
    if (!engine.InitEngine(0, 0) || !engine.CreateScene(false)) return false;
    g_probePhysics = &engine;
    host.physics = [] { return g_probePhysics; };
    return true;
  }
  // Reads a Lua global as an object. The value is converted while it is still on the stack and
  // then popped, so the stack ends at the height it had. The pointer is borrowed: the script side
  // still releases the object.
  ai::Obj* Global(const char* name) {
    lua_getglobal(State(), name);
    ai::Obj* obj = tln::bind::Arg<ai::Obj*>::Get(State(), -1);
    lua_pop(State(), 1);
    return obj;
  }

  ai::ObjContainer container;
  // Declared before the engine because members are destroyed in reverse order: the engine goes
  // first, while the folder it logs to still exists.
  tln_test::TempFolder logs{"tln_obj_probe_"};
  tln::cEngineNovodex engine;
};

using ai::Obj;

// Checks the length of the table, then samples rows across it, so a row that was added, dropped or
// moved shows up as a wrong count or a wrong name at a known position.
TEST(ObjClassTable, EveryRowInOrderWithItsTexts) {
  const tln::ScriptEntry* entries = Obj::StaticClass().m_entries;
  ASSERT_NE(entries, nullptr);
  // The table carries no length; an entry with a null name ends it.
  size_t count = 0;
  while (entries[count].name) ++count;
  // An assertion rather than an expectation, because the loop below indexes up to the last row and
  // would read past the end of a shorter table.
  ASSERT_EQ(count, 157u);
  // Rows whose texts do not match what they read keep them; rows with a description show it.
  const struct {
    // Counted from 1, as opposed to the container's table further down: row 157 is entries[156],
    // the last one before the terminator.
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
    // Building strings compares the texts and not their addresses. It also means that a sampled
    // row without a text must hold an empty string, since a std::string cannot be made from null.
    EXPECT_EQ((std::vector<std::string>{e.name, e.returnText, e.argumentText, e.helpText}),
              (std::vector<std::string>{r.name, r.result, r.arguments, r.help}))
        << r.row;
  }
}

// UsePhysics is not called here, so both create calls in the setup leave the object without a
// probe. Each row must still return a value of its usual type: -1 for a missing id or count of
// controller contacts, 1 for the hit time of an unblocked sweep, unit vectors for normals.
TEST_F(ObjProbeTest, WithoutProbesEveryProbeRowGivesItsNeutralResult) {
  Eval("o = c:CreateKernelObj() o:SetStartProperties('Obj', 1, CVector(1, 2, 3), Quaternion(0, 0, 0, 1), "
       "CVector(1, 1, 1), CVector(1, 1, 1), CVector(0, 0, 0)) o:SetId(4) "
       "o:CreateActivator(1) o:CreateCharacterController(0, 1, 2, 0.5, 45, 0)");
  // EvalAll joins the returned values with commas, so a lone comma stands for two empty strings.
  // The sweep cases show that the move is stored, not the target: the object stays at (1, 2, 3), a
  // sweep from (0, 0, 0) to (0, 4, 0) stores the move (0, 4, 0), and ProcessLatestSweepTest gives
  // 1, 6, 3.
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

// Runs the same setup as the case above, now with an engine, and reads the result from both sides:
// through the C++ probe pointers and through the script rows.
TEST_F(ObjProbeTest, TheProbesComeFromTheEngineConfiguredForCharacters) {
  ASSERT_TRUE(UsePhysics());
  // SetId comes before the two create calls, and the checks below expect both probes to carry that
  // id, 4.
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
  // The cases share one object and run on the state left by the ones before, so their order
  // matters. Naming 'Walls' in a sweep puts the earlier sweep group into both slots, which loses
  // 'Other'; a sweep without a group leaves 'Other' in place. SetSweepCollisionGroupName writes
  // both slots at once. The last case asks for index -1 and for the index equal to the count, both
  // just outside the valid range.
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
  // The object must drop its own pointers as well as release the probes; the script rows fall back
  // to their neutral values on the strength of that.
  EXPECT_EQ(o->GetActivator(), nullptr);
  EXPECT_EQ(o->GetController(), nullptr);
  EXPECT_EQ(EvalAll("return o:GetSweepCollisionGroupName(), o:GetCharacterControllerNumContacts()"), ",-1");
}

// An activator whose answers the case writes: sweep hits (fraction, object, body) and
// intersection hits (stored id, geometry id); it counts its refreshes in the trigger map.
class ScriptedActivator final : public tln_test::FakeActivator {
 public:
  // One scripted sweep hit. The object and body are borrowed from the test case and may be null,
  // and an id of -1 means that none was stored.
  struct SweepHit {
    float fraction;
    tln::IPhysicObject* object;
    tln::IPhysicRigidBody* body;
    int32_t id = -1;
  };
  // One scripted intersection. With an id of -1 the object under test has to work out the id from
  // the physics object, if there is one.
  struct Crossing {
    int32_t id, geometry;
    tln::IPhysicObject* object = nullptr;
  };
  struct RayHit {
    tln::IPhysicObject* object;
    int32_t id;
  };
  int32_t GetSweepHitCount() override { return static_cast<int32_t>(sweeps.size()); }
  // Uses at(), so an index out of range throws and fails the test. The object and id getters
  // instead answer null and -1 there, because the script rows are tested with such indices.
  float GetSweepHitFraction(int32_t i) override { return sweeps.at(size_t(i)).fraction; }
  tln::IPhysicObject* GetSweepHitObject(int32_t i) override { return SweepAt(i) ? SweepAt(i)->object : nullptr; }
  tln::IPhysicRigidBody* GetSweepHitBody(int32_t i) override { return sweeps.at(size_t(i)).body; }
  int32_t GetSweepHitId(int32_t i) override { return SweepAt(i) ? SweepAt(i)->id : -1; }
  // The shape is ignored: the test fills crossings beforehand and the call just reports how many
  // there are.
  int32_t IntersectCapsule(CVector, Quaternion, float, float) override { return GetIntersectionCount(); }
  int32_t GetIntersectionCount() override { return static_cast<int32_t>(crossings.size()); }
  int32_t GetIntersectionId(int32_t i) override { return crossings.at(size_t(i)).id; }
  int32_t GetIntersectionGeometryId(int32_t i) override { return crossings.at(size_t(i)).geometry; }
  tln::IPhysicObject* GetIntersectionObject(int32_t i) override { return crossings.at(size_t(i)).object; }
  int32_t GetRayHitCount() override { return static_cast<int32_t>(rays.size()); }
  tln::IPhysicObject* GetRayHitObject(int32_t i) override { return RayAt(i) ? RayAt(i)->object : nullptr; }
  int32_t GetRayHitId(int32_t i) override { return RayAt(i) ? RayAt(i)->id : -1; }
  // Counts calls instead of touching an engine, so a test can compare the number before and after
  // an action.
  void Enable() override { ++refreshes; }
  void SetPosition(CVector p) override { position = p; }
  CVector GetPosition() override { return position; }
  CVector position;
  std::vector<SweepHit> sweeps;
  std::vector<Crossing> crossings;
  std::vector<RayHit> rays;
  int refreshes = 0;

 private:
  // Out of range, as the engine's activator, no hit.
  const SweepHit* SweepAt(int32_t i) const { return i >= 0 && size_t(i) < sweeps.size() ? &sweeps[size_t(i)] : nullptr; }
  const RayHit* RayAt(int32_t i) const { return i >= 0 && size_t(i) < rays.size() ? &rays[size_t(i)] : nullptr; }
};

// A physics object whose first user word is what a model node puts there: the node.
class NodeObject final : public tln_test::PhysicObjectZeros<tln::IPhysicObject> {
 public:
  // The pointer is cast to the model node type before it becomes an integer, so that the word
  // holds the address that code casting it back to that type expects. The downcast is unchecked:
  // pass a model node or null, and null gives a word of 0.
  explicit NodeObject(tln::SgNode* node) : m_word(reinterpret_cast<intptr_t>(static_cast<tln::SgModelNode*>(node))) {}
  intptr_t GetUserWord1() override { return m_word; }

 private:
  intptr_t m_word;
};

// The engine with a scene whose probes the case can see: every one made and released is
// counted, and activators may be scripted ones.
class ProbeEngine final : public tln::cEngineNovodex {
 public:
  // With scripted set, the activator comes from this class and is owned by made; otherwise the
  // real engine makes it. Either way it is entered in created. Holding them by unique_ptr keeps
  // the addresses stable when the vector grows.
  tln::IPhysicActivator* CreateActivator(const char* name) override {
    if (!scripted) return Count(cEngineNovodex::CreateActivator(name));
    made.push_back(std::make_unique<ScriptedActivator>());
    return Count(made.back().get());
  }
  // The engine did not create a scripted activator, so it must not be handed one to activate.
  void ActivateActivator(tln::IPhysicActivator* a) override {
    if (!scripted) cEngineNovodex::ActivateActivator(a);
  }
  // Records the release before the engine acts on it. A scripted activator is not passed on, since
  // made owns it and keeps it alive until this engine is destroyed.
  void ReleaseActivator(tln::IPhysicActivator* a) override {
    released.push_back(a);
    if (!scripted) cEngineNovodex::ReleaseActivator(a);
  }
  // Controllers are real ones whatever scripted says; the call is just recorded.
  tln::IPhysicCharacterController* CreateCharacterController(const char* name) override {
    tln::IPhysicCharacterController* c = cEngineNovodex::CreateCharacterController(name);
    created.push_back(c);
    return c;
  }
  void ReleaseCharacterController(tln::IPhysicCharacterController* c) override {
    released.push_back(c);
    cEngineNovodex::ReleaseCharacterController(c);
  }
  tln::IPhysicActivator* Count(tln::IPhysicActivator* a) {
    created.push_back(a);
    return a;
  }
  // Set it before the object creates its activator and leave it set. It is looked at again on
  // release, and changing it in between would send an activator down the wrong path.
  bool scripted = false;
  std::vector<std::unique_ptr<ScriptedActivator>> made;
  // Both lists keep call order and share the common base type, so activators and controllers can
  // stand in one sequence. Entries are for comparing addresses: a released one may no longer
  // exist.
  std::vector<tln::IPhysicPrimitive*> created, released;
};

// Swaps the plain engine of the base fixture for the recording one and sets up an object o at (1,
// 2, 3) with id 4. The probes are left to each case, which must choose scripted or real activators
// first.
class ObjProbeHitsTest : public ObjProbeTest {
 protected:
  void SetUp() override {
    ObjProbeTest::SetUp();
    probes.SetLogFolder(logs.path());
    // When this fails, SetUp ends here and the test body is skipped, but TearDown still runs; that
    // is why the script there checks o before releasing it.
    ASSERT_TRUE(probes.InitEngine(0, 0) && probes.CreateScene(false));
    g_probePhysics = &probes;
    host.physics = [] { return g_probePhysics; };
    Eval("o = c:CreateKernelObj() o:SetStartProperties('Obj', 1, CVector(1, 2, 3), Quaternion(0, 0, 0, 1), "
         "CVector(1, 1, 1), CVector(1, 1, 1), CVector(0, 0, 0)) o:SetId(4)");
    o = Global("o");
    ASSERT_NE(o, nullptr);
  }
  void TearDown() override {
    // Releases the object while the recording engine is still the one in use. Setting o to nil
    // makes the base TearDown pass over it, so it is not released a second time.
    Eval("if o then o:Release() end o = nil");
    ObjProbeTest::TearDown();
  }
  // The cast is unchecked, so call this only after probes.scripted was set and the activator was
  // created; with a real activator it would give a pointer to the wrong type.
  ScriptedActivator* Scripted() { return static_cast<ScriptedActivator*>(o->GetActivator()); }
  ProbeEngine probes;
  Obj* o = nullptr;
};

// An object holds at most one activator and one controller: creating another gives the old one
// back to the engine instead of leaking it.
TEST_F(ObjProbeHitsTest, ASecondProbeReleasesTheFirst) {
  Eval("o:CreateActivator(1) o:CreateCharacterController(0.5, 1, 2, 0.5, 45, 0)");
  tln::IPhysicPrimitive* firstActivator = o->GetActivator();
  tln::IPhysicPrimitive* firstController = o->GetController();
  ASSERT_NE(firstActivator, nullptr);
  ASSERT_NE(firstController, nullptr);
  EXPECT_TRUE(probes.released.empty());
  Eval("o:CreateActivator(2) o:CreateCharacterController(0.5, 1, 2, 0.5, 45, 0)");
  // Compares addresses in release order. The activator comes first because the script replaces it
  // first, and the new probes must not appear in the list.
  EXPECT_EQ(probes.released, (std::vector<tln::IPhysicPrimitive*>{firstActivator, firstController}));
  EXPECT_FLOAT_EQ(o->GetActivator()->GetSize(), 2.0f);
  // Two activators and two controllers, so neither create call made a spare one.
  EXPECT_EQ(probes.created.size(), 4u);
}

// A hit shortens the move only if it has both an object and a body, and among those the smallest
// fraction wins, whatever the order of the hits.
TEST_F(ObjProbeHitsTest, TheEarliestHitOnABodyOfAnObjectShortensTheLastMove) {
  probes.scripted = true;
  Eval("o:CreateActivator(1)");
  ASSERT_NE(Scripted(), nullptr);
  tln_test::FakePhysicObject object;
  tln_test::FakeRigidBody body;
  // The hits at 0.1 and 0.2 lack a body or an object and are passed over, which leaves 0.4 as the
  // earliest. The sweep goes from x = 1 to x = 11, a move of 10, so the result is 1 + 0.4 * 10 =
  // 5. SweepGetNumContacts still reports all four hits.
  Scripted()->sweeps = {{0.7f, &object, &body}, {0.4f, &object, &body}, {0.1f, &object, nullptr},
                        {0.2f, nullptr, &body}};
  EXPECT_EQ(EvalAll("o:SweepCapsule(0.5, 2, CVector(11, 2, 3)) local p = o:ProcessLatestSweepTest() "
                    "return p.x, p.y, p.z, o:SweepGetNumContacts()"),
            "5,2,3,4");
  // Nothing blocks: the whole move.
  Scripted()->sweeps.resize(0);
  EXPECT_EQ(EvalAll("o:SweepCapsule(0.5, 2, CVector(11, 2, 3)) return o:ProcessLatestSweepTest().x"), "11");
}

// The raw hits are grouped by object id: the first hit of an id opens its record and later ones
// add their geometry to it.
TEST_F(ObjProbeHitsTest, IntersectionsGiveOneRecordPerObjectWithItsGeometriesInHitOrder) {
  probes.scripted = true;
  Eval("o:CreateActivator(1)");
  ASSERT_NE(Scripted(), nullptr);
  // Id 5 collects geometries 1 and 3 although a hit on 7 lies between them. The hit with id -1 has
  // no object to ask and is dropped. The second hit on 7 has geometry -1, which adds nothing, so 7
  // keeps just 2.
  Scripted()->crossings = {{5, 1}, {-1, 8}, {7, 2}, {5, 3}, {7, -1}};
  o->IntersectCapsule(CVector(), Quaternion(), 1, 2);
  ASSERT_EQ(o->GetIntersectionCount(), 2);
  EXPECT_EQ(o->GetIntersectionObjId(0), 5);
  EXPECT_EQ(o->GetIntersectionGeometryIds(0), (std::vector<int>{1, 3}));
  EXPECT_EQ(o->GetIntersectionObjId(1), 7);
  EXPECT_EQ(o->GetIntersectionGeometryIds(1), (std::vector<int>{2}));
  // Record indices start at 0 as in C++, but the table handed to the script is a Lua list that
  // starts at 1.
  EXPECT_EQ(EvalAll("local t = o:IntersectGetCollisionGeometryIds(0) return t[1], t[2], table.getn(t)"), "1,3,2");
  // The next test starts over.
  Scripted()->crossings = {{7, 4}};
  o->IntersectCapsule(CVector(), Quaternion(), 1, 2);
  ASSERT_EQ(o->GetIntersectionCount(), 1);
  // Geometry 2 from the first test must be gone; {2, 4} here would mean that records pile up
  // between tests.
  EXPECT_EQ(o->GetIntersectionGeometryIds(0), (std::vector<int>{4}));
}

// A hit on a model node's physics object names the node's AI object (-1 without one), whatever
// id the engine stored; a hit on nothing of the kind names the stored id. An intersection takes
// its stored id first and asks the object only when none was stored.
TEST_F(ObjProbeHitsTest, AHitOnAModelNodesPhysicsObjectNamesTheNodesAiObject) {
  probes.scripted = true;
  Eval("o:CreateActivator(1)");
  ASSERT_NE(Scripted(), nullptr);
  ai::Obj hit;
  hit.id = 9;
  // SetParam is given the address of the pointer rather than the pointer itself, so the pointer
  // needs a variable of its own.
  ai::Obj* hitPtr = &hit;
  tln::SgModelNode node, lonely;
  node.SetParam(tln::SgNode::kParamAiObject, &hitPtr);
  // The three objects cover the ways a lookup can end: a model node with an AI object, a model
  // node without one, and no node at all.
  NodeObject owned(&node);
  NodeObject noObject(&lonely);
  NodeObject bare(nullptr);
  tln_test::FakeRigidBody body;
  // Expected ids in order: 9 from the node's AI object, then -1 twice although 5 is stored, then
  // the stored 6 because there is no physics object. The script loop also asks for index 4, one
  // past the end, and gets -1.
  Scripted()->sweeps = {{0.5f, &owned, &body, 5}, {0.5f, &noObject, &body, 5}, {0.5f, &bare, &body, 5},
                        {0.5f, nullptr, nullptr, 6}};
  // The same four situations for the ray rows, which must resolve ids by the same rule as the
  // sweep rows.
  Scripted()->rays = {{&owned, 5}, {&noObject, 5}, {&bare, 5}, {nullptr, 6}};
  EXPECT_EQ(EvalAll("o:SweepCapsule(0.5, 2, CVector(11, 2, 3)) local r = {} for i = 0, 4 do "
                    "r[i + 1] = o:SweepGetContactObjId(i) end return unpack(r)"),
            "9,-1,-1,6,-1");
  EXPECT_EQ(EvalAll("local r = {} for i = 0, 4 do r[i + 1] = o:RayTraceGetContactId(i) end return unpack(r)"),
            "9,-1,-1,6,-1");
  // The stored 5 wins even though its object leads to 9, so it gets a record of its own. The first
  // and last hits have no stored id and both resolve to 9, giving that record geometries 1 and 7.
  // The other three resolve to no id and are dropped.
  Scripted()->crossings = {{-1, 1, &owned}, {-1, 2, &bare}, {5, 3, &owned}, {-1, 4, nullptr}, {-1, 6, &noObject},
                           {-1, 7, &owned}};
  o->IntersectCapsule(CVector(), Quaternion(), 1, 2);
  ASSERT_EQ(o->GetIntersectionCount(), 2);
  EXPECT_EQ(o->GetIntersectionObjId(0), 9);
  EXPECT_EQ(o->GetIntersectionGeometryIds(0), (std::vector<int>{1, 7}));
  EXPECT_EQ(o->GetIntersectionObjId(1), 5);
  EXPECT_EQ(o->GetIntersectionGeometryIds(1), (std::vector<int>{3}));
  // Unlinks the AI object from the node while both locals still exist.
  node.SetParam(tln::SgNode::kParamAiObject, nullptr);
}

TEST_F(ObjProbeHitsTest, PlacingTheObjectRefreshesItsActivatorInTheTriggerMap) {
  probes.scripted = true;
  Eval("o:CreateActivator(1)");
  ASSERT_NE(Scripted(), nullptr);
  // Taken after the creation, which may have refreshed the activator itself, so that just the two
  // placements below are counted.
  const int before = Scripted()->refreshes;
  // The two calls differ in their last argument, and a refresh is expected with either value. Each
  // one also moves the object to a new x.
  o->TransferParamsToSceneGraphNode(CVector(5, 2, 3), Quaternion(), CVector(1, 1, 1), false);
  o->TransferParamsToSceneGraphNode(CVector(6, 2, 3), Quaternion(), CVector(1, 1, 1), true);
  EXPECT_EQ(Scripted()->refreshes, before + 2);
}

TEST_F(ObjProbeTest, ModelRowsOnANodeThatIsNoModelGiveTheirNeutralResults) {
  // The whole list runs twice, first on an object without any node and then on one given 'crate',
  // because the rows must give the same answers in both states.
  for (const char* setup : {"o = c:CreateKernelObj()", "o = c:CreateKernelObj() o:SetModelNode('crate')"}) {
    Eval(setup);
    // Neutral here means empty lists, index -1, length 0, zero vectors and the identity rotation
    // with w = 1. The call next(t) returns nil for an empty table, which is how the two
    // nearest-point rows are checked.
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
    // Each round releases its own object before the next setup overwrites o, which would otherwise
    // lose the first one unreleased.
    Eval("o:Release() o = nil");
  }
}

// Linking must answer false rather than raise an error: with a bone name, with an empty one, and
// with the container passed where an object is expected. Removing something that was not linked
// answers false too.
TEST_F(ObjProbeTest, LinkedObjectsNeedAModelNodeAndABoneName) {
  Eval("o = c:CreateKernelObj() o:SetModelNode('crate') p = c:CreateKernelObj() p:SetModelNode('crate')");
  EXPECT_EQ(EvalAll("return o:AddLinkedObj(p, 'hand', CVector(0, 0, 0), Quaternion(0, 0, 0, 1)), "
                    "o:AddLinkedObj(p, '', CVector(0, 0, 0), Quaternion(0, 0, 0, 1)), o:RemoveLinkedObj(p), "
                    "o:AddLinkedObj(c, 'hand'), o:RemoveLinkedObj(c)"),
            "false,false,false,false,false");
}

}  // namespace

namespace {

// Collects each question put to the fence as "operation name", in call order.
std::vector<std::string> g_fenced;
// Stands in for the host's path check: it notes the request and refuses names that begin with a
// slash. Relative names pass, and so would an empty one, whose first character is the terminator.
bool RecordingFence(const CStr& name, const char* operation) {
  g_fenced.push_back(std::string(operation) + " " + name.c_str());
  return name.c_str()[0] != '/';
}

class ContainerRowsTest : public ObjProbeTest {
 protected:
  void TearDown() override {
    // The fence is set through a free function and not on the fixture's objects, so it has to be
    // taken out here or it would stay in force for later tests.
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
  // Stops the test on a wrong length, since the rows below index as far as the last entry.
  ASSERT_EQ(count, 46u);
  const struct {
    // Counted from 0, unlike the object's table above: row 45 is the last of the 46.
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

// Uses o without a node and p with a node that is no light, to tell the two apart: setting light
// properties answers 0 for the first and 1 for the second.
TEST_F(ContainerRowsTest, LightVisibilityAndImportRows) {
  Eval("o = c:CreateKernelObj() p = c:CreateKernelObj() p:SetModelNode('crate')");
  // Importing geometry answers 1 even for a list holding a number and an object without a node,
  // and for an empty list. Creating a visibility object of kind 2 is refused with -1, while kind 1
  // gives an index that can be transformed and then removed once.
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
  // The path lies in the temporary folder and starts with a slash, so the recording fence refuses
  // it, and a file written by mistake would be cleaned up with the folder.
  const std::string refused = temp / "nodes.xml";
  // Without a fence nothing is written.
  Eval("c:SaveNodesToFile('" + refused + "')");
  // Having no fence means refusal, not free access: a host that installs none gets no files
  // written by scripts.
  EXPECT_FALSE(std::filesystem::exists(refused));
  ai::SetScriptPathFence(&RecordingFence);
  Eval("c:SaveNodesToFile('" + refused + "') c:LoadNodesFromFile('nodes.xml') c:SaveDecalsToFile('d.bin') "
       "c:LoadDecalsFromFile('d.bin') c:MakeScreenShot('shot.png', 64, 64) c:MakeMiniMap('map.tga', 64)");
  EXPECT_FALSE(std::filesystem::exists(refused)) << "the fence refused the absolute name";
  // Six calls give five entries. MakeScreenShot stops before it asks the fence, so its name is
  // absent, and the refused save is listed because the fence notes a request before judging it.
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
    // Adds the global functions to the script server, so it has to follow the base SetUp, which
    // prepares that server.
    ai::RegisterServerScriptFunctions(*Server());
  }
};

// Wrapping a call in braces collects its results in a table, so a length of 0 means that it gave
// back no value. RayIntersect does so with one argument and with six, but returns a table with two
// or four. AddToCinematic gives back nothing with zero, one or two arguments. Lua compares tables
// by identity, so a ~= b proves that the two calls do not share one result table.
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
