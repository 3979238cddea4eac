// Reads of mapped pages that survive the page's file being cut short.
//
// A publisher may truncate its page (or re-create it with O_TRUNC) while we have it mapped; a
// load from the mapped range past the file's new end then raises SIGBUS, which by default ends
// the process. The process's SIGBUS handler recognises that fault, and only that one: the
// kernel's own report of an address that no longer has a page (BUS_ADRERR), at an address inside
// the source of one of the page reads below, raised by that read. It makes that read return
// "gone". Every other SIGBUS (one sent by kill or tgkill, a fault on a read's destination, any
// fault elsewhere) goes to whoever had the signal before, or to the default, which ends the
// process as it always did.
//
// On x86-64 the reads are a few instructions of our own: a fault inside them moves the
// instruction pointer to a landing that returns 0, as the kernel's own user copies do, so a read
// costs what a call and a copy cost; a single field (platform::shm::load) is one load written in
// place, found by the handler in a table of such loads. Elsewhere each read marks its source
// range for its thread and the handler jumps back out with siglongjmp.
#include "platform/shm.hpp"
#include "platform/signal_chain.hpp"

#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cstring>

#if defined(__x86_64__)

// rdi = destination, rsi = source, rdx = size; eax = 1 once copied. Words of 4 and 8 bytes (the
// fields readers take one by one) are single loads; pages up to a few kilobytes go in 64-byte
// blocks of SSE2 loads with a string copy for the rest, larger ones as one string copy, which
// is how memcpy moves them too. Every load of the page lies between vantorel_page_reads_begin
// and vantorel_page_reads_end; a fault there resumes at vantorel_page_reads_landing, which
// returns 0. The routines touch neither the stack nor any register a caller keeps, so the
// landing may return from any of them. Each keeps its source in r8 and its size in rdx from its
// first load to its last, for the handler to check the faulting address against.
asm(R"(
  .pushsection .text
  .p2align 4
  .globl vantorel_page_copy
  .hidden vantorel_page_copy
  .type vantorel_page_copy, @function
  .globl vantorel_page_load32
  .hidden vantorel_page_load32
  .type vantorel_page_load32, @function
  .globl vantorel_page_reads_begin
  .hidden vantorel_page_reads_begin
  .globl vantorel_page_reads_end
  .hidden vantorel_page_reads_end
  .globl vantorel_page_reads_landing
  .hidden vantorel_page_reads_landing
vantorel_page_reads_begin:
vantorel_page_copy:
  movq %rsi, %r8
  cmpq $8, %rdx
  je 8f
  cmpq $4, %rdx
  je 4f
  cmpq $4096, %rdx
  jae 2f
  movq %rdx, %rcx
  shrq $6, %rcx
  jz 1f
0:
  movdqu (%rsi), %xmm0
  movdqu 16(%rsi), %xmm1
  movdqu 32(%rsi), %xmm2
  movdqu 48(%rsi), %xmm3
  movdqu %xmm0, (%rdi)
  movdqu %xmm1, 16(%rdi)
  movdqu %xmm2, 32(%rdi)
  movdqu %xmm3, 48(%rdi)
  addq $64, %rsi
  addq $64, %rdi
  decq %rcx
  jnz 0b
1:
  movq %rdx, %rcx
  andq $63, %rcx
  rep movsb
  movl $1, %eax
  ret
2:
  movq %rdx, %rcx
  rep movsb
  movl $1, %eax
  ret
8:
  movq (%rsi), %rax
  movq %rax, (%rdi)
  movl $1, %eax
  ret
4:
  movl (%rsi), %eax
  movl %eax, (%rdi)
  movl $1, %eax
  ret
vantorel_page_load32:
  movq %rdi, %r8
  movl $4, %edx
  movl (%rdi), %eax
  movl %eax, (%rsi)
  movl $1, %eax
  ret
vantorel_page_reads_end:
vantorel_page_reads_landing:
  xorl %eax, %eax
  ret
  .size vantorel_page_copy, vantorel_page_load32 - vantorel_page_copy
  .size vantorel_page_load32, vantorel_page_reads_end - vantorel_page_load32
  .popsection
)");

extern "C" {
int vantorel_page_load32(const void* word, std::uint32_t* out);
extern const char vantorel_page_reads_begin[];
extern const char vantorel_page_reads_end[];
extern const char vantorel_page_reads_landing[];

// The loads that platform::shm::load writes in place, one entry each: the load's address and
// its landing, each as a distance from the field that holds it, and how many bytes it reads
// (from the address in rsi). The linker names the section's bounds; they are weak so that a
// program without such loads links too (and finds none).
struct PageLoad {
  std::int32_t load;
  std::int32_t landing;
  std::uint32_t size;
};
extern const PageLoad __start_vantorel_page_loads[] __attribute__((weak, visibility("hidden")));
extern const PageLoad __stop_vantorel_page_loads[] __attribute__((weak, visibility("hidden")));
}

