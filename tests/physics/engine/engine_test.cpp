// The engine object: its factory, its state without an SDK, its two logs and the SDK's output
// stream, and the scene it makes with an SDK, with the default resources.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "physics/IPhysicCollisionGroup.h"
#include "physics/IPhysicMaterial.h"
#include "physics/engine/CollisionGroupNovodex.h"
#include "physics/engine/MaterialNovodex.h"
#include "tests/physics/engine/physics_fixture.h"
#include "tests/support/vtable_slot.h"

namespace {

using tln::cCollisionGroupNovodex;
using tln::cEngineNovodex;
using tln::cMaterialNovodex;
using tln::IPhysicEngine;
using tln_test::FakeNxScene;
using tln_test::PhysicsTest;

using Lines = std::vector<std::string>;

// The two lines a newly opened main log starts with. In the TEST_F bodies, Lines called with a
// file name is the fixture's reader, not this vector alias.
const Lines kMainHeader = {"=== physics.log ===",
                           "=== this file is used by physics.dll to write here all physic events( and errors ) ==="};
const Lines kInternalHeader = {
    "=== physics_internal.log ===",
    "=== this file is used by physics.dll to write here all internal physic events( and errors ) ==="};

// The first list is taken by value, so the shared header constants stay as they are.
Lines Join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- the factory -----------------------------------------------------------------------------

TEST(PhysicEngineFactory, KindZeroMakesTheEngineAndOthersNothing) {
  tln::Kernel* const kernel = g_Kernel;
  // The pointer starts as a non-null junk value, so the null check below proves that a refused
  // kind clears the output.
  IPhysicEngine* engine = reinterpret_cast<IPhysicEngine*>(&engine);
  // Cleared to make the factory's assignment visible. It is the factory that puts the kernel back,
  // even when it refuses the kind, and later tests depend on that.
  g_Kernel = nullptr;
  EXPECT_FALSE(tln::CreatePhysicEngine(1, &engine, kernel));
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(g_Kernel, kernel) << "the kernel argument becomes the program's kernel";

  ASSERT_TRUE(tln::CreatePhysicEngine(0, &engine, kernel));
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->GetOne(), 1);
  tln::DestroyPhysicEngine(engine);
  // Destroying null must do nothing.
  tln::DestroyPhysicEngine(nullptr);
}

// Callers built against the interface reach each family where the slot order puts it.
TEST(PhysicEngineFactory, FamiliesStandInTheirSlots) {
  // Offsets are in bytes, so slot 113 lies at 904 with 8-byte pointers. The checks sit mostly at
  // the borders between families: a virtual method added inside one moves every later slot and
  // fails the next check.
  constexpr std::ptrdiff_t kSlot = sizeof(void*);
  using tln_test::VtableOffset;
  EXPECT_EQ(VtableOffset(&IPhysicEngine::StartOutput), 0 * kSlot);
  EXPECT_EQ(VtableOffset(&IPhysicEngine::CreateScene), 8 * kSlot);
  EXPECT_EQ(VtableOffset(&IPhysicEngine::GetStaticGeometry), 15 * kSlot);
  EXPECT_EQ(VtableOffset(&IPhysicEngine::CreateCollisionGroup), 16 * kSlot);
  EXPECT_EQ(VtableOffset(&IPhysicEngine::CreateCarFromState), 43 * kSlot);
  EXPECT_EQ(VtableOffset(&IPhysicEngine::FindCollisionGroup), 44 * kSlot);
  EXPECT_EQ(VtableOffset(&IPhysicEngine::ReleaseAllCollisionGroups), 54 * kSlot);
  EXPECT_EQ(VtableOffset(&IPhysicEngine::ReleaseMaterial), 55 * kSlot);
  EXPECT_EQ(VtableOffset(&IPhysicEngine::ReleaseCar), 112 * kSlot);
  EXPECT_EQ(VtableOffset(&IPhysicEngine::SetGravity), 113 * kSlot);
  EXPECT_EQ(VtableOffset(&IPhysicEngine::Simulate), 121 * kSlot);
  EXPECT_EQ(VtableOffset(&IPhysicEngine::DumpResources), 149 * kSlot);
}

