// The built libvJoyInterface.so, loaded as the program loads it, with the memory backend: its
// exports, device ownership and what its writes leave in the shared state file.
#include "uinput_codes.hpp"

#include "platform/vjoy.hpp"

#include "built_path.hpp"
#include "temp_folder.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace pv = platform::vjoy;

namespace {

// The library reads its backend and state file once, on its first call; set both before any
// test runs, in a folder of this process's own, removed when the process ends.
const vantorel::testing::TempFolder temp_dir("vjoy-lib");

const std::filesystem::path kStateFile = [] {
  auto file = temp_dir / "vjoy.state";
  ::setenv("VANTOREL_VJOY_BACKEND", "memory", 1);
  ::setenv("VANTOREL_VJOY_STATE", file.c_str(), 1);
  return file;
}();

struct Api {
  pv::Library library;
  std::int32_t (*enabled)();
  std::int32_t (*status)(std::uint32_t);
  std::int32_t (*acquire)(std::uint32_t);
  void (*relinquish)(std::uint32_t);
  std::int32_t (*reset)(std::uint32_t);
  std::int32_t (*axis_exist)(std::uint32_t, std::uint32_t);
  std::int32_t (*button_number)(std::uint32_t);
  std::int32_t (*set_axis)(std::int32_t, std::uint32_t, std::uint32_t);
  std::int32_t (*set_button)(std::int32_t, std::uint32_t, std::uint8_t);
  std::int32_t (*owner_pid)(std::uint32_t);
};

template <class F>
void bind(const pv::Library& library, const char* name, F& out) {
  auto address = library.symbol(name);
  ASSERT_TRUE(address.has_value()) << address.error();
  out = reinterpret_cast<F>(*address);
}

// The library at `path`, its entry points bound.
void load(const std::filesystem::path& path, std::optional<Api>& api) {
  auto library = pv::Library::open(path.string());
  ASSERT_TRUE(library.has_value()) << library.error();
  api.emplace(Api{std::move(*library)});
  auto& l = api->library;
  bind(l, "vJoyEnabled", api->enabled);
  bind(l, "GetVJDStatus", api->status);
  bind(l, "AcquireVJD", api->acquire);
  bind(l, "RelinquishVJD", api->relinquish);
  bind(l, "ResetVJD", api->reset);
  bind(l, "GetVJDAxisExist", api->axis_exist);
  bind(l, "GetVJDButtonNumber", api->button_number);
  bind(l, "SetAxis", api->set_axis);
  bind(l, "SetBtn", api->set_button);
  bind(l, "GetOwnerPid", api->owner_pid);
}

class VJoyLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    auto mapping = pv::StateMapping::open(kStateFile);
    ASSERT_TRUE(mapping.has_value()) << mapping.error();
    state_.emplace(std::move(*mapping));
    pv::write_default_state(state());
    load(vantorel::testing::built_path(VJOY_LIBRARY_FILE), api_);
  }

  // The library as a program starting now finds it: a copy of its own, which starts afresh where
  // the one loaded already keeps what it set up on its first call.
  void load_next_program(std::optional<Api>& next) { load(copy_library(), next); }

  // A copy of the library that no process has loaded yet.
  static std::filesystem::path copy_library() {
    static int copies = 0;
    const auto copy = temp_dir / ("libvJoyInterface-" + std::to_string(++copies) + ".so");
    std::filesystem::copy_file(vantorel::testing::built_path(VJOY_LIBRARY_FILE), copy);
    return copy;
  }

  // The library stays loaded from one test to the next, as in the program: what a test acquired
  // is given back.
  void TearDown() override {
    if (api_)
      for (std::uint32_t id = 1; id <= pv::kMaxDevices; ++id) api_->relinquish(id);
  }

  pv::StateFile& state() { return state_->state(); }
  pv::DeviceSlot& device(int id) { return state().devices[id - 1]; }
  Api& api() { return *api_; }

  std::optional<pv::StateMapping> state_;
  std::optional<Api> api_;
};

