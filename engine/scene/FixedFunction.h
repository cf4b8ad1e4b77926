#pragma once
// The frame's fixed-function flag: each scene draw starts by copying r_enableFFP into it, and
// material, render-block and technique code take their fixed-function paths while it is set.
// The world's render copies it at the start of each frame.

namespace tln {

// Main thread only, as every reader is; read on every material draw, hence inline.
extern bool g_fixedFunctionFrame;

inline bool IsFixedFunctionFrame() { return g_fixedFunctionFrame; }
void SetFixedFunctionFrame(bool on);

}  // namespace tln
