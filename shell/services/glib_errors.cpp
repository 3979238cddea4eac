// GLib ends the process on an error of its own (g_error: a thread it cannot create, for one) with
// a breakpoint trap: a signal and a core dump where a limit of the machine was met. The writer
// installed here says it in a line instead and ends with the program's fatal status; everything
// else goes to GLib's own writer as before.
#include "shell/log.hpp"
#include "shell/services/services.hpp"

#include <glib.h>

#include <string_view>

namespace shell::services {

namespace {

GLogWriterOutput write_glib_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer who) {
  if ((level & G_LOG_LEVEL_ERROR) == 0) return g_log_writer_default(level, fields, count, nullptr);
  std::string_view message = "an error of GLib";
  for (gsize i = 0; i < count; ++i) {
    if (std::string_view(fields[i].key) != "MESSAGE" || fields[i].value == nullptr) continue;
    const auto* text = static_cast<const char*>(fields[i].value);
    message = fields[i].length < 0 ? std::string_view(text)
                                   : std::string_view(text, static_cast<std::size_t>(fields[i].length));
  }
  cannot_go_on(static_cast<const char*>(who), message);
}

}  // namespace

void end_glib_errors_plainly(const char* who) {
  g_log_set_writer_func(write_glib_log, const_cast<char*>(who), nullptr);
}

}  // namespace shell::services
