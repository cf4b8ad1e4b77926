-- Coroutines: generators, passing values both ways, producer and consumer, status.

local function range(n)
  return coroutine.wrap(function()
    for i = 1, n do coroutine.yield(i) end
  end)
end
local acc = {}
for v in range(5) do table.insert(acc, v) end
print(table.concat(acc, " "))

-- values in and out
local co = coroutine.create(function(a, b)
  print("start", a, b)
  local c = coroutine.yield(a + b)
  print("got", c)
  local d, e = coroutine.yield(c * 2)
  print("got", d, e)
  return d + e, "end"
end)
print(coroutine.status(co))
print(coroutine.resume(co, 1, 2))
print(coroutine.status(co))
print(coroutine.resume(co, 10))
print(coroutine.resume(co, 3, 4))
print(coroutine.status(co))
print((coroutine.resume(co)))

-- an error inside a coroutine ends it
local bad = coroutine.create(function() local x = nil; coroutine.yield(1); error({code = 7}) end)
print(coroutine.resume(bad))
local ok, err = coroutine.resume(bad)
print(ok, type(err), err.code, coroutine.status(bad))

-- producer / filter / consumer
local function producer(items)
  return coroutine.create(function()
    for i = 1, table.getn(items) do coroutine.yield(items[i]) end
    return nil
  end)
end
local function filter(src, pred)
  return coroutine.create(function()
    while true do
      local ok2, v = coroutine.resume(src)
      if not v then return nil end
      if pred(v) then coroutine.yield(v) end
    end
  end)
end
local function consume(src)
  local out = {}
  while true do
    local ok3, v = coroutine.resume(src)
    if not v then break end
    table.insert(out, v)
  end
  return out
end
local items = {}
for i = 1, 30 do items[i] = i * 7 end
local evens = consume(filter(producer(items), function(v) return math.mod(v, 2) == 0 end))
print(table.getn(evens), table.concat(evens, ","))

-- permutations through recursive generators
local function permgen(a, n)
  if n == 0 then
    coroutine.yield(a)
  else
    for i = 1, n do
      a[n], a[i] = a[i], a[n]
      permgen(a, n - 1)
      a[n], a[i] = a[i], a[n]
    end
  end
end
local function permutations(a)
  return coroutine.wrap(function() permgen(a, table.getn(a)) end)
end
local count = 0
local lines = {}
for p in permutations({"a", "b", "c", "d"}) do
  count = count + 1
  if count <= 6 then table.insert(lines, table.concat(p)) end
end
print(count, table.concat(lines, " "))

-- many live coroutines, resumed round robin
local workers = {}
for i = 1, 8 do
  local w = i  -- a fresh local per worker (loop variables are shared in 5.0, not in 5.1)
  workers[w] = coroutine.create(function()
    local total = 0
    for k = 1, w do
      total = total + k * w
      coroutine.yield(total)
    end
    return -total
  end)
end
local rounds = {}
local alive = 8
while alive > 0 do
  alive = 0
  local row = {}
  for w = 1, 8 do
    if coroutine.status(workers[w]) ~= "dead" then
      local ok4, v = coroutine.resume(workers[w])
      table.insert(row, v)
      alive = alive + 1
    end
  end
  if table.getn(row) > 0 then table.insert(rounds, table.concat(row, ",")) end
end
print(table.getn(rounds))
print(table.concat(rounds, " | "))

-- a running coroutine sees itself running; a finished wrap cannot be resumed
local self
self = coroutine.create(function() return coroutine.status(self) end)
print(coroutine.resume(self))
print(coroutine.resume(self))
local once = coroutine.wrap(function() return 1 end)
print(once(), pcall(once))
