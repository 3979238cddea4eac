// For test suites: a temporary shm folder of their own, so suites run in parallel.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/shm.hpp"

namespace platform::shm {

// Creates a unique folder under the system's temp folder, points VANTOREL_SHM_DIR at it for
// its lifetime and removes it (with whatever pages fixtures left) afterwards.
class ScopedFolder {
 public:
  ScopedFolder() {
    const char* previous = std::getenv("VANTOREL_SHM_DIR");
    if (previous != nullptr) previous_ = previous;
    std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-shm-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    ::setenv("VANTOREL_SHM_DIR", path_.c_str(), 1);
  }
  ~ScopedFolder() {
    if (previous_) {
      ::setenv("VANTOREL_SHM_DIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("VANTOREL_SHM_DIR");
    }
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScopedFolder(const ScopedFolder&) = delete;
  ScopedFolder& operator=(const ScopedFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> previous_;
};

// Cuts a page's file to nothing while readers have it mapped, as a publisher that re-creates
// its page with O_TRUNC does, and gives back the bytes it held, for `restore_page`.
inline std::vector<std::byte> cut_page(std::string_view windows_name) {
  std::vector<std::byte> bytes;
  auto path = path_for(windows_name);
  if (!path) return bytes;
  std::error_code ec;
  bytes.resize(static_cast<std::size_t>(std::filesystem::file_size(*path, ec)));
  if (ec) return {};
  if (std::FILE* file = std::fopen(path->c_str(), "rb")) {
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
  }
  ::truncate(path->c_str(), 0);
  return bytes;
}

// Gives the page its size and its bytes back, in place: mappings made before the cut read them again.
inline void restore_page(std::string_view windows_name, const std::vector<std::byte>& bytes) {
  auto path = path_for(windows_name);
  if (!path) return;
  if (std::FILE* file = std::fopen(path->c_str(), "r+b")) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
}

}  // namespace platform::shm
