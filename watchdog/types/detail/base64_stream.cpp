// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/base64_stream.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "watchdog/types/detail/kernels/base64_alphabet.hpp"
#include "watchdog/types/detail/kernels/base64_blocks.hpp"

namespace watchdog::types::detail {
namespace {

// Escaped text is stripped and decoded this much at a time, so that the
// stripped copy is still in cache when it is decoded.
constexpr std::size_t kStripChunk = std::size_t{16} << 10U;

unsigned char* bytesOf(char* json) noexcept { return reinterpret_cast<unsigned char*>(json); }

// What the staging area holds: 6-bit values, which leave only their bits to
// pack, but for the AVX-512 stripper, which compacts characters in one
// instruction and has the block decoder translate them.
base64::Staged stagedFor(Kernel kernel) noexcept {
  return kernel == Kernel::kAvx512 ? base64::Staged::kCharacters : base64::Staged::kSextets;
}

}  // namespace

Base64Stream::PlainRun Base64Stream::decodePlainRun(Kernel kernel, unsigned char* bytes,
                                                    std::size_t end) noexcept {
  // A group begun by the byte-at-a-time rules (only in finish) is theirs to
  // end, before the plain run goes on.
  if (group_.count != 0) return PlainRun::kStopped;
  // Alphabet characters as they lie: their decoding is their check.
  const std::size_t run =
      base64::DecodeGroups(kernel, bytes + read_, bytes + written_, end - std::min(end, read_));
  read_ += run;
  written_ += run / 4 * 3;
  if (read_ + 4 > end) return PlainRun::kWantsMore;  // what is left may yet make a group
  // Stripping takes over at an escape or a line end; anything else in the
  // group that stopped the run stops the stream there.
  std::size_t at = read_;
  while (base64::kClass[bytes[at]] < 64) ++at;
  const unsigned char met = base64::kClass[bytes[at]];
  return met == base64::kEscape || met == base64::kSkip ? PlainRun::kStrips : PlainRun::kStopped;
}

// The characters of a group not yet whole, ahead of what is staged after
// them, as the staging holds its characters.
void Base64Stream::stageGroup(unsigned char* stage, bool sextets) const noexcept {
  for (std::size_t i = 0; i < group_.count; ++i) {
    const auto ch = static_cast<unsigned char>(group_.chars[i]);
    stage[i] = sextets ? base64::kClass[ch] : ch;
  }
}

// What is left staged past the whole groups goes back to the group, as
// characters.
void Base64Stream::keepGroup(const unsigned char* left, std::size_t count, bool sextets) noexcept {
  group_.count = static_cast<std::uint8_t>(count);
  for (std::size_t i = 0; i < count; ++i) {
    group_.chars[i] = sextets ? base64::kAlphabet[left[i]] : static_cast<char>(left[i]);
  }
}

bool Base64Stream::advance(Kernel kernel, char* json, std::size_t end) noexcept {
  if (!group_.open()) return false;
  unsigned char* bytes = bytesOf(json);
  if (!stripping_) {
    const PlainRun run = decodePlainRun(kernel, bytes, end);
    if (run != PlainRun::kStrips) return run == PlainRun::kWantsMore;
    stripping_ = true;
  }
  // The one staging loop: the group's characters, then the chunk's stripped
  // ones, at `written_`; whole groups are decoded there, the rest goes back
  // to the group as characters.
  const base64::Staged staging = stagedFor(kernel);
  const bool sextets = staging == base64::Staged::kSextets;
  while (read_ < end) {
    const std::size_t length = std::min(kStripChunk, end - read_);
    unsigned char* stage = bytes + written_;
    stageGroup(stage, sextets);
    const base64::Stripped step = base64::StripEscapes(kernel, bytes + read_, length,
                                                       stage + group_.count, line_ends_, staging);
    const bool stopped = base64::MetStop(bytes + read_, length, step);
    read_ += step.read;
    const std::size_t staged = group_.count + step.written;
    const std::size_t decoded = sextets
                                    ? base64::PackSextets(kernel, stage, bytes + written_, staged)
                                    : base64::DecodeGroups(kernel, stage, bytes + written_, staged);
    written_ += decoded / 4 * 3;
    keepGroup(stage + decoded, staged - decoded, sextets);
    if (stopped) return false;
    // An escape cut off by `end` waits for more; one cut off by the chunk's
    // end starts the next chunk.
    if (step.read < length && read_ + 1 == end) break;
  }
  return true;
}

std::pair<std::size_t, Error> Base64Stream::finish(Kernel kernel, char* json, std::size_t size) {
  line_ends_ = base64::LineEnds::kSkip;  // the string is checked: a line end is only skipped
  const std::string_view text(json, size);
  for (;;) {
    advance(kernel, json, size);
    const Base64Char ch = ReadBase64Char(text, read_, group_);
    switch (ch.kind) {
      case Base64Char::Kind::kTaken:
        break;
      case Base64Char::Kind::kGroup:
        for (int i = 0; i < ch.length; ++i) {
          json[written_++] = static_cast<char>(ch.bytes >> (16U - 8U * static_cast<unsigned>(i)));
        }
        break;
      case Base64Char::Kind::kEnd:
        return {written_ - out_, {}};
      case Base64Char::Kind::kFault:
        return {written_ - out_, Base64Fault(ch)};
    }
  }
}

void Base64Stream::writeEquivalentText(char* json) const noexcept {
  const std::size_t start = quote_ + 1;
  const std::size_t groups = (written_ - out_) / 3;
  const std::size_t extra = read_ - start - (groups * 4 + group_.count);
  // Each "\/" takes one byte more than its character, a line end's escape
  // two more: an odd count needs one "/" escaped, which then is there.
  bool escape_slash = extra % 2 != 0;
  std::size_t at = read_;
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
  for (std::size_t i = group_.count; i-- > 0;) put(group_.chars[i]);
  for (std::size_t group = groups; group-- > 0;) {
    const auto* in = bytesOf(json) + out_ + group * 3;
    const std::uint32_t bits = std::uint32_t{in[0]} << 16U | std::uint32_t{in[1]} << 8U | in[2];
    for (unsigned i = 4; i-- > 0;) put(base64::kAlphabet[bits >> (18U - 6U * i) & 63U]);
  }
}

}  // namespace watchdog::types::detail
