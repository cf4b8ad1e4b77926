// Building and taking down the kernel: its own parts (the memory manager and its hooks, the
// class manager, the named objects, the timer) and, through the program's composition, the
// services of the layers above the core. Here too are the allocation operators that build the
// kernel on the program's first allocation.
#include "core/Kernel.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/ClassManager.h"
#include "core/stringtln.h"
#include "engine/core/Assertion.h"
#include "engine/core/KernelParts.h"
#include "engine/core/Log.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/StaticInit.h"
#include "engine/core/Timer.h"

namespace tln {
namespace {

// The kernel lives in static storage, built on first use rather than by link order.
alignas(Kernel) unsigned char g_kernelStorage[sizeof(Kernel)];
bool g_kernelBuilt = false;

void DestroyKernel() {
  reinterpret_cast<Kernel*>(g_kernelStorage)->~Kernel();
  static_init::SetKernelPhase(static_init::KernelPhase::Destroyed);
}

#if defined(TLN_HOOKS_TO_LIBC)
// Sanitizer builds: every block straight from the C library, so the tools see each one.
void* LibcAlloc(size_t size, const char*, int) { return std::malloc(size ? size : 1); }
void* LibcRealloc(void* p, size_t size, const char*, int) {
  if (size == 0) {
    std::free(p);
    return nullptr;
  }
  return std::realloc(p, size);
}
void LibcFree(void* p, const char*, int) { std::free(p); }
#endif

}  // namespace

Kernel* Kernel::Bootstrap() {
  if (!g_kernelBuilt) {
    g_kernelBuilt = true;
    new (g_kernelStorage) Kernel();
    std::atexit(&DestroyKernel);
    static_init::SetKernelPhase(static_init::KernelPhase::Alive);
  }
  return g_Kernel;
}

Kernel::Kernel()
    : m_memory(nullptr),
      m_fileServer(nullptr),
      m_timer(nullptr),
      m_engineCfg(nullptr),
      m_scriptServer(nullptr),
      m_fnAlloc(nullptr),
      m_fnRealloc(nullptr),
      m_fnFree(nullptr),
      m_Log(nullptr),
      m_classManager(nullptr) {
  if (g_Kernel) ReportAssertion(CStr(".\\core\\Kernel:100"), CStr("NULL == g_Kernel"));
  g_Kernel = this;

  // The manager's object comes from its private heap, not through the hooks. It is shared
  // by every kernel of the process and never destroyed: blocks freed after the kernel's
  // destruction (by objects of the C++ runtime) still go back to it.
  if (!g_MemoryManager) g_MemoryManager = MemoryManager::Create();
  m_memory = g_MemoryManager;
  if (!m_memory) FatalStop("Kernel -- cannot create the memory manager");
#if defined(TLN_HOOKS_TO_LIBC)
  m_fnAlloc = &LibcAlloc;
  m_fnRealloc = &LibcRealloc;
  m_fnFree = &LibcFree;
#else
  m_fnAlloc = &KernelAlloc;
  m_fnRealloc = &KernelRealloc;
  m_fnFree = &KernelFree;
#endif

  m_classManager = new ClassManager();
  if (!m_classManager) FatalStop("Kernel -- cannot create the class manager");
  if (g_kernelComposition.registerClasses) g_kernelComposition.registerClasses(*m_classManager);

  if (!OpenNamedObjects()) FatalStop("Kernel -- cannot create the named-object registry");

  m_timer = new cmn::Timer();
  if (!m_timer) FatalStop("Kernel -- cannot create the core services");
  if (g_kernelComposition.createServices) g_kernelComposition.createServices(*this);
}

Kernel::~Kernel() {
  if (g_kernelComposition.destroyServices) g_kernelComposition.destroyServices(*this);
  delete m_timer;
  m_timer = nullptr;
  CloseNamedObjects();
  delete m_classManager;
  m_classManager = nullptr;
  delete m_Log;
  m_Log = nullptr;
  // The manager and its chunks stay until the process ends (see the constructor).
  m_memory = nullptr;
}

bool Kernel::InitFileServer(const CStr& dataRoot) {
  return g_kernelComposition.initFileServer && g_kernelComposition.initFileServer(*this, dataRoot);
}

cmn::XmlFile* Kernel::CreateXmlFile() {
  return g_kernelComposition.createXmlFile ? g_kernelComposition.createXmlFile() : nullptr;
}

fs::FileServer* Kernel::GetFileServer() { return m_fileServer; }

ScriptServer* Kernel::GetScriptServer() { return m_scriptServer; }

EngineConfig& Kernel::GetEngineCfg() { return *m_engineCfg; }

}  // namespace tln

