-- The sample's game-logic script, run by the server at every level's start: the object
-- container the server calls by name. The sample has no game objects yet, so each function
-- only tells the log what it was asked.
g_ObjContainer = g_ObjContainer or {}

function g_ObjContainer.OnStartLoad(mapFolder, fromSave)
  LOG("server.lua: loading " .. tostring(mapFolder) .. (fromSave and " from a save" or ""))
end

function g_ObjContainer.LoadMap(serverMode, dynamicScene, savedScene)
  LOG("server.lua: dynamic scene " .. tostring(dynamicScene))
  return true
end

function g_ObjContainer.Update(dt, mode, cinematic)
  LOG("server.lua: update")
end

function g_ObjContainer.Clear()
  LOG("server.lua: the level's objects are cleared")
end

function g_ObjContainer.AfterLoadRituals()
  LOG("server.lua: the level is loaded")
end
