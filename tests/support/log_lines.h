#pragma once
// The lines of a recorded call log that start with one of the prefixes, in order.
#include <initializer_list>
#include <string>
#include <vector>

namespace tln_test {

inline std::vector<std::string> LinesStartingWith(const std::vector<std::string>& log,
                                                  std::initializer_list<const char*> prefixes) {
  std::vector<std::string> out;
  for (const std::string& line : log) {
    for (const char* p : prefixes) {
      if (line.rfind(p, 0) == 0) {
        out.push_back(line);
        break;
      }
    }
  }
  return out;
}

}  // namespace tln_test
