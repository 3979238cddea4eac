#include "desktop_entry.hpp"

#include <platform/paths.hpp>

#include <fmt/format.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

namespace shell::services {

namespace fs = std::filesystem;

namespace {

fs::path xdg(const char* variable, const char* fallback) {
  const char* v = std::getenv(variable);
  // A relative value is not a base folder: XDG readers ignore it and use the default.
  if (v && *v == '/') return fs::path(v);
  return platform::paths::home_dir() / fallback;
}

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

fs::path config_home() { return xdg("XDG_CONFIG_HOME", ".config"); }
fs::path data_home() { return xdg("XDG_DATA_HOME", ".local/share"); }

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
    if (c == '\\') escaped += "\\\\";
    else if (c == '\n') escaped += "\\n";
    else if (c == '\r') escaped += "\\r";
    else escaped += c;
  }
  return escaped;
}

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
  const auto temp = path.string() + fmt::format(".tmp-{}", static_cast<unsigned>(std::random_device{}()));
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      return std::unexpected(fmt::format("cannot write {}", temp));
    }
  }
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(fmt::format("cannot write {}: {}", path.string(), ec.message()));
  }
  return {};
}

}  // namespace shell::services
