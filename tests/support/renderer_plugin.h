#pragma once
// Loads the renderer plug-in from beside the test program, as the application loads it, and
// makes one renderer of it with the kernel. Null, with a test failure, when the file or its
// factory is missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Kernel.h"
#include "platform/base/Library.h"
#include "render/IRenderer.h"
#include "platform/renderer/RendererControl.h"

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

namespace tln_test {

// The plug-in's renderer, initialised with a log callback that keeps its lines, and its control
// face; released (to the last reference) when the holder goes.
class PluginRenderer {
 public:
  PluginRenderer() {
    renderer = LoadRendererPlugin(m_library);
    if (!renderer) return;
    control = static_cast<tln::IRendererControl*>(renderer->QueryInterface(tln::kRendererControlId));
    Messages().clear();
    if (!control || !renderer->Init(&Collect, g_Kernel)) ADD_FAILURE() << "the renderer plug-in did not start";
  }
  ~PluginRenderer() {
    if (renderer) {
      EXPECT_EQ(renderer->Release(), 0);
    }
  }
  PluginRenderer(const PluginRenderer&) = delete;
  PluginRenderer& operator=(const PluginRenderer&) = delete;

  // The calls the renderer recorded while its call log was on, oldest first.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (int i = 0; control && i < control->CallCount(); ++i) out.emplace_back(control->Call(i));
    return out;
  }
  // Whether a line the renderer logged holds the text.
  static bool Logged(const std::string& text) {
    for (const std::string& m : Messages()) {
      if (m.find(text) != std::string::npos) return true;
    }
    return false;
  }
  static std::vector<std::string>& Messages() {
    static std::vector<std::string> lines;
    return lines;
  }

  tln::IRenderer* renderer = nullptr;
  tln::IRendererControl* control = nullptr;

 private:
  static void Collect(const CStr& text) { Messages().emplace_back(text.c_str()); }
  tln::Library m_library;
};

}  // namespace tln_test
