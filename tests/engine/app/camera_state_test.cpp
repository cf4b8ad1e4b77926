// The application camera's XML form and state, and ApplyCamera on the renderer plug-in's record.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "core/ref_ptr.h"
#include "engine/app/Application.h"
#include "engine/app/Camera.h"
#include "engine/app/Cinematic.h"
#include "engine/console/EngineConfig.h"
#include "engine/file/XmlFile.h"
#include "engine/script/ScriptServer.h"
#include "platform/d3dx/d3dxmath.h"
#include "platform/renderer/RendererControl.h"
#include "platform/win/Window.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

using tln::CCamera;
using tln::cmn::XmlFile;
using tln::cmn::XmlNode;

// Comparing bit patterns makes an expectation exact to the last place and tells -0.0 from 0.0. The
// memcpy reads the bits without breaking the aliasing rules that a pointer cast would.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// The node's attributes in document order as "name=value".
std::vector<std::string> Attributes(XmlNode* node) {
  // One attribute object serves as the cursor: Next is handed the object it is called on and moves
  // it to the following attribute. A node without attributes gives an empty list.
  std::vector<std::string> out;
  ref_ptr<tln::cmn::XmlAttrib> a(node->CreateAttrib());
  for (bool more = node->FirstAttribute(a.get()); more; more = a->Next(a.get())) {
    out.push_back(std::string(a->GetName()) + "=" + a->GetValue());
  }
  return out;
}

ref_ptr<XmlFile> NewXml() { return ref_ptr<XmlFile>(g_Kernel->CreateXmlFile()); }

// Attributes are set in the order of the list, and the node is not linked to any parent; a case
// that needs it in a tree calls LinkEndChild itself.
ref_ptr<XmlNode> Element(XmlFile* file, const char* name, std::vector<std::pair<const char*, const char*>> attrs) {
  ref_ptr<XmlNode> node(file->CreateNode(2, name));
  for (const auto& [key, value] : attrs) node->SetAttribute(key, value);
  return node;
}

using Strings = std::vector<std::string>;

TEST(CameraXml, AFreshCameraAndItsSavedForm) {
  CCamera camera;
  // The bits are two steps above 67.5, a difference the three decimals of the saved form below
  // cannot show. 67.5 is 90 * 3/4, whereas the tangent formula ApplyCamera is held to would give
  // about 73.74.
  EXPECT_EQ(Bits(camera.GetFovY()), 0x42870002u);
  EXPECT_EQ(Bits(camera.GetAspect()), 0x3FAAAAA8u);
  EXPECT_EQ(camera.GetFov(), 90.0f);
  EXPECT_EQ(camera.GetNear(), 0.1f);
  EXPECT_EQ(camera.GetFar(), 200.0f);
  ref_ptr<XmlFile> file = NewXml();
  ref_ptr<XmlNode> node = Element(file.get(), "Camera", {});
  camera.SaveToXml(file.get(), node.get());
  // The order of the attributes counts as well as their text. Aspect, near and far distance are
  // not part of the saved form, so a load cannot bring them back.
  EXPECT_EQ(Attributes(node.get()), (Strings{"WorldOrigin=0.000 0.000 0.000", "RotYaw=0.000", "RotPitch=0.000",
                                             "RotRoll=0.000", "FovX=90.000", "FovY=67.500"}));
}

