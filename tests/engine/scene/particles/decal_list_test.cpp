// The world's decal list over a double of a particle system: placements per particle item,
// their expiry, the marks' lift over the terrain and the decal file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/BlockFields.h"
#include "engine/scene/DecalList.h"
#include "engine/scene/particles/ParticleRecord.h"
#include "physics/IPhysicEffect.h"
#include "tests/engine/scene/particles/particle_fixture.h"
#include "tests/support/stub_data_server.h"

namespace tln_test {
namespace {

using tln::DecalList;

// Emits `perEmit` particles into the instance's pool; remembers what each emission was given.
class DecalSystem final : public tln::ParticleSystemInterface {
 public:
  struct Emission {
    float x;  // the placement's translation
    float age;
    float state;
  };
  // Leaves the pointer alone, so the instance and pool that the tests find in an entry do not come
  // from this double.
  void CreateInstance(tln::ParticleInstance*&, bool) override {}
  void DestroyInstance(tln::ParticleInstance*&, bool) override {}
  int Render(int, tln::ParticleInstance**, int) override {
    ++renders;
    return 1;
  }
  void ResetInstance(tln::ParticleInstance*) override {}
  int Update(tln::ParticleUpdateArgs* args) override {
    ++updates;
    lastDt = args->dt;
    return 1;
  }
  unsigned Emit(tln::ParticleInstance* instance, float) override {
    // Noted before the carry is halved, so the first emission of a placement shows the state it
    // came with. An instance without a world matrix is noted as -1.
    emissions.push_back({instance->world ? instance->world->_41 : -1.0f, instance->time, instance->emitCarry});
    // Changes the state on purpose. If the list copies the carry back into the placement, the next
    // emission sees 0.5 after 1; if it did not, it would see 1 again.
    instance->emitCarry *= 0.5f;
    unsigned n = 0;
    // Ends early when the instance has no pool or the pool has no particle left, so the result is
    // the number really emitted.
    for (; instance->pool && n < perEmit; ++n) {
      auto* p = static_cast<tln::ParticleRecord*>(instance->pool->AllocParticle());
      if (!p) break;
      p->position = CVector(1.0f, 0.0f, 1.0f);
      instance->pool->EmitParticle(p);
    }
    return n;
  }
  void AddToPassLists(tln::ParticleInstance*, void*, void*) override {}
  bool LoadFromXml(tln::fs::IStream*, tln::cmn::XmlFile*, tln::cmn::XmlNode*) override { return true; }
  bool IsLoaded() const override { return true; }
  void SetLoaded(bool) override {}
  void OnMessage(const tln::ParticleMessage*) override {}
  const char* GetName() const override { return "decal"; }
  float GetBoundingRadius() const override { return 1.0f; }
  // The result is not the limit: the out argument is.
  float GetLifetime(float* limitOut) const override {
    *limitOut = limit;
    // A value far above the limits used in the tests, so code that took the result for the limit
    // would keep placements too long and fail the expiry test.
    return 123.0f;
  }
  bool IsLandDecal() const override { return true; }
  bool IsFinished(const tln::ParticleInstance*) const override { return false; }
  bool IsSingleStatic() const override { return false; }
  float GetParticleRadius() const override { return radius; }

