#pragma once
// A car: no bodies of its own, the object base's pose and, in car mode 3, a ground matrix that
// stands the model on the ground under its wheels (one ray down at every wheel of its template).
// Saved as a record of 16 bytes and its kind label.
#include <cstddef>
#include <cstdint>

#include "physics/objects/PhysicObject.h"

namespace tln {

class cCarTemplate;

class cCar final : public cObjectFace<IPhysicCar> {
 public:
  static constexpr int32_t kRecordWord = 16;

  cCar(cEngineNovodex* engine, cCarTemplate* carTemplate);
  // From a saved record of size bytes; *read (when given) gets the bytes used, 0 for a record
  // that does not check (a line is logged for one that claims the format but does not fit).
  cCar(cEngineNovodex* engine, cCarTemplate* carTemplate, const void* record, size_t size, int* read);
  ~cCar() override = default;

  bool QueryInterfaceOf(int32_t kind, void** out) override;
  int32_t GetStatusA() override { return m_previousCarMode; }
  int32_t GetStatusB() override { return m_carMode; }
  // What a car switches off.
  void SetUseCollisionGroup(bool) override {}
  const char* SetCollisionGroupName(const char*) override { return nullptr; }
  void AddForceAtPosition(int32_t, float, float, float, float, float, float, int32_t) override {}
  void AddScaledForceAtPosition(int32_t, float, float, float, float, float, float, int32_t) override {}
  void AddVelocityChangeAtPosition(int32_t, float, float, float, float, float, float, int32_t) override {}
  void SetPartAngularVelocity(int32_t, float, float, float, int32_t) override {}
  void ApplyPush(int32_t, float, float, float, float, float, float, int32_t, int32_t) override {}
  void AttachRope(int32_t, float, float, float, int32_t, const char*, uint8_t, float, float, float) override {}
  void AttachRopeByBone(int32_t, float, float, float, int32_t, const char*, uint8_t, float, float, float) override {}
  void SetRopeEnabled(const char*, int32_t) override {}
  void SetRopeMotion(const char*, const float*, const float*, float, int32_t) override {}
  void SetRopeDistancesAndPosition(const char*, const float*) override {}
  void DetachRope(const char*) override {}
  int32_t FindNearestSurfacePoint(float, float, float, float, float, float, IPhysicRigidBody*, CVector*, CVector*,
                                  CVector*, CVector*) override {
    return -1;
  }
  void SetUserWord1(intptr_t) override {}
  void SetUserWord2(intptr_t) override {}
  void SetUserFlag1(bool) override {}
  void SetUserFlag2(bool) override {}
  void SetUserFlag3(bool) override {}
  intptr_t GetUserWord1() override { return 0; }
  intptr_t GetUserWord2() override { return 0; }
  int32_t GetPartCount() override { return 0; }
  IPhysicRigidBody* GetPartBody(int32_t) override { return nullptr; }
  int32_t FindPart(const char*) override { return -1; }
  const char* GetPartName(int32_t) override { return nullptr; }
  void SetUserFloat1(float) override {}
  void SetUserFloat2(float) override {}
  void SetUserInt3(int32_t) override {}
  void SetUserFloat4(float) override {}
  void SetPartValues(int32_t, float, int32_t, float) override {}

  void GetGroundPosition(CVector& out) override { m_ground.GetTranslation(out); }
  void GetGroundOrientation(Quaternion& out) override;
  void GetGroundMatrix(Matrix44& out) override { out = m_ground; }
  void UpdateGround(int32_t a, int32_t b) override;
  int32_t GetSavedStateSize() override;
  void SaveState(void* buffer) override;

  int32_t GetCarMode() const { return m_carMode; }
  const char* GetKindLabel() const { return m_label; }

 private:
  cCarTemplate* m_template = nullptr;
  char m_label[256] = "car";
  int32_t m_carMode = 0;
  int32_t m_previousCarMode = 0;
  Matrix44 m_ground;
};

}  // namespace tln