TEST_F(VJoyLibrary, ExportsEveryEntryPointWithCLinkage) {
  for (auto name : pv::kEntryPoints) EXPECT_TRUE(api().library.symbol(std::string(name).c_str()).has_value()) << name;
  // Internals stay hidden: only the published names are exported.
  EXPECT_FALSE(api().library.symbol("_ZN8platform4vjoy19write_default_stateERNS0_9StateFileE").has_value());
}

TEST_F(VJoyLibrary, DeviceStatusFollowsTheStateFile) {
  device(2).configured = 1;
  device(2).owner_pid = 1;  // init: always alive, never this process
  device(3).configured = 1;
  device(3).owner_pid = 0x7ffffff0;  // no such process: a program that ended without releasing
  struct Case {
    std::uint32_t id;
    pv::DeviceStatus expected;
  };
  for (auto [id, expected] :
       {Case{1, pv::DeviceStatus::free}, Case{2, pv::DeviceStatus::busy}, Case{3, pv::DeviceStatus::free},
        Case{4, pv::DeviceStatus::missing}, Case{0, pv::DeviceStatus::unknown}, Case{17, pv::DeviceStatus::unknown}})
    EXPECT_EQ(api().status(id), static_cast<std::int32_t>(expected)) << "device " << id;
  EXPECT_EQ(api().acquire(2), 0);
  EXPECT_EQ(api().acquire(3), 1);  // a stale owner is taken over
  EXPECT_EQ(device(3).owner_pid, ::getpid());
}

// What the state holds of a device belongs to its last owner, perhaps one that crashed with a
// button down: a new owner starts released, the axes where a reset puts them.
TEST_F(VJoyLibrary, ANewOwnerStartsReleased) {
  device(1).owner_pid = 0x7ffffff0;  // no such process
  device(1).buttons[0] = 0b101;
  device(1).axes[0] = 32768;
  device(1).axes[6] = 32768;
  ASSERT_EQ(api().acquire(1), 1);
  EXPECT_EQ(device(1).buttons[0], 0u);
  EXPECT_EQ(device(1).axes[0], pv::reset_axis_value(0x30));
  EXPECT_EQ(device(1).axes[6], pv::reset_axis_value(0x36));
  // Acquiring what this process already owns changes nothing.
  ASSERT_EQ(api().set_button(1, 1, 2), 1);
  ASSERT_EQ(api().acquire(1), 1);
  EXPECT_EQ(device(1).buttons[0], 0b10u);
}

