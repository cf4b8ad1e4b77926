-- Marks on the sample level's ground, placed when the level loads: a yellow ring sprite laid on
-- the grass in front of the start view and an orange light a little above the ground beside it,
-- whose pool the terrain draws. Neither thinks; the level's clear releases them with the boxes.
local kNoTurn = Quaternion(0, 0, 0, 1)
local kRingSide = 6    -- the ring's width and depth, in terrain cells
local kLightLift = 2   -- the light's height above the ground
local kLightReach = 9  -- the light's outer radius

-- An object standing at (x, z) on the ground, lifted by lift, shown by the named item.
local function Mark(id, x, z, lift, scale, item)
  local o = g_ObjContainer:CreateKernelObj()
  if o == nil then
    LOG("GroundMarks.lua: mark " .. id .. " could not be made")
    return nil
  end
  local pos = CVector(x, GetHeight(x, z) + lift, z)
  o:SetStartProperties("Obj", 1, pos, kNoTurn, scale, CVector(2, 2, 2), CVector(0, 0, 0))
  o:SetId(id)
  o:SetModelNode(item)
  g_ObjContainer.Objects[id] = {Kernel = o, Pos = pos}
  LOG(string.format("GroundMarks.lua: %s placed at (%.6f, %.6f, %.6f)", item, pos.x, pos.y, pos.z))
  return o:GetNode()
end

Mark(101, 46, 26, 0, CVector(kRingSide, 1, kRingSide), "data/sprites/ground_ring.tga")
local light = Mark(102, 36, 30, kLightLift, CVector(1, 1, 1), "light_1")
if light then
  light:SetColor(CVector(1, 0.55, 0.15))
  light:SetOuterRadius(kLightReach)
end
