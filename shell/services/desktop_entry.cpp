#include "desktop_entry.hpp"

#include "platform/paths.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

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

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
  // A file rewritten keeps its mode (a list the user made private stays private); a new one gets
  // what the user's umask leaves of 0666.
  struct stat existing {};
  const bool keep_mode = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  const auto temp = path.string() + fmt::format(".tmp-{}", static_cast<unsigned>(std::random_device{}()));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, keep_mode ? 0600 : 0666);
  if (fd < 0) return std::unexpected(fmt::format("cannot write {}: {}", temp, std::strerror(errno)));
  bool written = !keep_mode || ::fchmod(fd, existing.st_mode & 07777) == 0;
  for (std::string_view rest = text; written && !rest.empty();) {
    const auto n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  written = ::close(fd) == 0 && written;
  if (!written) {
    fs::remove(temp, ec);
    return std::unexpected(fmt::format("cannot write {}", temp));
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
