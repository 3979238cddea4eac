# The front end's build (ui/ to ui/dist) as part of the CMake build. Its packages come from
# scripts/ui_packages.sh, which every build runs and which installs them only when
# ui/package-lock.json changed (never under a build that uses them); `npm run build` runs when a
# source, the page's configuration or the lock file changed. `vantorel_ui` is the target that
# others depend on.
set(VANTOREL_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(VANTOREL_UI_DIST ${VANTOREL_UI_DIR}/dist)

find_program(NPM_EXECUTABLE npm)
if(NOT NPM_EXECUTABLE)
  message(FATAL_ERROR "npm is missing: the front end in ui/ is built with Node.js and npm "
                      "(scripts/deps.sh installs them, or install Debian's nodejs and npm)")
endif()

# Every build folder shares the one ui/node_modules, so the decision is the script's, not each
# folder's: it costs a checksum when nothing changed.
add_custom_target(vantorel_ui_packages
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/ui_packages.sh ui
  COMMENT "Checking the front end's packages (ui/node_modules)"
  VERBATIM)

# Its tests too: the build type-checks them.
file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS
  ${VANTOREL_UI_DIR}/src/*
  ${VANTOREL_UI_DIR}/public/*)
file(GLOB ui_settings CONFIGURE_DEPENDS
  ${VANTOREL_UI_DIR}/index.html
  ${VANTOREL_UI_DIR}/*.config.*
  ${VANTOREL_UI_DIR}/tsconfig*.json)

# The record types the native libraries generate (VantorelRecords.cmake): a page built against
# others would not be checked against what the program writes.
get_property(ui_modules GLOBAL PROPERTY VANTOREL_UI_MODULES)
get_property(ui_module_targets GLOBAL PROPERTY VANTOREL_UI_MODULE_TARGETS)

set(ui_stamp ${CMAKE_BINARY_DIR}/ui_dist.stamp)
add_custom_command(
  OUTPUT ${ui_stamp}
  COMMAND ${NPM_EXECUTABLE} run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch ${ui_stamp}
  DEPENDS ${ui_sources} ${ui_settings} ${ui_modules} ${VANTOREL_UI_DIR}/package.json ${VANTOREL_UI_DIR}/package-lock.json
          ${PROJECT_SOURCE_DIR}/config/app.json
  WORKING_DIRECTORY ${VANTOREL_UI_DIR}
  COMMENT "Building the front end (npm run build in ui/)"
  USES_TERMINAL
  VERBATIM)
add_custom_target(vantorel_ui DEPENDS ${ui_stamp})
add_dependencies(vantorel_ui vantorel_ui_packages ${ui_module_targets})
