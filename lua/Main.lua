-- The built-in entry: run once by the Lua host when the run state starts, then Main().
-- It defines every entry the system calls (LuaAPI.*), logs in to the game server and shows
-- the server's answer on a label.

require "LuaAPI"
local Login = require "demo.Login"

function Main()
  LuaAPI.Say("main: scripts started")
  Login.Start()
  LuaAPI.Say("main: Main returned")
end
