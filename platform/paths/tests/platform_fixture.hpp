// A private platform root for one test: a temporary folder named as VANTOREL_PLATFORM_ROOT, with
// the other folders the platform layer reads (home, udev rules, sysfs, temp) inside it, so that
// tests run in parallel and never see the machine's own state.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace platform::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (previous_) {
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

class PlatformRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-platform-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* folder : {"home", "udev", "sys", "tmp"}) std::filesystem::create_directories(root_ / folder);
    set("VANTOREL_PLATFORM_ROOT", root_.string());
    set("HOME", (root_ / "home").string());
    set("VANTOREL_UDEV_RULES_DIR", (root_ / "udev").string());
    set("VANTOREL_SYSFS_ROOT", (root_ / "sys").string());
    set("TMPDIR", (root_ / "tmp").string());
    for (const char* name : {"WINEPREFIX", "XDG_DATA_HOME", "XDG_CACHE_HOME", "USERPROFILE", "VANTOREL_RESOURCE_DIR"})
      set(name, std::nullopt);
  }
  void TearDown() override {
    env_.clear();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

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

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::map<std::string, ScopedEnv> env_;
};

}  // namespace platform::testing
