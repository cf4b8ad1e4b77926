/*
 * Implements the scene's point and spot lights: their settings, lifetime, shadow cube and the
 * record the lights server draws from. Think multiplies colour, brightness, flicker and the fade
 * before expiry into effectiveColour; FillRecord packs it with position and radii for Render and
 * GetShaderConstants. Setters that change the light's reach or place queue the node on the scene
 * graph's lists. The shadow cube follows the cast and static flags, except between BeginBakeCube
 * and EndBakeCube, which swap in a temporary cube and must be paired.
 */
#include "engine/scene/nodes/sgNodeLight.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/servers/serverLights.h"
#include "engine/script/Binder.h"
#include "engine/script/FuncArg.h"
#include "file/Xml.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

constexpr const char kSource[] = ".\\scene\\nodes\\sgNodeLight";
// The shadow cube's texture format and that of the baker's larger cube.
constexpr int kShadowFormat = 14;
constexpr int kBakeFormat = 12;
constexpr int kBakeMinSize = 256;
// In milliseconds: at 20 letters a second this is one think per flicker letter.
constexpr double kThinkPeriod = 50.0;

// Without a configuration every switch counts as on.
bool CfgOn(CVar EngineConfig::*var) {
  return !g_Kernel || !g_Kernel->m_engineCfg || (g_Kernel->GetEngineCfg().*var).GetBool();
}

void LogLine(int line, const CStr& text) {
  if (g_Kernel && g_Kernel->m_Log) g_Kernel->m_Log->WriteAt(kSource, line, text.c_str(), kLogInfo);
}

// A cube texture of the format with the sampler states the light's cubes take; -1 when it
// cannot be made.
int CreateCube(int size, int format) {
  IRenderer* renderer = CurrentRenderer();
  int texture = -1;
  if (!renderer || !renderer->CreateTexture(&texture, CStr(), size, size, format, 0) || texture < 0) return -1;
  renderer->SetTextureState(&texture, IRenderer::kAxisU, IRenderer::kAddressClamp);
  renderer->SetTextureState(&texture, IRenderer::kAxisV, IRenderer::kAddressClamp);
  renderer->SetTextureState(&texture, 0, 1);
  return texture;
}

// Takes the handle by reference and leaves it at -1, renderer or not, so releasing twice is
// harmless.
void ReleaseCube(int& texture) {
  if (texture >= 0) {
    if (IRenderer* renderer = CurrentRenderer()) renderer->ReleaseTexture(&texture);
  }
  texture = -1;
}

SceneGround* Ground() {
  SceneWorld* world = GetSceneWorld();
  return world ? world->GetGround() : nullptr;
}

// The flicker factor of the pattern at now (ms): 20 letters a second, repeating; 'a' full
// light, 'z' dark. A letter outside 'a'..'z' is reported and used all the same.
float FlickerFactor(const CStr& pattern, double now) {
  const int length = pattern.Length();
  // No pattern means steady full light.
  if (length <= 0) return 1.0f;
  double t = static_cast<double>(static_cast<int64_t>(now)) / 1000.0;
  // Written so that a NaN time also becomes 0.
  if (!(t >= 0.0)) t = 0.0;
  // The period is length / 20 seconds. For "az" that is 0.1 s: at 1070 ms the remainder is 0.07 s,
  // 20 x 0.07 = 1.4, so letter 1, 'z', is used and the factor is 0.
  int at = static_cast<int>(20.0 * std::fmod(t, static_cast<double>(length) / 20.0));
  // The remainder stays below the period; rounding must not reach past the text.
  at = std::clamp(at, 0, length - 1);
  const char c = pattern.c_str()[at];
  if (c < 'a' || c > 'z') {
    if (g_Kernel) g_Kernel->ReportAssertion(CStr(kSource) + CStr(":") + CStr(__LINE__),
                                           CStr("m_flicker[curFrame] >= 'a' && m_flicker[curFrame] <= 'z'"));
  }
  // 'm' is 12 steps from 'a' and gives 1 - 12/25 = 0.52. A letter before 'a' gives a factor above
  // 1, one after 'z' a negative factor.
  return 1.0f - static_cast<float>(c - 'a') / 25.0f;
}

}  // namespace