// ---- the allocators ---------------------------------------------------------------------------

// The hooks' calls, kept without allocating (the hooks serve every allocation meanwhile).
struct HookCall {
  // The strings are kept as pointers, not copied, because copying would allocate inside the hook.
  const char* kind;
  size_t size;
  const char* file;
  int line;
};
// A fixed table needs no allocation. Calls past the 64th are still served but not recorded.
HookCall g_hookCalls[64];
size_t g_hookCount = 0;
// The kernel's own hooks, which the recording ones forward to. They must be set before the
// recording hooks are installed, or the first allocation would call a null pointer.
tln::AllocHook g_alloc = nullptr;
tln::ReallocHook g_realloc = nullptr;
tln::FreeHook g_free = nullptr;
void Record(const char* kind, size_t size, const char* file, int line) {
  if (g_hookCount < std::size(g_hookCalls)) g_hookCalls[g_hookCount++] = HookCall{kind, size, file, line};
}
void* RecordAlloc(size_t size, const char* file, int line) {
  Record("alloc", size, file, line);
  return g_alloc(size, file, line);
}
void* RecordRealloc(void* p, size_t size, const char* file, int line) {
  Record("realloc", size, file, line);
  return g_realloc(p, size, file, line);
}
void RecordFree(void* p, const char* file, int line) {
  // A free has no size, so it is recorded as 0.
  Record("free", 0, file, line);
  g_free(p, file, line);
}

TEST(PhysicAllocators, SdkMemoryGoesThroughTheKernelsHooksWithItsTag) {
  tln::TlnAllocator* allocator = tln::GetSdkAllocator();
  // Both calls must give the same object.
  ASSERT_EQ(allocator, tln::GetSdkAllocator()) << "one for the process";
  g_alloc = g_Kernel->m_fnAlloc;
  g_realloc = g_Kernel->m_fnRealloc;
  g_free = g_Kernel->m_fnFree;
  g_hookCount = 0;
  g_Kernel->m_fnAlloc = &RecordAlloc;
  g_Kernel->m_fnRealloc = &RecordRealloc;
  g_Kernel->m_fnFree = &RecordFree;
  void* block = allocator->malloc(24, NX_MEMORY_TEMP);
  // Only malloc with a memory type is served. The plain form and both debug forms return null and
  // leave no tagged call in the table.
  void* unserved[] = {allocator->malloc(24), allocator->mallocDEBUG(24, "f", 1),
                      allocator->mallocDEBUG(24, "f", 1, "c", NX_MEMORY_PERSISTENT)};
  block = allocator->realloc(block, 48);
  allocator->free(block);
  // The kernel's hooks go back before the checks, since the strings and vectors below allocate and
  // would otherwise add entries while the table is being read.
  g_Kernel->m_fnAlloc = g_alloc;
  g_Kernel->m_fnRealloc = g_realloc;
  g_Kernel->m_fnFree = g_free;

  for (void* p : unserved) EXPECT_EQ(p, nullptr);
  std::vector<std::string> tagged;
  for (size_t i = 0; i < g_hookCount; ++i) {
    const HookCall& c = g_hookCalls[i];
    // Other allocations may have been recorded as well, so only those with the SDK's file tag are
    // kept. The file can be null and is tested before it is compared.
    if (c.file && std::string(c.file) == ".\\engine\\engine_novodex") {
      tagged.push_back(std::string(c.kind) + " " + std::to_string(c.size) + " " + std::to_string(c.line));
    }
  }
  // Each entry is kind, size and the line number given to the hook: 24 bytes allocated, grown to
  // 48, then freed.
  EXPECT_EQ(tagged, (std::vector<std::string>{"alloc 24 80", "realloc 48 95", "free 0 100"}));
}

