#pragma once
// Read-only mapping of a whole file into memory.
#include <cstddef>
#include <string>

namespace tln {

class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping() { Close(); }
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // False when the file cannot be opened or mapped. An empty file maps to no bytes.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return m_open; }
  const unsigned char* Data() const { return m_data; }
  size_t Size() const { return m_size; }

 private:
  const unsigned char* m_data = nullptr;
  size_t m_size = 0;
  bool m_open = false;
};

}  // namespace tln
