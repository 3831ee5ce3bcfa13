-- The start-up script of the host tests: defines the entries the system calls.
Calls = {}
local function record(...)
  local parts = {}
  for i = 1, select("#", ...) do
    local v = select(i, ...)
    if type(v) == "userdata" then
      parts[#parts + 1] = IsNil(v) and "<absent>" or ("<" .. v.name .. ">")
    else
      parts[#parts + 1] = tostring(v)
    end
  end
  Calls[#Calls + 1] = table.concat(parts, "|")
end

LuaAPI = { Tcp = {}, UI = {}, Native = {}, Http = {} }
Frames = 0
FailUpdate = nil

function LuaAPI.GameUpdate(dt, unscaled)
  Frames = Frames + 1
  LastDelta = dt
  LastUnscaled = unscaled
  if FailUpdate then error(FailUpdate, 0) end
end

function LuaAPI.Tcp.OnSocket(cmd, code, body)
  record("socket", cmd, code, #body, body)
end

function LuaAPI.Native.OnNotify(...) record("native", ...) end
function LuaAPI.UI.OnNotify(...) record("ui", ...) end
function LuaAPI.UI.OnEvent(...) record("event", ...) end
function LuaAPI.Http.OnNotify(id, bytes) record("http", id, #bytes) end
function LuaAPI.EngineGameObjectNotify(...) record("go", ...) end
function LuaAPI.OnTextDownload(...) record("text", ...) end

-- A handler that registers a second id while the event is dispatched.
function LuaAPI.Native.Chain(id)
  InputManager.Instance:RegisterKey("escape", "second")
end

function Main()
  MainRan = true
  local cjson = require "cjson"
  LibsOk = cjson.decode('{"a":1}').a == 1 and require("bit").band(6, 3) == 2
    and require("lpeg") ~= nil and require("socket.core") ~= nil and require("pb") ~= nil
  Routine = coroutine.start(function()
    coroutine.step(2)
    RoutineDone = true
  end)
end
