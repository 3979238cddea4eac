namespace sim_bridge { int adapter_count() { return 4; } }  // replaced by the bridge core
