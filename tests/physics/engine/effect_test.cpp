// The particle effect as a plain store: records chained newest first through the caller's link
// field, freed from anywhere in the list, grown in their order and saved field by field.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "physics/effects/EffectNovodex.h"
#include "tests/physics/engine/physics_fixture.h"

namespace tln_test {
namespace {

// On a build with 8-byte pointers the record is 16 bytes with next at offset 8. The checks below
// that quote offsets use sizeof and offsetof, so they follow the layout if a field is added.
struct Record {
  float value;
  Record* next;
};

class PhysicsEffectTest : public PhysicsTest {
 protected:
  // The four -1 arguments are offsets of optional fields that this record doesn't have. The last
  // argument tells the store where the caller's own link lies.
  tln::IPhysicEffect* Make(int capacity, const char* name = nullptr) {
    return engine.CreateEffect(name, capacity, sizeof(Record), -1, -1, -1, -1, offsetof(Record, next));
  }
  // Walks the chain through Record::next itself, so a wrong link offset in the store shows up here
  // as a wrong list.
  static std::vector<float> Values(tln::IPhysicEffect* effect) {
    std::vector<float> out;
    for (auto* r = static_cast<Record*>(effect->GetFirstParticle()); r; r = r->next) out.push_back(r->value);
    return out;
  }
  // Allocating and emitting are two steps: the record joins the list only at EmitParticle, after
  // its value is written. A full store gives null, which is passed on for the caller to check.
  static Record* Emit(tln::IPhysicEffect* effect, float value) {
    auto* r = static_cast<Record*>(effect->AllocParticle());
    if (r) {
      r->value = value;
      effect->EmitParticle(r);
    }
    return r;
  }
};

TEST_F(PhysicsEffectTest, ExistsWithoutAnSdkAndChainsNewestFirstUpToItsCapacity) {
  tln::IPhysicEffect* effect = Make(3);
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->GetType(), 5);
  EXPECT_FALSE(effect->IsSimulated());
  // Only the first six characters are compared, so whatever follows the default prefix is left
  // open.
  EXPECT_EQ(std::strncmp(static_cast<tln::cEffectNovodex*>(effect)->GetName(), "effect", 6), 0);
  for (float v : {1.0f, 2.0f, 3.0f}) ASSERT_NE(Emit(effect, v), nullptr);
  // Three records fill the capacity of 3, so the fourth allocation fails and the list below is
  // unchanged.
  EXPECT_EQ(Emit(effect, 4.0f), nullptr);
  EXPECT_EQ(Values(effect), (std::vector<float>{3.0f, 2.0f, 1.0f}));
  EXPECT_EQ(effect->GetCount(), 3);
  // Without a fluid the update hands back the head of the same list.
  EXPECT_EQ(effect->UpdateParticles(), effect->GetFirstParticle());
  engine.ReleaseEffect(effect);
}

// Releasing the scene lets the stores' names go, not the stores: their owners still give them
// back, and a new store may take a name again.
TEST_F(PhysicsEffectTest, ReleasingTheSceneFreesTheNamesAndLeavesTheStoresToTheirOwners) {
  tln::IPhysicEffect* first = Make(2, "fire");
  ASSERT_NE(first, nullptr);
  // The name is refused while the first store holds it, which makes the success after ReleaseScene
  // meaningful.
  EXPECT_EQ(Make(2, "fire"), nullptr);
  engine.ReleaseScene();
  // The store must still allocate and link after the scene has gone.
  ASSERT_NE(Emit(first, 1.0f), nullptr);
  tln::IPhysicEffect* second = Make(2, "fire");
  ASSERT_NE(second, nullptr);
  // The first store still calls itself "fire", but the name now belongs to the second. Releasing
  // by name alone would drop the wrong entry, and the next Make would succeed.
  engine.ReleaseEffect(first);
  // The name stays the second store's.
  EXPECT_EQ(Make(2, "fire"), nullptr);
  engine.ReleaseEffect(second);
}

// FreeParticle takes the record's predecessor in the list and then the record, with null as
// predecessor for the head. The list starts as d, c, b, a, since the newest comes first.
TEST_F(PhysicsEffectTest, FreeingUnlinksTheHeadAMiddleRecordAndTheTail) {
  tln::IPhysicEffect* effect = Make(8);
  Record* a = Emit(effect, 1.0f);
  Record* b = Emit(effect, 2.0f);
  Record* c = Emit(effect, 3.0f);
  Record* d = Emit(effect, 4.0f);
  effect->FreeParticle(nullptr, d);  // the head
  EXPECT_EQ(Values(effect), (std::vector<float>{3.0f, 2.0f, 1.0f}));
  // The caller must pass the current predecessor: c stands before b, and once b is gone c stands
  // directly before a.
  effect->FreeParticle(c, b);  // between
  EXPECT_EQ(Values(effect), (std::vector<float>{3.0f, 1.0f}));
  effect->FreeParticle(c, a);  // the tail
  EXPECT_EQ(Values(effect), (std::vector<float>{3.0f}));
  EXPECT_EQ(effect->GetCount(), 1);
  // Freed records come back zeroed.
  auto* again = static_cast<Record*>(effect->AllocParticle());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->value, 0.0f);
  engine.ReleaseEffect(effect);
}

