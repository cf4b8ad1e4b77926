#pragma once
// Wide string of 16-bit characters for interface text, with code-page conversion.
//
// Header code like CStr: buffers come from the kernel hooks so that plug-ins and the
// executable can free each other's strings.
#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/Kernel.h"
#include "core/check.h"
#include "core/stringtln.h"

class StrW {
 public:
  // Null text, no buffer.
  StrW() : data(nullptr), capacity(0) {}

  // A null text still reserves (capacity 32, empty).
  StrW(const char16_t* text) : data(nullptr), capacity(0) {
    const int len = text ? LengthOf(text) : 0;
    Reserve(len + 1);
    if (len && data) std::memcpy(data, text, (static_cast<size_t>(len) + 1) * sizeof(char16_t));
  }

  // Decimal text of the number; the double with three decimals. Both in the C locale.
  explicit StrW(int value) : data(nullptr), capacity(0) {
    char buf[128];
    AssignAscii(buf, tln::str_detail::FormatC(buf, sizeof buf, "%d", value), sizeof buf);
  }
  explicit StrW(double value) : data(nullptr), capacity(0) {
    // The longest "%.3f" of a double (-DBL_MAX) is 313 characters: nothing is cut.
    char buf[320];
    AssignAscii(buf, tln::str_detail::FormatC(buf, sizeof buf, "%.3f", value), sizeof buf);
  }

  // A copy of an empty string allocates nothing.
  StrW(const StrW& other) : data(nullptr), capacity(0) {
    const int len = other.Length();
    if (len == 0) return;
    Reserve(len + 1);
    if (data) std::memcpy(data, other.data, (static_cast<size_t>(len) + 1) * sizeof(char16_t));
  }

  StrW& operator=(const StrW& other) {
    if (this == &other) return *this;
    const int len = other.Length();
    if (len == 0) {
      if (data) data[0] = 0;
      return *this;
    }
    Reserve(len + 1);
    if (data) std::memcpy(data, other.data, (static_cast<size_t>(len) + 1) * sizeof(char16_t));
    return *this;
  }

  // This text followed by other's, in a new buffer of exactly the joined length + 1; other may
  // be this string. A refused buffer leaves the string as it was and gives false.
  bool Append(const StrW& other) {
    const int a = Length();
    const int b = other.Length();
    const size_t size = static_cast<size_t>(a) + static_cast<size_t>(b) + 1;
    if (size > static_cast<size_t>(INT32_MAX)) return false;
    char16_t* block = static_cast<char16_t*>(Alloc(size * sizeof(char16_t)));
    if (!block) return false;
    if (a) std::memcpy(block, data, static_cast<size_t>(a) * sizeof(char16_t));
    if (b) std::memcpy(block + a, other.data, static_cast<size_t>(b) * sizeof(char16_t));
    block[a + b] = 0;
    if (data) Free(data);
    data = block;
    capacity = static_cast<int32_t>(size);
    return true;
  }

  ~StrW() {
    if (data) Free(data);
    data = nullptr;
    capacity = 0;
  }

  // Empties the string and makes room for at least n characters: capacity (n / 32 + 1) x 32,
  // a new buffer only when the old one is smaller. When the buffer is refused the string is
  // left null (capacity 0), so callers test data after it.
  void Reserve(int n) {
    if (n < 0) n = 0;
    const int size = static_cast<int>((static_cast<int64_t>(n) / 32 + 1) * 32);
    if (capacity < size || !data) {
      if (data) Free(data);
      data = static_cast<char16_t*>(Alloc(static_cast<size_t>(size) * sizeof(char16_t)));
      capacity = data ? size : 0;
    }
    if (data) data[0] = 0;
  }

  int Length() const { return data ? LengthOf(data) : 0; }
  bool IsEmpty() const { return !data || data[0] == 0; }
  const char16_t* c_str() const { return data ? data : u""; }

  char16_t operator[](int i) const {
    const auto length = [this] { return Length(); };
    TLN_CHECK_AT(i >= 0 && i < length(), "core/stringW");
    return data[i];
  }
  char16_t& operator[](int i) {
    const auto length = [this] { return Length(); };
    TLN_CHECK_AT(i >= 0 && i < length(), "core/stringW");
    return data[i];
  }

  // Converts text in a Windows code page (0: the system default, UTF-8 here) through iconv,
  // in 16-bit units (characters outside the basic plane become surrogate pairs). Bytes that
  // are not valid in the code page, or that it leaves undefined, become U+FFFD; an unknown code
  // page or a null text gives the empty string, and so does a refused buffer (then null).
  static StrW FromCodePage(const char* text, unsigned codePage);
  // The iconv name of a Windows code page (the one table of them); buf holds a made-up
  // "CP<n>" or "ISO-8859-<n>".
  static const char* CodePageName(unsigned codePage, char* buf, size_t size);

