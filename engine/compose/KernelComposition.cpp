// The engine's kernel composition: the scene's classes first (the terrain's among them), then
// the engine configuration with its console (answered by the client, heard by the game logic),
// the scene's world (the client's), the file server and the script server.
#include "engine/core/KernelParts.h"

#include "ai/ObjContainer.h"
#include "engine/client/Client.h"
#include "engine/compose/ConsoleParts.h"
#include "engine/console/ConsoleImp.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/SceneClasses.h"
#include "engine/scene/SceneWorld.h"
#include "engine/world/World.h"

namespace tln {
namespace {

void RegisterClasses(ClassManager& classes) {
  SetSceneTerrainClass(&Landscape::StaticClass());
  Class* const* scene = KernelSceneClasses();
  for (int i = 0; i < kKernelSceneClassCount; ++i) classes.RegisterClass(scene[i]);
  compose::RegisterScriptClasses(classes);
}

// The engine configuration's model ids and ground heights are the client's.
const EngineConfigAnswers kClientAnswers{&ClientModelId, &ClientGroundHeight};
// The scene's world is the client's.
SceneWorld* ClientSceneWorld() { return GetClientWorld(); }

void CreateServices(Kernel& kernel) {
  // The game logic hears of every variable the console sets.
  ConsoleImp::SetVariableListener(&ai::ObjContainer::ChangeConsoleVar);
  SetEngineConfigAnswers(&kClientAnswers);
  SetSceneWorldQuery(&ClientSceneWorld);
  compose::CreateConsoleServices(kernel);
}

}  // namespace

const KernelComposition g_kernelComposition = {&RegisterClasses, &CreateServices, &compose::DestroyConsoleServices,
                                               &compose::InitFileServer, &compose::CreateXmlFile};

}  // namespace tln
