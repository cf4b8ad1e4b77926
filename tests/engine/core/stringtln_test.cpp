/*
 * Checks the engine's string class together with the path, split, vector, quaternion and XML
 * readers built around it, mostly by running tables of cases through one loop. Besides the text,
 * the cases pin where it is stored (no buffer, the inline buffer or a heap block), the exact
 * capacity, and how many blocks are taken and freed. The block counts come from swapping the
 * kernel's allocation hooks around a short action, so inputs are prepared before the swap and
 * results are checked after the hooks are back. The last group feeds in texts near or above 2 GiB
 * and an allocator that refuses each request, and reads the engine log to see that a refusal was
 * reported. The hook counters and the saved hooks are shared by the whole unit, so these windows
 * must run one at a time.
 */
#include "core/stringtln.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <clocale>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "core/ref_ptr.h"
#include "engine/core/Log.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Kernel-hook traffic of a short stretch of code. Everything in the program allocates through
// the same hooks, so a window must hold nothing but the string code under test.

struct HookLog {
  int allocs = 0;
  int frees = 0;
  size_t lastSize = 0;
  bool positioned = false;  // some call carried a file or a line
};

// Shared by the counting and the refusing hook. A hook is a plain function pointer and carries no
// state of its own, so the counts have to live at namespace scope.
HookLog g_hookLog;
tln::AllocHook g_prevAlloc = nullptr;
tln::FreeHook g_prevFree = nullptr;

// Counts the request and passes it on unchanged, so the code under test still gets real memory and
// blocks taken inside a window can be freed outside it.
void* CountingAlloc(size_t size, const char* file, int line) {
  ++g_hookLog.allocs;
  g_hookLog.lastSize = size;
  if (file || line) g_hookLog.positioned = true;
  return g_prevAlloc(size, file, line);
}

void CountingFree(void* p, const char* file, int line) {
  ++g_hookLog.frees;
  if (file || line) g_hookLog.positioned = true;
  g_prevFree(p, file, line);
}

// Runs the action with the counting hooks installed and returns a copy of the counts, so an
// earlier result survives the next call. Calls must not nest: an inner call would save
// CountingAlloc as the previous hook, and CountingAlloc would then call itself without end.
template <class F>
HookLog CountHooks(F&& action) {
  g_hookLog = HookLog{};
  // The old hooks are saved before the new ones go in, because the counting hooks forward to them
  // from the first call on.
  g_prevAlloc = g_Kernel->m_fnAlloc;
  g_prevFree = g_Kernel->m_fnFree;
  g_Kernel->m_fnAlloc = &CountingAlloc;
  g_Kernel->m_fnFree = &CountingFree;
  action();
  g_Kernel->m_fnAlloc = g_prevAlloc;
  g_Kernel->m_fnFree = g_prevFree;
  return g_hookLog;
}

enum class Place { Null, Inline, Heap };

// Takes a reference because a copy would not do: the inline case is recognised by data pointing
// into the same object's buffer, and a copy of an empty string has null data whatever its source
// had.
Place PlaceOf(const CStr& s) {
  if (!s.data) return Place::Null;
  return s.data == s.buffer ? Place::Inline : Place::Heap;
}

// Turns a place into a word, so that a failed comparison prints "inline" and "heap" instead of
// numbers.
const char* Name(Place p) {
  switch (p) {
    case Place::Null: return "null";
    case Place::Inline: return "inline";
    case Place::Heap: return "heap";
  }
  return "?";
}

// A heap copy of exactly the text and its terminator, so that the sanitizers catch a read past it.
std::unique_ptr<char[]> Exact(const std::string& text) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  // The extra byte is the terminator, which c_str() guarantees at index size().
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

// Lengths around the limits: 29 characters and the terminator fill the 30-byte inline buffer, 30
// need the first heap block of 32, and 31 already get a block of 64. 40 is an ordinary heap text.
const std::string k29(29, 'a');
const std::string k30(30, 'b');
const std::string k31(31, 'c');
const std::string k40(40, 'd');

// ---------------------------------------------------------------------------------------------

struct BuildCase {
  const char* name;
  CStr (*build)();
  const char* text;
  Place place;
  int capacity;
};

// Capacity follows the room asked for, length plus terminator: up to 30 stays inline, above that
// it is (n / 32 + 1) * 32. For 31 characters n is 32, which gives 64. With an explicit length that
// length decides, not the text found, so "xy" with length 40 asks for 41 bytes and sits in a heap
// block of 64. 0.0625 lies exactly between two results and is rounded to the even digit, 0.062.
TEST(CStrTest, ConstructionPlacesTextByLength) {
  const BuildCase cases[] = {
      {"default", [] { return CStr(); }, "", Place::Null, 0},
      {"from null", [] { return CStr(static_cast<const char*>(nullptr)); }, "", Place::Inline, 30},
      {"from empty", [] { return CStr(""); }, "", Place::Inline, 30},
      {"29 chars", [] { return CStr(k29.c_str()); }, k29.c_str(), Place::Inline, 30},
      {"30 chars", [] { return CStr(k30.c_str()); }, k30.c_str(), Place::Heap, 32},
      {"31 chars", [] { return CStr(k31.c_str()); }, k31.c_str(), Place::Heap, 64},
      {"text and length", [] { return CStr("abcdef", 3); }, "abc", Place::Inline, 30},
      {"length past a zero byte", [] { return CStr(Exact("ab").get(), 5); }, "ab", Place::Inline, 30},
      {"length 40 of short text", [] { return CStr(Exact("xy").get(), 40); }, "xy", Place::Heap, 64},
      {"null with length", [] { return CStr(nullptr, 4); }, "", Place::Inline, 30},
      {"char", [] { return CStr('x'); }, "x", Place::Inline, 30},
      {"char zero", [] { return CStr('\0'); }, "", Place::Inline, 30},
      {"copy of null-built", [] { CStr e(static_cast<const char*>(nullptr)); return CStr(e); }, "", Place::Null, 0},
      {"copy of default", [] { CStr e; return CStr(e); }, "", Place::Null, 0},
      {"copy of short", [] { CStr s("abc"); return CStr(s); }, "abc", Place::Inline, 30},
      {"copy of 40", [] { CStr s(k40.c_str()); return CStr(s); }, k40.c_str(), Place::Heap, 64},
      {"int", [] { return CStr(42); }, "42", Place::Inline, 30},
      {"negative int", [] { return CStr(INT_MIN); }, "-2147483648", Place::Inline, 30},
      {"unsigned", [] { return CStr(4000000000u); }, "4000000000", Place::Inline, 30},
      {"float", [] { return CStr(1.0f); }, "1.000", Place::Inline, 30},
      {"double", [] { return CStr(-2.5); }, "-2.500", Place::Inline, 30},
      {"double rounding", [] { return CStr(0.0625); }, "0.062", Place::Inline, 30},
      {"vector", [] { return CStr(CVector(1.0f, 2.0f, 3.0f)); }, "1.000 2.000 3.000", Place::Inline, 30},
      // 3 x 42 characters and two blanks: exactly the size of the local buffer.
      {"huge vector", [] { return CStr(CVector(1e38f, 1e38f, 1e38f)); },
       "99999996802856924650656260769173209088.000 99999996802856924650656260769173209088.000 "
       "99999996802856924650656260769173209088.000",
       Place::Heap, 160},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each build function returns a prvalue, so the string is constructed directly in s. An extra
    // copy would change the result, since copying an empty inline string gives null data and
    // capacity 0.
    const CStr s = c.build();
    EXPECT_STREQ(s.c_str(), c.text);
    EXPECT_STREQ(Name(PlaceOf(s)), Name(c.place));
    EXPECT_EQ(s.capacity, c.capacity);
  }
}

