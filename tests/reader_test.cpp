// SPDX-License-Identifier: Apache-2.0
// The reader's contract as a C++ caller meets it: a failure leaves an empty
// record with its kind and offset, running out of memory anywhere is an
// error value, a spent or moved-from reader fails cleanly, a caller may stop
// early, and a depth limit keeps a small stack safe.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "tests/support/allocation_fault.hpp"
#include "tests/support/envelopes.hpp"
#include "tests/support/grind.hpp"
#include "watchdog/types/detail/reader_test_seam.hpp"
#include "watchdog/types/types.hpp"

namespace {

using test_support::BytesOf;
using test_support::FailingAllocation;
using test_support::Streamed;
using watchdog::types::DecodeOptions;
using watchdog::types::Error;
using watchdog::types::ErrorKind;
using watchdog::types::MarshalReq;
using watchdog::types::RequestReader;
using watchdog::types::UnmarshalRequest;

constexpr const char* kOutOfMemory = "decode request envelope: out of memory";
constexpr const char* kAlreadyFinished = "decode request envelope: already finished";

void expectEmpty(const MarshalReq& req, const std::string& where) {
  EXPECT_TRUE(req.Header.empty()) << where;
  EXPECT_EQ(watchdog::types::FirstValue(req.Header, "X-Api-Key"), "") << where;
  EXPECT_TRUE(req.Body.Raw.empty()) << where;
}

struct Failure {
  const char* name;
  std::string envelope;  // each holds a key before its fault
  ErrorKind kind;
  std::size_t offset;
  friend void PrintTo(const Failure& c, std::ostream* os) { *os << c.name; }
};

// An envelope that holds a key before `rest`.
std::string keyed(std::string_view rest) {
  return R"({"header":{"X-Api-Key":["k"]},)" + std::string(rest);
}

class FailedDecode : public testing::TestWithParam<Failure> {};

// However the envelope fails, and however it came, the record holds nothing:
// a caller who reads the key before the error is not let in.
TEST_P(FailedDecode, LeavesAnEmptyRecordAndSaysWhatAndWhere) {
  const Failure& c = GetParam();
  auto [whole, whole_error] = UnmarshalRequest(BytesOf(c.envelope));
  ASSERT_TRUE(whole_error);
  EXPECT_EQ(whole_error.kind, c.kind) << whole_error.message();
  EXPECT_EQ(whole_error.offset, c.offset) << whole_error.message();
  EXPECT_TRUE(whole_error.message().ends_with(" at offset " + std::to_string(c.offset)))
      << whole_error.message();
  expectEmpty(whole, "whole");
  // Every other road: the same error, kind and offset, and an empty record.
  // FailsWith.TooDeep grinds the same nesting with the tiny parser chunks.
  const test_support::GrindPlan plan =
      test_support::PlanFor(c.envelope.size(), test_support::TinyChunks::kShortOnly);
  EXPECT_EQ(test_support::Grind(c.envelope, plan).difference, "");
}

// Long enough to be decoded as it streams.
std::string longRaw() {
  std::string raw(200000, 'A');
  return raw;
}

INSTANTIATE_TEST_SUITE_P(
    Envelopes, FailedDecode,
    testing::Values(
        Failure{"BadBase64", keyed(R"("body":{"raw":"YQ=!"}})"), ErrorKind::kInvalidEnvelope, 48},
        Failure{"BadBase64LateInStreamedRaw", keyed(R"("body":{"raw":")" + longRaw() + "!\"}}"),
                ErrorKind::kInvalidEnvelope, 45 + longRaw().size()},
        Failure{"TypeError", keyed(R"("body":1})"), ErrorKind::kInvalidEnvelope, 37},
        Failure{"DataAfterValue", keyed(R"("x":1} x)"), ErrorKind::kInvalidEnvelope, 37},
        Failure{"CutOff", keyed(""), ErrorKind::kInvalidEnvelope, 30},
        Failure{"SyntaxError", keyed(R"("x":tru})"), ErrorKind::kInvalidEnvelope, 37},
        Failure{"TooDeep",
                keyed(R"("x":)") + std::string(10000, '[') + std::string(10000, ']') + "}",
                ErrorKind::kTooDeep, 30 + 4 + 9999}),
    [](const testing::TestParamInfo<Failure>& info) { return info.param.name; });

