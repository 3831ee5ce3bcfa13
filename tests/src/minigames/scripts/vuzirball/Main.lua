-- The ball-drop game seen from the scripts: fire a row of a shot table, hear where each ball
-- ended through LuaAPI.UI.OnNotify("OnBallDownOver", ball).
LuaAPI = { Tcp = {}, UI = {}, Native = {}, Http = {} }
Results = {}

function LuaAPI.GameUpdate() end

function LuaAPI.UI.OnNotify(id, ball)
  if id ~= "OnBallDownOver" then return end
  local item = ball:GetComponent("VuzirBallItem")
  Results[#Results + 1] = {
    name = ball.name, reward = item:GetRewardType(), rewardNum = item:GetRewardNum(),
    key = item.shotDataStr, contacts = item.dataS.contactTimes, left = VuzirBallGame.VuzirBallManager.Instance:GetCurGameBallNum()
  }
end

-- Parses the way_table of hole r out of a sum.txt text.
local function WayTable(sum, r)
  local line = sum:match("local_dataconfig_reduda_way%[" .. r .. "%] = (%b{})")
  local rows = {}
  for row in line:match("way_table = (%b{})"):sub(2, -2):gmatch("{([^{}]*)}") do
    local t = {}
    for n in row:gmatch("-?%d+") do t[#t + 1] = tonumber(n) end
    rows[#rows + 1] = t
  end
  return rows
end

-- Fires row `index` of hole r's table with the first entry point; the other rows through the
-- second, by launch index. Returns the number of balls fired.
function FireRows(sum, r, count)
  local board = VuzirBallGame.VuzirBallManager.Instance
  assert(VuzirBallGame.VuzirBallManager.IsValid)
  local rows = WayTable(sum, r)
  board:SetCurGameBallNum(count)
  for i = 1, count do
    local row = rows[(i - 1) % #rows + 1]
    if i % 2 == 1 then
      local ball = board:ShotVuzirBallWithParam(board.shotPosList[row[1] + 1], row[2], row[3], row[4], "", 100 + i)
      assert(ball ~= nil and ball.name:find("VuzirBall") == 1)
    else
      local item = board:ShotVuzirBallWithParamAndRe(row[1], row[2], row[3], row[4], "")
      item:SetRewardNum(100 + i)
    end
  end
  return count
end

function Main() end
