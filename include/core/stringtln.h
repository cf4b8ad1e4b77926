#pragma once
// The engine's 8-bit string and the small text parsers built on it.
//
// Everything here is header code: plug-ins build CStr values with this same header and hand
// them to the kernel (and back), so both sides must take heap blocks from the kernel's hooks
// and agree on the layout below.
#include <locale.h>

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/Kernel.h"
#include "core/check.h"
#include "core/maths.h"

namespace tln::str_detail {

// Every heap block of a string goes through the kernel hooks with no source position.
inline void* Alloc(size_t size) { return g_Kernel->m_fnAlloc(size, nullptr, 0); }
inline void Free(void* p) { g_Kernel->m_fnFree(p, nullptr, 0); }

// Heap block for `need` bytes: the next multiple of 32 strictly above it.
inline int BlockSize(int need) { return static_cast<int>((static_cast<int64_t>(need) / 32 + 1) * 32); }

// The longest text a string holds: its block, the next multiple of 32 above the length and
// its terminator, must still fit the 32-bit capacity. Longer texts are refused.
constexpr size_t kMaxLength = static_cast<size_t>(INT_MAX) - 33;

// Non-zero while this thread must not write to the log: while it reports a refusal, or while
// it holds the log's own lock (the log echoes its lines through strings).
inline thread_local int t_quietRefusals = 0;

struct QuietRefusals {
  QuietRefusals() { ++t_quietRefusals; }
  ~QuietRefusals() { --t_quietRefusals; }
  QuietRefusals(const QuietRefusals&) = delete;
  QuietRefusals& operator=(const QuietRefusals&) = delete;
};

// One log line for a text or block a string refused.
[[gnu::cold, gnu::noinline]] inline void ReportRefusal(const char* what, size_t bytes, const char* outcome) {
  if (t_quietRefusals || !g_Kernel) return;
  QuietRefusals quiet;
  g_Kernel->LogPrintf("CStr: %s of %zu bytes refused; %s", what, bytes, outcome);
}
inline void RefuseText(size_t length) { ReportRefusal("a text", length, "the string is left empty"); }
inline void RefuseBlock(size_t size) { ReportRefusal("a block", size, "the string is left empty"); }

// Files and messages use the C locale whatever the program's global locale is.
inline locale_t CLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// vsnprintf in the C locale; the switch is per thread, so other threads are not disturbed.
inline int VFormatC(char* buf, size_t size, const char* format, va_list args) {
  const locale_t c = CLocale();
  const locale_t prev = c ? uselocale(c) : static_cast<locale_t>(0);
  const int n = std::vsnprintf(buf, size, format ? format : "", args);
  if (c) uselocale(prev);
  return n;
}

__attribute__((format(printf, 3, 4))) inline int FormatC(char* buf, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = VFormatC(buf, size, format, args);
  va_end(args);
  return n;
}

inline double StrToDouble(const char* s) {
  const locale_t c = CLocale();
  return c ? strtod_l(s, nullptr, c) : std::strtod(s, nullptr);
}

// atoi's reading (leading blanks, sign, digits; garbage gives 0), without its overflow.
inline int StrToInt(const char* s) {
  const locale_t c = CLocale();
  const long v = c ? strtol_l(s, nullptr, 10, c) : std::strtol(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// A double outside the float range becomes an infinity instead of an undefined conversion.
inline float ToFloat(double d) {
  if (d > FLT_MAX) return HUGE_VALF;
  if (d < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(d);
}

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace tln::str_detail

class CStr {
 public:
  static constexpr int kInlineCapacity = 30;
  // Longer texts are refused: the string is left empty and the refusal logged.
  static constexpr size_t kMaxLength = tln::str_detail::kMaxLength;

  // Null text, no buffer: arrays of strings are built with it and allocate nothing.
  CStr() : data(nullptr), capacity(0) {}

  CStr(const char* text) : data(nullptr), capacity(0) {
    if (!text) {
      SetInlineEmpty();
      return;
    }
    const size_t len = std::strlen(text);
    if (!ReserveLength(len)) return;
    std::memcpy(data, text, len + 1);
  }

  CStr(const char* text, int length) : data(nullptr), capacity(0) {
    if (!text || length <= 0) {
      SetInlineEmpty();
      return;
    }
    if (!ReserveLength(static_cast<size_t>(length))) return;
    // Copy at most `length` bytes, stopping at a zero byte, and zero the rest.
    const size_t n = strnlen(text, static_cast<size_t>(length));
    std::memcpy(data, text, n);
    std::memset(data + n, 0, static_cast<size_t>(length) - n + 1);
  }

  // A copy of an empty string allocates nothing and leaves the inline buffer unset.
  CStr(const CStr& other) : data(nullptr), capacity(0) {
    const size_t len = other.ByteLength();
    if (len == 0 || !ReserveLength(len)) return;
    std::memcpy(data, other.data, len + 1);
  }

  explicit CStr(char c) : data(buffer), capacity(kInlineCapacity) {
    buffer[0] = c;
    buffer[1] = 0;
  }

  explicit CStr(int value) : data(nullptr), capacity(0) { AssignNumber("%d", value); }
  explicit CStr(unsigned value) : data(nullptr), capacity(0) { AssignNumber("%u", value); }
  explicit CStr(float value) : data(nullptr), capacity(0) { AssignNumber("%.3f", static_cast<double>(value)); }
  explicit CStr(double value) : data(nullptr), capacity(0) { AssignNumber("%.3f", value); }
  explicit CStr(const CVector& v) : data(nullptr), capacity(0) {
    AssignNumber("%.3f %.3f %.3f", static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z));
  }

  ~CStr() {
    FreeHeap();
    data = nullptr;
    capacity = 0;
  }

  CStr& operator=(const CStr& other) {
    if (this == &other) return *this;
    const size_t len = other.ByteLength();
    if (len == 0) {
      FreeHeap();
      SetInlineEmpty();
      return *this;
    }
    if (!ReserveLength(len)) return *this;
    std::memcpy(data, other.data, len + 1);
    return *this;
  }

  // Empties the string and guarantees room for n bytes; the old text is not kept. False when
  // the room is refused (more than kMaxLength + 1 bytes, or no memory): the string is then the
  // empty inline text, so its capacity still tells what may be written.
  bool Reserve(int n) {
    if (n <= kInlineCapacity) {
      FreeHeap();
      SetInlineEmpty();
      return true;
    }
    if (static_cast<size_t>(n) - 1 > kMaxLength) [[unlikely]] return RefuseText(static_cast<size_t>(n) - 1);
    return ReserveBlock(n);
  }

  // Appends in place; when the joined text is refused (too long, or no memory for its block)
  // the string keeps its own text.
  CStr& operator+=(const CStr& other) {
    const size_t a = ByteLength();
    const size_t b = other.ByteLength();
    // It fits the buffer, whose capacity is an int: no length to check.
    if (data && a + b < static_cast<size_t>(capacity)) {
      // Source [0, a) and destination [a, a + b) never overlap, even for self-append.
      if (b) std::memcpy(data + a, other.data, b);
      data[a + b] = 0;
      return *this;
    }
    return AppendToNewBlock(other, a, b);
  }

  bool operator==(const char* text) const { return std::strcmp(c_str(), text ? text : "") == 0; }
  bool operator!=(const CStr& other) const { return std::strcmp(c_str(), other.c_str()) != 0; }
  bool operator!=(const char* text) const { return std::strcmp(c_str(), text ? text : "") != 0; }
  // strcmp orders by unsigned bytes; a null text orders as the empty one.
  bool operator<(const CStr& other) const { return std::strcmp(c_str(), other.c_str()) < 0; }

  // Scanned each time: the length is not cached. A string holds at most kMaxLength bytes;
  // a longer text put behind `data` by hand reads as INT_MAX.
  int Length() const {
    const size_t n = ByteLength();
    return n < static_cast<size_t>(INT_MAX) ? static_cast<int>(n) : INT_MAX;
  }
  bool IsEmpty() const { return !data || data[0] == 0; }

  // The text, never null (a null text reads as "").
  const char* c_str() const { return data ? data : ""; }

  // Index of the first occurrence at or after start, else -1 (also for a start outside the text).
  int Find(const char* pattern, int start = 0) const {
    if (!data || start < 0 || start > Length()) return -1;
    const char* p = std::strstr(data + start, pattern ? pattern : "");
    return p ? static_cast<int>(p - data) : -1;
  }
  int Find(const CStr& pattern, int start = 0) const { return Find(pattern.c_str(), start); }

  int FindChar(char c, int start = 0) const {
    if (!data || c == 0 || start < 0 || start > Length()) return -1;
    const char* p = std::strchr(data + start, c);
    return p ? static_cast<int>(p - data) : -1;
  }

  // count bytes from pos; -1 (any negative count) takes the rest of the text.
  CStr Substr(int pos, int npos = -1) const {
    const auto length = [this] { return Length(); };
    TLN_CHECK_AT(pos >= 0, "core/stringtln");
    if (npos < 0) npos = length() - pos;
    TLN_CHECK_AT((npos - pos) <= length(), "core/stringtln");
    // A position past the text is not a valid call; it gives the empty text, never a read
    // behind the terminator.
    const int len = length();
    if (pos >= len || npos <= 0) return CStr("");
    const int n = npos < len - pos ? npos : len - pos;
    CStr result;
    if (!result.Reserve(n + 1)) return result;
    std::memcpy(result.data, data + pos, static_cast<size_t>(n));
    result.data[n] = 0;
    return result;
  }

  // Only 'A'..'Z' and 'a'..'z' change, as in the C locale; a null text stays null.
  void ToLower() {
    if (!data) return;
    for (char* p = data; *p; ++p) *p = tln::str_detail::LowerAscii(*p);
  }
  void MakeUpper() {
    if (!data) return;
    for (char* p = data; *p; ++p) *p = tln::str_detail::UpperAscii(*p);
  }

  // printf-style, C locale; texts of any length format whole. Returns the new length.
  __attribute__((format(printf, 2, 3))) int Format(const char* format, ...) {
    char local[1024];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = tln::str_detail::VFormatC(local, sizeof local, format, args);
    va_end(args);
    if (n < 0) {
      n = 0;
      local[0] = 0;
    }
    if (n < static_cast<int>(sizeof local)) {
      if (n == 0) {
        FreeHeap();
        SetInlineEmpty();
      } else if (Reserve(n + 1)) {
        std::memcpy(data, local, static_cast<size_t>(n) + 1);
      } else {
        n = 0;
      }
    } else {
      // Formatted into a new block before the old one goes: an argument may point into it.
      char* block = nullptr;
      int size = 0;
      if (static_cast<size_t>(n) > kMaxLength) {
        tln::str_detail::RefuseText(static_cast<size_t>(n));
      } else {
        size = tln::str_detail::BlockSize(n + 1);
        block = static_cast<char*>(tln::str_detail::Alloc(static_cast<size_t>(size)));
        if (!block) tln::str_detail::RefuseBlock(static_cast<size_t>(size));
      }
      if (!block) {
        FreeHeap();
        SetInlineEmpty();
        va_end(again);
        return 0;
      }
      tln::str_detail::VFormatC(block, static_cast<size_t>(n) + 1, format, again);
      FreeHeap();
      data = block;
      capacity = size;
    }
    va_end(again);
    return n;
  }

  // Layout shared with the plug-ins: text pointer (null, the inline buffer or a heap block),
  // byte capacity of that buffer (30 for the inline one), then the inline buffer.
  char* data;
  int32_t capacity;
  char buffer[32];

 private:
  size_t ByteLength() const { return data ? std::strlen(data) : 0; }

  // Room for a text of `length` bytes and its terminator; refused above kMaxLength.
  bool ReserveLength(size_t length) {
    if (length > kMaxLength) [[unlikely]] return RefuseText(length);
    const int n = static_cast<int>(length) + 1;
    if (n <= kInlineCapacity) {
      FreeHeap();
      SetInlineEmpty();
      return true;
    }
    return ReserveBlock(n);
  }

  // Reserve for more than the inline buffer and at most kMaxLength + 1 bytes.
  bool ReserveBlock(int n) {
    const int size = tln::str_detail::BlockSize(n);
    if (capacity < size || !data) {
      FreeHeap();
      data = static_cast<char*>(tln::str_detail::Alloc(static_cast<size_t>(size)));
      if (!data) [[unlikely]] return RefuseBlock(static_cast<size_t>(size));
      capacity = size;
    }
    data[0] = 0;
    return true;
  }

  // The joined text of a bytes of this string and b of other in a new block.
  [[gnu::noinline]] CStr& AppendToNewBlock(const CStr& other, size_t a, size_t b) {
    if (a + b > kMaxLength) [[unlikely]] return RefuseAppend("a joined text", a + b);
    const int size = tln::str_detail::BlockSize(static_cast<int>(a + b + 1));
    char* block = static_cast<char*>(tln::str_detail::Alloc(static_cast<size_t>(size)));
    if (!block) [[unlikely]] return RefuseAppend("a block", static_cast<size_t>(size));
    if (a) std::memcpy(block, data, a);
    if (b) std::memcpy(block + a, other.data, b);
    block[a + b] = 0;
    // Only now may the old buffer go: `other` may be this very string.
    FreeHeap();
    data = block;
    capacity = size;
    return *this;
  }

  // The refusals: the string is left empty (an append leaves it as it was), one log line.
  [[gnu::cold, gnu::noinline]] bool RefuseText(size_t length) {
    FreeHeap();
    SetInlineEmpty();
    tln::str_detail::RefuseText(length);
    return false;
  }
  [[gnu::cold, gnu::noinline]] bool RefuseBlock(size_t size) {
    SetInlineEmpty();
    tln::str_detail::RefuseBlock(size);
    return false;
  }
  [[gnu::cold, gnu::noinline]] CStr& RefuseAppend(const char* what, size_t bytes) {
    tln::str_detail::ReportRefusal(what, bytes, "the string keeps its own text");
    return *this;
  }

  void FreeHeap() {
    if (data && data != buffer) tln::str_detail::Free(data);
    data = nullptr;
    capacity = 0;
  }

  void SetInlineEmpty() {
    data = buffer;
    capacity = kInlineCapacity;
    buffer[0] = 0;
  }

  __attribute__((format(printf, 2, 3))) void AssignNumber(const char* format, ...) {
    char local[128];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = tln::str_detail::VFormatC(local, sizeof local, format, args);
    va_end(args);
    if (n < 0) n = 0;
    if (!Reserve(n + 1)) {
      va_end(again);
      return;
    }
    if (n < static_cast<int>(sizeof local)) {
      std::memcpy(data, local, static_cast<size_t>(n));
      data[n] = 0;
    } else {
      // Large doubles have hundreds of digits: format straight into the reserved block.
      tln::str_detail::VFormatC(data, static_cast<size_t>(n) + 1, format, again);
    }
    va_end(again);
  }
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
static_assert(offsetof(CStr, data) == 0);
static_assert(offsetof(CStr, capacity) == sizeof(void*));
static_assert(offsetof(CStr, buffer) == sizeof(void*) + 4);
static_assert(sizeof(CStr) == 48, "pointer, 32-bit capacity, 32-byte buffer, padded to 8");
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

inline bool operator==(const CStr& a, const CStr& b) { return std::strcmp(a.c_str(), b.c_str()) == 0; }
inline bool operator==(const char* a, const CStr& b) { return std::strcmp(a ? a : "", b.c_str()) == 0; }

// Every composed message is built this way: a copy of the first, then an append.
inline CStr operator+(const CStr& a, const CStr& b) {
  CStr result(a);
  result += b;
  return result;
}

// Reserves 1024 bytes (capacity 1056) and formats straight into them, growing for longer texts.
__attribute__((format(printf, 1, 2))) inline CStr FormatStr(const char* format, ...) {
  CStr result;
  if (!result.Reserve(1024)) return result;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = tln::str_detail::VFormatC(result.data, static_cast<size_t>(result.capacity), format, args);
  va_end(args);
  if (n < 0) {
    result.data[0] = 0;
  } else if (n >= result.capacity) {
    if (static_cast<size_t>(n) > CStr::kMaxLength) {
      result.Reserve(0);
      tln::str_detail::RefuseText(static_cast<size_t>(n));
    } else if (result.Reserve(n + 1)) {
      tln::str_detail::VFormatC(result.data, static_cast<size_t>(result.capacity), format, again);
    }
  }
  va_end(again);
  return result;
}

// Logical file names: '/' separators, lower case; a null text becomes the empty inline text.
inline void NormalizePath(CStr& path) {
  if (!path.data) {
    path.Reserve(0);
    return;
  }
  for (char* p = path.data; *p; ++p) {
    if (*p == '\\') *p = '/';
  }
  path.ToLower();
}

// Names handed to the operating system: '\\' separators, lower case.
inline void ToWindowsPath(CStr& path) {
  if (!path.data) return;
  for (char* p = path.data; *p; ++p) {
    if (*p == '/') *p = '\\';
  }
  path.ToLower();
}

// The normalised text before the last '/'; without any '/' an unchanged copy of the input.
inline CStr GetPathDirectory(const CStr& path) {
  CStr normal(path);
  NormalizePath(normal);
  const char* slash = std::strrchr(normal.c_str(), '/');
  if (!slash) return CStr(path);
  return normal.Substr(0, static_cast<int>(slash - normal.c_str()));
}

// The normalised text after the last '/'; without any '/' an unchanged copy of the input.
inline CStr GetPathFileName(const CStr& path) {
  CStr normal(path);
  NormalizePath(normal);
  const char* slash = std::strrchr(normal.c_str(), '/');
  if (!slash) return CStr(path);
  return normal.Substr(static_cast<int>(slash - normal.c_str()) + 1);
}

// Replaces the contents of out with the tokens of text between any of the delimiter characters.
inline void SplitString(const CStr& text, std::vector<CStr>& out, const char* delimiters) {
  out.clear();
  const int len = text.Length();
  if (len == 0) return;
  char* copy = static_cast<char*>(tln::str_detail::Alloc(static_cast<size_t>(len) + 1));
  if (!copy) {
    tln::str_detail::ReportRefusal("a block", static_cast<size_t>(len) + 1, "no tokens are split");
    return;
  }
  std::memcpy(copy, text.data, static_cast<size_t>(len) + 1);
  const char* delims = delimiters ? delimiters : "";
  char* state = nullptr;
  for (char* token = strtok_r(copy, delims, &state); token; token = strtok_r(nullptr, delims, &state)) {
    out.push_back(CStr(token));
  }
  tln::str_detail::Free(copy);
}

namespace tln::str_detail {

// strtod's value of the text from p to end, read from a copy of its own; false when no copy
// could be made.
inline bool TokenToDouble(const char* p, const char* end, double* out) {
  const size_t len = static_cast<size_t>(end - p);
  char local[64];
  char* copy = len < sizeof local ? local : static_cast<char*>(Alloc(len + 1));
  if (!copy) {
    ReportRefusal("a block", len + 1, "a number is not read");
    return false;
  }
  std::memcpy(copy, p, len);
  copy[len] = '\0';
  *out = StrToDouble(copy);
  if (copy != local) Free(copy);
  return true;
}

// Reads up to count numbers, separated by any of ",; \t", into out[0..count); the rest stay.
// A plain finite decimal converts in place (from_chars rounds as strtod does); any other token
// goes to strtod, so every value is strtod's.
inline void ParseFloats(const char* text, float* const* out, int count) {
  if (!text) return;
  const auto delimiter = [](char c) { return c == ',' || c == ';' || c == ' ' || c == '\t'; };
  const char* p = text;
  for (int i = 0; i < count;) {
    while (*p && delimiter(*p)) ++p;
    if (!*p) break;
    const char* end = p;
    while (*end && !delimiter(*end)) ++end;
    double d = 0.0;
    const std::from_chars_result r = std::from_chars(p, end, d);
    const bool plain = r.ec == std::errc() && r.ptr == end && std::isfinite(d);
    if (plain || TokenToDouble(p, end, &d)) *out[i] = ToFloat(d);
    ++i;
    p = end;
  }
}

}  // namespace tln::str_detail

// "x y z" (or with ',', ';', tabs); missing components are 0, further ones ignored.
inline CVector ParseVector(const char* text) {
  CVector v(0.0f, 0.0f, 0.0f);
  float* const out[3] = {&v.x, &v.y, &v.z};
  tln::str_detail::ParseFloats(text, out, 3);
  return v;
}
inline CVector ParseVector(const CStr& text) { return ParseVector(text.data); }

// "x y z w"; missing trailing components keep the identity's values.
inline Quaternion ParseQuaternion(const char* text) {
  Quaternion q(0.0f, 0.0f, 0.0f, 1.0f);
  float* const out[4] = {&q.x, &q.y, &q.z, &q.w};
  tln::str_detail::ParseFloats(text, out, 4);
  return q;
}
inline Quaternion ParseQuaternion(const CStr& text) { return ParseQuaternion(text.data); }

inline CStr QuaternionToStr(const Quaternion& q, const char* separator) {
  const char* s = separator ? separator : "";
  return FormatStr("%.4f%s%.4f%s%.4f%s%.4f", static_cast<double>(q.x), s, static_cast<double>(q.y), s,
                   static_cast<double>(q.z), s, static_cast<double>(q.w));
}

// Typed XML attribute readers. The node is anything pointer-like whose target has IsNull()
// and GetAttribute(name) giving the text or null (the XML node facade, or a ref_ptr to it).
// Each leaves *out unchanged and returns false when the node is empty or lacks the attribute.
namespace tln::str_detail {

template <class NodePtr>
const char* XmlAttribute(const NodePtr& node, const char* name) {
  if (!node || node->IsNull()) return nullptr;
  return node->GetAttribute(name);
}

template <class T, class NodePtr, class Convert>
bool ReadXmlAttribute(T* out, const NodePtr& node, const char* name, Convert convert) {
  const char* text = XmlAttribute(node, name);
  if (!out || !text) return false;
  *out = convert(text);
  return true;
}

inline float TextToFloat(const char* text) { return ToFloat(StrToDouble(text)); }

}  // namespace tln::str_detail

template <class NodePtr>
bool ReadXmlInt(int* out, const NodePtr& node, const char* name) {
  return tln::str_detail::ReadXmlAttribute(out, node, name, &tln::str_detail::StrToInt);
}

template <class NodePtr>
bool ReadXmlFloat(float* out, const NodePtr& node, const char* name) {
  return tln::str_detail::ReadXmlAttribute(out, node, name, &tln::str_detail::TextToFloat);
}

template <class NodePtr>
bool ReadXmlVector(CVector* out, const NodePtr& node, const char* name) {
  return tln::str_detail::ReadXmlAttribute(out, node, name, [](const char* text) { return ParseVector(text); });
}

template <class NodePtr>
bool ReadXmlQuaternion(Quaternion* out, const NodePtr& node, const char* name) {
  return tln::str_detail::ReadXmlAttribute(out, node, name, [](const char* text) { return ParseQuaternion(text); });
}
