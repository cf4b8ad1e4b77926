// Triggers (volumes, saved records, their actors), trigger maps (cells, overlaps, the
// activation pass, release) and colliders with their maps, made through the engine with a
// recording SDK.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "physics/IPhysicMaterial.h"
#include "physics/primitives/ColliderNovodex.h"
#include "physics/primitives/TriggerMapNovodex.h"
#include "physics/primitives/TriggerNovodex.h"
#include "tests/physics/engine/physics_fixture.h"

namespace {

using tln::cColliderMapNovodex;
using tln::cColliderNovodex;
using tln::cTriggerMapNovodex;
using tln::cTriggerNovodex;

// Every test starts with a scene. Triggers come from the engine as interface pointers and are cast
// down to reach the concrete class; the tests never delete them.
class Triggers : public tln_test::PhysicsTest {
 protected:
  void SetUp() override { WithScene(); }
  cTriggerNovodex* Trigger(const char* name = nullptr) {
    return static_cast<cTriggerNovodex*>(engine.CreateTrigger(name));
  }
};

TEST_F(Triggers, ContainPointsStrictlyInsideSpheresAndBoxesOnly) {
  cTriggerNovodex* sphere = Trigger();
  EXPECT_FALSE(sphere->ContainsPoint(CVector())) << "no volume yet";
  sphere->SetPosition(CVector(1, 0, 0));
  sphere->SetSphere(2.0f);
  cTriggerNovodex* box = Trigger();
  box->SetBox(1, 2, 3);
  cTriggerNovodex* capsule = Trigger();
  capsule->SetCapsule(4, 4);
  struct Case {
    cTriggerNovodex* trigger;
    CVector point;
    bool inside;
  };
  // Points on the surface count as outside. The sphere has its centre at x = 1 and radius 2, so x
  // = 3 is out and 2.99 is in. The box sizes are half extents: 1, 2, 3 reach from -1 to 1 in x. A
  // capsule does not contain even its own centre.
  for (const Case& c : {Case{sphere, {3, 0, 0}, false}, Case{sphere, {2.99f, 0, 0}, true},
                        Case{box, {1, 0, 0}, false}, Case{box, {0, 0, -3}, false}, Case{box, {0.99f, 1.99f, 2.99f}, true},
                        Case{capsule, {0, 0, 0}, false}}) {
    SCOPED_TRACE(c.point.x);
    EXPECT_EQ(c.trigger->ContainsPoint(c.point), c.inside);
  }
  // The ray runs straight down through the capsule's position and still reports no hit.
  CVector hit;
  float distance = 0;
  EXPECT_FALSE(capsule->Raycast(CVector(0, 10, 0), CVector(0, -1, 0), &hit, &distance));
}

TEST_F(Triggers, SaveAndRestoreTheirRecordAndRestoredActorsAreOnlyForSpheresAndBoxes) {
  cTriggerNovodex* plain = Trigger();
  // An empty name adds nothing to the record, not even a terminator, which leaves the fixed part
  // of 56 bytes.
  plain->SetName("");
  EXPECT_EQ(plain->GetSaveSize(), 56);
  cTriggerNovodex* door = Trigger("door");
  door->SetPose(CVector(1, 2, 3), Quaternion(0, 0, 0, 1));
  door->SetBox(1, 2, 3);
  // 56 fixed bytes, four letters and the terminator make 61.
  ASSERT_EQ(door->GetSaveSize(), 61);
  // The fill is not zero, so the five-byte comparison below proves that Save writes the name's
  // terminator itself.
  std::vector<uint8_t> record(61, 0xEE);
  door->Save(record.data());
  EXPECT_EQ(std::memcmp(record.data() + 56, "door", 5), 0);
  uint32_t word = 0;
  std::memcpy(&word, record.data(), 4);
  // The first word holds the size of the fixed part, not the 61 bytes of the whole record.
  EXPECT_EQ(word, 56u);

  struct Case {
    int32_t kind;
    size_t actors;
  };
  for (const Case& c : {Case{1, 1}, Case{3, 1}, Case{2, 0}}) {
    SCOPED_TRACE(c.kind);
    std::vector<uint8_t> saved = record;
    // The box's record is reused with only its kind, at offset 36, replaced. Kind 2 keeps the
    // actor request but gets no actor.
    std::memcpy(saved.data() + 36, &c.kind, 4);
    saved[41] = 1;  // actor requested
    // Every trigger also asks for the shared ray-test actor, which has no body.
    const auto bodies = [this] {
      size_t n = 0;
      for (const auto& r : Scene().actorRecords) n += r.hasBody ? 1 : 0;
      return n;
    };
    // Counted anew for each case, because actors from earlier passes stay in the scene's records.
    const size_t before = bodies();
    auto* restored = static_cast<cTriggerNovodex*>(engine.CreateTriggerFromRecord(nullptr, saved.data(), saved.size()));
    ASSERT_NE(restored, nullptr);
    EXPECT_TRUE(restored->IsActorRequested());
    EXPECT_EQ(restored->GetKind(), c.kind);
    ASSERT_EQ(bodies() - before, c.actors);
    // Without a new actor, the last record would belong to something else, so the checks below
    // must not run.
    if (!c.actors) continue;
    const auto& actor = Scene().actorRecords.back();
    ASSERT_TRUE(actor.hasBody);
    EXPECT_TRUE(actor.hasBody);
    EXPECT_EQ(actor.bodyFlags, 0x180u);
    ASSERT_EQ(actor.shapes.size(), 2u);
    EXPECT_EQ(actor.shapes[0].flags, 0x40Fu);
    EXPECT_EQ(actor.shapes[1].flags, 0x408u);
    // The second shape is 0.01 smaller than the first: 0.99 against 1. Both kinds take this x from
    // the box saved above.
    EXPECT_FLOAT_EQ(actor.shapes[1].size.x, 1.0f - 0.01f);
    EXPECT_FLOAT_EQ(actor.shapes[0].size.x, 1.0f);
  }
}

// Saved records come from save files: each field is checked against the bytes given.
TEST_F(Triggers, RefuseSavedRecordsThatDoNotCheckWithTheDefaultsAndALogLine) {
  cTriggerNovodex* good = Trigger("gate");
  good->SetSphere(2);
  std::vector<uint8_t> record(static_cast<size_t>(good->GetSaveSize()));
  good->Save(record.data());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    size_t size;
  };
  // The NaN is carried as its bit pattern, so that one integer field can hold the bad value of
  // every case.
  uint32_t nanBits;
  std::memcpy(&nanBits, &nan, 4);
  // Each case spoils one thing in a good record of 61 bytes. The word at offset 4 counts the
  // name's letters without the terminator: "gate" has 4, and a 5 would need 56 + 5 + 1 = 62 bytes.
  // "cut short" keeps the right size word but hands over only 40 bytes, fewer than the fixed part.
  const std::vector<Case> cases = {
      {"size word", 0, 57, record.size()},       {"cut short", 0, 56, 40},
      {"name past the end", 4, 200, record.size()}, {"name longer than given", 4, 5, record.size()},
      {"kind", 36, 7, record.size()},            {"not finite", 8, nanBits, record.size()},
      {"flag", 40, 2, record.size()},
  };
  engine.OpenLogs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = record;
    // The flag is a single byte. Writing four bytes here would also overwrite the actor request at
    // offset 41 and what follows it.
    if (c.at == 40) {
      bad[40] = static_cast<uint8_t>(c.value);
    } else {
      std::memcpy(bad.data() + c.at, &c.value, 4);
    }
    auto* t = static_cast<cTriggerNovodex*>(engine.CreateTriggerFromRecord(nullptr, bad.data(), c.size));
    // A refused record still yields a trigger, in its default state: kind -1, inactive, and a name
    // beginning with "trigger" in place of the saved "gate".
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetKind(), -1);
    EXPECT_FALSE(t->IsActive());
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(std::string(t->GetName()).rfind("trigger", 0), 0u);
    EXPECT_EQ(Lines("physics.log").back().rfind("Error - bad trigger: ", 0), 0u);
  }
  // A first word of 0 stands for no record.
  const uint32_t none[14] = {};
  // This call takes no length, so the array is a full fixed part: 14 words of 4 bytes are 56.
  EXPECT_EQ(static_cast<cTriggerNovodex*>(engine.CreateTriggerFromState(nullptr, none))->GetKind(), -1);
  auto* back = static_cast<cTriggerNovodex*>(engine.CreateTriggerFromState("again", record.data()));
  EXPECT_EQ(back->GetKind(), 1);
}

