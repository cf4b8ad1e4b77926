-- Conway's game of life on a small torus: a glider, a blinker and a pentomino.

local W, H = 20, 12

local function newgrid()
  local g = {}
  for y = 1, H do
    g[y] = {}
    for x = 1, W do g[y][x] = 0 end
  end
  return g
end

local function wrap(v, n)
  if v < 1 then return v + n end
  if v > n then return v - n end
  return v
end

local function place(g, x0, y0, rows)
  for dy = 1, table.getn(rows) do
    local row = rows[dy]
    for dx = 1, string.len(row) do
      if string.sub(row, dx, dx) == "#" then
        g[wrap(y0 + dy - 1, H)][wrap(x0 + dx - 1, W)] = 1
      end
    end
  end
end

local function step(g)
  local n = newgrid()
  for y = 1, H do
    for x = 1, W do
      local c = 0
      for dy = -1, 1 do
        for dx = -1, 1 do
          if dx ~= 0 or dy ~= 0 then
            c = c + g[wrap(y + dy, H)][wrap(x + dx, W)]
          end
        end
      end
      local alive = g[y][x] == 1
      if c == 3 or (alive and c == 2) then n[y][x] = 1 end
    end
  end
  return n
end

local function show(g)
  local lines = {}
  for y = 1, H do
    local row = {}
    for x = 1, W do row[x] = (g[y][x] == 1) and "#" or "." end
    lines[y] = table.concat(row)
  end
  return table.concat(lines, "\n")
end

local function population(g)
  local p = 0
  for y = 1, H do
    for x = 1, W do p = p + g[y][x] end
  end
  return p
end

local g = newgrid()
place(g, 2, 2, {".#.", "..#", "###"})
place(g, 10, 3, {"###"})
place(g, 14, 7, {".##", "##.", ".#."})

print("generation 0")
print(show(g))
for gen = 1, 40 do
  g = step(g)
  if gen == 1 or gen == 4 or gen == 10 or gen == 40 then
    print("generation " .. gen .. " population " .. population(g))
    print(show(g))
  end
end
local pops = {}
for gen = 41, 60 do
  g = step(g)
  pops[gen - 40] = population(g)
end
print(table.concat(pops, " "))
