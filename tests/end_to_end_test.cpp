// SPDX-License-Identifier: Apache-2.0
// The real binary as a host runs it: an envelope on standard input, the secret
// at its fixed path (in a private mount namespace), verdict and exit status out.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/envelopes.hpp"
#include "tests/support/process_runner.hpp"
#include "tests/support/program_texts.hpp"

namespace {

using test_support::LogMessages;
using test_support::RunHandler;
using test_support::RunResult;
using test_support::RunSetup;

// The text run() looks for in both outputs. Most envelopes below carry it as the key too, so an
// error that quoted the key's value would be caught as well as one that quoted the secret file.
constexpr const char* kSecret = "s3cr3t-Value-42";
using test_support::kChecking;
using test_support::kDenied;
using test_support::kUnlocked;

// Pastes key_json in unescaped, so the caller passes a whole JSON value, brackets and quotes
// included: ["k"], not k. The body is valid base64 ("hello"), which leaves the header alone to
// decide the outcome.
std::string envelopeWithKey(const std::string& key_json) {
  return R"({"header":{"X-Api-Key":)" + key_json + R"(},"body":{"raw":"aGVsbG8="}})";
}

class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp() keeps the test body from running. The argument false asks about ordinary
    // runs; tests that run unprivileged ask again with true.
    if (auto why = test_support::RunsUnavailable(false)) GTEST_SKIP() << *why;
  }

  static RunResult run(const RunSetup& setup) {
    // Tests go through this wrapper rather than call RunHandler directly, so that the search for
    // the secret covers their runs. The checks are EXPECT, not ASSERT, because a function that
    // returns a value cannot use ASSERT; the caller still gets the result to compare.
    RunResult result = RunHandler(setup);
    // Whatever happens, the secret never shows.
    EXPECT_EQ(result.out.find(kSecret), std::string::npos);
    EXPECT_EQ(result.err.find(kSecret), std::string::npos);
    return result;
  }
};

// `secret` is the text of the secret file, surrounding white space included, `verdict` the whole
// of standard output, and `message` the single log line expected.
struct VerdictCase {
  const char* name;
  std::string secret;
  std::string envelope;
  const char* verdict;
  const char* message;

  // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a
  // dump of its bytes.
  friend void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }
};

// WithParamInterface, not TestWithParam: EndToEnd already derives from testing::Test, and
// TestWithParam would bring in a second copy of that base.
class Verdicts : public EndToEnd, public testing::WithParamInterface<VerdictCase> {};

TEST_P(Verdicts, StdoutStatusAndLog) {
  const VerdictCase& c = GetParam();
  RunSetup setup;
  setup.secret = c.secret;
  setup.envelope = c.envelope;
  // Where the kernel refuses both filters, the run is the same.
  for (const bool refused : test_support::kFilterSettings) {
    setup.refuse_filters = refused;
    const RunResult result = run(setup);
    // A denied key also ends in status 0. The status says only that the run completed, so a host
    // has to read the verdict from standard output.
    EXPECT_EQ(result.status, 0) << "filters refused: " << refused;
    EXPECT_EQ(result.out, c.verdict) << "filters refused: " << refused;
    // Compares the full list, so an extra log line fails the case just as a missing one does.
    EXPECT_EQ(LogMessages(result.err), std::vector<std::string>{c.message})
        << "filters refused: " << refused;
  }
}

// A std::string, because the raw literals around it in the tables cannot be joined to a const
// char* with +.
const std::string kS = kSecret;  // NOLINT(cert-err58-cpp): a test table constant

