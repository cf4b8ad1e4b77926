#pragma once
// Scratch folders. CTest runs the cases of one program side by side, so each case writes
// only into a folder of its own, and the folder goes with everything in it when the case
// ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/file_read.h"

namespace tln_test {

// A new folder "/tmp/<prefix>XXXXXX"; path() is empty when it could not be made. The file
// tests' default prefix holds upper-case letters, so that names which only resolve
// through the file server's case folding are tried too.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "TlnFiles_") {
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data())) m_path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& rest) const { return m_path + "/" + rest; }
  // Writes the file, making the folders on the way.
  void Put(const std::string& rest, const std::string& bytes) const { WriteFile(*this / rest, bytes); }

 private:
  std::string m_path;
};

// A folder of the running case's own in the working folder, for code that takes names
// relative to it. The name is lower-cased: the engine lower-cases the logical names it is
// given. Whatever an earlier run left there is removed first.
class WorkFolder {
 public:
  explicit WorkFolder(std::string name) : m_path(std::move(name)) {
    for (char& c : m_path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
    m_made = ::mkdir(m_path.c_str(), 0777) == 0;
  }
  ~WorkFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  bool made() const { return m_made; }
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& rest) const { return m_path + "/" + rest; }

 private:
  std::string m_path;
  bool m_made = false;
};

// The running case's name, for names of files and folders of its own.
inline std::string CaseName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

}  // namespace tln_test
