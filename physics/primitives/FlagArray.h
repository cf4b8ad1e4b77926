#pragma once
// Byte flags (0 or 1) that keep count of how many are set and how many are clear.
#include <cstdint>

namespace tln {

class FlagArray {
 public:
  FlagArray() = default;
  FlagArray(const FlagArray&) = delete;
  FlagArray& operator=(const FlagArray&) = delete;
  ~FlagArray() { Release(); }

  // count flags, each set when value is non-zero (an earlier array is released). Gives the
  // count, or 0 with an empty array when count is negative or the bytes cannot be had.
  int32_t Init(int32_t count, int32_t value);
  // Sets the flag (1 for any non-zero value) and gives its address; null, changing nothing,
  // for an index outside the array.
  uint8_t* Set(int32_t index, int32_t value);
  // The flag, 0 outside the array.
  uint8_t Get(int32_t index) const { return Inside(index) ? m_flags[index] : 0; }
  int32_t GetSetCount() const { return m_setCount; }
  int32_t GetClearCount() const { return m_clearCount; }

  void Release();

 private:
  bool Inside(int32_t index) const { return index >= 0 && index < m_size; }

  uint8_t* m_flags = nullptr;
  int32_t m_size = 0;
  int32_t m_setCount = 0;
  int32_t m_clearCount = 0;
};

}  // namespace tln
