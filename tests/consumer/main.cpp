// SPDX-License-Identifier: Apache-2.0
// Decodes an envelope through the installed library and prints the first
// "X-Api-Key" value; exits 1 unless the header, the body, the same envelope
// streamed to the reader through its buffer, and a failing envelope (an
// empty record, its kind and offset) all come out as they should.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <watchdog/types/types.hpp>

namespace {

// The envelope handed to the reader `piece` bytes at a time, written into the
// room it makes in place, as a read(2) would.
std::pair<watchdog::types::MarshalReq, watchdog::types::Error> streamed(std::string_view envelope,
                                                                        std::size_t piece) {
  watchdog::types::RequestReader reader;
  for (std::size_t at = 0; at < envelope.size() && !reader.failed(); at += piece) {
    const std::string_view part = envelope.substr(at, piece);
    const std::span<char> room = reader.prepare(part.size());
    if (room.empty()) break;  // out of memory: finish() says so
    std::memcpy(room.data(), part.data(), part.size());
    reader.commit(part.size());
  }
  return std::move(reader).finish();
}

}  // namespace

int main() {
  constexpr std::string_view kEnvelope =
      R"({"header":{"X-Api-Key":["k-123","second"],"Accept":["*/*"]},"body":{"raw":"aGk="}})";
  auto [input, copy_error] = watchdog::types::Bytes::Of(kEnvelope);
  if (copy_error) {
    std::fprintf(stderr, "consumer: %s\n", std::string(copy_error.message()).c_str());
    return 1;
  }
  auto [req, error] = watchdog::types::UnmarshalRequest(std::move(input));
  if (error) {
    std::fprintf(stderr, "consumer: %s\n", std::string(error.message()).c_str());
    return 1;
  }
  const std::string_view key = watchdog::types::FirstValue(req.Header, "X-Api-Key");
  std::printf("X-Api-Key: %.*s\n", static_cast<int>(key.size()), key.data());

  const auto [fed, fed_error] = streamed(kEnvelope, 5);

  constexpr std::string_view kBad = R"({"header":{"X-Api-Key":["k"]},"body":1})";
  auto [bad_input, bad_copy_error] = watchdog::types::Bytes::Of(kBad);
  const auto [bad, bad_error] = watchdog::types::UnmarshalRequest(std::move(bad_input));
  if (key != "k-123" || req.Body.Raw.view() != "hi" || fed_error || fed.Header != req.Header ||
      fed.Body.Raw.view() != "hi" ||
      !watchdog::types::FirstValue(req.Header, "x-api-key").empty() || bad_copy_error ||
      !bad_error || bad_error.kind != watchdog::types::ErrorKind::kInvalidEnvelope ||
      bad_error.offset != 37 || !bad.Header.empty()) {
    std::fprintf(stderr, "consumer: the envelope did not decode as expected\n");
    return 1;
  }
  return 0;
}