  std::vector<Emission> emissions;
  // Negative means that placements do not expire; 0 is a real limit.
  float limit = -1.0f;
  float radius = 0.5f;
  // With 0 the emissions are still noted but no particle is made, which is enough for the tests
  // that look at placements only.
  unsigned perEmit = 0;
  int updates = 0;
  int renders = 0;
  float lastDt = -1.0f;
};

// Items "a.psm" (handle 0) and "b.psm" (handle 1), both with the double as their system.
class DecalServer final : public StubDataServer {
 public:
  DecalServer() : StubDataServer("ParticlesServer") {}
  int GetItemParam(int handle, int id, void* out) override {
    if (id != 12294 || !IsValidHandle(handle)) return 0;
    // Converted to the interface pointer before the copy, because the bytes written to the untyped
    // out are read back as that type. For another id or an invalid handle, out is left untouched
    // and the result is 0.
    tln::ParticleSystemInterface* s = system;
    std::memcpy(out, &s, sizeof s);
    return 1;
  }
  DecalSystem* system = nullptr;
};

// Flat ground at height 0 with cells of 2, and, when set, one raised grid vertex.
class Ground final : public tln::DecalTerrain {
 public:
  float GetCellSize() const override { return 2.0f; }
  float GetHeight(float, float) const override { return 0.0f; }
  float GetGridHeight(int column, int row) const override { return column == bumpColumn && row == bumpRow ? bump : 0.0f; }
  CVector GetNormal(float, float) const override { return CVector(0.0f, 1.0f, 0.0f); }
  // Far off the ground the marks cover, so the grid is flat until a test moves the bump.
  int bumpColumn = -99, bumpRow = -99;
  float bump = 0.0f;
};

Matrix44 At(float x) {
  Matrix44 m;
  m._41 = x;
  return m;
}

class DecalListTest : public ParticleTest {
 protected:
  // The server pointer and its two items have to be in place before a list adds handles 0 and 1.
  // The host hands the server out at position 2 only; other positions give null.
  void SetUp() override {
    ParticleTest::SetUp();
    Decals() = &decalServer;
    host.dataServer = [](int position) -> tln::DataServer* { return position == 2 ? Decals() : nullptr; };
    decalServer.system = &system;
    decalServer.Put("a.psm");
    decalServer.Put("b.psm");
  }
  // Lets the lambda in SetUp, which captures nothing, reach the server of the running test. Each
  // SetUp points it at the new fixture's server.
  static DecalServer*& Decals() {
    static DecalServer* s = nullptr;
    return s;
  }
  void Add(DecalList& list, int handle, float x) {
    const Matrix44 m = At(x);
    list.Add(&handle, &m);
  }

