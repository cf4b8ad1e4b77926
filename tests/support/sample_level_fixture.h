#pragma once
// A copy of the sample data folder as the working folder and file server root (the engine's own
// folder, "%data_engine%", holds the shaders, as for the executable), with the sample's
// compiled effects, and the renderer plug-in with a 1024 x 768 device.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "tests/support/compiled_effects.h"
#include "tests/support/file_read.h"
#include "tests/support/renderer_plugin.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/temp_folder.h"

namespace tln_test {

class SampleLevelFixture : public ::testing::Test {
 protected:
  // prefix names the scratch folder.
  explicit SampleLevelFixture(const std::string& prefix) : temp(prefix) {}
  void SetUp() override {
    namespace stdfs = std::filesystem;
    ASSERT_FALSE(temp.path().empty());
    const stdfs::path data = stdfs::path(temp.path()) / "sample";
    stdfs::copy(DataPath("../../sample"), data, stdfs::copy_options::recursive);
    UseCompiledSampleEffects(data / "shaders");
    files = g_Kernel->GetFileServer();
    ASSERT_NE(files, nullptr);
    before = stdfs::current_path();
    stdfs::current_path(data);
    files->Reset();
    ASSERT_TRUE(g_Kernel->InitFileServer(CStr(data.c_str())));
    ASSERT_NE(plugin.control, nullptr);
    scope = std::make_unique<RendererScope>(plugin.renderer);
    ASSERT_TRUE(plugin.renderer->CreateDevice());
    ASSERT_TRUE(plugin.renderer->ResetDevice(nullptr, 1024, 768, false));
  }
  void TearDown() override {
    scope.reset();
    if (!before.empty()) std::filesystem::current_path(before);
    if (files) files->Reset();
  }

  const TempFolder temp;
  tln::fs::FileServer* files = nullptr;
  std::filesystem::path before;
  PluginRenderer plugin;
  std::unique_ptr<RendererScope> scope;
};

}  // namespace tln_test
