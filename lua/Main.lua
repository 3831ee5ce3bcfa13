-- The built-in entry: run once by the Lua host when the run state starts, then Main().
-- It defines every entry the system calls (LuaAPI.*), logs in to the game server and shows
-- the server's answer on a label.

require "LuaAPI"
local Login = require "demo.Login"

function Main()
  LuaAPI.Say("main: scripts started")
  -- Which copy runs: the package's own, or one an update brought (the packer of the copy says).
  local found, content = pcall(require, "demo.Content")
  if found and type(content) == "table" and content.copy then
    LuaAPI.Say("main: running the " .. tostring(content.copy) .. " copy of the content")
  end
  Login.Start()
  LuaAPI.Say("main: Main returned")
end
