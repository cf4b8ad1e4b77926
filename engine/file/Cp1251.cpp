/*
 * Lower-cases Windows-1251 bytes and converts text to code page 866. Each byte becomes exactly one
 * byte through a 256-entry table, so text keeps its length. The lower-case table is built at
 * compile time, while the other is filled through iconv on the first ToOemText call and then
 * reused.
 */
#include "engine/file/Cp1251.h"

#include <iconv.h>

#include <array>

namespace tln::fs {
namespace {

constexpr std::array<unsigned char, 256> MakeLowerTable() {
  std::array<unsigned char, 256> t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
  // Capitals sit 32 below their small letters: 'A' 0x41 becomes 0x61.
  for (unsigned i = 'A'; i <= 'Z'; ++i) t[i] = static_cast<unsigned char>(i + 32);
  // А..Я -> а..я.
  for (unsigned i = 0xC0; i <= 0xDF; ++i) t[i] = static_cast<unsigned char>(i + 32);
  // The letters outside the two blocks: Ђ Ѓ Љ Њ Ќ Ћ Џ Ў Ј Ґ Ё Є Ї І Ѕ.
  constexpr unsigned char pairs[][2] = {{0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D},
                                        {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4},
                                        {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE}};
  for (const auto& p : pairs) t[p[0]] = p[1];
  return t;
}

constexpr std::array<unsigned char, 256> kLower = MakeLowerTable();

// Both code pages are single-byte, so one table made through iconv converts any text.
struct OemTable {
  std::array<unsigned char, 256> map{};
  OemTable() {
    // Bytes from 0x80 start as '?', which stays when iconv_open fails or a byte has no conversion.
    for (unsigned i = 0; i < 256; ++i) map[i] = i < 0x80 ? static_cast<unsigned char>(i) : '?';
    iconv_t cd = iconv_open("CP866", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    for (unsigned i = 0x80; i < 256; ++i) {
      char in = static_cast<char>(i);
      char out[4];
      char* inp = &in;
      char* outp = out;
      size_t inLeft = 1;
      size_t outLeft = sizeof out;
      // Returns the descriptor to its initial state, so a failed byte cannot affect the next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1) && outp - out == 1) {
        map[i] = static_cast<unsigned char>(out[0]);
      }
    }
    iconv_close(cd);
  }
};

}  // namespace

unsigned char LowerCp1251(unsigned char c) { return kLower[c]; }

void LowerCp1251(char* text, size_t length) {
  // Where char is signed, 0xC0 would be a negative index without the cast to unsigned char.
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(kLower[static_cast<unsigned char>(text[i])]);
}

CStr ToOemText(const CStr& text) {
  static const OemTable table;
  CStr out(text);
  // The copy is converted in place; null data is returned as it is.
  if (out.data) {
    for (char* p = out.data; *p; ++p) *p = static_cast<char>(table.map[static_cast<unsigned char>(*p)]);
  }
  return out;
}

}  // namespace tln::fs
