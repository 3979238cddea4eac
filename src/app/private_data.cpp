/*
 * Closes the data folder to other users first, then gathers in one list the names of the leftovers
 * removed from three places: the vault's store, the machine id's files and HidHide's state folder.
 * One log line names them all, and a start that finds none logs nothing.
 */
#include "app/private_data.hpp"

#include "app/desktop.hpp"

#include "platform/atomic_file.hpp"
#include "platform/credentials.hpp"
#include "platform/hidhide.hpp"
#include "platform/private_folder.hpp"

#include <fmt/ranges.h>

#include <mutex>

namespace vantorel {

void keep_data_private(const std::filesystem::path& data_folder, account::TokenVault& vault) {
  if (auto closed = platform::make_private_tree(data_folder); !closed)
    kDesktopLog.warn("The data folder cannot be kept private: {}", closed.error());

  std::vector<std::string> removed;
  {
    // Held for the store's clean-up alone; the two removals below do not touch the vault.
    std::lock_guard lock(vault.mutex);
    removed = vault.store->remove_leftovers();
  }
  auto more = platform::credentials::remove_machine_id_leftovers();
  removed.insert(removed.end(), more.begin(), more.end());
  // HidHide's state file ("state" in its folder) is replaced whole as the lists change.
  more = platform::remove_leftover_temporaries(platform::hidhide::state_folder(),
                                               [](std::string_view name) { return name == "state"; });
  removed.insert(removed.end(), more.begin(), more.end());
  if (!removed.empty()) kDesktopLog.info("Removed what interrupted saves left: {}", fmt::join(removed, ", "));
}

}  // namespace vantorel
