// The desktop's Secret Service through libsecret. Before each operation the session bus is asked
// whether anything serves "org.freedesktop.secrets" (running or activatable), so that a desktop
// without one is told apart, quickly, from a service that answered with a failure.
#include "platform/credentials.hpp"
#include "shell/try.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

namespace platform::credentials {

namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";
// Limits the wait for one reply. service_present asks its second question only if the first was
// answered, so a silent bus costs one wait of 5000 ms and not two.
constexpr int kBusTimeoutMs = 5000;

// Holds the error slot that GLib fills and frees it on every return path. GLib wants the slot null
// when a call begins, so one owner may serve several calls only while none of them has failed.
struct GErrorOwner {
  GError* error = nullptr;
  ~GErrorOwner() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error && error->message ? error->message : "unknown error"; }
};

// The bus's "no one is there" errors: another store may be tried.
bool means_unavailable(const GError* e) {
  if (!e) return false;
  // Code numbers have a meaning only within their domain, so the domain is compared first. Any
  // other bus error, such as a denied access, falls to the default and stays a real failure.
  if (e->domain == G_DBUS_ERROR) switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND: return true;
      default: return false;
    }
  return g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) || g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CLOSED);
}

// The flag set here steers DesktopStore: when it is true the files may answer instead, when it is
// false the failure itself is reported.
Error from_gerror(const GErrorOwner& e, std::string_view doing) {
  return Error{means_unavailable(e.error), std::string(doing) + ": " + e.text()};
}

// A null reply means that e holds the reason; any other reply is the caller's to unref. Floating
// args are taken over by the call, so the callers do not free them.
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type, GErrorOwner& e) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs,
                                     nullptr, &e.error);
}

