-- A module whose loading fails with a script error.
error("broken module")
