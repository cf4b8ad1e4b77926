#pragma once
// The application's full-screen post-processing passes, run in the order the game's rendering
// pass asks for them.
// Placeholder: least form until the post-processing passes land: Fade draws black over the
// screen and ComputeLevels measures the histograms; the other passes draw nothing.
#include <cstdint>

#include "core/maths.h"

namespace tln {

class PostEffects {
 public:
  static constexpr int kLevels = 256;

  PostEffects() = default;
  virtual ~PostEffects() = default;
  PostEffects(const PostEffects&) = delete;
  PostEffects& operator=(const PostEffects&) = delete;

  virtual void BeginFrame() {}
  virtual void Glow() {}
  virtual void RenderDeferredParticles() {}
  virtual void Bloom() {}
  // Fills the three histograms of the frame's red, green and blue levels.
  virtual void ComputeHistograms(int* /*red*/, int* /*green*/, int* /*blue*/) {}
  // Per channel the darkest and the brightest level whose count exceeds 1% of the channel's
  // peak; a channel with no such level keeps the values passed in.
  virtual void ComputeLevels(const int* red, const int* green, const int* blue, CVector* black, CVector* white);
  virtual void SetInBlack(const CVector& /*black*/) {}
  virtual void SetInWhite(const CVector& /*white*/) {}
  virtual void ApplyColorCorrection() {}
  virtual void MotionBlur(uint8_t /*alpha*/) {}
  virtual void DrawFlash(const CVector& /*worldPos*/, const CVector& /*colour*/) {}
  // Black over the whole screen with alpha 0 (nothing) to 1 (black).
  virtual void Fade(float alpha);
  virtual void EndFrame() {}
};

}  // namespace tln
