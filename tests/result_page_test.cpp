// SPDX-License-Identifier: Apache-2.0
// The page the reader leaves its result in, as the judge takes it: every
// result the reader writes comes back as it was sent, and nothing else is
// taken, whatever the page holds; what the judge takes of an error follows
// its own words for the kind; the judge never reads past its page.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/digest.hpp"
#include "app/reader.hpp"
#include "app/result_page.hpp"
#include "watchdog/types/types.hpp"

namespace {

using handler::kMaxResultText;
using handler::kResultHead;
using handler::kResultPage;
using handler::ResultKind;
using watchdog::types::ErrorKind;

struct Page {
  unsigned char bytes[kResultPage] = {};
};

// A page holding `kind`, the length `length` and then `text`.
Page forged(unsigned char kind, std::size_t length, const std::string& text) {
  Page page;
  page.bytes[0] = kind;
  page.bytes[1] = static_cast<unsigned char>(length & 0xFFU);
  page.bytes[2] = static_cast<unsigned char>(length >> 8U);
  std::memcpy(page.bytes + kResultHead, text.data(), std::min(text.size(), kResultPage - 3));
  return page;
}

// What the envelope reader says of `envelope`: each genuine failure, whole.
watchdog::types::Error decodeError(const std::string& envelope) {
  auto [bytes, copy_error] = watchdog::types::Bytes::Of(envelope);
  EXPECT_FALSE(copy_error);
  auto [req, error] = watchdog::types::UnmarshalRequest(std::move(bytes));
  EXPECT_TRUE(error) << envelope;
  return error;
}

// The longest texts the reader words: a header name of 64 control bytes
// quoted at 4 bytes each, in both of the messages that quote one.
std::vector<std::string> longestEnvelopes() {
  const std::string name(64, '\x01');
  std::string escaped;
  for (std::size_t i = 0; i < name.size(); ++i) escaped += "\\u0001";
  return {R"({"header":{")" + escaped + R"(":"x"}})",
          R"({"header":{")" + escaped + R"(":[{}]}})",
          R"({"header":{")" + escaped + R"(":[")" + std::string(10, 'x') + R"(", 12345]}})",
          "[]",
          "{",
          "{\"body\":{\"raw\":\"\x01\"}}",
          "{\"x\":" + std::string(20000, '[') + std::string(20000, ']') + "}"};
}

TEST(ResultPage, EveryGenuineFailureCrossesWhole) {
  for (const std::string& envelope : longestEnvelopes()) {
    const watchdog::types::Error error = decodeError(envelope);
    ASSERT_LE(error.message().size(), 400U) << error.message();
    Page page;
    handler::PutDecodeFailure(page.bytes, error);
    const auto taken = handler::TakeResult(page.bytes);
    ASSERT_TRUE(taken) << error.message();
    EXPECT_EQ(taken->error.message(), error.message());
    EXPECT_EQ(taken->error.kind, error.kind) << error.message();
  }
}

// The texts the envelope reader falls back to when a fault's own text cannot
// get memory, and the already finished reader's.
TEST(ResultPage, EveryFixedFailureCrossesWhole) {
  using watchdog::types::Error;
  for (const Error& error :
       {Error{ErrorKind::kInvalidEnvelope, "invalid request envelope"},
        Error{ErrorKind::kTooDeep, "invalid request envelope: too deep"},
        Error{ErrorKind::kOutOfMemory, std::string(watchdog::types::kDecodeOutOfMemory)},
        Error{ErrorKind::kAlreadyFinished, "decode request envelope: already finished"}}) {
    Page page;
    handler::PutDecodeFailure(page.bytes, error);
    const auto taken = handler::TakeResult(page.bytes);
    ASSERT_TRUE(taken) << error.message();
    EXPECT_EQ(taken->error.message(), error.message());
  }
}

// Every detail from one byte to the longest crosses whole, and so does
// every printable byte in it.
TEST(ResultPage, EveryLengthAndEveryPrintableByteCrosses) {
  std::string detail;
  for (std::size_t length = 1; length <= kMaxResultText; ++length) {
    detail += static_cast<char>(0x20 + length % 0x5F);
    Page page;
    handler::PutFailure(page.bytes, ResultKind::kOtherDecodeError, detail);
    const auto taken = handler::TakeResult(page.bytes);
    ASSERT_TRUE(taken) << length;
    ASSERT_EQ(taken->error.message(), "decode request envelope: " + detail) << length;
  }
  for (int byte = 0x20; byte < 0x7F; ++byte) {
    std::string text = "a";
    text += static_cast<char>(byte);
    text += 'b';
    Page page;
    handler::PutFailure(page.bytes, ResultKind::kInvalidEnvelope, text);
    const auto taken = handler::TakeResult(page.bytes);
    ASSERT_TRUE(taken) << byte;
    EXPECT_EQ(taken->error.message(), "invalid request envelope: " + text) << byte;
  }
}

// Whatever the page holds under a kind, the text taken begins with the
// judge's words for it: no page makes a line the judge writes of its own.
TEST(ResultPage, TheJudgeWordsEachKind) {
  const std::string own = "open /run/secrets/secret_api_key: no such file or directory";
  const struct {
    ResultKind kind;
    const char* text;  // nullptr: refused
  } kinds[] = {{ResultKind::kReadFailed, "read /dev/stdin: "},
               {ResultKind::kInvalidEnvelope, "invalid request envelope: "},
               {ResultKind::kTooDeep, "invalid request envelope: "},
               {ResultKind::kOutOfMemory, nullptr},
               {ResultKind::kOtherDecodeError, "decode request envelope: "}};
  for (const auto& kind : kinds) {
    Page page;
    handler::PutFailure(page.bytes, kind.kind, own);
    const auto taken = handler::TakeResult(page.bytes);
    ASSERT_EQ(taken.has_value(), kind.text != nullptr) << static_cast<char>(kind.kind);
    if (taken) {
      EXPECT_EQ(taken->error.message(), std::string(kind.text) + own);
    }
  }
}

// With no detail: the two kinds whose whole text is the judge's, and the
// stack that ran out, which the reader reports from its signal handler.
TEST(ResultPage, AKindWithoutADetail) {
  Page page;
  handler::PutFailure(page.bytes, ResultKind::kOutOfMemory, {});
  auto taken = handler::TakeResult(page.bytes);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->error.message(), "decode request envelope: out of memory");
  EXPECT_EQ(taken->error.kind, ErrorKind::kOutOfMemory);
  handler::PutFailure(page.bytes, ResultKind::kInvalidEnvelope, {});
  taken = handler::TakeResult(page.bytes);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->error.message(), "invalid request envelope");
  for (const ResultKind kind :
       {ResultKind::kReadFailed, ResultKind::kTooDeep, ResultKind::kOtherDecodeError}) {
    handler::PutFailure(page.bytes, kind, {});
    EXPECT_FALSE(handler::TakeResult(page.bytes)) << static_cast<char>(kind);
  }
}

