-- The demo's login: connect to the game server that the version information names ("ServerURL",
-- host:port, answered by the dev server), else the one of the content's "demo.ServerConfig",
-- else the local dev server's usual port; send the login command with the account as JSON, show
-- the answer on the login label, answer heartbeats, and close when done.

local cjson = require "cjson.safe"

local Login = {}

Login.CMD_LOGIN = 1001
Login.CMD_HEARTBEAT = 1002
Login.CMD_CLOSE = 1003

Login.host = "127.0.0.1"
Login.port = 7001
Login.account = "demo"
Login.label = { text = "" }  -- stands for the login label when no widget toolkit is bound

local function client() return Corlanix.TCP.TcpClient.getInstance() end

local function bytes(text) return text end

function Login.ShowAnswer(text)
  Login.label.text = text
  if UITools and UITools.SetLabelText and Login.widget then
    UITools.SetLabelText(Login.widget, text)
  end
  LuaAPI.Say("ui: label shows '" .. text .. "'")
end

-- The game server's address from the version information the update fetched: "host:port"
-- (a port from 1 to 65535), or nothing.
function Login.FromVersionInfo()
  local ok, data = pcall(function() return AppData.NewUpdateData end)
  if not ok or data == nil then return nil end
  local url = data.ServerURL
  if type(url) ~= "string" then return nil end
  local host, port = url:match("^([^:/%s]+):(%d+)$")
  port = tonumber(port)
  if host == nil or port == nil or port < 1 or port > 65535 then return nil end
  return host, port
end

function Login.Start()
  local host, port = Login.FromVersionInfo()
  local found, cfg = false, nil
  if not host then found, cfg = pcall(require, "demo.ServerConfig") end
  if host then
    Login.host, Login.port = host, port
    LuaAPI.Say("main: game server settings from the version information: " .. Login.host .. ":" .. tostring(Login.port))
  elseif found and type(cfg) == "table" then
    Login.host = cfg.host or Login.host
    Login.port = cfg.port or Login.port
    LuaAPI.Say("main: game server settings from the content: " .. Login.host .. ":" .. tostring(Login.port))
  else
    LuaAPI.Say("main: no game server settings, trying " .. Login.host .. ":" .. tostring(Login.port))
  end
  LuaAPI.OnCommand(Login.CMD_LOGIN, function(code, body)
    local answer = cjson.decode(body) or {}
    LuaAPI.Say("login: answer code " .. tostring(code))
    Login.ShowAnswer(tostring(answer.welcome or body))
    local body2 = bytes("{}")
    client():sendPbf(Login.CMD_HEARTBEAT, body2, #body2)
  end)
  LuaAPI.OnCommand(Login.CMD_HEARTBEAT, function(code, body)
    LuaAPI.Say("tcp: heartbeat answered")
    local bye = bytes("{}")
    LuaAPI.Tcp.closing = true
    client():sendPbf(Login.CMD_CLOSE, bye, #bye)
  end)
  LuaAPI.OnCommand(Login.CMD_CLOSE, function(code, body)
    LuaAPI.Say("login: server closes the session")
    client():disConnect()
  end)
  local c = client()
  c.TcpConnectHandler:Add(function()
    LuaAPI.Say("tcp: connected to " .. Login.host .. ":" .. tostring(Login.port))
    local body = bytes(cjson.encode({ account = Login.account }))
    c:sendPbf(Login.CMD_LOGIN, body, #body)
  end)
  LuaAPI.Tcp.Connect(Login.host, Login.port)
end

return Login
