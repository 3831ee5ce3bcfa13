-- The script entries the system calls, by dotted name.

local cjson = require "cjson.safe"

LuaAPI = LuaAPI or {}
LuaAPI.Tcp = LuaAPI.Tcp or {}
LuaAPI.Http = LuaAPI.Http or {}
LuaAPI.Native = LuaAPI.Native or {}
LuaAPI.UI = LuaAPI.UI or {}
LuaAPI.Adjust = LuaAPI.Adjust or {}

-- One readable line per event on the player's output, and in the system's log when bound.
function LuaAPI.Say(text)
  io.stdout:write("[lua] ", text, "\n")
  io.stdout:flush()
  if Logger and Logger.Log then Logger.Log("[lua] " .. text) end
end

-- Handlers other scripts add per command id and per code.
LuaAPI.socketHandlers = {}
function LuaAPI.OnCommand(cmd, handler) LuaAPI.socketHandlers[cmd] = handler end

LuaAPI.frames = 0
function LuaAPI.GameUpdate(deltaTime, unscaledDeltaTime)
  LuaAPI.frames = LuaAPI.frames + 1
  if LuaAPI.onUpdate then LuaAPI.onUpdate(deltaTime, unscaledDeltaTime) end
end

function LuaAPI.Tcp.OnStart()
  LuaAPI.Say("tcp: network module started")
end

-- The game-server connection as the scripts asked for it: where to, and whether it came up, so
-- that its end can say where it was and why.
LuaAPI.Tcp.target = nil
LuaAPI.Tcp.connected = false
LuaAPI.Tcp.closing = false

function LuaAPI.Tcp.Connect(host, port)
  local c = Corlanix.TCP.TcpClient.getInstance()
  if not LuaAPI.Tcp.watching then
    LuaAPI.Tcp.watching = true
    c.TcpConnectHandler:Add(function() LuaAPI.Tcp.connected = true end)
  end
  LuaAPI.Tcp.target = tostring(host) .. ":" .. tostring(port)
  LuaAPI.Tcp.connected = false
  LuaAPI.Tcp.closing = false
  LuaAPI.Say("tcp: connecting to " .. LuaAPI.Tcp.target)
  c:connectWithIP(host, port)
end

-- Why the connection ended: whether the scripts closed it or it ever came up, then the
-- transport's own reason (TcpClient.lastError) when it gives one.
function LuaAPI.Tcp.EndReason()
  if LuaAPI.Tcp.closing then return "closed as asked" end
  local why = Corlanix.TCP.TcpClient.getInstance().lastError
  if LuaAPI.Tcp.connected then
    if why == "" then why = "the server closed it or the network failed" end
    return "the connection ended: " .. why
  end
  if why == "" then why = "nothing listens there or the address is wrong" end
  return "no connection could be made: " .. why
end

-- Packets (command id, error code, body) and the codes of the system:
-- 60002 disconnect, 60003 resume, 60004 pause, 60005 HTTP error, 60006 network detection.
function LuaAPI.Tcp.OnSocket(cmd, code, body)
  if cmd == 60004 then
    LuaAPI.Say("app: paused at " .. tostring(body))
  elseif cmd == 60003 then
    LuaAPI.Say("app: resumed after " .. tostring(body) .. " s away")
  elseif cmd == 60002 then
    local c = Corlanix.TCP.TcpClient.getInstance()
    local target = LuaAPI.Tcp.target or (tostring(c.ip) .. ":" .. tostring(c.port))
    LuaAPI.Say("tcp: disconnected from " .. target .. " (" .. LuaAPI.Tcp.EndReason() .. ")")
    LuaAPI.Tcp.connected = false
  elseif cmd == 60005 then
    LuaAPI.Say("http: error " .. tostring(code) .. " " .. tostring(body))
  elseif cmd == 60006 then
    LuaAPI.Say("network detection: " .. tostring(body))
  end
  local handler = LuaAPI.socketHandlers[cmd]
  if handler then handler(code, body) end
end

function LuaAPI.Http.OnNotify(id, result)
  LuaAPI.Say("http: result " .. tostring(id))
end

function LuaAPI.Native.OnNotify(id, payload)
  if type(payload) == "string" then
    local event = cjson.decode(payload)
    LuaAPI.Say("native: " .. tostring(id) .. " " .. tostring(event and event.Method))
  else
    LuaAPI.Say("native: " .. tostring(id))
  end
end

function LuaAPI.UI.OnEvent(id, object, a, b) end
function LuaAPI.UI.OnNotify(id, a, b) end
function LuaAPI.EngineGameObjectNotify(id, message) end
function LuaAPI.OnTextDownload(url, code, text) end
function LuaAPI.OnTextureDownload(url, code, texture) end
function LuaAPI.Adjust.OnAttributionChanged(json) end

return LuaAPI