// Doubles lo until it reaches value or hi, so 100 within 32..512 gives 128 and anything up to 32
// gives 32. lo must be a positive power of two: doubling 0 would loop for ever on a positive
// value.
int PowerOfTwoIn(int value, int lo, int hi) {
  int p = lo;
  while (p < value && p < hi) p *= 2;
  return std::min(p, hi);
}

// ---- life -----------------------------------------------------------------------------------

SgLightNode::SgLightNode() { SetRegistration(kRegThink | kRegDataServer); }

// The cube handles are left out of the copied members, because two nodes holding one handle would
// both release it.
SgLightNode::SgLightNode(const SgLightNode& other)
    : SgNode(other),
      lightType(other.lightType),
      colour(other.colour),
      effectiveColour(other.effectiveColour),
      brightness(other.brightness),
      innerRadius(other.innerRadius),
      outerRadius(other.outerRadius),
      flicker(other.flicker),
      shadowFactor(other.shadowFactor),
      disappearTime(other.disappearTime),
      ownTtl(other.ownTtl),
      direction(other.direction),
      cone(other.cone),
      freeFlag(other.freeFlag),
      staticLight(other.staticLight),
      castShadow(other.castShadow),
      shadowTexSize(other.shadowTexSize) {
  // A new cube of the copied size, empty until the copy's own shadow pass renders it.
  if (other.shadowTexture >= 0) CreateShadowTexture();
  SetRegistration(kRegThink | kRegDataServer);
}

SgLightNode::~SgLightNode() {
  // Thinking ends before the cubes are released. The saved handle is released as well, in case the
  // node dies between BeginBakeCube and EndBakeCube.
  StopThinking();
  ReleaseShadowTexture();
  ReleaseCube(savedShadowTexture);
}

IScriptable* SgLightNode::Create() { return KeptIfMade(new SgLightNode()); }

Object* SgLightNode::Clone() const { return KeptIfMade(new SgLightNode(*this)); }

DataServer* SgLightNode::GetDataServer() { return GetSceneDataServer(kLightsServerPosition); }

// A light with a lifetime of its own is not removable by this test, nor is one whose scene file
// set isFree to 0.
bool SgLightNode::CanRemove() { return freeFlag && ownTtl == 0.0f; }

void SgLightNode::StartTtl(double ms) {
  SetTtl(ms);
  // Clears an earlier stop request, which would otherwise keep Think from fading the light.
  SetTtlStopRequest(false);
  if (SceneGraph* sg = GetSceneGraph()) sg->AddToTtlList(this);
}

int SgLightNode::Kill() {
  const int result = SgNode::Kill();
  // A killed light gets disappearTime to fade out. An expiry that is already running is kept, so
  // killing twice does not lengthen it.
  if (!(GetExpiryTime() > 0.0)) StartTtl(disappearTime);
  return result;
}

void SgLightNode::Regrid() {
  if (SceneGraph* sg = GetSceneGraph()) sg->AddToRegridList(this);
}

int SgLightNode::SetOriginRel(const CVector& origin) {
  // Each move queues the light for the grid, since the cells it reaches depend on its position.
  Regrid();
  return SgNode::SetOriginRel(origin);
}

int SgLightNode::SetOriginAbs(const CVector& origin) {
  Regrid();
  return SgNode::SetOriginAbs(origin);
}

int SgLightNode::UpdateXForms(bool onlyChanged, bool force) {
  const int result = SgNode::UpdateXForms(onlyChanged, force);
  // A spot shines along its local +y axis. The base call has to come first because the world
  // matrix is read here.
  if (lightType == 1) {
    CVector turned;
    const CVector up(0.0f, 1.0f, 0.0f);
    D3DXVec3TransformNormal(&turned, &up, &GetWorldMatrix());
    const float length = turned.Length();
    // Divided by the length to remove the matrix's scale; a matrix that collapses the axis leaves
    // the last direction in place.
    if (length > 0.0f) direction = turned / length;
  }
  return result;
}

void SgLightNode::UpdateBoundSphere() {
  SetBoundSphere(GetWorldOrigin(), outerRadius);
}

void SgLightNode::UpdateShapeBox() {
  // Without a light type the box shrinks to a point, so the light takes up no space.
  if (GetModelHandle() < 0) {
    SetShapeBox(Aabb(CVector(), CVector()));
    return;
  }
  const CVector r(outerRadius, outerRadius, outerRadius);
  SetShapeBox(Aabb(-r, r));
}

