// SPDX-License-Identifier: Apache-2.0
#include "app/syscall_filter.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <tuple>

namespace handler {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArch = 0;  // no allow-list: the layer is skipped
#endif

// One test of one 32-bit word of a call's argument; a rule's tests must all
// hold. The kernel takes an int or a pid_t from the low word alone, so that
// word is the whole value; a pointer needs both words.
struct ArgTest {
  enum class Kind : std::uint8_t { OneOf, OwnPid, HasNoneOf };
  Kind kind = Kind::OneOf;
  std::uint8_t arg = 0;
  bool high_word = false;
  std::array<std::uint32_t, 5> values{};  // OneOf: any of them; HasNoneOf: the bits
  std::size_t count = 1;                  // values in use
};

constexpr ArgTest equals(std::uint8_t arg, std::uint32_t value) {
  return {ArgTest::Kind::OneOf, arg, false, {value}, 1};
}
constexpr ArgTest oneOf(std::uint8_t arg, std::array<std::uint32_t, 5> values, std::size_t count) {
  return {ArgTest::Kind::OneOf, arg, false, values, count};
}
constexpr ArgTest ownPid(std::uint8_t arg) { return {ArgTest::Kind::OwnPid, arg, false, {}, 1}; }
constexpr ArgTest hasNoneOf(std::uint8_t arg, std::uint32_t bits) {
  return {ArgTest::Kind::HasNoneOf, arg, false, {bits}, 1};
}
constexpr ArgTest nullLow(std::uint8_t arg) { return equals(arg, 0); }
constexpr ArgTest nullHigh(std::uint8_t arg) { return {ArgTest::Kind::OneOf, arg, true, {0}, 1}; }

struct Rule {
  std::uint32_t nr = 0;
  std::array<ArgTest, 3> tests{};
  std::size_t count = 0;  // tests in use; none: allowed whatever the arguments
};

constexpr Rule allow(std::uint32_t nr) { return {nr, {}, 0}; }
constexpr Rule allowIf(std::uint32_t nr, ArgTest a) { return {nr, {a}, 1}; }
constexpr Rule allowIf(std::uint32_t nr, ArgTest a, ArgTest b) { return {nr, {a, b}, 2}; }
constexpr Rule allowIf(std::uint32_t nr, ArgTest a, ArgTest b, ArgTest c) {
  return {nr, {a, b, c}, 3};
}

// Everything a run does once it is confined: the secret is read and the zone
// loaded before, so no call that takes a path is here. Any other call, or
// these with other arguments, kills the whole process. In the order a run
// makes them most, since the filter tests them one after another; calls that
// glibc's start-up makes before main are not needed.
constexpr Rule kRules[] = {
    allow(__NR_read),   // standard input
    allow(__NR_write),  // the verdict and the log line
    allow(__NR_close),
    allow(__NR_fstat),  // the size of a regular standard input (by descriptor only)
    allow(__NR_lseek),  // where a regular standard input stands
    allow(__NR_brk),    // malloc's main heap
    // Large buffers, malloc's big blocks, a private parser stack: never executable.
    allowIf(__NR_mmap, hasNoneOf(2, PROT_EXEC)),
    allow(__NR_mremap),  // growing a large buffer without copying it
    allow(__NR_munmap),
    // A guard page under a private stack; malloc's heaps: never executable.
    allowIf(__NR_mprotect, hasNoneOf(2, PROT_EXEC)),
    allow(__NR_madvise),  // malloc giving memory back
#ifdef __NR_poll
    allow(__NR_poll),  // waiting on a non-blocking standard input
#endif
    allow(__NR_ppoll),  // the same where poll() is built on it
    // File status flags, pipe sizes; never an owner for SIGIO (F_SETOWN), which
    // would signal another process.
    allowIf(__NR_fcntl, oneOf(1, {F_GETFD, F_GETFL, F_SETFL, F_GETPIPE_SZ, F_SETPIPE_SZ}, 5)),
    // getrlimit (RLIMIT_STACK): of this process only, and only to read.
    allowIf(__NR_prlimit64, equals(0, 0), nullLow(2), nullHigh(2)),
#ifdef __NR_getrlimit
    allow(__NR_getrlimit),  // the same on older glibc
#endif
    allow(__NR_rt_sigaction),     // SIGPIPE and SIGXFSZ ignored
    allow(__NR_rt_sigprocmask),   // swapcontext onto a private stack; abort()
    allow(__NR_rt_sigreturn),     // returning from any signal handler
    allow(__NR_sigaltstack),      // a stack for a stack-overflow handler; sanitizers at exit
    allow(__NR_restart_syscall),  // a poll() resumed after the process was stopped and continued
    allow(__NR_clock_gettime),    // the log's time where the vDSO falls back to the kernel
    allow(__NR_gettimeofday),     // likewise
#ifdef __NR_time
    allow(__NR_time),  // likewise
#endif
    allow(__NR_getpid),      // abort() raising SIGABRT
    allow(__NR_gettid),      // likewise
    allow(__NR_writev),      // glibc's own fatal messages (heap corruption) before abort()
    allow(__NR_exit_group),  // the end of every run
    allow(__NR_exit),        // a thread's end (none today; harmless)
    // abort()'s SIGABRT to this very process, nothing else.
    allowIf(__NR_tgkill, ownPid(0), equals(2, SIGABRT)),
};

constexpr std::uint32_t argWord(const ArgTest& test) {
  // Little-endian: the low word of a 64-bit argument comes first.
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) +
                                    std::size_t{test.arg} * sizeof(std::uint64_t) +
                                    (test.high_word ? sizeof(std::uint32_t) : 0));
}

