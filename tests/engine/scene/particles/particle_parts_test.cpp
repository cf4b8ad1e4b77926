// The parts a particle system is made of: ramps (and their atlases), emitters, force fields,
// the turbulence noise and the rate programs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/ref_ptr.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/particles/Emitter.h"
#include "engine/scene/particles/Field.h"
#include "engine/scene/particles/Ramp.h"
#include "file/Xml.h"
#include "physics/IPhysicEffect.h"
#include "tests/engine/scene/particles/particle_fixture.h"
#include "tests/support/log_read.h"
#include "tests/support/memory_stream.h"

namespace tln_test {
namespace {

// One element parsed from text, kept alive with its document.
struct Element {
  // The stream lives only inside this constructor, so the document has to read the whole text
  // during Load. EXPECT is used because gtest's ASSERT macros return and can't stand in a
  // constructor; a text that doesn't parse is reported and the test goes on.
  explicit Element(const std::string& text) {
    MemoryStream stream(text);
    doc = ref_ptr<tln::cmn::XmlFile>(tln::cmn::CreateXmlFileImpl());
    EXPECT_TRUE(doc->Load(&stream, true)) << text;
    node = ref_ptr<tln::cmn::XmlNode>(doc->CreateNode(0, nullptr));
    doc->FirstChild(node.get());
  }
  tln::cmn::XmlNode* get() const { return node.get(); }
  // Members are destroyed in reverse order, so with the document declared first the node is let go
  // before the document it came from.
  ref_ptr<tln::cmn::XmlFile> doc;
  ref_ptr<tln::cmn::XmlNode> node;
};

// Compares each component on its own, so a failure names the axis. The tolerance is absolute, not
// relative to the size of the values.
void ExpectNear(const CVector& got, const CVector& want, float tolerance = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

// ---- ramps ------------------------------------------------------------------------------------

class RampTest : public ParticleTest {};

// Each case parses its own element into a new ramp, so no keys are left over from the case before.
TEST_F(RampTest, SamplesFollowTheInterpolationAndTheSortedKeys) {
  // Runs from 0 to 1 in all three channels, so the linear samples equal t itself until t passes
  // the last key.
  const std::string grey = "Position0=\"0\" ColorR0=\"0\" ColorG0=\"0\" ColorB0=\"0\" Position1=\"1\" ColorR1=\"1\" ColorG1=\"1\" ColorB1=\"1\"";
  // Only red is given; the expected values show that green and blue of such a key are 0. At 0.7
  // the step ramp still gives 2, the key at 0.5, and the key at 1 isn't mixed in.
  const std::string steps = "Interpolation=\"0\" Position0=\"0\" ColorR0=\"1\" Position1=\"0.5\" ColorR1=\"2\" Position2=\"1\" ColorR2=\"3\"";
  const struct {
    // The exponential cases go from a = 1 to b = 4 at t = 0.5. Mode 2 gives b * (b / a)^t = 4 * 2
    // = 8, which lies outside the two keys, and mode 3 gives a * (b / a)^t = 1 * 2 = 2. With a = 0
    // the ratio doesn't exist, so the linear middle of 0 and 4 is expected, also 2.
    const char* what;
    // In the case with a missing position, Position2 is absent, so key 3 with its 9 is not read
    // although its position lies in range. The sample is the middle of 1 and 3, not 9.
    std::string attributes;
    float t;
    CVector want;
  } cases[] = {
      {"linear at a quarter", grey, 0.25f, CVector(0.25f, 0.25f, 0.25f)},
      {"linear at the end", grey, 1.0f, CVector(1, 1, 1)},
      {"linear past the end", grey, 1.5f, CVector(1, 1, 1)},
      {"step holds the key before", steps, 0.7f, CVector(2, 0, 0)},
      {"step exactly at a key", steps, 0.5f, CVector(2, 0, 0)},
      {"keys out of order are sorted", "Position0=\"1\" ColorR0=\"4\" Position1=\"0\" ColorR1=\"2\"", 0.5f, CVector(3, 0, 0)},
      {"a missing position ends the keys", "Position0=\"0\" ColorR0=\"1\" Position1=\"1\" ColorR1=\"3\" Position3=\"0.5\" ColorR3=\"9\"", 0.5f, CVector(2, 0, 0)},
      {"an unknown interpolation is linear", "Interpolation=\"7\" Position0=\"0\" ColorR0=\"0\" Position1=\"1\" ColorR1=\"2\"", 0.5f, CVector(1, 0, 0)},
      {"exponential from b", "Interpolation=\"2\" Position0=\"0\" ColorR0=\"1\" Position1=\"1\" ColorR1=\"4\"", 0.5f, CVector(8, 0, 0)},
      {"exponential towards a", "Interpolation=\"3\" Position0=\"0\" ColorR0=\"1\" Position1=\"1\" ColorR1=\"4\"", 0.5f, CVector(2, 0, 0)},
      {"exponential over zero falls back to linear", "Interpolation=\"2\" Position0=\"0\" ColorR0=\"0\" Position1=\"1\" ColorR1=\"4\"", 0.5f, CVector(2, 0, 0)},
      {"a ramp without keys samples zeros", "", 0.5f, CVector()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Element e("<ramp " + c.attributes + "/>");
    tln::Ramp ramp;
    // The second argument asks for faded tile edges, which matters only to ramps made of textures.
    ramp.Load(e.get(), false);
    ExpectNear(ramp.Sample(c.t), c.want, 1e-4f);
  }
}

// Five 64-pixel keys don't fit a 2 by 2 grid, so the atlas becomes 256 wide with four tiles to a
// row. Key index 4 then wraps to column 0 of row 1.
TEST_F(RampTest, ADynamicAtlasPacksTheKeyTexturesAtTheLocksPitch) {
  // A pitch wider than the atlas: rows must be written at it.
  renderer.pitchPadding = 64;
  std::string attributes;
  for (int i = 0; i < 5; ++i) {
    // Key i names a texture whose texels carry i + 1 in their low bits, so a texel read back from
    // the atlas tells which key was copied there.
    attributes += " Position" + std::to_string(i) + "=\"" + std::to_string(i * 0.25f) + "\" Color" + std::to_string(i) +
                  "=\"key64_" + std::to_string(i + 1) + ".tga\"";
  }
  Element e("<ramp" + attributes + "/>");
  tln::Ramp ramp;
  ramp.Load(e.get(), false);
  ASSERT_TRUE(ramp.IsAtlas());
  EXPECT_EQ(ramp.GetAtlasSize(), 256);
  EXPECT_EQ(ramp.GetTileSize(), 64);
  // For an atlas ramp the key colour carries the tile's place: column 0 / 4 = 0, row 1 / 4 = 0.25,
  // and the reciprocal of the tile size, 1 / 64.
  ExpectNear(ramp.GetKeyColour(4), CVector(0.0f, 0.25f, 1.0f / 64.0f));
  int column = 0;
  int row = 0;
  ramp.GetTile(4, &column, &row);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(row, 1);
  // Each tile holds its key's texels: key 1 at the start of row 0, key 5 below key 1, key 2
  // beside it, whatever the pitch.
  const int atlas = ramp.GetAtlasTexture();
  EXPECT_EQ(renderer.Texel(atlas, 0, 0), 0xFF000001u);
  EXPECT_EQ(renderer.Texel(atlas, 63, 63), 0xFF000001u);
  EXPECT_EQ(renderer.Texel(atlas, 64, 10), 0xFF000002u);
  EXPECT_EQ(renderer.Texel(atlas, 5, 64), 0xFF000005u);
  // Row 200 lies in tile row 3, where no key was placed. The value is one that no key texture
  // holds, so packing must leave unused tiles as they were.
  EXPECT_EQ(renderer.Texel(atlas, 10, 200), 0xABABABABu);
  // Sampled, it gives the two tiles and the blend.
  ExpectNear(ramp.Sample(0.3f), CVector(1, 2, 0.2f));
}

// The blend is measured between the two keys, not from 0: (0.3 - 0.2) / (0.6 - 0.2) = 0.25. Past
// the last key both tile indices are that key and the blend is 1.
TEST_F(RampTest, AnAtlasRampBetweenTwoKeysGivesTheirTilesAndTheBlend) {
  Element e("<ramp Position0=\"0.2\" Color0=\"key64_1.tga\" Position1=\"0.6\" Color1=\"key64_2.tga\"/>");
  tln::Ramp ramp;
  ramp.Load(e.get(), false);
  ExpectNear(ramp.Sample(0.3f), CVector(0, 1, 0.25f));
  ExpectNear(ramp.Sample(1.0f), CVector(1, 1, 1));
}

// The tile is 64 wide, so its centre is at (32, 32) and the radius is 32. Texel (32, 14) is 18
// out, inside two thirds of the radius (about 21.3), and must stay opaque; the corner is about 45
// out and must be clear.
TEST_F(RampTest, FadedEdgesKeepTheCentreAndClearTheRim) {
  Element e("<ramp Position0=\"0\" Color0=\"key64_3.tga\"/>");
  tln::Ramp ramp;
  ramp.Load(e.get(), true);
  const int atlas = ramp.GetAtlasTexture();
  EXPECT_EQ(renderer.Texel(atlas, 32, 32), 0xFF000003u);
  EXPECT_EQ(renderer.Texel(atlas, 32, 0) >> 24, 0u);   // 32 pixels out
  EXPECT_EQ(renderer.Texel(atlas, 0, 0) >> 24, 0u);    // a corner
  EXPECT_EQ(renderer.Texel(atlas, 32, 14) >> 24, 255u);  // within two thirds of the radius
  // The fade may change only the alpha byte; the key's colour bits stay even where the texel is
  // fully transparent.
  EXPECT_EQ(renderer.Texel(atlas, 32, 0) & 0xFFFFFFu, 3u);
}

// Three different reasons for refusal: too many keys, a zero tile size and unequal key textures.
// In each the ramp must say it is no atlas, so that callers don't ask it for tiles.
TEST_F(RampTest, AtlasesThatCannotBePackedAreRefusedWithALine) {
  LogTail log;
  std::string many;
  // The 257 keys share one small texture, so unequal sizes can't be what gets this ramp refused.
  for (int i = 0; i < 257; ++i) many += " Position" + std::to_string(i) + "=\"0\" Color" + std::to_string(i) + "=\"key2_1.tga\"";
  Element tooMany("<ramp" + many + "/>");
  tln::Ramp ramp;
  ramp.Load(tooMany.get(), false);
  EXPECT_FALSE(ramp.IsAtlas());
  EXPECT_TRUE(log.Has("Can't build atlas texture for particle system")) << log.Text();
  // A ready-made atlas with a tile of no size.
  renderer.files.insert("atlas.tga");
  // AtlasName selects a ready-made atlas, whose tiles are given by TexSizeInAtlas. A size of 0
  // can't divide the atlas into columns.
  Element zero("<ramp AtlasName=\"atlas.tga\" TexSizeInAtlas=\"0\" Position0=\"0\" Color0=\"a\"/>");
  tln::Ramp zeroTile;
  zeroTile.Load(zero.get(), false);
  EXPECT_FALSE(zeroTile.IsAtlas());
  // Key textures of different sizes.
  Element mixed("<ramp Position0=\"0\" Color0=\"key64_1.tga\" Position1=\"1\" Color1=\"key32_2.tga\"/>");
  tln::Ramp mixedRamp;
  mixedRamp.Load(mixed.get(), false);
  EXPECT_FALSE(mixedRamp.IsAtlas());
  // The log line is matched letter by letter, spelling included, so a change to the message has to
  // be made here as well.
  EXPECT_TRUE(log.Has("Error: PS : Can't build dynamic atlas texture for particle system( diffrent size )"));
}

// ---- emitters ---------------------------------------------------------------------------------

class EmitterTest : public ParticleTest {
 protected:
  // The pool is taken straight from the engine, without a particle system, so the emitters are
  // tested alone. It holds 200 records, and the link offset tells the pool where in a record the
  // pointer to the next one lies; Particles() walks that same link.
  void SetUp() override {
    ParticleTest::SetUp();
    instance.pool = engine.CreateEffect(nullptr, 200, sizeof(tln::ParticleRecord), -1, -1, -1, -1,
                                        tln::ParticleRecordLinkOffset());
    // A fatal failure in SetUp makes gtest skip the test body but still run TearDown, which is why
    // TearDown checks the pool for null.
    ASSERT_NE(instance.pool, nullptr);
  }
  void TearDown() override {
    if (instance.pool) engine.ReleaseEffect(instance.pool);
    // The instance member is destroyed after TearDown. Clearing the pointer keeps it from holding
    // on to a pool that was already given back.
    instance.pool = nullptr;
    ParticleTest::TearDown();
  }
  // The particles of the pool, newest first.
  std::vector<tln::ParticleRecord*> Particles() {
    std::vector<tln::ParticleRecord*> out;
    for (auto* p = static_cast<tln::ParticleRecord*>(instance.pool->GetFirstParticle()); p; p = p->next) out.push_back(p);
    return out;
  }
  // The parsed element is gone when this returns, so the emitter must have copied what it needs
  // from it. The result is null for a kind that isn't known.
  std::unique_ptr<tln::EmitterBase> Make(const std::string& attributes) {
    Element e("<Emitter " + attributes + "/>");
    return std::unique_ptr<tln::EmitterBase>(tln::CreateEmitter(e.get()));
  }
  tln::ParticleInstance instance;
};

// Emission is rate * dt plus the fraction carried over, cut to whole particles. With 27 per second
// and 0.1 s, 2.7 gives 2 and leaves 0.7; then 2.7 + 0.7 = 3.4 gives 3 and leaves 0.4.
TEST_F(EmitterTest, TheCarryAddsWholeParticlesAndThePoolAndSingleCapThem) {
  auto emitter = Make("EmitterType=\"1\" Rate=\"27\"");
  ASSERT_NE(emitter, nullptr);
  // A new instance doesn't start at 0, so the carry is cleared here to make the numbers start from
  // nothing.
  instance.emitCarry = 0.0f;
  EXPECT_EQ(emitter->Emit(&instance, 0.1f, false, false), 2u);
  EXPECT_NEAR(instance.emitCarry, 0.7f, 1e-5f);
  EXPECT_EQ(emitter->Emit(&instance, 0.1f, false, false), 3u);
  EXPECT_NEAR(instance.emitCarry, 0.4f, 1e-5f);

  auto slow = Make("EmitterType=\"0\" Rate=\"5\"");
  tln::ParticleInstance fresh;
  fresh.pool = instance.pool;
  // Shows the starting carry of 1: 5 * 0.05 = 0.25, plus 1 makes 1.25, so the first frame already
  // births one particle and leaves 0.25.
  EXPECT_EQ(slow->Emit(&fresh, 0.05f, false, false), 1u);
  EXPECT_NEAR(fresh.emitCarry, 0.25f, 1e-5f);

  // Without a cap each of these would give 27 * 0.2 = 5.4, so 5 particles. With 199 of 200 alive
  // only one place is left; with 201 alive the room is negative and must come out as 0, not wrap
  // round to a huge unsigned count.
  const struct {
    const char* what;
    int alive;
    bool single;
    float dt;
    unsigned want;
  } caps[] = {{"one place left", 199, false, 0.2f, 1u},
              {"more alive than the pool holds", 201, false, 0.2f, 0u},
              {"single", 0, true, 0.2f, 1u}};
  for (const auto& c : caps) {
    SCOPED_TRACE(c.what);
    tln::ParticleInstance capped;
    capped.pool = instance.pool;
    capped.emitCarry = 0.0f;
    // The count is set by hand and doesn't match the pool's real contents; it is this number that
    // the expected cap follows.
    capped.liveCount = c.alive;
    EXPECT_EQ(emitter->Emit(&capped, c.dt, c.single, false), c.want);
    // The pool is borrowed from the fixture's instance. It is detached before the local instance
    // is destroyed, so that the fixture stays its only owner; the same is done for the fresh
    // instance below.
    capped.pool = nullptr;
  }
  fresh.pool = nullptr;
  // Stopped or without a rate: nothing.
  instance.stopped = true;
  EXPECT_EQ(emitter->Emit(&instance, 1.0f, false, false), 0u);
  auto none = Make("EmitterType=\"1\"");
  instance.stopped = false;
  EXPECT_EQ(none->Emit(&instance, 1.0f, false, false), 0u);
}

TEST_F(EmitterTest, AnUnknownKindGivesNoEmitter) {
  // A missing kind, a text that is no number, and numbers without a class are all refused. The
  // other tests build kinds 0, 1 and 4.
  for (const char* attributes : {"", "EmitterType=\"3\"", "EmitterType=\"x\"", "EmitterType=\"5\""}) {
    SCOPED_TRACE(attributes);
    EXPECT_EQ(Make(attributes), nullptr);
  }
}

TEST_F(EmitterTest, EachKindBirthsWhereItsAttributesSay) {
  auto omni = Make("EmitterType=\"1\" Rate=\"100\" MinDistance=\"1\" MaxDistance=\"3\" Speed=\"2\"");
  omni->SetLifespan(false, 1.0f, 0.0f);
  omni->Emit(&instance, 1.0f, false, false);
  // The loop below passes on an empty list, so the count is checked first.
  ASSERT_GT(Particles().size(), 50u);
  for (tln::ParticleRecord* p : Particles()) {
    const float d = p->position.Length();
    EXPECT_GE(d, 1.0f - 1e-4f);
    EXPECT_LE(d, 3.0f + 1e-4f);
  }
  // Empties the pool between kinds. Otherwise the next loop would also check the particles of the
  // kind before, and the 200 places would run out.
  instance.FreeAll();

  auto directional =
      Make("EmitterType=\"0\" Rate=\"100\" Speed=\"10\" SpeedRandom=\"4\" DirectionY=\"5\" MinDistance=\"1\" MaxDistance=\"2\"");
  directional->Emit(&instance, 1.0f, false, false);
  for (tln::ParticleRecord* p : Particles()) {
    // SpeedRandom is the full width of the band around Speed: 10 with 4 gives 8 to 12. DirectionY
    // is 5, yet neither speed nor distance grows by it, so the direction counts only as a
    // direction.
    const float s = p->velocity.Length();
    EXPECT_GE(s, 8.0f - 1e-4f);
    EXPECT_LE(s, 12.0f + 1e-4f);
    // Without spread, on the direction line between MinDistance and MinDistance + MaxDistance.
    EXPECT_NEAR(p->position.x, 0.0f, 1e-6f);
    EXPECT_GE(p->position.y, 1.0f - 1e-5f);
    EXPECT_LE(p->position.y, 3.0f + 1e-5f);
  }
  instance.FreeAll();

  auto box = Make("EmitterType=\"4\" Rate=\"150\" SizeX=\"1\" SizeY=\"2\" SizeZ=\"3\"");
  // The sizes are half extents, so x runs from -1 to 1. With 150 particles spread evenly, it is
  // very unlikely that none lies in the outer tenth of an axis, and the fixed seed makes each run
  // the same.
  box->Emit(&instance, 1.0f, false, false);
  CVector reach;
  for (tln::ParticleRecord* p : Particles()) {
    EXPECT_LE(std::fabs(p->position.x), 1.0f);
    EXPECT_LE(std::fabs(p->position.y), 2.0f);
    EXPECT_LE(std::fabs(p->position.z), 3.0f);
    reach = CVector(std::max(reach.x, std::fabs(p->position.x)), std::max(reach.y, std::fabs(p->position.y)),
                    std::max(reach.z, std::fabs(p->position.z)));
  }
  // The box is filled, not just its middle.
  EXPECT_GT(reach.x, 0.9f);
  EXPECT_GT(reach.y, 1.8f);
  EXPECT_GT(reach.z, 2.7f);
  instance.FreeAll();

  auto ellipsoid = Make("EmitterType=\"4\" Rate=\"100\" VolumeShape=\"1\" SizeX=\"1\" SizeY=\"2\" SizeZ=\"3\"");
  ellipsoid->Emit(&instance, 1.0f, false, false);
  for (tln::ParticleRecord* p : Particles()) {
    const CVector& q = p->position;
    // The points lie on the surface and not inside: x, y and z divided by their half axes 1, 2 and
    // 3 must have squares that add up to 1.
    EXPECT_NEAR(q.x * q.x + q.y * q.y / 4.0f + q.z * q.z / 9.0f, 1.0f, 1e-3f);
  }
}

TEST_F(EmitterTest, AZeroDirectionWithSpreadBirthsWithoutHanging) {
  // No vector is perpendicular to a zero vector in a useful way, so a search that waits for a
  // non-zero result wouldn't end; zero is returned instead.
  EXPECT_EQ(tln::RandomPerpendicular(CVector()).LengthSq(), 0.0f);
  const CVector d(0.0f, 0.6f, 0.8f);
  const CVector p = tln::RandomPerpendicular(d);
  EXPECT_GT(p.LengthSq(), 0.0f);
  EXPECT_NEAR(DotProduct(p, d), 0.0f, 1e-5f);
  auto emitter = Make("EmitterType=\"0\" Rate=\"10\" Spread=\"0.5\" Speed=\"1\"");
  instance.emitCarry = 0.0f;
  // The births still take place, 10 * 1 s with the carry cleared. Only their velocity is zero,
  // since Speed has no direction to act along.
  EXPECT_EQ(emitter->Emit(&instance, 1.0f, false, false), 10u);
  for (tln::ParticleRecord* q : Particles()) EXPECT_EQ(q->velocity.LengthSq(), 0.0f);
}

TEST_F(EmitterTest, AnimationKeysComeFromTheFileSizeAndLoopByTheLastKey) {
  auto emitter = Make("EmitterType=\"1\"");
  auto file = [](float rate, const std::vector<std::pair<int16_t, float>>& keys, size_t extra) {
    // The layout is a float rate followed by records of 30 bytes: a 16-bit frame number at 0, a
    // float w at 14 and the x position at 18. The count isn't stored; it follows from the size.
    std::vector<uint8_t> bytes(4 + keys.size() * 30 + extra, 0);
    std::memcpy(bytes.data(), &rate, 4);
    for (size_t k = 0; k < keys.size(); ++k) {
      uint8_t* at = bytes.data() + 4 + k * 30;
      // Records of 30 bytes put later floats at addresses that aren't multiples of four, so the
      // values are copied with memcpy rather than written through a float pointer.
      std::memcpy(at, &keys[k].first, 2);
      const float w = 1.0f;
      std::memcpy(at + 14, &w, 4);
      std::memcpy(at + 18, &keys[k].second, 4);  // position x
    }
    return bytes;
  };
  const auto one = file(30.0f, {{0, 5.0f}}, 0);
  ASSERT_EQ(one.size(), 34u);
  EXPECT_TRUE(emitter->ReadAnimation(one.data(), one.size()));
  EXPECT_EQ(emitter->GetKeys().size(), 1u);
  // 28 bytes after the rate are less than one record, so the file is accepted with no keys. The
  // key read before must be gone too.
  const auto none = file(30.0f, {}, 28);
  EXPECT_TRUE(emitter->ReadAnimation(none.data(), none.size()));
  EXPECT_EQ(emitter->GetKeys().size(), 0u);
  // Two bytes don't even hold the rate.
  EXPECT_FALSE(emitter->ReadAnimation(one.data(), 2));
  const auto noRate = file(0.0f, {{0, 5.0f}}, 0);
  // Key times are frame / rate, so a rate of 0 gives no time and the file is refused.
  EXPECT_FALSE(emitter->ReadAnimation(noRate.data(), noRate.size()));

  // Keys at 0 s (x = 0) and 1 s (x = 10), looped: 2.5 s samples 0.5 s.
  folder.Put("anim.bin", [&] {
    const auto bytes = file(30.0f, {{0, 0.0f}, {30, 10.0f}}, 0);
    return std::string(bytes.begin(), bytes.end());
  }());
  auto looped = Make("EmitterType=\"1\" AnimationFile=\"" + (folder / "anim.bin") + "\" AnimLooped=\"1\"");
  ASSERT_EQ(looped->GetKeys().size(), 2u);
  looped->UpdateAnimation(2.5f);
  EXPECT_NEAR(looped->GetLocalMatrix()._41, 5.0f, 1e-4f);
  // Not looped, past the last key: the matrix stays as it was.
  auto once = Make("EmitterType=\"1\" AnimationFile=\"" + (folder / "anim.bin") + "\"");
  // At 0.25 s x is 2.5. The later call at 2.5 s lies past the last key and must neither jump to
  // that key's 10 nor wrap round.
  once->UpdateAnimation(0.25f);
  once->UpdateAnimation(2.5f);
  EXPECT_NEAR(once->GetLocalMatrix()._41, 2.5f, 1e-4f);
  // Looped with its last key at 0: it plays once instead of dividing by zero.
  folder.Put("still.bin", [&] {
    const auto bytes = file(30.0f, {{0, 3.0f}}, 0);
    return std::string(bytes.begin(), bytes.end());
  }());
  auto still = Make("EmitterType=\"1\" AnimationFile=\"" + (folder / "still.bin") + "\" AnimLooped=\"1\"");
  still->UpdateAnimation(2.5f);
  // Only finiteness is checked here; which position results is left open.
  EXPECT_TRUE(std::isfinite(still->GetLocalMatrix()._41));
}

// ---- fields -----------------------------------------------------------------------------------

class FieldTest : public ParticleTest {
 protected:
  std::unique_ptr<tln::FieldBase> Make(const std::string& attributes) {
    Element e("<Field0 " + attributes + "/>");
    return std::unique_ptr<tln::FieldBase>(tln::CreateField(e.get()));
  }
};

// At distance 1 the falloff gives 2 * exp(-1.54) = 0.429. The limit itself still counts as inside,
// so 10 has a push and 10.5 has none. Type is matched with its case, and without it there is no
// field.
TEST_F(FieldTest, StrengthFallsOffAndStopsPastTheMaxDistance) {
  auto field = Make("Type=\"Gravity\" Magnitude=\"2\" Attenuation=\"1\" MaxDistance=\"10\" DirY=\"-1\"");
  ASSERT_NE(field, nullptr);
  EXPECT_NEAR(field->GetMagnitudeAt(1.0f), 0.429f, 1e-3f);
  EXPECT_GT(field->GetMagnitudeAt(10.0f), 0.0f);
  EXPECT_EQ(field->GetMagnitudeAt(10.5f), 0.0f);
  EXPECT_EQ(Make("Type=\"gravity\""), nullptr);
  EXPECT_EQ(Make("Magnitude=\"1\""), nullptr);
}

TEST_F(FieldTest, EachKindPushesAsItsRuleSays) {
  // Zeroed once and reused; each case sets only the position and velocity, the inputs that the
  // cases vary.
  tln::ParticleRecord p{};
  const struct {
    const char* what;
    std::string attributes;
    // Air pushes by magnitude * (speed - the particle's speed along the direction): 2 * (1 - 0) =
    // 2 at rest, while 1 - 3 is negative and is cut to 0 instead of braking. At the centre of a
    // radial or vortex field no direction exists, so the push is zero and not a division by zero
    // length. Drag with a direction brakes only along it, and without one brakes every axis.
    CVector position, velocity, want;
  } cases[] = {
      {"gravity everywhere", "Type=\"Gravity\" Magnitude=\"1\" DirY=\"-9.8\"", CVector(4, 5, 6), CVector(), CVector(0, -9.8f, 0)},
      {"air at rest", "Type=\"Air\" Magnitude=\"2\" Speed=\"1\" DirX=\"1\"", CVector(), CVector(), CVector(2, 0, 0)},
      {"air against a faster particle", "Type=\"Air\" Magnitude=\"2\" Speed=\"1\" DirX=\"1\"", CVector(), CVector(3, 0, 0), CVector()},
      {"radial at its centre", "Type=\"Radial\" Magnitude=\"1\"", CVector(), CVector(), CVector()},
      {"radial away", "Type=\"Radial\" Magnitude=\"1\"", CVector(2, 0, 0), CVector(), CVector(3, 0, 0)},
      {"drag on x only", "Type=\"Drag\" Magnitude=\"1\" DirX=\"1\"", CVector(), CVector(2, 3, 4), CVector(-2, 0, 0)},
      {"drag without a direction", "Type=\"Drag\" Magnitude=\"1\"", CVector(), CVector(2, 3, 4), CVector(-2, -3, -4)},
      {"vortex at its centre", "Type=\"Vortex\" Magnitude=\"1\" AxisY=\"1\"", CVector(), CVector(), CVector()},
      {"turbulence without frequency", "Type=\"Turbulence\" Magnitude=\"2\"", CVector(1, 2, 3), CVector(), CVector(2, 2, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto field = Make(c.attributes);
    ASSERT_NE(field, nullptr);
    p.position = c.position;
    p.velocity = c.velocity;
    ExpectNear(field->GetForce(&p), c.want, 1e-4f);
  }
}

TEST_F(FieldTest, TheNoiseTablesAreFixedAndTheNoiseVanishesOnTheLattice) {
  // The fixture seeded the generator with 1 in SetUp, yet the entries below must match seed 0, so
  // the tables can't depend on the generator's state at this call.
  tln::InitNoiseTables();
  // The permutation holds each of 0..511 once.
  std::vector<bool> seen(512, false);
  for (int i = 0; i < 512; ++i) {
    const int v = tln::NoisePermutation(i);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 512);
    EXPECT_FALSE(seen[static_cast<size_t>(v)]);
    seen[static_cast<size_t>(v)] = true;
  }
  // The first entries as the generator seeded with 0 gives them, in every process.
  tln::SRand(0);
  EXPECT_EQ(tln::NoisePermutation(0), tln::Rand() % 512);
  EXPECT_EQ(tln::NoisePermutation(1), tln::Rand() % 512);
  // The four hash values fit the index 256 + i % 256 with C++'s remainder, which keeps the sign:
  // -1 gives 255, 0 gives 256, 1 gives 257, and -256 leaves 0, so 256 again. Negative cells thus
  // stay inside the 512 entries.
  EXPECT_EQ(tln::NoiseHash(-1), tln::NoisePermutation(255));
  EXPECT_EQ(tln::NoiseHash(0), tln::NoisePermutation(256));
  EXPECT_EQ(tln::NoiseHash(1), tln::NoisePermutation(257));
  EXPECT_EQ(tln::NoiseHash(-256), tln::NoisePermutation(256));
  for (const CVector& q : {CVector(0, 0, 0), CVector(3, -2, 7), CVector(-5, 1, -1)}) {
    EXPECT_NEAR(tln::GradientNoise(q.x, q.y, q.z), 0.0f, 1e-6f);
  }
  // Off the lattice the noise must not be zero, or the checks above would pass for a function that
  // returns nothing but 0.
  EXPECT_NE(tln::GradientNoise(0.3f, 0.6f, 0.2f), 0.0f);
  // Points without a lattice cell (not a number, infinite, beyond any int) get no push.
  for (float far : {std::nanf(""), INFINITY, -3e10f}) EXPECT_EQ(tln::GradientNoise(0.5f, far, 0.5f), 0.0f);
}

// ---- rate programs ----------------------------------------------------------------------------

TEST(RateExpression, ProgramsSwitchTheRateAndGiveTheirEmissionDuration) {
  const struct {
    const char* program;
    // The rate the file gives, which applies wherever the program assigns none. The program "rate
    // = 5;" has no condition and is expected to leave it at 7.
    float fileRate;
    // Sampled in the order listed. The third program goes back from 4 s to 1 s and must give 25
    // again, so Evaluate may not keep the 0 it gave before.
    std::vector<std::pair<float, float>> rates;  // time, rate
    // The time after which emission ends for good, or -1 when the program doesn't have the plain
    // form of a rate set to 0 past one time.
    float duration;
  } cases[] = {
      {"if (time > 3) rate = 0; else rate = 40;", 40.0f, {{1.0f, 40.0f}, {2.9f, 40.0f}, {3.5f, 0.0f}}, 3.0f},
      {"if ((time > 1) && (time < 2)) rate = 100; else rate = 0;", 5.0f, {{0.5f, 0.0f}, {1.5f, 100.0f}, {2.5f, 0.0f}}, -1.0f},
      // Without an else branch each evaluation starts from the file's rate.
      {"if (time > 3) rate = 0;", 25.0f, {{1.0f, 25.0f}, {4.0f, 0.0f}, {1.0f, 25.0f}}, 3.0f},
      {"if (time > 1) rate = time;", 0.0f, {{0.5f, 0.0f}, {2.0f, 2.0f}}, -1.0f},
      {"rate = 5;", 7.0f, {{1.0f, 7.0f}}, -1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    tln::RateExpression e;
    e.Parse(c.program);
    EXPECT_EQ(e.EmitDuration(), c.duration);
    for (const auto& [time, rate] : c.rates) EXPECT_EQ(e.Evaluate(time, c.fileRate), rate) << "at " << time;
  }
}

TEST(RateExpression, BrokenProgramsEndWithoutReadingPastTheText) {
  for (const char* program : {"if (", "if ((((((time", "if (time > ) rate = ;", "if)(", "else if (time", "if (time > 1) rate = 2; else",
                              "if (a && || b) rate = 1;", "if (time > 1e40) rate = 1;"}) {
    SCOPED_TRACE(program);
    tln::RateExpression e;
    e.Parse(program);
    // Called only to see that it ends on a broken program; what it answers isn't checked.
    e.EmitDuration();
    // A number such as 1e40 is beyond the range of a float, so the result is checked to be finite
    // whatever the parser made of the text.
    EXPECT_TRUE(std::isfinite(e.Evaluate(2.0f, 1.0f)));
  }
  // Nesting deeper than the bound parses and evaluates.
  std::string deep = "if (" + std::string(200, '(') + "time > 1" + std::string(200, ')') + ") rate = 3;";
  tln::RateExpression e;
  e.Parse(deep.c_str());
  e.Evaluate(2.0f, 0.0f);
  // The text nests 201 brackets, counting the one of the if. The node count must stay within the
  // limit rather than grow with the input.
  EXPECT_LE(e.nodes.size(), 200u);
}

}  // namespace
}  // namespace tln_test
