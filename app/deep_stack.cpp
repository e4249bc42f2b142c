#include "app/deep_stack.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstddef>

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

bool stackIsDeepEnough() {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kDeepStackBytes;
}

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
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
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

}  // namespace

void RunOnDeepStack(void (*body)(void*), void* context) {
  if (stackIsDeepEnough()) {
    body(context);
    return;
  }
  Switch run;
  run.body = body;
  run.context = context;
  if (!mapStack(run)) {
    body(context);
    return;
  }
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
  if (!switched) body(context);
}

}  // namespace handler
