// Arbitrary bytes into the text parsers and path helpers: none may crash, hang or read
// outside the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/stringW.h"
#include "core/stringtln.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  // The first byte picks a code page and a delimiter set; the rest is the text.
  static const unsigned kCodePages[] = {0, 1251, 1252, 65001, 932, 936, 950, 65000, 1200, 28591, 20866, 99999};
  static const char* const kDelimiters[] = {",; \t", ",", "", "/\\", "\n"};
  unsigned selector = 0;
  if (size > 0) {
    selector = bytes[0];
    ++bytes;
    --size;
  }
  // A zero-terminated copy of exactly the text (an embedded zero ends it early).
  char* text = new char[size + 1];
  if (size) std::memcpy(text, bytes, size);
  text[size] = 0;

  const CVector v = ParseVector(text);
  const Quaternion q = ParseQuaternion(text);
  (void)v;
  (void)q;

  const CStr s(text);
  std::vector<CStr> tokens;
  SplitString(s, tokens, kDelimiters[selector % (sizeof kDelimiters / sizeof kDelimiters[0])]);
  for (const CStr& t : tokens) {
    if (t.IsEmpty()) __builtin_trap();  // the tokenizer never yields empty tokens
  }

  CStr normal(s);
  NormalizePath(normal);
  CStr os(s);
  ToWindowsPath(os);
  const CStr dir = GetPathDirectory(s);
  const CStr file = GetPathFileName(s);
  if (dir.Length() > s.Length() || file.Length() > s.Length()) __builtin_trap();
  const int last = normal.FindChar('/');
  if (last >= 0) (void)normal.Substr(last, 1);

  const unsigned cp = kCodePages[(selector >> 3) % (sizeof kCodePages / sizeof kCodePages[0])];
  const StrW w = StrW::FromCodePage(text, cp);
  if (w.c_str()[w.Length()] != 0) __builtin_trap();

  delete[] text;
  return 0;
}
