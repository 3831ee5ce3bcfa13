-- Binds the animation events as the app's scripts do and keeps what arrived through
-- LuaAPI.UI.OnEvent.
LuaAPI = { UI = {} }
events = {}
local names = {}

function LuaAPI.UI.OnEvent(id, arg)
  local v
  if type(arg) == "userdata" then v = "obj:" .. arg.name else v = type(arg) .. ":" .. tostring(arg) end
  events[#events + 1] = tostring(names[id]) .. "|" .. v
end

function EventCount() return #events end
function Event(i) return events[i] end

function BindAll(fx, flyer, mover)
  names[UITools.AddEvtArg(fx, "frame", "OnFrameAnimFinish")] = "frame"
  names[UITools.AddEvtArg(flyer, "trace", "OnTraceAnimFinish")] = "trace"
  names[UITools.AddEvtArg(mover, "path", "PathTweenOnComplete")] = "path"
end

-- The scripts' own view of the components.
finishedBy = nil
function PlayFrames(player)
  assert(player.AnimationName == "Boom", "the name reads back")
  player.StartDelay = 0
  player.onFinish:Add(function(go) finishedBy = go.name end)
  player:Play()
end

function StartFlight(trace, start, target)
  assert(math.abs(trace.aSpeed - 1.02) < 1e-6, "default growth")
  trace.heightFactor = 0.3
  trace:Trace(start, target, false)
end

function Roll(go) UITools.NumLabelChange(go, 40, 0.5) end

function Draw(liner)
  liner:AddListPoint(1, 2)
  liner:GenerateListPoint(0, 0, 4, 4)
  return liner.count
end
