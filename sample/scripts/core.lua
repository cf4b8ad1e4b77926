-- The engine's start-up script: runs before the game's own (autoexec.lua). Its lines go to the
-- log.
LOG("core.lua: engine scripts started on " .. GetComputerName())

-- The game logic hears here of every variable the console sets; the sample has no use for them.
function ChangeConsoleVar(name, value)
end
