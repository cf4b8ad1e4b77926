/*
 * Ties a ragdoll's rigid bodies, joints, triggers and cloths to the bones of an animated skeleton
 * and keeps the two in step. BuildMappings derives the part and bone tables from the bind pose;
 * SetPartMode and OnStaticMode then build bodies from the template on demand, place them at the
 * animated pose and join them. During OnUpdate, kinematic bodies follow the bone matrices, while
 * dynamic bodies drive the matrices through WriteDynamicBones. The tables are sized from the
 * template first, because a saved record is checked against those sizes before it is taken. In the
 * mappings, -1 stands for no bone or no part.
 */
#include "physics/objects/RagdollNovodex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "physics/IPhysicCloth.h"
#include "physics/IPhysicJoint.h"
#include "physics/IPhysicRigidBody.h"
#include "physics/IPhysicTrigger.h"
#include "physics/engine/EngineNovodex.h"
#include "physics/primitives/RecordBytes.h"
#include "physics/templates/ObjectTemplates.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {

namespace {

constexpr int32_t kRagdollFaceKind = 2;
constexpr int32_t kRagdollClassKind = 3;
// The last header field is six floats at offset 78, so the header ends at 78 + 6 * 4 = 102.
// SaveState and Restore use literal offsets, which must change together with this value.
constexpr size_t kHeaderSize = 102;
// One mapping is a 4-byte index, three offset floats and four rotation floats: 4 + 7 * 4 = 32
// bytes.
constexpr size_t kMappingSize = 32;
// Counted without the terminating zero. Restore copies up to 256 bytes into m_label, which must
// have that room.
constexpr int32_t kLongestLabel = 255;
// Joint limits are given in degrees and turned with this value of pi.
constexpr float kDegrees = 3.1415f / 180.0f;

// Gives rotation a followed by rotation b, since D3DXQuaternionMultiply applies its first operand
// first. Swapping the arguments changes the result in the chains below.
Quaternion Then(const Quaternion& a, const Quaternion& b) {
  Quaternion out;
  D3DXQuaternionMultiply(&out, &a, &b);
  return out;
}

Quaternion Inverse(const Quaternion& q) {
  Quaternion out;
  q.GetInverse(out);
  return out;
}

Quaternion Normalised(const Quaternion& q) {
  Quaternion out = q;
  out.Normalize();
  return out;
}

CVector Rotate(const CVector& v, const Quaternion& q) {
  CVector out;
  q.RotateVector(out, v);
  return out;
}

CVector Scaled(const CVector& v, const CVector& s) { return CVector(v.x * s.x, v.y * s.y, v.z * s.z); }

Quaternion RotationOf(const Matrix44& m) {
  Quaternion out;
  D3DXQuaternionRotationMatrix(&out, &m);
  return out;
}

// Does nothing and answers 0. CreateTriggers and Restore both install it, so a trigger has a
// callback from the start.
int32_t NoTrigger(IPhysicTrigger*, void*, void*, void*, void*, int32_t) { return 0; }

}  // namespace

// ---- construction and release -------------------------------------------------------------------

cRagdoll::cRagdoll(cEngineNovodex* engine, cRagdollTemplate* ragdollTemplate)
    : cObjectFace(1, engine, ragdollTemplate), m_template(ragdollTemplate) {
  SizeTables();
  if (m_engine && m_template) {
    m_templateUserValue = m_template->GetUserValue();
    CreateTriggers();
  }
}

cRagdoll::cRagdoll(cEngineNovodex* engine, cRagdollTemplate* ragdollTemplate, const void* record, size_t size,
                   int* read)
    : cObjectFace(1, engine, ragdollTemplate), m_template(ragdollTemplate) {
  // Restore measures the record against these table sizes, so they must be set before it runs. If
  // the record is refused, the ragdoll keeps these empty tables and, unlike with the other
  // constructor, gets no triggers.
  SizeTables();
  if (m_engine && m_template) m_templateUserValue = m_template->GetUserValue();
  if (read) *read = 0;
  RecordReader head(record, size);
  // A null record, one shorter than four bytes or one with another first word ends here with *read
  // still 0, and nothing is reported to the engine.
  if (!record || !head.Has(0, 4) || static_cast<int32_t>(head.U32(0)) != kRecordWord) return;
  size_t used = 0;
  if (Restore(record, size, &used) && read) *read = static_cast<int>(used);
}

cRagdoll::~cRagdoll() {
  // With a null template SizeTables left the tables empty, and without an engine there is nothing
  // to release through.
  if (!m_engine || !m_template) return;
  ReleaseAllBodies();
  for (IPhysicJoint*& joint : m_joints) {
    if (joint) m_engine->ReleaseJoint(joint);
    joint = nullptr;
  }
  for (IPhysicTrigger*& trigger : m_triggers) {
    if (trigger) m_engine->ReleaseTrigger(trigger);
    trigger = nullptr;
  }
  for (IPhysicCloth*& cloth : m_cloths) {
    if (cloth) m_engine->ReleaseCloth(cloth);
    cloth = nullptr;
  }
}

// Nulls the pointers without releasing them through the engine, unlike the destructor. The tables
// keep their sizes, so indices stay valid.
void cRagdoll::ForgetResources() {
  cObject::ForgetResources();
  std::fill(m_joints.begin(), m_joints.end(), nullptr);
  std::fill(m_triggers.begin(), m_triggers.end(), nullptr);
  std::fill(m_cloths.begin(), m_cloths.end(), nullptr);
}

// The tables of a new ragdoll: no bodies, no joints, mappings from the template's bones.
void cRagdoll::SizeTables() {
  const int32_t parts = m_template ? m_template->GetPartCount() : 0;
  const auto p = static_cast<size_t>(std::max(parts, 0));
  m_bodies.assign(p, nullptr);
  // -1 is the starting part value until SetPartValues or Restore writes another.
  m_partValues.assign(p, -1.0f);
  m_partMappings.assign(p, PartMapping());
  for (size_t i = 0; i < p; ++i) m_partMappings[i].bone = m_template->GetPartBone(static_cast<int32_t>(i));
  m_joints.assign(static_cast<size_t>(m_template ? m_template->GetJointCount() : 0), nullptr);
  // The bone tables are sized by Capacity() and not by the skeleton's own bone count, so a bone
  // with a higher index has no entry in them.
  m_childMap.assign(static_cast<size_t>(Capacity()), -1);
  m_boneMappings.assign(static_cast<size_t>(Capacity()), BoneMapping());
  m_triggers.assign(static_cast<size_t>(m_template ? m_template->GetTriggerCount() : 0), nullptr);
  m_cloths.assign(static_cast<size_t>(m_template ? std::max(m_template->GetAttachmentSetCount(), 0) : 0), nullptr);
}

// One limit serves both bones and joints: BuildMappings and the joint searches run their indices
// up to it. A missing template or a negative capacity counts as 0.
int32_t cRagdoll::Capacity() const { return m_template ? std::max(m_template->GetJointCapacity(), 0) : 0; }