// 1e300 has 301 digits before the point, and the point with three decimals makes 305 characters.
// The digits are those of the nearest double, which is why they are not all zeros after the 1.
TEST(CStrTest, HugeDoubleFormatsWhole) {
  const CStr s(1e300);
  EXPECT_EQ(s.Length(), 305);
  EXPECT_EQ(std::string(s.c_str()).substr(0, 20), "10000000000000000525");
  EXPECT_EQ(std::string(s.c_str()).substr(301), ".000");
}

// ---------------------------------------------------------------------------------------------

TEST(CStrTest, ReserveGrowthTable) {
  // Here n is the number of bytes wanted, terminator included. A multiple of 32 moves on to the
  // next block, since 32 / 32 + 1 = 2 blocks give 64, while 31 gives 32.
  struct Case {
    int n;
    Place place;
    int capacity;
  };
  const Case cases[] = {
      {0, Place::Inline, 30},  {30, Place::Inline, 30}, {31, Place::Heap, 32},  {32, Place::Heap, 64},
      {63, Place::Heap, 64},   {64, Place::Heap, 96},   {95, Place::Heap, 96},  {96, Place::Heap, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    CStr fromDefault;
    fromDefault.Reserve(c.n);
    CStr fromText("some text");
    fromText.Reserve(c.n);
    // Both starting states must end alike, and the old text is gone: Reserve empties the string,
    // so a caller that still needs the text has to copy it first.
    for (const CStr* s : {&fromDefault, &fromText}) {
      EXPECT_STREQ(Name(PlaceOf(*s)), Name(c.place));
      EXPECT_EQ(s->capacity, c.capacity);
      EXPECT_STREQ(s->c_str(), "");
    }
  }
}

TEST(CStrTest, ReserveKeepsLargerHeapBufferAndFreesForInline) {
  CStr s(std::string(70, 'x').c_str());
  // 70 characters need 71 bytes, and 71 / 32 + 1 = 3 blocks of 32 make 96.
  ASSERT_EQ(s.capacity, 96);
  char* const block = s.data;

  // A request for 40 bytes would be served by a block of 64, but the present 96 are enough, so the
  // block stays and just the text is dropped.
  HookLog smaller = CountHooks([&] { s.Reserve(40); });
  EXPECT_EQ(s.data, block);
  EXPECT_EQ(s.capacity, 96);
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_EQ(smaller.allocs, 0);
  EXPECT_EQ(smaller.frees, 0);

  // 96 bytes do not count as fitting in 96: the rule moves a multiple of 32 up to 128, so the old
  // block is exchanged for a new one.
  HookLog larger = CountHooks([&] { s.Reserve(96); });
  EXPECT_EQ(s.capacity, 128);
  EXPECT_EQ(larger.allocs, 1);
  EXPECT_EQ(larger.lastSize, 128u);
  EXPECT_EQ(larger.frees, 1);

  // A request that fits the inline buffer gives the heap block back, although that block was large
  // enough.
  HookLog toInline = CountHooks([&] { s.Reserve(30); });
  EXPECT_STREQ(Name(PlaceOf(s)), "inline");
  EXPECT_EQ(toInline.frees, 1);
  EXPECT_EQ(toInline.allocs, 0);
}

// ---------------------------------------------------------------------------------------------

TEST(CStrTest, AppendGrowthTable) {
  // The expected block counts cover the append alone, since the string is prepared and the tail is
  // built before the hooks are swapped.
  struct Case {
    const char* name;
    void (*prepare)(CStr&);  // applied to a default-constructed string
    const char* tail;
    int capacity;
    Place place;
    int allocs;
    int frees;
  };
  // Appending to a default-constructed string goes to the heap even when the text would fit
  // inline. That is how 20 characters come to sit in a block of 32 here; 11 more plus the
  // terminator fill it exactly, and a twelfth forces the move to 64.
  const auto heap32 = [](CStr& s) { s += CStr(std::string(20, 'a').c_str()); };
  const Case cases[] = {
      {"28 + 1 stays inline", [](CStr& s) { s = CStr(std::string(28, 'a').c_str()); }, "b", 30, Place::Inline, 0, 0},
      {"29 + 1 moves to heap", [](CStr& s) { s = CStr(k29.c_str()); }, "b", 32, Place::Heap, 1, 0},
      {"default + 5", [](CStr&) {}, "12345", 32, Place::Heap, 1, 0},
      {"default + empty", [](CStr&) {}, "", 32, Place::Heap, 1, 0},
      {"inline + empty", [](CStr& s) { s = CStr("abc"); }, "", 30, Place::Inline, 0, 0},
      {"heap 32 filled to 31", heap32, "bbbbbbbbbbb", 32, Place::Heap, 0, 0},
      {"heap 32 overflows by one", heap32, "bbbbbbbbbbbb", 64, Place::Heap, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CStr s;
    c.prepare(s);
    // Taken before the append, because both the text and the buffer it is read from may change.
    const std::string expected = std::string(s.c_str()) + c.tail;
    const CStr tail(c.tail);
    HookLog log = CountHooks([&] { s += tail; });
    EXPECT_STREQ(s.c_str(), expected.c_str());
    EXPECT_EQ(s.capacity, c.capacity);
    EXPECT_STREQ(Name(PlaceOf(s)), Name(c.place));
    EXPECT_EQ(log.allocs, c.allocs);
    EXPECT_EQ(log.frees, c.frees);
    EXPECT_FALSE(log.positioned);
  }
}

// The source and the target share one buffer, so the length to copy must be fixed before the old
// terminator is overwritten. A copy that ran until it met a zero byte would chase its own output.
TEST(CStrTest, AppendToItself) {
  CStr shortText("abc");
  shortText += shortText;
  EXPECT_STREQ(shortText.c_str(), "abcabc");
  EXPECT_STREQ(Name(PlaceOf(shortText)), "inline");

  // Moves from the inline buffer to the heap while reading itself.
  CStr inlineToHeap(std::string(20, 'q').c_str());
  inlineToHeap += inlineToHeap;
  EXPECT_EQ(std::string(inlineToHeap.c_str()), std::string(40, 'q'));
  EXPECT_EQ(inlineToHeap.capacity, 64);

  // Heap to a bigger heap block: the old block is read before it is freed.
  CStr heapToHeap(k40.c_str());
  heapToHeap += heapToHeap;
  EXPECT_EQ(std::string(heapToHeap.c_str()), k40 + k40);
  EXPECT_EQ(heapToHeap.capacity, 96);
}

// Growth is linear, not doubling: the capacity changes when the text reaches 1, 32, 64 and 96
// characters, because the terminator needs the byte after them.
TEST(CStrTest, RepeatedAppendGrowsInBlocksOf32) {
  CStr s;
  CStr x("x");
  std::vector<int> capacities;
  for (int i = 0; i < 100; ++i) {
    s += x;
    if (capacities.empty() || capacities.back() != s.capacity) capacities.push_back(s.capacity);
  }
  EXPECT_EQ(s.Length(), 100);
  EXPECT_EQ(capacities, (std::vector<int>{32, 64, 96, 128}));
}

// The left operand is copied first and the rest is appended to the copy, so the original operand
// keeps its text.
TEST(CStrTest, ConcatenationCopiesThenAppends) {
  const CStr a("Assertion failed at ");
  const CStr joined = a + CStr("x.cpp") + CStr("\nexpression ") + CStr("p != 0");
  EXPECT_STREQ(joined.c_str(), "Assertion failed at x.cpp\nexpression p != 0");
  EXPECT_STREQ(a.c_str(), "Assertion failed at ");
  // A copy of an empty first operand has null data: the append goes to the heap.
  const CStr fromEmpty = CStr("") + CStr("ab");
  EXPECT_STREQ(fromEmpty.c_str(), "ab");
  EXPECT_EQ(fromEmpty.capacity, 32);
}

// ---------------------------------------------------------------------------------------------

TEST(CStrTest, AssignmentTable) {
  // Assigning an empty string leaves the target inline with capacity 30, whereas copy-constructing
  // from one leaves null data. A short source returns the target to its inline buffer and frees
  // the heap block; a long source keeps a block that is already large enough, so 40 characters
  // stay in the 96 bytes taken for 80.
  struct Case {
    const char* name;
    CStr (*target)();
    CStr (*source)();
    Place place;
    int capacity;
    int allocs;
    int frees;
  };
  const Case cases[] = {
      {"empty source frees heap", [] { return CStr(k40.c_str()); }, [] { return CStr(); }, Place::Inline, 30, 0, 1},
      {"empty source on null", [] { return CStr(); }, [] { return CStr(""); }, Place::Inline, 30, 0, 0},
      {"short into heap", [] { return CStr(k40.c_str()); }, [] { return CStr("hi"); }, Place::Inline, 30, 0, 1},
      {"long into larger heap", [] { return CStr(std::string(80, 'z').c_str()); }, [] { return CStr(k40.c_str()); },
       Place::Heap, 96, 0, 0},
      {"long into inline", [] { return CStr("hi"); }, [] { return CStr(k40.c_str()); }, Place::Heap, 64, 1, 0},
      {"short onto null", [] { return CStr(); }, [] { return CStr("hi"); }, Place::Inline, 30, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CStr target = c.target();
    const CStr source = c.source();
    // Only the assignment runs inside the window; building the two strings and destroying them are
    // not counted.
    HookLog log = CountHooks([&] { target = source; });
    EXPECT_STREQ(target.c_str(), source.c_str());
    EXPECT_STREQ(Name(PlaceOf(target)), Name(c.place));
    EXPECT_EQ(target.capacity, c.capacity);
    EXPECT_EQ(log.allocs, c.allocs);
    EXPECT_EQ(log.frees, c.frees);
  }
}

// The block must be the same one and still hold its text. An assignment that emptied or freed its
// target first would destroy the source it is about to read.
TEST(CStrTest, SelfAssignmentKeepsText) {
  CStr s(k40.c_str());
  char* const block = s.data;
  CStr& alias = s;
  s = alias;
  EXPECT_EQ(s.data, block);
  EXPECT_EQ(std::string(s.c_str()), k40);
}

// ---------------------------------------------------------------------------------------------

TEST(CStrTest, HeapTrafficGoesThroughHooksWithoutPosition) {
  // The strings die inside the action, so each heap block shows up as one allocation and one free.
  // FormatStr pays for a block even for the single character "5", because it reserves a large
  // buffer before formatting.
  struct Case {
    const char* name;
    void (*action)();
    int allocs;
    int frees;
  };
  const Case cases[] = {
      {"short text and its copy", [] { CStr a("short"); CStr b(a); }, 0, 0},
      {"copies of empty strings", [] { CStr e; CStr n(static_cast<const char*>(nullptr)); CStr c(e); CStr d(n); }, 0, 0},
      {"number constructors", [] { CStr a(12); CStr b(1.5f); CStr c(CVector(1, 2, 3)); }, 0, 0},
      {"heap text", [] { CStr h(k40.c_str()); }, 1, 1},
      {"heap text and its copy", [] { CStr h(k40.c_str()); CStr c(h); }, 2, 2},
      {"concatenation of short texts", [] { CStr r = CStr("ab") + CStr("cd"); }, 0, 0},
      {"format into a new string", [] { CStr r = FormatStr("%d", 5); }, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HookLog log = CountHooks(c.action);
    EXPECT_EQ(log.allocs, c.allocs);
    EXPECT_EQ(log.frees, c.frees);
    EXPECT_FALSE(log.positioned);
  }
}

// ---------------------------------------------------------------------------------------------

TEST(CStrTest, ComparisonTable) {
  // Null data and an empty text are the same value: equal, and neither less than the other. Order
  // is by unsigned byte, so "a" (97) comes before byte 0xE9 (233); as a signed char that byte
  // would be negative and sort first.
  struct Case {
    const char* name;
    CStr (*lhs)();
    CStr (*rhs)();
    bool equal;
    bool less;  // lhs < rhs
  };
  const auto null = [] { return CStr(); };
  const auto empty = [] { return CStr(""); };
  const Case cases[] = {
      {"null vs null", null, null, true, false},
      {"null vs empty", null, empty, true, false},
      {"empty vs null", empty, null, true, false},
      {"null-built vs copy of empty", [] { return CStr(static_cast<const char*>(nullptr)); },
       [] { CStr e(""); return CStr(e); }, true, false},
      {"empty vs text", empty, [] { return CStr("a"); }, false, true},
      {"null vs text", null, [] { return CStr("a"); }, false, true},
      {"text vs null", [] { return CStr("a"); }, null, false, false},
      {"prefix first", [] { return CStr("ab"); }, [] { return CStr("abc"); }, false, true},
      {"longer first", [] { return CStr("abc"); }, [] { return CStr("ab"); }, false, false},
      {"case sensitive", [] { return CStr("ABC"); }, [] { return CStr("abc"); }, false, true},
      {"unsigned bytes", [] { return CStr("a"); }, [] { return CStr("\xE9"); }, false, true},
      {"unsigned bytes reversed", [] { return CStr("\xE9"); }, [] { return CStr("a"); }, false, false},
      {"same text, different places", [] { return CStr(k40.c_str()); }, [] { CStr s; s += CStr(k40.c_str()); return CStr(s); },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CStr a = c.lhs();
    const CStr b = c.rhs();
    EXPECT_EQ(a == b, c.equal);
    EXPECT_EQ(a != b, !c.equal);
    // These go through the overloads that take a plain pointer on either side. For a
    // default-constructed string that pointer is null, so the null cases are covered here too.
    EXPECT_EQ(a == b.data, c.equal);
    EXPECT_EQ(a != b.data, !c.equal);
    EXPECT_EQ(a.data == b, c.equal);
    EXPECT_EQ(a < b, c.less);
  }
}

// A null pointer compares as an empty text, on the left as well as on the right.
TEST(CStrTest, ComparisonWithNullPointer) {
  const char* const none = nullptr;
  EXPECT_TRUE(CStr("") == none);
  EXPECT_TRUE(CStr() == none);
  EXPECT_TRUE(none == CStr());
  EXPECT_FALSE(CStr("a") == none);
  EXPECT_TRUE(CStr("a") != none);
  EXPECT_FALSE(none == CStr("a"));
}

// The map relies on operator< alone: since neither CStr() nor "" is less than the other, the later
// write finds the existing key and the map keeps six entries.
TEST(CStrTest, OrdersMapKeysBytewise) {
  std::map<CStr, int> m;
  for (const char* k : {"b", "B", "", "ab", "\xC0", "a"}) m[CStr(k)] = 1;
  m[CStr()] = 2;  // the same key as ""
  std::vector<std::string> keys;
  for (const auto& kv : m) keys.push_back(kv.first.c_str());
  EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "ab", "b", "\xC0"}));
  EXPECT_EQ(m[CStr("")], 2);
}

// ---------------------------------------------------------------------------------------------

TEST(CStrTest, LengthAndIsEmpty) {
  EXPECT_EQ(CStr().Length(), 0);
  EXPECT_TRUE(CStr().IsEmpty());
  EXPECT_TRUE(CStr("").IsEmpty());
  EXPECT_FALSE(CStr(" ").IsEmpty());
  CStr s(k40.c_str());
  s.data[5] = 0;  // not cached: found by scanning
  EXPECT_EQ(s.Length(), 5);
}

// Positions count from the start of the text, not from the start argument. A negative start or one
// at or past the end finds nothing, and a null string finds nothing even for an empty pattern,
// while an empty pattern inside a text is found at the start itself.
TEST(CStrTest, FindTable) {
  struct Case {
    const char* text;  // null: default-constructed
    const char* pattern;
    int start;
    int found;
  };
  const Case cases[] = {
      {"data/models/a.xml", "/", 0, 4},   {"data/models/a.xml", "/", 5, 11}, {"data/models/a.xml", "/", 12, -1},
      {"data/models/a.xml", "xml", 0, 14}, {"data/models/a.xml", "XML", 0, -1}, {"aaa", "aa", 1, 1},
      {"abc", "", 2, 2},                  {"abc", "c", 3, -1},              {"abc", "c", 4, -1},
      {"abc", "a", -1, -1},               {nullptr, "a", 0, -1},            {nullptr, "", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " / " + c.pattern + " @" + std::to_string(c.start));
    const CStr s = c.text ? CStr(c.text) : CStr();
    EXPECT_EQ(s.Find(c.pattern, c.start), c.found);
    EXPECT_EQ(s.Find(CStr(c.pattern), c.start), c.found);
    // Patterns of one character must give the same answer through FindChar.
    if (std::strlen(c.pattern) == 1) {
      EXPECT_EQ(s.FindChar(c.pattern[0], c.start), c.found);
    }
  }
  // The terminator is not part of the text, so searching for a zero character fails instead of
  // returning the length.
  EXPECT_EQ(CStr("abc").FindChar('\0'), -1);
}

// A count of -1 means up to the end. A count that runs over the end is cut, as with position 4 and
// count 3, which gives "ef".
TEST(CStrTest, SubstrTable) {
  struct Case {
    int pos;
    int count;
    const char* expected;
  };
  const Case cases[] = {
      {2, 2, "cd"}, {2, -1, "cdef"}, {0, -1, "abcdef"}, {0, 6, "abcdef"}, {0, 0, ""},
      {6, -1, ""},  {4, 3, "ef"},     // stops at the terminator
      {9, -1, ""},  {9, 2, ""},       // past the text: empty, nothing read behind it
  };
  const CStr s(Exact("abcdef").get());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pos) + "," + std::to_string(c.count));
    const CStr sub = s.Substr(c.pos, c.count);
    EXPECT_STREQ(sub.c_str(), c.expected);
    // Even an empty result owns a buffer, unlike a copy of an empty string, so its data can be
    // read directly.
    EXPECT_NE(sub.data, nullptr);
  }
  EXPECT_STREQ(CStr().Substr(0).c_str(), "");
  const CStr longText(k40.c_str());
  EXPECT_EQ(longText.Substr(1, 35).Length(), 35);
}

