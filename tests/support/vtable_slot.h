#pragma once
// Where a virtual operation stands in its class's dispatch table, for tests of the slot order
// that plug-ins rely on.
#include <cstddef>
#include <cstring>

namespace tln_test {

// The byte offset of a virtual member function in the dispatch table (Itanium C++ ABI: a
// pointer to a virtual member holds 1 + that offset).
template <class F>
std::ptrdiff_t VtableOffset(F f) {
  struct Rep {
    std::ptrdiff_t ptr, adj;
  };
  static_assert(sizeof(F) == sizeof(Rep));
  Rep rep;
  std::memcpy(&rep, &f, sizeof rep);
  return rep.ptr - 1;
}

}  // namespace tln_test
