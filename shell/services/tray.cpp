#include "shell/services/tray.hpp"

#include "shell/log.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace shell::services {

namespace {

constexpr log::Target kTrayLog{"shell::tray"};
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Runs `fn` where the bus is served and waits for it: at once on the thread that owns GLib's
// default context (GTK's UI thread), else on a thread of our own that runs a loop on it.
void on_glib_thread(std::function<void()> fn) {
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) {
    fn();
    return;
  }
  static std::once_flag started;
  std::call_once(started, [] {
    std::thread([] {
      GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
      g_main_loop_run(loop);
    }).detach();
  });
  auto task = std::make_unique<std::packaged_task<void()>>(std::move(fn));
  auto done = task->get_future();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::packaged_task<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      task.release(), +[](gpointer p) { delete static_cast<std::packaged_task<void()>*>(p); });
  done.get();
}

std::atomic<unsigned> next_item{0};
std::atomic<bool> no_host_logged{false};

void log_no_host(std::string_view why) {
  if (!no_host_logged.exchange(true)) kTrayLog.warn("no tray host: {}; the program runs on without a tray icon", why);
}

// A dbusmenu label takes "_" as the mark of a mnemonic; "__" shows one underscore.
std::string label_of(std::string_view text) {
  std::string label;
  for (char c : text) {
    if (c == '_') label += '_';
    label += c;
  }
  return label;
}

}  // namespace

struct Tray::Impl {
  TrayConfig config;
  mutable std::mutex mutex;  // guards tooltip and bus_name
  std::string tooltip;
  std::string bus_name;

  // Touched on the GLib thread only.
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0, owner = 0, watch = 0;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* root = nullptr;
  std::map<std::string, DbusmenuMenuitem*, std::less<>> items;  // by id, held by root
  GCancellable* cancel = nullptr;                               // the pending bus calls, cancelled when the item stops
  guint probe_retry = 0;                                        // the timeout before the next probe
  int probes_left = 0;
  guint host_signals = 0;  // the watcher's signals of hosts that come and go

  // -1 until known, then whether a host shows the icon (read from any thread).
  std::atomic<int> host{-1};

  void report_host(bool present) {
    if (host.exchange(present ? 1 : 0) == (present ? 1 : 0)) return;
    if (present)
      kTrayLog.info("a tray host shows the icon");
    else
      kTrayLog.info("no tray host shows the icon");
    if (config.on_host) config.on_host(present);
  }

  void no_host(std::string_view why) {
    log_no_host(why);
    report_host(false);
  }

