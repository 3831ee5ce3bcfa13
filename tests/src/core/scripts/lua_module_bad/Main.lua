function Main()
  error("main failed")
end
