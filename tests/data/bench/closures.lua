-- Closures: counters made in loops, upvalue reads and writes, composed functions and
-- functions passed as values.
local function makeCounter(step)
  local n = 0
  return function()
    n = n + step
    return n
  end
end

local function compose(f, g)
  return function(x) return f(g(x)) end
end

local function fold(f, init, n)
  local a = init
  for i = 1, n do a = f(a, i) end
  return a
end

local total = 0
for round = 1, 5000 do
  local c = makeCounter(round)
  for i = 1, 40 do total = total + c() end
end

local inc = function(x) return x + 1 end
local dbl = function(x) return x + x end
local f = compose(compose(inc, dbl), inc)
local composed = 0
for i = 1, 200000 do composed = composed + f(i) end

local folded = 0
for r = 1, 200 do
  folded = folded + fold(function(a, i) return a + i * r end, 0, 1000)
end

-- Each pass makes a fresh pair of closures over one shared local.
local shared = 0
for i = 1, 50000 do
  local v = i
  local get = function() return v end
  local set = function(x) v = x end
  set(get() + 1)
  shared = shared + get()
end

print(string.format("closures: total %.0f composed %.0f folded %.0f shared %.0f", total, composed, folded, shared))
