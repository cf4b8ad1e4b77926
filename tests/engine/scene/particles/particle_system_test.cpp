// Particle systems as a whole: their files, their update, their instances' life and saved
// record, and the particles server and scene node that run them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/VisibleSet.h"
#include "physics/IPhysicEffect.h"
#include "tests/engine/scene/particles/fire_reference.h"
#include "tests/engine/scene/particles/particle_fixture.h"
#include "tests/support/log_read.h"

namespace tln_test {
namespace {

// Gives no lifespan, so systems built on it use the default of one second. With a new instance's
// carry of 1, a first step of 0.1 s births 20 * 0.1 + 1 = 3 particles.
const std::string kEmitter = "<Emitter EmitterType=\"1\" Rate=\"20\" Speed=\"1\"/>\n";

class ParticleFileTest : public ParticleTest {};

// The cases follow the stages of loading: opening, parsing, the file's extension, the root
// element, then the render type. Each must return null and log its own line.
TEST_F(ParticleFileTest, AFileThatGivesNoSystemSaysWhy) {
  folder.Put("broken.psm", "<ParticleSystem><unclosed></ParticleSystem>");
  // The text is a valid system; only the extension is wrong, so nothing but the name can be the
  // reason for the refusal.
  folder.Put("system.xml", SystemText("", kEmitter));
  folder.Put("bolt.psm", "<Thunder Name=\"bolt\"/>");
  folder.Put("none.psm", "<ParticleSystem><RenderParticlesAttribute/></ParticleSystem>");
  // Differs from the accepted SPRITES only in case, so render types are matched exactly.
  folder.Put("odd.psm", "<ParticleSystem><RenderParticlesAttribute ParticleRenderType=\"sprites\"/></ParticleSystem>");
  const struct {
    std::string file;
    std::string line;
  } cases[] = {
      {folder / "missing.psm", "Error: PS: Can't open file: " + (folder / "missing.psm")},
      {folder / "broken.psm", "Error: PS: Error while reading file: " + (folder / "broken.psm")},
      {folder / "system.xml", "Error: PS: Wrong file name: " + (folder / "system.xml")},
      {folder / "bolt.psm", "New: wrong class name"},
      {folder / "none.psm", "Error: PS: Unknown ParticleRenderType '' in file: " + (folder / "none.psm")},
      {folder / "odd.psm", "Error: PS: Unknown ParticleRenderType 'sprites' in file: " + (folder / "odd.psm")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A new log reader for each case, so that a line logged for an earlier file can't satisfy this
    // one.
    LogTail log;
    EXPECT_EQ(tln::LoadParticleSystem(c.file.c_str()), nullptr);
    EXPECT_TRUE(log.Has(c.line)) << log.Text();
  }
  // The control case: the same text that was refused as system.xml loads under a ".psm" name. The
  // temporary string lives until the end of the full expression, so the pointer passed in stays
  // valid during the load.
  std::unique_ptr<tln::ParticleSystemInterface> good(tln::LoadParticleSystem(Psm("good.psm", SystemText("", kEmitter)).c_str()));
  ASSERT_NE(good, nullptr);
  EXPECT_TRUE(good->IsLoaded());
  EXPECT_STREQ(good->GetName(), "test");
}

TEST_F(ParticleFileTest, AttributesTakeTheirValuesAndDefaults) {
  LogTail log;
  auto system = System(SystemText("UpdateXForm=\"1\" IndependCoord=\"1\"",
                                  kEmitter +
                                      "<ParticlesAttribute RotatePP=\"1.5\"/>\n"
                                      "<ShadingAttribute Color=\"255\" Transparency=\"8421504\" BlendState=\"4\"/>\n"
                                      "<Fields><Field0 Type=\"Gravity\"/><Field2 Type=\"Uniform\"/></Fields>\n"));
  ASSERT_NE(system, nullptr);
  // Colours are decimal numbers: 255 is 0x0000FF, so blue.
  EXPECT_EQ(system->GetColour(), 0x0000FFu);
  // 8421504 is 0x808080, and alpha is the inverse of its byte 0x80: 255 - 128 = 127. A value of
  // 64, used below, sets only the lowest byte and leaves alpha at 255.
  EXPECT_EQ(system->GetAlpha(), 127);
  // A single number fills the axes alike, so x and z both hold 1.5.
  EXPECT_EQ(system->GetConstantRotation().x, 1.5f);
  EXPECT_EQ(system->GetConstantRotation().z, 1.5f);
  // Fields are read by number until one is missing. There is no Field1, so Field2 isn't reached
  // and one field remains.
  EXPECT_EQ(system->GetFields().size(), 1u);
  // IndependCoord together with UpdateXForm gives 2; the table below shows 0 for UpdateXForm alone
  // and 3 for neither.
  EXPECT_EQ(system->GetDependency(), 2);
  // BlendState 4 isn't known, so it is logged and replaced by 2, the same mode a file without a
  // BlendState gets.
  EXPECT_EQ(system->GetBlendMode(), 2);
  EXPECT_TRUE(log.Has("PS:ERROR: wrong blend mode"));
  // A file without a lifespan gives one second; the emitter takes the constant colour.
  EXPECT_EQ(system->GetEmitter()->GetLifespan(), 1.0f);
  EXPECT_EQ(system->GetEmitter()->GetColour(), 0x0000FFu);
  EXPECT_EQ(system->GetDepthMode(), 2);

  const struct {
    const char* what;
    std::string root, shading;
    // The numbers are the stored codes, not the file's: BlendState 1, 2 and 3 become 16, 18 and 0.
    // A PositionDependency text other than Full gives 1 even though UpdateXForm is set, so the
    // text wins over that attribute.
    int dependency, blend, alpha;
    // 16711680 is 0xFF0000, so red. A text that isn't a decimal number leaves the constant colour
    // white.
    uint32_t colour;
  } cases[] = {
      {"defaults", "", "", 3, 2, 255, 0xFFFFFFu},
      {"full", "PositionDependency=\"Full\"", "BlendState=\"1\" Transparency=\"64\"", 0, 16, 255, 0xFFFFFFu},
      {"another text keeps position only", "PositionDependency=\"Sideways\" UpdateXForm=\"1\"", "BlendState=\"3\"", 1, 0, 255,
       0xFFFFFFu},
      {"update only", "UpdateXForm=\"1\"", "BlendState=\"2\" Color=\"16711680\"", 0, 18, 255, 0xFF0000u},
      {"hexadecimal is a texture name", "", "Color=\"0xFF00FF\"", 3, 2, 255, 0xFFFFFFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = System(SystemText(c.root, kEmitter + "<ShadingAttribute " + c.shading + "/>\n"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetDependency(), c.dependency);
    EXPECT_EQ(s->GetBlendMode(), c.blend);
    EXPECT_EQ(s->GetAlpha(), c.alpha);
    EXPECT_EQ(s->GetColour(), c.colour);
  }
  // The hexadecimal text must have gone to the renderer as a file name, which shows it was taken
  // as a texture and not just dropped.
  EXPECT_NE(std::find(renderer.calls.begin(), renderer.calls.end(), "LoadTexture(0xFF00FF, 2)"), renderer.calls.end());
}

// ---- update and instances --------------------------------------------------------------------

class ParticleUpdateTest : public ParticleTest {
 protected:
  // Keeps every instance it makes in a list for TearDown. A test that destroys an instance itself
  // must not get it from here, or it would be deleted twice.
  tln::ParticleInstance* Make(tln::ParticleSystemFM* system) {
    tln::ParticleInstance* instance = nullptr;
    system->CreateInstance(instance, true);
    instances.push_back(instance);
    return instance;
  }
  void TearDown() override {
    // The test body's systems are already destroyed at this point, so deleting an instance must
    // not need its system. It comes before the base TearDown, which clears the engine pointer that
    // the host hands out.
    for (tln::ParticleInstance* i : instances) delete i;
    ParticleTest::TearDown();
  }
  // Runs one update and returns the bounds it wrote. With emit false no particles are added, so a
  // test can follow the one born in the first step.
  Aabb Step(tln::ParticleSystemFM* system, tln::ParticleInstance* instance, float dt, bool emit = true) {
    // Starts at 9 on every axis, so an update that leaves the bounds unwritten shows up instead of
    // passing as zero.
    Aabb bounds(CVector(9, 9, 9), CVector(9, 9, 9));
    tln::ParticleUpdateArgs args;
    args.instance = instance;
    args.world = &world;
    args.bounds = &bounds;
    args.dt = dt;
    args.emit = emit;
    system->Update(&args);
    return bounds;
  }
  static std::vector<tln::ParticleRecord*> Particles(tln::ParticleInstance* instance) {
    std::vector<tln::ParticleRecord*> out;
    for (auto* p = static_cast<tln::ParticleRecord*>(instance->pool->GetFirstParticle()); p; p = p->next) out.push_back(p);
    return out;
  }
  Matrix44 world;
  std::vector<tln::ParticleInstance*> instances;
};

TEST_F(ParticleUpdateTest, AnInstanceGetsAPoolOf200RecordsAndGivesItBack) {
  auto system = System(SystemText("", kEmitter));
  tln::ParticleInstance* instance = nullptr;
  system->CreateInstance(instance, true);
  ASSERT_NE(instance, nullptr);
  ASSERT_NE(instance->pool, nullptr);
  EXPECT_EQ(instance->pool->GetCapacity(), 200);
  // With false the caller's pointer stays set; only the call with true also sets it to null.
  system->DestroyInstance(instance, false);
  EXPECT_NE(instance, nullptr);
  system->DestroyInstance(instance, true);
  EXPECT_EQ(instance, nullptr);
}

// The step is cut to 0.2 s, so a frame of 1 s brings the time from 0.1 to 0.3 and not to 1.1.
TEST_F(ParticleUpdateTest, ALongFrameAdvancesAFifthOfASecond) {
  auto system = System(SystemText("PositionDependency=\"Full\"",
                                  "<Emitter EmitterType=\"0\" Rate=\"1\" Speed=\"1\" DirectionY=\"1\"/>\n"
                                  "<ParticlesAttribute Lifespan=\"5\"/>\n"));
  tln::ParticleInstance* instance = Make(system.get());
  Step(system.get(), instance, 0.1f);
  // The rate gives only 0.1 of a particle here; the starting carry of 1 makes it a whole one.
  ASSERT_EQ(instance->liveCount, 1);
  Step(system.get(), instance, 1.0f, false);
  EXPECT_NEAR(instance->time, 0.3f, 1e-6f);
  tln::ParticleRecord* p = Particles(instance).front();
  // The age is just that of the second step: a particle born in a step isn't advanced in the same
  // step. At speed 1 it has therefore moved 0.2.
  EXPECT_NEAR(p->age, 0.2f, 1e-6f);
  EXPECT_NEAR(p->position.y, 0.2f, 1e-6f);
}

// The ramp is read at age / lifespan, 0.15 / 1, so x is 10 * 0.15 = 1.5. Neither the speed of 50
// nor the pull of -100, both along y, may show in the position.
TEST_F(ParticleUpdateTest, APositionRampOverridesVelocityAndFields) {
  auto system = System(SystemText("PositionDependency=\"Full\"",
                                  "<Emitter EmitterType=\"0\" Rate=\"1\" Speed=\"50\" DirectionY=\"1\"/>\n"
                                  "<ParticlesAttribute Lifespan=\"1\" RampPosition=\"rampPos\">"
                                  "<rampPos Position0=\"0\" ColorR0=\"0\" Position1=\"1\" ColorR1=\"10\"/></ParticlesAttribute>\n"
                                  "<Fields><Field0 Type=\"Gravity\" Magnitude=\"1\" DirY=\"-100\"/></Fields>\n"));
  tln::ParticleInstance* instance = Make(system.get());
  Step(system.get(), instance, 0.1f);
  // Kept below the 0.2 s limit on a step, so the age is exactly what is passed in.
  Step(system.get(), instance, 0.15f, false);
  tln::ParticleRecord* p = Particles(instance).front();
  EXPECT_NEAR(p->position.x, 1.5f, 1e-4f);
  EXPECT_EQ(p->position.y, 0.0f);
  EXPECT_EQ(p->position.z, 0.0f);
}

TEST_F(ParticleUpdateTest, FieldsMoveParticlesAndAnEmptyPoolHasZeroBounds) {
  auto system = System(SystemText("PositionDependency=\"Full\"",
                                  "<Emitter EmitterType=\"0\" Rate=\"1\"/>\n"
                                  "<ParticlesAttribute Lifespan=\"0.4\"/>\n"
                                  "<ShadingAttribute Color=\"rampC\" Transparency=\"rampT\">"
                                  "<rampC Position0=\"0\" ColorR0=\"0\" Position1=\"1\" ColorR1=\"1\" ColorG1=\"0.5\"/>"
                                  "<rampT Position0=\"0\" ColorR0=\"0\" Position1=\"1\" ColorR1=\"1\"/></ShadingAttribute>\n"
                                  "<Fields><Field0 Type=\"Gravity\" Magnitude=\"1\" DirY=\"-10\"/></Fields>\n"));
  tln::ParticleInstance* instance = Make(system.get());
  const Aabb empty = Step(system.get(), instance, 0.1f);
  // The first step births a particle, yet the bounds are zero: they cover what was in the pool
  // before the birth. They must be written as zero and not left at the 9 they start with.
  EXPECT_EQ(empty.min.x, 0.0f);
  EXPECT_EQ(empty.max.y, 0.0f);
  const Aabb bounds = Step(system.get(), instance, 0.2f, false);
  tln::ParticleRecord* p = Particles(instance).front();
  // The velocity is updated first, -10 * 0.2 = -2, and the position then uses the new velocity, -2
  // * 0.2 = -0.4. Moving with the old velocity would leave the particle at 0.
  EXPECT_NEAR(p->velocity.y, -2.0f, 1e-5f);
  EXPECT_NEAR(p->position.y, -0.4f, 1e-5f);
  // Halfway through its life: half red, a quarter green, half transparent.
  EXPECT_EQ(p->colour, 0x80804000u);
  // The sprite's box, one unit across, around the particle.
  EXPECT_NEAR(bounds.min.y, -1.4f, 1e-4f);
  // The box reaches 1 either way from the centre: -0.4 - 1 = -1.4 and -0.4 + 1 = 0.6.
  EXPECT_NEAR(bounds.max.y, 0.6f, 1e-4f);
  EXPECT_NEAR(bounds.max.x, 1.0f, 1e-4f);
  // It dies past its lifespan.
  Step(system.get(), instance, 0.2f, false);
  // The age now equals the lifespan of 0.4, and a particle dies only when it is past it, so it
  // takes one more step.
  EXPECT_EQ(instance->liveCount, 1);
  Step(system.get(), instance, 0.2f, false);
  EXPECT_EQ(instance->liveCount, 0);
}

// A field whose pull depends on where the particle is (falloff, a limit) is asked per particle,
// even beside one that pulls every particle alike; the pull of the second, at distance 1.
TEST_F(ParticleUpdateTest, FieldsThatDependOnThePositionAreAskedPerParticle) {
  const struct {
    const char* attributes;
    // The second field is centred at x = -1 and the particle starts at the origin, so the distance
    // is 1. The falloff gives 2 * exp(-1.54), about 0.43, and a limit of 0.5 leaves nothing.
    float pull;
  } cases[] = {
      {"", 2.0f},
      {"Attenuation=\"1\"", 2.0f * std::exp(-1.54f)},
      {"MaxDistance=\"0.5\"", 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    auto system = System(SystemText("PositionDependency=\"Full\"",
                                    "<Emitter EmitterType=\"0\" Rate=\"1\"/>\n<ParticlesAttribute Lifespan=\"5\"/>\n"
                                    "<Fields><Field0 Type=\"Gravity\" Magnitude=\"1\" DirY=\"-10\"/>"
                                    "<Field1 Type=\"Uniform\" Magnitude=\"2\" DirX=\"1\" TranslationX=\"-1\" " +
                                        std::string(c.attributes) + "/></Fields>\n"));
    ASSERT_NE(system, nullptr);
    tln::ParticleInstance* instance = Make(system.get());
    Step(system.get(), instance, 0.1f);
    Step(system.get(), instance, 0.2f, false);
    const std::vector<tln::ParticleRecord*> particles = Particles(instance);
    ASSERT_EQ(particles.size(), 1u);
    EXPECT_NEAR(particles[0]->velocity.x, c.pull * 0.2f, 1e-5f);
    // Gravity's share must be the same in all three cases: -10 * 0.2 = -2, whatever the second
    // field does.
    EXPECT_NEAR(particles[0]->velocity.y, -2.0f, 1e-5f);
  }
}

TEST_F(ParticleUpdateTest, ARateProgramStopsEmissionAtItsTime) {
  auto system = System(SystemText("PositionDependency=\"Full\"",
                                  "<Emitter EmitterType=\"1\" Rate=\"40\"/>\n<ParticlesAttribute Lifespan=\"0.05\"/>\n"
                                  "<Expressions><Expression Value=\"if (time &gt; 3) rate = 0;\"/></Expressions>\n"));
  float duration = 0.0f;
  // The lifetime is the program's emission time plus the lifespan of the last particle born, 3 +
  // 0.05.
  EXPECT_EQ(system->GetLifetime(&duration), 3.05f);
  EXPECT_EQ(duration, 3.0f);
  // Two instances, the second started after the first passed 3 s: each emits for its own 3 s.
  for (int run = 0; run < 2; ++run) {
    // Both runs use the same system, so the program has to go by each instance's own time. A clock
    // kept in the system would leave the second run without particles.
    SCOPED_TRACE(run);
    tln::ParticleInstance* instance = Make(system.get());
    int before = 0;
    int after = 0;
    for (int frame = 0; frame < 50; ++frame) {
      // Read before the step, so the frame that crosses 3 s still counts as early, and only frames
      // that begin past 3 s must be empty.
      const bool late = instance->time > 3.0f;
      Step(system.get(), instance, 0.1f);
      (late ? after : before) += static_cast<int>(Particles(instance).size());
    }
    // Each step births 40 * 0.1 = 4 particles, and since they live 0.05 s they are gone by the
    // next step, so each frame counts only its own births. About 30 frames of 4 make 120.
    EXPECT_GE(before, 120);
    EXPECT_EQ(after, 0);
  }
}

TEST_F(ParticleUpdateTest, StoppedInstancesFinishByTheirSystemsLifetime) {
  const std::string forever = SystemText("", "<Emitter EmitterType=\"1\" Rate=\"5\"/><ParticlesAttribute LifespanMode=\"LiveForever\"/>");
  const std::string endless = SystemText("", "<Emitter EmitterType=\"1\" Rate=\"5\"/><ParticlesAttribute Lifespan=\"0.3\"/>");
  const std::string longLived = SystemText(
      "", "<Emitter EmitterType=\"1\" Rate=\"5\"/><ParticlesAttribute Lifespan=\"400\"/>"
          "<Expressions><Expression Value=\"if (time &gt; 1) rate = 0;\"/></Expressions>");
  auto foreverSystem = System(forever, "forever.psm");
  auto endlessSystem = System(endless, "endless.psm");
  auto longSystem = System(longLived, "long.psm");
  // Negative values are codes, not times: -2 for particles that live forever and -1 for emission
  // without an end. Only the third is a real time, 1 s of emission plus 400 s of life.
  EXPECT_EQ(foreverSystem->GetLifetime(nullptr), -2.0f);
  EXPECT_EQ(endlessSystem->GetLifetime(nullptr), -1.0f);
  EXPECT_EQ(longSystem->GetLifetime(nullptr), 401.0f);
  for (tln::ParticleSystemFM* s : {foreverSystem.get(), endlessSystem.get(), longSystem.get()}) {
    tln::ParticleInstance* instance = Make(s);
    Step(s, instance, 0.1f);
    ASSERT_GT(instance->liveCount, 0);
    // An instance that hasn't been stopped isn't finished, whatever its lifetime says.
    EXPECT_FALSE(s->IsFinished(instance));
    instance->stopped = true;
    // Live-forever and long-lived systems finish at once; the endless one once its last particle died.
    EXPECT_EQ(s->IsFinished(instance), s != endlessSystem.get());
  }
  // The instances are kept in the order of the loop above, so index 1 is the endless system's and
  // index 0 the live-forever one's.
  tln::ParticleInstance* instance = instances[1];
  // Emission is allowed here, but the instance is stopped, so nothing new is born and 0.5 s
  // outlasts the lifespan of 0.3.
  for (int i = 0; i < 5; ++i) Step(endlessSystem.get(), instance, 0.1f);
  EXPECT_EQ(instance->liveCount, 0);
  EXPECT_TRUE(endlessSystem->IsFinished(instance));
  // A live-forever particle reads its ramps at their end, never at a NaN.
  tln::ParticleRecord* p = Particles(instances[0]).front();
  // Living forever is stored as a lifespan of 0, so age / lifespan would be 0 / 0 for a newborn
  // particle.
  EXPECT_EQ(p->lifespan, 0.0f);
  EXPECT_TRUE(std::isfinite(p->size));
}

TEST_F(ParticleUpdateTest, TheSavedRecordRoundTripsAndAForeignOneIsIgnored) {
  auto system = System(SystemText("", kEmitter));
  tln::ParticleInstance* instance = Make(system.get());
  Step(system.get(), instance, 0.1f);
  // Values that differ from a new instance's, so that the checks after loading can't pass by
  // default.
  instance->segmentStart = CVector(1, 2, 3);
  instance->segmentEnd = CVector(4, 5, 6);
  instance->stopped = true;
  const int size = instance->GetSavedSize();
  // The record is a fixed head of 72 bytes followed by the pool's own data. The head's first two
  // words hold the sizes of these two parts.
  EXPECT_EQ(size, 72 + instance->pool->GetSaveSize());
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  instance->Save(bytes.data());
  int32_t word;
  std::memcpy(&word, bytes.data(), 4);
  EXPECT_EQ(word, 72);
  std::memcpy(&word, bytes.data() + 4, 4);
  EXPECT_EQ(word, instance->pool->GetSaveSize());

  tln::ParticleInstance* restored = Make(system.get());
  ASSERT_TRUE(restored->Load(bytes.data(), bytes.size()));
  EXPECT_EQ(restored->seed, instance->seed);
  EXPECT_EQ(restored->time, instance->time);
  EXPECT_EQ(restored->emitCarry, instance->emitCarry);
  EXPECT_TRUE(restored->initialised);
  EXPECT_TRUE(restored->stopped);
  EXPECT_EQ(restored->segmentEnd.z, 6.0f);
  // Without a simulation the pool is not rebuilt: it plays on from empty.
  EXPECT_EQ(restored->liveCount, 0);
  tln::ParticleInstance* other = Make(system.get());
  // Changes the lowest byte of the first word, which makes the head size 71 on a little-endian
  // machine. A head of another size is refused as a whole.
  bytes[0] = 71;
  EXPECT_FALSE(other->Load(bytes.data(), bytes.size()));
  // The record says stopped, so a false here shows that a refused record left the instance as it
  // was.
  EXPECT_FALSE(other->stopped);
  bytes[0] = 72;
  EXPECT_FALSE(other->Load(bytes.data(), 80));  // pool data beyond the bytes given
  EXPECT_FALSE(other->stopped);
}

// ---- server and node -------------------------------------------------------------------------

class ParticleNodeTest : public ParticleTest {
 protected:
  // Creates the node, hangs it into the scene and only then registers it. Registration with the
  // data server is what gives the node its instance, so tests may use GetInstance() right after
  // this.
  tln::SgParticlesNode* Place(int item) {
    auto* node = static_cast<tln::SgParticlesNode*>(server.CreateNode(item));
    sg->GetRoot().AddChild(node);
    node->SetRegistration(tln::SgNode::kRegThink | tln::SgNode::kRegDataServer);
    return node;
  }
  int Item(const std::string& name, const std::string& text) { return server.AcquireItem(CStr(Psm(name, text).c_str())); }
};

TEST_F(ParticleNodeTest, ANodeHoldsAnInstanceWhileRegistered) {
  const int item = Item("fire.psm", SystemText("", kEmitter));
  ASSERT_GE(item, 0);
  tln::SgParticlesNode* node = Place(item);
  ASSERT_NE(node->GetInstance(), nullptr);
  EXPECT_NE(node->GetInstance()->pool, nullptr);
  // Leaving the registration gives up the instance as well, so a pointer taken earlier from
  // GetInstance() must not be used after it.
  node->StopThinking();
  EXPECT_EQ(node->GetInstance(), nullptr);
  delete node;
}

// Advance and Think take milliseconds, the instance counts seconds. Two advances of 10 give 0.02,
// and the think of 50 adds only the 0.03 still missing, so the total is 0.05 and not 0.07.
TEST_F(ParticleNodeTest, AdvancedTimeIsTakenFromTheNextThink) {
  const int item = Item("fire.psm", SystemText("", kEmitter));
  tln::SgParticlesNode* node = Place(item);
  node->Advance(10);
  node->Advance(10);
  EXPECT_NEAR(node->GetInstance()->time, 0.02f, 1e-6f);
  node->Think(50.0f, Now(), true);
  EXPECT_NEAR(node->GetInstance()->time, 0.05f, 1e-6f);
  EXPECT_EQ(node->GetAdvanced(), 0.0f);
  // Not again before a thirtieth of a second.
  node->Think(50.0f, Now() + 10.0, true);
  EXPECT_NEAR(node->GetInstance()->time, 0.05f, 1e-6f);
  node->Kill();
}

TEST_F(ParticleNodeTest, AKilledNodeStaysUntilItsInstanceIsFinished) {
  const int item = Item("puff.psm", SystemText("", "<Emitter EmitterType=\"1\" Rate=\"20\"/><ParticlesAttribute Lifespan=\"0.2\"/>"));
  tln::SgParticlesNode* node = Place(item);
  double now = Now();
  node->Think(100.0f, now, true);
  ASSERT_GT(node->GetInstance()->liveCount, 0);
  // Kill only stops emission here. The node must stay while particles are alive, or they would
  // vanish in the middle of their life.
  node->Kill();
  EXPECT_TRUE(node->IsStopped());
  EXPECT_TRUE(node->GetInstance()->stopped);
  EXPECT_FALSE(node->CanRemove());
  // The clock moves on with each call, since a think at the same time would be skipped. Five steps
  // of 0.1 s outlast the lifespan of 0.2.
  for (int i = 0; i < 5; ++i) node->Think(100.0f, now += 100.0, true);
  EXPECT_TRUE(node->CanRemove());
}

TEST_F(ParticleNodeTest, SingleStaticSystemsAreDrawnInBatches) {
  const std::string still = SystemText(
      "", "<Emitter EmitterType=\"1\" Rate=\"10\"/><ParticlesAttribute Lifespan=\"2000000\"/>"
          "<Expressions><Expression Value=\"if (time &gt; 0.01) rate = 0;\"/></Expressions>");
  // Two files with the same text are two systems, so their nodes must not share a batch.
  const int a = Item("a.psm", still);
  const int b = Item("b.psm", still);
  auto lists = std::make_unique<tln::VisibleNodeLists>();
  std::vector<tln::SgParticlesNode*> nodes;
  // The two systems are interleaved on purpose: a renderer that only joined neighbours would make
  // five batches instead of two.
  for (int item : {a, b, a, b, a}) nodes.push_back(Place(item));
  for (int frame = 0; frame < 2; ++frame) {
    for (tln::SgParticlesNode* n : nodes) n->Think(50.0f, Now() + frame * 50.0, true);
  }
  tln::ParticleSystemInterface* system = nullptr;
  server.GetItemParam(a, tln::ParticlesServer::kParamSystem, &system);
  // The batches depend on this property, so it is checked first; if the system lost it, the
  // numbers below would fail without saying why.
  ASSERT_TRUE(system->IsSingleStatic());
  // Fills the list for class 1 by hand, as a visibility pass would; RenderList is then asked for
  // that same class.
  for (tln::SgParticlesNode* n : nodes) lists->classLists[1][lists->classCounts[1]++].node = n;
  server.RenderList(*lists, 0, 1, 0.05f, Now());
  const auto& stats = server.GetLastBatchStats();
  EXPECT_EQ(stats.batches, 2);
  EXPECT_EQ(stats.batchSizes[0], 3);
  EXPECT_EQ(stats.batchSizes[1], 2);
  EXPECT_EQ(stats.singles, 0);
  EXPECT_TRUE(renderer.Balanced());
}

TEST_F(ParticleNodeTest, ASegmentTurnsTheNodeOntoItAndBecomesTheEmissionSegment) {
  const int item = Item("fire.psm", SystemText("", kEmitter));
  // Covers a level segment, straight up, straight down, slanted ones, and one that is nearly
  // vertical, where the direction of the roll is hardly defined.
  struct Case {
    CVector start, end;
  } cases[] = {
      {{0, 0, 0}, {3, 0, 4}},  {{1, 1, 1}, {1, 5, 1}},   {{2, 3, 0}, {2, -1, 0}}, {{0, 0, 0}, {-1, 2, -2}},
      {{0, 0, 0}, {0, 1, -1}}, {{5, 0, 5}, {5.001f, 9, 5}}, {{0, 0, 0}, {-4, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.end.x << " " << k.end.y << " " << k.end.z);
    tln::SgParticlesNode* node = Place(item);
    // An origin away from zero shows that the segment turns the node but doesn't move it.
    node->SetOriginAbs(CVector(1, 2, 3));
    node->UpdateXForms(false, true);
    const CVector points[2] = {k.start, k.end};
    ASSERT_EQ(node->SetParam(tln::SgParticlesNode::kParamSegment, points), 1);
    const Matrix44& m = node->GetWorldMatrix();
    CVector d = k.end - k.start;
    d = d * (1.0f / d.Length());
    // The rows of the matrix are the node's axes. The y axis has to lie along the segment, and x
    // and z are the two across it.
    const CVector axes[3] = {{m._11, m._12, m._13}, {m._21, m._22, m._23}, {m._31, m._32, m._33}};
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(axes[a].Length(), 1.0f, 1e-5f) << a;
      EXPECT_NEAR(DotProduct(axes[a], axes[(a + 1) % 3]), 0.0f, 1e-5f) << a;
    }
    EXPECT_NEAR(axes[1].x, d.x, 1e-5f);
    EXPECT_NEAR(axes[1].y, d.y, 1e-5f);
    EXPECT_NEAR(axes[1].z, d.z, 1e-5f);
    // The three axes could be perpendicular unit vectors and still form a mirror image; x cross y
    // along z, with the value 1, rules that out.
    EXPECT_NEAR(DotProduct(CrossProduct(axes[0], axes[1]), axes[2]), 1.0f, 1e-5f) << "no mirror";
    EXPECT_EQ(node->GetWorldOrigin().x, 1.0f);
    EXPECT_EQ(node->GetWorldOrigin().z, 3.0f);
    // Off the vertical the roll leans the x axis up, as far as the segment lets it.
    if (d.x * d.x + d.z * d.z > 0.0001f) {
      // This is straight up with its part along the segment taken away. For the end (-1, 2, -2)
      // the direction is (-1/3, 2/3, -2/3), which leaves (2/9, 5/9, 4/9), or about (0.30, 0.75,
      // 0.60) at length 1. Near the vertical almost nothing would be left to normalise, so those
      // cases are passed over.
      CVector lean = CVector(0, 1, 0) - d * d.y;
      lean = lean * (1.0f / lean.Length());
      EXPECT_NEAR(axes[0].x, lean.x, 1e-4f);
      EXPECT_NEAR(axes[0].y, lean.y, 1e-4f);
      EXPECT_NEAR(axes[0].z, lean.z, 1e-4f);
    }
    EXPECT_TRUE(node->GetInstance()->segmentSet);
    // The points are stored as they were given, without the node's origin added.
    EXPECT_EQ(node->GetInstance()->segmentStart.y, k.start.y);
    node->Kill();
  }
  // A segment without length turns nothing; without points nothing happens.
  tln::SgParticlesNode* node = Place(item);
  node->SetOriginAbs(CVector(1, 2, 3));
  node->UpdateXForms(false, true);
  const Matrix44 before = node->GetWorldMatrix();
  // Two equal points have no direction, and normalising their difference would divide by zero. The
  // call still returns 1, unlike the one with a null pointer, which returns 0.
  const CVector same[2] = {{4, 4, 4}, {4, 4, 4}};
  EXPECT_EQ(node->SetParam(tln::SgParticlesNode::kParamSegment, same), 1);
  EXPECT_EQ(std::memcmp(&before, &node->GetWorldMatrix(), sizeof before), 0);
  EXPECT_EQ(node->SetParam(tln::SgParticlesNode::kParamSegment, nullptr), 0);
  node->Kill();
}

TEST_F(ParticleNodeTest, TheSaveBlockIsTheBaseThenTheInstanceRecord) {
  const int item = Item("fire.psm", SystemText("", kEmitter));
  tln::SgParticlesNode* node = Place(item);
  node->Think(50.0f, Now(), true);
  // The qualified name calls the base class's version, so this is where the particle node's own
  // part begins.
  const int base = node->tln::SgNode::GetSaveSize();
  const int record = node->GetInstance()->GetSavedSize();
  ASSERT_EQ(node->GetSaveSize(), base + 8 + record);
  std::vector<uint8_t> bytes(static_cast<size_t>(node->GetSaveSize()));
  node->SaveToMemory(bytes.data());
  int32_t words[3];
  std::memcpy(words, bytes.data() + base, sizeof words);
  // Two words follow the base: 8, and the size of the instance record. The third word read here
  // already belongs to the record and is its head size of 72.
  EXPECT_EQ(words[0], 8);
  EXPECT_EQ(words[1], record);
  EXPECT_EQ(words[2], 72);

  // Restored, the node takes the record once its instance exists.
  tln::SgNode* copy = server.CreateNodeFromState(bytes.data(), bytes.size());
  ASSERT_NE(copy, nullptr);
  auto* restored = static_cast<tln::SgParticlesNode*>(copy);
  // The state carries no item, so it is set by hand, and before the registration, because
  // registering creates the instance of that item's system.
  restored->SetParam(tln::SgNode::kParamReserved, &item);
  restored->SetRegistration(tln::SgNode::kRegDataServer);
  ASSERT_NE(restored->GetInstance(), nullptr);
  EXPECT_EQ(restored->GetInstance()->time, node->GetInstance()->time);
  delete restored;

  // A record size beyond the block is not read.
  int32_t huge = 1 << 30;
  // Overwrites the second word, the record size, with 2^30, far more than the block holds. The
  // node must still be created, just without reading a record.
  std::memcpy(bytes.data() + base + 4, &huge, 4);
  tln::SgNode* cut = server.CreateNodeFromState(bytes.data(), bytes.size());
  ASSERT_NE(cut, nullptr);
  delete cut;
  node->Kill();
}

}  // namespace
}  // namespace tln_test

namespace tln_test {
namespace {

// The sample's camp fire run for 60 frames of 1/30 s beside a separate integration of its file.
TEST_F(ParticleUpdateTest, TheSampleFireMatchesAReferenceIntegration) {
  const char* data = std::getenv("TLN_TEST_DATA");
  // Without the data folder the test fails and isn't skipped, so the variable has to be set
  // wherever the tests run.
  ASSERT_NE(data, nullptr);
  const std::string file = std::string(data) + "/../../sample/data/effects/fire/fire.psm";
  std::unique_ptr<tln::ParticleSystemFM> system(dynamic_cast<tln::ParticleSystemFM*>(tln::LoadParticleSystem(file.c_str())));
  ASSERT_NE(system, nullptr);
  constexpr float dt = 1.0f / 30.0f;
  constexpr int kFrames = 60;
  // Places the fire away from the origin, so that bounds left in the emitter's own space wouldn't
  // match.
  world._41 = 40.0f;
  world._42 = 2.0f;
  world._43 = 28.0f;

  // Both runs start from the same seed and must draw random numbers in the same order. An extra
  // draw in either, from creating the instance onward, shifts all later particles and breaks the
  // match.
  tln::SRand(7);
  tln::ParticleInstance* instance = Make(system.get());
  Aabb bounds;
  // Only the bounds of the last frame are kept. A step of 1/30 s is below the 0.2 s limit, so the
  // 60 frames add up to 2 s.
  for (int frame = 0; frame < kFrames; ++frame) bounds = Step(system.get(), instance, dt);

  tln::SRand(7);
  const FireReference reference = IntegrateSampleFire(kFrames, dt);
  EXPECT_NEAR(instance->liveCount, reference.live, 1);
  // Two empty results would agree with each other, so a minimum of live particles and a minimum
  // height are asked for as well.
  EXPECT_GT(instance->liveCount, 60);
  EXPECT_GT(reference.hi.y - reference.lo.y, 2.0f);
  for (int axis = 0; axis < 3; ++axis) {
    // Indexing from the address of x reads y and z too, which needs the three floats to lie next
    // to each other in the vector.
    const float* got[2] = {&bounds.min.x, &bounds.max.x};
    const float* want[2] = {&reference.lo.x, &reference.hi.x};
    for (int end = 0; end < 2; ++end) EXPECT_NEAR(got[end][axis], want[end][axis], 1e-3f) << axis << " " << end;
  }
}

}  // namespace
}  // namespace tln_test
