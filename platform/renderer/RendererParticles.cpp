// What the particle drawing asks of the renderer beyond the other draws.
#include "platform/renderer/RecordingRenderer.h"

namespace tln::render {

bool RecordingRenderer::IsTextureSelfTimed(const int* handle) {
  Record("IsTextureSelfTimed(%s)", HandleText(handle).c_str());
  // Every texture here holds one image: the caller's phase is the only clock.
  return false;
}

void RecordingRenderer::SetColorWriteMask(int mask) {
  Record("SetColorWriteMask(%d)", mask);
  m_colorMask = unsigned(mask) & 0xFu;
}

int RecordingRenderer::GetDynamicCapacity(int buffer) {
  Record("GetDynamicCapacity(%d)", buffer);
  const Buffer* b = FindBuffer(buffer, false);
  return b && b->dynamic ? b->count : 0;
}

}  // namespace tln::render
