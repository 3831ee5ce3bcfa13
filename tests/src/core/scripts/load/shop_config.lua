-- A downloaded script config: sets its table and reports where it ran from.
ShopConfig = { price = 12, source = debug.getinfo(1, "S").source }
