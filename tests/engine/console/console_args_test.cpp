/*
 * Checks how ConsoleArgs splits a console line into tokens, counts and copies them, reads them as
 * numbers, and behaves when its text is replaced. The separator is passed with each call, so one
 * text can be split in different ways. Counting splits inside quotes, while fetching a token that
 * starts with a quote gives the whole quoted run.
 */
#include "engine/console/ConsoleArgs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using tln::ConsoleArgs;

TEST(ConsoleArgs, CountsTokensIgnoringQuotes) {
  // Runs of separators count as one, and text without tokens still counts 1.
  struct Case {
    const char* text;
    int count;
  } cases[] = {
      {"", 1}, {"   ", 1}, {"a", 1}, {"a b", 2}, {"  a   b  ", 2}, {"conDump \"a b\"", 3}, {"a\tb", 1},
  };
  for (const Case& c : cases) {
    ConsoleArgs args(c.text);
    EXPECT_EQ(args.GetArgCount(' '), c.count) << c.text;
  }
  ConsoleArgs commas("a,b,,c");
  EXPECT_EQ(commas.GetArgCount(','), 3);
}

// Index 2 of `conDump "a b"` is `b"`: positions are found by blanks alone, and the quote matters
// only where the fetched token starts.
TEST(ConsoleArgs, CopiesTokensAndQuotedRuns) {
  struct Case {
    const char* text;
    int index;
    const char* expected;
  } cases[] = {
      {"cmd one two", 0, "cmd"},
      {"cmd one two", 2, "two"},
      {"cmd one two", 3, ""},
      {"cmd one two", -1, ""},
      {"  cmd   one", 1, "one"},
      {"conDump \"a b\"", 1, "a b"},
      {"conDump \"a b\"", 2, "b\""},
      {"x \"unterminated run", 1, "unterminated run"},
      {"x \"\"", 1, ""},
  };
  for (const Case& c : cases) {
    ConsoleArgs args(c.text);
    EXPECT_STREQ(args.GetArg(c.index, ' '), c.expected) << c.text << " #" << c.index;
  }
}

TEST(ConsoleArgs, CopyKeepsWithinTheBuffer) {
  ConsoleArgs args("name abcdefgh");
  char buf[8];
  std::memset(buf, 'Z', sizeof buf);
  // A size of 4 holds three characters and the terminator; the 'Z' behind them shows that the
  // fifth byte was not written.
  args.CopyArg(1, buf, 4, ' ');
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], 'Z');
  args.CopyArg(1, buf, 0, ' ');  // no room even for the terminator: nothing written
  EXPECT_STREQ(buf, "abc");
  args.CopyArg(1, buf, 1, ' ');
  EXPECT_STREQ(buf, "");

  const std::string huge = "x " + std::string(5000, 'q');
  ConsoleArgs big(huge.c_str());
  EXPECT_EQ(std::string(big.GetArg(1, ' ')), std::string(1023, 'q'));
}

TEST(ConsoleArgs, NumbersOfMissingTokensAreZero) {
  ConsoleArgs args("set 12 2.5 99999999999 zz");
  EXPECT_EQ(args.GetArgInt(1, ' '), 12);
  EXPECT_FLOAT_EQ(args.GetArgFloat(2, ' '), 2.5f);
  EXPECT_EQ(args.GetArgInt(3, ' '), 2147483647);
  EXPECT_EQ(args.GetArgInt(4, ' '), 0);
  EXPECT_EQ(args.GetArgInt(9, ' '), 0);
  EXPECT_EQ(args.GetArgFloat(9, ' '), 0.0f);
}

TEST(ConsoleArgs, AssignGrowsAndForgetsTheCount) {
  ConsoleArgs args(4);
  EXPECT_STREQ(args.GetText(), "");
  EXPECT_EQ(args.GetArgCount(' '), 1);
  // The count of 1 taken above must not be reused for the new text.
  args = "a b c d e f g h";
  EXPECT_EQ(args.GetArgCount(' '), 8);
  args.Assign("one");
  EXPECT_EQ(args.GetArgCount(' '), 1);
  // Source and destination are the same text, so it must not be discarded before it is copied.
  args.Assign(args.GetText());  // its own text
  EXPECT_STREQ(args.GetText(), "one");
  ConsoleArgs copy(args);
  args = "changed";
  EXPECT_STREQ(copy.GetText(), "one");
  copy = args;
  EXPECT_STREQ(copy.GetText(), "changed");
  args.Assign(nullptr);
  EXPECT_STREQ(args.GetText(), "");
}

}  // namespace