namespace {

// Builds the kernel ahead of every other global object of the program.
struct KernelStarter {
  KernelStarter() { tln::Kernel::Bootstrap(); }
};
__attribute__((init_priority(101))) KernelStarter g_kernelStarter;

}  // namespace

// ThreadSanitizer's run time brings operator new and delete of its own, which cannot be
// replaced; its builds send the hooks to the C library, which it watches, instead.
#if !defined(TLN_RUNTIME_OWNS_NEW)
namespace {

inline tln::Kernel* HookKernel() { return g_Kernel ? g_Kernel : tln::Kernel::Bootstrap(); }

}  // namespace

// Every heap block of the program goes through the kernel's hooks. Allocation failure gives
// null: g++ builds the project with -fcheck-new, so construction is skipped on null and the
// caller tests the pointer. Clang has no such option and assumes these never return null,
// so there a refused block stops the program instead of running into undefined behaviour.
namespace {

inline void* NewBlock(size_t size) {
  void* p = HookKernel()->m_fnAlloc(size, nullptr, 0);
#if defined(__clang__)
  if (!p) tln::FatalStop("operator new -- out of memory");
#endif
  return p;
}

}  // namespace

void* operator new(size_t size) { return NewBlock(size); }
void* operator new[](size_t size) { return NewBlock(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return HookKernel()->m_fnAlloc(size, nullptr, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return HookKernel()->m_fnAlloc(size, nullptr, 0); }
void operator delete(void* p) noexcept {
  if (p) HookKernel()->m_fnFree(p, nullptr, 0);
}
void operator delete[](void* p) noexcept {
  if (p) HookKernel()->m_fnFree(p, nullptr, 0);
}
void operator delete(void* p, size_t) noexcept {
  if (p) HookKernel()->m_fnFree(p, nullptr, 0);
}
void operator delete[](void* p, size_t) noexcept {
  if (p) HookKernel()->m_fnFree(p, nullptr, 0);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  if (p) HookKernel()->m_fnFree(p, nullptr, 0);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  if (p) HookKernel()->m_fnFree(p, nullptr, 0);
}

// Over-aligned types: the hooks give 16-byte aligned payloads; larger alignments take a
// larger block and keep the block's address in the word before the aligned pointer.
namespace {

constexpr size_t kHookAlignment = 16;

void* AlignedAlloc(size_t size, std::align_val_t al) {
  size_t align = static_cast<size_t>(al);
  if (align <= kHookAlignment) return HookKernel()->m_fnAlloc(size, nullptr, 0);
  if (size > static_cast<size_t>(-1) - align - sizeof(void*)) return nullptr;
  void* raw = HookKernel()->m_fnAlloc(size + align + sizeof(void*), nullptr, 0);
  if (!raw) return nullptr;
  uintptr_t p = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + align - 1) & ~(static_cast<uintptr_t>(align) - 1);
  reinterpret_cast<void**>(p)[-1] = raw;
  return reinterpret_cast<void*>(p);
}

void AlignedFree(void* p, std::align_val_t al) {
  if (!p) return;
  if (static_cast<size_t>(al) <= kHookAlignment) {
    HookKernel()->m_fnFree(p, nullptr, 0);
  } else {
    HookKernel()->m_fnFree(reinterpret_cast<void**>(p)[-1], nullptr, 0);
  }
}

}  // namespace

void* operator new(size_t size, std::align_val_t al) {
  void* p = AlignedAlloc(size, al);
#if defined(__clang__)
  if (!p) tln::FatalStop("operator new -- out of memory");
#endif
  return p;
}
void* operator new[](size_t size, std::align_val_t al) { return ::operator new(size, al); }
void* operator new(size_t size, std::align_val_t al, const std::nothrow_t&) noexcept { return AlignedAlloc(size, al); }
void* operator new[](size_t size, std::align_val_t al, const std::nothrow_t&) noexcept { return AlignedAlloc(size, al); }
void operator delete(void* p, std::align_val_t al) noexcept { AlignedFree(p, al); }
void operator delete[](void* p, std::align_val_t al) noexcept { AlignedFree(p, al); }
void operator delete(void* p, size_t, std::align_val_t al) noexcept { AlignedFree(p, al); }
void operator delete[](void* p, size_t, std::align_val_t al) noexcept { AlignedFree(p, al); }
void operator delete(void* p, std::align_val_t al, const std::nothrow_t&) noexcept { AlignedFree(p, al); }
void operator delete[](void* p, std::align_val_t al, const std::nothrow_t&) noexcept { AlignedFree(p, al); }
#endif