  DecalSystem system;
  DecalServer decalServer;
};

TEST_F(DecalListTest, PlacementsOfOneItemShareAnEntry) {
  DecalList list;
  Add(list, 0, 1);
  Add(list, 0, 2);
  Add(list, 1, 3);
  // An Add without handle and matrix must change nothing; the entry count below stays at 2.
  list.Add(nullptr, nullptr);
  ASSERT_EQ(list.GetEntries().size(), 2u);
  const tln::DecalEntry& first = list.GetEntries()[0];
  EXPECT_EQ(first.particleHandle, 0);
  EXPECT_EQ(first.system, &system);
  ASSERT_NE(first.instance, nullptr);
  EXPECT_NE(first.instance->pool, nullptr);
  ASSERT_EQ(first.placements.size(), 2u);
  EXPECT_EQ(first.placements[1].transform._41, 2.0f);
  // A new placement starts with state 1, the value the double then receives as the carry of its
  // first emission.
  EXPECT_EQ(first.placements[0].state, 1.0f);
  EXPECT_EQ(list.GetEntries()[1].placements.size(), 1u);
}

TEST_F(DecalListTest, APlacementPastItsLimitGoesInTheSameUpdateBeforeItAges) {
  // The age is compared before the step is added to it. With limit 0.5 the four steps see ages 0,
  // 0.2, 0.4 and 0.6, so the placement goes in the fourth. With limit 0 the first step sees 0,
  // which is not past the limit, and the second sees 0.2 and removes it.
  const struct Case {
    float limit;
    std::vector<size_t> kept;  // placements after each of four steps of 0.2 s
  } cases[] = {{0.5f, {1, 1, 1, 0}}, {-1.0f, {1, 1, 1, 1}}, {0.0f, {1, 0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    system.limit = c.limit;
    // The double is shared by the cases, so the notes of the previous case must go before the
    // indexes below mean anything.
    system.emissions.clear();
    DecalList list;
    Add(list, 0, 4);
    for (size_t step = 0; step < c.kept.size(); ++step) {
      list.Step(0.2f);
      EXPECT_EQ(list.GetEntries()[0].placements.size(), c.kept[step]) << step;
    }
    // Every step emits, the last one of the placement included; age and state come back.
    ASSERT_GE(system.emissions.size(), 2u);
    EXPECT_EQ(system.emissions[0].x, 4.0f);
    EXPECT_FLOAT_EQ(system.emissions[1].age, 0.2f);
    // The halving done by the first Emit was kept in the placement and handed back to the second.
    EXPECT_FLOAT_EQ(system.emissions[1].state, 0.5f);
  }
  // Frame times are cut to 0 .. 0.2 s.
  DecalList list;
  Add(list, 0, 0);
  list.Step(5.0f);
  // The system receives the cut time: 5 s arrives as 0.2, and a negative time as 0 rather than
  // running backwards.
  EXPECT_FLOAT_EQ(system.lastDt, 0.2f);
  list.Step(-1.0f);
  EXPECT_FLOAT_EQ(system.lastDt, 0.0f);
}

TEST_F(DecalListTest, EntriesWithoutSystemOrInstanceAreSkipped) {
  DecalList list;
  // Two half-built entries: the first has a placement but no system, the second has a system but
  // no instance. Neither may lead to a call on the double.
  list.GetEntries().emplace_back();
  list.GetEntries().back().placements.emplace_back();
  list.GetEntries().emplace_back();
  list.GetEntries().back().system = &system;
  list.Step(0.1f);
  list.Draw();
  EXPECT_TRUE(system.emissions.empty());
  EXPECT_EQ(system.updates, 0);
  EXPECT_EQ(system.renders, 0);
  Add(list, 0, 1);
  list.Step(0.1f);
  list.Draw();
  // One update and one render in total, so the two incomplete entries are still passed over once a
  // complete one follows them.
  EXPECT_EQ(system.updates, 1);
  EXPECT_EQ(system.renders, 1);
}

TEST_F(DecalListTest, AnEmptyEntrySavesAsItsHeaderAndAReloadAppendsThePlacementsInOrder) {
  DecalList empty;
  empty.GetEntries().emplace_back();
  const std::vector<uint8_t> bytes = empty.SaveToMemory();
  // The layout is the entry count at 0, the block length at 4, then the header of 16 bytes: its
  // own size at 8, name length at 12, instance size at 16 and placement count at 20. The last
  // three are 0 for an empty entry, giving 4 + 4 + 16 = 24 bytes.
  std::vector<uint8_t> expected(24, 0);
  tln::block::PutI32(expected.data(), 0, 1);
  tln::block::PutI32(expected.data(), 4, 16);
  tln::block::PutI32(expected.data(), 8, 16);
  EXPECT_EQ(bytes, expected);

  DecalList list;
  Add(list, 1, 7);
  Add(list, 1, 8);
  // Values a fresh placement does not have, so the comparison after loading shows that age and
  // state are really stored.
  list.GetEntries()[0].placements[1].age = 2.5f;
  list.GetEntries()[0].placements[1].state = 0.25f;
  const std::vector<uint8_t> saved = list.SaveToMemory();
  DecalList other;
  // An entry present before the load must stay first, with the loaded one after it.
  Add(other, 0, 1);
  other.LoadFromMemory(saved.data(), saved.size());
  ASSERT_EQ(other.GetEntries().size(), 2u);
  EXPECT_EQ(other.GetEntries()[0].particleHandle, 0);
  const tln::DecalEntry& loaded = other.GetEntries()[1];
  EXPECT_EQ(loaded.particleHandle, 1);
  EXPECT_EQ(loaded.system, &system);
  ASSERT_EQ(loaded.placements.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const tln::DecalPlacement& a = list.GetEntries()[0].placements[i];
    const tln::DecalPlacement& b = loaded.placements[i];
    EXPECT_TRUE(Matrix44::Equals(&a.transform, &b.transform)) << i;
    EXPECT_EQ(a.age, b.age) << i;
    EXPECT_EQ(a.state, b.state) << i;
  }
  // The same item loaded again becomes a second entry of it; saved again it takes as many bytes.
  other.LoadFromMemory(saved.data(), saved.size());
  // Loading does not merge by item as Add does: one entry of its own and two loaded ones make
  // three.
  EXPECT_EQ(other.GetEntries().size(), 3u);
  DecalList copy;
  copy.LoadFromMemory(saved.data(), saved.size());
  EXPECT_EQ(copy.SaveToMemory().size(), saved.size());
}

TEST_F(DecalListTest, AFileShorterThanItsCountsSaysLoadsWhatFits) {
  DecalList list;
  Add(list, 0, 7);
  Add(list, 0, 8);
  const std::vector<uint8_t> good = list.SaveToMemory();
  // The block: header at 8, name "a.psm" from 24, the instance's record, then the placements.
  const struct Case {
    // Damage to the block's length or a cut loses the entry, since its end cannot be found. Damage
    // inside a block of sound length keeps the entry but leaves it without placements. An entry
    // count of 5 still gives the one entry that is there.
    const char* what;
    size_t cut;           // bytes kept (0: all)
    size_t at;            // a word to overwrite (0: none)
    int32_t value;
    size_t entries;       // entries loaded
    size_t placements;    // of the first
  } cases[] = {
      {"whole", 0, 0, 0, 1, 2},
      {"entry count beyond the data", 0, 0, 5, 1, 2},
      {"negative entry count", 0, 0, -1, 0, 0},
      {"block length beyond the data", 0, 4, 100000, 0, 0},
      {"negative block length", 0, 4, -4, 0, 0},
      {"header not 16", 0, 8, 12, 1, 0},
      {"name longer than the block", 0, 12, 100000, 1, 0},
      {"name without its zero", 0, 12, 2, 1, 0},
      {"instance larger than the block", 0, 16, 100000, 1, 0},
      {"placement count beyond the block", 0, 20, 3, 1, 0},
      {"negative placement count", 0, 20, -1, 1, 0},
      {"cut in the last placement", good.size() - 10, 0, 0, 0, 0},
      {"cut in the header", 6, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    if (c.cut) bytes.resize(c.cut);
    // Offset 0 is the entry count, so a row with at 0 and a value other than 0 does overwrite it.
    // The cut rows have both at 0 and keep their shortened bytes as they are.
    if (c.at || c.value) tln::block::PutI32(bytes.data(), c.at, c.value);
    DecalList loaded;
    loaded.LoadFromMemory(bytes.data(), bytes.size());
    ASSERT_EQ(loaded.GetEntries().size(), c.entries);
    if (c.entries) {
      EXPECT_EQ(loaded.GetEntries()[0].placements.size(), c.placements);
    }
    // A list loaded from damaged data must still be able to run a step, including entries left
    // without placements.
    loaded.Step(0.1f);
  }
}

TEST_F(DecalListTest, MarksAreLiftedAtLeastByTheMinimumAndTheBias) {
  Ground ground;
  DecalList list;
  list.SetTerrain(&ground);
  system.perEmit = 3;
  system.radius = 1.5f;
  Add(list, 0, 0);
  list.Step(0.1f);
  const tln::ParticleInstance* instance = list.GetEntries()[0].instance;
  ASSERT_NE(instance->pool, nullptr);
  const float c = ground.GetCellSize();
  int n = 0;
  // On flat ground the lift is the minimum plus the bias: with cells of 2 that is 2 * 0.025 + 2 *
  // 0.0625 = 0.05 + 0.125 = 0.175.
  for (auto* p = static_cast<tln::ParticleRecord*>(instance->pool->GetFirstParticle()); p; p = p->next, ++n)
    EXPECT_FLOAT_EQ(p->surfaceOffset.y, c * 0.025f + c * 0.0625f) << n;
  EXPECT_EQ(n, 3);

  // A raised grid vertex under the mark (at x = z = 2, the mark covering -0.5 .. 2.5) lifts it by
  // its height over the plane, plus the bias.
  ground.bumpColumn = 1;
  ground.bumpRow = 1;
  ground.bump = 0.75f;
  // One particle only, so the head of the pool's list is the new mark and its next is one from the
  // first step.
  system.perEmit = 1;
  list.Step(0.1f);
  auto* newest = static_cast<tln::ParticleRecord*>(instance->pool->GetFirstParticle());
  // The bump exceeds the minimum of 0.05 and takes its place: 0.75 + 0.125 = 0.875.
  EXPECT_FLOAT_EQ(newest->surfaceOffset.y, 0.75f + c * 0.0625f);
  // The older mark keeps 0.175 although the ground has changed, so the lift is fixed when a mark
  // is emitted.
  EXPECT_FLOAT_EQ(newest->next->surfaceOffset.y, c * 0.025f + c * 0.0625f);
}

TEST_F(DecalListTest, TheFileGoesThroughATemporaryAndAFailureWritesNothing) {
  DecalList list;
  Add(list, 0, 3);
  const std::string path = ":" + folder / "decals.bin";
  ASSERT_TRUE(list.Save(CStr(path.c_str())));
  // After a successful save the temporary must be gone, leaving only the final file.
  EXPECT_FALSE(std::filesystem::exists(folder / "decals.bin.tmp"));
  DecalList loaded;
  EXPECT_TRUE(loaded.Load(CStr(path.c_str())));
  ASSERT_EQ(loaded.GetEntries().size(), 1u);
  EXPECT_EQ(loaded.GetEntries()[0].placements.size(), 1u);
  // A folder where the file should be: nothing is written over it, and nothing is read.
  std::filesystem::create_directories(folder / "taken");
  const std::string taken = ":" + folder / "taken";
  EXPECT_FALSE(list.Save(CStr(taken.c_str())));
  // The failed save must clear away its temporary too.
  EXPECT_FALSE(std::filesystem::exists(folder / "taken.tmp"));
  EXPECT_FALSE(loaded.Load(CStr(taken.c_str())));
  // A failed load leaves the list as it was, with the entry from the successful load.
  EXPECT_EQ(loaded.GetEntries().size(), 1u);
}

}  // namespace
}  // namespace tln_test
