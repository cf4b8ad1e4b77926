-- Text: tostring of 300,000 numbers, table.concat, a pattern iteration over the result and
-- string.gsub over a 200 KB text.
local gmatch = string.gmatch or string.gfind
local parts = {}
for i = 1, 300000 do parts[i] = tostring(i * 1.5 + 0.25) end
local joined = table.concat(parts, ",")

local count, digits = 0, 0
for w in gmatch(joined, "[^,]+") do
  count = count + 1
  digits = digits + string.len(w)
end

local line = "The quick brown fox jumps over the lazy dog 0123456789; "
local chunks = {}
for i = 1, 204800 / string.len(line) do chunks[i] = line end
local text = table.concat(chunks)
local words, r1 = 0, nil
r1, words = string.gsub(text, "(%w+)", "<%1>")
local spaces, r2 = 0, nil
r2, spaces = string.gsub(text, "%s+", "_")

print("string: joined " .. string.len(joined) .. " items " .. count .. " digits " .. digits ..
      " text " .. string.len(text) .. " words " .. words .. " -> " .. string.len(r1) ..
      " spaces " .. spaces .. " -> " .. string.len(r2))