// A member of the map as an activator would be: its bounds and mode, and what it is told.
struct Member final : tln::cTriggerMapMember {
  float bounds[6] = {};
  int32_t mode = 0;
  int activated = 0, deactivated = 0;
  // Set by Place and cleared by ForgetMap; while it is set, the map holds this object's address.
  cTriggerMapNovodex* map = nullptr;
  Member(float x0, float y0, float z0, float x1, float y1, float z1, int32_t m = 0)
      : bounds{x0, y0, z0, x1, y1, z1}, mode(m) {}
  // A copy would carry the map link without being registered there, and its destructor would then
  // remove a member the map never had.
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;
  // Members are locals of a test and may die before their map, which would be left with a dangling
  // pointer without this.
  ~Member() {
    if (map) map->RemoveActivator(this);
  }
  void GetMapBounds(float (&out)[6]) override { std::memcpy(out, bounds, sizeof out); }
  int32_t GetMapMode() override { return mode; }
  void NotifyUserActivated() override { ++activated; }
  void NotifyUserDeactivated() override { ++deactivated; }
  // Only an identity to compare: a Member is not an IPhysicActivator, so nothing may be called
  // through this pointer.
  tln::IPhysicActivator* AsActivator() override { return reinterpret_cast<tln::IPhysicActivator*>(this); }
  // Clearing the link keeps the destructor from calling into a map that has been released. Another
  // map's farewell leaves the link alone.
  void ForgetMap(cTriggerMapNovodex* gone) override {
    if (map == gone) map = nullptr;
  }
};