TEST(PhysicAllocators, TheProcesssControllerManagerManagesNothing) {
  NxControllerManager* manager = tln::GetGlobalControllerManager().GetManager();
  ASSERT_NE(manager, nullptr) << "made before the program's entry";
  EXPECT_EQ(manager->getNbControllers(), 0u);
  // Without an allocator there is no manager.
  EXPECT_EQ(NxCreateControllerManager(nullptr), nullptr);

  // Declared before the manager made with it, and still alive when that manager is released.
  tln::ControllerManagerAllocator own;
  NxControllerManager* made = NxCreateControllerManager(&own);
  ASSERT_NE(made, nullptr);
  // Updating with no controllers must be harmless and leave the count at 0.
  made->updateControllers();
  EXPECT_EQ(made->getNbControllers(), 0u);
  NxReleaseControllerManager(made);
  NxReleaseControllerManager(nullptr);

  // Unlike the SDK's allocator above, this one serves the debug form too.
  void* block = own.mallocDEBUG(8, "file", 1, "class", NX_MEMORY_TEMP);
  ASSERT_NE(block, nullptr);
  // The result replaces the old pointer, because a realloc may move the block.
  block = own.realloc(block, 64);
  ASSERT_NE(block, nullptr);
  own.free(block);
  own.free(own.malloc(8, NX_MEMORY_PERSISTENT));
}

// ---- without an SDK --------------------------------------------------------------------------

TEST_F(PhysicsTest, WithoutSdkNothingIsMade) {
  EXPECT_EQ(engine.GetStaticGeometry(), nullptr);
  EXPECT_EQ(engine.GetCooker(), nullptr);
  EXPECT_EQ(engine.IsHardwareScene(), 0);
  EXPECT_FALSE(engine.CreateScene(false));
  EXPECT_FALSE(engine.CreateScene(true));
  EXPECT_EQ(engine.CreateCollisionGroup("group"), nullptr);
  EXPECT_EQ(engine.CreateMaterial("material"), nullptr);
  EXPECT_EQ(engine.CreateMaterial(nullptr), nullptr);
  EXPECT_EQ(engine.CreateRigidBody(nullptr), nullptr);
  EXPECT_EQ(engine.CreateTrigger("trigger"), nullptr);
  EXPECT_EQ(engine.CreateActivator(nullptr), nullptr);
  // A null name asks for the base resource, and that exists only once a scene has been made.
  EXPECT_EQ(engine.FindCollisionGroup(nullptr), nullptr);
  EXPECT_EQ(engine.FindMaterial(nullptr), nullptr);
}

// ---- the logs --------------------------------------------------------------------------------

// The SDK is made with the engine's allocator and output stream, and both logs stay open so
// that its later errors are kept; ReleaseScene closes them.
TEST_F(PhysicsTest, InitEngineMakesTheSdkAndKeepsBothLogsOpenUntilReleaseScene) {
  EXPECT_TRUE(engine.InitEngine(0, 0));
  // The creation line is written although output hasn't been started, unlike lines sent through
  // WriteLog.
  EXPECT_EQ(Lines("physics.log"), Join(kMainHeader, {"Creating Engine..."}));
  EXPECT_EQ(Lines("physics_internal.log"), kInternalHeader);

  // Opens the gate for the writers below; without it their lines would be dropped.
  engine.StartOutput(0);
  engine.WriteInternalLog("internal %d\n", 2);
  engine.reportError(NXE_INTERNAL_ERROR, "m", "f", 3);
  // SDK errors go to the main log, with the error code as a number. The internal log gets only
  // what is sent to it directly.
  EXPECT_EQ(Lines("physics.log").back(), "ERROR, code: 5, message: m, file: f, line: 3");
  EXPECT_EQ(Lines("physics_internal.log").back(), "internal 2");
  ASSERT_TRUE(engine.CreateScene(false));
  EXPECT_NE(engine.FindMaterial(nullptr), nullptr);

  engine.ReleaseScene();
  // This line must not arrive: the last line stays the SDK error from before the release.
  engine.WriteLog("main %d\n", 1);
  EXPECT_EQ(Lines("physics.log").back(), "ERROR, code: 5, message: m, file: f, line: 3") << "closed by ReleaseScene";
  // ReleaseScene also gave up the SDK, so a new scene can't be made.
  EXPECT_FALSE(engine.CreateScene(false));
}