void cRagdoll::CreateTriggers() {
  for (size_t v = 0; v < m_triggers.size(); ++v) {
    IPhysicTrigger* trigger = m_engine->CreateTrigger(nullptr);
    m_triggers[v] = trigger;
    // A trigger that could not be created leaves a null slot, which the destructor and the save
    // functions check for.
    if (!trigger) continue;
    const auto i = static_cast<int32_t>(v);
    trigger->SetCallback(NoTrigger);
    trigger->SetOwnerKind(1);
    trigger->SetOwner(Face());
    switch (m_template->GetTriggerKind(i)) {
      case 0:
        trigger->SetSphere(m_template->GetTriggerSize1(i));
        break;
      case 1:
        trigger->SetBox(m_template->GetTriggerSize1(i), m_template->GetTriggerSize2(i), m_template->GetTriggerSize3(i));
        break;
      case 2:
        // The capsule takes size 2 before size 1, the reverse of the order used for the box.
        trigger->SetCapsule(m_template->GetTriggerSize2(i), m_template->GetTriggerSize1(i));
        break;
      default:
        break;
    }
    m_engine->ActivateTrigger(trigger);
  }
}

bool cRagdoll::QueryInterfaceOf(int32_t kind, void** out) {
  if (!out) return false;
  // The cast matters: the address of a base part can differ from that of the whole object, and a
  // void pointer cannot be corrected later. The next branch hands out the object itself.
  if (kind == kRagdollFaceKind) {
    *out = static_cast<IPhysicRagdoll*>(this);
    return true;
  }
  if (kind == kRagdollClassKind) {
    *out = this;
    return true;
  }
  if (kind == cObject::kFaceKind || kind == cObject::kObjectKind) return cObject::QueryInterfaceOf(kind, out);
  *out = nullptr;
  return false;
}

// ---- plain answers ------------------------------------------------------------------------------

int32_t cRagdoll::GetPartCount() { return m_template ? m_template->GetPartCount() : 0; }

IPhysicRigidBody* cRagdoll::GetPartBody(int32_t part) {
  return part >= 0 && part < GetPartCount() ? PartBody(part) : nullptr;
}

// Compares names exactly, including case. If two parts share a name, the one with the lower index
// wins; -1 means no match.
int32_t cRagdoll::FindPart(const char* name) {
  if (!m_template || !name) return -1;
  for (int32_t p = 0; p < m_template->GetPartCount(); ++p) {
    if (std::strcmp(m_template->GetPartName(p), name) == 0) return p;
  }
  return -1;
}

const char* cRagdoll::GetPartName(int32_t part) { return m_template ? m_template->GetPartName(part) : nullptr; }

// Keeps a alone and silently ignores a part out of range. The value becomes part of the saved
// record.
void cRagdoll::SetPartValues(int32_t part, float a, int32_t, float) {
  if (part >= 0 && static_cast<size_t>(part) < m_partValues.size()) m_partValues[static_cast<size_t>(part)] = a;
}

IPhysicJoint* cRagdoll::GetJoint(int32_t joint) const {
  return joint >= 0 && static_cast<size_t>(joint) < m_joints.size() ? m_joints[static_cast<size_t>(joint)] : nullptr;
}

IPhysicTrigger* cRagdoll::GetTrigger(int32_t trigger) const {
  return trigger >= 0 && static_cast<size_t>(trigger) < m_triggers.size() ? m_triggers[static_cast<size_t>(trigger)]
                                                                           : nullptr;
}

// Records the push and marks it pending without touching a body. The flag and all seven values
// travel in the saved record.
void cRagdoll::SetRootPush(float dx, float dy, float dz, float strength, float sx, float sy, float sz) {
  m_pushDirection = CVector(dx, dy, dz);
  m_pushStrength = strength;
  m_pushSpin = CVector(sx, sy, sz);
  m_pushPending = true;
}

bool cRagdoll::IsRootDynamic() {
  IPhysicRigidBody* body = PartBody(m_rootPart);
  // State 2 is the dynamic one: ActivatePartInMode sorts bodies into m_dynamicParts by the same
  // value.
  return body && body->GetState() == 2;
}

void cRagdoll::GetRootPosition(CVector& out) {
  // While the root part has a body, its transform is the answer; otherwise the object's own
  // position stands in.
  if (IPhysicRigidBody* body = PartBody(m_rootPart)) {
    Matrix44 transform;
    body->GetTransform(transform);
    transform.GetTranslation(out);
    return;
  }
  out = m_position;
}

void cRagdoll::GetRootOrientation(Quaternion& out) {
  if (IPhysicRigidBody* body = PartBody(m_rootPart)) {
    Matrix44 transform;
    body->GetTransform(transform);
    out = RotationOf(transform);
    return;
  }
  out = m_orientation;
}

void cRagdoll::GetRootMatrix(Matrix44& out) {
  // The rotation comes from the object's orientation, while the position is the root body's if
  // there is one. The translation goes into the fourth row, as D3DX's row-vector matrices expect,
  // and the fourth column is reset to 0, 0, 0, 1.
  m_orientation.GetRotationMatrix(out);
  CVector position;
  GetRootPosition(position);
  out._41 = position.x;
  out._42 = position.y;
  out._43 = position.z;
  out._14 = out._24 = out._34 = 0.0f;
  out._44 = 1.0f;
}

void cRagdoll::AttachSkeleton(const RagdollSkeletonBinding& binding) {
  m_binding = binding;
  std::fill(m_childMap.begin(), m_childMap.end(), -1);
  for (BoneMapping& mapping : m_boneMappings) mapping.part = -1;
  // The old tables described another skeleton. Clearing this flag makes the next SetPartMode or
  // OnStaticMode call BuildMappings again.
  m_mappingsBuilt = false;
}

// ---- bones --------------------------------------------------------------------------------------

int32_t cRagdoll::SkeletonBones() const {
  // The reader is a table of function pointers that may be unset, so each one is tested before
  // use. A count of 0 makes ValidBone refuse all bones.
  const SkeletonReader& reader = GetSkeletonReader();
  return m_binding.skeleton && reader.boneCount ? reader.boneCount(m_binding.skeleton) : 0;
}

// Bone matrices are required too, so even the bind pose lookups below give default values until a
// skeleton and its matrices are attached.
bool cRagdoll::ValidBone(int32_t bone) const {
  return m_binding.skeleton && m_binding.boneMatrices && bone >= 0 && bone < SkeletonBones();
}

int32_t cRagdoll::BoneParent(int32_t bone) const {
  const SkeletonReader& reader = GetSkeletonReader();
  return m_binding.skeleton && reader.boneParent ? reader.boneParent(m_binding.skeleton, bone) : -1;
}

CVector cRagdoll::GetBoneBindPosition(int32_t bone) const {
  const SkeletonReader& reader = GetSkeletonReader();
  const Matrix44* bind = ValidBone(bone) && reader.bindMatrix ? reader.bindMatrix(m_binding.skeleton, bone) : nullptr;
  return bind ? CVector(bind->_41, bind->_42, bind->_43) : CVector();
}

Quaternion cRagdoll::GetBoneBindRotation(int32_t bone) const {
  const SkeletonReader& reader = GetSkeletonReader();
  const Matrix44* bind = ValidBone(bone) && reader.bindMatrix ? reader.bindMatrix(m_binding.skeleton, bone) : nullptr;
  return bind ? RotationOf(*bind) : Quaternion();
}

