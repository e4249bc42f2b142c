// SPDX-License-Identifier: Apache-2.0
// The secret as a run keeps it: the key check is byte-for-byte equality of the
// supplied key and the secret's text, though only digests are compared; an
// empty secret never matches. LoadSecret trims, digests and passes the file's
// errors on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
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

TEST(KeyMatches, AnEmptySecretMatchesNothing) {
  EXPECT_FALSE(matches("", ""));
  EXPECT_FALSE(matches("x", ""));
  EXPECT_FALSE(keyMatches("", handler::Secret{}));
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

// The key table: what the program decides of a supplied key against the
// secret file's content. The file goes through LoadSecret (its trims), the
// key through the reader's digest, and the two through the judge's
// comparison. Rows that restate the hash (keys a bit apart give unequal
// digests) are not here: BLAKE2b's own tests hold it; these rows hold the
// lengths and bytes each side takes, the trims, the empty secret, and every
// byte of the comparison.
struct KeyCase {
  std::string name;
  std::string file;  // the secret file's content
  std::string key;   // the "X-Api-Key" header's value
  bool unlocks;
  // When set, the two digests are made to differ in this byte alone (its
  // low bit, or all of its bits), also behind a NUL first byte, where a
  // comparison of C strings would stop; `file` and `key` are then alike.
  std::optional<std::size_t> differing_byte = std::nullopt;

  friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class KeyCheck : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyCheck, Verdict) {
  const KeyCase& c = GetParam();
  const SecretFile file(c.file);
  const auto [loaded, error] = handler::LoadSecret(file.path());
  ASSERT_FALSE(error) << error.message();
  const handler::Digest key = handler::DigestOf(c.key);
  if (!c.differing_byte) {
    EXPECT_EQ(handler::DigestMatches(key, loaded), c.unlocks);
    return;
  }
  const std::size_t at = *c.differing_byte;
  for (const bool nul_first : {false, true}) {
    handler::Secret secret = loaded;
    handler::Digest supplied = key;
    if (nul_first) secret.digest[0] = supplied[0] = 0;
    ASSERT_TRUE(handler::DigestMatches(supplied, secret)) << "NUL first: " << nul_first;
    for (const unsigned bits : {0x01U, 0xFFU}) {
      handler::Digest differing = supplied;
      differing[at] = static_cast<unsigned char>(differing[at] ^ bits);
      EXPECT_EQ(handler::DigestMatches(differing, secret), c.unlocks)
          << "bits " << bits << ", NUL first: " << nul_first;
    }
  }
}

std::vector<KeyCase> keyCases() {
  std::vector<KeyCase> rows = {
      {"Same", "k3y", "k3y", true},
      // The file is trimmed of white space at both ends, Unicode's too; the
      // key is taken as it came, and the secret's inner space is its own.
      {"FileLineFeedTrimmed", "k3y\n", "k3y", true},
      {"FileCrLfTrimmed", "k3y\r\n", "k3y", true},
      {"FileSpacesAndTabsTrimmed", " \tk3y \t\n", "k3y", true},
      {"FileUnicodeSpacesTrimmed", "\u00a0k 3y\u3000", "k 3y", true},
      {"KeyAsTheUntrimmedFile", "k3y\n", "k3y\n", false},
      {"KeyWithLeadingSpace", "k3y", " k3y", false},
      {"KeyWithTrailingSpace", "k3y", "k3y ", false},
      {"InnerSpaceKept", "k 3y", "k3y", false},
      // An empty secret, or one of white space only, matches nothing.
      {"EmptyFileAndKey", "", "", false},
      {"EmptyFileAnyKey", "", "x", false},
      {"WhiteSpaceFileAndEmptyKey", " \n\t", "", false},
      {"WhiteSpaceFileAndItsText", " \n\t", " \n\t", false},
      {"EmptyKey", "x", "", false},
      // Every byte of each side counts: a NUL, the high bit, the case.
      {"NulInside", "a\0b"s, "a\0b"s, true},
      {"NulInsideDiffers", "a\0b"s, "a\0c"s, false},
      {"KeyWithANulMore", "k3y", "k3y\0"s, false},
      {"KeyShortOfTheSecretsNul", "k3y\0"s, "k3y", false},
      {"HighBitBytes", "caf\xE9", "caf\xE9", true},
      {"HighBitOnlyDiffers", "i", "\xE9", false},
      {"CaseCounts", "s3cret", "S3cret", false},
      {"KeyRepeatsTheSecretsByte", "a", "aaa", false},
  };
  // Lengths: both texts are prefixes of one, so only the lengths tell them
  // apart; around 16 and 32 bytes (the digest's length), and a block of the
  // hash's input.
  const std::string text = "Zq9\xE9-\x01\xFF" + std::string(200, 'v');
  for (const std::size_t length :
       {std::size_t{1}, std::size_t{16}, std::size_t{32}, std::size_t{33}, std::size_t{128}}) {
    rows.push_back(
        {"Length" + std::to_string(length), text.substr(0, length), text.substr(0, length), true});
    for (const std::size_t other : {length - 1, length + 1}) {
      rows.push_back({"Length" + std::to_string(length) + "Key" + std::to_string(other),
                      text.substr(0, length), text.substr(0, other), false});
    }
  }
  for (std::size_t at = 0; at < handler::Digest().size(); ++at) {
    rows.push_back({"DigestByte" + std::to_string(at) + "Differs", "every-byte-counts",
                    "every-byte-counts", false, at});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyCheck, testing::ValuesIn(keyCases()),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                           return info.param.name;
                         });
}  // namespace
