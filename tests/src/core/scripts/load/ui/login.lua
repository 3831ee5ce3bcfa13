-- A game module found as ui/login under the game-script folder.
local M = {}
function M.title() return "login" end
function M.source() return debug.getinfo(1, "S").source end
M.folder = "game"
return M
