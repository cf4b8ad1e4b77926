#pragma once
// Asking the cache for memory ahead of its use.

#include <cstddef>

namespace tln {

// Every cache line of the bytes [p, p + size), size > 0: one ask at each 64 bytes from the
// first byte and one at the last (a line asked twice costs less than working out where the
// lines start).
inline void PrefetchBytes(const void* p, size_t size) {
  const char* const first = static_cast<const char*>(p);
  for (size_t at = 0; at < size; at += 64) __builtin_prefetch(first + at);
  __builtin_prefetch(first + size - 1);
}

}  // namespace tln
