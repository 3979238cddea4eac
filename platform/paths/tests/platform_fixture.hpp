// A private platform root for one test: a temporary folder named as VANTOREL_PLATFORM_ROOT, with
// the other folders the platform layer reads (home, udev rules, sysfs, temp) inside it, so that
// tests run in parallel and never see the machine's own state.
#pragma once

#include "scoped_env.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace platform::testing {

class PlatformRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"home", "udev", "sys", "tmp"}) std::filesystem::create_directories(root_ / folder);
    set("VANTOREL_PLATFORM_ROOT", root().string());
    set("HOME", (root_ / "home").string());
    set("VANTOREL_UDEV_RULES_DIR", (root_ / "udev").string());
    set("VANTOREL_SYSFS_ROOT", (root_ / "sys").string());
    set("TMPDIR", (root_ / "tmp").string());
    for (const char* name : {"WINEPREFIX", "XDG_DATA_HOME", "XDG_CACHE_HOME", "USERPROFILE", "VANTOREL_RESOURCE_DIR"})
      set(name, std::nullopt);
  }
  void TearDown() override { env_.clear(); }

  void set(const std::string& name, const std::optional<std::string>& value) {
    env_.erase(name);
    env_.emplace(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(name, value));
  }

  // Writes `content` to `relative` under the root, making its folders.
  std::filesystem::path write_file(const std::filesystem::path& relative, const std::string& content = {}) {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  const std::filesystem::path& root() const { return root_.path(); }

 private:
  vantorel::testing::TempFolder root_{"vantorel-platform"};
  std::map<std::string, vantorel::testing::ScopedEnv> env_;
};

}  // namespace platform::testing
