// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/streamed_raw.hpp"

#include <cstdint>
#include <cstring>

#include "watchdog/types/detail/kernels/base64_alphabet.hpp"
#include "watchdog/types/detail/kernels/base64_blocks.hpp"
#include "watchdog/types/detail/kernels/base64_strip.hpp"

namespace watchdog::types::detail {
namespace {

constexpr std::size_t kBlock = 32;  // characters the block kernel takes at once
constexpr std::size_t kBlockBytes = 24;

unsigned char* bytesOf(char* json) noexcept { return reinterpret_cast<unsigned char*>(json); }

// One step of escaped text: stripped to its alphabet characters at
// `written`, after the pending ones put back in front of them, then decoded
// there whole groups at a time. Decoding only shrinks, so every store lands on
// bytes already read; and the stripped characters land far behind the text
// being loaded, as a store just ahead of a load makes the load wait for it.
void stripStep(Kernel kernel, char* json, std::size_t end, StreamedRaw& raw) noexcept {
  std::size_t staged = raw.written;
  std::memcpy(json + staged, raw.pending_chars.data(), raw.pending);
  const base64::Stripped step =
      base64::StripEscapes(kernel, bytesOf(json) + raw.read, end - raw.read,
                           bytesOf(json) + staged + raw.pending, base64::LineEnds::kStop);
  const std::size_t stripped = staged + raw.pending + step.written;
  raw.stopped = base64::MetStop(bytesOf(json) + raw.read, end - raw.read, step);
  raw.read += step.read;
  const std::size_t decoded = base64::DecodeGroups(kernel, bytesOf(json) + staged,
                                                   bytesOf(json) + raw.written, stripped - staged);
  staged += decoded;
  raw.written += decoded / 4 * 3;
  raw.pending = stripped - staged;
  std::memcpy(raw.pending_chars.data(), json + staged, raw.pending);
}

}  // namespace

bool StartStreamedRaw(Kernel kernel, char* json, std::size_t pos, StreamedRaw& raw) {
  // A quote is escaped when an odd run of backslashes stands before it.
  for (std::size_t at = pos; at > 0;) {
    const void* found = memrchr(json, '"', at);
    if (found == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(found) - json);
    std::size_t backslashes = 0;
    while (backslashes < at && json[at - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 != 0) continue;
    raw.quote = at;
    raw.read = raw.written = at + 1;
    raw.pending = 0;
    raw.stripping = raw.stopped = false;
    ExtendStreamedRaw(kernel, json, pos, raw);
    return true;
  }
  return false;
}

void ExtendStreamedRaw(Kernel kernel, char* json, std::size_t end, StreamedRaw& raw) noexcept {
  if (raw.stopped || end <= raw.read) return;
  if (!raw.stripping) {
    // Alphabet characters as they lie: their decoding is their check.
    const std::size_t blocks = (end - raw.read) / kBlock;
    const std::size_t decoded =
        base64::DecodeBlocks(kernel, bytesOf(json) + raw.read, bytesOf(json) + raw.written, blocks);
    raw.read += decoded * kBlock;
    raw.written += decoded * kBlockBytes;
    if (decoded == blocks) return;
    raw.stripping = true;
  }
  stripStep(kernel, json, end, raw);
}

void RestoreStreamedRaw(char* json, const StreamedRaw& raw) noexcept {
  const std::size_t start = raw.quote + 1;
  const std::size_t groups = (raw.written - start) / 3;
  const std::size_t extra = raw.read - start - (groups * 4 + raw.pending);
  // Each "\/" takes one byte more than its character, a line end's escape
  // two more: an odd count needs one "/" escaped, which then is there.
  bool escape_slash = extra % 2 != 0;
  std::size_t at = raw.read;
  for (std::size_t i = 0; i < extra / 2; ++i) {
    at -= 2;
    json[at] = '\\';
    json[at + 1] = 'n';
  }
  // From the last character back: each group's text lies at or after its
  // bytes, so no group is overwritten before it has been read.
  const auto put = [&](char ch) {
    if (escape_slash && ch == '/') {
      at -= 2;
      json[at] = '\\';
      json[at + 1] = '/';
      escape_slash = false;
    } else {
      json[--at] = ch;
    }
  };
  for (std::size_t i = raw.pending; i-- > 0;) put(raw.pending_chars[i]);
  for (std::size_t group = groups; group-- > 0;) {
    const auto* in = bytesOf(json) + start + group * 3;
    const std::uint32_t bits = std::uint32_t{in[0]} << 16U | std::uint32_t{in[1]} << 8U | in[2];
    for (unsigned i = 4; i-- > 0;) put(base64::kAlphabet[bits >> (18U - 6U * i) & 63U]);
  }
}

}  // namespace watchdog::types::detail
