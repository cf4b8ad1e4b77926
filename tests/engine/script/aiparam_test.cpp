/*
 * Checks the script value AIParam, a tagged variant whose value word holds either a plain scalar
 * or a payload the value owns. The first tests read its raw words to pin the layout and what
 * copies carry over; the next go through the readers, text conversion, equality and ordering kind
 * by kind. Ownership is tested with nested maps, self-assignment and allocations that fail. The
 * last group writes values to XML attributes and reads them back. Most tests are tables of input
 * and expected result, so a new kind or rule is mainly a matter of new rows.
 */
#include "script/AIParam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "file/IStream.h"
#include "engine/file/XmlFile.h"
#include "tests/support/log_read.h"

using tln::AIParam;
using tln::eAIParamType;
using tln::cmn::XmlFile;
using tln::cmn::XmlNode;

namespace {

// The value's raw words: pointer-sized value word, then the kind and the two reserved words.
struct Raw {
  uintptr_t word;
  int32_t type;
  int32_t reserved1;
  int32_t reserved2;
};

// A bytewise copy, so it takes no ownership. For kinds with a payload the word is the address of
// something the value still owns, good only while that value lives.
Raw RawOf(const AIParam& p) {
  Raw r;
  std::memcpy(&r, &p, sizeof r);
  return r;
}

std::vector<CStr> Texts(std::initializer_list<const char*> list) {
  std::vector<CStr> out;
  for (const char* s : list) out.push_back(CStr(s));
  return out;
}

AIParam Text(const char* s) { return AIParam(CStr(s)); }

TEST(AIParamLayout, WordsSitWherePluginsExpectThem) {
  static_assert(sizeof(AIParam) == 24);
  const Raw i = RawOf(AIParam(-7));
  EXPECT_EQ(i.type, tln::INT);
  // Only the low 32 bits are compared: an int is not required to fill the upper half of the word,
  // unlike a flag below.
  EXPECT_EQ(static_cast<int32_t>(i.word & 0xFFFFFFFFu), -7);
  EXPECT_EQ(i.reserved1, 0);
  EXPECT_EQ(i.reserved2, 0);
  // A flag writes the whole word.
  EXPECT_EQ(RawOf(AIParam(true)).word, 1u);
  EXPECT_EQ(RawOf(AIParam(false)).word, 0u);
  EXPECT_EQ(RawOf(AIParam(3000000000u)).type, tln::INT);
  // Unsigned values share the INT kind and wrap: 3000000000 - 4294967296 = -1294967296.
  EXPECT_EQ(AIParam(3000000000u).GetInt(), static_cast<int>(3000000000u - 4294967296ull));
}

// Init prepares memory that no constructor has run on. It sets the kind and the reserved words but
// leaves the value word as found, so the kind UNDEFINE is what tells later code that there is
// nothing to release.
TEST(AIParamLayout, InitOnRawMemoryOwnsNothing) {
  alignas(AIParam) unsigned char block[sizeof(AIParam)];
  // A pattern other than 0 makes it visible which words Init writes.
  std::memset(block, 0xAB, sizeof block);
  AIParam* p = reinterpret_cast<AIParam*>(block);
  p->Init();
  const Raw r = RawOf(*p);
  EXPECT_EQ(r.type, tln::UNDEFINE);
  EXPECT_EQ(r.reserved1, 0);
  EXPECT_EQ(r.reserved2, 0);
  EXPECT_EQ(r.word, static_cast<uintptr_t>(0xABABABABABABABABull));
  // The garbage word is not released by the first assignment.
  *p = CStr("now owned");
  EXPECT_EQ(p->ToString(), "now owned");
  // The object lives in a plain byte array, so nothing else would run its destructor and free the
  // text.
  p->~AIParam();
}

// Copying a whole value brings the reserved words along, while assigning a bare text or number
// changes just kind and value. So src still has 11 after becoming a text, and other then gets 22
// from it.
TEST(AIParamLayout, CopiesKeepReservedWordsTypedAssignmentsKeepTheirOwn) {
  AIParam src(5);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&src);
  const int32_t mark1 = 11, mark2 = 22;
  // Offset 12 follows the 8-byte word and the 4-byte kind; the second reserved word is at 16.
  std::memcpy(bytes + 12, &mark1, 4);
  std::memcpy(bytes + 16, &mark2, 4);
  AIParam copy(src);
  EXPECT_EQ(RawOf(copy).reserved1, 11);
  EXPECT_EQ(RawOf(copy).reserved2, 22);
  src = CStr("x");
  EXPECT_EQ(RawOf(src).reserved1, 11);
  AIParam other;
  other = src;
  EXPECT_EQ(RawOf(other).reserved2, 22);
}

// One value with what each of the three scalar readers must give for it.
struct ScalarCase {
  const char* name;
  AIParam value;
  int asInt;
  float asFloat;
  bool asBool;
};

