#include "geometry/MemRegistry.h"

#include <algorithm>
#include <vector>

#include "engine/core/StaticInit.h"

namespace {

// Constant-initialised: both lists exist, empty, before the first global is built.
constinit std::vector<const void*> g_defaultMem;
constinit std::vector<const void*> g_managedMem;
TLN_STATIC_ROW(37, "geometry tools", "two lists of registered memory owners",
               [] { return g_defaultMem.empty() && g_managedMem.empty(); });

void Remove(std::vector<const void*>& list, const void* address) {
  const auto it = std::find(list.begin(), list.end(), address);
  if (it != list.end()) list.erase(it);
}

const void* At(const std::vector<const void*>& list, size_t index) {
  return index < list.size() ? list[index] : nullptr;
}

}  // namespace

xDefaultMem::xDefaultMem() noexcept { g_defaultMem.push_back(this); }
xDefaultMem::xDefaultMem(const xDefaultMem&) noexcept { g_defaultMem.push_back(this); }
xDefaultMem::~xDefaultMem() { Remove(g_defaultMem, this); }
size_t xDefaultMem::GetInstanceCount() { return g_defaultMem.size(); }
const void* xDefaultMem::GetInstance(size_t index) { return At(g_defaultMem, index); }

xManagedMem::xManagedMem() noexcept { g_managedMem.push_back(this); }
xManagedMem::xManagedMem(const xManagedMem&) noexcept { g_managedMem.push_back(this); }
xManagedMem::~xManagedMem() { Remove(g_managedMem, this); }
size_t xManagedMem::GetInstanceCount() { return g_managedMem.size(); }
const void* xManagedMem::GetInstance(size_t index) { return At(g_managedMem, index); }