  // Calls `method` on the session bus; `then` gets the reply or the error, unless the call was
  // cancelled: the item has stopped, and `this` may be gone.
  template <void (Impl::*then)(GVariant* reply, const GError* error)>
  void call(const char* destination, const char* path, const char* interface, const char* method, GVariant* parameters,
            const GVariantType* reply_type = nullptr) {
    g_dbus_connection_call(
        bus, destination, path, interface, method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE, 5000, cancel,
        +[](GObject* source, GAsyncResult* result, gpointer self) {
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (!error || !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            (static_cast<Impl*>(self)->*then)(reply, error);
          if (reply) g_variant_unref(reply);
          if (error) g_error_free(error);
        },
        this);
  }

  // Asks the watcher whether a host is registered with it. A watcher can run without any host
  // (a panel's daemon whose panel is gone), and then nothing shows the icon.
  void query_host() {
    call<&Impl::host_answered>(kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                               G_VARIANT_TYPE("(v)"));
  }

  void host_answered(GVariant* reply, const GError* error) {
    gboolean registered = FALSE;
    if (reply) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) registered = g_variant_get_boolean(value);
      g_variant_unref(value);
    }
    if (error) {
      // A watcher that cannot say: the item is registered, so take it as shown.
      kTrayLog.info("the tray's watcher does not say whether a host runs ({})", error->message);
      registered = TRUE;
    }
    if (registered)
      report_host(true);
    else
      no_host("a StatusNotifierWatcher runs, but no host is registered with it");
  }

  void watch_hosts() {
    host_signals = g_dbus_connection_signal_subscribe(
        bus, kWatcherName, kWatcherName, nullptr, "/StatusNotifierWatcher", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*, gpointer self) {
          const std::string_view name(signal);
          if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered")
            static_cast<Impl*>(self)->query_host();
        },
        this, nullptr);
  }

  GVariant* pixmaps() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (!config.rgba.empty()) {
      // The item's pixmaps are ARGB32 in network byte order.
      std::vector<std::uint8_t> argb(config.rgba.size());
      for (std::size_t i = 0; i + 3 < config.rgba.size(); i += 4) {
        argb[i] = config.rgba[i + 3];
        argb[i + 1] = config.rgba[i];
        argb[i + 2] = config.rgba[i + 1];
        argb[i + 3] = config.rgba[i + 2];
      }
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(config.width), static_cast<gint32>(config.height),
                            bytes);
    }
    return g_variant_builder_end(&list);
  }

  GVariant* property(const gchar* name) const {
    const std::string_view p(name);
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(config.id.c_str());
    if (p == "Title") return g_variant_new_string(config.title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string("");
    if (p == "IconPixmap") return pixmaps();
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    if (p == "ToolTip") {
      std::lock_guard lock(mutex);
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps(), tooltip.c_str(), "");
    }
    return nullptr;
  }

  void icon_event(TrayIconEvent::Kind kind, TrayIconEvent::Button button, TrayIconEvent::State state) const {
    if (config.on_icon) config.on_icon(TrayIconEvent{kind, button, state});
  }

  void method(const gchar* name, GDBusMethodInvocation* invocation) {
    const std::string_view m(name);
    using E = TrayIconEvent;
    if (m == "Activate")
      icon_event(E::Kind::click, E::Button::left, E::State::released);
    else if (m == "SecondaryActivate")
      icon_event(E::Kind::click, E::Button::middle, E::State::released);
    else if (m == "ContextMenu")
      icon_event(E::Kind::click, E::Button::right, E::State::pressed);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void register_with_watcher() {
    std::string name;
    {
      std::lock_guard lock(mutex);
      name = bus_name;
    }
    call<&Impl::registered>(kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                            g_variant_new("(s)", name.c_str()));
  }

  void registered(GVariant*, const GError* error) {
    if (error) return no_host(error->message);
    query_host();
  }

  void build_menu() {
    root = dbusmenu_menuitem_new();
    for (const auto& item : config.menu) {
      DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, label_of(item.text).c_str());
      dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
      g_object_set_data_full(G_OBJECT(mi), "shell-item-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem* mi, guint, gpointer self) {
                         auto* impl = static_cast<Impl*>(self);
                         auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "shell-item-id"));
                         if (impl->config.on_menu && id) impl->config.on_menu(id);
                       }),
                       this);
      dbusmenu_menuitem_child_append(root, mi);
      items[item.id] = mi;
      g_object_unref(mi);
    }
    menu_server = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(menu_server, root);
  }

  // On the GLib thread: the menu's own copy of the text, and the exported item's label, which
  // libdbusmenu announces to the host.
  void set_menu_text(const std::string& item_id, std::string text) {
    auto item =
        std::find_if(config.menu.begin(), config.menu.end(), [&](const MenuItem& i) { return i.id == item_id; });
    if (item == config.menu.end()) return;
    item->text = std::move(text);
    if (auto exported = items.find(item_id); exported != items.end())
      dbusmenu_menuitem_property_set(exported->second, DBUSMENU_MENUITEM_PROP_LABEL, label_of(item->text).c_str());
  }

  // libdbusmenu exports /MenuBar only once its own look-up of the bus has come back, some loop
  // iterations after the server is made. A host asks for the menu as soon as the item registers
  // (and anyone may as soon as the name is on the bus), so the name is taken only once the menu
  // answers: asked of ourselves over the bus, retried every few milliseconds for a few seconds.
  static constexpr int kMenuProbes = 500;
  static constexpr guint kMenuProbePauseMs = 10;

  void probe_menu() {
    call<&Impl::menu_probed>(g_dbus_connection_get_unique_name(bus), kMenuPath, "com.canonical.dbusmenu", "GetLayout",
                             g_variant_new("(ii@as)", 0, 0, g_variant_new_strv(nullptr, 0)));
  }

  void menu_probed(GVariant*, const GError* error) {
    if (!error) return publish();
    if (--probes_left <= 0) {
      kTrayLog.warn("the tray menu is not on the bus ({}); the icon is shown without waiting for it", error->message);
      return publish();
    }
    probe_retry = g_timeout_add(
        kMenuProbePauseMs,
        +[](gpointer self) -> gboolean {
          auto* impl = static_cast<Impl*>(self);
          impl->probe_retry = 0;
          impl->probe_menu();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // Takes the item's name and registers with the watcher, now and whenever one appears.
  void publish() {
    std::string name;
    {
      std::lock_guard lock(mutex);
      name = bus_name;
    }
    owner = g_bus_own_name_on_connection(bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                         nullptr);
    // A host that starts later (or restarts) gets the item too.
    watch = g_bus_watch_name_on_connection(
        bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          static_cast<Impl*>(self)->register_with_watcher();
        },
        +[](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<Impl*>(self)->no_host("no StatusNotifierWatcher on the session bus");
        },
        this, nullptr);
    watch_hosts();
  }

  // On the GLib thread.
  void start() {
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      no_host(error ? error->message : "no session bus");
      if (error) g_error_free(error);
      return;
    }
    node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant*,
            GDBusMethodInvocation* invocation, gpointer self) { static_cast<Impl*>(self)->method(name, invocation); },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer self) {
          return static_cast<Impl*>(self)->property(name);
        },
        nullptr,
        {}};
    registration =
        g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &vtable, this, nullptr, &error);
    if (!registration) {
      no_host(error ? error->message : "cannot export the item");
      if (error) g_error_free(error);
      return;
    }
    build_menu();
    {
      std::lock_guard lock(mutex);
      bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++next_item);
    }
    cancel = g_cancellable_new();
    probes_left = kMenuProbes;
    probe_menu();
  }

  void stop() {
    if (cancel) {
      g_cancellable_cancel(cancel);
      g_object_unref(cancel);
    }
    if (probe_retry) g_source_remove(probe_retry);
    if (host_signals) g_dbus_connection_signal_unsubscribe(bus, host_signals);
    if (watch) g_bus_unwatch_name(watch);
    if (owner) g_bus_unown_name(owner);
    if (registration) g_dbus_connection_unregister_object(bus, registration);
    if (menu_server) g_object_unref(menu_server);
    if (root) g_object_unref(root);
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
  }
};