TEST(AIParamReaders, ScalarsByKind) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Floats are cut toward 0 (-2.7 gives -2) and clamped to the int range. A text gives its leading
  // number, so "12abc" reads 12. As a flag a text is true for "yes", "true" in any case and "1",
  // but not for "12abc", "on" or "1.5". UNDEFINE is the kind whose integer is -1; lists, maps and
  // quaternions read as 0 and false.
  const ScalarCase cases[] = {
      {"undefine", AIParam(), -1, 0.0f, false},
      {"int 0", AIParam(0), 0, 0.0f, false},
      {"int 2", AIParam(2), 2, 2.0f, true},
      {"float -2.7", AIParam(-2.7f), -2, -2.7f, true},
      {"float 2.7", AIParam(2.7f), 2, 2.7f, true},
      {"float huge", AIParam(1e20f), INT_MAX, 1e20f, true},
      {"float -huge", AIParam(-1e20f), INT_MIN, -1e20f, true},
      {"bool false", AIParam(false), 0, 0.0f, false},
      {"bool true", AIParam(true), 1, 1.0f, true},
      {"text 12abc", Text("12abc"), 12, 12.0f, false},
      {"text empty", Text(""), 0, 0.0f, false},
      {"text yes", Text("yes"), 0, 0.0f, true},
      {"text on", Text("on"), 0, 0.0f, false},
      {"text TrUe", Text("TrUe"), 0, 0.0f, true},
      {"text 1", Text("1"), 1, 1.0f, true},
      {"text 1.5", Text("1.5"), 1, 1.5f, false},
      {"text past int", Text("99999999999"), INT_MAX, 99999999999.0f, false},
      {"text below int", Text("-99999999999"), INT_MIN, -99999999999.0f, false},
      {"zero vector", AIParam(CVector()), 0, 0.0f, false},
      {"vector", AIParam(CVector(0, 0, 3)), 0, 0.0f, true},
      {"nan vector", AIParam(CVector(nan, 0, 0)), 0, 0.0f, true},
      {"quaternion", AIParam(Quaternion(1, 2, 3, 4)), 0, 0.0f, false},
      {"range", AIParam(CVector2(1.5f, 2)), 0, 1.5f, true},
      {"zero range", AIParam(CVector2()), 0, 0.0f, false},
      {"int list", AIParam(std::vector<int>{4, 5}), 0, 0.0f, false},
      {"text list", AIParam(Texts({"a"})), 0, 0.0f, false},
      {"int map", AIParam(AIParam::IntMap{{1, AIParam(2)}}), 0, 0.0f, false},
  };
  for (const ScalarCase& c : cases) {
    EXPECT_EQ(c.value.GetInt(), c.asInt) << c.name;
    EXPECT_FLOAT_EQ(c.value.GetFloat(), c.asFloat) << c.name;
    EXPECT_EQ(c.value.GetBool(), c.asBool) << c.name;
  }
  // A NaN float counts as not 0 and has no integer.
  EXPECT_TRUE(AIParam(nan).GetBool());
  // Casting a NaN to int is undefined in C++, so the reader has to answer 0 without the cast.
  EXPECT_EQ(AIParam(nan).GetInt(), 0);
}

// Compares by component and names the case, since a failure here would otherwise point at this
// helper and not at the call.
void ExpectVector(const CVector& got, float x, float y, float z, const char* what) {
  EXPECT_FLOAT_EQ(got.x, x) << what;
  EXPECT_FLOAT_EQ(got.y, y) << what;
  EXPECT_FLOAT_EQ(got.z, z) << what;
}

