// XDG folders and desktop entries shared by the autostart and deep-link services.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace shell::services {

// $XDG_CONFIG_HOME (default ~/.config) and $XDG_DATA_HOME (default ~/.local/share).
std::filesystem::path config_home();
std::filesystem::path data_home();

// The running program's own path (/proc/self/exe).
std::string self_path();

// One Exec= line: each argument quoted as desktop entries require; "%u" and
// the like are passed through as field codes only when listed in `field_codes`.
std::string exec_line(const std::vector<std::string>& argv, const std::vector<std::string>& field_codes = {});

// Writes `text` to `path` through a temporary file and a rename, so a reader never sees half
// an entry; the folder is created when missing. A file that exists keeps its mode.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view text);

}  // namespace shell::services