  // Layout shared with the plug-ins: text pointer (null or a heap block), count of characters.
  char16_t* data;
  int32_t capacity;

 private:
  static void* Alloc(size_t size) { return g_Kernel->m_fnAlloc(size, nullptr, 0); }
  static void Free(void* p) { g_Kernel->m_fnFree(p, nullptr, 0); }

  // Widens the n ASCII characters of buf (a formatted number; n as snprintf gave it).
  void AssignAscii(const char* buf, int n, size_t size) {
    if (n < 0) n = 0;
    if (static_cast<size_t>(n) >= size) n = static_cast<int>(size) - 1;
    Reserve(n + 1);
    if (!data) return;
    for (int i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(buf[i]);
    data[n] = 0;
  }

  static int LengthOf(const char16_t* s) {
    const char16_t* p = s;
    while (*p) ++p;
    return static_cast<int>(p - s);
  }
};

static_assert(sizeof(StrW) == 16, "pointer and 32-bit capacity, padded to 8");

inline const char* StrW::CodePageName(unsigned codePage, char* buf, size_t size) {
  switch (codePage) {
    case 0:      // the system's ANSI code page
    case 1:      // its OEM code page
    case 3:      // the thread's code page
    case 65001:
      return "UTF-8";
    case 2:
    case 10000:
      return "MACINTOSH";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 54936: return "GB18030";
    case 65000: return "UTF-7";
    default:
      break;
  }
  if (codePage >= 28591 && codePage <= 28599) {
    std::snprintf(buf, size, "ISO-8859-%u", codePage - 28590);
  } else {
    std::snprintf(buf, size, "CP%u", codePage);
  }
  return buf;
}

inline StrW StrW::FromCodePage(const char* text, unsigned codePage) {
  StrW result;
  char nameBuf[24];
  const char* name = CodePageName(codePage, nameBuf, sizeof nameBuf);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  const char* wide = "UTF-16BE";
#else
  const char* wide = "UTF-16LE";
#endif
  const iconv_t cd = text ? iconv_open(wide, name) : reinterpret_cast<iconv_t>(-1);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    result.Reserve(0);
    return result;
  }

  // One input byte gives at most one 16-bit unit in nearly every code page; the buffer grows
  // when a conversion says otherwise.
  size_t inLeft = std::strlen(text);
  size_t units = inLeft + 8;
  char16_t* buf = static_cast<char16_t*>(Alloc(units * sizeof(char16_t)));
  if (!buf) {
    iconv_close(cd);
    return result;
  }
  size_t count = 0;
  bool refused = false;
  char* in = const_cast<char*>(text);
  const auto grow = [&] {
    const size_t more = units * 2;
    char16_t* bigger = static_cast<char16_t*>(Alloc(more * sizeof(char16_t)));
    if (!bigger) {
      refused = true;
      return false;
    }
    std::memcpy(bigger, buf, count * sizeof(char16_t));
    Free(buf);
    buf = bigger;
    units = more;
    return true;
  };
  // Converts from `in` (or flushes the shift state when flush is set) until done.
  const auto run = [&](bool flush) {
    while (!refused) {
      char* out = reinterpret_cast<char*>(buf + count);
      size_t outLeft = (units - count) * sizeof(char16_t);
      const size_t before = outLeft;
      const size_t r = flush ? iconv(cd, nullptr, nullptr, &out, &outLeft) : iconv(cd, &in, &inLeft, &out, &outLeft);
      count += (before - outLeft) / sizeof(char16_t);
      if (r != static_cast<size_t>(-1)) return;
      const int err = errno;
      if (err == E2BIG) {
        if (!grow()) return;
        continue;
      }
      if (flush) return;
      // Invalid byte, or an incomplete sequence at the end: replace it and go on.
      if (count + 1 >= units && !grow()) return;
      buf[count++] = 0xFFFD;
      if (err == EILSEQ && inLeft > 0) {
        ++in;
        --inLeft;
        continue;
      }
      inLeft = 0;
      return;
    }
  };
  if (inLeft > 0) run(false);
  run(true);
  iconv_close(cd);

  if (!refused && count < static_cast<size_t>(INT32_MAX)) result.Reserve(static_cast<int>(count) + 1);
  if (result.data) {
    if (count) std::memcpy(result.data, buf, count * sizeof(char16_t));
    result.data[count] = 0;
  }
  Free(buf);
  return result;
}
