// SPDX-License-Identifier: Apache-2.0
// Peak memory and time of whole handler runs over envelopes of many shapes,
// each grown to the same size: the worst case of the reader's storage, not
// only its best. Each envelope is written to a memory file once and given to
// the handler as standard input; the child's peak RSS comes from wait4.
// Prints a table: peak RSS / envelope size, time per byte, and time per byte
// / the plain body's.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/private_run.hpp"
#include "tests/support/write_all.hpp"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& why) {
  static_cast<void>(std::fprintf(stderr, "shapes_bench: %s\n", why.c_str()));
  std::exit(1);
}

// One envelope shape: a head, a unit repeated until the size is reached
// (`first` for the first one, where it differs), and a tail.
struct Shape {
  const char* name;
  std::string head;
  std::function<std::string(std::size_t index)> unit;
  std::string tail;
};

std::string counter(std::size_t index) {
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string text;
  do {
    text += kDigits[index % 36];
    index /= 36;
  } while (index != 0);
  return text;
}

std::vector<Shape> shapes() {
  const auto repeat = [](std::string unit, std::string first = {}) {
    return [unit = std::move(unit), first = std::move(first)](std::size_t index) {
      return index == 0 && !first.empty() ? first : unit;
    };
  };
  return {
      {"plain body", R"({"header":{"X-Api-Key":["k"]},"body":{"raw":")", repeat("QUJD"), "\"}}"},
      {"empty header values", R"({"header":{"a":[)", repeat(R"(,"")", R"("")"), "]}}"},
      {"one-letter header values", R"({"header":{"a":[)", repeat(R"(,"x")", R"("x")"), "]}}"},
      {"null header values", R"({"header":{"a":[)", repeat(",null", "null"), "]}}"},
      {"distinct header names", R"({"header":{"":[])",
       [](std::size_t index) { return ",\"" + counter(index) + "\":[]"; }, "}}"},
      {"one header name repeated", R"({"header":{"":[])", repeat(R"(,"ab":[])"), "}}"},
      {"null header lists", R"({"header":{"":[])",
       [](std::size_t index) { return ",\"" + counter(index) + "\":null"; }, "}}"},
      {"one long header value", R"({"header":{"a":[")", repeat("xxxxxxxxxxxxxxxx"), "\"]}}"},
      {"escaped header value", R"({"header":{"a":[")", repeat(R"(\u0041\n)"), "\"]}}"},
      {"header in three cases", R"({"Header":{"a":[""]},"HEADER":{"a":[""]},"header":{"a":[)",
       repeat(R"(,"")", R"("")"), "]}}"},
      {"many header members", R"({"x":0)", repeat(R"(,"header":{"a":["b"]})"), "}"},
      {"many raw members", R"({"body":{"x":0)", repeat(R"(,"raw":"")"), "}}"},
      {"folded raw members, exact last", R"({"body":{"RAW":"")", repeat(R"(,"RAW":"")"),
       R"(,"raw":""}})"},
      {"folded raw members", R"({"body":{"RAW":"")", repeat(R"(,"RAW":"")"), "}}"},
      {"folded body members", R"({"x":0)", repeat(R"(,"BODY":{"RAW":""})"), "}"},
      {"many body members", R"({"x":0)", repeat(R"(,"body":{"raw":""})"), "}"},
      {"losing raw members", R"({"body":{"raw":"QUJD"},"Body":{"x":0)", repeat(R"(,"raw":"QUJD")"),
       "}}"},
      {"deep ignored values", R"({"x":0)",
       repeat(",\"y\":" + std::string(5000, '[') + std::string(5000, ']')), "}"},
      {"many ignored members", R"({"x":0)", repeat(R"(,"y":[1,true,null,"s",{}])"), "}"},
      {"ignored empty strings", R"({"a":[)", repeat(R"(,"")", R"("")"), "]}"},
      {"ignored empty arrays", R"({"a":[)", repeat(",[]", "[]"), "]}"},
  };
}

std::string build(const Shape& shape, std::size_t size) {
  std::string text = shape.head;
  text.reserve(size + 64);
  for (std::size_t index = 0; text.size() + shape.tail.size() < size; ++index) {
    text += shape.unit(index);
  }
  text += shape.tail;
  return text;
}

struct Run {
  double seconds = 0;
  double peak_bytes = 0;
  int status = -1;
};

// The handler with `fd` as standard input, output discarded.
Run run(const char* handler, int fd) {
  lseek(fd, 0, SEEK_SET);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    dup2(fd, STDIN_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execl(handler, handler, nullptr);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run result;
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// A secret at the fixed path, in a mount namespace of this process alone;
// without one the runs still decode and then fail on the missing secret.
void privateSecret() {
  test_support::PrivateRunOptions options;
  options.secret = "k\n";
  static_cast<void>(test_support::EnterPrivateRun(options));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: shapes_bench HANDLER [MIB...]");
  std::vector<std::size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {64, 256};
  privateSecret();

  std::printf("| shape | size | peak RSS / envelope | ns / byte | time / plain body | exit |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const std::size_t mib : sizes) {
    const std::size_t size = mib << 20U;
    double plain_per_byte = 0;
    for (const Shape& shape : shapes()) {
      const int fd = memfd_create("envelope", MFD_CLOEXEC);
      if (fd < 0) die("memfd_create");
      {
        const std::string text = build(shape, size);
        if (!test_support::WriteFully(fd, text)) die("write");
      }
      struct stat status {};
      fstat(fd, &status);
      Run best;
      for (int round = 0; round < 3; ++round) {
        const Run r = run(argv[1], fd);
        if (round == 0 || r.seconds < best.seconds) best = r;
      }
      close(fd);
      const auto bytes = static_cast<double>(status.st_size);
      const double per_byte = best.seconds / bytes;
      if (plain_per_byte == 0) plain_per_byte = per_byte;
      std::printf("| %s | %zu MiB | %.2f | %.2f | %.2f | %d |\n", shape.name, mib,
                  best.peak_bytes / bytes, per_byte * 1e9, per_byte / plain_per_byte, best.status);
      static_cast<void>(std::fflush(stdout));
    }
  }
}
