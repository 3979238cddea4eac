/*
 * Runs the game program as a child process and keeps a picture of its joysticks from the lines it
 * prints. Each line is parsed in on_line, which updates the map under mutex_ and wakes the
 * waiters; the query methods take the same mutex and hand out copies. Removed joysticks stay in
 * the map, marked, so their events can still be read.
 */
#include "game.hpp"

#include "built_path.hpp"

#include <algorithm>
#include <sstream>

namespace vm {

// 1 gives -32766 and 16384 gives 0; 32768 would give 32768, which the clamp brings to 32767.
int sdl_axis(int vjoy_value) {
  // SDL spreads the evdev range 0..32768 over -32768..32767.
  return std::clamp(2 * vjoy_value - 32768, -32768, 32767);
}

Game::Game() {
  child_ = std::make_unique<Child>(ChildOptions{
      .argv = {vantorel::testing::built_path(VM_GAME)},
      .env = {},
      .stdout_file = {},
      .stderr_file = {},
      .on_line = [this](const std::string& line) { on_line(line); },
      .stdin_pipe = true,
  });
  // The predicate may read ready_ because wait calls it with mutex_ held.
  wait([this](const auto&) { return ready_; });
}

Game::~Game() {
  // The game leaves its loop when its standard input ends, so this must come before the wait.
  child_->close_stdin();
  child_->wait(std::chrono::seconds(10));
}

void Game::on_line(const std::string& line) {
  std::istringstream in(line);
  std::string kind;
  in >> kind;
  std::lock_guard lock(mutex_);
  if (kind == "ready") {
    ready_ = true;
  } else if (kind == "added") {
    Joystick j;
    in >> j.instance >> j.axes >> j.buttons >> j.hats >> j.guid;
    // The name is the rest of the line, since it may hold spaces.
    std::getline(in >> std::ws, j.name);
    j.axis.assign(static_cast<std::size_t>(j.axes), 0);
    j.button.assign(static_cast<std::size_t>(j.buttons), 0);
    joysticks_[j.instance] = j;
  } else if (kind == "removed") {
    int instance = -1;
    in >> instance;
    joysticks_[instance].removed = true;
  } else if (kind == "state") {
    int instance = -1;
    in >> instance;
    auto found = joysticks_.find(instance);
    if (found == joysticks_.end()) return;
    std::string word;
    std::vector<int>* into = nullptr;
    std::size_t i = 0;
    while (in >> word) {
      if (word == "axes" || word == "buttons") {
        // "axes 5 -3 buttons 1" sets axis 0 to 5, axis 1 to -3 and button 0 to 1. A button already
        // down here adds no press or event.
        into = word == "axes" ? &found->second.axis : &found->second.button;
        i = 0;
      } else if (into && i < into->size()) {
        (*into)[i++] = std::stoi(word);
      }
    }
  } else if (kind == "axis" || kind == "button") {
    int instance = -1, index = -1, value = 0;
    in >> instance >> index >> value;
    auto found = joysticks_.find(instance);
    if (found == joysticks_.end() || index < 0) return;
    Joystick& j = found->second;
    if (kind == "axis" && index < j.axes) j.axis[static_cast<std::size_t>(index)] = value;
    if (kind == "button" && index < j.buttons) {
      j.button[static_cast<std::size_t>(index)] = value;
      j.button_events.emplace_back(index, value);
      if (value) ++j.presses;
    }
  }
  changed_.notify_all();
}

// The predicate must use the map it is given: calling joysticks() or names() from it would lock
// mutex_ a second time.
bool Game::wait(const std::function<bool(const std::map<int, Joystick>&)>& ready, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return ready(joysticks_); });
}

std::optional<Joystick> Game::wait_present(const std::string& name) {
  std::optional<Joystick> found;
  wait([&](const std::map<int, Joystick>& all) {
    // SDL numbers instances upward, so walking backwards meets the latest joystick first.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->second.name != name || it->second.removed) continue;
      found = it->second;
      return true;
    }
    return false;
  });
  return found;
}

std::map<int, Joystick> Game::joysticks() {
  std::lock_guard lock(mutex_);
  return joysticks_;
}

std::string Game::names() {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& [instance, j] : joysticks_)
    out += std::to_string(instance) + ": " + j.name + (j.removed ? " (removed)" : "") + "; ";
  return out;
}

std::vector<int> Game::instances_named(const std::string& name) {
  std::lock_guard lock(mutex_);
  std::vector<int> out;
  for (const auto& [instance, j] : joysticks_)
    if (j.name == name) out.push_back(instance);
  return out;
}

}  // namespace vm