// Keeps one entry per call, in order, so a member reported twice stays visible as two entries.
struct Listener final : tln::cTriggerMapListener {
  std::vector<tln::IPhysicActivator*> found;
  void OnOverlap(tln::IPhysicActivator* a) override { found.push_back(a); }
};

class TriggerMaps : public Triggers {
 protected:
  // With the default 10 by 10 cells over 100 by 100 units, each cell is 10 units wide. A cell's
  // number is row * columns + column, with x giving the column and z the row.
  cTriggerMapNovodex* Map(int columns = 10, int rows = 10) {
    auto* map = static_cast<cTriggerMapNovodex*>(engine.CreateTriggerMap(nullptr, columns, rows));
    map->SetOrigin(0, 0, 0);
    map->SetSize(100, 0, 100);
    return map;
  }
  // The link is set by hand because the member's destructor needs it. UpdateActivator then files
  // the member by its current bounds, so later changes to the bounds need another call.
  void Place(cTriggerMapNovodex* map, Member& m) {
    map->AddActivator(&m);
    m.map = map;
    map->UpdateActivator(&m);
  }
};

TEST_F(TriggerMaps, FileMembersByTheCellsTheirBoundsCover) {
  cTriggerMapNovodex* map = Map();
  Member a(12, -5, 37, 25, 5, 41);
  Place(map, a);
  // x from 12 to 25 covers columns 1 and 2, z from 37 to 41 covers rows 3 and 4: cells 31, 32, 41
  // and 42. The y range plays no part.
  EXPECT_EQ(map->CellsOf(&a), (std::vector<int32_t>{31, 32, 41, 42}));
  struct Case {
    float bounds[6];
    std::vector<int32_t> cells;
  };
  // Bounds beyond the map are clamped to its edge cells. x = 100 would be column 10 and becomes 9;
  // a box wholly below the origin lands in cell 0, and one wholly past the far corner in cell 99.
  for (const Case& c : {Case{{95, 0, 0, 100, 0, 1}, {9}}, Case{{-50, 0, -50, -40, 0, -40}, {0}},
                        Case{{200, 0, 200, 300, 0, 300}, {99}}}) {
    Member m(c.bounds[0], c.bounds[1], c.bounds[2], c.bounds[3], c.bounds[4], c.bounds[5]);
    Place(map, m);
    EXPECT_EQ(map->CellsOf(&m), c.cells) << c.bounds[0];
    map->RemoveActivator(&m);
  }
  // A map whose origin and size were never set holds everything in cell 0.
  auto* plain = static_cast<cTriggerMapNovodex*>(engine.CreateTriggerMap(nullptr, 8, 8));
  Member b(12, 0, 37, 25, 0, 41);
  Place(plain, b);
  EXPECT_EQ(plain->CellsOf(&b), (std::vector<int32_t>{0}));
}

