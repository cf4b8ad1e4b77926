/*
 * Turns console text into typed variable values and keeps the text and value in step. Each change,
 * SetInt's included, goes through SetFromText, which picks a scanner by kind, stores the result in
 * one 32-bit value word and rewrites the text shown. The scanners report 1 for a number, 0 for
 * text that is not one and -1 for end of input, and the setters treat the last two differently.
 * Init must come first, since the kind decides how text is read.
 */
#include "engine/console/CVar.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/Kernel.h"

namespace tln {
namespace {

// The copy belongs to the caller and must go back through the kernel's m_fnFree, as the destructor
// does. Null when the allocation fails.
char* CopyThroughKernel(const char* text) {
  const size_t n = std::strlen(text);
  char* copy = static_cast<char*>(g_Kernel->m_fnAlloc(n + 1, nullptr, 0));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (str_detail::LowerAscii(*a) != str_detail::LowerAscii(*b)) return false;
  }
  // The loop stops at the shorter word, so this holds only if both ended together: "no" does not
  // match "none".
  return *a == *b;
}

bool IsAnyOf(const char* text, const char* const* words, int count) {
  for (int i = 0; i < count; ++i) {
    if (EqualsNoCase(text, words[i])) return true;
  }
  return false;
}

const char* const kTrueWords[] = {"yes", "yeah", "yep", "true"};
const char* const kFalseWords[] = {"no", "nope", "none", "false"};
// What a number that does not parse shows: double quote, blank, double quote.
const char kUnparsedText[] = "\" \"";

int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace

namespace cscan {

// On -1 or 0 *out is left untouched, which SetFromText relies on to keep an earlier value. A sign
// with no digit after it gives 0.
int ScanInt(const char* text, int* out, const char** end) {
  const char* p = text ? text : "";
  while (IsCSpace(*p)) ++p;
  if (*p == 0) {
    if (end) *end = p;
    return -1;
  }
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (*p < '0' || *p > '9') {
    if (end) *end = p;
    return 0;
  }
  // Accumulated as a negative number, so INT_MIN has room.
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Once past the int range further digits are skipped but still consumed, so v cannot overflow
    // and the end pointer lands after the whole number. "99999999999" ends up as INT_MAX.
    if (v > -(static_cast<long long>(INT_MAX) + 1)) v = v * 10 - (*p - '0');
  }
  if (!negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  *out = static_cast<int>(v);
  if (end) *end = p;
  return 1;
}

int ScanFloat(const char* text, float* out, const char** end) {
  const char* p = text ? text : "";
  float v = 0.0f;
  int consumed = 0;
  const locale_t c = str_detail::CLocale();
  // The switch affects this thread only and makes '.' the decimal point whatever locale the
  // program runs in; it must be undone before any return.
  const locale_t prev = c ? uselocale(c) : static_cast<locale_t>(0);
  // The C library's own scan, so every form it accepts (and the way it backs off) is kept.
  const int r = std::sscanf(p, "%f%n", &v, &consumed);
  if (c) uselocale(prev);
  if (r != 1) {
    if (end) *end = p;
    return r < 0 ? -1 : 0;
  }
  if (std::isinf(v)) {
    // An overflowing number saturates; "inf" and "infinity" as written stay.
    const char* q = p;
    while (IsCSpace(*q)) ++q;
    if (*q == '+' || *q == '-') ++q;
    // "1e999" becomes FLT_MAX and "-1e999" becomes -FLT_MAX.
    if (*q != 'i' && *q != 'I') v = v > 0 ? FLT_MAX : -FLT_MAX;
  }
  *out = v;
  if (end) *end = p + consumed;
  return 1;
}

// Entries without a number keep what the caller put there, so defaults can be filled in
// beforehand. Only white space separates numbers: "1,2" yields 1 and stops at the comma.
int ScanInts4(const char* text, int* out4) {
  const char* p = text ? text : "";
  int count = 0;
  for (int i = 0; i < 4; ++i) {
    int v = 0;
    const int r = ScanInt(p, &v, &p);
    if (r < 0) return count == 0 ? -1 : count;
    if (r == 0) return count;
    out4[i] = v;
    ++count;
  }
  return count;
}

}  // namespace cscan

CVar::~CVar() {
  if (m_default) g_Kernel->m_fnFree(m_default, nullptr, 0);
  m_default = nullptr;
}

void CVar::Init(const char* name, const char* text, int kind, int flags) {
  m_name = CStr(name ? name : "");
  m_kind = kind;
  m_flags = flags;
  // Forced, so that a read-only variable still receives its initial value.
  SetFromText(text, true);
}

void CVar::SetFromText(const char* text, bool force) {
  if ((m_flags & kFlagReadOnly) && !force) return;
  if (!text) text = "";
  m_text = CStr("");
  switch (m_kind) {
    case kInt: {
      int v = 0;
      const int r = cscan::ScanInt(text, &v);
      if (r == 0) {
        SetValueWord(0);
        m_text = CStr(kUnparsedText);
      } else {
        // Blank text (-1) keeps the old number, although the shown text becomes the blank one.
        if (r == 1) SetValueWord(static_cast<uint32_t>(v));
        m_text = CStr(text);
      }
      break;
    }
    case kFloat: {
      float v = 0.0f;
      const int r = cscan::ScanFloat(text, &v);
      if (r == 0) {
        SetValueWord(0);
        m_text = CStr(kUnparsedText);
      } else {
        if (r == 1) {
          uint32_t bits;
          std::memcpy(&bits, &v, sizeof bits);
          SetValueWord(bits);
        }
        m_text = CStr(text);
      }
      break;
    }
    case kBool: {
      // End of input leaves the integer at the previous value word, so the value stays.
      int v = static_cast<int>(GetValueWord());
      // Numbers are tried before words: "5" gives true, "-1" false, and "yes" falls through to the
      // word lists.
      if (cscan::ScanInt(text, &v) != 0) {
        const bool b = v > 0;
        SetValueWord(b ? 1u : 0u);
        m_text = CStr(b ? "true" : "false");
      } else {
        const bool b = IsAnyOf(text, kTrueWords, 4);
        SetValueWord(b ? 1u : 0u);
        // A recognised word is shown as typed; an unknown one counts as false and is shown as
        // "false".
        m_text = CStr((b || IsAnyOf(text, kFalseWords, 4)) ? text : "false");
      }
      break;
    }
    case kColor: {
      const uint32_t v = ParseColor(text, 0xFFFFFFFFu);
      SetValueWord(v);
      char buf[64];
      str_detail::FormatC(buf, sizeof buf, "%d %d %d %d", static_cast<int>((v >> 16) & 0xFF),
                          static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF),
                          static_cast<int>(v >> 24));
      // The text is rebuilt from the clamped channels, so "300 128 0" reads back as "255 128 0
      // 255".
      m_text = CStr(buf);
      break;
    }
    default:
      // Written only when it changes: readers on other threads never see a store.
      if (m_kind != kText) m_kind = kText;
      m_text = CStr(text);
      break;
  }
  // The first text set becomes the default, in its normalised form; later calls leave it alone.
  if (!m_default) m_default = CopyThroughKernel(m_text.c_str());
}

