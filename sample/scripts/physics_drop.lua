-- A loose box over the sample level, for a run without a display whose start-up runs this script
-- (a line "/conScript scripts/physics_drop.lua" through the console): dropped 3 above the ground
-- at (50, 40) with the frame clock fixed at 17 ms, it falls as a dynamic decoration and comes
-- to rest; 300 frames later the physics writes what it holds to "physics_resources.log", where
-- the box's body stands "dynamic" on the ground, part of its decoration.
SamplePhysicsDrop = {}

local kModel = "data/models/sample/crate/model.xml"
local kFrames = 300
local kFrameMs = 17
local kX, kZ, kDrop = 50, 40, 3

-- Frames left until the dump; nil before the drop and after the dump.
local framesLeft = nil

-- Drops the box on the loaded level; the frames the run needs for it (0 when no box was made).
function SamplePhysicsDrop:Start()
  SetFixedFrameTime(kFrameMs)
  local ground = GetHeight(kX, kZ)
  local at = CVector(kX, ground + kDrop, kZ)
  self.node = CreateNodeWithoutObj(kModel, at, Quaternion(0, 0, 0, 1), CVector(1, 1, 1))
  if self.node == nil then
    LOG("physics_drop.lua: no box to drop")
    return 0
  end
  self.node:UpdateEngineProperties({PhysicType = "DYNAMIC"})
  LOG(string.format("physics_drop.lua: box dropped at (%.6f, %.6f, %.6f) over ground %.6f", at.x, at.y, at.z, ground))
  framesLeft = kFrames
  return kFrames
end

function SamplePhysicsDrop:OnFrame()
  if framesLeft == nil then return end
  framesLeft = framesLeft - 1
  if framesLeft > 0 then return end
  framesLeft = nil
  physics_DumpResources()
  LOG(string.format("physics_drop.lua: %d frames after the drop, physics_resources.log written", kFrames))
end
