// The least a WebKitGTK window costs to show a first screen: a GTK window with one web view, its
// own website data folder (the first argument), loading a static page whose script reports its
// first drawn frame through a script message handler. It prints "first screen" then, and runs
// until it is ended. bench_shell_startup times the program's window against it.
//
// With --ticking as the second argument the page also asks the native side a question once a
// second and takes its answer, as the program's page does at rest: the least that tick can cost
// in a WebKitGTK view, for the window benchmarks to set beside the program.
//
// With --live the page instead draws, at every frame of the display, the live figures that a
// device's page draws while its axis moves: the input and output in figures and bars and their
// mark on the response curve, the same triangle of values as the window benchmark's device
// (0 to 100 % and back every 2 s). It is the least a WebKitGTK view can spend on drawing them.
//
// It is built with the program's allocator switch (shell/src/gtk/system_allocator.cpp), so that
// its processes allocate as the program's do.
#include "shell/gpu.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head>"
    "<body style='font-family:sans-serif'><h1>Choose your language</h1><p>A static page.</p>"
    "<script>requestAnimationFrame(() => requestAnimationFrame(() =>"
    " window.webkit.messageHandlers.ready.postMessage('drawn')));</script></body></html>";

// Asked once a second; the answer is a reply of about the size of a tick's answers.
constexpr const char* kTicking =
    "<script>window.answer = (a) => { window.last = a.n; };"
    "setInterval(() => window.webkit.messageHandlers.ask.postMessage('tick'), 1000);</script>";

// Drawn each frame, from the frame's time: the device moves one step every 10 ms over 200 steps.
constexpr const char* kLive =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head>"
    "<body style='margin:0;background:#0a0a0e;color:#fff;font-family:sans-serif'>"
    "<div style='display:flex;gap:32px;padding:24px'>"
    "<div><p id=in style='font:600 24px monospace;margin:0'>0%</p>"
    "<div style='width:240px;height:8px;margin-top:8px;background:#262626;border-radius:4px'>"
    "<div id=inbar style='height:8px;width:0;background:#3b82f6;border-radius:4px'></div></div></div>"
    "<div><p id=out style='font:600 24px monospace;margin:0;color:#67e8f9'>0%</p>"
    "<div style='width:240px;height:8px;margin-top:8px;background:#262626;border-radius:4px'>"
    "<div id=outbar style='height:8px;width:0;background:#22d3ee;border-radius:4px'></div></div></div></div>"
    "<canvas id=curve width=320 height=200 style='margin:0 24px'></canvas>"
    "<script>"
    "const $ = (id) => document.getElementById(id), curve = $('curve').getContext('2d');"
    "const value = (ms) => { const s = Math.floor(ms / 10) % 200; return ((s < 100 ? s * 2 : (200 - s) * 2) / 255) * "
    "100; };"
    "let first = true;"
    "const frame = (now) => {"
    " const v = value(now), shown = Math.round(v) + '%';"
    " $('in').textContent = shown; $('out').textContent = shown;"
    " $('inbar').style.width = v + '%'; $('outbar').style.width = v + '%';"
    " curve.clearRect(0, 0, 320, 200); curve.strokeStyle = '#3b82f6'; curve.lineWidth = 2;"
    " curve.beginPath(); curve.moveTo(0, 200); curve.lineTo(320, 0); curve.stroke();"
    " curve.fillStyle = '#fff'; curve.beginPath(); curve.arc(v * 3.2, 200 - v * 2, 5, 0, 2 * Math.PI); curve.fill();"
    " if (first) { first = false; requestAnimationFrame(() => "
    "window.webkit.messageHandlers.ready.postMessage('drawn')); }"
    " requestAnimationFrame(frame);"
    "};"
    "requestAnimationFrame(frame);"
    "</script></body></html>";

enum class Mode { still, ticking, live };

struct Options {
  const char* folder;
  Mode mode;
};

void answer(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer view) {
  static int n = 0;
  const auto script = g_strdup_printf(
      "window.answer({\"id\":%d,\"ok\":[{\"sims\":[]},null,{\"connected\":false},"
      "null,null,null],\"n\":%d})",
      n, n);
  ++n;
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_free(script);
}

void activate(GtkApplication* app, gpointer data) {
  const auto& options = *static_cast<const Options*>(data);
  const char* folder = options.folder;
  auto* manager =
      webkit_website_data_manager_new("base-data-directory", folder, "base-cache-directory", folder, nullptr);
  auto* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  auto* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::ready", G_CALLBACK(+[](WebKitUserContentManager*, gpointer) {
                     std::puts("first screen");
                     std::fflush(stdout);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  // The program's own rule: without a GPU the page is painted without compositing, so the bare
  // view is the same kind of view as the program's.
  if (!shell::gpu_present())
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (options.mode == Mode::ticking) {
    g_signal_connect(content, "script-message-received::ask", G_CALLBACK(answer), view);
    webkit_user_content_manager_register_script_message_handler(content, "ask");
  }
  auto* window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  if (options.mode == Mode::live) {
    webkit_web_view_load_html(view, kLive, "bare://localhost/");
  } else {
    gchar* page = g_strconcat(kPage, options.mode == Mode::ticking ? kTicking : "", nullptr);
    webkit_web_view_load_html(view, page, "bare://localhost/");
    g_free(page);
  }
  gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <data folder> [--ticking|--live]\n", argv[0]);
    return 2;
  }
  Options options{argv[1], Mode::still};
  if (argc > 2 && g_str_equal(argv[2], "--ticking")) options.mode = Mode::ticking;
  if (argc > 2 && g_str_equal(argv[2], "--live")) options.mode = Mode::live;
  auto* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), &options);
  const int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status;
}
