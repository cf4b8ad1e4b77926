// The engine object: its creation and destruction, its two logs and the SDK's output stream,
// initialisation, and the scene with its default resources.
#include "physics/engine/EngineNovodex.h"

#include "core/Kernel.h"
#include "physics/engine/CollisionGroupNovodex.h"
#include "physics/engine/MaterialNovodex.h"
#include "physics/engine/SpaceConversions.h"
#include "physics/objects/ActivatorNovodex.h"
#include "physics/objects/CharacterControllerNovodex.h"
#include "physics/objects/CookerNovodex.h"
#include "physics/objects/StaticGeometryNovodex.h"
#include "physics/primitives/ClothNovodex.h"
#include "physics/primitives/ColliderNovodex.h"
#include "physics/primitives/JointNovodex.h"
#include "physics/primitives/OverlapTests.h"
#include "physics/primitives/RigidBodyNovodex.h"
#include "physics/primitives/TerrainNovodex.h"
#include "physics/primitives/TriggerMapNovodex.h"
#include "physics/primitives/TriggerNovodex.h"

namespace tln {

namespace {

// Bounds both loops in CreateScene, so collision group numbers run from 0 to 31, the range the SDK
// accepts.
constexpr int kSceneGroupCount = 32;
// The length of one fixed substep in seconds. With kMaxIterations it caps a single simulate call
// at 4 x 0.02 = 0.08 seconds of simulated time.
constexpr float kMaxTimestep = 0.02f;
constexpr unsigned kMaxIterations = 4;

}  // namespace

// The result is nulled first, so a refused kind leaves the caller with null, not a stale pointer.
extern "C" bool CreatePhysicEngine(int kind, IPhysicEngine** out, Kernel* kernel) {
  *out = nullptr;
  // Set before the engine is built, because the constructor already fetches the allocator that
  // rests on the kernel's hooks. A refused kind still replaces the global.
  g_Kernel = kernel;
  if (kind != 0) return false;
  *out = new cEngineNovodex();
  return *out != nullptr;
}

extern "C" void DestroyPhysicEngine(IPhysicEngine* engine) {
  if (!engine) return;
  // The downcast is unchecked, so the pointer must come from CreatePhysicEngine. Deleting through
  // this base reaches ~cEngineNovodex only while the base's destructor is virtual.
  NxUserContactReport* report = static_cast<cEngineNovodex*>(engine);
  delete report;
}

cEngineNovodex::cEngineNovodex() : m_counterFrequency(1000000) { GetSdkAllocator(); }

// ReleaseScene goes first because it detaches the materials from a live scene and shuts down the
// SDK; the material objects themselves survive it and are deleted here. It also closes the logs,
// so nothing after it can be logged.
cEngineNovodex::~cEngineNovodex() {
  ReleaseScene();
  // Objects their callers never released go with the engine (their resources already went).
  ReleaseObjects();
  // Nothing reaches the engine's materials once it is gone.
  for (auto& [name, material] : m_materials) delete material;
  m_materials.clear();
  m_scene = nullptr;
  m_sdk = nullptr;
  m_debugRenderable = nullptr;
  m_currentColliderMap = nullptr;
  m_currentTriggerMap = nullptr;
  m_baseMaterial = nullptr;
}

// ---- output ----------------------------------------------------------------------------------

void cEngineNovodex::StartOutput(int) {
  if (m_outputStarted) return;
  // Must be set before the two banners: WriteTo drops everything while output is not started.
  m_outputStarted = true;
  WriteInternalLog("=== output started ===\n");
  WriteLog("=== output started ===\n");
}

void cEngineNovodex::EndOutput() {
  if (!m_outputStarted) return;
  WriteLog("=== output ended ===\n");
  WriteInternalLog("=== output ended ===\n");
  // Cleared after the banners for the same reason; the reverse order would lose them.
  m_outputStarted = false;
}

// The shared gate of both logs: text is silently dropped when the file never opened or output is
// not started. Each write is flushed, so the log is current even if the process dies right after.
// The caller keeps ownership of args and ends it.
void cEngineNovodex::WriteTo(FILE* file, const char* format, va_list args) {
  if (!file || !m_outputStarted) return;
  std::vfprintf(file, format, args);
  std::fflush(file);
}

void cEngineNovodex::WriteLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteTo(m_mainLog, format, args);
  va_end(args);
}

void cEngineNovodex::WriteInternalLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteTo(m_internalLog, format, args);
  va_end(args);
}

