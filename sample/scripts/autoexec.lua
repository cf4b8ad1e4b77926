-- The sample game's start-up script: opens the console, asks it a few things, runs the
-- main-menu script through it and, on a machine without a display, ends the run the way a
-- player's "/quit" would.
LOG("autoexec.lua: window title " .. GAME:GetWindowTitle())
LOG("autoexec.lua: profile folder " .. GAME:GetProfileFolder())

local console = GET_GLOBAL_OBJECT("console")
console:Toggle(true)
console:InputLine("/r_width")
console:InputLine("/g_gameName")
console:PrintF("autoexec.lua: the console is open")
console:InputLine("/conScript scripts/mainMenu.lua")

if os.getenv("DISPLAY") == nil and os.getenv("WAYLAND_DISPLAY") == nil then
  LOG("autoexec.lua: no display, the run ends")
  console:InputLine("/quit")
end