TEST(FailedDecode, ErrorsWithoutAPlaceHaveNoOffset) {
  RequestReader reader;
  auto [req, error] = std::move(reader).finish();
  ASSERT_TRUE(error);  // an empty input is cut off at offset 0
  EXPECT_EQ(error.offset, 0U);
  auto [again, again_error] = std::move(reader).finish();  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(again_error.message(), kAlreadyFinished);
  EXPECT_EQ(again_error.kind, ErrorKind::kAlreadyFinished);
  EXPECT_FALSE(again_error.offset.has_value());
}

// finish() takes the reader: calling it on one that is not given up does
// not compile.
template <typename Reader>
constexpr bool kFinishesInPlace = requires(Reader& reader) {
  reader.finish();
};
static_assert(!kFinishesInPlace<RequestReader>);
static_assert(std::is_nothrow_default_constructible_v<RequestReader>);
static_assert(std::is_nothrow_move_constructible_v<RequestReader>);
static_assert(noexcept(UnmarshalRequest(watchdog::types::Bytes())));
static_assert(noexcept(std::declval<RequestReader>().finish()));

constexpr std::string_view kValid = R"({"header":{"X-Api-Key":["k"]},"body":{"raw":"aGk="}})";

// What a reader that is spent does, whichever way it was spent.
void expectSpent(RequestReader& reader, const std::string& how) {
  EXPECT_TRUE(reader.failed()) << how;
  reader.write(kValid);
  EXPECT_TRUE(reader.prepare(0).empty()) << how;
  EXPECT_TRUE(reader.prepare(16).empty()) << how;
  reader.commit(0);
  auto [req, error] = std::move(reader).finish();
  EXPECT_EQ(error.message(), kAlreadyFinished) << how;
  EXPECT_EQ(error.kind, ErrorKind::kAlreadyFinished) << how;
  expectEmpty(req, how);
}

TEST(SpentReader, FailsCleanlyAfterFinishOrMove) {
  RequestReader finished;
  finished.write(kValid);
  auto [req, error] = std::move(finished).finish();
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(req.Body.Raw.view(), "hi");
  expectSpent(finished, "finished");  // NOLINT(bugprone-use-after-move): spent on purpose

  RequestReader moved;
  moved.write(kValid.substr(0, 10));
  RequestReader taker = std::move(moved);
  expectSpent(moved, "moved from");  // NOLINT(bugprone-use-after-move): spent on purpose
  taker.write(kValid.substr(10));
  auto [taken, taken_error] = std::move(taker).finish();
  ASSERT_FALSE(taken_error) << taken_error.message();
  EXPECT_EQ(taken.Body.Raw.view(), "hi");

  RequestReader assigned;
  RequestReader target;
  target = std::move(assigned);
  expectSpent(assigned, "assigned from");  // NOLINT(bugprone-use-after-move): spent on purpose
}

// A reader made with no memory, and every allocation of a decode failing in
// turn: each ends in the out-of-memory error and an empty record, or, past
// the last allocation, in the whole request. Nothing throws.
TEST(OutOfMemory, InTheReadersConstructor) {
  std::optional<RequestReader> reader;
  {
    const FailingAllocation fails;
    reader.emplace();
    EXPECT_TRUE(fails.refused());
  }
  EXPECT_TRUE(reader->failed());
  reader->write(kValid);
  auto [req, error] = std::move(*reader).finish();
  EXPECT_EQ(error.message(), kOutOfMemory);
  EXPECT_EQ(error.kind, ErrorKind::kOutOfMemory);
  expectEmpty(req, "reader made without memory");
}

// The mark of a reader made without memory goes where the reader goes: moved
// or assigned, it still finishes in out of memory, and what it was moved
// from is spent.
TEST(OutOfMemory, TheMarkMovesWithTheReader) {
  std::optional<RequestReader> made;
  {
    const FailingAllocation fails;
    made.emplace();
    ASSERT_TRUE(fails.refused());
  }
  RequestReader moved(std::move(*made));
  RequestReader assigned;
  assigned = std::move(moved);
  // NOLINTNEXTLINE(bugprone-use-after-move): spent on purpose
  for (RequestReader* spent : {&*made, &moved}) {
    auto [req, error] = std::move(*spent).finish();
    EXPECT_EQ(error.kind, ErrorKind::kAlreadyFinished) << error.message();
  }
  EXPECT_TRUE(assigned.failed());
  assigned.write(kValid);
  auto [req, error] = std::move(assigned).finish();
  EXPECT_EQ(error.message(), kOutOfMemory);
  EXPECT_EQ(error.kind, ErrorKind::kOutOfMemory);
  expectEmpty(req, "moved without memory");
}

