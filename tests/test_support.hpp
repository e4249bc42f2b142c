// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "watchdog/types/bytes.hpp"
#include "watchdog/types/header_map.hpp"

namespace test_support {

// Turns plain text into what the tests feed to the decoder, and its result into what they compare.
// BytesOf copies text into the room it has reserved and sets the size afterwards; a failed reserve
// gives back the buffer without the text. TableOf goes the other way, from decoded headers to
// standard containers, and Base64 builds the text of a "raw" member.
inline watchdog::types::Bytes BytesOf(std::string_view text) {
  watchdog::types::Bytes bytes;
  if (!bytes.reserve(text.size())) return bytes;
  text.copy(bytes.data(), text.size());
  bytes.resize(text.size());
  return bytes;
}

// A header map as plain strings, for decoders written against the standard
// library and for printing.
using HeaderTable = std::map<std::string, std::vector<std::string>>;

inline HeaderTable TableOf(const watchdog::types::HeaderMap& header) {
  HeaderTable table;
  for (const auto& [name, values] : header.entries()) {
    table.emplace(std::string(name), std::vector<std::string>(values.begin(), values.end()));
  }
  return table;
}

// Plain base64 with padding, for building envelopes.
inline std::string Base64(std::string_view data) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes form one 24-bit number, read as four six-bit indexes: "abc" is 0x616263, giving
    // 24, 22, 9 and 35, "YWJj".
    const unsigned v = static_cast<unsigned char>(data[i]) << 16U |
                       static_cast<unsigned char>(data[i + 1]) << 8U |
                       static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[v >> 18U];
    out += kAlphabet[(v >> 12U) & 63U];
    out += kAlphabet[(v >> 6U) & 63U];
    out += kAlphabet[v & 63U];
  }
  if (i + 1 == data.size()) {
    // The last byte's eight bits fill two characters, the second topped up with zero bits: "a"
    // gives 24 and 16, "YQ==".
    const unsigned v = static_cast<unsigned char>(data[i]) << 16U;
    out += kAlphabet[v >> 18U];
    out += kAlphabet[(v >> 12U) & 63U];
    out += "==";
  } else if (i + 2 == data.size()) {
    const unsigned v =
        static_cast<unsigned char>(data[i]) << 16U | static_cast<unsigned char>(data[i + 1]) << 8U;
    out += kAlphabet[v >> 18U];
    out += kAlphabet[(v >> 12U) & 63U];
    out += kAlphabet[(v >> 6U) & 63U];
    out += '=';
  }
  return out;
}

}  // namespace test_support