TEST_F(PhysicsTest, OutputMarksEachChangeOnceAndGatesTheWriters) {
  engine.OpenLogs();
  engine.WriteLog("before start\n");
  // Ending output that never started writes no marker either.
  engine.EndOutput();
  EXPECT_EQ(Lines("physics.log"), kMainHeader) << "nothing is written before output starts";

  engine.StartOutput(0);
  // A repeated start or end changes nothing, so each marker appears once. The markers go to both
  // logs, while each text line goes only to its own.
  engine.StartOutput(0);
  engine.WriteLog("main %d\n", 1);
  engine.WriteInternalLog("internal %s\n", "two");
  engine.EndOutput();
  engine.EndOutput();
  engine.WriteLog("after end\n");

  EXPECT_EQ(Lines("physics.log"),
            Join(kMainHeader, {"=== output started ===", "main 1", "=== output ended ==="}));
  EXPECT_EQ(Lines("physics_internal.log"),
            Join(kInternalHeader, {"=== output started ===", "internal two", "=== output ended ==="}));
}

TEST_F(PhysicsTest, SdkOutputStreamWritesItsLinesToTheMainLog) {
  engine.OpenLogs();
  engine.StartOutput(0);
  engine.reportError(NXE_INVALID_PARAMETER, "bad value", "scene.cpp", 42);
  // The answer tells the SDK to carry on after a failed assertion.
  EXPECT_EQ(engine.reportAssertViolation("x > 0", "body.cpp", 7), NX_AR_CONTINUE);
  // The message is text, never a format.
  engine.print("100% done %s\n");
  EXPECT_EQ(Lines("physics.log"), Join(kMainHeader, {"=== output started ===",
                                                     "ERROR, code: 1, message: bad value, file: scene.cpp, line: 42",
                                                     "ASSERT, message: x > 0, file: body.cpp, line: 7",
                                                     "100% done %s"}));
  // Nothing from the SDK's stream reaches the internal log; it holds just the start marker.
  EXPECT_EQ(Lines("physics_internal.log"), Join(kInternalHeader, {"=== output started ==="}));
}

// ---- collision groups and materials ----------------------------------------------------------

TEST(PhysicCollisionGroup, NameDefaultsAndIsCutAt127) {
  cCollisionGroupNovodex group(nullptr);
  EXPECT_EQ(group.GetType(), 0);
  EXPECT_STREQ(group.GetName(), "collisionGroup");

  struct Case {
    size_t length;
    size_t kept;
  };
  // 127 and 128 are the two sides of the limit: the first is kept whole, the second loses one
  // character.
  for (const Case c : {Case{5, 5}, Case{127, 127}, Case{128, 127}, Case{300, 127}}) {
    const std::string text(c.length, 'n');
    // SetName returns the position after the source text's zero, even when the stored name is cut.
    // For 300 characters that is text + 301, while only 127 are kept.
    EXPECT_EQ(group.SetName(text.c_str()), text.c_str() + c.length + 1) << c.length;
    EXPECT_EQ(std::string(group.GetName()), text.substr(0, c.kept)) << c.length;
  }
}

TEST(PhysicMaterial, WithoutSceneOnlyTheDensityIsKept) {
  // With no scene there is no SDK material behind the object. Friction and restitution have
  // nowhere to go and read back as 0; the density is held by the object itself.
  cMaterialNovodex material(nullptr);
  EXPECT_EQ(material.GetType(), 9);
  EXPECT_EQ(material.GetNxMaterial(), nullptr);
  material.SetProperties(0.5f, 0.6f, 0.7f);
  material.SetStaticFriction(0.5f);
  material.SetDensity(250.0f);
  EXPECT_EQ(material.GetStaticFriction(), 0.0f);
  EXPECT_EQ(material.GetDynamicFriction(), 0.0f);
  EXPECT_EQ(material.GetRestitution(), 0.0f);
  EXPECT_EQ(material.GetMaterialIndex(), 0u);
  EXPECT_EQ(material.GetDensity(), 250.0f);
}

