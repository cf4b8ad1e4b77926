/*
 * Keeps an owned byte array and two running counters in step, so reading a count needs no scan;
 * Set moves the counters only when a flag really changes.
 */
#include "physics/primitives/FlagArray.h"

#include <cstring>
#include <cstddef>
#include <new>

namespace tln {

int32_t FlagArray::Init(int32_t count, int32_t value) {
  // Released first, so a rejected count or a failed allocation leaves an empty array with zero
  // counts.
  Release();
  if (count <= 0) return 0;
  m_flags = new (std::nothrow) uint8_t[static_cast<size_t>(count)];
  if (!m_flags) return 0;
  const uint8_t flag = value != 0 ? 1 : 0;
  std::memset(m_flags, flag, static_cast<size_t>(count));
  m_size = count;
  m_setCount = flag ? count : 0;
  m_clearCount = flag ? 0 : count;
  return count;
}

uint8_t* FlagArray::Set(int32_t index, int32_t value) {
  if (!Inside(index)) return nullptr;
  const uint8_t flag = value != 0 ? 1 : 0;
  uint8_t& stored = m_flags[index];
  if (stored != flag) {
    stored = flag;
    if (flag) {
      --m_clearCount;
      ++m_setCount;
    } else {
      --m_setCount;
      ++m_clearCount;
    }
  }
  return &stored;
}

void FlagArray::Release() {
  delete[] m_flags;
  m_flags = nullptr;
  m_size = 0;
  m_setCount = 0;
  m_clearCount = 0;
}

}  // namespace tln
