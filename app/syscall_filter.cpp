#include "app/syscall_filter.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>

namespace handler {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArch = 0;  // no allow-list: the layer is skipped
#endif

// The allow-list, allowed without looking at the arguments. Calls that
// glibc's start-up makes before main are not needed here. Kept in the order
// a run makes them most, since the filter tests them one after another.
constexpr std::uint32_t kAllowed[] = {
    __NR_read,   // standard input, the secret, the zone file
    __NR_write,  // the verdict and the log line
    __NR_close,  // the secret's and the zone file's descriptors
#ifdef __NR_fstat
    __NR_fstat,  // the size of standard input or the secret, ahead of reading
#endif
    __NR_newfstatat,  // glibc's fstat and the zone file's check for changes
    __NR_lseek,       // where a regular standard input stands; zone file reading
    __NR_brk,         // malloc's main heap
    __NR_mmap,        // large buffers, malloc's big blocks, a private parser stack
    __NR_mremap,      // growing a large buffer without copying it
    __NR_munmap,      // giving those back
    __NR_mprotect,    // a guard page under a private stack; malloc's heaps
    __NR_madvise,     // MADV_DONTDUMP on the secret; malloc giving memory back
    __NR_mlock,       // keeping the secret out of swap
#ifdef __NR_poll
    __NR_poll,  // waiting on a non-blocking standard input or secret
#endif
    __NR_ppoll,      // the same where poll() is built on it
    __NR_fcntl,      // file status flags; F_GETPIPE_SZ / F_SETPIPE_SZ on standard input
    __NR_prlimit64,  // getrlimit: RLIMIT_STACK, RLIMIT_MEMLOCK
#ifdef __NR_getrlimit
    __NR_getrlimit,  // the same on older glibc
#endif
    __NR_rt_sigaction,     // SIGPIPE and SIGXFSZ ignored
    __NR_rt_sigprocmask,   // swapcontext onto a private stack; abort()
    __NR_rt_sigreturn,     // returning from any signal handler
    __NR_sigaltstack,      // a stack for a stack-overflow handler; sanitizers at exit
    __NR_restart_syscall,  // a poll() resumed after the process was stopped and continued
    __NR_clock_gettime,    // the log's time where the vDSO falls back to the kernel
    __NR_gettimeofday,     // likewise
#ifdef __NR_time
    __NR_time,  // likewise
#endif
    __NR_getpid,      // abort() raising SIGABRT
    __NR_gettid,      // likewise
    __NR_writev,      // glibc's own fatal messages (heap corruption) before abort()
    __NR_exit_group,  // the end of every run
    __NR_exit,        // a thread's end (none today; harmless)
};

// openat: reading only (the secret, the zone files); never write, create,
// truncate or append. The flags are an int: their low word is all of them.
constexpr std::uint32_t kOpenWriteFlags =
    O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);

constexpr std::uint32_t argLow(int index) {
  // Little-endian: the low word of a 64-bit argument comes first.
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) +
                                    static_cast<std::size_t>(index) * sizeof(std::uint64_t));
}

constexpr sock_filter statement(std::uint16_t code, std::uint32_t k) { return {code, 0, 0, k}; }
constexpr sock_filter jump(std::uint16_t code, std::uint32_t k, std::size_t yes, std::size_t no) {
  return {code, static_cast<std::uint8_t>(yes), static_cast<std::uint8_t>(no), k};
}

// Layout: the architecture check, the number checks, the openat and tgkill
// blocks, then the two verdicts. Jumps count instructions after their own.
constexpr std::size_t kHead = 5;
constexpr std::size_t kList = std::size(kAllowed);
constexpr std::size_t kOpenat = kHead + kList + 2;  // first instruction of its block
constexpr std::size_t kTgkill = kOpenat + 2;
constexpr std::size_t kKill = kTgkill + 4;
constexpr std::size_t kAllow = kKill + 1;
constexpr std::size_t kLength = kAllow + 1;
// The instruction that holds this process's id, filled in at install.
constexpr std::size_t kPidCheck = kTgkill + 1;
static_assert(kLength < 256, "every jump must fit in eight bits");

constexpr std::array<sock_filter, kLength> makeFilter() {
  std::array<sock_filter, kLength> code{};
  std::size_t at = 0;
  const auto to = [&at](std::size_t target) { return target - at - 1; };
  // An instruction the kernel's constant-action analysis does not follow:
  // it then gives up at once for every system call number instead of
  // walking this list some 900 times at install (about 300 us in a VM),
  // and each call runs the compiled filter, some nanoseconds.
  code[at] = statement(BPF_LDX | BPF_W | BPF_IMM, 0);
  ++at;
  code[at] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  ++at;
  code[at] = jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, to(kKill));
  ++at;
  code[at] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
  ++at;
  // x32 calls share the architecture value and carry this bit: never allowed.
  code[at] = jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, to(kKill), 0);
  ++at;
  for (const std::uint32_t nr : kAllowed) {
    code[at] = jump(BPF_JMP | BPF_JEQ | BPF_K, nr, to(kAllow), 0);
    ++at;
  }
  code[at] = jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, to(kOpenat), 0);
  ++at;
  // tgkill only for abort()'s SIGABRT to this very process.
  code[at] = jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_tgkill, to(kTgkill), to(kKill));
  ++at;
  code[at] = statement(BPF_LD | BPF_W | BPF_ABS, argLow(2));
  ++at;
  code[at] = jump(BPF_JMP | BPF_JSET | BPF_K, kOpenWriteFlags, to(kKill), to(kAllow));
  ++at;
  code[at] = statement(BPF_LD | BPF_W | BPF_ABS, argLow(0));
  ++at;
  code[at] = jump(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, to(kKill));  // k: the process id
  ++at;
  code[at] = statement(BPF_LD | BPF_W | BPF_ABS, argLow(2));
  ++at;
  code[at] = jump(BPF_JMP | BPF_JEQ | BPF_K, SIGABRT, to(kAllow), to(kKill));
  ++at;
  code[at] = statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  ++at;
  code[at] = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  return code;
}

constexpr std::array<sock_filter, kLength> kFilter = makeFilter();

}  // namespace

bool InstallSyscallFilter() noexcept {
  if constexpr (kArch == 0) {
    return false;
  } else {
    std::array<sock_filter, kLength> code = kFilter;
    code[kPidCheck].k = static_cast<std::uint32_t>(getpid());
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
  }
}

}  // namespace handler
