return { name = "b from second folder" }
