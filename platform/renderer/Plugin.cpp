// The plug-in's entry: the factory the application looks up by name. The plug-in does not
// link the engine; it reaches the kernel, its allocator and its file server through the
// pointer it is given.
#include <new>

#include "core/Kernel.h"
#include "platform/renderer/RecordingRenderer.h"
#include "platform/renderer/RendererControl.h"

namespace {

// Fixed answers that renderers made from now on start with (tests of the code that makes its
// own renderer set them before it runs).
struct NewRendererAnswer {
  bool set = false;
  int value = 0;
};
NewRendererAnswer g_newAnswers[static_cast<int>(tln::RendererAnswer::Count)];

}  // namespace

extern "C" __attribute__((visibility("default"))) tln::IRenderer* createIRenderer(tln::Kernel* kernel) {
  // Strings and blocks of the plug-in come from the caller's kernel.
  if (!kernel) return nullptr;
  g_Kernel = kernel;
  auto* renderer = new (std::nothrow) tln::render::RecordingRenderer(kernel);
  if (!renderer) return nullptr;
  auto* control = static_cast<tln::IRendererControl*>(renderer->QueryInterface(tln::kRendererControlId));
  for (int op = 0; control && op < static_cast<int>(tln::RendererAnswer::Count); ++op) {
    if (g_newAnswers[op].set) control->SetAnswer(static_cast<tln::RendererAnswer>(op), g_newAnswers[op].value);
  }
  return renderer;
}

// Sets (set true) or clears the fixed answer of operation op for renderers made from now on;
// an operation out of range is ignored.
extern "C" __attribute__((visibility("default"))) void rendrixSetNewRendererAnswer(int op, int value, bool set) {
  if (op < 0 || op >= static_cast<int>(tln::RendererAnswer::Count)) return;
  g_newAnswers[op].set = set;
  g_newAnswers[op].value = value;
}