std::expected<std::shared_ptr<Tray>, std::string> Tray::create(TrayConfig config) {
  if (config.id.empty()) return std::unexpected(std::string("a tray icon needs an id"));
  if (config.rgba.size() != static_cast<std::size_t>(config.width) * config.height * 4)
    return std::unexpected(std::string("the tray icon's pixels do not match its size"));
  std::set<std::string> ids;
  for (const auto& item : config.menu)
    if (item.id.empty() || !ids.insert(item.id).second)
      return std::unexpected("invalid menu item id `" + item.id + "`");
  auto impl = std::make_unique<Impl>();
  impl->tooltip = config.tooltip;
  impl->config = std::move(config);
  Impl* raw = impl.get();
  on_glib_thread([raw] { raw->start(); });
  return std::shared_ptr<Tray>(new Tray(std::move(impl)));
}

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Tray::~Tray() {
  Impl* raw = impl_.get();
  on_glib_thread([raw] { raw->stop(); });
}

const std::string& Tray::id() const { return impl_->config.id; }

std::string Tray::tooltip() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tooltip;
}

void Tray::set_tooltip(std::string text) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->tooltip = std::move(text);
  }
  // Emitting a signal is safe from any thread.
  if (impl_->bus && impl_->registration)
    g_dbus_connection_emit_signal(impl_->bus, nullptr, kItemPath, kItemInterface, "NewToolTip", nullptr, nullptr);
}

void Tray::set_menu_text(const std::string& item_id, std::string text) {
  Impl* raw = impl_.get();
  on_glib_thread([raw, &item_id, &text] { raw->set_menu_text(item_id, std::move(text)); });
}

bool Tray::has_host() const { return impl_->host.load() == 1; }

std::string Tray::bus_name() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->bus_name;
}

namespace {
// The app's tray icons; only the UI thread adds, any thread may look up.
struct Trays {
  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<Tray>, std::less<>> by_id;
};
}  // namespace

void add_tray(App& app, std::shared_ptr<Tray> tray) {
  auto trays = app.state<Trays>();
  if (!trays) {
    trays = std::make_shared<Trays>();
    app.manage(trays);
  }
  std::lock_guard lock(trays->mutex);
  trays->by_id[tray->id()] = std::move(tray);
}

std::shared_ptr<Tray> tray_by_id(const App& app, std::string_view id) {
  auto trays = app.state<Trays>();
  if (!trays) return nullptr;
  std::lock_guard lock(trays->mutex);
  auto it = trays->by_id.find(id);
  return it == trays->by_id.end() ? nullptr : it->second;
}

}  // namespace shell::services
