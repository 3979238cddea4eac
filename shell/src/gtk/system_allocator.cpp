// WebKit's own allocator keeps a scavenger thread that wakes about ten times a second for seconds
// after any allocation, and the page's one-second tick allocates in both our process and the web
// process, so neither ever rested. With the system's allocator (WebKit's "Malloc" switch) the
// window shown idle cost 0.7 % of a core against 1.1 %, minimised 0.3 % against 0.4 %, and a
// device's page at 1 kHz 24 % against 29 %, at the same memory. Once our own process ran on it
// too, its share of the window shown idle went from 0.50 % to 0.30-0.37 %, and minimised from
// 0.23 % to 0.13-0.17 %. What goes is WebKit's caging of script heaps, a defence against hostile
// scripts: the view runs only the program's own page.
//
// WebKit's library starts its allocator while the libraries are initialised, before main, and
// reads the switch from the environment the process began with: C's own start-up puts that
// environment back after an executable's preinit functions, the only code that runs earlier. So
// a start without the switch runs itself again at once with it, before any library's start-up
// has run or any thread exists; WebKit's web and network processes inherit it. A value the user
// set is kept, and a start that cannot run itself again goes on with WebKit's allocator.
//
// Compiled into each executable that shows a WebKit view (a preinit function must live in the
// executable itself).
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string_view>

namespace {

void use_system_allocator(int, char** argv, char** envp) {
  std::size_t count = 0;
  for (; envp[count] != nullptr; ++count)
    if (std::string_view(envp[count]).starts_with("Malloc=")) return;
  // On the stack, as the kernel's own array is, whose size the stack's limit bounds.
  auto* environment = static_cast<char**>(__builtin_alloca((count + 2) * sizeof(char*)));
  std::copy_n(envp, count, environment);
  environment[count] = const_cast<char*>("Malloc=1");
  environment[count + 1] = nullptr;
  // By its own path rather than /proc/self/exe, which would rename the process "exe".
  char path[PATH_MAX];
  const auto length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return;
  path[length] = '\0';
  ::execve(path, argv, environment);
}

}  // namespace

using Preinit = void (*)(int, char**, char**);
[[gnu::section(".preinit_array"), gnu::used]] const Preinit system_allocator_first = use_system_allocator;