void CVar::SetInt(int value, bool force) {
  char buf[16];
  str_detail::FormatC(buf, sizeof buf, "%d", value);
  SetFromText(buf, force);
}

float CVar::GetFloat() const {
  const uint32_t bits = GetValueWord();
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

bool CVar::GetBool() const {
  if (m_kind == kBool) return (GetValueWord() & 0xFF) != 0;
  // For a float this tests the raw bits as a signed integer, which still follows the sign: 0.5 is
  // 0x3F000000, so true; -0.5 is 0xBF000000, negative, so false.
  return static_cast<int>(GetValueWord()) > 0;
}

// Text order is red, green, blue, alpha, but alpha is packed on top. Channels missing from the
// text come from fallback: "255 128 0" with 0xFFFFFFFF gives 0xFFFF8000.
uint32_t ParseColor(const char* text, uint32_t fallback) {
  int c[4] = {static_cast<int>((fallback >> 16) & 0xFF), static_cast<int>((fallback >> 8) & 0xFF),
              static_cast<int>(fallback & 0xFF), static_cast<int>(fallback >> 24)};
  if (text) cscan::ScanInts4(text, c);
  const uint32_t r = static_cast<uint32_t>(Clamp255(c[0]));
  const uint32_t g = static_cast<uint32_t>(Clamp255(c[1]));
  const uint32_t b = static_cast<uint32_t>(Clamp255(c[2]));
  const uint32_t a = static_cast<uint32_t>(Clamp255(c[3]));
  return a << 24 | r << 16 | g << 8 | b;
}

uint32_t ParseColor(const CStr& text, uint32_t fallback) { return ParseColor(text.data, fallback); }

}  // namespace tln