TEST(OutOfMemory, AtEveryAllocationOfADecode) {
  // Header values past the first block of the map, a body long enough to
  // stream, and the same decoded whole and in pieces.
  const std::string envelope = R"({"header":{"X-Api-Key":["k"],"A":[")" + std::string(300, 'a') +
                               R"("]},"body":{"raw":")" + longRaw() + R"("}})";
  const std::function<std::pair<MarshalReq, Error>(std::size_t)> roads[] = {
      [&](std::size_t n) {
        watchdog::types::Bytes input = BytesOf(envelope);
        const FailingAllocation fails(n);
        return UnmarshalRequest(std::move(input));
      },
      [&](std::size_t n) {
        const FailingAllocation fails(n);
        return Streamed(envelope, 4096, 65537);
      },
  };
  for (const auto& road : roads) {
    std::size_t succeeded_at = 0;
    for (std::size_t n = 0; n < 200 && succeeded_at == 0; ++n) {
      auto [req, error] = road(n);
      if (!error) {
        succeeded_at = n;
        EXPECT_EQ(watchdog::types::FirstValue(req.Header, "X-Api-Key"), "k");
        EXPECT_EQ(req.Body.Raw.size(), longRaw().size() / 4 * 3);
        continue;
      }
      EXPECT_EQ(error.message(), kOutOfMemory) << "allocation " << n;
      expectEmpty(req, "allocation " + std::to_string(n));
    }
    EXPECT_GT(succeeded_at, 2U) << "too few allocations failed to be a test";
  }
}

// The room prepare() gives is the buffer's end: what is committed there is
// the envelope, whatever came before it by write().
TEST(Prepare, GivesTheRoomThatCommitTakes) {
  RequestReader reader;
  const std::string_view head = kValid.substr(0, 10);
  reader.write(head);
  std::span<char> room = reader.prepare(4);
  ASSERT_GE(room.size(), 4U);
  const std::string_view rest = kValid.substr(10);
  room = reader.prepare(rest.size());
  ASSERT_GE(room.size(), rest.size());
  rest.copy(room.data(), rest.size());
  reader.commit(rest.size());
  // Room asked for again holds nothing of what was committed.
  const std::span<char> after = reader.prepare(0);
  EXPECT_TRUE(after.empty() || after.data() == room.data() + rest.size());
  auto [req, error] = std::move(reader).finish();
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(watchdog::types::FirstValue(req.Header, "X-Api-Key"), "k");
  EXPECT_EQ(req.Body.Raw.view(), "hi");
}

// Room that cannot be had, or a count past the room, loses input: the
// reader does not finish as if the envelope were whole (it would be cut
// off, "incomplete JSON", or worse, decode without the missing bytes).
TEST(OutOfMemory, RoomThatCannotBeHadOrACountPastIt) {
  for (const bool past_the_room : {false, true}) {
    RequestReader reader;
    reader.write(kValid.substr(0, kValid.size() - 1));
    if (past_the_room) {
      const std::span<char> room = reader.prepare(1);
      ASSERT_FALSE(room.empty());
      room[0] = '}';
      reader.commit(room.size() + 1);
    } else {
      std::span<char> room;
      {
        const FailingAllocation fails;
        room = reader.prepare(4096);
        EXPECT_TRUE(fails.refused());
      }
      EXPECT_TRUE(room.empty());
      EXPECT_TRUE(reader.prepare(1).empty()) << "room after a failed prepare";
    }
    EXPECT_TRUE(reader.failed()) << past_the_room;
    reader.write("}");
    auto [req, error] = std::move(reader).finish();
    EXPECT_EQ(error.message(), kOutOfMemory) << past_the_room;
    EXPECT_EQ(error.kind, ErrorKind::kOutOfMemory) << past_the_room;
    expectEmpty(req, past_the_room ? "count past the room" : "room refused");
  }
}

