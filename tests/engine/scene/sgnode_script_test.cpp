// The script class "SgNode" as Lua sees it: a small tree under the scene root, its nodes set
// as globals ("a" with the children "b" and "c").
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/scene/NodeShape.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptServer.h"
#include "render/IRenderer.h"
#include "tests/engine/scene/scene_fixture.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"
#include "tests/support/texture_table_renderer.h"

namespace tln_test {
namespace {

using tln::SgNode;

// A node that keeps the "k" field of the table its properties are updated with, and answers
// with it.
class PropertiesNode : public SgNode {
 public:
  int UpdateEngineProperties(const tln::Table& properties) override {
    tln::Table t = properties;
    seen = t.IsEmpty() ? "no table" : std::string(t.GetByName("k").GetString() ? t.GetByName("k").GetString() : "");
    return 42;
  }
  std::string seen;
};

// A node whose own content is a box around its origin.
class BoxNode : public SgNode {
 public:
  void UpdateShapeBox() override { SetShapeBox(Aabb(CVector(-1, -2, -3), CVector(1, 2, 3))); }
};

// The camera at (1, 2, 3); a point projects to (100 + 10 x, 200 + 10 y) of its place relative
// to the camera.
class ProjectingRenderer : public tln_test::TextureTableRenderer {
 public:
  CVector GetCameraPosition() override { return CVector(1, 2, 3); }
  CVector ProjectPoint(const CVector& relative) override {
    return CVector(100 + 10 * relative.x, 200 + 10 * relative.y, 0);
  }
};

class SgNodeScriptTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    ASSERT_NE(L, nullptr);
    m_top = lua_gettop(L);
    a = new PropertiesNode;
    b = new SgNode;
    c = new BoxNode;
    sg->GetRoot().AddChild(a);
    a->AddChild(b);
    a->AddChild(c);
    a->SetOriginAbs(CVector(4, 5, 6));
    b->SetOriginAbs(CVector(1, 1, 1));
    sg->GetRoot().UpdateXForms(false, true);
    SetGlobalObject(L, "a", a);
    SetGlobalObject(L, "b", b);
    SetGlobalObject(L, "c", c);
  }
  void TearDown() override {
    for (const char* name : {"a", "b", "c", "o"}) SetGlobalObject(L, name, nullptr);
    EXPECT_EQ(lua_gettop(L), m_top);
    ExpectCountsAgree(L);
    SceneTest::TearDown();
  }
  std::string Eval(const std::string& code) { return EvalAllOn(L, code); }

  lua_State* L = tln::ScriptServer::GetState();
  int m_top = 0;
  PropertiesNode* a = nullptr;
  SgNode* b = nullptr;
  BoxNode* c = nullptr;
};

TEST_F(SgNodeScriptTest, FunctionsReadAndMoveTheNode) {
  const struct {
    const char* code;
    std::string expected;
  } cases[] = {
      {"return a:GetClassName(), c:GetClassName()", "SgNode,SgNode"},
      {"return rawequal(a:GetFirstChild(), b), rawequal(b:GetNextSibling(), c)", "true,true"},
      // The last child has no next sibling, a leaf no first child.
      {"return c:GetNextSibling(), b:GetFirstChild()", "nil,nil"},
      {"local v = b:GetOrigin() return v.x, v.y, v.z", "1,1,1"},
      {"local v = b:GetOriginWorldAbs() return v.x, v.y, v.z", "5,6,7"},
      {"local v = c:GetOriginWorldAbsForSphere() return v.x, v.y, v.z", "4,5,6"},
      {"local v = a:SetOriginAbs(CVector(-1, 2.5, 3)) local o = a:GetOrigin() return v, o.x, o.y, o.z", "1,-1,2.5,3"},
      // Without a vector, or with another value, the node goes to the origin.
      {"local v = a:SetOriginAbs() local o = a:GetOrigin() return v, o.x, o.y, o.z", "1,0,0,0"},
      {"b:SetOriginAbs(7) local o = b:GetOrigin() return o.x, o.y, o.z", "0,0,0"},
      {"a:SetRotation(Quaternion(0.5, -0.5, 0.5, 0.5)) local q = a:GetRotation() return q.x, q.y, q.z, q.w",
       "0.5,-0.5,0.5,0.5"},
      {"a:SetRotation(CVector(1, 2, 3)) local q = a:GetRotation() return q.x, q.y, q.z, q.w", "0,0,0,1"},
      // The table given reaches the node; the result comes back as a number.
      {"return a:UpdateEngineProperties({k = 'hot'})", "42"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.code;
  EXPECT_EQ(a->seen, "hot");
  EXPECT_EQ(Eval("return a:UpdateEngineProperties(5)"), "42");
  EXPECT_EQ(a->seen, "no table");
  // A function leaves no value where it returns none.
  ASSERT_EQ(luaL_loadbuffer(L, "return a:SetRotation(Quaternion())", 34, "=rot"), 0);
  ASSERT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), 0);
  EXPECT_EQ(lua_gettop(L), m_top);
  lua_settop(L, m_top);
}

