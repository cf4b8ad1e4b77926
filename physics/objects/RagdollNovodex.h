#pragma once
// A ragdoll: one rigid body per part of a skinned model, joints between the parts and trigger
// volumes, from a ragdoll template. An animated part's body is kinematic and follows the
// skeleton; a physical part's body is dynamic and the skeleton follows it, through the two
// mapping tables (part from bone, bone from part) made from the bind pose. Saved as a record of
// 102 bytes, the kind label and the template blocks.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "physics/objects/PhysicObject.h"

namespace tln {

class IPhysicJoint;
class IPhysicTrigger;
class cRagdollTemplate;

class cRagdoll final : public cObjectFace<IPhysicRagdoll> {
 public:
  static constexpr int32_t kRecordWord = 102;

  struct PartMapping {
    int32_t bone = -1;
    CVector offset;
    Quaternion rotation;
  };
  struct BoneMapping {
    int32_t part = -1;
    CVector offset;
    Quaternion rotation;
  };

  cRagdoll(cEngineNovodex* engine, cRagdollTemplate* ragdollTemplate);
  // From a saved record of size bytes; *read (when given) gets the bytes used, 0 for a record
  // that does not fit the template (the ragdoll is then as new, and a line is logged).
  cRagdoll(cEngineNovodex* engine, cRagdollTemplate* ragdollTemplate, const void* record, size_t size, int* read);
  ~cRagdoll() override;

  // ---- IPhysicObject, the ragdoll's answers ----
  bool QueryInterfaceOf(int32_t kind, void** out) override;
  int32_t GetStatusA() override { return m_restoredStatus; }
  int32_t GetStatusB() override { return m_physicsType; }
  void SetUserWord1(intptr_t word) override { m_userWord1 = word; }
  void SetUserWord2(intptr_t word) override { m_userWord2 = word; }
  void SetUserFlag1(bool flag) override { m_userFlags[0] = flag; }
  void SetUserFlag2(bool flag) override { m_userFlags[1] = flag; }
  void SetUserFlag3(bool flag) override { m_userFlags[2] = flag; }
  intptr_t GetUserWord1() override { return m_userWord1; }
  intptr_t GetUserWord2() override { return m_userWord2; }
  int32_t GetPartCount() override;
  IPhysicRigidBody* GetPartBody(int32_t part) override;
  int32_t FindPart(const char* name) override;
  const char* GetPartName(int32_t part) override;
  void SetUserFloat1(float value) override { m_userFloat1 = value; }
  void SetUserFloat2(float value) override { m_userFloat2 = value; }
  void SetUserInt3(int32_t) override {}
  void SetUserFloat4(float) override {}
  void SetPartValues(int32_t part, float a, int32_t b, float c) override;

  // ---- IPhysicRagdoll ----
  bool IsRootDynamic() override;
  void GetRootPosition(CVector& out) override;
  void GetRootOrientation(Quaternion& out) override;
  void GetRootMatrix(Matrix44& out) override;
  void AttachSkeleton(const RagdollSkeletonBinding& binding) override;
  void SetDynamic() override { Reserved(3); }
  void SetRootPush(float dx, float dy, float dz, float strength, float sx, float sy, float sz) override;
  void ReservedA(int32_t, int32_t) override {}
  void ReservedB(int32_t, int32_t, int32_t) override {}
  int32_t GetSavedStateSize() override;
  void SaveState(void* buffer) override;

  // ---- hooks ----
  void OnUpdate(float seconds) override;
  // The bone matrices of the parts the physics moves, from their bodies.
  void WriteDynamicBones();
  bool CreateParts() override;
  void ReleaseParts() override;
  void ReleasePart(int32_t part, int32_t reason) override;
  bool SetPartMode(int32_t part, int32_t mode, std::set<int32_t>* touched, int32_t flags) override;
  void OnModeHook(int32_t value) override;
  bool OnStaticMode(int32_t mode) override;
  void OnModeChanged(int32_t mode, bool byActivator, bool byUser) override;
  void OnPoseChanged(CVector position, CVector scale, Quaternion orientation) override;
  void UpdateBoundsFromPose() override;
  int32_t GetPartOfMesh(int32_t mesh) override;
  int32_t GetPartOfBone(int32_t index) override;
  void ForgetResources() override;

  // ---- reading, for tests ----
  IPhysicJoint* GetJoint(int32_t joint) const;
  IPhysicTrigger* GetTrigger(int32_t trigger) const;
  const PartMapping& GetPartMapping(int32_t part) const { return m_partMappings[static_cast<size_t>(part)]; }
  const BoneMapping& GetBoneMapping(int32_t bone) const { return m_boneMappings[static_cast<size_t>(bone)]; }
  int32_t GetRootPart() const { return m_rootPart; }
  CVector GetBindPartCentre(int32_t part) const;
  const char* GetKindLabel() const { return m_label; }

 private:
  int32_t JointCount() const { return static_cast<int32_t>(m_classWord1); }
  int32_t Capacity() const;
  int32_t SkeletonBones() const;
  int32_t BoneParent(int32_t bone) const;
  bool ValidBone(int32_t bone) const;
  CVector GetBoneBindPosition(int32_t bone) const;
  Quaternion GetBoneBindRotation(int32_t bone) const;
  Matrix44 BoneModelMatrix(int32_t bone) const;
  CVector GetBoneWorldPosition(int32_t bone);
  Quaternion GetBoneWorldRotation(int32_t bone);
  CVector AnimatedPartPosition(int32_t part);
  Quaternion AnimatedPartRotation(int32_t part);
  void PlaceAnimated(IPhysicRigidBody* body, int32_t part);
  void SizeTables();
  void BuildMappings();
  IPhysicRigidBody* CreatePartBody(int32_t part);
  bool ActivatePartInMode(int32_t part, int32_t mode);
  IPhysicJoint* CreateJoint(int32_t joint);
  void PlaceJoint(int32_t joint, IPhysicJoint* object);
  void CreateOrPlaceJoint(int32_t joint);
  void CreateTriggers();
  void Notify(int32_t mode, int32_t type);
  void Tell(int32_t bone, int32_t code, int32_t value);
  bool Restore(const void* record, size_t size, size_t* used);

  cRagdollTemplate* m_template = nullptr;
  intptr_t m_userWord1 = 0, m_userWord2 = 0;
  bool m_userFlags[3] = {};
  int32_t m_templateUserValue = 0;
  int32_t m_reservedWord = 0;
  char m_label[256] = "ragdoll";
  float m_userFloat1 = 0.0f, m_userFloat2 = 0.0f;
  std::vector<float> m_partValues;
  RagdollSkeletonBinding m_binding;
  std::vector<IPhysicTrigger*> m_triggers;
  // One per template cloth attachment set; made at the first switch to an animated or dynamic mode.
  std::vector<IPhysicCloth*> m_cloths;
  std::vector<IPhysicJoint*> m_joints;
  std::vector<int32_t> m_childMap;
  std::vector<PartMapping> m_partMappings;
  std::vector<BoneMapping> m_boneMappings;
  // The bone-to-part tables match the skeleton bound now.
  bool m_mappingsBuilt = false;
  int32_t m_rootBone = -1;
  int32_t m_rootPart = -1;
  int32_t m_restoredStatus = 0;
  bool m_pushPending = false;
  CVector m_pushDirection;
  float m_pushStrength = 0.0f;
  CVector m_pushSpin;
  uint8_t m_reservedByte = 0;
  float m_reservedFloats[4] = {};
  float m_tuning[6] = {10.0f, -1.0f, 2.0f, -1.0f, 2.0f, -1.0f};
};

}  // namespace tln