// commit() takes only what the last prepare() gave: bytes past that room
// were never read there, though the buffer may hold them (a write()'s spare
// capacity, say). Such a count fails the reader at once, before finish().
TEST(Commit, PastTheRoomTheLastPrepareGaveFailsAtOnce) {
  const std::string_view head = kValid.substr(0, 30);
  const std::string_view tail = kValid.substr(30);
  const struct {
    const char* name;
    std::function<void(RequestReader&)> past;
  } cases[] = {
      {"no prepare after a write", [&](RequestReader& reader) { reader.commit(3); }},
      {"one past the room",
       [&](RequestReader& reader) { reader.commit(reader.prepare(1).size() + 1); }},
      {"a second commit of one room",
       [&](RequestReader& reader) {
         const std::span<char> room = reader.prepare(tail.size());
         tail.substr(0, 1).copy(room.data(), 1);
         reader.commit(1);
         tail.substr(1, 1).copy(room.data() + 1, 1);
         reader.commit(1);
       }},
      {"a write between prepare and commit",
       [&](RequestReader& reader) {
         static_cast<void>(reader.prepare(64));
         reader.write(tail.substr(0, 1));
         reader.commit(1);
       }},
  };
  for (const auto& c : cases) {
    RequestReader reader;
    reader.write(head);
    ASSERT_FALSE(reader.failed()) << c.name;
    c.past(reader);
    EXPECT_TRUE(reader.failed()) << c.name;
    EXPECT_TRUE(reader.prepare(16).empty()) << c.name;
    auto [req, error] = std::move(reader).finish();
    EXPECT_EQ(error.message(), kOutOfMemory) << c.name;
    EXPECT_EQ(error.kind, ErrorKind::kOutOfMemory) << c.name;
    expectEmpty(req, c.name);
  }
  // Within the room, and nothing with no room, is fine.
  RequestReader reader;
  reader.write(head);
  reader.commit(0);
  const std::span<char> room = reader.prepare(tail.size());
  tail.copy(room.data(), tail.size());
  reader.commit(tail.size());
  reader.commit(0);
  EXPECT_FALSE(reader.failed());
  auto [req, error] = std::move(reader).finish();
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(req.Body.Raw.view(), "hi");
}

// prepare(0) never grows the buffer: on a full one its room is empty, and
// that is no failure (as empty room is for a min_room above 0); asking for
// more then gives room, as the handler's reads do.
TEST(Prepare, ZeroOnAFullBufferIsEmptyRoomNotAFailure) {
  RequestReader reader;
  const std::span<char> room = reader.prepare(kValid.size());
  ASSERT_GE(room.size(), kValid.size());
  // The whole room filled: white space, then the envelope at its end.
  std::fill(room.begin(), room.end(), ' ');
  kValid.copy(room.data() + room.size() - kValid.size(), kValid.size());
  reader.commit(room.size());
  EXPECT_TRUE(reader.prepare(0).empty());
  EXPECT_FALSE(reader.failed());
  reader.commit(0);
  const std::span<char> more = reader.prepare(1);
  ASSERT_FALSE(more.empty());
  EXPECT_FALSE(reader.failed());
  more[0] = '\n';
  reader.commit(1);
  auto [req, error] = std::move(reader).finish();
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(watchdog::types::FirstValue(req.Header, "X-Api-Key"), "k");
  EXPECT_EQ(req.Body.Raw.view(), "hi");
}

TEST(OutOfMemory, APieceTheBufferCannotHold) {
  // The envelope is valid without the piece; a reader that forgot the piece
  // it could not keep would finish as if it had come.
  RequestReader reader;
  reader.write(kValid);
  ASSERT_FALSE(reader.failed());
  const std::string spaces(4096, ' ');
  {
    const FailingAllocation fails;
    reader.write(spaces);
    EXPECT_TRUE(fails.refused());
  }
  EXPECT_TRUE(reader.failed());
  reader.write(" ");
  auto [req, error] = std::move(reader).finish();
  EXPECT_EQ(error.message(), kOutOfMemory);
  expectEmpty(req, "piece lost");
}

// `text` read into the reader's own room, `read` bytes at a time, as the
// handler reads its input.
void commitInReads(RequestReader& reader, std::string_view text, std::size_t read) {
  for (std::size_t at = 0; at < text.size(); at += read) {
    const std::string_view piece = text.substr(at, read);
    const std::span<char> room = reader.prepare(piece.size());
    ASSERT_GE(room.size(), piece.size());
    piece.copy(room.data(), piece.size());
    reader.commit(piece.size());
  }
}

