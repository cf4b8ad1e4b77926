// The engine's kernel composition: the scene's classes first, then the engine configuration
// with its console, the file server and the script server.
#include "engine/core/KernelParts.h"

#include "engine/ai/ObjContainer.h"
#include "engine/compose/FileParts.h"
#include "engine/compose/ScriptParts.h"
#include "engine/console/ConsoleImp.h"
#include "engine/console/EngineConfig.h"
#include "engine/scene/SceneClasses.h"

namespace tln {
namespace {

bool PackagesFirst() {
  return g_Kernel && g_Kernel->m_engineCfg && g_Kernel->m_engineCfg->UseGdpBeforeNativeFiles.GetBool();
}

void RegisterClasses(ClassManager& classes) {
  Class* const* scene = KernelSceneClasses();
  for (int i = 0; i < kKernelSceneClassCount; ++i) classes.RegisterClass(scene[i]);
  compose::RegisterScriptClasses(classes);
}

void CreateServices(Kernel& kernel) {
  // The file server asks the configuration which comes first, packages or plain folders.
  fs::FileServer::SetPackagesFirstQuery(&PackagesFirst);
  // The game logic hears of every variable the console sets.
  ConsoleImp::SetVariableListener(&ai::ObjContainer::ChangeConsoleVar);
  kernel.m_engineCfg = new EngineConfig();
  if (!kernel.m_engineCfg) FatalStop("Kernel -- cannot create the core services");
  compose::CreateFileServer(kernel);
  compose::CreateScriptServer(kernel);
}

void DestroyServices(Kernel& kernel) {
  delete kernel.m_engineCfg;
  kernel.m_engineCfg = nullptr;
  compose::DestroyFileServer(kernel);
  compose::DestroyScriptServer(kernel);
}

}  // namespace

const KernelComposition g_kernelComposition = {&RegisterClasses, &CreateServices, &DestroyServices,
                                               &compose::InitFileServer, &compose::CreateXmlFile};

}  // namespace tln
