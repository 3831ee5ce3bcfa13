-- Receives the UI events as the app's scripts do, and keeps what arrived.
LuaAPI = { UI = {} }
calls = {}
notifies = {}
handlers = {}
ids = {}

local function describe(v)
  local t = type(v)
  if t == "userdata" then
    local ok, go = pcall(function() return v.gameObject end)
    if ok and go then return "cmp:" .. go.name end
    return "obj:" .. v.name
  end
  return t .. ":" .. tostring(v)
end

function LuaAPI.UI.OnEvent(id, ...)
  local n = select("#", ...)
  local parts = {}
  for i = 1, n do parts[#parts + 1] = describe((select(i, ...))) end
  calls[#calls + 1] = { id = id, shape = table.concat(parts, "|") }
  local h = handlers[id]
  if h then h(...) end
end

function LuaAPI.UI.OnNotify(id, first, second)
  notifies[#notifies + 1] = tostring(id) .. "|" .. describe(first) .. "|" .. describe(second)
end

function ClearCalls() calls = {} end
function CallCount() return #calls end
function CallId(i) return calls[i].id end
function CallShape(i) return calls[i].shape end

function Bind(root, path, name)
  return UITools.AddEvtArg(root, path, "case", name)
end

-- One click handler that, while the click is being delivered, unbinds the second click
-- binding and binds a third in its place (it takes the freed relay, and so its id).
function SetupReentrant(root)
  ids.a = UITools.AddEvtArg(root, "Button", "a", "onClick")
  ids.b = UITools.AddEvtArg(root, "Button", "b", "onClick")
  handlers[ids.a] = function()
    handlers[ids.a] = nil
    UITools.DelEvtArg(ids.b)
    ids.c = UITools.AddEvtArg(root, "Button", "c", "onClick")
  end
end

function DeepName(root)
  local deep = UITools.GetGameObject("Hidden/Deep", root)
  return deep.name .. "|" .. UITools.GetGameObjectPath(deep, false)
end
