-- Calls from C++ into the scripts, and the scripts' use of bound classes.
Echo = {}

-- Returns what it was given, described.
function Echo.Kinds(b, n, s, bytes, nothing, tbl, fn)
  return type(b), b, n, s, #bytes, type(nothing), tbl.answer, fn(20)
end

function Echo.Bytes(bytes)
  -- every byte, as a comma-separated list, and the bytes back
  local parts = {}
  for i = 1, #bytes do parts[#parts + 1] = tostring(bytes:byte(i)) end
  return table.concat(parts, ","), bytes .. "\0"
end

local function inner(depth)
  if depth == 0 then error("boom") end
  return inner(depth - 1)
end
function Echo.Fail() inner(2) end

function Echo.Same(a, b) return a == b, rawequal(a, b) end

function Echo.DescribeObject(o)
  if IsNil(o) then return "absent" end
  return o.name
end

function Echo.UseAccounts()
  local a = Radav.Test.Account.New("ann", 10)
  a:Deposit(5)
  local before = a.balance
  a.balance = 100
  a.owner = "bob"
  local ok, value = Radav.Test.Account.TryParse("42")
  local bad, zero = Radav.Test.Account.TryParse("x")
  return before, a.balance, a.owner, Radav.Test.Account.count,
         Radav.Test.Account.Format(7), Radav.Test.Account.Format("seven"), Radav.Test.Account.Format(1, 2),
         ok, value, bad, zero, a:Describe()
end

function Echo.SetLimit(v) Radav.Test.Account.limit = v return Radav.Test.Account.limit end

function Echo.CallWithBadArgument()
  return pcall(Radav.Test.Account.Format, {})
end

function Echo.CallThrowing()
  return pcall(Radav.Test.Account.Throw, "disk full")
end

function Echo.ReadOnly(a)
  return pcall(function() a.missing = 1 end)
end

function Echo.MakeCallback(prefix)
  return function(x) return prefix .. x end
end

function Echo.CallCpp(fn, x) return fn(x) end