TEST(ResultPage, AReadFailureAndAKeyCrossWhole) {
  Page page;
  handler::PutFailure(page.bytes, ResultKind::kReadFailed, "input/output error");
  auto taken = handler::TakeResult(page.bytes);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->error.message(), "read /dev/stdin: input/output error");
  EXPECT_EQ(taken->error.kind, ErrorKind::kOther);
  const handler::Digest key = handler::DigestOf("some key");
  handler::PutKey(page.bytes, key);
  taken = handler::TakeResult(page.bytes);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(taken->error);
  EXPECT_EQ(taken->key, key);
}

// How the judge words a reader's end, from its wait status: by the signal's
// name, by its number where it has none, or by the exit status.
TEST(ReaderEnding, NamesTheSignalOrTheStatus) {
  EXPECT_EQ(handler::ReaderEnding(SIGKILL), "killed by SIGKILL");
  EXPECT_EQ(handler::ReaderEnding(SIGSYS), "killed by SIGSYS");
  EXPECT_EQ(handler::ReaderEnding(SIGRTMIN + 2),
            "killed by signal " + std::to_string(SIGRTMIN + 2));
  EXPECT_EQ(handler::ReaderEnding(1 << 8), "exited with status 1");
  EXPECT_EQ(handler::ReaderEnding(255 << 8), "exited with status 255");
}

