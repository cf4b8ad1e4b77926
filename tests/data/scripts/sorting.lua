-- Sorting: hand-written sorts against table.sort on pseudo-random data.

local seed = 12345
local function rand(n)
  seed = seed * 16807
  seed = seed - math.floor(seed / 2147483647) * 2147483647
  return math.floor(seed / 2147483647 * n) + 1
end

local function copy(t)
  local c = {}
  for i = 1, table.getn(t) do c[i] = t[i] end
  return c
end

local function issorted(t, lt)
  lt = lt or function(a, b) return a < b end
  for i = 2, table.getn(t) do
    if lt(t[i], t[i - 1]) then return false end
  end
  return true
end

local function insertion(t)
  for i = 2, table.getn(t) do
    local v = t[i]
    local j = i - 1
    while j >= 1 and t[j] > v do
      t[j + 1] = t[j]
      j = j - 1
    end
    t[j + 1] = v
  end
  return t
end

local function quick(t, lo, hi)
  lo = lo or 1
  hi = hi or table.getn(t)
  if lo >= hi then return t end
  local p = t[math.floor((lo + hi) / 2)]
  local i, j = lo, hi
  while i <= j do
    while t[i] < p do i = i + 1 end
    while t[j] > p do j = j - 1 end
    if i <= j then
      t[i], t[j] = t[j], t[i]
      i = i + 1
      j = j - 1
    end
  end
  quick(t, lo, j)
  quick(t, i, hi)
  return t
end

local function merge(t)
  local n = table.getn(t)
  if n <= 1 then return t end
  local mid = math.floor(n / 2)
  local a, b = {}, {}
  for i = 1, mid do a[i] = t[i] end
  for i = mid + 1, n do b[i - mid] = t[i] end
  merge(a)
  merge(b)
  local i, j, k = 1, 1, 1
  local na, nb = table.getn(a), table.getn(b)
  while i <= na and j <= nb do
    if b[j] < a[i] then
      t[k] = b[j]; j = j + 1
    else
      t[k] = a[i]; i = i + 1
    end
    k = k + 1
  end
  while i <= na do t[k] = a[i]; i = i + 1; k = k + 1 end
  while j <= nb do t[k] = b[j]; j = j + 1; k = k + 1 end
  return t
end

local function heap(t)
  local n = table.getn(t)
  local function sift(start, stop)
    local root = start
    while 2 * root <= stop do
      local child = 2 * root
      if child + 1 <= stop and t[child] < t[child + 1] then child = child + 1 end
      if t[root] < t[child] then
        t[root], t[child] = t[child], t[root]
        root = child
      else
        return
      end
    end
  end
  for start = math.floor(n / 2), 1, -1 do sift(start, n) end
  for stop = n, 2, -1 do
    t[1], t[stop] = t[stop], t[1]
    sift(1, stop - 1)
  end
  return t
end

local function same(a, b)
  if table.getn(a) ~= table.getn(b) then return false end
  for i = 1, table.getn(a) do
    if a[i] ~= b[i] then return false end
  end
  return true
end

local function sum(t)
  local s = 0
  for i = 1, table.getn(t) do s = s + t[i] * i end
  return s
end

for _, n in ipairs({0, 1, 2, 3, 10, 100, 1000, 3000}) do
  local data = {}
  for i = 1, n do data[i] = rand(1000) end
  local ref = copy(data)
  table.sort(ref)
  local results = {
    insertion(copy(data)), quick(copy(data)), merge(copy(data)), heap(copy(data)),
  }
  local ok = issorted(ref)
  for k = 1, table.getn(results) do ok = ok and same(ref, results[k]) end
  print(n, ok, sum(ref), ref[1], ref[n])
end

-- table.sort with a comparator, on records with distinct keys
local people = {}
local names = {"ada", "bob", "cy", "dee", "eve", "fay", "gus", "hal", "ivy", "jo"}
for i = 1, table.getn(names) do
  people[i] = {name = names[i], age = 20 + rand(50) * 100 + i}
end
table.sort(people, function(a, b) return a.age > b.age end)
local line = {}
for i = 1, table.getn(people) do line[i] = people[i].name .. "=" .. people[i].age end
print(table.concat(line, " "))
table.sort(people, function(a, b) return a.name < b.name end)
line = {}
for i = 1, table.getn(people) do line[i] = people[i].name end
print(table.concat(line, " "))

-- strings sort by byte order
local words = {"pear", "Apple", "fig", "banana", "apple", "Fig", "cherry", "date"}
table.sort(words)
print(table.concat(words, ","))
table.sort(words, function(a, b) return string.lower(a) < string.lower(b) or (string.lower(a) == string.lower(b) and a < b) end)
print(table.concat(words, ","))

-- equal keys: the order they end in is the algorithm's own, so it is compared too
local recs = {}
for i = 1, 60 do recs[i] = {key = math.mod(i * 37, 7), id = i} end
table.sort(recs, function(a, b) return a.key < b.key end)
local ids = {}
for i = 1, table.getn(recs) do ids[i] = recs[i].id end
print(table.concat(ids, " "))
local flags = {}
for i = 1, 25 do flags[i] = math.mod(i * 11, 3) == 0 end
local order = {}
for i = 1, 25 do order[i] = i end
table.sort(order, function(a, b) return flags[a] and not flags[b] end)
print(table.concat(order, " "))
