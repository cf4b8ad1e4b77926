-- The engine's start-up script: runs before the game's own (autoexec.lua).
print("core.lua: engine scripts started on " .. GetComputerName())
