// The light node over the lights server: its flicker, lifetime and fade, its settings and
// their rules, the record it hands the server in each pass and its shadow cube, its parameters,
// its copy, its XML element and its script class.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/console/EngineConfig.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/nodes/sgNodeLight.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/servers/serverLights.h"
#include "engine/script/ScriptServer.h"
#include "file/Xml.h"
#include "platform/d3dx/d3dxmath.h"
#include "tests/engine/scene/servers/overlay_ground.h"
#include "tests/engine/scene/servers/server_fixture.h"
#include "tests/support/log_read.h"
#include "tests/support/script_eval.h"

namespace tln_test {
namespace {

using tln::SgLightNode;

// The lights server that notes the record of every item it renders.
class NotingLightsServer : public tln::LightsServer {
 public:
  // The record is copied before the base call, as the pointer belongs to the caller. Calls with a
  // negative handle or no record are not noted but still reach the real server.
  void RenderItem(int handle, void* params) override {
    if (handle >= 0 && params) records.push_back(*static_cast<tln::LightRenderRecord*>(params));
    LightsServer::RenderItem(handle, params);
  }
  std::vector<tln::LightRenderRecord> records;
};

// Counts the cube faces rendered into.
class CubeRenderer : public ServerRenderer {
 public:
  // Entries keep the call order and read cube/face/mode, so face 2 of cube 7 in mode 1 is "7/2/1".
  bool SetCubeRenderTarget(const int* cube, int face, int mode) override {
    cubeFaces.push_back(std::to_string(*cube) + "/" + std::to_string(face) + "/" + std::to_string(mode));
    return false;
  }
  std::vector<std::string> cubeFaces;
};

class LightNodeTest : public ServerSceneTest {
 protected:
  // The base set-up runs first, then flat ground at height 0 is made and the noting server takes
  // slot 3, all before any test body renders a light.
  void SetUp() override {
    ServerSceneTest::SetUp();
    ASSERT_TRUE(land.CreateFlat(0.0f));
    Servers()[3] = &server;
    ASSERT_TRUE(server.Init());
  }
  // The settings live in the kernel and outlast a test, so each one a test may switch is put back
  // here; otherwise the next test would start with lights turned off.
  void TearDown() override {
    for (const char* name : {"g_lightMaps", "g_staticLight", "g_dynamicLight"}) Var(name).SetFromText("yes", true);
    Var("g_dynamicLightHighQuality").SetFromText("no", true);
    ServerSceneTest::TearDown();
  }
  // A name that matches none of the three compared here gives the high-quality setting, so a
  // misspelt name changes that one without any failure.
  static tln::CVar& Var(const char* name) {
    tln::EngineConfig& c = g_Kernel->GetEngineCfg();
    const std::string n = name;
    if (n == "g_lightMaps") return c.g_lightMaps;
    if (n == "g_staticLight") return c.g_staticLight;
    if (n == "g_dynamicLight") return c.g_dynamicLight;
    return c.g_dynamicLightHighQuality;
  }
  // The colour after brightness, flicker and fade, which is where the tests read the result of a
  // think.
  static CVector Effective(const SgLightNode& l) {
    CVector c;
    l.GetEffectiveColour(&c);
    return c;
  }
  // Flags of 0 stand for the normal pass and 64 for the shadow pass throughout these tests.
  static int Render(SgLightNode& l, int flags) {
    tln::NodeRenderParams p;
    p.flags = flags;
    return l.Render(&p);
  }

