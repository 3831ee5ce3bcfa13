return { name = "a from first folder" }
