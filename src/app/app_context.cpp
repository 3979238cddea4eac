#include "app/app_context.hpp"

#include "app/default_icon.hpp"

#include "platform/paths.hpp"
#include "shell/acl.hpp"

#include <cctype>
#include <map>

namespace vantorel {

namespace {

constexpr std::string_view kOriginPlaceholder = "${WEB_SERVICE_ORIGIN}";

// The capability names the web service by a placeholder: its HTTP scope follows the origin in
// force for this run.
void put_origin(shell::json& value, std::string_view origin) {
  if (value.is_string()) {
    auto text = value.get<std::string>();
    for (auto at = text.find(kOriginPlaceholder); at != std::string::npos; at = text.find(kOriginPlaceholder, at))
      text.replace(at, kOriginPlaceholder.size(), origin);
    value = std::move(text);
  } else if (value.is_structured()) {
    for (auto& child : value) put_origin(child, origin);
  }
}

std::shared_ptr<const shell::Acl> build_access(std::string_view origin) {
  auto manifests = shell::parse_json(access_manifests_json());
  auto capability = shell::parse_json(access_capability_json());
  if (!manifests || !capability) shell::fatal("the built-in access data does not parse");
  put_origin(*capability, origin);
  auto resolved = shell::acl::resolve(*manifests, *capability);
  if (!resolved) shell::fatal("the built-in access data does not resolve: " + resolved.error());
  return std::make_shared<shell::acl::ResolvedAcl>(std::move(*resolved));
}

// Each plug-in's script attaches itself to the one global object of the shell's own script. The
// last one hands the page the settings it must know before its own script runs.
std::vector<std::string> init_scripts(std::string_view origin) {
  std::vector<std::string> scripts = {
      "Object.defineProperty(window, '__VANTOREL__', {value: {}, configurable: false});"};
  for (const char* name : {"autostart", "deepLink", "http", "opener", "shell", "updater"})
    scripts.push_back(std::string("window.__VANTOREL__.") + name + " = {};");
  const shell::json settings = {{"webServiceOrigin", origin}};
  scripts.push_back("Object.defineProperty(window, '__VANTOREL_CONFIG__', {value: Object.freeze(" +
                    shell::to_text(settings) + "), configurable: false, writable: false});");
  return scripts;
}

// The window's notice when its page cannot be drawn, in each language the page offers but
// English, which is the shell's own.
std::map<std::string, shell::PageFailedNotice, std::less<>> page_failed_notices() {
  return {
      {"pt",
       {"Esta janela parou de funcionar",
        "A página dela foi encerrada duas vezes em pouco tempo e não pode ser exibida. O que ela mostrava por "
        "último não está mais atualizado. O programa continua em execução.",
        "_Recarregar a janela"}},
      {"es",
       {"Esta ventana dejó de funcionar",
        "Su página se cerró dos veces en poco tiempo y no se puede mostrar. Lo último que mostró ya no está al "
        "día. El programa sigue funcionando.",
        "_Recargar la ventana"}},
      {"fr",
       {"Cette fenêtre ne fonctionne plus",
        "Sa page s'est arrêtée deux fois en peu de temps et ne peut pas être affichée. Ce qu'elle montrait en "
        "dernier n'est plus à jour. Le programme lui-même continue de fonctionner.",
        "_Recharger la fenêtre"}},
      {"de",
       {"Dieses Fenster funktioniert nicht mehr",
        "Seine Seite wurde zweimal kurz hintereinander beendet und kann nicht angezeigt werden. Was es zuletzt "
        "zeigte, ist nicht mehr aktuell. Das Programm selbst läuft weiter.",
        "Fenster _neu laden"}},
      {"it",
       {"Questa finestra ha smesso di funzionare",
        "La sua pagina si è chiusa due volte in poco tempo e non può essere mostrata. Ciò che mostrava per "
        "ultimo non è più aggiornato. Il programma continua a funzionare.",
        "_Ricarica la finestra"}},
      {"nl",
       {"Dit venster werkt niet meer",
        "De pagina is twee keer kort na elkaar gestopt en kan niet worden getoond. Wat het venster als laatste "
        "toonde, is niet meer actueel. Het programma zelf blijft draaien.",
        "Venster opnieuw _laden"}},
      {"ja",
       {"このウィンドウは動作を停止しました",
        "ページが短い間に2回終了したため、表示できません。最後に表示されていた内容は最新ではありません。"
        "プログラム自体は動作を続けています。",
        "ウィンドウを再読み込み(_R)"}},
      {"id",
       {"Jendela ini berhenti bekerja",
        "Halamannya berhenti dua kali dalam waktu singkat dan tidak dapat ditampilkan. Yang terakhir "
        "ditampilkannya sudah tidak terkini. Programnya sendiri tetap berjalan.",
        "_Muat ulang jendela"}},
  };
}

}  // namespace

std::optional<std::string> parse_origin(std::string_view text) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const auto scheme = lower(text.substr(0, sep));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  auto rest = text.substr(sep + 3);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  // Host and port only: a path, query, fragment or user name would not be an origin.
  std::string_view host = rest, port;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, close + 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return std::nullopt;
      port = rest.substr(close + 2);
      if (port.empty()) return std::nullopt;
    }
    for (char c : host.substr(1, host.size() - 2))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return std::nullopt;
  } else {
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    for (char c : host)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return std::nullopt;
  }
  if (host.empty() || host == "[]" || port.size() > 5) return std::nullopt;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  if (!port.empty() && (std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535))
    return std::nullopt;
  return scheme + "://" + lower(host) + (port.empty() ? "" : ":" + std::string(port));
}

