// SPDX-License-Identifier: Apache-2.0
// The fuzz target's check of every vector kernel against its plain twin.
#include "tests/fuzz/kernel_twins.hpp"

#include <cstddef>
#include <vector>

#include "watchdog/types/detail/kernels/base64_blocks.hpp"
#include "watchdog/types/detail/kernels/base64_escaped.hpp"
#include "watchdog/types/detail/kernels/base64_strip.hpp"
#include "watchdog/types/detail/kernels/kernel.hpp"
#include "watchdog/types/detail/kernels/string_scan.hpp"

namespace fuzz {
namespace {

using watchdog::types::detail::Kernel;
namespace base64 = watchdog::types::detail::base64;

// A kernel is listed only when the processor check for it passes, because AVX2 or AVX-512
// instructions fault on a processor that lacks them. With neither present the list is empty, and
// KernelDifference returns an empty string without comparing anything.
std::vector<Kernel> vectorKernels() {
  std::vector<Kernel> kernels;
  if (watchdog::types::detail::HasAvx2()) kernels.push_back(Kernel::kAvx2);
  if (watchdog::types::detail::HasAvx512Compress()) kernels.push_back(Kernel::kAvx512);
  return kernels;
}

// The input and what a kernel wrote, with room for the stores past the end.
struct Buffers {
  std::string in;
  std::string out;
  // The 64 spare bytes belong to out alone. An in-place run writes into in, which is sized exactly
  // to the input.
  explicit Buffers(std::string_view bytes) : in(bytes), out(bytes.size() + 64, '\0') {}
  unsigned char* input() { return reinterpret_cast<unsigned char*>(in.data()); }
  unsigned char* output(bool in_place) {
    return in_place ? input() : reinterpret_cast<unsigned char*>(out.data());
  }
};

// Count and bytes go into one string, so a single comparison covers both how far the kernel got
// and what it wrote. Four characters make three bytes: a count of 8 keeps 8 / 4 * 3 = 6 bytes, and
// anything stored beyond them is not compared.
std::string decoded(Kernel kernel, std::string_view bytes, bool in_place) {
  Buffers buffers(bytes);
  unsigned char* out = buffers.output(in_place);
  const std::size_t count = base64::DecodeGroups(kernel, buffers.input(), out, bytes.size());
  return std::to_string(count) + ":" +
         std::string(reinterpret_cast<const char*>(out), count / 4 * 3);
}

// The input's bytes taken as 6-bit values (each kept to its low six bits).
std::string packed(Kernel kernel, std::string_view bytes, bool in_place) {
  Buffers buffers(bytes);
  // Fuzz input holds any byte value, so the mask brings each into 0 to 63; 'A' (65) becomes 1.
  for (char& value : buffers.in) value = static_cast<char>(value & 63);
  unsigned char* out = buffers.output(in_place);
  const std::size_t count = base64::PackSextets(kernel, buffers.input(), out, bytes.size());
  return std::to_string(count) + ":" +
         std::string(reinterpret_cast<const char*>(out), count / 4 * 3);
}

std::string stripped(Kernel kernel, std::string_view bytes, bool in_place,
                     base64::LineEnds line_ends) {
  Buffers buffers(bytes);
  unsigned char* out = buffers.output(in_place);
  const base64::Stripped done =
      base64::StripEscapes(kernel, buffers.input(), bytes.size(), out, line_ends);
  return std::to_string(done.read) + ":" +
         std::string(reinterpret_cast<const char*>(out), done.written);
}

// Stripped and decoded in one pass after two values of a group begun before
// (in place, their characters stood at the input's first two bytes), with
// either left-pack table: where it stopped,
// the bytes, the values left, and in place the text from the stop on.
std::string unescaped(Kernel kernel, std::string_view bytes, bool in_place,
                      base64::LineEnds line_ends, base64::PackTable table) {
  if (bytes.size() < 2) return {};
  Buffers buffers(bytes);
  unsigned char* out = buffers.output(in_place);
  base64::Sextets group;
  group.values = {9, 40, 0, 0};
  group.count = 2;
  const base64::Unescaped done = base64::DecodeEscaped(
      kernel, buffers.input() + 2, bytes.size() - 2, out, group, line_ends, table);
  return std::to_string(done.read) + ":" +
         std::string(reinterpret_cast<const char*>(out), done.written) + ":" +
         std::string(group.values.begin(), group.values.begin() + group.count) + ":" +
         (in_place ? buffers.in.substr(2 + done.read) : std::string());
}

}  // namespace

std::string KernelDifference(std::string_view bytes) {
  for (const Kernel kernel : vectorKernels()) {
    const std::string name = kernel == Kernel::kAvx2 ? "AVX2 " : "AVX-512 ";
    for (const bool in_place : {false, true}) {
      if (decoded(kernel, bytes, in_place) != decoded(Kernel::kPlain, bytes, in_place)) {
        return name + "block decoder";
      }
      if (packed(kernel, bytes, in_place) != packed(Kernel::kPlain, bytes, in_place)) {
        return name + "sextet packer";
      }
      for (const base64::LineEnds line_ends : {base64::LineEnds::kSkip, base64::LineEnds::kStop}) {
        if (stripped(kernel, bytes, in_place, line_ends) !=
            stripped(Kernel::kPlain, bytes, in_place, line_ends)) {
          return name + "escape stripper";
        }
        for (const base64::PackTable table :
             {base64::PackTable::kHalves, base64::PackTable::kWhole}) {
          if (unescaped(kernel, bytes, in_place, line_ends, table) !=
              unescaped(Kernel::kPlain, bytes, in_place, line_ends, table)) {
            return name + "one-pass escaped decoder";
          }
        }
      }
    }
    if (watchdog::types::detail::FindStringStop(kernel, bytes, 0) !=
        watchdog::types::detail::FindStringStop(Kernel::kPlain, bytes, 0)) {
      return name + "string scan";
    }
  }
  return {};
}

}  // namespace fuzz
