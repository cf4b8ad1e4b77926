#pragma once
// A stream over bytes in memory: reads them from the start and appends what is written, up to
// a limit as on a full disk; it can report another size than it holds and counts its reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "file/IStream.h"

namespace tln_test {

class MemoryStream : public tln::fs::IStream {
 public:
  explicit MemoryStream(std::string data = {}) : m_data(std::move(data)) {}
  MemoryStream(const uint8_t* data, size_t size)
      : m_data(data ? std::string(reinterpret_cast<const char*>(data), size) : std::string()) {}

  unsigned GetSize() override { return m_reportedSize ? m_reportedSize : static_cast<unsigned>(m_data.size()); }
  int Reserved2() override { return 0; }
  unsigned Read(void* buffer, unsigned count) override {
    ++m_reads;
    const size_t n = std::min<size_t>(count, m_data.size() - m_pos);
    std::memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    return static_cast<unsigned>(n);
  }
  unsigned Peek(void*, unsigned) override { return 0; }
  unsigned Write(const void* data, unsigned count) override {
    const size_t n = std::min<size_t>(count, m_writeLimit - m_data.size());
    m_data.append(static_cast<const char*>(data), n);
    return static_cast<unsigned>(n);
  }
  bool IsEof() override { return m_pos >= m_data.size(); }
  int Reserved7() override { return 0; }
  bool Flush() override { return true; }

  const std::string& data() const { return m_data; }
  std::string m_data;
  size_t m_pos = 0;
  size_t m_writeLimit = SIZE_MAX;
  unsigned m_reportedSize = 0;
  int m_reads = 0;
};

}  // namespace tln_test