// The second check compares the count with the whole length, not with what is left after the
// position: 7 of 6 characters stops the program, while position 4 with count 3 passes, because 3
// is not above 6. The parentheses are escaped since the expected message is a regular expression.
TEST(CStrDeathTest, SubstrChecksItsArguments) {
  const CStr s("abcdef");
  EXPECT_DEATH(s.Substr(-1, 2), "Assertion failed: pos >= 0, file core/stringtln, line [0-9]+");
  EXPECT_DEATH(s.Substr(0, 7), "Assertion failed: \\(npos - pos\\) <= length\\(\\), file core/stringtln, line [0-9]+");
}

// Just the ASCII letters change; the bytes 0xC4 and 0xE4 stay as they are in both directions. A
// string with null data is left with null data.
TEST(CStrTest, CaseMapping) {
  CStr s("MiXeD 123 _\xC4\xE4");
  s.ToLower();
  EXPECT_STREQ(s.c_str(), "mixed 123 _\xC4\xE4");
  s.MakeUpper();
  EXPECT_STREQ(s.c_str(), "MIXED 123 _\xC4\xE4");
  CStr none;
  none.ToLower();
  none.MakeUpper();
  EXPECT_EQ(none.data, nullptr);
}

// ---------------------------------------------------------------------------------------------

