namespace dashvane { int reader_count() { return 3; } }  // readers add their sources from their folders
