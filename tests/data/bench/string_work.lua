-- Number to text, concatenation, substitution and formatting.
local parts = {}
for i = 1, 100000 do parts[i] = tostring(i * 1.5 + 0.25) end
local joined = table.concat(parts, ",")

local line = "The quick brown fox jumps over the lazy dog 0123456789; "
local chunks = {}
for i = 1, 16384 / string.len(line) do chunks[i] = line end
local text = table.concat(chunks)
local replaced, lengths = 0, 0
for pass = 1, 100 do
  local r, n
  if pass / 2 == math.floor(pass / 2) then
    r, n = string.gsub(text, "(%w+)", "<%1>")
  else
    r, n = string.gsub(text, "%s+", "_")
  end
  replaced = replaced + n
  lengths = lengths + string.len(r)
end

local formatted = 0
for i = 1, 100000 do
  formatted = formatted + string.len(string.format("%d:%s:%5.2f", i, "item", i / 7))
end

print("string-work: joined " .. string.len(joined) .. " text " .. string.len(text) ..
      " replaced " .. replaced .. " lengths " .. lengths .. " formatted " .. formatted)
