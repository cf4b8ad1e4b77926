/*
 * Turns a position, three angles, a field of view and an extra rotation into the view and
 * projection matrices the renderer draws with. Application::ApplyCamera drives this: it refreshes
 * the camera from the running cinematic or from the viewport and configuration, wraps the angles,
 * sends the matrices and then places a clip plane at the far distance. The angles are in radians
 * and describe the world-to-camera turn, whereas the field of view is in degrees. The same camera
 * can be stored as XML attributes, and scripts reach its fields and methods through the entry
 * table at the end.
 */
#include "engine/app/Camera.h"

#include <cmath>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/app/Cinematic.h"
#include "engine/file/XmlFile.h"
#include "engine/console/EngineConfig.h"
#include "engine/script/Binder.h"
#include "engine/script/lua/lua.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {

namespace {

IRenderer* Renderer() { return g_App ? g_App->GetRenderer() : nullptr; }

bool AutoAspect() { return g_Kernel && g_Kernel->m_engineCfg && g_Kernel->m_engineCfg->r_autoAspect.GetBool(); }

}  // namespace

// ---- XML form ------------------------------------------------------------------------------

namespace {

// The attribute's number when present and finite.
bool ReadFiniteFloat(cmn::XmlNode* node, const char* name, float& out) {
  // Reads into a local first, so that a missing, malformed or infinite value leaves the caller's
  // field as it was.
  float value = 0.0f;
  if (!ReadXmlFloat(&value, node, name) || !std::isfinite(value)) return false;
  out = value;
  return true;
}

void WriteFloat(cmn::XmlNode* node, const char* name, float value) {
  node->SetAttribute(name, CStr(value).c_str());
}

bool IsNode(cmn::XmlNode* node) { return node && !node->IsNull(); }

}  // namespace

void CAffineXForm::LoadFromXml(cmn::XmlFile* /*file*/, cmn::XmlNode* node) {
  CVector origin;
  // The three components are taken together or not at all: one that is not finite keeps the whole
  // old origin.
  if (ReadXmlVector(&origin, node, "WorldOrigin") && std::isfinite(origin.x) && std::isfinite(origin.y) &&
      std::isfinite(origin.z)) {
    m_worldOrigin = origin;
  }
  if (!IsNode(node)) return;
  ReadFiniteFloat(node, "RotYaw", m_rotYaw);
  ReadFiniteFloat(node, "RotPitch", m_rotPitch);
  ReadFiniteFloat(node, "RotRoll", m_rotRoll);
}

void CAffineXForm::SaveToXml(cmn::XmlFile* /*file*/, cmn::XmlNode* node) {
  if (!IsNode(node)) return;
  node->SetAttribute("WorldOrigin", CStr(m_worldOrigin).c_str());
  WriteFloat(node, "RotYaw", m_rotYaw);
  WriteFloat(node, "RotPitch", m_rotPitch);
  WriteFloat(node, "RotRoll", m_rotRoll);
}

// The aspect is not among the attributes. A loaded FovY lasts until the next SetFov, which works
// it out again from FovX and the aspect; ApplyCamera makes that call on each step outside a
// cinematic.
void CCamera::LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  CAffineXForm::LoadFromXml(file, node);
  if (!IsNode(node)) return;
  ReadFiniteFloat(node, "FovX", m_fov);
  ReadFiniteFloat(node, "FovY", m_fovY);
}

void CCamera::SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  CAffineXForm::SaveToXml(file, node);
  if (!IsNode(node)) return;
  WriteFloat(node, "FovX", m_fov);
  WriteFloat(node, "FovY", m_fovY);
}

// ---- CAffineXForm -------------------------------------------------------------------------

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// Removes whole turns in one step instead of looping. For 7.0, (7.0 + pi) / 2 pi is 1.61, cut to
// 1, which leaves 0.717; -4.0 gains one turn and becomes 2.283. NaN fails both tests and is
// returned unchanged.
float NormaliseAngle(float a) {
  if (a > kPi) a = a - kTwoPi * std::trunc((a + kPi) / kTwoPi);
  if (a < -kPi) a = a + kTwoPi * std::trunc((kPi - a) / kTwoPi);
  return a;
}

}  // namespace

