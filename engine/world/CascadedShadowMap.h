#pragma once
// The sun's shadow-map splits: up to four slices of the camera's view volume, each with an
// orthographic light camera fitted around it, a texture matrix into its strip of the one shadow
// texture (the splits lie side by side) and a culling frustum for what is drawn into it. The
// terrain, the grass and the model passes read the matrices and split distances. The bake and
// the cube maps use one split taken from a given camera or fitted to given points.
#include "core/maths.h"
#include "engine/scene/ClipVolume.h"

namespace tln {

class IEffect;
class IRendererShader;

class CascadedShadowMap {
 public:
  static constexpr int kMaxSplits = 4;

  CascadedShadowMap();

  // Refits every split to the camera (its world matrix) and projection, for the light direction,
  // the shadow distance and the split count (clamped to 1..4); split 0 is current afterwards.
  void Update(const Matrix44& camera, const Matrix44& projection, const CVector& direction, float distance,
              int count);
  // One split taken from a given camera.
  void SetCamera(const Matrix44& view, const Matrix44& projection, float distance);
  // One split fitted around eight corner points.
  void FitToSphere(const CVector& direction, float distance, const CVector corners[8]);
  // Rebuilds the current split with the view moved by (dx, dy) in light space, then puts the
  // view back.
  void OffsetCamera(float dx, float dy);

  // Clamped to 0..3.
  void SetCurrentSplit(int index);
  int GetCurrentSplit() const { return m_current; }
  int GetSplitCount() const { return m_count; }
  // Of the current split.
  const Matrix44& GetLightViewProj() const { return m_splits[m_current].lightViewProj; }
  const Matrix44& GetShadowTexMatrix() const { return m_splits[m_current].textureMatrix; }
  ClipVolume* GetLightFrustum() { return &m_splits[m_current].frustum; }
  const Matrix44& GetSplitTexMatrix(int split) const { return m_splits[split].textureMatrix; }
  float GetFarDistance() const { return m_distance; }
  // Whether split k starts before distance d: always for 0, never below 0.
  bool IsBeyondSplit(int split, float distance) const;
  // The depth bias the current split is drawn with.
  float GetDepthBias() const;
  // The fade terms: x * a - b runs from 0 at lsShadowDisapearDistance x D to 1 at D.
  void GetFadeTerms(float& a, float& b) const;
  // The far end of each split (-1 for splits not in use).
  void GetPlanesDist(float out[4]) const;
  // The shadow-receiving constants of the terrain and grass passes.
  void SetShaderParams(IRendererShader* vertexShader, IRendererShader* pixelShader) const;
  // The same for a model renderer's effect, each state set only when the effect has it: 59 the
  // split distances, 58 the fade terms (a, b, 0), 6 the splits' texture matrices.
  void SetRenderStates(IEffect* effect) const;
  // State 58 of the effect: the current split's depth bias, when the effect has it.
  void SetDepthBias(IEffect* effect) const;

  const Matrix44& GetView() const { return m_view; }
  const Matrix44& GetProjection() const { return m_projection; }
  const Matrix44& GetViewProjection() const { return m_viewProjection; }
  const CVector& GetPosition() const { return m_position; }

 private:
  struct Split {
    Matrix44 lightViewProj;
    Matrix44 textureMatrix;
    ClipVolume frustum;
  };
  void FitLightCamera(const CVector& direction, float distance, const CVector corners[8]);
  void BuildCurrentSplit();
  void TakePosition();

  Matrix44 m_view;
  Matrix44 m_projection;
  Matrix44 m_viewProjection;
  CVector m_position;
  float m_distance = 100.0f;
  Matrix44 m_crop;
  Split m_splits[kMaxSplits];
  int m_current = 0;
  int m_count = 1;
  const Matrix44* m_textureMatrices[kMaxSplits] = {};
};

}  // namespace tln
