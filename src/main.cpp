#include "app/startup.hpp"

// Written at build time from the front end's build (shell/tools/asset_pack).
const shell::EmbeddedAssets& vantorel_embedded_assets();

int main(int argc, char** argv) { return vantorel::run(argc, argv, vantorel_embedded_assets()); }
