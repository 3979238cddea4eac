// The test's side of the game (game.c): the joysticks SDL offers it, as SDL reports them.
#pragma once

#include "child.hpp"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vm {

struct Joystick {
  int instance = -1;
  std::string name;
  std::string guid;
  int axes = 0;
  int buttons = 0;
  int hats = 0;
  bool removed = false;
  std::vector<int> axis;                           // SDL's values, -32768..32767
  std::vector<int> button;                         // 0 or 1, from button 0
  int presses = 0;                                 // button-down events of any button since added
  std::vector<std::pair<int, int>> button_events;  // (button, state) in order
};

// SDL's value for a vJoy axis value 1..32768 on the joystick's 0..32768 range.
int sdl_axis(int vjoy_value);

class Game {
 public:
  Game();
  ~Game();

  // Waits until `ready` holds for the game's joysticks (every one SDL ever offered, by instance);
  // false when it did not within the patience.
  bool wait(const std::function<bool(const std::map<int, Joystick>&)>& ready,
            std::chrono::milliseconds limit = kPatience);
  // The joystick named `name` that is present (the last one added); waits for it.
  std::optional<Joystick> wait_present(const std::string& name);
  // Every joystick SDL has offered, by instance id.
  std::map<int, Joystick> joysticks();
  // "instance: name" of every joystick offered, for failure messages.
  std::string names();
  // Instances ever added with this name.
  std::vector<int> instances_named(const std::string& name);

 private:
  void on_line(const std::string& line);

  std::mutex mutex_;  // guards joysticks_ and ready_
  std::condition_variable changed_;
  std::map<int, Joystick> joysticks_;
  bool ready_ = false;
  std::unique_ptr<Child> child_;
};

}  // namespace vm
