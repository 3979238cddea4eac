// What the program keeps is the user's alone: at start, its data folder (the page's storage, the
// secrets, the platform root) is closed to other users, and what saves killed mid-write left in
// its folders is removed.
#pragma once

#include "account/account.hpp"

#include <filesystem>

namespace vantorel {

// For a start that is the one instance of the user's (a second start hands its arguments over and
// ends before this) and before the event loop: no save of this process or another is in flight
// then, and the secrets are cleaned under the vault's lock all the same. A data folder that cannot
// be made private is logged, and the start goes on.
void keep_data_private(const std::filesystem::path& data_folder, account::TokenVault& vault);

}  // namespace vantorel