  NotingLightsServer server;
};

TEST_F(LightNodeTest, FlickerLettersGiveTheFactorTwentyTimesASecond) {
  // Each letter lasts 50 ms and the pattern repeats. The factor falls evenly from 1 at a to 0 at
  // z, so m, twelve letters on, gives 1 - 12/25 = 0.52. For "az" at 1160 ms the step is 23, and 23
  // modulo 2 picks z. An empty pattern leaves full brightness.
  struct Case {
    const char* pattern;
    double now;
    float factor;
  } cases[] = {
      {"az", 0, 1.0f}, {"az", 50, 0.0f}, {"az", 100, 1.0f}, {"az", 1160, 0.0f},
      {"m", 0, 0.52f}, {"m", 777, 0.52f}, {"", 50, 1.0f},   {"abcdefghijklmnopqrstuvwxyz", 1250, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.pattern << " at " << k.now);
    SgLightNode l;
    l.SetColour(CVector(1, 0.5f, 0.25f));
    l.SetBrightness(2.0f);
    l.SetFlicker(CStr(k.pattern));
    // Makes the think due at once, whatever time the constructor chose.
    l.SetNextThinkTime(0);
    l.Think(0, k.now, true);
    // Red is 1 and blue 0.25, both doubled by the brightness, hence 2 and 0.5 times the factor.
    EXPECT_NEAR(2.0f * k.factor, Effective(l).x, 1e-5f);
    EXPECT_NEAR(0.5f * k.factor, Effective(l).z, 1e-5f);
    EXPECT_EQ(k.now + 50, l.GetNextThinkTime());
  }
  // Between thinks the colour stays.
  SgLightNode l;
  l.SetFlicker(CStr("az"));
  l.SetNextThinkTime(0);
  l.Think(0, 0, true);
  l.Think(0, 49, true);
  EXPECT_EQ(1.0f, Effective(l).x);
}

TEST_F(LightNodeTest, AKilledLightFadesOutOverItsFadeTimeAndALifetimeStartsAtTheFirstThink) {
  SgLightNode l;
  sg->GetRoot().AddChild(&l);
  // Kill does not remove the light; it sets an expiry one default fade time of 1000 ms ahead and
  // enters the light in the set of nodes with a time to live.
  l.Kill();
  const double end = l.GetExpiryTime();
  EXPECT_EQ(Now() + 1000, end);
  EXPECT_TRUE(l.IsInTtlSet());
  // With 500 of the 1000 ms left, the colour is at half strength.
  l.Think(0, end - 500, true);
  EXPECT_NEAR(0.5f, Effective(l).x, 1e-5f);
  // Past the expiry the factor stops at 0 and does not turn negative.
  l.Think(0, end + 1, true);
  EXPECT_EQ(0.0f, Effective(l).x);
  // A second kill leaves the running time to live alone.
  l.Kill();
  EXPECT_EQ(end, l.GetExpiryTime());
  // The light is a local object, so it leaves the root before it goes out of scope.
  sg->GetRoot().RemoveChild(&l);

  SgLightNode timed;
  // Setting the lifetime alone starts no clock: the expiry is counted from the first think, here
  // 2000 ms after it.
  timed.ownTtl = 2000;
  EXPECT_FALSE(timed.CanRemove()) << "a light with a lifetime stays";
  timed.Think(0, Now(), true);
  EXPECT_EQ(Now() + 2000, timed.GetExpiryTime());
  // At 1500 of 2000 ms there are 500 left, which is half of the default fade time.
  timed.Think(0, Now() + 1500, true);
  EXPECT_NEAR(0.5f, Effective(timed).x, 1e-5f) << "the last second of the lifetime fades";
  SgLightNode bound;
  bound.freeFlag = false;
  EXPECT_FALSE(bound.CanRemove());
  EXPECT_TRUE(SgLightNode().CanRemove());
}

TEST_F(LightNodeTest, TheFalloffIsFullInsideTheInnerRadiusAndLinearToTheOuter) {
  SgLightNode l;
  l.SetInnerRadius(1.0f);
  l.SetOuterRadius(3.0f);
  l.SetOriginAbs(CVector(10, 0, 10));
  // Brings the absolute position and the bounds up to date before they are queried.
  l.UpdateXForms(false, true);
  l.SetColour(CVector(0.5f, 0.25f, 0.1f));
  l.SetBrightness(2.0f);
  l.SetShadowFactor(0.5f);
  // Between the radii the intensity is (outer - d) / (outer - inner), so a distance of 2 gives (3
  // - 2) / (3 - 1) = 0.5. At and beyond the outer radius it is 0, not negative.
  struct Case {
    float d;
    float intensity;
  } cases[] = {{0, 1}, {0.5f, 1}, {1, 1}, {2, 0.5f}, {3, 0}, {4, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.d);
    // The two probes step along different axes, so the result must depend on distance alone. The
    // weighted one at distance 2 is 0.5 * 0.5 * 2 * 0.5 = 0.25, the last factor being red, the
    // largest part.
    EXPECT_NEAR(k.intensity, l.GetIntensityAt(CVector(10 + k.d, 0, 10), false), 1e-6f);
    // Weighted: times the shadow factor, the brightness and the largest colour part.
    EXPECT_NEAR(k.intensity * 0.5f * 2.0f * 0.5f, l.GetIntensityAt(CVector(10, k.d, 10), true), 1e-6f);
  }
  EXPECT_TRUE(CVector::ApproxEqual(CVector(10, 0, 10), l.GetBoundSphereCentre()));
  EXPECT_EQ(3.0f, l.GetBoundSphereRadius());
}

TEST_F(LightNodeTest, TheRecordGoesToTheServerUnlessHiddenSwitchedOffOrBaked) {
  // Stands in for the client's world with a ground whose light maps can be switched by a flag, and
  // lasts for this test.
  LitGround lit(land);
  LitWorld world(*client->GetWorld(), lit);
  LitWorldScope scope(world);
  SgLightNode l;
  sg->GetRoot().AddChild(&l);
  // The handle names the server item to draw; with -1 the light draws nothing, as the end of this
  // test shows.
  l.SetModelHandle(2);
  l.SetColour(CVector(1, 0.5f, 0.25f));
  l.SetBrightness(2.0f);
  l.SetInnerRadius(1.0f);
  l.SetOuterRadius(4.0f);
  l.SetOriginAbs(CVector(3, 0.5f, 5));
  l.UpdateXForms(false, true);
  // A static light needs its setting on and draws only in the normal pass. It is skipped as baked
  // when light maps are enabled and the ground has them; either one alone is not enough. A dynamic
  // light ignores light maps and follows its own setting.
  struct Case {
    const char* name;
    bool isStatic, lightMaps, landHasMaps, staticOn, dynamicOn, hidden;
    int flags;
    bool drawn;
  } cases[] = {
      {"static", true, false, false, true, true, false, 0, true},
      {"static, light maps on, none loaded", true, true, false, true, true, false, 0, true},
      {"static, baked into the light maps", true, true, true, true, true, false, 0, false},
      {"static, baked, shadow pass", true, true, true, true, true, false, 64, false},
      {"static, static lights off", true, false, false, false, true, false, 0, false},
      {"dynamic", false, true, true, true, true, false, 0, true},
      {"dynamic, dynamic lights off", false, false, false, true, false, false, 0, false},
      {"static in the shadow pass", true, false, false, true, true, false, 64, false},
      {"hidden", true, false, false, true, true, true, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    l.SetStatic(k.isStatic);
    lit.lightMaps = k.landHasMaps;
    Var("g_lightMaps").SetFromText(k.lightMaps ? "yes" : "no", true);
    Var("g_staticLight").SetFromText(k.staticOn ? "yes" : "no", true);
    Var("g_dynamicLight").SetFromText(k.dynamicOn ? "yes" : "no", true);
    l.SetLightOn(!k.hidden);
    // The light and server are shared by the cases, so records from the previous case must go
    // before counting.
    server.records.clear();
    Render(l, k.flags);
    ASSERT_EQ(k.drawn ? 1u : 0u, server.records.size());
  }
  // The last case left the light hidden, so the state is set up again for a plain static render.
  l.SetLightOn(true);
  l.SetStatic(true);
  Var("g_staticLight").SetFromText("yes", true);
  Var("g_lightMaps").SetFromText("no", true);
  server.records.clear();
  Render(l, 0);
  ASSERT_EQ(1u, server.records.size());
  // This refers into the list, so it must be read before the list is cleared or grows.
  const tln::LightRenderRecord& r = server.records[0];
  // In order: the position, 1/4 for the outer radius, the colour times brightness 2, and the inner
  // to outer ratio 1/4. A light that is no spot has a zero direction and a cosine of -1, which
  // takes in every angle. The plain outer radius comes last.
  EXPECT_EQ((std::vector<float>{3, 0.5f, 5, 0.25f, 2, 1, 0.5f, 0.25f, 0, 0, 0, -1, 4}),
            (std::vector<float>{r.position[0], r.position[1], r.position[2], r.inverseOuterRadius, r.colour[0],
                                r.colour[1], r.colour[2], r.radiusRatio, r.spotDirection[0], r.spotDirection[1],
                                r.spotDirection[2], r.coneCosine, r.outerRadius}));
  EXPECT_EQ(-1, r.shadowTexture);
  // The same constants reach the model renderers.
  float position[4], colour[4], spot[4];
  // Three vectors of four carry these values: the fourth parts hold the inverse outer radius, the
  // radius ratio and the cone cosine. The plain outer radius is not among them.
  l.GetShaderConstants(nullptr, position, colour, spot);
  EXPECT_EQ((std::vector<float>{3, 0.5f, 5, 0.25f, 2, 1, 0.5f, 0.25f, 0, 0, 0, -1}),
            (std::vector<float>{position[0], position[1], position[2], position[3], colour[0], colour[1], colour[2],
                                colour[3], spot[0], spot[1], spot[2], spot[3]}));
  // A spot light turned a quarter about z points its cone along -x.
  l.SetSpot(true);
  Quaternion quarter;
  const CVector zAxis(0, 0, 1);
  // The angle is half of pi. The light's default direction is +y, which this turn carries to -x.
  D3DXQuaternionRotationAxis(&quarter, &zAxis, 1.5707964f);
  l.SetRotation(quarter);
  // The direction in the constants follows the updated transform, so the new rotation is applied
  // first.
  l.UpdateXForms(false, true);
  l.GetShaderConstants(nullptr, position, colour, spot);
  EXPECT_NEAR(-1.0f, spot[0], 1e-5f);
  EXPECT_NEAR(0.0f, spot[1], 1e-5f);
  // The cosine a spot light has when no angle was set.
  EXPECT_EQ(0.7f, spot[3]);
  // Without an item nothing is drawn.
  l.SetModelHandle(-1);
  server.records.clear();
  EXPECT_EQ(0, Render(l, 0));
  EXPECT_TRUE(server.records.empty());
  sg->GetRoot().RemoveChild(&l);
}

TEST_F(LightNodeTest, OnlyADynamicLightThatCastsShadowsHasAShadowCubeAndRendersItInTheShadowPass) {
  CubeRenderer cubes;
  // Installed before the light is made, so the light and its copy, declared later, are destroyed
  // while this renderer still takes their releases.
  RendererScope scope(&cubes);
  Var("g_dynamicLightHighQuality").SetFromText("yes", true);
  SgLightNode l;
  l.SetModelHandle(0);
  l.SetOuterRadius(6.0f);
  EXPECT_EQ(-1, l.shadowTexture) << "a static light";
  // Turning the light dynamic is enough to create the cube, since casting shadows is on by
  // default; no render is needed.
  l.SetStatic(false);
  ASSERT_GE(l.shadowTexture, 0);
  EXPECT_EQ("CreateTexture(128, 128, 14, 0)", cubes.calls.front());
  const int cube = l.shadowTexture;
  // One shadow pass draws the six faces in order 0 to 5.
  Render(l, 64);
  EXPECT_EQ((std::vector<std::string>{std::to_string(cube) + "/0/1", std::to_string(cube) + "/1/1",
                                      std::to_string(cube) + "/2/1", std::to_string(cube) + "/3/1",
                                      std::to_string(cube) + "/4/1", std::to_string(cube) + "/5/1"}),
            cubes.cubeFaces);
  cubes.cubeFaces.clear();
  // With high quality off the pass draws no faces, though the light keeps its cube.
  Var("g_dynamicLightHighQuality").SetFromText("no", true);
  Render(l, 64);
  EXPECT_TRUE(cubes.cubeFaces.empty());
  // The size rule makes the cube anew; the cube goes with the shadows.
  cubes.calls.clear();
  // 100 rounds up to 128, the size the cube already has, so the renderer must not be called.
  l.SetShadowTexSize(100);
  EXPECT_EQ(128, l.GetShadowTexSize());
  EXPECT_TRUE(cubes.calls.empty()) << "an unchanged size does nothing";
  // 300 rounds up to 512. The old cube is released before the new one is created; the comparison
  // covers these first two calls and leaves room for later ones.
  l.SetShadowTexSize(300);
  EXPECT_EQ((std::vector<std::string>{"ReleaseTexture(" + std::to_string(cube) + ")", "CreateTexture(512, 512, 14, 0)"}),
            std::vector<std::string>(cubes.calls.begin(), cubes.calls.begin() + 2));
  // A copy makes its own cube.
  std::unique_ptr<tln::Object> copy(l.Clone());
  auto* twin = static_cast<SgLightNode*>(copy.get());
  EXPECT_GE(twin->shadowTexture, 0);
  EXPECT_NE(l.shadowTexture, twin->shadowTexture);
  EXPECT_EQ(6.0f, twin->GetOuterRadius());
  l.SetCastShadow(false);
  EXPECT_EQ(-1, l.shadowTexture);
}

TEST_F(LightNodeTest, TheParametersCarryTheTypeColourAndFlicker) {
  SgLightNode l;
  int item = 5;
  // For a light this parameter selects the item on the lights server, the same value
  // GetModelHandle returns.
  EXPECT_EQ(1, l.SetParam(tln::SgNode::kParamReserved, &item));
  EXPECT_EQ(5, l.GetModelHandle());
  {
    // Opened before the bad value is set, so that the message about it is caught.
    LogTail log;
    item = 16;
    l.SetParam(tln::SgNode::kParamReserved, &item);
    EXPECT_EQ(0, l.GetModelHandle()) << "a type the server does not have is type 0";
    EXPECT_NE(log.Text().find("light type 16"), std::string::npos) << log.Text();
  }
  const float rgb[3] = {0.25f, 0.5f, 1};
  l.SetBrightness(2.0f);
  // Three floats go in and four come out. The first three return as they were set, without the
  // brightness of 2 multiplied in.
  l.SetParam(SgLightNode::kParamColour, rgb);
  float got[4] = {};
  l.GetParam(SgLightNode::kParamColour, got);
  EXPECT_EQ((std::vector<float>{0.25f, 0.5f, 1, 0.03125f}), std::vector<float>(got, got + 4));
  l.SetFlicker(CStr("mmaz"));
  // At 50 ms the pattern is at its second letter, m, so red becomes 0.25 * 2 * 0.52 = 0.26.
  l.Think(0, 50, true);
  l.GetParam(SgLightNode::kParamEffectiveColour, got);
  EXPECT_NEAR(0.25f * 2 * 0.52f, got[0], 1e-6f);
  // The pattern is set from a plain C string but read back into a CStr, so callers must pass a
  // different type each way.
  l.SetParam(SgLightNode::kParamFlicker, "zz");
  CStr flicker;
  l.GetParam(SgLightNode::kParamFlicker, &flicker);
  EXPECT_STREQ("zz", flicker.c_str());
  std::set<unsigned> ids;
  ASSERT_TRUE(l.EnumParams(ids));
  // The listed ids must include these three, while 8448, right beside two of them, must stay out.
  for (unsigned id : {4358u, 8449u, 8450u}) EXPECT_EQ(1u, ids.count(id)) << id;
  EXPECT_EQ(0u, ids.count(8448u));
  EXPECT_EQ(&server, l.GetDataServer());
}

TEST_F(LightNodeTest, TheXmlElementSetsEveryLightAttributeAndWritesNone) {
  ref_ptr<tln::cmn::XmlFile> doc(g_Kernel->CreateXmlFile());
  ref_ptr<tln::cmn::XmlNode> element(doc->CreateNode(2, "Node"));
  // The values differ from the defaults the tests show, such as an outer radius of 2 and a fade of
  // 1000, so an attribute that was not read would be noticed.
  const char* attributes[][2] = {
      {"name", "lamp"},           {"class", "SgLightNode"},   {"color", "1 0.5 0.25"},  {"brightness", "1.5"},
      {"innerRadius", "0.5"},     {"outerRadius", "7"},       {"flicker", "mmnmmommommnonmmonqnmmo"},
      {"shadowTexSize", "256"},   {"lightType", "SPOT"},      {"spotAngle", "40"},      {"disappearTime", "300"},
      {"ttl", "9000"},            {"shadowFactor", "0.75"},   {"isStatic", "0"},        {"isCastShadow", "0"},
      {"isFree", "0"},
  };
  for (const auto& a : attributes) element->SetAttribute(a[0], a[1]);
  SgLightNode back;
  // Set beforehand because no attribute names the item: loading must leave it at 3.
  back.SetModelHandle(3);
  ASSERT_TRUE(back.LoadFromXml(doc.get(), element.get()));
  // Loading takes two steps, and the values are checked after both.
  ASSERT_TRUE(back.PostLoadFromXml(doc.get(), element.get()));
  EXPECT_EQ(3, back.GetModelHandle());
  EXPECT_TRUE(CVector::ApproxEqual(CVector(1, 0.5f, 0.25f), back.GetColour()));
  EXPECT_EQ(1.5f, back.GetBrightness());
  EXPECT_EQ(0.5f, back.GetInnerRadius());
  EXPECT_EQ(7.0f, back.GetOuterRadius());
  EXPECT_STREQ("mmnmmommommnonmmonqnmmo", back.GetFlicker().c_str());
  EXPECT_EQ(256, back.GetShadowTexSize());
  // The type is written as a word in the XML and kept as a number, SPOT being 1.
  EXPECT_EQ(1, back.GetType());
  // The angle is stored as a cosine and converted back, so it is compared with a tolerance.
  EXPECT_NEAR(40.0f, back.GetSpotAngle(), 1e-3f);
  EXPECT_EQ(300.0f, back.disappearTime);
  EXPECT_EQ(9000.0f, back.ownTtl);
  EXPECT_EQ(0.75f, back.GetShadowFactor());
  EXPECT_FALSE(back.IsStaticLight());
  EXPECT_FALSE(back.IsCastShadow());
  EXPECT_FALSE(back.freeFlag);
  // Written back, a light is a scene node: no light attribute is written.
  ref_ptr<tln::cmn::XmlNode> out(doc->CreateNode(2, "Node"));
  ASSERT_TRUE(back.SaveToXml(doc.get(), out.get()));
  EXPECT_STREQ("lamp", out->GetAttribute("name"));
  // The name and class are passed over because a plain scene node may write them; for the others a
  // null result means the attribute is absent.
  for (const auto& a : attributes) {
    if (std::string(a[0]) != "name" && std::string(a[0]) != "class") {
      EXPECT_EQ(nullptr, out->GetAttribute(a[0])) << a[0];
    }
  }
}

// ---- the script class ------------------------------------------------------------------------

class LightScriptTest : public LightNodeTest {
 protected:
  void SetUp() override {
    LightNodeTest::SetUp();
    ASSERT_NE(L, nullptr);
    SetGlobalObject(L, "l", &light);
  }
  // The light is destroyed with the fixture, after this call, so the global must stop referring to
  // it first.
  void TearDown() override {
    SetGlobalObject(L, "l", nullptr);
    LightNodeTest::TearDown();
  }
  // Several returned values come back as one string joined by commas, such as "1,5".
  std::string Eval(const std::string& code) { return EvalAllOn(L, code); }

  lua_State* L = tln::ScriptServer::GetState();
  SgLightNode light;
};

TEST_F(LightScriptTest, TheMethodsFollowTheirRules) {
  // The cases run in order on one light. Angles are held to 0 to 90 degrees, shadow sizes to
  // powers of two from 32 to 512, and a flicker pattern to 200 letters. A type of 1.9 is cut to 1.
  // The packed colour returns with its top byte full: 0xFF8000 becomes 0xFFFF8000. A number where
  // SetColor wants a vector gives black.
  struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      {"l:SetSpotAngle(120) return l:GetSpotAngle()", "90"},
      {"l:SetSpotAngle(-5) return l:GetSpotAngle()", "0"},
      {"l:SetSpotAngle(60) return math.floor(l:GetSpotAngle() * 1000 + 0.5)", "60000"},
      {"l:SetShadowTexSize(100) return l:GetShadowTexSize()", "128"},
      {"l:SetShadowTexSize(20) return l:GetShadowTexSize()", "32"},
      {"l:SetShadowTexSize(2000) return l:GetShadowTexSize()", "512"},
      {"l:SetShadowTexSize(256) return l:GetShadowTexSize()", "256"},
      {"l:SetLightOn(true) return l:GetLightOn()", "false"},
      {"l:SetLightOn(false) return l:GetLightOn()", "true"},
      {"l:SetType(1.9) return l:GetType()", "1"},
      {"l:SetColorRGB(16744448) return l:GetColorRGB()", "4294934528"},
      {"l:SetColor(5) local c = l:GetColor() return c.x, c.y, c.z", "0,0,0"},
      {"l:SetFlicker('abc') return l:GetFlicker()", "abc"},
      {"l:SetFlicker(string.rep('a', 250)) return string.len(l:GetFlicker())", "200"},
      {"l:SetBrightness(3) return l:GetBrightness()", "3"},
      {"l:SetInnerRadius(1) l:SetOuterRadius(5) return l:GetInnerRadius(), l:GetOuterRadius()", "1,5"},
      {"l:SetShadowFactor(0.5) return l:GetShadowFactor()", "0.5"},
      {"l:SetIsStaticLight(false) l:SetIsCastShadow(false) return l:GetIsStaticLight(), l:GetIsCastShadow()",
       "false,false"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Eval(c.code)) << c.code;
  // The spot angle is kept as the cone's cosine.
  Eval("l:SetSpotAngle(120)");
  // The limits show in the stored value: 120 is cut to 90 degrees, whose cosine is 0, and -5 is
  // raised to 0 degrees, whose cosine is 1.
  EXPECT_NEAR(0.0f, light.cone, 1e-6f);
  Eval("l:SetSpotAngle(-5)");
  EXPECT_EQ(1.0f, light.cone);
}

TEST_F(LightScriptTest, TheClassIsMadeByName) {
  std::unique_ptr<tln::IScriptable> made(g_Kernel->New("SgLightNode"));
  ASSERT_NE(made, nullptr);
  // The exact class is compared before the cast below relies on it.
  EXPECT_EQ(&SgLightNode::StaticClass(), made->GetClass());
  auto* l = static_cast<SgLightNode*>(made.get());
  EXPECT_EQ(2.0f, l->GetOuterRadius());
  EXPECT_EQ(1000.0f, l->disappearTime);
  EXPECT_TRUE(CVector::ApproxEqual(CVector(0, 1, 0), l->direction));
  // A new light is in the think set from the start, so flicker and fade need no extra
  // registration.
  EXPECT_TRUE(l->IsInThinkSet());
}

}  // namespace
}  // namespace tln_test
