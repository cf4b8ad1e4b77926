#pragma once
// The program's command line as the application keeps it: the whole text and its tokens in
// order. Pre-initialisation fills it; options are found by exact token comparison.
#include <cstdio>
#include <vector>

#include "core/stringtln.h"

namespace tln {

class CommandLine {
 public:
  CommandLine() = default;

  // Stores the text, drops the old tokens and splits the text anew; returns the token count.
  // Tokens are runs of printable ASCII other than the blank (bytes 33..126); every other
  // byte separates, including tabs and bytes above 126, so a folder name with a national
  // character becomes two tokens. Quotes mean nothing. A null text counts as empty.
  int Parse(const char* text);

  // Position of the first token equal to the text (byte comparison), -1 when none.
  int IndexOf(const CStr& token) const;
  int Count() const { return static_cast<int>(m_tokens.size()); }
  // The token at index; an empty text outside the list.
  const CStr& At(int index) const;
  const CStr& GetText() const { return m_text; }

  // The token after the option when both exist ("-path" followed by a folder); false and
  // value unchanged otherwise (also when the option is the last token).
  bool GetOptionValue(const CStr& option, CStr& value) const;

 private:
  CStr m_text;
  std::vector<CStr> m_tokens;
};

// True when folder names an existing directory. Otherwise writes one line naming the folder
// to err (standard error when null) and returns false; never touches the folder.
bool CheckDataFolder(const CStr& folder, std::FILE* err = nullptr);

}  // namespace tln
