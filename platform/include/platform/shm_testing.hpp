// For test suites: a temporary shm folder of their own, so suites run in parallel.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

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

}  // namespace platform::shm
