#pragma once
// The named counters and on-screen debug lines the statistics overlay shows. (Placeholder: least form: the
// records and the lookup by name; drawing them comes with the overlay.)
#include <vector>

#include "core/stringtln.h"

namespace tln {

class DebugTextLines {
 public:
  struct Counter {
    CStr name;
    int type = 0;
    int value = 0;
    CStr text;
  };

  // Linear search by name; a missing name gets a new record (type 0, value 0, empty text).
  int GetIndex(const CStr& name) {
    for (size_t i = 0; i < m_counters.size(); ++i) {
      if (m_counters[i].name == name) return static_cast<int>(i);
    }
    m_counters.push_back(Counter{name, 0, 0, CStr()});
    return static_cast<int>(m_counters.size() - 1);
  }
  Counter* At(int index) {
    return index >= 0 && index < static_cast<int>(m_counters.size()) ? &m_counters[static_cast<size_t>(index)]
                                                                       : nullptr;
  }
  int Count() const { return static_cast<int>(m_counters.size()); }
  std::vector<CStr>& Lines() { return m_lines; }

 private:
  std::vector<Counter> m_counters;
  std::vector<CStr> m_lines;
};

}  // namespace tln
