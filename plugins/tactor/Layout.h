#pragma once
// Key codes and the character layouts. A key record's code word carries the key's DirectInput
// scan code in bits 0-7 and the eight modifier keys in bits 8-15; the host receives the code
// word with the low byte replaced by the layout's character for the scan code (a small
// control code for the keys the interface needs, 0 for the rest).
#include <cstdint>

namespace tln::input {

constexpr int kLayoutSize = 256;
constexpr uint16_t kShiftBits = 0x1000 | 0x2000;  // right and left Shift

// The modifier keys, by the bit each sets in the code word.
struct ModifierKey {
  uint8_t scan;
  uint16_t bit;
};
extern const ModifierKey kModifierKeys[8];

// The modifier bits of a key-state snapshot (a modifier counts when its byte is non-zero).
uint16_t ModifierBits(const uint8_t keyState[kLayoutSize]);

// The code word the host gets: the shifted tables when either Shift bit is set, a user table
// when the user layout is preferred and that table exists, else the built-in one.
uint16_t TranslateCode(uint16_t code, bool preferUser, const uint8_t* userPlain, const uint8_t* userShifted);

}  // namespace tln::input
