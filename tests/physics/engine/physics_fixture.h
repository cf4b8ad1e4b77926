#pragma once
// The physics engine tests' fixture: each case runs in a scratch folder of its own (the engine's
// logs are written to the working folder), with an engine and a recording SDK that a case hands
// to the engine when it needs one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "physics/engine/EngineNovodex.h"
#include "tests/support/file_read.h"
#include "tests/support/physx_fake.h"
#include "tests/support/temp_folder.h"

namespace tln_test {

class PhysicsTest : public ::testing::Test {
 protected:
  PhysicsTest() {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer)) m_oldFolder = buffer;
    EXPECT_EQ(::chdir(m_folder.path().c_str()), 0);
  }
  ~PhysicsTest() override {
    if (!m_oldFolder.empty()) {
      EXPECT_EQ(::chdir(m_oldFolder.c_str()), 0);
    }
  }

  // The engine with the recording SDK and its scene.
  void WithScene() {
    engine.UseSdk(&sdk);
    ASSERT_TRUE(engine.CreateScene(false));
  }
  FakeNxScene& Scene() { return *sdk.live; }

  std::vector<std::string> Lines(const std::string& file) const { return SplitLines(ReadFile(m_folder / file)); }
  std::string Path(const std::string& file) const { return m_folder / file; }
  // Whether a line of the engine's main log holds the text.
  bool LogHas(const std::string& text) const {
    for (const std::string& line : Lines("physics.log")) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  TempFolder m_folder{"TlnPhysics_"};
  std::string m_oldFolder;

 protected:
  // The SDK outlives the engine, which releases it.
  FakeNxSdk sdk;
  tln::cEngineNovodex engine;
};

}  // namespace tln_test
