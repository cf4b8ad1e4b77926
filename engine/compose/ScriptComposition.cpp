// A kernel with the file server and the script server, and no configuration or console (for
// the script layer's test programs and tools).
#include "engine/core/KernelParts.h"

#include "engine/compose/ScriptParts.h"

namespace tln {

const KernelComposition g_kernelComposition = {&compose::RegisterScriptClasses, &compose::CreateFileAndScriptServers,
                                               &compose::DestroyFileAndScriptServers, &compose::InitFileServer,
                                               &compose::CreateXmlFile};

}  // namespace tln
