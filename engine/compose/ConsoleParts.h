#pragma once
// The console layer's part of a kernel composition: the engine configuration with its console,
// which also tells the file server whether packages come first.
#include "core/Kernel.h"
#include "engine/compose/ScriptParts.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Assertion.h"
#include "engine/file/FileServer.h"

namespace tln::compose {

inline bool PackagesFirst() {
  return g_Kernel && g_Kernel->m_engineCfg && g_Kernel->m_engineCfg->UseGdpBeforeNativeFiles.GetBool();
}

inline void CreateEngineConfig(Kernel& kernel) {
  fs::FileServer::SetPackagesFirstQuery(&PackagesFirst);
  kernel.m_engineCfg = new EngineConfig();
  if (!kernel.m_engineCfg) FatalStop("Kernel -- cannot create the core services");
}

inline void DestroyEngineConfig(Kernel& kernel) {
  delete kernel.m_engineCfg;
  kernel.m_engineCfg = nullptr;
}

// The configuration, the file server and the script server; taken down in the same order.
inline void CreateConsoleServices(Kernel& kernel) {
  CreateEngineConfig(kernel);
  CreateFileAndScriptServers(kernel);
}

inline void DestroyConsoleServices(Kernel& kernel) {
  DestroyEngineConfig(kernel);
  DestroyFileAndScriptServers(kernel);
}

}  // namespace tln::compose
