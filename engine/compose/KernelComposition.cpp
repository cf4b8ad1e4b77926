// The engine's kernel composition: the scene's classes first, then the engine configuration
// with its console, the file server and the script server.
#include "engine/core/KernelParts.h"

#include "ai/ObjContainer.h"
#include "engine/compose/ConsoleParts.h"
#include "engine/console/ConsoleImp.h"
#include "engine/scene/SceneClasses.h"

namespace tln {
namespace {

void RegisterClasses(ClassManager& classes) {
  Class* const* scene = KernelSceneClasses();
  for (int i = 0; i < kKernelSceneClassCount; ++i) classes.RegisterClass(scene[i]);
  compose::RegisterScriptClasses(classes);
}

void CreateServices(Kernel& kernel) {
  // The game logic hears of every variable the console sets.
  ConsoleImp::SetVariableListener(&ai::ObjContainer::ChangeConsoleVar);
  compose::CreateConsoleServices(kernel);
}

}  // namespace

const KernelComposition g_kernelComposition = {&RegisterClasses, &CreateServices, &compose::DestroyConsoleServices,
                                               &compose::InitFileServer, &compose::CreateXmlFile};

}  // namespace tln