// Covers the readers with several parts: what fills the missing ones, and which kinds don't
// convert.
TEST(AIParamReaders, Structured) {
  ExpectVector(AIParam(true).GetVector(), 1, 0, 0, "bool true");
  ExpectVector(AIParam(false).GetVector(), 0, 0, 0, "bool false");
  ExpectVector(AIParam(3).GetVector(), 3, 0, 0, "int");
  // A range lies in the ground plane: its second number goes to z and y is 0. Reading a vector as
  // a range is the mirror of this, so (4, 5, 6) gives 4 and 6.
  ExpectVector(AIParam(CVector2(1, 2)).GetVector(), 1, 0, 2, "range");
  // Brackets and commas only separate, and numbers after the third are dropped.
  ExpectVector(Text("(1, 2, 3, 4)").GetVector(), 1, 2, 3, "long text");
  ExpectVector(Text("7").GetVector(), 7, 0, 0, "short text");
  ExpectVector(AIParam(Quaternion(1, 2, 3, 4)).GetVector(), 0, 0, 0, "quaternion");

  const CVector2 r = AIParam(CVector2(1, 2)).GetVector2();
  EXPECT_EQ(r.x, 1.0f);
  EXPECT_EQ(r.y, 2.0f);
  // A text keeps both numbers.
  const CVector2 t = Text("1.000 2.000 ").GetVector2();
  EXPECT_EQ(t.x, 1.0f);
  EXPECT_EQ(t.y, 2.0f);
  const CVector2 v = AIParam(CVector(4, 5, 6)).GetVector2();
  EXPECT_EQ(v.x, 4.0f);
  EXPECT_EQ(v.y, 6.0f);

  // Missing parts come from the identity rotation, so z is 0 but w is 1. A kind that has no
  // rotation, like the int below, gives the whole identity.
  const Quaternion q = Text("1 2").GetQuaternion();
  EXPECT_EQ(q.x, 1.0f);
  EXPECT_EQ(q.y, 2.0f);
  EXPECT_EQ(q.z, 0.0f);
  EXPECT_EQ(q.w, 1.0f);
  EXPECT_EQ(AIParam(5).GetQuaternion().w, 1.0f);

  // Empty pieces between separators are skipped, but a piece that is no number stays as 0 and
  // holds its place in the list.
  EXPECT_EQ(Text("(1, 2);;x 3").ToIntList(), (std::vector<int>{1, 2, 0, 3}));
  // A single value is not wrapped into a list of one, and an int list is not turned into texts
  // either.
  EXPECT_TRUE(AIParam(5).ToIntList().empty());
  // A semicolon splits here and the blank in "a b" does not; the empty piece is dropped.
  EXPECT_EQ(Text("a b;;c").ToStringList(), Texts({"a b", "c"}));
  EXPECT_TRUE(AIParam(std::vector<int>{1}).ToStringList().empty());
}

