-- Each linked library, loaded through require and used once.
local results = {}

local cjson = require "cjson"
local text = cjson.encode({ name = "ann", list = { 1, 2, 3 }, flag = true })
local back = cjson.decode(text)
results.cjson = back.name == "ann" and #back.list == 3 and back.list[3] == 3 and back.flag == true

local safe = require "cjson.safe"
local value, err = safe.decode("{not json")
results.cjsonSafe = value == nil and type(err) == "string"

local lpeg = require "lpeg"
local digits = lpeg.C(lpeg.R("09") ^ 1)
local pair = digits * lpeg.P("-") * digits
local a, b = pair:match("123-456")
results.lpeg = a == "123" and b == "456" and pair:match("abc") == nil

local bit = require "bit"
results.bit = bit.band(0xF0, 0x3C) == 0x30 and bit.bor(1, 2) == 3 and bit.bxor(5, 1) == 4
  and bit.lshift(1, 4) == 16 and bit.tohex(255, 2) == "ff"

local socket = require "socket.core"
results.socket = type(socket.gettime) == "function" and type(socket.tcp) == "function"
  and type(socket.gettime()) == "number"

LibraryResults = results
