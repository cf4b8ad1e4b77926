-- The "Cinematic" table the engine's cinematic object calls. A track file (see cinTracks.lua)
-- is a Lua chunk that returns { tracks = {...}, dialogSets = {...} }:
--   tracks[name] = { duration = <ms>, keys = { { time = <ms>, origin = { x, y, z },
--                    yaw = <rad>, pitch = <rad>, roll = <rad>, fov = <degrees> }, ... } }
--     keys in ascending time; the camera moves linearly from key to key and stays on the
--     last key until the duration has passed.
--   dialogSets[name] = { lines = { { id = "<dialog id>", duration = <ms> }, ... } }
--     the lines show one after another; the set ends after the last line's duration.
-- Times are the game's milliseconds: a track or set starts counting at its first update.

Cinematic = {
  tracks = {},
  dialogSets = {},
  track = nil,       -- the running track: { name, data, start, eventer }
  dialogSet = nil,   -- the running set: { name, data, start, line }
  wnd = nil,         -- the cinematic window, when the game gives one
}

local function Notify(track, what)
  if track and type(track.eventer) == "function" then pcall(track.eventer, what, track.name) end
end

function Cinematic:Clear()
  self:Stop()
  self.dialogSet = nil
  self.tracks = {}
  self.dialogSets = {}
end

function Cinematic:LoadFromLua(fileName)
  local chunk = loadfile(fileName)
  if not chunk then return false end
  local ok, data = pcall(chunk)
  if not ok or type(data) ~= "table" then return false end
  self.tracks = type(data.tracks) == "table" and data.tracks or {}
  self.dialogSets = type(data.dialogSets) == "table" and data.dialogSets or {}
  return true
end

-- Writes a value as Lua source, the keys of tables in sorted order.
local function Write(out, value, indent)
  local t = type(value)
  if t == "number" then
    out:write(string.format("%.17g", value))
  elseif t == "string" then
    out:write(string.format("%q", value))
  elseif t == "boolean" then
    out:write(tostring(value))
  elseif t == "table" then
    local keys = {}
    for k in pairs(value) do table.insert(keys, k) end
    table.sort(keys, function(a, b)
      if type(a) == type(b) then return a < b end
      return type(a) == "number"
    end)
    out:write("{\n")
    for _, k in ipairs(keys) do
      out:write(indent .. "  ")
      if type(k) == "number" then out:write("[" .. k .. "] = ") else out:write(string.format("[%q] = ", k)) end
      Write(out, value[k], indent .. "  ")
      out:write(",\n")
    end
    out:write(indent .. "}")
  else
    out:write("nil")
  end
end

function Cinematic:SaveToLua(fileName)
  local out = io.open(fileName, "w")
  if not out then return false end
  out:write("return ")
  Write(out, { tracks = self.tracks, dialogSets = self.dialogSets }, "")
  out:write("\n")
  out:close()
  return true
end

-- The engine's cinematic object calls this (from its own code). A script's call, such as the
-- line Cinematic:StartTrack("intro") typed in the console, goes through the engine's object
-- instead, which switches the game to the cinematic and calls back here.
function Cinematic:StartTrack(name, eventer)
  local caller = debug and debug.getinfo and debug.getinfo(2, "S")
  if caller and caller.what ~= "C" and GET_GLOBAL_OBJECT then
    local engine = GET_GLOBAL_OBJECT("Cinematic")
    if engine then return engine:StartTrack(name, eventer) end
  end
  local data = self.tracks[name]
  if type(data) ~= "table" or type(data.keys) ~= "table" or table.getn(data.keys) == 0 then return false end
  self:Stop()
  self.track = { name = name, data = data, start = nil, eventer = eventer, elapsed = 0 }
  Notify(self.track, "start")
  return true
end

function Cinematic:GetCinematicWnd()
  return self.wnd
end

function Cinematic:Stop()
  local track = self.track
  self.track = nil
  Notify(track, "end")
end

function Cinematic:Render()
end

function Cinematic:Update(time)
  local track = self.track
  if not track then return false end
  if not track.start then track.start = time end
  track.elapsed = time - track.start
  return track.elapsed < (track.data.duration or 0)
end

-- The camera of the running track at its elapsed time.
local function Lerp(a, b, t) return a + (b - a) * t end

function Cinematic:GetCamera(camera)
  local track = self.track
  if not track then return false end
  local keys = track.data.keys
  local a, b = keys[1], keys[1]
  for i = 1, table.getn(keys) do
    if keys[i].time <= track.elapsed then a = keys[i] end
    b = keys[i]
    if keys[i].time > track.elapsed then break end
  end
  local t = 0
  if b.time > a.time then t = (track.elapsed - a.time) / (b.time - a.time) end
  if t < 0 then t = 0 elseif t > 1 then t = 1 end
  local pa, pb = a.origin or { 0, 0, 0 }, b.origin or { 0, 0, 0 }
  camera.worldOrigin = CVector(Lerp(pa[1], pb[1], t), Lerp(pa[2], pb[2], t), Lerp(pa[3], pb[3], t))
  camera.rotYaw = Lerp(a.yaw or 0, b.yaw or 0, t)
  camera.rotPitch = Lerp(a.pitch or 0, b.pitch or 0, t)
  camera.rotRoll = Lerp(a.roll or 0, b.roll or 0, t)
  if a.fov and b.fov then camera.fov = Lerp(a.fov, b.fov, t) end
  return true
end

function Cinematic:StartDialogSet(name)
  local data = self.dialogSets[name]
  if type(data) ~= "table" or type(data.lines) ~= "table" or table.getn(data.lines) == 0 then return false end
  self.dialogSet = { name = name, data = data, start = nil, line = 1 }
  return true
end

-- The dialog id of the line that shows, or nil.
function Cinematic:GetCurrentDialog()
  local set = self.dialogSet
  if not set then return nil end
  local line = set.data.lines[set.line]
  return line and line.id
end

function Cinematic:UpdateDialogSet(time)
  local set = self.dialogSet
  if not set then return false end
  if not set.start then set.start = time end
  local elapsed = time - set.start
  local lines = set.data.lines
  local ends = 0
  for i = 1, table.getn(lines) do
    ends = ends + (lines[i].duration or 0)
    if elapsed < ends then
      set.line = i
      return true
    end
  end
  set.line = table.getn(lines) + 1
  return false
end

function Cinematic:FinishDialogSet()
  self.dialogSet = nil
end
