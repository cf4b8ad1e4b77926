/*
 * Getters and putters at fixed offsets form the base layer; the append functions and the Writer
 * and Reader cursors are built on them. Nothing here checks bounds, so the caller must know that
 * the whole field lies inside the buffer. Each cursor borrows its buffer and keeps only a start
 * pointer and a position.
 */
#pragma once
// The fields of every binary record the engine saves or loads (packages, chunk files, demos,
// "model.bin" blocks, the saved scene graph and node states): little-endian whatever the host,
// read and written through memcpy so that no field is read through a cast pointer, whatever
// the record's alignment. `at` is a byte offset from p.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/maths.h"

namespace tln::block {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "records are read and written on little- or big-endian hosts only");

// Swapping bytes is its own inverse, so this one conversion serves loads and stores alike; on a
// little-endian host it returns v unchanged.
inline uint32_t FromLittle(uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}
inline uint64_t FromLittle(uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline uint16_t GetU16(const uint8_t* p, size_t at = 0) {
  // Assembled by value from single bytes, so no host-dependent swap is needed: bytes 34 12 (hex)
  // give 0x1234.
  return static_cast<uint16_t>(p[at] | p[at + 1] << 8);
}
inline uint32_t GetU32(const uint8_t* p, size_t at = 0) {
  uint32_t v;
  std::memcpy(&v, p + at, 4);
  return FromLittle(v);
}
inline int32_t GetI32(const uint8_t* p, size_t at = 0) { return static_cast<int32_t>(GetU32(p, at)); }
// The bit pattern is carried over unchanged; a value cast from the integer would convert the
// number instead.
inline float GetF32(const uint8_t* p, size_t at = 0) { return std::bit_cast<float>(GetU32(p, at)); }
inline double GetF64(const uint8_t* p, size_t at = 0) {
  uint64_t v;
  std::memcpy(&v, p + at, 8);
  return std::bit_cast<double>(FromLittle(v));
}
// Takes 12 bytes, with x, y and z at offsets 0, 4 and 8, matching PutVec.
inline CVector GetVec(const uint8_t* p, size_t at = 0) {
  return CVector(GetF32(p, at), GetF32(p, at + 4), GetF32(p, at + 8));
}
// Takes 16 bytes with w last, the same order PutQuat stores.
inline Quaternion GetQuat(const uint8_t* p, size_t at = 0) {
  return Quaternion(GetF32(p, at), GetF32(p, at + 4), GetF32(p, at + 8), GetF32(p, at + 12));
}

inline void PutU16(uint8_t* p, size_t at, uint16_t v) {
  p[at] = static_cast<uint8_t>(v);
  p[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, size_t at, uint32_t v) {
  // Converts the by-value copy, so the caller's number keeps its host order.
  v = FromLittle(v);
  std::memcpy(p + at, &v, 4);
}
inline void PutI32(uint8_t* p, size_t at, int32_t v) { PutU32(p, at, static_cast<uint32_t>(v)); }
inline void PutF32(uint8_t* p, size_t at, float v) { PutU32(p, at, std::bit_cast<uint32_t>(v)); }
inline void PutF64(uint8_t* p, size_t at, double v) {
  const uint64_t u = FromLittle(std::bit_cast<uint64_t>(v));
  std::memcpy(p + at, &u, 8);
}
inline void PutVec(uint8_t* p, size_t at, const CVector& v) {
  PutF32(p, at, v.x);
  PutF32(p, at + 4, v.y);
  PutF32(p, at + 8, v.z);
}
inline void PutQuat(uint8_t* p, size_t at, const Quaternion& q) {
  PutF32(p, at, q.x);
  PutF32(p, at + 4, q.y);
  PutF32(p, at + 8, q.z);
  PutF32(p, at + 12, q.w);
}
// A field appended to a record that grows as it is written.
inline void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  // The old size is the new field's offset and must be taken before the resize. The data pointer
  // is fetched only afterwards, because growing the vector may move its storage.
  const size_t at = out.size();
  out.resize(at + 4);
  PutU32(out.data(), at, v);
}
inline void AppendF32(std::vector<uint8_t>& out, float v) { AppendU32(out, std::bit_cast<uint32_t>(v)); }

// Fields one after another from a start; the caller has made sure every field fits.
class Writer {
 public:
  // The buffer must stay in place while the Writer is used; growing a vector underneath it would
  // leave m_at dangling.
  explicit Writer(uint8_t* at) : m_at(at) {}
  void I32(int32_t v) { Advance(4, [&](uint8_t* p) { PutI32(p, 0, v); }); }
  void F32(float v) { Advance(4, [&](uint8_t* p) { PutF32(p, 0, v); }); }
  void U8(uint8_t v) { Advance(1, [&](uint8_t* p) { *p = v; }); }
  void Vec(const CVector& v) {
    F32(v.x);
    F32(v.y);
    F32(v.z);
  }
  // Sixteen floats, 64 bytes, row by row: element [1][2] lands (1 * 4 + 2) * 4 = 24 bytes after
  // the start. Reader::Mat relies on the same order.
  void Mat(const Matrix44& m) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) F32(m.m[r][c]);
  }
  void Zeros(size_t n) {
    std::memset(m_at + m_pos, 0, n);
    m_pos += n;
  }
  uint8_t* Here() const { return m_at + m_pos; }
  // Unlike Zeros, this leaves the bytes passed over as they were.
  void Skip(size_t n) { m_pos += n; }
  size_t Pos() const { return m_pos; }

 private:
  template <class Put>
  void Advance(size_t n, Put put) {
    // The field is stored at the old position before the position moves past it.
    put(m_at + m_pos);
    m_pos += n;
  }
  uint8_t* m_at;
  size_t m_pos = 0;
};

class Reader {
 public:
  explicit Reader(const uint8_t* at) : m_at(at) {}
  // The argument is evaluated before Advance runs, so the value comes from the old position and
  // m_pos moves only afterwards.
  int32_t I32() { return Advance(4, GetI32(m_at, m_pos)); }
  float F32() { return Advance(4, GetF32(m_at, m_pos)); }
  uint8_t U8() { return m_at[m_pos++]; }
  CVector Vec() {
    // Separate declarators are initialised left to right. Three F32 calls written directly as
    // constructor arguments could run in any order and mix up the components.
    const float x = F32(), y = F32(), z = F32();
    return CVector(x, y, z);
  }
  Matrix44 Mat() {
    Matrix44 m;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m.m[r][c] = F32();
    return m;
  }
  // The position is absolute from the start pointer, so it can go backwards as well as forwards.
  void Seek(size_t pos) { m_pos = pos; }
  const uint8_t* Here() const { return m_at + m_pos; }
  size_t Pos() const { return m_pos; }

 private:
  template <class T>
  T Advance(size_t n, T value) {
    m_pos += n;
    return value;
  }
  const uint8_t* m_at;
  size_t m_pos = 0;
};

}  // namespace tln::block
