// The sprite, light and cube-map servers: their built-in items, the names they take, what they
// draw onto the terrain, the attenuation texture, the light lists and the nearest cube map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/scene/servers/ServerCommon.h"
#include "engine/scene/servers/serverCubeMaps.h"
#include "engine/scene/servers/serverLights.h"
#include "engine/scene/servers/serverSprites.h"
#include "tests/engine/scene/servers/overlay_ground.h"
#include "tests/engine/scene/servers/server_fixture.h"
#include "tests/support/log_read.h"

namespace tln_test {
namespace {

using tln::DataServer;
using tln::Model;

// Drives three data servers directly and checks both the answers they give and the calls they
// make. The fixture's renderer keeps its calls as strings in renderer.calls, so a test clears that
// list, or notes its size, before the step it measures and then compares text in exact order.
// Servers are built on the stack, given Init where the built-in items matter, and used through the
// common DataServer calls: acquire an item by name, read a parameter by id, draw between
// kBeginList and kEndList. Nodes reach a server through RegisterNode or, for lights, through the
// fixture's server table.
class TerrainServersTest : public ServerSceneTest {};

// The checks run twice with ClearAll between the rounds, so the second round passes only if the
// built-in items survive at the same indices.
TEST_F(TerrainServersTest, BuiltInItemsKeepTheirIndicesAfterClearAll) {
  // The fallback sprite's file has to be known before Init runs, since Init loads it as item 0;
  // the end of this test shows the list staying empty without it.
  renderer.files = {"data/sprites/noentity.dds"};
  tln::SpritesServer sprites;
  tln::LightsServer lights;
  tln::CubeMapServer cubes;
  std::vector<DataServer*> list{&sprites, &lights, &cubes};
  for (DataServer* s : list) s->Init();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(sprites.AcquireItem(CStr("BOX")), 0);
    EXPECT_EQ(sprites.PeekItem(0)->state, Model::kLoaded);
    ASSERT_EQ(lights.GetItemCount(), 16);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(lights.AcquireItem(CStr(("light_" + std::to_string(i + 1)).c_str())), i);
      float row = 0.0f;
      EXPECT_EQ(lights.GetItemParam(i, tln::LightsServer::kParamRowCoordinate, &row), 1);
      // The coordinate is the middle of one of 16 equal rows: a row is 1/16 = 0.0625 high and half
      // of that is 0.03125. Light 0 gives 0.03125 and light 15 gives 0.96875, inside the 16-row
      // attenuation texture.
      EXPECT_FLOAT_EQ(row, static_cast<float>(i) * 0.0625f + 0.03125f);
    }
    EXPECT_EQ(cubes.AcquireItem(CStr("cube_map_static")), 0);
    EXPECT_EQ(cubes.AcquireItem(CStr("cube_map_dynamic")), 1);
    // Names the lights and cube-map servers do not hold fail.
    EXPECT_EQ(lights.AcquireItem(CStr("light_17")), -1);
    EXPECT_EQ(cubes.AcquireItem(CStr("cube_map_other")), -1);
    // Gives ClearAll an item beyond the built-in one to deal with, and in the second round shows
    // that the same name can be added again.
    auto* level = new tln::SpriteModel();
    level->name = CStr("level.dds");
    ASSERT_TRUE(sprites.AddItem(level)) << "a level's item";
    DataServer::ClearAll(list);
  }
  // Without the fallback sprite the server has no item 0.
  LogTail log;
  // With no file listed the texture load fails, and Init reports it in the log instead of adding
  // an item.
  renderer.files.clear();
  tln::SpritesServer bare;
  bare.Init();
  EXPECT_EQ(bare.GetItemCount(), 0);
  EXPECT_TRUE(log.Has("Error: Can't create BOX model!!! from data/sprites/noentity.dds")) << log.Text();
}

// Sprites go by the end of the name, so "dds" without a dot and "a.dds.bak" are refused. Lights
// and cube maps go by the beginning, so "lightx" passes and "alight" does not. Acceptance says
// nothing about an item existing: "lightx" is taken here though Init has not run.
TEST_F(TerrainServersTest, NamesEachServerTakes) {
  tln::SpritesServer sprites;
  tln::LightsServer lights;
  tln::CubeMapServer cubes;
  const struct {
    DataServer* server;
    const char* name;
    bool accepted;
  } cases[] = {
      {&sprites, "a.tga", true},       {&sprites, "a.dds", true},         {&sprites, "a.png", true},
      {&sprites, "a.jpg", false},      {&sprites, "dds", false},          {&sprites, "a.dds.bak", false},
      {&lights, "light", true},        {&lights, "lightx", true},         {&lights, "ligh", false},
      {&lights, "alight", false},      {&cubes, "cube_map", true},        {&cubes, "cube_mapx", true},
      {&cubes, "cube_ma", false},      {&cubes, "xcube_map", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.server->AcceptsItemName(CStr(c.name)), c.accepted);
  }
}

