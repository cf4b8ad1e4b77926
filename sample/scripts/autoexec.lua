-- The sample game's start-up script: opens the console, asks it a few things, runs the
-- main-menu script through it and sets the game's start: OnApplicationStart, which the game
-- calls once its start-up command arrives, ends the run on a machine without a display the way
-- a player's "/quit" would.
LOG("autoexec.lua: window title " .. GAME:GetWindowTitle())
LOG("autoexec.lua: profile folder " .. GAME:GetProfileFolder())

local console = GET_GLOBAL_OBJECT("console")
console:Toggle(true)
console:InputLine("/r_width")
console:InputLine("/g_gameName")
console:PrintF("autoexec.lua: the console is open")
console:InputLine("/conScript scripts/mainMenu.lua")

function OnApplicationStart()
  LOG("autoexec.lua: OnApplicationStart")
  if os.getenv("DISPLAY") == nil and os.getenv("WAYLAND_DISPLAY") == nil then
    LOG("autoexec.lua: no display, the run ends")
    GET_GLOBAL_OBJECT("console"):InputLine("/quit")
  end
end