TEST_F(PhysicsEffectTest, GrowingKeepsTheListInItsOrderAndShrinkingIsRefused) {
  tln::IPhysicEffect* effect = Make(2);
  Emit(effect, 1.0f);
  Emit(effect, 2.0f);
  // SetCapacity returns null for an equal size as well as a smaller one. Only real growth gives
  // back a list head.
  EXPECT_EQ(effect->SetCapacity(2), nullptr);
  EXPECT_EQ(effect->SetCapacity(1), nullptr);
  void* head = effect->SetCapacity(4);
  ASSERT_NE(head, nullptr);
  // The returned head is the one to go on from. The list is read again through the effect, not
  // through record pointers taken before the growth.
  EXPECT_EQ(head, effect->GetFirstParticle());
  EXPECT_EQ(effect->GetCapacity(), 4);
  EXPECT_EQ(Values(effect), (std::vector<float>{2.0f, 1.0f}));
  // Two records in use out of 4 leave room for exactly two more, so the fifth is refused.
  ASSERT_NE(Emit(effect, 3.0f), nullptr);
  ASSERT_NE(Emit(effect, 4.0f), nullptr);
  EXPECT_EQ(Emit(effect, 5.0f), nullptr);
  engine.ReleaseEffect(effect);
}

TEST_F(PhysicsEffectTest, SettersClampAndMapAsTheFluidNeeds) {
  auto* effect = static_cast<tln::cEffectNovodex*>(Make(1));
  effect->SetSimulationMethod(1);
  EXPECT_EQ(effect->GetSimulationMethod(), 1);
  // Method 1 is kept, while 0 and 7 both read back as 2.
  effect->SetSimulationMethod(0);
  EXPECT_EQ(effect->GetSimulationMethod(), 2);
  effect->SetSimulationMethod(7);
  EXPECT_EQ(effect->GetSimulationMethod(), 2);
  // The smoothing values are limited to 0 through 10: -3 becomes 0 and 12 becomes 10.
  effect->SetDepthSmoothing(-3);
  effect->SetSilhouetteSmoothing(12);
  EXPECT_EQ(effect->GetDepthSmoothing(), 0);
  EXPECT_EQ(effect->GetSilhouetteSmoothing(), 10);
  effect->SetViscosity(0.25f);
  // Viscosity can also be read by index, as fluid value 4.
  EXPECT_EQ(effect->GetFluidValue(4), 0.25f);
  engine.ReleaseEffect(effect);
}