// False means either that nobody owns the name or that the bus gave no answer; only e.error tells
// the two apart.
bool service_running(GDBusConnection* bus, GErrorOwner& e) {
  GVariant* reply = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", kSecretsName), "(b)", e);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

bool service_activatable(GDBusConnection* bus, GErrorOwner& e) {
  GVariant* reply = ask_bus(bus, "ListActivatableNames", nullptr, "(as)", e);
  if (!reply) return false;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  bool found = false;
  // The "&s" format lends a pointer into the reply's own data, so the name has to be compared
  // before the reply is let go.
  const gchar* name = nullptr;
  while (!found && g_variant_iter_next(names, "&s", &name)) found = std::string_view(name) == kSecretsName;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

std::expected<void, Error> service_present() {
  GErrorOwner e;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e.error);
  if (!bus) return std::unexpected(Error{true, "no session bus: " + e.text()});
  // The test of e.error keeps a failed first call from being followed by a second one with a
  // filled error slot. A service that is merely activatable counts as present, since the bus
  // starts it on the first real request.
  const bool present = service_running(bus, e) || (!e.error && service_activatable(bus, e));
  g_object_unref(bus);
  if (present) return {};
  if (e.error) return std::unexpected(Error{true, "the session bus did not answer: " + e.text()});
  return std::unexpected(Error{true, "no Secret Service on the session bus"});
}

// Each operation checks the name, then the bus, then makes one blocking libsecret call. The name
// comes first so that a bad one is never reported as unavailable, which would make DesktopStore
// try the files with it.
class SecretServiceStore final : public Store {
 public:
  // For "app.test" the schema is called "app.test.Credential". The schema keeps a bare pointer
  // into schema_name_, so that string must stay unchanged for as long as the store lives.
  explicit SecretServiceStore(std::string application)
      : application_(std::move(application)), schema_name_(application_ + ".Credential") {
    schema_.name = schema_name_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The null name ends the attribute list for libsecret.
    schema_.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }

  std::expected<void, Error> save(std::string_view name, std::string_view secret) override {
    if (!valid_name(name)) return std::unexpected(Error{false, "invalid secret name"});
    VANTOREL_TRY(service_present());
    Attributes attrs(application_, name);
    const std::string label = application_ + " " + std::string(name);
    const std::string text(secret);
    GErrorOwner e;
    if (!secret_password_storev_sync(&schema_, attrs.table, SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                     nullptr, &e.error))
      return std::unexpected(from_gerror(e, "the Secret Service did not store the secret"));
    return {};
  }

  std::expected<std::optional<std::string>, Error> load(std::string_view name) override {
    if (!valid_name(name)) return std::unexpected(Error{false, "invalid secret name"});
    VANTOREL_TRY(service_present());
    Attributes attrs(application_, name);
    GErrorOwner e;
    // Null has two meanings here: with an error the lookup failed, without one there is no such
    // item, which is a success with an empty optional.
    gchar* found = secret_password_lookupv_sync(&schema_, attrs.table, nullptr, &e.error);
    if (e.error) return std::unexpected(from_gerror(e, "the Secret Service did not give the secret"));
    if (!found) return std::optional<std::string>{};
    std::optional<std::string> secret{std::string(found)};
    // The buffer is libsecret's and goes back through its own function, which clears the memory
    // before freeing it.
    secret_password_free(found);
    return secret;
  }

  std::expected<void, Error> erase(std::string_view name) override {
    if (!valid_name(name)) return std::unexpected(Error{false, "invalid secret name"});
    VANTOREL_TRY(service_present());
    Attributes attrs(application_, name);
    GErrorOwner e;
    // False without an error means there was nothing to remove.
    secret_password_clearv_sync(&schema_, attrs.table, nullptr, &e.error);
    if (e.error) return std::unexpected(from_gerror(e, "the Secret Service did not remove the secret"));
    return {};
  }

 private:
  struct Attributes {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    Attributes(const std::string& application, std::string_view name) {
      g_hash_table_insert(table, g_strdup("application"), g_strdup(application.c_str()));
      // A string_view need not end in a null character, so the length is passed along. The table
      // owns both copies and frees them through the two g_free arguments.
      g_hash_table_insert(table, g_strdup("name"), g_strndup(name.data(), name.size()));
    }
    ~Attributes() { g_hash_table_unref(table); }
  };

  // The order of these members matters: schema_name_ is built from application_, and so must be
  // declared after it.
  std::string application_;
  std::string schema_name_;
  SecretSchema schema_{};
};

class DesktopStore final : public Store {
 public:
  DesktopStore(std::unique_ptr<Store> service, std::unique_ptr<Store> files)
      : service_(std::move(service)), files_(std::move(files)) {}

  std::expected<void, Error> save(std::string_view name, std::string_view secret) override {
    auto saved = service_->save(name, secret);
    if (!saved && saved.error().unavailable) return files_->save(name, secret);
    VANTOREL_TRY(saved);
    // The service holds it now; an older copy in the files must not outlive it, or the next load
    // would take that copy for the newer one. One that cannot be removed is made the same.
    if (files_->erase(name)) return {};
    if (auto same = files_->save(name, secret); !same)
      return std::unexpected(Error{false, "an older copy in the files could not be removed: " + same.error().message});
    return {};
  }

  // The files are asked first because a copy there is taken for the newer one. A file copy that
  // cannot be read does not end the load; the service may still have the secret.
  std::expected<std::optional<std::string>, Error> load(std::string_view name) override {
    auto in_files = files_->load(name);
    if (in_files && *in_files) {
      // Saved while the service was away, so newer than the service's: it moves there once the
      // service answers, and stays in the files until then.
      if (service_->save(name, **in_files)) (void)files_->erase(name);
      return in_files;
    }
    auto found = service_->load(name);
    if (found && *found) return found;
    if (!found && !found.error().unavailable) return found;
    // The service is away or holds nothing, so the files' result stands: an empty optional if they
    // had none, or their error if the copy was unreadable.
    return in_files;
  }

  // Both stores are told to erase before either result is looked at, so a failure in one does not
  // leave the other's copy in place.
  std::expected<void, Error> erase(std::string_view name) override {
    auto from_service = service_->erase(name);
    auto from_files = files_->erase(name);
    if (!from_service && !from_service.error().unavailable) return from_service;
    return from_files;
  }

  std::vector<std::string> remove_leftovers() override { return files_->remove_leftovers(); }

 private:
  std::unique_ptr<Store> service_;
  std::unique_ptr<Store> files_;
};

}  // namespace

std::unique_ptr<Store> secret_service_store(std::string application) {
  return std::make_unique<SecretServiceStore>(std::move(application));
}

std::unique_ptr<Store> desktop_store(std::string application, fs::path folder) {
  // Both stores get the name; neither argument may be moved from before the other is made.
  auto service = secret_service_store(application);
  auto files = encrypted_file_store(std::move(folder), std::move(application));
  return desktop_store(std::move(service), std::move(files));
}

std::unique_ptr<Store> desktop_store(std::unique_ptr<Store> service, std::unique_ptr<Store> files) {
  return std::make_unique<DesktopStore>(std::move(service), std::move(files));
}

}  // namespace platform::credentials
