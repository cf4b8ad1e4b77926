#pragma once
// The single-instance check: a named lock held for the life of the object. Two objects of the
// same name in one process, or in two processes, cannot both hold it.
#include <string>

namespace tln::win {

class SingleInstanceLock {
 public:
  // A lock file named from the name in the per-user run folder (XDG_RUNTIME_DIR, else the
  // temporary folder); dir overrides the folder.
  explicit SingleInstanceLock(const std::string& name, const std::string& dir = std::string());
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // False when another holder has it (or the file cannot be made).
  bool Acquire();
  bool IsHeld() const { return m_fd >= 0; }
  const std::string& Path() const { return m_path; }

  // The lock file's path for a name in a folder: unsafe characters become '_'.
  static std::string PathFor(const std::string& name, const std::string& dir = std::string());

 private:
  std::string m_path;
  int m_fd = -1;
};

}  // namespace tln::win