// Numbers with a fraction get three decimals, and a range ends in a blank where a vector does not.
// Lists are joined by blanks, so {"a", "b c"} gives "a b c" and the borders of the items are lost.
// Maps have no text.
TEST(AIParamReaders, ToStringByKind) {
  const struct {
    AIParam value;
    const char* text;
  } cases[] = {
      {AIParam(), ""},
      {AIParam(CVector(1, 2.5f, -3)), "1.000 2.500 -3.000"},
      {AIParam(Quaternion(0, 0, 0, 1)), "0.000 0.000 0.000 1.000"},
      {AIParam(-42), "-42"},
      {AIParam(1.5f), "1.500"},
      {AIParam(true), "TRUE"},
      {AIParam(false), "FALSE"},
      {Text("as is"), "as is"},
      {AIParam(std::vector<int>{1, 2, 3}), "1 2 3"},
      {AIParam(std::vector<int>{}), ""},
      {AIParam(std::vector<int>{INT_MIN}), "-2147483648"},
      {AIParam(Texts({"a", "b c"})), "a b c"},
      {AIParam(CVector2(1, 2)), "1.000 2.000 "},
      {AIParam(AIParam::StringMap{{CStr("k"), AIParam(1)}}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.ToString(), c.text) << c.text;
  EXPECT_EQ(static_cast<CStr>(AIParam(7)), "7");
  // A huge float formats whole: 39 digits and the decimals.
  EXPECT_EQ(AIParam(3e38f).ToString().Length(), 43);
}

// The number of pieces steers the guess: one number is an INT or FLOAT, two a RANGE, three a
// VECTOR, four an INT_LIST. "1e5" has no point and is read as the int 1. If the first piece is a
// number and a later one is not, as in "1 x", the result is an INT_LIST with 0 for the odd piece.
TEST(AIParamText, FromStringGuessesTheKind) {
  const struct {
    const char* text;
    eAIParamType kind;
    const char* back;
  } cases[] = {
      {"12", tln::INT, "12"},
      {"1e5", tln::INT, "1"},
      {"-", tln::INT, "0"},
      {"99999999999", tln::INT, "2147483647"},
      {"1.5", tln::FLOAT, "1.500"},
      {"(1.5)", tln::FLOAT, "1.500"},
      {"(1, 2)", tln::RANGE, "1.000 2.000 "},
      {"1 2 3", tln::VECTOR, "1.000 2.000 3.000"},
      {"0 0 0 1", tln::INT_LIST, "0 0 0 1"},
      {"1 x", tln::INT_LIST, "1 0"},
      {"1 2 x", tln::INT_LIST, "1 2 0"},
      {"a;b;c", tln::STRING_LIST, "a b c"},
      {"hello world", tln::STRING_LIST, "hello world"},
      {"hello", tln::STRING, "hello"},
      {" (hello) ", tln::STRING, "hello"},
      {";;", tln::UNDEFINE, ""},
      {"", tln::UNDEFINE, ""},
  };
  for (const auto& c : cases) {
    // Starts as a vector with a payload, so each case must also replace an old value, down to the
    // texts that leave UNDEFINE.
    AIParam p(CVector(9, 9, 9));
    p.FromString(CStr(c.text));
    EXPECT_EQ(p.GetType(), c.kind) << c.text;
    EXPECT_EQ(p.ToString(), c.back) << c.text;
  }
  AIParam list;
  list.FromString(CStr("a;b;c"));
  // The table can't tell three items from one, since both would print as "a b c"; the pieces
  // themselves are compared here.
  EXPECT_EQ(list.ToStringList(), Texts({"a", "b", "c"}));
}

// A conversion reads the value as the wanted kind and stores the result, so the rules of the
// readers apply: (1, 2, 3) becomes the range (1, 3), and an int becomes the identity rotation.
TEST(AIParamText, ConvertTo) {
  AIParam q = Text("1 2");
  q.ConvertTo(tln::QUATERNION);
  ASSERT_EQ(q.GetType(), tln::QUATERNION);
  EXPECT_TRUE(Quaternion::ApproxEqual(q.GetQuaternion(), Quaternion(1, 2, 0, 1)));

  // A range written as text reads back with both numbers.
  AIParam r(CVector2(1, 2));
  // Goes through the text "1.000 2.000 ", whose closing blank must not count as a third number.
  r.ConvertTo(tln::STRING);
  r.ConvertTo(tln::RANGE);
  EXPECT_TRUE(r.IsEqual(AIParam(CVector2(1, 2))));

  const struct {
    AIParam from;
    eAIParamType to;
    AIParam expect;
  } cases[] = {
      {AIParam(-2.7f), tln::INT, AIParam(-2)},
      {AIParam(3), tln::FLOAT, AIParam(3.0f)},
      {AIParam(3), tln::BOOL, AIParam(true)},
      {AIParam(3), tln::STRING, Text("3")},
      {AIParam(true), tln::VECTOR, AIParam(CVector(1, 0, 0))},
      {Text("4 5 6"), tln::VECTOR, AIParam(CVector(4, 5, 6))},
      {Text("4;5"), tln::INT_LIST, AIParam(std::vector<int>{4, 5})},
      {Text("4;5"), tln::STRING_LIST, AIParam(Texts({"4", "5"}))},
      {AIParam(CVector(1, 2, 3)), tln::RANGE, AIParam(CVector2(1, 3))},
      {Text("yes"), tln::BOOL, AIParam(true)},
      {AIParam(7), tln::QUATERNION, AIParam(Quaternion())},
  };
  for (const auto& c : cases) {
    AIParam p(c.from);
    p.ConvertTo(c.to);
    // The kind is checked apart from the value because IsEqual can hold between different kinds,
    // such as the int 3 and the text "3".
    EXPECT_EQ(p.GetType(), c.to) << c.from.ToString().c_str() << " -> " << c.to;
    EXPECT_TRUE(p.IsEqual(c.expect)) << c.from.ToString().c_str() << " -> " << c.to;
  }

  AIParam u(5);
  u.ConvertTo(tln::UNDEFINE);
  EXPECT_EQ(u.GetType(), tln::UNDEFINE);
  AIParam m(AIParam::IntMap{{1, AIParam(2)}});
  // The map kinds are no conversion target.
  m.ConvertTo(tln::STRING_MAP);
  m.ConvertTo(tln::INT_MAP);
  m.ConvertTo(static_cast<eAIParamType>(77));
  // Maps and unknown kinds as target leave the value as it was, contents included. Fatal, since
  // the next line reads through the map's pointer.
  ASSERT_EQ(m.GetType(), tln::INT_MAP);
  EXPECT_EQ(m.GetIntMap()->at(1).GetInt(), 2);
  m.ConvertTo(tln::INT);
  // A map has no integer reading, so a supported target does replace it, and its entries are lost.
  EXPECT_TRUE(m.IsEqual(AIParam(0)));
}

// Lists are equal when they hold the same items equally often, in any order: {1, 1, 2} and {1, 2,
// 2} differ though their lengths and distinct values agree. Kinds may mix, as 5 equals "5", but
// the float 5 does not equal the int 5. Vectors get a small tolerance. Map values are compared by
// these same rules, so 2 matches "2" inside a map.
TEST(AIParamCompare, Equality) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    AIParam a, b;
    bool equal;
  } cases[] = {
      {"int lists as multisets", AIParam(std::vector<int>{3, 1, 2}), AIParam(std::vector<int>{1, 2, 3}), true},
      {"int lists of other counts", AIParam(std::vector<int>{1, 1, 2}), AIParam(std::vector<int>{1, 2, 2}), false},
      {"text lists as multisets", AIParam(Texts({"b", "", "a"})), AIParam(Texts({"a", "b", ""})), true},
      {"int and its text", AIParam(5), Text("5"), true},
      {"float and int", AIParam(5.0f), AIParam(5), false},
      {"undefine and int 0", AIParam(), AIParam(0), false},
      {"undefine and undefine", AIParam(), AIParam(), true},
      {"undefine and empty text", AIParam(), Text(""), false},
      {"same ranges", AIParam(CVector2(1, 2)), AIParam(CVector2(1, 2)), true},
      {"other ranges", AIParam(CVector2(1, 2)), AIParam(CVector2(1, 3)), false},
      {"near vectors", AIParam(CVector(1, 2, 3)), AIParam(CVector(1, 2, 3 + 1e-7f)), true},
      {"far vectors", AIParam(CVector(1, 2, 3)), AIParam(CVector(1, 2, 3.001f)), false},
      {"nan floats", AIParam(nan), AIParam(nan), false},
      {"flags", AIParam(true), AIParam(true), true},
      {"texts", Text("a"), Text("b"), false},
      {"maps with the same entries", AIParam(AIParam::IntMap{{1, AIParam(2)}}), AIParam(AIParam::IntMap{{1, Text("2")}}),
       true},
      {"maps with other values", AIParam(AIParam::IntMap{{1, AIParam(2)}}), AIParam(AIParam::IntMap{{1, AIParam(3)}}),
       false},
      {"maps with other keys", AIParam(AIParam::StringMap{{CStr("a"), AIParam(2)}}),
       AIParam(AIParam::StringMap{{CStr("b"), AIParam(2)}}), false},
      {"maps of other sizes", AIParam(AIParam::IntMap{{1, AIParam(2)}}), AIParam(AIParam::IntMap{}), false},
      {"empty maps", AIParam(AIParam::IntMap{}), AIParam(AIParam::IntMap{}), true},
      {"map and empty text", AIParam(AIParam::IntMap{}), Text(""), false},
      {"int map and text map", AIParam(AIParam::IntMap{}), AIParam(AIParam::StringMap{}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.IsEqual(c.b), c.equal) << c.name;
    // Asked both ways round, since with mixed kinds the left value could otherwise decide the
    // outcome.
    EXPECT_EQ(c.b.IsEqual(c.a), c.equal) << c.name << " (swapped)";
    EXPECT_EQ(c.a != c.b, !c.equal) << c.name;
  }
}

// Vectors and ranges go by length, so (3, 0, 0) is before (0, 0, -4). Against a text an int
// compares as a number: 3 is less than "12", which comparing characters would deny. Shorter lists
// come first, and at equal length every item must be less, so {1, 5} and {2, 4} are unordered. Two
// empty lists are both less and greater, there being no item to object.
TEST(AIParamCompare, Ordering) {
  const struct {
    const char* name;
    AIParam a, b;
    bool less, greater;
  } cases[] = {
      {"undefine before int", AIParam(), AIParam(0), true, false},
      {"undefine and undefine", AIParam(), AIParam(), false, false},
      {"ints, signed", AIParam(-1), AIParam(1), true, false},
      {"int against text", AIParam(3), Text("12"), true, false},
      {"floats", AIParam(2.5f), AIParam(1.0f), false, true},
      {"flags", AIParam(false), AIParam(true), true, false},
      {"texts", Text("abc"), Text("abd"), true, false},
      {"vectors by length", AIParam(CVector(3, 0, 0)), AIParam(CVector(0, 0, -4)), true, false},
      {"ranges by length", AIParam(CVector2(0, 5)), AIParam(CVector2(3, 0)), false, true},
      {"quaternions", AIParam(Quaternion(1, 0, 0, 0)), AIParam(Quaternion()), false, false},
      {"one text before two", AIParam(Texts({"z"})), AIParam(Texts({"a", "b"})), true, false},
      {"empty text sorts first", AIParam(Texts({""})), AIParam(Texts({"a"})), true, false},
      {"int lists by count", AIParam(std::vector<int>{9}), AIParam(std::vector<int>{1, 2}), true, false},
      {"int lists element-wise", AIParam(std::vector<int>{2, 1}), AIParam(std::vector<int>{3, 4}), true, false},
      {"int lists mixed", AIParam(std::vector<int>{1, 5}), AIParam(std::vector<int>{2, 4}), false, false},
      {"empty int lists", AIParam(std::vector<int>{}), AIParam(std::vector<int>{}), true, true},
      {"maps", AIParam(AIParam::IntMap{}), AIParam(AIParam::IntMap{{1, AIParam(1)}}), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.LessThan(c.b), c.less) << c.name;
    EXPECT_EQ(c.a.GreaterThan(c.b), c.greater) << c.name;
    // >= is the negation of less and <= of greater, so they don't imply equality: values with no
    // order between them satisfy both.
    EXPECT_EQ(c.a >= c.b, !c.less) << c.name;
    EXPECT_EQ(c.a <= c.b, !c.greater) << c.name;
  }
  // Equal non-empty lists are both >= and <=; empty ones neither.
  const AIParam l(std::vector<int>{1, 2});
  EXPECT_TRUE(l >= l && l <= l);
  const AIParam e(std::vector<int>{});
  EXPECT_FALSE(e >= e || e <= e);
  const AIParam q(Quaternion(1, 2, 3, 4));
  // Quaternions have no order, so neither less nor greater holds, even against an int, and both
  // negations are true.
  EXPECT_TRUE(q >= AIParam(1) && q <= AIParam(1));
}

// Brings the sort functions into public reach so that the test can call them directly.
class Probe : public AIParam {
 public:
  using AIParam::CompareInt;
  using AIParam::CompareRepEl;
  using AIParam::CompareStr;
};

TEST(AIParamCompare, SortFunctionsFollowTheQsortContract) {
  // The difference of these two does not fit an int, so a comparison that subtracted would give
  // the wrong sign.
  const int a = INT_MIN, b = INT_MAX;
  EXPECT_LT(Probe::CompareInt(&a, &b), 0);
  EXPECT_GT(Probe::CompareInt(&b, &a), 0);
  EXPECT_EQ(Probe::CompareInt(&a, &a), 0);
  const struct {
    const char* x;
    const char* y;
    int sign;
  } texts[] = {{"", "", 0}, {"", "a", -1}, {"a", "", 1}, {"ab", "ab", 0}, {"ab", "abc", -1}, {"\xE9", "z", 1}};
  for (const auto& t : texts) {
    const CStr x(t.x), y(t.y);
    const int r = Probe::CompareStr(&x, &y);
    // The contract promises only a sign, so the result is brought to -1, 0 or 1 first. The last
    // row needs bytes compared as unsigned: 0xE9 is 233 and comes after 'z' at 122, where a signed
    // char would be negative.
    EXPECT_EQ((r > 0) - (r < 0), t.sign) << t.x << " / " << t.y;
  }
  // CompareRepEl gets untyped pointers, so this struct must keep the members and order that it
  // reads: the text, then the count.
  struct RepEl {
    CStr text;
    int count;
  };
  // The text decides first and the count only breaks ties: r1 is before r2 by count, yet r2 is
  // before r3 in spite of 1 against 0.
  const RepEl r1{CStr("a"), INT_MIN}, r2{CStr("a"), 1}, r3{CStr("b"), 0};
  EXPECT_LT(Probe::CompareRepEl(&r1, &r2), 0);
  EXPECT_GT(Probe::CompareRepEl(&r2, &r1), 0);
  EXPECT_LT(Probe::CompareRepEl(&r2, &r3), 0);
  EXPECT_EQ(Probe::CompareRepEl(&r3, &r3), 0);
}

// Uses maps within maps, so that a copy sharing any level of the payload would show once one of
// the owners is gone.
TEST(AIParamOwnership, CopiesAreDeep) {
  AIParam::StringMap inner{{CStr("n"), AIParam(std::vector<int>{1, 2})}};
  AIParam::StringMap outer{{CStr("text"), Text("a text longer than the inline buffer of a CStr")},
                           {CStr("inner"), AIParam(inner)}};
  AIParam first(outer);
  {
    AIParam copy(first);
    ASSERT_TRUE(copy.IsEqual(first));
    // Equal contents at different addresses. The copy dies at the end of this block, and the reads
    // after it show that the original's payload was not freed with it.
    EXPECT_NE(copy.GetStringMap(), first.GetStringMap());
  }
  const AIParam::StringMap* m = first.GetStringMap();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->at(CStr("text")).ToString(), "a text longer than the inline buffer of a CStr");
  EXPECT_EQ(m->at(CStr("inner")).GetStringMap()->at(CStr("n")).ToIntList(), (std::vector<int>{1, 2}));

  // Self-assignment, and assignment from a value inside this one's own payload.
  AIParam& alias = first;
  first = alias;
  EXPECT_EQ(first.GetType(), tln::STRING_MAP);
  // The source lies inside the map that this assignment frees, so the new value has to be copied
  // before the old payload is released.
  first = first.GetStringMap()->at(CStr("inner"));
  ASSERT_EQ(first.GetType(), tln::STRING_MAP);
  EXPECT_EQ(first.GetStringMap()->at(CStr("n")).ToString(), "1 2");
  // The list {1, 2} turns into the text "1 2", and two numbers are guessed as a RANGE, not as the
  // list they came from.
  first.FromString(first.GetStringMap()->at(CStr("n")).ToString());
  EXPECT_EQ(first.GetType(), tln::RANGE);

  // The payload changes hands and the source is left UNDEFINE, so just one of the two frees it.
  AIParam moved(std::move(first));
  EXPECT_EQ(moved.GetType(), tln::RANGE);
  EXPECT_EQ(first.GetType(), tln::UNDEFINE);  // NOLINT(bugprone-use-after-move): moved-from is defined
}

