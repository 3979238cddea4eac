# The front end's build (ui/ to ui/dist) as part of the CMake build. It runs `npm ci` when the
# lock file is newer than the installed packages and `npm run build` when a source, the page's
# configuration or the lock file changed; `vantorel_ui` is the target that others depend on.
set(VANTOREL_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(VANTOREL_UI_DIST ${VANTOREL_UI_DIR}/dist)

find_program(NPM_EXECUTABLE npm)
if(NOT NPM_EXECUTABLE)
  message(FATAL_ERROR "npm is missing: the front end in ui/ is built with Node.js and npm "
                      "(scripts/deps.sh installs them, or install Debian's nodejs and npm)")
endif()

# npm ci rewrites node_modules/.package-lock.json, so its time stamp follows the lock file.
set(ui_installed ${VANTOREL_UI_DIR}/node_modules/.package-lock.json)
add_custom_command(
  OUTPUT ${ui_installed}
  COMMAND ${NPM_EXECUTABLE} ci --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${ui_installed}
  DEPENDS ${VANTOREL_UI_DIR}/package-lock.json ${VANTOREL_UI_DIR}/package.json
  WORKING_DIRECTORY ${VANTOREL_UI_DIR}
  COMMENT "Installing the front end's packages (npm ci in ui/)"
  VERBATIM)

# Its tests too: the build type-checks them.
file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS
  ${VANTOREL_UI_DIR}/src/*
  ${VANTOREL_UI_DIR}/public/*)
file(GLOB ui_settings CONFIGURE_DEPENDS
  ${VANTOREL_UI_DIR}/index.html
  ${VANTOREL_UI_DIR}/*.config.*
  ${VANTOREL_UI_DIR}/tsconfig*.json)

set(ui_stamp ${CMAKE_BINARY_DIR}/ui_dist.stamp)
add_custom_command(
  OUTPUT ${ui_stamp}
  COMMAND ${NPM_EXECUTABLE} run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch ${ui_stamp}
  DEPENDS ${ui_installed} ${ui_sources} ${ui_settings} ${PROJECT_SOURCE_DIR}/config/app.json
  WORKING_DIRECTORY ${VANTOREL_UI_DIR}
  COMMENT "Building the front end (npm run build in ui/)"
  USES_TERMINAL
  VERBATIM)
add_custom_target(vantorel_ui DEPENDS ${ui_stamp})
