// The program's folders as the user's alone: what it keeps there (the page's storage among it) is
// open to no other user, whatever the modes an earlier version or another program gave it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// Makes `folder` (and the folders missing above it, 0700) this user's alone: it and every folder
// in it 0700, every file in it without the group's or others' bits, what another user owns and
// every link left as they are (a link is never followed). Where the file system keeps ACLs, every
// folder also gets a default ACL that grants the group and others nothing, so that what any
// process of the user's makes there later is private too, whatever its umask (the web view's
// processes write their files with theirs); elsewhere the closed folder is what keeps them.
// Fails when `folder` cannot be made or closed: "cannot create <folder>: <reason>",
// "<folder> is not a private folder of this user" (another user's, or a link).
std::expected<void, std::string> make_private_tree(const std::filesystem::path& folder);

// Whether the default ACL of `folder` grants the group and others nothing; false where the file
// system keeps no ACLs.
bool has_private_default_acl(const std::filesystem::path& folder);

}  // namespace platform
