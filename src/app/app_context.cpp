#include "app/app_context.hpp"

namespace vantorel {

shell::Context build_app_context() {
  shell::Context context;
  context.identifier = "com.vantorel.app";
  context.product_name = "Vantorel";
  context.version = "0.1.0";
  shell::WindowConfig main;
  main.label = "main";
  main.title = "Vantorel";
  main.width = 1280;
  main.height = 800;
  context.windows.push_back(main);
  return context;
}

}  // namespace vantorel
