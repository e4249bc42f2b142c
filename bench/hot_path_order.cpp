// SPDX-License-Identifier: Apache-2.0
// Writes the linker script that lays out the code a run executes together:
// runs the handler on the benchmark's small envelope (the key right, then
// wrong) one instruction at a time, following the reader it starts, and lists
// every input section of code it executes, in the order it first runs, as the
// handler's link map names them. scripts/hot-path runs it and keeps the result
// as cmake/hot_path.ld. x86-64 only: it reads the instruction pointer.
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bench/envelopes.hpp"
#include "tests/support/private_run.hpp"
#include "tests/support/write_all.hpp"

namespace {

[[noreturn]] void die(const std::string& why) {
  static_cast<void>(std::fprintf(stderr, "hot_path_order: %s\n", why.c_str()));
  std::exit(1);
}

// One input section of code as the link map places it.
struct Section {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::string name;  // .text, .text.<function>, .text.avx, ...
  std::string file;  // an object, or archive(member)
};

// The input sections of code in a GNU ld link map, by address. A section's
// name stands alone on its line when it is too long to share it.
std::vector<Section> readMap(const char* path) {
  std::ifstream map(path);
  if (!map) die(std::string("cannot read ") + path);
  static const std::regex whole(R"(^ (\.text\S*)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$)");
  static const std::regex named(R"(^ (\.text\S*)\s*$)");
  static const std::regex placed(R"(^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$)");
  std::vector<Section> sections;
  std::string pending;
  std::smatch m;
  for (std::string line; std::getline(map, line);) {
    if (std::regex_match(line, m, whole)) {
      sections.push_back(
          {std::stoull(m[2], nullptr, 16), std::stoull(m[3], nullptr, 16), m[1], m[4]});
      pending.clear();
    } else if (std::regex_match(line, m, named)) {
      pending = m[1];
    } else if (!pending.empty() && std::regex_match(line, m, placed)) {
      sections.push_back(
          {std::stoull(m[1], nullptr, 16), std::stoull(m[2], nullptr, 16), pending, m[3]});
      pending.clear();
    } else {
      pending.clear();
    }
  }
  std::erase_if(sections, [](const Section& s) { return s.size == 0; });
  std::sort(sections.begin(), sections.end(),
            [](const Section& a, const Section& b) { return a.address < b.address; });
  return sections;
}

// The entry point as linked: where a position-independent program's code
// was loaded is its first instruction's address less this.
std::uint64_t linkedEntry(const char* program) {
  Elf64_Ehdr header{};
  std::ifstream file(program, std::ios::binary);
  if (!file.read(reinterpret_cast<char*>(&header), sizeof header))
    die("cannot read the ELF header");
  return header.e_entry;
}

// The lines of code `program` executes on `envelope`, each at its first run,
// at their addresses as linked:
// the first process's, then those of each process it starts, in the order
// they start, so that the order does not hang on how the two interleave.
void trace(const char* program, const std::string& envelope, std::vector<std::uint64_t>& order) {
  std::vector<pid_t> processes;
  std::map<pid_t, std::vector<std::uint64_t> > lines;
  std::map<pid_t, std::unordered_set<std::uint64_t> > seen;
  const int input = memfd_create("envelope", MFD_CLOEXEC);
  if (input < 0 || !test_support::WriteFully(input, envelope) || lseek(input, 0, SEEK_SET) != 0) {
    die("cannot write the envelope");
  }
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(input, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    static_cast<void>(raise(SIGSTOP));
    char* argv[] = {const_cast<char*>(program), nullptr};
    execv(program, argv);
    _exit(127);
  }
  close(input);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) die("cannot start");
  const long options = PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
                       PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  ptrace(PTRACE_SETOPTIONS, child, nullptr, options);
  ptrace(PTRACE_SINGLESTEP, child, nullptr, nullptr);
  bool running = false;  // from the exec on: the program's own code
  std::uint64_t load_bias = 0;
  for (;;) {
    const pid_t stopped = waitpid(-1, &status, __WALL);
    if (stopped < 0) break;
    if (!WIFSTOPPED(status)) continue;
    int signal = WSTOPSIG(status);
    if (signal == SIGTRAP) {
      user_regs_struct regs{};
      const bool have_regs = ptrace(PTRACE_GETREGS, stopped, nullptr, &regs) == 0;
      // Stopped at the exec, the program has yet to run its first instruction.
      if (status >> 16 == PTRACE_EVENT_EXEC && have_regs) {
        running = true;
        load_bias = regs.rip - linkedEntry(program);
      }
      // By cache line: the first instruction run in each is enough.
      if (running && have_regs && seen[stopped].insert(regs.rip >> 6U).second) {
        if (lines.find(stopped) == lines.end()) processes.push_back(stopped);
        lines[stopped].push_back(regs.rip - load_bias);
      }
      signal = 0;
    } else if (signal == SIGSTOP) {
      signal = 0;  // a new process, stopped as it is traced
    }
    ptrace(PTRACE_SINGLESTEP, stopped, nullptr, static_cast<long>(signal));
  }
  for (const pid_t process : processes) {
    order.insert(order.end(), lines[process].begin(), lines[process].end());
  }
}

