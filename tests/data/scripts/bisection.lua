-- Root finding by bisection and by Newton's method; fixed-format output.

local function bisect(f, a, b, tol)
  local fa = f(a)
  local steps = 0
  while b - a > tol do
    local m = (a + b) / 2
    local fm = f(m)
    if (fa < 0) == (fm < 0) then
      a, fa = m, fm
    else
      b = m
    end
    steps = steps + 1
  end
  return (a + b) / 2, steps
end

local function newton(f, df, x, n)
  for i = 1, n do x = x - f(x) / df(x) end
  return x
end

local cases = {
  {"x^2-2", function(x) return x * x - 2 end, function(x) return 2 * x end, 0, 2},
  {"x^3-x-2", function(x) return x * x * x - x - 2 end, function(x) return 3 * x * x - 1 end, 1, 2},
  {"cos(x)-x", function(x) return math.cos(x) - x end, function(x) return -math.sin(x) - 1 end, 0, 1},
  {"exp(x)-3", function(x) return math.exp(x) - 3 end, function(x) return math.exp(x) end, 0, 2},
  {"x^5-7", function(x) return x ^ 5 - 7 end, function(x) return 5 * x ^ 4 end, 1, 2},
}

for i = 1, table.getn(cases) do
  local c = cases[i]
  local r, steps = bisect(c[2], c[4], c[5], 1e-12)
  local n = newton(c[2], c[3], c[5], 30)
  print(string.format("%-10s %.10f %2d %.10f %s", c[1], r, steps, n, tostring(math.abs(r - n) < 1e-9)))
end

-- integer square roots by bisection on integers
local function isqrt(n)
  local lo, hi = 0, n + 1
  while hi - lo > 1 do
    local mid = math.floor((lo + hi) / 2)
    if mid * mid <= n then lo = mid else hi = mid end
  end
  return lo
end
local out = {}
for _, n in ipairs({0, 1, 2, 3, 4, 15, 16, 17, 99, 100, 1000000, 123456789}) do
  table.insert(out, n .. ":" .. isqrt(n))
end
print(table.concat(out, " "))

-- a few printed values through the default number format
print(math.sqrt(2), math.pi, 1 / 3, 2 ^ 0.5, 10 / 4, 7 / 7, -1.5e-7, 123456789012)
print(math.floor(2.5), math.ceil(2.5), math.floor(-2.5), math.ceil(-2.5), math.abs(-3))
print(math.max(3, 9, 1), math.min(3, 9, 1), math.mod(17, 5), math.mod(-17, 5))
print(string.format("%.3f %.3f %.3f", math.sin(1), math.atan2(1, 2), math.log10(2000)))
