-- Lights and a mirror on the sample level, placed when the level loads, all in the start view:
-- a blue point light that flickers a little above the ground west of the view's middle, a warm
-- spot light shining down from above a shiny box east of it, and beside that box a cube-map node
-- whose cube the box's material reflects. Both lights are dynamic (not baked into the light
-- maps), so the terrain draws their pools. None thinks; the level's clear releases them.
local kNoTurn = Quaternion(0, 0, 0, 1)
local kDown = Quaternion(1, 0, 0, 0)  -- half a turn about x: the spot's cone points down
local kShinyModel = "data/models/sample/shiny/model.xml"
local kFlicker = "mmnmmommommnonmmonqnmmo"
local kBoxX, kBoxZ = 51, 30

-- An object at (x, ground + lift, z), turned by turn and scaled by scale, shown by the named item.
local function Put(id, x, z, lift, turn, scale, item)
  local o = g_ObjContainer:CreateKernelObj()
  if o == nil then
    LOG("SceneLights.lua: object " .. id .. " could not be made")
    return nil
  end
  local pos = CVector(x, GetHeight(x, z) + lift, z)
  o:SetStartProperties("Obj", 1, pos, turn, scale, CVector(2, 2, 2), CVector(0, 0, 0))
  o:SetId(id)
  o:SetModelNode(item)
  g_ObjContainer.Objects[id] = {Kernel = o, Pos = pos}
  LOG(string.format("SceneLights.lua: %s %d placed at (%.6f, %.6f, %.6f)", item, id, pos.x, pos.y, pos.z))
  return o:GetNode()
end

local flicker = Put(301, 33, 27, 1.5, kNoTurn, CVector(1, 1, 1), "light_1")
if flicker then
  flicker:SetIsStaticLight(false)
  flicker:SetIsCastShadow(false)
  flicker:SetColor(CVector(0.35, 0.6, 1))
  flicker:SetOuterRadius(6)
  flicker:SetFlicker(kFlicker)
end
local spot = Put(302, kBoxX, kBoxZ, 6, kDown, CVector(1, 1, 1), "light_1")
if spot then
  spot:SetIsStaticLight(false)
  spot:SetIsCastShadow(false)
  spot:SetType(1)
  spot:SetSpotAngle(40)
  spot:SetColor(CVector(1, 0.9, 0.7))
  spot:SetOuterRadius(12)
end
local box = Put(303, kBoxX, kBoxZ, 0, kNoTurn, CVector(2, 2, 2), kShinyModel)
if box then
  -- A boolean property left out would be cleared: the shadow words and the sun keep theirs.
  box:UpdateEngineProperties({UseWorldCubeMap = true, CastStaticShadow = true, ReceiveDynamicShadow = true,
                              SunDiffuseEnabled = true, CastAO = true})
end
Put(304, kBoxX - 2.5, kBoxZ, 1, kNoTurn, CVector(1, 1, 1), "cube_map_static")
