// SPDX-License-Identifier: Apache-2.0
// The page the reader leaves its result in, as the judge takes it: every
// result the reader writes comes back as it was sent, and nothing else is
// taken, whatever the page holds; the judge never reads past its page.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/digest.hpp"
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
    handler::PutFailure(page.bytes, handler::FailureOf(error), error.message());
    const auto taken = handler::TakeResult(page.bytes);
    ASSERT_TRUE(taken) << error.message();
    EXPECT_EQ(taken->error.message(), error.message());
    EXPECT_EQ(taken->error.kind, error.kind) << error.message();
  }
}

TEST(ResultPage, AReadFailureAndAKeyCrossWhole) {
  Page page;
  handler::PutFailure(page.bytes, ResultKind::kReadFailed, "read /dev/stdin: input/output error");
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
  };
  return cases;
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
