/*
 * Holds the frame's fixed-function flag, off until the setter changes it.
 */
#include "engine/scene/FixedFunction.h"

namespace tln {

bool g_fixedFunctionFrame = false;

void SetFixedFunctionFrame(bool on) { g_fixedFunctionFrame = on; }

}  // namespace tln
