// A kernel with the file server and no configuration (for the file layer's test programs and
// tools): packages come first only where the program installs its own query.
#include "engine/core/KernelParts.h"

#include "engine/compose/FileParts.h"

namespace tln {

const KernelComposition g_kernelComposition = {nullptr, &compose::CreateFileServer, &compose::DestroyFileServer,
                                               &compose::InitFileServer, &compose::CreateXmlFile};

}  // namespace tln
