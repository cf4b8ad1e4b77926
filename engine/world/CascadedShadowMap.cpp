/*
 * Fits light cameras to slices of the viewer's volume and hands the resulting matrices and
 * distances to the shaders. Update does this for several splits, SetCamera and FitToSphere for
 * one; all end in BuildCurrentSplit, which turns the shared view, projection and crop into the
 * stored result of the split m_current selects. The shared matrices therefore belong to the latest
 * fit, while the results of each split stay in m_splits. The setters at the end only read this
 * state, so a fit has to come first.
 */
#include "engine/world/CascadedShadowMap.h"

#include <algorithm>
#include <cmath>

#include "engine/console/EngineConfig.h"
#include "engine/core/RendererReach.h"
#include "engine/landscape/Landscape.h"
#include "engine/world/World.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

// Where splits 1..4 begin, in cells; the last split ends at the shadow distance.
constexpr float kSplitCells[4] = {5.0f, 24.0f, 55.0f, 125.0f};
constexpr float kSplitBias[4] = {0.0005f, 0.0015f, 0.003f, 0.004f};
constexpr float kSingleSplitBias = 0.002f;
// The model renderers' render states the splits fill.
constexpr int kStateMatrices = 6;
// SetRenderStates writes the fade terms to this state and SetDepthBias writes the bias to the same
// one, so the order of those calls on one effect matters.
constexpr int kStateFade = 58;
constexpr int kStatePlanes = 59;

// World positions to texture coordinates: y flips, both axes move into 0..1.
constexpr Matrix44 kTextureBias(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);

// A parameter handle of 0 means the shader lacks that name, and the value is dropped.
void Set(IRendererShader* s, const char* name, const float* v) {
  if (!s) return;
  if (const int p = s->GetParameter(name)) s->SetVector(p, v);
}

}  // namespace

// The pointers lead into this object's own m_splits and are set only here, so refitting a split
// needs no update of the table. A memberwise copy would still point at the source object.
CascadedShadowMap::CascadedShadowMap() {
  for (int i = 0; i < kMaxSplits; ++i) m_textureMatrices[i] = &m_splits[i].textureMatrix;
}

// The inverse of a view matrix is the camera's world matrix, whose fourth row is the eye position.
// Call it after m_view has its final value.
void CascadedShadowMap::TakePosition() {
  Matrix44 camera;
  D3DXMatrixInverse(&camera, nullptr, &m_view);
  m_position = CVector(camera._41, camera._42, camera._43);
}

// Slices follow each other without gaps, each starting where the last one ended. With a cell size
// of 2, three splits and a distance of 200, they end at 10, 48 and 200.
void CascadedShadowMap::Update(const Matrix44& camera, const Matrix44& projection, const CVector& direction,
                               float distance, int count) {
  m_count = std::clamp(count, 1, kMaxSplits);
  m_distance = distance;
  m_position = CVector(camera._41, camera._42, camera._43);
  m_crop.SetIdentity();
  float w = 0.0f;
  float h = 0.0f;
  float zNear = 0.0f;
  float zFar = 0.0f;
  bool perspective = true;
  GetProjectionParams(projection, w, h, zNear, zFar, perspective);
  const float cell = Landscape::CellSize();
  // A projection without a near distance has no rectangle to scale from.
  const float unit = zNear > 0.0f ? zNear : 1.0f;
  float d0 = zNear;
  for (int i = 0; i < m_count; ++i) {
    const float d1 = i < m_count - 1 ? cell * kSplitCells[i] : m_distance;
    // The projection's rectangle is measured at the near distance and grows in proportion to
    // depth: with a near distance of 0.5, a slice end at 10 scales it by 20.
    const float s0 = d0 / unit;
    const float s1 = perspective ? d1 / unit : 1.0f;
    CVector corners[8];
    // Bit 0 of k picks the side in x and bit 1 the side in y. Near corners fill 0..3 and far
    // corners 4..7, all moved into world space.
    for (int k = 0; k < 4; ++k) {
      const float x = (k & 1) ? w * 0.5f : -w * 0.5f;
      const float y = (k & 2) ? h * 0.5f : -h * 0.5f;
      const CVector nearCorner(x * s0, y * s0, d0);
      const CVector farCorner(x * s1, y * s1, d1);
      D3DXVec3TransformCoord(&corners[k], &nearCorner, &camera);
      D3DXVec3TransformCoord(&corners[k + 4], &farCorner, &camera);
    }
    m_current = i;
    // Each fit overwrites the shared matrices, so the split has to be built from them before the
    // next turn of the loop.
    FitLightCamera(direction, 100.0f * cell, corners);
    BuildCurrentSplit();
    d0 = d1;
  }
  // Only the selection returns to split 0; m_view, m_projection and m_position still describe the
  // last split fitted.
  m_current = 0;
}