TEST_F(TriggerMaps, MarkCellsDirtyOnlyForRealMovesAndModeChanges) {
  cTriggerMapNovodex* map = Map();
  Member a(12, 0, 37, 25, 0, 41);
  Place(map, a);
  // Placing a member marks its cells dirty; this pass clears the marks so that the moves below are
  // seen alone.
  map->UpdateActivation();
  ASSERT_TRUE(map->DirtyCells().empty());
  for (float& v : a.bounds) v += 0.0009f;
  map->UpdateActivator(&a);
  EXPECT_TRUE(map->DirtyCells().empty()) << "a jitter under 0.001";
  // The move is larger than 0.001 but crosses no cell border (x is now about 12.011), and still
  // all four covered cells become dirty.
  a.bounds[0] += 0.01f;
  map->UpdateActivator(&a);
  EXPECT_EQ(map->DirtyCells(), (std::set<int32_t>{31, 32, 41, 42}));
  map->UpdateActivation();
  a.mode = 1;
  map->UpdateActivator(&a);
  EXPECT_EQ(map->DirtyCells().size(), 4u) << "a mode change alone";
  // x now starts in column 0, so the member gains the cells 30 and 40.
  a.bounds[0] = 2;
  map->UpdateActivator(&a);
  EXPECT_EQ(map->CellsOf(&a), (std::vector<int32_t>{30, 31, 32, 40, 41, 42}));
  // Clearing the cells does not remove the member. The next update files it again although its
  // bounds have not changed, so the test for small moves must not skip a member that has no cells.
  map->ClearActivatorCells(&a);
  EXPECT_TRUE(map->CellsOf(&a).empty());
  map->UpdateActivator(&a);
  EXPECT_EQ(map->CellsOf(&a).size(), 6u) << "placed again";
}

TEST_F(TriggerMaps, ReportOverlapsPerSharedCellAndRunTheActivationPass) {
  cTriggerMapNovodex* map = Map();
  Member a(12, 0, 37, 25, 1, 41);
  Member touching(25, 1, 41, 28, 2, 45);  // touches a's corner
  Member apart(12, 5, 37, 25, 6, 41);     // same cells, above in y
  Member shared(15, 0, 38, 24, 1, 39);    // shares the cells 31 and 32 with a
  // The loop goes over pointers because a Member cannot be copied, and the map must get the
  // addresses of the originals.
  for (Member* m : {&a, &touching, &apart, &shared}) Place(map, *m);
  Listener listener;
  map->QueryOverlaps(&shared, listener);
  auto* aId = reinterpret_cast<tln::IPhysicActivator*>(&a);
  // a appears twice, once for each of the cells 31 and 32 it shares with the asking member. The
  // asking member itself is not reported, nor is apart, whose y range of 5 to 6 misses 0 to 1.
  EXPECT_EQ(listener.found, (std::vector<tln::IPhysicActivator*>{aId, aId}));
  Listener corner;
  map->QueryOverlaps(&touching, corner);
  // The boxes meet only in the point (25, 1, 41), so touching counts as overlapping. They share
  // just cell 42, hence one report.
  EXPECT_EQ(corner.found, (std::vector<tln::IPhysicActivator*>{aId}));

  // Mode 2 activates what it overlaps: this box lies in cell 31 and meets both a and shared.
  // lonely has mode 1 and sits alone in cell 88, so the pass tells it that it is deactivated. The
  // activating member is told nothing.
  Member activating(13, 0, 38, 16, 1, 39, 2);
  Member lonely(85, 0, 85, 86, 1, 86, 1);
  Place(map, activating);
  Place(map, lonely);
  map->UpdateActivation();
  EXPECT_EQ(a.activated, 1);
  EXPECT_EQ(shared.activated, 1);
  EXPECT_EQ(apart.activated, 0) << "its box is above the activating one";
  EXPECT_EQ(lonely.deactivated, 1);
  EXPECT_EQ(activating.activated + activating.deactivated, 0);
}

