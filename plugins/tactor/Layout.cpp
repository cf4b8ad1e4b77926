#include "plugins/tactor/Layout.h"

#include <array>
#include <cstddef>

namespace tln::input {

const ModifierKey kModifierKeys[8] = {
    {0xDC, 0x0100},  // right Windows
    {0xDB, 0x0200},  // left Windows
    {0xB8, 0x0400},  // right Alt
    {0x38, 0x0800},  // left Alt
    {0x36, 0x1000},  // right Shift
    {0x2A, 0x2000},  // left Shift
    {0x9D, 0x4000},  // right Control
    {0x1D, 0x8000},  // left Control
};

namespace {

using Table = std::array<uint8_t, kLayoutSize>;

// Characters from a scan code on, one per byte of the text.
constexpr void Row(Table& t, int first, const char* text) {
  for (int i = 0; text[i]; ++i) t[static_cast<size_t>(first + i)] = static_cast<uint8_t>(text[i]);
}
constexpr void Key(Table& t, int scan, int code) { t[static_cast<size_t>(scan)] = static_cast<uint8_t>(code); }

constexpr Table MakePlain() {
  Table t{};
  Key(t, 0x01, 1);  // Escape
  Row(t, 0x02, "1234567890-=");
  Key(t, 0x0E, 2);  // Backspace
  Key(t, 0x0F, 3);  // Tab
  Row(t, 0x10, "qwertyuiop[]");
  Key(t, 0x1C, 4);  // Enter
  Key(t, 0x1D, 5);  // left Control
  Row(t, 0x1E, "asdfghjkl;'`");
  Key(t, 0x2A, 7);  // left Shift
  Key(t, 0x2B, '\\');
  Row(t, 0x2C, "zxcvbnm,./");
  Key(t, 0x36, 7);  // right Shift
  Key(t, 0x37, '*');
  Key(t, 0x38, 6);  // left Alt
  Key(t, 0x39, ' ');
  Key(t, 0x3A, 8);  // Caps Lock
  for (int f = 0; f < 10; ++f) Key(t, 0x3B + f, 9 + f);  // F1-F10
  Key(t, 0x45, 21);  // Num Lock
  Row(t, 0x47, "789-456+1230.");
  Key(t, 0x57, 19);  // F11
  Key(t, 0x58, 20);  // F12
  Key(t, 0x9D, 5);   // right Control
  Key(t, 0xB3, ',');
  Key(t, 0xB5, '/');
  Key(t, 0xB8, 6);   // right Alt
  Key(t, 0xC7, 23);  // Home
  Key(t, 0xC8, 27);  // Up
  Key(t, 0xC9, 29);  // Page Up
  Key(t, 0xCB, 25);  // Left
  Key(t, 0xCD, 26);  // Right
  Key(t, 0xCF, 24);  // End
  Key(t, 0xD0, 28);  // Down
  Key(t, 0xD1, 30);  // Page Down
  Key(t, 0xD2, 22);  // Insert
  Key(t, 0xD3, 31);  // Delete
  return t;
}

constexpr Table MakeShifted() {
  Table t = MakePlain();
  Row(t, 0x02, "!@#$%^&*()_+");
  Row(t, 0x10, "QWERTYUIOP{}");
  Row(t, 0x1E, "ASDFGHJKL:\"~");
  Key(t, 0x2B, '|');
  Row(t, 0x2C, "ZXCVBNM<>?");
  return t;
}

constexpr Table kPlain = MakePlain();
constexpr Table kShifted = MakeShifted();

}  // namespace

uint16_t ModifierBits(const uint8_t keyState[kLayoutSize]) {
  uint16_t bits = 0;
  for (const ModifierKey& m : kModifierKeys) {
    if (keyState[m.scan]) bits = static_cast<uint16_t>(bits | m.bit);
  }
  return bits;
}

uint16_t TranslateCode(uint16_t code, bool preferUser, const uint8_t* userPlain, const uint8_t* userShifted) {
  const bool shifted = (code & kShiftBits) != 0;
  const uint8_t* user = shifted ? userShifted : userPlain;
  const uint8_t* table = preferUser && user ? user : (shifted ? kShifted.data() : kPlain.data());
  return static_cast<uint16_t>((code & 0xFF00u) | table[code & 0xFFu]);
}

}  // namespace tln::input
