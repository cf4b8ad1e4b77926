// Particle drawing: the shading and passes of the file-driven system, the render types by the
// vertex bytes they write, the lightning bolt and the composite system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/scene/FixedFunction.h"
#include "tests/engine/scene/particles/particle_draw_fixture.h"
#include "tests/engine/scene/servers/overlay_ground.h"
#include "tests/support/log_read.h"

namespace tln_test {
namespace {

using tln::ParticleInstance;
using tln::ParticleRecord;

// Each argument is pasted into its tag as ready-made attribute text, such as BlendState="1", so an
// empty string leaves that tag with no settings of its own and the loader's defaults apply. A
// caller must escape its quotes itself.
std::string Sprites(const std::string& root, const std::string& render, const std::string& shading,
                    const std::string& type = "SPRITES") {
  return "<?xml version=\"1.0\"?>\n<ParticleSystem Name=\"t\" " + root + ">\n<RenderParticlesAttribute ParticleRenderType=\"" +
         type + "\" " + render + "/>\n<ParticlesAttribute Lifespan=\"100\"/>\n<ShadingAttribute " + shading +
         "/>\n</ParticleSystem>\n";
}

// Matches at position 0 alone, so a prefix without its closing bracket takes in calls with any
// arguments, as "LoadEffect(" does, while "PushBlendMode(2)" with the bracket cannot also count a
// mode of 20 or more.
int Count(const std::vector<std::string>& calls, const std::string& prefix) {
  return int(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// Compares axis by axis with an absolute, strict tolerance. A NaN in any component makes its
// comparison false, so a position spoilt by a division by zero fails an EXPECT_TRUE here.
bool Near(const CVector& a, const CVector& b, float eps = 1e-4f) {
  return std::fabs(a.x - b.x) < eps && std::fabs(a.y - b.y) < eps && std::fabs(a.z - b.z) < eps;
}

class ParticleShadingTest : public ParticleDrawTest {};

// Pass 0 takes ordinary systems, pass 1 those with Incandescence, and pass 2 those marked
// IsHotAir. Hot air leaves the other two passes even when it is incandescent, as the last row
// shows. The pass 1 row expects blend mode 16 although its BlendState is 0, the same mode a bolt
// with BlendState 1 pushes further down.
TEST_F(ParticleShadingTest, EachPassDrawsOnlyItsSystems) {
  const struct {
    const char* root;
    const char* shading;
    int pass;
    bool drawn;
    int blend;
  } cases[] = {
      {"", "", 0, true, 2},
      {"", "", 1, false, 0},
      {"", "", 2, false, 0},
      {"", "Incandescence=\"255\" BlendState=\"0\"", 1, true, 16},
      {"IsHotAir=\"1\"", "", 2, true, 2},
      {"IsHotAir=\"1\"", "", 0, false, 0},
      {"IsHotAir=\"1\"", "Incandescence=\"255\"", 1, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " " + c.shading + " pass " + std::to_string(c.pass));
    auto* system = Any(Sprites(c.root, "", c.shading));
    ASSERT_NE(system, nullptr);
    ParticleInstance* instance = Run(system, 0);
    Place(instance, {CVector(0, 0, 0)});
    // The recorder gathers across the whole test, so both lists are emptied after the setup and
    // just before the draw. Otherwise the counts below would include earlier rows.
    draw.draws.clear();
    draw.calls.clear();
    Draw(system, instance, c.pass);
    EXPECT_EQ(draw.draws.size(), c.drawn ? 1u : 0u);
    if (c.drawn) {
      EXPECT_EQ(Count(draw.calls, "PushBlendMode(" + std::to_string(c.blend) + ")"), 1);
    }
    EXPECT_TRUE(draw.AllBalanced());
    // The glow flag sits on the instance, which outlives the draw, so it has to be down again
    // after every pass. Left up, it would carry over into the next ordinary draw of the same
    // instance.
    EXPECT_FALSE(instance->glowPass);
  }
}

// Covers three separate ways to have nothing to draw: an instance that has had no update, one
// marked ready but without particles, and one with a particle but not initialised. The early exit
// must come before any state is pushed, hence the check on calls as well as on draws.
TEST_F(ParticleShadingTest, AnInstanceWithNothingToDrawSetsNoState) {
  auto* system = Any(Sprites("", "", ""));
  ParticleInstance* fresh = Run(system, 0);
  ParticleInstance* empty = Run(system, 0);
  empty->initialised = true;
  empty->updated = true;
  ParticleInstance* unready = Run(system, 0);
  Place(unready, {CVector()});
  // Cleared after Place, so nothing that Place does to the instance can raise the flag again
  // before the draw.
  unready->initialised = false;
  for (ParticleInstance* instance : {fresh, empty, unready}) {
    draw.calls.clear();
    Draw(system, instance);
    // The streamed front() is evaluated only if the expectation fails, and then the list holds at
    // least one call, so it is not reached on an empty list.
    EXPECT_TRUE(draw.calls.empty()) << draw.calls.front();
  }
  EXPECT_TRUE(draw.draws.empty());
}

// A renderer whose transient vertex buffers go when their last reference is given back, and
// are made anew (counted) when asked for again.
class CountedBuffers : public DrawRenderer {
 public:
  // A buffer counts as made when its references go from 0 to 1. Get, get gives one made; get,
  // release, get gives two, which is how a draw that drops its last reference would show.
  int GetDynamicVertexBuffer(int format) override {
    if (refs[format]++ == 0) ++made[format];
    return DrawRenderer::GetDynamicVertexBuffer(format);
  }
  int ReleaseVertexBuffer(int buffer) override {
    // Handles from 1000 up stand for the transient buffers, as 1000 plus the format; lower ones
    // pass straight through to the base class. The second condition keeps a format's count from
    // going below zero.
    if (buffer >= 1000 && refs[buffer - 1000] > 0) --refs[buffer - 1000];
    return DrawRenderer::ReleaseVertexBuffer(buffer);
  }
  std::map<int, int> refs;
  std::map<int, int> made;
};

// The drawing keeps the transient vertices it writes into from one draw to the next: each
// format's buffer is made once while the particle effects stand, and given back with them.
TEST_F(ParticleShadingTest, DrawsKeepTheirTransientVerticesFromOneToTheNext) {
  CountedBuffers counted;
  // The effects are released while the fixture's renderer is still the current one, so what they
  // hold goes back to the renderer it came from. Only then is the counting renderer put in, and
  // InitParticleEffects takes its buffers from that one.
  tln::ReleaseParticleEffects();
  reach.Set(&counted);
  tln::InitParticleEffects();
  auto* system = Any(Sprites("", "", ""));
  ParticleInstance* instance = Run(system, 0);
  Place(instance, {CVector(), CVector(1, 0, 0)});
  for (int frame = 0; frame < 3; ++frame) Draw(system, instance);
  EXPECT_EQ(counted.draws.size(), 3u);
  // Three frames were drawn. Had each draw given back the last reference to this format, the
  // buffer would have been made again for the later frames and the count would be above 1.
  EXPECT_EQ(counted.made[tln::kParticleVertexFormat], 1);
  tln::ReleaseParticleEffects();
  for (const auto& [format, n] : counted.refs) EXPECT_EQ(n, 0) << format;
  // The counting renderer is a local and dies at the end of this test, before the fixture is torn
  // down. The instances and systems are therefore destroyed here while it still stands, and the
  // fixture's own renderer is put back last.
  for (auto& [system, instance] : owned) system->DestroyInstance(instance, true);
  owned.clear();
  systems.clear();
  reach.Set(&draw);
}

TEST_F(ParticleShadingTest, TheTechniqueFollowsTheBlendAndTheBlob) {
  // Effects are loaded inside InitParticleEffects, so the switch and the blob file must be in
  // place before it runs again. The calls are emptied between release and init so that the load
  // counts at the end see this one init.
  draw.makeEffects = true;
  draw.files.insert("blob.tga");
  tln::ReleaseParticleEffects();
  draw.calls.clear();
  tln::InitParticleEffects();
  // Blend states 0 and 3 share technique 0, states 1 and 2 share technique 2, and a blob map adds
  // one to either: BlendState 1 with a blob gives 2 + 1 = 3.
  const struct {
    const char* shading;
    int technique;
  } cases[] = {
      {"BlendState=\"0\"", 0}, {"BlendState=\"1\"", 2},  {"BlendState=\"2\"", 2},  {"BlendState=\"3\"", 0},
      {"BlendState=\"0\" BlobMap=\"blob.tga\"", 1}, {"BlendState=\"1\" BlobMap=\"blob.tga\"", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shading);
    auto* system = Any(Sprites("", "", c.shading));
    ParticleInstance* instance = Run(system, 0);
    Place(instance, {CVector()});
    NotedEffect* effect = draw.Effect("/particles/particle.fx");
    ASSERT_NE(effect, nullptr);
    // Set to a value no row expects, so a technique left over from the row before cannot pass. Two
    // neighbouring rows both expect 2, and the second would otherwise prove nothing.
    effect->technique = -1;
    Draw(system, instance);
    EXPECT_EQ(effect->technique, c.technique);
    // The presence check has to come before the lookup: operator[] on a missing key inserts 0.0,
    // which is exactly the brightness expected on the next line.
    ASSERT_EQ(effect->floats.count(tln::kParticleParamBrightness), 1u);
    EXPECT_EQ(effect->floats[tln::kParticleParamBrightness], 0.0f);
    // The last component, 1/1024, is the scale of the vertex's integer texture coordinates: the
    // far corner of a sprite is written as 1024 and so comes out as 1.
    EXPECT_EQ(effect->vectors[tln::kParticleParamParams], (std::vector<float>{0, 0, 0.25f, 1.0f / 1024.0f}));
  }
  // Every effect was loaded once, with its preparation call.
  for (const char* file : tln::ParticleEffects::kFiles) {
    EXPECT_EQ(Count(draw.calls, std::string("LoadEffect(") + file + ", 1)"), 1) << file;
    ASSERT_NE(draw.Effect(file), nullptr);
    EXPECT_EQ(draw.Effect(file)->option, 0);
  }
}

TEST_F(ParticleShadingTest, FixedFunctionLoadsNoEffectAndSetsTheStagesInOrder) {
  draw.makeEffects = true;
  tln::ReleaseParticleEffects();
  // The setting and the frame flag are both in place before the effects are set up again, since
  // that setup is where the choice between effects and fixed function shows: with it on, neither
  // an effect nor a texture is made.
  g_Kernel->GetEngineCfg().r_enableFFP.SetFromText("yes", true);
  tln::SetFixedFunctionFrame(true);
  draw.calls.clear();
  tln::InitParticleEffects();
  EXPECT_EQ(Count(draw.calls, "LoadEffect("), 0);
  EXPECT_EQ(Count(draw.calls, "CreateTexture("), 0);
  const struct {
    const char* shading;
    // The lists are compared as whole vectors, so the order of the calls matters as well as their
    // arguments. BlendState 0 differs from 1 in setting a material first and in the values it
    // gives both stage states.
    std::vector<std::string> stages;
  } cases[] = {
      {"BlendState=\"1\"", {"SetTextureStageState(0, 1, 6)", "SetTextureStageState(0, 2, 5)", "ResetTextureStage(1)"}},
      {"BlendState=\"0\"",
       {"SetMaterial(0.3)", "SetTextureStageState(0, 1, 5)", "SetTextureStageState(0, 2, 4)", "ResetTextureStage(1)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shading);
    auto* system = Any(Sprites("", "", c.shading));
    ParticleInstance* instance = Run(system, 0);
    Place(instance, {CVector()});
    draw.calls.clear();
    Draw(system, instance);
    std::vector<std::string> stages;
    for (const std::string& call : draw.calls) {
      // Picks out the material and stage calls in the order they were recorded and drops
      // everything else, such as pushes and draws. Plain SetTexture calls do not match these
      // prefixes and are checked on their own below.
      if (call.rfind("SetTextureStage", 0) == 0 || call.rfind("SetMaterial", 0) == 0 || call.rfind("ResetTexture", 0) == 0)
        stages.push_back(call);
    }
    EXPECT_EQ(stages, c.stages);
    EXPECT_EQ(Count(draw.calls, "SetTexture(1,"), 0);
    EXPECT_EQ(Count(draw.calls, "PushLightingMode(0)"), 1);
    EXPECT_TRUE(draw.AllBalanced());
  }
  // Both switches are global and outlive the test, so they are put back for whichever test runs
  // next in this process.
  tln::SetFixedFunctionFrame(false);
  g_Kernel->GetEngineCfg().r_enableFFP.SetFromText("no", true);
}

// The expected bytes fit 255 * min(1, 3 * (1 - r / 128)), cut to a whole number. At r = 85 the
// product is still above 1 and gives 255; at r = 100 it is 255 * 3 * 28 / 128 = 167.3, so 167; at
// r = 127 it is 5.98, so 5.
TEST_F(ParticleShadingTest, TheBlobIsFullToAThirdAndFadesToItsEdge) {
  std::vector<uint8_t> texels(tln::kBlobSide * tln::kBlobSide);
  tln::BuildBlobTexels(texels.data());
  // Along row 128, column 128 + r.
  const struct {
    int r;
    int byte;
  } cases[] = {{0, 255}, {85, 255}, {86, 251}, {100, 167}, {127, 5}, {128, 0}};
  // Uses a side of 256 for the index. With r = 128 the index runs on to the first texel of row
  // 129, which lies a full radius to the left of the centre and is therefore 0 too.
  for (const auto& c : cases) EXPECT_EQ(texels[128 * 256 + 128 + c.r], c.byte) << c.r;
  // The texture holds the bytes.
  const int blob = tln::GetParticleEffects().blobTexture;
  ASSERT_GE(blob, 0);
  // 0xA7 is 167, the byte expected above for r = 100, repeated in all four channels. The corner
  // texel is about 181 from the centre, well beyond the radius of 128, so it is 0.
  EXPECT_EQ(draw.Texel(blob, 128 + 100, 128), 0xA7A7A7A7u);
  EXPECT_EQ(draw.Texel(blob, 0, 0), 0u);
}

// ---- render types ------------------------------------------------------------------------------

class RenderTypeTest : public ParticleDrawTest {
 protected:
  // Lines the camera's axes up with the world's, so a sprite's corners differ from its centre in x
  // and y alone and the tests can state them as plain numbers.
  void SetUp() override {
    ParticleDrawTest::SetUp();
    draw.axes[0] = CVector(1, 0, 0);
    draw.axes[1] = CVector(0, 1, 0);
    draw.axes[2] = CVector(0, 0, 1);
  }
  // The reference points into the recorded list and ends when that list is cleared or grows. A
  // test that draws again and still needs the old draw has to copy it.
  const DrawRenderer::Draw& Only() {
    EXPECT_EQ(draw.draws.size(), 1u);
    return draw.draws.front();
  }
};

TEST_F(RenderTypeTest, SpritesAndCloudsWriteTheParticleVertex) {
  const struct {
    const char* type;
    int vertices;
    int primitives;
  } cases[] = {{"SPRITES", 4, 2}, {"CLOUD", 5, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    draw.draws.clear();
    auto* system = Any(Sprites("PositionDependency=\"Full\"", "", "", c.type));
    ParticleInstance* instance = Run(system, 0);
    Place(instance, {CVector(1, 2, 3)});
    auto* p = static_cast<ParticleRecord*>(instance->pool->GetFirstParticle());
    const float frame[4] = {0.25f, 0.5f, 0.75f, 0.5f};
    // Copies sixteen bytes starting at frameA, which fills the record's four consecutive frame
    // values in one go.
    std::memcpy(p->frameA, frame, sizeof frame);
    p->textureOffset = CVector(0.5f, 0.25f, 0);
    Draw(system, instance);
    const auto& d = Only();
    EXPECT_EQ(d.format, 23);
    EXPECT_EQ(d.vertices, c.vertices);
    EXPECT_EQ(d.primitives, c.primitives);
    const int16_t corners[4][2] = {{0, 0}, {1024, 0}, {1024, 1024}, {0, 1024}};
    for (int k = 0; k < c.vertices; ++k) {
      const auto v = DrawRenderer::Read23(d, k);
      EXPECT_EQ(v.colour, 0xFF336699u);
      // Each fraction is stored as a byte of value * 256: 0.25 is 0x40, 0.5 is 0x80 and 0.75 is
      // 0xC0. The fourth value goes into the top byte and the first three follow in order, giving
      // 80 40 80 C0.
      EXPECT_EQ(v.frames, 0x804080C0u);
      // Texture offsets use the same 1024 units as the corners: 0.5 * 1024 = 512 and 0.25 * 1024 =
      // 256. A cloud's centre vertex has 512 in both coordinates, the middle of the texture.
      EXPECT_EQ(v.offsetU, 512);
      EXPECT_EQ(v.offsetV, 256);
      EXPECT_EQ(v.u, k < 4 ? corners[k][0] : 512);
      EXPECT_EQ(v.v, k < 4 ? corners[k][1] : 512);
    }
    // The corners lie a size from the centre along the camera's axes; a cloud's fifth is the centre.
    EXPECT_TRUE(Near(DrawRenderer::Read23(d, 0).position, CVector(0, 1, 3)));
    EXPECT_TRUE(Near(DrawRenderer::Read23(d, 2).position, CVector(2, 3, 3)));
    if (c.vertices == 5) {
      EXPECT_TRUE(Near(DrawRenderer::Read23(d, 4).position, CVector(1, 2, 3)));
    }
  }
}

TEST_F(RenderTypeTest, TwistTurnsSpritesAndParticleRotationDoesNot) {
  // Builds a fresh system for each variant and returns copies of the four corner positions, so the
  // three results can be compared after the recorded draws have been cleared.
  auto corners = [&](const char* render, CVector rotation) {
    draw.draws.clear();
    auto* system = Any(Sprites("PositionDependency=\"Full\"", render, ""));
    ParticleInstance* instance = Run(system, 0);
    Place(instance, {CVector()});
    static_cast<ParticleRecord*>(instance->pool->GetFirstParticle())->rotation = rotation;
    Draw(system, instance);
    std::vector<CVector> out;
    for (int k = 0; k < 4; ++k) out.push_back(DrawRenderer::Read23(Only(), k).position);
    return out;
  };
  const auto plain = corners("", CVector());
  const auto turned = corners("SpriteTwist=\"90\"", CVector());
  const auto rotated = corners("", CVector(1, 2, 3));
  for (int k = 0; k < 4; ++k) {
    // The record's rotation of (1, 2, 3) must leave a sprite as it was; model particles are the
    // ones that turn with it, as a later test shows.
    EXPECT_TRUE(Near(rotated[size_t(k)], plain[size_t(k)]));
    // A quarter turn in the view plane takes each corner to its neighbour's place.
    EXPECT_TRUE(Near(turned[size_t(k)], plain[size_t((k + 1) % 4)]) || Near(turned[size_t(k)], plain[size_t((k + 3) % 4)]))
        << k;
    EXPECT_FALSE(Near(turned[size_t(k)], plain[size_t(k)]));
  }
}

// The table's last column is vertices per particle: one for a point, two for a streak, each
// multiplied by MultiCount for the multi types. A multi streak with a count of 3 therefore needs 3
// * 2 = 6.
TEST_F(RenderTypeTest, PointsAndStreaksDrawOnePerParticleAndKeepTheirCopies) {
  const struct {
    const char* type;
    const char* render;
    int kind;
    int perParticle;
  } cases[] = {
      {"POINTS", "", tln::IRenderer::kPointList, 1},
      {"MULTI_POINT", "MultiCount=\"3\" MultiRadius=\"2\"", tln::IRenderer::kPointList, 3},
      {"STREAK", "TailSize=\"1\"", tln::IRenderer::kLineList, 2},
      {"MULTI_STREAK", "MultiCount=\"3\" MultiRadius=\"2\" TailSize=\"1\"", tln::IRenderer::kLineList, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto* system = Any(Sprites("PositionDependency=\"Full\"", c.render, "", c.type));
    ParticleInstance* instance = Run(system, 0);
    Place(instance, {CVector(0, 0, 0), CVector(5, 0, 0)});
    draw.draws.clear();
    // Drawn twice with no update in between, so any difference between the two buffers would have
    // to come from the drawing itself.
    Draw(system, instance);
    Draw(system, instance);
    ASSERT_EQ(draw.draws.size(), 2u);
    const auto& d = draw.draws[0];
    EXPECT_EQ(d.format, 2);
    EXPECT_EQ(d.kind, c.kind);
    // Two particles at 16 bytes a vertex: the multi streak row writes 2 * 6 * 16 = 192 bytes. A
    // point uses one vertex per primitive and a line two, so its 12 vertices make 6 lines.
    EXPECT_EQ(d.bytes.size(), size_t(2 * c.perParticle * 16));
    EXPECT_EQ(d.primitives, c.kind == tln::IRenderer::kPointList ? 2 * c.perParticle : c.perParticle);
    // The same seeds give the same copies in every frame.
    EXPECT_EQ(d.bytes, draw.draws[1].bytes);
    // A particle at rest has a zero tail.
    if (c.kind == tln::IRenderer::kLineList) {
      EXPECT_TRUE(Near(DrawRenderer::Read2(d, 0).first, DrawRenderer::Read2(d, 1).first));
    }
  }
}

// The stored value is (fade + 1) / 2 held to the range 0 to 1, so a fade of 3 gives 2 and is cut
// to 1. The results are exact in binary, which lets the test compare without a tolerance.
TEST_F(RenderTypeTest, TheTailFadeIsStoredAsAFraction) {
  const struct {
    const char* fade;
    float stored;
  } cases[] = {{"-1", 0.0f}, {"0", 0.5f}, {"1", 1.0f}, {"3", 1.0f}};
  for (const auto& c : cases) {
    auto* system = Fm(Sprites("", std::string("TailFade=\"") + c.fade + "\"", "", "STREAK"));
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(static_cast<const tln::RenderMultiStreak*>(system->GetRenderType())->GetTailFade(), c.stored) << c.fade;
  }
}

// LitGround is built over another ground, and this one serves as that base with a height of 0
// everywhere. Any other height seen in the decal test must therefore come from SlopeGround.
class NullGround : public tln::SceneGround {
 public:
  tln::SgNode* GetGroundNode() override { return nullptr; }
  float GetCellSize() const override { return 1.0f; }
  bool GetLockVis() const override { return false; }
  void GetTileHeightRange(float&, float&, int, int) const override {}
  void GetBoxHeightRange(float[6], float) const override {}
  bool IntersectTile(float&, int, int, const CVector&, const CVector&) const override { return false; }
  CVector GetInterpolatedNormal(float, float) const override { return CVector(0, 1, 0); }
  bool HasLightMaps() const override { return false; }
  float GetGroundHeight(float, float, int, bool) const override { return 0.0f; }
  void SetShaderPass(int) override {}
  void DrawTerrainSprite(const float[4], const CVector&, const float[2], float) override {}
  void DrawTerrainLight(const float[4], const float[4], const float[4], float, bool) override {}
};

class SlopeGround : public LitGround {
 public:
  explicit SlopeGround(tln::SceneGround& land) : LitGround(land) {}
  // A different slope on each axis shows up swapped coordinates: (3, 1) gives 1.5 + 2 = 3.5, while
  // (1, 3) gives 6.5. A plane also lets a corner's height be worked out from its own x and z.
  float GetGroundHeight(float x, float z, int, bool) const override { return 0.5f * x + 2.0f * z; }
};

TEST_F(RenderTypeTest, DecalsFollowTheGroundInBatchesAndFallBackWithoutIt) {
  auto* system = Any(Sprites("", "", "", "LAND_DECAL"));
  ParticleInstance* instance = Run(system, 0);
  std::vector<CVector> at;
  for (int i = 0; i < 10; ++i) at.push_back(CVector(float(i), 7, 1));
  Place(instance, at);
  // Without a terrain: flat quads at the particles' heights.
  Draw(system, instance);
  // A copy, since the recorded draws are cleared further down while this one is still being read
  // here.
  const auto flat = Only();
  EXPECT_EQ(DrawRenderer::Read23(flat, 0).position.y, 7.0f);

  auto* world = client->GetWorld();
  ASSERT_NE(world, nullptr);
  // The declaration order matters: locals are destroyed in reverse, so the scope ends first, then
  // the world, the slope and the base ground, each before the object it was built on.
  NullGround none;
  SlopeGround ground(none);
  LitWorld lit(*world, ground);
  LitWorldScope scope(lit);
  // Draws the same ten particles with a vertex buffer of the given capacity and joins the corners
  // of all batches in draw order, so runs with different batch sizes can be compared corner by
  // corner.
  auto corners = [&](int capacity) {
    draw.capacity = capacity;
    auto* decals = Any(Sprites("", "", "", "LAND_DECAL"));
    ParticleInstance* i = Run(decals, 0);
    Place(i, at);
    draw.draws.clear();
    Draw(decals, i);
    std::vector<CVector> out;
    for (const auto& d : draw.draws) {
      EXPECT_LE(d.vertices, capacity);
      for (int k = 0; k < d.vertices; ++k) out.push_back(DrawRenderer::Read23(d, k).position);
    }
    return std::make_pair(out, draw.draws.size());
  };
  const auto [whole, batches] = corners(65536);
  EXPECT_EQ(batches, 1u);
  ASSERT_EQ(whole.size(), 40u);
  // Each corner takes the ground height at its own x and z, not at the particle's centre, so the
  // quad follows the slope. The particles' own height of 7 no longer plays a part.
  for (const CVector& c : whole) EXPECT_FLOAT_EQ(c.y, 0.5f * c.x + 2.0f * c.z);
  // Three quads a batch: four batches, the same corners.
  const auto [split, parts] = corners(12);
  EXPECT_EQ(parts, 4u);
  ASSERT_EQ(split.size(), whole.size());
  for (size_t k = 0; k < split.size(); ++k) EXPECT_TRUE(Near(split[k], whole[k]));
}

// A particle mesh file: a byte, N, N vertices of eight floats, M, M indices.
std::string MeshBytes(const std::vector<std::vector<float>>& vertices, const std::vector<uint16_t>& indices) {
  std::string out(1, '\0');
  auto put = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
  // The leading byte puts the vertex count at offset 1, which is not aligned for a 32-bit value.
  // The test of bad files relies on that offset when it overwrites the count in place.
  const int32_t n = int32_t(vertices.size());
  put(&n, 4);
  // Copies 32 bytes from each vertex whatever its length, so every inner vector must hold at least
  // eight floats: position, normal and two texture coordinates.
  for (const auto& v : vertices) put(v.data(), 32);
  const int32_t m = int32_t(indices.size());
  put(&m, 4);
  put(indices.data(), indices.size() * 2);
  return out;
}

TEST_F(RenderTypeTest, AModelParticleTurnsWithItsRotation) {
  // The first vertex sits at (1, 0, 0), so a particle at (10, 0, 0) with no rotation puts it at 11
  // on x. That is the vertex the lambda below reads back each time.
  folder.Put("tri.pmesh", MeshBytes({{1, 0, 0, 0, 1, 0, 0, 0}, {0, 0, 1, 0, 1, 0, 1, 0}, {0, 1, 0, 0, 1, 0, 0.5f, 1}},
                                    {0, 1, 2}));
  auto* system = Fm(Sprites("PositionDependency=\"Full\"", "ModelName=\"" + (folder / "tri.pmesh") + "\"", "", "MODELS"));
  ASSERT_NE(system, nullptr);
  ParticleInstance* instance = Run(system, 0);
  Place(instance, {CVector(10, 0, 0)});
  auto position = [&](CVector rotation) {
    static_cast<ParticleRecord*>(instance->pool->GetFirstParticle())->rotation = rotation;
    draw.draws.clear();
    Draw(system, instance);
    EXPECT_EQ(Only().primitives, 1);
    return DrawRenderer::Read23(Only(), 0);
  };
  const auto still = position(CVector());
  EXPECT_TRUE(Near(still.position, CVector(11, 0, 0)));
  EXPECT_EQ(still.u, 0);
  // Rotations are in radians, and 1.5708 is a quarter turn about y. It carries the vertex from +x
  // to the z axis, giving x = 10 and z = 1 or -1; the absolute value leaves the direction open.
  const auto turned = position(CVector(0, 1.5708f, 0));
  EXPECT_NEAR(turned.position.x, 10.0f, 1e-4f);
  EXPECT_NEAR(std::fabs(turned.position.z), 1.0f, 1e-4f);
  EXPECT_NEAR(turned.position.y, 0.0f, 1e-4f);
  CVector lo, hi;
  system->GetRenderType()->GetBox(&lo, &hi);
  // The box is that of the mesh itself, without the particle's place or rotation: the three
  // vertices reach 1 on one axis each and 0 elsewhere.
  EXPECT_TRUE(Near(lo, CVector(0, 0, 0)));
  EXPECT_TRUE(Near(hi, CVector(1, 1, 1)));
}

TEST_F(RenderTypeTest, TrailsNeedTwoParticlesAndDrawTheirRibbonAsAsked) {
  const struct {
    const char* render;
    int particles;
    int draws;
    int primitives;  // of the last draw
  } cases[] = {
      {"QuadDetailing=\"1\"", 1, 0, 0},
      {"QuadDetailing=\"1\"", 4, 1, 2 * 4},
      {"QuadDetailing=\"3\"", 4, 1, 2 * 3 * 4},
      {"QuadDetailing=\"1\" UseZBuffer=\"1\"", 4, 2, 2 * 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.render) + " " + std::to_string(c.particles));
    auto* system = Any(Sprites("PositionDependency=\"Full\"", c.render, "", "COMBINED_POLY"));
    ParticleInstance* instance = Run(system, 0);
    std::vector<CVector> at;
    // The heights start at 1 and not 0, which keeps the first particle apart from the node's own
    // section at the start of the ribbon.
    for (int i = 0; i < c.particles; ++i) at.push_back(CVector(0, float(i + 1), 0));
    Place(instance, at);
    draw.draws.clear();
    draw.calls.clear();
    Draw(system, instance);
    ASSERT_EQ(int(draw.draws.size()), c.draws);
    if (c.draws == 0) continue;
    EXPECT_EQ(draw.draws.back().primitives, c.primitives);
    EXPECT_EQ(draw.draws.back().colourMask, 15u);
    if (c.draws == 2) {
      // Depth first, colours masked off.
      EXPECT_EQ(draw.draws[0].colourMask, 0u);
      // The mask is global render state, so the depth draw must be followed by exactly one call
      // that opens all four colour channels again. Without it the second draw would leave no
      // colour.
      EXPECT_EQ(Count(draw.calls, "SetColorWriteMask(15)"), 1);
    }
    EXPECT_TRUE(draw.AllBalanced());
  }
}

TEST_F(RenderTypeTest, ALongTrailIsDrawnInPartsThatFitItsIndexBuffer) {
  auto* system = Any(Sprites("PositionDependency=\"Full\"", "", "", "COMBINED_POLY"));
  ParticleInstance* instance = Run(system, 0);
  std::vector<CVector> at;
  for (int i = 0; i < 200; ++i) at.push_back(CVector(0, float(i + 1), 0));
  Place(instance, at);
  draw.draws.clear();
  Draw(system, instance);
  // At the default of ten steps the trail needs 4000 triangles, or 12000 indices, which is more
  // than one index buffer takes.
  ASSERT_GE(draw.draws.size(), 2u);
  int total = 0;
  for (const auto& d : draw.draws) {
    EXPECT_LE(d.primitives * 3, tln::RenderCombinedPolygons::kIndexCapacity);
    total += d.primitives;
  }
  // The 201 sections (the node's and 200) at ten steps a pair.
  EXPECT_EQ(total, 2 * 10 * 200);
}

// Having no surface to draw must still leave every pushed state popped, which is why the balance
// is checked although there is no draw.
TEST_F(RenderTypeTest, FluidsWithoutASurfaceDrawNothing) {
  auto* system = Any(Sprites("", "", "", "PHYSIC_FLUIDS"));
  ParticleInstance* instance = Run(system, 0);
  Place(instance, {CVector()});
  Draw(system, instance);
  EXPECT_TRUE(draw.draws.empty());
  EXPECT_TRUE(draw.AllBalanced());
}

TEST_F(RenderTypeTest, MoreLiveParticlesThanThePoolDrawInRunsOfItsSize) {
  auto* system = Any(Sprites("PositionDependency=\"Full\"", "", ""));
  ParticleInstance* instance = Run(system, 0);
  // The pool has to be enlarged before the particles are placed, as all 450 must be alive at once.
  // Runs of 200 sprites then give 200 + 200 + 50, and at two triangles a sprite that is 400, 400
  // and 100 primitives.
  instance->pool->SetCapacity(450);
  Place(instance, std::vector<CVector>(450, CVector()));
  draw.draws.clear();
  Draw(system, instance);
  ASSERT_EQ(draw.draws.size(), 3u);
  EXPECT_EQ(draw.draws[0].primitives, 400);
  EXPECT_EQ(draw.draws[2].primitives, 100);
}

// Each bad file is the good one with a single thing spoilt, so a refusal can be traced to one
// check. A refusal must also leave the mesh without vertices and give a reason.
TEST(ParticleMeshTest, BadMeshFilesAreRefused) {
  const std::string good = MeshBytes({{0, 0, 0, 0, 1, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 1, 0}, {0, 1, 0, 0, 1, 0, 0, 1}},
                                     {0, 1, 2});
  std::string hugeCount = good;
  // This count times 32 bytes does not fit in 32 bits, so the parser has to hold it against the
  // file's length without letting the product wrap, and before it makes room for the vertices.
  const int32_t huge = 0x7FFFFFFF;
  std::memcpy(&hugeCount[1], &huge, 4);
  std::string badIndex = good;
  const uint16_t three = 3;
  // The last two bytes of the file are its last index. With three vertices the valid indices are 0
  // to 2, so 3 is the smallest one that is out of range.
  std::memcpy(&badIndex[badIndex.size() - 2], &three, 2);
  std::string shortIndices = good.substr(0, good.size() - 1);
  const std::string notTriangles = MeshBytes({{0, 0, 0, 0, 1, 0, 0, 0}}, {0, 0});
  const struct {
    const char* name;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"good", good, true},           {"empty", "", false},
      {"huge vertex count", hugeCount, false}, {"index past the vertices", badIndex, false},
      {"indices cut short", shortIndices, false}, {"not whole triangles", notTriangles, false},
  };
  for (const auto& c : cases) {
    tln::ParticleMesh mesh;
    const char* why = nullptr;
    EXPECT_EQ(tln::ParseParticleMesh(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &mesh, &why), c.ok)
        << c.name;
    EXPECT_EQ(mesh.vertices.empty(), !c.ok) << c.name;
    if (!c.ok) {
      EXPECT_NE(why, nullptr) << c.name;
    }
  }
  // A mesh too big for 200 copies in 16-bit indices keeps fewer copies.
  std::vector<std::vector<float>> many(1000, std::vector<float>(8, 0.0f));
  tln::ParticleMesh mesh;
  const std::string big = MeshBytes(many, {0, 1, 999});
  // The reason pointer may be null when the caller does not want the text.
  ASSERT_TRUE(tln::ParseParticleMesh(reinterpret_cast<const uint8_t*>(big.data()), big.size(), &mesh, nullptr));
  // 16-bit indices reach 65536 vertices. At 1000 vertices a copy, 65 copies use 65000 and a 66th
  // would go past the limit.
  EXPECT_EQ(mesh.copies, 65);
}

TEST_F(RenderTypeTest, AMissingOrBadMeshLeavesTheTypeWithoutOne) {
  // Three bytes are too few even for the leading byte and the vertex count, which together take
  // five.
  folder.Put("bad.pmesh", std::string(3, '\x01'));
  for (const std::string& file : {folder / "none.pmesh", folder / "bad.pmesh"}) {
    LogTail log;
    auto* system = Fm(Sprites("", "ModelName=\"" + file + "\"", "", "MODELS"));
    ASSERT_NE(system, nullptr);
    EXPECT_TRUE(log.Has(file)) << log.Text();
    const auto* models = static_cast<const tln::RenderModels*>(system->GetRenderType());
    // The system itself still loads and can be run; it is the render type that keeps an empty
    // mesh. Drawing must accept that and record no draw, as the end of the loop checks.
    EXPECT_TRUE(models->GetMesh().vertices.empty());
    ParticleInstance* instance = Run(system, 0);
    Place(instance, {CVector()});
    draw.draws.clear();
    Draw(system, instance);
    EXPECT_TRUE(draw.draws.empty());
  }
}

// ---- lightning ----------------------------------------------------------------------------------

std::string Bolt(const std::string& render, const std::string& shading, const std::string& segments,
                 const std::string& particles = "") {
  return "<Lightning>\n<RenderParticlesAttribute " + render + "/>\n<ParticlesAttribute " + particles +
         "/>\n<Segments>" + segments + "</Segments>\n<ShadingAttribute " + shading + "/>\n</Lightning>\n";
}

std::string Joint(int n, CVector begin, CVector end) {
  auto t = [](CVector v) {
    return "TranslationX=\"" + std::to_string(v.x) + "\" TranslationY=\"" + std::to_string(v.y) + "\" TranslationZ=\"" +
           std::to_string(v.z) + "\"";
  };
  return "<Joint" + std::to_string(n) + "><Begin " + t(begin) + "/><End " + t(end) + "/></Joint" + std::to_string(n) + ">";
}

// A joint's End is an offset from its Begin, not a point: the second joint at 10 with an End of -1
// places its control point at 9. The two joints together make one segment of length 10 along x.
const std::string kOneBolt = Joint(1, CVector(0, 0, 0), CVector(1, 0, 0)) + Joint(2, CVector(10, 0, 0), CVector(-1, 0, 0));

class LightningTest : public ParticleDrawTest {
 protected:
  // The cast gives null when the text loads as some other kind of system. The name bolt.psm is
  // what the log is searched for in the test of the ribbon's cap.
  tln::LightingFM* Load(const std::string& text) { return dynamic_cast<tln::LightingFM*>(Any(text, "bolt.psm")); }
};

TEST_F(LightningTest, TheFileGivesItsSegmentsAlphaAndEffect) {
  draw.makeEffects = true;
  const struct {
    const char* transparency;
    int alpha;
  } alphas[] = {{"8421504", 127}, {"128", 255}};
  for (const auto& a : alphas) {
    auto* bolt = Load(Bolt("", std::string("Transparency=\"") + a.transparency + "\"", ""));
    ASSERT_NE(bolt, nullptr);
    EXPECT_EQ(bolt->GetAlpha(), a.alpha) << a.transparency;
  }
  auto* five = Load(Bolt("", "", kOneBolt + Joint(3, CVector(), CVector()) + Joint(4, CVector(), CVector()) +
                                     Joint(5, CVector(), CVector())));
  // Joints are taken two at a time and one left without a partner is dropped, so five joints give
  // two segments.
  EXPECT_EQ(five->GetSegments().size(), 2u);
  auto* bolt = Load(Bolt("", "", kOneBolt));
  ASSERT_EQ(bolt->GetSegments().size(), 1u);
  const tln::BoltSegment& s = bolt->GetSegments()[0];
  EXPECT_TRUE(Near(s.p0, CVector(0, 0, 0)));
  EXPECT_TRUE(Near(s.p1, CVector(1, 0, 0)));
  // The second joint's Begin is stored as p2 and its far control point as p3, so the spline runs
  // p0, p1, p3, p2. The length is the straight distance from p0 to p2.
  EXPECT_TRUE(Near(s.p2, CVector(10, 0, 0)));
  EXPECT_TRUE(Near(s.p3, CVector(9, 0, 0)));
  EXPECT_FLOAT_EQ(s.length, 10.0f);
  EXPECT_EQ(draw.Effect("/particle.fx") != nullptr && std::string(bolt->GetEffect()->GetFileName()) ==
                                                          "shaders/particles/particle.fx",
            true);
  // The colour names a ramp element that carries an atlas and a texture key, and such a bolt picks
  // the blending effect in place of the plain one.
  const std::string atlas =
      "<Lightning><ShadingAttribute Color=\"ramp1\"><ramp1 AtlasName=\"key16_1.tga\" TexSizeInAtlas=\"8\">"
      "<Key0 Position=\"0\" Color=\"key16_2.tga\"/></ramp1></ShadingAttribute></Lightning>";
  auto* tiled = Load(atlas);
  ASSERT_NE(tiled->GetEffect(), nullptr);
  EXPECT_STREQ(tiled->GetEffect()->GetFileName(), "shaders/particles/particle_tblend.fx");
}

TEST_F(LightningTest, ParticlesFollowTheLengthAndTheTarget) {
  auto* bolt = Load(Bolt("FragmentSize=\"0.5\"", "", kOneBolt));
  tln::BoltSegment shortOne{CVector(), CVector(), CVector(1, 0, 0), CVector(), 1.0f};
  const struct {
    float length;
    float target;
    int count;
  } cases[] = {{10, 0, 5}, {1, 0, 5}, {10, 1, 5}, {40, 20, 40}};
  for (const auto& c : cases) {
    tln::BoltSegment s = bolt->GetSegments()[0];
    s.length = c.length;
    EXPECT_EQ(bolt->SegmentCount(s, c.target), c.count) << c.length << " " << c.target;
  }
  EXPECT_EQ(bolt->SegmentCount(shortOne, 0), 5);
  // A new instance scales the segment so that |P0 - P2| is 1: length 10 becomes 1, trunc(0.5) is 0.
  ParticleInstance* instance = Run(bolt, 1);
  EXPECT_EQ(instance->liveCount, 5);
  // Its points lie within the scaled span (P0 .. P2 at 0 .. 1) plus the jitter.
  for (auto* p = static_cast<ParticleRecord*>(instance->pool->GetFirstParticle()); p; p = p->next)
    EXPECT_LE(p->position.x, 1.0f + 0.5f);
}

TEST_F(LightningTest, EveryUpdateOfAShortPeriodLaysANewShapeWithFixedEnds) {
  // The period of 0.01 is shorter than the step of 1/60, about 0.0167, so every update passes it
  // and lays the bolt anew.
  auto* bolt = Load(Bolt("Period=\"0.01\" Amplitude=\"1\"", "", kOneBolt, "Lifespan=\"100\""));
  ParticleInstance* instance = nullptr;
  bolt->CreateInstance(instance, true);
  owned.emplace_back(bolt, instance);
  tln::ParticleSegment segment{instance, nullptr};
  // The message must reach the bolt before the first step, so that the first shape already spans
  // these ends. They are 10 apart, the file's own length, so the control points stay at 1 and 9 as
  // the expected spline has them.
  const CVector ends[2] = {CVector(), CVector(10, 0, 0)};
  segment.points = ends;
  tln::ParticleMessage message;
  message.id = tln::ParticleMessage::kSegment;
  message.data = &segment;
  bolt->OnMessage(&message);
  std::vector<CVector> last;
  for (int frame = 0; frame < 4; ++frame) {
    Step(bolt, instance, 1.0f / 60.0f);
    std::vector<CVector> now;
    for (auto* p = static_cast<ParticleRecord*>(instance->pool->GetFirstParticle()); p; p = p->next) now.push_back(p->position);
    ASSERT_EQ(now.size(), 5u);
    // The first and last particle lie on the spline: the start, and the last third's point at 1 - 3 / 5.
    EXPECT_TRUE(Near(now.front(), CVector(0, 0, 0)));
    CVector end;
    // Particle i of n lies at 3 * i / n along the three pieces of the spline. For the last, i = 4
    // of 5, that is 2.4: the third piece at 0.4. It stops short of the end point because i goes no
    // further than n - 1.
    CatmullRomInterpolate(end, 3.0f * 4.0f / 5.0f - 2.0f, CVector(1, 0, 0), CVector(9, 0, 0), CVector(10, 0, 0),
                          CVector(10, 0, 0));
    EXPECT_TRUE(Near(now.back(), end));
    if (!last.empty()) {
      // The middle particle is free to be displaced, so it has to differ from frame to frame while
      // both ends stay put. The first frame has nothing to compare with.
      EXPECT_FALSE(Near(now[2], last[2]));
    }
    last = now;
  }
}

TEST_F(LightningTest, AdditiveBlendPremultipliesTheColour) {
  const std::string colour = std::to_string((255 << 16) | (128 << 8) | 64);
  auto* bolt = Load(Bolt("", "Color=\"" + colour + "\" Transparency=\"" + std::to_string(127 << 16) + "\" BlendState=\"1\"",
                         kOneBolt));
  ParticleInstance* instance = Run(bolt, 1);
  auto* head = static_cast<ParticleRecord*>(instance->pool->GetFirstParticle());
  ASSERT_NE(head, nullptr);
  // Transparency 127 in the third byte gives an alpha of 255 - 127 = 128, or 0x80. Each channel is
  // then scaled by 128 / 255: 255 becomes 0x80, 128 becomes 0x40 and 64 becomes 0x20.
  EXPECT_EQ(head->colour, 0x80804020u);
}

TEST_F(LightningTest, TheBoltEndsWithItsHeadAndFinishesWithItsTime) {
  auto* bolt = Load(Bolt("Period=\"0.01\"", "", kOneBolt, "Lifespan=\"1\" LifespanRandom=\"0\""));
  ParticleInstance* instance = Run(bolt, 1, 0.25f);
  // Starts at 1 because Run has already made the first update. The bound of 20 ends the loop, and
  // fails the check below, if the bolt should never die.
  int updates = 1;
  while (instance->liveCount > 0 && updates < 20) {
    Step(bolt, instance, 0.25f);
    ++updates;
  }
  // Ages 0, 0.25 .. 1.0 live; 1.25 ends it.
  EXPECT_EQ(updates, 6);
  EXPECT_EQ(instance->pool->GetFirstParticle(), nullptr);
  // Its time, laid back to 0 by each new shape, runs on from 0.25 and passes 1 four updates on.
  for (int i = 0; i < 3; ++i) Step(bolt, instance, 0.25f);
  // The time stands at exactly 1 here, equal to the lifespan, and that does not yet count as
  // finished. It must pass it, just as the head still lived at age 1.0.
  EXPECT_FALSE(bolt->IsFinished(instance));
  Step(bolt, instance, 0.25f);
  EXPECT_TRUE(bolt->IsFinished(instance));
  ParticleInstance* young = Run(bolt, 2, 0.25f);
  EXPECT_FALSE(bolt->IsFinished(young));
}

TEST_F(LightningTest, TheRibbonIsDrawnOnceWithItsStatesBalanced) {
  auto* bolt = Load(Bolt("", "BlendState=\"1\"", kOneBolt));
  ParticleInstance* instance = Run(bolt, 0);
  // Without an update the bolt has no particles, so this first draw must record nothing. That also
  // leaves the list empty for the count after the step.
  Draw(bolt, instance);
  EXPECT_TRUE(draw.draws.empty());
  Step(bolt, instance, 1.0f / 30.0f);
  draw.calls.clear();
  Draw(bolt, instance);
  ASSERT_EQ(draw.draws.size(), 1u);
  // Five particles, the least for a segment, give two vertices each, and the four gaps between
  // them two triangles each.
  EXPECT_EQ(draw.draws[0].vertices, 10);
  EXPECT_EQ(draw.draws[0].primitives, 8);
  EXPECT_EQ(Count(draw.calls, "PushBlendMode(16)"), 1);
  EXPECT_TRUE(draw.AllBalanced());
  // Every vertex pair straddles its particle.
  const auto a = DrawRenderer::Read23(draw.draws[0], 0);
  const auto b = DrawRenderer::Read23(draw.draws[0], 1);
  EXPECT_EQ(a.u, 0);
  EXPECT_EQ(a.v, 1024);
  EXPECT_EQ(b.u, 1024);
  EXPECT_EQ(b.v, 0);
}

// A bolt coloured by its ramp or its colour alone draws over the stock white texture: with no
// texture at stage 0 the effect's texel is black and the bolt would not show.
TEST_F(LightningTest, ABoltWithoutATextureDrawsOverTheStockWhite) {
  draw.makeEffects = true;
  for (const char* shading : {"BlendState=\"1\"", "Color=\"rampC\" BlendState=\"0\""}) {
    SCOPED_TRACE(shading);
    auto* bolt = Load(Bolt("", shading, kOneBolt));
    ASSERT_NE(bolt, nullptr);
    ParticleInstance* instance = Run(bolt, 0);
    Step(bolt, instance, 1.0f / 30.0f);
    // Emptied so that what is found at stage 0 afterwards was bound by this draw and not by an
    // earlier case.
    draw.stageTextures.clear();
    draw.draws.clear();
    Draw(bolt, instance);
    ASSERT_EQ(draw.draws.size(), 1u);
    EXPECT_EQ(draw.stageTextures[0], draw.GetDefaultTexture(0));
  }
}

TEST_F(LightningTest, AParticleOnItsNeighbourGetsAZeroSide) {
  // A zero direction has no perpendicular, and normalising it would divide by zero. The answer
  // must be a plain zero vector, which the draw can then use as a side without producing NaN.
  EXPECT_TRUE(Near(tln::LightingFM::RandomPerpendicular(CVector()), CVector()));
  const CVector side = tln::LightingFM::RandomPerpendicular(CVector(0, 0, 1));
  EXPECT_GT(side.Length(), 0.0f);
  EXPECT_NEAR(side.z, 0.0f, 1e-6f);
  // Two records at one point: the draw ends, and their quad collapses onto the point.
  auto* bolt = Load(Bolt("", "", Joint(1, CVector(), CVector()) + Joint(2, CVector(), CVector())));
  ParticleInstance* instance = Run(bolt, 1);
  // The positions are overwritten after the update and drawn without another step, since a further
  // update could lay a new shape over them. A NaN in the side would make the comparison below
  // fail.
  for (auto* p = static_cast<ParticleRecord*>(instance->pool->GetFirstParticle()); p; p = p->next) p->position = CVector(3, 3, 3);
  Draw(bolt, instance);
  ASSERT_EQ(draw.draws.size(), 1u);
  EXPECT_TRUE(Near(DrawRenderer::Read23(draw.draws[0], 0).position, CVector(3, 3, 3)));
}

TEST_F(LightningTest, TooManyParticlesForTheRibbonAreCapped) {
  LogTail log;
  // A length of 10 times this FragmentSize asks for far more particles than the ribbon can hold.
  auto* bolt = Load(Bolt("FragmentSize=\"100000\"", "", kOneBolt));
  ParticleInstance* instance = nullptr;
  bolt->CreateInstance(instance, true);
  owned.emplace_back(bolt, instance);
  instance->emitCarry = 0.0f;
  Step(bolt, instance, 1.0f / 30.0f);
  // Each particle takes two ribbon vertices, so the cap is met exactly when twice the live count
  // equals the vertex limit. The cut is logged under the file's name.
  EXPECT_EQ(instance->liveCount * 2, tln::LightingFM::kMaxRibbonVertices);
  EXPECT_TRUE(log.Has("bolt.psm")) << log.Text();
}

// ---- composite ----------------------------------------------------------------------------------

const std::string kFire = "<ParticleSystem Name=\"fire\"><RenderParticlesAttribute ParticleRenderType=\"SPRITES\"/>"
                          "<Emitter EmitterType=\"1\" Rate=\"20\" Speed=\"1\"/><ParticlesAttribute Lifespan=\"1\"/>"
                          "</ParticleSystem>";

// The unknown Smoke tag is logged and skipped without failing the load, and the nested composite
// does not count as a part. That leaves the first fire and the bolt, hence two systems and, below,
// two draws.
TEST_F(ParticleDrawTest, ACompositeLoadsItsKnownPartsAndFinishesWithThemAll) {
  LogTail log;
  auto* composite = Any("<ParticlesSystem>" + kFire + Bolt("", "", kOneBolt) +
                            "<Smoke/><ParticlesSystem>" + kFire + "</ParticlesSystem></ParticlesSystem>",
                        "camp.psm");
  ASSERT_NE(composite, nullptr);
  EXPECT_EQ(composite->GetSystemCount(), 2);
  EXPECT_TRUE(log.Has("New: wrong class name")) << log.Text();
  EXPECT_TRUE(log.Has("camp.psm")) << log.Text();
  EXPECT_TRUE(composite->IsLoaded());
  ParticleInstance* instance = Run(composite, 1);
  // The fire emits for ever; the bolt lives its second.
  EXPECT_FALSE(composite->IsFinished(instance));
  draw.draws.clear();
  composite->Render(0, &instance, 0);
  EXPECT_EQ(draw.draws.size(), 2u);
  EXPECT_TRUE(draw.AllBalanced());
}

TEST_F(ParticleDrawTest, ACompositeWhosePartsWriteNoBoundsHasZeroBounds) {
  auto* composite = Any("<ParticlesSystem>" + Bolt("", "", "") + Bolt("", "", "") + "</ParticlesSystem>", "camp.psm");
  ParticleInstance* instance = nullptr;
  composite->CreateInstance(instance, true);
  owned.emplace_back(composite, instance);
  // Starts away from the origin, so the zero bounds checked at the end must have been written by
  // the update and cannot be what the box held before.
  Aabb box(CVector(5, 5, 5), CVector(6, 6, 6));
  tln::ParticleUpdateArgs args;
  args.instance = instance;
  args.bounds = &box;
  args.dt = 0.1f;
  EXPECT_EQ(composite->Update(&args), 1);
  // The arguments go in by pointer and are shared with the parts' updates, so the caller must find
  // its own composite instance there again afterwards and not one belonging to a part.
  EXPECT_EQ(args.instance, instance);
  EXPECT_TRUE(Near(box.min, CVector()));
  EXPECT_TRUE(Near(box.max, CVector()));
}

}  // namespace
}  // namespace tln_test
