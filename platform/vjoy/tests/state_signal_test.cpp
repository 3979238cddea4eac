// The state mapping's SIGBUS handler: which faults it mends (its own file cut short under its
// pages) and which it hands on to the handler before it. Each case runs in a child process, which
// a SIGBUS that is not the mapping's ends.
#include "platform/vjoy.hpp"

#include "built_path.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pv = platform::vjoy;

namespace {
namespace faults {

const vantorel::testing::TempFolder folder("vjoy-faults");

std::filesystem::path file_of_this_process(const std::string& stem) {
  return folder / (stem + "-" + std::to_string(::getpid()));
}

// A SIGBUS as the kernel reports a fault at `address` with `code`, sent by this thread to
// itself (rt_sigqueueinfo): for the faults no test can cause, and for one sent by a program.
void send_sigbus(int code, const volatile void* address) {
  siginfo_t info{};
  info.si_signo = SIGBUS;
  info.si_code = code;
  info.si_addr = const_cast<void*>(address);
  ::syscall(SYS_rt_sigqueueinfo, ::getpid(), SIGBUS, &info);
}

// A page of another file, mapped and then cut short: touching it faults, and is no fault of the
// state's.
[[noreturn]] void touch_another_file_cut_short() {
  const auto path = file_of_this_process("other");
  std::ofstream(path) << std::string(4096, 'x');
  std::FILE* file = std::fopen(path.c_str(), "r");
  void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, ::fileno(file), 0);
  if (page == MAP_FAILED || ::truncate(path.c_str(), 0) != 0) ::_exit(3);
  (void)*static_cast<volatile char*>(page);
  ::_exit(0);
}

enum class Fault { first_byte, last_byte, past_the_end, before_the_start, sent_by_a_program, misaligned, other_file };

// Maps a state file, then faults; code 0 when the process goes on past the fault.
[[noreturn]] void fault(Fault fault) {
  const auto path = file_of_this_process("fault.state");
  auto mapping = pv::StateMapping::open(path);
  if (!mapping) ::_exit(3);
  auto* bytes = reinterpret_cast<volatile std::uint8_t*>(&mapping->state());
  const bool real = fault == Fault::first_byte || fault == Fault::last_byte || fault == Fault::past_the_end;
  if (real && ::truncate(path.c_str(), 0) != 0) ::_exit(3);
  switch (fault) {
    case Fault::first_byte: (void)bytes[0]; break;
    case Fault::last_byte: (void)bytes[sizeof(pv::StateFile) - 1]; break;
    // The page goes on past the state, and nothing of ours reads there.
    case Fault::past_the_end: (void)bytes[sizeof(pv::StateFile)]; break;
    case Fault::before_the_start: send_sigbus(BUS_ADRERR, bytes - 1); break;
    case Fault::sent_by_a_program: send_sigbus(SI_QUEUE, bytes); break;
    // A fault that making the file whole again does not mend.
    case Fault::misaligned: send_sigbus(BUS_ADRALN, bytes + 1); break;
    case Fault::other_file: touch_another_file_cut_short();
  }
  ::_exit(0);
}

TEST(VJoyStateFileDeathTest, OnlyAFaultOfTheStatesOwnPagesIsMended) {
  struct Case {
    const char* what;
    Fault fault;
    bool mended;
  };
  for (auto [what, fault_case, mended] : {
           Case{"its first byte, the file cut short", Fault::first_byte, true},
           Case{"its last byte, the file cut short", Fault::last_byte, true},
           Case{"the byte after it, in the same page", Fault::past_the_end, false},
           Case{"the byte before it", Fault::before_the_start, false},
           Case{"a SIGBUS that a program sent, naming the state", Fault::sent_by_a_program, false},
           Case{"a misaligned access in the state", Fault::misaligned, false},
           Case{"a page of another file cut short", Fault::other_file, false},
       }) {
    SCOPED_TRACE(what);
    if (mended)
      EXPECT_EXIT(fault(fault_case), ::testing::ExitedWithCode(0), "");
    else
      EXPECT_EXIT(fault(fault_case), ::testing::KilledBySignal(SIGBUS), "");
  }
}

// A mapping watches its pages while it lives and frees its watch when it goes: after many
// mappings, the eight held at once are each mended when their files are cut short.
[[noreturn]] void map_again_and_again() {
  for (int round = 0; round < 16; ++round)
    if (!pv::StateMapping::open(file_of_this_process("again-" + std::to_string(round)))) ::_exit(3);
  std::vector<pv::StateMapping> held;
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < 8; ++i) {
    paths.push_back(file_of_this_process("held-" + std::to_string(i)));
    auto mapping = pv::StateMapping::open(paths.back());
    if (!mapping) ::_exit(3);
    held.push_back(std::move(*mapping));
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (::truncate(paths[i].c_str(), 0) != 0) ::_exit(3);
    if (!held[i].whole()) ::_exit(4);
  }
  ::_exit(0);
}

TEST(VJoyStateFileDeathTest, EveryMappingHeldIsWatchedAfterManyCameAndWent) {
  EXPECT_EXIT(map_again_and_again(), ::testing::ExitedWithCode(0), "");
}

// The library loaded after a program set its own SIGBUS handler: a SIGBUS that is not the
// state's reaches that handler, which ends the process with code 42; the state's own is mended.
[[noreturn]] void unrelated_sigbus_after_loading(const std::filesystem::path& library_copy, bool sent) {
  struct sigaction before {};
  before.sa_sigaction = [](int, siginfo_t*, void*) { ::_exit(42); };
  before.sa_flags = SA_SIGINFO;
  sigemptyset(&before.sa_mask);
  ::sigaction(SIGBUS, &before, nullptr);

  // A copy that no process has loaded: its handler goes in on its first call, over the one above.
  const auto state = file_of_this_process("library.state");
  ::setenv("VANTOREL_VJOY_STATE", state.c_str(), 1);
  ::setenv("VANTOREL_VJOY_BACKEND", "memory", 1);
  auto library = pv::Library::open(library_copy.string());
  if (!library) ::_exit(3);
  auto entry = library->symbol("vJoyEnabled");
  if (!entry) ::_exit(3);
  auto enabled = reinterpret_cast<std::int32_t (*)()>(*entry);
  if (enabled() != 1 || ::truncate(state.c_str(), 0) != 0 || enabled() != 1) ::_exit(4);
  if (sent) ::kill(::getpid(), SIGBUS);
  touch_another_file_cut_short();
}

TEST(VJoyStateFileDeathTest, AnotherSigbusReachesTheHandlerBeforeTheLibrarys) {
  const auto copy = folder / "libvJoyInterface-first.so";
  std::filesystem::copy_file(vantorel::testing::built_path(VJOY_LIBRARY_FILE), copy,
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EXIT(unrelated_sigbus_after_loading(copy, false), ::testing::ExitedWithCode(42), "")
      << "a page of another file cut short";
  EXPECT_EXIT(unrelated_sigbus_after_loading(copy, true), ::testing::ExitedWithCode(42), "") << "kill(2)";
}

}  // namespace faults
}  // namespace
