// Handing a signal on to the handler that was there before ours. A handler of a fault that it
// recognises (a mapped file cut short) passes every other one on, so that what ended the process
// before still ends it.
#pragma once

#include <signal.h>

namespace platform {

// Calls `previous` as the kernel would have; with no handler there, restores the default and
// raises the signal again, which stays pending while the caller's handler runs and then ends the
// process just as it would have without our handler.
inline void chain_to_previous(const struct sigaction& previous, int signal, siginfo_t* info, void* context) {
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    if (previous.sa_sigaction != nullptr) previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

}  // namespace platform