// White space around the secret is trimmed, including U+00A0 (C2 A0) and U+3000 (E3 80 80), while
// the key is compared as sent: a leading blank denies it. When a header name occurs twice the
// later entry replaces the earlier, even with an empty list or null. An empty key against an empty
// secret would match byte for byte, yet must be denied.
INSTANTIATE_TEST_SUITE_P(
    Requests, Verdicts,
    testing::Values(
        VerdictCase{"MatchingKey", kS, envelopeWithKey(R"([")" + kS + R"("])"), kUnlocked,
                    kChecking},
        VerdictCase{"SecretEndsInLineFeed", kS + "\n", envelopeWithKey(R"([")" + kS + R"("])"),
                    kUnlocked, kChecking},
        VerdictCase{"SecretEndsInCrLf", kS + "\r\n", envelopeWithKey(R"([")" + kS + R"("])"),
                    kUnlocked, kChecking},
        VerdictCase{"SecretInUnicodeSpaces", "\xC2\xA0" + kS + "\xE3\x80\x80\n",
                    envelopeWithKey(R"([")" + kS + R"("])"), kUnlocked, kChecking},
        VerdictCase{"OnlyFirstValueCounts", kS, envelopeWithKey(R"([")" + kS + R"(", "x"])"),
                    kUnlocked, kChecking},
        VerdictCase{"SecondValueDoesNotUnlock", kS, envelopeWithKey(R"(["x", ")" + kS + R"("])"),
                    kDenied, kChecking},
        VerdictCase{"KeyWithBlankNotTrimmed", kS, envelopeWithKey(R"([" )" + kS + R"("])"), kDenied,
                    kChecking},
        VerdictCase{"KeyInOtherCase", kS, envelopeWithKey(R"(["S3CR3T-VALUE-42"])"), kDenied,
                    kChecking},
        VerdictCase{"KeyPrefixOnly", kS, envelopeWithKey(R"(["s3cr3t"])"), kDenied, kChecking},
        VerdictCase{"HeaderNameInOtherCase", kS, R"({"header":{"x-api-key":[")" + kS + R"("]}})",
                    kDenied, kChecking},
        VerdictCase{"LaterEmptyListLeavesNoKey", kS,
                    R"({"header":{"X-Api-Key":[")" + kS + R"("],"X-Api-Key":[]}})", kDenied,
                    kChecking},
        VerdictCase{"LaterNullListLeavesNoKey", kS,
                    R"({"header":{"X-Api-Key":[")" + kS + R"("],"X-Api-Key":null}})", kDenied,
                    kChecking},
        VerdictCase{"NoHeaders", kS, "{}", kDenied, kChecking},
        VerdictCase{"NullRequest", kS, "null", kDenied, kChecking},
        VerdictCase{"EmptySecretNeverUnlocks", "", envelopeWithKey(R"([""])"), kDenied,
                    "the secret is empty"},
        VerdictCase{"BlankSecretNeverUnlocks", " \r\n\xC2\xA0", "{}", kDenied,
                    "the secret is empty"}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return info.param.name; });

// `messages` is the whole log in order, so a run that fails late also lists the lines logged
// before the failure. The test sets refuse_filters itself; a value given in `setup` is
// overwritten.
struct FailureCase {
  const char* name;
  RunSetup setup;
  std::vector<std::string> messages;

  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class Failures : public EndToEnd, public testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, FatalReport) {
  const FailureCase& c = GetParam();
  if (c.setup.unprivileged) {
    // SetUp() asked only about ordinary runs, so a case that drops privileges needs this second
    // question.
    if (auto why = test_support::RunsUnavailable(true)) GTEST_SKIP() << *why;
  }
  // The parameter is const and shared, so the filter setting is changed in a copy.
  RunSetup setup = c.setup;
  for (const bool refused : test_support::kFilterSettings) {
    setup.refuse_filters = refused;
    const RunResult result = run(setup);
    EXPECT_EQ(result.status, 1) << "filters refused: " << refused;
    EXPECT_EQ(result.out, "") << "filters refused: " << refused;
    EXPECT_EQ(LogMessages(result.err), c.messages) << "filters refused: " << refused;
  }
}

// std::nullopt stands for no secret file at all, which fails on open; an empty string is a file
// with nothing in it, which ends in a denial instead.
RunSetup setupOf(std::optional<std::string> secret, std::string envelope) {
  RunSetup setup;
  setup.secret = std::move(secret);
  setup.envelope = std::move(envelope);
  return setup;
}

FailureCase secretMissing() {
  // The envelope is valid because decoding comes first: a bad one would be reported before the
  // secret is looked for.
  return {"SecretMissing",
          setupOf(std::nullopt, envelopeWithKey(R"(["k"])")),
          {"open /run/secrets/secret_api_key: no such file or directory"}};
}

FailureCase secretIsDirectory() {
  RunSetup setup = setupOf(std::nullopt, "{}");
  // Opening a directory for reading succeeds on Linux and only the read fails, hence "read" in the
  // message where the missing file has "open".
  setup.secret_kind = RunSetup::Secret::kDirectory;
  return {"SecretIsDirectory", setup, {"read /run/secrets/secret_api_key: is a directory"}};
}