Matrix44 cRagdoll::BoneModelMatrix(int32_t bone) const {
  const SkeletonReader& reader = GetSkeletonReader();
  const Matrix44* bind = ValidBone(bone) && reader.bindMatrix ? reader.bindMatrix(m_binding.skeleton, bone) : nullptr;
  Matrix44 out;
  // The bone matrices are skinning matrices, the inverse bind followed by the model pose.
  // Multiplying by the bind matrix first cancels the inverse and leaves the bone's pose in model
  // space; WriteDynamicBones does the opposite.
  if (bind) D3DXMatrixMultiply(&out, bind, &m_binding.boneMatrices[bone]);
  return out;
}

CVector cRagdoll::GetBoneWorldPosition(int32_t bone) {
  // m_world must be current before the model-space position is passed through it.
  UpdateMatrices();
  if (!ValidBone(bone)) return CVector();
  const Matrix44 model = BoneModelMatrix(bone);
  const CVector local(model._41, model._42, model._43);
  CVector out;
  D3DXVec3TransformCoord(&out, &local, &m_world);
  return out;
}

Quaternion cRagdoll::GetBoneWorldRotation(int32_t bone) {
  if (!ValidBone(bone)) return Quaternion();
  // The object's orientation is applied directly instead of m_world, so the object's scale cannot
  // distort the rotation.
  return Then(RotationOf(BoneModelMatrix(bone)), m_orientation);
}

CVector cRagdoll::GetBindPartCentre(int32_t part) const {
  if (!m_template) return CVector();
  const int32_t bone = m_template->GetPartBone(part);
  // A bone with exactly one child puts the part's centre at that child's bind position. With no
  // child (-1), several children (-2) or no bone, the template's own centre is used. The result
  // therefore depends on m_childMap having been built.
  if (bone >= 0 && static_cast<size_t>(bone) < m_childMap.size() && m_childMap[static_cast<size_t>(bone)] >= 0) {
    return GetBoneBindPosition(m_childMap[static_cast<size_t>(bone)]);
  }
  return m_template->GetPartCentre(part);
}

CVector cRagdoll::AnimatedPartPosition(int32_t part) {
  const int32_t bone = m_partMappings[static_cast<size_t>(part)].bone;
  const CVector centre = GetBindPartCentre(part);
  if (bone == -1) return Scaled(centre, m_scale);
  // The bind-pose distance from bone to centre is scaled, turned back into the bone's own axes and
  // then turned by the bone's current rotation. With the bone bound at z = 10, the centre at z =
  // 16 and a scale of 2, d is (0, 0, 12); if the bone has not turned since the bind pose, the body
  // sits 12 above it.
  const CVector d = Scaled(centre - GetBoneBindPosition(bone), m_scale);
  const Quaternion inverseBind = Inverse(GetBoneBindRotation(bone));
  return GetBoneWorldPosition(bone) + Rotate(Rotate(d, inverseBind), GetBoneWorldRotation(bone));
}

Quaternion cRagdoll::AnimatedPartRotation(int32_t part) {
  const int32_t bone = m_partMappings[static_cast<size_t>(part)].bone;
  if (bone == -1) return Quaternion();
  // Undoing the bind rotation leaves just the turn made since the bind pose. In the bind pose of
  // an unrotated object this is the identity, which matches part shapes kept in model axes.
  return Then(Inverse(GetBoneBindRotation(bone)), GetBoneWorldRotation(bone));
}

void cRagdoll::PlaceAnimated(IPhysicRigidBody* body, int32_t part) {
  body->SetPositionVector(AnimatedPartPosition(part));
  body->SetRotation(AnimatedPartRotation(part));
}

// ---- parts --------------------------------------------------------------------------------------

bool cRagdoll::CreateParts() {
  if (!m_template) return false;
  // The counts are fixed before the tables are resized. No body is built here: ActivatePartInMode
  // and OnStaticMode fill the null slots when they need them.
  m_partCount = m_template->GetPartCount();
  m_classWord1 = m_template->GetJointCount();
  if (m_partCount <= 0) return false;
  // Whatever an earlier life left in the tables goes first.
  ReleaseAllBodies();
  // Joints must be released before the assign below, which would otherwise drop their pointers
  // while the engine still holds them.
  for (IPhysicJoint*& joint : m_joints) {
    if (joint && m_engine) m_engine->ReleaseJoint(joint);
    joint = nullptr;
  }
  m_bodies.assign(static_cast<size_t>(m_partCount), nullptr);
  m_joints.assign(static_cast<size_t>(JointCount()), nullptr);
  BuildMappings();
  return true;
}

// The child map, the bone-to-part table, the root and both mappings from the bind pose.
void cRagdoll::BuildMappings() {
  const auto p = static_cast<size_t>(m_partCount);
  m_partMappings.assign(p, PartMapping());
  for (size_t i = 0; i < p; ++i) m_partMappings[i].bone = m_template->GetPartBone(static_cast<int32_t>(i));
  const int32_t capacity = Capacity();
  m_childMap.assign(static_cast<size_t>(capacity), -1);
  m_boneMappings.assign(static_cast<size_t>(capacity), BoneMapping());
  // An entry ends as -1 for no child, the child's index for exactly one, and -2 for more. If bones
  // 5 and 6 both have parent 4, the entry for 4 becomes 5 and then -2, and a third child leaves it
  // at -2.
  for (int32_t b = 0; b < capacity; ++b) {
    const int32_t parent = BoneParent(b);
    if (parent < 0 || parent >= capacity) continue;
    int32_t& child = m_childMap[static_cast<size_t>(parent)];
    child = child == -1 ? b : -2;
  }
  // A joint assigns its part directly to its bone; where two joints name the same bone, the later
  // one wins.
  for (int32_t j = 0; j < capacity; ++j) {
    const int32_t bone = m_template->GetJointBone(j);
    if (bone >= 0 && bone < capacity) m_boneMappings[static_cast<size_t>(bone)].part = m_template->GetJointPart(j);
  }
  // Bones without a joint inherit the part of their nearest ancestor that has one. In a chain 3,
  // 4, 5 where only bone 3 has a part, say 1, bone 4 takes 1 from bone 3, and bone 5 then takes it
  // from bone 4.
  for (int32_t b = 0; b < capacity; ++b) {
    BoneMapping& mapping = m_boneMappings[static_cast<size_t>(b)];
    // A walk up the parents, cut at the capacity so that a looped table ends.
    for (int32_t up = BoneParent(b), steps = 0; mapping.part == -1 && up >= 0 && up < capacity && steps < capacity;
         up = BoneParent(up), ++steps) {
      mapping.part = m_boneMappings[static_cast<size_t>(up)].part;
    }
  }
  // Bone 0 is taken as the root, and the first part on it becomes the root part. If no part sits
  // on it, m_rootPart stays -1.
  m_rootBone = 0;
  m_rootPart = -1;
  for (int32_t i = 0; i < m_partCount; ++i) {
    if (m_template->GetPartBone(i) == m_rootBone) {
      m_rootPart = i;
      break;
    }
  }
  // Stores each part's centre in its bone's own axes. This must follow the child map, because
  // GetBindPartCentre reads it.
  for (int32_t i = 0; i < m_partCount; ++i) {
    PartMapping& mapping = m_partMappings[static_cast<size_t>(i)];
    if (mapping.bone == -1) continue;
    const Quaternion n = Normalised(Inverse(GetBoneBindRotation(mapping.bone)));
    mapping.offset = Rotate(GetBindPartCentre(i) - GetBoneBindPosition(mapping.bone), n);
    mapping.rotation = n;
  }
  for (int32_t b = 0; b < capacity; ++b) {
    BoneMapping& mapping = m_boneMappings[static_cast<size_t>(b)];
    if (mapping.part < 0 || mapping.part >= m_partCount) {
      mapping.offset = CVector();
      mapping.rotation = Quaternion();
      continue;
    }
    // A part's body is unrotated in the bind pose, so the offset and the rotation need no inverse
    // here. WriteDynamicBones turns both by the body's rotation to find the bone again.
    mapping.offset = GetBoneBindPosition(b) - GetBindPartCentre(mapping.part);
    mapping.rotation = GetBoneBindRotation(b);
  }
  m_mappingsBuilt = true;
}