// Fails the blocks the variant takes for itself; everything else goes through.
tln::AllocHook g_realAlloc = nullptr;
// Picks blocks by the source file named in the request. The match is case-sensitive, so this
// test's own lower-case file name does not count, and a request without a file name goes through.
void* FailVariantBlocks(size_t size, const char* file, int line) {
  if (file && std::strstr(file, "AIParam")) return nullptr;
  return g_realAlloc(size, file, line);
}

TEST(AIParamOwnership, FailedAllocationGivesUndefine) {
  // Made before the hook goes in, so there is a real payload whose copy can fail.
  const AIParam src(CVector(1, 2, 3));
  // Saved before the swap, because the hook forwards every other request to it.
  g_realAlloc = g_Kernel->m_fnAlloc;
  g_Kernel->m_fnAlloc = FailVariantBlocks;
  AIParam copy(src);
  AIParam text(CStr("t"));
  AIParam list = AIParam(5);
  // A failed assignment does not keep the old 5: the value ends up UNDEFINE like the ones that
  // never held anything.
  list = std::vector<int>{1};
  AIParam parsed;
  parsed.FromString(CStr("1 2 3"));
  // Put back before the checks, and with no fatal assertion in between that could leave the hook
  // in place for later tests.
  g_Kernel->m_fnAlloc = g_realAlloc;
  for (const AIParam* p : {&copy, &text, &list, &parsed}) {
    EXPECT_EQ(p->GetType(), tln::UNDEFINE);
    // A zero word with the kind UNDEFINE leaves the destructor nothing to free.
    EXPECT_EQ(RawOf(*p).word, 0u);
    EXPECT_EQ(p->GetInt(), -1);
  }
}

