// Build step: the page's TypeScript types of the bridge's records (shell/record_typescript.hpp).
//
//   sim_bridge_record_types <output .ts>
#include "sim_bridge/json.hpp"

#include "shell/record_typescript.hpp"

int main(int argc, char** argv) {
  return shell::typescript_main<sim_bridge::ReplyRecords>(argc, argv, "The simulator bridge's records");
}