// Takes plain text, not a format, and adds the newline itself. InitEngine and CreateScene use it
// so that their failures are recorded even before StartOutput.
void cEngineNovodex::WriteHeaderLine(FILE* file, const char* text) {
  if (!file) return;
  std::fputs(text, file);
  std::fputc('\n', file);
  std::fflush(file);
}

// The SDK calls this through the stream passed in InitEngine. Null strings become empty ones,
// since %s must not be given null. The line goes through WriteLog, so it is lost unless output is
// started.
void cEngineNovodex::reportError(NxErrorCode code, const char* message, const char* file, int line) {
  WriteLog("ERROR, code: %i, message: %s, file: %s, line: %i\n", static_cast<int>(code), message ? message : "",
           file ? file : "", line);
}

NxAssertResponse cEngineNovodex::reportAssertViolation(const char* message, const char* file, int line) {
  WriteLog("ASSERT, message: %s, file: %s, line: %i\n", message ? message : "", file ? file : "", line);
  // Tells the SDK to carry on after the assertion instead of breaking into the debugger.
  return NX_AR_CONTINUE;
}

// The message is passed as an argument, not as the format, so a percent sign in SDK text is
// printed as it stands.
void cEngineNovodex::print(const char* message) { WriteLog("%s", message ? message : ""); }

// ---- initialisation --------------------------------------------------------------------------

void cEngineNovodex::OpenLogs() {
  // Closes files left from an earlier call, which would otherwise leak. The "wt+" mode below then
  // empties both logs, so each initialisation starts them afresh. A log that fails to open stays
  // null, and the writers check for that.
  CloseLogs();
  m_mainLog = std::fopen(LogPath("physics.log").c_str(), "wt+");
  if (m_mainLog) {
    std::fputs("=== physics.log ===\n", m_mainLog);
    std::fputs("=== this file is used by physics.dll to write here all physic events( and errors ) ===\n", m_mainLog);
    std::fflush(m_mainLog);
  }
  m_internalLog = std::fopen(LogPath("physics_internal.log").c_str(), "wt+");
  if (m_internalLog) {
    std::fputs("=== physics_internal.log ===\n", m_internalLog);
    std::fputs("=== this file is used by physics.dll to write here all internal physic events( and errors ) ===\n",
               m_internalLog);
    std::fflush(m_internalLog);
  }
}

void cEngineNovodex::CloseLogs() {
  // Walks the addresses of the members, not copies, so that each can be set to null. That makes a
  // repeated call harmless.
  for (FILE** log : {&m_mainLog, &m_internalLog}) {
    if (!*log) continue;
    std::fflush(*log);
    std::fclose(*log);
    *log = nullptr;
  }
}

void cEngineNovodex::ReportBadRecord(const char* kind, const char* reason) {
  if (!m_mainLog) return;
  std::fprintf(m_mainLog, "Error - bad %s: %s\n", kind ? kind : "", reason ? reason : "");
  std::fflush(m_mainLog);
}

// The SDK gets the engine's allocator and output stream. Both logs stay open until ReleaseScene,
// so that the SDK's later errors reach "physics.log".
bool cEngineNovodex::InitEngine(int, int) {
  // Must come before OpenLogs, because ReleaseScene ends by closing the logs. It also releases an
  // SDK left from an earlier initialisation.
  ReleaseScene();
  OpenLogs();
  WriteHeaderLine(m_mainLog, "Creating Engine...");
  m_sdk = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION, GetSdkAllocator(), this);
  if (!m_sdk) {
    WriteHeaderLine(m_mainLog, "Error - Can't create Engine");
    return false;
  }
  SetOverlapUtilityLibrary(NxGetUtilLib());
  return true;
}

// ---- the scene -------------------------------------------------------------------------------

