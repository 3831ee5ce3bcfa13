-- Which copy of the content this is: the demo's packer writes "server's" into the copy that the
-- dev server serves, so the scripts show when an update has brought them.
return { copy = "package's" }
