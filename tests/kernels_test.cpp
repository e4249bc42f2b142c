// Every vector kernel against its plain twin: each byte value at each
// position of two blocks and the tail after them, in place and not, must give
// the same result and stop at the same byte. The whole base64 decoder is then
// run with each kernel over rows whose faults sit inside full blocks, and so
// is the decoding of a "raw" string in its own place as it streams.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "watchdog/types/detail/base64_string.hpp"
#include "watchdog/types/detail/kernels/base64_blocks.hpp"
#include "watchdog/types/detail/kernels/base64_strip.hpp"
#include "watchdog/types/detail/kernels/kernel.hpp"
#include "watchdog/types/detail/kernels/string_scan.hpp"
#include "watchdog/types/detail/streamed_raw.hpp"

namespace {

using namespace std::string_literals;
using watchdog::types::Kernel;
namespace base64 = watchdog::types::base64;

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two full blocks of the widest kernel (64 bytes) and a tail, so that every
// position in a block, the block edges and the byte-by-byte tail are reached.
constexpr std::size_t kSpan = 64 * 2 + 7;

std::string alphabetText(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += kAlphabet[(i * 7 + 3) % kAlphabet.size()];
  return text;
}

bool inAlphabet(unsigned char byte) {
  return kAlphabet.find(static_cast<char>(byte)) != std::string_view::npos;
}

// The vector kernels this build holds and this processor runs.
std::vector<Kernel> vectorKernels() {
  std::vector<Kernel> kernels;
  if (watchdog::types::HasAvx2()) kernels.push_back(Kernel::kAvx2);
  if (watchdog::types::HasAvx512Compress()) kernels.push_back(Kernel::kAvx512);
  return kernels;
}

const char* kernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::kAvx2:
      return "Avx2";
    case Kernel::kAvx512:
      return "Avx512";
    default:
      return "Plain";
  }
}

bool runnable(Kernel kernel) {
  return kernel == Kernel::kPlain || (kernel == Kernel::kAvx2 && watchdog::types::HasAvx2()) ||
         (kernel == Kernel::kAvx512 && watchdog::types::HasAvx512Compress());
}

class VectorKernel : public testing::TestWithParam<Kernel> {};

struct Decoded {
  std::size_t blocks = 0;
  std::string out;
  bool operator==(const Decoded&) const = default;
};

Decoded decodeBlocks(Kernel kernel, std::string text, bool in_place) {
  const std::size_t blocks = text.size() / 32;
  std::string scratch(text.size() + 32, '\0');
  auto* in = reinterpret_cast<unsigned char*>(text.data());
  auto* out = in_place ? in : reinterpret_cast<unsigned char*>(scratch.data());
  Decoded result;
  result.blocks = base64::DecodeBlocks(kernel, in, out, blocks);
  result.out.assign(reinterpret_cast<const char*>(out), result.blocks * 24);
  return result;
}

TEST_P(VectorKernel, DecodeBlocksMatchesPlainOnEveryByteEverywhere) {
  std::mt19937 random(3);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same bytes every run
  std::string bytes(48, '\0');
  for (char& ch : bytes) ch = static_cast<char>(random());
  const std::string valid = test_support::Base64(bytes);
  ASSERT_EQ(valid.size(), 64U);
  for (const bool in_place : {false, true}) {
    EXPECT_EQ(decodeBlocks(GetParam(), valid, in_place).out, bytes);
    for (std::size_t at = 0; at < valid.size(); ++at) {
      for (int value = 0; value < 256; ++value) {
        std::string text = valid;
        text[at] = static_cast<char>(value);
        const Decoded plain = decodeBlocks(Kernel::kPlain, text, in_place);
        ASSERT_EQ(decodeBlocks(GetParam(), text, in_place), plain)
            << "byte " << value << " at " << at << (in_place ? " in place" : "");
        ASSERT_EQ(plain.blocks, inAlphabet(static_cast<unsigned char>(value)) ? 2 : at / 32)
            << "byte " << value << " at " << at;
      }
    }
  }
}

struct Strip {
  base64::Stripped stripped;
  std::string out;
  bool operator==(const Strip& other) const {
    return stripped.read == other.stripped.read && stripped.written == other.stripped.written &&
           out == other.out;
  }
  friend void PrintTo(const Strip& s, std::ostream* os) {
    *os << "read " << s.stripped.read << ", wrote \"" << s.out << '"';
  }
};

