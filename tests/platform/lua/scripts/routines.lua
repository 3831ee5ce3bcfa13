-- Script routines: frames, seconds, async work, errors and stopping.
Log = {}
local function mark(text) Log[#Log + 1] = text end

function StartFrames()
  return coroutine.start(function(label)
    mark(label .. ":0")
    coroutine.step()
    mark(label .. ":1")
    coroutine.step(2)
    mark(label .. ":3")
    coroutine.yield()
    mark(label .. ":4")
  end, "f")
end

function StartSeconds()
  return coroutine.start(function()
    coroutine.wait(0.5)
    mark("half")
    coroutine.wait(1)
    mark("oneandhalf")
  end)
end

function StartWaitFor(op)
  return coroutine.start(function()
    coroutine.waitFor(op)
    mark("op done " .. tostring(op.isDone))
  end)
end

function StartWaitRoutine(other)
  return coroutine.start(function()
    coroutine.waitFor(other)
    mark("after other")
  end)
end

function StartFailingLater()
  return coroutine.start(function()
    coroutine.step()
    error("late failure")
  end)
end

function StartFailingAtOnce()
  return coroutine.start(function() error("early failure") end)
end

function WaitOutsideRoutine()
  return pcall(coroutine.wait, 1)
end

function StopIt(handle) coroutine.stop(handle) end
