// The plug-in's entry: the factory the application looks up by name. The plug-in does not
// link the engine; it reaches the kernel, its allocator and its file server through the
// pointer it is given.
#include <new>

#include "core/Kernel.h"
#include "platform/renderer/RecordingRenderer.h"

extern "C" __attribute__((visibility("default"))) tln::IRenderer* createIRenderer(tln::Kernel* kernel) {
  // Strings and blocks of the plug-in come from the caller's kernel.
  if (!kernel) return nullptr;
  g_Kernel = kernel;
  return new (std::nothrow) tln::render::RecordingRenderer(kernel);
}