// Works in two steps: aim a view at the centre of the corners, then measure them in light space to
// size the projection and centre the view. The direction must not be zero, since it is normalized.
void CascadedShadowMap::FitLightCamera(const CVector& direction, float distance, const CVector corners[8]) {
  CVector dir = direction;
  dir.Normalize();
  CVector centre;
  for (int i = 0; i < 8; ++i) centre += corners[i];
  centre *= 0.125f;
  // Near the vertical the y hint leaves the look-at no side axis.
  const CVector up = std::fabs(dir.y) > 0.999f ? CVector(0.0f, 0.0f, 1.0f) : CVector(0.0f, 1.0f, 0.0f);
  // The eye is placed along dir from the centre, so direction points towards the light, not away
  // from it.
  m_view.LookAtLH(centre + dir * distance, centre, up);

  Matrix44 provisional;
  provisional._33 = 0.01001001f;
  provisional._43 = -0.001001001f;
  Matrix44 viewProj;
  D3DXMatrixMultiply(&viewProj, &m_view, &provisional);
  float minX = 0.0f;
  float maxX = 0.0f;
  float minY = 0.0f;
  float maxY = 0.0f;
  for (int i = 0; i < 8; ++i) {
    CVector p;
    D3DXVec3TransformCoord(&p, &corners[i], &viewProj);
    // The first corner seeds all four bounds; otherwise the starting zeros would count as a point
    // of the slice.
    if (i == 0 || p.x < minX) minX = p.x;
    if (i == 0 || p.x > maxX) maxX = p.x;
    if (i == 0 || p.y < minY) minY = p.y;
    if (i == 0 || p.y > maxY) maxY = p.y;
  }
  // Corners that coincide would give an infinite scale.
  const float width = std::max((maxX - minX) * 1.01f, 1e-6f);
  const float height = std::max((maxY - minY) * 1.01f, 1e-6f);
  const float f = 3.0f * distance;
  // An orthographic depth range from 0.1 to three times the distance, mapped to 0..1. With a
  // distance of 200 the range ends at 600 and the slice centre lies at depth 200.
  m_projection = Matrix44(2.0f / width, 0, 0, 0, 0, 2.0f / height, 0, 0, 0, 0, 1.0f / (f - 0.1f), 0, 0, 0,
                          0.1f / (0.1f - f), 1);
  // Moves the measured rectangle onto the view axis. Bounds of -3 and 5 shift x by -1, so the
  // corners span -4..4 inside a width of 8.08.
  m_view._41 -= (minX + maxX) * 0.5f;
  m_view._42 -= (minY + maxY) * 0.5f;
  D3DXMatrixMultiply(&m_viewProjection, &m_view, &m_projection);
  TakePosition();
}

// Vectors are rows, so the products read left to right: world to light clip space, crop, texture
// range, strip. Needs m_count and m_current set beforehand.
void CascadedShadowMap::BuildCurrentSplit() {
  Split& split = m_splits[m_current];
  D3DXMatrixMultiply(&split.lightViewProj, &m_viewProjection, &m_crop);
  Matrix44 atlas;
  // Squeezes u into the split's strip: split 2 of 4 covers 0.5 to 0.75. The terms not set here
  // must come from a default Matrix44 that is the identity.
  atlas._11 = 1.0f / float(m_count);
  atlas._41 = float(m_current) / float(m_count);
  Matrix44 biased;
  D3DXMatrixMultiply(&biased, &split.lightViewProj, &kTextureBias);
  D3DXMatrixMultiply(&split.textureMatrix, &biased, &atlas);
  Matrix44 camera;
  D3DXMatrixInverse(&camera, nullptr, &m_view);
  split.frustum.BuildFromCamera(m_projection, camera);
}

// The count and index are reset before the build, so the single split covers the whole texture.
void CascadedShadowMap::SetCamera(const Matrix44& view, const Matrix44& projection, float distance) {
  m_view = view;
  m_projection = projection;
  D3DXMatrixMultiply(&m_viewProjection, &m_view, &m_projection);
  m_distance = distance;
  m_current = 0;
  m_count = 1;
  TakePosition();
  m_crop.SetIdentity();
  BuildCurrentSplit();
}

// Despite the name, the fit is to the bounding rectangle of the points as seen from the light. The
// one distance serves both as the light's distance from their centre and as the shadow distance.
void CascadedShadowMap::FitToSphere(const CVector& direction, float distance, const CVector corners[8]) {
  FitLightCamera(direction, distance, corners);
  m_distance = distance;
  m_crop.SetIdentity();
  m_current = 0;
  m_count = 1;
  BuildCurrentSplit();
}

