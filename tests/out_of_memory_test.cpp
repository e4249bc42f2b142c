// SPDX-License-Identifier: Apache-2.0
// A heap that is used up: every allocation from the Nth on refused, for every
// N until the decode needs none of them. Whatever the envelope and the road
// it takes, the decode ends in what it ends in with memory to spare, or in
// the out-of-memory error; it never throws (a throw out of the library's
// noexcept calls would end the test binary).
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tests/support/allocation_fault.hpp"
#include "tests/support/envelopes.hpp"
#include "watchdog/types/detail/error_maker.hpp"
#include "watchdog/types/detail/reader_test_seam.hpp"
#include "watchdog/types/types.hpp"

namespace {

using test_support::FailingAllocation;
using test_support::Refusal;
using watchdog::types::Bytes;
using watchdog::types::Error;
using watchdog::types::ErrorKind;
using watchdog::types::MarshalReq;
using watchdog::types::RequestReader;

using Outcome = std::pair<MarshalReq, Error>;
// One decode of `envelope` with every allocation from the `n`th on refused;
// `refused` says whether one was.
using Road = Outcome (*)(std::string_view envelope, std::size_t n, bool& refused);

struct Envelope {
  const char* name;
  std::string text;
  friend void PrintTo(const Envelope& c, std::ostream* os) { *os << c.name; }
};

std::string longBase64() { return test_support::Base64(std::string(3000, 'b')); }

// One of each outcome: a record, a fault in a string, a type error, a second
// "raw" that must be checked too, data after the value.
std::vector<Envelope> envelopes() {
  const std::string header = R"({"header":{"X-Api-Key":["k"],"A":[")" + std::string(300, 'a') +
                             R"(","b"]},"body":{"raw":")";
  return {
      {"Valid", header + longBase64() + R"("}})"},
      {"BadBase64", header + longBase64() + R"(!"}})"},
      {"TypeError", R"({"header":{"X-Api-Key":["k"],"A":7},"body":{"raw":"aGk="}})"},
      {"TwoRaws", header + longBase64() + R"(","RAW":"YQ=!"}})"},
      {"TrailingData", header + longBase64() + R"("}} x)"},
  };
}

// The input made with memory to spare: only the decode meets the refusal.
Outcome whole(std::string_view envelope, std::size_t n, bool& refused) {
  Bytes input = test_support::BytesOf(envelope);
  const FailingAllocation fails(n, Refusal::kFromThenOn);
  Outcome outcome = watchdog::types::UnmarshalRequest(std::move(input));
  refused = fails.refused();
  return outcome;
}

// Pieces of 100 bytes copied in by write(), the parser taking 64 bytes at a time, so
// that it runs, and allocates, while the pieces come.
Outcome written(std::string_view envelope, std::size_t n, bool& refused) {
  const FailingAllocation fails(n, Refusal::kFromThenOn);
  RequestReader reader = watchdog::types::detail::RequestReaderInChunks(64);
  for (std::size_t at = 0; at < envelope.size(); at += 100) reader.write(envelope.substr(at, 100));
  Outcome outcome = std::move(reader).finish();
  refused = fails.refused();
  return outcome;
}

// The same pieces read into the room the reader makes for them.
Outcome prepared(std::string_view envelope, std::size_t n, bool& refused) {
  const FailingAllocation fails(n, Refusal::kFromThenOn);
  RequestReader reader = watchdog::types::detail::RequestReaderInChunks(64);
  for (std::size_t at = 0; at < envelope.size(); at += 100) {
    const std::string_view piece = envelope.substr(at, 100);
    const std::span<char> room = reader.prepare(piece.size());
    if (room.empty()) break;  // finish() says why
    piece.copy(room.data(), piece.size());
    reader.commit(piece.size());
  }
  Outcome outcome = std::move(reader).finish();
  refused = fails.refused();
  return outcome;
}

constexpr std::size_t kNever = static_cast<std::size_t>(-1);
constexpr std::size_t kMostAllocations = 2000;

void expectSameOrOutOfMemory(Road road, std::string_view envelope, const char* road_name) {
  bool refused = false;
  const auto [spare, spare_error] = road(envelope, kNever, refused);
  std::size_t n = 0;
  for (refused = true; refused && n < kMostAllocations; ++n) {
    const auto [req, error] = road(envelope, n, refused);
    const std::string where =
        std::string(road_name) + ", refused from allocation " + std::to_string(n);
    if (error.kind == ErrorKind::kOutOfMemory) {
      EXPECT_EQ(error.message(), "decode request envelope: out of memory") << where;
      EXPECT_TRUE(req.Header.empty() && req.Body.Raw.empty()) << where;
      continue;
    }
    EXPECT_EQ(error.kind, spare_error.kind) << where;
    EXPECT_EQ(error.offset, spare_error.offset) << where;
    // The text as with memory to spare, or, when only the text found none,
    // its kind's own words.
    EXPECT_TRUE(error.message() == spare_error.message() ||
                error.message() == "invalid request envelope")
        << where << ": " << error.message();
    EXPECT_TRUE(req.Header == spare.Header) << where;
    EXPECT_EQ(req.Body.Raw.view(), spare.Body.Raw.view()) << where;
  }
  EXPECT_GT(n, 3U) << road_name << ": too few allocations refused to be a test";
  EXPECT_FALSE(refused) << road_name << ": the decode never got through";
}

class UsedUpHeap : public testing::TestWithParam<Envelope> {};

TEST_P(UsedUpHeap, EndsInTheOutcomeOrOutOfMemory) {
  expectSameOrOutOfMemory(whole, GetParam().text, "whole");
  expectSameOrOutOfMemory(written, GetParam().text, "written");
  expectSameOrOutOfMemory(prepared, GetParam().text, "prepared");
}

INSTANTIATE_TEST_SUITE_P(Envelopes, UsedUpHeap, testing::ValuesIn(envelopes()),
                         [](const testing::TestParamInfo<Envelope>& info) {
                           return std::string(info.param.name);
                         });

// The fixed errors are literals and a fault's text falls back to its kind's:
// neither needs memory.
TEST(ErrorWithoutMemory, FixedAndFallenBack) {
  std::string_view fixed;
  Error fault;
  {
    const FailingAllocation fails(0, Refusal::kFromThenOn);
    fixed = watchdog::types::detail::ErrorMaker::Fixed(ErrorKind::kOutOfMemory, "out of memory")
                .message();
    fault = watchdog::types::detail::ErrorMaker::At(ErrorKind::kTooDeep, {"too deep"}, 12);
  }
  EXPECT_EQ(fixed, "out of memory");
  EXPECT_EQ(fault.message(), "invalid request envelope: too deep");
  EXPECT_EQ(fault.kind, ErrorKind::kTooDeep);
  EXPECT_EQ(fault.offset, 12U);
  const Error formatted =
      watchdog::types::detail::ErrorMaker::At(ErrorKind::kInvalidEnvelope, {"a ", "b"}, 3);
  EXPECT_EQ(formatted.message(), "invalid request envelope: a b at offset 3");
}

}  // namespace
