// The sprite node over the sprites server: its parameters, the record it hands the server
// (size from its axes and the terrain's cells, the fade of a time to live, the turn), its kill,
// its bounds and its copy.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "engine/scene/nodes/sgNodeSprite.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "engine/scene/servers/serverSprites.h"
#include "tests/engine/scene/servers/server_fixture.h"

namespace tln_test {
namespace {

using tln::SgSpriteNode;

// The sprites server that notes the record of every item it renders.
class NotingSpritesServer : public tln::SpritesServer {
 public:
  // The record holds its centre as a pointer, so the centre's value is taken while the render call
  // still runs and the tests read this copy afterwards.
  struct Seen {
    int item;
    tln::SpriteRenderRecord record;
    CVector centre;
  };
  // Notes the record first, then passes the call on unchanged. A negative handle or null params is
  // passed on without a note, and a record with no centre is noted at (-1, -1, -1).
  void RenderItem(int handle, void* params) override {
    if (handle >= 0 && params) {
      const auto* r = static_cast<const tln::SpriteRenderRecord*>(params);
      seen.push_back(Seen{handle, *r, r->centre ? *r->centre : CVector(-1, -1, -1)});
    }
    SpritesServer::RenderItem(handle, params);
  }
  std::vector<Seen> seen;
};

class SpriteNodeTest : public ServerSceneTest {
 protected:
  void SetUp() override {
    ServerSceneTest::SetUp();
    ASSERT_TRUE(land.CreateFlat(0.0f));
    Servers()[0] = &server;
    // Render draws nothing while the handle is -1, so the shared sprite is put on item 0 before
    // each test.
    sprite.SetModelHandle(0);
  }
  // The record of one render at frame time now.
  tln::SpriteRenderRecord RenderAt(double now) {
    // Clearing first means the one record expected below belongs to this call. If nothing was
    // rendered the check fails but the test goes on, so a default record is returned instead of
    // reading the back of an empty list.
    server.seen.clear();
    tln::NodeRenderParams p;
    p.now = now;
    sprite.Render(&p);
    EXPECT_EQ(1u, server.seen.size());
    return server.seen.empty() ? tln::SpriteRenderRecord() : server.seen.back().record;
  }

