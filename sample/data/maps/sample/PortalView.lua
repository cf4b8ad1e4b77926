-- The box behind the sample level's portal: the level's visibility objects ("visObjects.bin")
-- make two areas in front of the start view, the near one open towards the camera and joined
-- to the far one by a portal; the box stands in the far one. At its first server step it traces
-- a segment from the camera into the box and logs the nearest hit, which a segment query finds
-- only by passing from the terrain's cells into the near area and through the portal.
local kBoxModel = "data/models/crvdGizmo/error/model.xml"
local kId = 201
local kX, kZ = 41, 33   -- the far area's middle
local kNoTurn = Quaternion(0, 0, 0, 1)
local kUnit = CVector(1, 1, 1)

local function TraceFromCamera(entry)
  entry.Think = nil
  local camera = GetCameraPosCPP()
  local target = CVector(entry.Pos.x, entry.Pos.y + 0.25, entry.Pos.z)
  local hits = RayIntersect(camera, target) or {}
  local first = hits[1]
  if first == nil then
    LOG(string.format("PortalView.lua: the trace from the camera at (%.3f, %.3f, %.3f) hits nothing", camera.x,
                      camera.y, camera.z))
    return
  end
  LOG(string.format("PortalView.lua: the trace from the camera at (%.3f, %.3f, %.3f) hits object %d at %.3f",
                    camera.x, camera.y, camera.z, first.ObjId, first.tPos))
end

local o = g_ObjContainer:CreateKernelObj()
if o == nil then
  LOG("PortalView.lua: the box could not be made")
else
  local pos = CVector(kX, GetHeight(kX, kZ), kZ)
  o:SetStartProperties("Obj", 1, pos, kNoTurn, kUnit, CVector(2, 2, 2), CVector(0, 0, 0))
  o:SetId(kId)
  o:SetModelNode(kBoxModel)
  o:TransferParamsToSceneGraphNode(pos, kNoTurn, kUnit, true)
  g_ObjContainer.Objects[kId] = {Kernel = o, Pos = pos, Think = TraceFromCamera}
  LOG(string.format("PortalView.lua: box %d placed at (%.6f, %.6f, %.6f)", kId, pos.x, pos.y, pos.z))
end