TEST_F(PhysicsEffectTest, TheSavedRecordHoldsItsHeaderTheNameAndTheRecordsInUse) {
  tln::IPhysicEffect* effect = Make(4, "fire");
  effect->SetPosition(1.0f, 2.0f, 3.0f);
  Emit(effect, 7.0f);
  Emit(effect, 8.0f);
  const int size = effect->GetSaveSize();
  // The layout is 164 header bytes, the name with its zero, then the records. For "fire" that is
  // 164 + 5 = 169, plus two records of 16 bytes on a 64-bit build, 201 in all.
  EXPECT_EQ(size, 4 + 165 + 2 * static_cast<int>(sizeof(Record)));
  // The 0xEE fill makes a byte that Save leaves out differ from a written zero.
  std::vector<unsigned char> bytes(static_cast<size_t>(size), 0xEE);
  effect->Save(bytes.data());
  // Values are copied out with memcpy because a byte buffer promises no alignment for wider types.
  auto word = [&](size_t at) {
    int32_t v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
  };
  auto real = [&](size_t at) {
    float v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
  };
  EXPECT_EQ(word(0), 164);
  // The name's length without its zero. The capacity at 92 also happens to be 4 here.
  EXPECT_EQ(word(4), 4);
  EXPECT_EQ(real(20), 1.0f);  // frame scale x
  EXPECT_EQ(real(44), 1.0f);  // frame rotation w
  EXPECT_EQ(real(48), 1.0f);
  EXPECT_EQ(real(56), 3.0f);
  EXPECT_EQ(word(60), static_cast<int32_t>(sizeof(Record)));
  EXPECT_EQ(word(64), -1);
  EXPECT_EQ(word(80), static_cast<int32_t>(offsetof(Record, next)));
  // Records in use, not the capacity: this count decides how many records follow the name.
  EXPECT_EQ(word(84), 2);
  EXPECT_EQ(word(92), 4);
  EXPECT_EQ(real(100), 1.0f);
  EXPECT_EQ(word(140), 2);
  EXPECT_EQ(std::memcmp(&bytes[164], "fire", 5), 0);
  // The records in their order of use, without their addresses.
  Record first;
  // Records begin at 169, right after the name's zero. The oldest comes first, the reverse of the
  // list, and its link is written as null since an address means nothing after loading.
  std::memcpy(&first, &bytes[169], sizeof first);
  EXPECT_EQ(first.value, 7.0f);
  EXPECT_EQ(first.next, nullptr);
  // A null target must simply return.
  effect->Save(nullptr);
  engine.ReleaseEffect(effect);
}

TEST_F(PhysicsEffectTest, ANameTakenOrALinkOutsideTheRecordGivesNoEffect) {
  tln::IPhysicEffect* first = Make(1, "same");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Make(1, "same"), nullptr);
  // With a 16-byte record the link would start at 12 and end at 20, past the record, so no store
  // is made.
  EXPECT_EQ(engine.CreateEffect(nullptr, 4, sizeof(Record), -1, -1, -1, -1, sizeof(Record) - 4), nullptr);
  EXPECT_EQ(engine.CreateEffectFromData(false, nullptr), nullptr);
  engine.ReleaseEffect(first);
  // Its name is free again once released.
  tln::IPhysicEffect* again = Make(1, "same");
  EXPECT_NE(again, nullptr);
  engine.ReleaseEffect(again);
}

TEST_F(PhysicsEffectTest, ARestoredStoreHoldsItsSavedRecordsInReverseAndStaysAStoreWhenActive) {
  WithScene();
  // Records as large as the particle system's, the 8-byte link at 164.
  constexpr int stride = 172;
  constexpr int link = 164;
  tln::IPhysicEffect* effect = engine.CreateEffect("ab", 8, stride, -1, -1, -1, -1, link);
  ASSERT_NE(effect, nullptr);
  for (float v : {1.0f, 2.0f, 3.0f}) {
    auto* r = static_cast<unsigned char*>(effect->AllocParticle());
    std::memcpy(r, &v, 4);
    effect->EmitParticle(r);
  }
  engine.ActivateEffect(effect);
  EXPECT_TRUE(static_cast<tln::cEffectNovodex*>(effect)->IsActive());
  EXPECT_FALSE(effect->IsSimulated()) << "no fluid: the records stay the particles";
  // 164 header bytes + 3 for "ab" and its zero + 3 records of 172 give 683.
  ASSERT_EQ(effect->GetSaveSize(), 683);
  std::vector<unsigned char> bytes(683);
  effect->Save(bytes.data());
  const auto read = [](void* r) {
    std::vector<float> out;
    for (auto* p = static_cast<unsigned char*>(r); p;) {
      float v;
      std::memcpy(&v, p, 4);
      out.push_back(v);
      std::memcpy(&p, p + link, sizeof p);
    }
    return out;
  };
  EXPECT_EQ(read(effect->GetFirstParticle()), (std::vector<float>{3, 2, 1}));
  // A taken name gives null even when the bytes are good, unlike a malformed record, which gives
  // an empty pool.
  tln::IPhysicEffect* back = engine.CreateEffectFromRecord(true, bytes.data(), bytes.size());
  EXPECT_EQ(back, nullptr) << "the saved name is taken";
  engine.ReleaseEffect(effect);
  back = engine.CreateEffectFromData(true, bytes.data());
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(static_cast<tln::cEffectNovodex*>(back)->GetName(), "ab");
  EXPECT_EQ(back->GetCapacity(), 8);
  // Restoring emits 1, 2, 3 in turn and each goes to the front, so the list reads 3, 2, 1 as
  // before saving.
  EXPECT_EQ(read(back->GetFirstParticle()), (std::vector<float>{3, 2, 1})) << "saved in use order 1, 2, 3";
  EXPECT_TRUE(static_cast<tln::cEffectNovodex*>(back)->IsActive());
  engine.ReleaseEffect(back);
}

