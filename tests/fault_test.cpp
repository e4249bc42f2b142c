// Faults at the process boundary, each with a clear outcome and nothing on
// standard output but a verdict: huge or hostile input, a huge secret.
#include <gtest/gtest.h>

#include <string>

#include "process_runner.hpp"

namespace {

using test_support::RunHandler;
using test_support::RunResult;
using test_support::RunSetup;

constexpr const char* kKey = "fault-test-key-7";

class Faults : public testing::Test {
 protected:
  void SetUp() override {
    if (auto why = test_support::RunsUnavailable(false)) GTEST_SKIP() << *why;
  }
};

TEST_F(Faults, GibibyteEnvelopeThroughAPipe) {
  RunSetup setup;
  setup.secret = std::string(kKey) + "\n";
  setup.input = RunSetup::Input::Pipe;
  setup.feed = [](int fd) {
    const std::string head =
        std::string(R"({"header":{"X-Api-Key":[")") + kKey + R"("]},"body":{"raw":")";
    std::string block;
    for (int i = 0; i < (1 << 18); ++i) block += "QUJD";  // 1 MiB of base64 for "ABC"
    if (!test_support::WriteFully(fd, head)) return;
    for (int i = 0; i < 1024; ++i) {
      if (!test_support::WriteFully(fd, block)) return;
    }
    test_support::WriteFully(fd, "\"}}");
  };
  const RunResult result = RunHandler(setup);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Unlocked the function!\n");
}

TEST_F(Faults, MillionLevelsOfNestingInAnIgnoredMember) {
  RunSetup setup;
  setup.secret = kKey;
  setup.envelope = "{\"x\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
  const RunResult result = RunHandler(setup);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("invalid request envelope: too deep at offset 10004\n"),
            std::string::npos)
      << result.err;
}

TEST_F(Faults, HalfAMillionRawMembers) {
  // Each losing "raw" is still checked: finding them must stay one pass.
  RunSetup setup;
  setup.secret = kKey;
  std::string envelope = std::string(R"({"header":{"X-Api-Key":[")") + kKey + R"("]},"body":{)";
  for (int i = 0; i < 500000; ++i) envelope += R"("raw":"QUJD",)";
  envelope += R"("raw":"QQ=="}})";
  setup.envelope = std::move(envelope);
  const RunResult result = RunHandler(setup);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Unlocked the function!\n");
}

TEST_F(Faults, SixtyFourMebibyteSecret) {
  const std::string secret(64 << 20, 'k');
  for (const bool matching : {true, false}) {
    RunSetup setup;
    setup.secret = secret + "\n";
    setup.input = RunSetup::Input::Pipe;
    const std::string key = matching ? secret : secret.substr(1) + "x";
    setup.envelope = R"({"header":{"X-Api-Key":[")" + key + R"("]}})";
    const RunResult result = RunHandler(setup);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, matching ? "Unlocked the function!\n" : "Access denied!\n");
    EXPECT_LT(result.err.size(), 200U) << "the log holds more than one short line";
  }
}

}  // namespace
