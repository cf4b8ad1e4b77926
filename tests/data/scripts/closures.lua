-- Closures: counters, shared upvalues, closures made in loops, memoisation, composition.

local function counter(start, step)
  local n = start
  return function()
    n = n + step
    return n
  end
end

local c1, c2 = counter(0, 1), counter(100, -10)
print(c1(), c1(), c2(), c1(), c2())

-- two closures sharing one upvalue
local function account(balance)
  local function deposit(v) balance = balance + v return balance end
  local function withdraw(v)
    if v > balance then return nil, "insufficient" end
    balance = balance - v
    return balance
  end
  local function get() return balance end
  return deposit, withdraw, get
end
local dep, wd, get = account(50)
print(dep(25), wd(30), wd(100), get())

-- closures made in a loop, each capturing its own local
local fs = {}
for i = 1, 5 do
  local j = i
  fs[i] = function(x) return x * j end
end
local r = {}
for i = 1, 5 do r[i] = fs[i](10) end
print(table.concat(r, " "))

-- a closure that captures a variable changed after it was made
local x = 1
local function getx() return x end
x = 2
print(getx())
do
  local y = 10
  local function sety(v) y = v end
  local function gety() return y end
  sety(42)
  print(gety(), y)
end

-- memoisation
local function memoize(f)
  local cache = {}
  local calls = 0
  return function(n)
    local v = cache[n]
    if v == nil then
      calls = calls + 1
      v = f(n)
      cache[n] = v
    end
    return v
  end, function() return calls end
end

local fib
local calls
fib, calls = memoize(function(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end)
print(fib(30), fib(60), calls())

-- composition and currying
local function compose(f, g) return function(v) return f(g(v)) end end
local function add(a) return function(b) return a + b end end
local inc, double = add(1), function(v) return v * 2 end
print(compose(inc, double)(5), compose(double, inc)(5))

local function foldl(f, acc, t)
  for i = 1, table.getn(t) do acc = f(acc, t[i]) end
  return acc
end
local function map(f, t)
  local out = {}
  for i = 1, table.getn(t) do out[i] = f(t[i]) end
  return out
end
local nums = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}
print(foldl(function(a, b) return a + b end, 0, map(function(v) return v * v end, nums)))
print(table.concat(map(compose(tostring, double), nums), ","))

-- deep nesting of upvalues
local function level1()
  local a = 1
  return function()
    local b = 2
    return function()
      local c = 3
      return function()
        a = a + 1
        return a + b + c
      end
    end
  end
end
local deep = level1()()()
print(deep(), deep(), deep())

-- recursion through a local function
local function ack(m, n)
  if m == 0 then return n + 1 end
  if n == 0 then return ack(m - 1, 1) end
  return ack(m - 1, ack(m, n - 1))
end
print(ack(2, 3), ack(3, 3))

-- varargs through the arg table
local function packn(...)
  local t = {}
  for i = 1, table.getn(arg) do t[i] = arg[i] end
  return table.getn(t), table.concat(t, "-")
end
print(packn())
print(packn("a", "b", "c"))
print(unpack({1, 2, 3}))
print((unpack({4, 5})))