TEST(CameraXml, LoadTakesWhatIsThereAndRecomputesNothing) {
  // The attributes to load, then every field the camera must hold afterwards, whether it was
  // loaded or kept.
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> attrs;
    CVector origin;
    float yaw, pitch, roll, fov, fovY;
  };
  const CVector keep(1.0f, 2.0f, 3.0f);
  // One bad component rejects a whole vector: "1 nan 3" keeps all of (1, 2, 3). "1e999" overflows
  // a float and counts as not finite. "2,5" reads as 2, because the number ends at the comma.
  const Case cases[] = {
      {"every attribute", {{"WorldOrigin", "4 5 6"}, {"RotYaw", "0.5"}, {"RotPitch", "-0.25"}, {"RotRoll", "2"},
                           {"FovX", "60"}, {"FovY", "10"}},
       CVector(4, 5, 6), 0.5f, -0.25f, 2.0f, 60.0f, 10.0f},
      {"no FovX keeps the field of view", {{"FovY", "33"}}, keep, 0.1f, 0.2f, 0.3f, 70.0f, 33.0f},
      {"FovX alone leaves FovY as it was", {{"FovX", "120"}}, keep, 0.1f, 0.2f, 0.3f, 120.0f, 50.0f},
      {"numbers that are not finite keep their fields",
       {{"WorldOrigin", "1 nan 3"}, {"RotYaw", "inf"}, {"RotPitch", "nan"}, {"RotRoll", "-inf"}, {"FovX", "1e999"},
        {"FovY", "nan"}},
       keep, 0.1f, 0.2f, 0.3f, 70.0f, 50.0f},
      {"numbers read in the C locale", {{"RotYaw", "1.5"}, {"FovX", "2,5"}}, keep, 1.5f, 0.2f, 0.3f, 2.0f, 50.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh camera with the same starting values, so a kept field can only come
    // from the lines below and not from the case before.
    CCamera camera;
    camera.SetWorldOrigin(keep);
    camera.SetRotation(0.1f, 0.2f, 0.3f);
    // This also derives a vertical field of view from 4:3; the load of FovY 50 then replaces it,
    // which gives the keeping cases a round number to compare with.
    camera.SetFov(70.0f, 4.0f, 3.0f);
    ref_ptr<XmlFile> file = NewXml();
    // FovY of the camera before loading, for the cases that keep it.
    ref_ptr<XmlNode> fovY = Element(file.get(), "Camera", {{"FovY", "50"}});
    camera.LoadFromXml(file.get(), fovY.get());
    ref_ptr<XmlNode> node = Element(file.get(), "Camera", c.attrs);
    camera.LoadFromXml(file.get(), node.get());
    EXPECT_EQ(camera.GetWorldOrigin().x, c.origin.x);
    EXPECT_EQ(camera.GetWorldOrigin().y, c.origin.y);
    EXPECT_EQ(camera.GetWorldOrigin().z, c.origin.z);
    EXPECT_EQ(camera.GetRotYaw(), c.yaw);
    EXPECT_EQ(camera.GetRotPitch(), c.pitch);
    EXPECT_EQ(camera.GetRotRoll(), c.roll);
    EXPECT_EQ(camera.GetFov(), c.fov);
    EXPECT_EQ(camera.GetFovY(), c.fovY);
  }
  // A null or empty node changes nothing.
  CCamera camera;
  camera.LoadFromXml(nullptr, nullptr);
  ref_ptr<XmlFile> file = NewXml();
  // A node made with kind 0 and no name is the empty node; other cases use the same call to make a
  // cursor for walking children.
  ref_ptr<XmlNode> empty(file->CreateNode(0, nullptr));
  camera.LoadFromXml(file.get(), empty.get());
  camera.SaveToXml(file.get(), empty.get());
  EXPECT_EQ(camera.GetFov(), 90.0f);
}

