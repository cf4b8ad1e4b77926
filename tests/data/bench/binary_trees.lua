-- Allocation of many small tables: binary trees of depth 14.
local function BottomUpTree(item, depth)
  if depth > 0 then
    local i = item + item
    depth = depth - 1
    local left, right = BottomUpTree(i - 1, depth), BottomUpTree(i, depth)
    return { item, left, right }
  else
    return { item }
  end
end

local function ItemCheck(tree)
  if tree[2] then
    return tree[1] + ItemCheck(tree[2]) - ItemCheck(tree[3])
  else
    return tree[1]
  end
end

local N = 14
local mindepth = 4
local maxdepth = N
local stretchdepth = maxdepth + 1

local checks = {}
local stretch = ItemCheck(BottomUpTree(0, stretchdepth))
local longlived = BottomUpTree(0, maxdepth)
local trees = 0

local iterations = 1
for i = 1, maxdepth do iterations = iterations * 2 end
for depth = mindepth, maxdepth, 2 do
  local n = iterations
  for i = 1, depth do n = n / 2 end
  n = n * 16  -- 2 ^ (maxdepth - depth + mindepth)
  local check = 0
  for i = 1, n do
    check = check + ItemCheck(BottomUpTree(1, depth)) + ItemCheck(BottomUpTree(-1, depth))
  end
  trees = trees + 2 * n
  table.insert(checks, check)
end

print("binary-trees depth " .. N .. ": stretch " .. stretch .. " trees " .. string.format("%d", trees) ..
      " checks " .. table.concat(checks, ",") .. " long-lived " .. ItemCheck(longlived))
