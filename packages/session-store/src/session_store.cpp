namespace session_store { int command_count() { return 37; } }  // replaced by the store