FailureCase secretUnreadable() {
  RunSetup setup = setupOf(kS, "{}");
  // Mode 0600 shuts out everyone but the owner, but root passes over mode bits, so the case means
  // something only when the handler runs unprivileged.
  setup.secret_mode = 0600;
  setup.unprivileged = true;
  return {"SecretUnreadable", setup, {"open /run/secrets/secret_api_key: permission denied"}};
}

FailureCase inputClosed() {
  RunSetup setup = setupOf(kS, "");
  setup.input = RunSetup::Input::kClosed;
  // The failed read, not the empty text it leaves, is what the operator can act on.
  return {"StandardInputClosed", setup, {"read /dev/stdin: bad file descriptor"}};
}

FailureCase outputClosed() {
  RunSetup setup = setupOf(kS, envelopeWithKey(R"([")" + kS + R"("])"));
  setup.output = RunSetup::Output::kClosed;
  // The checking line comes first: the verdict is written after it, so a failed write cannot take
  // it back.
  return {"StandardOutputClosed", setup, {kChecking, "write /dev/stdout: bad file descriptor"}};
}

FailureCase outputReaderGone() {
  RunSetup setup = setupOf(kS, "{}");
  setup.output = RunSetup::Output::kReaderGone;
  // Expecting an EPIPE message and status 1 means that SIGPIPE must not end the process when the
  // reader has gone.
  return {"StandardOutputReaderGone", setup, {kChecking, "write /dev/stdout: broken pipe"}};
}

// A header name of `count` control bytes: as the envelope escapes it, and
// as an error quotes it.
std::pair<std::string, std::string> controlBytesName(int count) {
  std::string name;
  std::string quoted;
  for (int i = 0; i < count; ++i) {
    name += "\\u0001";
    quoted += "\\x01";
  }
  // Each byte takes six characters in the envelope and four in the quoted text. The value is a
  // string where a list belongs, which is what provokes the error that quotes the name.
  return {R"({"header":{")" + name + R"(":"k"}})", quoted};
}

// The longest kind of error text there is, 342 bytes: a header name of 64
// control bytes, each quoted as four. It crosses from the reader whole.
FailureCase longestError() {
  // The offset is that of the value: 12 characters up to the name, 64 * 6 = 384 for the name, 2
  // for the quote and colon, 398 in all. The text is 26 + 8 + 64 * 4 + 52 = 342 bytes.
  const auto [envelope, quoted] = controlBytesName(64);
  const std::string message = "invalid request envelope: header \"" + quoted +
                              "\" is a string, not an array of strings at offset 398";
  return {"LongestErrorText", setupOf(kS, envelope), {message}};
}

// An error whose text after "invalid request envelope: " is 180 bytes: a
// length whose low byte has its top bit set crosses from the reader whole.
FailureCase errorOf180Bytes() {
  const auto [envelope, quoted] = controlBytesName(30);
  const std::string detail =
      "header \"" + quoted + "\" is a string, not an array of strings at offset 194";
  // Guards the length that gives the case its point: 8 + 30 * 4 + 52 = 180, or 0xB4. If the
  // wording of the error changes, choose a count that keeps the length between 128 and 255.
  EXPECT_EQ(detail.size(), 180U);
  return {"ErrorOf180Bytes", setupOf(kS, envelope), {"invalid request envelope: " + detail}};
}

