-- The sample game's start-up script.
print("autoexec.lua: window title " .. GAME:GetWindowTitle())
print("autoexec.lua: profile folder " .. GAME:GetProfileFolder())