// Builds a body with its shape but neither places nor activates it and sets no owner; that is left
// to the caller. Returns null for a part without vertices, even if it has cooked data.
IPhysicRigidBody* cRagdoll::CreatePartBody(int32_t part) {
  if (!m_engine || !m_template) return nullptr;
  const int32_t vertexCount = m_template->GetPartVertexCount(part);
  const CVector* vertices = m_template->GetPartVertices(part);
  if (vertexCount == 0 || !vertices) return nullptr;
  IPhysicRigidBody* body = m_engine->CreateRigidBody(nullptr);
  if (!body) return nullptr;
  IPhysicMaterial* material = m_template->GetPartMaterial(part);
  IPhysicCollisionGroup* group = m_engine->FindCollisionGroupEither(m_template->GetPartGroupName(part), "Default");
  const int32_t triangleCount = m_template->GetPartTriangleCount(part);
  const int32_t* triangles = m_template->GetPartTriangles(part);
  const bool meshed = triangleCount > 0 && triangles;
  const CVector centre = GetBindPartCentre(part);
  // Cooked shapes are added at scale 1, so they are used only while each axis is within about 0.1
  // of it. A scale of 1.05 still takes the cooked shape and loses the 5 percent; 1.2 builds from
  // the vertices.
  const bool unscaled =
      std::fabs(m_scale.x - 1.0f) <= 0.1f && std::fabs(m_scale.y - 1.0f) <= 0.1f && std::fabs(m_scale.z - 1.0f) <= 0.1f;
  const int32_t dataSize = m_template->GetPartDataSize(part);
  const void* data = m_template->GetPartData(part);
  bool added = false;
  // Cooked bytes the layer cannot read count as absent: the vertices stand in.
  if (unscaled && dataSize > 0 && data && m_engine->CanReadCooked(data, dataSize, meshed)) {
    // Moves the cooked shape from the template's centre to the centre used for the body. With the
    // template's centre at z = 5 and the single child bone at z = 8, the shape is shifted by -3;
    // without such a child the shift is zero.
    const CVector at = m_template->GetPartCentre(part) - centre;
    added = meshed ? body->AddCookedTriangleMesh(0, material, group, 0.0f, at, Quaternion(), CVector(1, 1, 1), dataSize,
                                                 data) != nullptr
                   : body->AddCookedConvex(0, material, group, 0.0f, at, Quaternion(), CVector(1, 1, 1), dataSize,
                                           data) != nullptr;
  }
  if (!added) {
    // The vertices are in model space, so the scaled centre is subtracted to bring it to the
    // body's origin. A centre at x = 2 with scale 1.5 gives -3, which cancels that point's scaled
    // position of 3.
    const CVector at = -Scaled(centre, m_scale);
    if (meshed) {
      body->AddTriangleMesh(0, material, group, 0.0f, at, Quaternion(), m_scale, vertexCount, vertices, triangleCount,
                            triangles);
    } else {
      body->AddConvex(0, material, group, 0.0f, at, Quaternion(), m_scale, vertexCount, vertices);
    }
  }
  // Foundation parts start kinematic and others dynamic. Callers may override this, but mode 3
  // keeps a foundation part kinematic.
  if (m_template->IsPartFoundation(part)) {
    body->SetKinematic();
  } else {
    body->SetDynamic();
  }
  body->SetPartIndex(part);
  return body;
}

bool cRagdoll::ActivatePartInMode(int32_t part, int32_t mode) {
  if (!m_template || part < 0 || part >= m_partCount) return false;
  // A reference into the table, so that a newly built body is stored and reused by later calls.
  IPhysicRigidBody*& body = m_bodies[static_cast<size_t>(part)];
  if (!body) {
    body = CreatePartBody(part);
    if (body) {
      body->SetSkinWidth(8.0f);
      body->SetOwner(Face());
      body->SetUserValue(1);
      body->SetLinearDamping(0.1f);
      body->SetAngularDamping(0.1f);
    }
  }
  if (!body) return false;
  // Even a body that is already simulated is put back at its bone's pose. SetPartMode therefore
  // calls OnUpdate first, which writes the simulated pose into the bones.
  PlaceAnimated(body, part);
  body->SetMassScale(m_partMassScale);
  // Mode 2 makes any part kinematic, while mode 3 makes it dynamic unless it is a foundation part.
  // Other modes leave the state the body already has.
  if (mode == 2 || (mode == 3 && m_template->IsPartFoundation(part))) {
    body->SetKinematic();
  } else if (mode == 3) {
    body->SetDynamic();
  }
  if (!body->IsActive()) m_engine->ActivateRigidBody(body);
  // The sets follow the state the body reports, not the mode asked for, because the two can differ
  // for foundation parts. A part is kept in at most one set, so OnUpdate does not drive a dynamic
  // body from its bone.
  const int32_t state = body->GetState();
  if (state == 1) {
    m_dynamicParts.erase(part);
    m_kinematicParts.insert(part);
  } else if (state == 2) {
    m_dynamicParts.insert(part);
    m_kinematicParts.erase(part);
  }
  return true;
}

IPhysicJoint* cRagdoll::CreateJoint(int32_t j) {
  if (!m_template || !m_engine) return nullptr;
  const int32_t kind = m_template->GetJointKind(j);
  // Kind 0 means that the template wants no joint here, so the null result is not a failure.
  if (kind == 0) return nullptr;
  IPhysicJoint* joint = m_engine->CreateJoint(nullptr, PartBody(m_template->GetJointPart1(j)),
                                              PartBody(m_template->GetJointPart2(j)), 0);
  if (!joint) return nullptr;
  // Limits come in degrees: 90 becomes 90 * 3.1415 / 180 = 1.57075 radians.
  const float limit1 = m_template->GetJointLimit1(j) * kDegrees;
  const float limit2 = m_template->GetJointLimit2(j) * kDegrees;
  // Position is locked on all three axes, so the parts can only turn about the anchor. Kind 1 then
  // turns like a hinge, with the twist between two limits; kind 2 swings within two limits and
  // cannot twist.
  joint->LockX();
  joint->LockY();
  joint->LockZ();
  if (kind == 1) {
    joint->LockSwing1();
    joint->LockSwing2();
    joint->LimitTwist(limit1, limit2);
  } else if (kind == 2) {
    joint->LimitSwing1(limit1);
    joint->LimitSwing2(limit2);
    joint->LockTwist();
  }
  return joint;
}

