// ConstantTimeEqual: byte-for-byte equality.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "app/constant_time.hpp"

namespace {

using namespace std::string_literals;

TEST(ConstantTimeEqual, EqualOnlyForTheSameBytes) {
  EXPECT_TRUE(handler::ConstantTimeEqual("", ""));
  EXPECT_TRUE(handler::ConstantTimeEqual("s3cret", "s3cret"));
  EXPECT_TRUE(handler::ConstantTimeEqual("a\0b"s, "a\0b"s));
  EXPECT_FALSE(handler::ConstantTimeEqual("s3cret", "s3creT"));
  EXPECT_FALSE(handler::ConstantTimeEqual("s3cret", "S3cret"));
  EXPECT_FALSE(handler::ConstantTimeEqual("s3cret", "s3cret "));
  EXPECT_FALSE(handler::ConstantTimeEqual("", "x"));
  EXPECT_FALSE(handler::ConstantTimeEqual("a\0b"s, "a\0c"s));
  EXPECT_FALSE(handler::ConstantTimeEqual("a", "a\0"s));
}

// Keys that differ from the secret in a single bit, every bit of a byte at the
// first, a middle and the last position; and the high bit alone ("\xE9" is
// "i" with bit 7 set), which a comparison of 7-bit characters would miss.
struct OneBitApart {
  std::string name;
  std::string secret;
  std::string key;

  friend void PrintTo(const OneBitApart& c, std::ostream* os) { *os << c.name; }
};

std::vector<OneBitApart> oneBitApart() {
  std::vector<OneBitApart> rows = {{"HighBitOnly", "i", "\xE9"},
                                   {"HighBitInsideKey", "s3cret", "s3cr\xE5t"},
                                   {"HighBitOfNul", "a\0b"s, std::string{'a', '\x80', 'b'}}};
  const std::string secret = "s3cr3t-Value-42";
  for (const std::size_t at : {std::size_t{0}, secret.size() / 2, secret.size() - 1}) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      std::string key = secret;
      key[at] = static_cast<char>(static_cast<unsigned char>(key[at]) ^ (1U << bit));
      rows.push_back({"Bit" + std::to_string(bit) + "AtByte" + std::to_string(at), secret, key});
    }
  }
  return rows;
}

class SingleBitDifference : public testing::TestWithParam<OneBitApart> {};

TEST_P(SingleBitDifference, IsUnequalEitherWay) {
  const OneBitApart& c = GetParam();
  EXPECT_TRUE(handler::ConstantTimeEqual(c.secret, c.secret));
  EXPECT_TRUE(handler::ConstantTimeEqual(c.key, c.key));
  EXPECT_FALSE(handler::ConstantTimeEqual(c.key, c.secret));
  EXPECT_FALSE(handler::ConstantTimeEqual(c.secret, c.key));
}

INSTANTIATE_TEST_SUITE_P(Keys, SingleBitDifference, testing::ValuesIn(oneBitApart()),
                         [](const testing::TestParamInfo<OneBitApart>& info) {
                           return info.param.name;
                         });

// Every pairing of lengths around the edges, both texts prefixes of one text:
// they agree on every byte they share, so only the lengths can tell them apart.
// Bytes past the shorter one are paired with its first byte, so the text is
// made to repeat that byte, which must not make a longer key match.
constexpr std::size_t kN = 16;
const std::string kText(44, 'k');  // NOLINT(cert-err58-cpp): table data

class LengthPairs : public testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(LengthPairs, EqualExactlyWhenTheLengthsAre) {
  const auto [supplied, secret] = GetParam();
  EXPECT_EQ(handler::ConstantTimeEqual(kText.substr(0, supplied), kText.substr(0, secret)),
            supplied == secret);
  // The same with varied bytes: a prefix of the secret or the secret plus more.
  const std::string varied = "Zq9\xE9-\x01\xFF" + std::string(40, 'v');
  EXPECT_EQ(handler::ConstantTimeEqual(varied.substr(0, supplied), varied.substr(0, secret)),
            supplied == secret);
}

constexpr std::size_t kEdges[] = {0, 1, 2, kN - 1, kN, kN + 1};

INSTANTIATE_TEST_SUITE_P(Edges, LengthPairs,
                         testing::Combine(testing::ValuesIn(kEdges), testing::ValuesIn(kEdges)),
                         [](const auto& info) {
                           return "supplied" + std::to_string(std::get<0>(info.param)) + "_secret" +
                                  std::to_string(std::get<1>(info.param));
                         });

struct ByteCase {
  const char* name;
  std::string supplied;
  std::string secret;
  bool equal;

  friend void PrintTo(const ByteCase& c, std::ostream* os) { *os << c.name; }
};

class ByteDifferences : public testing::TestWithParam<ByteCase> {};

TEST_P(ByteDifferences, Verdict) {
  const ByteCase& c = GetParam();
  EXPECT_EQ(handler::ConstantTimeEqual(c.supplied, c.secret), c.equal);
}

const std::string kKey = "s3cr3t-Value-42!";  // NOLINT(cert-err58-cpp): table data

std::string flipped(std::string text, std::size_t at, unsigned char bit) {
  text[at] = static_cast<char>(static_cast<unsigned char>(text[at]) ^ bit);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ByteDifferences,
    testing::Values(ByteCase{"Same", kKey, kKey, true},
                    ByteCase{"LowBitOfFirstByte", flipped(kKey, 0, 0x01), kKey, false},
                    ByteCase{"LowBitOfMiddleByte", flipped(kKey, 8, 0x01), kKey, false},
                    ByteCase{"LowBitOfLastByte", flipped(kKey, kN - 1, 0x01), kKey, false},
                    ByteCase{"HighBitOfLastByte", flipped(kKey, kN - 1, 0x80), kKey, false},
                    // 0xE9 and 'i' (0x69) differ in the high bit alone.
                    ByteCase{"HighBitByteInKey", "\xE9", "i", false},
                    ByteCase{"HighBitByteInSecret", "i", "\xE9", false},
                    ByteCase{"HighBitBytesEqual", "caf\xE9", "caf\xE9", true},
                    ByteCase{"NulPaddedKey", kKey + '\0', kKey, false},
                    ByteCase{"KeyRepeatsFirstSecretByte", "aaa", "a", false},
                    ByteCase{"EmptySecretAndKey", "", "", true},
                    ByteCase{"EmptySecretOnly", "x", "", false},
                    ByteCase{"EmptyKeyOnly", "", "x", false}),
    [](const testing::TestParamInfo<ByteCase>& info) { return info.param.name; });

}  // namespace
