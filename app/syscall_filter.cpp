// SPDX-License-Identifier: Apache-2.0
// The filters' tables of allowed calls, and their assembly into BPF at compile time.
#include "app/syscall_filter.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <tuple>

#include "app/io.hpp"

#ifndef HANDLER_SANDBOX
#define HANDLER_SANDBOX 1
#endif
#ifndef HANDLER_SANDBOX_LOG
#define HANDLER_SANDBOX_LOG 0
#endif

namespace handler {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArch = 0;  // no allow-list: the layer is skipped
#endif

// A value known only when the filter is installed: written into every
// instruction that compares with it.
enum class Slot : std::uint8_t { kNone, kOwnPid, kReaderPid };
constexpr std::size_t kSlots = 3;

// One test of one 32-bit word of a call's argument; a rule's tests must all
// hold. The kernel takes an int, a pid_t or a descriptor from the low word
// alone, so that word is the whole value; a pointer or an offset needs both.
struct ArgTest {
  enum class Kind : std::uint8_t { kOneOf, kHasNoneOf };
  Kind kind = Kind::kOneOf;
  std::uint8_t arg = 0;
  bool high_word = false;
  Slot slot = Slot::kNone;                // kOneOf: compared with this value instead
  std::array<std::uint32_t, 4> values{};  // kOneOf: any of them; kHasNoneOf: the bits
  std::size_t count = 1;                  // values in use
};

// Any of `values`; their count is the list's own.
template <std::size_t N>
constexpr ArgTest oneOf(std::uint8_t arg, const std::uint32_t (&values)[N]) {
  static_assert(N >= 1 && N <= std::tuple_size_v<decltype(ArgTest::values)>);
  ArgTest test{ArgTest::Kind::kOneOf, arg, false, Slot::kNone, {}, N};
  for (std::size_t i = 0; i < N; ++i) test.values[i] = values[i];
  return test;
}
constexpr ArgTest equals(std::uint8_t arg, std::uint32_t value) {
  return {ArgTest::Kind::kOneOf, arg, false, Slot::kNone, {value}, 1};
}
constexpr ArgTest highWordIs(std::uint8_t arg, std::uint32_t value) {
  return {ArgTest::Kind::kOneOf, arg, true, Slot::kNone, {value}, 1};
}
constexpr ArgTest is(std::uint8_t arg, Slot slot) {
  return {ArgTest::Kind::kOneOf, arg, false, slot, {0}, 1};
}
constexpr ArgTest hasNoneOf(std::uint8_t arg, std::uint32_t bits) {
  return {ArgTest::Kind::kHasNoneOf, arg, false, Slot::kNone, {bits}, 1};
}

struct Rule {
  std::uint32_t nr = 0;
  std::array<ArgTest, 6> tests{};
  std::size_t count = 0;  // tests in use; none: allowed whatever the arguments
};

// The call `nr`, allowed where all of `tests` hold.
template <typename... Tests>
constexpr Rule allow(std::uint32_t nr, Tests... tests) {
  return {nr, {tests...}, sizeof...(Tests)};
}

constexpr std::uint32_t kNeverExecutable = PROT_EXEC;

// What a call no rule allows gets: the whole process killed (SIGSYS). A
// build with HANDLER_SANDBOX_LOG, a debug aid, lets it through instead, and
// the kernel logs its number (the audit record of type 1326, syscall=N).
constexpr std::uint32_t kForbidden =
    HANDLER_SANDBOX_LOG != 0 ? SECCOMP_RET_LOG : SECCOMP_RET_KILL_PROCESS;
constexpr std::uint32_t kNoDescriptor = 0xFFFFFFFFU;  // -1

// The sanitizers' runtime makes calls of its own.
#if defined(__SANITIZE_ADDRESS__)
#define HANDLER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define HANDLER_SANITIZED 1
#endif
#endif

// Only calls a run of this build can make have a rule: each instruction
// costs the kernel some 0.4 us to compile at every install
// (docs/performance.md). glibc's poll() is the poll call where there is one.

// The reader: standard input, its own memory (the result goes into a page it
// shares with the judge), nothing else: it writes to no descriptor at all. In
// the order a run makes them most, since the filter compares the call's
// number with one after another. A rule's tests are made in its order; where
// rules end in the same tests (standard input's descriptor last), the filter
// holds those once, so that each is written last here.
constexpr Rule kReaderRules[] = {
    allow(__NR_read, equals(0, STDIN_FILENO)),
    allow(__NR_mremap),  // growing the input's buffer without a copy
    // Its pages made present ahead of the reads: that advice only.
    allow(__NR_madvise, equals(2, MADV_POPULATE_WRITE)),
    allow(__NR_brk),  // malloc's main heap
    // The input's buffer, malloc's big blocks, a private stack: anonymous
    // private memory only, never executable. No descriptor at all (the kernel
    // takes it from the low word), so no file is ever mapped: not one the host
    // left open, nor a standard input opened for writing; and no MAP_SHARED
    // (nor MAP_SHARED_VALIDATE, which has its bit).
    allow(__NR_mmap, hasNoneOf(3, MAP_SHARED), equals(4, kNoDescriptor),
          hasNoneOf(2, kNeverExecutable)),
    allow(__NR_munmap),
    // The private stack's guard page: never executable.
    allow(__NR_mprotect, hasNoneOf(2, kNeverExecutable)),
    // The kind and size of standard input, asked once; where it stands.
    allow(__NR_fstat, equals(0, STDIN_FILENO)),
    allow(__NR_lseek, equals(2, SEEK_CUR), equals(1, 0), highWordIs(1, 0), equals(0, STDIN_FILENO)),
    // A piped standard input widened, to that size only.
    allow(__NR_fcntl, equals(1, F_SETPIPE_SZ), equals(2, static_cast<std::uint32_t>(kLargePipe)),
          highWordIs(2, 0), equals(0, STDIN_FILENO)),
#ifdef __NR_poll
    allow(__NR_poll, equals(1, 1)),  // waiting on a non-blocking standard input
#else
    allow(__NR_ppoll, equals(1, 1)),  // the same where poll() is built on ppoll
#endif
    allow(__NR_restart_syscall),  // a poll() resumed after a stop and a continue
    // The stack-overflow handler, installed and the stack limit read before
    // the filter (PrepareDeepStack), returning from a signal.
    allow(__NR_rt_sigreturn),
    // getcontext and setcontext onto the private stack save and restore the
    // signal mask; raise() blocks signals around its tgkill.
    allow(__NR_rt_sigprocmask),
    allow(__NR_getpid),  // raise() names this process
    allow(__NR_gettid),  // and its thread
    // A SIGSEGV that is not an overflow raised again; abort()'s SIGABRT: to
    // this very process, nothing else.
    allow(__NR_tgkill, oneOf(2, {SIGSEGV, SIGABRT}), is(0, Slot::kOwnPid)),
#ifdef HANDLER_SANITIZED
    allow(__NR_sigaltstack),  // asked by the sanitizers' runtime at exit
#endif
    allow(__NR_exit_group),
};

// The judge: the reader's end, the verdict and the log line. It reads no
// descriptor at all: the secret is digested before, and the result is in the
// shared page.
constexpr Rule kJudgeRules[] = {
    allow(__NR_write, oneOf(0, {STDOUT_FILENO, STDERR_FILENO})),
    // The reader reaped, no other process, with no options.
    allow(__NR_wait4, equals(2, 0), is(0, Slot::kReaderPid)),
#ifdef __NR_time
    // The log's time where there is no vDSO: glibc's time() asks this call
    // then, and the vDSO's own never falls back to the kernel.
    allow(__NR_time),
#else
    // glibc's time() reads the clock (clock_gettime, where the vDSO cannot).
    allow(__NR_clock_gettime),
#endif
    allow(__NR_brk),  // a long error's text
    allow(__NR_mmap, hasNoneOf(2, kNeverExecutable)),
    allow(__NR_munmap),
#ifdef __NR_poll
    allow(__NR_poll, equals(1, 1)),  // waiting for room in a non-blocking output
#else
    allow(__NR_ppoll, equals(1, 1)),  // the same where poll() is built on ppoll
#endif
    allow(__NR_restart_syscall),  // a poll() resumed after a stop and a continue
#ifdef HANDLER_SANITIZED
    allow(__NR_sigaltstack),  // asked by the sanitizers' runtime at exit
#endif
    allow(__NR_exit_group),
};

constexpr std::uint32_t argWord(const ArgTest& test) {
  // Little-endian: the low word of a 64-bit argument comes first.
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) +
                                    std::size_t{test.arg} * sizeof(std::uint64_t) +
                                    (test.high_word ? sizeof(std::uint32_t) : 0));
}