TEST(CameraXml, ApplicationStateRoundTrip) {
  tln::Application saved;
  // These values have at most three decimals and are exact in binary, so they survive the text
  // form and can be compared with EXPECT_EQ. A yaw of 0.1234 would come back as 0.123.
  saved.GetCamera().SetWorldOrigin(CVector(1.5f, -2.25f, 3.0f));
  saved.GetCamera().SetRotation(0.125f, -0.5f, 1.0f);
  saved.GetCamera().SetFov(75.0f, 16.0f, 9.0f);
  ref_ptr<XmlFile> file = NewXml();
  ref_ptr<XmlNode> state = Element(file.get(), "State", {});
  saved.SaveState(file.get(), state.get());
  ref_ptr<XmlNode> child(file->CreateNode(0, nullptr));
  Strings names;
  // The child node is a cursor that FirstChild and NextSibling move in place, so its value has to
  // be copied out before the next step.
  for (bool more = state->FirstChild(child.get()); more; more = child->NextSibling(child.get())) {
    names.push_back(child->GetValue());
  }
  EXPECT_EQ(names, (Strings{"Camera", "Cinematic"}));
  // The Cinematic element is written even when it has no attributes to carry.
  ASSERT_TRUE(state->LastChild(child.get(), "Cinematic"));
  EXPECT_TRUE(Attributes(child.get()).empty());

  tln::Application loaded;
  loaded.LoadState(file.get(), state.get());
  const CCamera& a = saved.GetCamera();
  const CCamera& b = loaded.GetCamera();
  EXPECT_EQ(b.GetWorldOrigin().x, a.GetWorldOrigin().x);
  EXPECT_EQ(b.GetWorldOrigin().y, a.GetWorldOrigin().y);
  EXPECT_EQ(b.GetWorldOrigin().z, a.GetWorldOrigin().z);
  EXPECT_EQ(b.GetRotYaw(), a.GetRotYaw());
  EXPECT_EQ(b.GetRotPitch(), a.GetRotPitch());
  EXPECT_EQ(b.GetRotRoll(), a.GetRotRoll());
  EXPECT_EQ(b.GetFov(), a.GetFov());
  EXPECT_NEAR(b.GetFovY(), a.GetFovY(), 0.0005f);  // kept to three decimals

  // The last "Camera" is the one read.
  ref_ptr<XmlNode> later = Element(file.get(), "Camera", {{"FovX", "33"}});
  // The children are now Camera, Cinematic, Camera. The second load must give 33 from the last
  // one, not 75 from the first.
  state->LinkEndChild(later.get());
  loaded.LoadState(file.get(), state.get());
  EXPECT_EQ(loaded.GetCamera().GetFov(), 33.0f);
}

// ---- ApplyCamera ---------------------------------------------------------------------------

// An application whose cinematic activity a case sets.
class CameraApp : public tln::Application {
 public:
  // ApplyCamera asks this before it lets the script move the camera, so a case can switch the
  // activity without a running track.
  int IsCinematicActive() override { return active; }
  int active = 0;
};

// The renderer plug-in on an 800 x 600 window, and the configuration variables the camera step
// reads, set per case and restored afterwards.
class PluginRendererApp : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so this one has to stop
    // by itself.
    if (HasFatalFailure()) return;
    tln::EngineConfig& cfg = Cfg();
    for (tln::CVar* v : {&cfg.r_width, &cfg.r_height, &cfg.r_autoAspect, &cfg.worldViewDistance,
                         &cfg.worldMinViewDistance, &cfg.cameraOrtho}) {
      // The text is stored before the assignments below overwrite it; TearDown writes it back, so
      // other cases see the configuration they expect.
      m_saved.emplace_back(v, v->GetText().c_str());
    }
    cfg.r_width.SetInt(800, true);
    cfg.r_height.SetInt(600, true);
    cfg.r_autoAspect.SetFromText("no", true);
    cfg.worldViewDistance.SetFromText("150", true);
    cfg.worldMinViewDistance.SetFromText("0.5", true);
    cfg.cameraOrtho.SetFromText("no", true);
    m_app = std::make_unique<CameraApp>();
    m_window = tln::win::CreateMainWindow("t", 800, 600, &tln::win::DefWindowProc);
    cfg.m_mainWnd = m_window;
    ASSERT_TRUE(m_app->CreateRenderer());
    ASSERT_TRUE(m_app->GetRenderer()->Init(&tln::LogRendererMessage, g_Kernel));
    ASSERT_TRUE(m_app->GetRenderer()->CreateDevice());
    // The control interface belongs to the renderer and is not released here, so it must not be
    // used after ReleaseDevices.
    m_control = static_cast<tln::IRendererControl*>(m_app->GetRenderer()->QueryInterface(tln::kRendererControlId));
    ASSERT_NE(m_control, nullptr);
    tln::RendererViewport viewport;
    m_app->GetRenderer()->GetViewport(&viewport);
    // The cases compute their expected aspect from 800 / 600, so a viewport of another size has to
    // stop them here.
    ASSERT_EQ(viewport.width, 800);
    ASSERT_EQ(viewport.height, 600);
  }
  void TearDown() override {
    // The cinematic is a local of the test body and is already destroyed by now, so the pointer is
    // dropped before the application does any more work. The null checks are needed because
    // TearDown also runs after a SetUp that failed.
    if (m_app) m_app->m_cinematic = nullptr;
    if (m_app) m_app->ReleaseDevices();
    Cfg().m_mainWnd = nullptr;
    if (m_window && tln::win::IsWindow(m_window)) tln::win::DestroyWindow(m_window);
    m_app.reset();
    for (auto& [var, text] : m_saved) var->SetFromText(text.c_str(), true);
    // The script table is a global of the script state, so it is removed while the fixture still
    // has that state and cannot reach a later case.
    tln_test::EvalOn(State(), "Cinematic = nil return ''");
    ScriptServerTest::TearDown();
  }
  static tln::EngineConfig& Cfg() { return g_Kernel->GetEngineCfg(); }
  CCamera& Camera() { return m_app->GetCamera(); }
  // An output that a caller does not need may be null.
  void Matrices(CMatrix* view, CMatrix* cameraView, CMatrix* projection) {
    m_control->GetSetMatrices(view, cameraView, projection);
  }

  std::unique_ptr<CameraApp> m_app;
  void* m_window = nullptr;
  tln::IRendererControl* m_control = nullptr;
  std::vector<std::pair<tln::CVar*, std::string>> m_saved;
};

