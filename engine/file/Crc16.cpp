/*
 * Computes the CRC one byte at a time from a table built at compile time; passing each result back
 * in continues it over further pieces.
 */
#include "engine/file/Crc16.h"

#include <array>

namespace tln::fs {
namespace {

constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    // Bits shifted past 15 are dropped here: i = 1 ends as 0x11021 and is stored as 0x1021.
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

}  // namespace

uint16_t Crc16Update(uint16_t crc, const void* data, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  unsigned value = crc;
  for (size_t i = 0; i < length; ++i) value = ((value << 8) ^ kTable[((value >> 8) ^ p[i]) & 0xFF]) & 0xFFFF;
  return static_cast<uint16_t>(value);
}

}  // namespace tln::fs