shell::Context build_app_context(const shell::EmbeddedAssets& assets) {
  return build_app_context(assets, web_service_origin());
}

shell::Context build_app_context(const shell::EmbeddedAssets& assets, std::string_view web_service_origin) {
  shell::Context context;
  // The names the page, the desktop and the scripts know the program by.
  context.names.uri_scheme = "vantorel-app";
  context.names.js_global = "__vantorel";
  context.names.message_handler = "vantorel";
  context.names.data_folder = platform::paths::roaming_data_dir() / "vantorel";
  context.names.env_prefix = "VANTOREL_";
  context.names.client_header = "X-Vantorel-Client";
  context.identifier = "app.vantorel";
  context.product_name = "Vantorel";
  context.version = std::string(app_version());

  shell::WindowConfig main;
  main.label = "main";
  main.title = "Vantorel";
  main.url = "index.html";
  main.width = 800;
  main.height = 700;
  main.min_width = 480;
  main.min_height = 580;
  main.max_width = 1200;
  main.center = true;
  main.maximizable = false;
  // The page's background (--color-bg): the window shows it from its first frame, where it
  // showed the toolkit's light grey for a second or more, all that a --minimized start shows.
  main.background_color = "#0a0a0e";
  // The page is dark whatever the desktop's theme: the toolkit's menus and notices in it too.
  main.theme = "dark";
  context.windows.push_back(main);

  context.dev_url = "http://localhost:5299/";
  context.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                        "icons/icon.ico"};
  auto semver = shell::parse_semver(context.version);
  if (!semver) shell::fatal("the built-in version does not parse");
  context.package = {"Vantorel",
                     context.version,
                     *semver,
                     "Vantorel Team",
                     "Vantorel - Transform any USB device into a virtual controller",
                     "desktop-vantorel"};
  context.plugins = {
      {"shell", {{"open", true}}},
      {"deep-link", {{"desktop", {{"schemes", {"vantorel"}}}}}},
  };
  context.init_scripts = init_scripts(web_service_origin);
  context.page_failed_notices = page_failed_notices();
  context.acl = build_access(web_service_origin);
  // The table lives for the whole run; the context only refers to it.
  context.assets = std::shared_ptr<const shell::Assets>(&assets, [](const shell::Assets*) {});
  context.icon_rgba.assign(kDefaultIcon.begin(), kDefaultIcon.end());
  context.icon_width = 32;
  context.icon_height = 32;
  return context;
}

}  // namespace vantorel
