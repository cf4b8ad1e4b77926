#include "engine/file/XmlScan.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <rapidxml/rapidxml.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tln::cmn {
namespace {

using Byte = unsigned char;

// ---------------------------------------------------------------------------------------
// RapidXML, default flags. Its own character tables decide what a name or a blank is.

using RapidTables = rapidxml::internal::lookup_tables<0>;

inline bool RapidSpace(Byte c) { return RapidTables::lookup_whitespace[c] != 0; }
inline bool RapidNameChar(Byte c) { return RapidTables::lookup_node_name[c] != 0; }
inline bool RapidAttribChar(Byte c) { return RapidTables::lookup_attribute_name[c] != 0; }

// Compares byte by byte so that a shorter text stops at its terminator.
bool HasPrefix(const Byte* p, const char* prefix) {
  for (; *prefix; ++p, ++prefix) {
    if (*p != static_cast<Byte>(*prefix)) return false;
  }
  return true;
}

// The first byte at or after p that is stop or zero. end bounds the bytes that may be read
// (the terminator included): sixteen at a time while they fit, then one by one.
const Byte* SkipTo(const Byte* p, const Byte* end, Byte stop) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(stop));
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, wanted), _mm_cmpeq_epi8(block, zero)));
    if (hits) return p + __builtin_ctz(static_cast<unsigned>(hits));
    p += 16;
  }
#else
  (void)end;
#endif
  while (*p != stop && *p) ++p;
  return p;
}

// Just past the first marker (whose first byte is first) at or after p; the text's first
// zero byte when the text ends before it.
const Byte* SkipPast(const Byte* p, Byte first, const char* marker) {
  for (;; ++p) {
    while (*p != first && *p) ++p;
    if (!*p) return p;
    if (HasPrefix(p, marker)) return p + std::strlen(marker);
  }
}

// ---------------------------------------------------------------------------------------
// TinyXML. Its reading depends on the document's encoding: in UTF-8 a lead byte takes its
// whole sequence, whatever bytes follow (a quote, a '<', even the terminator), and a
// byte-order mark counts as blank. The encoding is UTF-8 after a leading byte-order mark,
// or after a first top-level declaration whose encoding is empty, "UTF-8" or "UTF8".

constexpr Byte kUtf8Length[256] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 00
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 20
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 40
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 60
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 80
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // A0
    1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // C0
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // E0
};

