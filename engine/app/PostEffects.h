#pragma once
// The full-screen passes over the finished 3D frame, before the interface: glow of the glowing
// models and particles, the particles that sample the frame, bloom, colour correction from the
// frame's histogram, black and white, motion blur, a flash at a world position and a fade to
// black. Each works on a copy of the back buffer or on render targets and draws one quad over
// the whole target. The set of targets and shaders is fixed at construction by r_enableFFP,
// g_motionBlur, g_glow, g_bloom and the renderer's shader capability; a pass whose targets or
// shaders were not made is skipped. Scripts reach the object as "PostEffects" through the
// application's "GetPostEffects". Main thread only.
#include <cstdint>

#include "core/maths.h"
#include "core/rtClass.h"
#include "engine/script/Scriptable.h"

namespace tln {

class IRendererShader;

class PostEffects : public IScriptable {
 public:
  static constexpr int kLevels = 256;

  // Without a renderer nothing is made and every pass does nothing.
  PostEffects();
  ~PostEffects() override;
  PostEffects(const PostEffects&) = delete;
  PostEffects& operator=(const PostEffects&) = delete;

  TLN_DECLARE_CLASS()

  // The passes, in the order the game calls them.
  virtual void BeginFrame();
  virtual void RenderGlow();
  virtual void RenderRefraction();
  virtual void RenderBloom();
  // Counts of the copied frame's red, green and blue levels, added to the arrays.
  virtual void BuildHistogram(int* red, int* green, int* blue);
  // black and white: the lowest and the highest level whose largest channel count is above
  // 1% of the peak; each left as it is when there is none.
  virtual void ComputeLevels(const int* red, const int* green, const int* blue, CVector* black, CVector* white);
  virtual void SetInBlack(const CVector& black) { m_inBlack = black; }
  virtual void SetInWhite(const CVector& white) { m_inWhite = white; }
  void SetGamma(const CVector& gamma) { m_gamma = gamma; }
  void SetColorCorrection(const CVector& black, const CVector& white, const CVector& gamma) {
    m_inBlack = black;
    m_inWhite = white;
    m_gamma = gamma;
  }
  virtual void RenderColorCorrection();
  virtual void RenderBlackAndWhite(float amount);
  // Nothing for alpha 0; else the history over the frame, then the frame into the history.
  virtual void RenderMotionBlur(uint8_t alpha);
  virtual void RenderFlash(const CVector& worldPosition, const CVector& colour);
  // Black over the whole screen at alpha 0 (nothing) to 1.
  virtual void RenderFade(float alpha);
  virtual void EndFrame();
  // passes (0 .. 10) horizontal and vertical draws from source through targetA and targetB,
  // ending in targetB; nothing when a handle is negative.
  void Blur(int source, int targetA, int targetB, int passes);

  int GetSceneTexture() const { return m_sceneCopy; }
  const CVector& GetInBlack() const { return m_inBlack; }
  const CVector& GetInWhite() const { return m_inWhite; }
  const CVector& GetGamma() const { return m_gamma; }
  int GetBlurTarget(int i) const { return i >= 0 && i < 4 ? m_blurTarget[i] : -1; }
  int GetGlowTarget() const { return m_glowTarget; }
  int GetMotionHistory() const { return m_motionHistory; }
  bool IsSceneStale() const { return m_sceneStale; }

 private:
  // The scene copy from the back buffer when it is stale.
  void Refresh();
  // The models' and particles' glow passes with the glow states.
  void DrawGlowing();
  static IRendererShader* Shader(const char* file, const char* entry, int kind);
  void ReleaseScreenTextures();
  void CreateScreenTextures();

  int m_blurTarget[4] = {-1, -1, -1, -1};
  int m_sceneCopy = -1;
  int m_motionHistory = -1;
  int m_glowTarget = -1;
  int m_histogramTexture = -1;
  int m_width = 0;
  int m_height = 0;
  IRendererShader* m_downsampleVS = nullptr;
  IRendererShader* m_downsamplePS = nullptr;
  IRendererShader* m_blurVS = nullptr;
  IRendererShader* m_blurPS = nullptr;
  IRendererShader* m_compositeVS = nullptr;
  IRendererShader* m_compositePS = nullptr;
  IRendererShader* m_quadVS = nullptr;
  IRendererShader* m_blackWhitePS = nullptr;
  IRendererShader* m_flashPS = nullptr;
  IRendererShader* m_fadePS = nullptr;
  IRendererShader* m_colorCorrectionPS = nullptr;
  bool m_sceneStale = false;
  CVector m_inBlack = CVector(0.0f, 0.0f, 0.0f);
  CVector m_inWhite = CVector(255.0f, 255.0f, 255.0f);
  CVector m_gamma = CVector(1.0f, 1.0f, 1.0f);
};

// A render-state scope of the full-screen passes: mode is the blending of the draws inside it
// (0 opaque, 2 alpha blending, 16 additive), the blending before it back at the pop.
class IRenderer;
void PushPassState(IRenderer* renderer, int mode);
void PopPassState(IRenderer* renderer);

extern Class g_classPostEffects;
inline Class& PostEffects::StaticClass() { return g_classPostEffects; }

}  // namespace tln
