/*
 * Carries out the choice between reloading an ended page and replacing it with a notice. The
 * termination handler translates WebKit's reason, asks after_page_end, and either reloads the view
 * or calls give_up. The time of the last reload lives on the view itself as GObject data, where
 * both the handler and restore_view write it. show_notice and restore_view are a pair: the first
 * takes a reference on the view that the second releases.
 */
#include "gtk/page_failure.hpp"

#include "gtk/page_end.hpp"
#include "gtk/signals.hpp"
#include "gtk/window_log.hpp"

namespace shell::gtk {
namespace {

// The GObject data key of the time a view's page was last loaded again after its web process ended.
constexpr const char* kLastReloadKey = "shell-last-reload";

PageEnd page_end_of(WebKitWebProcessTerminationReason reason) {
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) return PageEnd::crashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) return PageEnd::exceeded_memory_limit;
  // Any reason but the two failures counts as the program's own doing, which leads to no reload
  // and no notice.
  return PageEnd::ended_by_program;
}

std::optional<std::int64_t> last_reload(WebKitWebView* view) {
  auto* last = static_cast<gint64*>(g_object_get_data(G_OBJECT(view), kLastReloadKey));
  return last ? std::optional<std::int64_t>(*last) : std::nullopt;
}

void stamp_reload(WebKitWebView* view, gint64 now) {
  // The view owns a heap copy of the time; g_free runs when a later stamp replaces it or the view
  // is finalised.
  g_object_set_data_full(G_OBJECT(view), kLastReloadKey, g_memdup2(&now, sizeof now), g_free);
}

}  // namespace

void reload_when_page_ends(WebKitWebView* view, std::string label, std::function<void()> give_up) {
  connect<void(WebKitWebView*, WebKitWebProcessTerminationReason)>(
      view, "web-process-terminated",
      [label = std::move(label), give_up = std::move(give_up)](WebKitWebView* view,
                                                               WebKitWebProcessTerminationReason reason) {
        const PageEnd end = page_end_of(reason);
        kLog.error("the web process of window {} ended: {}", label, page_end_reason(end));
        const gint64 now = g_get_monotonic_time();
        switch (after_page_end(end, last_reload(view), now)) {
          case AfterPageEnd::nothing: return;
          case AfterPageEnd::notice:
            kLog.error(
                "window {}: its page ended again within {} s of being loaded again; it is not reloaded, and the "
                "window says so and offers to reload it",
                label, kReloadGuard / G_USEC_PER_SEC);
            give_up();
            return;
          case AfterPageEnd::reload:
            // The next end is measured against this stamp. Without it a page that crashes on each
            // load would be reloaded without end.
            stamp_reload(view, now);
            kLog.info("window {}: loading its page again", label);
            webkit_web_view_reload(view);
            return;
        }
      });
}

GtkWidget* show_notice(GtkWindow* window, WebKitWebView* view, const PageFailedNotice& texts,
                       std::function<void()> reload) {
  auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(box, 24);
  gtk_widget_set_margin_end(box, 24);
  auto* title = gtk_label_new(nullptr);
  // The title is plain text, so it is escaped: a "&" or "<" in it would otherwise make the markup
  // invalid.
  auto* bold = g_markup_printf_escaped("<span size='large' weight='bold'>%s</span>", texts.title.c_str());
  gtk_label_set_markup(GTK_LABEL(title), bold);
  g_free(bold);
  auto* text = gtk_label_new(texts.text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 48);
  gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
  auto* button = gtk_button_new_with_mnemonic(texts.button.c_str());
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  connect<void(GtkButton*)>(button, "clicked", [reload = std::move(reload)](GtkButton*) { reload(); });
  gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  // Removing a child drops the container's reference, which could destroy the view. This one keeps
  // it alive until restore_view.
  g_object_ref(view);
  // A GtkWindow holds a single child, so the view must be out before the box goes in.
  gtk_container_remove(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(box);
  // The button must be able to be the default before it grabs that role, and both grabs need it
  // inside its window, so they follow the add.
  gtk_widget_set_can_default(button, TRUE);
  gtk_widget_grab_default(button);
  gtk_widget_grab_focus(button);
  return box;
}

void restore_view(GtkWindow* window, GtkWidget* notice, WebKitWebView* view, const std::string& label) {
  // The window's reference to the notice goes here, which destroys it unless another is held, so
  // `notice` is not to be used afterwards.
  gtk_container_remove(GTK_CONTAINER(window), notice);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Since the add the window holds the view again, so the reference from show_notice can go;
  // released before the add, it could be the last one.
  g_object_unref(view);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  // The user's reload starts the guard as well: a page that fails again 5 s later brings the
  // notice back, not an automatic reload.
  stamp_reload(view, g_get_monotonic_time());
  kLog.info("window {}: loading its page again, as the user asked", label);
  webkit_web_view_reload(view);
}

}  // namespace shell::gtk
