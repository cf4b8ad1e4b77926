// The renderer calls of the terrain's water, its shore waves and the roads.
#include "platform/renderer/RecordingRenderer.h"

namespace tln::render {

void RecordingRenderer::SetTextureTransformFlags(int stage, int flags) {
  Record("SetTextureTransformFlags(%d, %d)", stage, flags);
  if (stage < 0 || stage >= kFixedStages || m_ffp.texTransform[stage] == flags) return;
  m_ffp.texTransform[stage] = flags;
  Bump(FixedFunctionState::kStages);
}

void RecordingRenderer::SetTextureMatrix(int stage, const Matrix44& m) {
  Record("SetTextureMatrix(%d, %g, %g, %g, %g, %g, %g)", stage, double(m._11), double(m._12), double(m._21),
         double(m._22), double(m._31), double(m._32));
  if (stage < 0 || stage >= kFixedStages) return;
  m_ffp.texMatrix[stage] = m;
  Bump(FixedFunctionState::kStages);
}

}  // namespace tln::render