// Offsets count from 0 and point at the offending value or character. In the bad body, "raw" has
// its opening quote at 58, so the "!" is at 59. DecodingComesBeforeTheSecret has two faults, a
// missing secret and an array for an envelope, and only the envelope's may be reported.
INSTANTIATE_TEST_SUITE_P(
    Runs, Failures,
    testing::Values(
        FailureCase{"EmptyInput",
                    setupOf(kS, ""),
                    {"invalid request envelope: incomplete JSON at offset 0"}},
        FailureCase{"TwoDocuments",
                    setupOf(kS, "{}{}"),
                    {"invalid request envelope: data after the JSON value at offset 2"}},
        FailureCase{"HeaderValueNotAList",
                    setupOf(kS, R"({"header":{"X-Api-Key":"k"}})"),
                    {"invalid request envelope: header \"X-Api-Key\" is a string, not an array of "
                     "strings at offset 23"}},
        FailureCase{"BadBodyEndsTheRunWithTheRightKey",
                    setupOf(kS, R"({"header":{"X-Api-Key":[")" + kS + R"("]},"body":{"raw":"!"}})"),
                    {"invalid request envelope: \"raw\" is not valid base64: unexpected character "
                     "\"!\" at offset 59"}},
        FailureCase{"DecodingComesBeforeTheSecret",
                    setupOf(std::nullopt, "[]"),
                    {"invalid request envelope: the envelope is an array, not an object at offset "
                     "0"}},
        secretMissing(), secretIsDirectory(), secretUnreadable(), inputClosed(), outputClosed(),
        outputReaderGone(), longestError(), errorOf180Bytes(),
        // The last printable byte, in the text the reader sends.
        FailureCase{"TildeInAHeaderName",
                    setupOf(kS, R"({"header":{"a~b":1}})"),
                    {"invalid request envelope: header \"a~b\" is a number, not an array of "
                     "strings at offset 17"}}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(EndToEnd, PipedAndFileInputAgree) {
  // 3 MiB become 4 MiB of base64, far more than a Linux pipe holds by default, so piped input has
  // to be gathered over many reads.
  std::string body(3 << 20, 'x');
  const std::string envelope = R"({"header":{"X-Api-Key":[")" + kS + R"("]},"body":{"raw":")" +
                               test_support::Base64(body) + "\"}}";
  for (const auto input : {RunSetup::Input::kFile, RunSetup::Input::kPipe}) {
    RunSetup setup = setupOf(kS, envelope);
    setup.input = input;
    const RunResult result = run(setup);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kUnlocked);
  }
}

// Seconds since the epoch that a log line's local time stands for, read as UTC.
long long stampAsUtc(const std::string& err) {
  std::tm tm{};
  // strptime stops after the stamp and ignores the message behind it. Text without a stamp gives
  // 0, which puts the difference between two runs far from the expected offset.
  if (strptime(err.c_str(), "%Y/%m/%d %H:%M:%S", &tm) == nullptr) return 0;
  return static_cast<long long>(timegm(&tm));
}

TEST_F(EndToEnd, LogUsesLocalTimeFromTz) {
  RunSetup utc = setupOf(kS, "{}");
  utc.environment = {"TZ=UTC0"};
  RunSetup plus9 = setupOf(kS, "{}");
  // POSIX counts hours west of Greenwich as positive, so XST-9 is nine hours ahead of UTC.
  plus9.environment = {"TZ=XST-9"};
  const long long a = stampAsUtc(run(utc).err);
  const long long b = stampAsUtc(run(plus9).err);
  // Both stamps are read as UTC, so their difference is the zone's offset plus the time between
  // the two runs; the 5 seconds allow for the latter.
  EXPECT_NEAR(static_cast<double>(b - a), 9 * 3600, 5);
}

TEST_F(EndToEnd, LogUsesLocalTimeFromEtcLocaltime) {
  const char* zone = "/usr/share/zoneinfo/Asia/Kolkata";  // +05:30, no daylight saving
  if (access(zone, R_OK) != 0) GTEST_SKIP() << "no time zone database (tzdata)";
  RunSetup utc = setupOf(kS, "{}");
  utc.environment = {"TZ=UTC0"};
  RunSetup local = setupOf(kS, "{}");
  // This setup names no TZ, leaving the zone file to decide. The half hour in its offset, 19800
  // seconds in all, tells it from a zone of whole hours.
  local.localtime = zone;
  const long long a = stampAsUtc(run(utc).err);
  const long long b = stampAsUtc(run(local).err);
  EXPECT_NEAR(static_cast<double>(b - a), 5.5 * 3600, 5);
}

struct ZoneCase {
  const char* name;
  const char* tz;
  // A double, since an offset may include half an hour: 5.5 * 3600 = 19800 seconds.
  double hours_ahead_of_utc;

  friend void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.name; }
};

class ZoneFiles : public EndToEnd, public testing::WithParamInterface<ZoneCase> {};

