#pragma once
// The tokens of effect text, shared by the preprocessor and the effect reader.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tln::render::fx {

enum class TokKind : uint8_t { Space, Ident, Number, String, Char, Punct };

struct Tok {
  TokKind kind = TokKind::Space;
  std::string text;
  // The macros this token came out of (it never expands them again, wherever it goes on).
  std::vector<int> hide;
  bool paste = false;  // a ## of a macro body
  bool fromMacro = false;
};

inline Tok MakeTok(TokKind kind, std::string text) {
  Tok t;
  t.kind = kind;
  t.text = std::move(text);
  return t;
}

inline bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The end of the token that starts at i (i < s.size()), and its kind. '\n' counts as a blank.
size_t ScanToken(std::string_view s, size_t i, TokKind& kind);
std::vector<Tok> Tokenize(std::string_view s);
// The tokens' text; a blank goes between two that would read as one where a macro put them side
// by side.
std::string Join(const std::vector<Tok>& toks);
// A C integer literal (decimal, octal, 0x hex; u and l suffixes); false for anything else.
bool ParseInteger(std::string_view text, uint64_t& value);

}  // namespace tln::render::fx
