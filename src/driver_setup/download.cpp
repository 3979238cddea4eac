// Installer downloads: https only, the body held whole in memory, checked against its pinned
// SHA-256 before it is written to a private temporary folder.
#include "driver_setup/driver_install.hpp"

#include "digest/sha256.hpp"

#include "platform/paths.hpp"

#include "shell/log.hpp"
#include "shell/try.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

namespace vantorel::driver_setup {
namespace {

struct Response {
  // Stays 0 when no HTTP response arrived, which fetch uses to tell a failed connection from a
  // failed request.
  long status = 0;
  std::string reason;
  std::string body;
};

// libcurl hands over the body in pieces that are not zero-terminated. Returning any other count
// than the one given makes it abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Response*>(user)->body.append(data, size * count);
  return size * count;
}

// Keeps the reason phrase of the last status line (a redirect's own line is replaced by the
// final one), which libcurl does not report by itself.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    auto& response = *static_cast<Response*>(user);
    // Cleared first, so a final status line without a phrase does not keep the redirect's.
    response.reason.clear();
    const std::size_t code = line.find(' ');
    // In "HTTP/1.1 404 Not Found" the spaces found are at 8 and 12, so the phrase starts at 13.
    // Without a second space the phrase stays empty.
    const std::size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
    if (reason != std::string_view::npos) {
      std::string_view text = line.substr(reason + 1);
      while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
      response.reason = std::string(text);
    }
  }
  return size * count;
}

// Accepts lower-case digits only, so the caller lowers the pin first; 64 digits are the 32 bytes
// of a SHA-256.
bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A plain file name: no folder, nothing that walks out of the private folder.
bool plain_file_name(std::string_view name) {
  // A zero byte is refused because c_str() would end the path there, giving a different name from
  // the one checked.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::expected<Response, std::string> fetch(const DownloadSource& source) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected("Download failed: cannot create an HTTP client");
  Response response;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, source.url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https");
  // Redirects have a limit of their own: since they are followed, an https address could otherwise
  // lead to a plain http one.
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &response);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  if (source.ca_file) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, source.ca_file->c_str());
  const CURLcode code = curl_easy_perform(curl.get());
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
  const std::string message = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));
  // The order of the three checks picks the message. No response at all gives libcurl's own text;
  // a 404 gives "Download failed with status: 404 Not Found" even if its body broke off; a 200 cut
  // short gives "Failed to read response".
  if (code != CURLE_OK && response.status == 0) return std::unexpected("Download failed: " + message);
  if (response.status < 200 || response.status > 299) {
    return std::unexpected(fmt::format("Download failed with status: {} {}", response.status, response.reason));
  }
  if (code != CURLE_OK) return std::unexpected("Failed to read response: " + message);
  return response;
}

std::expected<fs::path, std::string> write_private(const DownloadSource& source, std::string_view body) {
  if (!plain_file_name(source.file_name))
    return std::unexpected("Failed to create file: invalid file name " + source.file_name);
  // mkdtemp replaces the six X in place, hence a mutable string, and makes the folder accessible
  // to this user only.
  std::string folder = (platform::paths::temp_dir() / "vantorel-installer-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr)
    return std::unexpected(std::string("Failed to create file: ") + std::strerror(errno));
  const fs::path target = fs::path(folder) / source.file_name;
  // Executable for the elevated run, and only for this user.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return std::unexpected(std::string("Failed to create file: ") + std::strerror(errno));
  std::size_t written = 0;
  while (written < body.size()) {
    // write may take only a part: if 4096 of 10000 bytes go out, the next pass sends 5904 from
    // offset 4096. An interrupted call is repeated.
    const ssize_t n = ::write(fd, body.data() + written, body.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(std::string("Failed to write file: ") + std::strerror(error));
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so the path is returned only once this
  // succeeds.
  if (::close(fd) != 0) return std::unexpected(std::string("Failed to write file: ") + std::strerror(errno));
  return target;
}

}  // namespace

std::expected<fs::path, std::string> download_installer(const DownloadSource& source) {
  kLog.info("Downloading driver from: {}", source.url);
  // Lowered for the comparison only, as a scheme may be written HTTPS; fetch gets the address
  // unchanged.
  if (!lower(source.url).starts_with("https://")) {
    return std::unexpected("Download refused: only https addresses are allowed, not " + source.url);
  }
  // A pin may be written in upper case; sha256_hex gives lower case and the comparison below is
  // exact.
  const std::optional<std::string> pin = source.sha256 ? std::optional(lower(*source.sha256)) : std::nullopt;
  if (!pin || !is_sha256_hex(*pin)) {
    return std::unexpected("Download refused: no SHA-256 is pinned for " + source.url +
                           " (set \"sha256\" for this driver in downloads.json)");
  }
  auto response = VANTOREL_TRY(fetch(source));
  const std::string actual = sha256_hex(response.body);
  if (actual != *pin) {
    return std::unexpected(
        fmt::format("Download refused: the installer's SHA-256 is {}, the pinned value is {}", actual, *pin));
  }
  auto target = write_private(source, response.body);
  if (target) kLog.info("Downloaded to: \"{}\"", target->string());
  return target;
}

// Expects a path from download_installer, as the parent folder is removed too. The file goes
// first, since fs::remove deletes a folder only when it is empty; errors land in ec and are
// dropped.
void remove_download(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  fs::remove(file.parent_path(), ec);
}

}  // namespace vantorel::driver_setup
