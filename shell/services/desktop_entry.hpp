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

// Writes `text` to `path` whole (a reader never sees half an entry); the folder is created when
// missing, and a file that exists keeps its mode. `durable`: on the disk before the call returns,
// for a file of the user's that the program cannot make again.
std::expected<void, std::string> write_desktop_file(const std::filesystem::path& path, std::string_view text,
                                                    bool durable = false);

}  // namespace shell::services
