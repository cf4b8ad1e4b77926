-- Arranges the main menu that the game laid out from its layout file and makes its choices act:
-- "New game" hands the player the sample level loaded behind it, "Options" opens a small options
-- window and "Quit" ends the run. The menu tells what it holds.
local menu = GAME:GetChildByName("MainMenu")
if menu == nil then
  LOG("mainMenu.lua: no main menu")
  return
end

local skin = "data/gamedata/Interface/skin/"
-- Style bits of the windows made here: visible (0x200), caption centred across (0x400) and
-- down (0x800).
local kVisible, kCentred, kMiddle = 512, 1024, 2048

-- A click: the left button pressed on the window and released over it.
local function OnClick(wnd, action)
  local pressed = false
  wnd:SetEventHandler(5, function(w, down, x, y)
    if down ~= 0 then
      pressed = true
      return
    end
    local over = x >= 0 and y >= 0 and x < w:get_Width() and y < w:get_Height()
    if pressed and over then action() end
    pressed = false
  end)
  wnd:SetEventHandler(3, function() pressed = false end)
end

-- A control of the options window, at its place inside it.
local function Control(parent, class, style, x, y, width, height, caption)
  local control = GAME:CreateControl(class, style, x, y, width, height)
  if control == nil then return nil end
  control:SetParent(parent)
  if caption then control:SetText(caption) end
  return control
end

local function MenuButton(parent, x, y, caption)
  local button = Control(parent, "ButtonWnd", 0, x, y, 200, 40, caption)
  if button == nil then return nil end
  button:SetImaged(GAME:GetTexture(skin .. "button.tga"), GAME:GetTexture(skin .. "button_down.tga"),
                   GAME:GetTexture(skin .. "button_over.tga"))
  button:SetFormatMode(0)
  return button
end

-- The options window, made when it is first asked for: a framed pane with a title, a check box
-- that shows the renderer's statistics and a button back to the menu.
local options = nil
local function Options()
  if options ~= nil then return options end
  options = GAME:CreateControl("ImageWnd", kVisible, 362, 254, 300, 260)
  if options == nil then return nil end
  options:SetName("OptionsWnd")
  options:SetPane("defaultWnd")
  -- The image fills the window; the pane adds its frame bars and corners.
  options:SetPaneFlags(6)
  options:SetImage(GAME:GetTexture(skin .. "bg_wnd.tga"))
  Control(options, "Wnd", kVisible + kCentred + kMiddle, 0, 16, 300, 40, "Options")
  local stats = Control(options, "CheckWnd", 0, 40, 90, 220, 32, "Renderer statistics")
  if stats ~= nil then
    -- The box in the check pane's frame as well as its background.
    stats:SetPaneFlags(7)
    stats:SetEventHandler(14, function() GET_GLOBAL_OBJECT("console"):InputLine("/r_showStats") end)
  end
  local done = MenuButton(options, 50, 190, "Back")
  if done ~= nil then
    OnClick(done, function()
      options:ShowWindow(false)
      menu:ShowWindow(true)
    end)
  end
  return options
end

local actions = {
  NewGame = function()
    menu:ShowWindow(false)
    -- The level loaded behind the menu at the start.
    if not SampleLevelLoaded then StartSampleLevel() end
    if SampleMinimap then SampleMinimap:Show() end
  end,
  Options = function()
    local wnd = Options()
    if wnd == nil then return end
    menu:ShowWindow(false)
    wnd:ShowWindow(true)
  end,
  Quit = function() GET_GLOBAL_OBJECT("console"):InputLine("/quit") end,
}

local names = {}
local choice = menu:GetFirstChild()
while choice ~= nil do
  table.insert(names, choice:GetName() .. " \"" .. choice:GetText() .. "\"")
  local action = actions[choice:GetName()]
  if action then OnClick(choice, action) end
  choice = choice:GetNextSibling()
end
menu:ShowWindow(true)
LOG("mainMenu.lua: " .. menu:GetName() .. " \"" .. menu:GetText() .. "\" holds " .. table.concat(names, ", "))
