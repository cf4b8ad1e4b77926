// The memory hooks the facade hands to the SDK (the kernel's allocation hooks) and to the
// character-controller library (the C run time), and the process's controller manager.
#include <cstdlib>

#include "core/Kernel.h"
#include "engine/core/StaticInit.h"
#include "physics/engine/EngineNovodex.h"

namespace tln {

namespace {

constexpr const char* kAllocatorTag = ".\\engine\\engine_novodex";

TlnAllocator* g_sdkAllocator = nullptr;

// Built before the program's entry: its first allocation builds the kernel, whose exit comes
// after this object's.
GlobalControllerManager g_controllerManager;
TLN_STATIC_ROW(47, "physics", "holder of the character-controller manager",
               [] { return g_controllerManager.GetManager() != nullptr; });

}  // namespace

// The SDK's debug forms stop in its debugger and its plain form has no memory kind: none of them
// is served.
void* TlnAllocator::mallocDEBUG(size_t, const char*, int, const char*, NxMemoryType) { return nullptr; }
void* TlnAllocator::mallocDEBUG(size_t, const char*, int) { return nullptr; }
void* TlnAllocator::malloc(size_t size, NxMemoryType) { return g_Kernel->m_fnAlloc(size, kAllocatorTag, 80); }
void* TlnAllocator::malloc(size_t) { return nullptr; }
void* TlnAllocator::realloc(void* memory, size_t size) {
  return g_Kernel->m_fnRealloc(memory, size, kAllocatorTag, 95);
}
void TlnAllocator::free(void* memory) { g_Kernel->m_fnFree(memory, kAllocatorTag, 100); }

// One for the process, however many engines it makes: it is never deleted.
TlnAllocator* GetSdkAllocator() {
  if (!g_sdkAllocator) g_sdkAllocator = new TlnAllocator();
  return g_sdkAllocator;
}

void* ControllerManagerAllocator::mallocDEBUG(size_t size, const char* fileName, int line, const char*,
                                              NxMemoryType) {
  return mallocDEBUG(size, fileName, line);
}
void* ControllerManagerAllocator::mallocDEBUG(size_t size, const char*, int) { return std::malloc(size); }
void* ControllerManagerAllocator::malloc(size_t size, NxMemoryType) { return malloc(size); }
void* ControllerManagerAllocator::malloc(size_t size) { return std::malloc(size); }
void* ControllerManagerAllocator::realloc(void* memory, size_t size) { return std::realloc(memory, size); }
void ControllerManagerAllocator::free(void* memory) { std::free(memory); }

GlobalControllerManager::GlobalControllerManager() {
  Kernel::Bootstrap();
  m_allocator = new ControllerManagerAllocator();
  m_manager = NxCreateControllerManager(m_allocator);
}

GlobalControllerManager::~GlobalControllerManager() {
  NxReleaseControllerManager(m_manager);
  m_manager = nullptr;
  delete m_allocator;
  m_allocator = nullptr;
}

GlobalControllerManager& GetGlobalControllerManager() { return g_controllerManager; }

}  // namespace tln
