// SPDX-License-Identifier: Apache-2.0
// The private stack, the switch onto it and the report of a stack that ran out.
#include "app/deep_stack.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "app/log.hpp"
#include "app/page_size.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define HANDLER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HANDLER_ASAN 1
#endif
#endif

#ifdef HANDLER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace handler {
namespace {

// What the switched-to stack runs and how it gets back. One run calls
// RunOnDeepStack once, on one thread.
struct Switch {
  void (*body)(void*) = nullptr;
  void* context = nullptr;
  ucontext_t caller{};
  ucontext_t callee{};
  void* base = nullptr;  // the mapping: a guard page, then the stack
  std::size_t mapped = 0;
  volatile bool entered = false;  // getcontext returns twice: first to go, then on return
  // What AddressSanitizer is told of the two stacks.
  void* fake_stack = nullptr;
  const void* caller_bottom = nullptr;
  std::size_t caller_size = 0;
};

Switch* current = nullptr;

// Below the lowest address a stack may grow to, the kernel keeps this much
// unmapped (its default stack_guard_gap): an overflow faults in there.
constexpr std::uintptr_t kGrowthGap = std::uintptr_t{1} << 20U;

// The addresses at which a fault means that `body`'s stack ran out: from
// the lowest it may reach (its guard page or gap) up to where it starts.
std::uintptr_t stack_low = 0;
std::uintptr_t stack_high = 0;

// Room for the fault handler, since the stack it interrupts has none: the
// kernel's signal frame (a few KiB with the widest vector registers), the
// log line and the time conversion fit many times over.
alignas(16) char fault_stack[64 << 10];

[[noreturn]] void logExhausted() noexcept { FatalWithoutAllocating(kStackExhausted); }

StackExhaustedReport exhausted_report = logExhausted;

void onFault(int signal, siginfo_t* info, void* /*context*/) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (info->si_code > 0 && at >= stack_low && at < stack_high) {
    exhausted_report();
    _exit(1);  // a report that returned
  }
  // Not this handler's: the disposition is the default again (SA_RESETHAND),
  // and the signal, raised again, is delivered as this handler returns. A
  // fault would also come back by running its instruction again; a signal
  // that another process sent (SI_USER) would not.
  static_cast<void>(raise(signal));
}

// Stack overflows, from here on, are fatal reports. Where the kernel refuses
// the handler, they stay what they were.
void catchOverflow() noexcept {
  stack_t alternate{};
  alternate.ss_sp = fault_stack;
  alternate.ss_size = sizeof fault_stack;
  if (sigaltstack(&alternate, nullptr) != 0) return;
  struct sigaction action {};
  action.sa_sigaction = onFault;
  action.sa_flags = static_cast<int>(SA_SIGINFO | SA_ONSTACK | SA_RESETHAND);
  sigemptyset(&action.sa_mask);
  static_cast<void>(sigaction(SIGSEGV, &action, nullptr));
  // A host's blocked SIGSEGV survives exec; an overflow that met it would
  // kill the process with no report.
  sigset_t fault{};
  sigemptyset(&fault);
  sigaddset(&fault, SIGSEGV);
  static_cast<void>(sigprocmask(SIG_UNBLOCK, &fault, nullptr));
}

// The process's own stack, from `top` (a frame above `body`'s) down by as
// much as `body` can need of it, and the gap below.
void watchOwnStack(const void* top) noexcept {
  stack_high = reinterpret_cast<std::uintptr_t>(top);
  stack_low = stack_high - kDeepStackBytes - kGrowthGap;
}

bool stackIsDeepEnough() {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kDeepStackBytes;
}

// What PrepareDeepStack found, for the next RunOnDeepStack.
struct Prepared {
  bool done = false;
  bool deep_enough = false;
};
Prepared prepared;

void onDeepStack() {
  Switch& run = *current;
#ifdef HANDLER_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &run.caller_bottom, &run.caller_size);
#endif
  run.body(run.context);
#ifdef HANDLER_ASAN
  // This stack is left for good: nothing of it is to be kept.
  __sanitizer_start_switch_fiber(nullptr, run.caller_bottom, run.caller_size);
#endif
  // Returning resumes `caller` through uc_link.
}

// The deep stack's mapping, its lowest page left without access so that an
// overflow faults instead of writing over whatever lies below; false when
// the memory cannot be had.
bool mapStack(Switch& run) {
  const std::size_t page = PageSize();
  run.mapped = kDeepStackBytes + page;
  run.base = mmap(nullptr, run.mapped, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (run.base == MAP_FAILED) return false;
  if (mprotect(run.base, page, PROT_NONE) != 0 || getcontext(&run.callee) != 0) {
    munmap(run.base, run.mapped);
    return false;
  }
  run.callee.uc_stack.ss_sp = static_cast<char*>(run.base) + page;
  run.callee.uc_stack.ss_size = kDeepStackBytes;
  run.callee.uc_link = &run.caller;
  makecontext(&run.callee, onDeepStack, 0);
  return true;
}

// Whether the process's own stack is deep enough, as PrepareDeepStack found
// (prepared now if it was not), for this RunOnDeepStack only.
bool takeDeepEnough() noexcept {
  if (!prepared.done) PrepareDeepStack();
  prepared.done = false;
  return prepared.deep_enough;
}

}  // namespace

void SetStackExhaustedReport(StackExhaustedReport report) noexcept { exhausted_report = report; }

void PrepareDeepStack() noexcept {
  catchOverflow();
  prepared = {true, stackIsDeepEnough()};
}

void RunOnDeepStack(void (*body)(void*), void* context) {
  const void* const top = __builtin_frame_address(0);
  Switch run;
  if (takeDeepEnough() || !mapStack(run)) {
    watchOwnStack(top);
    body(context);
    return;
  }
  run.body = body;
  run.context = context;
  stack_low = reinterpret_cast<std::uintptr_t>(run.base);
  stack_high = stack_low + run.mapped;
  current = &run;
  // setcontext rather than swapcontext: the sanitizers' own handling of the
  // latter warns on standard error, and the annotations below say all of it.
  bool switched = false;
  if (getcontext(&run.caller) == 0) {
    if (!run.entered) {
      run.entered = true;
#ifdef HANDLER_ASAN
      __sanitizer_start_switch_fiber(&run.fake_stack, run.callee.uc_stack.ss_sp, kDeepStackBytes);
#endif
      setcontext(&run.callee);  // returns only on failure
    } else {
      switched = true;  // back from the deep stack, `body` done
    }
#ifdef HANDLER_ASAN
    __sanitizer_finish_switch_fiber(run.fake_stack, nullptr, nullptr);
#endif
  }
  current = nullptr;
  munmap(run.base, run.mapped);
  if (!switched) {
    watchOwnStack(top);
    body(context);
  }
}

}  // namespace handler
