// The renderer calls of the terrain's water, its shore waves and the roads.
#include "platform/renderer/RecordingRenderer.h"

namespace tln::render {

void RecordingRenderer::SetTextureTransformFlags(int stage, int flags) {
  Record("SetTextureTransformFlags(%d, %d)", stage, flags);
}

void RecordingRenderer::SetTextureMatrix(int stage, const Matrix44& m) {
  Record("SetTextureMatrix(%d, %g, %g, %g, %g, %g, %g)", stage, double(m._11), double(m._12), double(m._21),
         double(m._22), double(m._31), double(m._32));
}

}  // namespace tln::render