// Where a jump goes: to the next instruction, a verdict, the block of
// argument tests of a rule, or past one test of a rule.
enum Label : std::size_t { kNext, kKill, kAllow, kBlock };
constexpr std::size_t kTestsPerRule = std::tuple_size_v<decltype(Rule::tests)>;
constexpr std::size_t kLabels = kBlock + std::size(kRules) * (1 + kTestsPerRule);

// A load and a jump per argument test, one more jump per further value.
constexpr std::size_t testInstructions() {
  std::size_t count = 0;
  for (const Rule& rule : kRules) {
    for (std::size_t t = 0; t < rule.count; ++t) count += 1 + rule.tests[t].count;
  }
  return count;
}

// Head (5), one jump per rule and one past the list, the argument tests, two
// verdicts.
constexpr std::size_t kLength = 5 + std::size(kRules) + 1 + testInstructions() + 2;

struct Program {
  std::array<sock_filter, kLength> code{};
  std::size_t pid_at = kLength;  // the instruction that holds this process's id
  bool jumps_resolve = true;     // every jump forward, placed, and within reach
};

// Emits instructions whose jumps name labels; the offsets are worked out at
// the end, once every label is placed, and checked.
class Assembler {
 public:
  constexpr void statement(std::uint16_t code, std::uint32_t k) { emit(code, k, kNext, kNext); }
  constexpr void jump(std::uint16_t code, std::uint32_t k, Label yes, Label no) {
    emit(code, k, yes, no);
  }
  // BPF_JA carries its 32-bit offset in k.
  constexpr void jumpAlways(Label to) { emit(BPF_JMP | BPF_JA, 0, to, kNext, true); }
  constexpr void place(Label label) {
    if (placed_[label]) program_.jumps_resolve = false;
    placed_[label] = true;
    at_[label] = size_;
  }
  constexpr void markPid() { program_.pid_at = size_ - 1; }

  constexpr Program finish() {
    if (size_ != kLength) program_.jumps_resolve = false;
    for (std::size_t i = 0; i < size_ && i < kLength; ++i) {
      sock_filter& insn = program_.code[i];
      if (always_[i]) {
        insn.k = static_cast<std::uint32_t>(offset(i, yes_[i], 0xFFFFFFFFU));
      } else {
        insn.jt = static_cast<std::uint8_t>(offset(i, yes_[i], 0xFF));
        insn.jf = static_cast<std::uint8_t>(offset(i, no_[i], 0xFF));
      }
    }
    return program_;
  }

