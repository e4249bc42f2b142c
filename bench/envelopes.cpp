// SPDX-License-Identifier: Apache-2.0
#include "bench/envelopes.hpp"

#include <string_view>

namespace bench {

// Writes the JSON text by hand and makes up the body directly as base64 characters, four per three
// bytes, from a constant seed, so equal arguments give equal text.
std::string MakeEnvelope(std::size_t body_bytes, bool escapes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string envelope = std::string(R"({"header":{"Content-Type":["application/octet-stream"],)") +
                         R"("User-Agent":["bench"],"X-Api-Key":[")" + kSecret +
                         R"("]},"body":{"raw":")";
  envelope.reserve(envelope.size() + body_bytes / 3 * 4 * (escapes ? 11 : 10) / 10 + 64);
  unsigned state = 12345;
  std::size_t column = 0;
  const std::size_t groups = body_bytes / 3;
  for (std::size_t g = 0; g < groups; ++g) {
    state = state * 1103515245U + 12345U;  // a cheap spread of bytes
    for (unsigned shift = 0; shift < 24; shift += 6) {
      // Skips the lowest 6 bits, which repeat soonest in a generator of this kind.
      const char ch = kAlphabet[(state >> (shift + 6)) & 63U];
      if (escapes && ch == '/') envelope += '\\';
      envelope += ch;
    }
    column += 4;
    // Reached exactly after 19 groups of 4; added backslashes do not count towards the column.
    if (escapes && column == 76) {
      envelope += "\\r\\n";
      column = 0;
    }
  }
  // The leftover bytes, padded: 5 bytes give one group and then "QUI=", 8 characters.
  switch (body_bytes % 3) {
    case 1:
      envelope += "QQ==";
      break;
    case 2:
      envelope += "QUI=";
      break;
    default:
      break;
  }
  envelope += "\"}}";
  return envelope;
}

std::string MakeEnvelopeOfSize(std::size_t envelope_bytes, bool escapes) {
  // Four characters per three bytes; escapes add "\\/" for one "/" in 64 and
  // "\\r\\n" after every 76 characters.
  const double per_byte = 4.0 / 3.0 * (escapes ? 1.0 + 1.0 / 64 + 4.0 / 76 : 1.0);
  // Without escapes, 1000000 gives 750000 body bytes, so 1000000 characters plus the header.
  return MakeEnvelope(static_cast<std::size_t>(static_cast<double>(envelope_bytes) / per_byte),
                      escapes);
}

}  // namespace bench
