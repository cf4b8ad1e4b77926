/*
 * Places and aims a camera: an affine transform holds an origin with yaw, pitch and roll, and the
 * camera built on it adds its view angles and movement relative to its own rotation. Rotation
 * matrices are made from the angles whenever a move needs one, so a script may write an angle
 * directly and the next move follows it. The Lua functions further down unpack their arguments and
 * forward to these methods, and the entry table and class records make them reachable from
 * scripts.
 */
#include "engine/Camera.h"

#include <cmath>

#include "core/Kernel.h"
#include "engine/Application.h"
#include "engine/core/EngineConfig.h"
#include "engine/script/ScriptVector.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "platform/d3dx/d3dxmath.h"
#include "platform/renderer/IRenderer.h"

namespace tln {

namespace {

IRenderer* Renderer() { return g_App ? g_App->GetRenderer() : nullptr; }

// False as long as there is no kernel or configuration, so SetFov then works from the width and
// height it was given.
bool AutoAspect() { return g_Kernel && g_Kernel->m_engineCfg && g_Kernel->m_engineCfg->r_autoAspect.GetBool(); }

}  // namespace

// ---- CAffineXForm -------------------------------------------------------------------------

void CAffineXForm::GetRotationMatrix(Matrix44& out) const { out.SetRotationYXZ(m_rotYaw, m_rotPitch, m_rotRoll); }

void CAffineXForm::LookAt(const CVector& target, const CVector& up) {
  // The angles are taken out of a complete left-handed view matrix, so roll is overwritten along
  // with yaw and pitch. The target must differ from the origin and must not lie along up, or the
  // view axes are undefined.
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
  // The negated test also turns a NaN angle into 1 degree. The upper limit stays below 180, where
  // the tangent of the half angle has no finite value.
  if (!(fov >= 1.0f)) fov = 1.0f;
  if (fov > 179.9f) fov = 179.9f;
  m_fov = fov;
  // The tangent of the half angle, not the angle itself, scales with the aspect: 90 degrees at 800
  // by 600 gives atan(1 / 1.333) = 36.87, doubled to a vertical angle of 73.74.
  m_fovY = 2.0f * std::atan(std::tan(fov * 0.5f * 0.017453292f) / m_aspect) * 57.295776f;
}

namespace {

// position += M v, the rows of M dotted with v.
void MoveByRows(CVector& position, const Matrix44& m, const CVector& v) {
  // v must not refer to position itself: x has already changed when the next two lines read v.x.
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
  // MoveByRows puts the matrix to the left of v, so this product turns v by m_multQuat first and
  // by yaw, pitch and roll second. Swapping the operands gives another path as soon as both
  // rotate.
  D3DXMatrixMultiply(&m, &angles, &extra);
  MoveByRows(m_worldOrigin, m, v);
}

// ---- script entries -----------------------------------------------------------------------

// Every entry takes the camera from argument 1 and raises the argument error without one.
struct CameraBindings {
  static CCamera* Self(lua_State* L) {
    CCamera* self = GetScriptSelf<CCamera>(L);
    // luaL_typerror raises a Lua error and does not come back, so callers can use the result
    // without a null check.
    if (!self) luaL_typerror(L, 1, "CCamera");
    return self;
  }
  // lua_tonumber yields 0 for a missing or non-numeric argument. A script calling setFov(90) alone
  // thus passes 0 / 0 as the aspect, and the camera keeps the one it had.
  static float Number(lua_State* L, int index) { return static_cast<float>(lua_tonumber(L, index)); }

