#pragma once
// The application's renderer plug-in ("rendrix.dll" beside the test program) started off-screen
// at a size, for tests that draw whole frames through the application and read them back.
#include <gtest/gtest.h>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "render/IRenderer.h"
#include "platform/renderer/RendererControl.h"

namespace tln_test {

// Fails the test when the plug-in does not start; call it under ASSERT_NO_FATAL_FAILURE.
inline void StartAppRenderer(tln::Application& app, int width, int height, tln::IRenderer*& renderer,
                             tln::IRendererControl*& control) {
  ASSERT_EQ(app.CreateRenderer(), 1) << "rendrix.so must be built beside the tests";
  renderer = app.GetRenderer();
  ASSERT_TRUE(renderer->Init([](const CStr&) {}, g_Kernel));
  ASSERT_TRUE(renderer->CreateDevice());
  ASSERT_TRUE(renderer->ResetDevice(nullptr, width, height, false));
  control = static_cast<tln::IRendererControl*>(renderer->QueryInterface(tln::kRendererControlId));
  ASSERT_NE(control, nullptr);
}

}  // namespace tln_test
