-- The sample camera's controls: the game hands the pointer and the four movement keys to the
-- camera manager every game frame. The sample camera stays where the level puts it; it notes
-- each change of the movement keys in the log with the frame it came in, so that a demo's
-- playback can be compared with its recording.
local frame = 0
local last = ""

function CameraManager:OnGameMouse(x, y, dx, dy, dragging, camera)
  self.pointer = {x = x, y = y}
end

function CameraManager:OnGameControls(forward, back, right, left)
  frame = frame + 1
  local keys = string.format("forward=%s back=%s right=%s left=%s", tostring(forward), tostring(back),
                             tostring(right), tostring(left))
  if keys ~= last then
    last = keys
    LOG(string.format("cameraControls.lua: frame %d %s", frame, keys))
  end
end