  static int LookAt(lua_State* L) {
    Self(L)->LookAtUp(GetVectorArg(L, 2));
    return 0;
  }
  static int GetFov(lua_State* L) {
    lua_pushnumber(L, Self(L)->m_fov);
    return 1;
  }
  static int SetFovProperty(lua_State* L) {
    CCamera* self = Self(L);
    // Without a renderer the rectangle stays zero, and SetFov then changes the angle but keeps the
    // stored aspect.
    int rect[4] = {0, 0, 0, 0};
    if (IRenderer* renderer = Renderer()) renderer->GetViewRect(rect);
    self->SetFov(Number(L, 2), static_cast<float>(rect[2]), static_cast<float>(rect[3]));
    return 0;
  }
  static int GetFovY(lua_State* L) {
    lua_pushnumber(L, Self(L)->m_fovY);
    return 1;
  }
  static int GetYaw(lua_State* L) {
    lua_pushnumber(L, Self(L)->m_rotYaw);
    return 1;
  }
  static int SetYaw(lua_State* L) {
    Self(L)->m_rotYaw = Number(L, 2);
    return 0;
  }
  static int GetPitch(lua_State* L) {
    lua_pushnumber(L, Self(L)->m_rotPitch);
    return 1;
  }
  static int SetPitch(lua_State* L) {
    Self(L)->m_rotPitch = Number(L, 2);
    return 0;
  }
  static int GetRoll(lua_State* L) {
    lua_pushnumber(L, Self(L)->m_rotRoll);
    return 1;
  }
  static int SetRoll(lua_State* L) {
    Self(L)->m_rotRoll = Number(L, 2);
    return 0;
  }
  static int GetOrigin(lua_State* L) {
    PushNewCVector(L, Self(L)->m_worldOrigin);
    return 1;
  }
  static int SetOrigin(lua_State* L) {
    CCamera* self = Self(L);
    const CVector* v = ToCVector(L, 2);
    self->m_worldOrigin = v ? *v : CVector();
    return 0;
  }
  static int SetMultQuat(lua_State* L) {
    CCamera* self = Self(L);
    const Quaternion* q = ToQuaternion(L, 2);
    self->SetMultQuat(q ? *q : Quaternion(0.0f, 0.0f, 0.0f, 1.0f));
    return 0;
  }
  static int SetFov(lua_State* L) {
    Self(L)->SetFov(Number(L, 2), Number(L, 3), Number(L, 4));
    return 0;
  }
  static int SetNearFar(lua_State* L) {
    Self(L)->SetNearFarDistances(Number(L, 2), Number(L, 3));
    return 0;
  }
  static int MoveAlong(lua_State* L) {
    Self(L)->MoveAlong(GetVectorArg(L, 2));
    return 0;
  }
  static int MoveAlongWithMultQuat(lua_State* L) {
    Self(L)->MoveAlongWithMultQuat(GetVectorArg(L, 2));
    return 0;
  }
};

namespace {

// Marks an entry whose two functions are a getter and a setter; a null setter leaves the property
// without a way to write it.
constexpr int kProperty = 2;

using B = CameraBindings;
constinit const ScriptEntry kCameraEntries[] = {
    {"lookAt", 0, B::LookAt, nullptr, "", "", ""},
    {"fov", kProperty, B::GetFov, B::SetFovProperty, "", "", ""},
    {"fovX", kProperty, B::GetFov, nullptr, "", "", ""},
    {"fovY", kProperty, B::GetFovY, nullptr, "", "", ""},
    {"rotYaw", kProperty, B::GetYaw, B::SetYaw, "", "", ""},
    {"rotPitch", kProperty, B::GetPitch, B::SetPitch, "", "", ""},
    {"rotRoll", kProperty, B::GetRoll, B::SetRoll, "", "", ""},
    {"worldOrigin", kProperty, B::GetOrigin, B::SetOrigin, "", "", ""},
    {"setMultQuat", 0, B::SetMultQuat, nullptr, "", "", ""},
    {"setFov", 0, B::SetFov, nullptr, "", "", ""},
    {"setNearFarDistances", 0, B::SetNearFar, nullptr, "", "", ""},
    {"MoveAlong", 0, B::MoveAlong, nullptr, "", "", ""},
    {"MoveAlongWithMultQuat", 0, B::MoveAlongWithMultQuat, nullptr, "", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Parents are handed over as functions because the records below are constant-initialized: a
// function's address is a constant, while the parent record is looked up only when it is called.
const Class* ParentIScriptable() { return &IScriptable::StaticClass(); }
const Class* ParentAffineXForm() { return &CAffineXForm::StaticClass(); }

constinit Class g_classAffineXForm = MakeClass("CAffineXForm", sizeof(CAffineXForm), nullptr, &ParentIScriptable);
constinit Class g_classCamera = MakeClass("CCamera", sizeof(CCamera), nullptr, &ParentAffineXForm, kCameraEntries);

}  // namespace

Class& CAffineXForm::StaticClass() { return g_classAffineXForm; }
Class& CCamera::StaticClass() { return g_classCamera; }

}  // namespace tln
