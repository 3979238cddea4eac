#include "app/app_context.hpp"

#include "app/default_icon.hpp"

#include <shell/acl.hpp>

namespace vantorel {

namespace {

std::shared_ptr<const shell::Acl> build_access() {
  auto manifests = shell::parse_json(access_manifests_json());
  auto capability = shell::parse_json(access_capability_json());
  if (!manifests || !capability) shell::fatal("the built-in access data does not parse");
  auto resolved = shell::acl::resolve(*manifests, *capability);
  if (!resolved) shell::fatal("the built-in access data does not resolve: " + resolved.error());
  return std::make_shared<shell::acl::ResolvedAcl>(std::move(*resolved));
}

// Each plug-in's script attaches itself to the one global object of the shell's own script.
std::vector<std::string> init_scripts() {
  std::vector<std::string> scripts = {"Object.defineProperty(window, '__VANTOREL__', {value: {}, configurable: false});"};
  for (const char* name : {"autostart", "deepLink", "http", "opener", "shell", "updater"})
    scripts.push_back(std::string("window.__VANTOREL__.") + name + " = {};");
  return scripts;
}

}  // namespace

shell::Context build_app_context(const shell::EmbeddedAssets& assets) {
  shell::Context context;
  context.identifier = "app.vantorel";
  context.product_name = "Vantorel";
  context.version = "0.4.48";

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
  context.windows.push_back(main);

  context.dev_url = "http://localhost:5299/";
  context.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  auto semver = shell::parse_semver(context.version);
  if (!semver) shell::fatal("the built-in version does not parse");
  context.package = {"Vantorel", context.version, *semver, "Vantorel Team",
                     "Vantorel - Transform any USB device into a virtual controller", "desktop-vantorel"};
  context.plugins = {
      {"shell", {{"open", true}}},
      {"deep-link", {{"desktop", {{"schemes", {"vantorel"}}}}}},
  };
  context.init_scripts = init_scripts();
  context.acl = build_access();
  // The table lives for the whole run; the context only refers to it.
  context.assets = std::shared_ptr<const shell::Assets>(&assets, [](const shell::Assets*) {});
  context.icon_rgba.assign(kDefaultIcon.begin(), kDefaultIcon.end());
  context.icon_width = 32;
  context.icon_height = 32;
  return context;
}

}  // namespace vantorel
