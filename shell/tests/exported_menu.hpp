// A tray item's menu as a host reads it over the bus (com.canonical.dbusmenu GetLayout).
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace shell::testing {

struct ExportedItem {
  gint32 id = 0;  // the item's dbusmenu id, which a click names
  std::string label;
  bool enabled = true;
};

// The top-level items of the menu at /MenuBar of `name`, in order; none when it does not answer.
inline std::vector<ExportedItem> exported_menu(GDBusConnection* bus, const std::string& name) {
  std::vector<ExportedItem> items;
  GVariant* layout = g_dbus_connection_call_sync(bus, name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                                 nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!layout) return items;
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    ExportedItem item;
    g_variant_get_child(child, 0, "i", &item.id);
    GVariant* props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    g_variant_lookup(props, "label", "&s", &label);
    item.label = label ? label : "";
    gboolean on = TRUE;
    g_variant_lookup(props, "enabled", "b", &on);
    item.enabled = on;
    items.push_back(std::move(item));
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  return items;
}

}  // namespace shell::testing
