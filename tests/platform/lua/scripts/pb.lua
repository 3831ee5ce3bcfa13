-- "pb": encode and decode through descriptor sets that protoc made at build time.
local pb = require "pb"
PbCheck = {}

function PbCheck.RoundTrip()
  local player = {
    name = "ann", level = 12, avatar = "\0\1\0\255", scores = { 3, 1, 2 }, color = "BLUE",
    items = { gold = 5, gem = 1 }, pos = { x = 1.5, y = -2 }, big = "9007199254740993", vip = true,
    ratio = 0.25, path = { { x = 1, y = 2 }, { x = 3, y = 4 } }, tags = { { label = "a" } },
  }
  local bytes = pb.encode("radav.test.Player", player)
  local back = assert(pb.decode(".radav.test.Player", bytes))
  return back.name == "ann" and back.level == 12 and back.avatar == "\0\1\0\255"
    and #back.scores == 3 and back.scores[1] == 3 and back.scores[3] == 2
    and back.color == "BLUE" and back.items.gold == 5 and back.items.gem == 1
    and back.pos.x == 1.5 and back.pos.y == -2 and back.big == "9007199254740993" and back.vip == true
    and back.ratio == 0.25 and #back.path == 2 and back.path[2].y == 4 and back.tags[1].label == "a",
    #bytes
end

function PbCheck.Defaults()
  local back = assert(pb.decode("radav.test.Player", ""))
  return back.name == "" and back.level == 0 and back.color == "RED" and back.vip == false
    and #back.scores == 0 and back.pos == nil and next(back.items) == nil
end

function PbCheck.Reflection()
  local name, basename, kind = pb.type("radav.test.Player")
  local enumName, _, enumKind = pb.type(".radav.test.Color")
  local found = {}
  for n, _, k in pb.types() do found[n] = k end
  local fields = {}
  for fname, number, ftype, _, label in pb.fields("radav.test.Player") do
    fields[fname] = number .. ":" .. ftype .. ":" .. label
  end
  return name == ".radav.test.Player" and basename == "Player" and kind == "message"
    and enumName == ".radav.test.Color" and enumKind == "enum"
    and found[".radav.common.Point"] == "message" and found[".radav.test.Player.Tag"] == "message"
    and found[".radav.test.Color"] == "enum"
    and fields.scores == "4:int32:packed" and fields.pos == "7:.radav.common.Point:optional"
    and fields.color == "5:.radav.test.Color:optional"
    and pb.enum("radav.test.Color", "GREEN") == 1 and pb.enum("radav.test.Color", 2) == "BLUE"
    and pb.enum("radav.test.Color", "PINK") == nil and pb.type("radav.test.Nothing") == nil
end

function PbCheck.Errors()
  local r = {}
  r.unknownType = not pcall(pb.encode, "radav.test.Nothing", {})
  local ok, msg = pcall(pb.encode, "radav.test.Player", { level = "high" })
  r.badValue = not ok and msg:find("radav.test.Player.level", 1, true) ~= nil
  r.badEnum = not pcall(pb.encode, "radav.test.Player", { color = "PINK" })
  local loop = { value = "v" }
  loop.next = loop
  local okLoop, loopMsg = pcall(pb.encode, "radav.test.Node", loop)
  r.selfLoop = not okLoop and loopMsg:find("too deep", 1, true) ~= nil
  local value, err = pb.decode("radav.test.Player", "\255\255\255")
  r.malformed = value == nil and type(err) == "string"
  return r
end

function PbCheck.Legacy()
  local ok = pcall(pb.encode, "radav.legacy.Login", { channel = 1 })
  local bytes = pb.encode("radav.legacy.Login", { account = "a" })
  local back = pb.decode("radav.legacy.Login", bytes)
  local missing, err = pb.decode("radav.legacy.Login", "")
  return not ok and back.account == "a" and back.channel == 7 and missing == nil and err:find("account") ~= nil
end
