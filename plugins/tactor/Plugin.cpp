// The plug-in's entry: the factory the application looks up by name. The plug-in does not
// link the engine; it reaches the kernel, its allocator, its log, its timer and the main
// window through the pointer it is given.

#include "core/Kernel.h"
#include "plugins/tactor/Tactor.h"

extern "C" __attribute__((visibility("default"))) tln::input::IInput* createIInput(tln::Kernel* kernel) {
  // Strings and blocks of the plug-in come from the caller's kernel.
  if (!kernel) return nullptr;
  g_Kernel = kernel;
  return new tln::input::CTactor();
}
