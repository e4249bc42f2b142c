// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/base64_string.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "watchdog/types/detail/escape.hpp"
#include "watchdog/types/detail/kernels/base64_alphabet.hpp"
#include "watchdog/types/detail/kernels/base64_blocks.hpp"
#include "watchdog/types/detail/kernels/base64_strip.hpp"
#include "watchdog/types/detail/quoted.hpp"

namespace watchdog::types::detail {
namespace {

using base64::DecodeGroup;
using base64::kClass;
using base64::kEscape;
using base64::kInvalid;
using base64::kPad;
using base64::kQuote;
using base64::kSkip;

// Escaped text is stripped and decoded this much at a time, so that the
// stripped copy is still in cache when it is decoded.
constexpr std::size_t kStripChunk = std::size_t{16} << 10U;

// The state of the group being read.
struct Group {
  std::uint32_t bits = 0;  // sextets read so far
  int filled = 0;          // characters in the group, padding included
  int padding = 0;         // "=" in the group
  bool padded = false;     // a padded group has ended: only CR and LF may follow
};

// Decodes the run of alphabet characters, CR, LF and the escapes "\/", "\r"
// and "\n" that starts at `read`, with no group begun. Plain runs are decoded
// where they lie; once an escape or a line end shows up, each chunk is first
// stripped to its alphabet characters in place and then decoded. Stops, with
// the characters of an unfinished group in `group`, at the first byte the
// careful path must see. Output stays behind input throughout: every store
// lands on bytes already read.
void decodeRun(Kernel kernel, unsigned char* buf, std::size_t size, std::size_t& read,
               std::size_t& written, Group& group) {
  const std::size_t run = base64::DecodeGroups(kernel, buf + read, buf + written, size - read);
  read += run;
  written += run / 4 * 3;
  if (read >= size || (kClass[buf[read]] != kSkip && kClass[buf[read]] != kEscape)) return;

  // Stripped characters go to [staged, stripped); those before `staged` are
  // decoded. They start at `written`, far behind the text being loaded: a
  // store just ahead of a load would make the load wait for it.
  std::size_t staged = written;
  std::size_t stripped = written;
  for (;;) {
    const std::size_t length = std::min(kStripChunk, size - read);
    const base64::Stripped step = base64::StripEscapes(kernel, buf + read, length, buf + stripped);
    // An escape cut off by the chunk's end is taken up by the next chunk; one
    // that a chunk cannot pass at all (cut off by the buffer's end) stops it.
    const bool more =
        read + step.read < size && step.read > 0 && !base64::MetStop(buf + read, length, step);
    read += step.read;
    stripped += step.written;
    const std::size_t decoded =
        base64::DecodeGroups(kernel, buf + staged, buf + written, stripped - staged);
    staged += decoded;
    written += decoded / 4 * 3;
    if (!more) break;
  }
  for (; staged < stripped; ++staged, ++group.filled) {
    group.bits = group.bits << 6U | kClass[buf[staged]];
  }
}

Error errorAt(std::string_view what, std::string_view shown, std::size_t offset) {
  std::string text(what);
  if (!shown.empty()) text += ' ' + Quoted(shown);
  text += " at offset " + std::to_string(offset);
  return Error{std::move(text)};
}

// Decodes the text from `read` on to `out` from `written` on when `Write`,
// only checks otherwise; returns where the output ends.
template <bool Write>
std::pair<std::size_t, Error> decodeString(const char* buf, unsigned char* out, std::size_t size,
                                           std::size_t read, std::size_t written, Kernel kernel,
                                           std::string_view pending = {}) {
  const auto* in = reinterpret_cast<const unsigned char*>(buf);
  Group group;
  for (const char ch : pending) {
    group.bits = group.bits << 6U | kClass[static_cast<unsigned char>(ch)];
    ++group.filled;
  }

  for (;;) {
    if (group.filled == 0 && !group.padded) {
      // Whole groups of four alphabet characters: the bulk of every body.
      if constexpr (Write) {
        decodeRun(kernel, out, size, read, written, group);
      } else {
        while (read + 16 <= size) {
          if ((DecodeGroup(in + read) | DecodeGroup(in + read + 4) | DecodeGroup(in + read + 8) |
               DecodeGroup(in + read + 12)) >= kInvalid) {
            break;
          }
          written += 12;
          read += 16;
        }
        for (; read + 4 <= size && DecodeGroup(in + read) < kInvalid; read += 4) written += 3;
      }
    }

    const std::size_t at = read;
    unsigned char ch = in[read++];
    std::uint8_t cls = kClass[ch];
    std::string_view shown(buf + at, 1);
    if (cls == kQuote) {
      if (group.filled != 0) return {written, errorAt("missing padding", {}, at)};
      return {written, {}};
    }
    if (cls == kEscape) {
      // Well-formed JSON: a complete escape follows.
      const Escape escape = DecodeEscape(std::string_view(buf, size), at);
      read = at + escape.length;
      ch = escape.code < 0x80 ? static_cast<unsigned char>(escape.code) : 0x80;
      cls = kClass[ch];
      if (cls == kQuote || cls == kEscape) cls = base64::kBad;
      shown = std::string_view(buf + at, read - at);
    }

    if (cls == kSkip) continue;
    if (cls == base64::kBad) return {written, errorAt("unexpected character", shown, at)};
    if (group.padded) return {written, errorAt("data after padding", shown, at)};
    if (cls == kPad) {
      if (group.filled < 2) return {written, errorAt("unexpected padding", shown, at)};
      ++group.padding;
    } else if (group.padding != 0) {
      return {written, errorAt("data inside padding", shown, at)};
    }
    group.bits = group.bits << 6U | (cls == kPad ? 0U : cls);
    if (++group.filled < 4) continue;

    const int bytes = 3 - group.padding;
    for (int i = 0; i < bytes; ++i, ++written) {
      if constexpr (Write) {
        out[written] =
            static_cast<unsigned char>(group.bits >> (16U - 8U * static_cast<unsigned>(i)));
      }
    }
    group = Group{0, 0, 0, group.padding != 0};
  }
}

}  // namespace

std::pair<std::size_t, Error> DecodeBase64StringInPlace(char* buf, std::size_t size,
                                                        std::size_t quote, Kernel kernel) {
  return decodeString<true>(buf, reinterpret_cast<unsigned char*>(buf), size, quote + 1, 0, kernel);
}

std::pair<std::size_t, Error> DecodeBase64StringRest(char* buf, std::size_t size, std::size_t quote,
                                                     std::size_t read, std::size_t written,
                                                     std::string_view pending, Kernel kernel) {
  auto [end, error] = decodeString<true>(buf, reinterpret_cast<unsigned char*>(buf), size, read,
                                         written, kernel, pending);
  return {end - (quote + 1), std::move(error)};
}

Error CheckBase64String(std::string_view json, std::size_t quote) {
  return decodeString<false>(json.data(), nullptr, json.size(), quote + 1, 0, Kernel::kPlain)
      .second;
}

}  // namespace watchdog::types::detail
