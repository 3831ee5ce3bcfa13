return { name = "a from second folder" }
