-- Table work: arrays, records, sets, nested structures, table library functions.

local t = {}
for i = 1, 10 do table.insert(t, i * i) end
print(table.getn(t), table.concat(t, " "))
table.insert(t, 1, 0)
table.insert(t, 5, -1)
print(table.getn(t), table.concat(t, " "))
print(table.remove(t), table.remove(t, 1), table.remove(t, 4))
print(table.getn(t), table.concat(t, " "))
print(table.concat(t, ", ", 2, 4), table.concat({}, "x"), table.concat({"a"}, "x"))

-- empty removals
local e = {}
print(table.remove(e), table.getn(e))

-- foreachi stops on a value
print(table.foreachi({10, 20, 30}, function(i, v) if v == 20 then return i end end))

-- records and nested tables
local db = {
  {name = "alpha", tags = {"x", "y"}, score = 3},
  {name = "beta", tags = {}, score = 9},
  {name = "gamma", tags = {"z"}, score = 6},
}
local total = 0
for i = 1, table.getn(db) do
  local r = db[i]
  total = total + r.score
  print(r.name, table.getn(r.tags), table.concat(r.tags, "+"), r.score)
end
print("total", total)

-- a set with sorted output
local set = {}
local words = {"pear", "fig", "pear", "apple", "fig", "kiwi", "apple", "date"}
for i = 1, table.getn(words) do set[words[i]] = true end
local keys = {}
for k in pairs(set) do table.insert(keys, k) end
table.sort(keys)
print(table.getn(keys), table.concat(keys, " "))

-- counting with a table, then sorted by count then name
local counts = {}
for i = 1, table.getn(words) do counts[words[i]] = (counts[words[i]] or 0) + 1 end
table.sort(keys, function(a, b)
  if counts[a] ~= counts[b] then return counts[a] > counts[b] end
  return a < b
end)
local line = {}
for i = 1, table.getn(keys) do line[i] = keys[i] .. ":" .. counts[keys[i]] end
print(table.concat(line, " "))

-- a matrix multiply
local function matrix(n, f)
  local m = {}
  for i = 1, n do
    m[i] = {}
    for j = 1, n do m[i][j] = f(i, j) end
  end
  return m
end
local function mul(a, b)
  local n = table.getn(a)
  return matrix(n, function(i, j)
    local s = 0
    for k = 1, n do s = s + a[i][k] * b[k][j] end
    return s
  end)
end
local a = matrix(4, function(i, j) return i + j end)
local b = matrix(4, function(i, j) if i == j then return 2 else return 0 end end)
local c = mul(a, b)
for i = 1, 4 do print(table.concat(c[i], " ")) end

-- queue and stack
local queue = {first = 1, last = 0, items = {}}
local function push(q, v) q.last = q.last + 1; q.items[q.last] = v end
local function pop(q)
  if q.first > q.last then return nil end
  local v = q.items[q.first]
  q.items[q.first] = nil
  q.first = q.first + 1
  return v
end
for i = 1, 5 do push(queue, i * 3) end
print(pop(queue), pop(queue), pop(queue))
push(queue, 99)
print(pop(queue), pop(queue), pop(queue), pop(queue))

-- metatables: defaults, arithmetic, and __index chains
local defaults = {color = "red", size = 10}
local obj = setmetatable({size = 3}, {__index = defaults})
print(obj.color, obj.size, rawget(obj, "color"))
local V = {}
V.__index = V
V.__add = function(p, q) return setmetatable({x = p.x + q.x, y = p.y + q.y}, V) end
V.__eq = function(p, q) return p.x == q.x and p.y == q.y end
V.__tostring = function(p) return "(" .. p.x .. "," .. p.y .. ")" end
function V.new(x, y) return setmetatable({x = x, y = y}, V) end
function V:len2() return self.x * self.x + self.y * self.y end
local p = V.new(1, 2) + V.new(3, 4)
print(tostring(p), p:len2(), p == V.new(4, 6), p == V.new(4, 7))
local log = {}
local proxy = setmetatable({}, {__newindex = function(tt, k, v) table.insert(log, k .. "=" .. v); rawset(tt, k, v) end})
proxy.a = 1
proxy.b = 2
proxy.a = 3
print(table.concat(log, " "), proxy.a, proxy.b)

-- next, ipairs and unpack
local arr = {"a", "b", "c"}
local seen = {}
for i, v in ipairs(arr) do table.insert(seen, i .. v) end
print(table.concat(seen, " "), next({}), unpack(arr))
print(type(next({5})), rawequal(arr, arr), rawequal(arr, {}))

-- a big table filled and summed
local big = {}
for i = 1, 100000 do big[i] = i end
local sum = 0
for i = 1, table.getn(big) do sum = sum + big[i] end
print(table.getn(big), sum)
for i = 1, 100000, 2 do big[i] = nil end
local left = 0
for k, v in pairs(big) do left = left + 1 end
print(left)
