#pragma once
// CRC-16 as package headers carry it: polynomial 0x1021, initial value 0, most significant
// bit first, no reflection and no final XOR (the XMODEM variant).
#include <cstddef>
#include <cstdint>

namespace tln::fs {

// Continues crc over length bytes; start with 0.
uint16_t Crc16Update(uint16_t crc, const void* data, size_t length);

}  // namespace tln::fs