// ---- parameters -----------------------------------------------------------------------------

int SgLightNode::SetParam(unsigned id, const void* value) {
  switch (id) {
    case kParamReserved: {
      if (!value) return 0;
      int item = -1;
      std::memcpy(&item, value, sizeof item);
      DataServer* server = GetDataServer();
      // Without a server the built-in number of types is the limit.
      const int count = server ? static_cast<int>(server->GetItemCount()) : LightsServer::kTypes;
      // -1 is accepted and means no type. With 3 types, 7 is logged and replaced by 0.
      if (item != -1 && (item < 0 || item >= count)) {
        LogLine(__LINE__, CStr("SgLightNode: light type ") + CStr(item) + CStr(" is not one of the ") + CStr(count) +
                              CStr(" types; type 0 is used"));
        item = 0;
      }
      SetModelHandle(item);
      return 1;
    }
    case kParamColour: {
      if (!value) return 0;
      float c[3];
      std::memcpy(c, value, sizeof c);
      colour = CVector(c[0], c[1], c[2]);
      // Brightness is not applied here; SetEffective multiplies it in when the light thinks.
      effectiveColour = colour;
      return 1;
    }
    case kParamFlicker:
      if (!value) return 0;
      // The value must be a zero-terminated text, whereas GetParam hands the flicker back through
      // a CStr.
      flicker = CStr(static_cast<const char*>(value));
      return 1;
    default:
      return SgNode::SetParam(id, value);
  }
}

int SgLightNode::GetParam(unsigned id, void* out) {
  switch (id) {
    case kParamReserved: {
      if (!out) return 0;
      const int item = GetModelHandle();
      std::memcpy(out, &item, sizeof item);
      return 1;
    }
    case kParamColour:
    case kParamEffectiveColour: {
      // Both ids write four floats, so out needs room for 16 bytes; the fourth is the type's row
      // coordinate, or 0 without a server.
      if (!out) return 0;
      const CVector& c = id == kParamColour ? colour : effectiveColour;
      float row = 0.0f;
      if (DataServer* server = GetDataServer()) server->GetItemParam(GetModelHandle(), LightsServer::kParamRowCoordinate, &row);
      const float words[4] = {c.x, c.y, c.z, row};
      std::memcpy(out, words, sizeof words);
      return 1;
    }
    case kParamFlicker:
      if (!out) return 0;
      *static_cast<CStr*>(out) = flicker;
      return 1;
    default:
      return SgNode::GetParam(id, out);
  }
}

bool SgLightNode::EnumParams(std::set<unsigned>& ids) {
  if (!SgNode::EnumParams(ids)) return false;
  for (unsigned id : {unsigned(kParamReserved), unsigned(kParamListed), unsigned(kParamFlicker)}) ids.insert(id);
  return true;
}

// ---- settings -------------------------------------------------------------------------------

void SgLightNode::SetColour(const CVector& c) {
  colour = c;
  // Leaves out flicker and fade until the next Think works them in again.
  effectiveColour = colour * brightness;
}

void SgLightNode::SetBrightness(float b) {
  brightness = b;
  effectiveColour = colour * brightness;
}

void SgLightNode::SetOuterRadius(float r) {
  outerRadius = r;
  // The bound sphere and shape box both come from this radius, and the grid cells depend on it
  // too, hence the flag and both lists.
  SetBoundsDirty(true);
  Regrid();
  if (SceneGraph* sg = GetSceneGraph()) sg->AddToXFormList(this);
}

void SgLightNode::SetSpotAngle(float degrees) {
  // NaN counts as 0.
  const float a = degrees > 90.0f ? 90.0f : (degrees > 0.0f ? degrees : 0.0f);
  // Stored as a cosine, so 60 degrees gives 0.5. The clamp to 0..90 keeps it within 1..0, up to
  // rounding.
  cone = std::cos(a * 0.017453292f);
}

// The clamp keeps a cosine slightly outside -1..1 from making acos return NaN.
float SgLightNode::GetSpotAngle() const { return std::acos(std::clamp(cone, -1.0f, 1.0f)) * 57.295776f; }

void SgLightNode::SetStatic(bool on) {
  staticLight = on;
  ApplyShadowRule();
}

