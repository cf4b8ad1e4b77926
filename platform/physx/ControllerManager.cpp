// The character-controller library's manager as this build has it: no controller can be made,
// so updating them all does nothing. Its memory comes from the allocator it is made with, as
// the library's own does.
#include <new>

#include "platform/physx/NxPhysics.h"

namespace {

class EmptyControllerManager final : public NxControllerManager {
 public:
  explicit EmptyControllerManager(NxUserAllocator* allocator) : m_allocator(allocator) {}
  ~EmptyControllerManager() override = default;

  NxU32 getNbControllers() const override { return 0; }
  NxController* createController(NxScene*, const NxControllerDesc&) override { return nullptr; }
  void releaseController(NxController&) override {}
  void purgeControllers() override {}
  void updateControllers() override {}

  NxUserAllocator* Allocator() const { return m_allocator; }

 private:
  NxUserAllocator* m_allocator;
};

}  // namespace

NxControllerManager* NxCreateControllerManager(NxUserAllocator* allocator) {
  if (!allocator) return nullptr;
  void* block = allocator->malloc(sizeof(EmptyControllerManager));
  if (!block) return nullptr;
  return new (block) EmptyControllerManager(allocator);
}

void NxReleaseControllerManager(NxControllerManager* manager) {
  auto* own = static_cast<EmptyControllerManager*>(manager);
  if (!own) return;
  NxUserAllocator* allocator = own->Allocator();
  own->~EmptyControllerManager();
  allocator->free(own);
}