void ExpectMatrix(const CMatrix& got, const CMatrix& want, float tolerance) {
  for (int r = 0; r < 4; ++r) {
    // The indices are printed from one, so row 3, column 0 is reported as element 41, like the
    // member _41.
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got.m[r][c], want.m[r][c], tolerance) << "element " << r + 1 << c + 1;
  }
}

TEST_F(PluginRendererApp, AnglesComeIntoRangeEachOnItsOwn) {
  struct Case {
    float in, out;
  };
  // Whole turns are added or taken away until the angle lies within -pi to pi, with both ends left
  // alone. 4 becomes about -2.283 in one turn; 10 needs two and becomes about -2.566.
  const Case cases[] = {
      {4.0f, 4.0f - 6.2831855f}, {-4.0f, -4.0f + 6.2831855f}, {3.1415927f, 3.1415927f},
      {-3.1415927f, -3.1415927f}, {0.5f, 0.5f}, {10.0f, 10.0f - 2.0f * 6.2831855f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    for (bool cinematic : {false, true}) {
      // Pitch gets the opposite sign, so yaw and pitch must be corrected in opposite directions
      // within one call.
      Camera().SetRotation(c.in, -c.in, c.in);
      m_app->ApplyCamera(cinematic);
      EXPECT_EQ(Camera().GetRotYaw(), c.out);
      EXPECT_EQ(Camera().GetRotPitch(), -c.out);
      EXPECT_EQ(Camera().GetRotRoll(), c.out);
    }
  }
}

TEST_F(PluginRendererApp, ViewProjectionAndFarClipPlane) {
  CCamera& camera = Camera();
  camera.SetWorldOrigin(CVector(1.0f, 2.0f, 3.0f));
  camera.SetRotation(0.5f, 0.25f, 0.1f);
  Quaternion extra;
  extra.SetAxisAngle(CVector(0.0f, 0.0f, 1.0f), 0.3f);
  camera.SetMultQuat(extra);
  camera.SetFov(60.0f, 100.0f, 100.0f);  // aspect 1 until the step sets the view's

  for (bool ortho : {false, true}) {
    SCOPED_TRACE(ortho);
    Cfg().cameraOrtho.SetFromText(ortho ? "yes" : "no", true);
    m_app->ApplyCamera(false);
    // The field of view follows the viewport; the far distance is worldViewDistance.
    EXPECT_FLOAT_EQ(camera.GetAspect(), 800.0f / 600.0f);
    // The horizontal 60 degrees are kept and the vertical angle follows through the tangent:
    // tan(30) * 600/800 is about 0.433, whose arc tangent doubled is about 46.83 degrees.
    EXPECT_FLOAT_EQ(camera.GetFovY(), static_cast<float>(2.0 * std::atan(std::tan(30.0 * M_PI / 180.0) * 0.75) * 180.0 / M_PI));
    EXPECT_EQ(camera.GetFar(), 150.0f);

    CMatrix view, cameraView, projection;
    Matrices(&view, &cameraView, &projection);
    // translation(-origin), then the extra rotation, then yaw, pitch and roll.
    CMatrix translation;
    translation._41 = -1.0f;
    translation._42 = -2.0f;
    translation._43 = -3.0f;
    CMatrix turn, angles, a, want;
    extra.GetRotationMatrix(turn);
    angles.SetRotationYXZ(0.5f, 0.25f, 0.1f);
    // Points are row vectors, so the leftmost matrix applies first; swapping the factors would
    // turn the camera about the world origin instead of its own position.
    D3DXMatrixMultiply(&a, &translation, &turn);
    D3DXMatrixMultiply(&want, &a, &angles);
    ExpectMatrix(view, want, 1e-6f);
    ExpectMatrix(cameraView, want, 1e-6f);

    // The projection reaches to 2000 although the camera's far distance is 150. The cut at the
    // view distance comes from the clip plane checked below.
    const float nearDist = 0.5f, farDist = 2000.0f;
    CMatrix wantProjection;
    if (ortho) {
      // With the 4:3 view s is about 0.433 * 1.333 * 2 = 1.155, which makes the box about 462 wide
      // and 346 high.
      const float s = std::tan(camera.GetFovY() * 0.5f * 0.017453292f) * camera.GetAspect() * 2.0f;
      const float w = 800.0f * s * 0.5f, h = 600.0f * s * 0.5f;
      // The depth terms map the near distance to 0 and the far distance to 1, and the last column
      // keeps w at 1.
      wantProjection = CMatrix(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (farDist - nearDist), 0, 0, 0,
                               nearDist / (nearDist - farDist), 1);
    } else {
      wantProjection.SetPerspectiveFovLH(camera.GetFovY() * 0.017453292f, camera.GetAspect(), nearDist, farDist);
    }
    ExpectMatrix(projection, wantProjection, 1e-6f);

    // The far plane faces back along the view, camera far + 1 ahead of the eye.
    const CVector forward(want._13, want._23, want._33);
    // The third column of the view matrix is the eye's forward axis in world space. 151 is the far
    // distance of 150 plus 1.
    const CVector through = CVector(1.0f, 2.0f, 3.0f) + forward * 151.0f;
    Plane plane;
    ASSERT_TRUE(m_control->GetSetClipPlane(0, &plane));
    EXPECT_NEAR(plane.normal.x, -forward.x, 1e-5f);
    EXPECT_NEAR(plane.normal.y, -forward.y, 1e-5f);
    EXPECT_NEAR(plane.normal.z, -forward.z, 1e-5f);
    // The stored d is the normal dotted with a point on the plane, not the negative of that. The
    // tolerance is wider because the products reach the size of the view distance.
    EXPECT_NEAR(plane.d, -(through.x * forward.x + through.y * forward.y + through.z * forward.z), 1e-3f);
  }
}

TEST_F(PluginRendererApp, ACinematicDrivesTheCameraOnlyWhenActive) {
  ASSERT_EQ(tln_test::EvalOn(State(), R"(
    gets = 0
    Cinematic = {}
    function Cinematic:GetCamera(cam)
      gets = gets + 1
      cam.rotYaw = 4.0
      cam.worldOrigin = CVector(7, 8, 9)
      return true
    end
    return 'ok')"), "ok");
  tln::Cinematic cinematic;
  cinematic.BindScript();
  m_app->m_cinematic = &cinematic;
  CCamera& camera = Camera();
  camera.SetFov(60.0f, 100.0f, 100.0f);
  const float fovY = camera.GetFovY();

  struct Step {
    int active;
    bool cinematic;
    const char* gets;
    float originX;
  };
  // Both steps pass true for the flag, so only the activity differs: without it the script is not
  // called and the origin stays at 0, with it the script runs exactly once.
  const Step steps[] = {{0, true, "0", 0.0f}, {1, true, "1", 7.0f}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.active);
    m_app->active = s.active;
    m_app->ApplyCamera(s.cinematic);
    EXPECT_EQ(tln_test::EvalOn(State(), "return gets"), s.gets);
    EXPECT_EQ(camera.GetWorldOrigin().x, s.originX);
    // The cinematic case keeps the aspect, the vertical field of view and the far distance.
    EXPECT_EQ(camera.GetAspect(), 1.0f);
    EXPECT_EQ(camera.GetFovY(), fovY);
    EXPECT_EQ(camera.GetFar(), 200.0f);
  }
  // The script set 4.0, so angles are brought into range after the script has run, not before.
  EXPECT_EQ(camera.GetRotYaw(), 4.0f - 6.2831855f);
  CMatrix view;
  Matrices(&view, nullptr, nullptr);
  // The fourth row is the negated origin after rotation. Its dot product with the first rotation
  // row undoes the rotation and leaves -7, whatever the angles are.
  EXPECT_NEAR(view._41 * view._11 + view._42 * view._12 + view._43 * view._13, -7.0f, 1e-4f);
}

}  // namespace

