-- The start-up script of the loading tests: pulls a game module through require.
local login = require "ui.login"
MainRan = login.title()