// The pattern that names `file` in a linker script: an archive's member as
// archive:member, an object by its name.
std::string filePattern(const std::string& file) {
  const std::string_view base = std::string_view(file).substr(file.find_last_of('/') + 1);
  const std::size_t open = base.find('(');
  std::string pattern(1, '*');
  if (open == std::string_view::npos || base.back() != ')') return pattern.append(base);
  pattern.append(base.substr(0, open)).append(1, ':');
  return pattern.append(base.substr(open + 1, base.size() - open - 2));
}

// The script for `program`, whose link map is at `map_path`, on stdout.
void writeOrder(const char* map_path, const char* program) {
  const std::vector<Section> sections = readMap(map_path);
  if (sections.empty()) die("no sections of code in the link map");

  test_support::PrivateRunOptions run;
  run.user_namespace_fallback = true;
  run.secret = std::string(bench::kSecret) + "\n";
  if (auto why = test_support::EnterPrivateRun(run)) die("cannot put the secret in place: " + *why);

  std::vector<std::uint64_t> order;
  std::string envelope = bench::MakeEnvelope(100, false);
  trace(program, envelope, order);
  const std::size_t key = envelope.find(bench::kSecret);
  if (key == std::string::npos) die("the envelope holds no key");
  envelope[key] = envelope[key] == 'x' ? 'y' : 'x';
  trace(program, envelope, order);

  std::printf(
      "/* The code a run executes, in the order it first runs, ahead of the rest\n"
      "   of the code: fewer pages of code to fault in, in each process. Written\n"
      "   by scripts/hot-path; an entry that no longer names a section is\n"
      "   ignored, and its code is laid out as usual. */\n"
      "SECTIONS\n{\n  .text.hot_path :\n  {\n");
  std::set<std::pair<std::string, std::string> > listed;
  for (const std::uint64_t address : order) {
    auto at = std::upper_bound(sections.begin(), sections.end(), address,
                               [](std::uint64_t a, const Section& s) { return a < s.address; });
    if (at == sections.begin()) continue;
    --at;
    if (address >= at->address + at->size) continue;
    const std::string pattern = filePattern(at->file);
    if (listed.insert({pattern, at->name}).second) {
      std::printf("    %s(%s)\n", pattern.c_str(), at->name.c_str());
    }
  }
  std::printf("  }\n}\nINSERT BEFORE .text;\n");
}

}  // namespace

int main(int argc, char** argv) {
#if !defined(__x86_64__)
  static_cast<void>(argc);
  static_cast<void>(argv);
  die("x86-64 only");
#else
  if (argc != 3) die("usage: hot_path_order LINK_MAP PROGRAM");
  try {
    writeOrder(argv[1], argv[2]);
  } catch (const std::exception& error) {
    die(error.what());
  }
  return 0;
#endif
}
