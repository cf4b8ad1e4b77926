#pragma once
// Segment and overlap tests of triggers without actors of their own: rays against a test
// sphere and a test box of one collision-free static actor shared by the process (counted by
// its holders), and box-box and sphere-box overlaps through the SDK's utility library.
// Engine space throughout.
#include "core/maths.h"
#include "platform/physx/NxPhysics.h"

namespace tln {

void AcquireRayTestShapes(NxScene* scene);
void ReleaseRayTestShapes();
bool RaycastTestSphere(const CVector& centre, const Quaternion& rotation, float radius, const CVector& origin,
                       const CVector& direction, CVector* hit, float* distance);
bool RaycastTestBox(const CVector& centre, const Quaternion& rotation, float x, float y, float z, const CVector& origin,
                    const CVector& direction, CVector* hit, float* distance);
bool TestBoxBoxOverlap(const CVector& extentsA, const CVector& centreA, const Quaternion& rotationA,
                       const CVector& extentsB, const CVector& centreB, const Quaternion& rotationB);
bool TestSphereBoxOverlap(const CVector& boxExtents, const CVector& boxCentre, const Quaternion& boxRotation,
                          const CVector& sphereCentre, float radius);
// The utility library the overlap tests use (the engine sets the SDK's at its initialisation).
void SetOverlapUtilityLibrary(NxUtilLib* library);

}  // namespace tln
