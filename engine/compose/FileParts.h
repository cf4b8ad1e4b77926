#pragma once
// The file layer's part of a kernel composition: the file server in the kernel's slot.
#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/core/Assertion.h"
#include "engine/file/FileServer.h"
#include "engine/file/XmlFile.h"

namespace tln::compose {

inline void CreateFileServer(Kernel& kernel) {
  kernel.m_fileServer = new fs::FileServer();
  if (!kernel.m_fileServer) FatalStop("Kernel -- cannot create the core services");
}

inline void DestroyFileServer(Kernel& kernel) {
  delete kernel.m_fileServer;
  kernel.m_fileServer = nullptr;
}

inline bool InitFileServer(Kernel& kernel, const CStr& dataRoot) {
  if (!kernel.m_fileServer) return false;
  return kernel.m_fileServer->LoadConfig(CStr("data/FileServer.cfg"), dataRoot);
}

inline cmn::XmlFile* CreateXmlFile() { return cmn::CreateXmlFileImpl(); }

}  // namespace tln::compose
