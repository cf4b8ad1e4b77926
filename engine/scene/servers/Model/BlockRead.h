#pragma once
// Little-endian fields of the binary blocks of "model.bin", read and written through memcpy so
// that no field is read through a cast pointer, whatever the block's alignment.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/maths.h"

namespace tln::block {

inline int32_t GetI32(const uint8_t* p, size_t at) {
  int32_t v;
  std::memcpy(&v, p + at, 4);
  return v;
}
inline uint32_t GetU32(const uint8_t* p, size_t at) {
  uint32_t v;
  std::memcpy(&v, p + at, 4);
  return v;
}
inline float GetF32(const uint8_t* p, size_t at) {
  float v;
  std::memcpy(&v, p + at, 4);
  return v;
}
inline CVector GetVec(const uint8_t* p, size_t at) {
  return CVector(GetF32(p, at), GetF32(p, at + 4), GetF32(p, at + 8));
}
inline void PutI32(uint8_t* p, size_t at, int32_t v) { std::memcpy(p + at, &v, 4); }

}  // namespace tln::block
