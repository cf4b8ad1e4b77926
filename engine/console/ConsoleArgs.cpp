/*
 * Keeps one command line in a growable buffer from the kernel's allocator and cuts tokens out of
 * it on demand. Constructors from text and both assignments go through Assign, which also drops
 * the cached token count. The readers scan the text afresh and leave it unchanged, copying the
 * wanted token out. The kernel must outlive any object that still holds a buffer.
 */
#include "engine/console/ConsoleArgs.h"

#include <cstdint>
#include <cstring>

#include "core/Kernel.h"
#include "core/stringtln.h"

namespace tln {
namespace {

char* KernelAllocText(size_t size) { return static_cast<char*>(g_Kernel->m_fnAlloc(size, nullptr, 0)); }
void KernelFreeText(char* p) {
  if (p) g_Kernel->m_fnFree(p, nullptr, 0);
}

}  // namespace

ConsoleArgs::ConsoleArgs(const char* text) { Assign(text); }

// Zero filling makes the reserved buffer a valid empty text. With no capacity or no memory the
// object stays without a buffer.
ConsoleArgs::ConsoleArgs(int capacity) {
  if (capacity <= 0) return;
  m_text = KernelAllocText(static_cast<size_t>(capacity));
  if (!m_text) return;
  std::memset(m_text, 0, static_cast<size_t>(capacity));
  m_capacity = capacity;
}

// Copies the text, not the capacity: a 256-byte buffer holding "ab" yields a copy of 3 bytes.
ConsoleArgs::ConsoleArgs(const ConsoleArgs& other) { Assign(other.m_text); }

ConsoleArgs& ConsoleArgs::operator=(const ConsoleArgs& other) {
  if (this != &other) Assign(other.m_text);
  return *this;
}

ConsoleArgs& ConsoleArgs::operator=(const char* text) {
  Assign(text);
  return *this;
}

ConsoleArgs::~ConsoleArgs() {
  KernelFreeText(m_text);
  m_text = nullptr;
  m_capacity = 0;
}

void ConsoleArgs::Assign(const char* text) {
  if (!text) text = "";
  m_count = 0;
  const size_t n = std::strlen(text);
  // A buffer that is large enough is reused, so capacity never shrinks here.
  if (!m_text || static_cast<size_t>(m_capacity) < n + 1) {
    if (n + 1 > static_cast<size_t>(INT32_MAX)) return;
    char* block = KernelAllocText(n + 1);
    if (!block) {
      // Out of memory: an empty text rather than a stale one.
      if (m_text) m_text[0] = 0;
      return;
    }
    // Copied before the old buffer goes: the text may lie in it.
    std::memcpy(block, text, n + 1);
    KernelFreeText(m_text);
    m_text = block;
    m_capacity = static_cast<int>(n + 1);
    return;
  }
  // memmove: the text may be this buffer itself.
  std::memmove(m_text, text, n + 1);
}

int ConsoleArgs::GetArgCount(char separator) {
  if (m_count) return m_count;
  int count = 0;
  bool inToken = false;
  for (const char* p = GetText(); *p; ++p) {
    if (*p == separator) {
      inToken = false;
    } else if (!inToken) {
      inToken = true;
      ++count;
    }
  }
  // At least 1 even for empty text, which leaves 0 free to mean "not counted yet".
  m_count = count < 1 ? 1 : count;
  return m_count;
}

char* ConsoleArgs::CopyArg(int index, char* buffer, int size, char separator) const {
  if (!buffer || size <= 0) return buffer;
  buffer[0] = 0;
  if (index < 0) return buffer;
  const char* p = GetText();
  // Find the start of token `index`.
  int seen = -1;
  const char* start = nullptr;
  bool inToken = false;
  for (; *p; ++p) {
    if (*p == separator) {
      inToken = false;
    } else if (!inToken) {
      inToken = true;
      if (++seen == index) {
        start = p;
        break;
      }
    }
  }
  if (!start) return buffer;
  const char* from = start;
  char stop = separator;
  // An opening quote is dropped and the token runs to the next quote, separators included: in set
  // "a b", index 1 gives a b.
  if (*from == '"') {
    ++from;
    stop = '"';
  }
  int n = 0;
  while (from[n] && from[n] != stop && n < size - 1) ++n;
  // One byte is kept for the terminator: size 4 cuts hello to hel.
  std::memcpy(buffer, from, static_cast<size_t>(n));
  buffer[n] = 0;
  return buffer;
}

// The next call on the same thread overwrites the result, so copy a token before fetching another.
char* ConsoleArgs::GetArg(int index, char separator) const {
  // One buffer per thread: a print from another thread never overwrites a caller's token.
  static thread_local char buffer[kArgBufferSize];
  return CopyArg(index, buffer, kArgBufferSize, separator);
}

int ConsoleArgs::GetArgInt(int index, char separator) const {
  return str_detail::StrToInt(GetArg(index, separator));
}

float ConsoleArgs::GetArgFloat(int index, char separator) const {
  return str_detail::ToFloat(str_detail::StrToDouble(GetArg(index, separator)));
}

}  // namespace tln
