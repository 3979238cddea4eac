// Build step: the page's TypeScript types of the records the application's own commands and
// channels send (shell/record_typescript.hpp).
//
//   app_record_types <output .ts>
#include "hid/polling_data.hpp"

#include "shell/record_typescript.hpp"

#include <tuple>

int main(int argc, char** argv) {
  using Records = std::tuple<vantorel::PollMessage>;
  return shell::typescript_main<Records>(argc, argv, "The application's records");
}
