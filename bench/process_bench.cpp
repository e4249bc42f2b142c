// SPDX-License-Identifier: Apache-2.0
// Whole-process runs of the handler beside the floor programs, rounds
// interleaved so that drift hits all alike: a small envelope many times per
// round, and 256 MiB envelopes (plain base64, and MIME-wrapped base64 with
// escaped slashes) for wall time and peak RSS, written into a pipe by a
// writer thread as a host does and also given as a regular file. Prints a
// table of medians and handler/floor ratios, the reading limit (a reader
// that makes its pages present ahead of each read) among the floors. With
// --confined-floor and --split-floor, the small envelope is also run by a
// confined floor and by the least a run cut in two processes as the handler
// is costs (bench/floor_split.c: a pipe for the result, quick filters; a
// static PIE, as the handler is); with --baseline, another build of the
// handler runs beside this one. Every small run's standard output is checked:
// each program must print the verdict the envelope earns.
// Every program runs as an installed copy read back from disk: written into a
// private directory, synced and dropped from the page cache, so that each is
// read in as a host's binary is on a first start. How a file came into the
// page cache changes what starting it costs (a file written in one go may sit
// in large folios, one read from disk or written by a linker in small ones,
// some 10-15 % apart for the handler), and the programs compared must start
// alike. --as-built runs the paths as given, in whatever state they are.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/envelopes.hpp"
#include "tests/support/private_run.hpp"
#include "tests/support/write_all.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// What every program prints for the benchmark's envelopes, whose key is the secret.
constexpr std::string_view kUnlocked = "Unlocked the function!\n";

struct Options {
  std::string floor;
  std::string pipe_floor;
  std::string populate_floor;
  std::string handler;
  std::string confined_floor;  // optional
  std::string split_floor;     // optional
  std::string baseline;        // optional: another build of the handler
  int small_runs = 300;
  int rounds = 5;
  int large_rounds = 3;
  std::size_t large_mib = 256;
  bool as_built = false;
};

[[noreturn]] void die(const std::string& why) {
  static_cast<void>(std::fprintf(stderr, "process_bench: %s\n", why.c_str()));
  std::exit(1);
}

// The secret at its fixed path, in a mount namespace of this process alone.
void privateSecret() {
  test_support::PrivateRunOptions options;
  options.user_namespace_fallback = true;
  options.secret = std::string(bench::kSecret) + "\n";
  if (auto why = test_support::EnterPrivateRun(options))
    die("cannot put the secret in place: " + *why);
}

struct Outcome {
  double seconds = 0;
  long max_rss_kib = 0;
  std::string out;
};

// Starts `program` with `input` as standard input and standard output to
// `output`; standard error is dropped.
pid_t spawn(const std::string& program, int input, int output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
    die("cannot start " + program);
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

Outcome finish(const std::string& program, pid_t pid, int out, Clock::time_point start) {
  Outcome outcome;
  char buffer[256];
  ssize_t got = 0;
  while ((got = read(out, buffer, sizeof buffer)) > 0) {
    outcome.out.append(buffer, static_cast<std::size_t>(got));
  }
  close(out);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  outcome.max_rss_kib = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(program + " failed");
  return outcome;
}

// One run with the envelope in a regular file (`file`, rewound) as standard input.
Outcome runFromFile(const std::string& program, int file) {
  int out[2];
  if (lseek(file, 0, SEEK_SET) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe");
  const Clock::time_point start = Clock::now();
  const pid_t pid = spawn(program, file, out[1]);
  close(out[1]);
  return finish(program, pid, out[0], start);
}

// One run with the envelope written through a pipe as a host writes it.
Outcome runOnce(const std::string& program, const std::string& envelope) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe");
  const Clock::time_point start = Clock::now();
  const pid_t pid = spawn(program, in[0], out[1]);
  close(in[0]);
  close(out[1]);
  std::thread writer([&] {
    static_cast<void>(test_support::WriteFully(in[1], envelope));
    close(in[1]);
  });
  Outcome outcome = finish(program, pid, out[0], start);
  writer.join();
  return outcome;
}

// Many runs of a small envelope: the mean time of one run. Every run must
// end in the verdict the benchmark's envelope earns, or the figure would time
// a program that failed.
double smallRound(const std::string& program, const std::string& envelope, int runs) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < runs; ++i) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe");
    // Fits in the pipe: written before the start, as a host's small request is.
    if (write(in[1], envelope.data(), envelope.size()) != static_cast<ssize_t>(envelope.size())) {
      die("write");
    }
    close(in[1]);
    const pid_t pid = spawn(program, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(program + " failed");
    // The verdict fits in the pipe too: read once the program has ended.
    char verdict[64];
    const ssize_t got = read(out[0], verdict, sizeof verdict);
    close(out[0]);
    const std::string_view said(verdict, got > 0 ? static_cast<std::size_t>(got) : 0);
    if (said != kUnlocked) die(program + " wrote a wrong verdict: " + std::string(said));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return seconds / runs;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&] {
      if (i + 1 >= argc) die("missing value after " + arg);
      return std::string(argv[++i]);
    };
    if (arg == "--floor") {
      options.floor = value();
    } else if (arg == "--pipe-floor") {
      options.pipe_floor = value();
    } else if (arg == "--populate-floor") {
      options.populate_floor = value();
    } else if (arg == "--handler") {
      options.handler = value();
    } else if (arg == "--confined-floor") {
      options.confined_floor = value();
    } else if (arg == "--split-floor") {
      options.split_floor = value();
    } else if (arg == "--baseline") {
      options.baseline = value();
    } else if (arg == "--small-runs") {
      options.small_runs = std::stoi(value());
    } else if (arg == "--rounds") {
      options.rounds = std::stoi(value());
    } else if (arg == "--large-rounds") {
      options.large_rounds = std::stoi(value());
    } else if (arg == "--large-mib") {
      options.large_mib = std::stoul(value());
    } else if (arg == "--as-built") {
      options.as_built = true;
    } else {
      die("unknown argument " + arg);
    }
  }
  if (options.floor.empty() || options.pipe_floor.empty() || options.populate_floor.empty() ||
      options.handler.empty()) {
    die("usage: process_bench --floor PATH --pipe-floor PATH --populate-floor PATH --handler PATH "
        "[--confined-floor PATH] [--split-floor PATH] [--baseline PATH] [--small-runs N] "
        "[--rounds N] [--large-rounds N] [--large-mib N] [--as-built]");
  }
  return options;
}

