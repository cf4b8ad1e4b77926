#pragma once
// Text in the system's ANSI code page (Windows-1251): lower-casing as the system does it, and
// the conversion to the OEM code page (866) that console output expects.
#include <cstddef>

#include "core/stringtln.h"

namespace tln::fs {

// The lower-case form of one Windows-1251 byte: Latin and Cyrillic capitals, including the
// extra Cyrillic letters above 0x7F; every other byte is its own lower case.
unsigned char LowerCp1251(unsigned char c);

// Lower-cases length bytes of text in place.
void LowerCp1251(char* text, size_t length);

// The text converted from Windows-1251 to code page 866; bytes 866 has no character for
// become '?'.
CStr ToOemText(const CStr& text);

}  // namespace tln::fs
