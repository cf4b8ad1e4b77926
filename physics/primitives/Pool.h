#pragma once
// A fixed number of equal-sized, zeroed elements handed out and taken back without further
// allocation. Freed elements are reused oldest first; iteration visits the elements in use in
// the order they were handed out.
#include <cstdint>

#include "physics/primitives/ListItem.h"

namespace tln {

class cPool {
 public:
  // The bookkeeping of one element: it sits in the free list or in the used list.
  class Entity final : public cListItem {
   public:
    int32_t index = 0;
    bool used = false;
  };

  cPool() = default;
  cPool(const cPool&) = delete;
  cPool& operator=(const cPool&) = delete;
  ~cPool() { Release(); }

  // capacity elements of elementSize bytes, all free. An earlier state is released first. When
  // the sizes are negative or the blocks cannot be had, the pool stays empty (capacity 0).
  void Init(int32_t capacity, int32_t elementSize);
  // A zeroed element, or null when all are in use.
  void* Alloc();
  // Returns an element to the pool; null, an element not in use and a pointer that is not the
  // start of one of this pool's elements are ignored. Gives the element's entity when it was
  // in use, else null.
  Entity* Free(void* element);
  // Starts an iteration over the elements in use; false when there is none.
  bool Begin();
  // The next element in use, or null after the last. The element just returned, and any other,
  // may be freed during the iteration.
  void* Next();

  int32_t GetElementSize() const { return m_elementSize; }
  int32_t GetCapacity() const { return m_capacity; }
  int32_t GetCount() const { return m_count; }

  void Release();

 private:
  uint8_t* ElementOf(const Entity* e) const {
    return m_elements + static_cast<intptr_t>(e->index) * m_elementSize;
  }

  uint8_t* m_elements = nullptr;
  int32_t m_capacity = 0;
  int32_t m_count = 0;
  int32_t m_elementSize = 0;
  Entity* m_entities = nullptr;
  Entity* m_freeFirst = nullptr;
  Entity* m_freeLast = nullptr;
  Entity* m_usedFirst = nullptr;
  Entity* m_usedLast = nullptr;
  Entity* m_cursor = nullptr;
};

}  // namespace tln
