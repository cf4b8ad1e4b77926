#pragma once
// Instance registries: each class keeps, process-wide, the addresses of all its live
// instances in the order they were built. Nothing reads the lists but the start-up table; the
// lists are not locked (instances are built and destroyed on the main thread only).
#include <cstddef>

// An instance's place in its class's list: a doubly linked list threaded through the
// instances themselves, so that leaving it costs the same however many instances live.
struct MemRegistryLink {
  MemRegistryLink* prev = nullptr;
  MemRegistryLink* next = nullptr;
  const void* address = nullptr;
};

class xDefaultMem {
 public:
  // Building an instance, by default or as a copy (or a move), appends its address; a copy
  // takes nothing from its source.
  xDefaultMem() noexcept;
  xDefaultMem(const xDefaultMem&) noexcept;
  // The address does not change: the registry stays as it is.
  xDefaultMem& operator=(const xDefaultMem&) noexcept { return *this; }
  // Removes this instance's entry.
  virtual ~xDefaultMem();
  // The registry never calls these two; the classes that derive give them their meaning.
  virtual void MemOperation1() = 0;
  virtual void MemOperation2() = 0;

  // The live instances, oldest first.
  static size_t GetInstanceCount();
  static const void* GetInstance(size_t index);

 private:
  MemRegistryLink m_registryLink;
};

class xManagedMem {
 public:
  xManagedMem() noexcept;
  xManagedMem(const xManagedMem&) noexcept;
  xManagedMem& operator=(const xManagedMem&) noexcept { return *this; }
  virtual ~xManagedMem();
  virtual void MemOperation1() = 0;
  virtual void MemOperation2() = 0;

  static size_t GetInstanceCount();
  static const void* GetInstance(size_t index);

 private:
  MemRegistryLink m_registryLink;
};
