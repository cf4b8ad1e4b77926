/*
 * Pins down how a variable turns text into a value. Tables of inputs and results drive most of it:
 * a row initialises a variable, sets it from a text and compares the value, the text shown
 * afterwards and the kind. The rules on defaults and refused sets depend on the order of calls, so
 * they are written as sequences on one variable. The scan functions beneath are run beside sscanf
 * on the same texts, which makes the C library the reference.
 */
#include "engine/console/CVar.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

using tln::CVar;

// One row of the set table. A double holds every int, every packed 32-bit colour and every float
// exactly, so one value column serves the numeric kinds.
struct SetCase {
  const char* what;
  int kind;
  const char* before;  // the text the variable is initialised from
  const char* text;    // the text it is then set from
  double value;        // read by kind: int, float, bool (0/1) or the packed colour
  const char* shown;   // the value text afterwards
};

// Reads a variable through the getter of its own kind, widened to double without loss so that it
// can be compared exactly with a row's value.
double ValueOf(const CVar& v) {
  switch (v.GetKind()) {
    case CVar::kInt: return v.GetInt();
    case CVar::kFloat: return v.GetFloat();
    case CVar::kBool: return v.GetBool() ? 1 : 0;
    default: return v.GetColor();
  }
}

// A numeric scan has three outcomes. A match stores the number and keeps the typed text: "12abc"
// gives 12. A mismatch such as "abc" stores 0 and shows a quoted blank. End of input, as for
// blanks, leaves the old value but shows the new text. Bools differ: known words stay as typed,
// while numbers and unknown words show as true or false.
TEST(CVarSetFromText, GivesTheCScanResultsByKind) {
  // Colour parts are limited to 0..255, and a part that isn't read becomes 255, whatever the
  // variable held before. "1 2x 3" reads 1 and 2, stops at the x and gives 1 2 255 255, packed
  // with alpha on top as FF 01 02 FF.
  const SetCase cases[] = {
      {"int from letters", CVar::kInt, "7", "abc", 0, "\" \""},
      {"int from nothing keeps the value", CVar::kInt, "7", "", 7, ""},
      {"int from blanks is end of input", CVar::kInt, "7", " \t ", 7, " \t "},
      {"int stops at garbage", CVar::kInt, "7", "12abc", 12, "12abc"},
      {"int with leading blanks", CVar::kInt, "7", "  \n-42", -42, "  \n-42"},
      {"int lone sign", CVar::kInt, "7", "-", 0, "\" \""},
      {"int hex reads the zero", CVar::kInt, "7", "0x10", 0, "0x10"},
      {"int saturates up", CVar::kInt, "7", "99999999999", INT_MAX, "99999999999"},
      {"int saturates down", CVar::kInt, "7", "-99999999999999999999", INT_MIN, "-99999999999999999999"},
      {"int limit", CVar::kInt, "7", "-2147483648", INT_MIN, "-2147483648"},
      {"float from letters", CVar::kFloat, "1.5", "abc", 0, "\" \""},
      {"float from nothing keeps the value", CVar::kFloat, "1.5", "", 1.5, ""},
      {"float trailing f", CVar::kFloat, "1.5", "20.f", 20, "20.f"},
      {"float exponent", CVar::kFloat, "1.5", "1.5e3x", 1500, "1.5e3x"},
      {"float saturates up", CVar::kFloat, "1.5", "1e39", FLT_MAX, "1e39"},
      {"float saturates down", CVar::kFloat, "1.5", "-1e400", -FLT_MAX, "-1e400"},
      {"float infinity as written", CVar::kFloat, "1.5", "-inf", -HUGE_VAL, "-inf"},
      {"float comma is not a point", CVar::kFloat, "1.5", "2,5", 2, "2,5"},
      {"bool word", CVar::kBool, "no", "Yeah", 1, "Yeah"},
      {"bool number above 0", CVar::kBool, "no", "2", 1, "true"},
      {"bool zero", CVar::kBool, "yes", "0", 0, "false"},
      {"bool negative", CVar::kBool, "yes", "-3", 0, "false"},
      {"bool unknown word", CVar::kBool, "yes", "maybe", 0, "false"},
      {"bool no-word as typed", CVar::kBool, "yes", "NONE", 0, "NONE"},
      {"bool yep", CVar::kBool, "no", "YeP", 1, "YeP"},
      {"bool nope", CVar::kBool, "yes", "nope", 0, "nope"},
      {"bool nothing keeps true", CVar::kBool, "yes", "", 1, "true"},
      {"bool nothing keeps false", CVar::kBool, "no", "", 0, "false"},
      {"bool huge number", CVar::kBool, "no", "99999999999", 1, "true"},
      {"colour three numbers", CVar::kColor, "1 2 3 4", "255 0 0", 0xFFFF0000u, "255 0 0 255"},
      {"colour clamped", CVar::kColor, "1 2 3 4", "300 -5 7 9", 0x09FF0007u, "255 0 7 9"},
      {"colour from nothing is white", CVar::kColor, "1 2 3 4", "", 0xFFFFFFFFu, "255 255 255 255"},
      {"colour stops at garbage", CVar::kColor, "1 2 3 4", "1 2x 3", 0xFF0102FFu, "1 2 255 255"},
      {"colour saturated", CVar::kColor, "1 2 3 4", "99999999999 0 0 -99999999999", 0x00FF0000u, "255 0 0 0"},
      {"text as given", CVar::kText, "a", "two  blanks", 0, "two  blanks"},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.what);
    CVar v;
    v.Init("v", c.before, c.kind, CVar::kFlagNormal);
    v.SetFromText(c.text, false);
    EXPECT_STREQ(v.GetText().c_str(), c.shown);
    if (c.kind != CVar::kText) {
      // An infinite row is compared by class and sign. It needs the word inf in the text: a number
      // out of range, such as 1e39, saturates to FLT_MAX and takes the next branch.
      if (std::isinf(c.value)) {
        EXPECT_TRUE(std::isinf(v.GetFloat()));
        EXPECT_EQ(std::signbit(v.GetFloat()), std::signbit(c.value));
      } else if (c.kind == CVar::kFloat) {
        EXPECT_EQ(v.GetFloat(), static_cast<float>(c.value));
      } else {
        EXPECT_EQ(ValueOf(v), c.value);
      }
    }
    EXPECT_EQ(v.GetKind(), c.kind);
  }
}

