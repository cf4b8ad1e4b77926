#include "geometry/MemRegistry.h"

#include "engine/core/StaticInit.h"

namespace {

// One class's list of live instances, oldest first. Each instance is listed once, from its
// construction to its destruction, so taking its own link out removes exactly its entry.
struct Registry {
  MemRegistryLink* first;
  MemRegistryLink* last;
  size_t count;
  // The entry GetInstance found last, so that a walk by rising index costs one step a call.
  MemRegistryLink* cursor;
  size_t cursorIndex;

  void Append(MemRegistryLink& link, const void* address) {
    link.address = address;
    link.prev = last;
    link.next = nullptr;
    (last ? last->next : first) = &link;
    last = &link;
    ++count;
    cursor = nullptr;
  }
  void Remove(MemRegistryLink& link) {
    (link.prev ? link.prev->next : first) = link.next;
    (link.next ? link.next->prev : last) = link.prev;
    link.prev = link.next = nullptr;
    --count;
    cursor = nullptr;
  }
  const void* At(size_t index) {
    if (index >= count) return nullptr;
    MemRegistryLink* link = first;
    size_t at = 0;
    if (cursor && cursorIndex <= index) {
      link = cursor;
      at = cursorIndex;
    }
    for (; at < index; ++at) link = link->next;
    cursor = link;
    cursorIndex = index;
    return link->address;
  }
};

// Constant-initialised: both lists exist, empty, before the first global is built.
constinit Registry g_defaultMem = {nullptr, nullptr, 0, nullptr, 0};
constinit Registry g_managedMem = {nullptr, nullptr, 0, nullptr, 0};
TLN_STATIC_ROW(37, "geometry tools", "two lists of registered memory owners",
               [] { return g_defaultMem.count == 0 && g_managedMem.count == 0; });

}  // namespace

xDefaultMem::xDefaultMem() noexcept { g_defaultMem.Append(m_registryLink, this); }
xDefaultMem::xDefaultMem(const xDefaultMem&) noexcept { g_defaultMem.Append(m_registryLink, this); }
xDefaultMem::~xDefaultMem() { g_defaultMem.Remove(m_registryLink); }
size_t xDefaultMem::GetInstanceCount() { return g_defaultMem.count; }
const void* xDefaultMem::GetInstance(size_t index) { return g_defaultMem.At(index); }

xManagedMem::xManagedMem() noexcept { g_managedMem.Append(m_registryLink, this); }
xManagedMem::xManagedMem(const xManagedMem&) noexcept { g_managedMem.Append(m_registryLink, this); }
xManagedMem::~xManagedMem() { g_managedMem.Remove(m_registryLink); }
size_t xManagedMem::GetInstanceCount() { return g_managedMem.count; }
const void* xManagedMem::GetInstance(size_t index) { return g_managedMem.At(index); }