// The address is a number that converts back to the node exactly.
TEST_F(SgNodeScriptTest, NodePointerIsTheExactAddress) {
  for (SgNode* node : {static_cast<SgNode*>(a), b, static_cast<SgNode*>(c)}) {
    SetGlobalObject(L, "o", node);
    ASSERT_EQ(luaL_loadbuffer(L, "return o:GetNodePtr()", 21, "=ptr"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    ASSERT_EQ(lua_type(L, -1), LUA_TNUMBER);
    const double n = lua_tonumber(L, -1);
    lua_pop(L, 1);
    EXPECT_EQ(reinterpret_cast<SgNode*>(static_cast<uintptr_t>(n)), node);
  }
  EXPECT_EQ(Eval("return a:GetNodePtr() ~= b:GetNodePtr()"), "true");
}

// The screen rectangle: smallest x, smallest y, largest x, largest y.
TEST_F(SgNodeScriptTest, ProjectBoundBoxIsTheScreenRectangle) {
  ProjectingRenderer renderer;
  RendererScope scope(&renderer);
  // b's bounds are all zero: both corners are its projected world origin (5, 6, 7).
  EXPECT_EQ(Eval("local r = b:GetProjectBoundBox() return r.x, r.y, r.z, r.w"), "140,240,140,240");
  // c's box spans 2 by 4 around (4, 5, 6).
  EXPECT_EQ(Eval("local r = c:GetProjectBoundBox() return r.x, r.y, r.z, r.w"), "120,210,140,250");
}

// Every function raises the argument error on a receiver that is no scene node, and gives
// nothing back.
TEST_F(SgNodeScriptTest, WrongReceiverRaisesTheArgumentError) {
  tln::Object plain;
  SetGlobalObject(L, "o", &plain);
  int rows = 0;
  for (const tln::ScriptEntry* e = SgNode::StaticClass().m_entries; e->name; ++e, ++rows) {
    for (const char* receiver : {"5", "nil", "{}", "o", "CVector(1, 2, 3)"}) {
      const std::string code = std::string("local f = a.") + e->name + " local r = f(" + receiver + ") return r";
      const std::string out = Eval(code);
      EXPECT_EQ(out.rfind("error: ", 0), 0u) << code << " -> " << out;
      EXPECT_NE(out.find("SgNode expected"), std::string::npos) << code << " -> " << out;
    }
  }
  EXPECT_EQ(rows, 25);
  // A protected call of one gets the error and no value.
  EXPECT_EQ(Eval("return pcall(a.GetOrigin, o)").substr(0, 6), "false,");
  EXPECT_EQ(Eval("local ok, r = pcall(a.GetFirstChild, 5) return r ~= nil and type(r) == 'string'"), "true");
}

// The rows as scripts reach them: every one a function of every node, described only where
// the class says what the value means.
TEST_F(SgNodeScriptTest, EveryRowIsAFunctionOfTheNode) {
  for (const tln::ScriptEntry* e = SgNode::StaticClass().m_entries; e->name; ++e) {
    EXPECT_EQ(e->isProperty, 0) << e->name;
    EXPECT_EQ(Eval(std::string("return type(c.") + e->name + ")"), "function") << e->name;
    EXPECT_STREQ(e->helpText, std::string(e->name) == "GetOrigin" ? "gets origin that node was initialized with" : "")
        << e->name;
  }
  // The shape's construction values, as scripts read them.
  EXPECT_EQ(Eval("local o, s, q = b:GetShapeOrigin(), b:GetShapeScale(), b:GetShapeRotation() "
                 "return b:GetShapeIsInLocal(), o.x, o.y, o.z, s.x, s.y, s.z, q.x, q.y, q.z, q.w"),
            "true,0,0,0,1,1,1,0,0,0,1");
}

// The shape rows drive the node's own shape: the setters keep what they are given, the
// creates set the kind, and a delete keeps it.
TEST_F(SgNodeScriptTest, ShapeRowsReachTheNodesShape) {
  EXPECT_EQ(Eval("b:SetShapeOrigin(CVector(1, 2, 3)) b:SetShapeScale(CVector(4, 5, 6)) "
                 "b:SetShapeRotation(Quaternion(0, 1, 0, 0)) b:SetShapeIsInLocal(false) "
                 "local o, s, q = b:GetShapeOrigin(), b:GetShapeScale(), b:GetShapeRotation() "
                 "return b:GetShapeIsInLocal(), o.x, o.y, o.z, s.x, s.y, s.z, q.x, q.y, q.z, q.w"),
            "false,1,2,3,4,5,6,0,1,0,0");
  const struct {
    const char* row;
    int kind;
  } creates[] = {{"CreateShapeBoxForPhysic", tln::NodeShape::kBox},
                 {"CreateShapeSphereForPhysic", tln::NodeShape::kSphere},
                 {"CreateShapeConeForPhysic", tln::NodeShape::kCone}};
  for (const auto& c : creates) {
    SCOPED_TRACE(c.row);
    Eval(std::string("b:") + c.row + "()");
    ASSERT_NE(b->GetNodeShape(), nullptr);
    EXPECT_EQ(b->GetNodeShape()->kind, c.kind);
  }
  Eval("b:DeleteShapeForPhysic() b:DeleteShape()");
  EXPECT_EQ(b->GetNodeShape()->kind, tln::NodeShape::kCone);
}

}  // namespace
}  // namespace tln_test