TEST(CVarSetFromText, DefaultIsFixedAtTheFirstSetAndFlag2RefusesUnforcedSets) {
  // The default is null until a set takes effect. Init() counts as that set and isn't held back by
  // the read-only flag it is given.
  CVar v;
  EXPECT_EQ(v.GetDefault(), nullptr);
  v.Init("r", "1024", CVar::kInt, CVar::kFlagReadOnly);
  EXPECT_STREQ(v.GetDefault(), "1024");
  v.SetFromText("800", false);
  EXPECT_EQ(v.GetInt(), 1024);
  EXPECT_STREQ(v.GetText().c_str(), "1024");
  v.SetFromText("800", true);
  EXPECT_EQ(v.GetInt(), 800);
  // SetInt() rewrites the text as well, so value and text stay in step.
  v.SetInt(-5, true);
  EXPECT_EQ(v.GetInt(), -5);
  EXPECT_STREQ(v.GetText().c_str(), "-5");
  EXPECT_STREQ(v.GetDefault(), "1024");

  // A refused set takes no default either; the first set that happens does.
  CVar fresh;
  fresh.SetFlags(CVar::kFlagReadOnly);
  fresh.SetFromText("x", false);
  EXPECT_EQ(fresh.GetDefault(), nullptr);
  fresh.SetFromText("y", true);
  EXPECT_STREQ(fresh.GetDefault(), "y");

  // The default is the first value text, not the text given.
  CVar b;
  b.Init("b", "1", CVar::kBool, CVar::kFlagNormal);
  EXPECT_STREQ(b.GetDefault(), "true");
}

// Kind 9 and the unset kind of a fresh variable both turn into text at the first set, and a null
// text is taken as empty.
TEST(CVarSetFromText, UnknownKindBecomesText) {
  CVar v;
  v.Init("k", "12", 9, CVar::kFlagNormal);
  EXPECT_EQ(v.GetKind(), CVar::kText);
  EXPECT_STREQ(v.GetText().c_str(), "12");
  CVar none;
  none.SetFromText(nullptr, true);  // kind 0, null text
  EXPECT_EQ(none.GetKind(), CVar::kText);
  EXPECT_STREQ(none.GetText().c_str(), "");
}