TEST(StoppingEarly, FailedOnceTheFaultIsCertain) {
  // After a fault at the first byte, within a parse step of it; never for
  // an envelope still valid so far, nor for an exponent the parser refuses
  // but a second pass accepts.
  const std::string rest(200000, ' ');
  const struct {
    std::string head;
    bool fails;
  } cases[] = {
      {"!", true},
      {R"({"x":")" + std::string(100000, 'a') + "\x01", true},
      {R"({"x":)" + std::string(20000, '[') + std::string(20000, ']'), true},
      {R"({"body":{"raw":")" + longRaw(), false},
      {R"({"n":0.01e-2147483647,"x":")" + longRaw(), false},
  };
  for (const auto& c : cases) {
    // Copied in by write(), and read into the reader's room by commit(), the
    // handler's road, in reads far smaller than a parse step.
    for (const bool committed : {false, true}) {
      RequestReader reader;
      if (committed) {
        commitInReads(reader, c.head + rest, 4096);
      } else {
        reader.write(c.head);
        reader.write(rest);
      }
      EXPECT_EQ(reader.failed(), c.fails) << c.head.substr(0, 20) << " committed " << committed;
      auto [req, error] = std::move(reader).finish();
      EXPECT_TRUE(!c.fails || error) << c.head.substr(0, 20);
    }
  }
}

// Runs `body` on a thread of its own with `stack` bytes of stack.
void onThreadWithStack(std::size_t stack, const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack), 0);
  pthread_t thread;
  auto* task = new std::function<void()>(body);
  const auto run = [](void* argument) -> void* {
    auto* work = static_cast<std::function<void()>*>(argument);
    (*work)();
    delete work;
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, task), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
}

TEST(DepthLimit, KeepsASmallThreadStackSafe) {
  // On a 512 KiB thread, hostile nesting far past a lower limit is refused
  // with an error, and nesting up to it decodes, whole and in pieces (where
  // every resumption of the parser recurses again).
  // Well inside 512 KiB also under AddressSanitizer, whose frames take about
  // 600 bytes a level.
  constexpr std::size_t kLimit = 500;
  const DecodeOptions options{.max_depth = kLimit};
  auto nested = [](std::size_t levels) {
    return "{\"x\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') +
           R"(,"header":{"X-Api-Key":["k"]}})";
  };
  const std::string deepest = nested(kLimit);
  const std::string hostile = nested(9999);
  std::string results[4];
  onThreadWithStack(std::size_t{512} << 10U, [&] {
    results[0] = UnmarshalRequest(BytesOf(deepest), options).second.message();
    results[1] = Streamed(deepest, 7, 3, options).second.message();
    results[2] = UnmarshalRequest(BytesOf(hostile), options).second.message();
    results[3] = Streamed(hostile, 7, 3, options).second.message();
  });
  EXPECT_EQ(results[0], "");
  EXPECT_EQ(results[1], "");
  const std::string too_deep =
      "invalid request envelope: too deep at offset " + std::to_string(4 + kLimit);
  EXPECT_EQ(results[2], too_deep);
  EXPECT_EQ(results[3], too_deep);
}

TEST(DepthLimit, DefaultsToTenThousandLevels) {
  auto nested = [](std::size_t levels) {
    return "{\"x\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_FALSE(UnmarshalRequest(BytesOf(nested(10000))).second);
  const Error error = UnmarshalRequest(BytesOf(nested(10001))).second;
  EXPECT_EQ(error.kind, ErrorKind::kTooDeep);
  EXPECT_EQ(error.offset, 10004U);
}

TEST(Growth, ABodyHandedOutStillGrows) {
  // The body decoded where its text stood, in a buffer on pages of its own
  // whose front was dropped: what is left is less than the heap's limit,
  // yet appending to it must stay on those pages.
  const std::string envelope =
      R"({"x":")" + std::string(3 << 20, 'a') + R"(","body":{"raw":")" + longRaw() + R"("}})";
  auto [req, error] = UnmarshalRequest(BytesOf(envelope));
  ASSERT_FALSE(error) << error.message();
  std::string expected(longRaw().size() / 4 * 3, '\0');
  ASSERT_EQ(req.Body.Raw.view(), expected);
  for (const std::size_t more : {std::size_t{1}, std::size_t{300} << 10U, std::size_t{2} << 20U}) {
    const std::string piece(more, 'm');
    ASSERT_TRUE(req.Body.Raw.append(piece));
    expected += piece;
    EXPECT_EQ(req.Body.Raw.view(), expected);
  }
}

}  // namespace
