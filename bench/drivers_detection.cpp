// One full driver status ("drivers_check_status"): registry view, file tests, the control
// device and the "pnputil" stand-in, with nothing installed and with everything installed.
#include "driver_setup/driver_detection.hpp"

#include "temp_folder.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Builds a throwaway platform root in a temporary folder, points the environment at it and times
// repeated driver status calls against it. The constructor sets the variables before any status
// call, and driver files, when wanted, are written before the timed loop starts. The calls
// themselves therefore run against a tree that the benchmark no longer changes.
struct PlatformRoot {
  vantorel::testing::TempFolder root{"vantorel-bench"};
  PlatformRoot() {
    ::setenv("VANTOREL_PLATFORM_ROOT", root.path().c_str(), 1);
    ::setenv("VANTOREL_SYSFS_ROOT", root.path().c_str(), 1);
    ::setenv("VANTOREL_UDEV_RULES_DIR", root.path().c_str(), 1);
    ::setenv("VANTOREL_VJOY_BACKEND", "memory", 1);
  }
  // Parent folders come first because an ofstream does not create them. Existing content is
  // replaced, and leaving content out gives an empty file.
  void file(const fs::path& relative, const std::string& content = {}) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << content;
  }
};

void BM_DriverStatus(benchmark::State& state) {
  PlatformRoot root;
  // Arg(0) leaves the root empty, while Arg(1) writes four files: three registry keys, each a
  // folder whose values.json maps a value name to its type and data, and one library file whose
  // presence is all it offers, since it has no content.
  if (state.range(0) != 0) {
    root.file(
        "registry/HKLM/SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/{8E31F76F-74C3-47F1-9550-E041EEDC5FBB}_is1/"
        "values.json",
        R"({"DisplayVersion": {"type": "REG_SZ", "data": "2.2.2.0"}})");
    root.file("registry/HKCR/Installer/Dependencies/NSS.Drivers.HidHide.x64/values.json",
              R"({"Version": {"type": "REG_SZ", "data": "1.5.230"}})");
    root.file("registry/HKLM/SOFTWARE/Nefarius Software Solutions e.U./ViGEm Bus Driver/values.json",
              R"({"Version": {"type": "REG_SZ", "data": "1.22"}})");
    root.file("drive_c/Program Files/vJoy/x64/libvJoyInterface.so");
  }
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::driver_setup::driver_status());
}
BENCHMARK(BM_DriverStatus)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
