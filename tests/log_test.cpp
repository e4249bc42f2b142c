// SPDX-License-Identifier: Apache-2.0
// Log: the stamp is the local time of the call as the C library writes it
// ("%Y/%m/%d %H:%M:%S"), and each line ends in exactly one line feed.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "app/log.hpp"

namespace {

// Standard error redirected into a memory file while the object lives.
class CapturedStderr {
 public:
  CapturedStderr() : file_(memfd_create("stderr", MFD_CLOEXEC)), saved_(dup(STDERR_FILENO)) {
    if (file_ >= 0 && saved_ >= 0) dup2(file_, STDERR_FILENO);
  }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;
  ~CapturedStderr() {
    restore();
    if (file_ >= 0) close(file_);
  }

  // What was written since the capture began; standard error is itself again.
  std::string take() {
    restore();
    std::string out;
    char piece[4096];
    ssize_t got = 0;
    while ((got = pread(file_, piece, sizeof piece, static_cast<off_t>(out.size()))) > 0) {
      out.append(piece, static_cast<std::size_t>(got));
    }
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(std::exchange(saved_, -1));
  }

  int file_;
  int saved_;
};

// Sets TZ for one test and puts the old value back.
class WithTimeZone {
 public:
  explicit WithTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  WithTimeZone(const WithTimeZone&) = delete;
  WithTimeZone& operator=(const WithTimeZone&) = delete;
  ~WithTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

constexpr std::size_t kStampSize = 20;  // "2006/01/02 15:04:05 "

// `when` shifted by `offset` seconds, written by strftime as a UTC time.
std::string stampAt(std::time_t when, int offset) {
  const std::time_t shifted = when + offset;
  std::tm parts{};
  gmtime_r(&shifted, &parts);
  char text[32];
  return {text, std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &parts)};
}

struct Zone {
  const char* name;
  const char* tz;
  int offset;  // seconds east of UTC, all year round

  friend void PrintTo(const Zone& z, std::ostream* os) { *os << z.name; }
};

class StampInZone : public testing::TestWithParam<Zone> {};

TEST_P(StampInZone, IsTheLocalTimeOfTheCall) {
  const Zone& zone = GetParam();
  const WithTimeZone tz(zone.tz);
  CapturedStderr err;
  const std::time_t before = std::time(nullptr);
  handler::Log("x");
  const std::time_t after = std::time(nullptr);
  const std::string line = err.take();

  ASSERT_EQ(line.size(), kStampSize + 2) << line;
  const std::string stamp = line.substr(0, kStampSize);
  bool matched = false;
  for (std::time_t when = before; when <= after; ++when)
    matched |= stamp == stampAt(when, zone.offset);
  EXPECT_TRUE(matched) << "stamp \"" << stamp << "\", expected \"" << stampAt(before, zone.offset)
                       << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Zones, StampInZone,
    testing::Values(Zone{"Utc", "UTC0", 0}, Zone{"FiveHoursWest", "EST5", -5 * 3600},
                    Zone{"ThirteenHoursFortyFiveEast", "<+1345>-13:45", 13 * 3600 + 45 * 60}),
    [](const testing::TestParamInfo<Zone>& info) { return info.param.name; });

struct Ending {
  const char* name;
  std::string message;
  std::string written;  // what follows the stamp

  friend void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }
};

class LineEnding : public testing::TestWithParam<Ending> {};

TEST_P(LineEnding, OneLineFeedUnlessTheMessageHasOne) {
  CapturedStderr err;
  handler::Log(GetParam().message);
  const std::string line = err.take();
  ASSERT_GE(line.size(), kStampSize) << line;
  EXPECT_EQ(line.substr(kStampSize), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, LineEnding,
    testing::Values(Ending{"Plain", "x", "x\n"}, Ending{"EndsWithLineFeed", "x\n", "x\n"},
                    Ending{"Empty", "", "\n"}, Ending{"LineFeedInside", "a\nb", "a\nb\n"},
                    Ending{"CarriageReturnAtEnd", "x\r", "x\r\n"},
                    Ending{"TwoLineFeedsKept", "x\n\n", "x\n\n"},
                    // Built on the stack up to this length, on the heap beyond.
                    Ending{"AtTheStackLimit", std::string(handler::kMaxUnallocatedMessage, 's'),
                           std::string(handler::kMaxUnallocatedMessage, 's') + "\n"},
                    Ending{"OneBeyondTheStackLimit",
                           std::string(handler::kMaxUnallocatedMessage + 1, 's'),
                           std::string(handler::kMaxUnallocatedMessage + 1, 's') + "\n"},
                    Ending{"LongEndingWithLineFeed", std::string(4000, 's') + "\n",
                           std::string(4000, 's') + "\n"}),
    [](const testing::TestParamInfo<Ending>& info) { return info.param.name; });

TEST(Fatal, LogsTheMessageAndExitsWithStatusOne) {
  EXPECT_EXIT(handler::Fatal("the secret is gone"), testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} the secret is gone\n$");
}

}  // namespace
