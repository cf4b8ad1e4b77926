#pragma once
// A surface material: an SDK material of the scene (friction and restitution) and a density the
// facade keeps for shapes without a mass of their own. Without a scene there is no SDK material
// and only the density is kept.
#include <cstdint>

#include "physics/IPhysicMaterial.h"
#include "physics/engine/ResourceName.h"

class NxMaterial;
class NxScene;

namespace tln {

class cMaterialNovodex final : public IPhysicMaterial {
 public:
  explicit cMaterialNovodex(NxScene* scene);
  ~cMaterialNovodex();
  cMaterialNovodex(const cMaterialNovodex&) = delete;
  cMaterialNovodex& operator=(const cMaterialNovodex&) = delete;

  int32_t GetType() override { return PHYSIC_MATERIAL; }
  void SetStaticFriction(float value) override;
  void SetDynamicFriction(float value) override;
  void SetRestitution(float value) override;
  void SetDensity(float value) override { m_density = value; }
  void SetProperties(float staticFriction, float dynamicFriction, float restitution) override;
  float GetStaticFriction() override;
  float GetDynamicFriction() override;
  float GetRestitution() override;
  float GetDensity() override { return m_density; }
  uint32_t GetMaterialIndex() override;

  const char* SetName(const char* text) { return SetResourceName(m_name, text); }
  const char* GetName() const { return m_name; }
  NxMaterial* GetNxMaterial() const { return m_material; }
  // Its scene is released, with the SDK material: only the density is left.
  void DetachFromScene() {
    m_scene = nullptr;
    m_material = nullptr;
  }

 private:
  // The setters write only to an SDK material of a scene.
  NxMaterial* Writable() const { return m_scene ? m_material : nullptr; }

  NxScene* m_scene;
  NxMaterial* m_material = nullptr;
  float m_density = 0.0f;
  char m_name[kResourceNameSize] = {};
};

}  // namespace tln