void SgLightNode::SetCastShadow(bool on) {
  castShadow = on;
  ApplyShadowRule();
}

void SgLightNode::SetShadowTexSize(int size) {
  const int s = PowerOfTwoIn(size, kMinShadowSize, kMaxShadowSize);
  // Tested after rounding, so a request that lands on the present size keeps the cube and its
  // contents.
  if (s == shadowTexSize) return;
  shadowTexSize = s;
  // Without a cube just the size is stored, and the next creation uses it.
  if (shadowTexture >= 0) {
    ReleaseShadowTexture();
    CreateShadowTexture();
  }
}

void SgLightNode::SetLightOn(bool on) {
  // The base class stores the opposite flag, hidden, so on becomes 0.
  const int32_t hidden = on ? 0 : 1;
  SgNode::SetParam(kParamHidden, &hidden);
  if (on) {
    // A light switched on again is queued for both lists, as SetOuterRadius does.
    Regrid();
    if (SceneGraph* sg = GetSceneGraph()) sg->AddToXFormList(this);
  }
}

bool SgLightNode::GetLightOn() {
  int32_t hidden = 0;
  SgNode::GetParam(kParamHidden, &hidden);
  return hidden != 0;
}

void SgLightNode::ApplyShadowRule() {
  // A cube is kept just for lights that cast shadows and are not static. One that already exists
  // is left alone, so setting the same flag again costs no new render.
  if (!castShadow || staticLight)
    ReleaseShadowTexture();
  else if (shadowTexture < 0)
    CreateShadowTexture();
}

void SgLightNode::CreateShadowTexture() {
  // The fixed-function path draws no shadow cubes.
  const bool ffp = g_Kernel && g_Kernel->m_engineCfg && g_Kernel->GetEngineCfg().r_enableFFP.GetBool();
  // When skipped, the handle stays -1 and Render's shadow pass draws nothing for this light.
  if (!ffp) shadowTexture = CreateCube(shadowTexSize, kShadowFormat);
}

void SgLightNode::ReleaseShadowTexture() { ReleaseCube(shadowTexture); }

// ---- think and render -----------------------------------------------------------------------

void SgLightNode::SetEffective(float factor) {
  // With colour 1, brightness 2 and a flicker factor of 0.52 the effective channel is 1.04.
  effectiveColour = colour * factor * brightness;
  if (!CVector::ApproxEqual(effectiveColour, colour)) UpdateShapeBox();
}

int SgLightNode::Think(float /*dt*/, double now, bool /*fromThinkSet*/) {
  // Calls before the next due time change nothing, so colour is updated at most every 50 ms of
  // scene time.
  if (now < GetNextThinkTime()) return 1;
  SetNextThinkTime(now + kThinkPeriod);
  float f = FlickerFactor(flicker, now);
  // The light's own lifetime starts at its first due think, not at construction; once an expiry is
  // set it is not started again.
  if (ownTtl != 0.0f && !(GetExpiryTime() > 0.0)) StartTtl(ownTtl);
  // Fades over the last disappearTime before expiry. With 1000 ms, 4000 ms left clamps to factor 1
  // and 250 ms left gives 0.25. A disappearTime of 0 skips the division and keeps full light until
  // expiry, after which the factor is 0. A stop request leaves just the flicker.
  if (GetExpiryTime() > 0.0 && !GetTtlStopRequest()) {
    const double remaining = GetExpiryTime() - now;
    if (remaining < 0.0)
      f = 0.0f;
    else if (disappearTime != 0.0f)
      f *= std::clamp(static_cast<float>(remaining / disappearTime), 0.0f, 1.0f);
  }
  SetEffective(f);
  return 1;
}

void SgLightNode::FillRecord(LightRenderRecord& record) const {
  const CVector& at = GetWorldOrigin();
  // A radius of 0 would divide by zero below; such a light gets an inverse of 1 and a ratio of 0.
  const bool sized = outerRadius != 0.0f;
  const bool spot = lightType == 1;
  record.position[0] = at.x;
  record.position[1] = at.y;
  record.position[2] = at.z;
  record.inverseOuterRadius = sized ? 1.0f / outerRadius : 1.0f;
  record.colour[0] = effectiveColour.x;
  record.colour[1] = effectiveColour.y;
  record.colour[2] = effectiveColour.z;
  // Radii 5 and 20 give a ratio of 0.25 and an inverse of 0.05.
  record.radiusRatio = sized ? innerRadius / outerRadius : 0.0f;
  record.spotDirection[0] = spot ? direction.x : 0.0f;
  record.spotDirection[1] = spot ? direction.y : 0.0f;
  record.spotDirection[2] = spot ? direction.z : 0.0f;
  // -1 is the cosine of 180 degrees, so for a point light no direction falls outside the cone.
  record.coneCosine = spot ? cone : -1.0f;
  record.outerRadius = outerRadius;
  record.shadowTexture = shadowTexture;
}