// The C library's classes in the C locale; bytes from 127 up count as letters.
inline bool TinySpace(Byte c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool TinyAlpha(Byte c) { return c >= 127 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool TinyAlnum(Byte c) { return TinyAlpha(c) || (c >= '0' && c <= '9'); }
inline Byte AsciiLower(Byte c) { return (c >= 'A' && c <= 'Z') ? static_cast<Byte>(c - 'A' + 'a') : c; }
inline bool IsHexDigit(Byte c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool TextHasPrefixNoCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (AsciiLower(static_cast<Byte>(text[i])) != static_cast<Byte>(prefix[i])) return false;
  }
  return true;
}

class TinyScan {
 public:
  TinyScan(const Byte* text, size_t size)
      : m_text(text), m_size(size + kXmlEditablePad), m_nextZero(std::strlen(reinterpret_cast<const char*>(text))) {}

  int Run(int limit);

 private:
  // A position at which the parser gives up (its null pointer).
  static constexpr size_t kStop = SIZE_MAX;

  Byte At(size_t i) const { return i < m_size ? m_text[i] : 0; }

  bool Prefix(size_t p, const char* s) const {
    for (; *s; ++p, ++s) {
      if (At(p) != static_cast<Byte>(*s)) return false;
    }
    return true;
  }
  bool PrefixNoCase(size_t p, const char* s) const {
    for (; *s; ++p, ++s) {
      if (AsciiLower(At(p)) != AsciiLower(static_cast<Byte>(*s))) return false;
    }
    return true;
  }

  size_t SkipSpace(size_t p) const;
  size_t ReadName(size_t p) const;
  size_t Entity(size_t p, std::string* value) const;
  size_t Quoted(size_t p, Byte quote, std::string* value) const;
  size_t Attribute(size_t p, std::string* value) const;
  size_t Declaration(size_t p, std::string* encoding) const;
  size_t Text(size_t p) const;
  size_t Until(size_t p, const char* marker) const;

  const Byte* m_text;
  size_t m_size;
  mutable size_t m_nextZero;
  bool m_utf8 = false;
};

size_t TinyScan::SkipSpace(size_t p) const {
  if (m_utf8) {
    while (At(p)) {
      if (At(p) == 0xEF && ((At(p + 1) == 0xBB && At(p + 2) == 0xBF) || (At(p + 1) == 0xBF && At(p + 2) == 0xBE) ||
                            (At(p + 1) == 0xBF && At(p + 2) == 0xBF))) {
        p += 3;
      } else if (TinySpace(At(p))) {
        ++p;
      } else {
        break;
      }
    }
    return p;
  }
  while (TinySpace(At(p))) ++p;
  return p;
}

// The end of the name that starts at p, or kStop when none does.
size_t TinyScan::ReadName(size_t p) const {
  const Byte c = At(p);
  if (!c || !(TinyAlpha(c) || c == '_')) return kStop;
  while (At(p) && (TinyAlnum(At(p)) || At(p) == '_' || At(p) == '-' || At(p) == '.' || At(p) == ':')) ++p;
  return p;
}

// An entity at p ('&'). A numeric one runs to the next ';' and must hold only digits
// (back to the 'x' or the '#'), else the parser gives up; an unknown one is the '&' alone.
size_t TinyScan::Entity(size_t p, std::string* value) const {
  if (At(p + 1) == '#' && At(p + 2)) {
    const bool hex = At(p + 2) == 'x';
    size_t q = p + (hex ? 3 : 2);
    if (!At(q)) return kStop;
    while (At(q) && At(q) != ';') ++q;
    if (!At(q)) return kStop;
    const size_t semicolon = q;
    unsigned long ucs = 0;
    unsigned mult = 1;
    for (--q; At(q) != (hex ? 'x' : '#'); --q) {
      const Byte c = At(q);
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (hex && IsHexDigit(c)) {
        digit = AsciiLower(c) - 'a' + 10;
      } else {
        return kStop;
      }
      ucs += mult * digit;
      mult *= hex ? 16u : 10u;
    }
    // Only the byte-wise encodings need the value (the declaration's encoding).
    if (value) value->push_back(static_cast<char>(ucs));
    return semicolon + 1;
  }
  static const struct {
    const char* text;
    char c;
  } kNamed[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (const auto& e : kNamed) {
    if (Prefix(p, e.text)) {
      if (value) value->push_back(e.c);
      return p + std::strlen(e.text);
    }
  }
  return p + 1;
}

// A quoted value from just after its opening quote; the position after the closing quote.
size_t TinyScan::Quoted(size_t p, Byte quote, std::string* value) const {
  while (At(p) && At(p) != quote) {
    const Byte c = At(p);
    const size_t length = m_utf8 ? kUtf8Length[c] : 1;
    if (length == 1) {
      if (c == '&') {
        p = Entity(p, value);
        if (p == kStop) return kStop;
        continue;
      }
      if (value) value->push_back(static_cast<char>(c));
      ++p;
    } else {
      if (value) {
        for (size_t i = 0; i < length && At(p + i); ++i) value->push_back(static_cast<char>(At(p + i)));
      }
      p += length;
    }
  }
  if (!At(p)) return kStop;
  ++p;
  return At(p) ? p : kStop;
}

size_t TinyScan::Attribute(size_t p, std::string* value) const {
  p = SkipSpace(p);
  if (!At(p)) return kStop;
  const size_t end = ReadName(p);
  if (end == kStop || !At(end)) return kStop;
  p = SkipSpace(end);
  if (At(p) != '=') return kStop;
  p = SkipSpace(p + 1);
  if (!At(p)) return kStop;
  const Byte quote = At(p);
  if (quote == '\'' || quote == '"') return Quoted(p + 1, quote, value);
  while (At(p) && !TinySpace(At(p)) && At(p) != '/' && At(p) != '>') {
    if (At(p) == '\'' || At(p) == '"') return kStop;
    if (value) value->push_back(static_cast<char>(At(p)));
    ++p;
  }
  return p;
}

// "<?xml" at p; the position after its '>'. encoding, when given, receives the (decoded)
// value of its last encoding field.
size_t TinyScan::Declaration(size_t p, std::string* encoding) const {
  p += 5;
  while (At(p)) {
    if (At(p) == '>') return p + 1;
    p = SkipSpace(p);
    if (!At(p)) return kStop;
    if (PrefixNoCase(p, "version")) {
      p = Attribute(p, nullptr);
    } else if (PrefixNoCase(p, "encoding")) {
      std::string value;
      p = Attribute(p, encoding ? &value : nullptr);
      // The field is a C string: a decoded zero byte ends it.
      if (encoding) *encoding = value.c_str();
    } else if (PrefixNoCase(p, "standalone")) {
      p = Attribute(p, nullptr);
    } else {
      while (At(p) && At(p) != '>' && !TinySpace(At(p))) ++p;
    }
    if (p == kStop) return kStop;
  }
  return kStop;
}

// Text inside an element from p; the position of the '<' that ends it.
size_t TinyScan::Text(size_t p) const {
  for (;;) {
    const Byte c = At(p);
    if (!c) return kStop;
    if (c == '<') return At(p + 1) ? p : kStop;
    if (c == '&') {
      p = Entity(p, nullptr);
      if (p == kStop) return kStop;
    } else {
      p += m_utf8 ? kUtf8Length[c] : 1;
    }
  }
}

// The position of marker at or after p, byte by byte up to the terminator; at the
// terminator when there is none.
size_t TinyScan::Until(size_t p, const char* marker) const {
  if (p >= m_size) return p;
  // The next terminator is remembered: rescanning for it at every comment would make long
  // texts quadratic. The buffer ends in zeros, so one is always found inside it.
  if (p > m_nextZero) m_nextZero = p + std::strlen(reinterpret_cast<const char*>(m_text + p));
  const void* hit = memmem(m_text + p, m_nextZero - p, marker, std::strlen(marker));
  return hit ? static_cast<size_t>(static_cast<const Byte*>(hit) - m_text) : m_nextZero;
}

int TinyScan::Run(int limit) {
  int depth = 0;
  int deepest = 0;
  if (!At(0)) return 0;
  m_utf8 = At(0) == 0xEF && At(1) == 0xBB && At(2) == 0xBF;
  bool encodingKnown = m_utf8;
  size_t p = SkipSpace(0);
  for (;;) {
    if (!At(p)) return deepest;
    if (depth == 0) {
      // The document stops, without error, at anything that is not markup.
      if (At(p) != '<') return deepest;
    } else if (At(p) != '<') {
      p = Text(p);
      if (p == kStop) return deepest;
      continue;
    } else if (At(p + 1) == '/') {
      // The end tag of the open element: its name, blanks and '>'.
      while (At(p) && At(p) != '>') ++p;
      if (!At(p)) return deepest;
      --depth;
      p = SkipSpace(p + 1);
      continue;
    }

    if (PrefixNoCase(p, "<?xml")) {
      std::string encoding;
      const bool decide = depth == 0 && !encodingKnown;
      p = Declaration(p, decide ? &encoding : nullptr);
      if (p == kStop) return deepest;
      if (decide) {
        encodingKnown = true;
        m_utf8 = encoding.empty() || TextHasPrefixNoCase(encoding, "utf-8") || TextHasPrefixNoCase(encoding, "utf8");
      }
    } else if (Prefix(p, "<!--")) {
      p = Until(p + 4, "-->");
      if (At(p)) p += 3;
    } else if (Prefix(p, "<![CDATA[")) {
      p = Until(p + 9, "]]>");
      if (!At(p) || !At(p + 3)) return deepest;
      p += 3;
    } else if (Prefix(p, "<!") || !(TinyAlpha(At(p + 1)) || At(p + 1) == '_')) {
      ++p;
      while (At(p) && At(p) != '>') ++p;
      if (At(p)) ++p;
    } else {
      // An element: one level deeper than the open ones, whether or not it opens itself.
      if (depth + 1 > deepest) {
        deepest = depth + 1;
        if (deepest > limit) return deepest;
      }
      p = ReadName(SkipSpace(p + 1));
      if (p == kStop || !At(p)) return deepest;
      bool open = false;
      for (;;) {
        p = SkipSpace(p);
        if (!At(p)) return deepest;
        if (At(p) == '/') {
          if (At(p + 1) != '>') return deepest;
          p += 2;
          break;
        }
        if (At(p) == '>') {
          ++p;
          open = true;
          break;
        }
        p = Attribute(p, nullptr);
        if (p == kStop || !At(p)) return deepest;
      }
      if (open) ++depth;
    }
    p = SkipSpace(p);
  }
}

}  // namespace

namespace {

// One node or text run of RapidXML's reading from p: true when the reading goes on after it,
// false where it stops (p there: at the first zero byte, at the first byte the parser
// refuses, or just past the name of the element that goes deeper than limit).
bool RapidStep(const Byte*& p, const Byte* end, int& depth, int& deepest, int limit) {
  while (RapidSpace(*p)) ++p;
  if (depth == 0) {
    // The end, or "expected <".
    if (*p != '<') return false;
    ++p;
  } else if (*p == '<') {
    if (p[1] == '/') {
      p += 2;
      while (RapidNameChar(*p)) ++p;
      while (RapidSpace(*p)) ++p;
      if (*p != '>') return false;
      ++p;
      --depth;
      return true;
    }
    ++p;
  } else {
    // Text runs to the next '<'; the end of the data inside an element is an error.
    p = SkipTo(p, end, '<');
    return *p != 0;
  }

  // A node, just after its '<'.
  if (*p == '?') {
    // Declarations and processing instructions alike run to "?>".
    p = SkipPast(p + 1, '?', "?>");
    return *p != 0;
  }
  if (*p == '!') {
    if (p[1] == '-' && p[2] == '-') {
      p = SkipPast(p + 3, '-', "-->");
      return *p != 0;
    }
    if (p[1] == '[' && HasPrefix(p + 2, "CDATA[")) {
      p = SkipPast(p + 8, ']', "]]>");
      return *p != 0;
    }
    if (p[1] == 'D' && HasPrefix(p + 2, "OCTYPE") && RapidSpace(p[8])) {
      p += 9;
      while (*p != '>') {
        if (*p == '[') {
          ++p;
          for (int brackets = 1; brackets > 0; ++p) {
            if (*p == '[') {
              ++brackets;
            } else if (*p == ']') {
              --brackets;
            } else if (*p == 0) {
              return false;
            }
          }
        } else if (*p == 0) {
          return false;
        } else {
          ++p;
        }
      }
      ++p;
      return true;
    }
    ++p;
    while (*p != '>' && *p) ++p;
    if (!*p) return false;
    ++p;
    return true;
  }
  const Byte* name = p;
  while (RapidNameChar(*p)) ++p;
  if (p == name) return false;
  // One level deeper than the open elements, whether or not it opens itself.
  if (depth + 1 > deepest) {
    deepest = depth + 1;
    if (deepest > limit) return false;
  }
  while (RapidSpace(*p)) ++p;
  while (RapidAttribChar(*p)) {
    ++p;
    while (RapidAttribChar(*p)) ++p;
    while (RapidSpace(*p)) ++p;
    if (*p != '=') return false;
    ++p;
    while (RapidSpace(*p)) ++p;
    const Byte quote = *p;
    if (quote != '\'' && quote != '"') return false;
    // Entities never move past a quote, so the value ends at the next one.
    p = SkipTo(p + 1, end, quote);
    if (!*p) return false;
    ++p;
    while (RapidSpace(*p)) ++p;
  }
  if (*p == '>') {
    ++p;
    ++depth;
    return true;
  }
  if (*p == '/' && p[1] == '>') {
    p += 2;
    return true;
  }
  return false;
}

// The furthest a step looks past the byte it stops at (a DOCTYPE's "<!DOCTYPE" and blank).
constexpr ptrdiff_t kRapidLookahead = 16;

}  // namespace

RapidDepthScan::RapidDepthScan(const char* text, int limit)
    : m_at(reinterpret_cast<const unsigned char*>(text)), m_limit(limit) {}

void RapidDepthScan::Scan(const char* endText, bool last) {
  if (m_finished) return;
  const Byte* const stop = reinterpret_cast<const Byte*>(endText);
  // SkipTo may read up to the terminator, included.
  const Byte* const end = stop + 1;
  const Byte* p = m_at;
  if (!m_started) {
    // The byte-order mark needs its three bytes in place.
    if (!last && stop - p < 3) return;
    m_started = true;
    if (p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) p += 3;
  }
  int depth = m_depth;
  int deepest = m_deepest;
  for (;;) {
    const Byte* const from = p;
    const int fromDepth = depth;
    const int fromDeepest = deepest;
    if (RapidStep(p, end, depth, deepest, m_limit)) continue;
    if (!last && stop - p < kRapidLookahead) {
      // The step may have stopped at the end of the piece, or decided on what lies beyond
      // it: it is read again, whole, when more text is in place.
      m_at = from;
      m_depth = fromDepth;
      m_deepest = fromDeepest;
      return;
    }
    m_at = p;
    m_depth = depth;
    m_deepest = deepest;
    m_finished = true;
    return;
  }
}

int RapidXmlDepth(const char* text, size_t size, int limit) {
  RapidDepthScan scan(text, limit);
  scan.Scan(text + size, true);
  return scan.Depth();
}

int TinyXmlDepth(const char* text, size_t size, int limit) {
  TinyScan scan(reinterpret_cast<const Byte*>(text), size);
  return scan.Run(limit);
}

}  // namespace tln::cmn
