#include "physics/primitives/NxExMemoryBuffer.h"

#include <cstring>
#include <limits>
#include <new>

namespace tln {

namespace {

constexpr int64_t kFirstBlock = 2048;
constexpr int64_t kStep = 1024;

}  // namespace

NxExMemoryBuffer::NxExMemoryBuffer(int32_t size, const void* bytes) {
  if (size <= 0 || !bytes) return;
  m_data = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
  if (!m_data) return;
  std::memcpy(m_data, bytes, static_cast<size_t>(size));
  m_bytes = m_data;
  m_capacity = size;
  m_length = size;
}

void NxExMemoryBuffer::readBuffer(void* buffer, NxU32 size) const {
  if (size > static_cast<NxU32>(m_length - m_readOffset)) {
    std::memset(buffer, 0, size);
    m_readOffset = m_length;
    return;
  }
  if (size == 0) return;
  std::memcpy(buffer, m_bytes + m_readOffset, size);
  m_readOffset += static_cast<int32_t>(size);
}

NxStream& NxExMemoryBuffer::storeBuffer(const void* buffer, NxU32 size) {
  // A stream without a block of its own starts an empty one of 2048 bytes; a block too small
  // for the bytes grows to the next 1024 beyond their end, plus 1024.
  if (!buffer && size > 0) return *this;
  const bool owned = m_data != nullptr;
  const int64_t stored = owned ? m_length : 0;
  const int64_t need = stored + size;
  int64_t capacity = owned ? m_capacity : kFirstBlock;
  if (need > capacity) capacity = ((need - kFirstBlock) / kStep + 3) * kStep;
  if (capacity > std::numeric_limits<int32_t>::max()) return *this;
  if (!owned || capacity != m_capacity) {
    uint8_t* block = new (std::nothrow) uint8_t[static_cast<size_t>(capacity)];
    if (!block) return *this;
    if (owned) std::memcpy(block, m_data, static_cast<size_t>(stored));
    delete[] m_data;
    m_data = block;
    m_bytes = block;
    m_capacity = static_cast<int32_t>(capacity);
    if (!owned) {
      m_length = 0;
      m_readOffset = 0;
    }
  }
  if (size > 0) std::memcpy(m_data + m_length, buffer, size);
  m_length = static_cast<int32_t>(need);
  return *this;
}

void NxExMemoryBuffer::SetData(int32_t size, const void* bytes) {
  // A block of the stream's own would no longer be reachable by reads or stores.
  Clear();
  m_bytes = static_cast<const uint8_t*>(bytes);
  m_readOffset = 0;
  m_capacity = size > 0 && bytes ? size : 0;
  m_length = m_capacity;
}

void NxExMemoryBuffer::Clear() {
  delete[] m_data;
  m_data = nullptr;
  m_bytes = nullptr;
  m_readOffset = 0;
  m_capacity = 0;
  m_length = 0;
}

}  // namespace tln
