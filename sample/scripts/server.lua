-- The sample's game-logic script, run by the server at every level's start: the object
-- container the server calls by name. Its objects come from the level's dynamic scene; each
-- server step runs their think steps, and clearing the level releases them.
g_ObjContainer = g_ObjContainer or {}
-- The AI script class every object has until it is given its own.
Obj = Obj or {}
-- The AI script class the server looks up for the terrain when a level loads.
Landscape = Landscape or {}
-- Server steps logged; a long run (with a display) logs no more.
local kLoggedUpdates = 10
local updates = 0
-- The level's objects by id: {Kernel = the engine object, Think = function(entry, dt), ...}.
g_ObjContainer.Objects = {}

-- The engine's own container makes the objects' engine halves.
function g_ObjContainer:CreateKernelObj()
  local kernel = GET_GLOBAL_OBJECT("g_ObjContainer")
  if kernel == nil then return nil end
  return kernel:CreateKernelObj()
end

function g_ObjContainer.OnStartLoad(mapFolder, fromSave)
  LOG("server.lua: loading " .. tostring(mapFolder) .. (fromSave and " from a save" or ""))
end

function g_ObjContainer.LoadMap(serverMode, dynamicScene, savedScene)
  LOG("server.lua: dynamic scene " .. tostring(dynamicScene))
  EXECUTE_SCRIPT(dynamicScene)
  return true
end

function g_ObjContainer.Update(dt, mode, cinematic)
  updates = updates + 1
  if updates <= kLoggedUpdates then LOG("server.lua: update") end
  if updates == kLoggedUpdates then LOG("server.lua: further updates are not logged") end
  for _, entry in pairs(g_ObjContainer.Objects) do
    if entry.Think then entry.Think(entry, dt) end
  end
end

function g_ObjContainer.Clear()
  local released = 0
  for id, entry in pairs(g_ObjContainer.Objects) do
    entry.Kernel:Release()
    released = released + 1
    LOG("server.lua: object " .. id .. " released")
  end
  g_ObjContainer.Objects = {}
  LOG("server.lua: the level's objects are cleared, " .. released .. " released")
end

-- Called every drawn frame; the sample's objects draw no debug shapes.
function g_ObjContainer.RenderDebugInfo()
end

function g_ObjContainer.AfterLoadRituals()
  LOG("server.lua: the level is loaded")
end
EXECUTE_SCRIPT("scripts/sweep_dummy.lua")

-- Events the engine hands an object at once (its decoration's or ragdoll's pose, its animation's
-- behaviours): the object's entry takes them in its OnEvent, when it has one.
function g_ObjContainer.ProcessEvent(id, event, value, data)
  local entry = g_ObjContainer.Objects[id]
  if entry and entry.OnEvent then entry.OnEvent(entry, event, value, data) end
end

-- Every level's start also makes the sample's physics groups and ground material.
local startLoad = g_ObjContainer.OnStartLoad
function g_ObjContainer.OnStartLoad(mapFolder, fromSave)
  startLoad(mapFolder, fromSave)
  EXECUTE_SCRIPT("scripts/physics_groups.lua")
end
