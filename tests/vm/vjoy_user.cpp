// A program that drives the vJoy library as the application does, one call per line of standard
// input, each answered with one line "= <result>":
//
//   acquire <id> | relinquish <id> | reset <id> | status <id> | buttons <id>
//   axis <id> <usage> <value> | button <id> <n> <0|1> | commit <id>
//   writes        the write(2) calls this process has made so far (/proc/self/io "syscw")
//
// `commit` is UpdateVJD without a position: the end of one pass of writes.
#include "platform/vjoy.hpp"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::uint64_t write_calls() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    io >> value;
    if (key == "syscw:") return value;
  }
  return 0;
}

template <class F>
F entry(const platform::vjoy::Library& library, const char* name) {
  auto address = library.symbol(name);
  if (!address) {
    std::fprintf(stderr, "vjoy_user: %s\n", address.error().c_str());
    std::exit(2);
  }
  return reinterpret_cast<F>(*address);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vjoy_user <libvJoyInterface.so>\n");
    return 2;
  }
  auto library = platform::vjoy::Library::open(argv[1]);
  if (!library) {
    std::fprintf(stderr, "vjoy_user: %s\n", library.error().c_str());
    return 2;
  }
  using Bool = std::int32_t;
  auto acquire = entry<Bool (*)(std::uint32_t)>(*library, "AcquireVJD");
  auto relinquish = entry<void (*)(std::uint32_t)>(*library, "RelinquishVJD");
  auto reset = entry<Bool (*)(std::uint32_t)>(*library, "ResetVJD");
  auto status = entry<std::int32_t (*)(std::uint32_t)>(*library, "GetVJDStatus");
  auto buttons = entry<std::int32_t (*)(std::uint32_t)>(*library, "GetVJDButtonNumber");
  auto set_axis = entry<Bool (*)(std::int32_t, std::uint32_t, std::uint32_t)>(*library, "SetAxis");
  auto set_button = entry<Bool (*)(Bool, std::uint32_t, std::uint8_t)>(*library, "SetBtn");
  auto update = entry<Bool (*)(std::uint32_t, void*)>(*library, "UpdateVJD");

  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string command;
    std::uint32_t id = 0;
    in >> command >> id;
    long long result = 0;
    if (command == "acquire") {
      result = acquire(id);
    } else if (command == "relinquish") {
      relinquish(id);
    } else if (command == "reset") {
      result = reset(id);
    } else if (command == "status") {
      result = status(id);
    } else if (command == "buttons") {
      result = buttons(id);
    } else if (command == "axis") {
      std::uint32_t usage = 0;
      std::int32_t value = 0;
      in >> std::hex >> usage >> std::dec >> value;
      result = set_axis(value, id, usage);
    } else if (command == "button") {
      unsigned n = 0;
      int down = 0;
      in >> n >> down;
      result = set_button(down, id, static_cast<std::uint8_t>(n));
    } else if (command == "commit") {
      result = update(id, nullptr);
    } else if (command == "writes") {
      result = static_cast<long long>(write_calls());
    } else {
      result = -1000;
    }
    std::cout << "= " << result << std::endl;
  }
  return 0;
}