TEST(CStrTest, FormatShortAndLong) {
  // Format returns the number of characters written and picks the place by the result: 7
  // characters stay inline, while 5002 plus the terminator are rounded up to 157 blocks of 32,
  // which is 5024.
  CStr s;
  EXPECT_EQ(s.Format("%s=%d", "count", 7), 7);
  EXPECT_STREQ(s.c_str(), "count=7");
  EXPECT_STREQ(Name(PlaceOf(s)), "inline");

  EXPECT_EQ(s.Format("%s", ""), 0);
  EXPECT_STREQ(Name(PlaceOf(s)), "inline");

  const std::string big(5000, 'k');
  EXPECT_EQ(s.Format("<%s>", big.c_str()), 5002);
  EXPECT_EQ(std::string(s.c_str()), "<" + big + ">");
  EXPECT_EQ(s.capacity, 5024);

  // Its own text as an argument, on both the short and the long path.
  CStr self("ab");
  self.Format("%s%s", self.c_str(), self.c_str());
  EXPECT_STREQ(self.c_str(), "abab");
  // self is filled from s first, while s still has its old text, and then serves as the expected
  // value when s is formatted from itself.
  self.Format("%s|%s", s.c_str(), s.c_str());
  s.Format("%s|%s", s.c_str(), s.c_str());
  EXPECT_EQ(s, self);
  EXPECT_EQ(s.Length(), 2 * 5002 + 1);
}

