// Keeps every library target non-empty while a subsystem has no sources of its own yet.
