// The game clock: dates and their clamps, advancing, elapsed time and the saved form; the
// global properties' reading.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "ai/GameTime.h"
#include "ai/GlobalProperties.h"
#include "tests/ai/xml_doc.h"

namespace {

using ai::GameTime;

// Checks the game clock and the reader of the global properties. A clock holds two numbers, a
// start and a current time: Set and SetDate write both, Advance moves the current one alone, and
// the elapsed time is their difference. Decode splits a time back into a date, and the saved form
// carries the two numbers as text attributes of one node. The last test feeds small documents to
// GlobalProperties and compares what it holds afterwards.
TEST(GameTime, DatesAreClampedAndEncoded) {
  struct Case {
    int hour, minute, day, month, year;
    int wantHour, wantMinute, wantDay, wantMonth;
  };
  // Each field is clamped on its own, and the last day is 30 whatever the month: day 31 becomes
  // 30, month 13 becomes 12.
  const Case cases[] = {
      {25, 70, 0, 13, 2000, 23, 59, 1, 12},
      {-1, -5, 31, 0, 2000, 0, 0, 30, 1},
      {12, 30, 15, 6, 2000, 12, 30, 15, 6},
  };
  for (const Case& c : cases) {
    GameTime clock;
    clock.SetDate(c.hour, c.minute, c.day, c.month, c.year);
    const GameTime::Date d = GameTime::Decode(clock.Get());
    EXPECT_EQ(d.hour, c.wantHour) << c.hour;
    EXPECT_EQ(d.minute, c.wantMinute) << c.minute;
    EXPECT_EQ(d.day, c.wantDay) << c.day;
    EXPECT_EQ(d.month, c.wantMonth) << c.month;
    EXPECT_EQ(d.year, c.year);
    EXPECT_EQ(clock.GetStart(), clock.Get());
  }
  // A year past the clock's range wraps rather than overflowing (the sanitizer build checks).
  GameTime far;
  far.SetDate(23, 59, 30, 12, INT_MAX);
  EXPECT_EQ(far.Get(), far.GetStart());
}

TEST(GameTime, TheContainersStartDateAndAMinuteLater) {
  GameTime clock;
  clock.SetDate(1, 1, 1, 1, 1996);
  // The number equals ((1996 x 13 + 1) x 32 + 1) days, 1 hour and 1 minute in milliseconds, so
  // consecutive times need not be consecutive calendar days.
  EXPECT_EQ(clock.Get(), INT64_C(71743885260000));
  clock.Advance(60.0f);
  EXPECT_EQ(clock.Get(), INT64_C(71743885320000));
  EXPECT_EQ(GameTime::Decode(clock.Get()).minute, 2);
  EXPECT_EQ(clock.GetStart(), INT64_C(71743885260000));
}

TEST(GameTime, AdvanceTruncatesTowardZeroAndElapsedCountsFromSet) {
  GameTime clock;
  EXPECT_EQ(clock.Set(1000), 1000);
  EXPECT_EQ(clock.GetElapsed(), 0.0f);
  // 0.0015 s is 1.5 ms, cut to 1. On the way back -1.5 is cut to -1, giving 1000; rounding down
  // would give 999.
  clock.Advance(0.0015f);
  EXPECT_EQ(clock.Get(), 1001);
  clock.Advance(-0.0015f);
  EXPECT_EQ(clock.Get(), 1000);
  clock.Advance(1.0f);
  EXPECT_EQ(clock.GetElapsed(), 1.0f);
  ai::GlobalProperties properties;
  properties.GameTimeMult = 4.0f;
  EXPECT_EQ(clock.GetElapsedReal(properties), 0.25f);
  // At the end of the range the clock stands; the elapsed time still reads.
  GameTime edge;
  edge.Set(INT64_MAX - 500);
  // A step that would pass the end is dropped whole, not cut short: 1000 ms do not fit into the
  // 500 left, while the next 500 land exactly on the limit.
  edge.Advance(1.0f);
  EXPECT_EQ(edge.Get(), INT64_MAX - 500);
  edge.Advance(0.5f);
  EXPECT_EQ(edge.Get(), INT64_MAX);
  ref_ptr<tln::cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  ref_ptr<tln::cmn::XmlNode> node(xml->CreateNode(2, "Clock"));
  // With the current time at the largest int64 and the start at the smallest, an integer
  // difference would overflow; the true one is about 1.8e16 s.
  node->SetAttribute("Seconds0", "-9223372036854775808");
  edge.LoadFromXml(xml.get(), node.get());
  EXPECT_GT(edge.GetElapsed(), 9.0e15f);
}

TEST(GameTime, TheSavedFormRoundTripsAbove32BitsAndBadTextKeepsTheField) {
  ref_ptr<tln::cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  ref_ptr<tln::cmn::XmlNode> node(xml->CreateNode(2, "Clock"));
  GameTime saved;
  saved.Set(INT64_C(71743885260000));
  // Moves the current time off the start, so that swapped attributes would show.
  saved.Advance(-3.0f);
  saved.SaveToXml(xml.get(), node.get());
  EXPECT_STREQ(node->GetAttribute("Seconds"), "71743885257000");
  EXPECT_STREQ(node->GetAttribute("Seconds0"), "71743885260000");
  GameTime loaded;
  EXPECT_TRUE(loaded.LoadFromXml(xml.get(), node.get()));
  EXPECT_EQ(loaded.Get(), saved.Get());
  EXPECT_EQ(loaded.GetStart(), saved.GetStart());

  struct Case {
    const char* seconds;   // null: absent
    const char* seconds0;  // null: absent
    int64_t wantSeconds, wantSeconds0;
    bool read;
  };
  // Each number is read by itself, so one bad text does not spoil the other. In these rows the
  // result follows Seconds0: "-42" alone is stored, yet the load answers false.
  const Case cases[] = {
      {nullptr, nullptr, 5, 7, false},
      {"", "", 5, 7, false},
      {"99999999999999999999", "-9223372036854775808", 5, INT64_MIN, true},
      {"abc", "12", 5, 12, true},
      {"-42", nullptr, -42, 7, false},
  };
  for (const Case& c : cases) {
    ref_ptr<tln::cmn::XmlNode> in(xml->CreateNode(2, "Clock"));
    if (c.seconds) in->SetAttribute("Seconds", c.seconds);
    if (c.seconds0) in->SetAttribute("Seconds0", c.seconds0);
    GameTime clock;
    clock.Set(7);
    // Leaves 5 as the current time and 7 as the start, so a kept field can be told from its
    // neighbour.
    clock.Advance(-0.002f);
    EXPECT_EQ(clock.LoadFromXml(xml.get(), in.get()), c.read);
    EXPECT_EQ(clock.Get(), c.wantSeconds) << (c.seconds ? c.seconds : "(absent)");
    EXPECT_EQ(clock.GetStart(), c.wantSeconds0) << (c.seconds0 ? c.seconds0 : "(absent)");
  }
}

TEST(GlobalProperties, ReadsTheRootAndTheFirstUnitPropertiesKeepingWhatIsAbsent) {
  struct Case {
    const char* document;
    float mult, disappear, coeff, cursor;
  };
  // The defaults are 60, 0, 1 and 1000. Absent attributes keep them, but unreadable text does not:
  // the coefficient "x" reads as 0. A second UnitProperties is ignored.
  const Case cases[] = {
      {"<Properties GameTimeMult=\"30\"><UnitProperties CursorDistance=\"500\"/></Properties>", 30, 0, 1, 500},
      {"<Properties><UnitProperties DisapearTimeout=\"2.5\" AABBSelectCoeff=\"x\"/>"
       "<UnitProperties CursorDistance=\"1\"/></Properties>",
       60, 2.5f, 0, 1000},
      {"<Properties GameTimeMult=\"-3\"><Other CursorDistance=\"5\"/></Properties>", -3, 0, 1, 1000},
      {"<Other GameTimeMult=\"3\"/>", 60, 0, 1, 1000},
  };
  for (const Case& c : cases) {
    ref_ptr<tln::cmn::XmlFile> xml = tln_test::ParseXmlText(c.document);
    ASSERT_TRUE(xml) << c.document;
    ref_ptr<tln::cmn::XmlNode> root = tln_test::TopElement(xml.get(), "Properties");
    ai::GlobalProperties p;
    p.LoadFromXml(xml.get(), root.get());
    EXPECT_EQ(p.GameTimeMult, c.mult) << c.document;
    EXPECT_EQ(p.DisapearTimeout, c.disappear) << c.document;
    EXPECT_EQ(p.AABBSelectCoeff, c.coeff) << c.document;
    EXPECT_EQ(p.CursorDistance, c.cursor) << c.document;
  }
}

}  // namespace
