-- A game over the local network, the whole protocol written here: a host listens on
-- net_DefaultPort and announces itself on net_LocatorPort; a joining game browses the locator
-- port, connects to the first host it hears and sends a packet of type 10 holding "hello" and a
-- vector; the host answers with type 11 holding "welcome". HostLanGame() and JoinLanGame() start
-- them, from the main menu's buttons or as console lines. While a session runs a run without a
-- display goes on; it ends when the session has done its exchange, or after kSessionSeconds.
local kHello, kWelcome = 10, 11
local kSessionSeconds = 60

local console = GET_GLOBAL_OBJECT("console")
local function Var(name, default)
  local value = console and console:GetVar(name)
  if value == nil then return default end
  return value
end

-- The session going on: {role = "host" or "join", started = seconds, done = bool}, or nil.
LanSession = nil

local function Begin(role)
  LanSession = {role = role, started = os.time(), done = false}
end

local function Finish(why)
  if LanSession == nil or LanSession.done then return end
  LanSession.done = true
  LOG("lan.lua: the " .. LanSession.role .. " session ends: " .. why)
end

local function Describe(v) return string.format("(%.1f, %.1f, %.1f)", v.x, v.y, v.z) end

function HostLanGame()
  local net = g_Network
  local port = Var("net_DefaultPort", 3322)
  net:SetEventHandler(0, function(c)
    if c ~= nil then LOG("lan.lua: host accepted " .. c:GetName()) end
  end)
  net:SetEventHandler(1, function(c, fromThread)
    if not fromThread then Finish(c:GetName() .. " left") end
  end)
  net:SetEventHandler(2, function(c, p)
    if p:GetType() ~= kHello then return end
    local text = p:PopString()
    local at = p:PopVector()
    LOG("lan.lua: host got \"" .. text .. "\" and " .. Describe(at) .. " from " .. c:GetName())
    local answer = net:CreatePacket()
    answer:SetType(kWelcome)
    answer:PushString("welcome")
    c:SendPacket(answer)
  end)
  if net:CreateListenSocket(port) ~= 1 then
    LOG("lan.lua: can't host: port " .. port .. " does not listen")
    return false
  end
  local gameName = Var("g_gameName", "Corvex")
  local locator = net:GetNetLocator()
  if not locator:StartLikeServer(port, Var("net_LocatorPort", 3320), gameName, "sample", 8) then
    LOG("lan.lua: can't host: no locator socket")
    return false
  end
  net:SetMode(1)
  net:StartMainLoop()
  Begin("host")
  LOG("lan.lua: hosting \"" .. gameName .. "\" on map \"sample\" at port " .. port)
  return true
end

function JoinLanGame()
  local net = g_Network
  local locator = net:GetNetLocator()
  local joined = false
  net:SetEventHandler(0, function(c)
    if c ~= nil then
      LOG("lan.lua: joined " .. c:GetName())
      return
    end
    -- The browser's list changed.
    if joined or locator:GetServersCount() == 0 then return end
    local info = locator:GetServerInfo(0)
    LOG("lan.lua: found host " .. info.host .. " game \"" .. info.gameName .. "\" map \"" .. info.mapName ..
        "\" port " .. info.gamePort)
    local id = net:CreateConnection(info.host, info.gamePort)
    if id == 0 then
      LOG("lan.lua: can't connect to " .. info.host .. ":" .. info.gamePort)
      return
    end
    joined = true
    local hello = net:CreatePacket()
    hello:SetType(kHello)
    hello:PushString("hello")
    hello:PushVector(CVector(1, 2, 3))
    net:GetConnectionById(id):SendPacket(hello)
  end)
  net:SetEventHandler(1, function(c, fromThread) end)
  net:SetEventHandler(2, function(c, p)
    if p:GetType() ~= kWelcome then return end
    LOG("lan.lua: joiner got \"" .. p:PopString() .. "\" from " .. c:GetName())
    net:CloseConnection(c)
    Finish("welcomed")
  end)
  if not locator:StartLikeClient(Var("net_LocatorPort", 3320)) then
    LOG("lan.lua: can't browse: no locator socket")
    return false
  end
  net:SetMode(2)
  net:StartMainLoop()
  Begin("join")
  LOG("lan.lua: looking for hosts on port " .. Var("net_LocatorPort", 3320))
  return true
end

-- A run without a display ends a few frames after its start; a session holds that end back.
if CameraManager ~= nil then
  local startFrame = CameraManager.OnStartFrame
  function CameraManager:OnStartFrame()
    if LanSession ~= nil and not LanSession.done then
      if os.time() - LanSession.started > kSessionSeconds then Finish("time is up") end
      return
    end
    if startFrame then startFrame(self) end
  end
end

-- The main menu's two buttons, side by side below its choices.
local menu = GAME:GetChildByName("MainMenu")
if menu ~= nil then
  local skin = "data/gamedata/Interface/skin/"
  local function Button(x, caption, action)
    local button = GAME:CreateControl("ButtonWnd", 0, x, 240, 98, 40)
    if button == nil then return end
    button:SetParent(menu)
    button:SetText(caption)
    button:SetImaged(GAME:GetTexture(skin .. "button.tga"), GAME:GetTexture(skin .. "button_down.tga"),
                     GAME:GetTexture(skin .. "button_over.tga"))
    button:SetFormatMode(0)
    local pressed = false
    button:SetEventHandler(5, function(w, down, px, py)
      if down ~= 0 then
        pressed = true
        return
      end
      local over = px >= 0 and py >= 0 and px < w:get_Width() and py < w:get_Height()
      if pressed and over then
        menu:ShowWindow(false)
        action()
      end
      pressed = false
    end)
    button:SetEventHandler(3, function() pressed = false end)
  end
  Button(50, "Host LAN game", HostLanGame)
  Button(152, "Join LAN game", JoinLanGame)
end
LOG("lan.lua: HostLanGame() and JoinLanGame() are ready")
