/*
 * Vector, matrix and quaternion operations that read their inputs through pointers, work in locals
 * or a complete temporary, and then store into the output and return it, so calls can be chained
 * or run in place. Most matrix builders begin with a default Matrix44, which is the identity, and
 * overwrite a few entries; the projection begins with zeros instead. The vector normalisation also
 * feeds the view matrix and the axis rotation, so its answer for a zero vector shapes theirs. No
 * state is kept between calls.
 */
#include "platform/d3dx/d3dxmath.h"

#include <cmath>
#include <cstring>

namespace {

// With the same quaternion twice this is the squared length, which is how the normalise and
// inverse functions below use it.
float Dot4(const Quaternion& a, const Quaternion& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// Every element 0; the builders then set the ones they name.
void SetZero(Matrix44* out) {
  for (auto& row : out->m) {
    for (float& e : row) e = 0.0f;
  }
}

}  // namespace

// Only an exact zero length is special. For example (3, 0, 4) has length 5 and gives (0.6, 0,
// 0.8).
CVector* D3DXVec3Normalize(CVector* out, const CVector* v) {
  const float len = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
  if (len == 0.0f) {
    *out = CVector(0.0f, 0.0f, 0.0f);
  } else {
    *out = CVector(v->x / len, v->y / len, v->z / len);
  }
  return out;
}

CVector* D3DXVec3TransformCoord(CVector* out, const CVector* v, const Matrix44* m) {
  const float x = v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + m->_41;
  const float y = v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + m->_42;
  const float z = v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + m->_43;
  // With a matrix whose fourth column is (0, 0, 0, 1) this w is 1 and the division changes
  // nothing. With the projection built below, w is the view depth, so the division is the
  // perspective divide.
  const float w = v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + m->_44;
  *out = CVector(x / w, y / w, z / w);
  return out;
}

// Leaves the division by w to the caller.
CVector4* D3DXVec3Transform(CVector4* out, const CVector* v, const Matrix44* m) {
  const CVector4 r(v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + m->_41,
                   v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + m->_42,
                   v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + m->_43,
                   v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + m->_44);
  *out = r;
  return out;
}

CVector4* D3DXVec4Transform(CVector4* out, const CVector4* v, const Matrix44* m) {
  // Here v->w scales the translation row: 1 applies it in full, 0 ignores it.
  const CVector4 r(v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + v->w * m->_41,
                   v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + v->w * m->_42,
                   v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + v->w * m->_43,
                   v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + v->w * m->_44);
  *out = r;
  return out;
}

Matrix44* D3DXMatrixIdentity(Matrix44* out) {
  *out = Matrix44();
  return out;
}

Matrix44* D3DXMatrixTranspose(Matrix44* out, const Matrix44* m) {
  // A separate result is needed for in-place use: writing element [0][1] first would destroy the
  // value that [1][0] still has to read.
  Matrix44 r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) r.m[i][j] = m->m[j][i];
  }
  *out = r;
  return out;
}

