/*
 * Cuts text into tokens that together hold every character of it, puts tokens back together as
 * text, and reads integer literals. Tokenize walks a string by calling ScanToken, which picks the
 * kind from the first character and returns where the token ends; the next token begins there, so
 * tokens that came from no macro join back to the original text. Join adds a blank only beside a
 * token from a macro, when Glues says the pair would be read differently.
 */
#include "platform/renderer/EffectTokens.h"

namespace tln::render::fx {

namespace {

constexpr std::string_view kPairs[] = {"##", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||"};
// Two characters that read as one token when side by side.
constexpr std::string_view kGlue[] = {"++", "--", "<<", ">>", "&&", "||", "==", "!=", "<=", ">=", "+=", "-=",
                                      "*=", "/=", "##", "->", "::", "//", "/*", "|=", "&=", "^=", "%="};

// Looks only at the last character of a and the first of b. So 1 followed by .5 glues, because the
// number would swallow the point, while x followed by a lone point does not.
bool Glues(const Tok& a, const Tok& b) {
  if (a.text.empty() || b.text.empty()) return false;
  const char x = a.text.back();
  const char y = b.text.front();
  if (IsIdentChar(x) && (IsIdentChar(y) || (y == '.' && a.kind == TokKind::Number))) return true;
  if (a.kind == TokKind::Number && y == '.') return true;
  if (a.kind != TokKind::Punct || b.kind != TokKind::Punct) return false;
  const char pair[2] = {x, y};
  for (std::string_view g : kGlue) {
    if (g == std::string_view(pair, 2)) return true;
  }
  return false;
}

}  // namespace

size_t ScanToken(std::string_view s, size_t i, TokKind& kind) {
  const size_t n = s.size();
  const char c = s[i];
  if (IsBlank(c) || c == '\n') {
    kind = TokKind::Space;
    while (i < n && (IsBlank(s[i]) || s[i] == '\n')) ++i;
    return i;
  }
  if (IsIdentStart(c)) {
    kind = TokKind::Ident;
    while (i < n && IsIdentChar(s[i])) ++i;
    return i;
  }
  if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(s[i + 1]))) {
    kind = TokKind::Number;
    ++i;
    while (i < n) {
      const char d = s[i];
      // An exponent's sign belongs to the number: 1e-5 is one token, whereas 1-5 stops at the
      // minus and gives three.
      if ((d == '+' || d == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E' || s[i - 1] == 'p' || s[i - 1] == 'P')) {
        ++i;
      } else if (IsIdentChar(d) || d == '.') {
        ++i;
      } else {
        break;
      }
    }
    return i;
  }
  if (c == '"' || c == '\'') {
    kind = c == '"' ? TokKind::String : TokKind::Char;
    ++i;
    while (i < n && s[i] != c && s[i] != '\n') i += (s[i] == '\\' && i + 1 < n && s[i + 1] != '\n') ? 2 : 1;
    // An unclosed literal ends before the line end or at the end of the text, with no closing
    // quote.
    if (i < n && s[i] == c) ++i;
    return i;
  }
  kind = TokKind::Punct;
  if (i + 1 < n) {
    const std::string_view two = s.substr(i, 2);
    for (std::string_view p : kPairs) {
      if (p == two) return i + 2;
    }
  }
  return i + 1;
}

std::vector<Tok> Tokenize(std::string_view s) {
  std::vector<Tok> out;
  for (size_t i = 0; i < s.size();) {
    Tok t;
    const size_t end = ScanToken(s, i, t.kind);
    t.text = std::string(s.substr(i, end - i));
    out.push_back(std::move(t));
    i = end;
  }
  return out;
}

std::string Join(const std::vector<Tok>& toks) {
  std::string s;
  const Tok* last = nullptr;
  for (const Tok& t : toks) {
    if (t.kind != TokKind::Space && last && (last->fromMacro || t.fromMacro) && Glues(*last, t)) s += ' ';
    s += t.text;
    // A blank already keeps its neighbours apart, so nothing is compared across it.
    last = t.kind == TokKind::Space ? nullptr : &t;
  }
  return s;
}

bool ParseInteger(std::string_view text, uint64_t& value) {
  while (!text.empty() && (text.back() == 'u' || text.back() == 'U' || text.back() == 'l' || text.back() == 'L')) {
    text.remove_suffix(1);
  }
  if (text.empty()) return false;
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  uint64_t v = 0;
  for (char c : text) {
    unsigned d = 0;
    if (IsDigit(c)) d = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
    else return false;
    if (d >= base) return false;
    // Checked before the step, so that v * base + d cannot exceed 64 bits; value stays untouched
    // on every failure.
    if (v > (UINT64_MAX - d) / base) return false;
    v = v * base + d;
  }
  value = v;
  return true;
}

}  // namespace tln::render::fx
