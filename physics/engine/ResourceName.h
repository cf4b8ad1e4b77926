#pragma once
// The name every physics resource keeps in its own 128-byte buffer; the engine's registries use
// a copy of it as their key.
#include <cstddef>
#include <cstring>

namespace tln {

inline constexpr size_t kResourceNameSize = 128;

// Copies the text, cut to the buffer's 127 characters, and returns the position just behind the
// source text's terminating zero. A null text leaves the name and gives null.
inline const char* SetResourceName(char (&name)[kResourceNameSize], const char* text) {
  if (!text) return nullptr;
  const size_t length = std::strlen(text);
  const size_t kept = length < kResourceNameSize - 1 ? length : kResourceNameSize - 1;
  std::memcpy(name, text, kept);
  name[kept] = '\0';
  return text + length + 1;
}

}  // namespace tln