Matrix44* D3DXMatrixInverse(Matrix44* out, float* det, const Matrix44* m) {
  // Expansion by the 2x2 minors of the upper two rows and their complements in the lower two,
  // in double so that the float result keeps its precision.
  double a[4][4];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) a[i][j] = m->m[i][j];
  }
  // s0 to s5 take the column pairs 01, 02, 03, 12, 13, 23 of the upper rows, and c0 to c5 the same
  // pairs of the lower rows. The determinant joins each s with the c of the two remaining columns,
  // so s0 goes with c5 and s5 with c0.
  const double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
  const double s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
  const double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
  const double s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  const double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
  const double s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  const double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
  const double c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
  const double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
  const double c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
  const double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
  const double c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
  const double d = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  // The test is made on the float value, so a determinant too small for a float counts as
  // singular. Scaling by 1e-16 on three axes gives 1e-48, which becomes 0 and returns null.
  const float fd = static_cast<float>(d);
  if (det != nullptr) *det = fd;
  if (fd == 0.0f || !std::isfinite(fd)) return nullptr;

  const double k = 1.0 / d;
  const double b[4][4] = {
      {(a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * k,
       (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * k,
       (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * k,
       (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * k},
      {(-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * k,
       (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * k,
       (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * k,
       (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * k},
      {(a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * k,
       (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * k,
       (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * k,
       (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * k},
      {(-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * k,
       (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * k,
       (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * k,
       (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * k},
  };
  // The store comes after all sixteen values are ready, because out may be m and a failed call
  // must leave it alone.
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) out->m[i][j] = static_cast<float>(b[i][j]);
  }
  return out;
}

Matrix44* D3DXMatrixTranslation(Matrix44* out, float x, float y, float z) {
  *out = Matrix44();
  out->_41 = x;
  out->_42 = y;
  out->_43 = z;
  return out;
}

Matrix44* D3DXMatrixScaling(Matrix44* out, float sx, float sy, float sz) {
  *out = Matrix44();
  out->_11 = sx;
  out->_22 = sy;
  out->_33 = sz;
  return out;
}

// Angles are in radians. A quarter turn makes the second row (0, 0, 1), so the y axis lands on z.
Matrix44* D3DXMatrixRotationX(Matrix44* out, float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  *out = Matrix44(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
  return out;
}

Matrix44* D3DXMatrixRotationY(Matrix44* out, float angle) {
  const float c = std::cos(angle);
  // The minus sign sits in the first row here, unlike the X and Z builders, because this turn
  // takes z towards x.
  const float s = std::sin(angle);
  *out = Matrix44(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
  return out;
}

Matrix44* D3DXMatrixRotationZ(Matrix44* out, float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  *out = Matrix44(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  return out;
}

Matrix44* D3DXMatrixLookAtLH(Matrix44* out, const CVector* eye, const CVector* at,
                             const CVector* up) {
  CVector z = *at - *eye;
  D3DXVec3Normalize(&z, &z);
  // If up is parallel to the view direction, or eye equals at, this product is zero and normalises
  // to zero. The x and y columns are then zero and the matrix has no inverse.
  CVector x = CrossProduct(*up, z);
  D3DXVec3Normalize(&x, &x);
  // No normalisation is needed: z and x are already unit length and perpendicular.
  const CVector y = CrossProduct(z, x);
  *out = Matrix44(x.x, y.x, z.x, 0, x.y, y.y, z.y, 0, x.z, y.z, z.z, 0, -DotProduct(x, *eye),
                  -DotProduct(y, *eye), -DotProduct(z, *eye), 1);
  return out;
}

Matrix44* D3DXMatrixPerspectiveFovLH(Matrix44* out, float fovY, float aspect, float zn,
                                     float zf) {
  const float s = 1.0f / std::tan(fovY * 0.5f);
  // zn and zf must differ. With zn = 1 and zf = 101, q is 1.01 and _43 is -1.01; depth 101 gives
  // 102.01 - 1.01 = 101, which divided by w = 101 is 1.
  const float q = zf / (zf - zn);
  // Zeros rather than the identity, because _44 must stay 0 for w to equal the view depth.
  SetZero(out);
  out->_11 = s / aspect;
  out->_22 = s;
  out->_33 = q;
  out->_34 = 1.0f;
  out->_43 = -zn * q;
  return out;
}

Quaternion* D3DXQuaternionNormalize(Quaternion* out, const Quaternion* q) {
  const float len = std::sqrt(Dot4(*q, *q));
  if (len == 0.0f) {
    *out = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
  } else {
    *out = Quaternion(q->x / len, q->y / len, q->z / len, q->w / len);
  }
  return out;
}

Quaternion* D3DXQuaternionInverse(Quaternion* out, const Quaternion* q) {
  // For a unit quaternion n is 1 and the result is just the conjugate. For (0, 0, 0, 2), n is 4
  // and w becomes 0.5.
  const float n = Dot4(*q, *q);
  if (n == 0.0f) {
    *out = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
  } else {
    *out = Quaternion(-q->x / n, -q->y / n, -q->z / n, q->w / n);
  }
  return out;
}

Quaternion* D3DXQuaternionSlerp(Quaternion* out, const Quaternion* q1, const Quaternion* q2,
                                float t) {
  // This is the cosine of the angle between the two only when both are unit length; they are not
  // normalised here.
  double cosom = static_cast<double>(q1->x) * q2->x + static_cast<double>(q1->y) * q2->y +
                 static_cast<double>(q1->z) * q2->z + static_cast<double>(q1->w) * q2->w;
  // q and -q are the same rotation: go towards whichever of them is nearer.
  double sign = 1.0;
  if (cosom < 0.0) {
    cosom = -cosom;
    sign = -1.0;
  }
  double k1;
  double k2;
  // Keeps sinom away from zero in the divisions below. A cosine rounded slightly above 1 also
  // takes the linear branch, so acos never receives it.
  if (1.0 - cosom > 1e-6) {
    const double omega = std::acos(cosom);
    const double sinom = std::sin(omega);
    k1 = std::sin((1.0 - t) * omega) / sinom;
    k2 = std::sin(t * omega) / sinom;
  } else {
    // Nearly the same rotation: the arc is a straight line to double precision.
    k1 = 1.0 - t;
    k2 = t;
  }
  // The flip goes on the second weight alone, so at t = 1 a flipped pair yields -q2, the same
  // rotation as q2.
  k2 *= sign;
  *out = Quaternion(static_cast<float>(k1 * q1->x + k2 * q2->x),
                    static_cast<float>(k1 * q1->y + k2 * q2->y),
                    static_cast<float>(k1 * q1->z + k2 * q2->z),
                    static_cast<float>(k1 * q1->w + k2 * q2->w));
  return out;
}

Quaternion* D3DXQuaternionRotationYawPitchRoll(Quaternion* out, float yaw, float pitch,
                                               float roll) {
  // The product qz(roll), then qx(pitch), then qy(yaw), written out.
  const float sy = std::sin(yaw * 0.5f), cy = std::cos(yaw * 0.5f);
  const float sp = std::sin(pitch * 0.5f), cp = std::cos(pitch * 0.5f);
  const float sr = std::sin(roll * 0.5f), cr = std::cos(roll * 0.5f);
  *out = Quaternion(cy * sp * cr + sy * cp * sr, sy * cp * cr - cy * sp * sr,
                    cy * cp * sr - sy * sp * cr, cy * cp * cr + sy * sp * sr);
  return out;
}

Quaternion* D3DXQuaternionRotationAxis(Quaternion* out, const CVector* axis, float angle) {
  CVector n;
  // A zero axis stays zero, leaving (0, 0, 0, cos(angle / 2)), which is not unit length in
  // general.
  D3DXVec3Normalize(&n, axis);
  const float s = std::sin(angle * 0.5f);
  *out = Quaternion(n.x * s, n.y * s, n.z * s, std::cos(angle * 0.5f));
  return out;
}

void D3DXQuaternionToAxisAngle(const Quaternion* q, CVector* axis, float* angle) {
  const Quaternion c = *q;
  if (axis != nullptr) *axis = CVector(c.x, c.y, c.z);
  if (angle != nullptr) {
    // A slightly long quaternion must not turn the angle into NaN.
    const float w = c.w > 1.0f ? 1.0f : (c.w < -1.0f ? -1.0f : c.w);
    *angle = 2.0f * std::acos(w);
  }
}

float* D3DXFloat16To32Array(float* out, const uint16_t* in, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    const uint32_t h = in[i];
    const uint32_t sign = (h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1Fu;
    uint32_t mantissa = h & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1Fu) {
      bits = sign | 0x7F800000u | (mantissa << 13);  // infinity or NaN
    } else if (exponent != 0) {
      // 112 is the difference of the exponent biases, 127 - 15. The half 0x3C00 has exponent 15,
      // which becomes 127 and gives 1.0.
      bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
      bits = sign;  // signed zero
    } else {
      // Subnormal half: shift the leading one up to make a normal float.
      uint32_t e = 113;
      // Each shift halves the exponent's power to keep the value equal. Mantissa 1 needs ten
      // shifts, so e ends at 103 and the value is 2^-24. The loop ends because a zero mantissa was
      // handled above.
      while ((mantissa & 0x400u) == 0) {
        mantissa <<= 1;
        --e;
      }
      bits = sign | (e << 23) | ((mantissa & 0x3FFu) << 13);
    }
    // Copies the bit pattern; a numeric conversion would change the value, and a pointer cast
    // would break the aliasing rules.
    std::memcpy(&out[i], &bits, sizeof bits);
  }
  return out;
}
