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
#ifdef HANDLER_ASAN
  const void* caller_bottom = nullptr;
  std::size_t caller_size = 0;
#endif
};

Switch* current = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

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

}  // namespace

void RunOnDeepStack(void (*body)(void*), void* context) {
  if (stackIsDeepEnough()) {
    body(context);
    return;
  }
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t mapped = kDeepStackBytes + page;
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (base == MAP_FAILED) {
    body(context);
    return;
  }
  // The lowest page stays unmapped for access, so that an overflow faults
  // instead of writing over whatever lies below.
  char* const bottom = static_cast<char*>(base) + page;
  Switch run;
  run.body = body;
  run.context = context;
  if (mprotect(base, page, PROT_NONE) != 0 || getcontext(&run.callee) != 0) {
    munmap(base, mapped);
    body(context);
    return;
  }
  run.callee.uc_stack.ss_sp = bottom;
  run.callee.uc_stack.ss_size = kDeepStackBytes;
  run.callee.uc_link = &run.caller;
  makecontext(&run.callee, onDeepStack, 0);
  current = &run;
#ifdef HANDLER_ASAN
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, bottom, kDeepStackBytes);
#endif
  const int switched = swapcontext(&run.caller, &run.callee);
#ifdef HANDLER_ASAN
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
  current = nullptr;
  munmap(base, mapped);
  if (switched != 0) body(context);
}

}  // namespace handler
