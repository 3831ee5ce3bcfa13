-- The demo's login: connect to the game server named by the content's "demo.ServerConfig"
-- (defaults to the local dev server's usual port), send the login command with the account as JSON, show the answer on
-- the login label, answer heartbeats, and close when done.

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

function Login.Start()
  -- The package's own scripts carry no server settings; the content the update downloads does.
  local found, cfg = pcall(require, "demo.ServerConfig")
  if found and type(cfg) == "table" then
    Login.host = cfg.host or Login.host
    Login.port = cfg.port or Login.port
    LuaAPI.Say("main: game server settings from the content: " .. Login.host .. ":" .. tostring(Login.port))
  else
    LuaAPI.Say("main: no game server settings in the content, trying " .. Login.host .. ":" .. tostring(Login.port))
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
  LuaAPI.Say("tcp: connecting")
  c:connectWithIP(Login.host, Login.port)
end

return Login