struct ForgedCase {
  const char* name;
  Page page;
  friend void PrintTo(const ForgedCase& c, std::ostream* os) { *os << c.name; }
};

class Forged : public testing::TestWithParam<ForgedCase> {};

TEST_P(Forged, IsRefused) { EXPECT_FALSE(handler::TakeResult(GetParam().page.bytes)); }

constexpr unsigned char kRead = static_cast<unsigned char>(ResultKind::kReadFailed);

std::vector<ForgedCase> forgedPages() {
  const std::string line(kResultPage, 'a');
  std::vector<ForgedCase> cases = {
      {"UnknownKind", forged('X', 5, "hello")},
      {"NoKind", forged(0, 5, "hello")},
      {"EmptyText", forged(kRead, 0, "")},
      {"OnePastTheCap", forged(kRead, kMaxResultText + 1, line)},
      {"AllThePage", forged(kRead, kResultPage - kResultHead, line)},
      {"HugeLength", forged(kRead, 0xFFFF, line)},
      {"TwoLines", forged(kRead, 5, "ab\ncd")},
      // Octal escapes, which end after three digits: ESC, DEL, 0x80, 0xFF.
      {"ControlByte", forged(kRead, 5, "ab\033cd")},
      {"Del", forged(kRead, 5, "ab\177cd")},
      {"HighByte", forged(kRead, 5, "ab\200cd")},
      {"TopByte", forged(kRead, 5, "ab\377cd")},
      {"KeyTooShort", forged('K', 31, std::string(32, 'k'))},
      {"KeyTooLong", forged('K', 33, std::string(33, 'k'))},
      {"OutOfMemoryWithAText", forged('M', 5, "hello")},
  };
  return cases;
}

// Every byte outside the printable range, first in the text, last, and alone.
TEST(ResultPage, EveryByteOutsideThePrintableRangeIsRefused) {
  for (int byte = 0; byte < 0x100; ++byte) {
    if (byte >= 0x20 && byte < 0x7F) continue;
    const std::string ch(1, static_cast<char>(byte));
    EXPECT_FALSE(handler::TakeResult(forged(kRead, 3, ch + "ab").bytes)) << byte;
    EXPECT_FALSE(handler::TakeResult(forged(kRead, 3, "ab" + ch).bytes)) << byte;
    EXPECT_FALSE(handler::TakeResult(forged('I', 1, ch).bytes)) << byte;
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, Forged, testing::ValuesIn(forgedPages()),
                         [](const testing::TestParamInfo<ForgedCase>& info) {
                           return info.param.name;
                         });

// A page with no access right after the result page: whatever length the
// page claims, the judge reads none of it.
TEST(ResultPage, NothingPastThePageIsRead) {
  const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  ASSERT_GE(size, kResultPage);
  void* mapped =
      mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* guard = static_cast<unsigned char*>(mapped) + size;
  ASSERT_EQ(mprotect(guard, size, PROT_NONE), 0);
  auto* page = guard - kResultPage;
  for (const std::size_t length :
       {kResultPage - kResultHead, kResultPage - kResultHead + 1, std::size_t{0xFFFF}}) {
    const Page text = forged(kRead, length, std::string(kResultPage, 'a'));
    std::memcpy(page, text.bytes, kResultPage);
    EXPECT_FALSE(
        handler::TakeResult(std::span<const unsigned char, kResultPage>(page, kResultPage)))
        << length;
  }
  munmap(mapped, 2 * size);
}

}  // namespace
