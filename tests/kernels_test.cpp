// SPDX-License-Identifier: Apache-2.0
// Every vector kernel against its plain twin: each byte value at each
// position of two blocks and the tail after them, in place and not, must give
// the same result and stop at the same byte. The whole base64 decoder is then
// run with each kernel over rows whose faults sit inside full blocks, and so
// is the decoding of a "raw" string in its own place as it streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/envelopes.hpp"
#include "watchdog/types/detail/base64_stream.hpp"
#include "watchdog/types/detail/base64_string.hpp"
#include "watchdog/types/detail/json_string.hpp"
#include "watchdog/types/detail/kernels/base64_blocks.hpp"
#include "watchdog/types/detail/kernels/base64_escaped.hpp"
#include "watchdog/types/detail/kernels/base64_strip.hpp"
#include "watchdog/types/detail/kernels/kernel.hpp"
#include "watchdog/types/detail/kernels/string_scan.hpp"

namespace {

using namespace std::string_literals;
using watchdog::types::detail::Kernel;
namespace base64 = watchdog::types::detail::base64;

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
  if (watchdog::types::detail::HasAvx2()) kernels.push_back(Kernel::kAvx2);
  if (watchdog::types::detail::HasAvx512Compress()) kernels.push_back(Kernel::kAvx512);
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
  return kernel == Kernel::kPlain ||
         (kernel == Kernel::kAvx2 && watchdog::types::detail::HasAvx2()) ||
         (kernel == Kernel::kAvx512 && watchdog::types::detail::HasAvx512Compress());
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
  // Three blocks: a pair for the 64-byte loop and one left over.
  std::string bytes(72, '\0');
  for (char& ch : bytes) ch = static_cast<char>(random());
  const std::string valid = test_support::Base64(bytes);
  ASSERT_EQ(valid.size(), 96U);
  for (const bool in_place : {false, true}) {
    EXPECT_EQ(decodeBlocks(GetParam(), valid, in_place).out, bytes);
    for (std::size_t at = 0; at < valid.size(); ++at) {
      for (int value = 0; value < 256; ++value) {
        std::string text = valid;
        text[at] = static_cast<char>(value);
        const Decoded plain = decodeBlocks(Kernel::kPlain, text, in_place);
        ASSERT_EQ(decodeBlocks(GetParam(), text, in_place), plain)
            << "byte " << value << " at " << at << (in_place ? " in place" : "");
        ASSERT_EQ(plain.blocks, inAlphabet(static_cast<unsigned char>(value)) ? 3 : at / 32)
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

Strip strip(Kernel kernel, std::string text, bool in_place,
            base64::LineEnds line_ends = base64::LineEnds::kSkip) {
  std::string scratch(text.size() + 32, '\0');
  auto* in = reinterpret_cast<unsigned char*>(text.data());
  auto* out = in_place ? in : reinterpret_cast<unsigned char*>(scratch.data());
  Strip result;
  result.stripped = base64::StripEscapes(kernel, in, text.size(), out, line_ends);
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
// (Or at the positions [from, to) alone.)
template <typename Check>
void forEachByteEverywhere(const std::string& base, Check check, std::size_t from = 0,
                           std::size_t to = std::string::npos) {
  for (std::size_t at = from; at < std::min(to, base.size()); ++at) {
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
      for (const base64::LineEnds line_ends : {base64::LineEnds::kSkip, base64::LineEnds::kStop}) {
        forEachByteEverywhere(
            base, [&](const std::string& text, std::size_t at, int value, bool escaped) {
              ASSERT_EQ(strip(GetParam(), text, in_place, line_ends),
                        strip(Kernel::kPlain, text, in_place, line_ends))
                  << "byte " << value << " at " << at << (escaped ? " after a backslash" : "")
                  << (in_place ? " in place" : "")
                  << (line_ends == base64::LineEnds::kStop ? " stopping at line ends" : "")
                  << " in " << text;
            });
        if (HasFatalFailure()) return;
      }
    }
  }
}

std::string markedRaw(std::size_t chars, unsigned seed, int escapes_per_64);

// What DecodeEscaped makes of `text` after `carried` values of a group begun
// before: where it stopped, the bytes it wrote, the values left and, in
// place, whether the text from where it stopped on is still there.
struct Unescape {
  std::size_t read = 0;
  std::string out;
  std::string left;
  bool rest_intact = true;
  bool operator==(const Unescape&) const = default;
  friend void PrintTo(const Unescape& u, std::ostream* os) {
    *os << "read " << u.read << ", wrote " << u.out.size() << " bytes, " << u.left.size()
        << " values left" << (u.rest_intact ? "" : ", the rest overwritten");
  }
};

Unescape unescape(Kernel kernel, const std::string& text, bool in_place, base64::LineEnds line_ends,
                  std::size_t carried, base64::PackTable table) {
  // In place the output starts where the carried values' characters stood.
  std::string buffer = std::string(carried, 'x') + text;
  std::string scratch(text.size() + carried + 32, '\0');
  auto* in = reinterpret_cast<unsigned char*>(buffer.data()) + carried;
  auto* out = in_place ? in - carried : reinterpret_cast<unsigned char*>(scratch.data());
  base64::Sextets group;
  group.values = {5, 17, 63, 0};
  group.count = carried;
  const base64::Unescaped done =
      base64::DecodeEscaped(kernel, in, text.size(), out, group, line_ends, table);
  Unescape result;
  result.read = done.read;
  result.out.assign(reinterpret_cast<const char*>(out), done.written);
  result.left.assign(group.values.begin(), group.values.begin() + group.count);
  result.rest_intact = buffer.substr(carried + done.read) == text.substr(done.read);
  return result;
}

// Every byte everywhere in `base` (or in [from, to) of it), each way of
// calling: the kernel and its plain twin alike.
void expectUnescapeLikePlain(Kernel kernel, const std::string& base,
                             std::initializer_list<std::size_t> carried_values,
                             std::size_t from = 0, std::size_t to = std::string::npos) {
  for (const bool in_place : {false, true}) {
    for (const base64::LineEnds line_ends : {base64::LineEnds::kSkip, base64::LineEnds::kStop}) {
      for (const std::size_t carried : carried_values) {
        for (const base64::PackTable table :
             {base64::PackTable::kHalves, base64::PackTable::kWhole}) {
          forEachByteEverywhere(
              base,
              [&](const std::string& text, std::size_t at, int value, bool escaped) {
                ASSERT_EQ(unescape(kernel, text, in_place, line_ends, carried, table),
                          unescape(Kernel::kPlain, text, in_place, line_ends, carried, table))
                    << "byte " << value << " at " << at << (escaped ? " after a backslash" : "")
                    << (in_place ? " in place" : "")
                    << (line_ends == base64::LineEnds::kStop ? " stopping at line ends" : "")
                    << " after " << carried << " values"
                    << (table == base64::PackTable::kWhole ? " by the 16-bit table" : " by halves")
                    << " in " << text;
              },
              from, to);
          if (testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST_P(VectorKernel, DecodeEscapedMatchesPlainOnEveryByteEverywhere) {
  for (const std::string& base : {alphabetText(kSpan), escapedText()}) {
    expectUnescapeLikePlain(GetParam(), base, {2});
    if (HasFatalFailure()) return;
  }
}

// A chunk's faults are found once for the chunk: every byte around the end
// of the first, with an escape across it, stops where the plain twin stops,
// and the second chunk starts after the escape.
TEST_P(VectorKernel, DecodeEscapedMatchesPlainAcrossAChunksEnd) {
  constexpr std::size_t kEnd = base64::kUnescapeChunk;
  std::string base = alphabetText(kEnd + 100);
  base.replace(kEnd - 40, 4, "\\r\\n");
  base.replace(kEnd - 1, 2, "\\r");
  base.replace(kEnd + 20, 2, "\\/");
  expectUnescapeLikePlain(GetParam(), base, {1}, kEnd - 33, kEnd + 33);
  if (HasFatalFailure()) return;
  // Across each chunk's end in turn, and a fault in the last.
  base = markedRaw(5000, 9, 20) + "!";
  for (const bool in_place : {false, true}) {
    EXPECT_EQ(
        unescape(GetParam(), base, in_place, base64::LineEnds::kStop, 1, base64::PackTable::kWhole),
        unescape(Kernel::kPlain, base, in_place, base64::LineEnds::kStop, 1,
                 base64::PackTable::kWhole));
  }
}

// Texts of several chunks, mostly what the one pass takes, now and then a
// byte or an escape it stops at: both sides stop at the same byte.
TEST_P(VectorKernel, DecodeEscapedMatchesPlainOnRandomTexts) {
  std::mt19937 random(21);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same texts every run
  static const char* const kPieces[] = {"\\/", "\\r", "\\n", "\\r\\n", "\r", "\n"};
  static const char* const kStops[] = {"=", "\"", "\\\\", "\\u0041", "\\t", "!", "\x80", "\\"};
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const std::size_t size = 32 + random() % 6000;
    const unsigned escapes = random() % 16;  // per 64 bytes
    const unsigned stops = random() % 3;     // per 4 KiB
    while (text.size() < size) {
      if (random() % 4096 < stops) {
        text += kStops[random() % std::size(kStops)];
      } else if (random() % 64 < escapes) {
        text += kPieces[random() % std::size(kPieces)];
      } else {
        text += kAlphabet[random() % 64];
      }
    }
    for (const bool in_place : {false, true}) {
      for (const base64::LineEnds line_ends : {base64::LineEnds::kSkip, base64::LineEnds::kStop}) {
        for (const base64::PackTable table :
             {base64::PackTable::kHalves, base64::PackTable::kWhole}) {
          const std::size_t carried = random() % 4;
          ASSERT_EQ(unescape(GetParam(), text, in_place, line_ends, carried, table),
                    unescape(Kernel::kPlain, text, in_place, line_ends, carried, table))
              << "round " << round << (in_place ? " in place" : "") << " after " << carried
              << " values in " << text;
        }
      }
    }
  }
}

// What the decoder makes of the whole groups of `text`: how many characters
// it took, then their bytes.
std::string decoded(Kernel kernel, std::string text, bool in_place) {
  std::string scratch(text.size() + 32, '\0');
  auto* in = reinterpret_cast<unsigned char*>(text.data());
  auto* out = in_place ? in : reinterpret_cast<unsigned char*>(scratch.data());
  const std::size_t count = base64::DecodeGroups(kernel, in, out, text.size());
  return std::to_string(count) + ":" + std::string(reinterpret_cast<char*>(out), count / 4 * 3);
}

// Three blocks of 6-bit values and a tail of two groups and a part: every
// value at every position, in place and not, packs alike; and the plain
// packing is the decoding of the same values' characters.
TEST_P(VectorKernel, PackSextetsMatchesPlainOnEveryValueEverywhere) {
  const std::size_t size = 3 * 32 + 2 * 4 + 3;
  std::string values(size, '\0');
  for (std::size_t i = 0; i < size; ++i) values[i] = static_cast<char>((i * 7 + 3) % 64);
  const auto packed = [](Kernel kernel, std::string in, bool in_place) {
    std::string scratch(in.size() + 32, '\0');
    auto* from = reinterpret_cast<unsigned char*>(in.data());
    auto* out = in_place ? from : reinterpret_cast<unsigned char*>(scratch.data());
    const std::size_t count = base64::PackSextets(kernel, from, out, in.size());
    return std::to_string(count) + ":" + std::string(reinterpret_cast<char*>(out), count / 4 * 3);
  };
  for (const bool in_place : {false, true}) {
    for (std::size_t at = 0; at < size; ++at) {
      for (int value = 0; value < 64; ++value) {
        std::string text = values;
        text[at] = static_cast<char>(value);
        const std::string plain = packed(Kernel::kPlain, text, in_place);
        ASSERT_EQ(packed(GetParam(), text, in_place), plain)
            << "value " << value << " at " << at << (in_place ? " in place" : "");
        std::string chars = text;
        for (char& ch : chars) ch = kAlphabet[static_cast<std::size_t>(ch)];
        ASSERT_EQ(plain, decoded(Kernel::kPlain, chars, false))
            << "value " << value << " at " << at << (in_place ? " in place" : "");
      }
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
      // Decoded in the same pass, it stops alike: the bytes of the whole
      // groups of what is kept, the values of the rest left over.
      const Unescape one_pass =
          unescape(kernel, row.text, true, base64::LineEnds::kSkip, 0, base64::PackTable::kWhole);
      EXPECT_EQ(one_pass.read, row.read) << kernelName(kernel) << ": " << row.text;
      EXPECT_EQ(std::to_string(row.out.size() / 4 * 4) + ":" + one_pass.out,
                decoded(Kernel::kPlain, row.out, false))
          << kernelName(kernel) << ": " << row.text;
      std::string values = row.out.substr(row.out.size() / 4 * 4);
      for (char& ch : values) ch = static_cast<char>(kAlphabet.find(ch));
      EXPECT_EQ(one_pass.left, values) << kernelName(kernel) << ": " << row.text;
    }
    // JSON string text: a bare line end is a stop, its escape is not.
    const Strip json = strip(kernel, block + "a\\r\\nb\r\nc", true, base64::LineEnds::kStop);
    EXPECT_EQ(json.stripped.read, block.size() + 6) << kernelName(kernel);
    EXPECT_EQ(json.out, block + "ab") << kernelName(kernel);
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
            const std::size_t plain =
                watchdog::types::detail::FindStringStop(Kernel::kPlain, text, from);
            ASSERT_EQ(watchdog::types::detail::FindStringStop(GetParam(), text, from), plain)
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
  for (const Kernel kernel : {Kernel::kPlain, watchdog::types::detail::BestKernel()}) {
    for (const Row& row : rows) {
      EXPECT_EQ(watchdog::types::detail::FindStringStop(kernel, row.text, 0), row.stop)
          << kernelName(kernel) << ": " << row.text;
    }
  }
}

// A "raw" string of `chars` alphabet characters with escapes, line ends and
// a stop placed as `mark` says, streamed through `steps`: what it decoded must
// be what the decoder makes of the original, and the text written back must
// check, walk and decode as the original does.
struct Streamed {
  std::string text;  // the envelope as streamed, then written back
  watchdog::types::detail::Base64Stream stream;
  bool stopped = false;  // met a byte it does not take
};

constexpr std::size_t kHead = 8;  // {"raw":" before the string's text

std::string markedRaw(std::size_t chars, unsigned seed, int escapes_per_64) {
  std::mt19937 random(seed);
  std::string text;
  for (std::size_t i = 0; i < chars; ++i) {
    if (static_cast<int>(random() % 64) < escapes_per_64) {
      static const char* const kInserts[] = {"\\r\\n", "\\n", "\\r"};
      text += kInserts[random() % 3];
    }
    const char ch = kAlphabet[random() % 64];
    const bool escaped = ch == '/' && escapes_per_64 > 0 && random() % 2 == 0;
    text += escaped ? std::string("\\/") : std::string(1, ch);
  }
  return text;
}

// The stream of the string that the parser is inside of at `parsed`, then
// given the rest `step` bytes at a time until it stops.
Streamed stream(Kernel kernel, const std::string& envelope, std::size_t parsed, std::size_t step) {
  const std::size_t quote = *watchdog::types::detail::OpeningQuoteBefore(envelope, parsed);
  Streamed s{envelope, watchdog::types::detail::Base64Stream(quote, quote + 1)};
  s.stopped = !s.stream.advance(kernel, s.text.data(), parsed);
  for (std::size_t end = parsed; end < s.text.size() && !s.stopped; end += step) {
    s.stopped = !s.stream.advance(kernel, s.text.data(), std::min(end + step, s.text.size()));
  }
  return s;
}

TEST(Base64Stream, DecodesAsItStreamsAndWritesBackTextThatActsTheSame) {
  using watchdog::types::detail::CheckBase64String;
  using watchdog::types::detail::DecodeBase64StringInPlace;
  using watchdog::types::detail::ScanStringRest;
  // What follows the characters: the string's end, padding, or what the
  // streaming leaves to the string check and the final decoder (a bare line
  // end among them, which the stream stops at and its finish skips).
  const struct {
    const char* tail;
    bool stops_at_tail;
  } tails[] = {{"", true},         {"QQ==", false},  {"\\u0041BC=", true}, {"\r\n", true},
               {"\r\nQUI=", true}, {"QUJD!", false}, {"\\\"QQ==", true},   {"QQ", false}};
  for (const Kernel kernel : {Kernel::kPlain, watchdog::types::detail::BestKernel()}) {
    for (const int escapes : {0, 1, 8, 40}) {
      for (const std::size_t chars : {std::size_t{4}, std::size_t{31}, std::size_t{200}}) {
        for (const auto& tail : tails) {
          const std::string content = markedRaw(chars, static_cast<unsigned>(chars), escapes);
          const std::string envelope = R"({"raw":")" + content + tail.tail + R"("})";
          for (const std::size_t step : {std::size_t{1}, std::size_t{13}, std::size_t{64}}) {
            const std::string where = std::string(kernelName(kernel)) + ", " +
                                      std::to_string(escapes) + " escapes, " +
                                      std::to_string(chars) + " characters, step " +
                                      std::to_string(step) + ": " + envelope;
            // The parser read the first byte of the text.
            Streamed s = stream(kernel, envelope, kHead + 1, step);
            ASSERT_EQ(s.stream.quote(), kHead - 1) << where;
            // Plain text is decoded a group at a time as far as the bytes go;
            // once stripping, it stops at the tail.
            const std::size_t stop = kHead + content.size();
            if (tail.stops_at_tail) {
              EXPECT_LE(s.stream.read(), stop) << where;
              if (s.stream.stripping()) {
                EXPECT_EQ(s.stream.read(), stop) << where;
                EXPECT_TRUE(s.stopped) << where;
              }
            }
            EXPECT_LE(s.stream.read(), stop + std::strlen(tail.tail)) << where;
            EXPECT_GE(s.stream.read() + 4, stop) << where;
            EXPECT_EQ(s.text.substr(s.stream.read()), envelope.substr(s.stream.read())) << where;

            // Going on from where it stopped gives what decoding it all does.
            std::string whole = envelope;
            auto [whole_length, whole_error] =
                DecodeBase64StringInPlace(whole.data(), whole.size(), kHead - 1, kernel);
            std::string rest = s.text;
            watchdog::types::detail::Base64Stream rest_stream = s.stream;
            auto [rest_length, rest_error] = rest_stream.finish(kernel, rest.data(), rest.size());
            EXPECT_EQ(rest_error.message(), whole_error.message()) << where;
            if (!whole_error) {
              EXPECT_EQ(rest.substr(kHead, rest_length), whole.substr(0, whole_length)) << where;
            }

            // Written back: the same length, the same string end and faults,
            // the same check and the same bytes.
            s.stream.writeEquivalentText(s.text.data());
            ASSERT_EQ(s.text.size(), envelope.size()) << where;
            if (escapes == 0) {  // no escapes: the very text
              EXPECT_EQ(s.text, envelope) << where;
            }
            const auto scanned = ScanStringRest(s.text, kHead);
            const auto original_scan = ScanStringRest(envelope, kHead);
            EXPECT_EQ(scanned.end, original_scan.end) << where;
            EXPECT_EQ(scanned.fault == nullptr, original_scan.fault == nullptr) << where;
            EXPECT_EQ(CheckBase64String(s.text, kHead - 1, kernel).message(), whole_error.message())
                << where;
            std::string restored = s.text;
            auto [restored_length, restored_error] =
                DecodeBase64StringInPlace(restored.data(), restored.size(), kHead - 1, kernel);
            EXPECT_EQ(restored_error.message(), whole_error.message()) << where;
            if (!whole_error) {
              EXPECT_EQ(restored.substr(0, restored_length), whole.substr(0, whole_length))
                  << where;
            }
          }
        }
      }
    }
  }
}

TEST(OpeningQuoteBefore, TheQuoteNoBackslashEscapes) {
  const struct {
    std::string text;
    bool found;
    std::size_t quote;
  } cases[] = {{R"({"raw":"QUJD)", true, 7},
               {R"({"raw":"ab\"QUJD)", true, 7},
               {R"({"raw":"\\\"QUJD)", true, 7},
               {R"({"raw":"a\/\r\nQUJD)", true, 7},
               {R"("QUJD)", true, 0},
               {R"(\"QUJD)", false, 0},
               {R"(QUJD)", false, 0}};
  for (const auto& c : cases) {
    const std::optional<std::size_t> quote =
        watchdog::types::detail::OpeningQuoteBefore(c.text, c.text.size());
    EXPECT_EQ(quote.has_value(), c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(*quote, c.quote) << c.text;
    }
  }
}

}  // namespace

// gtest's messages name the kernel, not its byte.
namespace watchdog::types {
void PrintTo(Kernel kernel, std::ostream* os) { *os << kernelName(kernel); }
}  // namespace watchdog::types

namespace {

INSTANTIATE_TEST_SUITE_P(Kernels, VectorKernel, testing::ValuesIn(vectorKernels()),
                         [](const testing::TestParamInfo<Kernel>& info) {
                           return kernelName(info.param);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(VectorKernel);

// The whole decoder, once per kernel, on a JSON string starting at offset 0.
struct Row {
  const char* name;
  std::string raw;     // the string's content as JSON text
  std::string result;  // the decoded bytes, or the fault after the envelope's words
  bool fails;
};

class DecodeWithEveryKernel : public testing::TestWithParam<std::tuple<Row, Kernel>> {};

TEST_P(DecodeWithEveryKernel, SameBytesAndErrors) {
  const auto& [row, kernel] = GetParam();
  if (!runnable(kernel)) GTEST_SKIP() << "not run by this processor or build";
  std::string buf = "\"" + row.raw + "\"}";
  // The check alone, which writes nothing, fails alike.
  const watchdog::types::Error checked = watchdog::types::detail::CheckBase64String(buf, 0, kernel);
  auto [length, error] =
      watchdog::types::detail::DecodeBase64StringInPlace(buf.data(), buf.size(), 0, kernel);
  EXPECT_EQ(checked.message(), error.message());
  if (row.fails) {
    EXPECT_EQ(error.message(),
              "invalid request envelope: \"raw\" is not valid base64: " + row.result);
  } else {
    ASSERT_FALSE(error) << error.message();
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

// gtest's messages name the row, not its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

INSTANTIATE_TEST_SUITE_P(Rows, DecodeWithEveryKernel,
                         testing::Combine(testing::ValuesIn(rows()),
                                          testing::Values(Kernel::kPlain, Kernel::kAvx2,
                                                          Kernel::kAvx512)),
                         [](const testing::TestParamInfo<std::tuple<Row, Kernel>>& info) {
                           return std::get<0>(info.param).name + "_"s +
                                  kernelName(std::get<1>(info.param)) + "_" +
                                  std::to_string(info.index);
                         });

// An escape may fall across the end of any piece the stream strips at a time:
// one advance over the whole string still reaches its closing quote, and the
// decoding is the decoder's.
TEST(Base64Stream, OneAdvanceGoesOnAcrossAnEscapeAtAPiecesEnd) {
  using watchdog::types::detail::DecodeBase64StringInPlace;
  const std::string body = randomBytes(30001, 7);
  const std::string encoded = test_support::Base64(body);
  for (const Kernel kernel : {Kernel::kPlain, watchdog::types::detail::BestKernel()}) {
    // The text is stripped from its first escape on: "\r\n" at its start, and
    // another with its backslash at or near each power-of-two offset after it.
    for (const std::size_t piece : {std::size_t{4096}, std::size_t{8192}, std::size_t{16384}}) {
      for (std::size_t shift = 0; shift < 4; ++shift) {
        std::string content = "\\r\\n" + encoded;
        content.insert(piece + shift - 1, "\\r\\n");
        const std::string envelope = R"({"raw":")" + content + R"("})";
        const std::string where =
            std::string(kernelName(kernel)) + ", escape at " + std::to_string(piece + shift - 1);
        std::string text = envelope;
        watchdog::types::detail::Base64Stream stream(kHead - 1, kHead);
        EXPECT_FALSE(stream.advance(kernel, text.data(), text.size())) << where;
        EXPECT_EQ(stream.read(), kHead + content.find('=')) << where;
        auto [length, error] = stream.finish(kernel, text.data(), text.size());
        ASSERT_FALSE(error) << where << ": " << error.message();
        EXPECT_EQ(text.substr(kHead, length), body) << where;
      }
    }
  }
}

// Past 32 MiB of a string the AVX2 decoder takes its whole left-pack table:
// streamed in 1 MiB steps, a body that long decodes alike on either side of
// that mark, and a fault after it names its offset.
TEST(Base64Stream, DecodesAlikePastTheMarkWhereTheWholeTableIsTaken) {
  const std::string body = randomBytes(std::size_t{26} << 20U, 13);
  std::string content = mimeEscaped(body);
  ASSERT_GT(content.size(), std::size_t{33} << 20U);
  for (const bool fault : {false, true}) {
    if (fault) content[content.find('A', std::size_t{33} << 20U)] = '.';
    const std::string envelope = R"({"raw":")" + content + R"("})";
    for (const Kernel kernel : {Kernel::kPlain, watchdog::types::detail::BestKernel()}) {
      Streamed s = stream(kernel, envelope, kHead + 1, std::size_t{1} << 20U);
      auto [length, error] = s.stream.finish(kernel, s.text.data(), s.text.size());
      if (fault) {
        EXPECT_EQ(error.message(), "invalid request envelope: \"raw\" is not valid base64: " +
                                       unexpected("\".\"", kHead + content.find('.')))
            << kernelName(kernel);
      } else {
        ASSERT_FALSE(error) << kernelName(kernel) << ": " << error.message();
        EXPECT_TRUE(s.text.compare(kHead, length, body) == 0) << kernelName(kernel);
      }
    }
  }
}

}  // namespace
