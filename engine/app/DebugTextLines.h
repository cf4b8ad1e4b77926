#pragma once
// The named counters and the frame's on-screen debug lines that the statistics overlay shows.
// Counters live until the application ends; the lines last one frame (the overlay empties
// them), at most kMaxLines of them.
#include <vector>

#include "core/stringtln.h"

namespace tln {

class DebugTextLines {
 public:
  static constexpr unsigned kMaxLines = 50;

  // How a counter's value is shown: 1 whole number, 2 "%.04f", 3 "true"/"false", any other
  // value its text.
  enum CounterType : int { kInteger = 1, kFloat = 2, kBoolean = 3 };

  struct Counter {
    CStr name;
    int type = 0;
    int value = 0;
    float floatValue = 0.0f;
    bool boolValue = false;
    CStr text;
  };

  DebugTextLines() : m_lines(kMaxLines) {}

  // Linear search by name; a missing name gets a new record (type 0, value 0, empty text).
  int GetIndex(const CStr& name) {
    for (size_t i = 0; i < m_counters.size(); ++i) {
      if (m_counters[i].name == name) return static_cast<int>(i);
    }
    m_counters.push_back(Counter{name, 0, 0, 0.0f, false, CStr()});
    return static_cast<int>(m_counters.size() - 1);
  }
  Counter* At(int index) {
    return index >= 0 && index < static_cast<int>(m_counters.size()) ? &m_counters[static_cast<size_t>(index)]
                                                                       : nullptr;
  }
  int Count() const { return static_cast<int>(m_counters.size()); }

  // Appends a line to this frame's; dropped when kMaxLines are in use.
  void Add(const char* text) {
    if (m_used >= kMaxLines) return;
    m_lines[m_used] = CStr(text ? text : "");
    ++m_used;
  }
  unsigned LinesInUse() const { return m_used; }
  const CStr& Line(unsigned index) const { return m_lines[index < kMaxLines ? index : 0]; }
  void ClearLines() { m_used = 0; }

 private:
  std::vector<Counter> m_counters;
  std::vector<CStr> m_lines;
  unsigned m_used = 0;
};

}  // namespace tln