void CAffineXForm::NormaliseAngles() {
  m_rotYaw = NormaliseAngle(m_rotYaw);
  m_rotPitch = NormaliseAngle(m_rotPitch);
  m_rotRoll = NormaliseAngle(m_rotRoll);
}

void CAffineXForm::GetRotationMatrix(Matrix44& out) const { out.SetRotationYXZ(m_rotYaw, m_rotPitch, m_rotRoll); }

// The angles are read out of a view matrix, so they hold the world-to-camera rotation. ApplyCamera
// can therefore use their matrix directly in the view, and MoveAlong has to apply its transpose.
// The position stays as it is.
void CAffineXForm::LookAt(const CVector& target, const CVector& up) {
  Matrix44 view;
  view.LookAtLH(m_worldOrigin, target, up);
  GetMatrixYPR(view, m_rotYaw, m_rotPitch, m_rotRoll);
}

void CAffineXForm::LookAtUp(const CVector& target) { LookAt(target, CVector(0.0f, 1.0f, 0.0f)); }

// ---- CCamera ------------------------------------------------------------------------------

void CCamera::SetFov(float fov, float width, float height) {
  float aspect = width / height;
  if (AutoAspect()) {
    if (IRenderer* renderer = Renderer()) aspect = static_cast<float>(renderer->GetAutoAspect());
  }
  // A zero or missing view size must not turn the projection into NaN or infinity.
  if (std::isfinite(aspect) && aspect > 0.0f) m_aspect = aspect;
  // Written as a negated comparison so that NaN also ends up at 1. The upper limit keeps half the
  // angle below 90 degrees, where the tangent would blow up.
  if (!(fov >= 1.0f)) fov = 1.0f;
  if (fov > 179.9f) fov = 179.9f;
  m_fov = fov;
  // Converts the horizontal angle to the vertical one through the half-angle tangents. With fov 90
  // and aspect 1.333333, tan 45 is 1, divided by the aspect it is 0.75, and twice its arctangent
  // is about 73.74 degrees.
  m_fovY = 2.0f * std::atan(std::tan(fov * 0.5f * 0.017453292f) / m_aspect) * 57.295776f;
}

namespace {

// position += M v, the rows of M dotted with v.
void MoveByRows(CVector& position, const Matrix44& m, const CVector& v) {
  // Going by rows undoes a row-vector view rotation and so takes v from camera axes to world axes.
  // For v = (0, 0, 1) the position gains the third column, which is the camera's forward
  // direction.
  position.x += m.m[0][0] * v.x + m.m[0][1] * v.y + m.m[0][2] * v.z;
  position.y += m.m[1][0] * v.x + m.m[1][1] * v.y + m.m[1][2] * v.z;
  position.z += m.m[2][0] * v.x + m.m[2][1] * v.y + m.m[2][2] * v.z;
}

}  // namespace

void CCamera::MoveAlong(const CVector& v) {
  Matrix44 m;
  GetRotationMatrix(m);
  MoveByRows(m_worldOrigin, m, v);
}

void CCamera::MoveAlongWithMultQuat(const CVector& v) {
  Matrix44 angles;
  GetRotationMatrix(angles);
  Matrix44 extra;
  m_multQuat.GetRotationMatrix(extra);
  Matrix44 m;
  // With the default quaternion (0, 0, 0, 1) the extra matrix is the identity, and the move equals
  // that of MoveAlong.
  D3DXMatrixMultiply(&m, &angles, &extra);
  MoveByRows(m_worldOrigin, m, v);
}

// ---- the application's camera step -----------------------------------------------------------

