/*
 * Maps a regular file privately and read-only, then closes the descriptor. Opening again drops the
 * earlier mapping first, so pointers from Data() last only until the next Open() or Close().
 */
#include "platform/base/FileMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tln {

bool FileMapping::Open(const std::string& path) {
  Close();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  size_t size = static_cast<size_t>(st.st_size);
  // mmap rejects a zero length, so an empty file opens with null data and size 0.
  if (size > 0) {
    void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      close(fd);
      return false;
    }
    m_data = static_cast<const unsigned char*>(p);
  }
  close(fd);  // the mapping keeps the file
  m_size = size;
  m_open = true;
  return true;
}

void FileMapping::Close() {
  if (m_data) munmap(const_cast<unsigned char*>(m_data), m_size);
  m_data = nullptr;
  m_size = 0;
  m_open = false;
}

}  // namespace tln
