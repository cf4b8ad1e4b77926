#pragma once
// A fresh console for each test, and the lines printed on it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/console/ConsoleImp.h"

namespace console_test {

inline std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class ConsoleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    console = std::make_unique<tln::ConsoleImp>();
    console->Init(1024, 768);
    Mark();
  }

  // Forgets what was printed so far.
  void Mark() { mark = console->GetLastLine(); }

  // The lines printed since the mark, without their trailing blanks.
  std::vector<std::string> Printed() const {
    std::vector<std::string> out;
    for (int64_t n = mark + 1; n <= console->GetLastLine(); ++n) out.push_back(TrimRight(console->GetLine(n).c_str()));
    return out;
  }

  // Puts text on the input line with the cursor at `cursor`.
  void Type(const std::string& text, int cursor) {
    console->ProcessKey(tln::keys::kEscape);
    for (char c : text) console->ProcessKey(static_cast<unsigned char>(c));
    console->ProcessKey(tln::keys::kHome);
    for (int i = 0; i < cursor; ++i) console->ProcessKey(tln::keys::kRight);
  }

  std::unique_ptr<tln::ConsoleImp> console;
  int64_t mark = 0;
};

using Lines = std::vector<std::string>;

}  // namespace console_test
