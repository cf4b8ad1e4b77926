#pragma once
// The model node's answers to its physics object: in which state the object runs (one class
// per state) and the contacts it reports, which become events of the node's AI object.
#include "physics/PhysicContact.h"

namespace tln {

class SgModelNode;

class cPhysicUserBase : public IPhysicUser {
 public:
  explicit cPhysicUserBase(SgModelNode* node) : m_node(node) {}
  virtual ~cPhysicUserBase() = default;
  cPhysicUserBase(const cPhysicUserBase&) = delete;
  cPhysicUserBase& operator=(const cPhysicUserBase&) = delete;

  bool NeedsRefreshOnActivate() override { return false; }
  PhysicState GetActivatedState() override { return PHYSIC_STATE_KINEMATIC; }
  PhysicState GetDeactivatedState() override { return PHYSIC_STATE_KINEMATIC; }
  int GetReserveState() override { return 2; }
  void OnContact(const PhysicContact& contact) override;
  void OnContactsDone() override {}
  SgModelNode* GetNode() const { return m_node; }

 private:
  SgModelNode* m_node;
};

class cPhysicUserNo final : public cPhysicUserBase {
 public:
  using cPhysicUserBase::cPhysicUserBase;
  PhysicState GetPhysicState() override { return PHYSIC_STATE_NO; }
};

class cPhysicUserStatic final : public cPhysicUserBase {
 public:
  using cPhysicUserBase::cPhysicUserBase;
  PhysicState GetPhysicState() override { return PHYSIC_STATE_STATIC; }
};

class cPhysicUserKinematic final : public cPhysicUserBase {
 public:
  using cPhysicUserBase::cPhysicUserBase;
  PhysicState GetPhysicState() override { return PHYSIC_STATE_KINEMATIC; }
};

class cPhysicUserDynamic final : public cPhysicUserBase {
 public:
  using cPhysicUserBase::cPhysicUserBase;
  PhysicState GetPhysicState() override { return PHYSIC_STATE_DYNAMIC; }
};

// The texts of the contact kinds and physic states as the events carry them.
const char* ContactKindName(int kind);
const char* PhysicStateName(int state);

}  // namespace tln
