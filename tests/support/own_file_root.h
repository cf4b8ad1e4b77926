#pragma once
// A case's own scratch folder as the working folder and the file server's root, so that what
// the code writes through the file server lands there; the folder goes with the case.
#include <filesystem>
#include <string>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "tests/support/temp_folder.h"

namespace tln_test {

class OwnFileRoot {
 public:
  explicit OwnFileRoot(const std::string& prefix) : m_temp(prefix) {
    m_before = std::filesystem::current_path();
    std::filesystem::current_path(m_temp.path());
    g_Kernel->GetFileServer()->Reset();
    m_temp.Put("data/FileServer.cfg",
               "<?xml version=\"1.0\" ?>\n<FileServer enableMapping=\"0\">\n"
               "    <Folder name=\"data_engine\" path=\"\" gdpPath=\"\" />\n</FileServer>\n");
    m_ok = g_Kernel->InitFileServer(CStr(m_temp.path().c_str()));
  }
  ~OwnFileRoot() {
    std::filesystem::current_path(m_before);
    g_Kernel->GetFileServer()->Reset();
  }
  OwnFileRoot(const OwnFileRoot&) = delete;
  OwnFileRoot& operator=(const OwnFileRoot&) = delete;

  bool ok() const { return m_ok; }
  const TempFolder& folder() const { return m_temp; }
  bool Exists(const std::string& rest) const { return std::filesystem::exists(m_temp / rest); }

 private:
  TempFolder m_temp;
  std::filesystem::path m_before;
  bool m_ok = false;
};

}  // namespace tln_test
