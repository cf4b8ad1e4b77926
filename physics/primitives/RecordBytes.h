#pragma once
// Little-endian fields of the saved records, written and read one by one. The reader never
// passes the bytes it was given: a read that does not fit marks it failed and gives zeros.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tln {

class RecordWriter {
 public:
  explicit RecordWriter(uint8_t* out) : m_out(out) {}
  void U32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m_out[at + size_t(i)] = static_cast<uint8_t>(v >> (8 * i));
  }
  void U16(size_t at, uint16_t v) {
    m_out[at] = static_cast<uint8_t>(v);
    m_out[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  void U8(size_t at, uint8_t v) { m_out[at] = v; }
  void F32(size_t at, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    U32(at, bits);
  }
  void Floats(size_t at, const float* v, size_t count) {
    for (size_t i = 0; i < count; ++i) F32(at + 4 * i, v[i]);
  }
  void Bytes(size_t at, const void* bytes, size_t count) {
    if (count) std::memcpy(m_out + at, bytes, count);
  }

 private:
  uint8_t* m_out;
};

class RecordReader {
 public:
  RecordReader(const void* bytes, size_t size) : m_bytes(static_cast<const uint8_t*>(bytes)), m_size(bytes ? size : 0) {}
  size_t Size() const { return m_size; }
  bool Has(size_t at, size_t count) const { return at <= m_size && count <= m_size - at; }
  uint32_t U32(size_t at) const {
    if (!Fits(at, 4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(m_bytes[at + size_t(i)]) << (8 * i);
    return v;
  }
  uint16_t U16(size_t at) const { return Fits(at, 2) ? uint16_t(m_bytes[at] | (m_bytes[at + 1] << 8)) : 0; }
  uint8_t U8(size_t at) const { return Fits(at, 1) ? m_bytes[at] : 0; }
  float F32(size_t at) const {
    const uint32_t bits = U32(at);
    float v;
    std::memcpy(&v, &bits, 4);
    if (!std::isfinite(v)) m_finite = false;
    return v;
  }
  void Floats(size_t at, float* out, size_t count) const {
    for (size_t i = 0; i < count; ++i) out[i] = F32(at + 4 * i);
  }
  const uint8_t* At(size_t at) const { return m_bytes + at; }
  // Every read fitted, and every float read was finite.
  bool Ok() const { return m_ok && m_finite; }
  bool InBounds() const { return m_ok; }

 private:
  bool Fits(size_t at, size_t count) const {
    if (Has(at, count)) return true;
    m_ok = false;
    return false;
  }
  const uint8_t* m_bytes;
  size_t m_size;
  mutable bool m_ok = true;
  mutable bool m_finite = true;
};

}  // namespace tln
