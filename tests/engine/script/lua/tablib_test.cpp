// The table library: the stored-size rule shared by every function, collapse and its
// releases, sort with good and bad comparators, and positions far outside the elements.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "stdlib_script.h"

namespace {

using tln_lua_test::FindString;
using tln_stdlib_test::StdlibTest;

// Runs Lua chunks against the table library and checks results, error texts and what stays in the
// tables afterwards. Run answers ok followed by a blank and the text of each result, or error: and
// the message, so a returned empty string shows as a trailing blank and no result as plain ok.
// Most tests give a list of chunks to ExpectEach or ExpectRuns. Chunks run within one test share
// its state, so a global set by one is seen by the next; locals keep cases apart.
class TableLib : public StdlibTest {};

TEST_F(TableLib, OpeningRegistersExactlyThePublishedNames) {
  // GlobalKeys collects into a set, so the order written here is free. The comparison is exact
  // both ways: a missing function fails, and so does an extra one.
  EXPECT_EQ(GlobalKeys("table"), (std::set<std::string>{"concat", "foreach", "foreachi", "getn", "setn", "sort",
                                                         "insert", "remove", "collapse"}));
}

// Every function that takes the size of a table uses the stored size when there is one,
// else the run of elements from 1; the field n plays no part.
TEST_F(TableLib, SizesFollowTheStoredCount) {
  // The field n says 2 while there are three elements, so a function that read n would give 2
  // where the first case expects 3.
  const char* const setup = "local t = {n = 2, 1, 2, 3} ";
  // With a stored size of 2, insert writes to position 3 over the old value and the size becomes
  // 3. Remove then works the same way: it returns t[2], stores 1 and leaves t[3] alone. A position
  // past the end, as in remove(t, 9), returns nil but still takes one off the size, from 3 to 2,
  // and clears t[3]. The table arg of a vararg function has a stored size too, so f(1, nil, 3)
  // counts 3 despite the nil.
  const tln_test::CodeCase cases[] = {
      {"return table.getn(t)", "ok 3"},
      {"table.setn(t, 2) return table.getn(t), t[3]", "ok 2 3"},
      {"table.setn(t, 2) table.insert(t, 'x') return table.getn(t), t[3], t[4]", "ok 3 x nil"},
      {"table.setn(t, 2) return table.concat(t, ',')", "ok 1,2"},
      {"table.setn(t, 2) return unpack(t)", "ok 1 2"},
      {"table.setn(t, 2) local s = 0 table.foreachi(t, function(i, v) s = s + v end) return s", "ok 3"},
      {"table.setn(t, 2) return table.remove(t), table.getn(t), t[2], t[3]", "ok 2 1 nil 3"},
      {"t[1] = 9 table.setn(t, 2) table.sort(t) return t[1], t[2], t[3]", "ok 2 9 3"},
      {"table.setn(t, 5) return table.getn(t), table.concat(t, ',', 1, 3)", "ok 5 1,2,3"},
      {"table.setn(t, 1e100) return table.getn(t)", "ok 3"},  // INT_MIN: no stored size
      {"local u = {n = 5} return table.getn(u)", "ok 0"},
      {"local u = {1, 2, nil, 4} return table.getn(u)", "ok 2"},
      {"local function f(...) return table.getn(arg), arg.n end return f(1, nil, 3)", "ok 3 nil"},
      {"table.insert(t, 1, 0) return table.getn(t), table.concat(t, ',')", "ok 4 0,1,2,3"},
      {"table.insert(t, 6, 'six') return table.getn(t), t[6]", "ok 6 six"},
      {"return table.remove(t, 1), table.getn(t), table.concat(t, ',')", "ok 1 2 2,3"},
      {"return table.remove(t, 9), table.getn(t), t[3]", "ok nil 2 nil"},
      {"return table.remove({}), table.getn({})", "ok nil 0"},
      {"table.insert(t)", "error: t:1: bad argument #2 to `insert' (number expected, got no value)"},
      {"table.getn(1)", "error: t:1: bad argument #1 to `getn' (table expected, got number)"},
      {"table.setn(t)", "error: t:1: bad argument #2 to `setn' (number expected, got no value)"},
  };
  tln_test::ExpectEach(cases, [&](const char* code) { return Run(std::string(setup) + code); });
}

TEST_F(TableLib, ConcatForeachAndForeachi) {
  // A start after the end, 3 to 2, is an empty range and gives an empty string, but a range that
  // reaches a missing element, 1 to 2 of one, is an error like any other non-string. Both foreach
  // and foreachi stop at the first call that returns a value other than nil and hand that value
  // back; otherwise they return nothing.
  const tln_test::CodeCase cases[] = {
      {"return table.concat({1, 'b', 3.5})", "ok 1b3.5"},
      {"return table.concat({'a', 'b', 'c'}, ', ', 2)", "ok b, c"},
      {"return table.concat({'a', 'b', 'c'}, '-', 3, 2)", "ok "},
      {"return table.concat({'a', {}, 'c'})", "error: t:1: bad argument #1 to `concat' (table contains non-strings)"},
      {"return table.concat({'a'}, '-', 1, 2)", "error: t:1: bad argument #1 to `concat' (table contains non-strings)"},
      {"return table.concat(1)", "error: t:1: bad argument #1 to `concat' (table expected, got number)"},
      {"return table.foreachi({5, 6, 7}, function(i, v) if v == 6 then return 'found' .. i end end)", "ok found2"},
      {"return table.foreachi({5, 6}, function() end)", "ok"},
      {"local n = 0 table.foreach({a = 1, b = 2, 3}, function(k, v) n = n + v end) return n", "ok 6"},
      {"return table.foreach({x = 'y'}, function(k, v) return k .. v end)", "ok xy"},
      {"table.foreach({}, 1)", "error: t:1: bad argument #2 to `foreach' (function expected, got number)"},
  };
  ExpectRuns(cases);
}

TEST_F(TableLib, CollapseDropsNilEntriesAndReleasesTheirKeys) {
  // The table is a global so that the later chunks, and the collapse itself, work on the same one.
  ASSERT_EQ(Run("t = {1, 2, 3, keep = 'v', gone_key_one = 1, gone_key_two = 2}\n"
                "t.gone_key_one = nil t.gone_key_two = nil t[2] = nil"),
            "ok");
  // Setting a field to nil leaves its key in the entry. Were the key already gone here, the checks
  // for null after the collapse would prove nothing, so this one stops the test.
  ASSERT_NE(FindString(L, "gone_key_one"), nullptr) << "the entry still holds its key";
  // Passing the call through a vararg function counts its results, which tells returning nothing
  // (0) from returning nil (1).
  EXPECT_EQ(Run("local function n(...) return table.getn(arg) end return n(table.collapse(t))"), "ok 0");
  EXPECT_EQ(FindString(L, "gone_key_one"), nullptr);
  EXPECT_EQ(FindString(L, "gone_key_two"), nullptr);
  // Of the six entries made, two named ones and t[2] were cleared, so 1, 3 and keep remain, at
  // their old keys.
  EXPECT_EQ(Run("local n, s = 0, 0 for k, v in pairs(t) do n = n + 1 end return n, t[1], t[3], t.keep"),
            "ok 3 1 3 v");
  tln_test::ExpectCountsAgree(L);

  // a userdata key is released once: its finalizer runs when the entry goes
  EXPECT_EQ(Run("local u = newproxy(true) fin = 0 getmetatable(u).__gc = function() fin = fin + 1 end\n"
                "t[u] = 1 t[u] = nil u = nil local before = fin table.collapse(t) return before, fin"),
            "ok 0 1");

  // anything but a table: nothing returned, nothing changed
  for (const char* arg : {"5", "'s'", "", "nil"})
    EXPECT_EQ(Run(std::string("local function n(...) return table.getn(arg) end return n(table.collapse(") + arg +
                  ")), t[1], t.keep"),
              "ok 0 1 v")
        << arg;
}

TEST_F(TableLib, Sort) {
  // A nil comparator counts as none given. The error for mixed types has no t:1: because the
  // comparison fails inside sort, not in a line of the chunk. In the last case k is i * 7 modulo
  // 5, so ids 5 and 10 both have k = 0 and come out as 10 5. The sort is not stable, and this
  // order changes with the choice of pivot or the sequence of swaps.
  const tln_test::CodeCase cases[] = {
      {"local t = {5, 2, 8, 1, 9, 3} table.sort(t) return table.concat(t, ' ')", "ok 1 2 3 5 8 9"},
      {"local t = {5, 2, 8, 1} table.sort(t, function(a, b) return a > b end) return table.concat(t, ' ')",
       "ok 8 5 2 1"},
      {"local t = {'b', 'a', 'c'} table.sort(t, nil) return table.concat(t)", "ok abc"},
      {"local t = {} table.sort(t) local u = {1} table.sort(u) return table.getn(t), u[1]", "ok 0 1"},
      {"table.sort({1, 'x', 2})", "error: attempt to compare string with number"},
      {"table.sort({1, 2}, 3)", "error: t:1: bad argument #2 to `sort' (function expected, got number)"},
      // equal keys end where the published quicksort puts them
      {"local t = {} for i = 1, 12 do t[i] = {k = (i * 7) - math.floor(i * 7 / 5) * 5, id = i} end\n"
       "table.sort(t, function(a, b) return a.k < b.k end)\n"
       "local s = {} for i = 1, 12 do s[i] = t[i].id end return table.concat(s, ' ')",
       "ok 10 5 3 8 1 11 6 4 9 7 2 12"},
  };
  ExpectRuns(cases);

  // many sizes, checked against the order relation
  EXPECT_EQ(Run("local seed = 7\n"
                "for n = 0, 300, 7 do\n"
                "  local t = {}\n"
                "  for i = 1, n do seed = seed * 16807 - math.floor(seed * 16807 / 2147483647) * 2147483647 "
                "t[i] = math.mod(seed, 50) end\n"
                "  table.sort(t)\n"
                "  for i = 2, n do if t[i] < t[i - 1] then return 'unsorted', n end end\n"
                "end return 'sorted'"),
            "ok sorted");
}

// A comparator that contradicts itself is caught inside the array: every value is still
// there and nothing was written outside 1..n.
TEST_F(TableLib, InconsistentComparatorStaysInsideTheArray) {
  // The values are i * 13 modulo 7. Five full rounds of seven add up to 21 each, and the last five
  // values are 6, 5, 4, 3 and 2, so the 40 values sum to 125.
  const std::string fill = "local t = {} for i = 1, 40 do t[i] = math.mod(i * 13, 7) end\n";
  // A value lost to nil lowers n, one overwritten by a copy of another value shifts the sum, and
  // t[0] and t[41] are the neighbours a scan past either end would reach first.
  const std::string check =
      "local sum, n = 0, 0 for k, v in pairs(t) do n = n + 1 sum = sum + v end\n"
      "return n, sum, t[0], t[41]";
  EXPECT_EQ(Run(fill + "local ok, e = pcall(table.sort, t, function(a, b) return true end) return e"),
            "ok invalid order function for sorting");
  // The second comparator contradicts itself only on equal values, which the fill has plenty of.
  // The last two ignore their arguments and answer from a global that changes on each call.
  for (const char* cmp : {"function(a, b) return true end", "function(a, b) return a <= b end",
                          "function(a, b) flip = not flip return flip end",
                          "function(a, b) n = (n or 0) + 1 return math.mod(n, 3) == 0 end"}) {
    // The result of pcall is dropped: the sort may raise or finish, and only the contents of the
    // table count.
    EXPECT_EQ(Run(fill + "pcall(table.sort, t, " + cmp + ")\n" + check), "ok 40 125 nil nil") << cmp;
  }
}

// Positions far from the elements (huge stored sizes, positions far below 1) cost the
// number of entries, not the length of the range, and give what walking the range gives.
TEST_F(TableLib, FarPositionsAreQuickAndExact) {
  // Inserting at -1e9 moves everything from there up by one, so a goes from 1 to 2 and the size
  // becomes 4; stepping through the range would take a billion moves. Entries lying in between
  // move as well: low goes from -100000 to -99999. Removing at 2 with a stored size of 2e9 brings
  // top down to 2e9 - 1. At the largest int, 2147483647, an append has no next position and raises
  // an error, while an insert at that very position is accepted.
  const tln_test::CodeCase cases[] = {
      {"local t = {'a', 'b', 'c'} table.insert(t, -1e9, 'x')\n"
       "return table.getn(t), t[-1e9], t[-1e9 + 1], t[2], t[3], t[4]",
       "ok 4 x nil a b c"},
      {"local t = {'a', 'b', 'c', [-5] = 'm'} table.insert(t, -5, 'x')\n"
       "return table.getn(t), t[-5], t[-4], t[2], t[3], t[4]",
       "ok 4 x m a b c"},
      {"local t = {'a', 'b', 'c', [-100000] = 'low'} table.insert(t, -1e6, 'x')\n"
       "return t[-1e6], t[-100000], t[-99999], t[1], t[2], t[4]",
       "ok x nil low nil a c"},
      {"local t = {'a', 'b'} table.setn(t, 2e9) return table.remove(t, 1), table.getn(t), t[1], t[2]",
       "ok a 1999999999 b nil"},
      {"local t = {'a', 'b', [2e9] = 'top'} table.setn(t, 2e9) return table.remove(t, 2), t[2e9 - 1], t[2e9]",
       "ok b top nil"},
      {"local t = {'a'} table.setn(t, 2147483647) table.insert(t, 'x')", "error: t:1: table overflow"},
      {"local t = {'a'} table.insert(t, 2147483647, 'x') return table.getn(t), t[2147483647]", "ok 2147483647 x"},
      {"local t = {'a', 'b'} table.insert(t, 0/0, 'x') return table.getn(t), t[-2147483648], t[2], t[3]",
       "ok 3 x a b"},
  };
  ExpectRuns(cases);
}

}  // namespace
