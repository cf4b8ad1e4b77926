/*
 * Splits a command line into tokens and answers option lookups from the stored list. Parse
 * replaces the text and tokens together, so an index or reference obtained earlier no longer holds
 * after it. GetOptionValue builds on IndexOf, while CheckDataFolder uses no parsed state and only
 * asks the file system.
 */
#include "engine/app/CommandLine.h"

#include <sys/stat.h>

namespace tln {

namespace {

bool IsTokenByte(unsigned char c) { return c >= 33 && c <= 126; }

}  // namespace

int CommandLine::Parse(const char* text) {
  m_text = CStr(text ? text : "");
  m_tokens.clear();
  const char* p = m_text.c_str();
  while (*p) {
    while (*p && !IsTokenByte(static_cast<unsigned char>(*p))) ++p;
    // For "-path my dir" this yields three tokens, so the value of "-path" is "my".
    const char* start = p;
    while (*p && IsTokenByte(static_cast<unsigned char>(*p))) ++p;
    if (p > start) m_tokens.push_back(CStr(start, static_cast<int>(p - start)));
  }
  return Count();
}

int CommandLine::IndexOf(const CStr& token) const {
  for (size_t i = 0; i < m_tokens.size(); ++i) {
    if (m_tokens[i] == token) return static_cast<int>(i);
  }
  return -1;
}

const CStr& CommandLine::At(int index) const {
  // Static because At returns a reference, which must outlive the call.
  static const CStr kNone("");
  if (index < 0 || index >= Count()) return kNone;
  return m_tokens[static_cast<size_t>(index)];
}

bool CommandLine::GetOptionValue(const CStr& option, CStr& value) const {
  const int at = IndexOf(option);
  if (at < 0 || at + 1 >= Count()) return false;
  value = m_tokens[static_cast<size_t>(at) + 1];
  return true;
}

bool CheckDataFolder(const CStr& folder, std::FILE* err) {
  struct stat st {};
  if (!folder.IsEmpty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  std::fprintf(err ? err : stderr,
               "Data folder \"%s\" not found (a folder name may hold printable ASCII only: other bytes split it)\n",
               folder.c_str());
  return false;
}

}  // namespace tln
