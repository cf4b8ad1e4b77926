#pragma once
// The renderer plug-in beside the benchmark, loaded as the application loads it, started with
// the kernel and installed as the renderer the engine's code asks for. A benchmark whose
// renderer did not start measures nothing.
#include "core/Kernel.h"
#include "engine/core/RendererReach.h"
#include "platform/base/Library.h"
#include "render/IRenderer.h"

namespace tln_bench {

class PluginRenderer {
 public:
  PluginRenderer() {
    if (!m_library.Load("rendrix.dll")) return;
    using Factory = tln::IRenderer* (*)(tln::Kernel*);
    auto factory = reinterpret_cast<Factory>(m_library.GetSymbol("createIRenderer"));
    tln::IRenderer* made = factory ? factory(g_Kernel) : nullptr;
    if (!made || !made->Init(nullptr, g_Kernel)) return;
    renderer = made;
    Current() = renderer;
    tln::SetRendererQuery(&Query);
  }
  PluginRenderer(const PluginRenderer&) = delete;
  PluginRenderer& operator=(const PluginRenderer&) = delete;

  // Null when the plug-in or its start failed.
  tln::IRenderer* renderer = nullptr;

 private:
  static tln::IRenderer*& Current() {
    static tln::IRenderer* r = nullptr;
    return r;
  }
  static tln::IRenderer* Query() { return Current(); }

  tln::Library m_library;
};

}  // namespace tln_bench
