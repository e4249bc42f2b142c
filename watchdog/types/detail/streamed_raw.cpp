#include "watchdog/types/detail/streamed_raw.hpp"

#include <cstdint>

#include "watchdog/types/detail/kernels/base64_alphabet.hpp"
#include "watchdog/types/detail/kernels/base64_blocks.hpp"

namespace watchdog::types {
namespace {

constexpr std::size_t kBlock = 32;  // characters the block kernel takes at once
constexpr std::size_t kBlockBytes = 24;

bool isAlphabet(char ch) noexcept { return base64::kClass[static_cast<unsigned char>(ch)] < 64; }

}  // namespace

bool StartStreamedRaw(std::string_view json, std::size_t pos, StreamedRaw& raw) {
  std::size_t quote = pos;
  while (quote > 0 && isAlphabet(json[quote - 1])) --quote;
  // Only alphabet characters stand between it and `pos`, so an unescaped
  // quote there is the string's opening one; a backslash before it would
  // make it an escaped one.
  if (quote < 2 || json[quote - 1] != '"' || json[quote - 2] == '\\') return false;
  raw.quote = quote - 1;
  raw.read = raw.written = quote;
  raw.stopped = false;
  return true;
}

void ExtendStreamedRaw(Kernel kernel, char* json, std::size_t end, StreamedRaw& raw) noexcept {
  if (raw.stopped || end <= raw.read) return;
  auto* bytes = reinterpret_cast<unsigned char*>(json);
  const std::size_t blocks = (end - raw.read) / kBlock;
  const std::size_t decoded =
      base64::DecodeBlocks(kernel, bytes + raw.read, bytes + raw.written, blocks);
  raw.read += decoded * kBlock;
  raw.written += decoded * kBlockBytes;
  raw.stopped = decoded < blocks;
}

void RestoreStreamedRaw(char* json, const StreamedRaw& raw) noexcept {
  // From the last group back: each group's text lies at or after its bytes,
  // so no group is overwritten before it has been read.
  const std::size_t start = raw.quote + 1;
  for (std::size_t group = (raw.written - start) / 3; group-- > 0;) {
    const auto* in = reinterpret_cast<const unsigned char*>(json + start + group * 3);
    const std::uint32_t bits = std::uint32_t{in[0]} << 16U | std::uint32_t{in[1]} << 8U | in[2];
    char* out = json + start + group * 4;
    for (unsigned i = 0; i < 4; ++i) out[i] = base64::kAlphabet[bits >> (18U - 6U * i) & 63U];
  }
}

}  // namespace watchdog::types
