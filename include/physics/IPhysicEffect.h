#pragma once
// A particle effect: the caller's particle records, kept in a pool and chained through a link
// field of theirs, simulated as an SDK fluid while one exists (simulated) and otherwise only
// stored. Records are given in a frame (origin, rotation, scale) of the caller's.
#include "core/maths.h"
#include "physics/IPhysicPrimitive.h"

namespace tln {

class IPhysicEffect : public IPhysicPrimitive {
 public:
  // 5.
  int32_t GetType() override = 0;
  virtual void SetFrameOrigin(float x, float y, float z) = 0;
  virtual void SetFrameScale(float x, float y, float z) = 0;
  virtual void SetFrameRotation(float x, float y, float z, float w) = 0;
  virtual void SetKernelRadiusMultiplier(float value) = 0;
  virtual void SetRestParticlesPerMeter(float value) = 0;
  virtual void SetRestParticlesDensity(float value) = 0;
  virtual void SetStiffness(float value) = 0;
  virtual void SetViscosity(float value) = 0;
  virtual void SetDamping(float value) = 0;
  virtual void SetStaticCollisionRestitution(float value) = 0;
  virtual void SetStaticCollisionAdhesion(float value) = 0;
  virtual void SetDynamicCollisionRestitution(float value) = 0;
  virtual void SetDynamicCollisionAdhesion(float value) = 0;
  // 0 particles that do not interact, 1 full fluid interaction.
  virtual void SetSimulationMethod(int32_t method) = 0;
  virtual void SetHasImplicitMesh(bool has) = 0;
  virtual void SetParticleRadius(float value) = 0;
  virtual void SetThreshold(float value) = 0;
  virtual void SetDepthSmoothing(int32_t value) = 0;
  virtual void SetSilhouetteSmoothing(int32_t value) = 0;
  virtual int32_t GetCapacity() = 0;
  virtual int32_t GetCount() = 0;
  // A record to fill, null when the pool is full.
  virtual void* AllocParticle() = 0;
  virtual void* EmitParticle(void* record) = 0;
  // previous is the record before it in the list, or null.
  virtual void FreeParticle(void* previous, void* record) = 0;
  // The list head after the simulation's results were taken over.
  virtual void* UpdateParticles() = 0;
  virtual void* GetFirstParticle() = 0;
  // The new list head, null when the capacity does not grow.
  virtual void* SetCapacity(int32_t capacity) = 0;
  virtual bool HasSurfaceMesh() = 0;
  virtual int32_t GetSurfaceVertexCount() = 0;
  virtual int32_t GetSurfaceIndexCount() = 0;
  virtual bool CopySurfaceMesh(void* positions, int32_t positionStride, void* normals, int32_t normalStride,
                               void* indices, int32_t indexSize) = 0;
  virtual void GetSurfaceWindow(float* a, float* b, float* c, float* d) = 0;
  virtual float GetSurfaceValue1() = 0;
  virtual float GetSurfaceValue2() = 0;
  virtual float GetSurfaceValue3() = 0;
  virtual void SetPosition(float x, float y, float z) = 0;
  virtual CVector GetPosition() = 0;
  virtual void Recreate() = 0;
  virtual CVector GetFrameOrigin() = 0;
  virtual CVector GetFrameScale() = 0;
  virtual Quaternion GetFrameRotation() = 0;
  virtual void GetBounds(Aabb& out) = 0;
  virtual bool IsSimulated() = 0;
  virtual int32_t GetSaveSize() = 0;
  // Nothing for a null record.
  virtual void Save(void* record) = 0;

 protected:
  ~IPhysicEffect() = default;
};

}  // namespace tln
