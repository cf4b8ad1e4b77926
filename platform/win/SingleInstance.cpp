#include "platform/win/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tln::win {

std::string SingleInstanceLock::RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return std::string();
  struct stat st {};
  if (::stat(runtime, &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
  return runtime;
}

std::string SingleInstanceLock::PathFor(const std::string& name, const std::string& dir) {
  std::string folder = dir.empty() ? RuntimeFolder() : dir;
  if (folder.empty()) return std::string();
  if (folder.back() != '/') folder += '/';
  std::string file;
  for (unsigned char c : name) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_';
    file += safe ? static_cast<char>(c) : '_';
  }
  return folder + file + ".lock";
}

SingleInstanceLock::SingleInstanceLock(const std::string& name, const std::string& dir)
    : m_path(PathFor(name, dir)) {}

SingleInstanceLock::~SingleInstanceLock() {
  // The file stays: removing it would let a third start lock a new file while a second
  // still holds the old, unlinked one. It sits in the user's own folder, so it blocks no one.
  if (m_fd >= 0) ::close(m_fd);
}

bool SingleInstanceLock::Acquire() {
  if (m_fd >= 0) return true;
  m_error = 0;
  if (m_path.empty()) {
    m_error = ENOENT;
    return false;
  }
  const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    m_error = errno;
    return false;
  }
  // An open file description of its own: a second lock in this process conflicts too.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) m_error = errno;
    ::close(fd);
    return false;
  }
  m_fd = fd;
  return true;
}

}  // namespace tln::win
