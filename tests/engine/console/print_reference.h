/*
 * Lays text into a circular buffer of fixed-width rows. Print expands tabs, then writes each
 * character at column in row L; L keeps counting up while At wraps it onto the C rows. column and
 * cr survive between calls, so a later Print continues the same row.
 */
#pragma once
// The console's print rules applied one character at a time, exactly as they read, on a
// ring of its own: the console's run-at-a-time printing must give the same ring.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace console_test {

struct ReferenceRing {
  explicit ReferenceRing(int width)
      : W(width), C(65536 / width), ring(65536, ' '), L(C - 1), V(C - 1) {}

  char* At(int64_t n) {
    int64_t p = n % C;
    if (p < 0) p += C;
    return &ring[static_cast<size_t>(p * W)];
  }

  static std::string ExpandTabs(const std::string& in) {
    // strtok_r drops empty tokens: a run of tabs between words gives four spaces, trailing tabs
    // none, and a leading tab needs this case.
    std::string text = !in.empty() && in[0] == '\t' ? "    " : "";
    std::vector<char> copy(in.begin(), in.end());
    copy.push_back(0);
    bool first = true;
    char* state = nullptr;
    for (char* t = strtok_r(copy.data(), "\t", &state); t; t = strtok_r(nullptr, "\t", &state)) {
      if (!first) text += "    ";
      text += t;
      first = false;
    }
    return text;
  }

  void Print(const std::string& in) {
    const std::string text = ExpandTabs(in);
    for (size_t i = 0; i < text.size(); ++i) {
      int count = 0;
      while (count < W && i + static_cast<size_t>(count) < text.size()) {
        const unsigned char d = static_cast<unsigned char>(text[i + static_cast<size_t>(count)]);
        if (d < 33 || d > 127) break;
        ++count;
      }
      // With W 10 and column 7, a 5-letter word (12 > 10) starts a new row; a run of W or more
      // stays until its remainder is shorter.
      if (count < W && column + count > W) column = 0;
      if (cr) {
        // The increment below then lands on the same row again, which is blanked and overwritten.
        --L;
        cr = false;
      }
      if (column == 0) {
        if (V == L) V = L + 1;
        ++L;
        std::memset(At(L), ' ', static_cast<size_t>(W));
      }
      const char c = text[i];
      if (c == '\n') {
        column = 0;
      } else if (c == '\r') {
        cr = true;
        column = 0;
      } else {
        At(L)[column] = c;
        if (++column == W) column = 0;
      }
    }
  }

  std::string Line(int64_t n) { return std::string(At(n), static_cast<size_t>(W)); }

  int W;
  int64_t C;
  std::vector<char> ring;
  int64_t L, V;
  int column = 0;
  bool cr = false;
};

}  // namespace console_test
