// The core's own kernel: memory, classes, named objects, timer and log, and no service of a
// layer above (for the test programs of the core and the maths).
#include "engine/core/KernelParts.h"

namespace tln {

const KernelComposition g_kernelComposition = {nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace tln