void cRagdoll::PlaceJoint(int32_t j, IPhysicJoint* joint) {
  if (!m_template || !joint) return;
  const Quaternion q = m_template->GetJointRotation(j);
  const int32_t bone = m_template->GetJointBone(j);
  const int32_t parent = BoneParent(bone);
  const CVector anchor = GetBoneWorldPosition(bone);
  Quaternion frame;
  if (parent == -1) {
    frame = Then(q, GetBoneWorldRotation(bone));
  } else {
    // The frame follows the parent's current pose but uses the bone's bind rotation relative to
    // it, so the limits do not shift with the bone's own bend. About one axis, with the parent
    // bound at 0 degrees, the bone bound at 30 and the parent now at 20, the frame stands at 50
    // before q, even if the bone itself is at 70.
    const Quaternion relative = Then(GetBoneBindRotation(bone), Inverse(GetBoneBindRotation(parent)));
    frame = Then(q, Then(relative, GetBoneWorldRotation(parent)));
  }
  joint->SetAnchor(anchor.x, anchor.y, anchor.z);
  joint->SetRotation(frame);
  // The axes are derived from the rotation, so this has to come after SetRotation and before the
  // alignment calls.
  joint->UpdateAxesFromRotation();
  if (m_template->GetJointKind(j) == 1) joint->AlignNormalToBody();
  if (m_template->GetJointKind(j) == 2) joint->AlignAxisToBody();
}

void cRagdoll::CreateOrPlaceJoint(int32_t j) {
  if (j < 0 || static_cast<size_t>(j) >= m_joints.size()) return;
  IPhysicJoint*& joint = m_joints[static_cast<size_t>(j)];
  // A joint is created once and kept; later calls just move it to the current pose and activate it
  // again.
  if (!joint) joint = CreateJoint(j);
  if (!joint) return;
  PlaceJoint(j, joint);
  m_engine->ActivateJoint(joint);
}

// With flags 0 the mode goes to all parts and joints. Otherwise it goes to the given part, and
// parts below it turn dynamic if that part does. True means that the request was valid, not that a
// body was built, and touched also lists parts without one.
bool cRagdoll::SetPartMode(int32_t part, int32_t mode, std::set<int32_t>* touched, int32_t flags) {
  // Brings the bone matrices up to date with the simulated bodies, since ActivatePartInMode places
  // bodies by those matrices. Without this, moving parts would jump back to an older pose.
  OnUpdate(0.0f);
  if (touched) touched->clear();
  if (!m_template || part < 0 || part >= m_partCount) return false;
  if (!m_mappingsBuilt) BuildMappings();
  auto touch = [&](int32_t p, int32_t m) {
    ActivatePartInMode(p, m);
    if (touched) touched->insert(p);
  };
  if (!flags) {
    // All bodies come before the joints, because CreateJoint looks up its two bodies in the table.
    for (int32_t p = 0; p < m_partCount; ++p) touch(p, mode);
    for (int32_t j = 0; j < static_cast<int32_t>(m_joints.size()); ++j) CreateOrPlaceJoint(j);
  } else {
    std::set<int32_t> parents, below, joints;
    std::vector<int32_t> stack{part};
    const int32_t capacity = Capacity();
    // Treats a joint as an edge from its first part down to its second. For joints (0,1), (1,2),
    // (2,3) and part 1, part 0 becomes a parent, parts 2 and 3 land in below, and all three joints
    // are collected.
    while (!stack.empty()) {
      const int32_t u = stack.back();
      stack.pop_back();
      for (int32_t i = 0; i < capacity; ++i) {
        const int32_t a = m_template->GetJointPart1(i), b = m_template->GetJointPart2(i);
        if (a < 0 || b < 0 || a >= m_partCount || b >= m_partCount || a == b) continue;
        if (b == part) {
          parents.insert(a);
          joints.insert(i);
        } else if (a == u) {
          // A part is pushed only the first time it is found, so a loop of joints cannot keep the
          // search running.
          if (below.insert(b).second) stack.push_back(b);
          joints.insert(i);
        }
      }
    }
    touch(part, mode);
    IPhysicRigidBody* body = PartBody(part);
    // The state is asked of the body, so a foundation part that stayed kinematic does not turn the
    // parts below it dynamic.
    if (body && body->GetState() == 2) {
      for (int32_t p : below) touch(p, 3);
    }
    for (int32_t j : joints) CreateOrPlaceJoint(j);
    for (int32_t p : parents) {
      IPhysicRigidBody* parentBody = PartBody(p);
      // A parent that is already being simulated is left alone. Others become kinematic, so that
      // the moving branch hangs from a part that follows the animation.
      if (parentBody && parentBody->IsActive() && parentBody->GetState() == 2) continue;
      touch(p, 2);
    }
  }
  Notify(3, 0);
  return true;
}

bool cRagdoll::OnStaticMode(int32_t mode) {
  if (!m_template) return false;
  // Needed after AttachSkeleton, because PlaceAnimated reads the part mappings and the child map.
  if (!m_mappingsBuilt && m_partCount > 0) BuildMappings();
  for (int32_t p = 0; p < m_partCount; ++p) {
    IPhysicRigidBody*& body = m_bodies[static_cast<size_t>(p)];
    if (!body) {
      body = CreatePartBody(p);
      if (body) {
        body->SetOwner(Face());
        body->SetUserValue(1);
      }
    }
    if (!body) continue;
    PlaceAnimated(body, p);
    if (mode == 2 || (mode == 3 && m_template->IsPartFoundation(p))) {
      body->SetKinematic();
    } else if (mode == 3) {
      body->SetDynamic();
    }
    m_engine->ActivateRigidBody(body);
  }
  if (mode == 3) {
    for (int32_t j = 0; j < static_cast<int32_t>(m_joints.size()); ++j) CreateOrPlaceJoint(j);
  }
  // Measures each bone again relative to its body as both stand now, which replaces the bind-pose
  // mapping and takes in the current scale. A bone at x = 5 with an unrotated body at x = 3 gets
  // offset 2; when that body reaches x = 10, WriteDynamicBones puts the bone at 12.
  for (size_t b = 0; b < m_boneMappings.size(); ++b) {
    BoneMapping& mapping = m_boneMappings[b];
    IPhysicRigidBody* body = PartBody(mapping.part);
    if (!body) continue;
    const auto bone = static_cast<int32_t>(b);
    CVector x;
    Quaternion y;
    body->GetPosition(x);
    body->GetRotation(y);
    const Quaternion n = Normalised(Inverse(y));
    mapping.offset = Rotate(GetBoneWorldPosition(bone) - x, n);
    mapping.rotation = Then(Normalised(GetBoneWorldRotation(bone)), n);
  }
  Notify(mode, m_physicsType);
  return true;
}

void cRagdoll::ReleaseParts() {
  m_bodies.clear();
  m_joints.clear();
  // The count must drop together with the tables, since loops and range checks use it to index
  // m_bodies. Until CreateParts runs again, SetPartMode refuses all parts.
  m_partCount = 0;
  m_classWord1 = 0;
}

