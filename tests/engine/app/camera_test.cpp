#include "engine/app/Camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/console/EngineConfig.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptVector.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lengine.h"
#include "engine/script/lua/lua.h"
#include "render/IRenderer.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"
#include "tests/support/texture_table_renderer.h"

namespace {

using tln::CAffineXForm;
using tln::CCamera;
using tln::ScriptServer;

lua_State* State() { return ScriptServer::GetState(); }

std::string Eval(const std::string& code) { return tln_test::EvalOn(State(), code); }

void SetGlobal(const char* name, tln::IScriptable* obj) { tln_test::SetGlobalObject(State(), name, obj); }

tln::CVar& AutoAspect() { return g_Kernel->m_engineCfg->r_autoAspect; }

// A camera in the global "c", an application with a renderer whose view is 800 x 600 and whose
// automatic aspect is 2, and r_autoAspect off unless a case turns it on.
class CameraTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    if (HasFatalFailure()) return;
    m_renderer.SetView(800, 600, 2.0);
    m_app.SetRenderer(&m_renderer);
    tln::g_App = &m_app;
    m_autoAspectWas = AutoAspect().GetBool();
    AutoAspect().SetFromText("no", true);
    SetGlobal("c", &m_camera);
  }
  void TearDown() override {
    SetGlobal("c", nullptr);
    SetGlobal("o", nullptr);
    AutoAspect().SetFromText(m_autoAspectWas ? "yes" : "no", true);
    tln::g_App = nullptr;
    ScriptServerTest::TearDown();
  }

  CCamera m_camera;
  tln_test::TextureTableRenderer m_renderer;
  tln::Application m_app;
  bool m_autoAspectWas = true;
};

