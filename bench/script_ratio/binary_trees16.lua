-- Allocation of many small tables: binary trees of depth 16.
local function BottomUpTree(depth)
  if depth > 0 then
    depth = depth - 1
    local left, right = BottomUpTree(depth), BottomUpTree(depth)
    return { left, right }
  else
    return { }
  end
end

local function ItemCheck(tree)
  if tree[1] then
    return 1 + ItemCheck(tree[1]) + ItemCheck(tree[2])
  else
    return 1
  end
end

local N = 16
local mindepth = 4
local maxdepth = N
local out, nout = {}, 0
local stretch = ItemCheck(BottomUpTree(maxdepth + 1))
local longlived = BottomUpTree(maxdepth)
for depth = mindepth, maxdepth, 2 do
  local iterations = 1
  for i = 1, maxdepth - depth + mindepth do iterations = iterations * 2 end
  local check = 0
  for i = 1, iterations do check = check + ItemCheck(BottomUpTree(depth)) end
  nout = nout + 1
  out[nout] = string.format("%d:%d", iterations, check)
end
print("binary-trees " .. N .. ": stretch " .. stretch .. " " .. table.concat(out, " ") ..
      " long-lived " .. ItemCheck(longlived))
