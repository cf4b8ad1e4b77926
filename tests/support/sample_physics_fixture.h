#pragma once
// The sample level over a physics engine on the Bullet layer: the sample copied as the working
// folder (SampleLevelFixture), a scene whose physics is this engine, and the collision groups
// the sample's level start makes (scripts/physics_groups.lua).
#include <gtest/gtest.h>

#include <string>

#include "engine/scene/SceneHost.h"
#include "physics/IPhysicCollisionGroup.h"
#include "physics/engine/EngineNovodex.h"
#include "tests/support/sample_level_fixture.h"

namespace tln_test {

class SamplePhysicsFixture : public SampleLevelFixture {
 protected:
  explicit SamplePhysicsFixture(const std::string& folderPrefix) : SampleLevelFixture(folderPrefix) {}
  void SetUp() override {
    SampleLevelFixture::SetUp();
    if (HasFatalFailure()) return;
    previousHost = tln::GetSceneHost();
    if (previousHost) host = *previousHost;
    host.physics = [] { return Current(); };
    tln::SetSceneHost(&host);
    ASSERT_TRUE(engine.InitEngine(0, 0));
    ASSERT_TRUE(engine.CreateScene(false));
    Current() = &engine;
    // As the sample's level start does (scripts/physics_groups.lua).
    ASSERT_NE(engine.CreateCollisionGroup("Landscape"), nullptr);
    dynamic = engine.CreateCollisionGroup("Dynamic");
    ASSERT_NE(dynamic, nullptr);
    engine.SetGroupsCollide("Landscape", "Dynamic");
  }
  void TearDown() override {
    tln::SetSceneHost(previousHost);
    Current() = nullptr;
    SampleLevelFixture::TearDown();
  }

  tln::SceneHost host;
  const tln::SceneHost* previousHost = nullptr;
  tln::cEngineNovodex engine;
  tln::IPhysicCollisionGroup* dynamic = nullptr;

 private:
  // The engine the scene host answers (its answer is a plain function).
  static tln::IPhysicEngine*& Current() {
    static tln::IPhysicEngine* physics = nullptr;
    return physics;
  }
};

}  // namespace tln_test