// The programs' installed copies, removed at the end.
class Installed {
 public:
  Installed() {
    std::string pattern = "/tmp/process_bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) die("cannot make a directory for the programs");
    dir_ = pattern;
  }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;
  ~Installed() {
    for (const std::string& path : copies_) static_cast<void>(unlink(path.c_str()));
    static_cast<void>(rmdir(dir_.c_str()));
  }

  // `path` written under a name of its own, then left on disk only; empty
  // stays empty.
  void install(std::string& path) {
    if (path.empty()) return;
    std::string content;
    if (!readWhole(path, content)) die("cannot read " + path);
    const std::string copy = dir_ + "/" + std::to_string(copies_.size());
    copies_.push_back(copy);
    const int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (fd < 0 || !test_support::WriteFully(fd, content) || fdatasync(fd) != 0 ||
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0 || close(fd) != 0) {
      die("cannot install " + path);
    }
    path = copy;
  }

 private:
  static bool readWhole(const std::string& path, std::string& content) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char block[1 << 16];
    ssize_t got = 0;
    while ((got = read(fd, block, sizeof block)) > 0)
      content.append(block, static_cast<std::size_t>(got));
    close(fd);
    return got == 0;
  }

  std::string dir_;
  std::vector<std::string> copies_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  static Installed installed;  // static: removed on every way out, std::exit too
  if (!options.as_built) {
    for (std::string* path :
         {&options.floor, &options.pipe_floor, &options.populate_floor, &options.handler,
          &options.confined_floor, &options.split_floor, &options.baseline}) {
      installed.install(*path);
    }
  }
  privateSecret();

  const std::string small = bench::MakeEnvelope(100, false);
  std::vector<double> floor_small;
  std::vector<double> handler_small;
  std::vector<double> confined_small;
  std::vector<double> split_small;
  std::vector<double> baseline_small;
  for (int round = 0; round < options.rounds; ++round) {
    floor_small.push_back(smallRound(options.floor, small, options.small_runs));
    handler_small.push_back(smallRound(options.handler, small, options.small_runs));
    if (!options.confined_floor.empty()) {
      confined_small.push_back(smallRound(options.confined_floor, small, options.small_runs));
    }
    if (!options.split_floor.empty()) {
      split_small.push_back(smallRound(options.split_floor, small, options.small_runs));
    }
    if (!options.baseline.empty()) {
      baseline_small.push_back(smallRound(options.baseline, small, options.small_runs));
    }
  }
  const double fs = median(floor_small);
  const double hs = median(handler_small);
  if (!confined_small.empty() && !split_small.empty()) {
    const double cs = median(confined_small);
    const double ss = median(split_small);
    std::printf(
        "| small envelope (%zu B), %d runs x %d rounds | confined floor %.0f us | split floor %.0f "
        "us | handler %.0f us | handler / split floor %.2f | handler / confined floor %.2f | split "
        "/ confined floor %.2f |\n",
        small.size(), options.small_runs, options.rounds, cs * 1e6, ss * 1e6, hs * 1e6, hs / ss,
        hs / cs, ss / cs);
  }
  if (!baseline_small.empty()) {
    const double bs = median(baseline_small);
    std::printf(
        "| small envelope | baseline handler %.0f us | handler %.0f us | handler / baseline %.2f "
        "|\n",
        bs * 1e6, hs * 1e6, hs / bs);
  }
  std::printf(
      "| case | floor | 1 MiB-pipe floor | populating reader | handler | handler / floor | "
      "handler / populating reader | handler peak RSS | handler RSS / envelope |\n"
      "|---|---|---|---|---|---|---|---|---|\n");
  std::printf(
      "| small envelope (%zu B), %d runs x %d rounds | %.0f us | | | %.0f us | %.2f | | | |\n",
      small.size(), options.small_runs, options.rounds, fs * 1e6, hs * 1e6, hs / fs);
  static_cast<void>(std::fflush(stdout));

  for (const bool escapes : {false, true}) {
    if (options.large_rounds == 0) break;
    const std::string envelope = bench::MakeEnvelopeOfSize(options.large_mib << 20U, escapes);
    const int file = memfd_create("envelope", MFD_CLOEXEC);
    if (file < 0 || !test_support::WriteFully(file, envelope)) {
      die("cannot write the envelope file");
    }
    std::vector<double> floor_pipe;
    std::vector<double> wide_pipe;
    std::vector<double> populate_pipe;
    std::vector<double> handler_pipe;
    std::vector<double> floor_file;
    std::vector<double> populate_file;
    std::vector<double> handler_file;
    std::vector<double> baseline_pipe;
    std::vector<double> baseline_file;
    long rss_pipe = 0;
    long rss_file = 0;
    long rss_baseline = 0;
    const auto check = [](const Outcome& outcome) {
      if (outcome.out != kUnlocked) die("wrong verdict: " + outcome.out);
      return outcome;
    };
    for (int round = 0; round < options.large_rounds; ++round) {
      floor_pipe.push_back(runOnce(options.floor, envelope).seconds);
      wide_pipe.push_back(runOnce(options.pipe_floor, envelope).seconds);
      populate_pipe.push_back(runOnce(options.populate_floor, envelope).seconds);
      const Outcome h = check(runOnce(options.handler, envelope));
      handler_pipe.push_back(h.seconds);
      rss_pipe = std::max(rss_pipe, h.max_rss_kib);
      floor_file.push_back(runFromFile(options.floor, file).seconds);
      populate_file.push_back(runFromFile(options.populate_floor, file).seconds);
      const Outcome hf = check(runFromFile(options.handler, file));
      handler_file.push_back(hf.seconds);
      rss_file = std::max(rss_file, hf.max_rss_kib);
      if (!options.baseline.empty()) {
        const Outcome bp = check(runOnce(options.baseline, envelope));
        baseline_pipe.push_back(bp.seconds);
        const Outcome bf = check(runFromFile(options.baseline, file));
        baseline_file.push_back(bf.seconds);
        rss_baseline = std::max({rss_baseline, bp.max_rss_kib, bf.max_rss_kib});
      }
    }
    close(file);
    const double mib = static_cast<double>(envelope.size()) / (1U << 20U);
    const char* kind = escapes ? R"(MIME-wrapped, "\/"-escaped base64)" : "plain base64";
    const auto rss = [&](long kib) {
      return static_cast<double>(kib) * 1024 / static_cast<double>(envelope.size());
    };
    const double fp = median(floor_pipe);
    const double wp = median(wide_pipe);
    const double pp = median(populate_pipe);
    const double hp = median(handler_pipe);
    std::printf(
        "| %.0f MiB envelope, %s, pipe, %d rounds | %.0f ms | %.0f ms | %.0f ms | %.0f ms | %.2f | "
        "%.2f | %.0f MiB | %.2f |\n",
        mib, kind, options.large_rounds, fp * 1e3, wp * 1e3, pp * 1e3, hp * 1e3, hp / fp, hp / pp,
        static_cast<double>(rss_pipe) / 1024, rss(rss_pipe));
    const double ff = median(floor_file);
    const double pf = median(populate_file);
    const double hf = median(handler_file);
    std::printf(
        "| %.0f MiB envelope, %s, regular file, %d rounds | %.0f ms | | %.0f ms | %.0f ms | %.2f | "
        "%.2f | %.0f MiB | %.2f |\n",
        mib, kind, options.large_rounds, ff * 1e3, pf * 1e3, hf * 1e3, hf / ff, hf / pf,
        static_cast<double>(rss_file) / 1024, rss(rss_file));
    if (!baseline_pipe.empty()) {
      const double bp = median(baseline_pipe);
      const double bf = median(baseline_file);
      std::printf(
          "| %.0f MiB envelope, %s | baseline pipe %.0f ms, file %.0f ms | handler / baseline: "
          "pipe %.3f, file %.3f | baseline peak RSS %.0f MiB |\n",
          mib, kind, bp * 1e3, bf * 1e3, hp / bp, hf / bf,
          static_cast<double>(rss_baseline) / 1024);
    }
    static_cast<void>(std::fflush(stdout));
  }
  return 0;
}