void Application::ApplyCamera(bool cinematic) {
  CCamera& camera = m_camera;
  EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  if (cinematic) {
    // The script sets the camera itself here. The viewport's aspect and the configured view
    // distance are not applied, since they would overwrite what the track chose.
    if (IsCinematicActive() && m_cinematic) m_cinematic->GetCamera(&camera);
  } else {
    RendererViewport viewport;
    if (m_renderer) m_renderer->GetViewport(&viewport);
    // Passing the camera its own angle back looks idle, but it renews the aspect and fovY after
    // the viewport has changed size.
    camera.SetFov(camera.GetFov(), static_cast<float>(viewport.width), static_cast<float>(viewport.height));
    camera.SetFar(cfg ? cfg->worldViewDistance.GetFloat() : 100.0f);
  }
  // Done for both sources, and before the renderer test, so the stored angles stay wrapped even
  // when nothing is drawn.
  camera.NormaliseAngles();
  if (!m_renderer) return;

  // The projection's far plane stays at 2000 whatever the camera's far distance.
  constexpr float kProjectionFar = 2000.0f;
  constexpr float kDegToRad = 0.017453292f;
  const float nearDist = cfg ? cfg->worldMinViewDistance.GetFloat() : 0.1f;
  CMatrix projection;
  if (cfg && cfg->cameraOrtho.GetBool()) {
    RendererViewport viewport;
    m_renderer->GetViewport(&viewport);
    // tan(fovY / 2) times the aspect is tan(fov / 2), so at fov 90 s is 2 and w and h equal the
    // viewport's size in pixels: one world unit covers one pixel. A narrower angle makes w and h
    // smaller and so magnifies.
    const float s = std::tan(camera.GetFovY() * 0.5f * kDegToRad) * camera.GetAspect() * 2.0f;
    const float w = static_cast<float>(viewport.width) * s * 0.5f;
    const float h = static_cast<float>(viewport.height) * s * 0.5f;
    // The depth terms map nearDist to 0 and kProjectionFar to 1, the same range as the perspective
    // branch.
    projection = CMatrix(2.0f / w, 0, 0, 0, 0, 2.0f / h, 0, 0, 0, 0, 1.0f / (kProjectionFar - nearDist), 0, 0, 0,
                         nearDist / (nearDist - kProjectionFar), 1.0f);
  } else {
    projection.SetPerspectiveFovLH(camera.GetFovY() * kDegToRad, camera.GetAspect(), nearDist, kProjectionFar);
  }

  const CVector& origin = camera.GetWorldOrigin();
  CMatrix translation;
  translation._41 = -origin.x;
  translation._42 = -origin.y;
  translation._43 = -origin.z;
  CMatrix extra;
  camera.GetMultQuat().GetRotationMatrix(extra);
  CMatrix angles;
  camera.GetRotationMatrix(angles);
  CMatrix turned;
  // With row vectors the leftmost matrix acts first: the world is moved so that the camera sits at
  // the origin, then turned by the extra rotation, then by the angles. Turning before moving would
  // swing the world about its own origin.
  D3DXMatrixMultiply(&turned, &translation, &extra);
  CMatrix view;
  D3DXMatrixMultiply(&view, &turned, &angles);

  m_renderer->SetViewMatrix(view);
  m_renderer->SetCameraViewMatrix(view);
  m_renderer->SetProjectionMatrix(projection);

  CVector right, up, forward;
  // Asked only after the new view is set; earlier, the renderer could still answer for the
  // previous one.
  m_renderer->GetCameraFrame(&right, &up, &forward);
  const CVector position = m_renderer->GetCameraPosition();
  // The plane faces back towards the camera, one unit beyond the far distance. At the origin,
  // looking along z with far 100, the normal is (0, 0, -1) and the distance -101, so points with z
  // below 101 lie on its front side. This plane is what brings the camera's far distance to bear,
  // as the projection does not use it.
  const CVector normal = -forward;
  const CVector through = position + forward * (camera.GetFar() + 1.0f);
  m_renderer->SetClipPlane(0, Plane(normal, through.x * normal.x + through.y * normal.y + through.z * normal.z));
}

// ---- script entries -----------------------------------------------------------------------

}  // namespace tln

namespace tln::bind {

// Every entry takes the camera from argument 1 and raises the argument error without one.
inline CCamera* CameraAt(lua_State* L, int index) {
  return static_cast<CCamera*>(GetScriptObject(L, index, &CCamera::StaticClass()));
}
inline constexpr char kCameraName[] = "CCamera";
template <>
struct Receiver<CCamera> : RaisingReceiver<CCamera, &CameraAt, kCameraName> {};

}  // namespace tln::bind

