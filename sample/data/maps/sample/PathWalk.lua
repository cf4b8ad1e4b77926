-- The sample's path walker, run by DynamicScene.lua: object 5 crosses the level's north strip
-- from (20, 76) to (60, 76), and a wall of three boxes stands across its straight way. At its
-- first step it asks the level's path graph (a lattice over the strip, "pathGraph.xml") for the
-- straight way, which the wall blocks, then for a searched way round it, and walks that way's
-- points in strides of at most a unit, logging where it stands, so that a run of a few frames
-- sees it arrive. The wall's boxes are objects 6 to 8 (searches see only the model nodes of
-- objects); the walker's own box is left out of its searches.
local kBoxModel = "data/models/crvdGizmo/error/model.xml"
local kId = 5
local kFrom, kGoal = {x = 20, z = 76}, {x = 60, z = 76}
local kWallX, kWallZ = 40, {74, 76, 78}  -- the boxes' centres; a box is 2 units a side
local kFirstWallId = 6
-- The wall's boxes are sunk by half their height: the searched lines run just over the ground
-- and dip below its hills.
local kWallDrop = 1
local kStride = 1
local kNoTurn = Quaternion(0, 0, 0, 1)
local kUnit = CVector(1, 1, 1)

local function OnGround(x, z) return CVector(x, GetHeight(x, z), z) end
local function Text(p) return string.format("(%.6f, %.6f, %.6f)", p.x, p.y, p.z) end

-- An object of the box model standing on the ground at (x, z), or nil.
local function Box(id, x, z, think, drop)
  local o = g_ObjContainer:CreateKernelObj()
  if o == nil then return nil end
  local pos = OnGround(x, z)
  pos.y = pos.y - (drop or 0)
  o:SetStartProperties("SampleWalker", 1, pos, kNoTurn, kUnit, CVector(2, 2, 2), CVector(0, 0, 0))
  o:SetId(id)
  o:SetModelNode(kBoxModel)
  o:TransferParamsToSceneGraphNode(pos, kNoTurn, kUnit, true)
  o:AllocateByBoundCube(pos, 1)
  g_ObjContainer.Objects[id] = {Kernel = o, Pos = pos, Think = think}
  return g_ObjContainer.Objects[id]
end

local boxes = 0
for i, z in ipairs(kWallZ) do
  if Box(kFirstWallId + i - 1, kWallX, z, nil, kWallDrop) ~= nil then boxes = boxes + 1 end
end
LOG("PathWalk.lua: a wall of " .. boxes .. " boxes from (39, 73) to (41, 79) stands across the way")

local function Walk(entry, dt)
  if entry.Walked then return end
  entry.Walked = true
  local o, from, goal = entry.Kernel, entry.Pos, OnGround(kGoal.x, kGoal.z)
  local graph = n_GetPathGraph().PathGraph
  if graph == nil then
    LOG("PathWalk.lua: there is no path graph")
    return
  end
  LOG("PathWalk.lua: the path graph holds " .. graph:GetPointCount() .. " points")
  -- Every box on a search's line is a hit and none ends the line early; the ignore table
  -- leaves out the walker's own box, which a line from where it stands always meets.
  local ignore = {[kId] = true}
  graph:GetCreature(0):SetRaySweepPredicate(function(id) return true, false end)
  local south = OnGround(kFrom.x, kFrom.z - 6)
  LOG("PathWalk.lua: StraightPathFind south: " .. graph:StraightPathFind(from, south, 0, ignore, {}).Result ..
      " leaving itself out, " .. graph:StraightPathFind(from, south, 0, {}, {}).Result .. " with itself")
  LOG("PathWalk.lua: StraightPathFind: " .. graph:StraightPathFind(from, goal, 0, ignore, {}).Result)
  -- Twice the same search: each reports the boxes the move tests met since the last one (the
  -- straight searches' too) and forgets them.
  graph:SetPathFindCount(2)
  local way
  for search = 1, 2 do
    way = graph:TestPathFinder(from, goal, 0, ignore, {Smoothing = false})
    local met, ids = {}, {}
    for _, hit in ipairs(way.CollisionInfo) do
      if met[hit.ObjId] == nil then table.insert(ids, hit.ObjId) end
      met[hit.ObjId] = true
    end
    table.sort(ids)
    LOG("PathWalk.lua: search " .. search .. " met " .. table.getn(way.CollisionInfo) .. " times the objects " ..
        table.concat(ids, " "))
  end
  LOG("PathWalk.lua: TestPathFinder: " .. way.Result .. ", " .. way.Size .. " way points")
  for i = 1, way.Size do
    LOG("PathWalk.lua: way point " .. i .. " at " .. Text(way[i].Coord) .. " " .. way[i].Type)
  end
  if way.Result ~= "Path is found" then return end
  local at = from
  for i = 2, way.Size do
    local x0, z0 = at.x, at.z
    local dx, dz = way[i].Coord.x - x0, way[i].Coord.z - z0
    local strides = math.max(1, math.ceil(math.sqrt(dx * dx + dz * dz) / kStride))
    for s = 1, strides do
      at = OnGround(x0 + dx * s / strides, z0 + dz * s / strides)
      o:TransferParamsToSceneGraphNode(at, kNoTurn, kUnit, false)
      LOG("PathWalk.lua: walker " .. kId .. " at " .. Text(at))
    end
  end
  o:Deallocate()
  o:AllocateByBoundCube(at, 1)
  entry.Pos = at
  LOG("PathWalk.lua: walker " .. kId .. " reached its goal at " .. Text(at))
end

local walker = Box(kId, kFrom.x, kFrom.z, Walk)
if walker == nil then
  LOG("PathWalk.lua: walker " .. kId .. " could not be made")
else
  LOG("PathWalk.lua: walker " .. kId .. " placed at " .. Text(walker.Pos))
end

