#pragma once
// The script layer's part of a kernel composition: the object class and the script server,
// created initialised and registered as "script server".
#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "engine/compose/FileParts.h"
#include "engine/core/Assertion.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/Scriptable.h"

namespace tln::compose {

inline void RegisterScriptClasses(ClassManager& classes) { classes.RegisterClass(&Object::StaticClass()); }

inline void CreateScriptServer(Kernel& kernel) {
  kernel.m_classManager->RegisterClass(&ScriptServer::StaticClass());
  kernel.m_scriptServer = static_cast<ScriptServer*>(ScriptServer::StaticClass().CreateObject());
  if (!kernel.m_scriptServer) FatalStop("Kernel -- cannot create the script server");
  kernel.m_scriptServer->AddRef();
  kernel.m_scriptServer->Init(true);
  kernel.RegisterObject(kernel.m_scriptServer, "script server");
}

inline void DestroyScriptServer(Kernel& kernel) {
  if (!kernel.m_scriptServer) return;
  kernel.m_scriptServer->Shutdown();
  kernel.m_scriptServer->Release();
  kernel.m_scriptServer = nullptr;
}

// The file server, then the script server; taken down in the same order.
inline void CreateFileAndScriptServers(Kernel& kernel) {
  CreateFileServer(kernel);
  CreateScriptServer(kernel);
}

inline void DestroyFileAndScriptServers(Kernel& kernel) {
  DestroyFileServer(kernel);
  DestroyScriptServer(kernel);
}

}  // namespace tln::compose
