// The six driver commands.
#include "commands/bodies.hpp"
#include "driver_setup/driver_detection.hpp"
#include "driver_setup/driver_install.hpp"
#include "driver_setup/driver_pages.hpp"

namespace vantorel::commands {
namespace {

namespace ds = vantorel::driver_setup;

// Works for any result type because the success value is never read: a failure becomes a JSON
// string error, a success returns `value`, which stays a default-constructed JSON when the caller
// passes none.
template <class T>
shell::Reply reply(const std::expected<T, std::string>& result, shell::json value = {}) {
  if (!result) return std::unexpected(shell::json(result.error()));
  return value;
}

// The kept vJoy installer among the program's resources; none when the folder is unknown.
std::optional<std::filesystem::path> vjoy_resource_path(const ds::InstallSettings& settings) {
  auto folder = ds::resources_folder();
  if (!folder) return std::nullopt;
  return *folder / settings.vjoy.kept_file_name;
}

}  // namespace

shell::Reply drivers_check_status() { return ds::to_json(ds::driver_status()); }

// Does not go through reply(), since the fresh driver status inside the successful result has to
// reach the caller.
shell::Reply drivers_install_all(shell::App&) {
  const ds::InstallSettings settings = ds::load_install_settings();
  auto status = ds::install_all(vjoy_resource_path(settings), settings);
  if (!status) return std::unexpected(shell::json(status.error()));
  return ds::to_json(*status);
}

// The settings are loaded on each call, so an edited "downloads.json" counts from the next command
// on.
shell::Reply drivers_install_vjoy(shell::App&) {
  const ds::InstallSettings settings = ds::load_install_settings();
  return reply(ds::install_vjoy(vjoy_resource_path(settings), settings));
}

// Takes no resource path: install_hidhide builds its own from the resources folder.
shell::Reply drivers_install_hidhide() { return reply(ds::install_hidhide(ds::load_install_settings())); }

shell::Reply drivers_open_download_page(const std::string& driver) { return reply(ds::open_download_page(driver)); }

shell::Reply drivers_open_vjoy_config() { return reply(ds::open_vjoy_config()); }

}  // namespace vantorel::commands