// The zone files TZ names are still read once the process is confined.
TEST_P(ZoneFiles, LogUsesTheZoneTzNames) {
  const ZoneCase& c = GetParam();
  // One file stands for the whole database, although two of the cases use Asia/Tokyo.
  if (access("/usr/share/zoneinfo/Asia/Kolkata", R_OK) != 0) {
    GTEST_SKIP() << "no time zone database (tzdata)";
  }
  RunSetup utc = setupOf(kS, "{}");
  utc.environment = {"TZ=UTC0"};
  RunSetup zone = setupOf(kS, "{}");
  zone.environment = {std::string("TZ=") + c.tz};
  const long long a = stampAsUtc(run(utc).err);
  const long long b = stampAsUtc(run(zone).err);
  // With glibc, a zone file that cannot be read means UTC, so a blocked read would show here as a
  // difference near 0.
  EXPECT_NEAR(static_cast<double>(b - a), c.hours_ahead_of_utc * 3600, 5);
}

// Covers the forms glibc accepts: a name under the zone directory or an absolute path, each with
// or without a leading colon.
INSTANTIATE_TEST_SUITE_P(
    Tz, ZoneFiles,
    testing::Values(ZoneCase{"Name", "Asia/Kolkata", 5.5}, ZoneCase{"ColonName", ":Asia/Tokyo", 9},
                    ZoneCase{"AbsolutePath", "/usr/share/zoneinfo/Asia/Kolkata", 5.5},
                    ZoneCase{"ColonAbsolutePath", ":/usr/share/zoneinfo/Asia/Tokyo", 9}),
    [](const testing::TestParamInfo<ZoneCase>& info) { return info.param.name; });

// The fields of /proc/PID/status named in `names`, as "Name: value" lines.
std::string statusFields(pid_t pid, const std::vector<std::string>& names) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string fields;
  std::string line;
  while (std::getline(status, line)) {
    for (const std::string& name : names) {
      // The colon is part of the match, so that "Seccomp" does not also pick up "Seccomp_filters".
      // Fields come out in the order of the status file, not of `names`, and a process that cannot
      // be read gives an empty string.
      if (line.starts_with(name + ":")) {
        // The kernel puts a tab after the colon; the value is taken from the first character that
        // is not blank, so "Seccomp:\t2" becomes "Seccomp: 2".
        const std::size_t value = line.find_first_not_of(" \t", name.size() + 1);
        fields += name + ": " + (value == std::string::npos ? "" : line.substr(value)) + "\n";
      }
    }
  }
  return fields;
}

// While the handler waits on its input it is confined already, and, run as
// nobody, its /proc files belong to root: it is not dumpable.
TEST_F(EndToEnd, ConfinedBeforeReadingItsInput) {
  if (auto why = test_support::RunsUnavailable(true)) GTEST_SKIP() << *why;
  // In the Seccomp field 2 is filter mode and 0 is none, so a build without the sandbox still has
  // to set NoNewPrivs.
  const std::string expected =
      std::string("NoNewPrivs: 1\nSeccomp: ") + (HANDLER_SANDBOX ? "2" : "0") + "\n";
  std::string seen;
  // Starts as nobody's id, so that a failed stat leaves a value the check for root rejects.
  uid_t owner = 65534;
  RunSetup setup = setupOf(kS, envelopeWithKey(R"([")" + kS + R"("])"));
  setup.unprivileged = true;
  // A pipe holds the handler at its read while the callback looks; with a file it could finish
  // first.
  setup.input = RunSetup::Input::kPipe;
  setup.while_reading = [&](pid_t handler) {
    // The process is the handler once exec is done and main has begun; it
    // cannot get past its read before the envelope is written.
    for (int tries = 0; tries < 1000 && seen != expected; ++tries) {
      // Up to 1000 tries of 2 ms, about two seconds. On a timeout `seen` keeps the last state,
      // which the failed comparison then prints.
      usleep(2000);
      seen = statusFields(handler, {"NoNewPrivs", "Seccomp"});
    }
    struct stat proc {};
    // Asked after the polling, since before exec and the handler's own setup the owner would say
    // nothing about the handler.
    if (stat(("/proc/" + std::to_string(handler) + "/status").c_str(), &proc) == 0) {
      owner = proc.st_uid;
    }
  };
  // The callback fills in `seen` and `owner` by reference during this call, so they are checked
  // only after it returns. The status and verdict then show that the confined process could still
  // finish its work.
  const RunResult result = run(setup);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(owner, 0U) << "the /proc files of a dumpable process of nobody are nobody's";
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kUnlocked);
}

}  // namespace
