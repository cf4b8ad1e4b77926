/*
 * Restores and saves a car's small record, and works out how the car stands on the ground. In mode
 * 3 UpdateGround casts a ray down at each wheel, averages the normals it finds and builds m_ground
 * from them, and GetGroundOrientation turns that matrix into a rotation. Outside mode 3 m_ground
 * keeps its last value.
 */
#include "physics/objects/CarNovodex.h"

#include <cstring>

#include "physics/engine/EngineNovodex.h"
#include "physics/primitives/RecordBytes.h"
#include "physics/templates/ObjectTemplates.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {

namespace {

constexpr int32_t kCarFaceKind = 6;
constexpr int32_t kCarClassKind = 7;
constexpr size_t kFixedSize = 16;
constexpr int32_t kLongestLabel = 255;

CVector TransformNormal(const Matrix44& m, const CVector& v) {
  CVector out;
  D3DXVec3TransformNormal(&out, &v, &m);
  return out;
}

// The inverse of the left-handed look from the origin along forward with up.
Matrix44 FrameOf(const CVector& forward, const CVector& up) {
  Matrix44 look;
  look.LookAtLH(CVector(), forward, up);
  Matrix44 frame;
  // The inverse fails when forward and up do not span a plane, for instance when they are
  // parallel, and the default matrix stands in.
  if (!D3DXMatrixInverse(&frame, nullptr, &look)) frame = Matrix44();
  return frame;
}

}  // namespace

cCar::cCar(cEngineNovodex* engine, cCarTemplate* carTemplate)
    : cObjectFace(2, engine, carTemplate), m_template(carTemplate) {}

cCar::cCar(cEngineNovodex* engine, cCarTemplate* carTemplate, const void* record, size_t size, int* read)
    : cCar(engine, carTemplate) {
  if (read) *read = 0;
  RecordReader in(record, size);
  if (!record || !in.Has(0, kFixedSize) || static_cast<int32_t>(in.U32(0)) != kRecordWord) return;
  const auto length = static_cast<int32_t>(in.U32(4));
  const char* reason = nullptr;
  // The length was read unsigned, so a huge value shows up as negative here. At 255 the label and
  // its zero just fill the 256 bytes of m_label.
  if (length < 0 || length > kLongestLabel) {
    reason = "its label length is out of range";
  } else if (length > 0 && !in.Has(kFixedSize, static_cast<size_t>(length) + 1)) {
    reason = "its label runs past the record's end";
  } else if (length > 0 && in.U8(kFixedSize + static_cast<size_t>(length)) != 0) {
    reason = "its label has no terminating zero";
  }
  if (reason) {
    if (m_engine) m_engine->ReportBadRecord("car", reason);
    return;
  }
  m_carMode = static_cast<int32_t>(in.U32(8));
  m_previousCarMode = static_cast<int32_t>(in.U32(12));
  // A zero length leaves the default label in place.
  if (length > 0) {
    std::memcpy(m_label, in.At(kFixedSize), static_cast<size_t>(length) + 1);
  }
  if (read) *read = static_cast<int>(length > 0 ? kFixedSize + static_cast<size_t>(length) + 1 : kFixedSize);
}

bool cCar::QueryInterfaceOf(int32_t kind, void** out) {
  if (!out) return false;
  if (kind == kCarFaceKind) {
    *out = static_cast<IPhysicCar*>(this);
    return true;
  }
  if (kind == kCarClassKind) {
    *out = this;
    return true;
  }
  // Only the two base kinds are passed on. Anything else clears *out, so a caller never keeps a
  // stale pointer.
  if (kind == cObject::kFaceKind || kind == cObject::kObjectKind) return cObject::QueryInterfaceOf(kind, out);
  *out = nullptr;
  return false;
}

void cCar::UpdateGround(int32_t, int32_t) {
  UpdateMatrices();
  if (!m_template) return;
  if (m_carMode != m_previousCarMode) {
    if (m_carMode == 3) {
      m_matricesValid = false;
      UpdateMatrices();
    }
    m_previousCarMode = m_carMode;
  }
  if (m_carMode != 3) return;
  const CVector x = TransformNormal(m_world, CVector(1, 0, 0));
  CVector sum;
  int hits = 0;
  for (int32_t w = 0; w < m_template->GetWheelCount(); ++w) {
    // TransformNormal leaves out the translation, so the position is added by hand. The ray starts
    // 10 units higher, which still finds ground that lies somewhat above the wheel.
    const CVector p = TransformNormal(m_world, m_template->GetWheelPosition(w)) + m_position;
    CVector point, normal;
    if (m_engine && m_engine->RaycastStatic(p.x, p.y + 10.0f, p.z, 0.0f, -1.0f, 0.0f, &point, &normal)) {
      sum += normal;
      ++hits;
    }
  }
  // With no hits the ground counts as level, which also avoids dividing by zero.
  const CVector n = hits > 0 ? sum / static_cast<float>(hits) : CVector(0, 1, 0);
  // The cross product is at right angles to the normal, so forward lies in the ground plane: x
  // (1,0,0) and n (0,1,0) give (0,0,1).
  m_ground = FrameOf(CrossProduct(x, n), n);
  const float scale[3] = {m_scale.x, m_scale.y, m_scale.z};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) m_ground.m[row][col] *= scale[row];
    m_ground.m[row][3] = 0.0f;
  }
  m_ground._41 = m_position.x;
  m_ground._42 = m_position.y;
  m_ground._43 = m_position.z;
  m_ground._44 = 1.0f;
}

void cCar::GetGroundOrientation(Quaternion& out) {
  // The rows of m_ground carry the car's scale, so the axes are normalised before a pure rotation
  // is rebuilt from them.
  CVector y = TransformNormal(m_ground, CVector(0, 1, 0));
  CVector z = TransformNormal(m_ground, CVector(0, 0, 1));
  y.Normalize();
  z.Normalize();
  const Matrix44 frame = FrameOf(z, y);
  D3DXQuaternionRotationMatrix(&out, &frame);
}

int32_t cCar::GetSavedStateSize() {
  const size_t length = std::strlen(m_label);
  return static_cast<int32_t>(length > 0 ? kFixedSize + length + 1 : kFixedSize);
}

// The buffer must hold GetSavedStateSize bytes, as its size is not checked here. The label "car"
// takes 16 + 3 + 1 = 20.
void cCar::SaveState(void* buffer) {
  if (!buffer) return;
  auto* bytes = static_cast<uint8_t*>(buffer);
  RecordWriter out(bytes);
  const size_t length = std::strlen(m_label);
  out.U32(0, static_cast<uint32_t>(kRecordWord));
  out.U32(4, static_cast<uint32_t>(length));
  out.U32(8, static_cast<uint32_t>(m_carMode));
  out.U32(12, static_cast<uint32_t>(m_previousCarMode));
  if (length > 0) out.Bytes(kFixedSize, m_label, length + 1);
}

}  // namespace tln