namespace tln {

// A friend of both camera classes, which is what lets it name their protected fields for the
// binding templates.
struct CameraBindings {
  // The "fov" property: the aspect from the renderer's view.
  static void SetFovOfView(CCamera& self, float fov) {
    // Without a renderer the sizes stay 0 and the ratio 0 / 0 is NaN. SetFov then keeps the
    // current aspect and still applies the angle.
    int rect[4] = {0, 0, 0, 0};
    if (IRenderer* renderer = Renderer()) renderer->GetViewRect(rect);
    self.SetFov(fov, static_cast<float>(rect[2]), static_cast<float>(rect[3]));
  }
  template <auto F>
  static constexpr lua_CFunction M = &bind::Method<F, CCamera>;
  template <auto Member>
  static constexpr lua_CFunction Get = &bind::Get<Member, CCamera>;
  template <auto Member>
  static constexpr lua_CFunction Set = &bind::Set<Member, CCamera>;
  static constexpr auto kFov = &CCamera::m_fov;
  static constexpr auto kFovY = &CCamera::m_fovY;
  static constexpr auto kYaw = &CCamera::m_rotYaw;
  static constexpr auto kPitch = &CCamera::m_rotPitch;
  static constexpr auto kRoll = &CCamera::m_rotRoll;
  static constexpr auto kOrigin = &CCamera::m_worldOrigin;
};

namespace {

constexpr int kProperty = 2;

using B = CameraBindings;
// In property rows the two functions are getter and setter; a null setter leaves fovX and fovY
// without a way to write them. Assigning "fov" goes through SetFovOfView, so fovY stays in step.
// The row of nulls ends the table.
constinit const ScriptEntry kCameraEntries[] = {
    {"lookAt", 0, B::M<&CCamera::LookAtUp>, nullptr, "", "", ""},
    {"fov", kProperty, B::Get<B::kFov>, B::M<&B::SetFovOfView>, "", "", ""},
    {"fovX", kProperty, B::Get<B::kFov>, nullptr, "", "", ""},
    {"fovY", kProperty, B::Get<B::kFovY>, nullptr, "", "", ""},
    {"rotYaw", kProperty, B::Get<B::kYaw>, B::Set<B::kYaw>, "", "", ""},
    {"rotPitch", kProperty, B::Get<B::kPitch>, B::Set<B::kPitch>, "", "", ""},
    {"rotRoll", kProperty, B::Get<B::kRoll>, B::Set<B::kRoll>, "", "", ""},
    {"worldOrigin", kProperty, B::Get<B::kOrigin>, B::Set<B::kOrigin>, "", "", ""},
    {"setMultQuat", 0, B::M<&CCamera::SetMultQuat>, nullptr, "", "", ""},
    {"setFov", 0, B::M<&CCamera::SetFov>, nullptr, "", "", ""},
    {"setNearFarDistances", 0, B::M<&CCamera::SetNearFarDistances>, nullptr, "", "", ""},
    {"MoveAlong", 0, B::M<&CCamera::MoveAlong>, nullptr, "", "", ""},
    {"MoveAlongWithMultQuat", 0, B::M<&CCamera::MoveAlongWithMultQuat>, nullptr, "", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// constinit needs a constant initialiser. The address of a function is one, while the result of
// calling StaticClass() is not.
const Class* ParentIScriptable() { return &IScriptable::StaticClass(); }
const Class* ParentAffineXForm() { return &CAffineXForm::StaticClass(); }

// The null third argument means there is no creation function. The class lists no entries of its
// own either; its angles and origin reach scripts through CCamera's table.
constinit Class g_classAffineXForm = MakeClass("CAffineXForm", sizeof(CAffineXForm), nullptr, &ParentIScriptable);
constinit Class g_classCamera = MakeClass("CCamera", sizeof(CCamera), nullptr, &ParentAffineXForm, kCameraEntries);

}  // namespace

Class& CAffineXForm::StaticClass() { return g_classAffineXForm; }
Class& CCamera::StaticClass() { return g_classCamera; }

}  // namespace tln
