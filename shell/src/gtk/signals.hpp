// Signal handlers that are closures: each file of the window backend connects what it needs,
// with the values it needs, instead of a handler that finds them through the backend.
#pragma once

#include <glib-object.h>

#include <utility>

namespace shell::gtk {

template <class Signature>
struct Closure;

template <class R, class... Args>
struct Closure<R(Args...)> {
  template <class F>
  static gulong connect(gpointer instance, const char* signal, F handler) {
    return g_signal_connect_data(
        instance, signal,
        G_CALLBACK(+[](Args... args, gpointer data) -> R { return (*static_cast<F*>(data))(args...); }),
        new F(std::move(handler)), +[](gpointer data, GClosure*) { delete static_cast<F*>(data); }, GConnectFlags{});
  }
};

// Connects `handler`, called with the signal's arguments (`Signature`, without the user data), to
// `signal` of `instance`. The handler lives as long as the connection: GLib drops it once the
// instance is gone, after any emission that runs it has returned.
template <class Signature, class F>
gulong connect(gpointer instance, const char* signal, F handler) {
  return Closure<Signature>::connect(instance, signal, std::move(handler));
}

}  // namespace shell::gtk
