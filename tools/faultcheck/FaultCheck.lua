-- The fault check's game script: connection after connection to a game server whose connections
-- take faults in turn (radav-devserver --faults), reacting the way a game script does: it logs
-- in on the connect, answers what comes, connects again on the error (from inside the error
-- handler, from the network module's disconnect notice, or a frame later), gives up on a silent
-- or stalled server in its own frame routine (closing first, or connecting again over the open
-- connection), and closes from inside its handlers. Beside the game server it asks the HTTP
-- server for a file now and then, pings and resolves the loopback address, and samples round
-- trips. It prints "faultcheck: settled after N connections" when, after connection N of the
-- marks, nothing has been open for a while (the harness counts descriptors then), and
-- "faultcheck: done" at the end.
--
-- The settings come from the module "faultcheck.Config" that the harness writes:
--   { connections = 1000, marks = { 100 }, every = 0, timeoutFrames = 12, settleFrames = 90,
--     settleSeconds = 2 }
-- (every = N > 0: a settle after every N connections too)
-- and may name the game server (host, port) and the HTTP server's content address (http) when
-- the version information does not. FaultCheck.status tells how far it is: connections made,
-- errors and answers seen, settles reached, and whether it holds still after one.

local FaultCheck = {}

local CMD_LOGIN, CMD_HEARTBEAT, CMD_CLOSE = 1001, 1002, 1003

local cfg = {}
local client = Corlanix.TCP.TcpClient.getInstance()
local host, port = "127.0.0.1", 7001
local httpBase = nil

local made = 0         -- connections started
local errors = 0       -- error events seen
local frames = 0       -- frames since the current connection began
local connectNext = false
local settling = nil   -- frames left in a settle pause
local settledAt = {}
local finished = false
local answers = 0

FaultCheck.status = { made = 0, errors = 0, answers = 0, settled = 0, holding = false, done = false }

local function say(text) LuaAPI.Say("faultcheck: " .. text) end

-- How the current connection is ended and the next one made: taken in turn.
local Style = { InErrorHandler = 0, OnNotice = 1, NextFrame = 2, OverOpen = 3, CloseOnConnect = 4 }
local kStyles = 5
local function style() return made % kStyles end

local isMark = {}

-- A pause with nothing open: settleFrames (and at least settleSeconds) for what is closing to
-- close, the line for the harness, as long again for it to count.
local settleUntil = 0
local function settle()
  client:disConnect()
  settling = 2 * cfg.settleFrames
  settleUntil = os.time() + cfg.settleSeconds
end

local function connect()
  connectNext = false
  if made >= cfg.connections then
    if not finished then
      finished = true
      settle()
    end
    return
  end
  if (isMark[made] or (cfg.every > 0 and made > 0 and made % cfg.every == 0)) and not settledAt[made] then
    settle()
    return
  end
  made = made + 1
  frames = 0
  client:connectWithIP(host, port)
  -- Things beside the game server that open descriptors of their own.
  if httpBase and made % 25 == 0 then
    Corlanix.Net.YarrowhallHttpClient.getInstance():get("faultcheck" .. made, httpBase .. "Android/versions.json")
  end
  if made % 50 == 0 then
    Corlanix.Net.NetWorkUtils.PingCheck("127.0.0.1", function(time, err) end)
    Corlanix.Net.NetWorkUtils.ResolveHostNameToIP("localhost")
  end
end

local function body(text) return text end

local function onConnect()
  if style() == Style.CloseOnConnect and made % 2 == 0 then
    client:disConnect()
    connectNext = true
    return
  end
  local login = body('{"account":"fault' .. made .. '"}')
  client:sendPbf(CMD_LOGIN, login, #login)
  -- Enough to fill a socket whose peer stopped reading.
  local filler = string.rep("f", 3000)
  for _ = 1, 4 do client:sendPbf(CMD_HEARTBEAT, filler, #filler) end
end

local function onError()
  errors = errors + 1
  if settling or finished then return end
  local s = style()
  if s == Style.InErrorHandler then
    connect()
  elseif s ~= Style.OnNotice then
    connectNext = true
  end
end

local function onPacket(cmd, code, data)
  answers = answers + 1
  if cmd == CMD_LOGIN then
    -- The session answered: close it from inside the handler, or let the server close it.
    if made % 3 == 0 then
      client:disConnect()
      connectNext = true
    else
      local bye = body("{}")
      client:sendPbf(CMD_CLOSE, bye, #bye)
    end
  end
end

function FaultCheck.Start()
  local ok, c = pcall(require, "faultcheck.Config")
  cfg = ok and type(c) == "table" and c or {}
  cfg.connections = cfg.connections or 1000
  cfg.marks = cfg.marks or { 100 }
  cfg.every = cfg.every or 0
  cfg.timeoutFrames = cfg.timeoutFrames or 12
  cfg.settleFrames = cfg.settleFrames or 90
  cfg.settleSeconds = cfg.settleSeconds or 0
  for _, m in ipairs(cfg.marks) do isMark[m] = true end
  local data = nil
  pcall(function() data = AppData.NewUpdateData end)
  if data and type(data.ServerURL) == "string" then
    local h, p = data.ServerURL:match("^([^:/%s]+):(%d+)$")
    if h then host, port = h, tonumber(p) end
  end
  if data and type(data.VDic) == "string" then httpBase = data.VDic end
  host, port, httpBase = cfg.host or host, cfg.port or port, cfg.http or httpBase

  local rtt = Corlanix.TCP.NetRTT and Corlanix.TCP.NetRTT.Instance
  if rtt then
    pcall(function()
      rtt:Register(CMD_LOGIN, 100)
      rtt:Enable()
    end)
  end

  client.TcpConnectHandler:Add(onConnect)
  client.TcpErrorHandler:Add(onError)
  LuaAPI.OnCommand(60002, function()
    if style() == Style.OnNotice and not settling and not finished and not client:isConnected() then connect() end
  end)
  for _, cmd in ipairs({ CMD_LOGIN, CMD_HEARTBEAT, CMD_CLOSE }) do
    LuaAPI.OnCommand(cmd, function(code, data) onPacket(cmd, code, data) end)
  end
  LuaAPI.onUpdate = function()
    if settling then
      if settling == cfg.settleFrames + 1 and os.time() < settleUntil then return end
      if settling == 1 and os.time() < settleUntil then return end
      settling = settling - 1
      if settling == cfg.settleFrames then
        settleUntil = os.time() + cfg.settleSeconds
        collectgarbage("collect")
        local st = FaultCheck.status
        st.made, st.errors, st.answers = made, errors, answers
        st.settled, st.holding, st.done = st.settled + 1, true, finished
        say("settled after " .. made .. " connections (" .. errors .. " errors, " .. answers .. " answers, frame " ..
            tostring(LuaAPI.frames) .. ")")
        if finished then say("done") end
      elseif settling == 0 then
        settling = nil
        FaultCheck.status.holding = finished
        if finished then return end
        settledAt[made] = true
        connectNext = true
      end
      return
    end
    if finished then return end
    frames = frames + 1
    if connectNext then
      connect()
    elseif frames > cfg.timeoutFrames then
      -- A silent or stalled server: the script gives up on it.
      if made % 2 == 0 then client:disConnect() end
      connect()
    end
  end
  say("starting " .. cfg.connections .. " connections to " .. host .. ":" .. tostring(port))
  connect()
end

return FaultCheck