int SgLightNode::Render(const NodeRenderParams* params) {
  const int item = GetModelHandle();
  // A negative handle means no light type, so there is no server item to draw with.
  if (item < 0) return 0;
  // The shadow pass just fills the cube. A static light has nothing to do there, yet still reports
  // 1.
  if (params && params->flags == kShadowPass) {
    if (staticLight) return 1;
    // Both dynamic light switches must be on; otherwise the cube keeps its last contents.
    if (shadowTexture >= 0 && CfgOn(&EngineConfig::g_dynamicLight) && CfgOn(&EngineConfig::g_dynamicLightHighQuality)) {
      if (SceneWorld* world = GetSceneWorld()) world->RenderCubeMap(shadowTexture, &GetWorldOrigin(), outerRadius, 1);
    }
    return 1;
  }
  if (staticLight) {
    // Static and dynamic lights have separate switches, and each kind tests its own.
    if (!CfgOn(&EngineConfig::g_staticLight)) return 0;
    const SceneGround* ground = Ground();
    // Baked into the light maps.
    if (CfgOn(&EngineConfig::g_lightMaps) && ground && ground->HasLightMaps()) return 0;
  } else if (!CfgOn(&EngineConfig::g_dynamicLight)) {
    return 0;
  }
  if (GetLightOn()) return 0;
  LightRenderRecord record;
  FillRecord(record);
  if (DataServer* server = GetDataServer()) server->RenderItem(item, &record);
  return 1;
}

void SgLightNode::GetShaderConstants(SgNode* /*ignored*/, float outPosition[4], float outColour[4],
                                     float outSpot[4]) const {
  // Without a light type the three output arrays are left unwritten, so the caller must have set
  // them beforehand.
  if (GetModelHandle() < 0) return;
  LightRenderRecord record;
  FillRecord(record);
  // Each copy takes three vector components and the scalar behind them: inverseOuterRadius,
  // radiusRatio and coneCosine. The record must keep these neighbours in this order.
  std::memcpy(outPosition, record.position, 4 * sizeof(float));
  std::memcpy(outColour, record.colour, 4 * sizeof(float));
  std::memcpy(outSpot, record.spotDirection, 4 * sizeof(float));
}

float SgLightNode::GetIntensityAt(const CVector& point, bool weighted) const {
  const float d = (point - GetWorldOrigin()).Length();
  float falloff = 0.0f;
  // A NaN distance or radius lights nothing.
  if (d < outerRadius) {
    if (d == 0.0f) {
      falloff = 1.0f;
    } else {
      // Full light up to the inner radius, then a linear drop to 0 at the outer one: radii 5 and
      // 15 at distance 10 give 0.5. When the inner radius is not below the outer, the small span
      // avoids a division by zero and t is negative, so everything inside gets 1.
      const float span = outerRadius - innerRadius;
      const float t = (d - innerRadius) / (span <= 0.0f ? 0.001f : span);
      falloff = t < 0.0f ? 1.0f : (t > 1.0f ? 0.0f : 1.0f - t);
    }
  }
  if (!weighted) return falloff;
  // Uses the plain colour and brightness, not effectiveColour, so flicker and fade do not change
  // the answer. The spot cone is not considered either.
  return falloff * shadowFactor * brightness * std::max({colour.x, colour.y, colour.z});
}