void ExpectNear(const CVector& a, const CVector& b, float tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(CameraClasses, RecordsAndDefaults) {
  const tln::Class& camera = CCamera::StaticClass();
  const tln::Class& xform = CAffineXForm::StaticClass();
  EXPECT_STREQ(camera.m_name, "CCamera");
  EXPECT_STREQ(xform.m_name, "CAffineXForm");
  EXPECT_TRUE(camera.IsDerivedFrom(&xform));
  EXPECT_TRUE(xform.IsDerivedFrom(&tln::IScriptable::StaticClass()));
  EXPECT_FALSE(xform.IsDerivedFrom(&camera));
  EXPECT_FALSE(camera.IsDerivedFrom(&tln::Object::StaticClass()));
  EXPECT_EQ(camera.m_fnCreateObject, nullptr);
  EXPECT_EQ(xform.m_fnCreateObject, nullptr);
  EXPECT_EQ(xform.m_entries[0].name, nullptr);

  // Name, property, writable, in record order.
  struct Entry {
    const char* name;
    bool property;
    bool writable;
  } expected[] = {
      {"lookAt", false, false},     {"fov", true, true},          {"fovX", true, false},
      {"fovY", true, false},        {"rotYaw", true, true},       {"rotPitch", true, true},
      {"rotRoll", true, true},      {"worldOrigin", true, true},  {"setMultQuat", false, false},
      {"setFov", false, false},     {"setNearFarDistances", false, false},
      {"MoveAlong", false, false},  {"MoveAlongWithMultQuat", false, false},
  };
  size_t i = 0;
  for (; camera.m_entries[i].name; ++i) {
    ASSERT_LT(i, std::size(expected));
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(camera.m_entries[i].name, expected[i].name);
    EXPECT_EQ(camera.m_entries[i].isProperty != 0, expected[i].property);
    EXPECT_EQ(camera.m_entries[i].setter != nullptr, expected[i].writable);
    EXPECT_NE(camera.m_entries[i].function, nullptr);
  }
  EXPECT_EQ(i, std::size(expected));

  const CCamera c;
  EXPECT_EQ(c.GetFov(), 90.0f);
  EXPECT_EQ(c.GetFovY(), 67.500015f);
  EXPECT_EQ(c.GetAspect(), 1.333333f);
  EXPECT_EQ(c.GetNear(), 0.1f);
  EXPECT_EQ(c.GetFar(), 200.0f);
  EXPECT_EQ(c.GetRotYaw() + c.GetRotPitch() + c.GetRotRoll(), 0.0f);
  EXPECT_TRUE(CVector::ApproxEqual(c.GetWorldOrigin(), CVector()));
  EXPECT_TRUE(Quaternion::ApproxEqual(c.GetMultQuat(), Quaternion(0, 0, 0, 1)));
}

TEST_F(CameraTest, SetFovClampsAndDerivesTheVerticalAngle) {
  const float nan = std::nanf("");
  struct Case {
    const char* code;
    bool autoAspect;
    float fov;
    float aspect;
    float fovY;  // checked within 1e-3
  } cases[] = {
      {"c:setFov(0.5, 800, 600)", false, 1.0f, 1.3333334f, 0.75f},
      {"c:setFov(200, 800, 600)", false, 179.9f, 1.3333334f, 179.866f},
      {"c:setFov('x', 800, 600)", false, 1.0f, 1.3333334f, 0.75f},
      {"c:setFov(60, 1000, 1000)", false, 60.0f, 1.0f, 60.0f},
      // The renderer's aspect wins when r_autoAspect is on.
      {"c:setFov(90, 800, 600)", true, 90.0f, 2.0f, 53.1301f},
      // The fov property takes the view size from the renderer (800 x 600).
      {"c.fov = 90", false, 90.0f, 1.3333334f, 73.7398f},
      {"c.fov = 90", true, 90.0f, 2.0f, 53.1301f},
      // A view without a size keeps the aspect the camera had.
      {"c:setFov(90, 800, 0)", false, 90.0f, 1.333333f, 73.7398f},
      {"c:setFov(90, 0, 0)", false, 90.0f, 1.333333f, 73.7398f},
      {"c:setFov(90)", false, 90.0f, 1.333333f, 73.7398f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CCamera fresh;
    m_camera = fresh;
    AutoAspect().SetFromText(c.autoAspect ? "yes" : "no", true);
    ASSERT_EQ(Eval(std::string(c.code) + " return 0"), "0");
    EXPECT_EQ(m_camera.GetFov(), c.fov);
    EXPECT_EQ(m_camera.GetAspect(), c.aspect);
    EXPECT_NEAR(m_camera.GetFovY(), c.fovY, 1e-3);
    EXPECT_EQ(Eval("return c.fov == c.fovX"), "true");
  }
  // NaN from the engine side as well.
  m_camera.SetFov(nan, 800.0f, 600.0f);
  EXPECT_EQ(m_camera.GetFov(), 1.0f);
  // No renderer: the property keeps the aspect, r_autoAspect or not.
  tln::g_App = nullptr;
  AutoAspect().SetFromText("yes", true);
  ASSERT_EQ(Eval("c.fov = 45 return 0"), "0");
  EXPECT_EQ(m_camera.GetFov(), 45.0f);
  EXPECT_TRUE(std::isfinite(m_camera.GetFovY()));
}

TEST_F(CameraTest, PropertiesAndSetters) {
  struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      {"return c.fov .. ' ' .. c.fovX .. ' ' .. c.rotYaw", "90 90 0"},
      {"return c.fovY > 67.5 and c.fovY < 67.50002", "true"},
      {"c.rotYaw = 0.5 c.rotPitch = -0.25 c.rotRoll = 2 return c.rotYaw .. ' ' .. c.rotPitch .. ' ' .. c.rotRoll",
       "0.5 -0.25 2"},
      {"c.rotPitch = 'abc' return c.rotPitch", "0"},
      {"c.worldOrigin = CVector(1, 2, 3) return tostring(c.worldOrigin)", "(1.000, 2.000, 3.000)"},
      {"c.worldOrigin = CVector(1, 2, 3) c.worldOrigin = 5 return tostring(c.worldOrigin)", "(0.000, 0.000, 0.000)"},
      // A read is a copy: changing it leaves the camera where it is.
      {"local v = c.worldOrigin v.x = 9 return c.worldOrigin.x", "0"},
      {"return c.worldOrigin ~= c.worldOrigin or rawequal(c.worldOrigin, c.worldOrigin)", "false"},
      // Read-only properties ignore writes.
      {"c.fovX = 10 c.fovY = 10 return c.fov .. ' ' .. math.floor(c.fovY)", "90 67"},
      {"return c.unknown", "nil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CCamera fresh;
    m_camera = fresh;
    EXPECT_EQ(Eval(c.code), c.expected);
  }
  // Stored as given, near beyond far too.
  ASSERT_EQ(Eval("c:setNearFarDistances(10, 1) return 0"), "0");
  EXPECT_EQ(m_camera.GetNear(), 10.0f);
  EXPECT_EQ(m_camera.GetFar(), 1.0f);

  ASSERT_EQ(Eval("c:setMultQuat(Quaternion(0.1, 0.2, 0.3, 0.9)) return 0"), "0");
  EXPECT_TRUE(Quaternion::ApproxEqual(m_camera.GetMultQuat(), Quaternion(0.1f, 0.2f, 0.3f, 0.9f)));
  ASSERT_EQ(Eval("c:setMultQuat(CVector(1, 2, 3)) return 0"), "0");
  EXPECT_TRUE(Quaternion::ApproxEqual(m_camera.GetMultQuat(), Quaternion(0, 0, 0, 1)));
}

TEST_F(CameraTest, MoveAlongTurnsTheOffsetByTheAngles) {
  // Zero angles: exactly the offset, also with the identity extra rotation.
  m_camera.SetWorldOrigin(CVector(10, 20, 30));
  ASSERT_EQ(Eval("c:MoveAlong(CVector(1, 2, 3)) return 0"), "0");
  EXPECT_EQ(m_camera.GetWorldOrigin().x, 11.0f);
  EXPECT_EQ(m_camera.GetWorldOrigin().y, 22.0f);
  EXPECT_EQ(m_camera.GetWorldOrigin().z, 33.0f);
  ASSERT_EQ(Eval("c:MoveAlongWithMultQuat(CVector(1, 2, 3)) return 0"), "0");
  EXPECT_EQ(m_camera.GetWorldOrigin().x, 12.0f);
  EXPECT_EQ(m_camera.GetWorldOrigin().y, 24.0f);
  EXPECT_EQ(m_camera.GetWorldOrigin().z, 36.0f);
  // Not a vector: no move.
  ASSERT_EQ(Eval("c:MoveAlong(5) c:MoveAlongWithMultQuat() return 0"), "0");
  EXPECT_TRUE(CVector::ApproxEqual(m_camera.GetWorldOrigin(), CVector(12, 24, 36)));

  // Yaw a quarter turn: the forward offset goes to -x.
  m_camera.SetWorldOrigin(CVector());
  m_camera.SetRotation(1.5707964f, 0, 0);
  m_camera.MoveAlong(CVector(0, 0, 1));
  ExpectNear(m_camera.GetWorldOrigin(), CVector(-1, 0, 0), 1e-6f);

  // The extra rotation applies after the angles: the offset is turned back by the extra
  // rotation first, then by the angles.
  const float yaw = 0.7f, pitch = -0.3f, roll = 0.2f;
  Quaternion q;
  q.SetAxisAngle(CVector(1, 0, 0), 0.4f);
  const CVector v(0.5f, -1.0f, 2.0f);
  Quaternion inverse;
  q.GetInverse(inverse);
  CVector turned;
  inverse.RotateVector(turned, v);
  CCamera reference;
  reference.SetRotation(yaw, pitch, roll);
  reference.MoveAlong(turned);
  m_camera.SetWorldOrigin(CVector());
  m_camera.SetRotation(yaw, pitch, roll);
  m_camera.SetMultQuat(q);
  m_camera.MoveAlongWithMultQuat(v);
  ExpectNear(m_camera.GetWorldOrigin(), reference.GetWorldOrigin(), 1e-5f);
  // and it differs from the opposite order.
  CCamera plain;
  plain.SetRotation(yaw, pitch, roll);
  plain.MoveAlong(v);
  EXPECT_GT((plain.GetWorldOrigin() - m_camera.GetWorldOrigin()).Length(), 0.1f);
}

// After looking at a target, moving forward by the distance reaches it.
TEST_F(CameraTest, LookAtThenMoveForwardReachesTheTarget) {
  struct Case {
    CVector eye;
    CVector target;
  } cases[] = {
      {CVector(0, 0, 0), CVector(0, 0, 5)},  {CVector(0, 0, 0), CVector(1, 0, 0)},
      {CVector(1, 2, 3), CVector(-4, 6, 1)}, {CVector(5, 1, -2), CVector(5, -3, -7)},
      {CVector(0, 0, 0), CVector(-2, 0, -2)},
      // Straight up and down: the angles fall back at the poles.
      {CVector(0, 0, 0), CVector(0, 5, 0)},  {CVector(1, 1, 1), CVector(1, -2, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.target.x << ", " << c.target.y << ", " << c.target.z);
    m_camera.SetWorldOrigin(c.eye);
    lua_State* L = State();
    lua_getglobal(L, "c");
    lua_pushliteral(L, "lookAt");
    lua_gettable(L, -2);
    lua_insert(L, -2);
    tln::PushNewCVector(L, c.target);
    ASSERT_EQ(lua_pcall(L, 2, 0, 0), 0) << lua_tostring(L, -1);
    EXPECT_NEAR(m_camera.GetRotRoll(), 0.0f, 1e-6f);
    const float distance = (c.target - c.eye).Length();
    m_camera.MoveAlong(CVector(0, 0, distance));
    ExpectNear(m_camera.GetWorldOrigin(), c.target, 1e-4f);
  }
  // Looking at +x turns the yaw to -pi/2.
  m_camera.SetWorldOrigin(CVector());
  m_camera.LookAtUp(CVector(3, 0, 0));
  EXPECT_NEAR(m_camera.GetRotYaw(), -1.5707964f, 1e-6f);
  EXPECT_NEAR(m_camera.GetRotPitch(), 0.0f, 1e-6f);
  // An explicit up vector tilts the roll.
  m_camera.LookAt(CVector(0, 0, 1), CVector(1, 1, 0));
  EXPECT_NEAR(std::fabs(m_camera.GetRotRoll()), 0.7853982f, 1e-6f);
  // Looking at the own position (and lookAt without a vector, at the origin) stays finite.
  ASSERT_EQ(Eval("c:lookAt(5) return 0"), "0");
  EXPECT_TRUE(std::isfinite(m_camera.GetRotYaw() + m_camera.GetRotPitch() + m_camera.GetRotRoll()));
}

// Every entry raises the argument error when argument 1 is no camera: another value, another
// object class, a camera's base class, or a camera that no longer exists.
TEST_F(CameraTest, EntriesWithoutACameraRaise) {
  tln::Object object;
  SetGlobal("o", &object);
  CAffineXForm xform;
  lua_State* L = State();
  lua_pushliteral(L, "x");
  xform.PushToScript(L);
  lua_rawset(L, LUA_GLOBALSINDEX);
  const char* const entries[] = {"lookAt", "setMultQuat", "setFov", "setNearFarDistances", "MoveAlong",
                                 "MoveAlongWithMultQuat"};
  const char* const selves[] = {"5", "nil", "o", "x", "{}", "CVector(1, 2, 3)"};
  for (const char* entry : entries) {
    for (const char* self : selves) {
      SCOPED_TRACE(testing::Message() << entry << " on " << self);
      const std::string out = Eval(std::string("local f = c.") + entry + " f(" + self + ", CVector(1, 2, 3), 3, 4)");
      EXPECT_NE(out.find("bad argument #1"), std::string::npos) << out;
      EXPECT_NE(out.find("CCamera expected"), std::string::npos) << out;
    }
  }
  // The base class has no script entries: its fields read nil and writes change nothing.
  EXPECT_EQ(Eval("return x.fov"), "nil");
  EXPECT_EQ(Eval("x.rotYaw = 3 return c.rotYaw"), "0");

  // A destroyed camera's userdata reaches no object.
  auto* gone = new CCamera();
  SetGlobal("g", gone);
  ASSERT_EQ(Eval("g2 = g move = g.MoveAlong return g.fov"), "90");
  delete gone;
  const std::string out = Eval("move(g2, CVector(1, 2, 3))");
  EXPECT_NE(out.find("CCamera expected"), std::string::npos) << out;
  EXPECT_EQ(Eval("return g2.fov"), "nil");
  EXPECT_EQ(Eval("g = nil g2 = nil move = nil x = nil return 0"), "0");
}

}  // namespace
