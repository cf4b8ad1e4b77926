-- String work: building, slicing, patterns, substitutions and formatting.

local s = "The quick brown fox jumps over the lazy dog"
print(string.len(s), string.upper(s))
print(string.lower(s), string.sub(s, 5, 9), string.sub(s, -3), string.sub(s, -8, -5))
print(string.rep("ab", 5), string.rep("x", 0) == "", string.byte("A"), string.char(72, 105))

-- words, counts and reversals
local words = {}
for w in string.gfind(s, "%a+") do table.insert(words, w) end
print(table.getn(words), table.concat(words, "|"))
local function reverse(str)
  local out = {}
  for i = string.len(str), 1, -1 do table.insert(out, string.sub(str, i, i)) end
  return table.concat(out)
end
print(reverse("stressed"), reverse(""), reverse("a"))

-- find with and without patterns
print(string.find(s, "quick"))
print(string.find(s, "o", 20))
print(string.find(s, "(%a+) (%a+)$"))
print(string.find("a.b.c", ".", 1, true))
print(string.find("key = value", "^(%w+)%s*=%s*(%w+)$"))
print(string.find(s, "cat"))

-- substitutions
print(string.gsub(s, "o", "0"))
print(string.gsub(s, "(%a+)", "<%1>", 3))
print(string.gsub("hello world", "(%w+) (%w+)", "%2 %1"))
print(string.gsub("abc", "", "-"))
print(string.gsub("$name is $age", "%$(%a+)", function(k)
  local vars = {name = "Lua", age = "old"}
  return vars[k]
end))
print(string.gsub("x = 1 + 2", "%s+", ""))
print(string.gsub("camelCaseWordsHere", "(%u)", function(c) return "_" .. string.lower(c) end))

-- character classes
local sample = "Tab\there, digits 0123, punct !?, UPPER lower"
local classes = {"%a", "%d", "%l", "%u", "%s", "%p", "%w", "%x", "%c"}
local counts = {}
for i = 1, table.getn(classes) do
  local _, n = string.gsub(sample, classes[i], "")
  counts[i] = classes[i] .. "=" .. n
end
print(table.concat(counts, " "))

-- balanced matches and sets
print(string.gsub("f(a(b)c) g(d)", "%b()", "[]"))
print(string.gsub("2024-01-15 and 1999-12-31", "(%d+)-(%d+)-(%d+)", "%3/%2/%1"))
print(string.find("  trim me  ", "^%s*(.-)%s*$"))
print(string.gsub("one;two;;three", "[^;]+", string.upper))

-- formatting
print(string.format("[%5d] [%-5d] [%05.1f] [%e] [%g] [%g]", 42, 42, 3.14159, 12345.678, 0.0001, 1e20))
print(string.format("%s %s %q", "a", 1.5, "line\nwith \"quotes\""))
print(string.format("%x %X %o %c%c%c %%", 255, 255, 8, 76, 117, 97))
print(string.format("%10.3s|%-10s|", "abcdef", "hi"))

-- a table of numbers as text and back
local parts = {}
for i = 1, 20 do parts[i] = tostring(i * i) end
local joined = table.concat(parts, ",")
print(joined)
local total = 0
for n in string.gfind(joined, "%d+") do total = total + tonumber(n) end
print(total, tonumber("10", 2), tonumber("zz", 36), tonumber("  12  "), tonumber("1e3"), tonumber("abc"))

-- a simple text histogram of letter frequencies
local freq = {}
local text = string.lower("It was the best of times it was the worst of times")
for c in string.gfind(text, "%a") do freq[c] = (freq[c] or 0) + 1 end
local letters = {}
for c in pairs(freq) do table.insert(letters, c) end
table.sort(letters, function(a, b)
  if freq[a] ~= freq[b] then return freq[a] > freq[b] end
  return a < b
end)
for i = 1, 5 do
  local c = letters[i]
  print(c, freq[c], string.rep("*", freq[c]))
end

-- building a long string in pieces and checking it
local buf = {}
for i = 1, 1000 do buf[i] = string.char(97 + math.mod(i, 26)) end
local long = table.concat(buf)
print(string.len(long), string.sub(long, 1, 30), string.sub(long, -5))
local _, vowels = string.gsub(long, "[aeiou]", "")
print(vowels)