 private:
  constexpr void emit(std::uint16_t code, std::uint32_t k, Label yes, Label no,
                      bool always = false) {
    if (size_ >= kLength) {
      program_.jumps_resolve = false;
      return;
    }
    program_.code[size_] = {code, 0, 0, k};
    yes_[size_] = yes;
    no_[size_] = no;
    always_[size_] = always;
    ++size_;
  }

  // Instructions to skip from `from` to `label`; marks the program broken
  // when the label was never placed, lies behind, or is out of reach.
  constexpr std::size_t offset(std::size_t from, Label label, std::size_t reach) {
    if (label == kNext) return 0;
    if (!placed_[label] || at_[label] <= from || at_[label] - from - 1 > reach) {
      program_.jumps_resolve = false;
      return 0;
    }
    return at_[label] - from - 1;
  }

  Program program_{};
  std::size_t size_ = 0;
  std::array<Label, kLength> yes_{};
  std::array<Label, kLength> no_{};
  std::array<bool, kLength> always_{};
  std::array<std::size_t, kLabels> at_{};
  std::array<bool, kLabels> placed_{};
};

constexpr Label blockOf(std::size_t rule) { return static_cast<Label>(kBlock + rule); }
constexpr Label pastTest(std::size_t rule, std::size_t test) {
  return static_cast<Label>(kBlock + std::size(kRules) + rule * kTestsPerRule + test);
}

constexpr Program makeFilter() {
  Assembler a;
  // An instruction the kernel's constant-action analysis does not follow:
  // it then gives up at once for every system call number instead of
  // walking this list some 900 times at install (about 300 us in a VM),
  // and each call runs the compiled filter, some nanoseconds.
  a.statement(BPF_LDX | BPF_W | BPF_IMM, 0);
  a.statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  a.jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, kNext, kKill);
  a.statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
  // x32 calls share the architecture value and carry this bit: never allowed.
  a.jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, kKill, kNext);
  for (std::size_t i = 0; i < std::size(kRules); ++i) {
    a.jump(BPF_JMP | BPF_JEQ | BPF_K, kRules[i].nr, kRules[i].count == 0 ? kAllow : blockOf(i),
           kNext);
  }
  a.jumpAlways(kKill);
  for (std::size_t i = 0; i < std::size(kRules); ++i) {
    const Rule& rule = kRules[i];
    if (rule.count == 0) continue;
    a.place(blockOf(i));
    for (std::size_t t = 0; t < rule.count; ++t) {
      const ArgTest& test = rule.tests[t];
      const Label pass = t + 1 == rule.count ? kAllow : kNext;
      a.statement(BPF_LD | BPF_W | BPF_ABS, argWord(test));
      if (test.kind == ArgTest::Kind::HasNoneOf) {
        a.jump(BPF_JMP | BPF_JSET | BPF_K, test.values[0], kKill, pass);
        continue;
      }
      // Any value passes: a match skips the values after it, a miss tries
      // the next one, and a miss of the last kills.
      const Label matched = pass == kAllow ? kAllow : pastTest(i, t);
      for (std::size_t v = 0; v < test.count; ++v) {
        const bool last = v + 1 == test.count;
        a.jump(BPF_JMP | BPF_JEQ | BPF_K, test.values[v], last ? pass : matched,
               last ? kKill : kNext);
        if (test.kind == ArgTest::Kind::OwnPid) a.markPid();
      }
      if (matched != kAllow) a.place(matched);
    }
  }
  a.place(kKill);
  a.statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  a.place(kAllow);
  a.statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  return a.finish();
}

constexpr Program kFilter = makeFilter();
static_assert(kFilter.jumps_resolve, "a jump of the filter misses its label or is out of reach");
static_assert(kFilter.pid_at < kLength, "tgkill's test of the process id is in the filter");

}  // namespace

bool InstallSyscallFilter() noexcept {
  if constexpr (kArch == 0) {
    return false;
  } else {
    std::array<sock_filter, kLength> code = kFilter.code;
    code[kFilter.pid_at].k = static_cast<std::uint32_t>(getpid());
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
  }
}

}  // namespace handler
