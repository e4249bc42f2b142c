// SPDX-License-Identifier: Apache-2.0
// Decodes an envelope through the installed library and prints the first
// "X-Api-Key" value; exits 1 unless the header, the body, the same envelope
// fed in pieces to the streaming reader, and a failing envelope all come out
// as they should.
#include <cstddef>
#include <cstdio>
#include <string_view>
#include <utility>

#include <watchdog/types/types.hpp>

namespace {

watchdog::types::Bytes bytesOf(std::string_view text) {
  watchdog::types::Bytes bytes;
  if (bytes.reserve(text.size())) {
    text.copy(bytes.data(), text.size());
    bytes.resize(text.size());
  }
  return bytes;
}

}  // namespace

int main() {
  constexpr std::string_view kEnvelope =
      R"({"header":{"X-Api-Key":["k-123","second"],"Accept":["*/*"]},"body":{"raw":"aGk="}})";
  auto [req, error] = watchdog::types::UnmarshalRequest(bytesOf(kEnvelope));
  if (error) {
    std::fprintf(stderr, "consumer: %s\n", error.message.c_str());
    return 1;
  }
  const std::string_view key = watchdog::types::FirstValue(req.Header, "X-Api-Key");
  std::printf("X-Api-Key: %.*s\n", static_cast<int>(key.size()), key.data());

  watchdog::types::RequestReader reader;
  for (std::size_t at = 0; at < kEnvelope.size(); at += 5) reader.feed(kEnvelope.substr(at, 5));
  const auto [fed, fed_error] = reader.finish();

  const auto [bad, bad_error] = watchdog::types::UnmarshalRequest(bytesOf(R"({"header":)"));
  if (key != "k-123" || req.Body.Raw.view() != "hi" || fed_error || fed.Header != req.Header ||
      fed.Body.Raw.view() != "hi" ||
      !watchdog::types::FirstValue(req.Header, "x-api-key").empty() || !bad_error) {
    std::fprintf(stderr, "consumer: the envelope did not decode as expected\n");
    return 1;
  }
  return 0;
}