void SgLightNode::BeginBakeCube() {
  if (!staticLight) return;
  // The handle is kept for EndBakeCube. A second call before that would overwrite it and lose the
  // first bake cube.
  savedShadowTexture = shadowTexture;
  // At least 256 a side, or the light's shadow size if that is larger.
  shadowTexture = CreateCube(std::max(shadowTexSize, kBakeMinSize), kBakeFormat);
  SceneWorld* world = GetSceneWorld();
  // On failure the saved handle stays put, so EndBakeCube is still needed to restore it.
  if (!world || shadowTexture < 0) return;
  // The flag is raised just for this render and must be lowered again before returning.
  world->SetRenderingCubeMap(true);
  world->RenderCubeMap(shadowTexture, &GetWorldOrigin(), outerRadius, 0);
  world->SetRenderingCubeMap(false);
}

void SgLightNode::EndBakeCube() {
  // Tests the same flag as BeginBakeCube, so the light must not change between static and dynamic
  // during a bake.
  if (!staticLight) return;
  ReleaseCube(shadowTexture);
  shadowTexture = savedShadowTexture;
  savedShadowTexture = -1;
}

// ---- scene XML ------------------------------------------------------------------------------

bool SgLightNode::LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!SgNode::LoadFromXml(file, node)) return false;
  CVector c;
  // Settings with derived state go through their setters, so effectiveColour, bounds and cone
  // follow the values read.
  if (ReadXmlVector(&c, node, "color")) SetColour(c);
  float f = 0.0f;
  if (ReadXmlFloat(&f, node, "brightness")) SetBrightness(f);
  if (ReadXmlFloat(&f, node, "innerRadius")) SetInnerRadius(f);
  if (ReadXmlFloat(&f, node, "outerRadius")) SetOuterRadius(f);
  CStr text;
  if (ReadXmlString(&text, node, "flicker")) SetFlicker(text);
  int n = 0;
  // Read before the static and shadow flags below, so a cube they create has the final size.
  if (ReadXmlInt(&n, node, "shadowTexSize")) SetShadowTexSize(n);
  // Case-sensitive: "spot" is no spot light.
  if (ReadXmlString(&text, node, "lightType")) SetSpot(std::strcmp(text.c_str(), "SPOT") == 0);
  if (ReadXmlFloat(&f, node, "spotAngle")) SetSpotAngle(f);
  ReadXmlFloat(&disappearTime, node, "disappearTime");
  ReadXmlFloat(&ownTtl, node, "ttl");
  ReadXmlFloat(&shadowFactor, node, "shadowFactor");
  bool on = false;
  if (ReadXmlBool(&on, node, "isStatic")) SetStatic(on);
  if (ReadXmlBool(&on, node, "isCastShadow")) SetCastShadow(on);
  // An explicit 0 clears the flag; any other value leaves it as it was.
  if (ReadXmlInt(&n, node, "isFree") && n == 0) freeFlag = false;
  // A light read from a file does not think; its server keeps it.
  StopThinking();
  // Leaves kRegThink out, so flicker and lifetime, which Think applies, are not worked into the
  // colour.
  SetRegistration(kRegDataServer);
  // No type set yet: type 0 is taken, as Render ignores a light with a negative handle.
  if (GetModelHandle() == -1) SetModelHandle(0);
  return true;
}

}  // namespace tln

// ---- the script class -----------------------------------------------------------------------