// Saved records come from save files: what they claim is checked against the bytes given.
TEST_F(PhysicsEffectTest, ARefusedSavedRecordGivesAnEmptyPoolAndALogLine) {
  WithScene();
  // The refusals are checked through the log's last line, so the logs must be open first.
  engine.OpenLogs();
  tln::IPhysicEffect* effect = engine.CreateEffect("ab", 4, sizeof(Record), -1, -1, -1, -1, offsetof(Record, next));
  Emit(effect, 1.0f);
  Emit(effect, 2.0f);
  std::vector<unsigned char> good(static_cast<size_t>(effect->GetSaveSize()));
  effect->Save(good.data());
  engine.ReleaseEffect(effect);
  const auto put = [](std::vector<unsigned char>& b, size_t at, int32_t v) { std::memcpy(&b[at], &v, 4); };
  // One change to a good record: a 4-byte value written at an offset, and optionally bytes cut
  // from the end.
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
    size_t cut;  // bytes taken off the end
  };
  // The good record has capacity 4, two records and the name "ab". So 5 in use is one too many, a
  // link at 12 in a 16-byte record ends at 20, and a name length of 3 takes in the zero. The cut
  // case rewrites the correct 164 and only leaves the last record one byte short.
  const std::vector<Case> cases = {
      {"record word", 0, 165, 0},
      {"records in use above the capacity", 84, 5, 0},
      {"the link's 8 bytes past the stride", 80, static_cast<int32_t>(sizeof(Record)) - 4, 0},
      {"a field past the stride", 64, static_cast<int32_t>(sizeof(Record)) - 8, 0},
      {"name past its zero", 4, 3, 0},
      {"stride of nothing", 60, 0, 0},
      {"records beyond the bytes", 0, 164, 1},
      {"negative capacity", 92, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy, so only one thing is wrong at a time.
    std::vector<unsigned char> bad = good;
    put(bad, c.at, c.value);
    bad.resize(bad.size() - c.cut);
    tln::IPhysicEffect* made = engine.CreateEffectFromRecord(false, bad.data(), bad.size());
    // A refusal still gives an object the caller must release, but one with no capacity and no
    // records.
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetCapacity(), 0);
    EXPECT_EQ(made->GetFirstParticle(), nullptr);
    EXPECT_EQ(made->AllocParticle(), nullptr);
    // rfind with position 0 matches only at the start of the line, so the reason after the prefix
    // may vary.
    EXPECT_EQ(Lines("physics.log").back().rfind("Error - bad effect: ", 0), 0u);
    engine.ReleaseEffect(made);
  }
  // The untouched bytes still load, so the refusals above come from the changes alone.
  tln::IPhysicEffect* restored = engine.CreateEffectFromRecord(false, good.data(), good.size());
  EXPECT_EQ(Values(restored), (std::vector<float>{2, 1}));
  engine.ReleaseEffect(restored);
}

}  // namespace
}  // namespace tln_test
