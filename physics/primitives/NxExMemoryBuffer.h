#pragma once
// The SDK's byte stream over a block of memory: cooked mesh bytes are appended with the store
// operations and read back by the SDK with the read operations, in the machine's byte order.
// The stream owns the block it allocated; one made over the caller's bytes (SetData) only
// reads them.
//
// Reads never pass the stored length: a read that does not fit gives 0 (readBuffer zeroes its
// destination) and leaves the read position at the end. A store that cannot get its block, or
// would grow the stream past 32-bit sizes, writes nothing.
#include <cstdint>

#include "platform/physx/NxPhysics.h"

namespace tln {

class NxExMemoryBuffer final : public NxStream {
 public:
  NxExMemoryBuffer() = default;
  // A copy of size bytes (none when size is not positive or the block cannot be had).
  NxExMemoryBuffer(int32_t size, const void* bytes);
  NxExMemoryBuffer(const NxExMemoryBuffer&) = delete;
  NxExMemoryBuffer& operator=(const NxExMemoryBuffer&) = delete;
  ~NxExMemoryBuffer() override { Clear(); }

  NxU8 readByte() const override { return Read<NxU8>(); }
  NxU16 readWord() const override { return Read<NxU16>(); }
  NxU32 readDword() const override { return Read<NxU32>(); }
  NxF32 readFloat() const override { return Read<NxF32>(); }
  NxF64 readDouble() const override { return Read<NxF64>(); }
  void readBuffer(void* buffer, NxU32 size) const override;
  NxStream& storeByte(NxU8 b) override { return storeBuffer(&b, sizeof b); }
  NxStream& storeWord(NxU16 w) override { return storeBuffer(&w, sizeof w); }
  NxStream& storeDword(NxU32 d) override { return storeBuffer(&d, sizeof d); }
  NxStream& storeFloat(NxF32 f) override { return storeBuffer(&f, sizeof f); }
  NxStream& storeDouble(NxF64 f) override { return storeBuffer(&f, sizeof f); }
  NxStream& storeBuffer(const void* buffer, NxU32 size) override;
  NxU32 getRemaining() const override { return static_cast<NxU32>(m_length - m_readOffset); }

  // Reads the caller's size bytes from their start, without owning them (a block of the
  // stream's own is freed). The first store then leaves them behind for a new block.
  void SetData(int32_t size, const void* bytes);
  int32_t GetSize() const { return m_length; }
  // The stream's own block; null when it has none (also while it reads the caller's bytes).
  const uint8_t* GetData() const { return m_data; }
  int32_t GetCapacity() const { return m_capacity; }
  // Frees the block and empties the stream.
  void Clear();

 private:
  template <class T>
  T Read() const {
    T value;
    readBuffer(&value, sizeof value);
    return value;
  }

  uint8_t* m_data = nullptr;           // owned block
  const uint8_t* m_bytes = nullptr;    // what reads see: the block or the caller's bytes
  mutable int32_t m_readOffset = 0;    // next byte to read, from m_bytes
  int32_t m_capacity = 0;
  int32_t m_length = 0;                // stored bytes; stores append behind them
};

}  // namespace tln
