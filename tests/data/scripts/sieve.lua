-- Sieve of Eratosthenes: primes below limits, their count and a checksum.

local function sieve(n)
  local composite = {}
  local primes = {}
  for i = 2, n do
    if not composite[i] then
      table.insert(primes, i)
      local j = i * i
      while j <= n do
        composite[j] = true
        j = j + i
      end
    end
  end
  return primes
end

local function checksum(list)
  local s = 0
  for i = 1, table.getn(list) do
    s = s + list[i] * i
    s = s - math.floor(s / 1000003) * 1000003
  end
  return s
end

local limits = {10, 100, 1000, 10000, 50000}
for k = 1, table.getn(limits) do
  local n = limits[k]
  local p = sieve(n)
  print(n, table.getn(p), p[table.getn(p)], checksum(p))
end

local small = sieve(100)
print(table.concat(small, " "))

-- twin primes below 1000
local p = sieve(1000)
local twins = {}
for i = 2, table.getn(p) do
  if p[i] - p[i - 1] == 2 then
    table.insert(twins, "(" .. p[i - 1] .. "," .. p[i] .. ")")
  end
end
print(table.getn(twins), twins[1], twins[table.getn(twins)])

-- Goldbach pairs for a few even numbers
local isprime = {}
for i = 1, table.getn(p) do isprime[p[i]] = true end
for n = 4, 40, 6 do
  local ways = {}
  for a = 2, n / 2 do
    if isprime[a] and isprime[n - a] then table.insert(ways, a .. "+" .. (n - a)) end
  end
  print(n, table.concat(ways, " "))
end
