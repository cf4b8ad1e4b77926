-- Tables: array stores and reads, string keys, field updates, removal and sorting.
local n = 2000000
local t = {}
for i = 1, n do t[i] = i * 2 end
local sum = 0
for r = 1, 3 do
  for i = 1, n do sum = sum + t[i] end
end

local h = {}
for i = 1, 100000 do h["k" .. i] = i end
local hits = 0
for r = 1, 10 do
  for i = 1, 100000, 7 do
    if h["k" .. i] then hits = hits + 1 end
  end
end

local rec = { count = 0, total = 0, last = 0 }
for i = 1, 1000000 do
  rec.count = rec.count + 1
  rec.total = rec.total + i
  rec.last = i
end

local a, x = {}, 7
for i = 1, 200000 do
  x = x * 16807
  x = x - math.floor(x / 2147483647) * 2147483647
  a[i] = x
end
table.sort(a)
local ordered = 1
for i = 2, 200000 do
  if a[i - 1] > a[i] then ordered = 0 end
end

local q = {}
for i = 1, 200000 do table.insert(q, i) end
local removed = 0
while q[1] and removed < 100000 do
  table.remove(q)
  removed = removed + 1
end

print(string.format("table: sum %.0f hits %d count %d total %.0f sorted %d first %d removed %d",
      sum, hits, rec.count, rec.total, ordered, a[1], removed))
