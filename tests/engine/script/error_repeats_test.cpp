// The repeat gate of failed script calls: the first occurrences from one site whole, then a
// count now and then, and what it still holds given out when it is flushed.
#include "engine/script/ErrorRepeats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using tln::ErrorRepeats;

const char kHere[] = "Here";
const char kThere[] = "There";

struct Step {
  const char* source;
  unsigned line;
  std::string text;
  uint64_t ms;
  std::vector<std::string> lines;  // what the step gives, each as "source:line text"
};

std::vector<std::string> Shown(const std::vector<ErrorRepeats::Line>& lines) {
  std::vector<std::string> out;
  for (const ErrorRepeats::Line& l : lines) out.push_back(std::string(l.source) + ":" + std::to_string(l.line) + " " + l.text);
  return out;
}

TEST(ErrorRepeats, TheFirstOccurrencesAreWholeThenACountComesEachPeriod) {
  const std::string missing = "(g_ObjContainer.Update/ @ 0): no such function\n";
  const std::string broken = "(g_ObjContainer.Update/Update @ 7): run-time script error\nt:7: boom";
  const std::vector<Step> steps = {
      {kHere, 10, missing, 0, {"Here:10 " + missing}},
      {kHere, 10, missing, 16, {"Here:10 " + missing}},
      {kHere, 10, missing, 33, {"Here:10 " + missing}},
      {kHere, 10, missing, 50, {}},
      {kHere, 10, missing, 9999, {}},
      // the period counts from the site's last line
      {kHere, 10, missing, 10033, {"Here:10 Repeated 3 more times in the last 10 s: " + missing}},
      {kHere, 10, missing, 10050, {}},
      {kHere, 10, missing, 25000, {"Here:10 Repeated 2 more times in the last 14 s: " + missing}},
      // another first line at the same position, and the same text at another position or
      // source, are sites of their own
      {kHere, 10, broken, 25001, {"Here:10 " + broken}},
      {kHere, 11, missing, 25002, {"Here:11 " + missing}},
      {kThere, 10, missing, 25003, {"There:10 " + missing}},
      // a message that differs below the first line is the same site; the count shows the last
      {kHere, 10, missing + "first", 25004, {}},
      {kHere, 10, missing + "second", 40000, {"Here:10 Repeated 2 more times in the last 15 s: " + missing + "second"}},
  };
  ErrorRepeats gate;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.source) + ":" + std::to_string(s.line) + " at " + std::to_string(s.ms));
    EXPECT_EQ(Shown(gate.Occur(s.source, s.line, 18, s.text, s.ms)), s.lines);
  }
}

TEST(ErrorRepeats, AFlushGivesOutTheUntoldCountsAndForgetsEverySite) {
  ErrorRepeats gate;
  for (int i = 0; i < 5; ++i) gate.Occur(kHere, 1, 24, "a", 0);  // 2 untold
  for (int i = 0; i < 3; ++i) gate.Occur(kHere, 2, 24, "b", 0);  // none untold
  const std::vector<ErrorRepeats::Line> flushed = gate.Flush(3000);
  ASSERT_EQ(flushed.size(), 1u);
  EXPECT_STREQ(flushed[0].source, kHere);
  EXPECT_EQ(flushed[0].line, 1u);
  EXPECT_EQ(flushed[0].kind, 24u);
  EXPECT_EQ(flushed[0].text, "Repeated 2 more times in the last 3 s: a");
  EXPECT_TRUE(gate.Flush(3000).empty());
  // Forgotten: whole again.
  EXPECT_EQ(Shown(gate.Occur(kHere, 1, 24, "a", 3001)), std::vector<std::string>{"Here:1 a"});
}

TEST(ErrorRepeats, AFloodOfSitesGivesOutItsCountsAndStartsAgain) {
  ErrorRepeats gate;
  std::vector<std::string> texts;
  for (size_t i = 0; i < ErrorRepeats::kMaxSites; ++i) texts.push_back("failure " + std::to_string(i));
  for (int round = 0; round <= ErrorRepeats::kWholeLines; ++round) {
    for (const std::string& t : texts) gate.Occur(kHere, 1, 18, t, 0);
  }
  // One site more: every site's untold repeat, then the new one whole.
  const std::vector<std::string> lines = Shown(gate.Occur(kHere, 1, 18, "one more", 1000));
  ASSERT_EQ(lines.size(), ErrorRepeats::kMaxSites + 1);
  EXPECT_EQ(lines.back(), "Here:1 one more");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Here:1 Repeated 1 more times in the last 1 s: failure 0"), lines.end());
  // The old sites start again whole.
  EXPECT_EQ(Shown(gate.Occur(kHere, 1, 18, "failure 0", 1001)), std::vector<std::string>{"Here:1 failure 0"});
}

}  // namespace
