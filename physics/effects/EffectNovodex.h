#pragma once
// A particle effect kept as a plain store of the caller's records: a fixed-capacity pool whose
// records in use are chained, newest first, through the caller's link field. Without a fluid
// simulation (none exists in this build) emission, reading and freeing act on the records alone.
#include <cstddef>
#include <cstdint>

#include "physics/IPhysicEffect.h"
#include "physics/engine/ResourceName.h"
#include "physics/primitives/Pool.h"

namespace tln {

class cEffectNovodex final : public IPhysicEffect {
 public:
  // Offsets are byte positions inside a record, -1 for a field the record lacks. A capacity or
  // stride the pool cannot hold leaves it empty; so does a link field that does not fit a record.
  cEffectNovodex(int32_t capacity, int32_t stride, int32_t positionOffset, int32_t velocityOffset,
                 int32_t lifeOffset, int32_t initialLifeOffset, int32_t linkOffset);
  // From a saved record of size bytes: the records in use come back at the list head one by
  // one (so in the reverse of their saved order), their links rebuilt. A record that does not
  // check gives an empty pool of capacity 0 and the defaults, with *refusal set to the reason.
  cEffectNovodex(const void* record, size_t size, const char** refusal);
  // The bytes a saved record states it has (its fixed part, name and records), 0 when its first
  // word is not the record word.
  static size_t ClaimedRecordSize(const void* record);
  cEffectNovodex(const cEffectNovodex&) = delete;
  cEffectNovodex& operator=(const cEffectNovodex&) = delete;
  ~cEffectNovodex() = default;

  // The size of the saved record before its name.
  static constexpr int32_t kRecordWord = 164;

  void SetName(const char* name) { SetResourceName(m_name, name); }
  const char* GetName() const { return m_name; }
  // True when the pool holds records and their link field fits.
  bool IsUsable() const { return m_pool.GetCapacity() > 0; }

  int32_t GetType() override { return PHYSIC_EFFECT; }
  void SetFrameOrigin(float x, float y, float z) override { m_frameOrigin = CVector(x, y, z); }
  void SetFrameScale(float x, float y, float z) override { m_frameScale = CVector(x, y, z); }
  void SetFrameRotation(float x, float y, float z, float w) override;
  void SetKernelRadiusMultiplier(float value) override { m_fluid[0] = value; }
  void SetRestParticlesPerMeter(float value) override { m_fluid[1] = value; }
  void SetRestParticlesDensity(float value) override { m_fluid[2] = value; }
  void SetStiffness(float value) override { m_fluid[3] = value; }
  void SetViscosity(float value) override { m_fluid[4] = value; }
  void SetDamping(float value) override { m_fluid[5] = value; }
  void SetStaticCollisionRestitution(float value) override { m_fluid[6] = value; }
  void SetStaticCollisionAdhesion(float value) override { m_fluid[7] = value; }
  void SetDynamicCollisionRestitution(float value) override { m_fluid[8] = value; }
  void SetDynamicCollisionAdhesion(float value) override { m_fluid[9] = value; }
  // 0 stores 2 (particles do not interact), 1 stores 1; other values are ignored.
  void SetSimulationMethod(int32_t method) override;
  void SetHasImplicitMesh(bool) override {}
  void SetParticleRadius(float value) override { m_particleRadius = value; }
  void SetThreshold(float value) override { m_threshold = value; }
  // Both clamp to 0..10.
  void SetDepthSmoothing(int32_t value) override;
  void SetSilhouetteSmoothing(int32_t value) override;
  int32_t GetCapacity() override { return m_pool.GetCapacity(); }
  int32_t GetCount() override { return m_pool.GetCount(); }
  void* AllocParticle() override { return m_pool.Alloc(); }
  // Links the record at the head of the list.
  void* EmitParticle(void* record) override;
  void FreeParticle(void* previous, void* record) override;
  void* UpdateParticles() override { return m_head; }
  void* GetFirstParticle() override { return m_head; }
  // Moves the list, in its order, into a larger pool; null (nothing changed) when it does not grow.
  void* SetCapacity(int32_t capacity) override;
  bool HasSurfaceMesh() override { return false; }
  int32_t GetSurfaceVertexCount() override { return 0; }
  int32_t GetSurfaceIndexCount() override { return 0; }
  bool CopySurfaceMesh(void*, int32_t, void*, int32_t, void*, int32_t) override { return false; }
  void GetSurfaceWindow(float*, float*, float*, float*) override {}
  float GetSurfaceValue1() override { return 1.0f; }
  float GetSurfaceValue2() override { return 1.0f; }
  float GetSurfaceValue3() override { return 1.0f; }
  void SetPosition(float x, float y, float z) override { m_position = CVector(x, y, z); }
  CVector GetPosition() override { return m_position; }
  void Recreate() override {}
  CVector GetFrameOrigin() override { return m_frameOrigin; }
  CVector GetFrameScale() override { return m_frameScale; }
  Quaternion GetFrameRotation() override;
  // Six zeros: nothing is simulated.
  void GetBounds(Aabb& out) override { out = Aabb(); }
  bool IsSimulated() override { return false; }
  int32_t GetSaveSize() override;
  void Save(void* record) override;

  // No fluid exists in this build: an active effect stays a store of its records.
  void Activate() { m_active = true; }
  void Deactivate() { m_active = false; }
  bool IsActive() const { return m_active; }
  float GetFluidValue(int index) const { return m_fluid[index]; }
  int32_t GetSimulationMethod() const { return m_method; }
  int32_t GetDepthSmoothing() const { return m_depthSmoothing; }
  int32_t GetSilhouetteSmoothing() const { return m_silhouetteSmoothing; }

 private:
  void* LinkOf(void* record) const;
  void SetLink(void* record, void* link) const;
  // Copies the chain from head into the pool in its order; the copy's head.
  void* CopyChain(cPool& into, void* head) const;

  CVector m_position;
  cPool m_pool;
  int32_t m_positionOffset;
  int32_t m_velocityOffset;
  int32_t m_lifeOffset;
  int32_t m_initialLifeOffset;
  int32_t m_linkOffset;
  CVector m_frameOrigin;
  CVector m_frameScale = CVector(1.0f, 1.0f, 1.0f);
  float m_frameRotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  float m_fluid[10] = {1.0f, 1.0f, 1.0f, 1.0f, 0.1f, 0.5f, 0.5f, 0.1f, 0.5f, 0.1f};
  int32_t m_method = 2;
  float m_particleRadius = 5.0f;
  float m_threshold = 0.0625f;
  int32_t m_depthSmoothing = 1;
  int32_t m_silhouetteSmoothing = 1;
  void* m_head = nullptr;
  bool m_active = false;
  char m_name[kResourceNameSize] = {};
};

}  // namespace tln
