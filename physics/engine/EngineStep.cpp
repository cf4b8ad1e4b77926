// The engine's frame: the step with its timing, the camera values, gravity, the ray queries
// against static shapes, the debug geometry, the statistics and test counters, and the
// resource dump.
#include <cmath>
#include <cstdio>
#include <limits>

#include "physics/IPhysicObject.h"
#include "physics/IPhysicTrigger.h"
#include "physics/objects/DecorationNovodex.h"
#include "physics/objects/RagdollNovodex.h"
#include "physics/IPhysicPrimitive.h"
#include "physics/IPhysicRigidBody.h"
#include "physics/engine/EngineNovodex.h"
#include "physics/engine/SpaceConversions.h"
#include "physics/objects/ActivatorNovodex.h"
#include "physics/primitives/ClothNovodex.h"
#include "physics/primitives/RigidBodyNovodex.h"
#include "platform/base/Clock.h"

namespace tln {

namespace {

// A step shorter than this is a paused frame.
constexpr float kShortestStep = 0.00001f;
// Simulate hands this scale to the SDK when debug drawing is on and 0 when it is off, which
// switches the SDK's own visualization off.
constexpr float kDebugVisualizationScale = 0.125f;
// The colour the debug getters report, with zeroed positions, for an index out of range.
constexpr uint32_t kNoColour = 0xFFFFFFFFu;
constexpr uint32_t kMarkerColour = 0xFF00FF00u;

// The closest static shape's shape cache of RaycastAny, kept by the SDK between calls.
NxShape* g_raycastCache = nullptr;

uint64_t ReadCounter() { return MonotonicMicros(); }

}  // namespace

// ---- camera, world ---------------------------------------------------------------------------

void cEngineNovodex::SetCameraProjection(float fov, float aspect, float nearZ, float farZ) {
  // The slots 0 to 3 are read back in the same order by GetCameraProjection; a change of order
  // must be made in both.
  m_cameraProjection[0] = fov;
  m_cameraProjection[1] = aspect;
  m_cameraProjection[2] = nearZ;
  m_cameraProjection[3] = farZ;
}

// All four pointers are written without a check, so none may be null.
void cEngineNovodex::GetCameraProjection(float* fov, float* aspect, float* nearZ, float* farZ) {
  *fov = m_cameraProjection[0];
  *aspect = m_cameraProjection[1];
  *nearZ = m_cameraProjection[2];
  *farZ = m_cameraProjection[3];
}

// No remote debugger is ever connected in this build, so the values are only kept.
void cEngineNovodex::SetDebugCamera(float originX, float originY, float originZ, float dirX, float dirY, float dirZ,
                                    float upX, float upY, float upZ) {
  // The order origin, direction, up is shared with the pointer table in GetDebugCamera.
  const float values[9] = {originX, originY, originZ, dirX, dirY, dirZ, upX, upY, upZ};
  for (int i = 0; i < 9; ++i) m_debugCamera[i] = values[i];
}

void cEngineNovodex::GetDebugCamera(float* originX, float* originY, float* originZ, float* dirX, float* dirY,
                                    float* dirZ, float* upX, float* upY, float* upZ) {
  float* outs[9] = {originX, originY, originZ, dirX, dirY, dirZ, upX, upY, upZ};
  for (int i = 0; i < 9; ++i) *outs[i] = m_debugCamera[i];
}

void cEngineNovodex::SetGravity(float x, float y, float z) {
  // Without an SDK or a scene the value is dropped, not kept for a scene made later.
  if (!m_sdk || !m_scene) return;
  NxVec3 gravity;
  // ToPhysicsVector fills the local vector and returns its address, hence the dereference in the
  // call.
  m_scene->setGravity(*ToPhysicsVector(&gravity, CVector(x, y, z)));
}

CVector* cEngineNovodex::GetGravity(CVector* out) {
  *out = CVector(0.0f, 0.0f, 0.0f);
  return out;
}

// The value lasts only until the next Simulate with a scene, which writes the scale again from its
// debugDraw argument.
void cEngineNovodex::SetVisualizationScale(float scale) {
  if (m_sdk) m_sdk->setParameter(NX_VISUALIZATION_SCALE, scale);
}

// ---- the step --------------------------------------------------------------------------------

void cEngineNovodex::CallEventCallback(int kind) {
  // Simulate sends kind 0 before the SDK step, 1 between its start and the fetch of its results,
  // and 2 after the fetch. Paused frames send all three in a row.
  if (m_callback) m_callback(kind, true);
}

// Runs one frame: start the SDK step, wait for it, then rebuild the debug lists, move the
// controllers and deliver contacts. Without a scene the SDK parts and the pause test are skipped,
// but the callbacks, the contact work and the timing still run.
void cEngineNovodex::Simulate(float step, bool debugDraw) {
  m_lastStep = step;
  if (m_scene) {
    // Set before simulate, because the SDK builds its visualization data during the step.
    if (m_sdk) m_sdk->setParameter(NX_VISUALIZATION_SCALE, debugDraw ? kDebugVisualizationScale : 0.0f);
    // A paused frame (NaN included): the callbacks and the debug lists only.
    if (!(step >= kShortestStep)) {
      CallEventCallback(0);
      CallEventCallback(1);
      CallEventCallback(2);
      ClearDebugRecords();
      if (debugDraw) DebugWalk();
      // The timings and the error code keep the values of the last full step, and neither contacts
      // nor cooldowns advance.
      return;
    }
  }
  const uint64_t t0 = ReadCounter();
  const uint64_t t1 = ReadCounter();
  // The trigger intersections an activator holds are the last step's only.
  for (const auto& [name, activator] : m_activators) activator->ClearTriggerIntersections();
  CallEventCallback(0);
  if (m_scene) {
    m_scene->simulate(step);
    // Sends the buffered commands off now, so the SDK can work while the next callback runs,
    // instead of starting at the fetch.
    m_scene->flushStream();
  }
  // The step is still open here: results are not fetched yet, so this callback sees a scene in the
  // middle of simulating.
  CallEventCallback(1);
  if (m_scene) {
    NxU32 errorState = 0;
    // The true makes the call block until the rigid bodies are finished; everything below relies
    // on the new state being readable.
    m_scene->fetchResults(NX_RIGID_BODY_FINISHED, true, &errorState);
    m_errorCode = static_cast<int32_t>(errorState);
  }
  CallEventCallback(2);
  const uint64_t t2 = ReadCounter();
  // Cleared after the callbacks, so a record added by one of them, or between two frames, is gone
  // before DebugWalk fills the lists anew.
  ClearDebugRecords();
  if (debugDraw) {
    m_debugRenderable = m_scene ? m_scene->getDebugRenderable() : nullptr;
    DebugWalk();
  } else {
    // A null renderable makes the debug counts 0, which also hides the engine's own records.
    m_debugRenderable = nullptr;
  }
  // The controllers are updated after the fetch, when the scene is no longer simulating.
  if (NxControllerManager* manager = GetGlobalControllerManager().GetManager()) manager->updateControllers();
  FlushPendingContacts();
  AgeContactCooldowns(step);
  const uint64_t t3 = ReadCounter();
  const double msPerTick = 1000.0 / static_cast<double>(m_counterFrequency);
  // The casts cut off fractions: a phase shorter than one millisecond is stored as 0. The simulate
  // time includes the three callbacks and the clearing of the activators; the post-process time
  // includes the debug walk, the controllers and the contacts.
  m_simulateTime = static_cast<int32_t>(static_cast<double>(t2 - t1) * msPerTick);
  m_preProcessTime = static_cast<int32_t>(static_cast<double>(t1 - t0) * msPerTick);
  m_postProcessTime = static_cast<int32_t>(static_cast<double>(t3 - t2) * msPerTick);
}

// ---- ray queries -----------------------------------------------------------------------------

bool cEngineNovodex::RaycastStatic(float originX, float originY, float originZ, float dirX, float dirY, float dirZ,
                                   CVector* point, CVector* normal) {
  // On this exit, as on a miss, point and normal are left untouched.
  if (!m_scene) return false;
  NxRay ray;
  ToPhysicsVector(&ray.orig, CVector(originX, originY, originZ));
  ToPhysicsVector(&ray.dir, CVector(dirX, dirY, dirZ));
  NxRaycastHit hit;
  // All shape groups are tested, at unlimited range. Only distance and normal are requested; the
  // hit point is computed below from the caller's own values, so it needs no conversion back. From
  // (1, 2, 3) along (0, -1, 0) a distance of 2 gives (1, 0, 3). This needs a direction of unit
  // length.
  NxShape* shape = m_scene->raycastClosestShape(ray, NX_STATIC_SHAPES, hit, 0xFFFFFFFFu,
                                                std::numeric_limits<float>::max(),
                                                NX_RAYCAST_DISTANCE | NX_RAYCAST_NORMAL, nullptr, nullptr);
  if (!shape) return false;
  if (point) {
    *point = CVector(originX + dirX * hit.distance, originY + dirY * hit.distance, originZ + dirZ * hit.distance);
  }
  if (normal) FromPhysicsVector(normal, hit.worldNormal);
  return true;
}

bool cEngineNovodex::RaycastAny(float originX, float originY, float originZ, float dirX, float dirY, float dirZ,
                                float maxDistance) {
  if (!m_scene) return false;
  NxRay ray;
  ToPhysicsVector(&ray.orig, CVector(originX, originY, originZ));
  ToPhysicsVector(&ray.dir, CVector(dirX, dirY, dirZ));
  NxRaycastHit hit;
  // No hit details are requested, since only the existence of a shape within maxDistance matters.
  // The cache gives the SDK the last hit shape to try first, and is shared by all callers.
  return m_scene->raycastClosestShape(ray, NX_STATIC_SHAPES, hit, 0xFFFFFFFFu, maxDistance, 0, nullptr,
                                      &g_raycastCache) != nullptr;
}

// ---- debug geometry --------------------------------------------------------------------------

void cEngineNovodex::AddDebugPoint(float x, float y, float z, uint32_t colour) {
  m_debugPoints.push_back(DebugPoint{CVector(x, y, z), colour});
}

void cEngineNovodex::AddDebugLine(float x0, float y0, float z0, float x1, float y1, float z1, uint32_t colour) {
  m_debugLines.push_back(DebugLine{CVector(x0, y0, z0), CVector(x1, y1, z1), colour});
}

void cEngineNovodex::AddDebugTriangle(float x0, float y0, float z0, float x1, float y1, float z1, float x2, float y2,
                                      float z2, uint32_t colour) {
  m_debugTriangles.push_back(DebugTriangle{{CVector(x0, y0, z0), CVector(x1, y1, z1), CVector(x2, y2, z2)}, colour});
}

// Empties the engine's own lists only; the SDK's renderable is not touched.
void cEngineNovodex::ClearDebugRecords() {
  m_debugPoints.clear();
  m_debugLines.clear();
  m_debugTriangles.clear();
}

// The SDK's points and the engine's own count as one list, the SDK's first. Without a renderable
// the result is 0, even when own points exist.
int cEngineNovodex::GetDebugPointCount() {
  if (!m_sdk || !m_scene || !m_debugRenderable) return 0;
  return static_cast<int>(m_debugRenderable->getNbPoints() + m_debugPoints.size());
}

int cEngineNovodex::GetDebugLineCount() {
  if (!m_sdk || !m_scene || !m_debugRenderable) return 0;
  return static_cast<int>(m_debugRenderable->getNbLines() + m_debugLines.size());
}

int cEngineNovodex::GetDebugTriangleCount() {
  if (!m_sdk || !m_scene || !m_debugRenderable) return 0;
  return static_cast<int>(m_debugRenderable->getNbTriangles() + m_debugTriangles.size());
}

// Reads from the joined list. With 10 SDK points and 3 own ones, index 9 is the SDK's last, 12 is
// own point 2, and 13 yields the zero position and kNoColour.
void cEngineNovodex::GetDebugPoint(int index, CVector* position, uint32_t* colour) {
  // This test also guards the renderable: when it is null the count is 0, so no index gets past.
  if (index < 0 || index >= GetDebugPointCount()) {
    *position = CVector();
    *colour = kNoColour;
    return;
  }
  const auto i = static_cast<NxU32>(index);
  if (i < m_debugRenderable->getNbPoints()) {
    const NxDebugPoint& p = m_debugRenderable->getPoints()[i];
    FromPhysicsVector(position, p.p);
    *colour = p.color;
    return;
  }
  // The subtraction cannot wrap, as smaller indices returned above, and the count check keeps the
  // result inside the vector.
  const DebugPoint& own = m_debugPoints[i - m_debugRenderable->getNbPoints()];
  *position = own.position;
  *colour = own.colour;
}

void cEngineNovodex::GetDebugLine(int index, CVector* start, CVector* end, uint32_t* colour) {
  // Same scheme as GetDebugPoint, with the line count as the guard for the renderable.
  if (index < 0 || index >= GetDebugLineCount()) {
    *start = CVector();
    *end = CVector();
    *colour = kNoColour;
    return;
  }
  const auto i = static_cast<NxU32>(index);
  if (i < m_debugRenderable->getNbLines()) {
    const NxDebugLine& l = m_debugRenderable->getLines()[i];
    FromPhysicsVector(start, l.p0);
    FromPhysicsVector(end, l.p1);
    *colour = l.color;
    return;
  }
  const DebugLine& own = m_debugLines[i - m_debugRenderable->getNbLines()];
  *start = own.start;
  *end = own.end;
  *colour = own.colour;
}

void cEngineNovodex::GetDebugTriangle(int index, CVector* corner1, CVector* corner2, CVector* corner3,
                                      uint32_t* colour) {
  if (index < 0 || index >= GetDebugTriangleCount()) {
    *corner1 = CVector();
    *corner2 = CVector();
    *corner3 = CVector();
    *colour = kNoColour;
    return;
  }
  const auto i = static_cast<NxU32>(index);
  if (i < m_debugRenderable->getNbTriangles()) {
    const NxDebugTriangle& t = m_debugRenderable->getTriangles()[i];
    FromPhysicsVector(corner1, t.p0);
    FromPhysicsVector(corner2, t.p1);
    FromPhysicsVector(corner3, t.p2);
    *colour = t.color;
    return;
  }
  // Own triangles start where the SDK's end, so the offset is the SDK's triangle count.
  const DebugTriangle& own = m_debugTriangles[i - m_debugRenderable->getNbTriangles()];
  *corner1 = own.corners[0];
  *corner2 = own.corners[1];
  *corner3 = own.corners[2];
  *colour = own.colour;
}

// The decorations and ragdolls draw themselves; the rigid bodies mark themselves.
void cEngineNovodex::DebugWalk() {
  // The casts are unchecked: the lists must hold only cDecoration and cRagdoll objects.
  for (IPhysicDecoration* decoration : m_decorations) static_cast<cDecoration*>(decoration)->DebugDraw();
  for (IPhysicRagdoll* ragdoll : m_ragdolls) static_cast<cRagdoll*>(ragdoll)->DebugDraw();
  for (const auto& [name, body] : m_rigidBodies) DrawAwakeBodyMarker(body);
  for (const auto& [name, activator] : m_activators) activator->DebugDraw();
  for (const auto& [name, cloth] : m_cloths) cloth->DebugDraw();
}

// A green letter A above an awake body.
void cEngineNovodex::DrawAwakeBodyMarker(IPhysicRigidBody* body) {
  // A null body is accepted here, so DebugWalk passes map entries on without a test.
  if (!body || body->IsSleeping()) return;
  CVector p;
  body->GetPosition(p);
  // For a body at the origin the strokes run (0, 0) to (0, 0.5), up to the tip (0.25, 1.5), and
  // down to (0.5, 0.5) in x and y. The crossbar at height 1 joins the midpoints of the two slopes.
  // The letter ignores the body's rotation.
  AddDebugLine(p.x, p.y, p.z, p.x, p.y + 0.5f, p.z, kMarkerColour);
  AddDebugLine(p.x, p.y + 0.5f, p.z, p.x + 0.25f, p.y + 1.5f, p.z, kMarkerColour);
  AddDebugLine(p.x + 0.25f, p.y + 1.5f, p.z, p.x + 0.5f, p.y + 0.5f, p.z, kMarkerColour);
  AddDebugLine(p.x + 0.125f, p.y + 1.0f, p.z, p.x + 0.375f, p.y + 1.0f, p.z, kMarkerColour);
}

// ---- statistics, tests, dump -----------------------------------------------------------------

int cEngineNovodex::GetEngineActorCount() {
  // Counts what the SDK scene holds, which may differ from the sizes of the engine's own maps
  // given by GetRigidBodyCount and GetJointCount.
  if (!m_scene) return 0;
  NxSceneStats stats;
  m_scene->getStats(stats);
  return static_cast<int>(stats.numActors);
}

int cEngineNovodex::GetEngineJointCount() {
  if (!m_scene) return 0;
  NxSceneStats stats;
  m_scene->getStats(stats);
  return static_cast<int>(stats.numJoints);
}

int cEngineNovodex::GetEngineAwakeActorCount() {
  int awake = 0;
  // Asks the engine's active bodies one by one rather than the SDK statistics, so actors outside
  // that list are not counted.
  for (const auto& [name, body] : m_activeBodies) awake += body->IsSleeping() ? 0 : 1;
  return awake;
}

int cEngineNovodex::GetRigidBodyCount() { return static_cast<int>(m_rigidBodies.size()); }
int cEngineNovodex::GetJointCount() { return static_cast<int>(m_joints.size()); }

void cEngineNovodex::StartTest() {
  // A running test is ended first, so that its counters do not leak into the new one.
  if (m_testing) EndTest();
  m_testing = true;
}

int cEngineNovodex::EndTest() {
  m_testing = false;
  // The counters are zeroed at the end of a test, so they must be read before this call.
  for (int32_t& counter : m_testInts) counter = 0;
  return 0;
}

// -1 when the file cannot be made.
int cEngineNovodex::DumpResources() {
  // The mode truncates, so each dump replaces the one before.
  FILE* file = std::fopen(LogPath("physics_resources.log").c_str(), "wt+");
  if (!file) return -1;
  // Without an SDK or a scene the file is still made, but stays empty.
  if (m_sdk && m_scene) {
    const NxU32 total = m_scene->getNbActors();
    NxActor** actors = m_scene->getActors();
    int dumped = 0;
    for (NxU32 i = 0; i < total; ++i) {
      NxActor* actor = actors ? actors[i] : nullptr;
      // Actors without user data get no line, yet they count in the total at the end.
      if (!actor || !actor->userData) continue;
      const char* part = nullptr;
      // The cast from a void pointer is unchecked: userData must have been stored as an
      // IPhysicPrimitive pointer.
      auto* user = static_cast<IPhysicPrimitive*>(actor->userData);
      // A case either sets part, for the common line after the switch, or writes its own line and
      // leaves part null.
      switch (user->GetType()) {
        case PHYSIC_HEIGHT_FIELD:
          part = "height field";
          break;
        case PHYSIC_TRIGGER_MAP:
          part = "triggermap";
          break;
        case PHYSIC_WATER:
          part = "water";
          break;
        case PHYSIC_RIGID_BODY: {
          auto* body = static_cast<cRigidBodyNovodex*>(user);
          const int32_t state = body->GetState();
          CVector p;
          body->GetPosition(p);
          // The number is the actor's index in the SDK's list at this moment, not a lasting id.
          std::fprintf(file, "rigid body #%i: %s, %s, CVector( %f, %f, %f )", static_cast<int>(i), body->GetName(),
                       state == 1 ? "kinematic" : state == 2 ? "dynamic" : "unknown", p.x, p.y, p.z);
          if (IPhysicObject* owner = body->GetOwner()) std::fprintf(file, "\tpart of: %s", owner->GetName());
          std::fputc('\n', file);
          ++dumped;
          break;
        }
        case PHYSIC_TRIGGER: {
          // Decorations' and ragdolls' triggers name their object (its face).
          auto* trigger = static_cast<IPhysicTrigger*>(user);
          IPhysicObject* owner = static_cast<IPhysicObject*>(trigger->GetOwner());
          if (owner) {
            std::fprintf(file, "rigid body #%i: part of trigger in %s\n", static_cast<int>(i), owner->GetName());
            ++dumped;
          } else {
            part = "trigger";
          }
          break;
        }
        default:
          break;
      }
      // Null means the line is already written or the type is not listed. Of 5 actors, one without
      // user data and one of another type leave 3 dumped and 5 total.
      if (!part) continue;
      std::fprintf(file, "rigid body #%i: part of %s\n", static_cast<int>(i), part);
      ++dumped;
    }
    std::fprintf(file, "dumped actors: %i\n", dumped);
    std::fprintf(file, "total actors: %i\n", static_cast<int>(total));
  }
  std::fflush(file);
  // Gives 0 on success and EOF when closing fails.
  return std::fclose(file);
}

}  // namespace tln
