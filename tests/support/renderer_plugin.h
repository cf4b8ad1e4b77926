#pragma once
// Loads the renderer plug-in from beside the test program, as the application loads it, and
// makes one renderer of it with the kernel. Null, with a test failure, when the file or its
// factory is missing.
#include <gtest/gtest.h>

#include "core/Kernel.h"
#include "platform/base/Library.h"
#include "platform/renderer/IRenderer.h"

namespace tln_test {

inline tln::IRenderer* LoadRendererPlugin(tln::Library& library) {
  if (!library.Load("rendrix.dll")) {
    ADD_FAILURE() << library.LastError();
    return nullptr;
  }
  using Factory = tln::IRenderer* (*)(tln::Kernel*);
  auto factory = reinterpret_cast<Factory>(library.GetSymbol("createIRenderer"));
  if (!factory) {
    ADD_FAILURE() << "the renderer plug-in has no createIRenderer";
    return nullptr;
  }
  return factory(g_Kernel);
}

}  // namespace tln_test