// A released map is neither updated nor queried through its members' links.
TEST_F(TriggerMaps, DetachTheirMembersWhenReleased) {
  cTriggerMapNovodex* map = Map();
  Member a(1, 0, 1, 2, 0, 2);
  Place(map, a);
  engine.ReleaseTriggerMap(map);
  // The release must tell each member through ForgetMap, or the destructor of a would call into
  // the released map.
  EXPECT_EQ(a.map, nullptr);
  cTriggerNovodex* trigger = Trigger();
  tln::IPhysicTriggerMap* base = engine.GetCurrentTriggerMap();
  ASSERT_NE(base, nullptr);
  // Activation puts the trigger into the engine's current map, here the one the scene made.
  engine.ActivateTrigger(trigger);
  EXPECT_EQ(trigger->GetMap(), base);
  // Releasing the current map must clear two links, the trigger's and the engine's own.
  engine.ReleaseTriggerMap(base);
  EXPECT_EQ(trigger->GetMap(), nullptr);
  EXPECT_EQ(engine.GetCurrentTriggerMap(), nullptr);
}

// No map is created here: the scene set up by the fixture is enough to bring both.
TEST_F(Triggers, TheSceneMakesTheBaseColliderAndTriggerMaps) {
  auto* colliders = static_cast<cColliderMapNovodex*>(engine.GetCurrentColliderMap());
  ASSERT_NE(colliders, nullptr);
  EXPECT_STREQ(colliders->GetName(), "base_collider_map");
  EXPECT_EQ(colliders->GetColumns(), 128);
  EXPECT_EQ(colliders->GetRows(), 128);
  EXPECT_EQ(colliders->GetCapacity(), 10);
  auto* triggers = static_cast<cTriggerMapNovodex*>(engine.GetCurrentTriggerMap());
  ASSERT_NE(triggers, nullptr);
  EXPECT_STREQ(triggers->GetName(), "base_trigger_map");
  EXPECT_EQ(triggers->GetColumns(), 8);
  EXPECT_EQ(triggers->GetRows(), 8);
}

