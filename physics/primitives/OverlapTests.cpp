// The process's test shapes and the overlap tests of triggers.
#include "physics/primitives/OverlapTests.h"

#include "physics/engine/SpaceConversions.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {

namespace {

// The first scene that is not null is kept here until the last release; scenes passed by later
// holders are ignored meanwhile.
NxScene* g_testScene = nullptr;
NxActor* g_testActor = nullptr;
NxShape* g_testSphere = nullptr;
NxShape* g_testBox = nullptr;
int g_references = 0;
NxUtilLib* g_utilLib = nullptr;

// Reach of a test ray. The length of a caller's direction plays no part in it, so a caller that
// means a segment has to compare the returned distance itself.
constexpr float kRayLength = 10000.0f;

CVector Rotated(const CVector& v, const Quaternion& q) {
  Matrix44 m;
  D3DXMatrixRotationQuaternion(&m, &q);
  CVector out;
  D3DXVec3TransformNormal(&out, &v, &m);
  return out;
}

CVector IntoFrame(const CVector& p, const CVector& centre, const Quaternion& inverse) {
  return Rotated(CVector(p.x - centre.x, p.y - centre.y, p.z - centre.z), inverse);
}

// The test shape stays at its own origin; instead the ray is carried into the frame given by
// centre and rotation, cast there, and the hit carried back. Outputs are cleared first, so a miss
// or a missing shape gives zeros.
bool CastAt(NxShape* shape, const CVector& centre, const Quaternion& rotation, const CVector& origin,
            const CVector& direction, CVector* hit, float* distance) {
  if (hit) *hit = CVector();
  if (distance) *distance = 0.0f;
  if (!shape) return false;
  Quaternion inverse;
  rotation.GetInverse(inverse);
  const CVector from = IntoFrame(origin, centre, inverse);
  // Origin and end point go through the same transform, so their difference is the direction in
  // the shape's frame, free of the translation.
  const CVector to = IntoFrame(CVector(origin.x + direction.x, origin.y + direction.y, origin.z + direction.z), centre,
                               inverse);
  CVector local(to.x - from.x, to.y - from.y, to.z - from.z);
  local.Normalize();
  NxRay ray;
  ToPhysicsVector(&ray.orig, from);
  ToPhysicsVector(&ray.dir, local);
  NxRaycastHit result;
  if (!shape->raycast(ray, kRayLength, NX_RAYCAST_IMPACT | NX_RAYCAST_DISTANCE, result, false)) return false;
  if (hit) {
    CVector impact;
    FromPhysicsVector(&impact, result.worldImpact);
    const CVector world = Rotated(impact, rotation);
    *hit = CVector(world.x + centre.x, world.y + centre.y, world.z + centre.z);
  }
  // Rotation and translation keep lengths and the direction is normalised, so the distance holds
  // in the world as it is.
  if (distance) *distance = result.distance;
  return true;
}

}  // namespace

void SetOverlapUtilityLibrary(NxUtilLib* library) { g_utilLib = library; }

void AcquireRayTestShapes(NxScene* scene) {
  if (!g_testScene) {
    g_testScene = scene;
    if (!scene) return;
  }
  if (g_testActor) {
    ++g_references;
    return;
  }
  NxSphereShapeDesc sphere;
  sphere.radius = 1.0f;
  sphere.userData = reinterpret_cast<void*>(static_cast<uintptr_t>(0xFFFFFFFFu));
  NxBoxShapeDesc box;
  box.dimensions = NxVec3{1.0f, 1.0f, 1.0f};
  box.userData = sphere.userData;
  NxActorDesc actor;
  // No body is given, so the actor is static; the flag keeps it from colliding with the scene it
  // lives in.
  actor.density = 0.0f;
  actor.flags = NX_AF_DISABLE_COLLISION;
  actor.shapes = {&sphere, &box};
  g_testActor = g_testScene->createActor(actor);
  if (g_testActor) {
    // Both shapes are needed; an incomplete actor is given back and the pointers stay null, which
    // makes the ray tests return false.
    if (g_testActor->getNbShapes() < 2) {
      g_testScene->releaseActor(*g_testActor);
      g_testActor = nullptr;
    } else {
      g_testSphere = g_testActor->getShapes()[0];
      g_testBox = g_testActor->getShapes()[1];
    }
  }
  g_references = 1;
}

void ReleaseRayTestShapes() {
  if (--g_references > 0) return;
  g_references = 0;
  if (g_testScene && g_testActor) g_testScene->releaseActor(*g_testActor);
  g_testActor = nullptr;
  g_testSphere = nullptr;
  g_testBox = nullptr;
  g_testScene = nullptr;
}

bool RaycastTestSphere(const CVector& centre, const Quaternion& rotation, float radius, const CVector& origin,
                       const CVector& direction, CVector* hit, float* distance) {
  // The sphere is shared by all callers, so its radius is set before each cast.
  if (g_testSphere) g_testSphere->setRadius(radius);
  return CastAt(g_testSphere, centre, rotation, origin, direction, hit, distance);
}

bool RaycastTestBox(const CVector& centre, const Quaternion& rotation, float x, float y, float z, const CVector& origin,
                    const CVector& direction, CVector* hit, float* distance) {
  if (g_testBox) g_testBox->setDimensions(NxVec3{x, y, z});
  return CastAt(g_testBox, centre, rotation, origin, direction, hit, distance);
}

bool TestBoxBoxOverlap(const CVector& extentsA, const CVector& centreA, const Quaternion& rotationA,
                       const CVector& extentsB, const CVector& centreB, const Quaternion& rotationB) {
  if (!g_utilLib) return false;
  NxVec3 ca, cb;
  NxMat33 ra, rb;
  ToPhysicsVector(&ca, centreA);
  ToPhysicsVector(&cb, centreB);
  QuaternionToPhysicsMatrix(&ra, rotationA);
  QuaternionToPhysicsMatrix(&rb, rotationB);
  return g_utilLib->NxBoxBoxIntersect(NxVec3{extentsA.x, extentsA.y, extentsA.z}, ca, ra,
                                      NxVec3{extentsB.x, extentsB.y, extentsB.z}, cb, rb, true);
}

// Finds the distance from the sphere's centre to the box in the box's frame, axis by axis, and
// compares squared lengths.
bool TestSphereBoxOverlap(const CVector& boxExtents, const CVector& boxCentre, const Quaternion& boxRotation,
                          const CVector& sphereCentre, float radius) {
  if (!g_utilLib) return false;
  Quaternion inverse;
  boxRotation.GetInverse(inverse);
  const CVector c = IntoFrame(sphereCentre, boxCentre, inverse);
  const float local[3] = {c.x, c.y, c.z};
  const float half[3] = {boxExtents.x, boxExtents.y, boxExtents.z};
  float sum = 0.0f;
  // Between the two faces an axis adds nothing. With half extent 1 and a centre at 3, d is 2 and
  // adds 4; a radius of 2 then just touches, as 4 <= 4 counts as overlap.
  for (int i = 0; i < 3; ++i) {
    float d = 0.0f;
    if (local[i] < -half[i]) d = -local[i] - half[i];
    if (local[i] > half[i]) d = local[i] - half[i];
    sum += d * d;
  }
  return sum <= radius * radius;
}

}  // namespace tln
