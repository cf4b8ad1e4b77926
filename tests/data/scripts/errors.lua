-- Errors raised by scripts and caught by pcall and xpcall (messages the scripts make).

local function fail(msg, level) error(msg, level) end

print(pcall(error, "plain", 0))
print(pcall(fail, "with position"))
print(pcall(fail, "from the caller", 2))
print(pcall(fail, "no position", 0))
local ok, e = pcall(fail, {code = 42})
print(ok, type(e), e.code)
print(pcall(assert, false))
print(pcall(assert, nil, "custom assertion"))
print(pcall(assert, 1, 2, 3))
print(pcall(function() return 1, 2, 3 end))

-- nested protection: the inner error does not reach the outer handler
local trace = {}
local ok2, r2 = pcall(function()
  local ok3, r3 = pcall(function() error("inner", 0) end)
  table.insert(trace, tostring(ok3) .. ":" .. r3)
  error("outer", 0)
end)
table.insert(trace, tostring(ok2) .. ":" .. r2)
print(table.concat(trace, " "))

-- xpcall hands the message to the handler and returns what it gives back
print(xpcall(function() error("handled", 0) end, function(m) return "[" .. m .. "]" end))
print(xpcall(function() return "fine" end, function(m) return "never" end))

-- errors unwind through several levels and leave the state usable
local depth = 0
local function dive(n)
  depth = depth + 1
  if n == 0 then error("bottom", 0) end
  return dive(n - 1) + 1
end
print(pcall(dive, 50), depth)

-- error values of every type come back unchanged
local values = {true, false, 12.5, "text"}
for i = 1, table.getn(values) do
  local okv, v = pcall(error, values[i], 0)
  print(okv, type(v), tostring(v))
end

-- a failed conversion inside pcall, then normal work continues
local okc = pcall(function() local t = nil; return t.field end)
print(okc, "continues", 1 + 1)

-- loadstring reports syntax errors as values
local f, msg = loadstring("return 1 +")
print(f, type(msg))
local g = loadstring("return 6 * 7")
print(g())
