#pragma once
// A decoration: the physics side of a model whose pieces can come apart. Its parts are the
// bodies of a decoration template, joined by the template's joints and grouped by its trigger
// volumes; broken, they become rigid bodies whose poses the model's mesh matrices follow, and
// after a while the decoration returns to rest. Saved as a record of 106 bytes, the name and
// the template blocks.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "physics/objects/PhysicObject.h"

namespace tln {

class IPhysicJoint;
class IPhysicTrigger;
class cDecorationTemplate;

class cDecoration final : public cObjectFace<IPhysicDecoration> {
 public:
  static constexpr int32_t kRecordWord = 106;

  cDecoration(cEngineNovodex* engine, cDecorationTemplate* decorationTemplate);
  // From a saved record of size bytes; *read (when given) gets the bytes used, 0 for a record
  // that does not check (the decoration is then as from its template, and a line is logged).
  cDecoration(cEngineNovodex* engine, cDecorationTemplate* decorationTemplate, const void* record, size_t size,
              int* read);
  ~cDecoration() override;

  // ---- IPhysicObject, the decoration's answers ----
  bool QueryInterfaceOf(int32_t kind, void** out) override;
  int32_t GetStatusA() override { return m_physicsType; }
  int32_t GetStatusB() override { return m_physicsType; }
  void SetUserWord1(intptr_t word) override { m_userWord1 = word; }
  void SetUserWord2(intptr_t word) override { m_userWord2 = word; }
  void SetUserFlag1(bool flag) override { m_userFlag1 = flag; }
  void SetUserFlag2(bool flag) override { m_userFlag2 = flag; }
  void SetUserFlag3(bool flag) override { m_userFlag3 = flag; }
  intptr_t GetUserWord1() override { return m_userWord1; }
  intptr_t GetUserWord2() override { return m_userWord2; }
  int32_t GetPartCount() override;
  IPhysicRigidBody* GetPartBody(int32_t part) override;
  int32_t FindPart(const char* name) override;
  const char* GetPartName(int32_t part) override;
  void SetUserFloat1(float value) override { m_userFloat1 = value; }
  void SetUserFloat2(float value) override { m_userFloat2 = value; }
  void SetUserInt3(int32_t value) override { m_userInt3 = value; }
  void SetUserFloat4(float value) override { m_userFloat4 = value; }
  void SetPartValues(int32_t part, float a, int32_t b, float c) override;

  // ---- IPhysicDecoration ----
  bool HasSingleDynamicPart() override { return m_dynamicParts.size() == 1; }
  void GetSingleDynamicPartPosition(CVector& out) override;
  void GetSingleDynamicPartOrientation(Quaternion& out) override;
  void SetModelBinding(const DecorationBinding& binding) override;
  void BreakTrigger(int32_t trigger) override;
  void ReservedSignal() override { Reserved(3); }
  void BreakTriggerAt(int32_t trigger, float x, float y, float z, float value) override;
  void BreakTriggerAtObject(int32_t trigger, float value) override;
  void SetPendingImpulse(float x, float y, float z, float value) override;
  void SetPendingImpulseAtObject(float value) override;
  void Step(const DecorationStepRecord& record, bool writeMatrices, float seconds) override;
  void UpdateStaticObject() override;
  int32_t RaycastTriggers(float x, float y, float z, float dx, float dy, float dz, CVector& out) override;
  void GetTriggerPosition(CVector& out, int32_t trigger) override;
  int32_t FindTrigger(const CStr& name) override;
  int32_t GetSavedSize() override;
  void SaveState(void* buffer) override;

  // ---- hooks ----
  void OnUpdate(float seconds) override;
  bool CreateParts() override;
  void ReleaseParts() override;
  void ReleasePart(int32_t part, int32_t reason) override;
  bool SetPartMode(int32_t part, int32_t mode, std::set<int32_t>* touched, int32_t flags) override;
  void OnModeHook(int32_t value) override;
  bool OnStaticMode(int32_t mode) override;
  void OnPoseChanged(CVector position, CVector scale, Quaternion orientation) override;
  void ReleaseStatic() override;
  int32_t GetPartOfMesh(int32_t mesh) override;
  int32_t GetPartOfBone(int32_t index) override;
  void CollectMeshesOfPart(IPhysicRigidBody* body, std::set<int32_t>* out) override;
  void ForgetResources() override;

