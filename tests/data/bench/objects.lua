-- Method calls on objects: classes as metatables, a derived class found through "__index",
-- accessors and updates through self.
local Point = {}
Point.__index = Point

function Point.new(x, y)
  local p = { x = x, y = y }
  setmetatable(p, Point)
  return p
end

function Point:getX() return self.x end
function Point:getY() return self.y end
function Point:move(dx, dy)
  self.x = self.x + dx
  self.y = self.y + dy
end
function Point:dot(other) return self.x * other:getX() + self.y * other:getY() end

-- A particle is a point with a velocity; point methods are found one level up.
local Particle = {}
Particle.__index = Particle
setmetatable(Particle, { __index = Point })

function Particle.new(x, y, vx, vy)
  local p = Point.new(x, y)
  p.vx = vx
  p.vy = vy
  setmetatable(p, Particle)
  return p
end

function Particle:step()
  self:move(self.vx, self.vy)
  if self:getX() > 1000 or self:getX() < -1000 then self.vx = -self.vx end
  if self:getY() > 1000 or self:getY() < -1000 then self.vy = -self.vy end
end

local Accumulator = {}
Accumulator.__index = Accumulator
function Accumulator.new() return setmetatable({ sum = 0, count = 0 }, Accumulator) end
function Accumulator:add(v)
  self.sum = self.sum + v
  self.count = self.count + 1
end

local particles = {}
local n = 100
for i = 1, n do particles[i] = Particle.new(i, -i, i - 50, 25 - i) end
local origin = Point.new(3, 4)

local acc = Accumulator.new()
for round = 1, 2000 do
  for i = 1, n do
    local p = particles[i]
    p:step()
    acc:add(p:dot(origin))
  end
end

print(string.format("objects: %d calls sum %.0f", acc.count, acc.sum))
