-- The sample level's game objects, run by server.lua when the level loads: a few boxes that
-- walk east over the ground together (turning back at the level's edges), each counting, at
-- every server step, the others within its reach. Two walk side by side, one walks alone, so
-- the counts stay 1, 1 and 0. Object 1's box is light-mapped: its maps and coordinates are the
-- level's "textures/Obj1_0_rnm_0.tga", "textures/Obj1_0_rnm_1.tga" and "textures/lightUvSet.bin".
-- Object 4, alone, is the skinned walker: its own blend tree mixes "idle" and "walk" by the
-- speed it wants, which rises from 0 to 1 over its first logged steps, and it moves by the root
-- travel of that mix, logging the weights, the times and where its hand is. Object 3 walks by
-- its character controller, a capsule pressed onto the ground, and logs the capsule's base.
local kBoxModel = "data/models/crvdGizmo/error/model.xml"
local kWalkerModel = "data/models/sample/walker/model.xml"
local kSpeed = 20     -- units a second, along x
local kReach = 8      -- how far an object looks for neighbours
local kHalfSide = 1   -- half the side of the cube an object fills in the grid
local kWestEnd, kEastEnd = 10, 70  -- the walk turns back here, inside the level
local kLoggedSteps = 10  -- think steps logged per object; a long run logs no more
local kStride = 1.5   -- the walker's root travel over one walk cycle
local kRampSteps = 4  -- the walker's wanted speed rises from 0 to 1 over its first steps
local kNoTurn = Quaternion(0, 0, 0, 1)
local kUnit = CVector(1, 1, 1)

-- The AI script class of the sample's objects.
SampleWalker = SampleWalker or {BaseClassName = "Obj"}

-- The walker's step: the wanted speed drives its tree, the tree's root motion moves it.
local function WalkerThink(entry, dt)
  local o, tree = entry.Kernel, entry.Tree
  tree.Root:SetAxisPos("speed", math.min(1, entry.Steps / kRampSteps))
  o:UpdateRootBlendNode(dt)
  local move = o:CalculateRootMove()
  local logged = entry.Steps < kLoggedSteps
  if logged then
    local hand, node = o:GetBoneAbsPos("hand"), o:GetNode():GetOriginWorldAbs()
    LOG(string.format("DynamicScene.lua: object %d idle %.6f at %.6f walk %.6f at %.6f hand at (%.6f, %.6f, %.6f) "
                      .. "standing at (%.6f, %.6f, %.6f)", o:GetId(), tree.Idle:GetWeight(),
                      tree.Idle:GetAnimationRunningTime(), tree.Walk:GetWeight(), tree.Walk:GetAnimationRunningTime(),
                      hand.x, hand.y, hand.z, node.x, node.y, node.z))
  end
  local x, z = entry.Pos.x + move.x, entry.Pos.z + move.z
  if x > kEastEnd then x = kWestEnd end
  local pos = CVector(x, GetHeight(x, z), z)
  entry.Pos = pos
  o:TransferParamsToSceneGraphNode(pos, kNoTurn, kUnit, false)
  o:Deallocate()
  o:AllocateByBoundCube(pos, kHalfSide)
  entry.Steps = entry.Steps + 1
  if not logged then return end
  LOG(string.format("DynamicScene.lua: walker %d step %.7f moved %.6f to (%.6f, %.6f, %.6f)", o:GetId(), dt, move.x,
                    pos.x, pos.y, pos.z))
end

-- An axis blend in driver mode over "idle" at speed 0 and "walk" at speed 1, each reaching 1
-- along the axis; the walk carries the root forward by kStride a cycle.
local function WalkerTree(o)
  local root = o:CreateBlendNode("walker")
  if root == nil then return end
  root:SetType(1)
  root:SetDriverMode(true)
  root:SetTransSpeed(0)
  root:SetWeight(1)
  root:SetAxisPos("speed", 0)
  local function Child(name, speed)
    local n = o:CreateBlendNode(name)
    n:SetAnimationByName(name)
    n:SetIsLooped(true)
    n:SetRadius(1)
    n:SetAxisPos("speed", speed)
    root:AppendChild(n)
    return n
  end
  local tree = {Root = root, Idle = Child("idle", 0), Walk = Child("walk", 1)}
  tree.Walk:AddTranslationFuncKnot(0, CVector(0, 0, 0))
  tree.Walk:AddTranslationFuncKnot(1, CVector(kStride, 0, 0))
  root:CreateReachLists()
  o:SetCurrentRootBlendNode(root)
  return tree
end

-- Puts the object where it now stands, registers it in the grid there and logs what it finds
-- around it; whether this step was logged.
local function StandAt(entry, dt, pos)
  local o = entry.Kernel
  entry.Pos = pos
  o:TransferParamsToSceneGraphNode(pos, kNoTurn, kUnit, false)
  o:Deallocate()
  o:AllocateByBoundCube(pos, kHalfSide)
  local neighbours = 0
  for id, _ in pairs(GetIntersectedObjects(pos, kReach) or {}) do
    if id ~= o:GetId() then neighbours = neighbours + 1 end
  end
  entry.Steps = entry.Steps + 1
  if entry.Steps > kLoggedSteps then return false end
  LOG(string.format("DynamicScene.lua: think %d step %.7f at (%.6f, %.6f, %.6f) neighbours %d", o:GetId(), dt,
                    pos.x, pos.y, pos.z, neighbours))
  if entry.Steps == kLoggedSteps then LOG("DynamicScene.lua: object " .. o:GetId() .. " walks on unlogged") end
  return true
end

-- Moves the object by one server step along x and keeps it on the ground.
local function Think(entry, dt)
  local x = entry.Pos.x + entry.Heading * kSpeed * dt
  if x > kEastEnd then entry.Heading = -1 elseif x < kWestEnd then entry.Heading = 1 end
  local z = entry.Pos.z
  StandAt(entry, dt, CVector(x, GetHeight(x, z), z))
end

-- Object 3's capsule: its centre stands kCapsuleLift above its base; a think step moves it in
-- kControllerMoves short moves, each pressed down by a unit so that it keeps to the ground.
local kCapsuleRadius, kCapsuleHeight = 0.25, 1
local kCapsuleLift = kCapsuleHeight / 2 + kCapsuleRadius
local kControllerMoves = 8

-- As Think, but the controller carries the object and the object stands on the capsule's base.
local function ControllerThink(entry, dt)
  local o = entry.Kernel
  local dx = entry.Heading * kSpeed * dt / kControllerMoves
  for _ = 1, kControllerMoves do
    local c = o:GetCharacterControllerPos()
    o:MoveCharacterController(CVector(c.x + dx, c.y - 1, c.z))
  end
  local c = o:GetCharacterControllerPos()
  local pos = CVector(c.x, c.y - kCapsuleLift, c.z)
  if pos.x > kEastEnd then entry.Heading = -1 elseif pos.x < kWestEnd then entry.Heading = 1 end
  if not StandAt(entry, dt, pos) then return end
  LOG(string.format("DynamicScene.lua: controller %d base at (%.6f, %.6f, %.6f) ground %.6f", o:GetId(), pos.x,
                    pos.y, pos.z, GetHeight(pos.x, pos.z)))
end

-- The engine properties of a light-mapped box: a boolean property left out would be cleared, so
-- the shadow and occlusion words keep their defaults by name.
local kLightMapped = {UseLightMap = true, CastStaticShadow = true, ReceiveDynamicShadow = true, CastAO = true}

local function Place(id, x, z, properties, model)
  local o = g_ObjContainer:CreateKernelObj()
  if o == nil then
    LOG("DynamicScene.lua: object " .. id .. " could not be made")
    return
  end
  local pos = CVector(x, GetHeight(x, z), z)
  o:SetStartProperties("SampleWalker", kHalfSide, pos, kNoTurn, kUnit, CVector(2, 2, 2), CVector(0, 0, 0))
  o:SetId(id)
  o:SetModelNode(model or kBoxModel)
  if properties then o:GetNode():UpdateEngineProperties(properties) end
  o:TransferParamsToSceneGraphNode(pos, kNoTurn, kUnit, true)
  o:AllocateByBoundCube(pos, kHalfSide)
  g_ObjContainer.Objects[id] = {Kernel = o, Pos = pos, Heading = 1, Steps = 0, Think = Think}
  LOG(string.format("DynamicScene.lua: object %d placed at (%.6f, %.6f, %.6f)", id, pos.x, pos.y, pos.z))
  return g_ObjContainer.Objects[id]
end

Place(1, 30, 60, kLightMapped)
Place(2, 34, 60)
local strider = Place(3, 30, 20)
if strider then
  -- The controllers' group walks on the terrain. Made with the level, whose scene keeps the
  -- pair: one asked for before the scene exists is not kept.
  local container = GET_GLOBAL_OBJECT("g_ObjContainer")
  container:AddPhysicCollisionGroup("CharacterController")
  container:AddPhysicCollidingGroupPair("CharacterController", "Landscape")
  local o = strider.Kernel
  o:CreateCharacterController(kCapsuleLift + 0.01, kCapsuleRadius, kCapsuleHeight, 0.5, 45, 0)
  if o:GetCharacterControllerNumContacts() >= 0 then strider.Think = ControllerThink end
end
local walker = Place(4, 30, 40, nil, kWalkerModel)
if walker then
  walker.Tree = WalkerTree(walker.Kernel)
  if walker.Tree then walker.Think = WalkerThink end
end
EXECUTE_SCRIPT("data/maps/sample/PathWalk.lua")
EXECUTE_SCRIPT("data/maps/sample/GroundMarks.lua")  -- a ring and a light on the ground
EXECUTE_SCRIPT("data/maps/sample/Beacon.lua")  -- a beacon that starts glowing
EXECUTE_SCRIPT("data/maps/sample/PortalView.lua")  -- a box behind the level's portal
EXECUTE_SCRIPT("data/maps/sample/SceneLights.lua")  -- two lights, a shiny box and its cube map