constexpr bool sameTest(const ArgTest& a, const ArgTest& b) {
  if (a.kind != b.kind || a.arg != b.arg || a.high_word != b.high_word || a.slot != b.slot ||
      a.count != b.count) {
    return false;
  }
  for (std::size_t v = 0; v < a.count; ++v) {
    if (a.values[v] != b.values[v]) return false;
  }
  return true;
}

constexpr std::size_t kTestsPerRule = std::tuple_size_v<decltype(Rule::tests)>;
constexpr std::size_t kToAllow = SIZE_MAX;

// The argument tests of a table, each held once: a test and what follows it
// when it holds (another test, or the call allowed), shared by every rule
// that ends in the same tests.
template <std::size_t Rules>
struct Tests {
  struct Node {
    ArgTest test{};
    std::size_t next = kToAllow;
  };
  std::array<Node, Rules * kTestsPerRule> nodes{};
  std::size_t count = 0;
  std::array<std::size_t, Rules> first{};  // each rule's first test, or kToAllow

  constexpr std::size_t intern(const ArgTest& test, std::size_t next) {
    for (std::size_t i = 0; i < count; ++i) {
      if (nodes[i].next == next && sameTest(nodes[i].test, test)) return i;
    }
    nodes[count] = {test, next};
    return count++;
  }
};

