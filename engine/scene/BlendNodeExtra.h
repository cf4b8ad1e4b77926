#pragma once
// The optional extension record of an animation blend node, made by the node on demand:
// two times held as doubles, one 64-bit value in two halves and four flag bytes.
#include <cstdint>

namespace tln {

class BlendNodeExtra {
 public:
  void SetTimes(int first, int second) {
    m_first = first;
    m_second = second;
  }
  // Truncated to int, saturating (a NaN gives 0).
  int GetFirstTime() const { return ToInt(m_first); }
  int GetSecondTime() const { return ToInt(m_second); }

  void SetValue(uint32_t low, uint32_t high) { m_value = (static_cast<uint64_t>(high) << 32) | low; }
  uint32_t GetValueLow() const { return static_cast<uint32_t>(m_value); }
  uint32_t GetValueHigh() const { return static_cast<uint32_t>(m_value >> 32); }

  // Flags 0 .. 3; others are ignored (set) or read as 0.
  void SetFlag(int index, uint8_t value) {
    if (index >= 0 && index < 4) m_flags[index] = value;
  }
  uint8_t GetFlag(int index) const { return index >= 0 && index < 4 ? m_flags[index] : 0; }

 private:
  static int ToInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
  }

  uint64_t m_value = 0;
  double m_first = 0.0;
  double m_second = 0.0;
  uint8_t m_flags[4] = {1, 0, 0, 0};
};

}  // namespace tln
