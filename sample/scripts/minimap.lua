-- The in-game minimap of the sample level: shown when the player gets the level, it reveals a
-- disc of the fog around each walker of DynamicScene.lua and marks each with a red square, every
-- frame; the window itself draws the camera's outline.
SampleMinimap = {wnd = nil}

-- Radius of a walker's revealed disc, in map widths; a marker's side in interface units.
local kSpotRadius = 0.08
local kMarkerSide = 6
local kMarkerColour = "0xFFFF2020"

-- The layout's window shows at once; it waits hidden for the level.
local laidOut = GAME:GetChildByName("Minimap")
if laidOut ~= nil then laidOut:ShowWindow(false) end

function SampleMinimap:Show()
  self.wnd = GAME:GetChildByName("Minimap")
  if self.wnd == nil then
    LOG("minimap.lua: no minimap window")
    return
  end
  self.wnd:ShowWindow(true)
  self.wnd:Refresh()
end

function SampleMinimap:OnFrame()
  local map = self.wnd
  if map == nil or g_ObjContainer == nil or g_ObjContainer.Objects == nil then return end
  map:ClearSpots()
  map:ClearElements()
  for _, entry in pairs(g_ObjContainer.Objects) do
    if entry.Pos then
      map:AddSpot(entry.Pos, kSpotRadius)
      map:AddElement(entry.Pos, kMarkerSide, kMarkerSide, kMarkerColour, -1, false)
    end
  end
end