// A bare name is lowercased and put under data/sprites/, so "Mark.DDS" asks for
// "data/sprites/mark.dds"; a name that already has a folder is asked for unchanged. Handles count
// up from 0 in the order of successful loads, and a failed load returns -1 after trying the file.
TEST_F(TerrainServersTest, SpriteFilesComeFromTheSpriteFolderUnlessNamedInFull) {
  renderer.files = {"data/sprites/mark.dds", "data/fx/ring.png", "%data_engine%/x/y.tga", "data/sprites/a.dds"};
  tln::SpritesServer sprites;
  const struct {
    const char* name;
    const char* file;
    int handle;
  } cases[] = {
      {"Mark.DDS", "data/sprites/mark.dds", 0},
      {"data/fx/ring.png", "data/fx/ring.png", 1},
      {"%data_engine%/x/y.tga", "%data_engine%/x/y.tga", 2},
      {"a.dds", "data/sprites/a.dds", 3},
      {"missing.dds", "data/sprites/missing.dds", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is not cleared between cases, so its old size is the index of the first call this
    // acquire makes. The assertion below keeps that index in range.
    const size_t first = renderer.calls.size();
    EXPECT_EQ(sprites.AcquireItem(CStr(c.name)), c.handle);
    ASSERT_LT(first, renderer.calls.size());
    EXPECT_EQ(renderer.calls[first], std::string("LoadTexture(") + c.file + ", 0)");
  }
  // A loaded sprite's texture is clamped on both axes and handed out by pointer.
  const int texture = renderer.next - 1;
  // The handle given out last belongs to a.dds, as the failed load of missing.dds after it used
  // none up.
  EXPECT_NE(std::find(renderer.calls.begin(), renderer.calls.end(),
                      "SetTextureState(" + std::to_string(texture) + ", 3, 3)"),
            renderer.calls.end());
  EXPECT_NE(std::find(renderer.calls.begin(), renderer.calls.end(),
                      "SetTextureState(" + std::to_string(texture) + ", 4, 3)"),
            renderer.calls.end());
  int* out = nullptr;
  // The parameter is a pointer to the model's own texture handle, not a copy, hence the address of
  // a pointer as the output argument.
  EXPECT_EQ(sprites.GetItemParam(3, tln::SpritesServer::kParamTexture, &out), 1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(*out, texture);
  // Unloading releases the texture but keeps the model, so the pointer fetched earlier can still
  // be read and now shows -1.
  sprites.UnloadAll();
  EXPECT_EQ(renderer.calls.back(), "ReleaseTexture(" + std::to_string(texture) + ")");
  EXPECT_EQ(*out, -1);
}

TEST_F(TerrainServersTest, SpritesDrawWithTheirBlendKindsAndLeaveTheStacksBalanced) {
  LitGround ground(land);
  LitWorld world(*client->GetWorld(), ground);
  LitWorldScope scope(world);
  renderer.files = {"data/sprites/mark.dds"};
  tln::SpritesServer sprites;
  ASSERT_EQ(sprites.AcquireItem(CStr("mark.dds")), 0);
  const int texture = renderer.next - 1;
  const CVector centre(1, 2, 3);
  const int second = 42;
  const struct {
    int blend;
    int pass;
    std::vector<std::string> calls;
  } cases[] = {
      {0, 0, {"SetBlendMode(99, 0)"}},
      {1, 0, {"SetBlendMode(16, 0)"}},
      {2, 3, {"SetBlendMode(2, 0)", "SetAlphaTest(1)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blend);
    renderer.calls.clear();
    ground.draws.clear();
    tln::SpriteRenderRecord record;
    record.centre = &centre;
    record.inverseWidth = 0.5f;
    record.inverseDepth = 0.25f;
    record.angle = 1.5f;
    // The bytes are alpha, red, green, blue from the top. Red FF becomes 1, green 00 becomes 0,
    // blue 33 is 51/255 = 0.2 and alpha 80 is 128/255 = 0.501961, which is the order the draw call
    // below lists them in.
    record.colour = 0x80FF0033u;
    record.blendKind = c.blend;
    record.terrainPass = c.pass;
    // Set in every case, yet bound to stage 1 only when the terrain pass is not 0, as the expected
    // calls show.
    record.secondTexture = &second;
    sprites.RenderItem(DataServer::kBeginList, nullptr);
    // Marks where the item's own calls start, so that the state set by kBeginList stays out of the
    // comparison; itemEnd does the same for kEndList.
    const size_t begin = renderer.calls.size();
    sprites.RenderItem(0, &record);
    std::vector<std::string> expected = c.calls;
    expected.push_back("SetTexture(0, " + std::to_string(texture) + ", -1)");
    if (c.pass) expected.push_back("SetTexture(1, 42, -1)");
    expected.insert(expected.end(), {"ResetTextureStage(2)", "ResetTextureStage(1)"});
    const size_t itemEnd = renderer.calls.size();
    sprites.RenderItem(DataServer::kEndList, nullptr);
    EXPECT_EQ(std::vector<std::string>(renderer.calls.begin() + static_cast<long>(begin),
                                       renderer.calls.begin() + static_cast<long>(itemEnd)),
              expected);
    // The record's terrain pass is handed on to the terrain as its overlay kind.
    EXPECT_EQ(land.GetOverlayKind(), c.pass);
    EXPECT_EQ(ground.draws,
              (std::vector<std::string>{"DrawTerrainSprite(1, 0, 0.2, 0.501961, 1, 2, 3, 0.5, 0.25, 1.5)"}));
    // Checked after kEndList, because the pushes of kBeginList are only matched by then.
    EXPECT_TRUE(renderer.Balanced());
  }
}

// No sprite is drawn, so the expected list is just the frame around a run of sprites. Depth,
// overlay and cull modes are pushed and popped; alpha test and blend mode are set directly, so the
// end has to put them back to 0 itself.
TEST_F(TerrainServersTest, SpriteListBeginsOnTheTerrainOverlayWithTheWorldAlphaTest) {
  tln::SpritesServer sprites;
  sprites.RenderItem(DataServer::kBeginList, nullptr);
  sprites.RenderItem(DataServer::kEndLoading, nullptr);
  sprites.RenderItem(DataServer::kEndList, nullptr);
  EXPECT_EQ(renderer.calls,
            (std::vector<std::string>{"PushDepthMode(2)", "PushOverlayMode(3)", "PushCullMode(1)", "SetAlphaTest(32)",
                                      "SetWorldTransform(identity)", "PopOverlayMode()", "PopDepthMode()",
                                      "PopCullMode()", "SetAlphaTest(0)", "SetBlendMode(0, 0)",
                                      "ClearStageOption(0)"}));
}

// Rows start at multiples of the pitch, which is in bytes, while a texel takes two. With a pitch
// of 4160, texel 32 of row 15 starts at 15 * 4160 + 64 = 62464. Copying the bytes avoids reading
// the buffer through a pointer of another type.
uint16_t Texel(const ServerRenderer::Texture& t, int row, int texel) {
  uint16_t v = 0;
  std::memcpy(&v, t.bytes.data() + static_cast<size_t>(row) * static_cast<size_t>(t.pitch) + 2 * texel, 2);
  return v;
}

// Runs with tightly packed rows and with 64 spare bytes after each, so that code stepping by width
// instead of pitch would fail the second time.
TEST_F(TerrainServersTest, TheAttenuationTextureRowsAtTheLocksPitch) {
  for (int padding : {0, 64}) {
    SCOPED_TRACE(padding);
    renderer.pitchPadding = padding;
    // Cleared before the server is built, because the constructor creates and fills the texture;
    // the create and lock calls are then the first two entries.
    renderer.calls.clear();
    tln::LightsServer lights;
    const int handle = lights.GetAttenuationTexture();
    ASSERT_GE(handle, 0);
    EXPECT_EQ(renderer.calls[0], "CreateTexture(2048, 16, 32, 0)");
    EXPECT_EQ(renderer.calls[1], "LockTexture(" + std::to_string(handle) + ", 32)");
    const ServerRenderer::Texture& t = renderer.textures[handle];
    // Full strength is 65535. Row 0 has come down to half, 32767, at texel 128, while row 15 is
    // there by texel 32; texel 31 being still above half pins the place down. Every row ends at 0.
    EXPECT_EQ(Texel(t, 0, 0), 65535);
    EXPECT_EQ(Texel(t, 0, 128), 32767);
    EXPECT_EQ(Texel(t, 15, 32), 32767);
    EXPECT_EQ(Texel(t, 15, 31), tln::LightsServer::AttenuationValue(15, 31));
    EXPECT_GT(Texel(t, 15, 31), 32767);
    for (int row = 0; row < 16; ++row) EXPECT_EQ(Texel(t, row, 2047), 0) << row;
    // The padding between rows is not written.
    if (padding) {
      // A row is 2048 texels of 2 bytes, so byte 4096 is the first one after row 0. It must still
      // hold the buffer's fill value.
      EXPECT_EQ(t.bytes[4096], 0xAB);
    }
  }
  // A lock that gives nothing makes no texture.
  renderer.failLocks = true;
  tln::LightsServer noLock;
  EXPECT_EQ(noLock.GetAttenuationTexture(), -1);
  // The texture was created before the lock failed, so it has to be given back, or its handle
  // would leak.
  EXPECT_EQ(renderer.calls.back(), "ReleaseTexture(" + std::to_string(renderer.next - 1) + ")");
  renderer.failLocks = false;
  // Under the fixed-function path there is none.
  g_Kernel->GetEngineCfg().r_enableFFP.SetFromText("yes", true);
  renderer.calls.clear();
  tln::LightsServer ffp;
  // Switched back after construction but before the query: the -1 below shows that the setting
  // counts when the server is built, not when the texture is asked for.
  g_Kernel->GetEngineCfg().r_enableFFP.SetFromText("no", true);
  EXPECT_EQ(ffp.GetAttenuationTexture(), -1);
  EXPECT_TRUE(renderer.calls.empty());
}

TEST_F(TerrainServersTest, LightsOfANodeInRegistrationOrder) {
  tln::LightsServer lights;
  lights.Init();
  auto place = [&](const CVector& at, float radius) {
    auto* n = Placed<TestNode<tln::SgLightNode>>();
    n->hasShape = true;
    n->shape = Aabb(CVector(-radius, -radius, -radius), CVector(radius, radius, radius));
    n->SetOriginAbs(at);
    // No frame runs in this test, so the world transform is brought up to date by hand.
    n->UpdateXForms(false, true);
    return n;
  };
  auto* far = place(CVector(100, 0, 0), 1);
  auto* second = place(CVector(3, 0, 0), 1);
  auto* first = place(CVector(-2, 0, 0), 1);
  auto* target = Placed<TestNode<>>();
  target->hasShape = true;
  target->shape = Aabb(CVector(-1, -1, -1), CVector(1, 1, 1));
  target->UpdateXForms(false, true);
  const float r = target->GetBoundSphereRadius();
  ASSERT_GT(r, 0.0f);
  // Registered with the light at distance 3 ahead of the one at distance 2. The answer keeps this
  // order, so it is not sorted by distance, and the light at 100 is left out.
  lights.RegisterNode(second);
  lights.RegisterNode(far);
  lights.RegisterNode(first);
  lights.RegisterNode(target);  // no light: not kept
  tln::LightQuery query;
  query.node = target;
  EXPECT_EQ(lights.GetItemParam(0, tln::LightsServer::kParamLightsOfNode, &query), 1);
  EXPECT_EQ(query.lights, (std::vector<tln::SgLightNode*>{second, first}));
  lights.UnregisterNode(second);
  // Emptied so that only what the second query adds is compared.
  query.lights.clear();
  lights.GetItemParam(0, tln::LightsServer::kParamLightsOfNode, &query);
  EXPECT_EQ(query.lights, (std::vector<tln::SgLightNode*>{first}));
  // Parameters that only test the handle.
  for (int id : {12305, 12306, 12308}) {
    // Handles run from 0 to 15, so 15 is the last valid one and 16 the first refused. Nothing is
    // written for these ids, which is why a null output will do.
    EXPECT_EQ(lights.GetItemParam(15, id, nullptr), 1);
    EXPECT_EQ(lights.GetItemParam(16, id, nullptr), 0);
  }
  EXPECT_EQ(lights.QueryItemParam(15, 12308, 0), 1);
  EXPECT_EQ(lights.QueryItemParam(16, 12308, 0), 0);
  float row = 0;
  EXPECT_EQ(lights.GetItemParam(16, tln::LightsServer::kParamRowCoordinate, &row), 0);
}

// The centres are 5 apart (a 3-4-5 triangle). Radii adding up to 5.5 overlap, exactly 5 only
// touches and counts as no overlap, and 2 falls short.
TEST(SpheresOverlapTest, StrictlyCloserThanTheRadii) {
  const CVector a(0, 0, 0), b(3, 4, 0);
  EXPECT_TRUE(tln::SpheresOverlap(&a, 2.0f, &b, 3.5f));
  EXPECT_FALSE(tln::SpheresOverlap(&a, 2.0f, &b, 3.0f));  // touching
  EXPECT_FALSE(tln::SpheresOverlap(&a, 1.0f, &b, 1.0f));
}

// With the ground at height 1 and an outer radius of 4, lights at heights 5 and -3 are exactly 4
// away and draw nothing, while one at height 3 is 2 away and draws. The last case has both a
// negative red and a shadow texture: its colour arrives with all three signs turned, under a
// pushed blend operation.
TEST_F(TerrainServersTest, ALightDrawsOnlyWhereItReachesTheGround) {
  LitGround ground(land);
  LitWorld world(*client->GetWorld(), ground);
  LitWorldScope scope(world);
  tln::LightsServer lights;
  lights.Init();
  // Flat ground at height 1 under the lights.
  tln::Level level;
  level.SetLevelSize(8);
  client->GetWorld()->SetCurrentLevel(&level);
  ASSERT_TRUE(land.CreateFlat(1.0f));
  const struct {
    float y;
    float colour[3];
    int shadow;
    std::vector<std::string> calls;
    std::string draw;  // empty: nothing drawn
  } cases[] = {
      {5.0f, {1, 1, 1}, -1, {}, ""},  // exactly one outer radius above
      {-3.0f, {1, 1, 1}, -1, {}, ""},
      {3.0f, {0.5f, 0.25f, 1}, -1, {}, "DrawTerrainLight(2, 3, 6, 0.25, 0.5, 0.25, 1, 0.5, 0, 0, 0, -1, 4, 0)"},
      {3.0f, {-1, 0.5f, 0.5f}, 7, {"PushBlendOp(2)", "SetTexture(2, 7, -1)", "PopBlendOp()"},
       "DrawTerrainLight(2, 3, 6, 0.25, 1, -0.5, -0.5, 0.5, 0, 0, 0, -1, 4, 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.y);
    renderer.calls.clear();
    ground.draws.clear();
    tln::LightRenderRecord record;
    record.position[0] = 2;
    record.position[1] = c.y;
    record.position[2] = 6;
    // Must stay the reciprocal of outerRadius below: 1 / 4 = 0.25.
    record.inverseOuterRadius = 0.25f;
    std::memcpy(record.colour, c.colour, sizeof record.colour);
    record.radiusRatio = 0.5f;
    record.outerRadius = 4.0f;
    record.shadowTexture = c.shadow;
    // The terrain is shared by all cases, so a light that draws nothing is checked against the
    // kind left by whatever came before.
    const int kindBefore = land.GetOverlayKind();
    lights.RenderItem(3, &record);
    EXPECT_EQ(renderer.calls, c.calls);
    std::vector<std::string> draws;
    if (!c.draw.empty()) draws.push_back(c.draw);
    // A drawn light selects kind 5 with a shadow texture and 4 without; shadow handle -1 means
    // none.
    EXPECT_EQ(land.GetOverlayKind(), c.draw.empty() ? kindBefore : c.shadow >= 0 ? 5 : 4);
    EXPECT_EQ(ground.draws, draws);
    EXPECT_TRUE(renderer.Balanced());
  }
  // Unlike the sprite list, this one pushes its blend and lighting modes, so the end only pops and
  // resets nothing by hand.
  renderer.calls.clear();
  lights.RenderItem(DataServer::kBeginList, nullptr);
  lights.RenderItem(DataServer::kEndList, nullptr);
  EXPECT_EQ(renderer.calls,
            (std::vector<std::string>{"PushDepthMode(2)", "PushOverlayMode(3)", "PushCullMode(1)", "SetAlphaTest(0)",
                                      "PushBlendMode(16)", "PushLightingMode(0)", "SetWorldTransform(identity)",
                                      "PopOverlayMode()", "PopDepthMode()", "PopCullMode()", "PopBlendMode()",
                                      "PopLightingMode()"}));
  EXPECT_TRUE(renderer.Balanced());
}

TEST_F(TerrainServersTest, TheNearestCubeMapNodeAndTiesInSetOrder) {
  tln::CubeMapServer cubes;
  cubes.Init();
  // Without registered nodes there is no nearest one, and callers get null.
  EXPECT_EQ(cubes.FindNearest(CVector(0, 0, 0)), nullptr);
  auto place = [&](const CVector& at) {
    auto* n = Placed<TestNode<tln::SgCubeMapNode>>();
    n->SetOriginAbs(at);
    n->UpdateXForms(false, true);
    return n;
  };
  auto* a = place(CVector(5, 0, 0));
  auto* b = place(CVector(-5, 0, 0));
  auto* c = place(CVector(0, 0, 9));
  for (auto* n : {a, b, c}) cubes.RegisterNode(n);
  cubes.RegisterNode(Placed<TestNode<>>());  // not a cube map
  ASSERT_EQ(cubes.GetNodes().size(), 3u);
  // Nodes a and b are both 5 from the origin, and the set's order is not the order of registration
  // that a test could count on. Whichever of the two the set yields first is looked up here,
  // stepping over c if it leads.
  tln::SgCubeMapNode* firstOfTie = *cubes.GetNodes().begin() == c ? *std::next(cubes.GetNodes().begin())
                                                                   : *cubes.GetNodes().begin();
  EXPECT_EQ(cubes.FindNearest(CVector(0, 0, 0)), firstOfTie);
  // From here c is 1 away and the other two about 9.4.
  EXPECT_EQ(cubes.FindNearest(CVector(0, 0, 8)), c);
  EXPECT_EQ(cubes.FindNearest(CVector(4, 0, 0)), a);
  cubes.UnregisterNode(a);
  cubes.UnregisterNode(b);
  // With a and b gone, c is returned from about 9.8 away, though it was never the nearest to this
  // point before.
  EXPECT_EQ(cubes.FindNearest(CVector(4, 0, 0)), c);
}

TEST_F(TerrainServersTest, NodesOfTheServers) {
  tln::CubeMapServer cubes;
  tln::SgNode* cube = cubes.CreateNode(1);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->GetClass(), &tln::SgCubeMapNode::StaticClass());
  // Created with handle 1, but a cube-map node does not keep it, unlike the light and sprite nodes
  // below.
  EXPECT_EQ(cube->GetModelHandle(), -1);
  delete cube;
  tln::LightsServer lights;
  tln::SpritesServer sprites;
  // Nodes of their own kind, holding the item.
  const struct {
    tln::DataServer* server;
    const tln::Class* kind;
  } cases[] = {{&lights, &tln::SgLightNode::StaticClass()}, {&sprites, &tln::SgSpriteNode::StaticClass()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind->m_name);
    // Init has not run, so item 2 does not exist; the node stores the handle all the same. The
    // caller owns the node and deletes it.
    tln::SgNode* node = c.server->CreateNode(2);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetClass(), c.kind);
    EXPECT_EQ(node->GetModelHandle(), 2);
    delete node;
  }
}

TEST_F(TerrainServersTest, ADestroyedLightLeavesItsServersList) {
  tln::LightsServer lights;
  // Light nodes find their server through this slot, so it has to be filled before the first one
  // is made.
  Servers()[3] = &lights;
  // A light registers when it is made.
  auto* kept = new tln::SgLightNode();
  auto* gone = new tln::SgLightNode();
  ASSERT_EQ(lights.GetLightNodes(), (std::vector<tln::SgLightNode*>{kept, gone}));
  // A node put under the root and deleted with the scene leaves the list the same way.
  auto* placed = new tln::SgLightNode();
  sg->GetRoot().AddChild(placed);
  delete gone;
  EXPECT_EQ(lights.GetLightNodes(), (std::vector<tln::SgLightNode*>{kept, placed}));
  // Clearing the scene deletes the node under the root, so the test must not delete it again. The
  // other light never had a parent, stays listed and is deleted by hand.
  sg->Clear();
  EXPECT_EQ(lights.GetLightNodes(), std::vector<tln::SgLightNode*>{kept});
  delete kept;
  EXPECT_TRUE(lights.GetLightNodes().empty());
}

}  // namespace
}  // namespace tln_test
