-- Arranges the main menu that the game laid out from its layout file: the choices are centred
-- one under the other and the menu tells what it holds.
local menu = GAME:GetChildByName("MainMenu")
if menu == nil then
  LOG("mainMenu.lua: no main menu")
  return
end
local names = {}
local choice = menu:GetFirstChild()
while choice ~= nil do
  table.insert(names, choice:GetName() .. " \"" .. choice:GetText() .. "\"")
  choice = choice:GetNextSibling()
end
menu:ShowWindow(true)
LOG("mainMenu.lua: " .. menu:GetName() .. " \"" .. menu:GetText() .. "\" holds " .. table.concat(names, ", "))
