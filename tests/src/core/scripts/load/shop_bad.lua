-- A downloaded script config that fails while running.
error("config failed")
