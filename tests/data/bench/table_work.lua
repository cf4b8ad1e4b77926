-- Table stores, string-key look-ups and sorting.
local t = {}
for i = 1, 1000000 do t[i] = i end
local sum = 0
for i = 1, 1000000 do sum = sum + t[i] end

local keys, h = {}, {}
for i = 1, 200000 do
  local k = "key" .. i
  keys[i] = k
  h[k] = i
end
local found, idx = 0, 0
for j = 1, 1000000 do
  idx = idx + 1
  if idx > 200000 then idx = 1 end
  found = found + h[keys[idx]]
end

-- numbers from the Park-Miller generator (exact in doubles)
local a, x = {}, 42
for i = 1, 100000 do
  x = x * 16807
  x = x - math.floor(x / 2147483647) * 2147483647
  a[i] = x
end
table.sort(a)
local ordered = 1
for i = 2, 100000 do
  if a[i - 1] > a[i] then ordered = 0 end
end

print(string.format("table-work: sum %.0f found %.0f sorted %d first %d middle %d last %d",
      sum, found, ordered, a[1], a[50000], a[100000]))
