#include "engine/scene/FixedFunction.h"

namespace tln {
namespace {

// Main thread only, as every reader is.
bool g_fixedFunctionFrame = false;

}  // namespace

bool IsFixedFunctionFrame() { return g_fixedFunctionFrame; }
void SetFixedFunctionFrame(bool on) { g_fixedFunctionFrame = on; }

}  // namespace tln
