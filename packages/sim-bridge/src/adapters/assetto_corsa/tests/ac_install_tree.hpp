// A temporary machine for the content tests: a platform root with its drive_c, a user profile,
// a home without Steam, a Steam folder that the "reg" query can name, and helpers to lay out
// a game's content and set-ups in it.
#pragma once

#include "platform/process.hpp"

#include "scoped_env.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace sim_bridge::assetto_corsa::testing {

using vantorel::testing::ScopedEnv;
using vantorel::testing::TempFolder;

class InstallTree {
 public:
  InstallTree()
      : platform_root_("VANTOREL_PLATFORM_ROOT", (dir_.path() / "platform").string()),
        wine_("WINEPREFIX", std::nullopt),
        profile_("USERPROFILE", (dir_.path() / "profile").string()),
        home_("HOME", (dir_.path() / "home").string()),
        data_("XDG_DATA_HOME", (dir_.path() / "home" / ".local" / "share").string()) {
    std::filesystem::create_directories(drive_c());
    std::filesystem::create_directories(profile());
    std::filesystem::create_directories(steam() / "steamapps");
    // Until a test says what "reg" prints, it cannot be started.
    runner_ = std::make_unique<platform::process::ScopedRunner>(std::make_shared<platform::process::Recorder>());
  }

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path drive_c() const { return root() / "platform" / "drive_c"; }
  std::filesystem::path profile() const { return root() / "profile"; }
  std::filesystem::path steam() const { return root() / "steam"; }

  // "reg query" prints `line` from now on; the recorder shows the calls.
  std::shared_ptr<platform::process::Recorder> steam_answers(const std::string& line) {
    auto recorder = std::make_shared<platform::process::Recorder>();
    recorder->on("reg", platform::process::Output{
                            0, "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Valve\\Steam\r\n" + line + "\r\n\r\n",
                            "", false});
    runner_.reset();
    runner_ = std::make_unique<platform::process::ScopedRunner>(recorder);
    return recorder;
  }

  void write_vdf(const std::string& text) const { write(steam() / "steamapps" / "libraryfolders.vdf", text); }

  // A game folder: "content" with "cars" and "tracks".
  std::filesystem::path make_game(const std::filesystem::path& folder) const {
    std::filesystem::create_directories(folder / "content" / "cars");
    std::filesystem::create_directories(folder / "content" / "tracks");
    return folder;
  }

  void write_car(const std::filesystem::path& game, const std::string& car, const std::string& json) const {
    write(game / "content" / "cars" / car / "ui" / "ui_car.json", json);
  }

  void write_track(const std::filesystem::path& game, const std::string& track, const std::string& layout,
                   const std::string& json) const {
    auto ui = game / "content" / "tracks" / track / "ui";
    if (!layout.empty()) ui /= layout;
    write(ui / "ui_track.json", json);
  }

  // A file whose last-write time is `order` seconds after a fixed moment.
  void write_file(const std::filesystem::path& path, int order) const {
    write(path, "[CAR]\n");
    const auto moment = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::filesystem::last_write_time(path, moment + std::chrono::seconds(order));
  }

  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

 private:
  TempFolder dir_{"vantorel-ac"};
  ScopedEnv platform_root_;
  ScopedEnv wine_;
  ScopedEnv profile_;
  ScopedEnv home_;
  ScopedEnv data_;
  std::unique_ptr<platform::process::ScopedRunner> runner_;
};

}  // namespace sim_bridge::assetto_corsa::testing
