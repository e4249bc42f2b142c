// SPDX-License-Identifier: Apache-2.0
// The secret as a run keeps it: the key check is byte-for-byte equality of the
// supplied key and the secret's text, though only digests are compared; an
// empty secret never matches. LoadSecret trims, digests and passes the file's
// errors on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "app/secret.hpp"
#include "tests/support/process_runner.hpp"

namespace {

using namespace std::string_literals;

// The check a run makes of `supplied`, split over its two processes: the
// reader digests the key, the judge compares that with the secret's digest.
bool keyMatches(std::string_view supplied, const handler::Secret& secret) {
  return handler::DigestMatches(handler::DigestOf(supplied), secret);
}

bool matches(std::string_view supplied, std::string_view secret) {
  return keyMatches(supplied, handler::SecretOf(secret));
}

TEST(KeyMatches, EqualOnlyForTheSameBytes) {
  EXPECT_TRUE(matches("s3cret", "s3cret"));
  EXPECT_TRUE(matches("a\0b"s, "a\0b"s));
  EXPECT_FALSE(matches("s3cret", "s3creT"));
  EXPECT_FALSE(matches("s3cret", "S3cret"));
  EXPECT_FALSE(matches("s3cret", "s3cret "));
  EXPECT_FALSE(matches("", "x"));
  EXPECT_FALSE(matches("a\0b"s, "a\0c"s));
  EXPECT_FALSE(matches("a", "a\0"s));
}

TEST(KeyMatches, AnEmptySecretMatchesNothing) {
  EXPECT_FALSE(matches("", ""));
  EXPECT_FALSE(matches("x", ""));
  EXPECT_FALSE(keyMatches("", handler::Secret{}));
}

// Every byte of the digest counts, a NUL in it too: a supplied digest that
// differs from the secret's in any one byte does not match, also where both
// begin with a NUL byte (one secret in 256).
TEST(DigestMatches, EveryByteCounts) {
  for (const unsigned char first : {0x00, 0x5A}) {
    handler::Secret secret = handler::SecretOf("every-byte-counts");
    secret.digest[0] = first;
    ASSERT_TRUE(handler::DigestMatches(secret.digest, secret));
    for (std::size_t at = 0; at < secret.digest.size(); ++at) {
      handler::Digest supplied = secret.digest;
      supplied[at] ^= 0x01U;
      EXPECT_FALSE(handler::DigestMatches(supplied, secret)) << "byte " << at << " flipped";
      supplied[at] = static_cast<unsigned char>(~secret.digest[at]);
      EXPECT_FALSE(handler::DigestMatches(supplied, secret)) << "byte " << at << " inverted";
    }
  }
}

std::string hex(const std::array<unsigned char, 32>& digest) {
  std::string text;
  char pair[3];
  for (const unsigned char byte : digest) {
    static_cast<void>(std::snprintf(pair, sizeof pair, "%02x", byte));
    text += pair;
  }
  return text;
}

// BLAKE2b with a 32-byte output and no key (RFC 7693), as any other tool
// computes it: the digest is what it says it is.
TEST(SecretOf, KeepsTheBlake2b256DigestOfTheText) {
  EXPECT_EQ(hex(handler::SecretOf("abc").digest),
            "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
  EXPECT_EQ(hex(handler::SecretOf("").digest),
            "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
  EXPECT_FALSE(handler::SecretOf("abc").empty);
  EXPECT_TRUE(handler::SecretOf("").empty);
}

// A file of the given content, removed at the end of the test.
class SecretFile {
 public:
  explicit SecretFile(const std::string& content)
      : path_(testing::TempDir() + "secret_test_" +
              testing::UnitTest::GetInstance()->current_test_info()->name()) {
    std::replace(path_.begin() + static_cast<std::ptrdiff_t>(testing::TempDir().size()),
                 path_.end(), '/', '_');
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr) return;
    static_cast<void>(std::fwrite(content.data(), 1, content.size(), file));
    static_cast<void>(std::fclose(file));
  }
  SecretFile(const SecretFile&) = delete;
  SecretFile& operator=(const SecretFile&) = delete;
  ~SecretFile() { static_cast<void>(std::remove(path_.c_str())); }
  [[nodiscard]] const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

struct LoadCase {
  const char* name;
  std::string content;
  std::string key;  // unlocks exactly this text
  bool empty;

  friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }
};

class Load : public testing::TestWithParam<LoadCase> {};

TEST_P(Load, TrimsAndKeepsTheDigest) {
  const LoadCase& c = GetParam();
  const SecretFile file(c.content);
  const auto [secret, error] = handler::LoadSecret(file.path());
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(secret.empty, c.empty);
  EXPECT_EQ(secret.digest, handler::SecretOf(c.key).digest);
  EXPECT_EQ(keyMatches(c.key, secret), !c.empty);
  EXPECT_FALSE(keyMatches(c.content + "x", secret));
}

INSTANTIATE_TEST_SUITE_P(
    Files, Load,
    testing::Values(
        LoadCase{"Plain", "k3y", "k3y", false}, LoadCase{"LineFeed", "k3y\n", "k3y", false},
        LoadCase{"CarriageReturnLineFeed", "k3y\r\n", "k3y", false},
        LoadCase{"NoBreakAndIdeographicSpaces", "\u00a0k 3y\u3000", "k 3y", false},
        LoadCase{"OnlyWhiteSpace", " \n\t", "", true}, LoadCase{"Empty", "", "", true},
        // Read onto the stack below 4096 bytes, into a buffer of its own from there.
        LoadCase{"OneShortOfTheStackBuffer", std::string(4095, 's'), std::string(4095, 's'), false},
        LoadCase{"FillsTheStackBuffer", std::string(4096, 's'), std::string(4096, 's'), false},
        LoadCase{"FillsItWithTheLineFeed", std::string(4095, 's') + "\n", std::string(4095, 's'),
                 false},
        LoadCase{"OneBeyondIt", std::string(4097, 's'), std::string(4097, 's'), false},
        LoadCase{"Large", std::string(100000, 's') + "\n", std::string(100000, 's'), false}),
    [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

TEST(LoadSecret, HoldsTheFileErrorAndNoDigest) {
  const std::string missing = testing::TempDir() + "secret_test_no_such_file";
  const auto [secret, error] = handler::LoadSecret(missing.c_str());
  EXPECT_EQ(error.message(), "open " + missing + ": no such file or directory");
  EXPECT_TRUE(secret.empty);
  EXPECT_FALSE(keyMatches("", secret));
}

// What LoadSecret leaves on the stack below its caller: its frames, and the
// hashing's copies of the text, are overwritten before it returns. Every
// 8-byte piece of the secret is looked for in the 32 KiB below a frame as
// deep as its caller's.
[[gnu::noinline]] std::pair<handler::Secret, watchdog::types::Error> loadFrom(const char* path) {
  return handler::LoadSecret(path);
}

[[gnu::noinline]] std::string stackBelowHere(std::size_t bytes) {
  const volatile char* const top = static_cast<const char*>(__builtin_frame_address(0));
  std::string below(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) below[i] = *(top - bytes + i);
  return below;
}

TEST(LoadSecret, LeavesNoPieceOfTheTextOnTheStack) {
  if (test_support::kUnderAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer keeps frames off the stack and poisons the rest";
  }
  std::string text;
  for (int i = 0; text.size() < 96; ++i) text += "Wiped-" + std::to_string(i * 7919) + "/";
  const SecretFile file(text + "\n");
  const auto [secret, error] = loadFrom(file.path());
  ASSERT_FALSE(error) << error.message();
  const std::string below = stackBelowHere(32 << 10);
  std::vector<std::size_t> found;
  for (std::size_t at = 0; at + 8 <= text.size(); ++at) {
    if (below.find(text.substr(at, 8)) != std::string::npos) found.push_back(at);
  }
  EXPECT_TRUE(found.empty()) << found.size() << " pieces of the secret, the first at offset "
                             << found.front();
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
  EXPECT_TRUE(matches(c.secret, c.secret));
  EXPECT_TRUE(matches(c.key, c.key));
  EXPECT_FALSE(matches(c.key, c.secret));
  EXPECT_FALSE(matches(c.secret, c.key));
}

INSTANTIATE_TEST_SUITE_P(Keys, SingleBitDifference, testing::ValuesIn(oneBitApart()),
                         [](const testing::TestParamInfo<OneBitApart>& info) {
                           return info.param.name;
                         });

// Every pairing of lengths around the edges, both texts prefixes of one text:
// they agree on every byte they share, so only the lengths can tell them apart.
// The text repeats one byte, which must not make a longer key match. An empty
// secret matches nothing, not even an empty key.
constexpr std::size_t kN = 16;
const std::string kText(44, 'k');  // NOLINT(cert-err58-cpp): table data

class LengthPairs : public testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(LengthPairs, EqualExactlyWhenTheLengthsAre) {
  const auto [supplied, secret] = GetParam();
  EXPECT_EQ(matches(kText.substr(0, supplied), kText.substr(0, secret)),
            supplied == secret && secret != 0);
  // The same with varied bytes: a prefix of the secret or the secret plus more.
  const std::string varied = "Zq9\xE9-\x01\xFF" + std::string(40, 'v');
  EXPECT_EQ(matches(varied.substr(0, supplied), varied.substr(0, secret)),
            supplied == secret && secret != 0);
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
  EXPECT_EQ(matches(c.supplied, c.secret), c.equal);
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
                    ByteCase{"EmptySecretAndKey", "", "", false},
                    ByteCase{"EmptySecretOnly", "x", "", false},
                    ByteCase{"EmptyKeyOnly", "", "x", false}),
    [](const testing::TestParamInfo<ByteCase>& info) { return info.param.name; });

}  // namespace