// Each rule's tests, built from its last: a test's next is always made
// before it.
template <std::size_t Rules>
constexpr Tests<Rules> shareTests(const Rule (&rules)[Rules]) {
  Tests<Rules> tests;
  for (std::size_t r = 0; r < Rules; ++r) {
    std::size_t next = kToAllow;
    for (std::size_t t = rules[r].count; t-- > 0;) next = tests.intern(rules[r].tests[t], next);
    tests.first[r] = next;
  }
  return tests;
}

// Where a jump goes: to the next instruction, a verdict, or a shared test.
enum Label : std::size_t { kNext, kKill, kAllow, kTest };

// The largest filter assembled here; each program's own length is what its
// table takes, counted by assembling it once.
constexpr std::size_t kMaxLength = 255;

template <std::size_t Length>
struct Program {
  std::array<sock_filter, Length> code{};
  std::array<Slot, Length> slot{};  // the install-time value each instruction compares with
  std::size_t size = 0;
  bool jumps_resolve = true;  // every jump forward, placed, and within reach
};

// Emits instructions whose jumps name labels; the offsets are worked out at
// the end, once every label is placed, and checked.
template <std::size_t Length, std::size_t Rules>
class Assembler {
 public:
  static constexpr std::size_t kLabels = kTest + Rules * kTestsPerRule;

  // The label of shared test `node`, or of the allowed call past the last.
  static constexpr Label testAt(std::size_t node) {
    return node == kToAllow ? kAllow : static_cast<Label>(kTest + node);
  }