TEST_F(VJoyLibrary, AcquiredDeviceTakesWritesAndReleaseFreesIt) {
  EXPECT_EQ(api().set_axis(100, 1, 0x30), 0) << "writes need ownership";
  ASSERT_EQ(api().acquire(1), 1);
  EXPECT_EQ(api().status(1), static_cast<std::int32_t>(pv::DeviceStatus::owned));
  EXPECT_EQ(api().owner_pid(1), ::getpid());
  EXPECT_EQ(api().acquire(1), 1) << "acquiring an owned device again succeeds";

  EXPECT_EQ(api().set_axis(32768, 1, 0x37), 1);
  EXPECT_EQ(api().set_axis(1, 1, 0x30), 1);
  EXPECT_EQ(api().set_axis(5, 1, 0x38), 0) << "no such axis";
  EXPECT_EQ(device(1).axes[7], 32768);
  EXPECT_EQ(device(1).axes[0], 1);
  EXPECT_EQ(device(1).axis_writes[7], 1u);

  EXPECT_EQ(api().set_button(1, 1, 1), 1);
  EXPECT_EQ(api().set_button(1, 1, 32), 1);
  EXPECT_EQ(api().set_button(1, 1, 33), 0) << "beyond the configured 32 buttons";
  EXPECT_EQ(api().set_button(1, 1, 0), 0) << "buttons count from 1";
  EXPECT_EQ(device(1).buttons[0], 0x8000'0001u);
  EXPECT_EQ(api().set_button(0, 1, 1), 1);
  EXPECT_EQ(device(1).buttons[0], 0x8000'0000u);

  EXPECT_EQ(api().reset(1), 1);
  EXPECT_EQ(device(1).buttons[0], 0u);
  EXPECT_EQ(device(1).resets, 1u);

  api().relinquish(1);
  EXPECT_EQ(device(1).owner_pid, 0);
  EXPECT_EQ(api().status(1), static_cast<std::int32_t>(pv::DeviceStatus::free));
  EXPECT_EQ(api().set_axis(100, 1, 0x30), 0);
}

// A program killed while it held its device (kill -9) leaves its buttons down and its axes
// deflected in the file. The next program finds the device released, as it finds it free.
TEST_F(VJoyLibrary, ADeviceThatAKilledProgramHeldStartsReleased) {
  constexpr std::int32_t kGone = 0x7ffffff0;  // no such process
  device(1).owner_pid = kGone;
  device(1).buttons[0] = 0b101;
  device(1).axes[0] = 32768;
  device(1).axes[5] = 32768;
  std::optional<Api> next;
  load_next_program(next);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->status(1), static_cast<std::int32_t>(pv::DeviceStatus::free));
  EXPECT_EQ(device(1).owner_pid, 0);
  EXPECT_EQ(device(1).buttons[0], 0u);
  EXPECT_EQ(device(1).axes[0], pv::reset_axis_value(0x30));
  EXPECT_EQ(device(1).axes[5], pv::reset_axis_value(0x35));

  // One that ended while this program ran: released as it is taken over.
  device(1).owner_pid = kGone;
  device(1).buttons[1] = 1;
  ASSERT_EQ(api().acquire(1), 1);
  EXPECT_EQ(device(1).buttons[1], 0u);
  EXPECT_EQ(device(1).owner_pid, ::getpid());
}

// Another program, a child of this one: it acquires device 1 with a library of its own, says
// so on `acquired` and ends, without relinquishing, once `go` has a byte.
[[noreturn]] void own_device_until_told(const std::filesystem::path& library_copy, int acquired, int go) {
  char answer = 'n';
  if (auto library = pv::Library::open(library_copy.string()))
    if (auto acquire = library->symbol("AcquireVJD"))
      answer = reinterpret_cast<std::int32_t (*)(std::uint32_t)>(*acquire)(1) == 1 ? 'y' : 'n';
  if (::write(acquired, &answer, 1) != 1 || ::read(go, &answer, 1) != 1) ::_exit(3);
  ::_exit(0);
}

// The owner's pid stays in the file after it ended. While the owner runs the device is busy;
// once it ended, whether its parent has reaped it yet or its pid has gone to another process
// since, the device is free.
TEST_F(VJoyLibrary, ADeviceIsBusyOnlyWhileItsOwnerRuns) {
  const auto copy = copy_library();
  int acquired[2], go[2];
  ASSERT_EQ(::pipe(acquired), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t owner = ::fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) own_device_until_told(copy, acquired[1], go[0]);
  char answer = 0;
  ASSERT_EQ(::read(acquired[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  const auto busy = static_cast<std::int32_t>(pv::DeviceStatus::busy);
  const auto free = static_cast<std::int32_t>(pv::DeviceStatus::free);
  EXPECT_EQ(api().status(1), busy);
  EXPECT_EQ(api().owner_pid(1), owner);
  EXPECT_EQ(api().acquire(1), 0);

  // Ended, not yet reaped: a zombie, which kill(2) still finds.
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  siginfo_t ended{};
  ASSERT_EQ(::waitid(P_PID, owner, &ended, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(api().status(1), free) << "an owner that ended, not yet reaped";
  EXPECT_EQ(api().owner_pid(1), 0);
  ASSERT_EQ(::waitpid(owner, nullptr, 0), owner);
  for (int fd : {acquired[0], acquired[1], go[0], go[1]}) ::close(fd);

  // Its pid taken by a process that runs (init here), which started long before it.
  device(1).owner_pid = 1;
  EXPECT_EQ(api().status(1), free) << "a pid that another process took since";
  EXPECT_EQ(api().owner_pid(1), 0);
  ASSERT_EQ(api().acquire(1), 1);
  EXPECT_EQ(device(1).owner_pid, ::getpid());
}

TEST_F(VJoyLibrary, AnswersConfigurationAsConfigured) {
  device(1).axis_mask = 0b101;  // X and Z only
  device(1).button_count = -3;  // handed back unchecked, as a driver might
  EXPECT_EQ(api().axis_exist(1, 0x30), 1);
  EXPECT_EQ(api().axis_exist(1, 0x31), 0);
  EXPECT_EQ(api().axis_exist(1, 0x32), 1);
  EXPECT_EQ(api().button_number(1), -3);
  EXPECT_EQ(api().button_number(5), 0);
}

TEST_F(VJoyLibrary, DisabledDriverReportsEveryDeviceUnknown) {
  EXPECT_EQ(api().enabled(), 1);
  state().driver_enabled = 0;
  EXPECT_EQ(api().enabled(), 0);
  EXPECT_EQ(api().status(1), static_cast<std::int32_t>(pv::DeviceStatus::unknown));
  EXPECT_EQ(api().acquire(1), 0);
}

// The state file cut short while the library has it mapped (a user's `truncate`, a clean-up of
// the runtime folder): the next call touches pages the file no longer has. The program lives on,
// the file is whole again, and the device this program drives stays its own.
TEST_F(VJoyLibrary, AStateFileCutShortWhileInUseIsSurvived) {
  // Cut to nothing, every page is gone; cut within the one page, the rest of it reads zeros.
  for (std::uintmax_t size : {std::uintmax_t{0}, std::uintmax_t{100}}) {
    SCOPED_TRACE(size);
    pv::write_default_state(state());
    ASSERT_EQ(api().acquire(1), 1);
    std::filesystem::resize_file(kStateFile, size);
    EXPECT_EQ(api().set_axis(1234, 1, 0x31), 1);
    EXPECT_EQ(api().set_button(1, 1, 3), 1);
    EXPECT_EQ(api().enabled(), 1);
    EXPECT_EQ(api().status(1), static_cast<std::int32_t>(pv::DeviceStatus::owned));
    EXPECT_EQ(device(1).axes[1], 1234);
    EXPECT_EQ(device(1).buttons[0], 0b100u);
    // A program that opens the file now writes what it lacks afresh, and shares it.
    auto other = pv::StateMapping::open(kStateFile);
    ASSERT_TRUE(other.has_value()) << other.error();
    EXPECT_EQ(std::filesystem::file_size(kStateFile), sizeof(pv::StateFile));
    EXPECT_EQ(api().set_axis(99, 1, 0x30), 1);
    EXPECT_EQ(other->state().devices[0].owner_pid, ::getpid());
    EXPECT_EQ(other->state().devices[0].axes[0], 99);
    api().relinquish(1);
  }
}

TEST(VJoyStateFile, ForeignOrShortFileStartsFromTheDefaults) {
  auto path = kStateFile.parent_path() / "foreign.state";
  std::ofstream(path) << "not a vjoy state";
  auto mapping = pv::StateMapping::open(path);
  ASSERT_TRUE(mapping.has_value()) << mapping.error();
  const auto& state = mapping->state();
  EXPECT_EQ(state.magic, pv::kStateMagic);
  EXPECT_EQ(state.driver_enabled, 1u);
  EXPECT_EQ(state.devices[0].configured, 1u);
  EXPECT_EQ(state.devices[0].axis_mask, 0xFFu);
  EXPECT_EQ(state.devices[0].button_count, 32);
  EXPECT_EQ(state.devices[1].configured, 0u);
  EXPECT_EQ(std::filesystem::file_size(path), sizeof(pv::StateFile));
}

TEST(VJoyStateFile, UnopenableFilesAndPlantedLinksAreRefused) {
  const auto dir = kStateFile.parent_path();
  auto missing = pv::StateMapping::open(dir / "missing-dir" / "x.state");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("cannot open"), std::string::npos);

  // A link planted at the state path must not let the library overwrite what it points to.
  const auto victim = dir / "victim.txt";
  std::ofstream(victim) << "keep me";
  std::filesystem::create_symlink(victim, dir / "linked.state");
  EXPECT_FALSE(pv::StateMapping::open(dir / "linked.state").has_value());
  EXPECT_EQ(std::filesystem::file_size(victim), 7u);

  std::filesystem::create_directory(dir / "folder.state");
  EXPECT_FALSE(pv::StateMapping::open(dir / "folder.state").has_value());
}

TEST(UinputCodes, AxesAndButtonsMapOntoJoystickCodes) {
  EXPECT_EQ(pv::uinput_axis_code(0x30), ABS_X);
  EXPECT_EQ(pv::uinput_axis_code(0x35), ABS_RZ);
  EXPECT_EQ(pv::uinput_axis_code(0x36), ABS_THROTTLE);
  EXPECT_EQ(pv::uinput_axis_code(0x37), ABS_RUDDER);
  EXPECT_FALSE(pv::uinput_axis_code(0x38).has_value());
  EXPECT_EQ(pv::uinput_button_code(1), BTN_TRIGGER);
  EXPECT_EQ(pv::uinput_button_code(16), BTN_DEAD);
  EXPECT_EQ(pv::uinput_button_code(17), BTN_TRIGGER_HAPPY1);
  EXPECT_EQ(pv::uinput_button_code(56), BTN_TRIGGER_HAPPY40);
  EXPECT_FALSE(pv::uinput_button_code(0).has_value());
  EXPECT_FALSE(pv::uinput_button_code(57).has_value());
}

TEST(LibraryLoader, BareNameLooksBesideTheExecutableFirst) {
  // A name of this process's own, so parallel runs never meet; dlopen alone would not find it.
  const auto name = "libvjoy-bare-" + std::to_string(::getpid()) + ".so";
  const auto beside = std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
  ASSERT_FALSE(pv::Library::open(name).has_value());
  std::filesystem::copy_file(vantorel::testing::built_path(VJOY_LIBRARY_FILE), beside);
  auto loaded = pv::open_by_bare_name(name);
  std::filesystem::remove(beside);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_TRUE(loaded->symbol("SetAxis").has_value());
}

// A library loaded by path while another stays loaded is the one at its path: each is loaded
// through a descriptor of its own, whose number the other may have had before.
TEST(LibraryLoader, LibrariesLoadedOneAfterAnotherAreEachTheirOwn) {
  Dl_info libc{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::getpid), &libc), 0);
  ASSERT_TRUE(libc.dli_fname && *libc.dli_fname == '/') << "libc is not known by its path here";
  auto vjoy = pv::Library::open(vantorel::testing::built_path(VJOY_LIBRARY_FILE));
  ASSERT_TRUE(vjoy.has_value()) << vjoy.error();
  auto system = pv::Library::open(libc.dli_fname);
  ASSERT_TRUE(system.has_value()) << system.error();
  EXPECT_TRUE(system->symbol("getpid").has_value()) << libc.dli_fname;
  EXPECT_FALSE(system->symbol("SetAxis").has_value()) << libc.dli_fname;
  EXPECT_TRUE(vjoy->symbol("SetAxis").has_value());
}

TEST(LibraryLoader, MissingLibraryGivesTheLoaderError) {
  auto result = pv::Library::open((kStateFile.parent_path() / "libnothing.so").string());
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("libnothing.so"), std::string::npos);
}

}  // namespace
