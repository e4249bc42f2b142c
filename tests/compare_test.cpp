// ConstantTimeEqual: byte-for-byte equality.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/compare.hpp"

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

}  // namespace
