#include "watchdog/types/base64.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "watchdog/types/printable.hpp"

namespace watchdog::types {
namespace {

// Classes of a source byte above the 64 alphabet values.
enum : std::uint8_t { kPad = 64, kSkip, kQuote, kEscape, kBad = 0xff };

constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kBad);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  table['='] = kPad;
  table['\r'] = kSkip;
  table['\n'] = kSkip;
  table['"'] = kQuote;
  table['\\'] = kEscape;
  return table;
}();

int hexValue(unsigned char ch) noexcept {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return ch - 'A' + 10;  // well-formed JSON leaves only A-F
}

Error errorAt(std::string_view what, std::string_view shown, std::size_t offset) {
  std::string text(what);
  if (!shown.empty()) text += ' ' + Quoted(shown);
  text += " at offset " + std::to_string(offset);
  return Error{std::move(text)};
}

}  // namespace

std::pair<std::size_t, Error> DecodeBase64StringInPlace(char* buf, std::size_t size,
                                                        std::size_t quote) {
  auto* out = reinterpret_cast<unsigned char*>(buf);
  const auto* in = reinterpret_cast<const unsigned char*>(buf);
  std::size_t read = quote + 1;
  std::size_t written = 0;
  std::uint32_t group = 0;  // sextets of the group being read
  int filled = 0;           // characters in that group, padding included
  int padding = 0;          // "=" in that group
  bool padded = false;      // a padded group has ended: only CR and LF may follow

  for (;;) {
    if (filled == 0 && !padded) {
      // Whole groups of four alphabet characters: the bulk of every body.
      while (read + 4 <= size) {
        const std::uint32_t a = kClass[in[read]];
        const std::uint32_t b = kClass[in[read + 1]];
        const std::uint32_t c = kClass[in[read + 2]];
        const std::uint32_t d = kClass[in[read + 3]];
        if ((a | b | c | d) >= 64) break;
        const std::uint32_t bits = a << 18U | b << 12U | c << 6U | d;
        out[written] = static_cast<unsigned char>(bits >> 16U);
        out[written + 1] = static_cast<unsigned char>(bits >> 8U);
        out[written + 2] = static_cast<unsigned char>(bits);
        written += 3;
        read += 4;
      }
    }

    const std::size_t at = read;
    unsigned char ch = in[read++];
    std::uint8_t cls = kClass[ch];
    std::string_view shown(buf + at, 1);
    if (cls == kQuote) {
      if (filled != 0) return {written, errorAt("missing padding", {}, at)};
      return {written, {}};
    }
    if (cls == kEscape) {
      const unsigned char kind = in[read++];
      if (kind == 'u') {
        const int code = hexValue(in[read]) << 12 | hexValue(in[read + 1]) << 8 |
                         hexValue(in[read + 2]) << 4 | hexValue(in[read + 3]);
        read += 4;
        ch = code < 0x80 ? static_cast<unsigned char>(code) : 0x80;
      } else {
        static constexpr std::string_view kFrom = "\"\\/bfnrt";
        static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
        ch = static_cast<unsigned char>(kTo[kFrom.find(static_cast<char>(kind))]);
      }
      cls = kClass[ch];
      if (cls == kQuote || cls == kEscape) cls = kBad;
      shown = std::string_view(buf + at, read - at);
    }

    if (cls == kSkip) continue;
    if (cls == kBad) return {written, errorAt("unexpected character", shown, at)};
    if (padded) return {written, errorAt("data after padding", shown, at)};
    if (cls == kPad) {
      if (filled < 2) return {written, errorAt("unexpected padding", shown, at)};
      ++padding;
    } else if (padding != 0) {
      return {written, errorAt("data inside padding", shown, at)};
    }
    group = group << 6U | (cls == kPad ? 0U : cls);
    if (++filled < 4) continue;

    const int bytes = 3 - padding;
    for (int i = 0; i < bytes; ++i) {
      out[written++] = static_cast<unsigned char>(group >> (16U - 8U * static_cast<unsigned>(i)));
    }
    padded = padding != 0;
    filled = padding = 0;
    group = 0;
  }
}

}  // namespace watchdog::types