TEST_F(Triggers, CollidersAnswerTheirPairInBothOrdersAndASecondOneStaysInactive) {
  ASSERT_NE(engine.CreateMaterial("wood"), nullptr);
  ASSERT_NE(engine.CreateMaterial("stone"), nullptr);
  const uint32_t wood = engine.FindMaterial("wood")->GetMaterialIndex();
  const uint32_t stone = engine.FindMaterial("stone")->GetMaterialIndex();
  auto* first = static_cast<cColliderNovodex*>(engine.CreateCollider(nullptr, "wood", "stone"));
  auto* second = static_cast<cColliderNovodex*>(engine.CreateCollider(nullptr, "stone", "wood"));
  ASSERT_NE(first, nullptr);
  // The index of "stone" sits in the upper 16 bits and that of "wood" in the lower. Indices 2 and
  // 1, for instance, would give 0x20001.
  EXPECT_EQ(first->GetPairKey(), stone << 16 | wood);
  // The order matters: the first collider activated takes the pair, and the second, with the same
  // materials swapped, finds it taken.
  engine.ActivateCollider(first);
  engine.ActivateCollider(second);
  EXPECT_EQ(engine.FindCollider(wood, stone), first);
  EXPECT_EQ(engine.FindCollider(stone, wood), first);
  EXPECT_TRUE(first->IsActive());
  EXPECT_FALSE(second->IsActive());
  // Releasing a collider may clear the pair's entry only if that collider holds it.
  engine.ReleaseCollider(second);
  EXPECT_EQ(engine.FindCollider(wood, stone), first) << "the second never held the pair";
  // Fixed while active.
  first->SetFirstMaterialName("glass");
  EXPECT_STREQ(first->GetFirstMaterialName(), "");
  engine.DeactivateCollider(first);
  EXPECT_EQ(engine.FindCollider(wood, stone), nullptr);

  // Static, so that the lambda can reach it without a capture.
  static int calls = 0;
  // The ranges and the callback are set while the collider is inactive, as the name setter above
  // had no effect on an active one.
  first->SetFirstRangeMax(1);
  first->SetSecondRangeMax(10);
  first->SetThirdRangeMax(10);
  first->SetCallback([](tln::IPhysicCollider*, CVector, CVector, CVector) { ++calls; });
  engine.ActivateCollider(first);
  // A length of exactly 1 meets the first range's maximum and still calls back, while 1.01 in the
  // next call exceeds it. The -5 lies under the third maximum of 10.
  first->FilterContact(CVector(), CVector(1, 0, 0), CVector(), -5);
  first->FilterContact(CVector(), CVector(1.01f, 0, 0), CVector(), 0);
  EXPECT_EQ(calls, 1) << "closed ranges";
}

TEST_F(Triggers, ColliderMapsTakeAmountsUpToTheirCapacityAndDecay) {
  auto* map = static_cast<cColliderMapNovodex*>(engine.CreateColliderMap(nullptr, 10, 10, 10));
  map->SetSize(100, 100);
  // Engine (-45, -45) is physics (-45, 45): column 0, row 0.
  EXPECT_TRUE(map->CanAdd(-45, 45, 4));
  // The third argument is the amount, which counts against the capacity of 10; the fourth is the
  // value that Decay lowers.
  map->Add(-45, 45, 4, 0.5f);
  map->Add(-45, 45, 4, 2.0f);
  map->Add(-45, 45, 4, 3.0f);
  // The third amount would have made 4 + 4 + 4 = 12, over 10, so Add dropped it whole.
  EXPECT_EQ(map->ItemsAt(-45, 45).size(), 2u);
  // The cell holds 8, so 2 more fill it exactly and are allowed, while 3 would make 11.
  EXPECT_TRUE(map->CanAdd(-45, 45, 2));
  EXPECT_FALSE(map->CanAdd(-45, 45, 3));
  map->Add(-45, 45, 1, 3.0f);
  // Decay takes 1 from each value: 0.5 falls below zero and its item goes, 2 becomes 1, and 3
  // becomes 2.
  EXPECT_FALSE(map->Decay(1));
  const auto kept = map->ItemsAt(-45, 45);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_FLOAT_EQ(kept[0].value, 1.0f);
  EXPECT_FLOAT_EQ(kept[1].value, 2.0f);
  // The amounts left are 4 and 1. The item that went gave its 4 back, so 5 more reach exactly 10
  // and 6 do not fit.
  EXPECT_TRUE(map->CanAdd(-45, 45, 5));
  EXPECT_FALSE(map->CanAdd(-45, 45, 6));
  // Outside the map: always allowed, never stored.
  EXPECT_TRUE(map->CanAdd(60, 0, 100));
  // The map is centred on the origin and reaches 50 units each way, so x = 60 lies outside.
  map->Add(60, 0, 1, 1);
  EXPECT_TRUE(map->ItemsAt(60, 0).empty());
  // A map of no extent has every point outside it.
  auto* flat = static_cast<cColliderMapNovodex*>(engine.CreateColliderMap(nullptr, 4, 4, 10));
  EXPECT_TRUE(flat->CanAdd(0, 0, 100));
  flat->Add(0, 0, 1, 1);
  EXPECT_TRUE(flat->ItemsAt(0, 0).empty());
}

}  // namespace
