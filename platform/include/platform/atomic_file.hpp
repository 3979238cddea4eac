// Replacing a file whole: a reader (another process, or this one after a crash) sees the old
// file or the new one, never a part of either.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

struct AtomicWriteOptions {
  // The permission bits of a new file, exactly: the umask plays no part, so an open one (000)
  // opens nothing to others.
  mode_t mode = 0600;
  // A regular file already at the path passes its permission bits on to the new one (a file the
  // user made private stays private); `mode` is then only for a file that did not exist.
  bool keep_existing_mode = false;
  // The data reaches the disk before the rename, and the rename before the call returns: for a
  // file whose loss on a power cut loses what the user cannot make again.
  bool sync = false;
  // Missing folders above the file are created, private (platform::create_folders).
  bool create_parent = false;
};

// Writes `data` to a temporary file beside `path` (a fresh random name, created exclusively, a
// link at that name never followed) and renames it over `path`; a link at `path` itself is
// replaced, never written through. On every failure the temporary is removed and the old file
// stays as it was. The error is the errno of the step that failed (with `sync`, a folder that
// fails to reach the disk is an error too, though the new file is then in place).
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                                       const AtomicWriteOptions& options = {});

// The temporaries that write_file_atomic leaves beside a file when its process dies mid-write
// (kill -9, a power cut): "<name>.tmp-" and 16 hexadecimal digits. Removes those in `folder`
// whose <name> `ours` accepts, regular files of this user only, and gives their names. A
// temporary being written is removed as well (its write then fails): call it only where no write
// into the folder can be in flight, as a start does before it writes anything there.
std::vector<std::string> remove_leftover_temporaries(const std::filesystem::path& folder,
                                                     const std::function<bool(std::string_view name)>& ours);

}  // namespace platform