// Bytes in memory, read by the XML facade.
class TextStream : public tln::fs::IStream {
 public:
  explicit TextStream(std::string text) : m_text(std::move(text)) {}
  unsigned GetSize() override { return static_cast<unsigned>(m_text.size()); }
  int Reserved2() override { return 0; }
  // Gives at most what is left and moves on by that much, so m_pos can't pass the size and the
  // subtraction can't wrap. At the end it returns 0.
  unsigned Read(void* buffer, unsigned count) override {
    const size_t n = std::min<size_t>(count, m_text.size() - m_pos);
    std::memcpy(buffer, m_text.data() + m_pos, n);
    m_pos += n;
    return static_cast<unsigned>(n);
  }
  // Offers nothing ahead, and writing takes nothing: loading from this stream has to manage with
  // GetSize, Read and IsEof.
  unsigned Peek(void*, unsigned) override { return 0; }
  unsigned Write(const void*, unsigned) override { return 0; }
  bool IsEof() override { return m_pos >= m_text.size(); }
  int Reserved7() override { return 0; }
  bool Flush() override { return true; }

 private:
  std::string m_text;
  size_t m_pos = 0;
};

// Holds the document in a member, so it outlives the helper that made it while a test works on the
// node it got back.
class AIParamXml : public ::testing::Test {
 protected:
  // The first element of the text, read-only or editable.
  ref_ptr<XmlNode> Element(const std::string& text, bool readOnly) {
    m_doc = g_Kernel->CreateXmlFile();
    TextStream in(text);
    EXPECT_TRUE(m_doc->Load(&in, readOnly)) << text;
    // A blank node that FirstChild then points at the first element named "p". A missing element
    // is reported here with the XML text.
    ref_ptr<XmlNode> node(m_doc->CreateNode(0, nullptr));
    EXPECT_TRUE(m_doc->FirstChild(node.get(), "p")) << text;
    return node;
  }
  // An empty "p" element in a new document for saving into, so attributes of an earlier value
  // can't be found by mistake.
  ref_ptr<XmlNode> Fresh() {
    m_doc = g_Kernel->CreateXmlFile();
    return ref_ptr<XmlNode>(m_doc->CreateNode(2, "p"));
  }
  ref_ptr<XmlFile> m_doc;
};

