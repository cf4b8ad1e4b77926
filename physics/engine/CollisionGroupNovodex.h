#pragma once
// A collision group: a name and the scene's group number the engine gave it.
#include <cstdint>

#include "physics/IPhysicCollisionGroup.h"
#include "physics/engine/ResourceName.h"

class NxScene;

namespace tln {

class cCollisionGroupNovodex final : public IPhysicCollisionGroup {
 public:
  // The scene is the engine's; the group keeps nothing of it.
  explicit cCollisionGroupNovodex(NxScene* scene);
  ~cCollisionGroupNovodex() = default;

  int32_t GetType() override { return PHYSIC_COLLISION_GROUP; }

  const char* SetName(const char* text) { return SetResourceName(m_name, text); }
  const char* GetName() const { return m_name; }
  void SetGroupIndex(int32_t index) { m_groupIndex = index; }
  int32_t GetGroupIndex() const { return m_groupIndex; }

 private:
  int32_t m_groupIndex = -1;
  char m_name[kResourceNameSize];
};

}  // namespace tln