// Kinds other than bool are judged by sign: 0.5 is true although it would truncate to 0. Colour 0
// 0 1 0 packs to 0x00000001, above zero, but 0 0 0 255 packs to 0xFF000000, negative as a signed
// 32-bit number. The words of a text variable aren't interpreted, so "yes" is false.
TEST(CVarGetBool, StoredBoolOrIntegerAboveZero) {
  struct Case {
    int kind;
    const char* text;
    bool expected;
  } cases[] = {
      {CVar::kInt, "5", true},     {CVar::kInt, "0", false},    {CVar::kInt, "-1", false},
      {CVar::kFloat, "0.5", true}, {CVar::kFloat, "-0.5", false}, {CVar::kColor, "0 0 0 0", false},
      {CVar::kColor, "0 0 1 0", true}, {CVar::kColor, "0 0 0 255", false},  // alpha bit makes it negative
      {CVar::kBool, "true", true}, {CVar::kText, "yes", false},
  };
  for (const Case& c : cases) {
    CVar v;
    v.Init("b", c.text, c.kind, CVar::kFlagNormal);
    EXPECT_EQ(v.GetBool(), c.expected) << c.kind << " " << c.text;
  }
}

// A part that is present replaces its own byte. "1" changes red alone, turning 11 22 33 44 into 11
// 01 33 44; in the last case the fifth number is ignored.
TEST(ParseColor, MissingPartsKeepTheFallback) {
  EXPECT_EQ(tln::ParseColor(static_cast<const char*>(nullptr), 0x11223344u), 0x11223344u);
  EXPECT_EQ(tln::ParseColor(CStr(), 0x11223344u), 0x11223344u);
  EXPECT_EQ(tln::ParseColor("", 0x11223344u), 0x11223344u);
  EXPECT_EQ(tln::ParseColor("1", 0x11223344u), 0x11013344u);
  EXPECT_EQ(tln::ParseColor(" 1\t2\n3 4 5", 0u), 0x04010203u);
}

// The scans agree with the C library's wherever it is defined (no overflow).
TEST(CScan, AgreesWithSscanf) {
  const char* texts[] = {"", " ", "-", "+", "- 5", "12abc", "abc", " \t\n7", "0x10", "1e", "1e+", "1.", ".",
                         "-.", "1.5e3x", "inf", "-infinity", "nan", "nan(12)", "0x1p3", "0x", "infx", "in",
                         "+-1", "1,5", "0x.8", "0xg", "1e-50", "\v5", "\f-3", "+7", "00012", "-0", "2147483647",
                         "-2147483648", "3.4e38", "1e-45"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    // Both targets start from 11, so a scan that stores something where sscanf leaves its target
    // alone is caught too.
    int a = 11, b = 11;
    const int ra = tln::cscan::ScanInt(t, &a);
    const int rb = std::sscanf(t, "%d", &b);
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(a, b);
    float f = 11, g = 11;
    const int rf = tln::cscan::ScanFloat(t, &f);
    const int rg = std::sscanf(t, "%f", &g);
    EXPECT_EQ(rf, rg);
    // NaN is unequal to itself, so it needs a test of its own.
    if (std::isnan(g)) {
      EXPECT_TRUE(std::isnan(f));
    } else {
      EXPECT_EQ(f, g);
    }
    // The four starting values differ to show which slots were filled: "12abc" must leave 12, 2,
    // 3, 4 in both arrays.
    int four[4] = {1, 2, 3, 4}, four2[4] = {1, 2, 3, 4};
    EXPECT_EQ(tln::cscan::ScanInts4(t, four), std::sscanf(t, "%d %d %d %d", four2, four2 + 1, four2 + 2, four2 + 3));
    EXPECT_EQ(std::memcmp(four, four2, sizeof four), 0);
  }
}

TEST(CScan, ReadsNothingPastTheText) {
  // Texts that end exactly at the end of their heap block: ASan builds catch any read past.
  const char* texts[] = {"12", "-", "1e", "255 0 0", "yes", "", "0x", "inf"};
  for (const char* t : texts) {
    // The extra byte is the terminator, the last one a scan may read.
    const size_t n = std::strlen(t) + 1;
    std::unique_ptr<char[]> block(new char[n]);
    std::memcpy(block.get(), t, n);
    for (int kind = CVar::kInt; kind <= CVar::kColor; ++kind) {
      CVar v;
      v.Init("v", block.get(), kind, CVar::kFlagNormal);
      EXPECT_NE(v.GetDefault(), nullptr);
    }
  }
}

}  // namespace