#else

#include <pthread.h>
#include <setjmp.h>

#endif

namespace platform::shm {
namespace {

struct sigaction g_previous {};

#if defined(__x86_64__)

std::uintptr_t target(const std::int32_t& field) {
  return reinterpret_cast<std::uintptr_t>(&field) + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(field));
}

// A page read that faulted: where it resumes, and the bytes it was reading.
struct FaultedRead {
  std::uintptr_t landing = 0;
  std::uintptr_t source = 0;
  std::uintptr_t size = 0;
};

// The page read whose instruction is at `at`, or a landing of 0 when there is none.
FaultedRead read_at(std::uintptr_t at, const greg_t* registers) {
  const auto reg = [&](int index) { return static_cast<std::uintptr_t>(registers[index]); };
  if (at >= reinterpret_cast<std::uintptr_t>(vantorel_page_reads_begin) &&
      at < reinterpret_cast<std::uintptr_t>(vantorel_page_reads_end))
    return {reinterpret_cast<std::uintptr_t>(vantorel_page_reads_landing), reg(REG_R8), reg(REG_RDX)};
  // Faults are rare and the table is small: a plain walk.
  for (const PageLoad* entry = __start_vantorel_page_loads; entry < __stop_vantorel_page_loads; ++entry)
    if (target(entry->load) == at) return {target(entry->landing), reg(REG_RSI), entry->size};
  return {};
}

void on_sigbus(int signal, siginfo_t* info, void* context) {
  auto& registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
  const FaultedRead read = read_at(static_cast<std::uintptr_t>(registers[REG_RIP]), registers);
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (read.landing != 0 && info->si_code == BUS_ADRERR && address - read.source < read.size) {
    registers[REG_RIP] = static_cast<greg_t>(read.landing);
    return;
  }
  platform::chain_to_previous(g_previous, signal, info, context);
}

#else

struct GuardedRead {
  sigjmp_buf resume;
  const std::byte* begin;
  const std::byte* end;
  GuardedRead* outer;  // a read guarded further up this thread's stack, if any
};

// Written by its own thread only, and touched before any guarded load, so the handler (on the
// thread that faulted) never makes the first access to it.
thread_local GuardedRead* t_read = nullptr;

void on_sigbus(int signal, siginfo_t* info, void* context) {
  GuardedRead* read = t_read;
  const auto* address = static_cast<const std::byte*>(info->si_addr);
  if (read == nullptr || info->si_code != BUS_ADRERR || address < read->begin || address >= read->end) {
    platform::chain_to_previous(g_previous, signal, info, context);
    return;
  }
  // SIGBUS is blocked while this handler runs; leaving by a jump would keep it blocked.
  sigset_t bus;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  ::pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
  siglongjmp(read->resume, 1);
}

// Runs `body` with [source, source + size) guarded; false when a load from it faulted. The body
// must own nothing that needs destroying: a fault leaves it by a jump.
template <class Body>
bool guarded(const std::byte* source, std::size_t size, Body body) {
  GuardedRead read;
  read.begin = source;
  read.end = source + size;
  read.outer = t_read;
  if (sigsetjmp(read.resume, 0) != 0) {
    t_read = read.outer;
    return false;
  }
  t_read = &read;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  body();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_read = read.outer;
  return true;
}

#endif

bool install_handler() {
  struct sigaction action {};
  action.sa_sigaction = on_sigbus;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  return ::sigaction(SIGBUS, &action, &g_previous) == 0;
}

}  // namespace

void guard_page_reads() { [[maybe_unused]] static const bool installed = install_handler(); }

#if !defined(__x86_64__)
bool copy_out(void* destination, const std::byte* source, std::size_t size) {
  if (size == 0) return true;
  return guarded(source, size, [&] { std::memcpy(destination, source, size); });
}
#endif

std::optional<std::uint32_t> load_acquire_u32(const std::byte* word) {
  std::uint32_t value = 0;
#if defined(__x86_64__)
  // A plain load is an acquire load on x86-64; the fence keeps the compiler from moving later
  // reads of the page above it.
  const bool loaded = vantorel_page_load32(word, &value) != 0;
  std::atomic_thread_fence(std::memory_order_acquire);
#else
  const bool loaded = guarded(word, sizeof value, [&] {
    value = __atomic_load_n(reinterpret_cast<const std::uint32_t*>(word), __ATOMIC_ACQUIRE);
  });
#endif
  if (!loaded) return std::nullopt;
  return value;
}

}  // namespace platform::shm
