-- Drives a recycling list the way the app's screens do and keeps what reaches the scripts.
LuaAPI = { UI = {} }
log = {}
filled = {}
returned = 0
local names = {}

function LuaAPI.UI.OnEvent(id, ...)
  local n = select("#", ...)
  local last = select(n, ...)
  local what = names[id] or ("id" .. tostring(id))
  if type(last) == "number" then
    log[#log + 1] = what .. " " .. tostring(last)
  else
    log[#log + 1] = what .. " " .. tostring(last and last.name)
  end
end

function Setup(root, list, row)
  list.totalCount = 100
  list.GetTemplateItem = function(index, isStart) return row end
  list.OnInstanceItem = function(index, item) filled[#filled + 1] = index .. "=" .. item.name end
  list.OnReturnItem = function(item) returned = returned + 1 end
  list:RefillCells()
  names[UITools.AddEvtArg(root, "List", "list", "OnSpringDirectionNotification")] = "spring"
  names[UITools.AddEvtArg(root, "List", "list", "OnContentGoToEnd")] = "end"
  names[UITools.AddEvtArg(root, "Wrap/Items", "wrap", "OnInitializeItem")] = "item"
  return list.itemTypeStart .. ".." .. list.itemTypeEnd
end

function JumpNearTheEnd(list)
  list:ScrollToCell(94)
  return list:GetLastShowItemEnd()
end

function Shown(list) return list:GetShowItemStart() .. ".." .. list:GetLastShowItemEnd() end
function Filled(i) return filled[i] end
function FilledCount() return #filled end
function Returned() return returned end
function LogCount() return #log end
function LogAt(i) return log[i] end
