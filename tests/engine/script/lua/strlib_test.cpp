// The string library: format limits, patterns and their errors, the matcher's depth bound,
// dump, and numbers given where ints are needed.
#include <gtest/gtest.h>

#include <string>

#include "strio_script.h"

namespace {

using tln_strio_test::LibTest;
using tln_strio_test::ScriptCase;

// Runs one-line Lua chunks against the string library and compares what they return, or the error
// they raise, with one line of text. Each ScriptCase pairs a chunk with its expected text, and the
// suites below feed their cases to the single Runs body. Run names the chunk t, so an error raised
// in it starts with t:1:, and it joins results with a bar: an empty string still leaves its bar,
// while a call that gives no value leaves nothing. The two tests at the end use LibTest directly,
// as they take no parameter.
class StringLib : public LibTest, public ::testing::WithParamInterface<ScriptCase> {};

// No name generator is given to the suites, so gtest numbers the cases by position. The chunk
// printed on failure is what identifies a case, since inserting one shifts the numbers of those
// after it.
TEST_P(StringLib, Runs) { EXPECT_EQ(Run(GetParam().code), GetParam().expected) << GetParam().code; }

// The dashes count towards the length of a conversion: the percent sign, 18 dashes and the d make
// 20 characters. Width and precision take two digits at most, so 99.99 is the widest form, and
// 1e308 then gives 309 digits, a point and 99 decimals, 409 in all. For the unsigned conversions
// -1 wraps to ffffffff and 3e9 still fits, but 2^32 + 5 comes out as 2147483648. A zero byte ends
// a short text, so the width of 5 pads only the c before it.
INSTANTIATE_TEST_SUITE_P(
    Format, StringLib,
    ::testing::Values(
        // a conversion of 20 characters passes, one of 21 does not
        ScriptCase{"return string.format('%' .. string.rep('-', 18) .. 'd|', 7)", "7|"},
        ScriptCase{"return string.format('%' .. string.rep('-', 19) .. 'd', 7)", "error: t:1: invalid format (too long)"},
        ScriptCase{"return string.format('%100d', 1)", "error: t:1: invalid format (width or precision too long)"},
        ScriptCase{"return string.format('%.100f', 1)", "error: t:1: invalid format (width or precision too long)"},
        ScriptCase{"return string.len(string.format('%99.99f', 1e308))", "409"},
        ScriptCase{"return string.format('%1$d', 1)", "error: t:1: obsolete option (d$) to `format'"},
        ScriptCase{"return string.format('%5.1f|%-5d|%+d|%%|%c|%i', 3.14159, 42, 7, 65, -3)", "  3.1|42   |+7|%|A|-3"},
        // long strings without a precision go in whole (width ignored, zero bytes kept)
        ScriptCase{"local s = string.rep('x', 150) return string.format('[%5s]', s) == '[' .. s .. ']'", "true"},
        ScriptCase{"return string.len(string.format('%s', string.rep('a\\0', 60)))", "120"},
        ScriptCase{"return string.format('%.3s|%5s|%-3s|', string.rep('y', 150), 'ab', 'c')", "yyy|   ab|c  |"},
        ScriptCase{"return string.format('%q', 'a\"b\\\\c\\n\\0')", "\"a\\\"b\\\\c\\\n\\000\""},
        ScriptCase{"return string.format('%x|%X|%o|%u', -1, 3e9, 8, 2^32 + 5)", "ffffffff|B2D05E00|10|2147483648"},
        ScriptCase{"return string.format('%d|%d|%d', 2^31, 0/0, -2.7)", "-2147483648|-2147483648|-2"},
        ScriptCase{"return string.format('%c', 0)", ""},
        ScriptCase{"return string.format('[%s|%5s]', 'a\\0b', 'c\\0d')", "[a|    c]"},  // short ones as printf does
        ScriptCase{"return string.format('%ld', 1)", "error: t:1: invalid option to `format'"},
        ScriptCase{"return string.format('abc%')", "error: t:1: invalid option to `format'"},
        ScriptCase{"return string.format('%d')", "error: t:1: bad argument #2 to `format' (number expected, got no value)"},
        ScriptCase{"return string.format('%s', {})", "error: t:1: bad argument #2 to `format' (string expected, got table)"}));

// Results are the start and end of the match, then the captures, so 32 captures give 34 values and
// a 33rd is refused. An empty capture () yields a position as a number: around ll in hello these
// are 3 and 5. An empty match ends one before its start, as in 1|0, or 4|3 when the search begins
// just past the last character. A start beyond that is an error, and NaN falls under the same
// error. A dollar sign anchors only at the end of the pattern, so a$b matches itself.
INSTANTIATE_TEST_SUITE_P(
    Patterns, StringLib,
    ::testing::Values(
        ScriptCase{"local t = {string.find(string.rep('a', 32), string.rep('(a)', 32))} return table.getn(t)", "34"},
        ScriptCase{"return string.find(string.rep('a', 33), string.rep('(a)', 33))", "error: t:1: too many captures"},
        ScriptCase{"return string.find('hello', '()ll()')", "3|4|3|5"},
        ScriptCase{"return string.find('abcabc', '(abc)%1')", "1|6|abc"},
        ScriptCase{"return string.find('aa', '()%1')", "nil"},  // a position is no text
        ScriptCase{"return string.find('x(a(b)c)y', '%b()')", "2|8"},
        ScriptCase{"return string.gsub('THE (quick) fox', '%f[%a]%a+', 'W')", "W (W) W|3"},
        ScriptCase{"return string.find(' x]', '[]x]+')", "2|3"},
        ScriptCase{"return string.find('a-z', '[%-]')", "2|2"},
        ScriptCase{"return string.find('abc', '[^%l]')", "nil"},
        // repeated sets: negated, ranges (bytes above 127 too), escapes, a range that
        // runs backwards, a dash at the end, a class among the characters, and the dot
        ScriptCase{"return string.gsub('ab,,cde,f', '([^,]+)', '<%1>')", "<ab>,,<cde>,<f>|3"},
        ScriptCase{"return string.find('x\\200\\255y', '[\\128-\\255]+')", "2|3"},
        ScriptCase{"return string.find('xyzabc', '[^a-c]*')", "1|3"},
        ScriptCase{"return string.find('a]%]b', '[%]%%]+')", "2|4"},
        ScriptCase{"return string.find('b', '[c-a]*')", "1|0"},
        ScriptCase{"return string.find('x--a-b', '[a-]+')", "2|5"},
        ScriptCase{"return string.find('ab12_c', '[%d_]+')", "3|5"},
        ScriptCase{"return string.find('abcbd', 'a.*b')", "1|4"},
        ScriptCase{"return string.find('ab\\0c', '%z')", "3|3"},
        ScriptCase{"return string.find('a', 'a%')", "error: t:1: malformed pattern (ends with `%')"},
        ScriptCase{"return string.find('a', '[a')", "error: t:1: malformed pattern (missing `]')"},
        ScriptCase{"return string.find('a', '[%')", "error: t:1: malformed pattern (missing `]')"},
        ScriptCase{"return string.find('a', '%b')", "error: t:1: unbalanced pattern"},
        ScriptCase{"return string.find('a', '%bx')", "error: t:1: unbalanced pattern"},
        ScriptCase{"return string.find('a', '%1')", "error: t:1: invalid capture index"},
        ScriptCase{"return string.find('a', '(a%1)')", "error: t:1: invalid capture index"},
        ScriptCase{"return string.find('a', '(a')", "error: t:1: unfinished capture"},
        ScriptCase{"return string.find('a', '%a)')", "error: t:1: invalid pattern capture"},
        ScriptCase{"return string.find('a', '%fx')", "error: t:1: missing `[' after `%f' in pattern"},
        // plain searches and start positions
        ScriptCase{"return string.find('a.b', '.', 1, 1)", "2|2"},
        ScriptCase{"return string.find('abc', 'c', -1)", "3|3"},
        ScriptCase{"return string.find('abc', '', 4)", "4|3"},
        ScriptCase{"return string.find('abc', 'b', 10)", "error: t:1: bad argument #3 to `find' (out of range)"},
        ScriptCase{"return string.find('abc', 'b', 0/0)", "error: t:1: bad argument #3 to `find' (out of range)"},
        ScriptCase{"return string.find('xab', '^a')", "nil"},
        ScriptCase{"return string.find('a$b', 'a$b')", "1|3"}));

// The first call of the matcher is level 1, so 199 matched items reach level 200 and pass, while
// 200 items need level 201. The last two cases show that repeating a single character holds no
// level per character: both walk 100000 of them within the bound. The anchor in '^.-b' also keeps
// the failed search from starting again at each later position, which would make its cost
// quadratic.
INSTANTIATE_TEST_SUITE_P(
    MatcherDepth, StringLib,
    ::testing::Values(
        // each matched optional item recurses once; the 201st level is refused
        ScriptCase{"return string.find(string.rep('a', 100000), string.rep('a?', 100000))", "error: t:1: pattern too complex"},
        ScriptCase{"return string.find(string.rep('a', 199), string.rep('a?', 199))", "1|199"},
        ScriptCase{"return string.find(string.rep('a', 200), string.rep('a?', 200))", "error: t:1: pattern too complex"},
        ScriptCase{"return string.find('', string.rep('a?', 100000))", "1|0"},  // nothing matched: no recursion
        ScriptCase{"return string.find(string.rep('a', 100000), '^.-b')", "nil"},
        ScriptCase{"local s, e, c = string.find(string.rep('a', 100000), '(a*)$') return s, e, string.len(c)",
                   "1|100000|100000"}));

// The second result is the number of matches, including those replaced by nothing: 'a b' gives 'A
// ' with a count of 2. A pattern that can match nothing also matches at the end of the text, hence
// four dashes around the three letters of abc. Without captures a function receives the whole
// match, but %1 in a replacement string is an error, as is %0. In gsub a leading ^ anchors, so
// only the first a of aaa changes; in gfind it is an ordinary character, so '^a^a' holds two
// matches.
INSTANTIATE_TEST_SUITE_P(
    Substitution, StringLib,
    ::testing::Values(
        ScriptCase{"return string.gsub('hello world', 'o', '0', 1)", "hell0 world|1"},
        ScriptCase{"return string.gsub('aaa', '^a', 'b')", "baa|1"},
        ScriptCase{"return string.gsub('abc', 'x*', '-')", "-a-b-c-|4"},
        ScriptCase{"return string.gsub('abc', '(b)', '[%1%%]')", "a[b%]c|1"},
        ScriptCase{"return string.gsub('abc', '()b', '%1')", "a2c|1"},  // a position as text
        ScriptCase{"return string.gsub('abc', 'b', '%2')", "error: t:1: invalid capture index"},
        ScriptCase{"return string.gsub('abc', 'b', '%0')", "error: t:1: invalid capture index"},
        // a result that is not a string replaces the match by nothing
        ScriptCase{"return string.gsub('a b', '%a', function(c) if c == 'a' then return 'A' end end)", "A |2"},
        ScriptCase{"return string.gsub('ab', '(a)(b)', function(x, y) return y .. x end)", "ba|1"},
        ScriptCase{"return string.gsub('a', 'a', function() return 5 end)", "5|1"},
        ScriptCase{"return string.gsub('a', 'a', 1.5)", "1.5|1"},
        ScriptCase{"return string.gsub('abc', 'b', {})", "error: t:1: bad argument #3 to `gsub' (string or function expected)"},
        ScriptCase{"return string.gsub('abc', 'b')", "error: t:1: bad argument #3 to `gsub' (string or function expected)"},
        ScriptCase{"return string.gsub('abc', '%w', '%1')", "error: t:1: invalid capture index"},
        ScriptCase{"local r = '' for k, v in string.gfind('k=v, x=y', '(%w+)=(%w+)') do r = r .. k .. v .. ';' end return r",
                   "kv;xy;"},
        ScriptCase{"local n = 0 for w in string.gfind('abc', 'x*') do n = n + 1 end return n", "4"},
        ScriptCase{"local n = 0 for w in string.gfind('^a^a', '^a') do n = n + 1 end return n", "2"}));

// Fractions are cut off, so 2.9 repetitions are 2. As the smallest int is negative, a huge start
// such as 2^40 is clamped to the beginning and sub returns all of hello, not an empty text. For
// rep the same value means no repetitions. Expected texts tell an empty string from no value:
// char() leaves a bar after Hi, while byte at a position outside the text adds nothing after 99.
INSTANTIATE_TEST_SUITE_P(
    NumbersAsInts, StringLib,
    ::testing::Values(
        ScriptCase{"return string.rep('ab', 0/0), string.rep('ab', 2.9), string.rep('', 2^31 - 1)", "|abab|"},
        ScriptCase{"return string.char(0/0)", "error: t:1: bad argument #1 to `char' (invalid value)"},
        ScriptCase{"return string.char(72, 256)", "error: t:1: bad argument #2 to `char' (invalid value)"},
        ScriptCase{"return string.char(72, 105), string.char()", "Hi|"},
        // out of the int range (and NaN) is the smallest int, as on the original's processor
        ScriptCase{"return string.sub('hello', 2^40), string.sub('hello', -2^40), string.sub('hello', 0/0, 3)",
                   "hello|hello|hel"},
        ScriptCase{"return string.sub('hello', 2, -2), string.sub('hello', -3), string.sub('hello', 4, 2)", "ell|llo|"},
        ScriptCase{"return string.byte('abc', -1), string.byte('abc', 0/0)", "99"},
        ScriptCase{"return string.byte('abc', 4)", ""},
        ScriptCase{"return string.len('a\\0b'), string.lower('AbC'), string.upper('aBc')", "3|abc|ABC"}));

// A repetition that no string can hold is refused, never given back as a wrong (empty) result.
INSTANTIATE_TEST_SUITE_P(
    RepLengths, StringLib,
    ::testing::Values(
        ScriptCase{"return string.rep('x', 2^31)", "error: t:1: bad argument #2 to `rep' (resulting string too large)"},
        ScriptCase{"return string.rep('x', 2^32 + 3)", "error: t:1: bad argument #2 to `rep' (resulting string too large)"},
        ScriptCase{"return string.rep('x', 1/0)", "error: t:1: bad argument #2 to `rep' (resulting string too large)"},
        // inside the int range, but twice the longest string: refused before anything is built
        ScriptCase{"return string.rep('ab', 2^31 - 1)", "error: t:1: bad argument #2 to `rep' (resulting string too large)"},
        ScriptCase{"return string.rep('', 2^40), string.rep('x', -2^40), string.rep('x', 0.5), string.rep('ab', 3)",
                   "|||ababab"}));

// Both a C function such as print and a Lua function with an upvalue are refused with the same
// message. The round trip calls the loaded chunk with x and y directly, so the parameters of the
// dumped function must survive. Byte 27 is the escape character that begins Lua's precompiled
// chunks and tells them from source text.
INSTANTIATE_TEST_SUITE_P(
    Dump, StringLib,
    ::testing::Values(
        ScriptCase{"return string.dump(print)", "error: t:1: unable to dump given function"},
        ScriptCase{"local x = 1 return string.dump(function() return x end)", "error: t:1: unable to dump given function"},
        ScriptCase{"return string.dump(1)", "error: t:1: bad argument #1 to `dump' (function expected, got number)"},
        ScriptCase{"local d = string.dump(function(a, b) return a .. b end) return loadstring(d)('x', 'y')", "xy"},
        ScriptCase{"return string.byte(string.dump(function() end), 1)", "27"}));

// Texts far longer than the buffer's inline part: pieces shorter, equal to and longer than
// it, numbers converted on the way, one text pushed through gsub and rep.
TEST_F(LibTest, LongTextsKeepEveryByteInOrder) {
  // Builds in C++ the text the first chunk makes with table.concat, so the two formulas must stay
  // in step: piece i has i % 700 letters, and the letter is 97 + i % 26. Lengths run from 0 to
  // 699; piece 700 is empty and still gets its separator.
  std::string pieces;
  for (int i = 1; i <= 3000; i++) {
    if (i > 1) pieces += "|";
    pieces += std::string(static_cast<size_t>(i % 700), static_cast<char>('a' + i % 26));
  }
  // The chunk stores i + 0.5 as numbers, so concat has to convert each one: 1 becomes 1.5 and 2000
  // becomes 2000.5, with no separator between them.
  std::string numbers;
  for (int i = 1; i <= 2000; i++) numbers += std::to_string(i) + ".5";
  // The subject holds 299 times 'ab ' and a last ab, so 300 words. Each turns into 600 letters w
  // and the 299 blanks stay, which makes 180299 characters.
  std::string replaced;
  for (int i = 0; i < 300; i++) replaced += (i ? " " : "") + std::string(600, 'w');
  // The expected texts are built at run time, so each case owns its text as a std::string. The
  // parentheses around gsub in the third chunk drop its match count, which Run would otherwise
  // append as |300.
  struct Case {
    const char* code;
    std::string expected;
  } const cases[] = {
      {"local t = {} for i = 1, 3000 do t[i] = string.rep(string.char(97 + math.mod(i, 26)), math.mod(i, 700)) end "
       "return table.concat(t, '|')",
       pieces},
      {"local t = {} for i = 1, 2000 do t[i] = i + 0.5 end return table.concat(t)", numbers},
      {"local s = string.rep('ab ', 299) .. 'ab' return (string.gsub(s, '%w+', string.rep('w', 600)))", replaced},
      {"return string.rep('xyz', 100000)", [] {
         std::string r;
         for (int i = 0; i < 100000; i++) r += "xyz";
         return r;
       }()},
  };
  // Comparing inside EXPECT_TRUE makes a failure print the chunk alone; EXPECT_EQ would print both
  // texts, and the first is about a million characters long.
  for (const Case& c : cases) EXPECT_TRUE(Run(c.code) == c.expected) << c.code;
  // All four chunks ran on one state, and Run sets the stack back to its starting height each
  // time, so nothing may remain.
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LibTest, StringTableHoldsExactlyItsNames) {
  // Traversal with pairs has no fixed order, so the names are sorted before they are joined. A
  // missing name and an extra one both change the text, so a function added to the library has to
  // be added here in its sorted place.
  EXPECT_EQ(Run("local names = {} for k in pairs(string) do table.insert(names, k) end table.sort(names)"
                " return table.concat(names, ' ')"),
            "byte char dump find format gfind gsub len lower rep sub upper");
}

}  // namespace
