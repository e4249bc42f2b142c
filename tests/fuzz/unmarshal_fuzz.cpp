// SPDX-License-Identifier: Apache-2.0
// Fuzz target over UnmarshalRequest. Properties, not only "no crash":
//  - an error text is one line of printable ASCII (no raw input byte);
//  - every road into the library ends alike (test_support::Grind): the parser
//    in tiny chunks, the streaming reader's write() in pieces and its
//    prepare()/commit() in rooms, with the reader's own parser chunk and a
//    small one; all fail with the same error (text, kind, offset), or all give
//    the same headers and body;
//  - so does the streaming reader fed pieces of random sizes (drawn from the
//    input itself, so that a failure replays);
//  - every vector kernel gives what its plain twin gives on the input's bytes;
//  - on envelopes that name no member twice in the top two levels (where a
//    document tree, which keeps one value per name, can stand as the
//    reference), a plain reference decoder agrees: both fail, or both decode
//    the same headers and body bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "tests/fuzz/kernel_twins.hpp"
#include "tests/fuzz/reference_decoder.hpp"
#include "tests/support/envelopes.hpp"
#include "tests/support/grind.hpp"
#include "watchdog/types/detail/reader_test_seam.hpp"
#include "watchdog/types/types.hpp"

namespace {

[[noreturn]] void violated(const char* what, const std::string& detail) {
  static_cast<void>(std::fprintf(stderr, "property violated: %s: %s\n", what, detail.c_str()));
  std::abort();
}

// The streaming reader with a parser chunk and piece sizes drawn from a seed
// that the input gives.
std::pair<watchdog::types::MarshalReq, watchdog::types::Error> fedInPieces(std::string_view text) {
  std::seed_seq seed(text.begin(), text.end());
  std::mt19937 random(seed);
  const std::size_t chunk = 1 + random() % 64;
  watchdog::types::RequestReader reader = watchdog::types::detail::RequestReaderInChunks(chunk);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t piece = 1 + random() % (3 * chunk);
    reader.write(text.substr(at, piece));
    at += piece;
  }
  return std::move(reader).finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A few sizes, not every one, to keep the rate of runs: a tiny parser
  // chunk, and pieces, rooms and a chunk drawn from the input.
  std::seed_seq seed(text.begin(), text.end());
  std::mt19937 random(seed);
  const std::size_t drawn = 1 + random() % 64;
  const test_support::GrindPlan plan{{drawn}, {1 + size % 7, drawn}, false};
  const test_support::Ground ground = test_support::Grind(text, plan);
  const auto& [req, error] = ground.whole;

  if (error) {
    for (const char ch : error.message()) {
      const auto byte = static_cast<unsigned char>(ch);
      if (byte < 0x20 || byte >= 0x7f)
        violated("error text holds a raw byte", std::string(error.message()));
    }
  }

  if (!ground.difference.empty()) violated("a road into the library differs", ground.difference);
  if (const std::string fed = test_support::Difference(ground.whole, fedInPieces(text));
      !fed.empty()) {
    violated("streaming reader differs", fed);
  }

  if (const std::string kernel = fuzz::KernelDifference(text); !kernel.empty()) {
    violated("a vector kernel differs from its plain twin", kernel);
  }

  if (fuzz::HasRepeatedNames(text)) return 0;
  const fuzz::Reference reference = fuzz::DecodeByReference(text);
  if (reference.ok == static_cast<bool>(error)) {
    violated("reference disagrees on success",
             error ? std::string(error.message()) : "reference failed");
  }
  if (reference.ok) {
    if (reference.header != test_support::TableOf(req.Header)) violated("headers differ", "");
    if (reference.body != req.Body.Raw.view()) violated("body differs", "");
  }
  return 0;
}
