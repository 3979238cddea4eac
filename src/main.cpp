#include "app/startup.hpp"

#include <utility>

#if VANTOREL_HAVE_WINDOW
#include "shell/gtk.hpp"
#endif

// Written at build time from the front end's build (shell/tools/asset_pack).
const shell::EmbeddedAssets& vantorel_embedded_assets();

int main(int argc, char** argv) {
#if VANTOREL_HAVE_WINDOW
  shell::BackendFactory window = shell::gtk::backend();
#else
  shell::BackendFactory window;  // built without GTK: the loopback host serves alone
#endif
  return vantorel::run(argc, argv, vantorel_embedded_assets(), std::move(window));
}
