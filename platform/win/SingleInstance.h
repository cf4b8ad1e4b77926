#pragma once
// The single-instance check: a named lock held for the life of the object. Two objects of the
// same name in one process, or in two processes, cannot both hold it.
#include <string>

namespace tln::win {

class SingleInstanceLock {
 public:
  // A lock file named from the name in the folder dir; an empty dir means the per-user run
  // folder (RuntimeFolder), and without one the lock cannot be had. The folder must be the
  // user's own: a lock file in a shared folder would let one user's run block every other.
  explicit SingleInstanceLock(const std::string& name, const std::string& dir = std::string());
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // False when another holder has it (Error() is then 0) or the file cannot be made (Error()
  // is the system's error number).
  bool Acquire();
  bool IsHeld() const { return m_fd >= 0; }
  int Error() const { return m_error; }
  // "" when there is no folder to put the file in.
  const std::string& Path() const { return m_path; }

  // The lock file's path for a name in a folder: unsafe characters become '_'. "" when dir is
  // empty and there is no per-user run folder.
  static std::string PathFor(const std::string& name, const std::string& dir = std::string());
  // $XDG_RUNTIME_DIR when it names an existing folder by an absolute path, else "".
  static std::string RuntimeFolder();

 private:
  std::string m_path;
  int m_fd = -1;
  int m_error = 0;
};

}  // namespace tln::win