  constexpr void statement(std::uint16_t code, std::uint32_t k) {
    emit(code, k, kNext, kNext, Slot::kNone);
  }
  constexpr void jump(std::uint16_t code, std::uint32_t k, Label yes, Label no,
                      Slot slot = Slot::kNone) {
    emit(code, k, yes, no, slot);
  }
  constexpr void place(Label label) {
    if (label >= kLabels || placed_[label]) {
      program_.jumps_resolve = false;
      return;
    }
    placed_[label] = true;
    at_[label] = program_.size;
  }

  constexpr Program<Length> finish() {
    for (std::size_t i = 0; i < program_.size; ++i) {
      sock_filter& insn = program_.code[i];
      insn.jt = static_cast<std::uint8_t>(offset(i, yes_[i]));
      insn.jf = static_cast<std::uint8_t>(offset(i, no_[i]));
    }
    return program_;
  }

 private:
  constexpr void emit(std::uint16_t code, std::uint32_t k, Label yes, Label no, Slot slot) {
    if (program_.size >= Length) {
      program_.jumps_resolve = false;
      return;
    }
    const std::size_t at = program_.size++;
    program_.code[at] = {code, 0, 0, k};
    program_.slot[at] = slot;
    yes_[at] = yes;
    no_[at] = no;
  }

  // Instructions to skip from `from` to `label`; marks the program broken
  // when the label was never placed, lies behind, or is out of reach.
  constexpr std::size_t offset(std::size_t from, Label label) {
    if (label == kNext) return 0;
    if (label >= kLabels || !placed_[label] || at_[label] <= from || at_[label] - from - 1 > 0xFF) {
      program_.jumps_resolve = false;
      return 0;
    }
    return at_[label] - from - 1;
  }

  Program<Length> program_{};
  std::array<Label, Length> yes_{};
  std::array<Label, Length> no_{};
  std::array<std::size_t, kLabels> at_{};
  std::array<bool, kLabels> placed_{};
};

// Kills every call not of this architecture and loads the call's number for
// the rules. x32 calls share x86-64's architecture value and carry a bit of
// their own in the number, which no rule's number has (checked below): they
// match no rule and are killed with the rest, at no instruction of their own.
template <typename Assembler>
constexpr void checkArchitecture(Assembler& a) {
  // An instruction the kernel's constant-action analysis does not follow:
  // it then gives up at once for every system call number instead of
  // walking this list for each number at install (docs/performance.md has
  // the cost), and each call runs the compiled filter.
  a.statement(BPF_LDX | BPF_W | BPF_IMM, 0);
  a.statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  a.jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, kNext, kKill);
  a.statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
}

// One comparison per rule, in the table's order: a call whose rule tests no
// argument is allowed at once, one that tests some goes to its first test,
// and a call of no rule is killed.
template <typename Assembler, std::size_t Rules>
constexpr void dispatchByNumber(Assembler& a, const Rule (&rules)[Rules],
                                const Tests<Rules>& tests) {
  for (std::size_t i = 0; i < Rules; ++i) {
    a.jump(BPF_JMP | BPF_JEQ | BPF_K, rules[i].nr, Assembler::testAt(tests.first[i]),
           i + 1 == Rules ? kKill : kNext);
  }
}

// One test of one argument word: when it holds, on to what follows it;
// otherwise the call is killed. Any of several values passes: a miss tries
// the next one, and a miss of the last kills.
template <typename Assembler, typename Node>
constexpr void testArgument(Assembler& a, const Node& node) {
  const ArgTest& test = node.test;
  const Label pass = Assembler::testAt(node.next);
  a.statement(BPF_LD | BPF_W | BPF_ABS, argWord(test));
  if (test.kind == ArgTest::Kind::kHasNoneOf) {
    a.jump(BPF_JMP | BPF_JSET | BPF_K, test.values[0], kKill, pass);
    return;
  }
  for (std::size_t v = 0; v < test.count; ++v) {
    a.jump(BPF_JMP | BPF_JEQ | BPF_K, test.values[v], pass, v + 1 == test.count ? kKill : kNext,
           test.slot);
  }
}

