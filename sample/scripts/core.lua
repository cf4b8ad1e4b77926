-- The engine's start-up script: runs before the game's own (autoexec.lua). Its lines go to the
-- log.
LOG("core.lua: engine scripts started on " .. GetComputerName())