// The name of the first attribute gives the kind and its text is read as that kind, so INT="12abc"
// gives 12 and the FLOAT after it is ignored. Names are case-sensitive. Unknown names, map kinds
// and elements without attributes all give UNDEFINE.
TEST_F(AIParamXml, LoadsTheFirstAttribute) {
  const struct {
    const char* xml;
    eAIParamType kind;
    AIParam expect;
  } cases[] = {
      {"<p FLOAT=\"1.500\"/>", tln::FLOAT, AIParam(1.5f)},
      {"<p BOOL=\"TRUE\"/>", tln::BOOL, AIParam(true)},
      {"<p VECTOR=\"1.000 2.000 3.000\"/>", tln::VECTOR, AIParam(CVector(1, 2, 3))},
      {"<p RANGE=\"1.000 2.000 \"/>", tln::RANGE, AIParam(CVector2(1, 2))},
      {"<p INT=\"12abc\" FLOAT=\"3\"/>", tln::INT, AIParam(12)},
      {"<p STRING=\"a b\"/>", tln::STRING, Text("a b")},
      {"<p INT_LIST=\"3 4\"/>", tln::INT_LIST, AIParam(std::vector<int>{3, 4})},
      {"<p STRING_LIST=\"x;y\"/>", tln::STRING_LIST, AIParam(Texts({"x", "y"}))},
      {"<p QUATERNION=\"0 0 1\"/>", tln::QUATERNION, AIParam(Quaternion(0, 0, 1, 1))},
      {"<p UNDEFINE=\"\"/>", tln::UNDEFINE, AIParam()},
      {"<p AIPARAM_UNDEFINE=\"5\"/>", tln::UNDEFINE, AIParam()},
      {"<p INT_MAP=\"5\"/>", tln::UNDEFINE, AIParam()},
      {"<p float=\"5\"/>", tln::UNDEFINE, AIParam()},
      {"<p/>", tln::UNDEFINE, AIParam()},
      {"<p><INT>5</INT></p>", tln::UNDEFINE, AIParam()},
  };
  // Every case runs on both forms of the document, which must give the same value.
  for (bool readOnly : {true, false}) {
    for (const auto& c : cases) {
      ref_ptr<XmlNode> node = Element(c.xml, readOnly);
      // Holds a text beforehand, so an element that yields nothing must clear the old value and
      // not just leave it.
      AIParam p(CStr("old"));
      p.LoadFromXml(node.get());
      EXPECT_EQ(p.GetType(), c.kind) << c.xml << " readOnly " << readOnly;
      EXPECT_TRUE(p.IsEqual(c.expect)) << c.xml << " gave " << p.ToString().c_str();
    }
  }
  AIParam p(5);
  // A null node counts as an element without attributes: the 5 is cleared as well.
  p.LoadFromXml(nullptr);
  EXPECT_EQ(p.GetType(), tln::UNDEFINE);
}