namespace {

TEST_F(PluginRendererApp, ACapturingCinematicSavesEachRenderedFrame) {
  tln_test::TempFolder dir("tln_capture_");
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  // Capture folders come from the file server: the working folder alone, whatever an earlier
  // case of this program configured.
  g_Kernel->GetFileServer()->Reset();
  ASSERT_EQ(tln_test::EvalOn(State(), "Cinematic = {} function Cinematic:StartTrack() return true end return 'ok'"), "ok");
  tln::Cinematic cinematic;
  m_app->m_cinematic = &cinematic;
  m_control->EnableCallLog(true);
  // Returns the screenshots since the last call and clears the record, so each check sees only its
  // own frames. The root is made canonical to match a recorded path whose links are resolved; a
  // path outside it stays whole and shows up in the failure.
  const auto saved = [&] {
    std::vector<std::string> names;
    for (int i = 0; i < m_control->CallCount(); ++i) {
      const std::string call = m_control->Call(i);
      // The name relative to the case's folder.
      const std::string root = std::filesystem::canonical(dir.path()).string() + "/";
      if (call.rfind("SaveScreenshotAs(", 0) != 0) continue;
      const size_t at = call.find(root);
      names.push_back(at == std::string::npos ? call : call.substr(0, at) + call.substr(at + root.size()));
    }
    m_control->ClearCalls();
    return names;
  };
  // Neither a track nor capturing is set for this frame; the next one has capturing alone. Both
  // must save nothing.
  tln::Application::RenderCallback(2, false);
  cinematic.SetCaptureState(1);
  tln::Application::RenderCallback(2, false);  // no track: nothing is captured
  EXPECT_TRUE(saved().empty());
  ASSERT_TRUE(cinematic.StartTrack(CStr("intro"), tln::LuaFunction()));
  // Numbering starts at 0 with the first frame of the track, so the two earlier callbacks leave no
  // gap, and the track's name becomes the folder.
  tln::Application::RenderCallback(2, false);
  tln::Application::RenderCallback(2, false);
  const std::string folder = "CapturedCinematics/intro/";
  EXPECT_EQ(saved(), (Strings{"SaveScreenshotAs(\"" + folder + "frame_000000.tga\")",
                              "SaveScreenshotAs(\"" + folder + "frame_000001.tga\")"}));
  // The working folder is put back while the temporary folder still exists, since dir is destroyed
  // only when the body ends.
  std::filesystem::current_path(cwd);
}

}  // namespace
