#pragma once
// The engine log's lines written while a check runs. The kernel's log lives as long as the
// test program, so a case reads only what was added after it started looking.
#include <unistd.h>

#include <cstddef>
#include <string>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/core/Log.h"
#include "tests/support/file_read.h"

namespace tln_test {

class LogTail {
 public:
  // Starts the kernel's log, on a file of this process's own, where none runs yet.
  LogTail() {
    if (!g_Kernel->m_Log) {
      const std::string name = "/tmp/tln_tests_" + std::to_string(::getpid()) + ".log";
      g_Kernel->CreateLog(CStr(name.c_str()));
    }
    m_start = ReadFile(Name()).size();
  }
  std::string Text() const {
    const std::string all = ReadFile(Name());
    return all.size() > m_start ? all.substr(m_start) : std::string();
  }
  bool Has(const std::string& text) const { return Text().find(text) != std::string::npos; }
  // The first whole line that holds text, or "" when none does.
  std::string LineWith(const std::string& text) const {
    for (const std::string& line : SplitLines(Text())) {
      if (line.find(text) != std::string::npos) return line;
    }
    return std::string();
  }
  // The number of lines written since.
  int Count() const {
    int n = 0;
    for (char c : Text()) n += c == '\n';
    return n;
  }

 private:
  static std::string Name() { return g_Kernel->m_Log ? g_Kernel->m_Log->getLogFileName() : ""; }
  size_t m_start = 0;
};

}  // namespace tln_test
