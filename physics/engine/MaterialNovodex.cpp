/*
 * Wraps one SDK material for its whole life: the constructor creates it in the given scene, the
 * setters change it through Writable, and the destructor releases it. With no scene, or when
 * creation fails, the setters do nothing and the getters, the index included, return 0.
 */
#include "physics/engine/MaterialNovodex.h"

#include "platform/physx/NxPhysics.h"

namespace tln {

cMaterialNovodex::cMaterialNovodex(NxScene* scene) : m_scene(scene) {
  if (!m_scene) return;
  // Frictionless and without bounce until the creator sets its values.
  NxMaterialDesc desc;
  desc.dynamicFriction = 0.0f;
  desc.staticFriction = 0.0f;
  desc.restitution = 0.0f;
  desc.dynamicFrictionV = 0.0f;
  desc.staticFrictionV = 0.0f;
  // The direction has no effect while flags is 0, since anisotropic friction is then off.
  desc.dirOfAnisotropy = NxVec3{1.0f, 0.0f, 0.0f};
  desc.flags = 0;
  desc.frictionCombineMode = NX_CM_AVERAGE;
  desc.restitutionCombineMode = NX_CM_AVERAGE;
  desc.spring = nullptr;
  m_material = m_scene->createMaterial(desc);
  // Leads from the SDK material back to this object, which therefore must not move.
  if (m_material) m_material->userData = this;
}

cMaterialNovodex::~cMaterialNovodex() {
  // After DetachFromScene both pointers are null, so a material that went with its scene is not
  // released twice.
  if (m_scene && m_material) m_scene->releaseMaterial(*m_material);
  m_material = nullptr;
  m_scene = nullptr;
}

void cMaterialNovodex::SetStaticFriction(float value) {
  if (NxMaterial* material = Writable()) {
    material->setStaticFriction(value);
    // The second friction axis follows the first, keeping friction equal in all directions.
    material->setStaticFrictionV(value);
  }
}

void cMaterialNovodex::SetDynamicFriction(float value) {
  if (NxMaterial* material = Writable()) {
    material->setDynamicFriction(value);
    material->setDynamicFrictionV(value);
  }
}

void cMaterialNovodex::SetRestitution(float value) {
  if (NxMaterial* material = Writable()) material->setRestitution(value);
}

void cMaterialNovodex::SetProperties(float staticFriction, float dynamicFriction, float restitution) {
  if (!Writable()) return;
  SetStaticFriction(staticFriction);
  SetDynamicFriction(dynamicFriction);
  SetRestitution(restitution);
}

float cMaterialNovodex::GetStaticFriction() { return m_material ? m_material->getStaticFriction() : 0.0f; }

float cMaterialNovodex::GetDynamicFriction() { return m_material ? m_material->getDynamicFriction() : 0.0f; }

float cMaterialNovodex::GetRestitution() { return m_material ? m_material->getRestitution() : 0.0f; }

uint32_t cMaterialNovodex::GetMaterialIndex() { return m_material ? m_material->getMaterialIndex() : 0u; }

}  // namespace tln
