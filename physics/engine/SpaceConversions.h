#pragma once
// Every value that crosses between the facade and the physics SDK passes through these. The
// two spaces differ in handedness: a point keeps x and y and negates z (S = diag(1, 1, -1)).
// The engine's matrices are for row vectors (rows 0-2 the turned axes, row 3 the
// translation); the SDK's orientations are for column vectors, so an engine rotation R
// becomes S * transpose(R) * S.
//
// Each function writes only its out argument and returns it.
#include "core/maths.h"
#include "platform/physx/NxPhysics.h"

namespace tln {

NxVec3* ToPhysicsVector(NxVec3* out, const CVector& v);
NxVec3* MakePhysicsVector(NxVec3* out, float x, float y, float z);
CVector* FromPhysicsVector(CVector* out, const NxVec3& v);

NxExtendedVec3* ToPhysicsExtendedVector(NxExtendedVec3* out, const CVector& v);
NxExtendedVec3* MakePhysicsExtendedVector(NxExtendedVec3* out, float x, float y, float z);
// Each coordinate narrowed to float, z then negated.
CVector* FromPhysicsExtendedVector(CVector* out, const NxExtendedVec3& v);

// The negated z swaps which end of the box is the minimum.
NxBounds3* MakePhysicsBounds(NxBounds3* out, const Aabb& box);

// The rotation part of an engine matrix (its translation and fourth column are not read).
NxMat33* MatrixToPhysicsMatrix(NxMat33* out, const Matrix44& m);
// A full engine matrix: the rotation, no translation, fourth column (0, 0, 0, 1).
Matrix44* PhysicsMatrixToMatrix(Matrix44* out, const NxMat33& p);
NxMat34* MatrixToPhysicsPose(NxMat34* out, const Matrix44& m);
Matrix44* PhysicsPoseToMatrix(Matrix44* out, const NxMat34& pose);
// The pose of an engine position and orientation.
NxMat34* MakePhysicsPose(NxMat34* out, const CVector& position, const Quaternion& rotation);
NxMat33* QuaternionToPhysicsMatrix(NxMat33* out, const Quaternion& q);
Quaternion* PhysicsMatrixToQuaternion(Quaternion* out, const NxMat33& p);

}  // namespace tln
