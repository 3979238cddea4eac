// For test suites: a temporary shm folder of their own, so suites run in parallel.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/shm.hpp"

#include "scoped_env.hpp"
#include "temp_folder.hpp"

namespace platform::shm {

// A folder of the suite's own that VANTOREL_SHM_DIR names for its lifetime; removed afterwards
// with whatever pages fixtures left.
class ScopedFolder {
 public:
  ScopedFolder() : folder_("vantorel-shm"), env_("VANTOREL_SHM_DIR", folder_.path().string()) {}

  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  vantorel::testing::TempFolder folder_;
  vantorel::testing::ScopedEnv env_;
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