Strip strip(Kernel kernel, std::string text, bool in_place) {
  std::string scratch(text.size() + 32, '\0');
  auto* in = reinterpret_cast<unsigned char*>(text.data());
  auto* out = in_place ? in : reinterpret_cast<unsigned char*>(scratch.data());
  Strip result;
  result.stripped = base64::StripEscapes(kernel, in, text.size(), out);
  result.out.assign(reinterpret_cast<const char*>(out), result.stripped.written);
  return result;
}

// Alphabet characters with every kind of thing stripping removes, some of
// them across the edges of the first and second block.
std::string escapedText() {
  std::string text = alphabetText(kSpan);
  text.replace(3, 2, "\\/");
  text.replace(10, 4, "\\r\\n");
  text.replace(20, 2, "\r\n");
  text.replace(31, 2, "\\n");  // the escape crosses the first block's end
  text.replace(47, 1, "\n");
  text.replace(63, 2, "\\/");  // and the second's
  text.replace(95, 4, "\\r\\n");
  text.replace(127, 2, "\\r");
  return text;
}

// Every byte value at every position of `base`, the byte alone and as what
// follows a backslash: `check(text, at, value, escaped)` on each changed text,
// until an assertion fails.
template <typename Check>
void forEachByteEverywhere(const std::string& base, Check check) {
  for (std::size_t at = 0; at < base.size(); ++at) {
    for (int value = 0; value < 256; ++value) {
      for (const bool escaped : {false, true}) {
        if (escaped && at == 0) continue;
        std::string text = base;
        text[at] = static_cast<char>(value);
        if (escaped) text[at - 1] = '\\';
        check(text, at, value, escaped);
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

TEST_P(VectorKernel, StripEscapesMatchesPlainOnEveryByteEverywhere) {
  for (const std::string& base : {alphabetText(kSpan), escapedText()}) {
    for (const bool in_place : {false, true}) {
      forEachByteEverywhere(
          base, [&](const std::string& text, std::size_t at, int value, bool escaped) {
            ASSERT_EQ(strip(GetParam(), text, in_place), strip(Kernel::kPlain, text, in_place))
                << "byte " << value << " at " << at << (escaped ? " after a backslash" : "")
                << (in_place ? " in place" : "") << " in " << text;
          });
      if (HasFatalFailure()) return;
    }
  }
}

TEST(StripEscapes, KeepsAlphabetDropsLineEndsStopsAtAnythingElse) {
  struct Row {
    std::string text;
    std::size_t read;
    std::string out;
  };
  const std::string block = alphabetText(32);
  const std::vector<Row> rows = {
      {"ab\\/c\\r\\nd\r\ne", 13, "ab/cde"},
      {block + "ab=", 34, block + "ab"},
      {block + "\\u0041", 32, block},
      {block + "a\\\"", 33, block + "a"},
      {block + "a\\\\/", 33, block + "a"},
      {block + "a\\t", 33, block + "a"},
      {block + "a\\", 33, block + "a"},  // an escape cut off by the end
      {"x\\/" + block + "\"", 35, "x/" + block},
      {"-" + block, 0, ""},
  };
  for (const Kernel kernel : {Kernel::kPlain, Kernel::kAvx2, Kernel::kAvx512}) {
    if (!runnable(kernel)) continue;
    for (const Row& row : rows) {
      const Strip got = strip(kernel, row.text, true);
      EXPECT_EQ(got.stripped.read, row.read) << kernelName(kernel) << ": " << row.text;
      EXPECT_EQ(got.out, row.out) << kernelName(kernel) << ": " << row.text;
    }
  }
}

TEST_P(VectorKernel, FindSpecialMatchesPlainOnEveryByteEverywhere) {
  const std::string plain_text = alphabetText(kSpan);
  std::string escaped_text = plain_text;
  escaped_text.replace(3, 2, "\\\"");
  escaped_text.replace(12, 4, "\\\\");
  escaped_text.replace(31, 2, "\\n");  // across the first block's end
  escaped_text.replace(50, 2, "\\/");
  escaped_text.replace(63, 2, "\\r");   // across the end of a 64-byte block
  escaped_text.replace(127, 2, "\\t");  // and of the second
  for (const std::string& base : {plain_text, escaped_text}) {
    for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{33}}) {
      forEachByteEverywhere(
          base, [&](const std::string& text, std::size_t at, int value, bool escaped) {
            const std::size_t plain = watchdog::types::FindStringStop(Kernel::kPlain, text, from);
            ASSERT_EQ(watchdog::types::FindStringStop(GetParam(), text, from), plain)
                << "byte " << value << " at " << at << (escaped ? " after a backslash" : "")
                << " from " << from << " in " << text;
          });
      if (HasFatalFailure()) return;
    }
  }
}

TEST(FindStringStop, StopsWhereTheStringNeedsALook) {
  struct Row {
    std::string text;
    std::size_t stop;
  };
  const std::string block = alphabetText(40);
  const std::vector<Row> rows = {
      {block, block.size()},
      {block + "\"", block.size()},
      {block + "\x01", block.size()},
      {R"(a\"b\\c\/d\b\f\n\r\t)" + block + "\"", 20 + block.size()},
      {block + "\\u0041", block.size()},
      {block + "\\x", block.size()},
      {block + "\\", block.size()},  // cut off by the end
      {"\\\\" + block + "\\\n", 2 + block.size()},
  };
  for (const Kernel kernel : {Kernel::kPlain, watchdog::types::BestKernel()}) {
    for (const Row& row : rows) {
      EXPECT_EQ(watchdog::types::FindStringStop(kernel, row.text, 0), row.stop)
          << kernelName(kernel) << ": " << row.text;
    }
  }
}

TEST(StreamedRaw, DecodesWholeBlocksInPlaceAndRestoresTheText) {
  // A string of 130 alphabet characters, the parser having read its first 5,
  // with a stop (a line end) nowhere or before, at and inside block edges;
  // the check passes it 13 bytes at a time.
  constexpr std::size_t kHead = 8;  // {"raw":" before the string's text
  constexpr std::size_t kLength = 130;
  for (const Kernel kernel : {Kernel::kPlain, watchdog::types::BestKernel()}) {
    for (const std::size_t stop : {kLength, std::size_t{5}, std::size_t{31}, std::size_t{32},
                                   std::size_t{70}, std::size_t{127}}) {
      std::string text = R"({"raw":")" + alphabetText(kLength) + R"("})";
      if (stop < kLength) text[kHead + stop] = '\r';
      const std::string original = text;
      watchdog::types::StreamedRaw raw;
      ASSERT_TRUE(watchdog::types::StartStreamedRaw(text, kHead + 5, raw));
      EXPECT_EQ(raw.quote, kHead - 1);
      for (std::size_t end = kHead + 5; end < kHead + kLength + 13; end += 13) {
        watchdog::types::ExtendStreamedRaw(kernel, text.data(), std::min(end, kHead + kLength),
                                           raw);
      }
      const std::size_t blocks = stop / 32;
      EXPECT_EQ(raw.read, kHead + blocks * 32) << "stop " << stop;
      EXPECT_EQ(raw.written, kHead + blocks * 24) << "stop " << stop;
      EXPECT_EQ(raw.stopped, (blocks + 1) * 32 <= kLength) << "stop " << stop;
      EXPECT_EQ(text.substr(kHead, blocks * 24),
                decodeBlocks(Kernel::kPlain, original.substr(kHead, blocks * 32), false).out)
          << "stop " << stop;
      watchdog::types::RestoreStreamedRaw(text.data(), raw);
      EXPECT_EQ(text, original) << "stop " << stop;
    }
  }
}

TEST(StreamedRaw, StartsOnlyWhereTheTextFromTheQuoteIsAlphabet) {
  // The run back from the parser's place must reach the opening quote: not
  // an escaped quote, nor an escape on the way.
  const struct {
    std::string_view text;
    bool starts;
  } cases[] = {{R"({"raw":"QUJD)", true},     {R"({"raw":"ab\"QUJD)", false},
               {R"({"raw":"\"QUJD)", false},  {R"({"raw":"a\nQUJD)", false},
               {R"({"raw":"a\/QUJD)", false}, {R"("QUJD)", false}};
  for (const auto& c : cases) {
    watchdog::types::StreamedRaw raw;
    EXPECT_EQ(watchdog::types::StartStreamedRaw(c.text, c.text.size(), raw), c.starts) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, VectorKernel, testing::ValuesIn(vectorKernels()),
                         [](const testing::TestParamInfo<Kernel>& info) {
                           return kernelName(info.param);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(VectorKernel);

// The whole decoder, once per kernel, on a JSON string starting at offset 0.
struct Row {
  const char* name;
  std::string raw;     // the string's content as JSON text
  std::string result;  // the decoded bytes, or the error
  bool fails;
};

class DecodeWithEveryKernel : public testing::TestWithParam<std::tuple<Row, Kernel>> {};

TEST_P(DecodeWithEveryKernel, SameBytesAndErrors) {
  const auto& [row, kernel] = GetParam();
  if (!runnable(kernel)) GTEST_SKIP() << "not run by this processor or build";
  std::string buf = "\"" + row.raw + "\"}";
  auto [length, error] =
      watchdog::types::DecodeBase64StringInPlace(buf.data(), buf.size(), 0, kernel);
  if (row.fails) {
    EXPECT_EQ(error.message, row.result);
  } else {
    ASSERT_FALSE(error) << error.message;
    EXPECT_EQ(buf.substr(0, length), row.result);
  }
}

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same bytes every run
  std::string bytes(size, '\0');
  for (char& ch : bytes) ch = static_cast<char>(random());
  return bytes;
}

// Base64 as a slash-escaping encoder writes it: every "/" as "\/", a "\r\n"
// escape after every 76 characters; `extra` raw LFs after the 100th
// character shift all later escapes against the decoder's chunks.
std::string mimeEscaped(std::string_view bytes, std::size_t extra = 0) {
  const std::string encoded = test_support::Base64(bytes);
  std::string raw;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (i % 76 == 0 && i != 0) raw += "\\r\\n";
    if (i == 100) raw.append(extra, '\n');
    raw += encoded[i] == '/' ? "\\/"s : std::string(1, encoded[i]);
  }
  return raw;
}

std::string unexpected(const std::string& shown, std::size_t offset) {
  return "unexpected character " + shown + " at offset " + std::to_string(offset);
}

std::vector<Row> rows() {
  const std::string block = alphabetText(32);
  const std::string body = randomBytes(40000, 11);
  const std::string bytes24 = randomBytes(24, 5);
  std::vector<Row> table = {
      {"MinusBlock", std::string(32, '-') + "AAAA", unexpected("\"-\"", 1), true},
      {"BadByteInSecondBlock", block + "abcde!" + alphabetText(26) + "AAAA",
       unexpected("\"!\"", 1 + 32 + 5), true},
      {"NonAsciiEscapeInBlock", alphabetText(8) + R"(\u0149)" + alphabetText(24),
       unexpected(R"("\\u0149")", 9), true},
      {"AsciiEscapeInBlockDecodes", R"(QUJD\u0051UJD)" + test_support::Base64(bytes24) + "QUJD",
       "ABCABC" + bytes24 + "ABC", false},
      {"EscapedQuoteInBlock", alphabetText(10) + R"(\")" + alphabetText(20),
       unexpected(R"("\\\"")", 11), true},
      {"EscapedBackslashAfterStrippedEscape", alphabetText(10) + R"(\/\\)" + alphabetText(20),
       unexpected(R"("\\\\")", 13), true},
      {"BadByteAfterEscapesInBlock", R"(ab\/c\r\nd)" + alphabetText(30) + "*",
       unexpected("\"*\"", 1 + 10 + 30), true},
      {"PaddingAfterEscapes", R"(YW\r\nJj\/\/\/\/\r\nZA==)",
       "abc\xff\xff\xff"
       "d",
       false},
      {"MissingPaddingAfterEscapes", R"(YW\r\nJj\/\/\/\/\r\nZA)", "missing padding at offset 23",
       true},
      {"DataAfterPaddingAfterEscapes", R"(YQ==\r\nYQ==)", "data after padding \"Y\" at offset 9",
       true},
      {"MimeEscapedBody", mimeEscaped(body), body, false},
  };
  for (std::size_t extra = 1; extra < 8; ++extra) {
    table.push_back({"MimeEscapedBodyShifted", mimeEscaped(body, extra), body, false});
  }
  // A fault past the first strip chunk still names its own offset.
  std::string late = mimeEscaped(body);
  const std::size_t at = late.find('A', 20000);
  late[at] = '.';
  table.push_back({"BadByteLateInEscapedBody", late, unexpected("\".\"", 1 + at), true});
  return table;
}

INSTANTIATE_TEST_SUITE_P(Rows, DecodeWithEveryKernel,
                         testing::Combine(testing::ValuesIn(rows()),
                                          testing::Values(Kernel::kPlain, Kernel::kAvx2,
                                                          Kernel::kAvx512)),
                         [](const testing::TestParamInfo<std::tuple<Row, Kernel>>& info) {
                           return std::get<0>(info.param).name + "_"s +
                                  kernelName(std::get<1>(info.param)) + "_" +
                                  std::to_string(info.index);
                         });

}  // namespace