TEST(PhysicMaterial, SettersWriteBothFrictionsOfTheSdkMaterial) {
  FakeNxScene scene{NxSceneDesc{}};
  // An index with its top bit set: sign extension would turn 0xFFFE into 0xFFFFFFFE, zero
  // extension keeps it.
  scene.nextMaterialIndex = 0xFFFE;
  {
    // The inner scope destroys the material while the scene is still alive, as its destructor has
    // to hand the SDK material back to that scene.
    cMaterialNovodex material(&scene);
    ASSERT_EQ(scene.materials.size(), 1u);
    tln_test::FakeNxMaterial& sdk = *scene.materials[0];
    // The SDK material points back at its wrapper.
    EXPECT_EQ(sdk.userData, &material);
    EXPECT_EQ(material.GetStaticFriction(), 0.0f);
    EXPECT_EQ(material.GetDynamicFriction(), 0.0f);
    EXPECT_EQ(material.GetRestitution(), 0.0f);
    EXPECT_EQ(material.GetDensity(), 0.0f);
    EXPECT_EQ(material.GetMaterialIndex(), 0xFFFEu) << "the 16-bit index, zero-extended";

    material.SetStaticFriction(0.5f);
    EXPECT_EQ(material.GetStaticFriction(), 0.5f);
    // A change to the static friction has to reach the SDK's second friction direction as well as
    // the first.
    EXPECT_EQ(sdk.staticFrictionV, 0.5f);
    // Three different values, so swapped arguments would show. All are exact in binary, so plain
    // equality is enough.
    material.SetProperties(0.25f, 0.75f, 0.125f);
    EXPECT_EQ(sdk.staticFriction, 0.25f);
    EXPECT_EQ(sdk.staticFrictionV, 0.25f);
    EXPECT_EQ(sdk.dynamicFriction, 0.75f);
    EXPECT_EQ(sdk.dynamicFrictionV, 0.75f);
    EXPECT_EQ(sdk.restitution, 0.125f);
  }
  // Destroying the wrapper released the SDK material exactly once.
  EXPECT_EQ(scene.materialReleases, 1);
  EXPECT_TRUE(scene.materials.empty());
}

// ---- the scene -------------------------------------------------------------------------------

