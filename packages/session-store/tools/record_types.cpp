// Build step: the page's TypeScript types of the store's records (shell/record_typescript.hpp).
//
//   session_store_record_types <output .ts>
#include "records.hpp"

#include "shell/record_typescript.hpp"

int main(int argc, char** argv) {
  return shell::typescript_main<session_store::PageRecords>(argc, argv, "The session store's records");
}
