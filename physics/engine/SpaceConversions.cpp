/*
 * Converts vectors, boxes, rotations and poses between engine space and physics space by negating
 * z on the way in and again on the way out. Matrices go through MirrorRotation, and quaternions
 * are first turned into an engine matrix and then take the same path, so the sign rule for
 * rotations stands in one place. Poses join that rotation with a converted translation.
 */
#include "physics/engine/SpaceConversions.h"

#include "platform/d3dx/d3dxmath.h"

namespace tln {

NxVec3* ToPhysicsVector(NxVec3* out, const CVector& v) { return MakePhysicsVector(out, v.x, v.y, v.z); }

NxVec3* MakePhysicsVector(NxVec3* out, float x, float y, float z) {
  out->x = x;
  out->y = y;
  out->z = -z;
  return out;
}

CVector* FromPhysicsVector(CVector* out, const NxVec3& v) {
  *out = CVector(v.x, v.y, -v.z);
  return out;
}

NxExtendedVec3* ToPhysicsExtendedVector(NxExtendedVec3* out, const CVector& v) {
  return MakePhysicsExtendedVector(out, v.x, v.y, v.z);
}

NxExtendedVec3* MakePhysicsExtendedVector(NxExtendedVec3* out, float x, float y, float z) {
  out->x = x;
  out->y = y;
  out->z = -static_cast<double>(z);
  return out;
}

CVector* FromPhysicsExtendedVector(CVector* out, const NxExtendedVec3& v) {
  *out = CVector(static_cast<float>(v.x), static_cast<float>(v.y), -static_cast<float>(v.z));
  return out;
}

NxBounds3* MakePhysicsBounds(NxBounds3* out, const Aabb& box) {
  // A box from z = 1 to z = 4 spans z = -4 to z = -1 in physics space, so min must be built from
  // box.max.z to stay below max.
  MakePhysicsVector(&out->min, box.min.x, box.min.y, box.max.z);
  MakePhysicsVector(&out->max, box.max.x, box.max.y, box.min.z);
  return out;
}

namespace {

// S * transpose(R) * S on the upper 3x3 blocks: transposed, with the elements that stand in
// exactly one z row or column negated. The mapping is its own inverse.
template <class To, class From>
void MirrorRotation(To& out, const From& in) {
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      // in[2][0] = 0.5 gives out[0][2] = -0.5, while in[2][2] is mirrored twice and keeps its
      // sign.
      const float sign = (row == 2) != (col == 2) ? -1.0f : 1.0f;
      out[row][col] = sign * in[col][row];
    }
  }
}

}  // namespace

NxMat33* MatrixToPhysicsMatrix(NxMat33* out, const Matrix44& m) {
  MirrorRotation(out->m, m.m);
  return out;
}

Matrix44* PhysicsMatrixToMatrix(Matrix44* out, const NxMat33& p) {
  *out = Matrix44();
  // Fills the upper 3x3 block alone; the fourth row and column keep the values of the fresh
  // Matrix44.
  MirrorRotation(out->m, p.m);
  return out;
}

NxMat34* MatrixToPhysicsPose(NxMat34* out, const Matrix44& m) {
  *out = NxMat34();
  MatrixToPhysicsMatrix(&out->M, m);
  MakePhysicsVector(&out->t, m._41, m._42, m._43);
  return out;
}

Matrix44* PhysicsPoseToMatrix(Matrix44* out, const NxMat34& pose) {
  PhysicsMatrixToMatrix(out, pose.M);
  out->_41 = pose.t.x;
  out->_42 = pose.t.y;
  out->_43 = -pose.t.z;
  return out;
}

NxMat34* MakePhysicsPose(NxMat34* out, const CVector& position, const Quaternion& rotation) {
  Matrix44 m;
  // The D3DX call writes the whole matrix, so the translation has to be set after it.
  D3DXMatrixRotationQuaternion(&m, &rotation);
  m._41 = position.x;
  m._42 = position.y;
  m._43 = position.z;
  return MatrixToPhysicsPose(out, m);
}

NxMat33* QuaternionToPhysicsMatrix(NxMat33* out, const Quaternion& q) {
  Matrix44 m;
  D3DXMatrixRotationQuaternion(&m, &q);
  return MatrixToPhysicsMatrix(out, m);
}

Quaternion* PhysicsMatrixToQuaternion(Quaternion* out, const NxMat33& p) {
  Matrix44 m;
  PhysicsMatrixToMatrix(&m, p);
  return D3DXQuaternionRotationMatrix(out, &m);
}

}  // namespace tln
