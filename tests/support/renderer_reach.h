#pragma once
// Hands the layers below the application a renderer of the test's for the scope, as the
// application hands them the one it loaded.
#include "engine/core/RendererReach.h"

namespace tln_test {

class RendererScope {
 public:
  explicit RendererScope(tln::IRenderer* renderer) {
    Current() = renderer;
    tln::SetRendererQuery(&Query);
  }
  ~RendererScope() {
    tln::SetRendererQuery(nullptr);
    Current() = nullptr;
  }
  RendererScope(const RendererScope&) = delete;
  RendererScope& operator=(const RendererScope&) = delete;

  // Null: no renderer.
  void Set(tln::IRenderer* renderer) { Current() = renderer; }

 private:
  static tln::IRenderer*& Current() {
    static tln::IRenderer* renderer = nullptr;
    return renderer;
  }
  static tln::IRenderer* Query() { return Current(); }
};

}  // namespace tln_test
