// SPDX-License-Identifier: Apache-2.0
// LocateValue and Locator: offsets of values by member and element indices.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "watchdog/types/detail/locate.hpp"

namespace {

using Path = std::vector<std::size_t>;

// The string "y\"}" holds an escaped quote and then a brace, and "e\\" ends in an escaped
// backslash, so a scan that misreads either one loses track of where strings and objects end.
constexpr std::string_view kText =
    R"( {"a": [1, {"x":"y\"}"}, [[]]], "b" : {"c":null ,"d":"e\\"}, "f":-1.5e3,"g":{}} )";

// Steps count from zero by position, not by key: {1, 0} is the first member of the root's second
// member, here null, and an empty path is the root.
struct Found {
  Path path;
  std::string_view starts_with;
};

// A new row belongs at its value's place in the text, parents before children, since the Locator
// test walks this list forward.
std::vector<Found> found() {
  return {
      {{}, R"({"a")"},        {{0}, "[1,"},         {{0, 0}, "1,"},     {{0, 1}, R"({"x")"},
      {{0, 1, 0}, R"("y\")"}, {{0, 2}, "[[]]"},     {{0, 2, 0}, "[]]"}, {{1}, R"({"c")"},
      {{1, 0}, "null"},       {{1, 1}, R"("e\\")"}, {{2}, "-1.5e3"},    {{3}, "{}}"},
  };
}

TEST(LocateValue, FindsEachValue) {
  for (const Found& each : found()) {
    const std::size_t offset = watchdog::types::detail::LocateValue(kText, each.path);
    EXPECT_EQ(kText.substr(offset, each.starts_with.size()), each.starts_with)
        << "path of " << each.path.size() << " steps";
  }
}

TEST(Locator, WalkingOnAgreesWithFindingAfresh) {
  watchdog::types::detail::Locator locator(kText);
  for (const Found& each : found()) {  // document order
    EXPECT_EQ(locator.find(each.path), watchdog::types::detail::LocateValue(kText, each.path));
  }
  // A step back is found afresh.
  EXPECT_EQ(locator.find(Path{0, 1, 0}),
            watchdog::types::detail::LocateValue(kText, Path{0, 1, 0}));
  // Forward again from the value just refound, passing over {0, 2} and {1, 0}.
  EXPECT_EQ(locator.find(Path{1, 1}), watchdog::types::detail::LocateValue(kText, Path{1, 1}));
  EXPECT_EQ(locator.find(Path{0}), watchdog::types::detail::LocateValue(kText, Path{0}));
}

}  // namespace
