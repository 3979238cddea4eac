#include "desktop_entry.hpp"

#include "platform/atomic_file.hpp"
#include "platform/paths.hpp"

#include <fmt/format.h>

namespace shell::services {

namespace fs = std::filesystem;

namespace {

// Inside double quotes, `"`, "`", "$" and "\" need a backslash; "%" is doubled because the
// Exec key reads it as a field code.
std::string quote_arg(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

fs::path config_home() { return platform::paths::config_dir(); }
fs::path data_home() { return platform::paths::roaming_data_dir(); }

std::string self_path() {
  auto p = platform::paths::executable_path();
  return p ? p->string() : std::string();
}

std::string exec_line(const std::vector<std::string>& argv, const std::vector<std::string>& field_codes) {
  std::string line;
  for (const auto& a : argv) {
    if (!line.empty()) line += ' ';
    line += quote_arg(a);
  }
  for (const auto& code : field_codes) line += " " + code;
  // A desktop entry value cannot span lines; the value's own escapes for the line breaks.
  std::string escaped;
  for (char c : line) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '\n')
      escaped += "\\n";
    else if (c == '\r')
      escaped += "\\r";
    else
      escaped += c;
  }
  return escaped;
}

std::expected<void, std::string> write_desktop_file(const fs::path& path, std::string_view text, bool durable) {
  // A file rewritten keeps its mode (a list the user made private stays private); a new one is
  // readable by all and writable by the user alone, as desktops make them, whatever the umask.
  const auto written = platform::write_file_atomic(
      path, text, {.mode = 0644, .keep_existing_mode = true, .sync = durable, .create_parent = true});
  if (written) return {};
  std::error_code ec;
  // The folder still missing is the step that failed: it could not be made.
  if (!fs::is_directory(path.parent_path(), ec))
    return std::unexpected(fmt::format("cannot create {}: {}", path.parent_path().string(), written.error().message()));
  return std::unexpected(fmt::format("cannot write {}: {}", path.string(), written.error().message()));
}

}  // namespace shell::services
