// A kernel with the file server and the script server, and no configuration or console (for
// the script layer's test programs and tools).
#include "engine/core/KernelParts.h"

#include "engine/compose/FileParts.h"
#include "engine/compose/ScriptParts.h"

namespace tln {
namespace {

void CreateServices(Kernel& kernel) {
  compose::CreateFileServer(kernel);
  compose::CreateScriptServer(kernel);
}

void DestroyServices(Kernel& kernel) {
  compose::DestroyFileServer(kernel);
  compose::DestroyScriptServer(kernel);
}

}  // namespace

const KernelComposition g_kernelComposition = {&compose::RegisterScriptClasses, &CreateServices, &DestroyServices,
                                               &compose::InitFileServer, &compose::CreateXmlFile};

}  // namespace tln