// The split keeps the moved matrices while the shared view is restored, so offsets don't add up:
// two calls with dx = 1 leave the split moved by 1, not 2.
void CascadedShadowMap::OffsetCamera(float dx, float dy) {
  const Matrix44 kept = m_view;
  m_view._41 += dx;
  m_view._42 += dy;
  D3DXMatrixMultiply(&m_viewProjection, &m_view, &m_projection);
  BuildCurrentSplit();
  m_view = kept;
  D3DXMatrixMultiply(&m_viewProjection, &m_view, &m_projection);
}

void CascadedShadowMap::SetCurrentSplit(int index) { m_current = std::clamp(index, 0, kMaxSplits - 1); }

// Compares with the start distances whatever the split count is. With a cell size of 2, split 1
// starts at 10, and a distance of exactly 10 is not beyond it.
bool CascadedShadowMap::IsBeyondSplit(int split, float distance) const {
  if (split == 0) return true;
  if (split < 0 || split > kMaxSplits) return false;
  return distance > Landscape::CellSize() * kSplitCells[split - 1];
}

float CascadedShadowMap::GetDepthBias() const { return m_count == 1 ? kSingleSplitBias : kSplitBias[m_current]; }

void CascadedShadowMap::GetFadeTerms(float& a, float& b) const {
  float f = ReadCfgFloat(&EngineConfig::lsShadowDisapearDistance, 0.5f);
  // Tested before the clamp because a NaN compares false with both bounds and would pass through
  // it.
  if (!std::isfinite(f)) f = 0.5f;
  f = std::clamp(f, 0.0f, 1.0f);
  // With a distance of 100 and f = 0.5, a is 0.02 and b is 1, so the fade is 0 at 50 and 1 at 100.
  // The small constant keeps the divisor above zero when f is 1.
  a = 1.0f / (m_distance * (1.0f - f + 1.1920929e-7f));
  b = f * m_distance * a;
}

void CascadedShadowMap::GetPlanesDist(float out[4]) const {
  const float cell = Landscape::CellSize();
  // With two splits, a cell size of 2 and a distance of 200, this gives 10, 200, -1, -1.
  for (int i = 0; i < 4; ++i) out[i] = i < m_count - 1 ? cell * kSplitCells[i] : i == m_count - 1 ? m_distance : -1.0f;
}

// The view constants come from the renderer's present camera, so that must be set before the call.
// Without a renderer they are left alone, but the fade terms and matrices are still sent. Either
// shader may be null.
void CascadedShadowMap::SetShaderParams(IRendererShader* vs, IRendererShader* ps) const {
  if (vs) {
    if (IRenderer* renderer = CurrentRenderer()) {
      CMatrix view;
      CMatrix projection;
      renderer->GetViewMatrix(&view);
      renderer->GetProjectionMatrix(&projection);
      Matrix44 viewProj;
      D3DXMatrixMultiply(&viewProj, &view, &projection);
      if (const int p = vs->GetParameter("mViewProj")) vs->SetMatrix(p, &viewProj);
      if (const int p = vs->GetParameter("mView")) vs->SetMatrix(p, &view);
      const CVector eye = renderer->GetCameraPosition();
      const float position[4] = {eye.x, eye.y, eye.z, 1.0f};
      Set(vs, "ViewPos", position);
    }
    float fade[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    GetFadeTerms(fade[0], fade[1]);
    Set(vs, "shadowParams", fade);
    if (const int p = vs->GetParameter("g_ShadowMapMatrix")) vs->SetMatrixArray(p, m_textureMatrices, m_count);
  }
  float planes[4];
  GetPlanesDist(planes);
  Set(ps, "planesDist", planes);
}

void CascadedShadowMap::SetRenderStates(IEffect* effect) const {
  if (!effect) return;
  if (effect->HasParameter(kStatePlanes)) {
    float planes[4];
    GetPlanesDist(planes);
    effect->SetVector(kStatePlanes, planes);
  }
  if (effect->HasParameter(kStateFade)) {
    float fade[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    GetFadeTerms(fade[0], fade[1]);
    effect->SetVector(kStateFade, fade);
  }
  if (effect->HasParameter(kStateMatrices)) effect->SetMatrixPointerArray(kStateMatrices, m_textureMatrices, m_count);
}

void CascadedShadowMap::SetDepthBias(IEffect* effect) const {
  if (effect && effect->HasParameter(kStateFade)) effect->SetFloat(kStateFade, GetDepthBias());
}

}  // namespace tln
