// What every fake plug-in needs of the core headers: its own kernel pointer (set by the
// factory, as a real plug-in does) and the core checks' report.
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
