-- The sample level's beacon, placed when the level loads: a post with a cap standing on the
-- ground beside the boxes. After a few server steps it switches to its glowing skin, whose glow
-- texture the glow pass blurs around it, gets a green outline and hides its cap.
local kModel = "data/models/sample/beacon/model.xml"
local kId = 103
local kSwitchStep = 5  -- the server step that switches it
local kNoTurn = Quaternion(0, 0, 0, 1)
local kUnit = CVector(1, 1, 1)

local function Think(entry, dt)
  entry.Steps = entry.Steps + 1
  if entry.Steps ~= kSwitchStep then return end
  local node = entry.Kernel:GetNode()
  local switched = node:SwitchModelSkin("glowing")
  LOG("Beacon.lua: switched to its glowing skin: " .. tostring(switched))
  node:SetOutlineRender(true)
  node:SetOutlineColor("255 32 224 64")
  for _, cap in pairs(node:GetMeshIndicesWithNamePrefix("cap") or {}) do node:SetMeshVisible(cap, false) end
end

local o = g_ObjContainer:CreateKernelObj()
if o == nil then
  LOG("Beacon.lua: the beacon could not be made")
else
  local x, z = 40, 50
  local pos = CVector(x, GetHeight(x, z), z)
  o:SetStartProperties("Obj", 1, pos, kNoTurn, kUnit, CVector(2, 2, 2), CVector(0, 0, 0))
  o:SetId(kId)
  o:SetModelNode(kModel)
  g_ObjContainer.Objects[kId] = {Kernel = o, Pos = pos, Steps = 0, Think = Think}
  LOG(string.format("Beacon.lua: placed at (%.6f, %.6f, %.6f)", pos.x, pos.y, pos.z))
end
