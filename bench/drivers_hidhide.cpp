// HidHide list edits on the file-backed control device: one hide (whitelist check, blacklist
// read-modify-write, flag write) with a blacklist of N entries, and decoding a driver's list.
#include "hidhide/hidhide_client.hpp"

#include "temp_folder.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace hh = vantorel::hidhide;
namespace fs = std::filesystem;

// Measures HidHide work in two ways: list edits through a client opened on a temporary platform
// root, and decoding of a list held purely in memory. Both take their entries from the same
// generator, so list length is the only thing that varies between arguments. The root must exist,
// with its environment set, before a client is opened.
struct PlatformRoot {
  vantorel::testing::TempFolder root{"vantorel-bench"};
  PlatformRoot() {
    fs::create_directories(root / "hidhide");
    ::setenv("VANTOREL_PLATFORM_ROOT", root.path().c_str(), 1);
    ::setenv("VANTOREL_SYSFS_ROOT", root.path().c_str(), 1);
  }
};

std::vector<std::string> devices(int count) {
  std::vector<std::string> list;
  // The number stays at four digits for the sizes used here (i = 0 gives PID_1000, i = 1023 gives
  // PID_2023), so entries are distinct and equally long, and bytes grow in proportion to the
  // count.
  for (int i = 0; i < count; ++i) list.push_back("HID\\VID_1234&PID_" + std::to_string(1000 + i) + "\\7&2a1b3c&0&0000");
  return list;
}

void BM_HideAndUnhide(benchmark::State& state) {
  PlatformRoot root;
  auto client = hh::hidhide_open();
  hh::hidhide_set_list(*client, platform::hidhide::kSetBlacklist, devices(static_cast<int>(state.range(0))));
  // The vendor part differs from every generated entry, so the add meets no duplicate. Removing it
  // at the end of each iteration keeps the list from growing from one iteration to the next.
  const std::string device = "HID\\VID_FFFF&PID_FFFF\\1";
  for (auto _ : state) {
    auto opened = hh::hidhide_open();
    hh::hidhide_add_to_blacklist(*opened, device);
    hh::hidhide_set_active_ioctl(*opened, true);
    hh::hidhide_remove_from_blacklist(*opened, device);
  }
}
BENCHMARK(BM_HideAndUnhide)->Arg(1)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_DecodeList(benchmark::State& state) {
  const auto bytes = hh::encode_list(devices(static_cast<int>(state.range(0))));
  // One unit more than the payload needs, left at zero after the copied text.
  std::u16string units(bytes.size() / 2 + 1, u'\0');
  // Joins byte pairs low byte first: 0x48 then 0x00 becomes 0x0048, the letter H. The i + 1 bound
  // keeps the second read inside the buffer.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units[i / 2] = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
  for (auto _ : state) benchmark::DoNotOptimize(hh::decode_list(units));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeList)->Arg(64)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