  // ---- reading, for tests ----
  int32_t GetTriggerState(int32_t trigger) const;
  int32_t GetStaticEntry() const { return m_staticEntry; }
  void SetPhysicsType(int32_t type) { m_physicsType = type; }
  float GetRestTimer() const { return m_restTimer; }
  IPhysicJoint* GetJoint(int32_t joint) const;
  IPhysicTrigger* GetTrigger(int32_t trigger) const;
  size_t TriggerPartCount(int32_t trigger) const;

 private:
  void SizePartTables();
  void SizeTriggerTables();
  void BuildMeshItems();
  bool HasMeshItems() const { return m_meshItemsBuilt; }
  bool IsScaled() const;
  IPhysicRigidBody* CreatePartBody(int32_t part);
  IPhysicRigidBody* CreatePartBodyForMode(int32_t part);
  void AddPartShapes(IPhysicRigidBody* body, int32_t part, bool forMode);
  IPhysicRigidBody* CreateTriggerBody(int32_t trigger);
  IPhysicJoint* CreateJoint(int32_t joint);
  void PlacePartFromMesh(IPhysicRigidBody* body, int32_t part);
  Matrix44 PartMatrix(int32_t part, IPhysicRigidBody* body) const;
  void WritePartGeometry(int32_t part, const Matrix44& m);
  void Build(const DecorationStepRecord& record, int32_t trigger);
  void BreakTriggerBuild(int32_t trigger);
  void UpdateMeshMatrices(const DecorationStepRecord& record, bool write, int32_t trigger, float dt);
  void Settle(const DecorationStepRecord& record, int32_t trigger);
  void SettlePart(int32_t part);
  void BuildStatic();
  void RemoveStatic();
  void ReleasePartBodies();
  bool TriggerContains(int32_t trigger, IPhysicRigidBody* body) const;
  bool Restore(const void* record, size_t size, size_t* used);
  void MeshState(const DecorationBinding& binding, int32_t mesh, int32_t word, int32_t state);

  cDecorationTemplate* m_template = nullptr;
  intptr_t m_userWord1 = 0;
  intptr_t m_userWord2 = 0;
  bool m_userFlag1 = false, m_userFlag2 = false, m_userFlag3 = false;
  float m_userFloat1 = 0.0f, m_userFloat2 = 0.0f;
  std::vector<float> m_partValueA;
  int32_t m_userInt3 = 0;
  float m_userFloat4 = 100.0f;
  std::vector<int32_t> m_partValueB;
  std::vector<float> m_partValueC;
  DecorationBinding m_binding;
  bool m_meshItemsBuilt = false;
  // Per part, the meshes whose part it is, in mesh order.
  std::vector<std::vector<int32_t>> m_partMeshes;
  std::vector<IPhysicJoint*> m_joints;
  bool m_loadedFromState = false;
  int32_t m_lastPhysicsType = 0;
  int32_t m_wholeTimersEnabled = 1;
  float m_restLimit = 50.0f, m_restTimer = -1.0f;
  float m_settleDelay = 2.0f, m_settleTimer = -1.0f;
  float m_sleepRestLimit = 10.0f, m_sleepRestTimer = -1.0f;
  std::vector<IPhysicTrigger*> m_triggers;
  std::vector<IPhysicRigidBody*> m_triggerBodies;
  std::vector<uint8_t> m_triggerBodyWanted;
  // Per trigger, the parts it took out, in list order.
  std::vector<std::vector<int32_t>> m_triggerParts;
  std::vector<int32_t> m_lastTriggerState, m_triggerState;
  std::vector<float> m_triggerRestTimer, m_triggerSettleTimer, m_triggerSleepRestTimer;
  bool m_skipWholeBuild = false;
  CVector m_pendingPoint;
  float m_pendingValue = 0.0f;
  bool m_skipWholeBuild2 = false;
  float m_reserved[6] = {};
  std::vector<uint8_t> m_skipTriggerBuild;
  std::vector<CVector> m_triggerPoint;
  std::vector<float> m_triggerValue;
  DecorationStepRecord m_stepRecord;
};

}  // namespace tln
