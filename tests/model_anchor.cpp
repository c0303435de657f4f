// Keeps the model library non-empty while it has no other source.
