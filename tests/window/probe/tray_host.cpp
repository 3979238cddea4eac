// A desktop panel's tray for the window's tests and benchmarks: a StatusNotifierWatcher with a
// host registered, on the session bus that DBUS_SESSION_BUS_ADDRESS names, until SIGTERM. With it
// on the program's bus, closing the window hides it in the tray, as on a desktop with a panel.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <ctime>

#include "status_notifier_watcher.hpp"

int main() {
  // Blocked before the watcher's thread starts, so that thread inherits the mask and the signal
  // comes to sigwait here.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  shell::testing::Watcher watcher(true);
  // Ready once the name is on the bus: a program started after this line finds the tray at once.
  // A SIGTERM still ends it while it waits (another watcher may hold the name for good).
  const timespec tick{0, 5'000'000};
  while (!watcher.named())
    if (sigtimedwait(&ending, nullptr, &tick) > 0) return 0;
  std::puts("ready");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&ending, &signal);
  return 0;
}
