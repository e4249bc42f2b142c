#pragma once

#include <string>
#include <string_view>

#include "watchdog/types/bytes.hpp"

namespace test_support {

inline watchdog::types::Bytes BytesOf(std::string_view text) {
  watchdog::types::Bytes bytes;
  if (!bytes.reserve(text.size())) return bytes;
  text.copy(bytes.data(), text.size());
  bytes.resize(text.size());
  return bytes;
}

// Plain base64 with padding, for building envelopes.
inline std::string Base64(std::string_view data) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(data[i]) << 16U |
                       static_cast<unsigned char>(data[i + 1]) << 8U |
                       static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[v >> 18U];
    out += kAlphabet[(v >> 12U) & 63U];
    out += kAlphabet[(v >> 6U) & 63U];
    out += kAlphabet[v & 63U];
  }
  if (i + 1 == data.size()) {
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
