#pragma once
// The floor a loader of XML files is measured against: read(2) of the whole file into one
// buffer and RapidXML's parse<0> of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <benchmark/benchmark.h>
#include <rapidxml/rapidxml.hpp>

namespace tln_bench {

// False when the file cannot be opened.
inline bool ReadAndRapidParse(const char* name) {
  const int fd = ::open(name, O_RDONLY);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  char* buffer = static_cast<char*>(std::malloc(size + 1));
  const ssize_t got = ::read(fd, buffer, size);
  ::close(fd);
  buffer[got > 0 ? got : 0] = 0;
  auto* doc = new rapidxml::xml_document<>();
  doc->parse<0>(buffer);
  benchmark::DoNotOptimize(doc->first_node());
  delete doc;
  std::free(buffer);
  return true;
}

}  // namespace tln_bench
