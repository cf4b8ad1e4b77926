/*
 * Checks how StrW, a UTF-16 string with public data and capacity fields, sizes, copies, converts,
 * joins and indexes its text. Tables of cases mostly compare through Hex, so a mismatch prints
 * code units rather than glyphs. Two empty states are kept apart: a buffer holding just the
 * terminator, and no buffer at all. The last test swaps the kernel's allocation hook, which is
 * global state and must be put back before other tests run.
 */
#include "core/stringW.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::string Hex(const std::u16string& s) {
  std::string out;
  char buf[8];
  for (char16_t c : s) {
    // A UTF-16 unit gives at most four digits, so with the space and terminator it takes 6 of the
    // 8 chars.
    std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(c));
    out += buf;
  }
  return out;
}

// Capacity is n plus one for the terminator, rounded up to a multiple of 32: 31 needs 32 and fits,
// 32 needs 33 and gets 64.
TEST(StrWTest, ReserveCapacityTable) {
  struct Case {
    int n;
    int capacity;
  };
  for (const Case& c : {Case{0, 32}, Case{1, 32}, Case{31, 32}, Case{32, 64}, Case{63, 64}, Case{64, 96}}) {
    SCOPED_TRACE(c.n);
    StrW s;
    s.Reserve(c.n);
    EXPECT_EQ(s.capacity, c.capacity);
    EXPECT_EQ(s.Length(), 0);
  }
}

TEST(StrWTest, ReserveKeepsALargerBuffer) {
  StrW s(u"some text");
  s.Reserve(100);
  char16_t* const block = s.data;
  EXPECT_EQ(s.capacity, 128);
  // A smaller request keeps the block but still empties the text.
  s.Reserve(10);
  EXPECT_EQ(s.data, block);
  EXPECT_EQ(s.capacity, 128);
  EXPECT_EQ(s.data[0], u'\0');
}

TEST(StrWTest, ConstructionAndCopy) {
  const StrW fromNull(static_cast<const char16_t*>(nullptr));
  EXPECT_NE(fromNull.data, nullptr);
  EXPECT_EQ(fromNull.capacity, 32);
  EXPECT_EQ(fromNull.Length(), 0);

  const StrW hello(u"hello");
  EXPECT_EQ(std::u16string(hello.c_str()), u"hello");
  EXPECT_EQ(hello.capacity, 32);

  // Copying an empty text allocates nothing, even though the source owns a 32-unit buffer; c_str()
  // must still give a readable empty string.
  const StrW copyOfEmpty(fromNull);
  EXPECT_EQ(copyOfEmpty.data, nullptr);
  EXPECT_EQ(copyOfEmpty.capacity, 0);
  EXPECT_EQ(std::u16string(copyOfEmpty.c_str()), u"");

  const std::u16string longText(40, u'\u0416');
  const StrW big(longText.c_str());
  const StrW copy(big);
  EXPECT_EQ(copy.capacity, 64);
  EXPECT_EQ(std::u16string(copy.c_str()), longText);
  EXPECT_NE(copy.data, big.data);

  StrW assigned(u"x");
  assigned = big;
  EXPECT_EQ(std::u16string(assigned.c_str()), longText);
  const StrW& alias = assigned;
  // Self-assignment: releasing the old block before reading the source would lose the text.
  assigned = alias;
  EXPECT_EQ(assigned.Length(), 40);
}

TEST(StrWTest, Indexing) {
  StrW s(u"abc");
  EXPECT_EQ(s[0], u'a');
  s[2] = u'z';
  const StrW& view = s;
  EXPECT_EQ(view[2], u'z');
}

TEST(StrWDeathTest, IndexOutsideTheText) {
  const StrW s(u"abc");
  // Index 3 is the terminator, which the buffer holds but operator[] refuses.
  EXPECT_DEATH(s[3], "Assertion failed: i >= 0 && i < length\\(\\), file core/stringW, line [0-9]+");
  EXPECT_DEATH(s[-1], "Assertion failed: i >= 0 && i < length\\(\\), file core/stringW");
  const StrW none;
  EXPECT_DEATH(none[0], "i >= 0 && i < length\\(\\)");
}

