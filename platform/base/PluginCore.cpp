// What every plug-in needs of the core headers: its own kernel pointer, which its factory sets
// to the kernel it is given, and the report of the core headers' checks. The executable has
// its own of both; each plug-in links this once.
#include <cstdio>
#include <cstdlib>

#include "core/Kernel.h"
#include "core/check.h"

tln::Kernel* g_Kernel = nullptr;

namespace tln {

void CoreCheckFailed(const char* expression, const char* file, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
  std::abort();
}

}  // namespace tln
