namespace dashvane {
int reader_count() { return 3; }
}  // namespace dashvane
