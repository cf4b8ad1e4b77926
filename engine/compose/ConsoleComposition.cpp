// A kernel with the engine configuration and its console, the file server and the script
// server, and nothing of the layers above (for the console's test programs): no game logic
// hears of the variables set.
#include "engine/core/KernelParts.h"

#include "engine/compose/ConsoleParts.h"

namespace tln {

const KernelComposition g_kernelComposition = {&compose::RegisterScriptClasses, &compose::CreateConsoleServices,
                                               &compose::DestroyConsoleServices, &compose::InitFileServer,
                                               &compose::CreateXmlFile};

}  // namespace tln
