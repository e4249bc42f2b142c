// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/base64_stream.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "watchdog/types/detail/kernels/base64_alphabet.hpp"
#include "watchdog/types/detail/kernels/base64_blocks.hpp"
#include "watchdog/types/detail/kernels/base64_escaped.hpp"

namespace watchdog::types::detail {
namespace {

// The AVX-512 road strips escaped text and decodes it this much at a time,
// so that the stripped copy is still in cache when it is decoded.
constexpr std::size_t kStripChunk = std::size_t{16} << 10U;

// Escaped text this far into a string has the AVX2 decoder build and take
// its whole left-pack table: the rest of so long a string repays its
// building, and a shorter one never pays it.
constexpr std::size_t kWholeTableAfter = std::size_t{32} << 20U;

unsigned char* bytesOf(char* json) noexcept { return reinterpret_cast<unsigned char*>(json); }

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
// them.
void Base64Stream::stageGroup(unsigned char* stage) const noexcept {
  std::memcpy(stage, group_.chars.data(), group_.count);
}

// What is left past the whole groups, characters or their 6-bit values, goes
// back to the group as characters.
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
  if (kernel == Kernel::kAvx512) return stripInChunks(kernel, bytes, end);
  // Stripped and decoded in one pass, the group's characters as 6-bit values
  // ahead of the rest.
  base64::Sextets values;
  values.count = group_.count;
  for (std::size_t i = 0; i < group_.count; ++i) {
    values.values[i] = base64::kClass[static_cast<unsigned char>(group_.chars[i])];
  }
  const std::size_t length = end - std::min(end, read_);
  const base64::PackTable table =
      read_ - quote_ > kWholeTableAfter ? base64::PackTable::kWhole : base64::PackTable::kHalves;
  const base64::Unescaped step = base64::DecodeEscaped(kernel, bytes + read_, length,
                                                       bytes + written_, values, line_ends_, table);
  const bool stopped = base64::MetStop(bytes + read_, length, {step.read, 0});
  read_ += step.read;
  written_ += step.written;
  keepGroup(values.values.data(), values.count, true);
  return !stopped;
}

// The AVX-512 road: each chunk stripped to its characters at `written_` (far
// behind the loads, which would wait for stores just ahead of them), after
// the group's, then decoded there; the rest goes back to the group.
bool Base64Stream::stripInChunks(Kernel kernel, unsigned char* bytes, std::size_t end) noexcept {
  while (read_ < end) {
    const std::size_t length = std::min(kStripChunk, end - read_);
    unsigned char* stage = bytes + written_;
    stageGroup(stage);
    const base64::Stripped step =
        base64::StripEscapes(kernel, bytes + read_, length, stage + group_.count, line_ends_);
    const bool stopped = base64::MetStop(bytes + read_, length, step);
    read_ += step.read;
    const std::size_t staged = group_.count + step.written;
    const std::size_t decoded = base64::DecodeGroups(kernel, stage, bytes + written_, staged);
    written_ += decoded / 4 * 3;
    keepGroup(stage + decoded, staged - decoded, false);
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
