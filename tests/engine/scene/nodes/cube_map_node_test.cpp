// The cube-map node: its cube texture and size rule, when it renders its cube through the world,
// its bounds, its copy and its script class; a model near it samples its cube.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/scene/nodes/sgNodeCubeMap.h"
#include "engine/scene/servers/serverCubeMaps.h"
#include "engine/script/ScriptServer.h"
#include "tests/engine/scene/servers/server_fixture.h"
#include "tests/support/script_eval.h"

namespace tln_test {
namespace {

using tln::SgCubeMapNode;

// Notes the cube faces rendered into and answers texture sizes from what it made.
class CubeRenderer : public ServerRenderer {
 public:
  // The width is filed under the handle only after the base call, because that call assigns the
  // handle.
  bool CreateTexture(int* handle, const CStr& name, int width, int height, int format, unsigned flags) override {
    const bool made = ServerRenderer::CreateTexture(handle, name, width, height, format, flags);
    sizes[*handle] = width;
    return made;
  }
  // A handle this renderer did not make answers 0 by 0; count keeps the lookup from adding an
  // entry for it.
  void GetTextureSize(const int* handle, int* width, int* height) override {
    *width = *height = sizes.count(*handle) ? sizes[*handle] : 0;
  }
  bool SetCubeRenderTarget(const int* cube, int face, int mode) override {
    faces.push_back(std::to_string(*cube) + "/" + std::to_string(face) + "/" + std::to_string(mode));
    return false;
  }
  std::map<int, int> sizes;
  std::vector<std::string> faces;
};

// Puts a cube-map server in slot 4 over the shared scene. The scope takes the renderer's address,
// so it is declared after it and destroyed before it.
class CubeMapNodeTest : public ServerSceneTest {
 protected:
  void SetUp() override {
    ServerSceneTest::SetUp();
    Servers()[4] = &cubes;
  }
  tln::CubeMapServer cubes;
  CubeRenderer cubeRenderer;
  RendererScope scope{&cubeRenderer};
};

TEST_F(CubeMapNodeTest, AStaticCubeRendersAtTheFirstCallAndWhenForced) {
  // Drops the calls made during set-up, so the comparison below sees just what the constructor
  // asks for: one texture of the default size 64.
  cubeRenderer.calls.clear();
  SgCubeMapNode n;
  ASSERT_GE(n.cubeTexture, 0);
  EXPECT_EQ(std::vector<std::string>{"CreateTexture(64, 64, 13, 0)"}, cubeRenderer.calls);
  EXPECT_EQ(1u, cubes.GetNodes().count(&n)) << "registered when made";
  int drawn = 0;
  tln::NodeRenderParams params;
  // Render returns 1 when it draws and 0 when it skips, so three calls add up to 1 + 0 + 0.
  for (int i = 0; i < 3; ++i) drawn += n.Render(&params);
  EXPECT_EQ(1, drawn) << "once, then not again";
  EXPECT_FALSE(n.IsRenderForced());
  n.SetRenderForced();
  EXPECT_EQ(1, n.Render(&params));
  EXPECT_EQ(0, n.Render(&params));
  // A node that is not static renders every time.
  n.SetIsStatic(false);
  EXPECT_EQ(1, n.Render(&params));
  EXPECT_EQ(1, n.Render(&params));
}

TEST_F(CubeMapNodeTest, TheSizeRuleAndTheViewDistance) {
  SgCubeMapNode n;
  // Uses up the first render a new node owes, so that a forced render seen in the loop comes from
  // the size change alone.
  n.Render(nullptr);
  // Sizes round up to a power of two and stay within 32 to 512. Order matters, since each case
  // starts from the size the last one left: 512 after 1000 changes nothing, while 64 after 5
  // replaces a cube of 32.
  struct Case {
    int asked, size;
    bool anew;
  } cases[] = {{100, 128, true}, {1000, 512, true}, {512, 512, false}, {5, 32, true}, {64, 64, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.asked);
    const int before = n.cubeTexture;
    n.SetCubeMapSize(k.asked);
    EXPECT_EQ(k.size, n.GetCubeMapSize());
    EXPECT_EQ(k.anew, n.cubeTexture != before);
    EXPECT_EQ(k.anew, n.IsRenderForced());
    if (k.anew) {
      EXPECT_EQ(k.size, cubeRenderer.sizes[n.cubeTexture]);
    }
    // Clears the forced render, or the unchanged 512 case would still find the one left by 1000.
    n.Render(nullptr);
  }
  n.SetViewDistance(8.0f);
  EXPECT_TRUE(n.IsRenderForced());
  // The box is read after this update; a distance of 8 reaches 8 units each way from the node's
  // origin.
  n.UpdateXForms(false, true);
  EXPECT_EQ(8.0f, n.GetShapeBox().max.x);
  EXPECT_EQ(-8.0f, n.GetShapeBox().min.y);
  // The copy has a cube of its own of the source's size.
  n.SetCubeMapSize(256);
  std::unique_ptr<tln::Object> copy(n.Clone());
  auto* twin = static_cast<SgCubeMapNode*>(copy.get());
  EXPECT_NE(n.cubeTexture, twin->cubeTexture);
  EXPECT_EQ(256, cubeRenderer.sizes[twin->cubeTexture]);
  EXPECT_EQ(8.0f, twin->GetViewDistance());
  EXPECT_EQ(1u, cubes.GetNodes().count(twin));
  // The destructor releases the cube and leaves the server.
  const SgCubeMapNode* address = nullptr;
  int released = -1;
  {
    SgCubeMapNode gone;
    // The address and the handle are saved while the node lives; afterwards the address is
    // compared but not followed.
    address = &gone;
    released = gone.cubeTexture;
    cubeRenderer.calls.clear();
  }
  EXPECT_EQ(std::vector<std::string>{"ReleaseTexture(" + std::to_string(released) + ")"}, cubeRenderer.calls);
  for (const SgCubeMapNode* left : cubes.GetNodes()) EXPECT_NE(address, left);
}

class CubeMapScriptTest : public CubeMapNodeTest {
 protected:
  void SetUp() override {
    CubeMapNodeTest::SetUp();
    ASSERT_NE(L, nullptr);
    SetGlobalObject(L, "c", &node);
  }
  void TearDown() override {
    // The node is a member and outlives this call, so the script global is cleared before the node
    // is destroyed.
    SetGlobalObject(L, "c", nullptr);
    CubeMapNodeTest::TearDown();
  }
  lua_State* L = tln::ScriptServer::GetState();
  SgCubeMapNode node;
};

TEST_F(CubeMapScriptTest, TheMethodsFollowTheirRules) {
  // The cases share one node. 1e300 is far beyond an int and still ends at the upper limit of 512.
  // The call with a dot passes 5 where the object belongs and must return without a script error.
  struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      {"c:SetCubeMapSize(100) return c:GetCubeMapSize()", "128"},
      {"c:SetCubeMapSize(1000) return c:GetCubeMapSize()", "512"},
      {"c:SetCubeMapSize(1e300) return c:GetCubeMapSize()", "512"},
      {"c:SetViewDistance(12.5) return c:GetViewDistance()", "12.5"},
      {"c:SetIsStatic(false) return c:GetIsStatic()", "false"},
      {"c.SetRenderForced(5) return 1", "1"},
  };
  for (const Case& k : cases) EXPECT_EQ(k.expected, EvalAllOn(L, k.code)) << k.code;
  // The cases leave a render pending and the node not static; both are undone so that the script
  // call alone accounts for the flag.
  node.Render(nullptr);
  node.SetIsStatic(true);
  EvalAllOn(L, "c:SetRenderForced()");
  EXPECT_TRUE(node.IsRenderForced());
  std::unique_ptr<tln::IScriptable> made(g_Kernel->New("SgCubeMapNode"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(&SgCubeMapNode::StaticClass(), made->GetClass());
  EXPECT_EQ(&cubes, static_cast<SgCubeMapNode*>(made.get())->GetDataServer());
}

}  // namespace
}  // namespace tln_test