TEST_F(AIParamXml, SaveWritesOneAttributeThatLoadsBack) {
  // Runs in step with names below, entry i of one belonging to entry i of the other. The text list
  // has a single item because longer ones are joined by blanks and would not come back as the same
  // items.
  const AIParam values[] = {AIParam(),
                            AIParam(CVector(1, -2, 3.25f)),
                            AIParam(Quaternion(0, 0.5f, 0, 1)),
                            AIParam(-12),
                            AIParam(1.5f),
                            AIParam(true),
                            Text("t"),
                            AIParam(std::vector<int>{1, 2}),
                            AIParam(Texts({"only"})),
                            AIParam(CVector2(1, 2))};
  const char* names[] = {"UNDEFINE", "VECTOR", "QUATERNION", "INT", "FLOAT",
                         "BOOL", "STRING", "INT_LIST", "STRING_LIST", "RANGE"};
  for (size_t i = 0; i < std::size(values); ++i) {
    ref_ptr<XmlNode> node = Fresh();
    values[i].SaveToXml(node.get());
    const char* text = node->GetAttribute(names[i]);
    // Fatal, because the text is compared with a CStr right after and must not be null.
    ASSERT_NE(text, nullptr) << names[i];
    EXPECT_EQ(values[i].ToString(), text) << names[i];
    AIParam back;
    back.LoadFromXml(node.get());
    // Checked besides IsEqual, which alone would accept some values of another kind.
    EXPECT_EQ(back.GetType(), values[i].GetType()) << names[i];
    EXPECT_TRUE(back.IsEqual(values[i])) << names[i] << " came back as " << back.ToString().c_str();
  }
}

TEST_F(AIParamXml, MapsAreNotSavedAndSaySo) {
  // Opened before the first save so that it covers both messages.
  tln_test::LogTail log;
  // One map with an entry and one without: even an empty map is reported, not skipped in silence.
  for (const AIParam& map : {AIParam(AIParam::IntMap{{1, AIParam(1)}}), AIParam(AIParam::StringMap{})}) {
    ref_ptr<XmlNode> node = Fresh();
    map.SaveToXml(node.get());
    EXPECT_FALSE(node->HasContent());
    ref_ptr<tln::cmn::XmlAttrib> a(node->CreateAttrib());
    // Asks for any attribute at all, since a map saved under an unexpected name would slip past a
    // lookup by name.
    EXPECT_FALSE(node->FirstAttribute(a.get()));
  }
  EXPECT_TRUE(log.Has("INT_MAP value is not saved"));
  EXPECT_TRUE(log.Has("STRING_MAP value is not saved"));
  // One message per map and nothing more.
  EXPECT_EQ(log.Count(), 2);
  // Saving to no node must simply return. It stands after the count, so whether it logs is left
  // open.
  AIParam(1).SaveToXml(nullptr);
}

}  // namespace