template <std::size_t Length, std::size_t Rules>
constexpr Program<Length> assemble(const Rule (&rules)[Rules]) {
  using Emitter = Assembler<Length, Rules>;
  Emitter a;
  const Tests<Rules> tests = shareTests(rules);
  checkArchitecture(a);
  dispatchByNumber(a, rules, tests);
  // From the last made: every test lies before the ones that follow it, as
  // jumps only go forward.
  for (std::size_t n = tests.count; n-- > 0;) {
    a.place(Emitter::testAt(n));
    testArgument(a, tests.nodes[n]);
  }
  a.place(kKill);
  a.statement(BPF_RET | BPF_K, kForbidden);
  a.place(kAllow);
  a.statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  return a.finish();
}

// No rule's number carries x32's bit, so that x32 calls match none.
template <std::size_t Rules>
constexpr bool noX32Number(const Rule (&rules)[Rules]) {
  for (const Rule& rule : rules) {
    if ((rule.nr & 0x40000000U) != 0) return false;
  }
  return true;
}
static_assert(noX32Number(kReaderRules) && noX32Number(kJudgeRules));

// The program of `rules`, exactly as long as they take.
template <const auto& kRules>
constexpr auto makeFilter() {
  constexpr Program<kMaxLength> counted = assemble<kMaxLength>(kRules);
  static_assert(counted.jumps_resolve, "a jump of the filter misses its label or is out of reach");
  return assemble<counted.size>(kRules);
}

constexpr auto kReaderFilter = makeFilter<kReaderRules>();
constexpr auto kJudgeFilter = makeFilter<kJudgeRules>();
static_assert(kReaderFilter.jumps_resolve && kReaderFilter.size == kReaderFilter.code.size());
static_assert(kJudgeFilter.jumps_resolve && kJudgeFilter.size == kJudgeFilter.code.size());

// Whether `filter` compares with no install-time value but `allowed`: one it
// is not given would stay 0 and match the wrong process or descriptor.
template <std::size_t Length>
constexpr bool usesOnly(const Program<Length>& filter, std::initializer_list<Slot> allowed) {
  for (const Slot slot : filter.slot) {
    if (slot == Slot::kNone) continue;
    bool given = false;
    for (const Slot other : allowed) given = given || other == slot;
    if (!given) return false;
  }
  return true;
}
static_assert(usesOnly(kReaderFilter, {Slot::kOwnPid}));
static_assert(usesOnly(kJudgeFilter, {Slot::kReaderPid}));

template <std::size_t Length>
bool install(const Program<Length>& filter, const std::array<std::uint32_t, kSlots>& values) {
  if constexpr (kArch == 0) {
    return false;
  } else {
    std::array<sock_filter, Length> code = filter.code;
    for (std::size_t i = 0; i < Length; ++i) {
      if (filter.slot[i] != Slot::kNone)
        code[i].k = values[static_cast<std::size_t>(filter.slot[i])];
    }
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
  }
}

}  // namespace

// A plain if: both branches stay compiled.
bool InstallReaderFilter() noexcept {
  if (HANDLER_SANDBOX == 0) return false;
  std::array<std::uint32_t, kSlots> values{};
  values[static_cast<std::size_t>(Slot::kOwnPid)] = static_cast<std::uint32_t>(getpid());
  return install(kReaderFilter, values);
}

bool InstallJudgeFilter(pid_t reader) noexcept {
  if (HANDLER_SANDBOX == 0) return false;
  std::array<std::uint32_t, kSlots> values{};
  values[static_cast<std::size_t>(Slot::kReaderPid)] = static_cast<std::uint32_t>(reader);
  return install(kJudgeFilter, values);
}

}  // namespace handler