TEST_F(PhysicsTest, CreateSceneDescribesTheSceneAndItsClothCompartment) {
  WithScene();
  const NxSceneDesc& desc = Scene().desc;
  EXPECT_EQ(desc.gravity.x, 0.0f);
  EXPECT_FLOAT_EQ(desc.gravity.y, -9.8f);
  EXPECT_EQ(desc.gravity.z, 0.0f);
  // The engine serves as several SDK callback interfaces. Each cast picks that base's own address,
  // which can differ from the engine's, so the bases are compared and not the object.
  EXPECT_EQ(desc.userNotify, static_cast<NxUserNotify*>(&engine));
  EXPECT_EQ(desc.userTriggerReport, static_cast<NxUserTriggerReport*>(&engine));
  EXPECT_EQ(desc.userContactReport, static_cast<NxUserContactReport*>(&engine));
  EXPECT_EQ(desc.userContactModify, nullptr);
  EXPECT_EQ(desc.timeStepMethod, NX_TIMESTEP_FIXED);
  EXPECT_FLOAT_EQ(desc.maxTimestep, 0.02f);
  EXPECT_EQ(desc.maxIter, 4u);
  EXPECT_EQ(desc.staticStructure, NX_PRUNING_DYNAMIC_AABB_TREE);
  EXPECT_EQ(desc.simType, NX_SIMULATION_SW);
  // The scene's user data is the plain value 1, not a pointer to follow.
  EXPECT_EQ(Scene().userData, reinterpret_cast<void*>(1));

  ASSERT_EQ(Scene().compartmentDescs.size(), 1u);
  const NxCompartmentDesc& cloth = Scene().compartmentDescs[0];
  EXPECT_EQ(cloth.type, NX_SCT_CLOTH);
  EXPECT_EQ(cloth.deviceCode, static_cast<NxU32>(NX_DC_PPU_AUTO_ASSIGN));
  EXPECT_EQ(cloth.gridHashCellSize, 100.0f);
  EXPECT_EQ(cloth.gridHashTablePower, 8u);
  EXPECT_EQ(cloth.flags, 8u);
  EXPECT_EQ(cloth.threadMask, 0u);
  EXPECT_EQ(cloth.timeScale, 4.0f);

  // Every pair of the 32 groups is switched off, i outer; then only the base group's pairs
  // are switched on, none yet (it is the only group).
  const auto& calls = Scene().groupCalls;
  // 32 x 32 ordered pairs give 1024 calls. Call 33, for example, is group 1 with group 1.
  ASSERT_EQ(calls.size(), 1024u);
  for (size_t k = 0; k < calls.size(); ++k) {
    EXPECT_EQ(calls[k].a, static_cast<int>(k / 32));
    EXPECT_EQ(calls[k].b, static_cast<int>(k % 32));
    EXPECT_FALSE(calls[k].enable);
  }
  // One pair-flag call, for group 0 with itself, because the base group is the only one so far.
  ASSERT_EQ(Scene().pairFlagCalls.size(), 1u);
  EXPECT_EQ(Scene().pairFlagCalls[0].a, 0);
  EXPECT_EQ(Scene().pairFlagCalls[0].b, 0);
  EXPECT_EQ(Scene().pairFlagCalls[0].flags, 130u);
}

TEST_F(PhysicsTest, HardwareSceneOnlyWhenAskedAndPresent) {
  struct Case {
    bool asked, present;
    int hardware;
  };
  // All four combinations: asking without hardware falls back to software, and present hardware
  // isn't used unasked.
  for (const Case c : {Case{false, false, 0}, Case{false, true, 0}, Case{true, false, 0}, Case{true, true, 1}}) {
    sdk.hardware = c.present;
    engine.UseSdk(&sdk);
    // Each round makes a new scene on the same engine, so a hardware choice from one round must
    // not carry over to the next.
    ASSERT_TRUE(engine.CreateScene(c.asked));
    EXPECT_EQ(engine.IsHardwareScene(), c.hardware) << c.asked << c.present;
    EXPECT_EQ(Scene().desc.simType, c.hardware ? NX_SIMULATION_HW : NX_SIMULATION_SW);
  }
}

TEST_F(PhysicsTest, CreateSceneMakesTheDefaultResources) {
  WithScene();
  tln::IPhysicCollisionGroup* base = engine.FindCollisionGroup("base_collisiongroup");
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(engine.FindCollisionGroup(nullptr), base);
  EXPECT_EQ(static_cast<cCollisionGroupNovodex*>(base)->GetGroupIndex(), 0);
  // The list starts with the base group in it, so an empty result also shows that the call clears
  // what it is given.
  std::vector<tln::IPhysicCollisionGroup*> colliding{base};
  engine.GetCollidingGroups("base_collisiongroup", colliding);
  EXPECT_TRUE(colliding.empty()) << "the base group collides with nothing, itself included";

  tln::IPhysicMaterial* material = engine.FindMaterial("base_material");
  ASSERT_NE(material, nullptr);
  // A null name finds the base material, just as it finds the base group.
  EXPECT_EQ(engine.FindMaterial(nullptr), material);
  EXPECT_FLOAT_EQ(material->GetStaticFriction(), 0.9f);
  EXPECT_FLOAT_EQ(material->GetDynamicFriction(), 0.9f);
  EXPECT_FLOAT_EQ(material->GetRestitution(), 0.1f);
  EXPECT_EQ(material->GetDensity(), 1000.0f);

  tln::IPhysicMaterial* hole = engine.FindMaterial("terrain_hole_material");
  ASSERT_NE(hole, nullptr);
  EXPECT_NE(hole, material);
  EXPECT_FLOAT_EQ(hole->GetStaticFriction(), 0.9f);
  EXPECT_FLOAT_EQ(hole->GetRestitution(), 0.1f);
  // The hole material shares the base friction and restitution but has a density of 0, not 1000.
  EXPECT_EQ(hole->GetDensity(), 0.0f);
  // Two SDK materials in all: the base and the terrain hole.
  EXPECT_EQ(Scene().materials.size(), 2u);
}