bool cEngineNovodex::CreateScene(bool hardware) {
  // A second call replaces the scene. The default resources go first, since the cooker and the
  // static geometry were built with the old scene's pointer.
  if (m_sdk && m_scene) {
    ReleaseDefaultResources();
    m_sdk->releaseScene(*m_scene);
    m_scene = nullptr;
  }
  if (!m_sdk) return false;

  NxSceneDesc desc;
  MakePhysicsVector(&desc.gravity, 0.0f, -9.8f, 0.0f);
  // The engine receives the scene's reports itself, so it must outlive the scene. Contact
  // modification is left null, so this scene does not call onContactConstraint.
  desc.userNotify = this;
  desc.userTriggerReport = this;
  desc.userContactReport = this;
  desc.userContactModify = nullptr;
  desc.timeStepMethod = NX_TIMESTEP_FIXED;
  desc.maxTimestep = kMaxTimestep;
  desc.maxIter = kMaxIterations;
  desc.staticStructure = NX_PRUNING_DYNAMIC_AABB_TREE;
  m_hardwareScene = 0;
  // A request for hardware without a device falls back to a software scene and is no error;
  // IsHardwareScene tells the caller which one was chosen.
  if (hardware && m_sdk->getHWVersion() != NX_HW_VERSION_NONE) {
    desc.simType = NX_SIMULATION_HW;
    m_hardwareScene = 1;
  }
  m_scene = m_sdk->createScene(desc);
  if (!m_scene) {
    WriteHeaderLine(m_mainLog, "Error - Can't create Scene");
    return false;
  }
  // A plain number stored in a pointer field; it must not be dereferenced.
  m_scene->userData = reinterpret_cast<void*>(static_cast<intptr_t>(1));

  NxCompartmentDesc cloth;
  cloth.type = NX_SCT_CLOTH;
  cloth.deviceCode = NX_DC_PPU_AUTO_ASSIGN;
  cloth.gridHashCellSize = 100.0f;
  cloth.gridHashTablePower = 8;
  cloth.flags = 8;
  cloth.threadMask = 0;
  cloth.timeScale = 4.0f;
  m_clothCompartment = m_scene->createCompartment(cloth);
  // The scene and its cloth compartment are made together or not at all. The default resources do
  // not exist yet, so only the scene has to be undone.
  if (!m_clothCompartment) {
    WriteHeaderLine(m_mainLog, "Error - Can't create Compartment for cloth");
    m_sdk->releaseScene(*m_scene);
    m_scene = nullptr;
    return false;
  }

  // No two groups collide until SetGroupsCollide pairs them.
  for (int i = 0; i < kSceneGroupCount; ++i) {
    // Covers the full square, 32 x 32 = 1024 calls, including i == j, so two shapes of the same
    // group do not collide at first either.
    for (int j = 0; j < kSceneGroupCount; ++j) {
      m_scene->setGroupCollisionFlag(static_cast<NxCollisionGroup>(i), static_cast<NxCollisionGroup>(j), false);
    }
  }
  // Actor groups are separate from the shape collision groups above. Only pairs of actors in actor
  // group 0 are asked here to report first touch and forces to onContactNotify.
  m_scene->setActorGroupPairFlags(0, 0, NX_NOTIFY_ON_START_TOUCH | NX_NOTIFY_FORCES);
  CreateDefaultResources();
  return true;
}

// Needs m_scene to be set, so CreateScene calls it last.
void cEngineNovodex::CreateDefaultResources() {
  m_baseGroup = static_cast<cCollisionGroupNovodex*>(CreateCollisionGroup("base_collisiongroup"));
  m_baseMaterial = static_cast<cMaterialNovodex*>(CreateMaterial("base_material"));
  if (m_baseMaterial) {
    m_baseMaterial->SetStaticFriction(0.9f);
    m_baseMaterial->SetDynamicFriction(0.9f);
    m_baseMaterial->SetRestitution(0.1f);
    m_baseMaterial->SetDensity(1000.0f);
  }
  m_terrainHoleMaterial = static_cast<cMaterialNovodex*>(CreateMaterial("terrain_hole_material"));
  if (m_terrainHoleMaterial) {
    m_terrainHoleMaterial->SetStaticFriction(0.9f);
    m_terrainHoleMaterial->SetDynamicFriction(0.9f);
    m_terrainHoleMaterial->SetRestitution(0.1f);
  }
  m_baseColliderMap = CreateColliderMap("base_collider_map", 128, 128, 10);
  m_currentColliderMap = m_baseColliderMap;
  m_baseTriggerMap = CreateTriggerMap("base_trigger_map", 8, 8);
  m_currentTriggerMap = m_baseColliderMap ? m_baseTriggerMap : nullptr;
  // Both objects are given the current scene, so they are made anew with each one.
  m_cooker = new cCookerNovodex(m_scene, this);
  m_staticGeometry = new cStaticGeometryNovodex(this, m_scene);
}

void cEngineNovodex::ReleaseStaticGeometry() {
  // Its boxes' activators go through the engine: before the engine's own are released.
  delete static_cast<cStaticGeometryNovodex*>(m_staticGeometry);
  // ReleaseScene gets here twice, directly and through ReleaseDefaultResources; the null makes the
  // second delete do nothing.
  m_staticGeometry = nullptr;
}

