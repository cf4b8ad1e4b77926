/*
 * Holds input and output in one string with one read position: the constructor copies the input,
 * and written bytes are read back after it.
 */
#pragma once
// A stream over the fuzz input's bytes: reads them from the start, and a write appends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "file/IStream.h"

namespace fuzz_support {

class MemoryStream : public tln::fs::IStream {
 public:
  MemoryStream(const uint8_t* data, size_t size) : m_data(reinterpret_cast<const char*>(data), size) {}
  unsigned GetSize() override { return static_cast<unsigned>(m_data.size()); }
  int Reserved2() override { return 0; }
  unsigned Read(void* buffer, unsigned count) override {
    // With 10 bytes held and m_pos at 8, a request for 4 gives 2. m_pos must never pass the size,
    // or this unsigned subtraction wraps.
    const size_t n = std::min<size_t>(count, m_data.size() - m_pos);
    std::memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    return static_cast<unsigned>(n);
  }
  unsigned Peek(void*, unsigned) override { return 0; }
  unsigned Write(const void* data, unsigned count) override {
    m_data.append(static_cast<const char*>(data), count);
    return count;
  }
  // True at once for an empty stream; a later write makes it false again.
  bool IsEof() override { return m_pos >= m_data.size(); }
  int Reserved7() override { return 0; }
  bool Flush() override { return true; }

  std::string m_data;
  size_t m_pos = 0;
};

}  // namespace fuzz_support