void cRagdoll::ReleasePart(int32_t part, int32_t) {
  IPhysicRigidBody* body = m_template && part >= 0 && part < m_partCount ? PartBody(part) : nullptr;
  if (!body) return;
  // The body is deactivated but stays in its slot, so ActivatePartInMode can bring it back without
  // building it again.
  m_engine->DeactivateRigidBody(body);
  for (int32_t i = 0; i < Capacity(); ++i) {
    const int32_t a = m_template->GetJointPart1(i), b = m_template->GetJointPart2(i);
    // Passes over unused or malformed joints and those that do not touch this part; the rest are
    // deactivated with it.
    if (a < 0 || b < 0 || a >= m_partCount || b >= m_partCount || a == b || (a != part && b != part)) continue;
    m_engine->DeactivateJoint(GetJoint(i));
  }
  // Taken out of both sets, the part is no longer placed by OnUpdate and no longer counts as
  // dynamic.
  m_dynamicParts.erase(part);
  m_kinematicParts.erase(part);
}

void cRagdoll::OnModeHook(int32_t) {
  for (IPhysicRigidBody* body : m_bodies) {
    if (body && m_engine) m_engine->DeactivateRigidBody(body);
  }
  for (IPhysicJoint* joint : m_joints) {
    if (joint && m_engine) m_engine->DeactivateJoint(joint);
  }
  // Leaving type 3 sends code 2 for the whole ragdoll, the same message that Notify sends for mode
  // 0 after type 3.
  if (m_physicsType == 3) Tell(-1, 2, -1);
}

void cRagdoll::OnModeChanged(int32_t mode, bool byActivator, bool byUser) {
  if (!m_template) return;
  if (byUser && mode == 0) {
    for (IPhysicCloth* cloth : m_cloths) {
      if (cloth && m_engine) m_engine->DeactivateCloth(cloth);
    }
  }
  if (!byActivator) return;
  if ((mode == 2 || mode == 3) && m_engine) {
    const ModelInstanceReader& model = GetModelInstanceReader();
    for (size_t i = 0; i < m_cloths.size(); ++i) {
      const auto set = static_cast<int32_t>(i);
      IPhysicCloth*& cloth = m_cloths[i];
      // The source mesh and the binding's slot are set just once, when the cloth is made.
      // Position, orientation and scale are refreshed at each activation.
      if (!cloth) {
        cloth = m_engine->CreateCloth(nullptr);
        if (cloth) {
          // The set's handle is its mesh's index in the model.
          Mesh* source = model.mesh ? model.mesh(m_owner, m_template->GetAttachmentSetHandle(set)) : nullptr;
          cloth->SetSource(source, m_template->GetAttachmentSetGeometry(set), m_binding.boneMatrices);
          const int32_t slot = m_template->GetAttachmentSetMesh(set);
          if (m_binding.clothSlots && slot >= 0 && slot < m_binding.clothSlotCount) m_binding.clothSlots[slot] = cloth;
        }
      }
      if (!cloth) continue;
      cloth->SetPosition(m_position.x, m_position.y, m_position.z);
      cloth->SetOrientation(m_orientation);
      cloth->SetScale(m_scale.x, m_scale.y, m_scale.z);
      m_engine->ActivateCloth(cloth);
      // Attachments need a cloth that really exists after activation; if it does not, the set is
      // skipped.
      if (!cloth->IsCreated()) continue;
      for (int32_t j = 0; j < m_template->GetAttachmentCount(set); ++j) {
        const int32_t vertex = m_template->GetAttachmentVertex(set, j);
        const int32_t part = m_template->GetAttachmentPart(set, j);
        IPhysicRigidBody* body = part != -1 ? PartBody(part) : nullptr;
        // An entry is skipped if its vertex or part is -1, or if its part has no body yet.
        if (vertex != -1 && body) cloth->AttachVertexToBody(vertex, body);
      }
    }
  }
  Tell(-1, 0, -1);
}

// Ignores the passed pose, because PlaceAnimated works from the bones. Dynamic bodies are left out
// so that moving the object does not disturb the simulation.
void cRagdoll::OnPoseChanged(CVector, CVector, Quaternion) {
  for (int32_t part : m_kinematicParts) {
    if (IPhysicRigidBody* body = PartBody(part)) PlaceAnimated(body, part);
  }
}

void cRagdoll::OnUpdate(float seconds) {
  if (!m_template) return;
  for (int32_t part : m_kinematicParts) {
    if (IPhysicRigidBody* body = PartBody(part)) PlaceAnimated(body, part);
  }
  // Bones are written back only while some part is dynamic; otherwise the animation alone owns the
  // matrices.
  if (!m_dynamicParts.empty() && m_binding.boneMatrices) WriteDynamicBones();
  for (IPhysicCloth* cloth : m_cloths) {
    if (cloth && cloth->IsCreated()) cloth->UpdateWind(seconds);
  }
}

// The reverse of PlaceAnimated: finds each bone's world pose from its body, takes it into object
// space and stores it as a skinning matrix. Bones whose body is missing or not dynamic keep their
// animated matrix.
void cRagdoll::WriteDynamicBones() {
  UpdateMatrices();
  const SkeletonReader& reader = GetSkeletonReader();
  const Quaternion inverseObject = Inverse(m_orientation);
  for (size_t b = 0; b < m_boneMappings.size(); ++b) {
    const auto bone = static_cast<int32_t>(b);
    const BoneMapping& mapping = m_boneMappings[b];
    IPhysicRigidBody* body = PartBody(mapping.part);
    if (!body || body->GetState() != 2 || !ValidBone(bone)) continue;
    CVector x;
    Quaternion y;
    body->GetPosition(x);
    body->GetRotation(y);
    const CVector position = x + Rotate(mapping.offset, y);
    const Quaternion rotation = Then(mapping.rotation, y);
    CVector local = Rotate(position - m_position, inverseObject);
    // Removes the object's scale last, mirroring a transform that scales first. With the object at
    // x = 10, scale 2, no rotation and the bone at x = 14, the local value is (14 - 10) / 2 = 2.
    // Each scale component must be nonzero.
    local = CVector(local.x / m_scale.x, local.y / m_scale.y, local.z / m_scale.z);
    Matrix44 m;
    Then(rotation, inverseObject).GetRotationMatrix(m);
    m._41 = local.x;
    m._42 = local.y;
    m._43 = local.z;
    // Skinning needs the inverse bind applied before the pose. Without a reader for it, the plain
    // pose is stored.
    const Matrix44* inverseBind = reader.inverseBindMatrix ? reader.inverseBindMatrix(m_binding.skeleton, bone) : nullptr;
    if (inverseBind) {
      D3DXMatrixMultiply(&m_binding.boneMatrices[b], inverseBind, &m);
    } else {
      m_binding.boneMatrices[b] = m;
    }
  }
}

