/*
 * Keeps elements and their entities in two parallel blocks, tied by index, and moves entities
 * between a free list and a used list. Alloc takes the head of the free list and appends it to the
 * used one; Free turns the pointer back into an index and does the reverse. Begin and Next walk
 * the used list through one cursor, so a pool carries a single iteration at a time.
 */
#include "physics/primitives/Pool.h"

#include <cstring>
#include <new>

namespace tln {

namespace {

using Entity = cPool::Entity;

Entity* NextOf(Entity* e) { return static_cast<Entity*>(e->GetNext()); }

// Appends e to the end of the list first..last.
void Append(Entity*& first, Entity*& last, Entity* e) {
  if (last) {
    last->InsertAfter(e);
  } else {
    first = e;
  }
  last = e;
}

// Takes e out of the list first..last.
void Remove(Entity*& first, Entity*& last, Entity* e) {
  // The ends are corrected first, while e still has its links; Unlink clears them.
  if (first == e) first = NextOf(e);
  if (last == e) last = static_cast<Entity*>(e->GetPrev());
  e->Unlink();
}

}  // namespace

void cPool::Init(int32_t capacity, int32_t elementSize) {
  Release();
  if (capacity <= 0 || elementSize <= 0) return;
  const size_t bytes = static_cast<size_t>(capacity) * static_cast<size_t>(elementSize);
  m_elements = new (std::nothrow) uint8_t[bytes];
  m_entities = new (std::nothrow) Entity[static_cast<size_t>(capacity)];
  if (!m_elements || !m_entities) {
    Release();
    return;
  }
  m_capacity = capacity;
  m_elementSize = elementSize;
  for (int32_t i = 0; i < capacity; ++i) {
    m_entities[i].index = i;
    Append(m_freeFirst, m_freeLast, &m_entities[i]);
  }
}

void* cPool::Alloc() {
  if (m_count == m_capacity || !m_freeFirst) return nullptr;
  Entity* e = m_freeFirst;
  ++m_count;
  e->used = true;
  uint8_t* element = ElementOf(e);
  std::memset(element, 0, static_cast<size_t>(m_elementSize));
  Remove(m_freeFirst, m_freeLast, e);
  Append(m_usedFirst, m_usedLast, e);
  return element;
}

cPool::Entity* cPool::Free(void* element) {
  if (!element || m_count == 0) return nullptr;
  // Compared as numbers: a foreign pointer has no place in this block.
  const uintptr_t at = reinterpret_cast<uintptr_t>(element);
  const uintptr_t base = reinterpret_cast<uintptr_t>(m_elements);
  const uintptr_t size = static_cast<uintptr_t>(m_elementSize);
  // With elements of 16 bytes, an offset of 40 is refused for its remainder of 8, and 48 gives
  // index 3, valid from a capacity of 4. The size cannot be 0 here, because an empty pool returned
  // above.
  if (at < base || (at - base) % size != 0 || (at - base) / size >= static_cast<uintptr_t>(m_capacity)) {
    return nullptr;
  }
  Entity* e = &m_entities[(at - base) / size];
  if (!e->used) return nullptr;
  // An iteration that stands on this element goes on with the one behind it.
  if (m_cursor == e) m_cursor = NextOf(e);
  --m_count;
  e->used = false;
  Remove(m_usedFirst, m_usedLast, e);
  Append(m_freeFirst, m_freeLast, e);
  return e;
}

bool cPool::Begin() {
  if (m_count == 0) return false;
  m_cursor = m_usedFirst;
  return true;
}

void* cPool::Next() {
  if (!m_cursor) return nullptr;
  void* element = ElementOf(m_cursor);
  // Moves on before returning, so the caller can free the element it gets.
  m_cursor = NextOf(m_cursor);
  return element;
}

void cPool::Release() {
  delete[] m_elements;
  delete[] m_entities;
  m_elements = nullptr;
  m_entities = nullptr;
  m_capacity = 0;
  m_count = 0;
  m_elementSize = 0;
  m_freeFirst = m_freeLast = nullptr;
  m_usedFirst = m_usedLast = nullptr;
  m_cursor = nullptr;
}

}  // namespace tln
