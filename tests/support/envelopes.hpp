// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "watchdog/types/bytes.hpp"
#include "watchdog/types/detail/reader_test_seam.hpp"
#include "watchdog/types/header_map.hpp"
#include "watchdog/types/types.hpp"

namespace test_support {

// A buffer holding `text`; empty when memory runs out, which fails the test
// that needed it.
inline watchdog::types::Bytes BytesOf(std::string_view text) {
  return watchdog::types::Bytes::Of(text).first;
}

// The streaming reader fed `read` bytes at a time, its parser taking `chunk`.
inline std::pair<watchdog::types::MarshalReq, watchdog::types::Error> Streamed(
    std::string_view envelope, std::size_t chunk, std::size_t read,
    watchdog::types::DecodeOptions options = {}) {
  watchdog::types::RequestReader reader =
      watchdog::types::detail::RequestReaderInChunks(chunk, options);
  for (std::size_t at = 0; at < envelope.size(); at += read)
    reader.write(envelope.substr(at, read));
  return std::move(reader).finish();
}

// A header map as plain strings, for decoders written against the standard
// library and for printing.
using HeaderTable = std::map<std::string, std::vector<std::string>>;

inline HeaderTable TableOf(const watchdog::types::HeaderMap& header) {
  HeaderTable table;
  header.forEachOccurrence(
      [&](std::string_view name, const watchdog::types::HeaderMap::Values& values) {
        std::vector<std::string>& listed = table[std::string(name)];
        listed.clear();  // a later header of the name replaces the earlier
        for (const std::string_view value : values) listed.emplace_back(value);
      });
  return table;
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