void cRagdoll::UpdateBoundsFromPose() {
  if (!m_template) return;
  Aabb box;
  SetEmptyBounds(box);
  for (int32_t p = 0; p < m_template->GetPartCount(); ++p) {
    const Aabb part = m_template->GetPartBox(p);
    const CVector centre = GetBindPartCentre(p);
    const CVector lo = Scaled(part.min - centre, m_scale), hi = Scaled(part.max - centre, m_scale);
    // The animated functions index m_partMappings, so parts beyond m_partCount use their scaled
    // bind pose instead.
    const Quaternion rotation = p < m_partCount ? AnimatedPartRotation(p) : Quaternion();
    const CVector at = p < m_partCount ? AnimatedPartPosition(p) : Scaled(centre, m_scale);
    // The three bits of corner choose low or high per axis: corner 5, binary 101, is high x, low
    // y, high z. All eight are needed because a rotated box can reach furthest at any of them.
    for (int corner = 0; corner < 8; ++corner) {
      const CVector c(corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z);
      AddBoundsPoint(box, Rotate(c, rotation) + at);
    }
  }
  ClearIfInverted(box);
  const float values[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
  std::copy(values, values + 6, m_bounds);
}

int32_t cRagdoll::GetPartOfBone(int32_t index) {
  if (!m_template) return -1;
  for (int32_t p = 0; p < m_template->GetPartCount(); ++p) {
    // Compares the part's geometry index, not the bone returned by GetPartBone. The first match
    // wins.
    if (m_template->GetPartGeometryIndex(p) == index) return p;
  }
  return -1;
}

int32_t cRagdoll::GetPartOfMesh(int32_t mesh) {
  const ModelInstanceReader& model = GetModelInstanceReader();
  const SkeletonReader& skeleton = GetSkeletonReader();
  if (!m_owner || !m_template || !m_binding.skeleton || !model.meshType) return -1;
  const int32_t type = model.meshType(m_owner, mesh);
  int32_t bone = -1;
  if (type == 2 && model.meshBone) {
    bone = model.meshBone(m_owner, mesh, 0);
  } else if (type == 1 && model.meshBoneCount && model.meshBone) {
    std::vector<int32_t> bones;
    for (int32_t i = 0; i < model.meshBoneCount(m_owner, mesh); ++i) bones.push_back(model.meshBone(m_owner, mesh, i));
    // Sorting gives a fixed order before the list is reduced to bones that lie below no other kept
    // bone.
    std::sort(bones.begin(), bones.end());
    std::vector<int32_t> kept;
    auto below = [&](int32_t b, int32_t a) { return skeleton.isDescendant && skeleton.isDescendant(m_binding.skeleton, b, a); };
    for (int32_t b : bones) {
      // A bone under a kept one is dropped, and a bone above a kept one restarts the list. For
      // bones 5, 6 and 7 with 6 and 7 below 5, just 5 remains.
      if (std::any_of(kept.begin(), kept.end(), [&](int32_t k) { return below(b, k); })) continue;
      if (std::any_of(kept.begin(), kept.end(), [&](int32_t k) { return below(k, b); })) kept.clear();
      kept.push_back(b);
    }
    // Without a single common top bone, as when bones lie on separate branches or the mesh has
    // none, bone 0 stands in.
    bone = kept.size() == 1 ? kept.front() : 0;
  } else {
    return -1;
  }
  const int32_t bones = SkeletonBones();
  // Climbs from the bone towards the root until a part sits on the current bone. The step limit
  // ends the walk even if the parent table loops.
  for (int32_t steps = 0; bone >= 0 && steps <= bones; bone = BoneParent(bone), ++steps) {
    for (int32_t p = 0; p < m_template->GetPartCount(); ++p) {
      if (m_template->GetPartBone(p) == bone) return p;
    }
  }
  return -1;
}

// ---- notifications ------------------------------------------------------------------------------

void cRagdoll::Tell(int32_t bone, int32_t code, int32_t value) {
  // Without both a user value and a callback, messages are dropped.
  if (m_binding.notifyUserValue && m_binding.notify) m_binding.notify(m_binding.notifyUserValue, bone, code, value);
}

void cRagdoll::Notify(int32_t mode, int32_t type) {
  // Bone -1 addresses the ragdoll as a whole. Mode 3 follows that with one message for each part
  // that has both a body and a bone.
  if (mode == 3) {
    Tell(-1, 0, -1);
    for (int32_t p = 0; p < m_partCount; ++p) {
      const int32_t bone = m_partMappings[static_cast<size_t>(p)].bone;
      if (PartBody(p) && bone != -1) Tell(bone, 0, 3);
    }
  } else if (mode == 2) {
    Tell(-1, 0, -1);
  } else if (mode == 0 && type == 3) {
    Tell(-1, 2, -1);
  }
}

// ---- the saved record ---------------------------------------------------------------------------

int32_t cRagdoll::GetSavedStateSize() {
  // Must count exactly what SaveState writes, because the buffer is sized by it. An empty label
  // takes no bytes, while "arm" takes four with its zero, so without a template the record is 106
  // bytes.
  const size_t length = std::strlen(m_label);
  size_t size = length > 0 ? kHeaderSize + length + 1 : kHeaderSize;
  if (!m_template) return static_cast<int32_t>(size);
  // Two parts and three bones add 4 * 2 + 32 * (2 + 3) = 168 bytes before the resource blocks.
  size += 4 * m_partValues.size() + kMappingSize * (m_partMappings.size() + m_boneMappings.size());
  for (IPhysicRigidBody* body : m_bodies) size += 4 + (body ? static_cast<size_t>(std::max(body->GetSaveSize(), 0)) : 0);
  for (IPhysicJoint* joint : m_joints) size += 4 + (joint ? static_cast<size_t>(std::max(joint->GetSaveSize(), 0)) : 0);
  for (IPhysicTrigger* trigger : m_triggers) {
    size += 4 + (trigger ? static_cast<size_t>(std::max(trigger->GetSaveSize(), 0)) : 0);
  }
  return static_cast<int32_t>(size);
}

// The buffer must hold GetSavedStateSize() bytes, as no length is passed in. Cloths are not saved;
// OnModeChanged creates them when they are needed.
void cRagdoll::SaveState(void* buffer) {
  if (!buffer) return;
  auto* bytes = static_cast<uint8_t*>(buffer);
  RecordWriter out(bytes);
  const size_t length = std::strlen(m_label);
  out.U32(0, static_cast<uint32_t>(kRecordWord));
  out.U32(4, static_cast<uint32_t>(length));
  out.U32(8, static_cast<uint32_t>(m_templateUserValue));
  out.U32(12, static_cast<uint32_t>(m_reservedWord));
  out.F32(16, m_userFloat1);
  out.F32(20, m_userFloat2);
  out.U32(24, static_cast<uint32_t>(m_physicsType));
  out.U32(28, static_cast<uint32_t>(m_restoredStatus));
  out.U8(32, m_pushPending ? 1 : 0);
  const float push[7] = {m_pushDirection.x, m_pushDirection.y, m_pushDirection.z, m_pushStrength,
                         m_pushSpin.x, m_pushSpin.y, m_pushSpin.z};
  // The flag at 32 is one byte, so these floats start unaligned at 33 and end at 61, where the
  // next single byte sits.
  out.Floats(33, push, 7);
  out.U8(61, m_reservedByte);
  out.Floats(62, m_reservedFloats, 4);
  out.Floats(78, m_tuning, 6);
  size_t at = kHeaderSize;
  if (length > 0) {
    out.Bytes(at, m_label, length + 1);
    at += length + 1;
  }
  if (!m_template) return;
  for (float value : m_partValues) {
    out.F32(at, value);
    at += 4;
  }
  auto mapping = [&](int32_t index, const CVector& offset, const Quaternion& rotation) {
    out.U32(at, static_cast<uint32_t>(index));
    const float values[7] = {offset.x, offset.y, offset.z, rotation.x, rotation.y, rotation.z, rotation.w};
    out.Floats(at + 4, values, 7);
    at += kMappingSize;
  };
  for (const PartMapping& m : m_partMappings) mapping(m.bone, m.offset, m.rotation);
  for (const BoneMapping& m : m_boneMappings) mapping(m.part, m.offset, m.rotation);
  // A block is a 4-byte size and then that many bytes. A missing resource writes size 0, which
  // keeps the later blocks in their table order for Restore.
  auto block = [&](auto* resource) {
    const int32_t s = resource ? std::max(resource->GetSaveSize(), 0) : 0;
    out.U32(at, static_cast<uint32_t>(s));
    at += 4;
    if (s > 0) {
      resource->Save(bytes + at);
      at += static_cast<size_t>(s);
    }
  };
  for (IPhysicRigidBody* body : m_bodies) block(body);
  for (IPhysicJoint* joint : m_joints) block(joint);
  for (IPhysicTrigger* trigger : m_triggers) block(trigger);
}

// Checks the whole record against the template's counts first, then takes it.
bool cRagdoll::Restore(const void* record, size_t size, size_t* used) {
  RecordReader in(record, size);
  const char* reason = nullptr;
  const auto length = static_cast<int32_t>(in.U32(4));
  size_t at = kHeaderSize;
  if (!in.Has(0, kHeaderSize)) {
    reason = "the header runs past the record's end";
  } else if (length < 0 || length > kLongestLabel) {
    reason = "its label length is out of range";
  } else if (length > 0 && !in.Has(at, static_cast<size_t>(length) + 1)) {
    reason = "its label runs past the record's end";
  } else if (length > 0 && in.U8(at + static_cast<size_t>(length)) != 0) {
    reason = "its label has no terminating zero";
  }
  if (!reason && length > 0) at += static_cast<size_t>(length) + 1;
  // Remembered because the tables are read twice: once to check the mapping indices and again to
  // take the values.
  const size_t tablesAt = at;
  struct Block {
    const uint8_t* at;
    int32_t size;
  };
  std::vector<Block> blocks;
  // The counts come from the tables that SizeTables filled from the template, so the record has to
  // match this template.
  const size_t p = m_bodies.size(), j = m_boneMappings.size(), g = m_joints.size(), t = m_triggers.size();
  if (!reason && m_template) {
    const size_t tables = 4 * p + kMappingSize * (p + j);
    if (!in.Has(at, tables)) reason = "its tables do not fit the template's parts and bones";
    at += tables;
    for (size_t i = 0; !reason && i < p + g + t; ++i) {
      if (!in.Has(at, 4)) {
        reason = "its blocks do not fit the template's parts, joints and triggers";
        break;
      }
      const auto s = static_cast<int32_t>(in.U32(at));
      at += 4;
      if (s < 0 || !in.Has(at, static_cast<size_t>(s))) {
        reason = "a block size runs past the record's end";
        break;
      }
      // Blocks point into the caller's record and are not copied, so the record must stay in place
      // until this function ends.
      blocks.push_back({in.At(at), s});
      at += static_cast<size_t>(s);
    }
    for (size_t i = 0; !reason && i < p + j; ++i) {
      const auto index = static_cast<int32_t>(in.U32(tablesAt + 4 * p + kMappingSize * i));
      // Part mappings come first and name bones; bone mappings follow and name parts. With two
      // parts and three bones, entries 0 and 1 must be below 3 and entries 2 to 4 below 2. -1 is
      // allowed in both.
      const int32_t limit = static_cast<int32_t>(i < p ? j : p);
      if (index < -1 || index >= limit) reason = "a mapping names a bone or part out of range";
    }
  }
  // All checks end here, before a member is changed, so a refused record leaves the ragdoll and
  // *used as they were.
  if (reason) {
    if (m_engine) m_engine->ReportBadRecord("ragdoll", reason);
    return false;
  }
  *used = at;
  m_templateUserValue = static_cast<int32_t>(in.U32(8));
  m_reservedWord = static_cast<int32_t>(in.U32(12));
  m_userFloat1 = in.F32(16);
  m_userFloat2 = in.F32(20);
  m_physicsType = static_cast<int32_t>(in.U32(24));
  m_restoredStatus = static_cast<int32_t>(in.U32(28));
  m_pushPending = in.U8(32) != 0;
  m_pushDirection = CVector(in.F32(33), in.F32(37), in.F32(41));
  m_pushStrength = in.F32(45);
  m_pushSpin = CVector(in.F32(49), in.F32(53), in.F32(57));
  m_reservedByte = in.U8(61);
  in.Floats(62, m_reservedFloats, 4);
  in.Floats(78, m_tuning, 6);
  // Copies the terminating zero too, which was checked above. With length 0, m_label is left
  // alone.
  if (length > 0) std::memcpy(m_label, in.At(kHeaderSize), static_cast<size_t>(length) + 1);
  if (!m_template) return true;
  size_t from = tablesAt;
  for (size_t i = 0; i < p; ++i, from += 4) m_partValues[i] = in.F32(from);
  auto mapping = [&](int32_t& index, CVector& offset, Quaternion& rotation) {
    index = static_cast<int32_t>(in.U32(from));
    offset = CVector(in.F32(from + 4), in.F32(from + 8), in.F32(from + 12));
    rotation = Quaternion(in.F32(from + 16), in.F32(from + 20), in.F32(from + 24), in.F32(from + 28));
    from += kMappingSize;
  };
  for (PartMapping& m : m_partMappings) mapping(m.bone, m.offset, m.rotation);
  for (BoneMapping& m : m_boneMappings) mapping(m.part, m.offset, m.rotation);
  // Without an engine the plain values and mappings are still restored, but the resource blocks
  // are passed over.
  if (!m_engine) return true;
  for (size_t i = 0; i < p; ++i) {
    // Size 0 marks a resource that did not exist when the record was saved, so its slot stays
    // null.
    if (blocks[i].size == 0) continue;
    IPhysicRigidBody* body = m_engine->CreateRigidBodyFromState(false, blocks[i].at, blocks[i].size);
    m_bodies[i] = body;
    if (!body) continue;
    body->SetOwner(Face());
    body->SetPartIndex(static_cast<int32_t>(i));
  }
  for (size_t k = 0; k < g; ++k) {
    // Blocks lie in the order bodies, joints, triggers, so joints start at p and triggers at p +
    // g.
    const Block& b = blocks[p + k];
    if (b.size > 0) m_joints[k] = m_engine->CreateJointFromState(false, b.at, b.size);
  }
  for (size_t v = 0; v < t; ++v) {
    const Block& b = blocks[p + g + v];
    if (b.size == 0) continue;
    IPhysicTrigger* trigger = m_engine->CreateTriggerFromRecord(nullptr, b.at, static_cast<size_t>(b.size));
    m_triggers[v] = trigger;
    if (!trigger) continue;
    // The callback and the owner are set again here, just as CreateTriggers does for new triggers.
    trigger->SetCallback(NoTrigger);
    trigger->SetOwnerKind(1);
    trigger->SetOwner(Face());
    if (trigger->IsActive()) m_engine->ActivateTrigger(trigger);
  }
  // Restored bodies and joints stay the parts': the counts are set, so that activation keeps
  // them rather than building the parts anew.
  if (std::any_of(m_bodies.begin(), m_bodies.end(), [](IPhysicRigidBody* body) { return body != nullptr; })) {
    m_partCount = static_cast<int32_t>(p);
    m_classWord1 = static_cast<intptr_t>(g);
  }
  return true;
}

}  // namespace tln