TEST(StrWTest, FromCodePageTable) {
  struct Case {
    const char* name;
    const char* bytes;  // null: a null text
    unsigned codePage;
    std::u16string expected;
  };
  // Literals are split after some escapes because a following b is a hex digit and would join the
  // escape. The character outside the basic plane becomes a surrogate pair, so its expected length
  // is 2.
  const Case cases[] = {
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", 1251, u"\u041F\u0440\u0438\u0432\u0435\u0442"},
      {"windows-1252", "caf\xE9 \x80", 1252, u"caf\u00E9 \u20AC"},
      {"utf-8", "caf\xC3\xA9", 65001, u"caf\u00E9"},
      {"system default is utf-8", "\xD0\x96", 0, u"\u0416"},
      {"outside the basic plane", "\xF0\x9F\x98\x80", 65001, u"\U0001F600"},
      {"shift-jis", "\x82\xA0", 932, u"\u3042"},
      {"utf-7 needs a flush", "+AGEAYgBj-", 65000, u"abc"},
      {"invalid byte is replaced", "a\xFF" "b", 65001, u"a\uFFFDb"},
      {"undefined in windows-1252", "a\x81" "b", 1252, u"a\uFFFDb"},
      {"undefined in windows-1251", "a\x98" "b", 1251, u"a\uFFFDb"},
      {"truncated sequence at the end", "abc\xE2\x82", 65001, u"abc\uFFFD"},
      {"empty", "", 1251, u""},
      {"null text", nullptr, 1251, u""},
      {"unknown code page", "abc", 12345, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A heap block of exactly the text's size lets a memory checker catch reads past the
    // terminator. For a null text it stays empty and get() passes null.
    std::unique_ptr<char[]> exact;
    if (c.bytes) {
      exact.reset(new char[std::strlen(c.bytes) + 1]);
      std::memcpy(exact.get(), c.bytes, std::strlen(c.bytes) + 1);
    }
    const StrW s = StrW::FromCodePage(exact.get(), c.codePage);
    EXPECT_EQ(Hex(s.c_str()), Hex(c.expected));
    EXPECT_EQ(s.Length(), static_cast<int>(c.expected.size()));
  }
}

TEST(StrWTest, FromCodePageLongText) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += "\xC3\xA9";
  const StrW s = StrW::FromCodePage(bytes.c_str(), 65001);
  EXPECT_EQ(s.Length(), 3000);
  // Sized from the 3000 converted units, not the 6000 input bytes: 3001 rounds up to 3008.
  EXPECT_EQ(s.capacity, 3008);
  EXPECT_EQ(s[2999], u'\u00E9');
}

TEST(StrWTest, NumberText) {
  struct Case {
    double value;
    bool asInt;
    std::u16string expected;
  };
  const Case cases[] = {
      {5, true, u"5"},
      {-3, true, u"-3"},
      {-2147483648.0, true, u"-2147483648"},
      {2.5, false, u"2.500"},
      {-0.0005, false, u"-0.001"},
      {1.0 / 3.0, false, u"0.333"},
  };
  for (const Case& c : cases) {
    const StrW s = c.asInt ? StrW(static_cast<int>(c.value)) : StrW(c.value);
    EXPECT_EQ(Hex(s.c_str()), Hex(c.expected)) << c.value;
  }
  // The longest texts come out whole.
  char narrow[400];
  for (double big : {1e300, -1.7976931348623157e308}) {
    const int n = std::snprintf(narrow, sizeof narrow, "%.3f", big);
    const StrW s(big);
    // Must stop the test on a mismatch, since s[i] below would abort past the end.
    ASSERT_EQ(s.Length(), n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(s[i], static_cast<char16_t>(narrow[i]));
  }
}

TEST(StrWTest, AppendTable) {
  struct Case {
    const char16_t* left;  // null: a string without a buffer
    const char16_t* right;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"ab", u"cd", u"abcd"}, {nullptr, u"cd", u"cd"}, {u"ab", nullptr, u"ab"},
      {nullptr, nullptr, u""},   {u"", u"", u""},
  };
  for (const Case& c : cases) {
    StrW right;
    // A null entry keeps the default string, which has no buffer; constructing from a null pointer
    // would allocate one.
    if (c.right) right = StrW(c.right);
    StrW a = c.left ? StrW(c.left) : StrW();
    // Append doesn't round up to 32: "abcd" ends with capacity 5, and two strings without buffers
    // give 1.
    ASSERT_TRUE(a.Append(right));
    EXPECT_EQ(Hex(a.c_str()), Hex(c.expected));
    // Exactly the joined text and its end.
    EXPECT_EQ(a.capacity, static_cast<int>(c.expected.size()) + 1);
  }
  StrW self(u"xy");
  // Source and destination share one block, so it must be read before being replaced.
  ASSERT_TRUE(self.Append(self));
  EXPECT_EQ(Hex(self.c_str()), Hex(u"xyxy"));
}

// Refuses every block while set.
tln::AllocHook g_realAlloc = nullptr;
void* Refuse(size_t, const char*, int) { return nullptr; }

TEST(StrWTest, RefusedBuffersLeaveANullString) {
  const StrW source(u"text");
  StrW joined(u"");
  g_realAlloc = g_Kernel->m_fnAlloc;
  // source and joined already own their buffers here. No assertion runs until the hook is
  // restored, so an early return can't leave it refusing.
  g_Kernel->m_fnAlloc = Refuse;
  StrW fromText(u"abc");
  StrW copy(source);
  StrW assigned;
  assigned = source;
  StrW number(42);
  StrW converted = StrW::FromCodePage("abc", 1251);
  const bool appended = joined.Append(source);
  g_Kernel->m_fnAlloc = g_realAlloc;
  for (const StrW* s : {&fromText, &copy, &assigned, &number, &converted}) {
    EXPECT_EQ(s->data, nullptr);
    EXPECT_EQ(s->capacity, 0);
    EXPECT_EQ(s->Length(), 0);
  }
  EXPECT_FALSE(appended);
  EXPECT_EQ(joined.Length(), 0);
  EXPECT_NE(joined.data, nullptr);  // kept as it was
}

}  // namespace
