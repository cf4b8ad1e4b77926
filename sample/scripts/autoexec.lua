-- The sample game's start-up script: opens the console, asks it a few things, runs the
-- main-menu script through it and sets the game's start: OnApplicationStart, which the game
-- calls once its start-up command arrives. On a machine without a display it loads the sample
-- level, places a few model nodes on its ground and ends the run after a few frames the way a
-- player's "/quit" would; with a display the level loads behind the main menu, whose "New game"
-- hands it to the player. A level that does not load ends the run at once. A run without a
-- display whose start-up also runs scripts/physics_drop.lua first drops a loose box on the level
-- and ends once it lies on the ground.
LOG("autoexec.lua: window title " .. GAME:GetWindowTitle())
LOG("autoexec.lua: profile folder " .. GAME:GetProfileFolder())

local console = GET_GLOBAL_OBJECT("console")
console:Toggle(true)
console:InputLine("/r_width")
console:InputLine("/g_gameName")
console:PrintF("autoexec.lua: the console is open")
console:InputLine("/conScript scripts/mainMenu.lua")
console:InputLine("/conScript data/scripts/cinematic.lua")
console:InputLine("/conScript scripts/minimap.lua")

-- Frames left before a run without a display ends; nil while it runs on.
local framesLeft = nil

-- The game calls CameraManager:OnStartFrame() at the start of every frame.
CameraManager = {}
console:InputLine("/conScript scripts/cameraControls.lua")

-- A looped hum (the sound project's cue "hum") started 20 units to the right of the camera at the
-- first frame after the level has loaded: heard louder in the right channel. Without sound (no
-- device) the 3D sounds' server cannot load the cue and no node is made.
local humPending = false
HumNode = nil
function CameraManager:GetCamera(camera)
  if not humPending then return end
  humPending = false
  local sounds = GAME:GetServerByName("SoundsServer")
  if sounds == nil or sounds:GetItemByName("hum") == -1 then
    LOG("autoexec.lua: no hum without sound")
    return
  end
  local eye, yaw = camera.worldOrigin, camera.rotYaw or 0
  local at = CVector(eye.x + 20 * math.cos(yaw), eye.y, eye.z - 20 * math.sin(yaw))
  HumNode = CreateNodeWithoutObj("hum", at, Quaternion(0, 0, 0, 1), CVector(1, 1, 1))
  -- Heard within 50 units: a box that reaches the camera, so every view collects the node.
  if HumNode then HumNode:SetVolumeRadiusMax(50) HumNode:Play() end
  LOG(string.format("autoexec.lua: hum node %s at (%.1f, %.1f, %.1f)", HumNode and "placed" or "not placed",
                    at.x, at.y, at.z))
end
function CameraManager:OnStartFrame()
  if SampleMinimap then SampleMinimap:OnFrame() end
  if SamplePhysicsDrop then SamplePhysicsDrop:OnFrame() end
  if framesLeft == nil then return end
  framesLeft = framesLeft - 1
  if framesLeft == 0 then
    LOG("autoexec.lua: the frames ran, the run ends")
    GET_GLOBAL_OBJECT("console"):InputLine("/quit")
  end
end

-- Whether the sample level has loaded.
SampleLevelLoaded = false

-- Loads the sample level and places a few model nodes on its ground, at the start with a display
-- or without. False when the level did not load.
function StartSampleLevel()
  -- The level's physics groups and ground material come with its game logic
  -- (scripts/physics_groups.lua): the engine's container exists only while a level loads.
  local loaded = GAME:LoadMap("sample", "", false)
  LOG("autoexec.lua: LoadMap sample gives " .. tostring(loaded))
  if loaded ~= 1 then
    -- The game has said why; without its level the run has nothing to show.
    LOG("autoexec.lua: the sample level did not load, the run ends")
    GET_GLOBAL_OBJECT("console"):InputLine("/quit")
    return false
  end
  -- What the physics holds of the level, in "physics_resources.log".
  physics_DumpResources()
  -- The level forbids drawing once it has loaded; the game's scripts allow it again.
  GAME:AllowRendering()
  local placed = 0
  for i = 0, 2 do
    local x, z = 20 + 20 * i, 40
    local at = CVector(x, GetHeight(x, z), z)
    local node = CreateNodeWithoutObj("data/models/crvdGizmo/error/model.xml", at, Quaternion(0, 0, 0, 1),
                                      CVector(1, 1, 1))
    if node ~= nil then
      placed = placed + 1
      LOG(string.format("autoexec.lua: model node on the ground at (%.6f, %.6f, %.6f)", at.x, at.y, at.z))
    end
  end
  LOG("autoexec.lua: " .. placed .. " model nodes placed")
  -- A camp fire in front of the level's camera; a misspelt effect is reported and gives -1.
  local particles = GAME:GetServerByName("ParticlesServer")
  LOG("autoexec.lua: fire.psm is particle item " .. particles:GetItemByName("data/effects/fire/fire.psm"))
  LOG("autoexec.lua: fier.psm is particle item " .. particles:GetItemByName("data/effects/fire/fier.psm"))
  local fireAt = CVector(40, GetHeight(40, 28), 28)
  if CreateNodeWithoutObj("data/effects/fire/fire.psm", fireAt, Quaternion(0, 0, 0, 1), CVector(1, 1, 1)) ~= nil then
    LOG(string.format("autoexec.lua: fire placed at (%.6f, %.6f, %.6f)", fireAt.x, fireAt.y, fireAt.z))
  end
  CreateNodeWithoutObj("data/effects/lightning/bolt.psm", CVector(42, GetHeight(42, 28), 28), Quaternion(0, 0, 0, 1), CVector(1, 1, 1))
  SampleLevelLoaded = true
  humPending = true
  return true
end

function OnApplicationStart()
  LOG("autoexec.lua: OnApplicationStart")
  if os.getenv("DISPLAY") == nil and os.getenv("WAYLAND_DISPLAY") == nil then
    if StartSampleLevel() then
      LOG("autoexec.lua: no display, the run ends")
      framesLeft = 5 + (SamplePhysicsDrop and SamplePhysicsDrop:Start() or 0)
    end
  elseif StartSampleLevel() then
    -- The player meets the menu over the level, not the console (its key, left of "1", opens it
    -- again).
    GET_GLOBAL_OBJECT("console"):Toggle(false)
    LOG("autoexec.lua: the main menu waits for the player")
  end
end

-- Games over the local network.
console:InputLine("/conScript scripts/network/lan.lua")