TEST_F(PhysicsTest, RefusedSceneOrCompartmentIsLoggedAndLeavesNoScene) {
  struct Case {
    bool refuseScene, refuseCompartment;
    const char* line;
    int sceneReleases;
  };
  // A refused scene leaves nothing to release. A refused compartment comes after the scene was
  // made, so that scene must be released once.
  for (const Case c : {Case{true, false, "Error - Can't create Scene", 0},
                       Case{false, true, "Error - Can't create Compartment for cloth", 1}}) {
    // Each round has its own SDK and engine. The SDK is declared first and so outlives the engine
    // that uses it.
    tln_test::FakeNxSdk refusing;
    refusing.refuseScene = c.refuseScene;
    refusing.refuseCompartment = c.refuseCompartment;
    cEngineNovodex local;
    local.OpenLogs();
    local.UseSdk(&refusing);
    EXPECT_FALSE(local.CreateScene(false)) << c.line;
    EXPECT_EQ(refusing.live, nullptr) << c.line;
    EXPECT_EQ(refusing.sceneReleases, c.sceneReleases) << c.line;
    // A failed start must not leave the default resources behind.
    EXPECT_EQ(local.FindCollisionGroup(nullptr), nullptr) << c.line;
    EXPECT_EQ(Lines("physics.log"), Join(kMainHeader, {c.line})) << "logged without output started";
    // Closes the logs before the next round's engine opens the same files.
    local.ReleaseScene();
  }
}

TEST_F(PhysicsTest, SecondSceneReleasesTheFirstWithItsResources) {
  WithScene();
  // Read again after its release, so the test relies on the fake SDK keeping released scenes
  // readable.
  FakeNxScene* first = &Scene();
  ASSERT_TRUE(engine.CreateScene(false));
  EXPECT_NE(&Scene(), first);
  EXPECT_EQ(sdk.sceneReleases, 1);
  EXPECT_EQ(first->materialReleases, 2) << "both base materials went with the first scene";
  EXPECT_NE(engine.FindMaterial("base_material"), nullptr);
  // Group numbering starts again with the new scene: its base group has index 0, not 1.
  EXPECT_EQ(static_cast<cCollisionGroupNovodex*>(engine.FindCollisionGroup(nullptr))->GetGroupIndex(), 0);
}

TEST_F(PhysicsTest, ReleaseSceneReleasesSceneAndSdkAndClosesTheLogs) {
  WithScene();
  engine.OpenLogs();
  // Taken before the release, while the fixture can still reach the live scene.
  FakeNxScene* scene = &Scene();
  engine.ReleaseScene();
  EXPECT_EQ(sdk.sceneReleases, 1);
  EXPECT_EQ(sdk.releases, 1);
  EXPECT_EQ(scene->materialReleases, 2);
  EXPECT_EQ(engine.FindCollisionGroup(nullptr), nullptr);
  EXPECT_EQ(engine.FindMaterial(nullptr), nullptr);
  // Starting output would add a marker to an open log, so an unchanged header shows that it was
  // closed.
  engine.StartOutput(0);
  EXPECT_EQ(Lines("physics.log"), kMainHeader) << "closed";
  EXPECT_FALSE(engine.CreateScene(false)) << "the SDK went too";
}

}  // namespace