// The reservation shows in the capacity: four characters still come back in a block of 1056. A
// caller that keeps many such results holds that much for each of them.
TEST(CStrTest, FormatStrReservesThenGrows) {
  const CStr small = FormatStr("%d-%s", 12, "x");
  EXPECT_STREQ(small.c_str(), "12-x");
  EXPECT_EQ(small.capacity, 1056);

  // 1055 characters still fit the reservation; one more needs a bigger block.
  const std::string fits(1055, 'f');
  const CStr edge = FormatStr("%s", fits.c_str());
  EXPECT_EQ(std::string(edge.c_str()), fits);
  EXPECT_EQ(edge.capacity, 1056);

  const std::string big(5000, 'g');
  const CStr whole = FormatStr("%s!", big.c_str());
  EXPECT_EQ(std::string(whole.c_str()), big + "!");
  EXPECT_EQ(whole.capacity, 5024);
}

// ---------------------------------------------------------------------------------------------

TEST(CStrTest, PathHelpers) {
  // Both helpers change the string in place, lower-case it and turn the slashes one way. Unlike
  // ToLower, NormalizePath gives a string without a buffer an inline one.
  CStr path("Data\\Models\\A.XML");
  NormalizePath(path);
  EXPECT_STREQ(path.c_str(), "data/models/a.xml");

  CStr none;
  NormalizePath(none);
  EXPECT_STREQ(Name(PlaceOf(none)), "inline");
  EXPECT_STREQ(none.c_str(), "");

  CStr os("Data/Models\\A.xml");
  ToWindowsPath(os);
  EXPECT_STREQ(os.c_str(), "data\\models\\a.xml");

  // The split is at the last slash, after normalising: "Dir/" gives "dir" and an empty file name,
  // "/Root" an empty directory and "root". Without a slash both functions return the input as it
  // stands, so "A.TXT" keeps its capitals and is its own directory.
  struct Case {
    const char* path;
    const char* directory;
    const char* fileName;
  };
  const Case cases[] = {
      {"a\\b\\c.txt", "a/b", "c.txt"},
      {"Data/Maps\\Level1.XML", "data/maps", "level1.xml"},
      {"A.TXT", "A.TXT", "A.TXT"},  // no slash: unchanged, not lower-cased
      {"Dir/", "dir", ""},
      {"/Root", "", "root"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const CStr p(c.path);
    EXPECT_STREQ(GetPathDirectory(p).c_str(), c.directory);
    EXPECT_STREQ(GetPathFileName(p).c_str(), c.fileName);
    EXPECT_STREQ(p.c_str(), c.path);  // the input is not touched
  }
  // A string without a buffer comes back without one, so callers must not read data of the result
  // unchecked.
  EXPECT_EQ(GetPathDirectory(CStr()).data, nullptr);
  EXPECT_EQ(GetPathFileName(CStr()).data, nullptr);
}

// Runs of delimiters, also at the ends, give no empty tokens. Null delimiters mean no splitting,
// so the whole text is one token.
TEST(CStrTest, SplitStringTable) {
  struct Case {
    const char* text;
    const char* delimiters;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"a,b;;c", ",;", {"a", "b", "c"}},
      {",,lead and trail,,", ",", {"lead and trail"}},
      {"one", ",", {"one"}},
      {"", ",", {}},
      {",,,", ",", {}},
      {"x y\tz", " \t", {"x", "y", "z"}},
      {"no delimiters given", nullptr, {"no delimiters given"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts with an old entry, because the split must replace what the vector held and not add to
    // it.
    std::vector<CStr> out{CStr("stale")};
    SplitString(CStr(Exact(c.text).get()), out, c.delimiters);
    std::vector<std::string> got;
    for (const CStr& t : out) got.push_back(t.c_str());
    EXPECT_EQ(got, c.tokens);
  }
  std::vector<CStr> out{CStr("stale")};
  SplitString(CStr(), out, ",");
  EXPECT_TRUE(out.empty());
}

// ---------------------------------------------------------------------------------------------

TEST(TextParsersTest, ParseVectorTable) {
  // Blank, tab, comma and semicolon separate tokens, and a line feed does not: "+2 \n 5" has three
  // tokens, the middle one converts to 0, and the result is 2, 0, 5. Each token gives its leading
  // number, so "1.5x" is 1.5 and "abc" is 0. Absent components are 0, and a fourth number is
  // ignored.
  struct Case {
    std::string text;
    float x, y, z;
  };
  const Case cases[] = {
      {"1,2", 1, 2, 0},
      {"1 2 3 4", 1, 2, 3},
      {"", 0, 0, 0},
      {"\t1;\t-2.5e1 ,3", 1, -25, 3},
      {"abc def", 0, 0, 0},
      {"1.5x 2", 1.5f, 2, 0},
      {",,;;", 0, 0, 0},
      {"0x10", 16, 0, 0},
      {std::string(1000, ' ') + "5", 5, 0, 0},  // longer than the local copy
      {"-", 0, 0, 0},
      {"1e-50", 0, 0, 0},
      // Tokens the in-place conversion leaves to strtod: a sign, a blank that is no separator.
      {"+2 \n 5", 2, 0, 5},
      {"+" + std::string(70, '0') + "7 -8", 7, -8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const auto text = Exact(c.text);
    const CVector v = ParseVector(text.get());
    EXPECT_FLOAT_EQ(v.x, c.x);
    EXPECT_FLOAT_EQ(v.y, c.y);
    EXPECT_FLOAT_EQ(v.z, c.z);
    const CVector same = ParseVector(CStr(text.get()));
    EXPECT_EQ(same.x, v.x);
  }
  const CVector none = ParseVector(static_cast<const char*>(nullptr));
  EXPECT_EQ(none.x, 0.0f);
  // Values beyond the range of a float become infinities with their sign, whereas 1e-50 in the
  // table sinks to 0.
  const CVector huge = ParseVector("1e999 -1e999");
  EXPECT_TRUE(std::isinf(huge.x) && huge.x > 0);
  EXPECT_TRUE(std::isinf(huge.y) && huge.y < 0);
}

// Absent components come from the identity, so "1 2" gives 1, 2, 0, 1. A token that is present but
// no number counts as 0, which is why "a b c d" ends with w = 0 and not 1.
TEST(TextParsersTest, ParseQuaternionTable) {
  struct Case {
    const char* text;
    float x, y, z, w;
  };
  const Case cases[] = {
      {"", 0, 0, 0, 1},          {"1 2 3 4 5", 1, 2, 3, 4}, {"1 2", 1, 2, 0, 1},
      {"0.5;0.5;0.5;0.5", 0.5f, 0.5f, 0.5f, 0.5f},        {"a b c d", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Quaternion q = ParseQuaternion(Exact(c.text).get());
    EXPECT_FLOAT_EQ(q.x, c.x);
    EXPECT_FLOAT_EQ(q.y, c.y);
    EXPECT_FLOAT_EQ(q.z, c.z);
    EXPECT_FLOAT_EQ(q.w, c.w);
  }
  EXPECT_EQ(ParseQuaternion(static_cast<const char*>(nullptr)).w, 1.0f);
}

// The order is x, y, z, w with four decimals each. A null separator is taken as none, and the
// numbers then run together.
TEST(TextParsersTest, QuaternionToStr) {
  EXPECT_STREQ(QuaternionToStr(Quaternion(), " ").c_str(), "0.0000 0.0000 0.0000 1.0000");
  EXPECT_STREQ(QuaternionToStr(Quaternion(0.5f, -0.25f, 1.0f, 0.0f), ", ").c_str(),
               "0.5000, -0.2500, 1.0000, 0.0000");
  EXPECT_STREQ(QuaternionToStr(Quaternion(), nullptr).c_str(), "0.00000.00000.00001.0000");
}

// Numbers read and written the same way whatever the program's locale says.
TEST(TextParsersTest, IgnoresCommaDecimalLocale) {
  // Copied into a string because the pointer returned by setlocale may be overwritten by the next
  // call.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const char* found = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8"}) {
    // Setting a locale fails with null when it is not installed. The decimal point is checked as
    // well, since the name alone does not show that a comma is in use.
    if (std::setlocale(LC_ALL, name) && std::localeconv()->decimal_point[0] == ',') {
      found = name;
      break;
    }
  }
  if (!found) {
    std::setlocale(LC_ALL, saved.c_str());
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
  // All conversions run while the comma locale is active, and the results are checked after the
  // old one is back, so a failed check cannot leave the locale changed for later tests.
  const CStr number(1.5);
  const CStr vector(CVector(0.5f, 1.0f, 2.25f));
  CStr formatted;
  formatted.Format("%.2f", 0.5);
  const CStr quat = QuaternionToStr(Quaternion(0.5f, 0, 0, 1), " ");
  const CVector parsed = ParseVector("1.5 2.5 3.5");
  std::setlocale(LC_ALL, saved.c_str());

  EXPECT_STREQ(number.c_str(), "1.500");
  EXPECT_STREQ(vector.c_str(), "0.500 1.000 2.250");
  EXPECT_STREQ(formatted.c_str(), "0.50");
  EXPECT_STREQ(quat.c_str(), "0.5000 0.0000 0.0000 1.0000");
  EXPECT_FLOAT_EQ(parsed.x, 1.5f);
  EXPECT_FLOAT_EQ(parsed.y, 2.5f);
  EXPECT_FLOAT_EQ(parsed.z, 3.5f);
}

// ---------------------------------------------------------------------------------------------

// Stands in for the XML node facade: IsNull and GetAttribute, reference counted.
class FakeNode {
 public:
  explicit FakeNode(bool isNull = false) : m_null(isNull) {}
  void Set(const char* name, const char* value) { m_attrs[name] = value; }
  bool IsNull() const { return m_null; }
  const char* GetAttribute(const char* name) const {
    auto it = m_attrs.find(name);
    return it == m_attrs.end() ? nullptr : it->second.c_str();
  }
  void AddRef() { ++m_refs; }
  void Release() { --m_refs; }
  int m_refs = 0;

 private:
  bool m_null;
  std::map<std::string, std::string> m_attrs;
};

TEST(XmlReadersTest, ConvertPresentAttributesOnly) {
  FakeNode node;
  node.Set("i", "42");
  node.Set("lead", "12abc");
  node.Set("junk", "abc");
  node.Set("big", "99999999999");
  node.Set("f", "2.5");
  node.Set("v", "1 2 3");
  node.Set("q", "0 0 1 0");
  FakeNode empty(true);
  // A null node that does hold an attribute: a read from it must still fail, so the readers have
  // to respect IsNull.
  empty.Set("i", "7");

  struct IntCase {
    const char* name;
    bool ok;
    int value;
  };
  // The result says whether the attribute exists, not whether it is a number: "junk" succeeds with
  // 0 and an oversized number is held at INT_MAX. A failed read leaves the output alone, so
  // callers can preset a default.
  for (const IntCase& c : {IntCase{"i", true, 42}, IntCase{"lead", true, 12}, IntCase{"junk", true, 0},
                           IntCase{"big", true, INT_MAX}, IntCase{"missing", false, -5}}) {
    SCOPED_TRACE(c.name);
    int out = -5;
    EXPECT_EQ(ReadXmlInt(&out, &node, c.name), c.ok);
    EXPECT_EQ(out, c.value);
  }

  int i = -5;
  EXPECT_FALSE(ReadXmlInt(&i, &empty, "i"));
  EXPECT_FALSE(ReadXmlInt(&i, static_cast<FakeNode*>(nullptr), "i"));
  EXPECT_EQ(i, -5);

  float f = -1;
  EXPECT_TRUE(ReadXmlFloat(&f, &node, "f"));
  EXPECT_EQ(f, 2.5f);
  f = -1;
  EXPECT_FALSE(ReadXmlFloat(&f, &node, "missing"));
  EXPECT_FALSE(ReadXmlFloat(&f, &empty, "i"));
  EXPECT_EQ(f, -1.0f);

  CVector v(9, 9, 9);
  EXPECT_FALSE(ReadXmlVector(&v, &node, "missing"));
  EXPECT_EQ(v.x, 9.0f);
  EXPECT_TRUE(ReadXmlVector(&v, &node, "v"));
  EXPECT_EQ(v.z, 3.0f);

  Quaternion q(9, 9, 9, 9);
  EXPECT_FALSE(ReadXmlQuaternion(&q, &empty, "q"));
  EXPECT_EQ(q.w, 9.0f);
  EXPECT_TRUE(ReadXmlQuaternion(&q, &node, "q"));
  EXPECT_EQ(q.z, 1.0f);
  EXPECT_EQ(q.w, 0.0f);

  // Through a reference-counting holder as well.
  {
    // The inner block ends the holder's life before the count is checked; a reader that took a
    // reference and kept it would leave the count above 0.
    ref_ptr<FakeNode> held(&node);
    EXPECT_TRUE(ReadXmlInt(&i, held, "i"));
    EXPECT_EQ(i, 42);
    EXPECT_FALSE(ReadXmlInt(&i, ref_ptr<FakeNode>(), "i"));
  }
  EXPECT_EQ(node.m_refs, 0);
}

// ---------------------------------------------------------------------------------------------
// Refused texts and blocks. Lengths are cut to int nowhere: a text the 32-bit capacity cannot
// hold, or a block the allocator refuses, leaves the string empty with one log line and no
// write outside a buffer.

// A read-only text of `megabytes` MiB of 'x' and its terminator, costing one MiB of memory: the
// same pages mapped again and again.
class HugeText {
 public:
  // Reserves the whole range without access first, then lays the pieces over it at fixed
  // addresses, so the text is contiguous. m_length is set last: after a failure in between it is
  // still 0, text() gives null, and the destructor still unmaps the range.
  explicit HugeText(size_t megabytes) : m_size((megabytes + 1) << 20) {
    const size_t chunk = size_t{1} << 20;
    void* area = mmap(nullptr, m_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    std::FILE* backing = std::tmpfile();
    if (area == MAP_FAILED || !backing) return;
    m_area = static_cast<char*>(area);
    const std::string fill(chunk, 'x');
    // The flush is needed because the mapping reads the file itself, not the buffer of the stream.
    const bool written = std::fwrite(fill.data(), 1, chunk, backing) == chunk && std::fflush(backing) == 0;
    for (size_t i = 0; written && i < megabytes; ++i) {
      if (mmap(m_area + i * chunk, chunk, PROT_READ, MAP_SHARED | MAP_FIXED, fileno(backing), 0) == MAP_FAILED) {
        std::fclose(backing);
        return;
      }
    }
    // A mapping stays valid after its file is closed, so the handle is not needed any longer.
    std::fclose(backing);
    // The last MiB is zeros: the terminator.
    if (!written || mmap(m_area + megabytes * chunk, chunk, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
                        MAP_FAILED) {
      return;
    }
    m_length = megabytes * chunk;
  }
  ~HugeText() {
    // One call covers the whole range, including the pieces mapped over it. Copying is disabled
    // because two owners would unmap the same addresses.
    if (m_area) munmap(m_area, m_size);
  }
  HugeText(const HugeText&) = delete;
  HugeText& operator=(const HugeText&) = delete;

  const char* text() const { return m_length ? m_area : nullptr; }
  size_t length() const { return m_length; }

 private:
  size_t m_size;
  char* m_area = nullptr;
  size_t m_length = 0;
};

// A string whose text is someone else's (the huge text): only read, never freed.
struct BorrowedText {
  CStr s;
  explicit BorrowedText(const char* text) { s.data = const_cast<char*>(text); }
  ~BorrowedText() {
    // This runs before the member s is destroyed. With data still set, the string's destructor
    // would take the borrowed pages for its own heap block.
    s.data = nullptr;
    s.capacity = 0;
  }
};

// The engine log on a file of its own while a test runs; the lines it got.
class LogCapture {
 public:
  // The process id in the name keeps test processes that run at the same time in one directory
  // from writing to the same file.
  LogCapture() : m_name("stringtln_refusals_" + std::to_string(getpid()) + ".log"), m_previous(g_Kernel->m_Log) {
    m_log.Start(m_name.c_str(), true);
    g_Kernel->m_Log = &m_log;
  }
  ~LogCapture() {
    // The kernel gets its old log back before this one stops, so nothing is written to a stopped
    // log. The file is removed last, after it has been closed.
    g_Kernel->m_Log = m_previous;
    m_log.Stop();
    std::remove(m_name.c_str());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines that contain `part`.
  std::vector<std::string> Lines(const std::string& part) const {
    // Opened afresh on each call while the log is still running, so a line is counted only once it
    // has reached the file.
    std::ifstream in(m_name);
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);) {
      if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  std::string m_name;
  tln::Log* m_previous;
  tln::Log m_log;
};

TEST(CStrRefusal, TextsBeyondTheCapacityLeaveTheStringEmpty) {
  // 2 GiB: one byte more than INT_MAX.
  HugeText huge(2048);
  ASSERT_NE(huge.text(), nullptr) << "the huge text could not be mapped";
  ASSERT_GT(huge.length(), static_cast<size_t>(INT_MAX));

  const std::string short40(40, 'q');
  // The length in the message is that of the text, without terminator: Reserve(INT_MAX) counts the
  // terminator and so reports INT_MAX - 1. An explicit length is refused as given, although the
  // text behind it has just 40 characters. A refused assignment also loses the target's old text,
  // unlike a refused append.
  const struct {
    const char* name;
    std::function<CStr()> build;
    size_t refusedLength;
  } kCases[] = {
      {"from a text", [&] { return CStr(huge.text()); }, huge.length()},
      {"from a text and INT_MAX", [&] { return CStr(short40.c_str(), INT_MAX); }, static_cast<size_t>(INT_MAX)},
      {"from a text and one past the longest",
       [&] { return CStr(short40.c_str(), static_cast<int>(CStr::kMaxLength) + 1); }, CStr::kMaxLength + 1},
      {"copy", [&] { BorrowedText b(huge.text()); return CStr(b.s); }, huge.length()},
      {"assignment over a heap text",
       [&] {
         CStr s(short40.c_str());
         BorrowedText b(huge.text());
         s = b.s;
         return s;
       },
       huge.length()},
      {"reserve of INT_MAX",
       [&] {
         CStr s(short40.c_str());
         EXPECT_FALSE(s.Reserve(INT_MAX));
         return s;
       },
       static_cast<size_t>(INT_MAX) - 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new log for each case, so that exactly one line can be expected.
    LogCapture log;
    CStr s = c.build();
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.Length(), 0);
    EXPECT_STREQ(s.c_str(), "");
    const std::vector<std::string> lines = log.Lines("CStr: a text of ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("CStr: a text of " + std::to_string(c.refusedLength) + " bytes refused; the string is left empty"),
              std::string::npos)
        << lines[0];
  }
}

TEST(CStrRefusal, AppendBeyondTheCapacityKeepsTheOwnText) {
  HugeText huge(2048);
  ASSERT_NE(huge.text(), nullptr) << "the huge text could not be mapped";
  LogCapture log;
  // 1200 MiB appended to itself. Its own text is only read before the refusal: nothing is
  // written into the borrowed pages.
  const size_t partLength = size_t{1200} << 20;
  BorrowedText part(huge.text() + huge.length() - partLength);
  part.s += part.s;
  EXPECT_EQ(part.s.data, huge.text() + huge.length() - partLength);

  BorrowedText whole(huge.text());
  CStr small("abc");
  small += whole.s;
  EXPECT_EQ(small, "abc");
  EXPECT_EQ(PlaceOf(small), Place::Inline);
  // The copy of "abc" succeeds and the append to it is refused, so the sum is the left operand
  // alone.
  const CStr joined = small + whole.s;
  EXPECT_EQ(joined, "abc");
  const std::vector<std::string> lines = log.Lines("CStr: a joined text of ");
  ASSERT_EQ(lines.size(), 3u);
  const std::pair<size_t, const std::string&> kLines[] = {{2 * partLength, lines[0]}, {huge.length() + 3, lines[1]},
                                                          {huge.length() + 3, lines[2]}};
  for (const auto& [length, line] : kLines) {
    EXPECT_NE(line.find("CStr: a joined text of " + std::to_string(length) + " bytes refused; the string keeps its own text"),
              std::string::npos)
        << line;
  }
}

// Notes the request before refusing it, so a test can see which size was asked for. The free hook
// stays the normal one, since blocks taken earlier must still be released.
void* RefusingAlloc(size_t size, const char*, int) {
  ++g_hookLog.allocs;
  g_hookLog.lastSize = size;
  return nullptr;
}

// The allocator refuses every block: nothing is written through null, the strings are empty
// (an append keeps what the string had) and each refusal is logged once.
TEST(CStrRefusal, RefusedBlocksLeaveTheStringEmpty) {
  const std::string long40(40, 'L');
  const std::string long2000(2000, 'F');
  const CStr heapText(long40.c_str());
  const CStr inlineText("short");
  // The texts used as sources are built above, while the allocator still works. FormatStr fails
  // even for one character because it reserves its large block first, and "short" survives an
  // append because that text sits in the inline buffer.
  const struct {
    const char* name;
    std::function<CStr()> build;
    const char* text;
  } kCases[] = {
      {"from a text", [&] { return CStr(long40.c_str()); }, ""},
      {"from a text and a length", [&] { return CStr(long40.c_str(), 35); }, ""},
      {"copy", [&] { return CStr(heapText); }, ""},
      {"assignment", [&] { CStr s("was here"); s = heapText; return s; }, ""},
      {"append keeps the own text", [&] { CStr s(inlineText); s += heapText; return s; }, "short"},
      {"concatenation", [&] { return inlineText + heapText; }, "short"},
      {"number", [&] { return CStr(1e300); }, ""},
      {"format into the local buffer", [&] { CStr s; s.Format("%s", long40.c_str()); return s; }, ""},
      {"format past the local buffer", [&] { CStr s("x"); s.Format("%s", long2000.c_str()); return s; }, ""},
      {"FormatStr", [&] { return FormatStr("%d", 7); }, ""},
      {"substring", [&] { return heapText.Substr(2, 35); }, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    g_hookLog = HookLog{};
    const tln::AllocHook previous = g_Kernel->m_fnAlloc;
    g_Kernel->m_fnAlloc = &RefusingAlloc;
    CStr s = c.build();
    // Put back before the checks, because a failed check builds its message in memory that comes
    // from the same allocator.
    g_Kernel->m_fnAlloc = previous;
    EXPECT_GE(g_hookLog.allocs, 1);
    EXPECT_EQ(s, c.text);
    EXPECT_EQ(s.Length(), static_cast<int>(std::strlen(c.text)));
    // An empty result must not keep the capacity of the block it failed to get; otherwise a later
    // write would trust room that is not there.
    EXPECT_LE(s.Length(), s.capacity);
    // The log writes its own line through the allocator too: that refusal is not reported again.
    EXPECT_EQ(log.Lines("CStr: a block of ").size(), 1u);
  }

  // The split refuses its copy and gives no tokens.
  std::vector<CStr> tokens{CStr("old")};
  const CStr text("a b c");
  const tln::AllocHook previous = g_Kernel->m_fnAlloc;
  g_Kernel->m_fnAlloc = &RefusingAlloc;
  SplitString(text, tokens, " ");
  g_Kernel->m_fnAlloc = previous;
  EXPECT_TRUE(tokens.empty());
}

// The largest block a string asks for still fits its 32-bit capacity.
TEST(CStrRefusal, LongestTextAsksForTheLastBlockThatFits) {
  CStr s;
  g_hookLog = HookLog{};
  const tln::AllocHook previous = g_Kernel->m_fnAlloc;
  g_Kernel->m_fnAlloc = &RefusingAlloc;
  EXPECT_FALSE(s.Reserve(static_cast<int>(CStr::kMaxLength) + 1));
  g_Kernel->m_fnAlloc = previous;
  EXPECT_EQ(g_hookLog.allocs, 1);
  // INT_MAX - 31 is 2147483616, a multiple of 32. One more step of 32 would be 2147483648, which
  // the int capacity cannot hold.
  EXPECT_EQ(g_hookLog.lastSize, static_cast<size_t>(INT_MAX) - 31);
  // After the refusal the string falls back to its inline buffer and remains usable.
  EXPECT_EQ(PlaceOf(s), Place::Inline);
  EXPECT_EQ(s.capacity, 30);
}

}  // namespace
