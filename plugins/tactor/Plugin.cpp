// The plug-in's entry: the factory the application looks up by name. The plug-in does not
// link the engine; it reaches the kernel, its allocator, its log, its timer and the main
// window through the pointer it is given.
#include <cstdio>
#include <cstdlib>

#include "core/Kernel.h"
#include "core/check.h"
#include "plugins/tactor/Tactor.h"

tln::Kernel* g_Kernel = nullptr;

namespace tln {

// The core headers' checks, as the engine reports them.
void CoreCheckFailed(const char* expression, const char* file, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
  std::abort();
}

}  // namespace tln

extern "C" __attribute__((visibility("default"))) tln::input::IInput* createIInput(tln::Kernel* kernel) {
  // Strings and blocks of the plug-in come from the caller's kernel.
  if (!kernel) return nullptr;
  g_Kernel = kernel;
  return new tln::input::CTactor();
}