  // Declared before the sprite, so the sprite is destroyed first, while its server still exists.
  NotingSpritesServer server;
  SgSpriteNode sprite;
};

TEST_F(SpriteNodeTest, TheRecordLiesFlatOnTheTerrainAtTheNodesPlace) {
  sprite.SetOriginAbs(CVector(30, 2, 40));
  sprite.SetScale(CVector(2, 1, 4));
  sprite.UpdateXForms(false, true);
  sprite.colour = 0x80FF4020u;
  sprite.mode = 1;
  sprite.spriteType = 2;
  const tln::SpriteRenderRecord r = RenderAt(100);
  EXPECT_EQ(CVector(30, 2, 40).x, server.seen[0].centre.x);
  EXPECT_EQ(40.0f, server.seen[0].centre.z);
  const float cell = land.GetCellSize();
  // The record carries one over the size, which is the scale times the terrain's cell. With a cell
  // of 10, the x scale of 2 gives 1/20 and the z scale of 4 gives 1/40; the y scale plays no part.
  EXPECT_FLOAT_EQ(1.0f / (2.0f * cell), r.inverseWidth);
  EXPECT_FLOAT_EQ(1.0f / (4.0f * cell), r.inverseDepth);
  EXPECT_EQ(0x80FF4020u, r.colour) << "no time to live: the colour as it is";
  EXPECT_EQ(1, r.blendKind);
  EXPECT_EQ(2, r.terrainPass);
  EXPECT_EQ(0.0f, r.angle);
  // Hidden or without an item it is not drawn.
  const int32_t hidden = 1;
  // The qualified name calls the base node's SetParam directly, past any override in the sprite.
  sprite.SgNode::SetParam(tln::SgNode::kParamHidden, &hidden);
  server.seen.clear();
  EXPECT_EQ(0, sprite.Render(nullptr));
  const int32_t shown = 0;
  // Shown again, so that the next 0 can come from the missing item alone.
  sprite.SgNode::SetParam(tln::SgNode::kParamHidden, &shown);
  sprite.SetModelHandle(-1);
  EXPECT_EQ(0, sprite.Render(nullptr));
  EXPECT_TRUE(server.seen.empty());
}

TEST_F(SpriteNodeTest, AKilledSpriteFadesOverASecondAndARotationPeriodTurnsIt) {
  sprite.Kill();
  const double end = sprite.GetExpiryTime();
  EXPECT_EQ(Now() + 1000, end);
  EXPECT_FALSE(sprite.GetTtlStopRequest());
  // Alpha is 255 times the share of the last second still left, cut to a whole number: 500 ms
  // gives 127.5, so 0x7F, and 250 ms gives 63.75, so 0x3F. Past the end it stays at 0 and does not
  // wrap.
  struct Case {
    double before;
    uint32_t alpha;
  } cases[] = {{1000, 0xFF}, {500, 0x7F}, {250, 0x3F}, {0, 0}, {-300, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.before);
    EXPECT_EQ(k.alpha, RenderAt(end - k.before).colour >> 24);
    EXPECT_EQ(0xFFFFFFu, RenderAt(end - k.before).colour & 0xFFFFFFu);
  }
  sprite.rotationPeriod = 1000;
  // The angle is the part of the period gone by, times a full turn: 2250 leaves 250 of 1000, a
  // quarter turn or pi/2, and 3000 leaves nothing.
  EXPECT_FLOAT_EQ(1.5707964f, RenderAt(2250).angle);
  EXPECT_FLOAT_EQ(0.0f, RenderAt(3000).angle);
}

TEST_F(SpriteNodeTest, TheParametersBoundsAndCopy) {
  // Each id with its value in a new sprite and a different one to write; all are moved as 32-bit
  // words.
  struct Case {
    unsigned id;
    uint32_t fresh, value;
  } cases[] = {{9216, 2, 0}, {9217, 0xFFFFFFFFu, 0x11223344u}, {9218, 0, 7}, {9219, 1500, 40},
               {9220, 0, 250}, {9221, 1, 0},                   {9222, 0, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.id);
    // A filler that is none of the expected values, so a GetParam that answers 1 without writing
    // is caught.
    uint32_t got = 12345;
    ASSERT_EQ(1, sprite.GetParam(k.id, &got));
    EXPECT_EQ(k.fresh, got);
    ASSERT_EQ(1, sprite.SetParam(k.id, &k.value));
    sprite.GetParam(k.id, &got);
    EXPECT_EQ(k.value, got);
  }
  // Cloned after the loop, so the copy must show the written values and not the defaults.
  std::unique_ptr<tln::Object> copy(sprite.Clone());
  for (const Case& k : cases) {
    uint32_t got = 12345;
    static_cast<SgSpriteNode*>(copy.get())->GetParam(k.id, &got);
    EXPECT_EQ(k.value, got) << k.id;
  }
  std::set<unsigned> ids;
  ASSERT_TRUE(sprite.EnumParams(ids));
  for (unsigned id : {4358u, 9216u, 9217u, 9218u, 9219u, 9221u}) EXPECT_EQ(1u, ids.count(id)) << id;
  // These two can be read and written like the others but are not listed.
  for (unsigned id : {9220u, 9222u}) EXPECT_EQ(0u, ids.count(id)) << id;
  sprite.UpdateXForms(false, true);
  EXPECT_EQ(5.0f, sprite.GetShapeBox().max.x);
  EXPECT_EQ(-1.0f, sprite.GetShapeBox().min.y);
  EXPECT_EQ(-5.0f, sprite.GetShapeBox().min.z);
  EXPECT_EQ(&server, sprite.GetDataServer());
}

// A table of the script machine, from its constructor's text.
tln::Table LuaTable(const std::string& constructor) {
  lua_State* L = tln::ScriptServer::GetState();
  const std::string code = "return " + constructor;
  tln::Table table;
  // A failed load or call leaves its error message where the table would be. Either way one value
  // is on the stack, so the single pop below restores it.
  if (luaL_loadbuffer(L, code.data(), code.size(), "=table") == 0 && lua_pcall(L, 0, 1, 0) == 0) {
    table.FromStack(-1);
  } else {
    ADD_FAILURE() << constructor;
  }
  lua_pop(L, 1);
  return table;
}

TEST_F(SpriteNodeTest, TheSpriteTypePropertyLoadsTheTypesSecondTexture) {
  renderer.files = {"data/sprites/blob.tga", "data/sprites/blob_spec.tga", "data/sprites/blob_bump.tga"};
  const int item = server.AcquireItem(CStr("blob.tga"));
  ASSERT_GE(item, 0);
  // The second file is the item's name with a suffix before the extension: blob.tga gives
  // blob_bump.tga for types 2 and 3, and blob_spec.tga for 1, 4 and 5. Type 0 has none.
  struct Case {
    const char* properties;
    int type;
    const char* second;  // the file of the second texture; null for none
  } cases[] = {
      {"{SpriteType = 'Specular'}", 1, "data/sprites/blob_spec.tga"},
      {"{SpriteType = 'Bump'}", 2, "data/sprites/blob_bump.tga"},
      {"{SpriteType = 'BumpSpecular'}", 3, "data/sprites/blob_bump.tga"},
      {"{SpriteType = 'Reserved'}", 4, "data/sprites/blob_spec.tga"},
      {"{SpriteType = ''}", 5, "data/sprites/blob_spec.tga"},
      {"{SpriteType = 'Default'}", 0, nullptr},
      {"{SpriteType = 'specular'}", 0, nullptr},
      {"{SpriteType = 1}", 0, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.properties);
    // A new node for each case, so a property that matches no type shows the starting type 0.
    SgSpriteNode node;
    node.SetModelHandle(item);
    EXPECT_EQ(1, node.UpdateEngineProperties(LuaTable(k.properties)));
    EXPECT_EQ(k.type, node.spriteType);
    CStr file;
    renderer.GetTextureName(&node.secondTexture, file);
    EXPECT_STREQ(k.second ? k.second : "", file.c_str());
    EXPECT_EQ(k.second != nullptr, node.secondTexture >= 0);
  }
  // A name that does not match keeps the type; applying it again swaps the second texture.
  SgSpriteNode node;
  node.SetModelHandle(item);
  node.UpdateEngineProperties(LuaTable("{SpriteType = 'Bump'}"));
  const int first = node.secondTexture;
  renderer.calls.clear();
  node.UpdateEngineProperties(LuaTable("{SpriteType = 'Glossy'}"));
  EXPECT_EQ(2, node.spriteType);
  EXPECT_NE(first, node.secondTexture);
  // The old texture's release is the first call recorded, ahead of any for its replacement.
  EXPECT_EQ("ReleaseTexture(" + std::to_string(first) + ")", renderer.calls.front());
  // A companion that will not load leaves the sprite of the first type.
  renderer.files.erase("data/sprites/blob_spec.tga");
  // The node was of type 2 here; a failed load drops it to 0 and does not bring the former type
  // back.
  node.UpdateEngineProperties(LuaTable("{SpriteType = 'Specular'}"));
  EXPECT_EQ(0, node.spriteType);
  EXPECT_EQ(-1, node.secondTexture);
  // The copy takes the type but not the second texture.
  node.UpdateEngineProperties(LuaTable("{SpriteType = 'Bump'}"));
  // With -1 in the copy, the two nodes do not hold the same texture handle.
  std::unique_ptr<tln::Object> copy(node.Clone());
  EXPECT_EQ(2, static_cast<SgSpriteNode*>(copy.get())->spriteType);
  EXPECT_EQ(-1, static_cast<SgSpriteNode*>(copy.get())->secondTexture);
}

}  // namespace
}  // namespace tln_test