namespace tln {
namespace {

struct LightBindings {
  static void SetColor(SgLightNode& n, const CVector* c) {
    // A missing vector sets black.
    n.SetColour(c ? *c : CVector());
    if (SceneGraph* sg = GetSceneGraph()) sg->AddToRegridList(&n);
  }
  static int SetColorRGB(SgLightNode& n, lua_State* L) {
    const auto rgb = static_cast<uint32_t>(LuaToColor(L, 2));
    // Bits 16..23 are red, 8..15 green and 0..7 blue; the top byte is ignored. 0xFFFF8000 gives
    // about (1, 0.502, 0).
    n.SetColour(CVector(static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                        static_cast<float>(rgb & 0xFF) / 255.0f));
    return 0;
  }
  static double GetColorRGB(SgLightNode& n) {
    auto byte = [](float c) { return static_cast<uint32_t>(static_cast<int>(c * 255.0f)) & 0xFFu; };
    const CVector& c = n.GetColour();
    // A double holds all 32 bits exactly, so the colour reaches the script without loss.
    return static_cast<double>(0xFF000000u + byte(c.x) * 65536u + byte(c.y) * 256u + byte(c.z));
  }
  static CStr GetFlicker(SgLightNode& n) {
    const CStr& f = n.GetFlicker();
    // Shortens just the text handed to the script; the light keeps its full pattern.
    return f.Length() > SgLightNode::kMaxFlickerText ? CStr(std::string(f.c_str(), SgLightNode::kMaxFlickerText).c_str())
                                                     : f;
  }
  // Truncated; far numbers saturate and NaN gives 0.
  static void SetType(SgLightNode& n, double type) {
    // The limits are tested before the cast, which is undefined for doubles outside int's range;
    // 3.9 becomes 3.
    n.SetType(type >= 2147483647.0 ? 2147483647 : (type > -2147483648.0 ? static_cast<int>(type) : (type < 0.0 ? -2147483647 - 1 : 0)));
  }
};

using B = LightBindings;
using N = SgLightNode;

// Entries bind directly to the node where the script's types fit and go through LightBindings
// where a value needs converting. The null row ends the table and must stay last.
constinit const ScriptEntry kLightEntries[] = {
    {"SetType", 0, bind::Method<&B::SetType>, nullptr, "void", "int type", ""},
    {"GetType", 0, bind::Method<&N::GetType>, nullptr, "int", "void", ""},
    {"SetFlicker", 0, bind::Method<&N::SetFlicker>, nullptr, "void", "const char* flicker", ""},
    {"GetFlicker", 0, bind::Method<&B::GetFlicker>, nullptr, "const char*", "void", ""},
    {"SetColor", 0, bind::Method<&B::SetColor>, nullptr, "void", "CVector& color", ""},
    {"SetColorRGB", 0, bind::StackMethod<&B::SetColorRGB>, nullptr, "void", "Color color", ""},
    {"GetColor", 0, bind::Method<&N::GetColour>, nullptr, "CVector", "void", ""},
    {"GetColorRGB", 0, bind::Method<&B::GetColorRGB>, nullptr, "Color", "void", ""},
    {"SetBrightness", 0, bind::Method<&N::SetBrightness>, nullptr, "void", "float brightness", ""},
    {"GetBrightness", 0, bind::Method<&N::GetBrightness>, nullptr, "float", "void", ""},
    {"SetInnerRadius", 0, bind::Method<&N::SetInnerRadius>, nullptr, "void", "float radius", ""},
    {"GetInnerRadius", 0, bind::Method<&N::GetInnerRadius>, nullptr, "float", "void", ""},
    {"SetOuterRadius", 0, bind::Method<&N::SetOuterRadius>, nullptr, "void", "float radius", ""},
    {"GetOuterRadius", 0, bind::Method<&N::GetOuterRadius>, nullptr, "float", "void", ""},
    {"SetSpotAngle", 0, bind::Method<&N::SetSpotAngle>, nullptr, "void", "float angle", ""},
    {"GetSpotAngle", 0, bind::Method<&N::GetSpotAngle>, nullptr, "float", "void", ""},
    {"SetShadowFactor", 0, bind::Method<&N::SetShadowFactor>, nullptr, "void", "float factor", ""},
    {"GetShadowFactor", 0, bind::Method<&N::GetShadowFactor>, nullptr, "float", "void", ""},
    {"SetIsStaticLight", 0, bind::Method<&N::SetStatic>, nullptr, "void", "bool isStatic", ""},
    {"GetIsStaticLight", 0, bind::Method<&N::IsStaticLight>, nullptr, "bool", "void", ""},
    {"SetIsCastShadow", 0, bind::Method<&N::SetCastShadow>, nullptr, "void", "bool isCastShadow", ""},
    {"GetIsCastShadow", 0, bind::Method<&N::IsCastShadow>, nullptr, "bool", "void", ""},
    {"SetShadowTexSize", 0, bind::Method<&N::SetShadowTexSize>, nullptr, "void", "int size", ""},
    {"GetShadowTexSize", 0, bind::Method<&N::GetShadowTexSize>, nullptr, "int", "void", ""},
    {"SetLightOn", 0, bind::Method<&N::SetLightOn>, nullptr, "void", "bool on", ""},
    {"GetLightOn", 0, bind::Method<&N::GetLightOn>, nullptr, "bool", "void", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Scripts create lights through Create, and the entries above become the class's functions.
constinit Class g_classSgLightNode =
    MakeClass("SgLightNode", sizeof(SgLightNode), &SgLightNode::Create, &SgNodeKindParentClass, kLightEntries);

}  // namespace tln
