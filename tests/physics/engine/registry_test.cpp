// The engine as the registry of its resources: names, lookups, the collision-group pairs and
// what releasing the scene keeps.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "physics/IPhysicCollisionGroup.h"
#include "physics/IPhysicMaterial.h"
#include "physics/engine/CollisionGroupNovodex.h"
#include "physics/engine/MaterialNovodex.h"
#include "tests/physics/engine/physics_fixture.h"

namespace {

using tln::cCollisionGroupNovodex;
using tln::cMaterialNovodex;
using tln::IPhysicCollisionGroup;
using tln::IPhysicMaterial;

// Drives the engine's create, find, pair and release calls by name against the recording SDK,
// without running a simulation step. Each case starts with a live scene, in which the base
// material and the base collision group already exist. The checks compare two views: what the
// engine's lookups answer, and what the fake scene recorded as collision flags, materials and
// releases. A group's number joins the two, since the scene knows groups by number while the
// engine's callers know them by name.
class PhysicsRegistryTest : public tln_test::PhysicsTest {
 protected:
  // A fatal failure inside WithScene counts as one of SetUp, so gtest skips the case's body and
  // Scene() is not used without a scene.
  void SetUp() override { WithScene(); }

  // The cast is unchecked: the group must be one this engine made, not the null that a failed
  // lookup returns.
  int Number(IPhysicCollisionGroup* group) { return static_cast<cCollisionGroupNovodex*>(group)->GetGroupIndex(); }
  std::vector<IPhysicCollisionGroup*> Colliding(const char* name) {
    // The list starts with a null entry so that an engine which appended without emptying the list
    // first would fail every comparison made on the result.
    std::vector<IPhysicCollisionGroup*> out{nullptr};
    engine.GetCollidingGroups(name, out);
    return out;
  }
  // The flag is read for an ordered pair of group numbers, so a case that needs both directions
  // has to ask twice.
  bool SceneCollides(int a, int b) { return Scene().getGroupCollisionFlag(a, b); }
};

TEST_F(PhysicsRegistryTest, MaterialNamesAreUniqueAndDefaultToTheAddress) {
  IPhysicMaterial* first = engine.CreateMaterial(nullptr);
  IPhysicMaterial* second = engine.CreateMaterial(nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  char expected[64];
  // An unnamed material is called "material" followed by its object's address in lowercase hex
  // without a prefix: an object at 0x1a2b would be "material1a2b".
  std::snprintf(expected, sizeof expected, "material%" PRIxPTR, reinterpret_cast<uintptr_t>(first));
  EXPECT_STREQ(static_cast<cMaterialNovodex*>(first)->GetName(), expected);
  EXPECT_EQ(engine.FindMaterial(expected), first);

  IPhysicMaterial* named = engine.CreateMaterial("stone");
  ASSERT_NE(named, nullptr);
  // Counted after the first "stone", so an SDK material left behind by the refused second one
  // would show as one more.
  const size_t made = Scene().materials.size();
  EXPECT_EQ(engine.CreateMaterial("stone"), nullptr);
  EXPECT_EQ(Scene().materials.size(), made) << "the refused one's SDK material is released";
  EXPECT_EQ(engine.FindMaterial("stone"), named) << "the first keeps the name";
  EXPECT_EQ(engine.FindMaterial("no such"), engine.FindMaterial("base_material"));

  engine.ReleaseMaterialByName("no such");
  EXPECT_EQ(engine.FindMaterial("stone"), named);
  engine.ReleaseMaterialByName("stone");
  // A null name gives the base material, and so does a name that is no longer registered.
  EXPECT_EQ(engine.FindMaterial("stone"), engine.FindMaterial(nullptr));
  engine.ReleaseMaterial(first);
  engine.ReleaseMaterial(second);
  engine.ReleaseMaterial(nullptr);
}

TEST_F(PhysicsRegistryTest, ReleasingABaseMaterialClearsTheEnginesPointer) {
  engine.ReleaseMaterialByName("base_material");
  EXPECT_EQ(engine.FindMaterial(nullptr), nullptr);
  EXPECT_EQ(engine.FindMaterial("unknown"), nullptr) << "unknown names fall back to no base";
  engine.ReleaseMaterialByName("terrain_hole_material");
  // The scene's release must not touch either again.
  engine.ReleaseScene();
  // Read through the list of scenes, because the scene has just been released. The two releases
  // are the two made by name above; a second release by ReleaseScene would raise the count.
  EXPECT_EQ(sdk.scenes[0]->materialReleases, 2);
}

TEST_F(PhysicsRegistryTest, GroupsAreNumberedInOrderAndCollideWithTheBase) {
  IPhysicCollisionGroup* a = engine.CreateCollisionGroup("a");
  IPhysicCollisionGroup* b = engine.CreateCollisionGroup("b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->GetType(), 0);
  // A null name finds the base group, which takes number 0, so created groups count from 1.
  EXPECT_EQ(Number(engine.FindCollisionGroup(nullptr)), 0);
  EXPECT_EQ(Number(a), 1);
  EXPECT_EQ(Number(b), 2);
  EXPECT_EQ(engine.CreateCollisionGroup(nullptr), nullptr);
  EXPECT_EQ(engine.CreateCollisionGroup("a"), nullptr);
  EXPECT_EQ(engine.FindCollisionGroup("a"), a) << "the first keeps the name";

  IPhysicCollisionGroup* base = engine.FindCollisionGroup("base_collisiongroup");
  // No call here pairs anything: creating a group is what pairs it with the base, and the base
  // lists its partners in order of creation.
  EXPECT_EQ(Colliding("base_collisiongroup"), (std::vector<IPhysicCollisionGroup*>{a, b}));
  EXPECT_EQ(Colliding("a"), std::vector<IPhysicCollisionGroup*>{base});
  EXPECT_TRUE(SceneCollides(0, 1));
  EXPECT_TRUE(SceneCollides(1, 0));
  EXPECT_TRUE(SceneCollides(0, 2));
  // Two created groups do not collide until SetGroupsCollide pairs them, and the base does not
  // collide with itself.
  EXPECT_FALSE(SceneCollides(1, 2));
  EXPECT_FALSE(SceneCollides(0, 0));
}

TEST_F(PhysicsRegistryTest, LookupsFallBackAsEachOneSays) {
  IPhysicCollisionGroup* base = engine.FindCollisionGroup(nullptr);
  IPhysicCollisionGroup* g = engine.CreateCollisionGroup("g");
  ASSERT_NE(base, nullptr);
  // Unlike materials, an unknown group name gives null; only a null name gives the base.
  EXPECT_EQ(engine.FindCollisionGroup("unknown"), nullptr);
  struct Case {
    const char* first;
    const char* second;
    IPhysicCollisionGroup* found;
  };
  // The names are tried in order and the base is the last resort. A null first name does not end
  // the search at the base: null with "g" gives g, while "unknown" with "other" gives the base.
  for (const Case c : {Case{nullptr, nullptr, base}, Case{"g", nullptr, g}, Case{"unknown", "g", g},
                       Case{nullptr, "g", g}, Case{"unknown", "other", base}}) {
    EXPECT_EQ(engine.FindCollisionGroupEither(c.first, c.second), c.found)
        << (c.first ? c.first : "null") << ", " << (c.second ? c.second : "null");
  }
  EXPECT_EQ(Colliding("unknown"), std::vector<IPhysicCollisionGroup*>{}) << "emptied, nothing added";
  EXPECT_EQ(engine.FindActivator("anything"), nullptr);
  EXPECT_EQ(engine.ReservedLookup1("x"), nullptr);
  EXPECT_EQ(engine.ReservedLookup4("x"), nullptr);
}

TEST_F(PhysicsRegistryTest, APairIsRecordedOnceInEitherOrder) {
  IPhysicCollisionGroup* base = engine.FindCollisionGroup(nullptr);
  IPhysicCollisionGroup* a = engine.CreateCollisionGroup("a");
  IPhysicCollisionGroup* b = engine.CreateCollisionGroup("b");
  // Of these six calls only two add a pair: a with b, and a with itself. The reversed and repeated
  // ones, the unknown name and the null name leave the lists as they were.
  engine.SetGroupsCollide("a", "b");
  engine.SetGroupsCollide("b", "a");
  engine.SetGroupsCollide("a", "a");
  engine.SetGroupsCollide("a", "a");
  engine.SetGroupsCollide("a", "unknown");
  engine.SetGroupsCollide(nullptr, "a");
  // Partners stand in the order they were recorded: the base from creation, then b, then a once
  // for its pair with itself.
  EXPECT_EQ(Colliding("a"), (std::vector<IPhysicCollisionGroup*>{base, b, a}));
  EXPECT_EQ(Colliding("b"), (std::vector<IPhysicCollisionGroup*>{base, a}));
  EXPECT_TRUE(SceneCollides(1, 2));
  EXPECT_TRUE(SceneCollides(2, 1));
  EXPECT_TRUE(SceneCollides(1, 1));
}

TEST_F(PhysicsRegistryTest, ReleaseAllGroupsKeepsTheBaseAndSwitchesEveryPairOff) {
  IPhysicCollisionGroup* base = engine.FindCollisionGroup(nullptr);
  engine.CreateCollisionGroup("a");
  engine.CreateCollisionGroup("b");
  engine.SetGroupsCollide("a", "b");
  engine.ReleaseAllCollisionGroups();
  EXPECT_EQ(engine.FindCollisionGroup("base_collisiongroup"), base);
  EXPECT_EQ(engine.FindCollisionGroup("a"), nullptr);
  EXPECT_EQ(engine.FindCollisionGroup("b"), nullptr);
  EXPECT_EQ(Colliding("base_collisiongroup"), std::vector<IPhysicCollisionGroup*>{});
  // Both directions of each pair must be off. Numbers are handed out again, as the new "a" below
  // shows by getting 1, so a flag left on would pass to whichever group took the number next.
  for (const auto& [a, b] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{0, 2}, std::pair{2, 0}, std::pair{1, 2},
                             std::pair{2, 1}}) {
    EXPECT_FALSE(SceneCollides(a, b)) << a << ", " << b;
  }
  IPhysicCollisionGroup* again = engine.CreateCollisionGroup("a");
  EXPECT_EQ(Number(again), 1);
  EXPECT_EQ(Colliding("a"), std::vector<IPhysicCollisionGroup*>{base});
}

TEST_F(PhysicsRegistryTest, TheSceneTakesNoMoreThan32Groups) {
  // The base holds number 0, so 31 more groups fill the 32, and starting at 1 makes each name's
  // number match its group's.
  for (int i = 1; i < 32; ++i) {
    ASSERT_NE(engine.CreateCollisionGroup(("group" + std::to_string(i)).c_str()), nullptr) << i;
  }
  EXPECT_EQ(Number(engine.FindCollisionGroup("group31")), 31);
  EXPECT_EQ(engine.CreateCollisionGroup("one too many"), nullptr);
  EXPECT_EQ(engine.FindCollisionGroup("one too many"), nullptr);
  EXPECT_EQ(Colliding("base_collisiongroup").size(), 31u);
}

TEST_F(PhysicsRegistryTest, ALongNameIsKeptAndFoundCutAt127) {
  const std::string name(200, 'x');
  IPhysicCollisionGroup* group = engine.CreateCollisionGroup(name.c_str());
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(engine.FindCollisionGroup(name.substr(0, 127).c_str()), group);
  // 127 letters and a "y" make 128 characters; the cut drops the "y" and leaves the name already
  // taken.
  EXPECT_EQ(engine.CreateCollisionGroup((name.substr(0, 127) + "y").c_str()), nullptr) << "the same stored name";

  IPhysicMaterial* material = engine.CreateMaterial(name.c_str());
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(engine.FindMaterial(name.substr(0, 127).c_str()), material);
  engine.ReleaseMaterial(material);
}

TEST_F(PhysicsRegistryTest, ReleaseSceneKeepsTheMaterialsItDoesNotOwn) {
  IPhysicMaterial* kept = engine.CreateMaterial("kept");
  engine.CreateCollisionGroup("gone");
  engine.ReleaseScene();
  EXPECT_EQ(engine.FindCollisionGroup("gone"), nullptr);
  EXPECT_EQ(engine.FindMaterial("kept"), kept);
  EXPECT_EQ(engine.FindMaterial("base_material"), nullptr) << "no base left";
  // Releasing needs an SDK.
  engine.ReleaseMaterial(kept);
  // Without an SDK the release leaves the material registered and its pointer usable, so the same
  // call can succeed once an SDK is set again.
  EXPECT_EQ(engine.FindMaterial("kept"), kept);
  engine.UseSdk(&sdk);
  engine.ReleaseMaterial(kept);
  EXPECT_EQ(engine.FindMaterial("kept"), nullptr);
}

}  // namespace
