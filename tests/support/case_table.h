#pragma once
// Tables of script cases: a chunk and the text its run must give. One behaviour more is one
// line more, and a case that fails names its chunk.
#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>

namespace tln_test {

struct CodeCase {
  const char* code;
  const char* expected;
};

// A parameterised case reads as its chunk in the test's name and failure.
inline void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.code; }

// Expects run(code) to give the expected text for every case of the table.
template <class Cases, class Run>
void ExpectEach(const Cases& cases, Run&& run) {
  for (const CodeCase& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

template <class Run>
void ExpectEach(std::initializer_list<CodeCase> cases, Run&& run) {
  for (const CodeCase& c : cases) EXPECT_EQ(run(c.code), c.expected) << c.code;
}

}  // namespace tln_test