// Both callers run this before releasing the scene, while the objects built on it can still use
// it.
void cEngineNovodex::ReleaseDefaultResources() {
  if (m_baseGroup) {
    // The registry key is read from the group itself, so the entry must go before the delete.
    m_groups.erase(m_baseGroup->GetName());
    delete m_baseGroup;
    m_baseGroup = nullptr;
  }
  ReleaseMaterial(m_baseMaterial);
  m_baseMaterial = nullptr;
  ReleaseMaterial(m_terrainHoleMaterial);
  m_terrainHoleMaterial = nullptr;
  if (m_baseColliderMap) {
    // Only a current map that is the base map is dropped; another map chosen as current stays.
    if (m_currentColliderMap == m_baseColliderMap) m_currentColliderMap = nullptr;
    ReleaseColliderMap(m_baseColliderMap);
    m_baseColliderMap = nullptr;
  }
  if (m_baseTriggerMap) {
    if (m_currentTriggerMap == m_baseTriggerMap) m_currentTriggerMap = nullptr;
    ReleaseTriggerMap(m_baseTriggerMap);
    m_baseTriggerMap = nullptr;
  }
  ReleaseStaticGeometry();
  delete static_cast<cCookerNovodex*>(m_cooker);
  m_cooker = nullptr;
}

// Tears down more than its name says: the SDK and the logs go too, so InitEngine must run again
// before CreateScene can succeed. It also works when there is no scene or SDK, as in the first
// InitEngine.
void cEngineNovodex::ReleaseScene() {
  // The compound objects drop their references while the bodies and joints still exist; later they
  // would hold dangling pointers.
  ForgetObjectResources();
  ReleaseAllCollisionGroups();
  // The engine owns what it made: ropes and joints go before their bodies, all before the scene.
  for (auto& [name, rope] : m_ropes) delete rope;
  for (auto& [name, joint] : m_joints) delete joint;
  for (auto& [name, body] : m_rigidBodies) {
    body->ReleaseActor();
    delete body;
  }
  for (auto& [name, field] : m_heightFields) delete field;
  for (auto& [name, water] : m_waters) {
    water->Deactivate();
    delete water;
  }
  // The loops above delete without erasing, which keeps their iterators valid but leaves dead
  // pointers in the maps until these clears.
  m_ropes.clear();
  m_rigidBodies.clear();
  // Cleared without deleting: the bodies are freed through m_rigidBodies, and a delete here would
  // free them twice.
  m_activeBodies.clear();
  m_heightFields.clear();
  m_joints.clear();
  m_waters.clear();
  m_loadedBodies.clear();
  m_loadedJoints.clear();
  m_loadedEffects.clear();
  // The particle stores stay with the instances that own them (each gives its own back through
  // ReleaseEffect); only their names are let go.
  m_effects.clear();
  ReleaseStaticGeometry();
  // Each loop below takes the first entry until its map is empty, so it ends only if the release
  // call erases that entry.
  if (m_sdk) {
    ReleaseAllColliders();
    while (!m_colliderMaps.empty()) ReleaseColliderMap(m_colliderMaps.begin()->second);
    while (!m_triggers.empty()) ReleaseTrigger(m_triggers.begin()->second);
    while (!m_activators.empty()) ReleaseActivator(m_activators.begin()->second);
    // A cloth's SDK cloth and mesh go before the scene that holds them.
    while (!m_cloths.empty()) ReleaseCloth(m_cloths.begin()->second);
    while (!m_controllers.empty()) ReleaseCharacterController(m_controllers.begin()->second);
    while (!m_triggerMaps.empty()) ReleaseTriggerMap(m_triggerMaps.begin()->second);
  }
  if (m_scene && m_sdk) {
    ReleaseDefaultResources();
    // The SDK materials go with the scene: the materials the engine keeps lose theirs.
    for (auto& [name, material] : m_materials) material->DetachFromScene();
    m_sdk->releaseScene(*m_scene);
    m_scene = nullptr;
    // The compartment belongs to the scene and went with it, so only the pointer is reset.
    m_clothCompartment = nullptr;
  }
  if (m_sdk) {
    m_sdk->release();
    m_sdk = nullptr;
  }
  // Closed last, so that what the SDK reports during its own release can still be written.
  CloseLogs();
}

}  // namespace tln
